// The 24-bit BMP layout that the record, the formats, the Python module and the window share: row
// padding and stride, the bounds on a picture's size, and the headers of a file the programs write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "document/BmpLayout.h"

namespace bmp = tesel::bmp;

namespace {

TEST(BmpLayout, PaddingMakesEveryRowAWholeNumberOfWords) {
    const struct {
        int64_t width;
        int32_t padding;
        int64_t stride;
    } cases[] = {
        {1, 1, 4},
        {2, 2, 8},
        {3, 3, 12},
        {4, 0, 12},
        {5, 1, 16},
        {0, 0, 0},
        {8, 0, 24},
        {9, 1, 28},
        {4000, 0, 12000},
        // A width no header the record accepts holds still gets a padding of 0 to 3.
        {-1, 3, 0},
        {-2, 2, -4},
        // The longest rows a signed 32-bit length counts, and the first one it does not.
        {715827881, 1, 2147483644},
        {715827882, 2, 2147483648},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(bmp::rowPadding(c.width), c.padding);
        EXPECT_EQ(bmp::rowStride(c.width), c.stride);
    }
    // Against the rounding up of 3 bytes a pixel to whole 4-byte words, written another way.
    for (int64_t w = 0; w <= 4096; ++w) {
        const int64_t words = (3 * w + 3) / 4;
        ASSERT_EQ(bmp::rowStride(w), 4 * words) << w;
    }
    EXPECT_EQ(bmp::pixelAreaSize(5, 3), 48u);
    // Computed without overflow up to the largest sizes a header can state.
    EXPECT_EQ(bmp::pixelAreaSize(INT32_MAX, INT32_MAX), uint64_t{6442450944} * uint64_t{INT32_MAX});
}

// Each bound at its edge, and the order in which a size that breaks several is refused.
TEST(BmpLayout, SizesAreRefusedAtTheirEdges) {
    const int64_t k2to31 = int64_t{1} << 31;
    const struct {
        int64_t width, height;
        const wchar_t* refusal;  // null: accepted
    } cases[] = {
        {1, 1, nullptr},
        {0, 1, bmp::kInvalidSize},
        {1, 0, bmp::kInvalidSize},
        {-1, 5, bmp::kInvalidSize},
        {5, -1, bmp::kInvalidSize},
        {0, k2to31, bmp::kInvalidSize},
        {46340, 46340, nullptr},
        {46341, 46341, bmp::kTooManyPixels},
        {65536, 32767, nullptr},
        {65536, 32768, bmp::kTooManyPixels},
        {k2to31, 1, bmp::kTooManyPixels},
        {1, k2to31, bmp::kTooManyPixels},
        {k2to31 - 1, 1, bmp::kRowsTooLong},
        {715827881, 1, nullptr},
        {715827882, 1, bmp::kRowsTooLong},
        {715827882, 3, bmp::kRowsTooLong},
        {715827882, 4, bmp::kTooManyPixels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const wchar_t* refusal = bmp::sizeRefusal(c.width, c.height);
        if (c.refusal == nullptr)
            EXPECT_EQ(refusal, nullptr);
        else
            EXPECT_STREQ(refusal, c.refusal);
    }
    EXPECT_TRUE(bmp::fitsRecordBlock(UINT32_MAX));
    EXPECT_FALSE(bmp::fitsRecordBlock(uint64_t{UINT32_MAX} + 1));
    EXPECT_TRUE(bmp::fitsFile(UINT32_MAX - 54));
    EXPECT_FALSE(bmp::fitsFile(UINT32_MAX - 53));
}

uint32_t at32(const std::vector<unsigned char>& f, size_t i) {
    return uint32_t(f[i]) | uint32_t(f[i + 1]) << 8 | uint32_t(f[i + 2]) << 16 |
           uint32_t(f[i + 3]) << 24;
}
unsigned at16(const std::vector<unsigned char>& f, size_t i) {
    return unsigned(f[i]) | unsigned(f[i + 1]) << 8;
}

// The headers of a file the programs write, read back at the offsets a BMP file has them.
TEST(BmpLayout, HeadersSitWhereAFileHasThem) {
    std::vector<unsigned char> f(bmp::kPixelOffset, 0xAB);
    bmp::writeHeaders(f.data(), bmp::canonicalInfoHeader(5, 3));
    EXPECT_EQ(bmp::kPixelOffset, 54u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(at32(f, 2), 54u + 48u);  // the file's length
    EXPECT_EQ(at32(f, 6), 0u);         // both reserved fields
    EXPECT_EQ(at32(f, 10), 54u);       // where the rows start
    EXPECT_EQ(at32(f, 14), 40u);
    EXPECT_EQ(at32(f, 18), 5u);
    EXPECT_EQ(at32(f, 22), 3u);
    EXPECT_EQ(at16(f, 26), 1u);
    EXPECT_EQ(at16(f, 28), 24u);
    EXPECT_EQ(at32(f, 30), 0u);
    EXPECT_EQ(at32(f, 34), 48u);
    EXPECT_EQ(at32(f, 38), 3780u);
    EXPECT_EQ(at32(f, 42), 3780u);
    EXPECT_EQ(at32(f, 46), 0u);
    EXPECT_EQ(at32(f, 50), 0u);
}

}  // namespace
