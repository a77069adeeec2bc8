// Per-pixel kernels of the compositor. Per frame: no allocation, no lock.
#include "neCompositor.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
    for (; i < n; ++i) d[i] = over(opacity >= 255 ? s[i] : mul255(s[i], opacity), d[i]);
}

// SSE2: lerp(a, b, w) (w 0..256) OVER t, scaled by opacity (0..255), one row.
void fade_row_sse2(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
                   bool opaque) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w)), wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i half = _mm_set1_epi16(128), op = _mm_set1_epi16(static_cast<short>(opacity));
    const __m128i c255 = _mm_set1_epi16(255);
    for (; i + 4 <= n; i += 4) {
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(av, zero), wa),
                                                                _mm_mullo_epi16(_mm_unpacklo_epi8(bv, zero), wb)),
                                                  half),
                                    8);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(av, zero), wa),
                                                                _mm_mullo_epi16(_mm_unpackhi_epi8(bv, zero), wb)),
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
    for (; i < n; ++i) {
        uint32_t c = lerp(a[i], b[i], w);
        if (opacity < 255) c = mul255(c, opacity);
        t[i] = over(c, t[i]);
    }
}

// AVX2 forms of the two row kernels, eight pixels a step; chosen at run time.
__attribute__((target("avx2"))) inline __m256i mul255_epi16_avx2(__m256i x, __m256i a) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) inline __m256i spread_alpha_avx2(__m256i x) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xFF), 0xFF);
}

__attribute__((target("avx2"))) void over_row_avx2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    int32_t i = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i op = _mm256_set1_epi16(static_cast<short>(opacity));
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i a255 = _mm256_set1_epi32(255);
    for (; i + 8 <= n; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        if (_mm256_testz_si256(sv, sv)) continue;
        if (opacity >= 255 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(sv, 24), a255)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
            continue;
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
        if (opacity < 255) {
            slo = mul255_epi16_avx2(slo, op);
            shi = mul255_epi16_avx2(shi, op);
        }
        const __m256i dlo = mul255_epi16_avx2(_mm256_unpacklo_epi8(dv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(slo)));
        const __m256i dhi = mul255_epi16_avx2(_mm256_unpackhi_epi8(dv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(shi)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            _mm256_packus_epi16(_mm256_add_epi16(slo, dlo), _mm256_add_epi16(shi, dhi)));
    }
    if (i < n) over_row_sse2(d + i, s + i, n - i, opacity);
}

__attribute__((target("avx2"))) void fade_row_avx2(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n,
                                                   uint32_t w, uint32_t opacity, bool opaque) {
    int32_t i = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(w)), wa = _mm256_set1_epi16(static_cast<short>(256 - w));
    const __m256i half = _mm256_set1_epi16(128), op = _mm256_set1_epi16(static_cast<short>(opacity));
    const __m256i c255 = _mm256_set1_epi16(255);
    for (; i + 8 <= n; i += 8) {
        const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(av, zero), wa),
                                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(bv, zero), wb)),
                             half),
            8);
        __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(av, zero), wa),
                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(bv, zero), wb)),
                             half),
            8);
        if (opaque) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), _mm256_packus_epi16(lo, hi));
            continue;
        }
        if (opacity < 255) {
            lo = mul255_epi16_avx2(lo, op);
            hi = mul255_epi16_avx2(hi, op);
        }
        const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i tlo = mul255_epi16_avx2(_mm256_unpacklo_epi8(tv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(lo)));
        const __m256i thi = mul255_epi16_avx2(_mm256_unpackhi_epi8(tv, zero), _mm256_sub_epi16(c255, spread_alpha_avx2(hi)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i),
                            _mm256_packus_epi16(_mm256_add_epi16(lo, tlo), _mm256_add_epi16(hi, thi)));
    }
    if (i < n) fade_row_sse2(t + i, a + i, b + i, n - i, w, opacity, opaque);
}

// The kernels in use: AVX2 when the processor has it (NERVA_NO_AVX2 in the environment keeps SSE2).
bool g_avx2 = __builtin_cpu_supports("avx2") && !std::getenv("NERVA_NO_AVX2");

inline void over_row(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    if (g_avx2) over_row_avx2(d, s, n, opacity);
    else over_row_sse2(d, s, n, opacity);
}

inline void fade_row(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
                     bool opaque) {
    if (g_avx2) fade_row_avx2(t, a, b, n, w, opacity, opaque);
    else fade_row_sse2(t, a, b, n, w, opacity, opaque);
}

// SSE2 bilinear of the 2 x 2 texels at p (row words apart), weights 0..256.
inline uint32_t bilinear_sse2(const uint32_t* p, int32_t row, uint32_t wx, uint32_t wy) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i r1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + row)), zero);
    const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r0, _mm_set1_epi16(short(256 - wy))),
                                                                 _mm_mullo_epi16(r1, _mm_set1_epi16(short(wy)))),
                                                   _mm_set1_epi16(128)),
                                     8);
    const __m128i h = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(short(256 - wx))),
                                                                 _mm_mullo_epi16(_mm_srli_si128(v, 8), _mm_set1_epi16(short(wx)))),
                                                   _mm_set1_epi16(128)),
                                     8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(h, zero)));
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
        u -= 0.5;
        v -= 0.5;
        const double fu = std::floor(u), fv = std::floor(v);
        if (!(std::fabs(fu) < 1e9 && std::fabs(fv) < 1e9)) return 0;
        const int32_t x = int32_t(fu), y = int32_t(fv);
        const uint32_t wx = uint32_t((u - fu) * 256.0), wy = uint32_t((v - fv) * 256.0);
        const uint32_t top = lerp(texel(x, y), texel(x + 1, y), wx);
        const uint32_t bot = lerp(texel(x, y + 1), texel(x + 1, y + 1), wx);
        const uint32_t c = lerp(top, bot, wy);
        return coverage >= 256 ? c : lerp(0, c, coverage);
    }
};

