// Premultiplied scratch pixels for one drawing operation: the calling thread's own buffer, grown when
// needed and kept, so that steady drawing allocates nothing.
#pragma once
#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

struct grScratch {
    uint8_t* pixels = nullptr;
    int32_t stride = 0;

    // The calling thread's scratch number `slot` (0 or 1) of at least width x height pixels, zeroed
    // over that area; null pixels when it cannot be had.
    static grScratch Get(int slot, int32_t width, int32_t height, bool clear);
};
