// A document for the actions layer: a kaActionsHost over real players and assets. The engine's
// factory, an asset manager, one theater with the live and the preview player, the document table
// with its state records, a worker thread, a clock set and the live render block drawing into a
// 64 x 36 offscreen device (with a null ALSA audio half when asked), and the actions layer itself.
//
// Time: by default the master clock runs on a manual time source; StartLive() starts it and the
// live ticker, Step() moves it one tick and waits until the ticker has drawn it. With real_time the
// clocks run on the monotonic clock (benchmarks). No GoogleTest here, so benchmarks can use it.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AssetRecords.h"
#include "foClock.h"
#include "foTimeSource.h"
#include "kaActions.h"
#include "kaActionsHost.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaLayerPlayer.h"
#include "kaRenderTickers.h"
#include "kaScreenSaverSuspender.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaWorkerThread.h"
#include "neAudioDevice.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yColor.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

#ifndef CORVANE_RSRC_DIR
#define CORVANE_RSRC_DIR "rsrc"
#endif

// A screen saver suspender that only counts.
// As the time panel stores a clip's end action: on every source of every channel of the shot.
// Answers how many sources took it (0 when the shot is not in the theater).
inline int SetEndActionOfEverySource(int32_t shot_event, neTheater& theater, int32_t end_action) {
    kaEventAccessor shot;
    if (shot.Set(shot_event, &theater) != 0) return 0;
    int sources = 0;
    for (kaShotChannelIterator it(shot); it.IsValid(); it.Next())
        for (int32_t i = 0;; ++i) {
            kaEventAccessor src;
            if (kaEventUtils::SourceAt(it.Channel(), i, src) != 0 || src.SourceID() == 0) break;
            src.SetDefaultActionFlags(end_action);
            ++sources;
        }
    return sources;
}

class CountingSuspender : public kaSuspender {
public:
    long Suspend() override {
        ++suspends;
        return 0;
    }
    long Resume() override {
        ++resumes;
        return 0;
    }
    std::atomic<long> suspends{0}, resumes{0};
};

struct ActionsOptions {
    bool audio = false;       // a live audio half on ALSA's "null" PCM
    bool real_time = false;   // clocks on the monotonic clock instead of manual time
    int32_t width = 64, height = 36;
};

class ActionsFixture : public kaActionsHost {
public:
    static constexpr int64_t kSecond = 1000000;

    explicit ActionsFixture(ActionsOptions options = ActionsOptions()) : options_(options) {
        assets = new kaAssetManager(&factory);
        const float aspect = float(options.width) / float(options.height);
        live = new kaTheaterPlayer(*assets, theater, nullptr, aspect);
        live->EnsureDefaultTransitions();
        preview = new kaLayerPlayer(*assets, theater, nullptr, aspect);
        for (int32_t& id : records_) {
            auto* r = new yRecord();
            id = int32_t(table.InsertRecord(r));
        }
        {
            yAutoCriticalWrite lock(&table.Lock());
            table.GetRecord(StateRecordID(kaStateRecord::kAutoLive))->SetBool('valu', false);
        }
        // The display clock is left out (rate -2), so the current time is the master's.
        nePlatform::CreateVideoBufferGroup(&video_group, 0);
        video_device = neOffscreenVideoDevice::Make(video_group, options.width, options.height);
        if (options.audio) {
            audio_group = new neAudioBufferGroup("null");
            audio_group->MakeAudioOutputDevice(&audio_device);
        }
        clocks = new kaClockSet(video_group, audio_group, -2);
        if (!options.real_time) clocks->SetTimeSources(&master_time, &preview_time, &display_time);
        kaRenderTickers::Init(&block);
        kaRenderTickers::Setup(&block, live, 0, video_group, video_device, audio_group, audio_device,
                               clocks->MasterClock(), clocks->MasterClock(), nullptr);
        if (block.video_ticker && !options.real_time) block.video_ticker->SetTimeSource(&master_time);
        worker = new kaWorkerThread();
        actions = new kaActions(*this);
    }

