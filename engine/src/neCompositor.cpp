// Per-pixel kernels of the compositor. Per frame: no allocation, no lock.
#include "neCompositor.h"

#include "neBuffer.h"

#include "ckChromaKey.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {
constexpr long kMaxStack = 16;

// c x a / 255 on all four channels, rounded (a 0..255), two channels per multiply.
inline uint32_t mul255(uint32_t c, uint32_t a) {
    uint32_t rb = (c & 0x00FF00FFu) * a + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((c >> 8) & 0x00FF00FFu) * a + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

// Premultiplied source OVER destination.
inline uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t sa = s >> 24;
    if (sa == 255) return s;
    if (s == 0) return d;
    return s + mul255(d, 255 - sa);
}

// a x (256 - w) / 256 + b x w / 256, rounded (w 0..256): equal inputs give themselves.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w) {
    if (w == 0 || a == b) return a;
    if (w >= 256) return b;
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
    return rb | ag;
}

// The plain C row kernels; the vector kernels finish their rows with them.
void over_row_c(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    for (int32_t i = 0; i < n; ++i) d[i] = over(opacity >= 255 ? s[i] : mul255(s[i], opacity), d[i]);
}

void fade_row_c(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity, bool opaque) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = lerp(a[i], b[i], w);
        if (opaque) {
            t[i] = c;
            continue;
        }
        if (opacity < 255) c = mul255(c, opacity);
        t[i] = over(c, t[i]);
    }
}

// x x a / 255 on eight 16-bit lanes, rounded.
inline __m128i mul255_epi16(__m128i x, __m128i a) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// SSE2: one row of premultiplied source OVER destination, source scaled by opacity (0..255).
void over_row_sse2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i op = _mm_set1_epi16(static_cast<short>(opacity));
    const __m128i c255 = _mm_set1_epi16(255);
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Four clear pixels leave the destination alone (not even read).
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, zero)) == 0xFFFF) continue;
        if (opacity >= 255) {
            // Four opaque pixels: a copy.
            if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi32(sv, 24), _mm_set1_epi32(255))) & 0x1111) == 0x1111) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
                continue;
            }
        }
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
        __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
        if (opacity < 255) {
            slo = mul255_epi16(slo, op);
            shi = mul255_epi16(shi, op);
        }
        // 255 - alpha of each pixel, spread over its four channels.
        __m128i alo = _mm_sub_epi16(c255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF));
        __m128i ahi = _mm_sub_epi16(c255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF));
        dlo = mul255_epi16(dlo, alo);
        dhi = mul255_epi16(dhi, ahi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_packus_epi16(_mm_add_epi16(slo, dlo), _mm_add_epi16(shi, dhi)));
    }
    over_row_c(d + i, s + i, n - i, opacity);
}

// SSE2: lerp(a, b, w) (w 0..256) OVER t, scaled by opacity (0..255), one row.
void fade_row_sse2(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
                   bool opaque) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i half = _mm_set1_epi16(128), op = _mm_set1_epi16(static_cast<short>(opacity));
    const __m128i c255 = _mm_set1_epi16(255);
    for (; i + 4 <= n; i += 4) {
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        // a x (256 - w) + b x w as a x 256 + (b - a) x w in wrapping 16-bit lanes (exact: it fits).
        const __m128i pa_lo = _mm_unpacklo_epi8(av, zero), pa_hi = _mm_unpackhi_epi8(av, zero);
        __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(pa_lo, 8), _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(bv, zero), pa_lo), wb)),
                          half),
            8);
        __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(pa_hi, 8), _mm_mullo_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(bv, zero), pa_hi), wb)),
                          half),
            8);
        if (opaque) {
            // Both sides opaque: so is the mix, whatever lies under it.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_packus_epi16(lo, hi));
            continue;
        }
        if (opacity < 255) {
            lo = mul255_epi16(lo, op);
            hi = mul255_epi16(hi, op);
        }
        const __m128i alo = _mm_sub_epi16(c255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF));
        const __m128i ahi = _mm_sub_epi16(c255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF));
        const __m128i tlo = mul255_epi16(_mm_unpacklo_epi8(tv, zero), alo);
        const __m128i thi = mul255_epi16(_mm_unpackhi_epi8(tv, zero), ahi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_packus_epi16(_mm_add_epi16(lo, tlo), _mm_add_epi16(hi, thi)));
    }
    fade_row_c(t + i, a + i, b + i, n - i, w, opacity, opaque);
}

// AVX2 forms of the two row kernels, eight pixels a step; chosen at run time.
// (t + (t >> 8)) >> 8 of t = x a + 128 is (t x 257) >> 16: one high multiply.
__attribute__((target("avx2"))) inline __m256i mul255_epi16_avx2(__m256i x, __m256i a) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) inline __m256i spread_alpha_avx2(__m256i x) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xFF), 0xFF);
}

// How eight results go to d: stored (kStore), OVER d (kOver), or scaled by an opacity below 255
// (op, spread over 16-bit lanes) and OVER d (kOverScaled; kOverOpaqueScaled when all of them are
// opaque, so that each is op x s + (255 - op) x d).
enum PutMode { kStore, kOver, kOverScaled, kOverOpaqueScaled };

template <int kMode>
__attribute__((target("avx2"))) inline void put8_avx2(uint32_t* d, __m256i sv, __m256i op) {
    if constexpr (kMode == kStore) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), sv);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (kMode == kOverOpaqueScaled) {
        // The scaled alpha is op itself (255 x op / 255).
        const __m256i iop = _mm256_sub_epi16(_mm256_set1_epi16(255), op);
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
        const __m256i lo = _mm256_add_epi16(mul255_epi16_avx2(_mm256_unpacklo_epi8(sv, zero), op),
                                            mul255_epi16_avx2(_mm256_unpacklo_epi8(dv, zero), iop));
        const __m256i hi = _mm256_add_epi16(mul255_epi16_avx2(_mm256_unpackhi_epi8(sv, zero), op),
                                            mul255_epi16_avx2(_mm256_unpackhi_epi8(dv, zero), iop));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(lo, hi));
        return;
    }
    if (_mm256_testz_si256(sv, sv)) return;
    if (kMode == kOver && _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(sv, 24), _mm256_set1_epi32(255))) == -1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), sv);
        return;
    }
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
    if (kMode == kOverScaled) {
        slo = mul255_epi16_avx2(slo, op);
        shi = mul255_epi16_avx2(shi, op);
    }
    const __m256i dlo = mul255_epi16_avx2(_mm256_unpacklo_epi8(dv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(slo)));
    const __m256i dhi = mul255_epi16_avx2(_mm256_unpackhi_epi8(dv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(shi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_packus_epi16(_mm256_add_epi16(slo, dlo), _mm256_add_epi16(shi, dhi)));
}

template <int kMode>
__attribute__((target("avx2"))) int32_t over_row_steps_avx2(uint32_t* d, const uint32_t* s, int32_t n, __m256i op) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) put8_avx2<kMode>(d + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), op);
    return i;
}

__attribute__((target("avx2"))) void over_row_avx2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    const __m256i op = _mm256_set1_epi16(static_cast<short>(opacity));
    const int32_t i = opacity >= 255 ? over_row_steps_avx2<kOver>(d, s, n, op) : over_row_steps_avx2<kOverScaled>(d, s, n, op);
    if (i < n) over_row_sse2(d + i, s + i, n - i, opacity);
}

// Eight words, or with kTail only the lanes of mask (the last few of a row; the others are
// neither read nor written).
template <bool kTail>
__attribute__((target("avx2"))) inline __m256i load8_avx2(const uint32_t* p, __m256i mask) {
    if constexpr (kTail) return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
    else return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool kTail>
__attribute__((target("avx2"))) inline void store8_avx2(uint32_t* p, __m256i mask, __m256i v) {
    if constexpr (kTail) _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, v);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The lanes below left (1..7).
__attribute__((target("avx2"))) inline __m256i tail_mask_avx2(int32_t left) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// lerp(from, b) of eight pixels (wb: the weight x 128, from is b when it is 256), scaled by
// opacity OVER t.
template <bool kTail>
__attribute__((target("avx2"))) inline void fade_step_avx2(uint32_t* t, const uint32_t* from, const uint32_t* b,
                                                          __m256i mask, __m256i wb, uint32_t opacity, bool opaque) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a255 = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i av = load8_avx2<kTail>(from, mask);
    const __m256i bv = load8_avx2<kTail>(b, mask);
    const __m256i alo = _mm256_unpacklo_epi8(av, zero), ahi = _mm256_unpackhi_epi8(av, zero);
    __m256i lo = _mm256_add_epi16(alo, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(bv, zero), alo), wb));
    __m256i hi = _mm256_add_epi16(ahi, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(bv, zero), ahi), wb));
    // Both sides opaque (the whole of the call, or these eight pixels): so is the mix, and
    // the target is not read (the inside of a cross-fade between scaled pictures).
    if (opaque || (opacity >= 255 && _mm256_movemask_epi8(_mm256_or_si256(
                                         _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(av, bv), a255), a255),
                                         _mm256_xor_si256(mask, _mm256_set1_epi32(-1)))) == -1)) {
        store8_avx2<kTail>(t, mask, _mm256_packus_epi16(lo, hi));
        return;
    }
    if (opacity < 255) {
        const __m256i op = _mm256_set1_epi16(static_cast<short>(opacity));
        lo = mul255_epi16_avx2(lo, op);
        hi = mul255_epi16_avx2(hi, op);
    }
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i tv = load8_avx2<kTail>(t, mask);
    const __m256i tlo = mul255_epi16_avx2(_mm256_unpacklo_epi8(tv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(lo)));
    const __m256i thi = mul255_epi16_avx2(_mm256_unpackhi_epi8(tv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(hi)));
    store8_avx2<kTail>(t, mask, _mm256_packus_epi16(_mm256_add_epi16(lo, tlo), _mm256_add_epi16(hi, thi)));
}

__attribute__((target("avx2"))) void fade_row_avx2(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n,
                                                   uint32_t w, uint32_t opacity, bool opaque) {
    // (a x 256 + (b - a) x w + 128) >> 8 is a + ((b - a) x w + 128) >> 8, which is the rounding
    // high multiply of (b - a) by w x 128: one multiply and one add a lane. w = 256 gives b.
    const uint32_t* from = w >= 256 ? b : a;
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(w >= 256 ? 0 : w << 7));
    const __m256i all = _mm256_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) fade_step_avx2<false>(t + i, from + i, b + i, all, wb, opacity, opaque);
    if (i < n) fade_step_avx2<true>(t + i, from + i, b + i, tail_mask_avx2(n - i), wb, opacity, opaque);
}

// AVX-512 (F, BW) forms, sixteen pixels a step, the same integer maths as the AVX2 ones.
// GCC 12's AVX-512 intrinsics start from an undefined vector, which it reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f,avx512bw"))) inline __m512i mul255_epi16_avx512(__m512i x, __m512i a) {
    const __m512i t = _mm512_add_epi16(_mm512_mullo_epi16(x, a), _mm512_set1_epi16(128));
    return _mm512_mulhi_epu16(t, _mm512_set1_epi16(257));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i spread_alpha_avx512(__m512i x) {
    return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(x, 0xFF), 0xFF);
}

// Sixteen pixels a step; a row's last pixels take one masked step (masked loads and stores all
// along a row cost twice the time of plain ones here).
__attribute__((target("avx512f,avx512bw"))) inline __mmask16 tail_mask(int32_t left) {
    return __mmask16(left >= 16 ? 0xFFFF : (1u << left) - 1);
}

template <bool kTail>
__attribute__((target("avx512f,avx512bw"))) inline __m512i load16(const uint32_t* p, __mmask16 k) {
    if constexpr (kTail) return _mm512_maskz_loadu_epi32(k, p);
    else return _mm512_loadu_si512(p);
}

template <bool kTail>
__attribute__((target("avx512f,avx512bw"))) inline void store16(uint32_t* p, __mmask16 k, __m512i v) {
    if constexpr (kTail) _mm512_mask_storeu_epi32(p, k, v);
    else _mm512_storeu_si512(p, v);
}

