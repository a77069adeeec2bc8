// Output tests: the recording test movie plug-in ("Recording"), a live block of a 64 x 36 offscreen
// video device and a null audio device on the master clock of a clock set on virtual time, and
// helpers for presets, outputs and the recorded files.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "TestEvents.h"
#include "TickerStage.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "jigManager.h"
#include "kaClockSet.h"
#include "kaRenderTickers.h"
#include "neAudioDevice.h"
#include "yObserver.h"

// The test plug-ins loaded for the media model's lookups while it lives.
struct RecordingPlugins {
    PluginFolder folder;
    std::unique_ptr<jigManager> manager;
    RecordingPlugins() {
        folder.Copy("fo_g_recording.so");
        manager = std::make_unique<jigManager>();
        EXPECT_EQ(0, manager->LoadFromPath(folder.Path().c_str()));
        foFiles::LoadAddons(*manager);
    }
    ~RecordingPlugins() { foFiles::LoadAddons(nullptr); }
};

// The format plug-ins of the tree loaded for the media model's lookups while it lives; quicktime
// tells whether the "QuickTime" one is among them.
struct TreePlugins {
    std::unique_ptr<jigManager> manager = std::make_unique<jigManager>();
    bool quicktime = false;
    TreePlugins() {
        manager->LoadFromPath(CORVANE_PLUGIN_DIR);
        foFiles::LoadAddons(*manager);
        uint32_t id = 0;
        quicktime = foFiles::GetFormatID("QuickTime", &id) == 0;
    }
    ~TreePlugins() { foFiles::LoadAddons(nullptr); }
};

// Encoder settings of the "Recording" format: a 30 fps video track (timescale 3000) and a 48 kHz
// stereo audio track, each when asked.
inline yRecord RecordingSettings(bool video = true, bool audio = true, const char* format = "Recording") {
    yRecord settings("movie");
    settings.SetCString("format", format);
    if (video) {
        auto* t = new foMediaRecord(kfoVideo);
        t->SetTimescale(3000);
        t->SetWidth(64);
        t->SetHeight(36);
        t->SetEnabled(true);
        settings.AddChild(t);
    }
    if (audio) {
        auto* t = new foMediaRecord(kfoAudio);
        t->SetSampleRate(48000);
        t->SetChannels(2);
        t->SetEnabled(true);
        settings.AddChild(t);
    }
    return settings;
}

// An output record of a kind and URL, enabled.
inline yRecord* NewOutput(int32_t kind, const std::string& url, const char* preset = nullptr, bool enabled = true) {
    auto* r = new yRecord("output");
    foOutputAccessor a(r);
    a.SetOutputType(kind);
    a.SetURL(url.c_str());
    a.SetOutputEnabled(enabled);
    if (preset) a.SetPresetName(preset);
    return r;
}

// The lines of a recorded file by stream: times and sample counts of 'v' and 'a' lines.
struct RecordedFile {
    std::vector<int64_t> video_times, audio_times;
    int64_t audio_samples = 0;
    explicit RecordedFile(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            char kind = 0;
            long long time = 0;
            int size = 0, samples = 0;
            s >> kind >> time >> size >> samples;
            if (kind == 'v') video_times.push_back(time);
            if (kind == 'a') {
                audio_times.push_back(time);
                audio_samples += samples;
            }
        }
    }
};

// Waits (up to 30 s, for a sanitizer's build on a loaded machine) until the file holds at least
// that many video and audio lines; whether it does.
inline bool WaitForLines(const std::string& path, size_t video, size_t audio) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        RecordedFile f(path);
        if (f.video_times.size() >= video && f.audio_times.size() >= audio) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The live block of the program on virtual time: video and (optionally) audio tickers on the
// master clock.
struct LiveBlock {
    StagePlayer player;
    OffscreenVideo video;
    neAudioBufferGroup* audio_group = nullptr;
    neAudioOutputDevice* audio_device = nullptr;
    foManualTimeSource master_time{0}, preview_time{0}, display_time{0};
    std::unique_ptr<kaClockSet> clocks;
    kaRenderTickers block;
    Paced video_pace{}, audio_pace{};

    explicit LiveBlock(bool audio = true) {
        if (audio) {
            audio_group = new neAudioBufferGroup("none");
            audio_group->MakeAudioOutputDevice(&audio_device);
        }
        clocks = std::make_unique<kaClockSet>(video.group, audio_group, 0);
        clocks->SetTimeSources(&master_time, &preview_time, &display_time);
        kaRenderTickers::Init(&block);
        EXPECT_EQ(0, kaRenderTickers::Setup(&block, &player, 0, video.group, video.device, audio_group, audio_device,
                                            clocks->MasterClock(), clocks->MasterClock(), nullptr));
        block.video_ticker->SetEventID(player.stage);
        block.video_ticker->SetTimeSource(&master_time);
        video_pace = {clocks->MasterClock(), &master_time, block.video_ticker};
        if (block.audio_ticker) {
            block.audio_ticker->SetEventID(player.stage);
            block.audio_ticker->SetTimeSource(&master_time);
            audio_pace = {clocks->MasterClock(), &master_time, block.audio_ticker};
        }
        kaRenderTickers::Start(&block, 3, "master3d ticker", false);
        EXPECT_EQ(0, clocks->Start(0));
        settle();
    }
    ~LiveBlock() {
        kaRenderTickers::Teardown(&block);
        clocks.reset();
        if (audio_device) audio_device->Release();
        if (audio_group) audio_group->Release();
    }
    void settle() {
        video_pace.settle();
        if (block.audio_ticker) audio_pace.settle();
    }
    // Advances the master clock by n ticks, each rendered (and paced) by every ticker; each(i)
    // runs after tick i (the tests wait there for the writers).
    template <class Each>
    void ticks(int n, Each each) {
        for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i) {
            master_time.AdvanceTo(video_pace.deadline);
            settle();
            each(i);
        }
    }
    void ticks(int n) {
        ticks(n, [](int) {});
    }
};

// An observer on its own delivery thread keeping the messages it receives.
struct MessageSink {
    struct Sink : yObserver {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<yRecord> messages;
        void HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) override {
            std::lock_guard<std::mutex> hold(mutex);
            messages.push_back(*message);
            arrived.notify_all();
        }
    };
    yObserverHandler handler{"test sink"};
    Sink sink;
    MessageSink() {
        handler.AddObserver(&sink);
        handler.Run("test sink");
    }
    ~MessageSink() {
        handler.Stop();
        sink.RemoveFromOwner();
    }
    long ID() const { return sink.ObserverID(); }
    // Waits (up to 20 s) for count messages; a copy of what arrived.
    std::vector<yRecord> Wait(size_t count) {
        std::unique_lock<std::mutex> lock(sink.mutex);
        sink.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return sink.messages.size() >= count; });
        return sink.messages;
    }
};
