// The live pass at 1280 x 720 (five layers) with two output runs recording vs. none: each
// iteration is one paced render pass of the live ticker (compose, present, and with the runs the
// copy of the frame for the video consumer). The runs write through the recording test plug-in,
// whose writes are cheap, so the figure is the cost the outputs add to the ticker thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "StagePlayer.h"
#include "TestFolder.h"
#include "foClock.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "yRecord.h"

namespace {

yRecord VideoSettings() {
    yRecord settings("movie");
    settings.SetCString("format", "Recording");
    auto* t = new foMediaRecord(kfoVideo);
    t->SetTimescale(3000);
    t->SetWidth(1280);
    t->SetHeight(720);
    t->SetEnabled(true);
    settings.AddChild(t);
    return settings;
}

void BM_LivePass1280x720(benchmark::State& state) {
    const int runs = int(state.range(0));
    jigManager manager;
    manager.LoadFromPath(CORVANE_TEST_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    TestFolder out;
    StagePlayer player(5);
    neBufferGroup* group = nullptr;
    nePlatform::CreateVideoBufferGroup(&group, 0);
    neOffscreenVideoDevice* device = neOffscreenVideoDevice::Make(group, 1280, 720);
    auto* clock = new foSystemClock(30.0);  // never started: the benchmark makes the passes
    kaRenderTickers block;
    kaRenderTickers::Init(&block);
    kaRenderTickers::Setup(&block, &player, 0, group, device, nullptr, nullptr, clock, nullptr, nullptr);
    block.video_ticker->SetEventID(player.stage);
    {
        kaOutputSessions sessions;
        unsigned long id = 0;
        if (runs > 0) {
            sessions.CreateEmptySession(&block, 0, &id);
            for (int r = 1; r <= runs; ++r) {
                sessions.AddRun(id, VideoSettings(), r);
                yRecord output("output");
                foOutputAccessor a(&output);
                a.SetOutputType(fo_output_archive);
                a.SetOutputEnabled(true);
                const std::string path = out.File("run" + std::to_string(r) + ".rec");
                a.SetURL(path.c_str());
                sessions.UpdateRunOutput(id, r, a, nullptr, fo_output_update_add, nullptr);
            }
            if (sessions.BeginSession(id, 2) != 0) state.SkipWithError("the session did not begin");
        }
        fo_time_rec record;
        record.kind = 6;
        int64_t n = 0;
        for (auto _ : state) {
            record.media_time = (n * 1000000 + 15) / 30;
            record.tick_count = ++n;
            block.video_ticker->RenderFrame(record, block.video_session, 0, player.stage);
        }
        kaOutputStatistics st;
        if (runs > 0 && sessions.GetStatistics(id, &st) == 0) state.counters["frames_written"] = st.frames;
        if (runs > 0) sessions.EndSession(id);
    }
    kaRenderTickers::Teardown(&block);
    clock->Release();
    device->Release();
    group->Release();
    foFiles::LoadAddons(nullptr);
}
BENCHMARK(BM_LivePass1280x720)->Arg(0)->Arg(2)->ArgName("runs")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
