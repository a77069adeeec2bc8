/*
 * Vets picture sizes and builds the pixel store from them, over zeroed memory of its own or over a
 * caller's buffer. Both makers run the size check first and answer null when it refuses.
 */
#include "grBitmap.h"
#include "yTrace.h"
#include <cstring>
#include <new>

long grCheckPictureSize(int64_t width, int64_t height, const char* who)
{
    // The sides are tested before the product: 16384 x 4096 is exactly 2^26 pixels and passes,
    // 16384 x 16384 does not.
    if (width > 0 && height > 0 && width <= grMaxPictureSide && height <= grMaxPictureSide &&
        width * height <= grMaxPicturePixels)
        return 0;
    if (yTrace* t = yTrace::Default())
        t->TraceNote("%s -- picture size %ld x %ld refused (at most %ld per side, %ld pixels)\n", who,
                     static_cast<long>(width), static_cast<long>(height), static_cast<long>(grMaxPictureSide),
                     static_cast<long>(grMaxPicturePixels));
    return -1;
}

std::unique_ptr<grBitmap> grBitmap::Allocate(int32_t width, int32_t height)
{
    if (grCheckPictureSize(width, height, "grBitmap::Allocate") != 0)
        return nullptr;
    std::unique_ptr<grBitmap> b(new (std::nothrow) grBitmap);
    if (!b)
        return nullptr;
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    b->pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!b->pixels)
        return nullptr;
    // Set only once the memory exists, since it makes the destructor free it.
    b->owned = true;
    b->width = width;
    b->height = height;
    b->stride = width * 4;
    return b;
}

std::unique_ptr<grBitmap> grBitmap::Wrap(int32_t width, int32_t height, int32_t stride, void* pixels)
{
    // The size check runs first, so width * 4 is at most 65536 and cannot overflow.
    if (grCheckPictureSize(width, height, "grBitmap::Wrap") != 0 || !pixels || stride < width * 4)
        return nullptr;
    std::unique_ptr<grBitmap> b(new (std::nothrow) grBitmap);
    if (!b)
        return nullptr;
    b->pixels = static_cast<uint8_t*>(pixels);
    b->width = width;
    b->height = height;
    b->stride = stride;
    return b;
}