template <bool kTail>
__attribute__((target("avx512f,avx512bw"))) inline void over_step_avx512(uint32_t* d, const uint32_t* s, __mmask16 k,
                                                                         uint32_t opacity) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c255 = _mm512_set1_epi16(255);
    const __m512i a255 = _mm512_set1_epi32(int(0xFF000000u));
    const __m512i sv = load16<kTail>(s, k);
    if (!_mm512_test_epi32_mask(sv, sv)) return;
    if (opacity >= 255 && _mm512_mask_cmpeq_epi32_mask(k, _mm512_and_si512(sv, a255), a255) == k) {
        store16<kTail>(d, k, sv);
        return;
    }
    const __m512i dv = load16<kTail>(d, k);
    __m512i slo = _mm512_unpacklo_epi8(sv, zero), shi = _mm512_unpackhi_epi8(sv, zero);
    if (opacity < 255) {
        const __m512i op = _mm512_set1_epi16(static_cast<short>(opacity));
        slo = mul255_epi16_avx512(slo, op);
        shi = mul255_epi16_avx512(shi, op);
    }
    const __m512i dlo = mul255_epi16_avx512(_mm512_unpacklo_epi8(dv, zero), _mm512_sub_epi16(c255, spread_alpha_avx512(slo)));
    const __m512i dhi = mul255_epi16_avx512(_mm512_unpackhi_epi8(dv, zero), _mm512_sub_epi16(c255, spread_alpha_avx512(shi)));
    store16<kTail>(d, k, _mm512_packus_epi16(_mm512_add_epi16(slo, dlo), _mm512_add_epi16(shi, dhi)));
}

__attribute__((target("avx512f,avx512bw"))) void over_row_avx512(uint32_t* d, const uint32_t* s, int32_t n,
                                                                 uint32_t opacity) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) over_step_avx512<false>(d + i, s + i, 0xFFFF, opacity);
    if (i < n) over_step_avx512<true>(d + i, s + i, tail_mask(n - i), opacity);
}

// lerp(a, b, w) of sixteen pixels (a is b when w is 256), scaled by opacity OVER t.
template <bool kTail>
__attribute__((target("avx512f,avx512bw"))) inline void fade_step_avx512(uint32_t* t, const uint32_t* from,
                                                                         const uint32_t* b, __mmask16 k, __m512i wb,
                                                                         uint32_t opacity, bool opaque) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c255 = _mm512_set1_epi16(255);
    const __m512i a255 = _mm512_set1_epi32(int(0xFF000000u));
    const __m512i av = load16<kTail>(from, k);
    const __m512i bv = load16<kTail>(b, k);
    const __m512i alo = _mm512_unpacklo_epi8(av, zero), ahi = _mm512_unpackhi_epi8(av, zero);
    __m512i lo = _mm512_add_epi16(alo, _mm512_mulhrs_epi16(_mm512_sub_epi16(_mm512_unpacklo_epi8(bv, zero), alo), wb));
    __m512i hi = _mm512_add_epi16(ahi, _mm512_mulhrs_epi16(_mm512_sub_epi16(_mm512_unpackhi_epi8(bv, zero), ahi), wb));
    // Both sides opaque (the whole of the call, or these sixteen pixels): so is the mix.
    if (opaque || (opacity >= 255 && _mm512_mask_cmpeq_epi32_mask(k, _mm512_and_si512(_mm512_and_si512(av, bv), a255), a255) == k)) {
        store16<kTail>(t, k, _mm512_packus_epi16(lo, hi));
        return;
    }
    if (opacity < 255) {
        const __m512i op = _mm512_set1_epi16(static_cast<short>(opacity));
        lo = mul255_epi16_avx512(lo, op);
        hi = mul255_epi16_avx512(hi, op);
    }
    const __m512i tv = load16<kTail>(t, k);
    const __m512i tlo = mul255_epi16_avx512(_mm512_unpacklo_epi8(tv, zero), _mm512_sub_epi16(c255, spread_alpha_avx512(lo)));
    const __m512i thi = mul255_epi16_avx512(_mm512_unpackhi_epi8(tv, zero), _mm512_sub_epi16(c255, spread_alpha_avx512(hi)));
    store16<kTail>(t, k, _mm512_packus_epi16(_mm512_add_epi16(lo, tlo), _mm512_add_epi16(hi, thi)));
}

__attribute__((target("avx512f,avx512bw"))) void fade_row_avx512(uint32_t* t, const uint32_t* a, const uint32_t* b,
                                                                 int32_t n, uint32_t w, uint32_t opacity, bool opaque) {
    const uint32_t* from = w >= 256 ? b : a;
    const __m512i wb = _mm512_set1_epi16(static_cast<short>(w >= 256 ? 0 : w << 7));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) fade_step_avx512<false>(t + i, from + i, b + i, 0xFFFF, wb, opacity, opaque);
    if (i < n) fade_step_avx512<true>(t + i, from + i, b + i, tail_mask(n - i), wb, opacity, opaque);
}
#pragma GCC diagnostic pop

// The kernels in use: 3 AVX-512, 2 AVX2 (when the processor has them), 1 SSE2, 0 plain C (the
// same integer maths). NERVA_SIMD=0|1|2|3 in the environment caps the level; NERVA_NO_AVX2 keeps SSE2.
bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

int initial_level() {
    int level = __builtin_cpu_supports("avx2") ? (has_avx512() ? 3 : 2) : 1;
    if (std::getenv("NERVA_NO_AVX2")) level = std::min(level, 1);
    if (const char* e = std::getenv("NERVA_SIMD"))
        if (e[0] >= '0' && e[0] <= '3' && e[1] == 0) level = std::min(level, e[0] - '0');
    return level;
}
int g_level = initial_level();
// Quads are left out under what later operations cover; NERVA_NO_CULL draws everything.
bool g_cull = std::getenv("NERVA_NO_CULL") == nullptr;

inline void over_row(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    if (g_level >= 3) over_row_avx512(d, s, n, opacity);
    else if (g_level >= 2) over_row_avx2(d, s, n, opacity);
    else if (g_level == 1) over_row_sse2(d, s, n, opacity);
    else over_row_c(d, s, n, opacity);
}

inline void fade_row(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
                     bool opaque) {
    if (g_level >= 3) fade_row_avx512(t, a, b, n, w, opacity, opaque);
    else if (g_level >= 2) fade_row_avx2(t, a, b, n, w, opacity, opaque);
    else if (g_level == 1) fade_row_sse2(t, a, b, n, w, opacity, opaque);
    else fade_row_c(t, a, b, n, w, opacity, opaque);
}

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// n words of one value.
void fill_words(uint32_t* d, uint32_t c, int32_t n) {
    int32_t i = 0;
    const __m128i v = _mm_set1_epi32(int(c));
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), v);
    }
    for (; i < n; ++i) d[i] = c;
}

// One premultiplied colour OVER a row: a fill when it is opaque, one blend otherwise.
void colour_row(uint32_t* d, uint32_t c, int32_t n) {
    if (c == 0 || n <= 0) return;
    const uint32_t ia = 255 - (c >> 24);
    if (ia == 0) {
        std::fill(d, d + n, c);
        return;
    }
    int32_t i = 0;
    if (g_level >= 1) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i cv = _mm_unpacklo_epi8(_mm_set1_epi32(int(c)), zero);
        const __m128i av = _mm_set1_epi16(short(ia));
        for (; i + 4 <= n; i += 4) {
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i lo = _mm_add_epi16(cv, mul255_epi16(_mm_unpacklo_epi8(dv, zero), av));
            const __m128i hi = _mm_add_epi16(cv, mul255_epi16(_mm_unpackhi_epi8(dv, zero), av));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
        }
    }
    for (; i < n; ++i) d[i] = c + mul255(d[i], ia);
}

// Bilinear samples along a row in fixed point: source coordinates (minus the half texel) with
// 32 fraction bits, stepped per pixel; weights are the top 8 fraction bits, as the exact sampler
// takes them. Every 2 x 2 footprint must lie inside the source. Vertical first, then horizontal.
struct FixedRow {
    const uint32_t* px;
    int64_t row;
    int64_t u, v, du, dv;
};

inline const uint32_t* texel_at(const FixedRow& f, int64_t u, int64_t v) {
    return f.px + (v >> 32) * f.row + (u >> 32);
}

void sample_row_c(uint32_t* out, FixedRow f, int32_t n) {
    for (int32_t i = 0; i < n; ++i, f.u += f.du, f.v += f.dv) {
        const uint32_t* p = texel_at(f, f.u, f.v);
        const uint32_t wx = uint32_t(f.u >> 24) & 255, wy = uint32_t(f.v >> 24) & 255;
        uint32_t c = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const uint32_t l = ((p[0] >> sh & 255) * (256 - wy) + (p[f.row] >> sh & 255) * wy + 128) >> 8;
            const uint32_t r = ((p[1] >> sh & 255) * (256 - wy) + (p[f.row + 1] >> sh & 255) * wy + 128) >> 8;
            c |= ((l * (256 - wx) + r * wx + 128) >> 8) << sh;
        }
        out[i] = c;
    }
}

// Two texels side by side, widened to 16-bit lanes.
inline __m128i load2(const uint32_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i vlerp_sse2(const uint32_t* p, int64_t row, uint32_t wy) {
    const __m128i w1 = _mm_set1_epi16(short(wy)), w0 = _mm_set1_epi16(short(256 - wy));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(load2(p), w0), _mm_mullo_epi16(load2(p + row), w1)),
                                        _mm_set1_epi16(128)),
                          8);
}

// Horizontal step of two pixels a and b (each [left texel, right texel] after the vertical step).
inline __m128i hlerp2_sse2(__m128i va, __m128i vb, uint32_t wxa, uint32_t wxb) {
    const __m128i w1 = _mm_set_epi16(short(wxb), short(wxb), short(wxb), short(wxb), short(wxa), short(wxa), short(wxa),
                                     short(wxa));
    const __m128i w0 = _mm_sub_epi16(_mm_set1_epi16(256), w1);
    const __m128i l = _mm_unpacklo_epi64(va, vb), r = _mm_unpackhi_epi64(va, vb);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(l, w0), _mm_mullo_epi16(r, w1)), _mm_set1_epi16(128)),
                          8);
}

void sample_row_sse2(uint32_t* out, FixedRow f, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i h[2];
        for (int k = 0; k < 2; ++k) {
            const int64_t ua = f.u, va = f.v, ub = f.u + f.du, vb = f.v + f.dv;
            f.u += 2 * f.du;
            f.v += 2 * f.dv;
            const __m128i a = vlerp_sse2(texel_at(f, ua, va), f.row, uint32_t(va >> 24) & 255);
            const __m128i b = vlerp_sse2(texel_at(f, ub, vb), f.row, uint32_t(vb >> 24) & 255);
            h[k] = hlerp2_sse2(a, b, uint32_t(ua >> 24) & 255, uint32_t(ub >> 24) & 255);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(h[0], h[1]));
    }
    if (i < n) sample_row_c(out + i, f, n - i);
}

__attribute__((target("avx2"))) inline __m256i load2x2_avx2(const uint32_t* a, const uint32_t* b) {
    int64_t qa, qb;
    std::memcpy(&qa, a, 8);
    std::memcpy(&qb, b, 8);
    return _mm256_unpacklo_epi8(_mm256_set_epi64x(0, qb, 0, qa), _mm256_setzero_si256());
}

