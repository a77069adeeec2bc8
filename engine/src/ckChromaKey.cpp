/*
 * Removes a backdrop colour from ARGB frames by turning each pixel's distance from a key colour in
 * the Cb/Cr plane into an alpha. The key colour comes from the defaults or from averaging part of
 * a frame. A ckKeyTable then holds the alpha of every 8-bit Cb/Cr pair, so it must be built before
 * rows are keyed and rebuilt when IsFor says its parameters no longer match. Rows go through a
 * plain, AVX2 or AVX-512 kernel, and all three give the same pixels. Separately, neChromaKeyFrame
 * hands one frame from a render pass to whoever requested it: Request arms it, Fill stores the
 * rows and signals, and CopyPixels converts them to straight colour later.
 */
#include "ckChromaKey.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <immintrin.h>

#include "neCompositor.h"

#include "yObserver.h"
#include "yRecord.h"

namespace {
// Takes channels in 0..1 and gives y in 0..1 and cb, cr in about -0.5..0.5, with grey at 0. Pure
// green gives y 0.587, cb -0.331 and cr -0.419.
inline void to_cbcr(float r, float g, float b, float* y, float* cb, float* cr) {
    *y = 0.299f * r + 0.587f * g + 0.114f * b;
    *cb = (b - *y) * 0.564f;
    *cr = (r - *y) * 0.713f;
}

bool frame_ok(const void* pixels, int32_t width, int32_t height, int32_t row_bytes, uint32_t encoding) {
    // The size limit also keeps the row-byte products below within int32_t.
    if (!pixels || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
    if (encoding == 'ARGB') return row_bytes >= width * 4;
    // Two pixels share four bytes, so an odd width still needs a whole last pair: width 5 needs 12
    // bytes.
    if (encoding == 'UYVY') return row_bytes >= ((width + 1) / 2) * 4;
    return false;
}

// Sum of (Cb, Cr) over the pixels of a rectangle (inclusive bounds, already clipped).
void sum_rect(const void* pixels, int32_t row_bytes, uint32_t encoding, long l, long t, long r, long b, double* scb,
              double* scr, long* n) {
    // Adds to the caller's sums and count without clearing them, so several rectangles can be
    // averaged together.
    for (long y = t; y <= b; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(pixels) + y * row_bytes;
        for (long x = l; x <= r; ++x) {
            float cb, cr;
            if (encoding == 'ARGB') {
                uint32_t c = reinterpret_cast<const uint32_t*>(row)[x];
                float yy;
                to_cbcr(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, &yy, &cb, &cr);
            } else {
                // Both pixels of a pair read the same chroma, so a pair wholly inside the
                // rectangle counts twice and one cut by its edge counts once.
                const uint8_t* pair = row + (x / 2) * 4;   // U Y0 V Y1
                cb = (pair[0] - 128) / 255.0f;
                cr = (pair[2] - 128) / 255.0f;
            }
            *scb += cb;
            *scr += cr;
            ++*n;
        }
    }
}
}  // namespace

// The key is pure green as to_cbcr computes it, rounded. The luma range covers everything, so
// chroma alone decides until a caller narrows it.
void ckChromaKey::Param_Defaults(ckParameters& out) {
    out = ckParameters();
    out.active = false;
    out.key_cb = -0.33f;
    out.key_cr = -0.42f;
    out.cutoff = 1.0f;
    out.black_clip = 0;
    out.low_threshold = 0;
    out.high_threshold = 255;
    out.source_encoding = 'ARGB';
    out.auto_configure = false;
}

// Averages chroma over the part of rect inside the frame; right and bottom are inclusive, so left
// == right is one column. Either output may be null.
long ckChromaKey::FindColorForRect(const void* pixels, int32_t width, int32_t height, int32_t row_bytes,
                                   uint32_t encoding, const yRect& rect, float* cb, float* cr) {
    if (!frame_ok(pixels, width, height, row_bytes, encoding)) return -22;
    long l = rect.left < 0 ? 0 : rect.left, t = rect.top < 0 ? 0 : rect.top;
    long r = rect.right >= width ? width - 1 : rect.right, b = rect.bottom >= height ? height - 1 : rect.bottom;
    // A rectangle wholly outside the frame, or an inverted one, ends here, so n is at least 1 in
    // the divisions below.
    if (l > r || t > b) return -22;
    double scb = 0, scr = 0;
    long n = 0;
    sum_rect(pixels, row_bytes, encoding, l, t, r, b, &scb, &scr, &n);
    if (cb) *cb = float(scb / n);
    if (cr) *cr = float(scr / n);
    return 0;
}

// Takes the key colour from the full-width bands at the top and bottom of the frame, where the
// backdrop is expected to show. Thresholds, black clip and the active flag keep their values; on
// -22 nothing in io changes.
long ckChromaKey::Param_AutoConfigure(ckParameters& io, const void* pixels, int32_t width, int32_t height,
                                      int32_t row_bytes, uint32_t encoding) {
    if (!frame_ok(pixels, width, height, row_bytes, encoding)) return -22;
    double scb = 0, scr = 0;
    long n = 0;
    // An eighth of the height each, 135 rows of 1080. Below 8 rows it is one row; in a frame of
    // one row both bands are that row, which leaves the average unchanged.
    const long band = height >= 8 ? height / 8 : 1;
    sum_rect(pixels, row_bytes, encoding, 0, 0, width - 1, band - 1, &scb, &scr, &n);
    sum_rect(pixels, row_bytes, encoding, 0, height - band, width - 1, height - 1, &scb, &scr, &n);
    io.key_cb = float(scb / n);
    io.key_cr = float(scr / n);
    io.cutoff = 1.0f;
    io.auto_configure = false;
    io.source_encoding = encoding;
    return 0;
}

// The alpha for one straight-colour pixel in floating point: 0 is keyed out, 255 is kept. Black
// clip plays no part here; key_pixel applies it to the colour.
uint32_t ckChromaKey::KeyAlpha(const ckParameters& p, uint32_t r, uint32_t g, uint32_t b) {
    float y, cb, cr;
    to_cbcr(r / 255.0f, g / 255.0f, b / 255.0f, &y, &cb, &cr);
    const int32_t luma = int32_t(y * 255.0f + 0.5f);
    // A pixel darker or brighter than the thresholds is kept whatever its hue; both limits are
    // inside the keyed range.
    if (luma < p.low_threshold || luma > p.high_threshold) return 255;
    const float d = std::sqrt((cb - p.key_cb) * (cb - p.key_cb) + (cr - p.key_cr) * (cr - p.key_cr));
    const float cutoff = p.cutoff < 0 ? 0 : (p.cutoff > 10 ? 10 : p.cutoff);
    // The cutoff sets the radius of the keyed disc and the outer quarter of it is the soft edge.
    // Cutoff 1 gives high 0.06 and low 0.045, so a distance of 0.05 gives alpha 85. Even cutoff 0
    // leaves high at 0.02, so high - low is never zero.
    const float high = 0.02f + 0.04f * cutoff;
    const float low = high * 0.75f;
    if (d <= low) return 0;
    if (d >= high) return 255;
    return uint32_t((d - low) / (high - low) * 255.0f + 0.5f);
}

// Precomputes KeyAlpha's distance ramp for all 65,536 chroma pairs. The parameters are kept as
// well, because the row kernels take the luma thresholds and black clip from them.
void ckKeyTable::Build(const ckParameters& p) {
    params_ = p;
    built_ = true;
    // Chroma only: the luma thresholds are checked a pixel.
    const float cutoff = p.cutoff < 0 ? 0 : (p.cutoff > 10 ? 10 : p.cutoff);
    const float high = 0.02f + 0.04f * cutoff, low = high * 0.75f;
    for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr) {
            // Index 128 stands for zero chroma, matching the offset key_pixel adds; a change to
            // either mapping must be made in both.
            const float dcb = (cb - 128) / 255.0f - p.key_cb, dcr = (cr - 128) / 255.0f - p.key_cr;
            const float d = std::sqrt(dcb * dcb + dcr * dcr);
            alpha_[cb][cr] = d <= low ? 0 : d >= high ? 255 : uint8_t((d - low) / (high - low) * 255.0f + 0.5f);
        }
}

