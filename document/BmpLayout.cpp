/*
 * Decides whether a picture's sizes fit the BMP layout and builds the two headers of a file that
 * does. The size checks belong before the header functions, which narrow or add in 32 bits without
 * testing.
 */
#include "document/BmpLayout.h"

#include <cstring>

namespace tesel::bmp {

const wchar_t* sizeRefusal(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return kInvalidSize;
    if (tooManyPixels(width, height)) return kTooManyPixels;
    if (rowTooLong(width)) return kRowsTooLong;
    return nullptr;
}

const wchar_t* decodedSizeRefusal(int64_t width, int64_t height) {
    if (const wchar_t* motivo = sizeRefusal(width, height)) return motivo;
    // sizeRefusal has already bounded both sizes, so this 64-bit product cannot overflow.
    if (!fitsFile(pixelAreaSize(width, height))) return kTooManyPixels;
    return nullptr;
}

BitmapFileHeader fileHeaderFor(uint32_t pixelArea) {
    // pixelArea must satisfy fitsFile, or the sum wraps.
    return {kSignature, pixelArea + kPixelOffset, 0, 0, kPixelOffset};
}

BitmapInfoHeader canonicalInfoHeader(int32_t width, int32_t height) {
    BitmapInfoHeader info{};
    info.biSize = kInfoHeaderSize;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = 0;
    // For 5 × 2 pixels a row is 15 + 1 bytes, giving 32.
    info.biSizeImage = static_cast<uint32_t>(pixelAreaSize(width, height));
    info.biXPelsPerMeter = kPixelsPerMetre;
    info.biYPelsPerMeter = kPixelsPerMetre;
    return info;
}

void writeHeaders(unsigned char* file, const BitmapInfoHeader& info) {
    const BitmapFileHeader header = fileHeaderFor(info.biSizeImage);
    std::memcpy(file, &header, kFileHeaderSize);
    std::memcpy(file + kFileHeaderSize, &info, kInfoHeaderSize);
}

}  // namespace tesel::bmp