// Four pixels a step: lanes hold [a | c] and [b | d] through the vertical step.
__attribute__((target("avx2"))) void sample_row_avx2(uint32_t* out, FixedRow f, int32_t n) {
    int32_t i = 0;
    const __m256i c256 = _mm256_set1_epi16(256), half = _mm256_set1_epi16(128);
    for (; i + 4 <= n; i += 4) {
        int64_t u[4], v[4];
        uint32_t wx[4], wy[4];
        const uint32_t* p[4];
        for (int k = 0; k < 4; ++k) {
            u[k] = f.u;
            v[k] = f.v;
            f.u += f.du;
            f.v += f.dv;
            wx[k] = uint32_t(u[k] >> 24) & 255;
            wy[k] = uint32_t(v[k] >> 24) & 255;
            p[k] = texel_at(f, u[k], v[k]);
        }
        const __m256i wac = _mm256_set_m128i(_mm_set1_epi16(short(wy[2])), _mm_set1_epi16(short(wy[0])));
        const __m256i wbd = _mm256_set_m128i(_mm_set1_epi16(short(wy[3])), _mm_set1_epi16(short(wy[1])));
        const __m256i ac = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(load2x2_avx2(p[0], p[2]), _mm256_sub_epi16(c256, wac)),
                                              _mm256_mullo_epi16(load2x2_avx2(p[0] + f.row, p[2] + f.row), wac)),
                             half),
            8);
        const __m256i bd = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(load2x2_avx2(p[1], p[3]), _mm256_sub_epi16(c256, wbd)),
                                              _mm256_mullo_epi16(load2x2_avx2(p[1] + f.row, p[3] + f.row), wbd)),
                             half),
            8);
        const short a = short(wx[0]), b = short(wx[1]), c = short(wx[2]), d = short(wx[3]);
        const __m256i w1 = _mm256_setr_epi16(a, a, a, a, b, b, b, b, c, c, c, c, d, d, d, d);
        const __m256i l = _mm256_unpacklo_epi64(ac, bd), r = _mm256_unpackhi_epi64(ac, bd);
        const __m256i h = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(l, _mm256_sub_epi16(c256, w1)), _mm256_mullo_epi16(r, w1)),
                             half),
            8);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(h, h), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    if (i < n) sample_row_c(out + i, f, n - i);
}

inline void sample_row(uint32_t* out, const FixedRow& f, int32_t n) {
    if (g_level >= 2) sample_row_avx2(out, f, n);
    else if (g_level == 1) sample_row_sse2(out, f, n);
    else sample_row_c(out, f, n);
}

constexpr double kFixedOne = 4294967296.0;   // 2^32
// Pixels of a row sampled in one run (the vertical step's buffer is about twice as long).
constexpr int32_t kRun = 512;

// The horizontal step alone, along a row already lerped vertically (v indexed by u's whole part).
void hlerp_row_c(uint32_t* out, const uint32_t* v, int64_t u, int64_t du, int32_t n) {
    for (int32_t i = 0; i < n; ++i, u += du) {
        const uint32_t* p = v + (u >> 32);
        const uint32_t wx = uint32_t(u >> 24) & 255;
        uint32_t c = 0;
        for (int sh = 0; sh < 32; sh += 8) c |= (((p[0] >> sh & 255) * (256 - wx) + (p[1] >> sh & 255) * wx + 128) >> 8) << sh;
        out[i] = c;
    }
}

// Weights of two pixels, each over its four channels: [wa x 4, wb x 4].
inline __m128i weights2(uint32_t wa, uint32_t wb) {
    const __m128i w = _mm_unpacklo_epi16(_mm_cvtsi32_si128(int(wa | wb << 16)), _mm_cvtsi32_si128(int(wa | wb << 16)));
    return _mm_unpacklo_epi32(w, w);
}

inline __m128i hlerp2(const uint32_t* v, int64_t ua, int64_t ub) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + (ua >> 32))), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + (ub >> 32))), zero);
    const __m128i w1 = weights2(uint32_t(ua >> 24) & 255, uint32_t(ub >> 24) & 255);
    const __m128i w0 = _mm_sub_epi16(_mm_set1_epi16(256), w1);
    const __m128i l = _mm_unpacklo_epi64(a, b), r = _mm_unpackhi_epi64(a, b);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(l, w0), _mm_mullo_epi16(r, w1)), _mm_set1_epi16(128)),
                          8);
}

void hlerp_row_sse2(uint32_t* out, const uint32_t* v, int64_t u, int64_t du, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, u += 4 * du) {
        const __m128i h0 = hlerp2(v, u, u + du), h1 = hlerp2(v, u + 2 * du, u + 3 * du);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(h0, h1));
    }
    if (i < n) hlerp_row_c(out + i, v, u, du, n - i);
}

// Four pixels of the horizontal step from their coordinates (64-bit lanes): the texel pairs
// gathered, the weights spread from the coordinates' fraction bits.
__attribute__((target("avx2"))) inline __m128i hlerp4_avx2(const uint32_t* v, __m256i uv) {
    const __m256i c256 = _mm256_set1_epi16(256), half = _mm256_set1_epi16(128), zero = _mm256_setzero_si256();
    const __m256i pairs = _mm256_i64gather_epi64(reinterpret_cast<const long long*>(v), _mm256_srli_epi64(uv, 32), 4);
    const __m256i wx = _mm256_and_si256(_mm256_srli_epi64(uv, 24), _mm256_set1_epi64x(255));
    const __m256i w1 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(wx, 0), 0);
    const __m256i lo = _mm256_unpacklo_epi8(pairs, zero), hi = _mm256_unpackhi_epi8(pairs, zero);
    const __m256i l = _mm256_unpacklo_epi64(lo, hi), r = _mm256_unpackhi_epi64(lo, hi);
    const __m256i h = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(l, _mm256_sub_epi16(c256, w1)), _mm256_mullo_epi16(r, w1)), half),
        8);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(h, h), 0x08));
}

// Eight pixels of the horizontal step whose left texels are v[base + rel] (rel 0..14), w their
// weights x 128 in both halves of each word ((w << 7) | (w << 23)). Each channel is
// l + ((r - l) x w + 128) >> 8, a rounding high multiply: the same value as the other levels.
__attribute__((target("avx2"))) inline __m256i hlerp8_avx2(const uint32_t* v, __m256i rel, __m256i w) {
    const __m256i zero = _mm256_setzero_si256(), seven = _mm256_set1_epi32(7);
    const __m256i rel1 = _mm256_add_epi32(rel, _mm256_set1_epi32(1));
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8));
    const __m256i l = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(w0, rel), _mm256_permutevar8x32_epi32(w1, rel),
                                         _mm256_cmpgt_epi32(rel, seven));
    const __m256i r = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(w0, rel1), _mm256_permutevar8x32_epi32(w1, rel1),
                                         _mm256_cmpgt_epi32(rel1, seven));
    // The weights over the four channels: pixels [0 1 | 4 5] and [2 3 | 6 7], as the unpacks.
    const __m256i wlo = _mm256_unpacklo_epi32(w, w), whi = _mm256_unpackhi_epi32(w, w);
    const __m256i llo = _mm256_unpacklo_epi8(l, zero), lhi = _mm256_unpackhi_epi8(l, zero);
    const __m256i dlo = _mm256_sub_epi16(_mm256_unpacklo_epi8(r, zero), llo);
    const __m256i dhi = _mm256_sub_epi16(_mm256_unpackhi_epi8(r, zero), lhi);
    return _mm256_packus_epi16(_mm256_add_epi16(llo, _mm256_mulhrs_epi16(dlo, wlo)),
                               _mm256_add_epi16(lhi, _mm256_mulhrs_epi16(dhi, whi)));
}

// Eight pixels a step for 0 <= du <= 2: their texels lie in the 16 words from the first one's
// left texel, so two contiguous loads and word permutes take the place of gathers.
// kMode: how the samples go to out (put8_avx2).
template <int kMode>
__attribute__((target("avx2"))) int32_t hlerp_row_near_avx2(uint32_t* out, const uint32_t* v, int64_t u, int64_t du,
                                                            int32_t n, __m256i op) {
    int32_t i = 0;
    const __m256i low = _mm256_set1_epi32(255);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i step8 = _mm256_set1_epi64x(8 * du);
    __m256i ua = _mm256_setr_epi64x(u, u + du, u + 2 * du, u + 3 * du);
    __m256i ub = _mm256_add_epi64(ua, _mm256_set1_epi64x(4 * du));
    for (; i + 8 <= n; i += 8, u += 8 * du) {
        // (index << 8 | weight) of the eight pixels, one word each.
        const __m256i ta = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(ua, 24), even);
        const __m256i tb = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(ub, 24), even);
        const __m256i t = _mm256_blend_epi32(ta, tb, 0xF0);
        const int64_t base = u >> 32;
        const __m256i rel = _mm256_sub_epi32(_mm256_srli_epi32(t, 8), _mm256_set1_epi32(int32_t(base)));
        __m256i w = _mm256_slli_epi32(_mm256_and_si256(t, low), 7);
        w = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
        put8_avx2<kMode>(out + i, hlerp8_avx2(v + base, rel, w), op);
        ua = _mm256_add_epi64(ua, step8);
        ub = _mm256_add_epi64(ub, step8);
    }
    return i;
}

// The same steps from a layer's column table: left texel index and spread weight of each pixel,
// computed once for all its rows (indices less lo, the first texel in v).
template <int kMode>
__attribute__((target("avx2"))) int32_t hlerp_row_cols_avx2(uint32_t* out, const uint32_t* v, const int32_t* idx,
                                                            const int32_t* wt, int32_t lo, int32_t n, __m256i op) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int32_t first = idx[i];
        const __m256i rel = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + i)),
                                             _mm256_set1_epi32(first));
        const __m256i c = hlerp8_avx2(v + (first - lo), rel, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + i)));
        put8_avx2<kMode>(out + i, c, op);
    }
    return i;
}

// (Uninitialised-vector reports of GCC 12's AVX-512 intrinsics silenced, as above.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// AVX-512 (F, BW): the same step sixteen pixels at a time, for 0 <= du <= 2: the texels of
// sixteen pixels lie in the 32 words from the first one's left texel (two loads, and each side
// picked from both by one two-source permute). The same integer maths as the other levels.
__attribute__((target("avx512f,avx512bw"))) int32_t hlerp_row_near_avx512(uint32_t* out, const uint32_t* v, int64_t u,
                                                                         int64_t du, int32_t n) {
    int32_t i = 0;
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1), low = _mm512_set1_epi32(255);
    const __m512i step16 = _mm512_set1_epi64(16 * du);
    __m512i ua = _mm512_setr_epi64(u, u + du, u + 2 * du, u + 3 * du, u + 4 * du, u + 5 * du, u + 6 * du, u + 7 * du);
    __m512i ub = _mm512_add_epi64(ua, _mm512_set1_epi64(8 * du));
    for (; i + 16 <= n; i += 16, u += 16 * du) {
        // (index << 8 | weight) of the sixteen pixels, one word each.
        const __m512i t = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srli_epi64(ua, 24))),
                                             _mm512_cvtepi64_epi32(_mm512_srli_epi64(ub, 24)), 1);
        const int64_t base = u >> 32;
        const __m512i rel = _mm512_sub_epi32(_mm512_srli_epi32(t, 8), _mm512_set1_epi32(int32_t(base)));
        const __m512i w0 = _mm512_loadu_si512(v + base), w1 = _mm512_loadu_si512(v + base + 16);
        const __m512i l = _mm512_permutex2var_epi32(w0, rel, w1);
        const __m512i r = _mm512_permutex2var_epi32(w0, _mm512_add_epi32(rel, one), w1);
        __m512i w = _mm512_slli_epi32(_mm512_and_si512(t, low), 7);
        w = _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
        const __m512i wlo = _mm512_unpacklo_epi32(w, w), whi = _mm512_unpackhi_epi32(w, w);
        const __m512i llo = _mm512_unpacklo_epi8(l, zero), lhi = _mm512_unpackhi_epi8(l, zero);
        const __m512i dlo = _mm512_sub_epi16(_mm512_unpacklo_epi8(r, zero), llo);
        const __m512i dhi = _mm512_sub_epi16(_mm512_unpackhi_epi8(r, zero), lhi);
        const __m512i lo = _mm512_add_epi16(llo, _mm512_mulhrs_epi16(dlo, wlo));
        const __m512i hi = _mm512_add_epi16(lhi, _mm512_mulhrs_epi16(dhi, whi));
        _mm512_storeu_si512(out + i, _mm512_packus_epi16(lo, hi));
        ua = _mm512_add_epi64(ua, step16);
        ub = _mm512_add_epi64(ub, step16);
    }
    return i;
}
#pragma GCC diagnostic pop

