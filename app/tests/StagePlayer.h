// A player of render ticker tests, the ticker tool and its benchmark: an engine theater whose aux
// container holds `layers` solid-colour layers (the first full-frame red, the others smaller,
// half transparent and offset), and a renderer list. Cues render the source event itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "kaRenderPlayer.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yRecord.h"

class StagePlayer : public kaRenderPlayer {
public:
    explicit StagePlayer(int layers = 1) {
        static const uint32_t colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
        stage = theater_.CreateAuxContainer();
        for (int i = 0; i < layers; ++i) {
            const int32_t track = 1000 + i;
            list_.InstallRenderer(new neSolidColourRenderer(colours[i % 6]), track, 0);
            int32_t id = 0;
            theater_.AddEvent(kneTypeSource, stage, &id, track, i);
            if (i == 0) continue;
            yAutoCriticalWrite lock(&theater_.Lock());
            yRecord* e = theater_.GetEvent(id);
            const float offset = 0.1f * float(i);
            e->SetFloatPoint(knePosActualCentre, yFloatPoint(offset - 0.25f, 0.25f - offset));
            e->SetFloatPoint(knePosActualSize, yFloatPoint(0.5f, 0.5f));
            e->SetFloat(knePosOpacity, 0.5f);
        }
    }
    ~StagePlayer() override { list_.RemoveAndDeleteAll(); }
    neRenderSession* CreateRenderSession(neBufferGroup* group, neOutputDevice* device, neSceneList* scenes,
                                         int32_t flags) override {
        return new neRenderSession(group, device, &theater_, &list_, scenes, flags);
    }
    neRendererList* RendererList() override { return &list_; }
    neTheater& Theater() override { return theater_; }
    long CueInAux(int32_t source_event, int64_t, int32_t* render_event) override {
        cues.fetch_add(1);
        *render_event = source_event;
        return 0;
    }
    int32_t stage = 0;
    std::atomic<int> cues{0};

private:
    neTheater theater_;
    neRendererList list_;
};