// False before the first Build. The source encoding and auto_configure are left out because they
// do not change how a row is keyed; the thresholds and black clip count although the table bytes
// do not depend on them, since KeyRowsFrom reads them from the table.
bool ckKeyTable::IsFor(const ckParameters& p) const {
    return built_ && p.active == params_.active && p.key_cb == params_.key_cb && p.key_cr == params_.key_cr &&
           p.cutoff == params_.cutoff && p.black_clip == params_.black_clip &&
           p.low_threshold == params_.low_threshold && p.high_threshold == params_.high_threshold;
}

// Builds a whole table on each call; a caller keying many frames or row bands should keep a
// ckKeyTable and use the other overload.
void ckChromaKey::KeyRows(const ckParameters& p, uint32_t* pixels, int32_t width, int32_t row_words, int32_t y0,
                          int32_t y1) {
    ckKeyTable table;
    table.Build(p);
    KeyRows(table, pixels, width, row_words, y0, y1);
}

namespace {
// One premultiplied pixel keyed: integer BT.601 and one table look-up.
inline void key_pixel(const ckKeyTable& table, uint32_t clip, int32_t lo, int32_t hi, uint32_t* px) {
    const uint32_t c = *px;
    const uint32_t a = c >> 24;
    // An empty pixel has nothing to key, and the division by a below needs it gone.
    if (a == 0) return;
    int32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    if (a != 255) {
        // Back to straight colour for the distance.
        r = std::min<int32_t>(255, r * 255 / int32_t(a));
        // The limit of 255 covers words whose colour exceeds their alpha, which would otherwise
        // spill into the next channel.
        g = std::min<int32_t>(255, g * 255 / int32_t(a));
        b = std::min<int32_t>(255, b * 255 / int32_t(a));
    }
    // The weights add up to 256 and 128 rounds, so white stays 255 and luma needs no clamp.
    const int32_t luma = (77 * r + 150 * g + 29 * b + 128) >> 8;
    uint32_t k = 255;
    if (luma >= lo && luma <= hi) {
        // The weights add up to 0, so grey lands on 128. The clamp is needed: pure blue comes to
        // 256 and would index past the table row. Pure green gives cb 43 and cr 21, about 0.003
        // from the default key, and is keyed out.
        const int32_t cb = std::clamp(((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128, 0, 255);
        const int32_t cr = std::clamp(((128 * r - 107 * g - 21 * b + 128) >> 8) + 128, 0, 255);
        k = table.Alpha(uint32_t(cb), uint32_t(cr));
    }
    if (clip) {
        // Stretches clip..255 to 0..255: with clip 16, 16 becomes 0, 100 becomes 89 and 255 stays.
        // It runs after the key look-up, so it does not shift the distance, and it applies to kept
        // pixels too. The caller limits clip to 254, so the divisor is at least 1.
        auto lift = [clip](int32_t v) { return v <= int32_t(clip) ? 0 : (v - int32_t(clip)) * 255 / (255 - int32_t(clip)); };
        r = lift(r);
        g = lift(g);
        b = lift(b);
    } else if (k == 255 && a == 255) {
        return;   // kept as it is
    }
    // The key scales the pixel's own alpha, and the straight colour is premultiplied again by the
    // result. An opaque pixel with k 85 ends at alpha 85, and its red 255 becomes 85.
    const uint32_t na = (a * k + 127) / 255;
    auto m = [na](uint32_t v) { return (v * na + 127) / 255; };
    *px = na << 24 | m(uint32_t(r)) << 16 | m(uint32_t(g)) << 8 | m(uint32_t(b));
}

// w0 x b + w1 x g + w2 x r + 128 on eight pixels, one word each in pixel order, from their
// channels widened to 16 bits (lo: pixels 0 1 | 4 5, hi: 2 3 | 6 7).
__attribute__((target("avx2"))) inline __m256i mix_avx2(__m256i lo, __m256i hi, short wb, short wg, short wr) {
    // Bytes in memory are B, G, R, A, hence this weight order; the fourth weight of 0 drops alpha.
    // The horizontal add then joins the two halves of each pixel and brings the eight back into
    // order.
    const __m256i w = _mm256_setr_epi16(wb, wg, wr, 0, wb, wg, wr, 0, wb, wg, wr, 0, wb, wg, wr, 0);
    return _mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(lo, w), _mm256_madd_epi16(hi, w)), _mm256_set1_epi32(128));
}

// (v x k + 127) / 255 on 16-bit lanes (v, k 0..255): x / 255 is x x 0x8081 >> 23 below 65,536.
__attribute__((target("avx2"))) inline __m256i scale255_avx2(__m256i v, __m256i k) {
    // The largest value is 255 x 255 + 127 = 65,152, which still fits an unsigned 16-bit lane.
    const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, k), _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(short(0x8081))), 7);
}

