// A 64 x 36 offscreen stage for render tests: a theater, a renderer list, a session and helpers
// that build event trees by hand and read back pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ckChromaKey.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neChromaKeyAccessor.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yRecord.h"

inline constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

struct RenderStage {
    static constexpr int32_t W = 64, H = 36;
    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    neBufferGroup* group = nullptr;
    neOffscreenVideoDevice* device = nullptr;
    neRenderSession* session = nullptr;
    int32_t stage = 0;   // an aux container drawn by default
    int32_t next_track = 1000;

    RenderStage() {
        nePlatform::CreateVideoBufferGroup(&group, 0);
        device = neOffscreenVideoDevice::Make(group, W, H);
        session = new neRenderSession(group, device, &theater, &list, &scenes, kneSessionLive);
        stage = theater.CreateAuxContainer();
    }
    ~RenderStage() {
        delete session;
        list.RemoveAndDeleteAll();
        device->Release();
        group->Release();
    }

    // A renderer under a new track id; the id.
    int32_t install(neRenderer* r, int32_t asset = 0) {
        const int32_t track = next_track++;
        list.InstallRenderer(r, track, asset);
        return track;
    }
    int32_t colour(uint32_t argb) { return install(new neSolidColourRenderer(argb)); }

    // A source event under parent drawing track, with z-order and optional placement.
    int32_t source(int32_t parent, int32_t track, int32_t z = 0) {
        int32_t id = 0;
        theater.AddEvent(kneTypeSource, parent, &id, track, z);
        return id;
    }
    int32_t container(int32_t parent, int32_t z = 0, int32_t type = kneTypeContainer) {
        int32_t id = 0;
        theater.AddEvent(type, parent, &id, 0, z);
        return id;
    }
    // A type-3 transition in layer between out and in, running from start for duration (flag 4).
    int32_t transition(int32_t layer, int32_t out, int32_t in, int64_t start, int64_t duration) {
        int32_t t = 0;
        theater.AddEvent(kneTypeTransition, layer, &t);
        const int32_t pair[2] = {out, in};
        theater.AssociateEvents(t, 2, pair);
        theater.StartAction(t, start, duration, 4);
        return t;
    }
    // Actual placement (frame fractions) and the other position keys on an event.
    void place(int32_t id, float cx, float cy, float w, float h, float opacity = 1.0f) {
        yAutoCriticalWrite lock(&theater.Lock());
        yRecord* e = theater.GetEvent(id);
        e->SetFloatPoint(knePosActualCentre, yFloatPoint(cx, cy));
        e->SetFloatPoint(knePosActualSize, yFloatPoint(w, h));
        e->SetFloat(knePosOpacity, opacity);
    }
    template <class Edit>
    void edit(int32_t id, Edit edit) {
        yAutoCriticalWrite lock(&theater.Lock());
        edit(*theater.GetEvent(id));
    }

    // One pass at time t of event (0: the stage); the presented frame.
    std::vector<uint32_t> frame(int64_t t = 1, int32_t event = -1, int32_t flags = 0) {
        session->SetTime(t);
        EXPECT_EQ(0, session->PrepareRender(flags, event < 0 ? stage : event));
        EXPECT_EQ(0, session->Render());
        std::vector<uint32_t> px(size_t(W) * H);
        EXPECT_EQ(0, device->CopyLastFrame(px.data(), W, H));
        return px;
    }
    static uint32_t at(const std::vector<uint32_t>& px, int32_t x, int32_t y) { return px[size_t(y) * W + x]; }

    // Keys channel on the colour key_argb (cutoff 1) through a chroma key event under it; the
    // configuration's id.
    int32_t key(int32_t channel, uint32_t key_argb) {
        neChromaKeyAccessor config;
        EXPECT_EQ(0, config.Create(&theater, "keyed"));
        ckParameters p;
        ckChromaKey::Param_Defaults(p);
        EXPECT_EQ(0, ckChromaKey::FindColorForRect(&key_argb, 1, 1, 4, 'ARGB', yRect(0, 0, 0, 0), &p.key_cb, &p.key_cr));
        p.active = true;
        config.SetParameters(p);
        int32_t k = 0;
        theater.AddEvent(kneTypeChromaKey, channel, &k, 0, -10000000);
        edit(k, [&](yRecord& e) { e.SetInt32(kneChromaKeyID, config.ConfigID()); });
        return config.ConfigID();
    }
};

// Colours equal within tol per channel.
inline ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tol = 1) {
    for (int s = 0; s < 32; s += 8) {
        const int a = int(actual >> s & 255), e = int(expected >> s & 255);
        if (std::abs(a - e) > tol)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " != 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

inline uint32_t Mix(uint32_t a, uint32_t b, double p) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const double v = (a >> s & 255) * (1 - p) + (b >> s & 255) * p;
        out |= uint32_t(v + 0.5) << s;
    }
    return out;
}

// Straight colours of GreenScreen: the screen and what stands in front of it.
inline constexpr uint32_t kScreenGreen = 0xFF00C000u, kFrontRed = 0xFFE02020u;

// A stage-sized picture: green, a red block in the middle (x 16..47, y 8..27); with ramp its
// bottom six rows go from the green to the red across (a key's soft band lies on the way).
inline std::vector<uint32_t> GreenScreen(bool ramp = false) {
    constexpr int32_t W = RenderStage::W, H = RenderStage::H;
    std::vector<uint32_t> px(size_t(W) * H, kScreenGreen);
    for (int32_t y = 8; y < 28; ++y)
        for (int32_t x = 16; x < 48; ++x) px[size_t(y) * W + x] = kFrontRed;
    for (int32_t y = H - 6; ramp && y < H; ++y)
        for (int32_t x = 0; x < W; ++x) px[size_t(y) * W + x] = Mix(kScreenGreen, kFrontRed, double(x) / (W - 1));
    return px;
}
