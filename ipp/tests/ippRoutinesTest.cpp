/*
 * Pins the contract of the image, signal and resampler routines with Google Test. The Check
 * helpers fill a buffer with known bytes, call one routine, and compare the result with a value
 * worked out separately, often along with guard bytes the routine must leave alone. RoutineCase
 * pairs a helper call with a test name, and a single parameterised test runs the whole table.
 * Plain tests cover refused arguments, allocation and the resampler. An ASSERT_ macro returns only
 * from the function it stands in, so the helpers return void and stop at their first mismatch.
 */
#include "intel_ipp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fills the bytes between the end of a row's pixels and the next row, where a routine that
// confuses width with step would write.
constexpr uint8_t kPad = 0xEE;

// A 4-byte-per-pixel (or 1-byte) image with padding after each row; the padding must survive.
struct Image {
    // step is in bytes, not pixels: 13 pixels of 4 bytes with 8 of padding give 60. These fields
    // must stay declared before bytes, because members are initialised in declaration order and
    // the buffer's size is computed from step.
    int w, h, bpp, step;
    std::vector<uint8_t> bytes;

    // The whole buffer starts as kPad and then the pixel part of each row is zeroed, which leaves
    // the guard value in the padding alone.
    Image(int width, int height, int pixelBytes, int padding)
        : w(width), h(height), bpp(pixelBytes), step(width * pixelBytes + padding),
          bytes(static_cast<size_t>(step) * height, kPad)
    {
        for (int y = 0; y < h; ++y)
            std::memset(row(y), 0, static_cast<size_t>(w) * bpp);
    }
    uint8_t* row(int y) { return bytes.data() + static_cast<size_t>(y) * step; }
    uint8_t* px(int x, int y) { return row(y) + x * bpp; }
    IppiSize size() const { return {w, h}; }
    // With a padding of 0 the inner loop has nothing to visit, so packed images pass trivially.
    bool PaddingIntact()
    {
        for (int y = 0; y < h; ++y)
            for (int i = w * bpp; i < step; ++i)
                if (row(y)[i] != kPad)
                    return false;
        return true;
    }
};

// Pixel whose bytes tell where it came from.
void FillPattern(Image& img, uint8_t alpha)
{
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            uint8_t* p = img.px(x, y);
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            // The set top bit keeps this byte from ever being 0, so a pattern pixel differs from
            // an untouched, zeroed one even at (0,0). For x = 5, y = 3 it is 0x80 | 6 = 0x86.
            p[2] = static_cast<uint8_t>(0x80 | (x ^ y));
            p[3] = alpha;
        }
}

// Changes the fourth byte only, so the image must have 4-byte pixels. On a destination it plants a
// marker that routines leaving alpha alone must preserve.
void FillAlpha(Image& img, uint8_t alpha)
{
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            img.px(x, y)[3] = alpha;
}

// The name becomes part of the generated test's name, so it must be unique in the table and use
// only characters Google Test accepts there.
struct RoutineCase {
    std::string name;
    std::function<void()> run;
};

// Google Test finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as RoutineCase; without it a failing parameter would not be printed by its name.
void PrintTo(const RoutineCase& c, std::ostream* os)
{
    *os << c.name;
}

void CheckMirror(IppiAxis axis)
{
    // 13 wide: three vector blocks and a tail; different strides on both sides.
    Image src(13, 5, 4, 8), dst(13, 5, 4, 20);
    FillPattern(src, 0x11);
    FillAlpha(dst, 0xA5);
    ASSERT_EQ(my_ippiMirror_8u_AC4R(src.bytes.data(), src.step, dst.bytes.data(), dst.step, src.size(), axis),
              ippStsNoErr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            // Mirroring about the horizontal axis swaps rows and keeps columns; the vertical axis
            // does the reverse. Destination (2,0) therefore comes from (2,4) for horizontal,
            // (10,0) for vertical and (10,4) for both.
            int sx = axis == ippAxsHorizontal ? x : 12 - x;
            int sy = axis == ippAxsVertical ? y : 4 - y;
            const uint8_t* d = dst.px(x, y);
            const uint8_t* s = src.px(sx, sy);
            // Only the three colour bytes are compared with the source; the fourth must still be
            // the destination's 0xA5, not the source's 0x11.
            ASSERT_EQ(0, std::memcmp(d, s, 3)) << "pixel " << x << "," << y;
            ASSERT_EQ(d[3], 0xA5) << "alpha written at " << x << "," << y;
        }
    EXPECT_TRUE(dst.PaddingIntact());
}

