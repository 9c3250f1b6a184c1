// The 32-bit label map as a TIFF file, written with libtiff into memory: the programs write every
// file from memory, beside its destination and renamed over it, so libtiff is given a file of
// its own that is a growing block of bytes. libtiff is a plain C library with no plugin to load,
// so the console program links it and still starts without Qt.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "document/ArchivosRegiones.h"

namespace tesel::detalle {
namespace {

// What libtiff reads and writes: `bytes`, with a position that may be sought past its end.
struct MemoryFile {
    std::vector<unsigned char>& bytes;
    uint64_t position = 0;
    bool outOfMemory = false;
};

MemoryFile& fileOf(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t readFile(thandle_t handle, void* buffer, tmsize_t n) {
    MemoryFile& f = fileOf(handle);
    if (n <= 0 || f.position >= f.bytes.size()) return 0;
    const size_t k = std::min<uint64_t>(static_cast<uint64_t>(n), f.bytes.size() - f.position);
    std::memcpy(buffer, f.bytes.data() + f.position, k);
    f.position += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t writeFile(thandle_t handle, void* buffer, tmsize_t n) {
    MemoryFile& f = fileOf(handle);
    if (n < 0) return -1;
    const uint64_t end = f.position + static_cast<uint64_t>(n);
    // No exception may cross libtiff's C frames: a failed allocation is a failed write, and the
    // encoder throws once libtiff has let go.
    try {
        if (end > f.bytes.size()) f.bytes.resize(end);
    } catch (const std::bad_alloc&) {
        f.outOfMemory = true;
        return -1;
    } catch (const std::length_error&) {
        f.outOfMemory = true;
        return -1;
    }
    std::memcpy(f.bytes.data() + f.position, buffer, static_cast<size_t>(n));
    f.position = end;
    return n;
}

toff_t seekFile(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = fileOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.position;
    if (whence == SEEK_END) base = f.bytes.size();
    f.position = base + offset;
    return f.position;
}

int closeFile(thandle_t) {
    return 0;
}

toff_t sizeOfFile(thandle_t handle) {
    return fileOf(handle).bytes.size();
}

int mapFile(thandle_t, void**, toff_t*) {
    return 0;  // nothing to map: reads go through readFile
}

void unmapFile(thandle_t, void*, toff_t) {}

// libtiff's complaints would otherwise go to the standard error stream; the caller says what
// failed in its own words.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// About 256 KB of samples a strip: small enough to copy, large enough to deflate well.
uint32_t rowsPerStrip(int width) {
    return static_cast<uint32_t>(std::max(1, (256 << 10) / (4 * width)));
}

}  // namespace

bool encodeGrey32Tiff(const uint32_t* pixels, int width, int height,
                      std::vector<unsigned char>& bytes) {
    bytes.clear();
    MemoryFile file{bytes};
    const uint64_t raw = uint64_t{4} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // A classic TIFF's offsets are 32 bits; the samples of a huge picture may not fit in them
    // even deflated.
    const char* mode = raw > (uint64_t{3} << 30) ? "w8" : "w";
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("mapa de etiquetas", mode, &file, readFile, writeFile, seekFile,
                                  closeFile, sizeOfFile, mapFile, unmapFile, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) {
        if (file.outOfMemory) throw std::bad_alloc();
        return false;
    }

    const bool deflate = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) != 0;
    const uint32_t strip = rowsPerStrip(width);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION,
                           deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // Neighbouring pixels mostly share an id: their differences are mostly 0.
    if (ok && deflate) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);

    // libtiff works the predictor in the buffer it is given: each strip is copied first.
    std::vector<uint32_t> samples;
    try {
        samples.resize(static_cast<size_t>(strip) * static_cast<size_t>(width));
    } catch (...) {
        TIFFClose(tif);
        throw;
    }
    const auto w = static_cast<size_t>(width);
    for (uint32_t s = 0, first = 0; ok && first < static_cast<uint32_t>(height); ++s) {
        const uint32_t rows = std::min(strip, static_cast<uint32_t>(height) - first);
        std::copy_n(pixels + first * w, rows * w, samples.data());
        ok = TIFFWriteEncodedStrip(tif, s, samples.data(),
                                   static_cast<tmsize_t>(rows * w * sizeof(uint32_t))) >= 0;
        first += rows;
    }
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (file.outOfMemory) {
        bytes.clear();
        throw std::bad_alloc();
    }
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace tesel::detalle
