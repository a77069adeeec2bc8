// Image routines over rows of packed 8-bit pixels. The per-frame ones (copy, mirror) run at
// memory speed: SSE2 (the x86_64 baseline), AVX2 for the mirror when the processor has it (chosen
// when the library loads); other targets take the plain loops.
#include "intel_ipp.h"
#include "ippExport.h"
#include "ippDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Tests pointer, size and step in that order, and the first failure decides the code. A step of
// zero or less is refused, so bottom-up images with negative steps are not accepted. The row
// length is computed as long: a width of 600,000,000 at 4 bytes is 2,400,000,000, too much for an
// int.
IppStatus check_image(const void* p, int step, IppiSize size, int pixelBytes)
{
    if (!p)
        return ippStsNullPtrErr;
    if (size.width <= 0 || size.height <= 0)
        return ippStsSizeErr;
    if (step <= 0 || static_cast<long>(step) < static_cast<long>(size.width) * pixelBytes)
        return ippStsStepErr;
    return ippStsNoErr;
}

// A step need not be a multiple of four, so a pixel may start at any address. Copying through
// memcpy is valid for unaligned data and breaks no aliasing rule.
inline uint32_t load32(const Ipp8u* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(Ipp8u* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// Alpha is the fourth byte, the top byte of a little-endian 32-bit pixel.
constexpr uint32_t kAlphaMask = 0xFF000000u;

// Copies the colour bytes of w pixels (in reverse order when reverse) and keeps d's alpha.
void copy_colour_row(const Ipp8u* s, Ipp8u* d, int w, bool reverse)
{
    // Shared by the vector loop and the plain loop at the end, which carries on where the first
    // stopped. With w = 11 the first handles pixels 0 to 7 and the second 8 to 10.
    int x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlphaMask));
    // Takes the alpha bytes from the destination and the colour bytes from the source, then joins
    // them.
    auto blend = [&](__m128i sv, const Ipp8u* dp) {
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
        return _mm_or_si128(_mm_and_si128(dv, alpha), _mm_andnot_si128(alpha, sv));
    };
    if (!reverse) {
        for (; x + 8 <= w; x += 8) {
            __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
            __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16));
            __m128i r0 = blend(s0, d + 4 * x);
            __m128i r1 = blend(s1, d + 4 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), r1);
        }
    } else {
        for (; x + 8 <= w; x += 8) {
            // 0x1B reverses the four pixels of a register, and the blocks are read from the row's
            // end. With w = 8 and x = 0, s0 holds source pixels 7, 6, 5, 4 and s1 holds 3, 2, 1,
            // 0.
            __m128i s0 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (w - 4 - x))), 0x1B);
            __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (w - 8 - x))), 0x1B);
            __m128i r0 = blend(s0, d + 4 * x);
            __m128i r1 = blend(s1, d + 4 * x + 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), r0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), r1);
        }
    }
#endif
    for (; x < w; ++x) {
        uint32_t sv = load32(s + 4 * (reverse ? w - 1 - x : x));
        uint32_t dv = load32(d + 4 * x);
        store32(d + 4 * x, (dv & kAlphaMask) | (sv & ~kAlphaMask));
    }
}

#if defined(__x86_64__)
// Same as copy_colour_row, 8 pixels at a time.
__attribute__((target("avx2"))) void copy_colour_row_avx2(const Ipp8u* s, Ipp8u* d, int w, bool reverse)
{
    // The target attribute lets this one function use AVX2 instructions while the rest of the file
    // keeps to the baseline. It may therefore be called only after the processor test in
    // pick_colour_row.
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(kAlphaMask));
    // The intrinsic lists the highest lane first, so lane 0 receives 7 and lane 7 receives 0. The
    // permute crosses the two 128-bit halves, so one step reverses all eight pixels.
    const __m256i backwards = _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i sv;
        if (reverse)
            sv = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * (w - 8 - x))), backwards);
        else
            sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * x));
        // The blend takes a byte from dv where the mask byte has its top bit set, which is just
        // the alpha, and from sv elsewhere.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_blendv_epi8(sv, dv, alpha));
    }
    for (; x < w; ++x) {
        uint32_t sv = load32(s + 4 * (reverse ? w - 1 - x : x));
        uint32_t dv = load32(d + 4 * x);
        store32(d + 4 * x, (dv & kAlphaMask) | (sv & ~kAlphaMask));
    }
}

#endif

using colour_row_fn = void (*)(const Ipp8u*, Ipp8u*, int, bool);

colour_row_fn pick_colour_row()
{
#if defined(__x86_64__)
    // The feature test reads data that this call fills in. The choice is made during static
    // initialisation, so it is not left to chance that this has happened already.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && !ippBaselineOnly())
        return copy_colour_row_avx2;
#endif
    return copy_colour_row;
}

// Chosen once when the library is loaded.
const colour_row_fn g_colour_row = pick_colour_row();

