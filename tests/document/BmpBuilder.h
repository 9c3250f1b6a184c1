// Builds the bytes of a BMP file from its header fields, so that each test states the fields it
// is about and nothing else. Defaults make a canonical 24-bit file: reserved fields 0, a 40-byte
// info header, pixels at offset 54, bfSize and biSizeImage matching the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tesel::test {

struct BmpSpec {
    uint16_t bfType = 0x4D42;
    std::optional<uint32_t> bfSize = std::nullopt;  // default: the file's length
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    std::optional<uint32_t> bfOffBits = std::nullopt;  // default: 14 + biSize + gap
    uint32_t biSize = 40;
    int32_t biWidth = 3;
    int32_t biHeight = 2;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    std::optional<uint32_t> biSizeImage = std::nullopt;  // default: stride × rows
    int32_t biXPelsPerMeter = 2835;
    int32_t biYPelsPerMeter = 2835;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;

    size_t gap = 0;       // bytes (0xEE) between the info header and the pixels
    size_t trailing = 0;  // bytes (0xDD) after the last row
    uint8_t padding = 0;  // value of the row padding bytes
    std::optional<size_t> pixelBytes =
        std::nullopt;  // overrides stride × rows (for impossible sizes)
    std::optional<size_t> truncateTo = std::nullopt;  // cuts the finished file to this length
};

inline int64_t strideOf(int32_t width) {
    return width > 0 ? 3 * int64_t{width} + width % 4 : 0;
}

// The test pattern: channel c (0 blue, 1 green, 2 red) of pixel x in stored row r (bottom-up).
inline uint8_t patternByte(int64_t x, int64_t r, int c) {
    return static_cast<uint8_t>(x * 7 + r * 29 + c * 83 + 1);
}

// The pixel area as the builder writes it: rows of the pattern, each followed by its padding.
inline std::vector<uint8_t> pixelArea(const BmpSpec& s) {
    const int64_t stride = strideOf(s.biWidth);
    const int64_t rows = std::abs(int64_t{s.biHeight});
    std::vector<uint8_t> px(s.pixelBytes ? *s.pixelBytes : static_cast<size_t>(stride * rows));
    for (size_t i = 0; i < px.size(); ++i) {
        const int64_t r = stride > 0 ? static_cast<int64_t>(i) / stride : 0;
        const int64_t inRow = stride > 0 ? static_cast<int64_t>(i) % stride : 0;
        px[i] = inRow < 3 * int64_t{s.biWidth} && r < rows
                    ? patternByte(inRow / 3, r, static_cast<int>(inRow % 3))
                    : s.padding;
    }
    return px;
}

inline std::vector<uint8_t> buildBmp(const BmpSpec& s) {
    const std::vector<uint8_t> px = pixelArea(s);
    const uint32_t offBits = s.bfOffBits ? *s.bfOffBits : 14 + s.biSize + uint32_t(s.gap);
    std::vector<uint8_t> f;
    auto put = [&f](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        f.insert(f.end(), b, b + n);
    };
    const uint32_t bfSize = s.bfSize.value_or(0);  // the real length is patched in at the end
    const uint32_t sizeImage = s.biSizeImage ? *s.biSizeImage : uint32_t(px.size());
    put(&s.bfType, 2);
    put(&bfSize, 4);
    put(&s.bfReserved1, 2);
    put(&s.bfReserved2, 2);
    put(&offBits, 4);
    put(&s.biSize, 4);
    put(&s.biWidth, 4);
    put(&s.biHeight, 4);
    put(&s.biPlanes, 2);
    put(&s.biBitCount, 2);
    put(&s.biCompression, 4);
    put(&sizeImage, 4);
    put(&s.biXPelsPerMeter, 4);
    put(&s.biYPelsPerMeter, 4);
    put(&s.biClrUsed, 4);
    put(&s.biClrImportant, 4);
    // The rest of a longer info header (colour masks, colour space): a recognisable filler.
    // (Only as much as a real header can hold: a wild biSize is not followed by that many bytes.)
    for (uint32_t i = 40; i < std::min<uint32_t>(s.biSize, 124); ++i)
        f.push_back(static_cast<uint8_t>(0x40 + i));
    f.insert(f.end(), s.gap, 0xEE);
    f.insert(f.end(), px.begin(), px.end());
    f.insert(f.end(), s.trailing, 0xDD);
    if (!s.bfSize) {
        const auto length = uint32_t(f.size());
        std::memcpy(f.data() + 2, &length, 4);
    }
    if (s.truncateTo) f.resize(std::min(f.size(), *s.truncateTo));
    return f;
}

}  // namespace tesel::test
