// The passes between the pixel rows and the YCbCr planes on their own: exactly the conversion
// grid converted with the kernels' per-pixel arithmetic, every other plane pixel cleared, the
// rows outside the grid kept and their padding and the bytes after the last row cleared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BmpBuilder.h"
#include "document/ConversionFilas.h"
#include "document/ImagenBMP.h"
#include "engine/kernels/ConversionColor.cuh"

namespace {

struct Planes {
    size_t pitch;
    std::vector<unsigned char> y, cb, cr;
    Planes(int w, int h, unsigned char fill)
        : pitch(static_cast<size_t>(w) + 13),  // rows wider than the image, as a device has them
          y(pitch * h, fill),
          cb(pitch * h, fill),
          cr(pitch * h, fill) {}
    tagYCbCrTriplet triplet() { return {y.data(), cb.data(), cr.data()}; }
};

TEST(ConversionFilas, OnlyTheGridIsConvertedAndTheRestOfThePlanesCleared) {
    struct Size {
        int w, h;
    };
    for (Size s :
         {Size{1, 1}, Size{19, 25}, Size{20, 20}, Size{21, 41}, Size{45, 33}, Size{1203, 905}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        tesel::test::BmpSpec spec;
        spec.biWidth = s.w;
        spec.biHeight = s.h;
        const std::vector<uint8_t> file = tesel::test::buildBmp(spec);
        ImagenBMP imagen;
        ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
        Planes planes(s.w, s.h, 0x5A);  // whatever the device's memory held
        filasAPlanosYCbCr(imagen, planes.triplet(), planes.pitch);
        const int gw = s.w / 20 * 20, gh = s.h / 20 * 20;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const size_t o = static_cast<size_t>(y) * planes.pitch + x;
                unsigned char ey = 0, ecb = 0, ecr = 0;
                if (x < gw && y < gh) {
                    const int stored = s.h - 1 - y;  // rows are stored bottom-up
                    kernels::convertirAYCbCr(tesel::test::patternByte(x, stored, 2),
                                             tesel::test::patternByte(x, stored, 1),
                                             tesel::test::patternByte(x, stored, 0), ey, ecb, ecr);
                }
                ASSERT_EQ(planes.y[o], ey) << x << "," << y;
                ASSERT_EQ(planes.cb[o], ecb) << x << "," << y;
                ASSERT_EQ(planes.cr[o], ecr) << x << "," << y;
            }
        // Past each row's width the planes are not the image's: left as they were.
        EXPECT_EQ(planes.y[s.w], 0x5A);
    }
}

TEST(ConversionFilas, BackIntoTheRowsOnlyTheGridAndNoPaddingOrTail) {
    // 45 x 33: rows of 135 bytes and 3 of padding, 7 bytes after the last row; padding 0x99.
    const int w = 45, h = 33;
    tesel::test::BmpSpec spec;
    spec.biWidth = w;
    spec.biHeight = h;
    spec.padding = 0x99;
    spec.trailing = 7;
    const std::vector<uint8_t> file = tesel::test::buildBmp(spec);
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
    Planes planes(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t o = static_cast<size_t>(y) * planes.pitch + x;
            planes.y[o] = static_cast<unsigned char>(16 + x);
            planes.cb[o] = static_cast<unsigned char>(100 + y);
            planes.cr[o] = static_cast<unsigned char>(x * y);
        }
    planosYCbCrAFilas(imagen, planes.triplet(), planes.pitch);
    const size_t stride = static_cast<size_t>(tesel::test::strideOf(w));
    const unsigned char* rows = imagen.pixelRows;
    for (int y = 0; y < h; ++y) {
        const int stored = h - 1 - y;
        const unsigned char* row = rows + static_cast<size_t>(stored) * stride;
        for (int x = 0; x < w; ++x) {
            unsigned char er = tesel::test::patternByte(x, stored, 2);
            unsigned char eg = tesel::test::patternByte(x, stored, 1);
            unsigned char eb = tesel::test::patternByte(x, stored, 0);
            if (x < 40 && y < 20) {
                const size_t o = static_cast<size_t>(y) * planes.pitch + x;
                kernels::convertirARGB(planes.y[o], planes.cb[o], planes.cr[o], er, eg, eb);
            }
            ASSERT_EQ(row[3 * x], eb) << x << "," << y;
            ASSERT_EQ(row[3 * x + 1], eg) << x << "," << y;
            ASSERT_EQ(row[3 * x + 2], er) << x << "," << y;
        }
        for (size_t k = 3 * w; k < stride; ++k) ASSERT_EQ(row[k], 0) << "padding of row " << y;
    }
    for (size_t k = stride * h; k < imagen.infoHeader->biSizeImage; ++k)
        ASSERT_EQ(rows[k], 0) << "byte " << k << " after the last row";
}

}  // namespace