// AVX2: eight pixels a step where all eight are opaque and there is no black clip (a camera or
// movie frame), the same integer maths as key_pixel; other steps go pixel by pixel.
// Copies from src to row (unless they are the same) and keys row, pixel by pixel.
void key_row_c(const ckKeyTable& table, uint32_t clip, int32_t lo, int32_t hi, const uint32_t* src, uint32_t* row,
               int32_t width) {
    // src and row must be the same row or not overlap at all, as memcpy requires.
    if (src != row) std::memcpy(row, src, size_t(width) * 4);
    for (int32_t x = 0; x < width; ++x) key_pixel(table, clip, lo, hi, row + x);
}

// Only for a black clip of 0: no step here lifts the channels, and key_pixel is called with 0.
__attribute__((target("avx2"))) void key_row_avx2(const ckKeyTable& table, int32_t lo, int32_t hi, const uint32_t* src,
                                                  uint32_t* row, int32_t width) {
    const bool copy = src != row;
    const __m256i c255 = _mm256_set1_epi32(255), amask = _mm256_set1_epi32(int(0xFF000000u));
    // AVX2 compares integers only with a strict greater-than, so the bounds are widened by one to
    // make lo and hi themselves count as inside.
    const __m256i half = _mm256_set1_epi32(128), lo1 = _mm256_set1_epi32(lo - 1), hi1 = _mm256_set1_epi32(hi + 1);
    const __m256i zero = _mm256_setzero_si256();
    const int* base = reinterpret_cast<const int*>(table.Data());
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        // The copy comes first because the steps below may leave the row untouched or key it in
        // place through key_pixel.
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), c);
        // A single pixel that is not opaque sends all eight to key_pixel, since the vector maths
        // does not undo premultiplication.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(c, amask), amask)) != -1) {
            for (int32_t i = 0; i < 8; ++i) key_pixel(table, 0, lo, hi, row + x + i);
            continue;
        }
        const __m256i clo = _mm256_unpacklo_epi8(c, zero), chi = _mm256_unpackhi_epi8(c, zero);
        const __m256i luma = _mm256_srai_epi32(mix_avx2(clo, chi, 29, 150, 77), 8);
        const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(luma, lo1), _mm256_cmpgt_epi32(hi1, luma));
        if (_mm256_testz_si256(in, in)) continue;   // all kept as they are
        const __m256i cb = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(mix_avx2(clo, chi, 128, -85, -43), 8), half), zero), c255);
        const __m256i cr = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(_mm256_srai_epi32(mix_avx2(clo, chi, -21, -107, 128), 8), half), zero), c255);
        // The same position as alpha_[cb][cr], 256 entries to a row.
        const __m256i idx = _mm256_or_si256(_mm256_slli_epi32(cb, 8), cr);
        // Aligned words of the table (never past its end), the byte picked by a shift.
        const __m256i words = _mm256_i32gather_epi32(base, _mm256_srli_epi32(idx, 2), 4);
        // The low two bits of the index choose the byte in its little-endian word: cb 43, cr 21 is
        // index 11,029, so word 2,757 shifted right by 8.
        const __m256i t = _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_slli_epi32(_mm256_and_si256(idx, _mm256_set1_epi32(3)), 3)), c255);
        // Pixels outside the luma range take 255, whatever the table says of their chroma.
        const __m256i k = _mm256_blendv_epi8(c255, t, in);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(k, c255)) == -1) continue;
        if (_mm256_testz_si256(k, k)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), zero);   // all keyed out
            continue;
        }
        // Every channel (alpha 255 too) scaled by its pixel's k, spread over the pixel's lanes.
        const __m256i kk = _mm256_or_si256(k, _mm256_slli_epi32(k, 16));
        // Alpha 255 scaled by k is exactly k, so the words come out premultiplied. Pack works
        // within 128-bit halves just as the unpack above did, so the pixels return to their
        // places.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x),
                            _mm256_packus_epi16(scale255_avx2(clo, _mm256_unpacklo_epi32(kk, kk)),
                                                scale255_avx2(chi, _mm256_unpackhi_epi32(kk, kk))));
    }
    // The last 0 to 7 pixels. With src equal to row the offset pointers are equal too, so nothing
    // is copied.
    key_row_c(table, 0, lo, hi, src + x, row + x, width - x);
}