// Eight pixels a step (two independent gathers in flight).
__attribute__((target("avx2"))) void hlerp_row_avx2(uint32_t* out, const uint32_t* v, int64_t u, int64_t du, int32_t n) {
    int32_t i = 0;
    if (du >= 0 && du <= (int64_t(2) << 32)) {
        i = hlerp_row_near_avx2<kStore>(out, v, u, du, n, _mm256_setzero_si256());
        u += int64_t(i) * du;
        out += i;
        n -= i;
        i = 0;
    }
    const __m256i step4 = _mm256_set1_epi64x(4 * du), step8 = _mm256_set1_epi64x(8 * du);
    __m256i uv = _mm256_setr_epi64x(u, u + du, u + 2 * du, u + 3 * du);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = hlerp4_avx2(v, uv), b = hlerp4_avx2(v, _mm256_add_epi64(uv, step4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_set_m128i(b, a));
        uv = _mm256_add_epi64(uv, step8);
    }
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), hlerp4_avx2(v, uv));
        uv = _mm256_add_epi64(uv, step4);
    }
    if (i < n) hlerp_row_c(out + i, v, u + int64_t(i) * du, du, n - i);
}

// Sixteen pixels a step where the texels lie close (0 <= du <= 2), the rest as AVX2 does it.
__attribute__((target("avx512f,avx512bw"))) void hlerp_row_avx512(uint32_t* out, const uint32_t* v, int64_t u, int64_t du,
                                                                  int32_t n) {
    const int32_t i = du >= 0 && du <= (int64_t(2) << 32) ? hlerp_row_near_avx512(out, v, u, du, n) : 0;
    hlerp_row_avx2(out + i, v, u + int64_t(i) * du, du, n - i);
}

__attribute__((target("avx2"))) int32_t clear_words_avx2(const uint32_t* p, int32_t n) {
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 8)));
        const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 16)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 24)));
        const __m256i v = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(v, v)) return -1;
    }
    return i;
}

// Whether n words are all 0 (clear).
bool all_clear(const uint32_t* p, int32_t n) {
    int32_t i = 0;
    if (g_level >= 2) {
        i = clear_words_avx2(p, n);
        if (i < 0) return false;
    }
    if (g_level >= 1) {
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF) return false;
        }
    }
    for (; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// A row of samples whose source row does not change along it (no rotation): the two source rows
// are lerped once over the texels the row reaches, then each pixel takes its horizontal step.
// The same integer steps as sample_row, so the same pixels. At most kRun pixels, |du| at most 2.
// Unless the source is opaque, texels that are all clear (the empty part of a lower third) give
// no samples and false.
// The answers of all_clear for the last two source row spans a run of samples looked at: a
// source row is the bottom row of one destination row and the top row of the next.
struct ClearMemo {
    const uint32_t* p[2] = {nullptr, nullptr};
    int32_t n[2] = {0, 0};
    bool clear[2] = {false, false};
    int next = 0;
    bool test(const uint32_t* q, int32_t count) {
        for (int k = 0; k < 2; ++k)
            if (p[k] == q && n[k] == count) return clear[k];
        p[next] = q;
        n[next] = count;
        clear[next] = all_clear(q, count);
        const bool c = clear[next];
        next ^= 1;
        return c;
    }
};

// A layer's columns where a row's source coordinate u does not depend on the row (unrotated,
// the same fixed-point u at the first column of every row): each column's left texel and its
// weight spread for hlerp8_avx2, made once for the rows that use them.
struct ColumnTable {
    static constexpr int32_t kMax = 4096;
    int32_t x0 = 0, x1 = 0;   // columns held, x1 exclusive
    int64_t u0 = 0, du = 0;   // u at x0 and its step
    int32_t idx[kMax];
    int32_t wt[kMax];
    // Whether it holds n columns from x with u at x being ux.
    bool holds(int32_t x, int64_t ux, int32_t n) const {
        return x >= x0 && x + n <= x1 && du && ux == u0 + int64_t(x - x0) * du;
    }
    void make(int32_t from, int32_t to, int64_t u, int64_t step);
};

// Eight columns a step (AVX2 is in use whenever the table is), the rest one by one.
__attribute__((target("avx2"))) void ColumnTable::make(int32_t from, int32_t to, int64_t u, int64_t step) {
    x0 = from;
    x1 = std::min(to, from + kMax);
    u0 = u;
    du = step;
    const int32_t n = x1 - x0;
    int32_t k = 0;
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), low = _mm256_set1_epi32(255);
    const __m256i step8 = _mm256_set1_epi64x(8 * step);
    __m256i ua = _mm256_setr_epi64x(u, u + step, u + 2 * step, u + 3 * step);
    __m256i ub = _mm256_add_epi64(ua, _mm256_set1_epi64x(4 * step));
    for (; k + 8 <= n; k += 8) {
        // The low words of u >> 32 and u >> 24 of the eight columns.
        const __m256i whole = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(_mm256_srli_epi64(ua, 32), even),
                                                 _mm256_permutevar8x32_epi32(_mm256_srli_epi64(ub, 32), even), 0xF0);
        const __m256i frac = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(_mm256_srli_epi64(ua, 24), even),
                                                _mm256_permutevar8x32_epi32(_mm256_srli_epi64(ub, 24), even), 0xF0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx + k), whole);
        const __m256i w = _mm256_and_si256(frac, low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wt + k), _mm256_or_si256(_mm256_slli_epi32(w, 7), _mm256_slli_epi32(w, 23)));
        ua = _mm256_add_epi64(ua, step8);
        ub = _mm256_add_epi64(ub, step8);
    }
    for (u += int64_t(k) * step; k < n; ++k, u += step) {
        idx[k] = int32_t(u >> 32);
        const int32_t w = int32_t(u >> 24) & 255;
        wt[k] = w << 7 | w << 23;
    }
}

// The AVX2 horizontal steps of a level row (0 <= du <= 2), from the column table when given.
__attribute__((target("avx2"))) int32_t hlerp_level_avx2(uint32_t* out, const uint32_t* v, int64_t u, int64_t du,
                                                         int32_t n, const ColumnTable* cols, int32_t col, int32_t lo,
                                                         int mode, uint32_t opacity) {
    const __m256i op = _mm256_set1_epi16(static_cast<short>(opacity));
    if (cols) {
        const int32_t *idx = cols->idx + col, *wt = cols->wt + col;
        if (mode == kStore) return hlerp_row_cols_avx2<kStore>(out, v, idx, wt, lo, n, op);
        if (mode == kOver) return hlerp_row_cols_avx2<kOver>(out, v, idx, wt, lo, n, op);
        if (mode == kOverScaled) return hlerp_row_cols_avx2<kOverScaled>(out, v, idx, wt, lo, n, op);
        return hlerp_row_cols_avx2<kOverOpaqueScaled>(out, v, idx, wt, lo, n, op);
    }
    if (mode == kStore) return hlerp_row_near_avx2<kStore>(out, v, u, du, n, op);
    if (mode == kOver) return hlerp_row_near_avx2<kOver>(out, v, u, du, n, op);
    if (mode == kOverScaled) return hlerp_row_near_avx2<kOverScaled>(out, v, u, du, n, op);
    return hlerp_row_near_avx2<kOverOpaqueScaled>(out, v, u, du, n, op);
}

// over_opacity >= 0: the samples are drawn OVER out at that opacity (0..255), else stored.
// cols: a column table that holds these n pixels from its column col, if any.
bool sample_row_level(uint32_t* out, const FixedRow& f, int32_t n, bool opaque, ClearMemo* memo = nullptr,
                      int32_t prefetch = 0, int32_t over_opacity = -1, const ColumnTable* cols = nullptr,
                      int32_t col = 0) {
    if (n < 8) {
        // A few pixels (the ends of a row's parts): pixel by pixel, the same integer steps,
        // without the row buffers' setup.
        const bool over = over_opacity >= 0;
        uint32_t few[8];
        sample_row_c(over ? few : out, f, n);
        if (over) over_row(out, few, n, uint32_t(over_opacity));
        return true;
    }
    const int64_t last = f.u + f.du * (n - 1);
    const int64_t lo = std::min(f.u, last) >> 32, hi = (std::max(f.u, last) >> 32) + 1;
    uint32_t vrow[2 * kRun + 64];   // the AVX-512 step reads up to 32 words past a pixel's left texel
    const uint32_t* top = f.px + (f.v >> 32) * f.row + lo;
    const int32_t span = int32_t(hi - lo + 1);
    if (!opaque) {
        const bool clear = memo ? memo->test(top, span) && memo->test(top + f.row, span)
                                : all_clear(top, span) && all_clear(top + f.row, span);
        if (clear) return false;
    }
    if (prefetch) {
        // The row the same span reads a slice of rows further down, fetched while this slice runs.
        const char* ahead = reinterpret_cast<const char*>(top + prefetch * f.row);
        for (int32_t k = 0; k < span * 4; k += 64) _mm_prefetch(ahead + k, _MM_HINT_T1);
    }
    fade_row(vrow, top, top + f.row, int32_t(hi - lo + 1), uint32_t(f.v >> 24) & 255, 255, true);
    int64_t u = f.u - (lo << 32);
    uint32_t buf[kRun];
    const bool over = over_opacity >= 0;
    const uint32_t opacity = over ? uint32_t(over_opacity) : 255;
    if (g_level == 2 && f.du >= 0 && f.du <= (int64_t(2) << 32)) {
        // Eight samples a step, straight OVER the row when drawn over it (not through a buffer).
        // Samples of opaque texels are opaque.
        const int mode = !over ? kStore : opacity >= 255 ? kOver : opaque ? kOverOpaqueScaled : kOverScaled;
        const int32_t i = hlerp_level_avx2(out, vrow, u, f.du, n, cols, col, int32_t(lo), mode, opacity);
        out += i;
        u += int64_t(i) * f.du;
        n -= i;
    }
    if (n > 0) {
        uint32_t* to = over ? buf : out;
        if (g_level >= 3) hlerp_row_avx512(to, vrow, u, f.du, n);
        else if (g_level == 2) hlerp_row_avx2(to, vrow, u, f.du, n);
        else if (g_level == 1) hlerp_row_sse2(to, vrow, u, f.du, n);
        else hlerp_row_c(to, vrow, u, f.du, n);
        if (over) over_row(out, buf, n, opacity);
    }
    return true;
}

// Bilinear sample of premultiplied pixels at (u, v) (pixel centres at +0.5), texels clamped to
// the visible region (or wrapped when tiling); the region's edges are antialiased by coverage:
// the distance of the destination pixel's centre to each edge, in destination pixels.
struct Sampler {
    const neQuadOp& q;
    int32_t l, t, r, b;   // integer region, right/bottom exclusive
    int32_t w, h;
    double gu, gv;        // destination pixels per source unit across u and v edges

