// The layout of a 24-bit uncompressed BMP file as the image record reads, holds and writes it: the
// two headers, the rows with their padding, the sizes its 32-bit fields can count, and the
// reasons given for a picture whose sizes do not fit. Whatever walks the record's rows or builds
// a file of them takes the layout from here, so that no two places can disagree on a stride.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The 14-byte file header of a BMP file (little-endian on disk, as on this machine).
struct BitmapFileHeader {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

// The 40-byte info header; the record keeps it as one block.
struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)

namespace tesel::bmp {

inline constexpr uint16_t kSignature = 0x4D42;  // "BM"
inline constexpr uint32_t kFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;
// Where a file the record writes has its first row: right after the two headers.
inline constexpr uint32_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;

// The headers are copied byte for byte between files and these structs.
static_assert(sizeof(BitmapFileHeader) == kFileHeaderSize);
static_assert(sizeof(BitmapInfoHeader) == kInfoHeaderSize);
static_assert(offsetof(BitmapFileHeader, bfSize) == 2 &&
              offsetof(BitmapFileHeader, bfOffBits) == 10);
static_assert(offsetof(BitmapInfoHeader, biWidth) == 4 &&
              offsetof(BitmapInfoHeader, biHeight) == 8 &&
              offsetof(BitmapInfoHeader, biBitCount) == 14 &&
              offsetof(BitmapInfoHeader, biCompression) == 16 &&
              offsetof(BitmapInfoHeader, biSizeImage) == 20 &&
              offsetof(BitmapInfoHeader, biXPelsPerMeter) == 24 &&
              offsetof(BitmapInfoHeader, biClrImportant) == 36);

// The resolution of a header the programs make themselves, 96 dots per inch: what Qt and most
// image libraries give a picture that states none.
inline constexpr int32_t kPixelsPerMetre = 3780;

// The bytes that follow a row's pixels: 0 to 3, so that the row is a whole number of 4-byte
// words. The remainder is taken non-negative, which for a width of 0 or more is width mod 4.
constexpr int32_t rowPadding(int64_t width) {
    return static_cast<int32_t>((width % 4 + 4) % 4);
}
// The length of a stored row: 3 bytes a pixel (blue, green, red), then the padding.
constexpr int64_t rowStride(int64_t width) {
    return 3 * width + rowPadding(width);
}
// The length of the rows of a picture, bottom row first, for a width and height of 0 to 2^31.
constexpr uint64_t pixelAreaSize(int64_t width, int64_t height) {
    return static_cast<uint64_t>(rowStride(width)) * static_cast<uint64_t>(height);
}

// Fewer than 2^31 pixels: the planes are indexed with signed 32-bit numbers. For positive sizes.
constexpr bool tooManyPixels(int64_t width, int64_t height) {
    constexpr int64_t kLimit = int64_t{1} << 31;
    return width >= kLimit || height >= kLimit || width * height >= kLimit;
}
// A row's length is counted in a signed 32-bit number.
constexpr bool rowTooLong(int64_t width) {
    return rowStride(width) > INT32_MAX;
}
// The record's block (a file after its file header: the info header, the rows and whatever else
// the file holds) is counted in 32 bits.
constexpr bool fitsRecordBlock(uint64_t bytes) {
    return bytes <= UINT32_MAX;
}
// So is the length of a file the record writes, its two headers and its rows.
constexpr bool fitsFile(uint64_t pixelArea) {
    return pixelArea <= UINT32_MAX - kPixelOffset;
}

// Why a file or a picture does not fit the layout, in the words the user sees.
inline constexpr const wchar_t* kHeadersMissing =
    L"El archivo está incompleto: faltan las cabeceras de la imagen.";
inline constexpr const wchar_t* kFileTooLarge = L"El archivo es demasiado grande.";
inline constexpr const wchar_t* kInvalidSize = L"La imagen no tiene un ancho y un alto válidos.";
inline constexpr const wchar_t* kTopDown =
    L"La imagen guarda sus filas de arriba abajo; ese orden no se admite.";
inline constexpr const wchar_t* kTooManyPixels = L"La imagen tiene demasiados píxeles.";
inline constexpr const wchar_t* kRowsTooLong = L"Las filas de la imagen son demasiado largas.";
inline constexpr const wchar_t* kPixelsInHeaders =
    L"Los píxeles de la imagen empiezan dentro de sus cabeceras.";
inline constexpr const wchar_t* kPixelsPastEnd =
    L"Los píxeles de la imagen empiezan después del final del archivo.";
inline constexpr const wchar_t* kRowsMissing =
    L"El archivo está incompleto: faltan filas de píxeles.";

// Why the record cannot hold a picture of this width and height, checked in this order: a width
// and height of at least 1 (kInvalidSize), fewer than 2^31 pixels (kTooManyPixels), rows whose
// length a signed 32-bit number counts (kRowsTooLong). Null when it can.
const wchar_t* sizeRefusal(int64_t width, int64_t height);
// Why the record cannot hold a picture of this width and height that a reader decodes into a
// file of the record's own layout: sizeRefusal's reasons, then rows longer than such a file can
// count (kTooManyPixels: the 4 GiB of its 32-bit length, about 37,837 × 37,837 pixels at most).
// Null when it can. Every reader's picture meets this before a pixel is decoded and again once
// it is.
const wchar_t* decodedSizeRefusal(int64_t width, int64_t height);

// The file header of a file the record writes: its rows right after the two headers.
BitmapFileHeader fileHeaderFor(uint32_t pixelArea);
// The info header the programs give a picture they make: 40 bytes, one plane, 24 bits, no
// compression, no colour table, kPixelsPerMetre, biSizeImage the rows' length. For a size that
// sizeRefusal accepts and whose rows fitsRecordBlock holds.
BitmapInfoHeader canonicalInfoHeader(int32_t width, int32_t height);
// Writes the kPixelOffset bytes of a file's headers at `file`: fileHeaderFor(info.biSizeImage),
// then `info`. The rows go at file + kPixelOffset.
void writeHeaders(unsigned char* file, const BitmapInfoHeader& info);

}  // namespace tesel::bmp
