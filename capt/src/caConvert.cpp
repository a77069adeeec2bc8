#include "caConvert.h"

#include <cmath>
#include <cstring>

namespace {

inline uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Per-value products of the BT.601 studio-range matrix, made once.
struct Yuv601 {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    Yuv601() {
        for (int i = 0; i < 256; ++i) {
            y[i] = 298 * (i - 16) + 128;
            rv[i] = 409 * (i - 128);
            gu[i] = -100 * (i - 128);
            gv[i] = -208 * (i - 128);
            bu[i] = 516 * (i - 128);
        }
    }
};
const Yuv601 k601;

}  // namespace

void caYUV422ToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height,
                    bool uyvy) {
    const int y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = src + row * src_stride;
        uint8_t* d = dst + row * dst_stride;
        for (int x = 0; x + 1 < width; x += 2, s += 4, d += 8) {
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
constexpr int kCell = 8, kOrigin = 16, kDigitCount = 8, kDigitPitch = 6;  // cells
// 75% bars: white, yellow, cyan, green, magenta, red, blue (as B, G, R).
const uint8_t kBars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                             {191, 0, 191}, {0, 0, 191}, {191, 0, 0}};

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
            const uint8_t* c = kBars[(int64_t)x * 7 / width];
            row[x] = 0xFF000000u | (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0];
        }
    }
    // Black box behind the number, digits in white, most significant first.
    int64_t n = frame_number < 0 ? 0 : frame_number;
    for (int d = kDigitCount - 1; d >= 0; --d) {
        const int digit = (int)(n % 10);
        n /= 10;
        for (int row = -1; row < 8; ++row)
            for (int col = -1; col < kDigitPitch; ++col) {
                const bool on = row >= 0 && row < 7 && col >= 0 && col < 5 && (kDigits[digit][row] >> (4 - col) & 1);
                fill_cell(bgra, stride, width, height, kOrigin + (d * kDigitPitch + col) * kCell, kOrigin + row * kCell,
                          on ? 255 : 0);
            }
    }
}

int64_t caReadTestPatternNumber(const uint8_t* bgra, long stride, int width, int height) {
    if (width < kOrigin + kDigitCount * kDigitPitch * kCell || height < kOrigin + 8 * kCell) return -1;
    int64_t n = 0;
    for (int d = 0; d < kDigitCount; ++d) {
        uint8_t bits[7];
        for (int row = 0; row < 7; ++row) {
            bits[row] = 0;
            for (int col = 0; col < 5; ++col) {
                const int x = kOrigin + (d * kDigitPitch + col) * kCell + kCell / 2;
                const int y = kOrigin + row * kCell + kCell / 2;
                const uint8_t* p = bgra + y * stride + x * 4;
                if ((p[0] + p[1] + p[2]) / 3 > 128) bits[row] |= (uint8_t)(1 << (4 - col));
            }
        }
        int found = -1;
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
        const int16_t s = (int16_t)std::lround(8191.0 * std::sin(step * (double)((position + i) % period)));
        for (int c = 0; c < channels; ++c) *out++ = s;
    }
}
