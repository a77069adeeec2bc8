// The SIMD row kernels (SSE2 and, where the processor has it, AVX2) against the exact formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "neBuffer.h"
#include "neCompositor.h"
#include "neRenderSession.h"

namespace {

uint32_t div255(uint32_t x) { return (x + 127) / 255; }   // x / 255 rounded (x = c * a)

// A straight pixel premultiplied by the exact formula.
uint32_t premultiplied_exact(uint32_t s) {
    const uint32_t a = s >> 24;
    uint32_t c = a << 24;
    for (int k = 0; k < 3; ++k) c |= div255((s >> (8 * k) & 255) * a) << (8 * k);
    return c;
}

uint32_t ref_over(uint32_t s, uint32_t d, uint32_t opacity) {
    uint32_t sc[4], out = 0;
    for (int i = 0; i < 4; ++i) sc[i] = div255((s >> (8 * i) & 255) * opacity);
    const uint32_t ia = 255 - sc[3];
    for (int i = 0; i < 4; ++i) out |= (sc[i] + div255((d >> (8 * i) & 255) * ia)) << (8 * i);
    return out;
}

uint32_t ref_fade(uint32_t a, uint32_t b, uint32_t t, uint32_t w, uint32_t opacity) {
    uint32_t l = 0;
    for (int i = 0; i < 4; ++i)
        l |= (((a >> (8 * i) & 255) * (256 - w) + (b >> (8 * i) & 255) * w + 128) >> 8) << (8 * i);
    return ref_over(l, t, opacity);
}

// Random premultiplied pixels, with runs of clear and of opaque pixels.
std::vector<uint32_t> pixels(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> px(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t kind = (i / 8) % 4;
        const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : rng() % 256;
        uint32_t c = a << 24;
        for (int k = 0; k < 3; ++k) c |= (a ? rng() % (a + 1) : 0) << (8 * k);
        px[i] = c;
    }
    return px;
}

TEST(neRenderSessionTest, RowKernelsMatchTheExactFormulas) {
    const int had = neCompositorLevel();
    for (int level : {0, 1, 2, 3}) {
        if (neCompositorUseLevel(level) != level) continue;   // not on this processor
        std::mt19937 rng(7);
        for (uint32_t opacity : {255u, 128u, 1u, 0u}) {
            const size_t n = 203;   // not a multiple of 8: the tails too
            const auto s = pixels(rng, n), d = pixels(rng, n), b = pixels(rng, n);
            // Long runs of opaque pixels on both sides, a few others among them, not flagged.
            auto so = s, bo = b;
            for (size_t i = 0; i < n; ++i)
                if (i % 41 != 7) {
                    so[i] |= 0xFF000000u;
                    bo[i] |= 0xFF000000u;
                }
            std::vector<uint32_t> out = d;
            neOverRow(out.data(), s.data(), int32_t(n), opacity);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(ref_over(s[i], d[i], opacity), out[i]) << "level " << level << " opacity " << opacity << " at " << i;
            // Every weight: the AVX2 lerp is a rounding high multiply by w x 128, 256 a case of its own.
            for (uint32_t w = 0; w <= 256; ++w) {
                out = d;
                neFadeRow(out.data(), s.data(), b.data(), int32_t(n), w, opacity, false);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(ref_fade(s[i], b[i], d[i], w, opacity), out[i]) << "level " << level << " w " << w << " at " << i;
                // Opaque sides: the lerp is stored as it is (the vertical step of scaled rows; over a
                // clear pixel the lerp is what the reference gives).
                out = d;
                neFadeRow(out.data(), s.data(), b.data(), int32_t(n), w, 255, true);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(ref_fade(s[i], b[i], 0, w, 255), out[i]) << "level " << level << " opaque w " << w << " at " << i;
                out = d;
                neFadeRow(out.data(), so.data(), bo.data(), int32_t(n), w, opacity, false);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(ref_fade(so[i], bo[i], d[i], w, opacity), out[i]) << "level " << level << " opacity " << opacity << " opaque runs w " << w << " at " << i;
            }
        }
    }
    neCompositorUseLevel(had);
}

}  // namespace

// The affine fast path (fixed-point bilinear over the inside, exact sampler over the border band),
// colour fills, premultiplying copies and halvings, each against the exact scalar formulas and
// with every kernel level forced in turn. Fixed point may move a result by one level a channel
// (a weight on the other side of a 1/256 step); every level gives the same pixels.
namespace {

constexpr int kTolerance = 1;   // levels a channel, fixed point against the exact double formula

uint32_t ref_lerp(uint32_t a, uint32_t b, uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= (((a >> (8 * i) & 255) * (256 - w) + (b >> (8 * i) & 255) * w + 128) >> 8) << (8 * i);
    return out;
}

struct Picture {
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0, row = 0;
    neSourceView view() const { return {px.data(), w, h, row, opaque}; }
    bool opaque = false;
};

Picture picture(std::mt19937& rng, int32_t w, int32_t h, bool opaque) {
    Picture p;
    p.w = w;
    p.h = h;
    p.row = w + 3;   // padded rows
    p.opaque = opaque;
    p.px.assign(size_t(p.row) * h, 0xDEADBEEFu);   // padding that must never show
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t a = opaque ? 255 : ((x + y) % 5 == 0 ? 0 : rng() % 256);
            uint32_t c = a << 24;
            for (int k = 0; k < 3; ++k) c |= (a ? rng() % (a + 1) : 0) << (8 * k);
            p.px[size_t(y) * p.row + x] = c;
        }
    return p;
}

