#include "document/ImageHeaders.h"

#include <algorithm>
#include <cstring>

namespace tesel::headers {
namespace {

// The bytes of a file, read with bounds: every read past the end says so instead of reading.
class Bytes {
  public:
    Bytes(const unsigned char* data, size_t n) : d_(data), n_(n) {}
    size_t size() const { return n_; }
    bool has(uint64_t at, uint64_t count) const { return at <= n_ && count <= n_ - at; }
    unsigned char at(size_t i) const { return d_[i]; }
    const unsigned char* ptr(size_t i) const { return d_ + i; }
    uint32_t le16(size_t i) const { return d_[i] | uint32_t{d_[i + 1]} << 8; }
    uint32_t le32(size_t i) const { return le16(i) | le16(i + 2) << 16; }
    uint32_t be16(size_t i) const { return uint32_t{d_[i]} << 8 | d_[i + 1]; }
    uint32_t be32(size_t i) const { return be16(i) << 16 | be16(i + 2); }

  private:
    const unsigned char* d_;
    size_t n_;
};

bool startsWith(const Bytes& b, const char* magic, size_t length) {
    return b.has(0, length) && std::memcmp(b.ptr(0), magic, length) == 0;
}

// --- BMP, of every kind Qt's reader takes --------------------------------------------------

// An RLE stream from `at`: whole when it reaches its end-of-bitmap code or has filled every
// row; cut when the file ends first.
Promise rleStream(const Bytes& b, uint64_t at, int bits, uint64_t width, uint64_t height) {
    uint64_t x = 0, y = 0;
    for (;;) {
        if (y >= height || (y + 1 == height && x >= width)) return Promise::Kept;
        if (!b.has(at, 2)) return Promise::RowsCut;
        const unsigned count = b.at(at), code = b.at(at + 1);
        at += 2;
        if (count > 0) {  // a run of one value
            x += count;
        } else if (code == 0) {  // end of line
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return Promise::Kept;
        } else if (code == 2) {  // a move right and up
            if (!b.has(at, 2)) return Promise::RowsCut;
            x += b.at(at);
            y += b.at(at + 1);
            at += 2;
        } else {  // `code` pixels as they are, padded to a 16-bit word
            uint64_t bytes = bits == 8 ? code : (code + 1) / 2;
            bytes += bytes & 1;
            if (!b.has(at, bytes)) return Promise::RowsCut;
            at += bytes;
            x += code;
        }
    }
}

Promise bmp(const Bytes& b) {
    if (!b.has(0, 18)) return Promise::HeadersCut;
    const uint32_t infoSize = b.le32(14);
    const bool os2 = infoSize == 12;
    if (!os2 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 &&
        infoSize != 124)
        return Promise::NotKnown;
    if (!b.has(0, 14 + uint64_t{infoSize})) return Promise::HeadersCut;
    int64_t width, height;
    uint32_t bits, compression = 0, colours = 0;
    if (os2) {
        width = b.le16(18);
        height = b.le16(20);
        bits = b.le16(24);
    } else {
        width = static_cast<int32_t>(b.le32(18));
        height = static_cast<int32_t>(b.le32(22));
        bits = b.le16(28);
        compression = b.le32(30);
        colours = b.le32(46);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Promise::NotKnown;
    const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    if (!rle && compression != 0 && compression != 3) return Promise::NotKnown;
    if (width <= 0 || height == 0 || (rle && height < 0)) return Promise::NotKnown;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);

    // The reader reads the colour masks and the colour table after the header, and the rows
    // from there or from where the file header says, whichever comes later.
    uint64_t tableEnd = 14 + uint64_t{infoSize};
    if (compression == 3 && infoSize == 40) tableEnd += 12;
    if (bits <= 8) {
        const uint64_t entries = colours != 0 ? colours : uint64_t{1} << bits;
        if (entries > 256) return Promise::NotKnown;
        tableEnd += entries * (os2 ? 3 : 4);
    }
    if (!b.has(0, tableEnd)) return Promise::HeadersCut;
    const uint64_t start = std::max<uint64_t>(tableEnd, b.le32(10));
    if (rle) return rleStream(b, start, static_cast<int>(bits), static_cast<uint64_t>(width), rows);
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    return b.has(start, stride * rows) ? Promise::Kept : Promise::RowsCut;
}

// --- PNG: chunk after chunk to IEND ----------------------------------------------------------

Promise png(const Bytes& b) {
    bool pictureData = false;
    for (uint64_t at = 8;;) {
        const Promise cut = pictureData ? Promise::RowsCut : Promise::HeadersCut;
        if (!b.has(at, 12)) return cut;
        const uint32_t length = b.be32(at);
        if (length > 0x7FFFFFFFu) return Promise::NotKnown;
        const bool idat = std::memcmp(b.ptr(at + 4), "IDAT", 4) == 0;
        if (!b.has(at, 12 + uint64_t{length})) return idat ? Promise::RowsCut : cut;
        if (std::memcmp(b.ptr(at + 4), "IEND", 4) == 0) return Promise::Kept;
        pictureData = pictureData || idat;
        at += 12 + uint64_t{length};
    }
}

// --- JPEG: segment after segment, through the scans' data, to EOI ----------------------------

Promise jpeg(const Bytes& b) {
    bool scans = false;
    uint64_t at = 2;
    for (;;) {
        const Promise cut = scans ? Promise::RowsCut : Promise::HeadersCut;
        // Whatever stands before a marker is skipped, as the decoder skips it.
        while (b.has(at, 1) && b.at(at) != 0xFF) ++at;
        while (b.has(at, 1) && b.at(at) == 0xFF) ++at;
        if (!b.has(at, 1)) return cut;
        const unsigned marker = b.at(at++);
        if (marker == 0xD9) return Promise::Kept;
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) continue;  // no length
        if (!b.has(at, 2)) return cut;
        const uint32_t length = b.be16(at);
        if (length < 2) return Promise::NotKnown;
        if (!b.has(at, length)) return marker == 0xDA ? Promise::RowsCut : cut;
        at += length;
        if (marker != 0xDA) continue;
        // A scan's coded data, up to the first marker that is neither a stuffed 0xFF nor a
        // restart.
        scans = true;
        for (;;) {
            const auto* ff =
                static_cast<const unsigned char*>(std::memchr(b.ptr(at), 0xFF, b.size() - at));
            if (ff == nullptr) return Promise::RowsCut;
            at = static_cast<uint64_t>(ff - b.ptr(0));
            if (!b.has(at, 2)) return Promise::RowsCut;
            const unsigned next = b.at(at + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
            } else if (next == 0xFF) {
                at += 1;
            } else {
                break;
            }
        }
    }
}

// --- GIF: blocks to the end of the first picture ---------------------------------------------

// The sub-blocks from `at` to their terminator; false when the file ends first.
bool subBlocks(const Bytes& b, uint64_t& at) {
    for (;;) {
        if (!b.has(at, 1)) return false;
        const unsigned length = b.at(at++);
        if (length == 0) return true;
        if (!b.has(at, length)) return false;
        at += length;
    }
}

Promise gif(const Bytes& b) {
    if (!b.has(0, 13)) return Promise::HeadersCut;
    uint64_t at = 13;
    if (b.at(10) & 0x80) at += uint64_t{3} << ((b.at(10) & 7) + 1);
    for (;;) {
        if (!b.has(at, 1)) return Promise::HeadersCut;
        const unsigned block = b.at(at++);
        if (block == 0x3B) return Promise::NotKnown;  // the end, and no picture in it
        if (block == 0x21) {
            if (!b.has(at, 1)) return Promise::HeadersCut;
            ++at;
            if (!subBlocks(b, at)) return Promise::HeadersCut;
        } else if (block == 0x2C) {
            // The picture read is the first: whole once its data's terminator is there.
            if (!b.has(at, 9)) return Promise::HeadersCut;
            const unsigned flags = b.at(at + 8);
            at += 9;
            if (flags & 0x80) at += uint64_t{3} << ((flags & 7) + 1);
            if (!b.has(at, 1)) return Promise::HeadersCut;
            ++at;  // the code size
            return subBlocks(b, at) ? Promise::Kept : Promise::RowsCut;
        } else {
            return Promise::NotKnown;
        }
    }
}

// --- TIFF, classic and BigTIFF: the first directory's strips or tiles ------------------------

class Tiff {
  public:
    Tiff(const Bytes& b, bool little, bool big) : b_(b), little_(little), big_(big) {}