// AVX-512 (F, BW): the same sixteen pixels a step.
// GCC 12's AVX-512 intrinsics start from an undefined vector, which it reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f,avx512bw"))) inline __m512i mix_avx512(__m512i r, __m512i g, __m512i b, int wr, int wg,
                                                                      int wb) {
    // Works on one channel per 32-bit lane, so unlike mix_avx2 it takes the channels already
    // separated, red first.
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(wr)),
                                             _mm512_mullo_epi32(g, _mm512_set1_epi32(wg))),
                            _mm512_add_epi32(_mm512_mullo_epi32(b, _mm512_set1_epi32(wb)), _mm512_set1_epi32(128)));
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i scale255_avx512(__m512i v, __m512i k) {
    // The product peaks at 65,152 x 0x8081, about 2.14 thousand million, so the low 32 bits hold
    // it whole and the shift must be the unsigned one.
    return _mm512_srli_epi32(
        _mm512_mullo_epi32(_mm512_add_epi32(_mm512_mullo_epi32(v, k), _mm512_set1_epi32(127)), _mm512_set1_epi32(0x8081)),
        23);
}

// As key_row_avx2, black clip must be 0. It hands its remainder to that kernel, so the processor
// must support AVX2 as well.
__attribute__((target("avx512f,avx512bw"))) void key_row_avx512(const ckKeyTable& table, int32_t lo, int32_t hi,
                                                                const uint32_t* src, uint32_t* row, int32_t width) {
    const bool copy = src != row;
    const __m512i c255 = _mm512_set1_epi32(255), amask = _mm512_set1_epi32(int(0xFF000000u));
    const __m512i half = _mm512_set1_epi32(128), lov = _mm512_set1_epi32(lo), hiv = _mm512_set1_epi32(hi);
    const __m512i zero = _mm512_setzero_si512(), three = _mm512_set1_epi32(3);
    const int* base = reinterpret_cast<const int*>(table.Data());
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i c = _mm512_loadu_si512(src + x);
        if (copy) _mm512_storeu_si512(row + x, c);
        if (_mm512_cmpeq_epi32_mask(_mm512_and_si512(c, amask), amask) != 0xFFFF) {
            for (int32_t i = 0; i < 16; ++i) key_pixel(table, 0, lo, hi, row + x + i);
            continue;
        }
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(c, 16), c255);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(c, 8), c255);
        const __m512i b = _mm512_and_si512(c, c255);
        const __m512i luma = _mm512_srai_epi32(mix_avx512(r, g, b, 77, 150, 29), 8);
        // Inclusive compares exist here, so the thresholds are used as they are.
        const __mmask16 in = _mm512_cmpge_epi32_mask(luma, lov) & _mm512_cmple_epi32_mask(luma, hiv);
        if (!in) continue;   // all kept as they are
        const __m512i cb = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(_mm512_srai_epi32(mix_avx512(r, g, b, -43, -85, 128), 8), half), zero), c255);
        const __m512i cr = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(_mm512_srai_epi32(mix_avx512(r, g, b, 128, -107, -21), 8), half), zero), c255);
        const __m512i idx = _mm512_or_si512(_mm512_slli_epi32(cb, 8), cr);
        // Aligned words of the table (never past its end), the byte picked by a shift.
        const __m512i words = _mm512_i32gather_epi32(_mm512_srli_epi32(idx, 2), base, 4);
        const __m512i t = _mm512_and_si512(_mm512_srlv_epi32(words, _mm512_slli_epi32(_mm512_and_si512(idx, three), 3)), c255);
        const __m512i k = _mm512_mask_blend_epi32(in, c255, t);
        if (_mm512_cmpeq_epi32_mask(k, c255) == 0xFFFF) continue;
        // The pixels are opaque, so k is the new alpha itself. When every k is 0 this gives zero
        // words, so that case needs no branch of its own.
        const __m512i out = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(k, 24), _mm512_slli_epi32(scale255_avx512(r, k), 16)),
                                            _mm512_or_si512(_mm512_slli_epi32(scale255_avx512(g, k), 8), scale255_avx512(b, k)));
        _mm512_storeu_si512(row + x, out);
    }
    // Up to 15 pixels remain: a row of 31 is done as 16 here, 8 by AVX2 and 7 one at a time.
    key_row_avx2(table, lo, hi, src + x, row + x, width - x);
}
#pragma GCC diagnostic pop
}  // namespace

