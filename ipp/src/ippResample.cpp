// Fixed-ratio polyphase resampler: a Kaiser-windowed sinc low-pass, tabulated at every phase of
// the rate ratio, in 16-bit fixed point. The inner product is chosen when the library loads: AVX2
// where the processor has it, else SSE2 (the x86_64 baseline), else plain C++.
#include "intel_ipp.h"
#include "ippExport.h"
#include "ippDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define IPP_X86 1
#endif

namespace {

// Bounds on what a state may hold, so that odd rates cannot ask for huge tables.
constexpr long kMaxTaps = 1 << 14;
constexpr long kMaxTableEntries = 1 << 23;

int32_t dot_plain(const Ipp16s* taps, const Ipp16s* x, int n)
{
    int32_t acc = 0;
    for (int k = 0; k < n; ++k)
        acc += static_cast<int32_t>(taps[k]) * x[k];
    return acc;
}

#if IPP_X86
__attribute__((target("sse2"))) int32_t dot_sse2(const Ipp16s* taps, const Ipp16s* x, int n)
{
    __m128i a0 = _mm_setzero_si128();
    __m128i a1 = _mm_setzero_si128();
    for (int k = 0; k < n; k += 16) {
        __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps + k));
        __m128i t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps + k + 8));
        __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k + 8));
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(t0, x0));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(t1, x1));
    }
    __m128i a = _mm_add_epi32(a0, a1);
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0x4E));
    a = _mm_add_epi32(a, _mm_shuffle_epi32(a, 0xB1));
    return _mm_cvtsi128_si32(a);
}

__attribute__((target("avx2"))) int32_t dot_avx2(const Ipp16s* taps, const Ipp16s* x, int n)
{
    __m256i a = _mm256_setzero_si256();
    for (int k = 0; k < n; k += 16) {
        __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(taps + k));
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(t, v));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}
#endif

using dot_fn = int32_t (*)(const Ipp16s*, const Ipp16s*, int);

dot_fn pick_dot()
{
#if IPP_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && !ippBaselineOnly())
        return dot_avx2;
    if (__builtin_cpu_supports("sse2"))
        return dot_sse2;
#endif
    return dot_plain;
}

// Chosen once when the library is loaded.
const dot_fn g_dot = pick_dot();

// Modified Bessel function of the first kind, order 0 (power series; converges fast for the
// arguments a Kaiser window uses).
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0, q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

} // namespace

