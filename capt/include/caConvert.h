// Pixel conversions from capture formats to 32-bit BGRA (memory order B, G, R, A; alpha 255), and
// the test pattern the test devices draw. No allocation, no locks; any thread.
#pragma once
#include <cstdint>

// 4:2:2 packed YUV (BT.601, studio range) to BGRA; uyvy picks U Y V Y order over Y U Y V.
// Width is rounded down to even.
void caYUV422ToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height,
                    bool uyvy);
// 24-bit RGB (bgr: memory order B, G, R) to BGRA.
void caRGB24ToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height,
                   bool bgr);
// 32-bit B, G, R, X to BGRA (alpha set to 255).
void caBGRXToBGRA(const uint8_t* src, long src_stride, uint8_t* dst, long dst_stride, int width, int height);

// Colour bars with the frame number in big blocks (8 x 8 pixel cells, 5 x 7 cells a digit, top
// left at (16, 16)).
void caDrawTestPattern(uint8_t* bgra, long stride, int width, int height, int64_t frame_number);
// Reads the number back from a frame drawn by caDrawTestPattern; -1 when it cannot.
int64_t caReadTestPatternNumber(const uint8_t* bgra, long stride, int width, int height);
// 16-bit interleaved tone of frequency at rate, starting at frame `position`; amplitude a quarter of
// full scale. Every channel carries the same sample.
void caFillTone(int16_t* out, long frames, int channels, int rate, double frequency, int64_t position);
