/*
 * Converts packed 4:2:2 and RGB pictures to opaque BGRA, draws a colour-bar picture carrying a
 * frame number, reads that number back, and fills buffers with a sine tone. The functions keep no
 * state between calls and share only constant tables. In the 4:2:2 path SSE2 handles groups of
 * eight pixels and a scalar loop finishes the row with the same matrix. The pattern's drawer and
 * reader rely on the same cell layout and digit shapes, so a change to either must suit both.
 */
#include "caConvert.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {

inline uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Per-value products of the BT.601 studio-range matrix, made once.
struct Yuv601 {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    Yuv601() {
        for (int i = 0; i < 256; ++i) {
            // Coefficients are scaled by 256. The 128 rounds the later >> 8 and sits only in the
            // luma term, because each channel adds that term once. Luma 235 gives 298 * 219 + 128
            // = 65390, and >> 8 makes it 255.
            y[i] = 298 * (i - 16) + 128;
            rv[i] = 409 * (i - 128);
            gu[i] = -100 * (i - 128);
            gv[i] = -208 * (i - 128);
            bu[i] = 516 * (i - 128);
        }
    }
};
// Filled during static initialisation, so caYUV422ToBGRA must not be called from another file's
// static initialiser, whose order is not fixed.
const Yuv601 k601;

}  // namespace

namespace {

// Eight pixels (16 bytes of 4:2:2) to 32 bytes of BGRA with SSE2. Products are taken with mulhi on
// values scaled by 128 and coefficients by 8, which gives x * k / 64: the scalar path's x * k / 256
// in quarter units.
inline void yuv422_8px(const uint8_t* s, uint8_t* d, bool uyvy) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i lo = _mm_set1_epi16(0x00FF);
    // Each 16-bit lane holds one luma and one chroma byte. Luma is the low byte in YUY2 order and
    // the high byte in UYVY order.
    __m128i y = uyvy ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, lo);
    __m128i uv = uyvy ? _mm_and_si128(v, lo) : _mm_srli_epi16(v, 8);
    // uv: U0 V0 U1 V1 U2 V2 U3 V3 -> U0 U0 U1 U1 ..., V0 V0 V1 V1 ...
    __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    // The factor 128 is as large as 16-bit lanes allow: luma reaches at most 239 * 128 = 30592,
    // and chroma stays between -16384 and 16256.
    y = _mm_slli_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), 7);
    u = _mm_slli_epi16(_mm_sub_epi16(u, _mm_set1_epi16(128)), 7);
    w = _mm_slli_epi16(_mm_sub_epi16(w, _mm_set1_epi16(128)), 7);
    // Sums in quarter units, then rounded: within 1 of the scalar path.
    const __m128i half = _mm_set1_epi16(2);
    // mulhi drops 16 bits, and 128 * 8 / 65536 is 1/64. Luma 235 gives 28032 * 2384 >> 16 = 1019;
    // adding 2 and shifting right by 2 gives 255. The rounding 2 is added here once because all
    // three channels start from yy.
    const __m128i yy = _mm_add_epi16(_mm_mulhi_epi16(y, _mm_set1_epi16(298 * 8)), half);
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(yy, _mm_mulhi_epi16(w, _mm_set1_epi16(409 * 8))), 2);
    const __m128i g = _mm_srai_epi16(_mm_add_epi16(yy, _mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(-100 * 8)),
                                                                     _mm_mulhi_epi16(w, _mm_set1_epi16(-208 * 8)))), 2);
    const __m128i b = _mm_srai_epi16(_mm_add_epi16(yy, _mm_mulhi_epi16(u, _mm_set1_epi16(516 * 8))), 2);
    // The unsigned saturating pack does the work of clamp8: negative sums become 0 and sums above
    // 255 become 255.
    const __m128i b8 = _mm_packus_epi16(b, b), g8 = _mm_packus_epi16(g, g), r8 = _mm_packus_epi16(r, r);
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8((char)0xFF));
    // Interleaving the B,G pairs with the R,A pairs gives B, G, R, A in memory, four pixels from
    // each half.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg, ra));
}

}  // namespace

void caYUV422ToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height,
                    bool uyvy) {
    // Byte offsets within a four-byte group of two pixels: Y0 U Y1 V, or U Y0 V Y1 when uyvy is
    // set.
    const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + row * src_stride;
        uint8_t* d = dst + row * dst_stride;
        int x = 0;
        // At width 1918 this runs 239 times and covers 1912 pixels; the scalar loop then does the
        // last three pairs.
        for (; x + 8 <= width; x += 8, s += 16, d += 32) yuv422_8px(s, d, uyvy);
        for (; x + 1 < width; x += 2, s += 4, d += 8) {
            // Both pixels of a pair share one U and one V, so the chroma terms are worked out
            // once.
            const int r = k601.rv[s[v]], g = k601.gu[s[u]] + k601.gv[s[v]], b = k601.bu[s[u]];
            const int a = k601.y[s[y0]], c = k601.y[s[y1]];
            d[0] = clamp8((a + b) >> 8);
            d[1] = clamp8((a + g) >> 8);
            d[2] = clamp8((a + r) >> 8);
            d[3] = 255;
            d[4] = clamp8((c + b) >> 8);
            d[5] = clamp8((c + g) >> 8);
            d[6] = clamp8((c + r) >> 8);
            d[7] = 255;
        }
    }
}