    Promise check() const {
        if (!b_.has(0, big_ ? 16 : 8)) return Promise::HeadersCut;
        if (big_ && (u16(4) != 8 || u16(6) != 0)) return Promise::NotKnown;
        const uint64_t directory = big_ ? u64(8) : u32(4);
        const uint64_t countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12;
        if (!b_.has(directory, countSize)) return Promise::HeadersCut;
        const uint64_t entries = big_ ? u64(directory) : u16(directory);
        if (entries > (uint64_t{1} << 20)) return Promise::NotKnown;
        if (!b_.has(directory + countSize, entries * entrySize)) return Promise::HeadersCut;
        List offsets, counts;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint64_t entry = directory + countSize + i * entrySize;
            const uint32_t tag = u16(entry);
            if (tag == 273 || tag == 324) offsets = list(entry);
            if (tag == 279 || tag == 325) counts = list(entry);
            // Every value that does not fit in its entry lies elsewhere in the file.
            if (!valuesThere(entry)) return Promise::HeadersCut;
        }
        if (offsets.state != Promise::Kept) return offsets.state;
        if (counts.state != Promise::Kept) return counts.state;
        if (offsets.count == 0 || offsets.count != counts.count) return Promise::NotKnown;
        for (uint64_t i = 0; i < offsets.count; ++i)
            if (!b_.has(value(offsets, i), value(counts, i))) return Promise::RowsCut;
        return Promise::Kept;
    }