// c * a / 255 rounded, exact for every pair of bytes.
inline unsigned premul(unsigned c, unsigned a)
{
    // Adding t / 256 to t before the shift makes up for dividing by 256 instead of 255. For c =
    // 200 and a = 128, t is 25728, plus 100 is 25828, and the shift gives 100; the true quotient
    // is 100.39.
    unsigned t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

void premul_row(Ipp8u* p, int w)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(128);
    // 16-bit lanes 3 and 7 are the alpha of the two pixels in a register.
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    auto two = [&](__m128i v) {
        // 0xFF copies lane 3 of each half to that half's four lanes, so every channel stands
        // beside its own pixel's alpha.
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), round);
        // The same sum as premul. Its largest value, for 255 times 255, is 65153 + 254 = 65407,
        // which still fits an unsigned 16-bit lane; hence the logical shifts.
        t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
        // The alpha lane was multiplied by itself above, so the original alpha is put back.
        return _mm_or_si128(_mm_and_si128(alphaLanes, v), _mm_andnot_si128(alphaLanes, t));
    };
    for (; x + 4 <= w; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
        __m128i lo = two(_mm_unpacklo_epi8(v, zero));
        __m128i hi = two(_mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < w; ++x) {
        Ipp8u* q = p + 4 * x;
        unsigned a = q[3];
        q[0] = static_cast<Ipp8u>(premul(q[0], a));
        q[1] = static_cast<Ipp8u>(premul(q[1], a));
        q[2] = static_cast<Ipp8u>(premul(q[2], a));
    }
}

// Resize of `channels`-byte pixels writing the first `written` bytes of each (3 for AC4, 1 for C1).
IppStatus resize(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                 IppiSize dstSize, double xFactor, double yFactor, int interpolation, int channels, int written)
{
    // Tested ahead of the source, so a null destination is reported even when the source's size or
    // step is wrong too.
    if (!pDst)
        return ippStsNullPtrErr;
    if (IppStatus s = check_image(pSrc, srcStep, srcSize, channels))
        return s;
    if (IppStatus s = check_image(pDst, dstStep, dstSize, channels))
        return s;
    // Written as "not greater than zero" so that NaN is refused as well, because every comparison
    // with NaN is false.
    if (!(xFactor > 0.0) || !(yFactor > 0.0) || !std::isfinite(xFactor) || !std::isfinite(yFactor))
        return ippStsResizeFactorErr;
    if (interpolation != IPPI_INTER_NN && interpolation != IPPI_INTER_LINEAR)
        return ippStsInterpolationErr;
    // The part of the roi inside the image bounds what is read.
    const long x0 = std::max<long>(srcRoi.x, 0);
    const long y0 = std::max<long>(srcRoi.y, 0);
    // The sum is made in long, where the roi's edge cannot overflow an int. x1 and y1 are
    // exclusive. A roi at x = -2 of width 6 on a 10-pixel row gives x0 = 0 and x1 = 4, while
    // sample positions still count from -2.
    const long x1 = std::min<long>(static_cast<long>(srcRoi.x) + srcRoi.width, srcSize.width);
    const long y1 = std::min<long>(static_cast<long>(srcRoi.y) + srcRoi.height, srcSize.height);
    if (srcRoi.width <= 0 || srcRoi.height <= 0 || x0 >= x1 || y0 >= y1)
        return ippStsSizeErr;

    // Limits the position while it is still a double, so the conversions to long in the linear
    // path get a value inside the image.
    auto clampd = [](double v, long lo, long hi) { return std::min(std::max(v, static_cast<double>(lo)), static_cast<double>(hi)); };
    for (int y = 0; y < dstSize.height; ++y) {
        Ipp8u* d = pDst + static_cast<std::ptrdiff_t>(y) * dstStep;
        if (interpolation == IPPI_INTER_NN) {
            // With a factor of 2, destination rows 0 to 3 fall at 0.25, 0.75, 1.25 and 1.75, and
            // so read source rows 0, 0, 1, 1. Columns work the same way.
            long sy = std::min(std::max(static_cast<long>(std::floor(srcRoi.y + (y + 0.5) / yFactor)), y0), y1 - 1);
            const Ipp8u* s = pSrc + sy * srcStep;
            for (int x = 0; x < dstSize.width; ++x) {
                long sx = std::min(std::max(static_cast<long>(std::floor(srcRoi.x + (x + 0.5) / xFactor)), x0), x1 - 1);
                std::memcpy(d + static_cast<std::ptrdiff_t>(x) * channels, s + sx * channels, written);
            }
            continue;
        }
        // With a factor of 2 from row 0, destination row 1 lies at 1.5 / 2 - 0.5 = 0.25: three
        // quarters of source row 0 and one quarter of row 1. Row 0 would lie at -0.25 and is moved
        // to 0.
        const double v = clampd(srcRoi.y + (y + 0.5) / yFactor - 0.5, y0, y1 - 1);
        long ya = static_cast<long>(std::floor(v));
        // On the last readable row yb equals ya, so nothing beyond the roi is read; the weight fy
        // is 0 there anyway.
        long yb = std::min(ya + 1, y1 - 1);
        double fy = v - ya;
        const Ipp8u* sa = pSrc + ya * srcStep;
        const Ipp8u* sb = pSrc + yb * srcStep;
        for (int x = 0; x < dstSize.width; ++x) {
            double u = clampd(srcRoi.x + (x + 0.5) / xFactor - 0.5, x0, x1 - 1);
            long xa = static_cast<long>(std::floor(u));
            long xb = std::min(xa + 1, x1 - 1);
            double fx = u - xa;
            for (int c = 0; c < written; ++c) {
                double top = sa[xa * channels + c] * (1.0 - fx) + sa[xb * channels + c] * fx;
                double bottom = sb[xa * channels + c] * (1.0 - fx) + sb[xb * channels + c] * fx;
                // The added 0.5 turns the cast's truncation into rounding: 10 above and 20 below
                // with fy = 0.25 give 12.5, stored as 13. A full 255 becomes 255.5 and is held at
                // 255 before the cast.
                double r = top * (1.0 - fy) + bottom * fy + 0.5;
                d[static_cast<std::ptrdiff_t>(x) * channels + c] = static_cast<Ipp8u>(std::min(r, 255.0));
            }
        }
    }
    return ippStsNoErr;
}

} // namespace