    Sampler(const neQuadOp& op, double x, double y)
        : q(op),
          l(int32_t(std::floor(op.crop_l))),
          t(int32_t(std::floor(op.crop_t))),
          r(int32_t(std::ceil(op.crop_r))),
          b(int32_t(std::ceil(op.crop_b))) {
        if (l < 0) l = 0;
        if (t < 0) t = 0;
        if (r > op.src.width) r = op.src.width;
        if (b > op.src.height) b = op.src.height;
        w = r - l;
        h = b - t;
        // Gradients of u and v at (x, y), for the edge distances.
        const double* m = op.m;
        double W = m[6] * x + m[7] * y + m[8];
        if (std::fabs(W) < 1e-12) W = 1;
        const double U = m[0] * x + m[1] * y + m[2], V = m[3] * x + m[4] * y + m[5];
        const double dux = (m[0] * W - U * m[6]) / (W * W), duy = (m[1] * W - U * m[7]) / (W * W);
        const double dvx = (m[3] * W - V * m[6]) / (W * W), dvy = (m[4] * W - V * m[7]) / (W * W);
        const double nu = std::sqrt(dux * dux + duy * duy), nv = std::sqrt(dvx * dvx + dvy * dvy);
        gu = nu > 1e-12 ? 1.0 / nu : 1e12;
        gv = nv > 1e-12 ? 1.0 / nv : 1e12;
    }
    inline uint32_t texel(int32_t x, int32_t y) const {
        if (q.tile) {
            x = (x - l) % w;
            if (x < 0) x += w;
            y = (y - t) % h;
            if (y < 0) y += h;
            return q.src.pixels[int64_t(y + t) * q.src.row_words + x + l];
        }
        x = x < l ? l : (x >= r ? r - 1 : x);
        y = y < t ? t : (y >= b ? b - 1 : y);
        return q.src.pixels[int64_t(y) * q.src.row_words + x];
    }
    static inline double cover(double d) { return d <= 0 ? 0 : (d >= 1 ? 1 : d); }
    inline uint32_t at(double u, double v) const {
        uint32_t coverage = 256;
        if (!q.tile) {
            const double cu = cover((u - q.crop_l) * gu + 0.5) * cover((q.crop_r - u) * gu + 0.5);
            const double cv = cover((v - q.crop_t) * gv + 0.5) * cover((q.crop_b - v) * gv + 0.5);
            const double c = cu * cv;
            if (c <= 0) return 0;
            coverage = uint32_t(c * 256.0 + 0.5);
        }
        const uint32_t c = inside(u, v);
        return coverage >= 256 ? c : lerp(0, c, coverage);
    }
    // The same sample with full coverage (the inside of the quad).
    inline uint32_t inside(double u, double v) const {
        u -= 0.5;
        v -= 0.5;
        const double fu = std::floor(u), fv = std::floor(v);
        if (!(std::fabs(fu) < 1e9 && std::fabs(fv) < 1e9)) return 0;
        const int32_t x = int32_t(fu), y = int32_t(fv);
        const uint32_t wx = uint32_t((u - fu) * 256.0), wy = uint32_t((v - fv) * 256.0);
        const uint32_t top = lerp(texel(x, y), texel(x + 1, y), wx);
        const uint32_t bot = lerp(texel(x, y + 1), texel(x + 1, y + 1), wx);
        return lerp(top, bot, wy);
    }
};

// The border band of one affine row in fixed point: the exact sampler's steps (coverage of the
// visible region's edges, texels clamped, horizontal then vertical lerp) with source coordinates
// stepped in 32.32 and the four edge terms of the coverage in 2.30. Differs from the double
// sampler only where a value lies within about 2^-20 of a rounding step. Not for tiling; ok is
// false when the row's values leave the ranges fixed point holds (the double sampler then).
struct FixedBorder {
    static constexpr int64_t kOne = int64_t(1) << 30;
    const Sampler& s;
    int32_t x0;
    int64_t u, v, du, dv;          // minus the half texel, 32.32
    int64_t e[4], de[4];           // edge terms, 2.30 (clamped to [0, 1] when used)
    bool ok = false;

    FixedBorder(const Sampler& sm, int32_t x_first, int32_t x_last, double u0, double v0, double mu, double mv)
        : s(sm), x0(x_first), n_(double(x_last - x_first)), mu_(mu), mv_(mv) {
        start(u0, v0);
    }
    // Another row of the same quad, from its first pixel's source coordinates.
    void start(double u0, double v0) {
        ok_u_ = set(0, u0, mu_, s.q.crop_l, s.q.crop_r, s.gu, u, du);
        ok = ok_u_ && set(2, v0, mv_, s.q.crop_t, s.q.crop_b, s.gv, v, dv);
    }
    // Another row where only v0 differs from the last one's (u does not change with the row).
    void start_v(double v0) { ok = ok_u_ && set(2, v0, mv_, s.q.crop_t, s.q.crop_b, s.gv, v, dv); }
    // Edge terms k and k + 1 and the coordinate of one axis (t0 the first pixel's coordinate, dt
    // its step, lo and hi the visible region, g pixels per source unit); false out of range.
    bool set(int k, double t0, double dt, double lo, double hi, double g, int64_t& c, int64_t& dc) {
        constexpr double kRange = 1 << 20;
        const double a[2] = {(t0 - lo) * g + 0.5, (hi - t0) * g + 0.5};
        const double d[2] = {dt * g, -dt * g};
        for (int j = 0; j < 2; ++j) {
            const double b = a[j] + d[j] * n_;
            if (!(std::fabs(a[j]) < kRange && std::fabs(b) < kRange)) return false;
            e[k + j] = std::llround(a[j] * double(kOne));
            de[k + j] = n_ > 0 ? std::llround(d[j] * double(kOne)) : 0;
        }
        const double ta = t0 - 0.5, tb = ta + dt * n_;
        if (!(std::fabs(ta) < kRange && std::fabs(tb) < kRange)) return false;
        c = std::llround(ta * kFixedOne);
        dc = n_ > 0 ? std::llround(dt * kFixedOne) : 0;
        return true;
    }
    double n_, mu_, mv_;
    bool ok_u_ = false;
    static inline int64_t clamp1(int64_t t) { return t <= 0 ? 0 : (t >= kOne ? kOne : t); }
    // Coverage 0..256 from the four clamped edge terms.
    static inline uint32_t coverage(int64_t c0, int64_t c1, int64_t c2, int64_t c3) {
        const int64_t cu = (c0 * c1 + (kOne >> 1)) >> 30, cv = (c2 * c3 + (kOne >> 1)) >> 30;
        return uint32_t((((cu * cv + (kOne >> 1)) >> 30) * 256 + (kOne >> 1)) >> 30);
    }
    // The sample at pixel x (0: nothing to draw).
    inline uint32_t at(int32_t x) const {
        const int64_t k = x - x0;
        const int64_t c0 = clamp1(e[0] + k * de[0]), c1 = clamp1(e[1] + k * de[1]);
        const int64_t c2 = clamp1(e[2] + k * de[2]), c3 = clamp1(e[3] + k * de[3]);
        if (!c0 || !c1 || !c2 || !c3) return 0;
        const uint32_t coverage = FixedBorder::coverage(c0, c1, c2, c3);
        const int64_t fu = u + k * du, fv = v + k * dv;
        const int32_t ix = int32_t(fu >> 32), iy = int32_t(fv >> 32);
        const uint32_t wx = uint32_t(fu >> 24) & 255, wy = uint32_t(fv >> 24) & 255;
        const int32_t xl = ix < s.l ? s.l : (ix >= s.r ? s.r - 1 : ix);
        const int32_t xr = ix + 1 < s.l ? s.l : (ix + 1 >= s.r ? s.r - 1 : ix + 1);
        const int32_t yt = iy < s.t ? s.t : (iy >= s.b ? s.b - 1 : iy);
        const int32_t yb = iy + 1 < s.t ? s.t : (iy + 1 >= s.b ? s.b - 1 : iy + 1);
        const uint32_t* pt = s.q.src.pixels + int64_t(yt) * s.q.src.row_words;
        const uint32_t* pb = s.q.src.pixels + int64_t(yb) * s.q.src.row_words;
        const uint32_t c = lerp(lerp(pt[xl], pt[xr], wx), lerp(pb[xl], pb[xr], wx), wy);
        return coverage >= 256 ? c : lerp(0, c, coverage);
    }
};

// Narrows [xa, xb) to the pixels x where g0 + (x - x0) * dg lies in [lo, hi].
void clip_span(double g0, double dg, double lo, double hi, int32_t x0, int32_t& xa, int32_t& xb) {
    if (xa >= xb) return;
    if (dg == 0 || !std::isfinite(dg)) {
        if (!(g0 >= lo && g0 <= hi)) xb = xa;
        return;
    }
    double k1 = (lo - g0) / dg, k2 = (hi - g0) / dg;
    if (k1 > k2) std::swap(k1, k2);
    const double a = std::ceil(k1) + x0, b = std::floor(k2) + x0 + 1;
    if (!(a < xb)) xb = xa;   // also NaN
    else if (a > xa) xa = int32_t(a);
    if (!(b > xa)) xb = xa;
    else if (b < xb) xb = int32_t(b);
}

// Pixels of a quad row: [x0, xa) and [xb, x1) are the border band (coverage and clamping, exact
// double sampler), [xa, xb) the inside, where every sample has full coverage and its 2 x 2 texels
// lie in the visible region. The split is found from the row's linear maps and then checked
// against the per-pixel test at its ends, so it is the same pixel set the test gives.
template <class Inside>
void refine_span(const Inside& in, int32_t x0, int32_t x1, int32_t& xa, int32_t& xb) {
    if (xa >= xb) {
        xa = xb = x0;
        return;
    }
    while (xa < xb && !in(xa)) ++xa;
    while (xb > xa && !in(xb - 1)) --xb;
    if (xa == xb) return;
    while (xa > x0 && in(xa - 1)) --xa;
    while (xb < x1 && in(xb)) ++xb;
}

// With over_fill, rows [y0, y1) are first filled with fill under the quad: pixels the inside of an
// opaque quad writes whole are not filled first.
using Cover = neRect;

