// The pixel store behind a grPicture: 32-bit ARGB words (B, G, R, A in memory), not premultiplied.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

struct grBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;        // bytes per row
    uint8_t* pixels = nullptr;
    bool owned = false;        // pixels were allocated here (else the caller's memory)

    grBitmap() = default;
    grBitmap(const grBitmap&) = delete;
    grBitmap& operator=(const grBitmap&) = delete;
    ~grBitmap() { if (owned) std::free(pixels); }

    uint32_t* Row(int32_t y) const { return reinterpret_cast<uint32_t*>(pixels + static_cast<int64_t>(y) * stride); }

    // A zeroed bitmap of its own memory; null when the size is out of bounds or memory runs out.
    static std::unique_ptr<grBitmap> Allocate(int32_t width, int32_t height);
    // A bitmap over a caller's memory (not freed here).
    static std::unique_ptr<grBitmap> Wrap(int32_t width, int32_t height, int32_t stride, void* pixels);
};

// Bounds on decoded and created pictures, checked before any allocation.
constexpr int32_t grMaxPictureSide = 16384;
constexpr int64_t grMaxPicturePixels = int64_t(1) << 26;   // 64 Mpixels, 256 MiB

// 0 when a picture of that size may be made; -1 (with a trace line naming `who`) otherwise.
long grCheckPictureSize(int64_t width, int64_t height, const char* who);