IPP_EXPORT IppStatus my_ippsResamplePolyphaseFixedInitAlloc_16s(IppsResamplingPolyphaseFixed_16s** pState,
                                                                int inRate, int outRate, int len, Ipp32f rollf,
                                                                Ipp32f alpha, IppHintAlgorithm hint)
{
    if (!pState)
        return ippStsNullPtrErr;
    *pState = nullptr;
    if (inRate <= 0 || outRate <= 0 || len <= 0)
        return ippStsSizeErr;
    if (!(rollf > 0.0f && rollf <= 1.0f) || !(alpha >= 0.0f && alpha <= 50.0f))
        return ippStsBadArgErr;

    const int g = std::gcd(inRate, outRate);
    const long inStep = inRate / g;
    const long phases = outRate / g;

    // Cut-off in cycles per input sample; a down-conversion lowers it to the output's band.
    const double ratio = std::min(1.0, static_cast<double>(outRate) / inRate);
    const double fc = 0.5 * rollf * ratio;
    // Kaiser's design rule: stop-band attenuation from alpha, length from the transition band
    // between the cut-off and the Nyquist frequency of the lower rate.
    const double atten = std::max(21.0, alpha / 0.1102 + 8.7);
    const double transition = std::max(1.0 - rollf, 0.01) * ratio;
    const long needed = static_cast<long>(std::ceil((atten - 7.95) / (14.36 * transition))) + 1;
    const long length = std::max<long>(len, needed);
    const long half = (length + 1) / 2;
    const long taps = (2 * half + 15) / 16 * 16;
    if (taps > kMaxTaps || phases * taps > kMaxTableEntries)
        return ippStsBadArgErr;

    std::vector<double> coef(static_cast<size_t>(phases * taps), 0.0);
    const double i0Alpha = bessel_i0(alpha);
    double maxAbs = 0.0, maxSum = 0.0;
    for (long p = 0; p < phases; ++p) {
        double* c = &coef[static_cast<size_t>(p * taps)];
        const double f = static_cast<double>(p) / phases;
        double sum = 0.0;
        for (long k = 0; k < 2 * half; ++k) {
            // Distance in input samples from the output position to the tapped input sample.
            const double x = f + (half - 1) - k;
            const double r = x / half;
            if (r <= -1.0 || r >= 1.0)
                continue;
            const double w = bessel_i0(alpha * std::sqrt(1.0 - r * r)) / i0Alpha;
            const double arg = 2.0 * fc * x;
            const double sinc = arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
            c[k] = 2.0 * fc * sinc * w;
            sum += c[k];
        }
        // Unit gain at DC in every phase, so no phase modulates the level.
        double absSum = 0.0;
        for (long k = 0; k < 2 * half; ++k) {
            c[k] /= sum;
            maxAbs = std::max(maxAbs, std::fabs(c[k]));
            absSum += std::fabs(c[k]);
        }
        maxSum = std::max(maxSum, absSum);
    }

    // Largest scale at which every tap fits 16 bits and no sum of products leaves 32 bits.
    int shift = 0;
    while (shift < 24 && maxAbs * std::ldexp(1.0, shift + 1) <= 32767.0 && maxSum * std::ldexp(1.0, shift + 1) <= 65535.0)
        ++shift;

    auto* state = static_cast<IppsResamplingPolyphaseFixed_16s*>(std::calloc(1, sizeof(IppsResamplingPolyphaseFixed_16s)));
    Ipp16s* table = static_cast<Ipp16s*>(my_ippMalloc(static_cast<int>(phases * taps * sizeof(Ipp16s))));
    if (!state || !table) {
        std::free(state);
        my_ippFree(table);
        return ippStsMemAllocErr;
    }
    // Rounding leaves each phase's sum a few units off unity; the largest tap takes the rest.
    const long unity = 1L << shift;
    for (long p = 0; p < phases; ++p) {
        Ipp16s* row = table + p * taps;
        const double* c = &coef[static_cast<size_t>(p * taps)];
        long sum = 0, peak = 0;
        for (long k = 0; k < taps; ++k) {
            row[k] = static_cast<Ipp16s>(std::lround(std::ldexp(c[k], shift)));
            sum += row[k];
            if (row[k] > row[peak])
                peak = k;
        }
        row[peak] = static_cast<Ipp16s>(std::clamp(row[peak] + (unity - sum), -32768L, 32767L));
    }
    state->history = static_cast<int>(taps - half);
    state->inStep = static_cast<int>(inStep);
    state->outStep = static_cast<int>(phases);
    state->taps = static_cast<int>(taps);
    state->shift = shift;
    state->table = table;
    *pState = state;
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippsResamplePolyphaseFixedFree_16s(IppsResamplingPolyphaseFixed_16s* pState)
{
    if (!pState)
        return ippStsNullPtrErr;
    my_ippFree(pState->table);
    std::free(pState);
    return ippStsNoErr;
}

// Per-sample path: no allocation, no lock.
IPP_EXPORT IppStatus my_ippsResamplePolyphaseFixed_16s(const IppsResamplingPolyphaseFixed_16s* pState,
                                                       const Ipp16s* pSrc, int len, Ipp16s* pDst, Ipp32f norm,
                                                       Ipp64f* pTime, int* pOutlen)
{
    if (!pState || !pSrc || !pDst || !pTime || !pOutlen)
        return ippStsNullPtrErr;
    if (len < 0)
        return ippStsSizeErr;
    const double t = *pTime;
    // The filter reaches history - 1 samples before the first position.
    if (!(t >= pState->history - 1) || t > 2147483647.0 - len)
        return ippStsBadArgErr;

    const long phases = pState->outStep;
    const long inStep = pState->inStep;
    const int taps = pState->taps;
    const long before = taps - pState->history - 1;
    long i = static_cast<long>(std::floor(t));
    long p = std::lround((t - static_cast<double>(i)) * phases);
    if (p >= phases) {
        p -= phases;
        ++i;
    }
    const long end = static_cast<long>(std::floor(t)) + len;
    const double scale = static_cast<double>(norm) * std::ldexp(1.0, -pState->shift);
    const dot_fn dot = g_dot;
    int n = 0;
    while (i < end) {
        const int32_t acc = dot(pState->table + p * taps, pSrc + (i - before), taps);
        const double v = std::nearbyint(acc * scale);
        pDst[n++] = static_cast<Ipp16s>(std::clamp(v, -32768.0, 32767.0));
        p += inStep;
        i += p / phases;
        p %= phases;
    }
    *pTime = static_cast<double>(i) + static_cast<double>(p) / phases;
    *pOutlen = n;
    return ippStsNoErr;
}
