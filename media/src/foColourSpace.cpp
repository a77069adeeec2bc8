/*
 * Works out bits per pixel and row sizes for pixel formats named by four-character codes, with
 * rows rounded up to 32 or 128 bytes.
 */
#include "foColourSpace.h"

namespace {
int32_t round_up(int64_t bytes, bool align128) {
    const int64_t step = align128 ? 128 : 32;
    // Exact multiples stay as they are; 303 bytes become 320 with step 32 and 384 with step 128.
    return int32_t((bytes + step - 1) / step * step);
}
}  // namespace

int32_t foColourSpace::BitsPerPixel(int32_t colour_space) {
    switch (uint32_t(colour_space)) {
        case '2vuy':
        case 'rgb6':
        case 'yuvs':
            return 16;
        case 'RGBA':
        case 'rgb ':
        case 'rgba':
            return 32;
        case 'YV12':
            return 12;
        case 'gry8':
        case 'rgb8':
            return 8;
        case 'rgb2':
            return 24;
        default:
            // An unknown code gives 0, which makes BytesPerRow() 0 as well.
            return 0;
    }
}

int32_t foColourSpace::BytesPerRowComponent(int32_t width, int32_t bytes_per_pixel, bool align128) {
    return round_up(int64_t(width) * bytes_per_pixel, align128);
}

int32_t foColourSpace::BytesPerRow(int32_t width, int32_t colour_space, bool align128) {
    // Multiplied before dividing, since YV12 has 12 bits: width 101 gives 1212 / 8 = 151 bytes,
    // rounded up to 160.
    return round_up(int64_t(width) * BitsPerPixel(colour_space) / 8, align128);
}

bool foColourSpace::IsYUVFormat(int32_t colour_space) {
    const uint32_t code = uint32_t(colour_space);
    return code == '2vuy' || code == 'YV12' || code == 'yuvs';
}