void CheckCopy(int srcPad, int dstPad, int width)
{
    // The table's calls give strides of 56 and 88 bytes for 13 pixels, and 64 on both sides for 16
    // packed pixels, where the rows lie back to back.
    Image src(width, 6, 4, srcPad), dst(width, 6, 4, dstPad);
    FillPattern(src, 0x42);
    ASSERT_EQ(my_ippiCopy_8u_C4R(src.bytes.data(), src.step, dst.bytes.data(), dst.step, src.size()), ippStsNoErr);
    // All four channels are compared here, since this copy carries alpha along, unlike the mirror.
    for (int y = 0; y < 6; ++y)
        ASSERT_EQ(0, std::memcmp(src.row(y), dst.row(y), static_cast<size_t>(width) * 4)) << "row " << y;
    EXPECT_TRUE(dst.PaddingIntact());
}

void CheckPremul(uint8_t alpha)
{
    // One pixel per colour value, so every byte value meets the alpha.
    Image img(256, 1, 4, 4);
    for (int c = 0; c < 256; ++c) {
        uint8_t* p = img.px(c, 0);
        // The channels run in different directions and at different speeds, so a result taken from
        // the wrong channel shows up.
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(255 - c);
        p[2] = static_cast<uint8_t>(c / 2);
        p[3] = alpha;
    }
    // The routine works in place, so the expected values need a copy of the input.
    Image orig = img;
    ASSERT_EQ(my_ippiAlphaPremul_8u_AC4IR(img.bytes.data(), img.step, img.size()), ippStsNoErr);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) {
            // Exact rounding to nearest is required: at alpha 128, colour 1 gives 0.502 and so 1,
            // while 100 gives 50.196 and so 50. Ties cannot occur because 255 is odd, so the
            // rounding rule for halves does not matter.
            long want = std::lround(orig.px(c, 0)[k] * alpha / 255.0);
            ASSERT_EQ(img.px(c, 0)[k], want) << "colour " << int(orig.px(c, 0)[k]) << " alpha " << int(alpha);
        }
    for (int c = 0; c < 256; ++c)
        ASSERT_EQ(img.px(c, 0)[3], alpha);
    // Opaque alpha multiplies by one, so the entire buffer, padding included, must come back
    // unchanged.
    if (alpha == 255) {
        EXPECT_EQ(img.bytes, orig.bytes);
    }
    EXPECT_TRUE(img.PaddingIntact());
}