  private:
    // A list of offsets or byte counts: where its values are and how wide each is.
    struct List {
        Promise state = Promise::NotKnown;
        uint64_t at = 0, count = 0;
        unsigned width = 0;
    };

    bool valuesThere(uint64_t entry) const {
        static constexpr unsigned kWidths[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                 8, 4, 8, 4, 0, 0, 8, 8, 8};
        const uint32_t type = u16(entry + 2);
        const unsigned width = type < 19 ? kWidths[type] : 0;
        const uint64_t count = big_ ? u64(entry + 4) : u32(entry + 4);
        const uint64_t field = big_ ? 8 : 4, place = entry + (big_ ? 12 : 8);
        if (width == 0 || count > (uint64_t{1} << 40) || count * width <= field) return true;
        return b_.has(big_ ? u64(place) : u32(place), count * width);
    }

    List list(uint64_t entry) const {
        List l;
        const uint32_t type = u16(entry + 2);
        l.width = type == 3 ? 2 : type == 4 ? 4 : type == 16 && big_ ? 8 : 0;
        if (l.width == 0) return l;
        l.count = big_ ? u64(entry + 4) : u32(entry + 4);
        const uint64_t field = big_ ? 8 : 4, place = entry + (big_ ? 12 : 8);
        if (l.count > (uint64_t{1} << 32)) return l;
        l.at = l.count * l.width <= field ? place : big_ ? u64(place) : u32(place);
        l.state = b_.has(l.at, l.count * l.width) ? Promise::Kept : Promise::HeadersCut;
        return l;
    }
    uint64_t value(const List& l, uint64_t i) const {
        const uint64_t at = l.at + i * l.width;
        return l.width == 2 ? u16(at) : l.width == 4 ? u32(at) : u64(at);
    }