// hidden: pixels a later operation covers with opaque pixels; the inside of the quad is not
// drawn there (what lies under them is never seen).
void draw_quad(const neQuadOp& q, const neTarget& t, int32_t y0, int32_t y1, bool over_fill = false, uint32_t fill = 0,
               const Cover* hidden = nullptr) {
    const int32_t ya = q.y0 > y0 ? q.y0 : y0, yb = q.y1 < y1 ? q.y1 : y1;
    if (over_fill) {
        const double* mm = q.m;
        const bool copies = ya < yb && q.x0 < q.x1 && q.src.pixels && !q.translate && !q.tile && !q.src.solid &&
                            q.src.opaque && q.opacity >= 255 && mm[6] == 0.0 && mm[7] == 0.0 && mm[8] == 1.0;
        if (!copies) {
            neFillRows(t, fill, y0, y1);
            over_fill = false;
        } else {
            neFillRows(t, fill, y0, ya);
            neFillRows(t, fill, yb, y1);
        }
    }
    if (ya >= yb || q.x0 >= q.x1 || q.opacity == 0 || !q.src.pixels) return;
    if (q.translate) {
        for (int32_t y = ya; y < yb; ++y)
            over_row(t.pixels + int64_t(y) * t.row_words + q.x0,
                     q.src.pixels + int64_t(y - q.ty) * q.src.row_words + (q.x0 - q.tx), q.x1 - q.x0, q.opacity);
        return;
    }
    const uint32_t solid = q.src.solid ? (q.opacity < 255 ? mul255(q.src.colour, q.opacity) : q.src.colour) : 0;
    if (q.src.solid && q.tile) {
        // A tiled colour is the colour everywhere.
        for (int32_t y = ya; y < yb; ++y) colour_row(t.pixels + int64_t(y) * t.row_words + q.x0, solid, q.x1 - q.x0);
        return;
    }
    const Sampler s(q, (q.x0 + q.x1) / 2.0, (q.y0 + q.y1) / 2.0);
    if (s.w <= 0 || s.h <= 0) {
        if (over_fill) neFillRows(t, fill, ya, yb);
        return;
    }
    const double* m = q.m;
    const bool affine = m[6] == 0.0 && m[7] == 0.0 && m[8] == 1.0;
    // Inside margins: full coverage, and (unless the source is one colour) no clamping.
    double mu, mv;
    if (q.src.solid) {
        mu = 0.5 / s.gu + 1e-9;
        mv = 0.5 / s.gv + 1e-9;
    } else {
        mu = std::max(1.0, 0.5 / s.gu) + 0.5;
        mv = std::max(1.0, 0.5 / s.gv) + 0.5;
    }
    const double il = q.crop_l + mu, ir = q.crop_r - mu, it = q.crop_t + mv, ib = q.crop_b - mv;
    const bool opaque_copy = q.src.opaque && q.opacity >= 255;
    // Unrotated rows fetch the source rows of the next slice of rows ahead (as many rows further
    // down as the slice reaches), so that they arrive while this slice runs.
    const int32_t ahead = m[1] == 0.0 && m[3] == 0.0 && m[4] > 0 && m[4] < 64 ? int32_t(std::ceil((y1 - y0) * m[4])) + 1 : 0;
    uint32_t buf[kRun];
    // Clear-texel answers of each run of the inside, kept from row to row.
    constexpr int32_t kMemoChunks = 64;
    ClearMemo memo[kMemoChunks];
    ColumnTable cols;
    // Unrotated and unsheared, u along a row is the same on every row: where it is inside, the
    // border terms in u and the inside's fixed-point u are found once, not row by row.
    const bool upright = affine && m[1] == 0.0 && m[3] == 0.0;
    int32_t ua_rows = q.x0, ub_rows = q.x0;
    const int64_t fdu = std::llround(m[0] * kFixedOne), fdv = std::llround(m[3] * kFixedOne);
    int64_t fu_rows = 0;
    if (upright && !q.tile) {
        const double u0 = m[0] * (q.x0 + 0.5) + m[1] * (ya + 0.5) + m[2];
        ub_rows = q.x1;
        clip_span(u0, m[0], il, ir, q.x0, ua_rows, ub_rows);
        refine_span(
            [&](int32_t x) {
                const double u = u0 + double(x - q.x0) * m[0];
                return u >= il && u <= ir;
            },
            q.x0, q.x1, ua_rows, ub_rows);
        fu_rows = std::llround((u0 + double(ua_rows - q.x0) * m[0] - 0.5) * kFixedOne);
    }
    std::optional<FixedBorder> border;
    // A picture with clear parts (a lower third): a row whose source rows are all clear over the
    // visible columns draws nothing. The last few rows' answers are kept (rows share source rows).
    const bool skip_clear = upright && !q.tile && !q.src.opaque && !q.src.solid;
    int32_t clear_at[4] = {-1, -1, -1, -1};
    bool clear_is[4] = {};
    const auto row_clear = [&](int32_t r) {
        for (int k = 0; k < 4; ++k)
            if (clear_at[k] == r) return clear_is[k];
        const int k = r & 3;
        clear_at[k] = r;
        clear_is[k] = all_clear(q.src.pixels + int64_t(r) * q.src.row_words + s.l, s.w);
        return clear_is[k];
    };
    for (int32_t y = ya; y < yb; ++y) {
        uint32_t* row = t.pixels + int64_t(y) * t.row_words;
        const double Y = y + 0.5, X = q.x0 + 0.5;
        const double u0 = m[0] * X + m[1] * Y + m[2], v0 = m[3] * X + m[4] * Y + m[5];
        const auto put = [&](int32_t x, uint32_t c) {
            if (!c) return;
            if (q.opacity < 255) c = mul255(c, q.opacity);
            row[x] = over(c, row[x]);
        };
        if (skip_clear) {
            // The rows v reads: floor(v - 0.5) and the one below, or one further when its fixed
            // point rounds up.
            const double fv = std::floor(v0 - 0.5);
            if (fv > -1e9 && fv < 1e9) {
                const int32_t iy = int32_t(fv);
                if (row_clear(std::clamp(iy, s.t, s.b - 1)) && row_clear(std::clamp(iy + 1, s.t, s.b - 1)) &&
                    row_clear(std::clamp(iy + 2, s.t, s.b - 1)))
                    continue;
            }
        }
        if (affine) {
            const auto U = [&](int32_t x) { return u0 + double(x - q.x0) * m[0]; };
            const auto V = [&](int32_t x) { return v0 + double(x - q.x0) * m[3]; };
            int32_t xa = q.x0, xb = q.x1;
            if (q.tile) {
                xa = xb = q.x1;
            } else if (upright) {
                // v is the same all along the row: the row is inside where u is, or nowhere.
                if (v0 >= it && v0 <= ib) {
                    xa = ua_rows;
                    xb = ub_rows;
                } else {
                    xa = xb = q.x0;
                }
            } else {
                clip_span(u0, m[0], il, ir, q.x0, xa, xb);
                clip_span(v0, m[3], it, ib, q.x0, xa, xb);
                refine_span(
                    [&](int32_t x) {
                        const double u = U(x), v = V(x);
                        return u >= il && u <= ir && v >= it && v <= ib;
                    },
                    q.x0, q.x1, xa, xb);
            }
            if (!border) border.emplace(s, q.x0, q.x1 - 1, u0, v0, m[0], m[3]);
            else if (upright) border->start_v(v0);
            else border->start(u0, v0);
            const FixedBorder& fb = *border;
            if (over_fill) {
                // The inside below is stored whole; the rest of the row is drawn over the fill.
                if (xa < xb) {
                    fill_words(row, fill, xa);
                    fill_words(row + xb, fill, t.width - xb);
                } else {
                    fill_words(row, fill, t.width);
                }
            }
            if (fb.ok && !q.tile && xa >= xb && m[3] == 0.0 && fb.dv == 0 && !q.src.solid && std::fabs(m[0]) <= 2.0) {
                // A row wholly in the top or bottom band of an unrotated quad: its v, clamped
                // source rows and v coverage hold all along it, so where u is inside, it is the
                // level sampling of those rows scaled by that coverage (border pixels at the ends).
                const int64_t c2 = FixedBorder::clamp1(fb.e[2]), c3 = FixedBorder::clamp1(fb.e[3]);
                if (!c2 || !c3) continue;   // the row is outside the picture
                int32_t ua = ua_rows, ub = ub_rows;
                if (!upright) {
                    ua = q.x0;
                    ub = q.x1;
                    clip_span(u0, m[0], il, ir, q.x0, ua, ub);
                    refine_span(
                        [&](int32_t x) {
                            const double u = U(x);
                            return u >= il && u <= ir;
                        },
                        q.x0, q.x1, ua, ub);
                }
                if (ua < ub) {
                    const uint32_t coverage = FixedBorder::coverage(FixedBorder::kOne, FixedBorder::kOne, c2, c3);
                    const int32_t iy = int32_t(fb.v >> 32);
                    const int32_t yt = std::clamp(iy, s.t, s.b - 1), ybot = std::clamp(iy + 1, s.t, s.b - 1);
                    FixedRow f{q.src.pixels + int64_t(yt) * q.src.row_words, int64_t(ybot - yt) * q.src.row_words,
                               fb.u + int64_t(ua - q.x0) * fb.du, fb.v & 0xFFFFFFFFll, fb.du, 0};
                    for (int32_t x = ua; x < ub;) {
                        const int32_t n = std::min<int32_t>(ub - x, kRun);
                        if (sample_row_level(buf, f, n, q.src.opaque)) {
                            if (coverage < 256)
                                for (int32_t i = 0; i < n; ++i) buf[i] = lerp(0, buf[i], coverage);
                            over_row(row + x, buf, n, q.opacity);
                        }
                        f.u += f.du * n;
                        x += n;
                    }
                    for (int32_t x = q.x0; x < ua; ++x) put(x, fb.at(x));
                    for (int32_t x = ub; x < q.x1; ++x) put(x, fb.at(x));
                    continue;
                }
            }
            if (fb.ok && !q.tile) {
                for (int32_t x = q.x0; x < xa; ++x) put(x, fb.at(x));
            } else {
                for (int32_t x = q.x0; x < xa; ++x) put(x, s.at(U(x), V(x)));
            }
            if (xa < xb) {
                if (q.src.solid) {
                    colour_row(row + xa, solid, xb - xa);
                } else {
                    FixedRow f{q.src.pixels, q.src.row_words,
                               upright ? fu_rows : std::llround((U(xa) - 0.5) * kFixedOne),
                               std::llround((V(xa) - 0.5) * kFixedOne), fdu, fdv};
                    // No rotation (v constant along the row): one vertical lerp per texel, not per pixel.
                    const bool level = f.dv == 0 && std::fabs(m[0]) <= 2.0;
                    // Columns a later operation hides are skipped (stepped over in fixed point).
                    int32_t ha = xb, hb = xb;
                    if (hidden && y >= hidden->y0 && y < hidden->y1 && hidden->x0 < hidden->x1) {
                        ha = std::clamp(hidden->x0, xa, xb);
                        hb = std::clamp(hidden->x1, xa, xb);
                    }
                    // Unrotated and unsheared: the same columns on every row, looked up, not worked out.
                    const bool tabled = level && g_level == 2 && m[1] == 0.0 && f.du >= 0 && f.du <= (int64_t(2) << 32);
                    if (tabled && !cols.holds(xa, f.u, 1)) cols.make(xa, xb, f.u, f.du);
                    for (int32_t x = xa, chunk = 0; x < xb; ++chunk) {
                        if (x == ha && ha < hb) {
                            f.u += f.du * (hb - ha);
                            f.v += f.dv * (hb - ha);
                            x = hb;
                            continue;
                        }
                        const int32_t n = std::min<int32_t>((x < ha ? ha : xb) - x, kRun);
                        if (level) {
                            sample_row_level(row + x, f, n, q.src.opaque, chunk < kMemoChunks ? &memo[chunk] : nullptr,
                                             ahead && (f.v >> 32) + ahead < q.src.height ? ahead : 0,
                                             opaque_copy ? -1 : int32_t(q.opacity),
                                             tabled && cols.holds(x, f.u, n) ? &cols : nullptr, x - cols.x0);
                        } else {
                            uint32_t* to = opaque_copy ? row + x : buf;
                            sample_row(to, f, n);
                            if (!opaque_copy) over_row(row + x, buf, n, q.opacity);
                        }
                        f.u += f.du * n;
                        f.v += f.dv * n;
                        x += n;
                    }
                }
            }
            if (fb.ok && !q.tile) {
                for (int32_t x = xb; x < q.x1; ++x) put(x, fb.at(x));
            } else {
                for (int32_t x = xb; x < q.x1; ++x) put(x, s.at(U(x), V(x)));
            }
            continue;
        }
        // Projective: exact and scalar; the inside skips coverage and clamping.
        const double w0 = m[6] * X + m[7] * Y + m[8];
        int32_t xa = q.x0, xb = q.x1;
        if (!q.tile) {
            constexpr double kInf = 1e300;
            clip_span(w0, m[6], 1e-9, kInf, q.x0, xa, xb);
            clip_span(u0 - il * w0, m[0] - il * m[6], 0, kInf, q.x0, xa, xb);
            clip_span(ir * w0 - u0, ir * m[6] - m[0], 0, kInf, q.x0, xa, xb);
            clip_span(v0 - it * w0, m[3] - it * m[6], 0, kInf, q.x0, xa, xb);
            clip_span(ib * w0 - v0, ib * m[6] - m[3], 0, kInf, q.x0, xa, xb);
            refine_span(
                [&](int32_t x) {
                    const double k = double(x - q.x0), w = w0 + k * m[6];
                    if (!(w > 1e-9)) return false;
                    const double u = (u0 + k * m[0]) / w, v = (v0 + k * m[3]) / w;
                    return u >= il && u <= ir && v >= it && v <= ib;
                },
                q.x0, q.x1, xa, xb);
        } else {
            xa = xb = q.x1;
        }
        for (int32_t x = q.x0; x < q.x1; ++x) {
            const double k = double(x - q.x0), w = w0 + k * m[6];
            if (w <= 1e-9) continue;
            const double u = (u0 + k * m[0]) / w, v = (v0 + k * m[3]) / w;
            if (x >= xa && x < xb) {
                if (q.src.solid) row[x] = over(solid, row[x]);
                else put(x, s.inside(u, v));
            } else {
                put(x, s.at(u, v));
            }
        }
    }
}

inline uint32_t luminance(uint32_t c) {
    return (((c >> 16) & 255) * 77 + ((c >> 8) & 255) * 150 + (c & 255) * 29) >> 8;
}