struct Placed {
    double scale_x, scale_y, degrees;
    double cx, cy;                        // destination centre, pixels
    float crop_l, crop_t, crop_r, crop_b; // taken off each side, source pixels
    uint32_t opacity;
    bool tile;
};

// The quad op of src placed as p on a W x H target (the map the session's placement makes).
neQuadOp quad_for(const neSourceView& src, const Placed& p, int32_t W, int32_t H) {
    neQuadOp q{};
    q.src = src;
    q.crop_l = p.crop_l;
    q.crop_t = p.crop_t;
    q.crop_r = float(src.width) - p.crop_r;
    q.crop_b = float(src.height) - p.crop_b;
    q.opacity = p.opacity;
    q.tile = p.tile;
    const double a = p.degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double uc = (q.crop_l + q.crop_r) / 2.0, vc = (q.crop_t + q.crop_b) / 2.0;
    q.m[0] = c / p.scale_x;
    q.m[1] = s / p.scale_x;
    q.m[2] = uc - (c * p.cx + s * p.cy) / p.scale_x;
    q.m[3] = -s / p.scale_y;
    q.m[4] = c / p.scale_y;
    q.m[5] = vc - (-s * p.cx + c * p.cy) / p.scale_y;
    q.m[6] = q.m[7] = 0;
    q.m[8] = 1;
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (double u : {double(q.crop_l), double(q.crop_r)})
        for (double v : {double(q.crop_t), double(q.crop_b)}) {
            const double dx = (u - uc) * p.scale_x, dy = (v - vc) * p.scale_y;
            const double X = p.cx + c * dx - s * dy, Y = p.cy + s * dx + c * dy;
            minx = std::min(minx, X);
            maxx = std::max(maxx, X);
            miny = std::min(miny, Y);
            maxy = std::max(maxy, Y);
        }
    if (p.tile) minx = miny = 0, maxx = W, maxy = H;
    q.x0 = int32_t(std::max(0.0, std::floor(minx)));
    q.y0 = int32_t(std::max(0.0, std::floor(miny)));
    q.x1 = int32_t(std::min(double(W), std::ceil(maxx)));
    q.y1 = int32_t(std::min(double(H), std::ceil(maxy)));
    return q;
}

// The bilinear of four texels with weights wx, wy (0..255, over 256) rounded once from the real value.
uint32_t true_bilinear(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11, uint32_t wx, uint32_t wy) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        auto ch = [i](uint32_t c) { return double(c >> (8 * i) & 255); };
        const double top = ch(t00) * (256 - wx) + ch(t01) * wx, bot = ch(t10) * (256 - wx) + ch(t11) * wx;
        out |= uint32_t(std::floor((top * (256 - wy) + bot * wy) / 65536.0 + 0.5)) << (8 * i);
    }
    return out;
}

// The exact sampler: double coordinates, coverage of the visible region's edges, texels clamped
// (or wrapped when tiling), then OVER with opacity. The bilinear is either the real value rounded
// once (exact) or the scalar sampler's integer steps, horizontal then vertical (the projective path).
// (ju, jv) moves the sample position by that many source pixels (fixed point's own error is
// below 1e-6 of a pixel, and may put a weight on the other side of a 1/256 step).
void reference(const neQuadOp& q, std::vector<uint32_t>& t, int32_t row, bool exact = true, double ju = 0, double jv = 0) {
    const neSourceView& s = q.src;
    const int32_t l = int32_t(std::floor(q.crop_l)), tp = int32_t(std::floor(q.crop_t));
    const int32_t r = std::min(s.width, int32_t(std::ceil(q.crop_r))), b = std::min(s.height, int32_t(std::ceil(q.crop_b)));
    const double* m = q.m;
    // Edge distances in destination pixels: the map's gradients at the box's centre.
    const double cx = (q.x0 + q.x1) / 2.0, cy = (q.y0 + q.y1) / 2.0, W0 = m[6] * cx + m[7] * cy + m[8];
    const double U0 = m[0] * cx + m[1] * cy + m[2], V0 = m[3] * cx + m[4] * cy + m[5];
    const double dux = (m[0] * W0 - U0 * m[6]) / (W0 * W0), duy = (m[1] * W0 - U0 * m[7]) / (W0 * W0);
    const double dvx = (m[3] * W0 - V0 * m[6]) / (W0 * W0), dvy = (m[4] * W0 - V0 * m[7]) / (W0 * W0);
    const double gu = 1.0 / std::sqrt(dux * dux + duy * duy), gv = 1.0 / std::sqrt(dvx * dvx + dvy * dvy);
    auto texel = [&](int32_t x, int32_t y) {
        if (q.tile) {
            x = ((x - l) % (r - l) + (r - l)) % (r - l) + l;
            y = ((y - tp) % (b - tp) + (b - tp)) % (b - tp) + tp;
        } else {
            x = std::clamp(x, l, r - 1);
            y = std::clamp(y, tp, b - 1);
        }
        return s.pixels[size_t(y) * s.row_words + x];
    };
    auto cover = [](double d) { return d <= 0 ? 0.0 : (d >= 1 ? 1.0 : d); };
    for (int32_t y = q.y0; y < q.y1; ++y)
        for (int32_t x = q.x0; x < q.x1; ++x) {
            const double X = x + 0.5, Y = y + 0.5, w = m[6] * X + m[7] * Y + m[8];
            if (w <= 1e-9) continue;
            double u = (m[0] * X + m[1] * Y + m[2]) / w + ju, v = (m[3] * X + m[4] * Y + m[5]) / w + jv;
            uint32_t coverage = 256;
            if (!q.tile) {
                const double cv = cover((u - q.crop_l) * gu + 0.5) * cover((q.crop_r - u) * gu + 0.5) *
                                  cover((v - q.crop_t) * gv + 0.5) * cover((q.crop_b - v) * gv + 0.5);
                if (cv <= 0) continue;
                coverage = uint32_t(cv * 256.0 + 0.5);
            }
            u -= 0.5;
            v -= 0.5;
            const double fu = std::floor(u), fv = std::floor(v);
            const int32_t ix = int32_t(fu), iy = int32_t(fv);
            const uint32_t wx = uint32_t((u - fu) * 256.0), wy = uint32_t((v - fv) * 256.0);
            uint32_t c = exact ? true_bilinear(texel(ix, iy), texel(ix + 1, iy), texel(ix, iy + 1), texel(ix + 1, iy + 1), wx, wy)
                               : ref_lerp(ref_lerp(texel(ix, iy), texel(ix + 1, iy), wx),
                                          ref_lerp(texel(ix, iy + 1), texel(ix + 1, iy + 1), wx), wy);
            if (coverage < 256) c = ref_lerp(0, c, coverage);
            uint32_t& d = t[size_t(y) * row + x];
            d = ref_over(c, d, q.opacity);
        }
}