// Per frame: no allocation, integer BT.601 and one table look-up a pixel (eight or sixteen at a
// time under AVX2 or AVX-512, when the compositor's kernels are at that level).
void ckChromaKey::KeyRows(const ckKeyTable& table, uint32_t* pixels, int32_t width, int32_t row_words, int32_t y0,
                          int32_t y1) {
    KeyRowsFrom(table, pixels, row_words, pixels, row_words, width, y0, y1);
}

// Copies and keys in one pass over each row. Row numbers apply to both buffers, y1 is exclusive,
// and only rows y0 to y1 - 1 of pixels are written while the table is only read. The active flag
// is not consulted; the caller decides whether to key.
void ckChromaKey::KeyRowsFrom(const ckKeyTable& table, uint32_t* pixels, int32_t row_words, const uint32_t* from,
                              int32_t from_words, int32_t width, int32_t y0, int32_t y1) {
    const ckParameters& p = table.Parameters();
    // 254 at most, so that 255 - clip in key_pixel cannot be zero.
    const uint32_t clip = uint32_t(p.black_clip < 0 ? 0 : (p.black_clip > 254 ? 254 : p.black_clip));
    const int32_t lo = p.low_threshold, hi = p.high_threshold;
    // Only the plain kernel applies black clip, so a nonzero clip forces it whatever the processor
    // offers.
    const int level = clip == 0 ? neCompositorLevel() : 0;
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = pixels + int64_t(y) * row_words;
        const uint32_t* src = from + int64_t(y) * from_words;
        if (level >= 3) key_row_avx512(table, lo, hi, src, row, width);
        else if (level == 2) key_row_avx2(table, lo, hi, src, row, width);
        else key_row_c(table, clip, lo, hi, src, row, width);
    }
}

