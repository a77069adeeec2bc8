/*
 * Keeps two pixel buffers per thread and lends them out by slot, replacing one only when a request
 * exceeds its size.
 */
#include "grScratch.h"
#include <cstdlib>
#include <cstring>

namespace {

struct buffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    ~buffer() { std::free(data); }
};

thread_local buffer t_buffers[2];

}  // namespace

grScratch grScratch::Get(int slot, int32_t width, int32_t height, bool clear)
{
    grScratch s;
    if (slot < 0 || slot > 1 || width <= 0 || height <= 0)
        return s;
    size_t need = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    buffer& b = t_buffers[slot];
    if (b.size < need) {
        void* p = nullptr;
        if (posix_memalign(&p, 64, need) != 0)
            return s;
        // Old pixels are not carried over, and pointers from earlier calls for this slot are dead
        // from here on.
        std::free(b.data);
        b.data = static_cast<uint8_t*>(p);
        b.size = need;
    }
    s.pixels = b.data;
    s.stride = width * 4;
    if (clear)
        std::memset(s.pixels, 0, need);
    return s;
}