    ~ActionsFixture() override {
        worker->Stop();
        delete actions;
        kaRenderTickers::Teardown(&block);
        delete clocks;
        delete worker;
        delete preview;
        delete live;
        delete assets;
        if (video_device) video_device->Release();
        if (audio_device) audio_device->Release();
        if (video_group) video_group->Release();
        if (audio_group) audio_group->Release();
    }

    // ---- kaActionsHost ----
    yTable& DocumentTable() override { return table; }
    int32_t StateRecordID(kaStateRecord which) override { return records_[int(which)]; }
    bool IsAutoLive() override {
        yAutoCriticalRead lock(&table.Lock());
        yRecord* r = table.GetRecord(StateRecordID(kaStateRecord::kAutoLive));
        return r && r->AsBool('valu', true);
    }
    void LegacyPresetName(yString& out) override { out = legacy_preset.c_str(); }
    void SetLegacyPresetName(const char* name) override { legacy_preset = name ? name : ""; }
    kaTheaterPlayer& LivePlayer() override { return *live; }
    kaLayerPlayer* PreviewPlayer() override { return preview; }
    kaAssetManager& Assets() override { return *assets; }
    kaWorkerThread* Worker() override { return worker; }
    kaClockSet* Clocks() override { return clocks; }
    kaRenderTickers* LiveRenderBlock() override { return &block; }
    int32_t SplashShot() override { return splash; }
    void SetSplashShot(int32_t id) override { splash = id; }
    int32_t OneQuadAssetID() override { return one_quad; }
    fo_localizer Localizer() override { return &localize; }
    long ResourcePath(const char* name, yString& out) override {
        const std::string path = resource_folder + "/" + name;
        if (::access(path.c_str(), R_OK) != 0) return -1;
        out = path.c_str();
        return 0;
    }
    kaSuspender& ScreenSaver() override { return saver; }

    // The test texts: "copy_of" is "Copy of ", every other key itself.
    static const char* localize(const char* key) { return std::strcmp(key, "copy_of") ? key : "Copy of "; }

    // ---- state records ----
    template <class F>
    void EditState(kaStateRecord which, F f) {
        yAutoCriticalWrite lock(&table.Lock());
        if (yRecord* r = table.GetRecord(StateRecordID(which))) f(*r);
    }
    int32_t TakeCounter() {
        yAutoCriticalRead lock(&table.Lock());
        return table.GetRecord(StateRecordID(kaStateRecord::kTakeCounter))->AsInt32('valu', 0);
    }
    void SetAutoLive(bool on) {
        EditState(kaStateRecord::kAutoLive, [&](yRecord& r) { r.SetBool('valu', on); });
    }
    void SetDuration(int64_t micros) {
        EditState(kaStateRecord::kTransitionDuration, [&](yRecord& r) { r.SetInt64('kaDu', micros); });
    }
    // The current transition by its asset's unique name.
    void SetCurrentTransition(long asset_id) {
        yRecord a;
        assets->GetAsset(asset_id, a);
        const std::string unique = a.AsCString('runi', "");
        EditState(kaStateRecord::kCurrentTransition, [&](yRecord& r) { r.SetCString('valu', unique.c_str()); });
    }