int worst_channel(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, size_t* where) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            const int d = std::abs(int(a[i] >> (8 * k) & 255) - int(b[i] >> (8 * k) & 255));
            if (d > worst) {
                worst = d;
                *where = i;
            }
        }
    return worst;
}

// Runs one quad op over a target with padded rows at every kernel level; the levels must agree.
std::vector<uint32_t> draw_all_levels(const neOp& op, const std::vector<uint32_t>& start, int32_t W, int32_t H,
                                      int32_t row, int* levels_run) {
    std::vector<uint32_t> first;
    *levels_run = 0;
    const int had = neCompositorLevel();
    for (int level : {0, 1, 2, 3}) {
        if (neCompositorUseLevel(level) != level) continue;   // not on this processor
        std::vector<uint32_t> t = start;
        const neTarget target{t.data(), W, H, row};
        neRunOps(&op, 1, target, nullptr, 0, 0, H);
        if (first.empty()) first = t;
        else EXPECT_EQ(first, t) << "kernel level " << level << " differs from plain C";
        ++*levels_run;
    }
    neCompositorUseLevel(had);
    return first;
}

TEST(neCompositorTest, AffineQuadsMatchTheExactSamplerAtEveryKernelLevel) {
    struct Case {
        const char* name;
        int32_t sw, sh;
        bool opaque;
        Placed p;
        bool clear_top = false;   // the upper two thirds all clear (a lower third)
    };
    const Case cases[] = {
        {"quarter", 64, 48, true, {0.25, 0.25, 0, 40.5, 30.25, 0, 0, 0, 0, 255, false}},
        {"half odd", 37, 23, false, {0.5, 0.5, 0, 20.3, 15.7, 0, 0, 0, 0, 255, false}},
        {"0.98 opaque", 61, 41, true, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"0.98 alpha", 61, 41, false, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"1.5 x 0.7", 33, 29, false, {1.5, 0.7, 0, 41.1, 29.9, 0, 0, 0, 0, 200, false}},
        {"4x", 16, 16, true, {4, 4, 0, 37.5, 31.25, 0, 0, 0, 0, 255, false}},
        {"negative offset", 50, 40, true, {1.2, 1.2, 0, -3.3, -7.6, 0, 0, 0, 0, 255, false}},
        {"off right and bottom", 50, 40, false, {0.9, 1.1, 0, 78.6, 55.2, 0, 0, 0, 0, 255, false}},
        {"crop left", 40, 30, true, {1.3, 1.3, 0, 40, 30, 7, 0, 0, 0, 255, false}},
        {"crop top", 40, 30, true, {1.3, 1.3, 0, 40, 30, 0, 5, 0, 0, 255, false}},
        {"crop right", 40, 30, false, {0.8, 0.8, 0, 40, 30, 0, 0, 9, 0, 255, false}},
        {"crop bottom fractional", 40, 30, false, {0.8, 0.8, 0, 40, 30, 0, 0, 0, 6.5f, 255, false}},
        {"crop all sides", 40, 30, true, {1.7, 1.7, 0, 39.2, 30.9, 3.5f, 2, 4, 1.25f, 128, false}},
        {"rotated 90", 45, 31, false, {1, 1, 90, 40, 30, 0, 0, 0, 0, 255, false}},
        {"rotated 45 scaled", 45, 31, true, {1.3, 0.9, 45, 40.4, 29.6, 0, 0, 0, 0, 255, false}},
        {"rotated 1", 70, 50, true, {0.98, 0.98, 1, 40, 30, 0, 0, 0, 0, 255, false}},
        {"rotated -30 cropped", 45, 31, false, {1.1, 1.1, -30, 40, 30, 2, 3, 1, 4, 77, false}},
        {"opacity 0", 40, 30, true, {0.9, 0.9, 0, 40, 30, 0, 0, 0, 0, 0, false}},
        {"opacity 1", 40, 30, true, {0.9, 0.9, 10, 40, 30, 0, 0, 0, 0, 1, false}},
        {"1x1 source", 1, 1, true, {33, 21, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"1x1 source rotated", 1, 1, false, {20, 20, 45, 40, 30, 0, 0, 0, 0, 200, false}},
        {"16x16 to the frame", 16, 16, true, {5, 3.75, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"tiled", 13, 9, false, {0.7, 0.7, 0, 40, 30, 0, 0, 0, 0, 255, true}},
        {"tiled rotated", 13, 9, true, {1.4, 1.4, 20, 40, 30, 0, 0, 0, 0, 180, true}},
        {"2x reduction edge", 160, 120, true, {0.5, 0.5, 0, 40.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"lower third 0.98", 61, 41, false, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}, true},
        {"lower third 1.3 at 128", 50, 40, false, {1.3, 1.3, 0, 40.2, 29.7, 0, 0, 0, 0, 128, false}, true},
        {"lower third 0.51", 160, 120, false, {0.51, 0.51, 0, 40, 30, 0, 0, 0, 0, 255, false}, true},
    };
    const int32_t W = 83, H = 61, row = W + 5;   // odd target with padded rows
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        Picture src = picture(rng, c.sw, c.sh, c.opaque);
        if (c.clear_top)
            for (int32_t y = 0; y < c.sh * 2 / 3; ++y) std::fill_n(src.px.begin() + ptrdiff_t(y) * src.row, c.sw, 0u);
        neOp op{};
        op.kind = neOp::kQuad;
        op.quad = quad_for(src.view(), c.p, W, H);
        // Against the exact formula on a clear target (what the quad itself gives); over a picture
        // the levels must still agree to the bit.
        // The exact formula is taken at the sample position and at positions 1e-6 of a pixel away
        // (fixed point's reach); each pixel must be within the tolerance of one of them.
        const std::vector<uint32_t> clear(size_t(row) * H, 0);
        std::vector<std::vector<uint32_t>> wants;
        for (double ju : {0.0, -1e-6, 1e-6})
            for (double jv : {0.0, -1e-6, 1e-6}) {
                wants.push_back(clear);
                if (op.quad.opacity > 0) reference(op.quad, wants.back(), row, true, ju, jv);
            }
        int levels = 0;
        const std::vector<uint32_t> got = draw_all_levels(op, clear, W, H, row, &levels);
        EXPECT_GE(levels, 2);
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            int best = 256;
            for (const auto& want : wants) {
                int d = 0;
                for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(want[i] >> (8 * k) & 255) - int(got[i] >> (8 * k) & 255)));
                best = std::min(best, d);
            }
            if (best > worst) worst = best, where = i;
        }
        EXPECT_LE(worst, kTolerance) << "at x " << where % row << " y " << where / row;
        const std::vector<uint32_t> start = pixels(rng, size_t(row) * H);
        const std::vector<uint32_t> over = draw_all_levels(op, start, W, H, row, &levels);
        // Padding beyond the target's width is never written.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = W; x < row; ++x) ASSERT_EQ(start[size_t(y) * row + x], over[size_t(y) * row + x]);
    }
}

