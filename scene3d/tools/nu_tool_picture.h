// Shared by the tools: a picture file shown as an engine texture (256 x 256) under id and slot.
#pragma once
#include "nuTextureManager.h"

#include <cstdint>
#include <cstring>
#include <vector>

// False (nothing set) when the picture cannot be decoded or the texture made.
inline bool nu_tool_set_picture(nuRenderDevice& device, nuD3DTextureManager& textures, const char* path, long id,
                                long slot)
{
    std::vector<uint32_t> pixels(256 * 256);
    nuTexture* texture = nullptr;
    void* bits = nullptr;
    long pitch = 0;
    if (!nuTextureManager::DecodeImage256(path, pixels.data()) || device.CreateTexture(256, 256, &texture) != 0 ||
        texture->LockRect(&bits, &pitch) != 0) {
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
