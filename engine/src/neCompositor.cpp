// Per-pixel kernels of the compositor. Per frame: no allocation, no lock.
#include "neCompositor.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {
constexpr long kMaxStack = 16;

// c x a / 256 on all four channels (a 0..256), two channels per multiply.
inline uint32_t scale(uint32_t c, uint32_t a) {
    const uint32_t rb = ((c & 0x00FF00FFu) * a >> 8) & 0x00FF00FFu;
    const uint32_t ag = (((c >> 8) & 0x00FF00FFu) * a) & 0xFF00FF00u;
    return rb | ag;
}

// Premultiplied source OVER destination.
inline uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t sa = s >> 24;
    if (sa == 255) return s;
    if (sa == 0 && s == 0) return d;
    return s + scale(d, 256 - sa - (sa >> 7));
}

// a x (256 - w) + b x w.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w) {
    if (w == 0) return a;
    if (w >= 256) return b;
    return scale(a, 256 - w) + scale(b, w);
}

// SSE2: one row of premultiplied source OVER destination, source scaled by opacity (0..256).
void over_row_sse2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t opacity) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i op = _mm_set1_epi16(static_cast<short>(opacity));
    const __m128i c256 = _mm_set1_epi16(256);
    for (; i + 4 <= n; i += 4) {
        __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        if (opacity >= 256) {
            // Whole run opaque: copy.
            if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi32(sv, 24), _mm_set1_epi32(255))) & 0x1111) == 0x1111) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
                continue;
            }
        }
        __m128i slo = _mm_unpacklo_epi8(sv, zero), shi = _mm_unpackhi_epi8(sv, zero);
        __m128i dlo = _mm_unpacklo_epi8(dv, zero), dhi = _mm_unpackhi_epi8(dv, zero);
        if (opacity < 256) {
            slo = _mm_srli_epi16(_mm_mullo_epi16(slo, op), 8);
            shi = _mm_srli_epi16(_mm_mullo_epi16(shi, op), 8);
        }
        // Alpha of each pixel spread over its four channels.
        __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF);
        __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF);
        alo = _mm_sub_epi16(c256, _mm_add_epi16(alo, _mm_srli_epi16(alo, 7)));
        ahi = _mm_sub_epi16(c256, _mm_add_epi16(ahi, _mm_srli_epi16(ahi, 7)));
        dlo = _mm_srli_epi16(_mm_mullo_epi16(dlo, alo), 8);
        dhi = _mm_srli_epi16(_mm_mullo_epi16(dhi, ahi), 8);
        __m128i rlo = _mm_add_epi16(slo, dlo), rhi = _mm_add_epi16(shi, dhi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(rlo, rhi));
    }
    for (; i < n; ++i) d[i] = over(opacity >= 256 ? s[i] : scale(s[i], opacity), d[i]);
}

// Bilinear sample of premultiplied pixels at (u, v) (pixel centres at +0.5), texels outside the
// visible region transparent (or wrapped when tiling).
struct Sampler {
    const neQuadOp& q;
    int32_t l, t, r, b;   // integer region, right/bottom exclusive
    int32_t w, h;

    explicit Sampler(const neQuadOp& op)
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
    }
    inline uint32_t texel(int32_t x, int32_t y) const {
        if (q.tile) {
            x = (x - l) % w;
            if (x < 0) x += w;
            y = (y - t) % h;
            if (y < 0) y += h;
            return q.src.pixels[int64_t(y + t) * q.src.row_words + x + l];
        }
        if (x < l || x >= r || y < t || y >= b) return 0;
        return q.src.pixels[int64_t(y) * q.src.row_words + x];
    }
    inline uint32_t at(double u, double v) const {
        u -= 0.5;
        v -= 0.5;
        if (!q.tile && (u < l - 1 || v < t - 1 || u >= r || v >= b)) return 0;
        const double fu = std::floor(u), fv = std::floor(v);
        if (!(std::fabs(fu) < 1e9 && std::fabs(fv) < 1e9)) return 0;
        const int32_t x = int32_t(fu), y = int32_t(fv);
        const uint32_t wx = uint32_t((u - fu) * 256.0), wy = uint32_t((v - fv) * 256.0);
        const uint32_t top = lerp(texel(x, y), texel(x + 1, y), wx);
        const uint32_t bot = lerp(texel(x, y + 1), texel(x + 1, y + 1), wx);
        return lerp(top, bot, wy);
    }
};

void draw_quad(const neQuadOp& q, const neTarget& t, int32_t y0, int32_t y1) {
    const int32_t ya = q.y0 > y0 ? q.y0 : y0, yb = q.y1 < y1 ? q.y1 : y1;
    if (ya >= yb || q.x0 >= q.x1 || q.opacity == 0 || !q.src.pixels) return;
    if (q.translate) {
        for (int32_t y = ya; y < yb; ++y)
            over_row_sse2(t.pixels + int64_t(y) * t.row_words + q.x0,
                          q.src.pixels + int64_t(y - q.ty) * q.src.row_words + (q.x0 - q.tx), q.x1 - q.x0, q.opacity);
        return;
    }
    const Sampler s(q);
    if (s.w <= 0 || s.h <= 0) return;
    const double* m = q.m;
    for (int32_t y = ya; y < yb; ++y) {
        uint32_t* row = t.pixels + int64_t(y) * t.row_words;
        const double Y = y + 0.5;
        double X = q.x0 + 0.5;
        double u = m[0] * X + m[1] * Y + m[2], v = m[3] * X + m[4] * Y + m[5], w = m[6] * X + m[7] * Y + m[8];
        for (int32_t x = q.x0; x < q.x1; ++x, u += m[0], v += m[3], w += m[6]) {
            if (w <= 1e-9) continue;
            uint32_t c = w == 1.0 ? s.at(u, v) : s.at(u / w, v / w);
            if (!c) continue;
            if (q.opacity < 256) c = scale(c, q.opacity);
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
            if (o.opacity < 256) c = scale(c, o.opacity);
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
        case neOp::kBlend:
            if (top < 2) return;
            blend(op.blend, *stack[top - 1], *stack[top], *stack[top - 2], y0, y1);
            top -= 2;
            break;
        }
    }
}

void nePremultiplyRows(uint32_t* pixels, int32_t width, int32_t height, int32_t row_words) {
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + int64_t(y) * row_words;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = row[x], a = c >> 24;
            if (a == 255) continue;
            row[x] = (a << 24) | (scale(c, a + (a >> 7)) & 0x00FFFFFFu);
        }
    }
}

bool neCompositorUsesAVX2() { return false; }