    uint32_t u16(uint64_t at) const { return little_ ? b_.le16(at) : b_.be16(at); }
    uint32_t u32(uint64_t at) const { return little_ ? b_.le32(at) : b_.be32(at); }
    uint64_t u64(uint64_t at) const {
        const uint64_t a = u32(at), c = u32(at + 4);
        return little_ ? a | c << 32 : a << 32 | c;
    }

    const Bytes& b_;
    bool little_, big_;
};

// --- WebP: the RIFF container's length -------------------------------------------------------

Promise webp(const Bytes& b) {
    if (!b.has(0, 20)) return Promise::HeadersCut;
    return b.has(8, b.le32(4)) ? Promise::Kept : Promise::RowsCut;
}

// --- Binary PNM: P4, P5, P6 ------------------------------------------------------------------

// The next number of the header, past blanks and comments; false when the file ends first or
// something else stands there.
bool pnmNumber(const Bytes& b, uint64_t& at, uint64_t& value, bool& cut) {
    for (;;) {
        if (!b.has(at, 1)) return cut = true, false;
        const unsigned char c = b.at(at);
        if (c == '#') {
            while (b.has(at, 1) && b.at(at) != '\n') ++at;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++at;
        } else {
            break;
        }
    }
    if (b.at(at) < '0' || b.at(at) > '9') return false;
    value = 0;
    while (b.has(at, 1) && b.at(at) >= '0' && b.at(at) <= '9') {
        value = value * 10 + (b.at(at++) - '0');
        if (value > (uint64_t{1} << 32)) return false;
    }
    if (!b.has(at, 1)) return cut = true, false;
    return true;
}

Promise pnm(const Bytes& b) {
    const char kind = static_cast<char>(b.at(1));
    uint64_t at = 2, width = 0, height = 0, maximum = 1;
    bool cut = false;
    if (!pnmNumber(b, at, width, cut) || !pnmNumber(b, at, height, cut) ||
        (kind != '4' && !pnmNumber(b, at, maximum, cut)))
        return cut ? Promise::HeadersCut : Promise::NotKnown;
    if (width == 0 || height == 0 || maximum == 0 || maximum > 65535) return Promise::NotKnown;
    ++at;  // the one blank before the samples
    const uint64_t sampleBytes = maximum > 255 ? 2 : 1;
    const uint64_t rowBytes = kind == '4'   ? (width + 7) / 8
                              : kind == '5' ? width * sampleBytes
                                            : 3 * width * sampleBytes;
    return b.has(at, rowBytes * height) ? Promise::Kept : Promise::RowsCut;
}

}  // namespace

Promise completeness(const unsigned char* data, size_t n) {
    const Bytes b(data, data == nullptr ? 0 : n);
    if (startsWith(b, "BM", 2)) return bmp(b);
    if (startsWith(b, "\x89PNG\r\n\x1a\n", 8)) return png(b);
    if (startsWith(b, "\xFF\xD8", 2)) return jpeg(b);
    if (startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6)) return gif(b);
    if (startsWith(b, "II*\0", 4)) return Tiff(b, true, false).check();
    if (startsWith(b, "MM\0*", 4)) return Tiff(b, false, false).check();
    if (startsWith(b, "II+\0", 4)) return Tiff(b, true, true).check();
    if (startsWith(b, "MM\0+", 4)) return Tiff(b, false, true).check();
    if (startsWith(b, "RIFF", 4) && b.has(8, 4) && std::memcmp(b.ptr(8), "WEBP", 4) == 0)
        return webp(b);
    if (b.has(0, 2) && b.at(0) == 'P' && (b.at(1) == '4' || b.at(1) == '5' || b.at(1) == '6'))
        return pnm(b);
    return Promise::NotKnown;
}

}  // namespace tesel::headers
