// The frame-number pattern of test movies: the number's 12 bits as a 4 x 3 grid of large black and
// white blocks (first bit top left), which survives compression and scaling.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

inline constexpr int kQTPatternColumns = 4;
inline constexpr int kQTPatternRows = 3;

// BGRA; every pixel gets the given alpha.
inline void QTDrawFrameNumber(uint8_t* bgra, int width, int height, int stride, int number, uint8_t alpha = 255) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgra + static_cast<size_t>(y) * stride;
        int r = y * kQTPatternRows / height;
        for (int x = 0; x < width; ++x) {
            int c = x * kQTPatternColumns / width;
            int bit = r * kQTPatternColumns + c;
            uint8_t v = ((number >> bit) & 1) ? 255 : 0;
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = alpha;
        }
    }
}

// The number drawn in a BGRA frame, or -1 when a block is neither black nor white.
inline int QTReadFrameNumber(const uint8_t* bgra, int width, int height, int stride) {
    int number = 0;
    for (int r = 0; r < kQTPatternRows; ++r)
        for (int c = 0; c < kQTPatternColumns; ++c) {
            int cx = (2 * c + 1) * width / (2 * kQTPatternColumns);
            int cy = (2 * r + 1) * height / (2 * kQTPatternRows);
            int sum = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const uint8_t* p = bgra + static_cast<size_t>(cy + dy) * stride + (cx + dx) * 4;
                    sum += (p[0] + p[1] + p[2]) / 3;
                    ++n;
                }
            int v = sum / n;
            if (v > 64 && v < 192) return -1;
            if (v >= 192) number |= 1 << (r * kQTPatternColumns + c);
        }
    return number;
}

// A tone of the given frequency as 16-bit interleaved PCM, starting at sample index first.
inline void QTDrawTone(int16_t* out, int samples, int channels, int rate, double frequency, int64_t first) {
    for (int i = 0; i < samples; ++i) {
        double v = std::sin(2.0 * M_PI * frequency * static_cast<double>(first + i) / rate) * 0.5;
        for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v * 32767);
    }
}
