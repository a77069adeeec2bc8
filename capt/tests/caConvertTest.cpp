#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "caConvert.h"

TEST(caConvertTest, YUV422ReferenceColours) {
    // Studio-range Y, U, V of black, white and pure red, blue (BT.601).
    struct Case {
        uint8_t y, u, v;
        uint8_t b, g, r;
    } cases[] = {{16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {81, 90, 240, 0, 0, 255},
                 {41, 240, 110, 255, 0, 0}};
    for (bool uyvy : {false, true})
        for (const Case& c : cases) {
            const uint8_t yuyv[4] = {c.y, c.u, c.y, c.v};
            const uint8_t uyvy_px[4] = {c.u, c.y, c.v, c.y};
            uint8_t out[8] = {};
            caYUV422ToBGRA(uyvy ? uyvy_px : yuyv, 4, out, 8, 2, 1, uyvy);
            for (int p = 0; p < 2; ++p) {
                EXPECT_NEAR(out[p * 4 + 0], c.b, 2) << (int)c.y;
                EXPECT_NEAR(out[p * 4 + 1], c.g, 2) << (int)c.y;
                EXPECT_NEAR(out[p * 4 + 2], c.r, 2) << (int)c.y;
                EXPECT_EQ(out[p * 4 + 3], 255);
            }
        }
}

TEST(caConvertTest, VectorPathMatchesTheScalarPath) {
    // 10 pixels a row: eight through the vector path, two through the scalar one, on every value.
    std::vector<uint8_t> src(20 * 256);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 37 + i / 20);
    for (bool uyvy : {false, true}) {
        std::vector<uint8_t> wide(40 * 256), narrow(8 * 256);
        caYUV422ToBGRA(src.data(), 20, wide.data(), 40, 10, 256, uyvy);
        for (int block = 0; block < 4; ++block) {
            // The same pixels converted two at a time (scalar only).
            caYUV422ToBGRA(src.data() + block * 4, 20, narrow.data(), 8, 2, 256, uyvy);
            for (int row = 0; row < 256; ++row)
                for (int k = 0; k < 8; ++k)
                    ASSERT_NEAR(wide[row * 40 + block * 8 + k], narrow[row * 8 + k], 1) << row << " " << block;
        }
    }
}

TEST(caConvertTest, StridesAndOddWidthsStayInsideRows) {
    // 3 x 2 source with padded rows; the odd last pixel of each row is not written.
    std::vector<uint8_t> src(2 * 12, 128), dst(2 * 16, 7);
    caYUV422ToBGRA(src.data(), 12, dst.data(), 16, 3, 2, false);
    EXPECT_EQ(dst[8], 7);   // pixel 2, row 0
    EXPECT_EQ(dst[24], 7);  // pixel 2, row 1
    EXPECT_EQ(dst[19], 255);
}

TEST(caConvertTest, RGBOrdersSwapAsNamed) {
    const uint8_t rgb[3] = {10, 20, 30};
    uint8_t out[4];
    caRGB24ToBGRA(rgb, 3, out, 4, 1, 1, false);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[2], 10);
    caRGB24ToBGRA(rgb, 3, out, 4, 1, 1, true);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[2], 30);
    const uint8_t bgrx[4] = {1, 2, 3, 0};
    caBGRXToBGRA(bgrx, 4, out, 4, 1, 1);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[2], 3);
}

TEST(caConvertTest, TestPatternNumberReadsBack) {
    std::vector<uint8_t> frame(720 * 480 * 4);
    for (int64_t n : {0, 7, 59, 12345678}) {
        caDrawTestPattern(frame.data(), 720 * 4, 720, 480, n);
        EXPECT_EQ(caReadTestPatternNumber(frame.data(), 720 * 4, 720, 480), n);
    }
    EXPECT_EQ(caReadTestPatternNumber(frame.data(), 720 * 4, 100, 40), -1);  // too small to hold it
}

TEST(caConvertTest, ToneRepeatsEverySecondAndFillsEveryChannel) {
    std::vector<int16_t> a(2 * 100), b(2 * 100);
    caFillTone(a.data(), 100, 2, 44100, 1000.0, 0);
    caFillTone(b.data(), 100, 2, 44100, 1000.0, 44100);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[10], a[11]);
    EXPECT_NE(a[10], 0);
}