void CheckOrC()
{
    Image img(9, 3, 4, 12);
    FillPattern(img, 0x20);
    Image orig = img;
    // Each channel has its own constant. The 0x00 must leave the third channel as it was, and
    // alpha is included: 0x20 | 0x81 = 0xA1.
    const Ipp8u value[4] = {0x01, 0x40, 0x00, 0x81};
    ASSERT_EQ(my_ippiOrC_8u_C4IR(value, img.bytes.data(), img.step, img.size()), ippStsNoErr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(img.px(x, y)[k], orig.px(x, y)[k] | value[k]);
    EXPECT_TRUE(img.PaddingIntact());
}

void CheckSwap(bool inPlace)
{
    // The destination has one element more than is swapped, as a sentinel against writing past the
    // end.
    std::vector<Ipp32u> src(11), dst(12, 0xDEADBEEFu);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = 0x11223344u + static_cast<Ipp32u>(i) * 0x01010101u;
    // Worked out before the call, because the in-place run overwrites src. The first element,
    // 0x11223344, must become 0x44332211.
    std::vector<Ipp32u> want(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        Ipp32u v = src[i];
        want[i] = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }
    Ipp32u* out = inPlace ? src.data() : dst.data();
    ASSERT_EQ(my_ippsSwapBytes_32u(src.data(), out, 11), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp32u>(out, out + 11), want);
    if (!inPlace) {
        EXPECT_EQ(dst[11], 0xDEADBEEFu);
    }
}

void CheckZero()
{
    std::vector<Ipp8u> buf(100, 0x5A);
    // Starts at an odd offset and clears indices 3 to 92, leaving three guard bytes in front and
    // seven behind.
    ASSERT_EQ(my_ippsZero_8u(buf.data() + 3, 90), ippStsNoErr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(buf[i], (i >= 3 && i < 93) ? 0 : 0x5A) << i;
}

// 2x2 pattern of four colours blown up 2x by nearest neighbour: 2x2 blocks.
void CheckResizeNearestUp()
{
    Image src(2, 2, 4, 4), dst(4, 4, 4, 8);
    FillPattern(src, 0x10);
    FillAlpha(dst, 0x77);
    ASSERT_EQ(my_ippiResize_8u_AC4R(src.bytes.data(), src.size(), src.step, IppiRect{0, 0, 2, 2}, dst.bytes.data(),
                                    dst.step, dst.size(), 2.0, 2.0, IPPI_INTER_NN),
              ippStsNoErr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Integer division maps destination columns 0 and 1 to source column 0, and 2 and 3 to
            // column 1; rows work likewise.
            ASSERT_EQ(0, std::memcmp(dst.px(x, y), src.px(x / 2, y / 2), 3)) << x << "," << y;
            ASSERT_EQ(dst.px(x, y)[3], 0x77);
        }
    EXPECT_TRUE(dst.PaddingIntact());
}

// Halving a picture of 2x2 blocks by nearest neighbour gives one pixel per block.
void CheckResizeNearestDown()
{
    Image src(8, 4, 1, 3), dst(4, 2, 1, 5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            *src.px(x, y) = static_cast<uint8_t>(10 * (x / 2) + 100 * (y / 2));
    ASSERT_EQ(my_ippiResize_8u_C1R(src.bytes.data(), src.size(), src.step, IppiRect{0, 0, 8, 4}, dst.bytes.data(),
                                   dst.step, dst.size(), 0.5, 0.5, IPPI_INTER_NN),
              ippStsNoErr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(*dst.px(x, y), 10 * x + 100 * y);
    EXPECT_TRUE(dst.PaddingIntact());
}

// A two-pixel ramp doubled linearly: centres at -0.25, 0.25, 0.75, 1.25, clamped at the edges.
void CheckResizeLinearRamp()
{
    Image src(2, 1, 1, 2), dst(4, 1, 1, 2);
    *src.px(0, 0) = 0;
    *src.px(1, 0) = 100;
    ASSERT_EQ(my_ippiResize_8u_C1R(src.bytes.data(), src.size(), src.step, IppiRect{0, 0, 2, 1}, dst.bytes.data(),
                                   dst.step, dst.size(), 2.0, 1.0, IPPI_INTER_LINEAR),
              ippStsNoErr);
    // A centre at 0.25 weighs the two pixels 0.75 and 0.25, giving 25; the outer centres lie
    // beyond the pixels and take the edge values 0 and 100.
    EXPECT_EQ(std::vector<int>({dst.row(0)[0], dst.row(0)[1], dst.row(0)[2], dst.row(0)[3]}),
              std::vector<int>({0, 25, 75, 100}));
}

// A roi reads only inside itself: the right half of a two-colour picture stays one colour.
void CheckResizeRoi()
{
    Image src(4, 2, 1, 0), dst(6, 3, 1, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            *src.px(x, y) = x < 2 ? 10 : 200;
    // The roi starts at column 2. Its first output centre lies a third of a pixel left of that
    // column, so blending with column 1 would give about 137 instead of 200.
    ASSERT_EQ(my_ippiResize_8u_C1R(src.bytes.data(), src.size(), src.step, IppiRect{2, 0, 2, 2}, dst.bytes.data(),
                                   dst.step, dst.size(), 3.0, 1.5, IPPI_INTER_LINEAR),
              ippStsNoErr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(*dst.px(x, y), 200);
}

// The table's tests are registered under the prefixed suite name Table/ippRoutinesTest, so they
// don't clash with the plain TESTs that use the bare name.
class ippRoutinesTest : public ::testing::TestWithParam<RoutineCase> {};

TEST_P(ippRoutinesTest, DoesWhatItsNameSays)
{
    GetParam().run();
}

// A new case needs only another RoutineCase here; the closing lambda turns its name into the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, ippRoutinesTest,
    ::testing::Values(RoutineCase{"MirrorHorizontalKeepsAlpha", [] { CheckMirror(ippAxsHorizontal); }},
                      RoutineCase{"MirrorVerticalKeepsAlpha", [] { CheckMirror(ippAxsVertical); }},
                      RoutineCase{"MirrorBothKeepsAlpha", [] { CheckMirror(ippAxsBoth); }},
                      RoutineCase{"CopyAcrossDifferentStrides", [] { CheckCopy(4, 36, 13); }},
                      RoutineCase{"CopyPackedRows", [] { CheckCopy(0, 0, 16); }},
                      RoutineCase{"OrWithConstant", [] { CheckOrC(); }},
                      RoutineCase{"PremultiplyAlpha0", [] { CheckPremul(0); }},
                      RoutineCase{"PremultiplyAlpha128", [] { CheckPremul(128); }},
                      RoutineCase{"PremultiplyAlpha255", [] { CheckPremul(255); }},
                      RoutineCase{"SwapBytes", [] { CheckSwap(false); }},
                      RoutineCase{"SwapBytesInPlace", [] { CheckSwap(true); }},
                      RoutineCase{"ZeroTouchesOnlyItsRange", [] { CheckZero(); }},
                      RoutineCase{"ResizeNearestDoublesBlocks", [] { CheckResizeNearestUp(); }},
                      RoutineCase{"ResizeNearestHalvesBlocks", [] { CheckResizeNearestDown(); }},
                      RoutineCase{"ResizeLinearRamp", [] { CheckResizeLinearRamp(); }},
                      RoutineCase{"ResizeReadsOnlyTheRoi", [] { CheckResizeRoi(); }}),
    [](const ::testing::TestParamInfo<RoutineCase>& info) { return info.param.name; });

// Each call spoils one argument and expects the matching status; the destination is compared once,
// after all of them.
TEST(ippRoutinesTest, RefuseBadArgumentsAndWriteNothing)
{
    Image src(4, 4, 4, 0), dst(4, 4, 4, 0);
    FillPattern(src, 1);
    const std::vector<uint8_t> before = dst.bytes;
    uint8_t* d = dst.bytes.data();
    const uint8_t* s = src.bytes.data();
    EXPECT_EQ(my_ippiCopy_8u_C4R(nullptr, 16, d, 16, {4, 4}), ippStsNullPtrErr);
    EXPECT_EQ(my_ippiCopy_8u_C4R(s, 16, d, 16, {0, 4}), ippStsSizeErr);
    // Four pixels of 4 bytes need a step of at least 16, so 12 is too short for a row.
    EXPECT_EQ(my_ippiCopy_8u_C4R(s, 12, d, 16, {4, 4}), ippStsStepErr);
    EXPECT_EQ(my_ippiMirror_8u_AC4R(s, 16, d, 16, {4, 4}, static_cast<IppiAxis>(7)), ippStsMirrorFlipErr);
    EXPECT_EQ(my_ippiMirror_8u_AC4R(s, 16, nullptr, 16, {4, 4}, ippAxsBoth), ippStsNullPtrErr);
    EXPECT_EQ(my_ippiOrC_8u_C4IR(nullptr, d, 16, {4, 4}), ippStsNullPtrErr);
    EXPECT_EQ(my_ippiAlphaPremul_8u_AC4IR(d, 16, {4, -1}), ippStsSizeErr);
    EXPECT_EQ(my_ippiResize_8u_AC4R(s, {4, 4}, 16, {0, 0, 4, 4}, d, 16, {4, 4}, 0.0, 1.0, IPPI_INTER_NN),
              ippStsResizeFactorErr);
    EXPECT_EQ(my_ippiResize_8u_AC4R(s, {4, 4}, 16, {0, 0, 4, 4}, d, 16, {4, 4}, 1.0, 1.0, IPPI_INTER_CUBIC),
              ippStsInterpolationErr);
    // The roi begins at column 5 of a 4-wide source, so it lies wholly outside.
    EXPECT_EQ(my_ippiResize_8u_AC4R(s, {4, 4}, 16, {5, 0, 4, 4}, d, 16, {4, 4}, 1.0, 1.0, IPPI_INTER_NN),
              ippStsSizeErr);
    // A length of 0 is reported as an error, not treated as an empty copy.
    EXPECT_EQ(my_ippsCopy_8u(s, d, 0), ippStsSizeErr);
    EXPECT_EQ(my_ippsZero_8u(nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(dst.bytes, before);
}

TEST(ippRoutinesTest, MallocIs64ByteAligned)
{
    // Sizes below, at and above one 64-byte block, including ones that are not multiples of the
    // alignment.
    for (int n : {1, 63, 64, 1000, 1 << 20}) {
        void* p = my_ippMalloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << n;
        std::memset(p, 1, static_cast<size_t>(n));
        my_ippFree(p);
    }
    EXPECT_EQ(my_ippMalloc(0), nullptr);
    EXPECT_EQ(my_ippMalloc(-5), nullptr);
}

// The converter's tests cover the resampler's sound; these pin the routine's own contract.
TEST(ippRoutinesTest, ResamplerKeepsDcAndCountsOutputs)
{
    IppsResamplingPolyphaseFixed_16s* state = nullptr;
    ASSERT_EQ(my_ippsResamplePolyphaseFixedInitAlloc_16s(&state, 32000, 48000, 1, 0.95f, 9.0f, ippAlgHintFast),
              ippStsNoErr);
    ASSERT_NE(state, nullptr);
    // The rates reduce by their common divisor of 16000, so 32000 to 48000 becomes steps of 2 over
    // 3 phases.
    EXPECT_EQ(state->inStep, 2);
    EXPECT_EQ(state->outStep, 3);
    // The filter design asks for 116 taps at these settings, and padding to a multiple of 16 makes
    // 128, with a history of 70.
    EXPECT_GT(state->taps, 64) << "a length of 1 still gets a real filter";
    EXPECT_EQ(state->taps % 16, 0);

    const int len = 200;
    // The buffer fits exactly. Reading starts at position 70, the last output sits at input index
    // 269, and its filter reaches history samples further, to index 339 of 340.
    std::vector<Ipp16s> src(len + 2 * state->history, 10000);
    std::vector<Ipp16s> dst(len * 3 / 2 + 2, 0);
    double time = state->history;
    int produced = -1;
    ASSERT_EQ(my_ippsResamplePolyphaseFixed_16s(state, src.data(), len, dst.data(), 0.98f, &time, &produced),
              ippStsNoErr);
    // Each output advances 2/3 of an input sample, so 200 inputs yield 300 outputs and the
    // position ends on a whole sample, 270.
    EXPECT_EQ(produced, 300);
    EXPECT_DOUBLE_EQ(time, state->history + 200.0);
    for (int i = 0; i < produced; ++i)
        ASSERT_NEAR(dst[i], 9800, 1) << i;

    // A position whose filter would reach before the buffer is refused.
    time = 0.0;
    EXPECT_EQ(my_ippsResamplePolyphaseFixed_16s(state, src.data(), len, dst.data(), 0.98f, &time, &produced),
              ippStsBadArgErr);
    EXPECT_EQ(my_ippsResamplePolyphaseFixedFree_16s(state), ippStsNoErr);

    // state still holds the freed address here; init clears it before checking the rates, which
    // the null check below confirms.
    EXPECT_EQ(my_ippsResamplePolyphaseFixedInitAlloc_16s(&state, 0, 48000, 1, 0.95f, 9.0f, ippAlgHintFast),
              ippStsSizeErr);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(my_ippsResamplePolyphaseFixedInitAlloc_16s(&state, 44100, 48000, 1, 1.5f, 9.0f, ippAlgHintFast),
              ippStsBadArgErr);
}

} // namespace
