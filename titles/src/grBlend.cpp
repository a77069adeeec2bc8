/*
 * Converts plain ARGB to premultiplied and composites premultiplied pixels onto plain ones. Both
 * blends go through one per-pixel function, which weighs the colours by alpha and divides the
 * resulting alpha out again, so the destination stays plain. Strides are in bytes, so rows may
 * carry padding.
 */
#include "grBlend.h"

namespace {

// s is premultiplied; d and the result are plain.
inline uint32_t over(uint32_t s, uint32_t d)
{
    uint32_t sa = s >> 24;
    if (sa == 0)
        return d;
    uint32_t da = d >> 24;
    if (sa == 255 || da == 0) {
        if (sa == 255)
            return s;
        // Over transparent: the source's plain colour.
        uint32_t r = (((s >> 16) & 0xff) * 255 + sa / 2) / sa;
        uint32_t g = (((s >> 8) & 0xff) * 255 + sa / 2) / sa;
        uint32_t b = ((s & 0xff) * 255 + sa / 2) / sa;
        // The clamp covers a colour larger than its alpha. 0x80800000 gives red (128 * 255 + 64) /
        // 128 = 255, so 0x80FF0000.
        return sa << 24 | (r > 255 ? 255 : r) << 16 | (g > 255 ? 255 : g) << 8 | (b > 255 ? 255 : b);
    }
    // In units of 1/255^2 for alpha and 1/255^3 for premultiplied colour.
    uint32_t keep = da * (255 - sa);
    // 0x80800000 over opaque blue 0xFF0000FF: keep = 255 * 127 = 32385 and a2 = 65025, so alpha is
    // 255, red 128 and blue 127. a2 cannot be zero here because sa is at least 1.
    uint32_t a2 = sa * 255 + keep;
    uint32_t outA = (a2 + 127) / 255;
    auto chan = [&](int shift) {
        uint64_t c = static_cast<uint64_t>((s >> shift) & 0xff) * 65025 + static_cast<uint64_t>((d >> shift) & 0xff) * keep;
        uint64_t v = (c + a2 / 2) / a2;
        return static_cast<uint32_t>(v > 255 ? 255 : v);
    };
    return outA << 24 | chan(16) << 16 | chan(8) << 8 | chan(0);
}

}  // namespace

void grBlendOver(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src + static_cast<int64_t>(y) * srcStride);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<int64_t>(y) * dstStride);
        for (int32_t x = 0; x < width; ++x)
            if (s[x])
                d[x] = over(s[x], d[x]);
    }
}

void grPremultiply(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src + static_cast<int64_t>(y) * srcStride);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<int64_t>(y) * dstStride);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p = s[x];
            uint32_t a = p >> 24;
            if (a == 255) {
                d[x] = p;
            } else if (a == 0) {
                d[x] = 0;
            } else {
                // Rounded division by 255 without dividing: c = 255, a = 128 gives t = 32768, then
                // (32768 + 128) >> 8 = 128.
                auto m = [a](uint32_t c) { uint32_t t = c * a + 128; return (t + (t >> 8)) >> 8; };
                d[x] = a << 24 | m((p >> 16) & 0xff) << 16 | m((p >> 8) & 0xff) << 8 | m(p & 0xff);
            }
        }
    }
}

void grBlendFillOver(uint32_t premul, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height)
{
    if (!premul)
        return;
    // One colour over runs of equal pixels (a cleared or filled background): blend each run once.
    uint32_t lastIn = 0, lastOut = over(premul, 0);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + static_cast<int64_t>(y) * dstStride);
        for (int32_t x = 0; x < width; ++x) {
            // lastIn and lastOut start as a matching pair for a clear pixel and carry over from
            // row to row.
            if (d[x] != lastIn) {
                lastIn = d[x];
                lastOut = over(premul, lastIn);
            }
            d[x] = lastOut;
        }
    }
}

uint32_t grPremultiplyOne(uint32_t argb)
{
    uint32_t out;
    grPremultiply(reinterpret_cast<const uint8_t*>(&argb), 4, reinterpret_cast<uint8_t*>(&out), 4, 1, 1);
    return out;
}
