// Shared by the tools: a picture file (or the test picture) shown as an engine texture (256 x 256)
// under id and slot, and the read-back of a drawing into a picture file.
#pragma once
#include "grPicture.h"
#include "nuTextureManager.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Sets 256 x 256 straight ARGB pixels as the texture of id and slot; false when it cannot be made.
inline bool nu_tool_set_pixels(nuRenderDevice& device, nuD3DTextureManager& textures, const uint32_t* pixels, long id,
                               long slot)
{
    nuTexture* texture = nullptr;
    void* bits = nullptr;
    long pitch = 0;
    if (device.CreateTexture(256, 256, &texture) != 0 || texture->LockRect(&bits, &pitch) != 0) {
        if (texture)
            texture->Release();
        return false;
    }
    for (int y = 0; y < 256; ++y)
        std::memcpy(static_cast<uint8_t*>(bits) + y * pitch, &pixels[size_t(y) * 256], 1024);
    texture->UnlockRect();
    textures.SetTexture(id, slot, texture, nuTextureManager::kStraightAlpha, 256, 256, 1, 1);
    texture->Release();
    return true;
}

// False (nothing set) when the picture cannot be decoded or the texture made.
inline bool nu_tool_set_picture(nuRenderDevice& device, nuD3DTextureManager& textures, const char* path, long id,
                                long slot)
{
    std::vector<uint32_t> pixels(256 * 256);
    return nuTextureManager::DecodeImage256(path, pixels.data()) &&
           nu_tool_set_pixels(device, textures, pixels.data(), id, slot);
}

// The test picture for a screen without one: seven colour bars over a grey band, so that a
// screen's place, size and orientation show.
inline bool nu_tool_set_test_picture(nuRenderDevice& device, nuD3DTextureManager& textures, long id, long slot)
{
    static const uint32_t kBars[7] = {0xFFC0C0C0u, 0xFFC0C000u, 0xFF00C0C0u, 0xFF00C000u,
                                      0xFFC000C0u, 0xFFC00000u, 0xFF0000C0u};
    std::vector<uint32_t> pixels(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixels[size_t(y) * 256 + size_t(x)] = y < 192 ? kBars[x * 7 / 256] : (x < 128 ? 0xFF202020u : 0xFF808080u);
    return nu_tool_set_pixels(device, textures, pixels.data(), id, slot);
}

// True when some pixel of the read-back (ARGB words) is not fully transparent.
inline bool nu_tool_drew_anything(const void* bits, long width, long height, long stride)
{
    for (long y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(bits) + y * stride);
        for (long x = 0; x < width; ++x)
            if (row[x] >> 24)
                return true;
    }
    return false;
}

enum class nu_tool_written { picture, nothing_drawn, failed };

// Reads the device's target (width x height) back and writes it to path as a PNG (straight
// alpha); a picture with nothing drawn on it is not written.
inline nu_tool_written nu_tool_write_drawing(nuRenderDevice& device, long width, long height, const char* path)
{
    grPicture picture;
    void* bits = nullptr;
    long stride = 0;
    if (picture.Create(width, height, 0, nullptr) != 0 || picture.LockPixels(&bits, &stride) != 0)
        return nu_tool_written::failed;
    const bool read = device.ReadBack(bits, stride, false) == 0;
    const bool drawn = read && nu_tool_drew_anything(bits, width, height, stride);
    picture.UnlockPixels();
    if (!read)
        return nu_tool_written::failed;
    if (!drawn)
        return nu_tool_written::nothing_drawn;
    return picture.WriteToFile(path) == 0 ? nu_tool_written::picture : nu_tool_written::failed;
}
