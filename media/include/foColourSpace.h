// Pixel-format helpers over four-character colour-space codes. All static, thread-safe.
#pragma once
#include <cstdint>

class foColourSpace {
public:
    // 16 '2vuy' 'rgb6' 'yuvs'; 32 'RGBA' 'rgb ' 'rgba'; 12 'YV12'; 8 'gry8' 'rgb8'; 24 'rgb2';
    // 0 for any other code.
    static int32_t BitsPerPixel(int32_t colour_space);
    // width * bytes per pixel rounded up to a multiple of 32 (of 128 with align128).
    static int32_t BytesPerRowComponent(int32_t width, int32_t bytes_per_pixel, bool align128);
    // width * BitsPerPixel / 8 (integer division), rounded up to a multiple of 32 (128).
    static int32_t BytesPerRow(int32_t width, int32_t colour_space, bool align128);
    // '2vuy', 'YV12' and 'yuvs'.
    static bool IsYUVFormat(int32_t colour_space);
};