void blend(const neBlendOp& o, const neTarget& a, const neTarget& b, const neTarget& t, int32_t y0, int32_t y1) {
    const int32_t W = t.width, H = t.height;
    const uint32_t pw = uint32_t(o.progress * 256.0f + 0.5f);
    const float soft = o.softness < 1.0f / 255 ? 1.0f / 255 : o.softness;
    const float reach = o.progress * (1.0f + soft);
    const int32_t shift = int32_t(o.progress * W + 0.5f);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t* ra = a.pixels + int64_t(y) * a.row_words;
        const uint32_t* rb = b.pixels + int64_t(y) * b.row_words;
        uint32_t* rt = t.pixels + int64_t(y) * t.row_words;
        const uint32_t* mrow = nullptr;
        if (o.kind == 3 && o.matte.pixels) {
            int32_t my = int32_t(int64_t(y) * o.matte.height / H);
            mrow = o.matte.pixels + int64_t(my) * o.matte.row_words;
        }
        if (o.kind == 0) {
            fade_row(rt, ra, rb, W, pw, o.opacity,
                          o.opacity >= 255 && o.a_direct && o.b_direct && o.a_src.opaque && o.b_src.opaque);
            continue;
        }
        for (int32_t x = 0; x < W; ++x) {
            uint32_t c;
            if (o.kind == 2) {
                const int32_t xa = x + shift, xb = x + shift - W;
                c = xa < W ? ra[xa] : rb[xb];
            } else if (o.kind == 0) {
                c = lerp(ra[x], rb[x], pw);
            } else {
                float m;
                if (o.kind == 3 && mrow) m = luminance(mrow[int64_t(x) * o.matte.width / W]) / 255.0f;
                else m = (x + 0.5f) / W;
                float wgt = (reach - m) / soft;
                wgt = wgt < 0 ? 0 : (wgt > 1 ? 1 : wgt);
                c = lerp(ra[x], rb[x], uint32_t(wgt * 256.0f + 0.5f));
            }
            if (o.opacity < 255) c = mul255(c, o.opacity);
            rt[x] = over(c, rt[x]);
        }
    }
}
}  // namespace

void neFillRows(const neTarget& t, uint32_t colour, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) fill_words(t.pixels + int64_t(y) * t.row_words, colour, t.width);
}

namespace {
// Keys the source rows the quad's rows [y0, y1) read (affine: the rows its corners reach, a row
// either side for the bilinear pair and rounding, clamped to the visible region as the sampler clamps).
void key_quad_rows(const neQuadOp& q, int32_t y0, int32_t y1) {
    const int32_t ya = std::max(y0, q.y0), yb = std::min(y1, q.y1);
    if (ya >= yb || q.x0 >= q.x1) return;
    const neRowKey& k = *q.key;
    if (q.translate) {
        neKeyRows(k, ya - q.ty, yb - q.ty);
        return;
    }
    const double* m = q.m;
    double lo = 1e300, hi = -1e300;
    for (const double X : {q.x0 + 0.5, q.x1 - 0.5})
        for (const double Y : {ya + 0.5, yb - 0.5}) {
            const double v = m[3] * X + m[4] * Y + m[5];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const int32_t t = std::max(0, int32_t(std::floor(q.crop_t))), b = std::min(k.height, int32_t(std::ceil(q.crop_b)));
    if (!(lo > -1e9 && hi < 1e9) || t >= b) {
        neKeyRows(k, 0, k.height);
        return;
    }
    const int32_t r0 = std::clamp(int32_t(std::floor(lo - 0.5)) - 1, t, b - 1);
    const int32_t r1 = std::clamp(int32_t(std::floor(hi - 0.5)) + 2, t, b - 1) + 1;
    neKeyRows(k, r0, r1);
}

// What a quad drawn into a cleared target or OVER anything leaves opaque for certain: the inside
// of an opaque, untiled, unrotated picture at full opacity (with a margin of more than the
// sampler's, so every pixel there is a full-coverage sample of opaque texels).
Cover quad_cover(const neQuadOp& q, int32_t width, int32_t height) {
    Cover c;
    if (!q.src.pixels || q.opacity < 255 || !q.src.opaque || q.tile || q.key || q.x0 >= q.x1 || q.y0 >= q.y1) return c;
    if (q.translate) {
        c = {std::max(q.x0, int32_t(std::ceil(q.crop_l)) + q.tx), std::max(q.y0, int32_t(std::ceil(q.crop_t)) + q.ty),
             std::min(q.x1, int32_t(std::floor(q.crop_r)) + q.tx), std::min(q.y1, int32_t(std::floor(q.crop_b)) + q.ty)};
    } else {
        const double* m = q.m;
        if (m[1] != 0.0 || m[3] != 0.0 || m[6] != 0.0 || m[7] != 0.0 || m[8] != 1.0 || !(std::fabs(m[0]) > 1e-9) ||
            !(std::fabs(m[4]) > 1e-9))
            return c;
        // Destination pixels x (centre x + 0.5) whose u = m0 (x + 0.5) + m2 lies in [lo, hi].
        const auto span = [](double a, double b, double lo, double hi, int32_t& from, int32_t& to) {
            double p = (lo - b) / a - 0.5, r = (hi - b) / a - 0.5;
            if (p > r) std::swap(p, r);
            if (!(p > -1e9 && r < 1e9)) return false;
            from = int32_t(std::ceil(p));
            to = int32_t(std::floor(r)) + 1;
            return true;
        };
        const double mu = std::max(1.0, 0.5 * std::fabs(m[0])) + 1.5, mv = std::max(1.0, 0.5 * std::fabs(m[4])) + 1.5;
        if (!span(m[0], m[2], q.crop_l + mu, q.crop_r - mu, c.x0, c.x1) ||
            !span(m[4], m[5], q.crop_t + mv, q.crop_b - mv, c.y0, c.y1))
            return Cover{};
        c = {std::max(c.x0, q.x0), std::max(c.y0, q.y0), std::min(c.x1, q.x1), std::min(c.y1, q.y1)};
    }
    c = {std::max(c.x0, 0), std::max(c.y0, 0), std::min(c.x1, width), std::min(c.y1, height)};
    return c.area() > 0 ? c : Cover{};
}

inline const Cover& larger(const Cover& a, const Cover& b) { return b.area() > a.area() ? b : a; }

// For each quad drawn into the frame itself, the largest rectangle one later operation on the
// frame covers with opaque pixels (an opaque quad's inside, or a fade, wipe or matte at full
// opacity where both its sides are opaque). False when the list is too long to look at.
bool hidden_rects(const neOp* ops, long count, int32_t width, int32_t height, Cover* hidden) {
    constexpr long kMax = kneMaxCulledOps;
    if (count > kMax) return false;
    Cover level[kMaxStack], drawn[kMax];
    bool on_frame[kMax];
    long top = 0;
    for (long i = 0; i < count; ++i) {
        const neOp& op = ops[i];
        on_frame[i] = top == 0;
        drawn[i] = Cover{};
        switch (op.kind) {
        case neOp::kQuad:
            drawn[i] = quad_cover(op.quad, width, height);
            break;
        case neOp::kPush:
            if (top + 1 >= kMaxStack) return false;
            level[++top] = Cover{};
            continue;
        case neOp::kBlend: {
            const neBlendOp& o = op.blend;
            const Cover full{0, 0, width, height};
            if (top < long(!o.a_direct) + long(!o.b_direct)) return false;
            const Cover b = o.b_direct ? (o.b_src.opaque ? full : Cover{}) : level[top--];
            const Cover a = o.a_direct ? (o.a_src.opaque ? full : Cover{}) : level[top--];
            on_frame[i] = top == 0;
            if (o.opacity >= 255 && o.kind != 2)
                drawn[i] = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
            if (drawn[i].area() == 0) drawn[i] = Cover{};
            break;
        }
        }
        // OVER never makes an opaque pixel less so: the target keeps the larger of its rectangles.
        level[top] = larger(level[top], drawn[i]);
    }
    Cover later;
    for (long i = count - 1; i >= 0; --i) {
        hidden[i] = on_frame[i] && ops[i].kind == neOp::kQuad ? later : Cover{};
        if (on_frame[i]) later = larger(later, drawn[i]);
    }
    return true;
}

// Whether a quad is a plain picture drawn at whole opacity through an unrotated, unsheared,
// affine map that moves down the source as it moves down the frame.
bool plain_level_quad(const neQuadOp& q) {
    const double* m = q.m;
    return q.src.pixels && !q.src.solid && !q.key && !q.tile && !q.translate && q.opacity >= 255 && m[1] == 0.0 &&
           m[3] == 0.0 && m[6] == 0.0 && m[7] == 0.0 && m[8] == 1.0 && m[4] > 0.0 && m[4] <= 4.0;
}

bool same_placement(const neQuadOp& a, const neQuadOp& b) {
    return std::equal(a.m, a.m + 9, b.m) && a.crop_l == b.crop_l && a.crop_t == b.crop_t && a.crop_r == b.crop_r &&
           a.crop_b == b.crop_b && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 &&
           a.src.width == b.src.width && a.src.height == b.src.height;
}

// ops[0..4] a fade between two pictures placed the same way (Push, Quad A, Push, Quad B, Blend):
// bilinear sampling is linear, so the source rows the slice reads are mixed first and the mix is
// sampled once, straight onto t (the same pixels within rounding). False when it is not such a
// fade; the operations then run one by one.
bool draw_fade_mixed(const neOp* ops, const neTarget& t, int32_t y0, int32_t y1) {
    if (ops[1].kind != neOp::kQuad || ops[2].kind != neOp::kPush || ops[3].kind != neOp::kQuad ||
        ops[4].kind != neOp::kBlend)
        return false;
    const neQuadOp &a = ops[1].quad, &b = ops[3].quad;
    const neBlendOp& o = ops[4].blend;
    if (o.kind != 0 || o.a_direct || o.b_direct || !plain_level_quad(a) || !plain_level_quad(b) ||
        !same_placement(a, b))
        return false;
    const int32_t ya = std::max(a.y0, y0), yb = std::min(a.y1, y1);
    if (ya >= yb || a.x0 >= a.x1 || o.opacity == 0) return true;   // nothing of it on these rows
    // The source rows these rows read: row y reads rows floor(v - 0.5) and the one below, v the
    // same expression draw_quad works out (its fixed point may round up to the next row). Slack
    // rows follow for the rows draw_quad fetches ahead.
    const double* m = a.m;
    const int32_t h = a.src.height, w = a.src.width;
    const int32_t r0 = std::clamp(int32_t(std::floor(m[4] * (ya + 0.5) + m[5] - 0.5)), 0, h - 1);
    const int32_t r1 = std::clamp(int32_t(std::floor(m[4] * (yb - 0.5) + m[5] - 0.5)) + 2, 0, h - 1);
    const int32_t ahead = int32_t(std::ceil((y1 - y0) * m[4])) + 2;
    const int32_t rows = r1 - r0 + 1;
    if (rows > 64) return false;
    thread_local std::vector<uint32_t> mix;   // grows once, then is reused
    const size_t need = size_t(rows + ahead) * size_t(w);
    if (mix.size() < need) mix.resize(need);
    const uint32_t pw = uint32_t(o.progress * 256.0f + 0.5f);
    for (int32_t r = r0; r <= r1; ++r)
        fade_row(mix.data() + size_t(r - r0) * w, a.src.pixels + int64_t(r) * a.src.row_words,
                 b.src.pixels + int64_t(r) * b.src.row_words, w, pw, 255, true);
    neQuadOp q = a;
    // Row r of the view is row r - r0 of the mix (rows outside [r0, r1] are never read).
    q.src.pixels = reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(mix.data()) -
                                                     uintptr_t(int64_t(r0) * w * 4));
    q.src.row_words = w;
    q.src.opaque = a.src.opaque && b.src.opaque;
    q.opacity = o.opacity;
    draw_quad(q, t, y0, y1);
    return true;
}

void run_ops(const neOp* ops, long count, const neTarget& frame, const neTarget* scratch, long scratch_count,
             int32_t y0, int32_t y1, bool fill_black, const Cover* hidden) {
    const neTarget* stack[kMaxStack];
    long top = 0;
    stack[0] = &frame;
    for (long i = 0; i < count; ++i) {
        const neOp& op = ops[i];
        switch (op.kind) {
        case neOp::kQuad:
            if (op.quad.key) key_quad_rows(op.quad, y0, y1);
            if (i == 0) draw_quad(op.quad, *stack[top], y0, y1, fill_black, kOpaqueBlack, hidden ? &hidden[i] : nullptr);
            else draw_quad(op.quad, *stack[top], y0, y1, ops[i - 1].kind == neOp::kPush, 0, hidden ? &hidden[i] : nullptr);
            break;
        case neOp::kPush:
            if (i + 4 < count && draw_fade_mixed(ops + i, *stack[top], y0, y1)) {
                i += 4;
                break;
            }
            if (top + 1 >= kMaxStack || op.scratch < 0 || op.scratch >= scratch_count) return;
            stack[++top] = &scratch[op.scratch];
            // Cleared here, or by a quad drawn next (not under its inside).
            if (i + 1 >= count || ops[i + 1].kind != neOp::kQuad) neFillRows(*stack[top], 0, y0, y1);
            break;
        case neOp::kBlend: {
            const neBlendOp& o = op.blend;
            if (top < long(!o.a_direct) + long(!o.b_direct)) return;
            const neTarget db{const_cast<uint32_t*>(o.b_src.pixels), o.b_src.width, o.b_src.height, o.b_src.row_words};
            const neTarget da{const_cast<uint32_t*>(o.a_src.pixels), o.a_src.width, o.a_src.height, o.a_src.row_words};
            const neTarget* b = o.b_direct ? &db : stack[top--];
            const neTarget* a = o.a_direct ? &da : stack[top--];
            blend(o, *a, *b, *stack[top], y0, y1);
            break;
        }
        }
    }
}
}  // namespace