TEST(neCompositorTest, ProjectiveQuadsStayExact) {
    // A tilt (w changes along the row) stays on the exact scalar sampler; the inside/border split
    // only skips coverage and clamping where they change nothing.
    std::mt19937 rng(5);
    for (bool opaque : {false, true}) {
        const Picture src = picture(rng, 40, 30, opaque);
        const int32_t W = 80, H = 60;
        neOp op{};
        op.kind = neOp::kQuad;
        op.quad = quad_for(src.view(), {1.5, 1.5, 10, 40, 30, 1, 2, 3, 1, opaque ? 255u : 230u, false}, W, H);
        op.quad.m[6] = 0.0009;
        op.quad.m[7] = -0.0004;
        op.quad.m[8] = 1 - 0.0009 * 40 + 0.0004 * 30;
        const std::vector<uint32_t> start = pixels(rng, size_t(W) * H);
        std::vector<uint32_t> want = start;
        reference(op.quad, want, W, false);
        int levels = 0;
        const std::vector<uint32_t> got = draw_all_levels(op, start, W, H, W, &levels);
        size_t where = 0;
        EXPECT_EQ(0, worst_channel(want, got, &where)) << "at x " << where % W << " y " << where / W;
    }
}

TEST(neCompositorTest, FillsUnderAQuadGiveTheSamePixelsAsAFillBeforeIt) {
    // The frame's black fill (and a pushed target's clear) is left out under the inside of the
    // quad drawn first, when it stores its pixels whole; everywhere else the fill comes first.
    struct Case {
        const char* name;
        int32_t sw, sh;
        bool opaque;
        Placed p;
        bool solid = false, tilt = false, push_first = false;
    };
    const Case cases[] = {
        {"0.98 opaque", 61, 41, true, {0.98, 0.98, 0, 41.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"full frame 1:1", 83, 61, true, {1, 1, 0, 41.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"pip odd offset", 37, 23, true, {0.5, 0.5, 0, 20.3, 15.7, 0, 0, 0, 0, 255, false}},
        {"off every side", 50, 40, true, {2.1, 1.9, 0, 40.6, 29.4, 0, 0, 0, 0, 255, false}},
        {"negative offset", 50, 40, true, {1.2, 1.2, 0, -3.3, -7.6, 0, 0, 0, 0, 255, false}},
        {"crop all sides", 40, 30, true, {1.7, 1.7, 0, 39.2, 30.9, 3.5f, 2, 4, 1.25f, 255, false}},
        {"rotated 1", 70, 50, true, {0.98, 0.98, 1, 40, 30, 0, 0, 0, 0, 255, false}},
        {"rotated 45", 45, 31, true, {1.3, 0.9, 45, 40.4, 29.6, 0, 0, 0, 0, 255, false}},
        {"4x", 16, 16, true, {4, 4, 0, 37.5, 31.25, 0, 0, 0, 0, 255, false}},
        {"1x1 source", 1, 1, true, {33, 21, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"alpha source", 61, 41, false, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}},
        {"opacity 254", 61, 41, true, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 254, false}},
        {"opacity 0", 61, 41, true, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 0, false}},
        {"tiled", 13, 9, true, {0.7, 0.7, 0, 40, 30, 0, 0, 0, 0, 255, true}},
        {"solid", 16, 16, true, {4, 3, 0, 40, 30, 0, 0, 0, 0, 255, false}, true},
        {"tilted", 40, 30, true, {1.5, 1.5, 10, 40, 30, 1, 2, 3, 1, 255, false}, false, true},
        {"outside the frame", 20, 20, true, {1, 1, 0, 200, 30, 0, 0, 0, 0, 255, false}},
        {"after a push", 61, 41, true, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}, false, false, true},
        {"after a push, rotated", 61, 41, true, {0.9, 0.9, 30, 40, 30, 0, 0, 0, 0, 255, false}, false, false, true},
        {"after a push, alpha", 61, 41, false, {0.98, 0.98, 0, 40, 30, 0, 0, 0, 0, 255, false}, false, false, true},
        {"after a push, pip", 37, 23, true, {0.5, 0.5, 0, 20.3, 15.7, 0, 0, 0, 0, 255, false}, false, false, true},
    };
    const int32_t W = 83, H = 61, row = W + 5;
    const int had = neCompositorLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(17);
        Picture src = picture(rng, c.sw, c.sh, c.opaque);
        neSourceView view = src.view();
        if (c.solid) {
            std::fill(src.px.begin(), src.px.end(), 0xFF204060u);
            view.solid = true;
            view.colour = 0xFF204060u;
        }
        neOp ops[2]{};
        long count = 0;
        if (c.push_first) {
            ops[count].kind = neOp::kPush;
            ops[count++].scratch = 0;
        }
        ops[count].kind = neOp::kQuad;
        ops[count].quad = quad_for(view, c.p, W, H);
        if (c.tilt) {
            ops[count].quad.m[6] = 0.0009;
            ops[count].quad.m[7] = -0.0004;
            ops[count].quad.m[8] = 1 - 0.0009 * 40 + 0.0004 * 30;
        }
        ++count;   // after a push the quad draws into the scratch target (left pushed)
        const std::vector<uint32_t> start = pixels(rng, size_t(row) * H);
        for (int level : {0, 1, 2, 3}) {
            if (neCompositorUseLevel(level) != level) continue;
            std::vector<uint32_t> want = start, got = start, want_scratch(start.size(), 0x12345678u), got_scratch = want_scratch;
            const neTarget tw{want.data(), W, H, row}, tg{got.data(), W, H, row};
            const neTarget sw{want_scratch.data(), W, H, row}, sg{got_scratch.data(), W, H, row};
            neFillRows(tw, 0xFF000000u, 0, H);
            if (c.push_first) {
                neFillRows(sw, 0, 0, H);
                neRunOps(ops + 1, 1, sw, nullptr, 0, 0, H);
            } else {
                neRunOps(ops, count, tw, nullptr, 0, 0, H);
            }
            // In two bands, as the render workers split the rows (a band's scratch rows start at
            // the scratch target's first row, so pushed cases take one band).
            const int32_t split = c.push_first ? H : 17;
            neRunOps(ops, count, tg, &sg, 1, 0, split, true);
            neRunOps(ops, count, tg, &sg, 1, split, H, true);
            size_t where = 0;
            EXPECT_EQ(0, worst_channel(want, got, &where)) << "level " << level << " at x " << where % row << " y " << where / row;
            EXPECT_EQ(0, worst_channel(want_scratch, got_scratch, &where))
                << "scratch, level " << level << " at x " << where % row << " y " << where / row;
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = W; x < row; ++x) ASSERT_EQ(start[size_t(y) * row + x], got[size_t(y) * row + x]);
        }
    }
    neCompositorUseLevel(had);
}