// Writes the colour bytes as they stand and drops alpha, so premultiplied input shows darkened
// edges. row_words may exceed width; the padding is skipped.
long ckUtils::ARGB_Write_PPM(const char* path, const uint32_t* pixels, int32_t width, int32_t height,
                             int32_t row_words) {
    if (!path || !pixels || width < 1 || height < 1 || row_words < width) return -1;
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y)
        for (int32_t x = 0; x < width && ok; ++x) {
            const uint32_t c = pixels[int64_t(y) * row_words + x];
            const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            ok = std::fwrite(rgb, 1, 3, f) == 3;
        }
    // The file is closed even after a failed write, and the close result counts because buffered
    // bytes may be written only then. A failure can leave a partial file behind.
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

// Raw UYVY rows with no header and no padding, so the reader must know the size. An odd width is
// written as a whole last pair.
long ckUtils::UYVY_Write_YUV(const char* path, const uint8_t* data, int32_t width, int32_t height, int32_t row_bytes) {
    const int32_t bytes = ((width + 1) / 2) * 4;
    if (!path || !data || width < 1 || height < 1 || row_bytes < bytes) return -1;
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y) ok = std::fwrite(data + int64_t(y) * row_bytes, 1, size_t(bytes), f) == size_t(bytes);
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

// Drops a request nobody filled within its lifetime, so it cannot block later ones. Caller holds
// lock_, which is why the relaxed load is enough. True only for the call that drops it.
bool neChromaKeyFrame::expire(int64_t now_us) {
    if (requested_.load(std::memory_order_relaxed) && now_us - requested_at_ >= kRequestLifetime) {
        requested_.store(false, std::memory_order_release);
        config_ = 0;
        return true;
    }
    return false;
}

