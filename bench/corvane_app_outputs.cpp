// The live pass at 1280 x 720 (five layers) with two output runs recording vs. none: each
// iteration is one paced render pass of the live ticker (compose, present, and with the runs the
// copy of the frame for the video consumer). The runs write through the recording test plug-in,
// whose writes are cheap, so the figure is the cost the outputs add to the ticker thread.
//
// The memory a recording keeps: 50 start/stop cycles of a real QuickTime recording (640 x 360,
// H.264 and AAC, on the program's clocks in real time); the counters are the resident size after
// the first cycle and after the last, and their ratio.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "StagePlayer.h"
#include "TestFolder.h"
#include "foClock.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaClockSet.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "neAudioDevice.h"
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

namespace {

// The resident size and the bytes malloc has handed out, in MB.
double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}
double MallocInUseMB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1048576.0;
}

// A 640 x 360 movie of the "QuickTime" plug-in: H.264 at 30 fps and AAC stereo.
yRecord QuickTimeSettings() {
    yRecord settings("movie");
    settings.SetCString("format", "QuickTime");
    auto* v = new foMediaRecord(kfoVideo);
    v->SetCodecName("H.264");
    v->SetWidth(640);
    v->SetHeight(360);
    v->SetFPS(30);
    v->SetEnabled(true);
    settings.AddChild(v);
    auto* a = new foMediaRecord(kfoAudio);
    a->SetCodecName("AAC");
    a->SetSampleRate(48000);
    a->SetChannels(2);
    a->SetEnabled(true);
    settings.AddChild(a);
    return settings;
}

void BM_RecordingCycles640x360(benchmark::State& state) {
    constexpr int kCycles = 50;
    constexpr int kFrames = 10;  // frames written in each cycle before it stops
    jigManager manager;
    manager.LoadFromPath(CORVANE_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    uint32_t format_id = 0;
    if (foFiles::GetFormatID("QuickTime", &format_id) != 0) {
        state.SkipWithError("no QuickTime plug-in");
        foFiles::LoadAddons(nullptr);
        return;
    }
    TestFolder out;
    StagePlayer player(2);
    neBufferGroup* video_group = nullptr;
    nePlatform::CreateVideoBufferGroup(&video_group, 0);
    neOffscreenVideoDevice* video = neOffscreenVideoDevice::Make(video_group, 640, 360);
    auto* audio_group = new neAudioBufferGroup("none");
    neAudioOutputDevice* audio = nullptr;
    audio_group->MakeAudioOutputDevice(&audio);
    {
        kaClockSet clocks(video_group, audio_group, 0);
        kaRenderTickers block;
        kaRenderTickers::Init(&block);
        kaRenderTickers::Setup(&block, &player, 0, video_group, video, audio_group, audio, clocks.MasterClock(),
                               clocks.MasterClock(), nullptr);
        block.video_ticker->SetEventID(player.stage);
        kaRenderTickers::Start(&block, 3, "master3d ticker", false);
        clocks.Start(0);
        const yRecord settings = QuickTimeSettings();
        double first = 0, first_heap = 0;
        for (auto _ : state) {
            kaOutputSessions sessions;
            for (int cycle = 1; cycle <= kCycles; ++cycle) {
                unsigned long id = 0;
                yRecord output("output");
                foOutputAccessor a(&output);
                a.SetOutputType(fo_output_archive);
                a.SetOutputEnabled(true);
                const std::string path = out.File("cycle.mov");
                a.SetURL(path.c_str());
                long err = sessions.CreateEmptySession(&block, 0, &id);
                if (err == 0) err = sessions.AddRun(id, settings, 1);
                if (err == 0) err = sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, nullptr);
                if (err == 0) err = sessions.BeginSession(id, 0);
                if (err != 0) {
                    state.SkipWithError("the recording did not start");
                    break;
                }
                // Bounded wait for the frames on the clocks' real time.
                float frames = 0;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (frames < kFrames && std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    kaOutputStatistics st;
                    if (sessions.GetStatistics(id, &st) == 0) frames += st.frames;
                }
                if (sessions.EndSession(id) != 0 || frames < kFrames) {

                    state.SkipWithError("the recording did not write");
                    break;
                }
                if (cycle == 1) {
                    first = ResidentMB();
                    first_heap = MallocInUseMB();
                }
            }
        }
        const double last = ResidentMB();
        state.counters["rss_cycle1_MB"] = first;
        state.counters["rss_cycle50_MB"] = last;
        state.counters["rss_ratio"] = first > 0 ? last / first : 0;
        state.counters["heap_cycle1_MB"] = first_heap;
        state.counters["heap_cycle50_MB"] = MallocInUseMB();
        kaRenderTickers::Teardown(&block);
    }
    audio->Release();
    audio_group->Release();
    video->Release();
    video_group->Release();
    foFiles::LoadAddons(nullptr);
}
BENCHMARK(BM_RecordingCycles640x360)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