TEST(neCompositorTest, OneColourSourcesAreFilledWithTheSamePixelsAsSampled) {
    const int32_t W = 97, H = 55, row = 101;
    for (uint32_t colour : {0xFF3366CCu, 0x80402010u}) {
        for (const Placed& p : {Placed{6, 3.5, 0, 48.5, 27.5, 0, 0, 0, 0, 255, false},
                                Placed{5, 5, 30, 50.2, 26.1, 0, 0, 0, 0, 128, false},
                                Placed{4, 4, 0, 10.7, 8.3, 2, 1, 0, 3, 255, false},
                                Placed{2, 2, 0, 40, 30, 0, 0, 0, 0, 200, true}}) {
            std::vector<uint32_t> px(16 * 16, colour);
            neSourceView sampled{px.data(), 16, 16, 16, (colour >> 24) == 255};
            neSourceView filled = sampled;
            filled.solid = true;
            filled.colour = colour;
            std::mt19937 rng(3);
            const std::vector<uint32_t> start = pixels(rng, size_t(row) * H);
            neOp a{}, b{};
            a.kind = b.kind = neOp::kQuad;
            a.quad = quad_for(sampled, p, W, H);
            b.quad = quad_for(filled, p, W, H);
            int levels = 0;
            EXPECT_EQ(draw_all_levels(a, start, W, H, row, &levels), draw_all_levels(b, start, W, H, row, &levels))
                << std::hex << colour << std::dec << " degrees " << p.degrees << " tile " << p.tile;
        }
    }
    uint32_t c = 0;
    std::vector<uint32_t> px(16 * 16, 0xFF102030u);
    EXPECT_TRUE(neIsOneColour(px.data(), 16, 16, 16, 4096, &c));
    EXPECT_EQ(0xFF102030u, c);
    px[255] = 0xFF102031u;
    EXPECT_FALSE(neIsOneColour(px.data(), 16, 16, 16, 4096, &c));
    EXPECT_FALSE(neIsOneColour(px.data(), 16, 16, 16, 100, &c));   // too large to look at
}

