// The only two conversions between nws bitmaps (premultiplied) and grPicture (straight alpha).
#include "nws_internal.h"

#include "grPicture.h"

#include <cairo.h>

#include <cstring>

namespace nws {

// The result is built in a local bitmap and moved into out only at the end, so out keeps its old
// contents whenever -1 is returned.
long BitmapFromPicture(grPicture& picture, Bitmap& out) {
    long w = 0, h = 0;
    if (picture.GetBounds(&w, &h) != 0 || w <= 0 || h <= 0) return -1;
    Bitmap b{int32_t(w), int32_t(h)};
    if (!b.Valid()) return -1;
    void* pixels = nullptr;
    long stride = 0;
    if (picture.LockPixels(&pixels, &stride) != 0) return -1;
    cairo_surface_flush(b.Surface());
    unsigned char* dst = cairo_image_surface_get_data(b.Surface());
    int dst_stride = cairo_image_surface_get_stride(b.Surface());
    for (long y = 0; y < h; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(pixels) + y * stride);
        uint32_t* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride);
        for (long x = 0; x < w; ++x) {
            uint32_t v = s[x], a = v >> 24;
            uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, bl = v & 0xFF;
            if (a != 255) {
                // Each colour is scaled by alpha with rounding: 200 at alpha 128 gives (25600 +
                // 127) / 255 = 100. Opaque pixels skip this because it would not change them.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                bl = (bl * a + 127) / 255;
            }
            d[x] = a << 24 | r << 16 | g << 8 | bl;
        }
    }
    picture.UnlockPixels();
    // The pixels were written behind cairo's back, so cairo must be told before it draws from this
    // surface again.
    cairo_surface_mark_dirty(b.Surface());
    out = std::move(b);
    return 0;
}

// Writes straight into out, so a failed LockPixels returns -1 after out has already been created
// anew.
long PictureFromBitmap(const Bitmap& bitmap, grPicture& out) {
    if (!bitmap.Valid()) return -1;
    int32_t w = bitmap.Width(), h = bitmap.Height();
    if (out.Create(w, h, 0, nullptr) != 0) return -1;
    void* pixels = nullptr;
    long stride = 0;
    if (out.LockPixels(&pixels, &stride) != 0) return -1;
    cairo_surface_flush(bitmap.Surface());
    const unsigned char* src = cairo_image_surface_get_data(bitmap.Surface());
    int src_stride = cairo_image_surface_get_stride(bitmap.Surface());
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(src + y * src_stride);
        uint32_t* d = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(pixels) + y * stride);
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = s[x], a = v >> 24;
            uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (a == 0) {
                // Alpha 0 holds no colour to recover, and this branch keeps the division below
                // from dividing by zero.
                r = g = b = 0;
            } else if (a != 255) {
                // Rounding makes the round trip lossy: 100 at alpha 128 gives (25500 + 64) / 128 =
                // 199, where 200 went in. The cap covers a colour above its alpha: 120 at alpha
                // 100 would give 306.
                r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
            }
            d[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    out.UnlockPixels();
    return 0;
}

}  // namespace nws