void neRunOps(const neOp* ops, long count, const neTarget& frame, const neTarget* scratch, long scratch_count,
              int32_t y0, int32_t y1, bool fill_black) {
    // The whole list runs on a few rows at a time (about 64 KB of frame), so the frame's rows stay
    // in the cache from layer to layer, and each scratch target is only as tall as such a slice:
    // its rows are the first rows of this band, reused slice after slice.
    const int32_t slice = std::max<int32_t>(4, 65536 / std::max<int32_t>(1, frame.width * 4));
    neTarget views[32];
    const long nviews = std::min<long>(scratch_count, 32);
    // The black fill goes with the first operation when it is a quad (not under its inside).
    const bool fill_with_first = fill_black && count > 0 && ops[0].kind == neOp::kQuad;
    // What later operations cover is not drawn under them.
    Cover hidden[kneMaxCulledOps];
    const bool cull = g_cull && hidden_rects(ops, count, frame.width, frame.height, hidden);
    for (int32_t ys = y0; ys < y1; ys += slice) {
        const int32_t ye = std::min(ys + slice, y1);
        if (fill_black && !fill_with_first) neFillRows(frame, kOpaqueBlack, ys, ye);
        for (long i = 0; i < nviews; ++i) {
            views[i] = scratch[i];
            // Row ys of the view is row y0 of the scratch target.
            views[i].pixels = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(scratch[i].pixels) +
                                                          uintptr_t(int64_t(y0 - ys) * scratch[i].row_words * 4));
        }
        run_ops(ops, count, frame, views, nviews, ys, ye, fill_with_first, cull ? hidden : nullptr);
    }
}

namespace {
// Straight to premultiplied, from s to d (may be the same row); ANDs every pixel into all.
void premultiply_row_c(uint32_t* d, const uint32_t* s, int32_t n, uint32_t& all) {
    for (int32_t x = 0; x < n; ++x) {
        const uint32_t c = s[x], a = c >> 24;
        all &= c;
        d[x] = a == 255 ? c : (a << 24) | (mul255(c, a) & 0x00FFFFFFu);
    }
}

void premultiply_row_sse2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t& all) {
    int32_t x = 0;
    const __m128i zero = _mm_setzero_si128(), amask = _mm_set1_epi32(int(0xFF000000u));
    __m128i acc = _mm_set1_epi32(-1);
    for (; x + 4 <= n; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        acc = _mm_and_si128(acc, v);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, amask), amask)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), v);
            continue;
        }
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
        const __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
        const __m128i p = _mm_packus_epi16(mul255_epi16(lo, alo), mul255_epi16(hi, ahi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_andnot_si128(amask, p), _mm_and_si128(amask, v)));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    all &= lanes[0] & lanes[1] & lanes[2] & lanes[3];
    premultiply_row_c(d + x, s + x, n - x, all);
}

template <bool kStream>
__attribute__((target("avx2"))) inline void stream8_avx2(uint32_t* d, __m256i v) {
    if constexpr (kStream) _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

// kStream: the row goes past the cache to memory (the copy of a whole frame, larger than the
// cache keeps till it is read), d aligned to 32 bytes after its first few pixels.
template <bool kStream>
__attribute__((target("avx2"))) void premultiply_row_avx2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t& all) {
    int32_t x = 0;
    if (kStream) {
        x = std::min<int32_t>(n, int32_t((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31) / 4);
        premultiply_row_c(d, s, x, all);
    }
    const __m256i zero = _mm256_setzero_si256(), amask = _mm256_set1_epi32(int(0xFF000000u));
    __m256i acc = _mm256_set1_epi32(-1);
    for (; x + 8 <= n; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
        acc = _mm256_and_si256(acc, v);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(v, amask), amask)) == -1) {
            stream8_avx2<kStream>(d + x, v);   // eight opaque pixels: a copy
            continue;
        }
        const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
        const __m256i p = _mm256_packus_epi16(mul255_epi16_avx2(lo, spread_alpha_avx2(lo)),
                                              mul255_epi16_avx2(hi, spread_alpha_avx2(hi)));
        stream8_avx2<kStream>(d + x, _mm256_or_si256(_mm256_andnot_si256(amask, p), _mm256_and_si256(amask, v)));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    for (uint32_t l : lanes) all &= l;
    premultiply_row_sse2(d + x, s + x, n - x, all);
}

constexpr int64_t kStreamBytes = int64_t(4) << 20;

inline void premultiply_row(uint32_t* d, const uint32_t* s, int32_t n, uint32_t& all) {
    if (g_level >= 2) premultiply_row_avx2<false>(d, s, n, all);
    else if (g_level == 1) premultiply_row_sse2(d, s, n, all);
    else premultiply_row_c(d, s, n, all);
}
}  // namespace

bool neUtils::PremultiplyCopy(uint32_t* dst, int32_t dst_row_words, const uint32_t* src, int32_t src_row_words,
                              int32_t width, int32_t height) {
    uint32_t all = 0xFFFFFFFFu;
    // A copy of a frame larger than the cache holds is written past it (no read of the lines it
    // replaces); it is read back later from memory anyway.
    if (g_level >= 2 && dst != src && int64_t(width) * height * 4 >= kStreamBytes) {
        for (int32_t y = 0; y < height; ++y)
            premultiply_row_avx2<true>(dst + int64_t(y) * dst_row_words, src + int64_t(y) * src_row_words, width, all);
        _mm_sfence();
        return (all >> 24) == 255;
    }
    for (int32_t y = 0; y < height; ++y)
        premultiply_row(dst + int64_t(y) * dst_row_words, src + int64_t(y) * src_row_words, width, all);
    return (all >> 24) == 255;
}

void neKeyRows(const neRowKey& k, int32_t r0, int32_t r1) {
    r0 = std::max(r0, 0);
    r1 = std::min(r1, k.height);
    bool waiting = false;
    for (int32_t r = r0; r < r1;) {
        // A run of rows nobody has taken, keyed in one call.
        int32_t e = r;
        for (; e < r1; ++e) {
            uint8_t expect = 0;
            if (k.state[e].load(std::memory_order_acquire) != 0 ||
                !k.state[e].compare_exchange_strong(expect, 1, std::memory_order_acquire))
                break;
        }
        if (e > r) {
            ckChromaKey::KeyRowsFrom(*k.table, k.to, k.to_words, k.from, k.from_words, k.width, r, e);
            for (int32_t i = r; i < e; ++i) k.state[i].store(2, std::memory_order_release);
            r = e;
        } else {
            waiting |= k.state[r].load(std::memory_order_acquire) != 2;
            ++r;
        }
    }
    if (!waiting) return;
    // Rows another band is keying: it keys them without waiting on anything.
    for (int32_t r = r0; r < r1; ++r)
        while (k.state[r].load(std::memory_order_acquire) != 2) std::this_thread::yield();
}

bool nePremultiplyRows(uint32_t* pixels, int32_t width, int32_t height, int32_t row_words) {
    return neUtils::PremultiplyCopy(pixels, row_words, pixels, row_words, width, height);
}

bool neIsOneColour(const uint32_t* pixels, int32_t width, int32_t height, int32_t row_words, int64_t max_pixels,
                   uint32_t* c) {
    if (!pixels || width < 1 || height < 1 || int64_t(width) * height > max_pixels) return false;
    const uint32_t first = pixels[0];
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = pixels + int64_t(y) * row_words;
        for (int32_t x = 0; x < width; ++x)
            if (row[x] != first) return false;
    }
    if (c) *c = first;
    return true;
}

void neHalveRows(uint32_t* dst, int32_t dst_row_words, const uint32_t* src, int32_t src_row_words, int32_t dst_width,
                 int32_t y0, int32_t y1) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t* a = src + int64_t(2 * y) * src_row_words;
        const uint32_t* b = a + src_row_words;
        uint32_t* out = dst + int64_t(y) * dst_row_words;
        int32_t x = 0;
        if (g_level >= 1) {
            // Four outputs a step: column sums of the two rows, then pairs of columns.
            for (; x + 4 <= dst_width; x += 4) {
                const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
                const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x + 4));
                const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
                const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x + 4));
                const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
                const __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
                const __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
                const __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
                const __m128i p0 = _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23)), two), 2);
                const __m128i p1 = _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67)), two), 2);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(p0, p1));
            }
        }
        for (; x < dst_width; ++x) {
            const uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
            uint32_t c = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                const uint32_t sum = (p[0] >> sh & 255) + (p[1] >> sh & 255) + (p[2] >> sh & 255) + (p[3] >> sh & 255);
                c |= ((sum + 2) >> 2) << sh;
            }
            out[x] = c;
        }
    }
}

bool neFirstOpCoversFrame(const neOp* ops, long count, int32_t width, int32_t height) {
    if (count < 1) return false;
    const neOp& op = ops[0];
    if (op.kind == neOp::kQuad) {
        const neQuadOp& q = op.quad;
        return q.translate && q.src.opaque && q.opacity >= 255 && q.x0 == 0 && q.y0 == 0 && q.x1 == width &&
               q.y1 == height;
    }
    return op.kind == neOp::kBlend && op.blend.a_direct && op.blend.b_direct && op.blend.a_src.opaque &&
           op.blend.b_src.opaque && op.blend.kind == 0 && op.blend.opacity >= 255;
}

bool neCompositorUsesAVX2() { return g_level >= 2; }

bool neCompositorUseAVX2(bool on) { return neCompositorUseLevel(on ? 2 : 1) >= 2; }

int neCompositorLevel() { return g_level; }

int neCompositorUseLevel(int level) {
    if (level >= 3 && !has_avx512()) level = 2;
    if (level >= 2 && !__builtin_cpu_supports("avx2")) level = 1;
    g_level = level < 0 ? 0 : (level > 3 ? 3 : level);
    return g_level;
}

bool neCompositorUseCulling(bool on) {
    const bool was = g_cull;
    g_cull = on;
    return was;
}

bool neHiddenRects(const neOp* ops, long count, int32_t width, int32_t height, neRect* hidden) {
    return hidden_rects(ops, count, width, height, hidden);
}

void neOverRow(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) { over_row(d, s, n, opacity); }

void neFadeRow(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
               bool opaque) {
    fade_row(t, a, b, n, w, opacity, opaque);
}