TEST(neCompositorTest, PremultiplyingCopyAndHalvingMatchTheExactFormulasAtEveryLevel) {
    const int had = neCompositorLevel();
    std::mt19937 rng(9);
    const int32_t w = 45, h = 7, srow = 50, drow = 47;
    std::vector<uint32_t> straight(size_t(srow) * h);
    for (auto& p : straight) p = rng();
    for (int32_t x = 0; x < w; ++x) straight[size_t(x)] |= 0xFF000000u;   // first row opaque
    std::vector<uint32_t> want(size_t(drow) * h, 0x12345678u);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            want[size_t(y) * drow + x] = premultiplied_exact(straight[size_t(y) * srow + x]);
        }
    // Halving: the rounded mean of each 2 x 2 block.
    const int32_t hw = w / 2, hh = h / 2, hrow = hw + 2;
    std::vector<uint32_t> half_want(size_t(hrow) * hh, 0);
    for (int32_t y = 0; y < hh; ++y)
        for (int32_t x = 0; x < hw; ++x) {
            uint32_t c = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += straight[size_t(2 * y + dy) * srow + 2 * x + dx] >> (8 * k) & 255;
                c |= ((sum + 2) / 4) << (8 * k);
            }
            half_want[size_t(y) * hrow + x] = c;
        }
    for (int level : {0, 1, 2, 3}) {
        if (neCompositorUseLevel(level) != level) continue;
        std::vector<uint32_t> got(size_t(drow) * h, 0x12345678u);
        EXPECT_FALSE(neUtils::PremultiplyCopy(got.data(), drow, straight.data(), srow, w, h));
        EXPECT_EQ(want, got) << "level " << level;
        EXPECT_TRUE(neUtils::PremultiplyCopy(got.data(), drow, straight.data(), srow, w, 1)) << "opaque row";
        std::vector<uint32_t> in_place = straight;
        EXPECT_FALSE(nePremultiplyRows(in_place.data(), w, h, srow));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(want[size_t(y) * drow + x], in_place[size_t(y) * srow + x]);
        std::vector<uint32_t> half(size_t(hrow) * hh, 0);
        neHalveRows(half.data(), hrow, straight.data(), srow, hw, 0, hh);
        EXPECT_EQ(half_want, half) << "level " << level;
    }
    neCompositorUseLevel(had);
}

// A frame too large for the cache is copied past it: the same pixels, rows that do not start on
// a vector boundary included, and the same answer on opacity.
TEST(neCompositorTest, PremultiplyingCopyOfALargeFrameMatchesTheExactFormulas) {
    const int had = neCompositorLevel();
    std::mt19937 rng(11);
    const int32_t w = 1031, h = 1020, srow = 1031, drow = 1035;
    std::vector<uint32_t> straight(size_t(srow) * h);
    for (size_t i = 0; i < straight.size(); ++i) straight[i] = (i / 64) % 3 ? rng() | 0xFF000000u : rng();
    std::vector<uint32_t> want(size_t(drow) * h, 0x12345678u);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            want[size_t(y) * drow + x] = premultiplied_exact(straight[size_t(y) * srow + x]);
        }
    std::vector<uint32_t> opaque = straight;
    for (auto& p : opaque) p |= 0xFF000000u;
    for (int level : {0, 1, 2, 3}) {
        if (neCompositorUseLevel(level) != level) continue;
        for (size_t shift : {0, 1, 5}) {   // the first row a few words past a vector boundary
            std::vector<uint32_t> got(size_t(drow) * h + 8, 0x12345678u);
            EXPECT_FALSE(neUtils::PremultiplyCopy(got.data() + shift, drow, straight.data(), srow, w, h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < drow; ++x)
                    ASSERT_EQ(want[size_t(y) * drow + x], got[shift + size_t(y) * drow + x])
                        << "level " << level << " shift " << shift << " at " << x << ", " << y;
            EXPECT_TRUE(neUtils::PremultiplyCopy(got.data() + shift, drow, opaque.data(), srow, w, h)) << "level " << level;
        }
    }
    neCompositorUseLevel(had);
}

}  // namespace

