// The SIMD row kernels (SSE2 and, where the processor has it, AVX2) against the exact formulas.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "neCompositor.h"

namespace {

uint32_t div255(uint32_t x) { return (x + 127) / 255; }   // x / 255 rounded (x = c * a)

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
    const bool had = neCompositorUsesAVX2();
    for (bool avx2 : {false, true}) {
        if (neCompositorUseAVX2(avx2) != avx2) continue;   // no AVX2 here
        std::mt19937 rng(7);
        for (uint32_t opacity : {255u, 128u, 1u, 0u}) {
            const size_t n = 203;   // not a multiple of 8: the tails too
            const auto s = pixels(rng, n), d = pixels(rng, n), b = pixels(rng, n);
            std::vector<uint32_t> out = d;
            neOverRow(out.data(), s.data(), int32_t(n), opacity);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(ref_over(s[i], d[i], opacity), out[i]) << "avx2 " << avx2 << " opacity " << opacity << " at " << i;
            for (uint32_t w : {0u, 64u, 200u, 256u}) {
                out = d;
                neFadeRow(out.data(), s.data(), b.data(), int32_t(n), w, opacity, false);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(ref_fade(s[i], b[i], d[i], w, opacity), out[i]) << "avx2 " << avx2 << " w " << w << " at " << i;
            }
        }
    }
    neCompositorUseAVX2(had);
}

}  // namespace
