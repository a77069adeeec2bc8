#include "uWindowSnapshot.h"

#include <cairo.h>

#include "nws.h"
#include "uWindow.h"
#include "ySaveStream.h"

long uWriteWindowPNG(uWindow* window, const char* path) {
    auto* w = dynamic_cast<uWindow_nws*>(window);
    nws::Bitmap bitmap;
    if (!w || !path || nws::Snapshot(w->Handle(), bitmap) != 0 || !bitmap.Valid()) return -1;
    ySaveStream out(path);
    auto put = [](void* s, const unsigned char* data, unsigned int n) {
        return static_cast<ySaveStream*>(s)->Write(reinterpret_cast<const char*>(data), n, nullptr) == 0
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
    };
    if (out.Open() != 0 || cairo_surface_write_to_png_stream(bitmap.Surface(), put, &out) != CAIRO_STATUS_SUCCESS ||
        out.Commit() != 0)
        return -1;
    return 0;
}