// One request at a time: false while an earlier one is still live, whose observer and
// configuration then stay. Times must come from the same clock as those given to Fill and
// IsPending.
bool neChromaKeyFrame::Request(long observer_id, int32_t config_id, int64_t now_us) {
    std::lock_guard<std::mutex> g(lock_);
    expire(now_us);
    if (requested_.load(std::memory_order_relaxed)) return false;
    // Makes WaitFilled wait for the new frame; the old pixels and size remain readable until Fill
    // replaces them.
    filled_ = false;
    observer_ = observer_id;
    config_ = config_id;
    requested_at_ = now_us;
    requested_.store(true, std::memory_order_release);
    return true;
}

// A frame already filled stays available. A thread in WaitFilled is not woken and waits until a
// later fill or its timeout.
void neChromaKeyFrame::Cancel() {
    std::lock_guard<std::mutex> g(lock_);
    requested_.store(false, std::memory_order_release);
    config_ = 0;
}

bool neChromaKeyFrame::IsPending(int64_t now_us) {
    std::lock_guard<std::mutex> g(lock_);
    expire(now_us);
    return requested_.load(std::memory_order_relaxed);
}

// Takes no time, so a request past its lifetime is still reported until another call expires it. 0
// means none.
int32_t neChromaKeyFrame::RequestedConfiguration() {
    std::lock_guard<std::mutex> g(lock_);
    return requested_.load(std::memory_order_relaxed) ? config_ : 0;
}

// Serves a request once: the first matching frame clears it, and later passes return false until
// the next Request. Frames of another configuration leave it pending.
bool neChromaKeyFrame::Fill(const uint32_t* premultiplied, int32_t width, int32_t height, int32_t row_words,
                            int32_t config_id, int64_t now_us) {
    long observer = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (expire(now_us)) return false;
        if (!requested_.load(std::memory_order_relaxed) || config_id != config_ || !premultiplied || width < 1 ||
            height < 1 || row_words < width)
            return false;
        // The rows as the pass has them: straight colour is made by the reader, off the pass.
        pixels_.resize(size_t(width) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(&pixels_[size_t(y) * size_t(width)], premultiplied + int64_t(y) * row_words, size_t(width) * 4);
        width_ = width;
        height_ = height;
        requested_.store(false, std::memory_order_release);
        config_ = 0;
        filled_ = true;
        // Taken under the lock for use after it, since a new Request may change observer_ once the
        // lock is released.
        observer = observer_;
    }
    // Signalled after the lock is released, so a woken reader can take it at once.
    filled_cv_.notify_all();
    // Observer 0 asks for no message. The pixels are stored before it is posted, so the receiver
    // can copy them straight away.
    if (observer) {
        auto* msg = new yRecord();
        msg->SetInt32('what', 'ckFr');
        msg->SetInt32('wdth', width);
        msg->SetInt32('hght', height);
        msg->SetInt32('rcid', config_id);
        yObserverHandler::PostNotification(observer, msg, 0);
    }
    return true;
}

bool neChromaKeyFrame::WaitFilled(long timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    // The condition covers spurious wake-ups and a fill that came before the wait. filled_ stays
    // true until the next Request, so repeated waits return at once.
    return filled_cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return filled_; });
}

// Each getter and CopyPixels locks on its own; a reader needing size and pixels of the same frame
// must fetch them all before another Fill can happen.
int32_t neChromaKeyFrame::Width() {
    std::lock_guard<std::mutex> g(lock_);
    return width_;
}

int32_t neChromaKeyFrame::Height() {
    std::lock_guard<std::mutex> g(lock_);
    return height_;
}

// The lock is held for the whole conversion, so a Fill arriving meanwhile waits for it.
void neChromaKeyFrame::CopyPixels(std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> g(lock_);
    out.resize(pixels_.size());
    for (size_t i = 0; i < pixels_.size(); ++i) {
        const uint32_t c = pixels_[i];
        const uint32_t a = c >> 24;
        if (a == 255 || a == 0) {
            out[i] = a ? c : 0;   // opaque words are straight already
            continue;
        }
        // Rounds to nearest, where key_pixel truncates: alpha 128 with channel 64 gives 128 here
        // and 127 there. The limit covers colour greater than its alpha.
        auto un = [a](uint32_t v) { return std::min(255u, (v * 255 + a / 2) / a); };
        out[i] = a << 24 | un((c >> 16) & 255) << 16 | un((c >> 8) & 255) << 8 | un(c & 255);
    }
}
