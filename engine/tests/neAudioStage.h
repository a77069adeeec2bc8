// An audio stage for mixer and consumer tests: a theater, a renderer list, an audio group without
// a card ("none"), an audio device and an audio session, with helpers that build event trees.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "neAudioDevice.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yRecord.h"

struct AudioStage {
    neTheater theater;
    neRendererList list;
    neAudioBufferGroup* group = nullptr;
    neAudioOutputDevice* device = nullptr;
    neRenderSession* session = nullptr;
    int32_t stage = 0;
    int32_t next_track = 2000;

    explicit AudioStage(const char* pcm = "none") {
        group = new neAudioBufferGroup(pcm);
        group->MakeAudioOutputDevice(&device);
        session = new neRenderSession(group, device, &theater, &list, nullptr, kneSessionLive);
        stage = theater.CreateAuxContainer();
    }
    ~AudioStage() {
        delete session;
        list.RemoveAndDeleteAll();
        device->Release();
        group->Release();
    }
    int32_t install(neRenderer* r) {
        const int32_t track = next_track++;
        list.InstallRenderer(r, track, 0);
        return track;
    }
    // A running source (started at time 1) of track under parent.
    int32_t source(int32_t parent, int32_t track) {
        int32_t id = 0;
        theater.AddEvent(kneTypeSource, parent, &id, track, 0);
        theater.StartAction(id, 1, 0, 0);
        return id;
    }
    int32_t container(int32_t parent) {
        int32_t id = 0;
        theater.AddEvent(kneTypeContainer, parent, &id, 0, 0);
        return id;
    }
    template <class Edit>
    void edit(int32_t id, Edit edit) {
        yAutoCriticalWrite lock(&theater.Lock());
        edit(*theater.GetEvent(id));
    }
    // One audio pass at t; the presented block (after the device volume).
    std::vector<int16_t> block(int64_t t, int32_t flags = 0) {
        session->SetTime(t);
        EXPECT_EQ(0, session->PrepareRender(flags, stage));
        EXPECT_EQ(0, session->Render());
        const auto* p = reinterpret_cast<const int16_t*>(device->LastBlock().Pixels());
        return std::vector<int16_t>(p, p + kneAudioBlockFrames * 2);
    }
    static int Peak(const std::vector<int16_t>& b, int channel) {
        int m = 0;
        for (size_t i = size_t(channel); i < b.size(); i += 2) m = std::max(m, std::abs(int(b[i])));
        return m;
    }
};

// Local time t (theater units) of a source started at 1, as a 48 kHz sample.
inline int64_t SampleAtTime(int64_t t) { return (t - 1) * kneAudioRate / 1000000; }