IPP_EXPORT IppStatus my_ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize)
{
    if (IppStatus s = check_image(pSrc, srcStep, roiSize, 4))
        return s;
    if (IppStatus s = check_image(pDst, dstStep, roiSize, 4))
        return s;
    const size_t row = static_cast<size_t>(roiSize.width) * 4;
    // When both images have the same step and no padding, the rows form one block and a single
    // copy does. Otherwise the copy goes row by row and leaves the destination's padding bytes
    // untouched.
    if (srcStep == dstStep && row == static_cast<size_t>(srcStep)) {
        std::memcpy(pDst, pSrc, row * roiSize.height);
        return ippStsNoErr;
    }
    for (int y = 0; y < roiSize.height; ++y)
        std::memcpy(pDst + static_cast<std::ptrdiff_t>(y) * dstStep, pSrc + static_cast<std::ptrdiff_t>(y) * srcStep, row);
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippiMirror_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                           IppiSize roiSize, IppiAxis flip)
{
    if (IppStatus s = check_image(pSrc, srcStep, roiSize, 4))
        return s;
    if (IppStatus s = check_image(pDst, dstStep, roiSize, 4))
        return s;
    if (flip != ippAxsHorizontal && flip != ippAxsVertical && flip != ippAxsBoth)
        return ippStsMirrorFlipErr;
    // ippAxsBoth sets both flags, which amounts to a half turn. With a height of 3 and rows
    // flipped, destination row 0 reads source row 2. Mirroring an image onto itself would
    // overwrite rows that are still to be read.
    const bool flipRows = flip != ippAxsVertical;
    const bool reverse = flip != ippAxsHorizontal;
    for (int y = 0; y < roiSize.height; ++y) {
        int sy = flipRows ? roiSize.height - 1 - y : y;
        // Only colours move. Each destination pixel keeps the alpha it had, so the caller has to
        // fill that in if the buffer is new.
        g_colour_row(pSrc + static_cast<std::ptrdiff_t>(sy) * srcStep, pDst + static_cast<std::ptrdiff_t>(y) * dstStep,
                        roiSize.width, reverse);
    }
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippiAlphaPremul_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize)
{
    if (IppStatus s = check_image(pSrcDst, srcDstStep, roiSize, 4))
        return s;
    // Not to be run twice on the same pixels, since each pass multiplies again: 200 at alpha 128
    // becomes 100, then 50.
    for (int y = 0; y < roiSize.height; ++y)
        premul_row(pSrcDst + static_cast<std::ptrdiff_t>(y) * srcDstStep, roiSize.width);
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippiOrC_8u_C4IR(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize)
{
    if (!value)
        return ippStsNullPtrErr;
    if (IppStatus s = check_image(pSrcDst, srcDstStep, roiSize, 4))
        return s;
    // The value is loaded the same way as the pixels, so its byte i meets byte i of each pixel
    // whatever the machine's byte order. {0, 0, 0, 255} makes every pixel opaque and leaves the
    // colours alone.
    const uint32_t c = load32(value);
    for (int y = 0; y < roiSize.height; ++y) {
        Ipp8u* p = pSrcDst + static_cast<std::ptrdiff_t>(y) * srcDstStep;
        for (int x = 0; x < roiSize.width; ++x)
            store32(p + 4 * x, load32(p + 4 * x) | c);
    }
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippiResize_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                                           Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                                           double yFactor, int interpolation)
{
    return resize(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, interpolation, 4, 3);
}

IPP_EXPORT IppStatus my_ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                                          Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                                          double yFactor, int interpolation)
{
    return resize(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize, xFactor, yFactor, interpolation, 1, 1);
}