void draw_quad(const neQuadOp& q, const neTarget& t, int32_t y0, int32_t y1) {
    const int32_t ya = q.y0 > y0 ? q.y0 : y0, yb = q.y1 < y1 ? q.y1 : y1;
    if (ya >= yb || q.x0 >= q.x1 || q.opacity == 0 || !q.src.pixels) return;
    if (q.translate) {
        for (int32_t y = ya; y < yb; ++y)
            over_row(t.pixels + int64_t(y) * t.row_words + q.x0,
                          q.src.pixels + int64_t(y - q.ty) * q.src.row_words + (q.x0 - q.tx), q.x1 - q.x0, q.opacity);
        return;
    }
    const Sampler s(q, (q.x0 + q.x1) / 2.0, (q.y0 + q.y1) / 2.0);
    if (s.w <= 0 || s.h <= 0) return;
    const double* m = q.m;
    const bool affine = m[6] == 0.0 && m[7] == 0.0 && m[8] == 1.0 && !q.tile;
    // Texel positions at least this far inside the region need no clamping and have full coverage.
    const double mu = std::max(1.0, 0.5 / s.gu) + 0.5, mv = std::max(1.0, 0.5 / s.gv) + 0.5;
    const double il = q.crop_l + mu, ir = q.crop_r - mu, it = q.crop_t + mv, ib = q.crop_b - mv;
    for (int32_t y = ya; y < yb; ++y) {
        uint32_t* row = t.pixels + int64_t(y) * t.row_words;
        if (affine) {
            const double Y = y + 0.5, X = q.x0 + 0.5;
            double u = m[0] * X + m[1] * Y + m[2], v = m[3] * X + m[4] * Y + m[5];
            for (int32_t x = q.x0; x < q.x1; ++x, u += m[0], v += m[3]) {
                uint32_t c;
                if (u >= il && u <= ir && v >= it && v <= ib) {
                    const double su = u - 0.5, sv = v - 0.5;
                    const int32_t ix = int32_t(su), iy = int32_t(sv);
                    c = bilinear_sse2(q.src.pixels + int64_t(iy) * q.src.row_words + ix, q.src.row_words,
                                      uint32_t((su - ix) * 256.0), uint32_t((sv - iy) * 256.0));
                } else {
                    c = s.at(u, v);
                }
                if (!c) continue;
                if (q.opacity < 255) c = mul255(c, q.opacity);
                row[x] = over(c, row[x]);
            }
            continue;
        }
        const double Y = y + 0.5;
        double X = q.x0 + 0.5;
        double u = m[0] * X + m[1] * Y + m[2], v = m[3] * X + m[4] * Y + m[5], w = m[6] * X + m[7] * Y + m[8];
        for (int32_t x = q.x0; x < q.x1; ++x, u += m[0], v += m[3], w += m[6]) {
            if (w <= 1e-9) continue;
            uint32_t c = w == 1.0 ? s.at(u, v) : s.at(u / w, v / w);
            if (!c) continue;
            if (q.opacity < 255) c = mul255(c, q.opacity);
            row[x] = over(c, row[x]);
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
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = t.pixels + int64_t(y) * t.row_words;
        if (colour == 0) std::memset(row, 0, size_t(t.width) * 4);
        else
            for (int32_t x = 0; x < t.width; ++x) row[x] = colour;
    }
}

void neRunOps(const neOp* ops, long count, const neTarget& frame, const neTarget* scratch, long scratch_count,
              int32_t y0, int32_t y1) {
    const neTarget* stack[kMaxStack];
    long top = 0;
    stack[0] = &frame;
    for (long i = 0; i < count; ++i) {
        const neOp& op = ops[i];
        switch (op.kind) {
        case neOp::kQuad:
            draw_quad(op.quad, *stack[top], y0, y1);
            break;
        case neOp::kPush:
            if (top + 1 >= kMaxStack || op.scratch < 0 || op.scratch >= scratch_count) return;
            stack[++top] = &scratch[op.scratch];
            neFillRows(*stack[top], 0, y0, y1);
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

bool nePremultiplyRows(uint32_t* pixels, int32_t width, int32_t height, int32_t row_words) {
    uint32_t all = 0xFFFFFFFFu;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + int64_t(y) * row_words;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = row[x], a = c >> 24;
            all &= c;
            if (a == 255) continue;
            row[x] = (a << 24) | (mul255(c, a) & 0x00FFFFFFu);
        }
    }
    return (all >> 24) == 255;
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

bool neCompositorUsesAVX2() { return g_avx2; }

bool neCompositorUseAVX2(bool on) {
    g_avx2 = on && __builtin_cpu_supports("avx2");
    return g_avx2;
}

void neOverRow(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) { over_row(d, s, n, opacity); }

void neFadeRow(uint32_t* t, const uint32_t* a, const uint32_t* b, int32_t n, uint32_t w, uint32_t opacity,
               bool opaque) {
    fade_row(t, a, b, n, w, opacity, opaque);
}