void caRGB24ToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height,
                   bool bgr) {
    // Green is the middle byte in both orders, so only the outer two swap.
    const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + row * src_stride;
        uint8_t* d = dst + row * dst_stride;
        for (int x = 0; x < width; ++x, s += 3, d += 4) {
            d[0] = s[bi];
            d[1] = s[1];
            d[2] = s[ri];
            d[3] = 255;
        }
    }
}

void caBGRXToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src + row * src_stride);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + row * dst_stride);
        // On little-endian x86 the top byte of the word is the fourth byte in memory, so the OR
        // forces alpha to 255 and leaves blue, green and red alone.
        for (int x = 0; x < width; ++x) d[x] = s[x] | 0xFF000000u;
    }
}

namespace {

// 5 x 7 digits, one row a byte, bit 4 the left cell.
const uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};
// kCell and kOrigin are used as pixels, kDigitPitch as cells: five for the digit and one as a gap.
// A digit thus advances 48 pixels, and eight digits end at 16 + 384 = 400.
constexpr int kCell = 8, kOrigin = 16, kDigitCount = 8, kDigitPitch = 6;  // cells
// 75% bars: white, yellow, cyan, green, magenta, red, blue (as B, G, R).
const uint8_t kBars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                             {191, 0, 191}, {0, 0, 191}, {191, 0, 0}};

// Clips at the right and bottom edges only, so cx and cy must not be negative. The smallest value
// the drawer passes is 16 - 8 = 8.
void fill_cell(uint8_t* bgra, long stride, int width, int height, int cx, int cy, uint8_t value) {
    for (int y = cy; y < cy + kCell && y < height; ++y)
        for (int x = cx; x < cx + kCell && x < width; ++x) {
            uint8_t* p = bgra + y * stride + x * 4;
            p[0] = p[1] = p[2] = value;
            p[3] = 255;
        }
}

}  // namespace

void caDrawTestPattern(uint8_t* bgra, long stride, int width, int height, int64_t frame_number) {
    for (int y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(bgra + y * stride);
        for (int x = 0; x < width; ++x) {
            // Maps x to bars 0 to 6: at width 700, x = 99 gives 0, 100 gives 1 and 699 gives 6.
            // Since x stays below width, the index cannot reach 7.
            const uint8_t* c = kBars[(int64_t)x * 7 / width];
            row[x] = 0xFF000000u | (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0];
        }
    }
    // Black box behind the number, digits in white, most significant first.
    int64_t n = frame_number < 0 ? 0 : frame_number;
    // Digits are taken from the right, least significant first. Only the low eight are drawn, so
    // 123456789 shows as 23456789, and smaller numbers get leading zeros.
    for (int d = kDigitCount - 1; d >= 0; --d) {
        const int digit = (int)(n % 10);
        n /= 10;
        // Rows and columns run one cell beyond the glyph to paint the black border. Column 5 of
        // one digit is the same cell as column -1 of the next, and both draw it black.
        for (int row = -1; row < 8; ++row)
            for (int col = -1; col < kDigitPitch; ++col) {
                const bool on = row >= 0 && row < 7 && col >= 0 && col < 5 && (kDigits[digit][row] >> (4 - col) & 1);
                fill_cell(bgra, stride, width, height, kOrigin + (d * kDigitPitch + col) * kCell, kOrigin + row * kCell,
                          on ? 255 : 0);
            }
    }
}

int64_t caReadTestPatternNumber(const uint8_t* bgra, long stride, int width, int height) {
    // The digits need at least 400 x 80 pixels; a smaller picture would be read outside its
    // bounds.
    if (width < kOrigin + kDigitCount * kDigitPitch * kCell || height < kOrigin + 8 * kCell) return -1;
    int64_t n = 0;
    for (int d = 0; d < kDigitCount; ++d) {
        uint8_t bits[7];
        for (int row = 0; row < 7; ++row) {
            bits[row] = 0;
            for (int col = 0; col < 5; ++col) {
                // Samples the centre of each cell, where blur from the edges matters least. The
                // first cell is read at (20, 20).
                const int x = kOrigin + (d * kDigitPitch + col) * kCell + kCell / 2;
                const int y = kOrigin + row * kCell + kCell / 2;
                const uint8_t* p = bgra + y * stride + x * 4;
                if ((p[0] + p[1] + p[2]) / 3 > 128) bits[row] |= (uint8_t)(1 << (4 - col));
            }
        }
        int found = -1;
        // All seven rows must match exactly, so a damaged cell normally gives -1 instead of a
        // wrong number.
        for (int k = 0; k < 10; ++k)
            if (std::memcmp(bits, kDigits[k], 7) == 0) found = k;
        if (found < 0) return -1;
        n = n * 10 + found;
    }
    return n;
}

void caFillTone(int16_t* out, long frames, int channels, int rate, double frequency, int64_t position) {
    const double step = 2.0 * M_PI * frequency / rate;
    const int64_t period = rate;  // the phase repeats every second for whole frequencies
    for (long i = 0; i < frames; ++i) {
        // Reducing the position modulo one second keeps the sine's argument small and precise on
        // long runs. The peak of 8191 is a quarter of full scale: at 441 Hz and 44100 Hz, frame 25
        // is a quarter cycle and reaches it.
        const int16_t s = (int16_t)std::lround(8191.0 * std::sin(step * (double)((position + i) % period)));
        for (int c = 0; c < channels; ++c) *out++ = s;
    }
}