// Benchmarks and tools print the kernels that ran: the name follows the level forced.
TEST(neRenderSessionTest, KernelNameFollowsTheLevelInUse) {
    const int had = neCompositorLevel();
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "C"}, {1, "SSE2"}, {2, "AVX2"}, {3, "AVX-512"}};
    for (const auto& c : cases) {
        if (neCompositorUseLevel(c.level) != c.level) continue;   // not on this processor
        EXPECT_STREQ(c.name, neRenderSession::KernelName()) << c.level;
    }
    neCompositorUseLevel(had);
}

// A quad drawn into the frame is left out where a later operation covers it with opaque pixels:
// the pixels are those of drawing everything, and only covers that are opaque for certain hide.
TEST(neCompositorTest, QuadsUnderAnOpaqueCoverAreLeftOutWithTheSamePixels) {
    struct Case {
        const char* name;
        bool hides;
        int32_t sw, sh;
        bool opaque;
        Placed p;
        int32_t blend = -1;   // a blend of two sides placed as p (kind), not one quad
        uint32_t blend_opacity = 255;
    };
    const Case cases[] = {
        {"opaque 0.98, moved", true, 83, 61, true, {0.98, 0.98, 0, 41.87, 30.61, 0, 0, 0, 0, 255, false}},
        {"opaque pip, odd offset", true, 37, 23, true, {0.5, 0.5, 0, 20.3, 15.7, 0, 0, 0, 0, 255, false}},
        {"opaque, cropped, enlarged", true, 40, 30, true, {1.7, 1.7, 0, 39.2, 30.9, 3.5f, 2, 4, 1.25f, 255, false}},
        {"opaque, off every side", true, 50, 40, true, {2.1, 1.9, 0, 40.6, 29.4, 0, 0, 0, 0, 255, false}},
        {"mirrored", true, 83, 61, true, {-0.98, 0.98, 0, 41.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"alpha", false, 83, 61, false, {0.98, 0.98, 0, 41.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"opacity 254", false, 83, 61, true, {0.98, 0.98, 0, 41.5, 30.5, 0, 0, 0, 0, 254, false}},
        {"rotated 1", false, 83, 61, true, {0.98, 0.98, 1, 41.5, 30.5, 0, 0, 0, 0, 255, false}},
        {"tiled", false, 13, 9, true, {0.7, 0.7, 0, 40, 30, 0, 0, 0, 0, 255, true}},
        {"fade of opaque sides", true, 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0},
        {"wipe of opaque sides", true, 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 1},
        {"push of opaque sides", false, 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 2},
        {"fade at opacity 200", false, 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0, 200},
        {"fade of alpha sides", false, 83, 61, false, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0},
    };
    const int32_t W = 83, H = 61, row = W + 5;
    const int had = neCompositorLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(29);
        const Picture back = picture(rng, W, H, true), a = picture(rng, c.sw, c.sh, c.opaque),
                      b = picture(rng, c.sw, c.sh, c.opaque);
        // The backdrop (drawn first, with the black fill), then the cover.
        neOp ops[6]{};
        long count = 0;
        ops[count].kind = neOp::kQuad;
        ops[count++].quad = quad_for(back.view(), {0.98, 0.98, 0, 41.5, 30.5, 0, 0, 0, 0, 255, false}, W, H);
        if (c.blend < 0) {
            ops[count].kind = neOp::kQuad;
            ops[count++].quad = quad_for(a.view(), c.p, W, H);
        } else {
            for (int side = 0; side < 2; ++side) {
                ops[count].kind = neOp::kPush;
                ops[count++].scratch = side;
                ops[count].kind = neOp::kQuad;
                ops[count++].quad = quad_for((side ? b : a).view(), c.p, W, H);
            }
            ops[count].kind = neOp::kBlend;
            ops[count].scratch = 0;
            ops[count].blend.kind = c.blend;
            ops[count].blend.progress = 0.4f;
            ops[count].blend.softness = 0.1f;
            ops[count++].blend.opacity = c.blend_opacity;
        }
        neRect hidden[6];
        ASSERT_TRUE(neHiddenRects(ops, count, W, H, hidden));
        EXPECT_EQ(c.hides, hidden[0].area() > 0);
        // What the frame held before (never seen where the backdrop is left out).
        const std::vector<uint32_t> start = pixels(rng, size_t(row) * H);
        for (int level : {0, 1, 2, 3}) {
            if (neCompositorUseLevel(level) != level) continue;
            std::vector<uint32_t> want = start, got = start, scratch(size_t(row) * H * 2, 0x12345678u);
            const neTarget tw{want.data(), W, H, row}, tg{got.data(), W, H, row};
            const neTarget st[2] = {{scratch.data(), W, H, row}, {scratch.data() + size_t(row) * H, W, H, row}};
            const bool was = neCompositorUseCulling(false);
            neRunOps(ops, count, tw, st, 2, 0, H, true);
            neCompositorUseCulling(true);
            neRunOps(ops, count, tg, st, 2, 0, H, true);
            neCompositorUseCulling(was);
            size_t where = 0;
            EXPECT_EQ(0, worst_channel(want, got, &where)) << "level " << level << " at x " << where % row << " y " << where / row;
        }
    }
    neCompositorUseLevel(had);
}

TEST(neCompositorTest, FadesOfPicturesPlacedAlikeMatchTheFadeOfTheirSamples) {
    // A fade between two pictures placed alike is drawn by mixing their rows and sampling the mix
    // once: within rounding of each side sampled, then faded. Sides placed apart take the exact path.
    struct Case {
        const char* name;
        int32_t sw, sh;
        bool opaque;
        Placed p;
        double b_dx = 0;   // the incoming side moved by this many pixels (not alike)
        float progress = 0.4f;
        uint32_t opacity = 255;
    };
    const Case cases[] = {
        {"opaque 0.98, moved", 83, 61, true, {0.98, 0.98, 0, 41.87, 30.61, 0, 0, 0, 0, 255, false}},
        {"alpha 0.98", 83, 61, false, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}},
        {"half size", 160, 120, true, {0.5, 0.5, 0, 40.3, 29.6, 0, 0, 0, 0, 255, false}},
        {"quarter size", 240, 200, false, {0.25, 0.25, 0, 30.3, 25.6, 0, 0, 0, 0, 255, false}},
        {"enlarged and cropped", 40, 30, false, {1.7, 1.7, 0, 39.2, 30.9, 3.5f, 2, 4, 1.25f, 255, false}},
        {"4x", 16, 16, true, {4, 4, 0, 37.5, 31.25, 0, 0, 0, 0, 255, false}},
        {"off every side", 50, 40, true, {2.1, 1.9, 0, 40.6, 29.4, 0, 0, 0, 0, 255, false}},
        {"at opacity 200", 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0, 0.7f, 200},
        {"at its ends", 83, 61, false, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0, 1.0f},
        {"sides apart", 83, 61, true, {0.98, 0.98, 0, 41.3, 30.2, 0, 0, 0, 0, 255, false}, 0.3},
    };
    const int32_t W = 83, H = 61, row = W + 5;
    const int had = neCompositorLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(31);
        const Picture a = picture(rng, c.sw, c.sh, c.opaque), b = picture(rng, c.sw, c.sh, c.opaque);
        Placed pb = c.p;
        pb.cx += c.b_dx;
        neOp ops[5]{};
        ops[0].kind = ops[2].kind = neOp::kPush;
        ops[2].scratch = 1;
        ops[1].kind = ops[3].kind = neOp::kQuad;
        ops[1].quad = quad_for(a.view(), c.p, W, H);
        ops[3].quad = quad_for(b.view(), pb, W, H);
        ops[4].kind = neOp::kBlend;
        ops[4].blend.kind = 0;
        ops[4].blend.progress = c.progress;
        ops[4].blend.opacity = c.opacity;
        const std::vector<uint32_t> start = pixels(rng, size_t(row) * H);
        std::vector<uint32_t> first[2];   // by band
        for (int level : {0, 1, 2, 3}) {
            if (neCompositorUseLevel(level) != level) continue;
            // Each side alone on a clear frame, faded over start row by row.
            std::vector<uint32_t> sa(size_t(row) * H, 0), sb = sa, want = start;
            neRunOps(&ops[1], 1, {sa.data(), W, H, row}, nullptr, 0, 0, H);
            neRunOps(&ops[3], 1, {sb.data(), W, H, row}, nullptr, 0, 0, H);
            for (int32_t y = 0; y < H; ++y)
                neFadeRow(want.data() + size_t(y) * row, sa.data() + size_t(y) * row, sb.data() + size_t(y) * row, W,
                          uint32_t(c.progress * 256.0f + 0.5f), c.opacity, false);
            // The whole frame at once, and in bands of 5 rows (as render workers split it).
            for (int32_t band : {H, 5}) {
                std::vector<uint32_t>& level0 = first[band == H ? 0 : 1];
                std::vector<uint32_t> got = start, scratch(size_t(row) * H * 2, 0x12345678u);
                const neTarget st[2] = {{scratch.data(), W, H, row}, {scratch.data() + size_t(row) * H, W, H, row}};
                for (int32_t y = 0; y < H; y += band) neRunOps(ops, 5, {got.data(), W, H, row}, st, 2, y, std::min(H, y + band));
                size_t where = 0;
                EXPECT_LE(worst_channel(want, got, &where), c.b_dx != 0 ? 0 : 2)
                    << "level " << level << " band " << band << " at x " << where % row << " y " << where / row;
                if (level0.empty()) level0 = got;
                else EXPECT_EQ(level0, got) << "level " << level << " band " << band << " differs from plain C";
            }
        }
    }
    neCompositorUseLevel(had);
}