    // ---- assets and shots ----
    long ColourAsset(uint32_t argb) {
        long id = 0;
        assets->AddAssetFromRecord(ColourAssetRecord(argb), &id, nullptr, assets->AssetRootID(), true);
        return id;
    }
    struct Shot {
        long asset = 0;      // the shot record
        int32_t event = 0;   // its archive event
    };
    // A shot record over an archive shot of a source asset (a full-frame layer of kind 2).
    Shot ShotOf(long source_asset, const char* name = "shot") {
        Shot s;
        kaEventAccessor e;
        if (kaShotUtils::NewShotEventWithSource(e, *live, source_asset, 0, 2) != 0) return s;
        s.event = e.EventID();
        yString base;
        assets->NewUniqueNameBase(base, "_shot");
        kaShotUtils::CreateShotAsset(*assets, name, base.CString(), s.event, nullptr, false, &s.asset);
        yAutoCriticalWrite lock(&theater.Lock());
        e.SetSourceID(int32_t(s.asset));
        return s;
    }
    Shot ColourShot(uint32_t argb) { return ShotOf(ColourAsset(argb)); }
    // A whole-screen transition asset (media type 12) of the engine's wipe; its id.
    long WipeAsset(const char* unique = "wipe_1") {
        yRecord d("asset");
        d.SetCString('name', "wipe");
        d.SetInt32('medt', 12);
        d.SetCString('trty', "wipe");
        d.SetCString('runi', unique);
        long id = 0;
        assets->AddAssetFromRecord(d, &id, nullptr, assets->AssetRootID(), true);
        return id;
    }

    // ---- time and frames ----
    // Starts the clocks and the live ticker; on manual time, waits for the first settled tick.
    bool StartLive() {
        kaRenderTickers::Start(&block, 3, "master3d ticker", false);
        if (clocks->Start(0) != 0) return false;
        return options_.real_time || settle();
    }
    // One master tick on manual time, drawn by the live ticker. False on a time-out.
    bool Step() {
        if (deadline_ < 0) return false;
        master_time.AdvanceTo(deadline_);
        return settle();
    }
    // Media time of the tick last drawn (manual time).
    int64_t Now() { return block.video_session ? block.video_session->Time() : 0; }
    // Waits (up to 5 s) until the worker has run every job queued so far.
    bool DrainWorker() {
        std::atomic<bool> done{false};
        worker->Enqueue([](uintptr_t flag, uint32_t) { reinterpret_cast<std::atomic<bool>*>(flag)->store(true); },
                        reinterpret_cast<uintptr_t>(&done), 0, false);
        for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done.load();
    }
    std::vector<uint32_t> Frame() {
        std::vector<uint32_t> px(size_t(options_.width) * size_t(options_.height));
        video_device->CopyLastFrame(px.data(), options_.width, options_.height);
        return px;
    }
    uint32_t Pixel() { return Frame()[size_t(options_.height / 2) * size_t(options_.width) + size_t(options_.width / 2)]; }
    long Children(int32_t container) { return theater.CountEventChildren(container); }

    neRendererFactory factory;
    neTheater theater;
    kaAssetManager* assets;
    kaTheaterPlayer* live;
    kaLayerPlayer* preview;
    yTable table{"document", 0};
    foManualTimeSource master_time{0}, preview_time{0}, display_time{0};
    neBufferGroup* video_group = nullptr;
    neOffscreenVideoDevice* video_device = nullptr;
    neAudioBufferGroup* audio_group = nullptr;
    neAudioOutputDevice* audio_device = nullptr;
    kaClockSet* clocks;
    kaRenderTickers block;
    kaWorkerThread* worker;
    CountingSuspender saver;
    kaActions* actions;
    int32_t splash = 0;
    int32_t one_quad = 0;
    std::string legacy_preset;
    std::string resource_folder = CORVANE_RSRC_DIR;

private:
    // Waits until the master clock sleeps and the live ticker has taken every tick it made.
    bool settle() {
        deadline_ = master_time.WaitForSleeper();
        if (deadline_ < 0) return false;
        fo_time_rec now;
        if (clocks->MasterClock()->GetTime(now) != 0) return false;
        const int64_t produced = now.tick_count - 1;
        for (int i = 0; i < 50000 && block.video_ticker->Counters().last_tick < produced; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return block.video_ticker->Counters().last_tick >= produced;
    }

    ActionsOptions options_;
    int32_t records_[10] = {};
    int64_t deadline_ = -1;
};
