// A document-like stage for icon tests: the asset fixture (test mold, engine renderers, theater,
// player), a video buffer group and an icon maker set up with two sample pictures of one colour
// each (A red, B blue) and a third (green).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AssetFixture.h"
#include "AssetRecords.h"
#include "grPicture.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "neBuffer.h"
#include "nePlatform.h"
#include "yColor.h"

constexpr uint32_t kIconRed = 0xFFFF0000u, kIconBlue = 0xFF0000FFu, kIconGreen = 0xFF00FF00u;

struct IconDocument {
    AssetDocument doc;
    neBufferGroup* group = nullptr;
    std::unique_ptr<kaSceneList> scenes;   // set up by SetupWithScenes; outlives the maker
    kaIconMaker maker;
    int colours = 0;

    explicit IconDocument(bool set_up = true) {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        if (set_up) {
            EXPECT_EQ(0, Setup());
        }
    }
    ~IconDocument() {
        if (group) group->Release();
    }
    long Setup() {
        const std::vector<std::string> builtins = {Picture("A.png", kIconRed), Picture("B.png", kIconBlue),
                                                   Picture("C.png", kIconGreen)};
        return maker.Setup(doc.assets, builtins, group, doc.player, scenes.get());
    }
    // Set up over the delivered scene list and the group's 3D (construct with set_up false, after
    // forcing the software renderer).
    long SetupWithScenes() {
        if (doc.assets->LoadResourceList(CORVANE_RSRC_DIR "/scene_list.xml", false, CORVANE_RSRC_DIR) != 0) return -1;
        scenes = std::make_unique<kaSceneList>(*doc.assets, group);
        return Setup();
    }
    std::string Picture(const std::string& name, uint32_t argb) {
        const std::string p = doc.folder.File(name);
        write_picture(p, 64, 36, argb);
        return p;
    }
    // An asset of one solid colour below the asset root.
    long Colour(uint32_t argb) {
        yRecord d = ColourAssetRecord(argb);
        d.SetCString('runi', ("colour_" + std::to_string(++colours)).c_str());
        long id = 0;
        EXPECT_EQ(0, doc.assets->AddAssetFromRecord(d, &id, nullptr, doc.assets->AssetRootID(), true));
        return id;
    }
    // A shot of one colour; its asset id (event id in *event).
    long ColourShot(uint32_t argb, int32_t* event = nullptr) {
        kaEventAccessor s;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(s, *doc.player, Colour(argb), 0, 2));
        long asset = 0;
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(*doc.assets, "shot", "colour", s.EventID(), nullptr, false, &asset));
        s.SetSourceID(int32_t(asset));
        kaShotUtils::RefreshShotTrackCounts(*doc.assets, asset, s);
        if (event) *event = s.EventID();
        return asset;
    }
};

// Pixel (x, y) of a picture of the icon size.
inline uint32_t icon_pixel(grPicture* p, long x, long y) {
    void* px = nullptr;
    long stride = 0;
    if (!p || p->LockPixels(&px, &stride) != 0) return 0;
    const uint32_t c = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(px) + y * stride)[x];
    p->UnlockPixels();
    return c;
}

// True when the colours are within tolerance per channel.
inline bool near_colour(uint32_t a, uint32_t b, int tolerance = 24) {
    for (int s = 0; s < 32; s += 8) {
        const int d = int((a >> s) & 255) - int((b >> s) & 255);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}
