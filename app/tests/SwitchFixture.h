// A document-like stage for switching tests: the engine's factory, an asset manager, a theater,
// the live player and its session drawing the live container into a 64 x 36 offscreen device.
// frame(t) does what a render ticker's pass does: set the session's time, PrepareRender, Render.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "AssetRecords.h"
#include "foClock.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaShotUtils.h"
#include "kaShotChannelIterator.h"
#include "neBuffer.h"
#include "kaTheaterPlayer.h"
#include "neRenderFixture.h"
#include "neRendererFactory.h"
#include "TickerStage.h"
#include "kaClockSet.h"
#include "yColor.h"

// A clock whose current tick is set by the test; failing when asked.
class SetClock : public foClock {
public:
    long GetTime(fo_time_rec& out) override {
        if (fail) return -1;
        out = fo_time_rec();
        out.media_time = now;
        return 0;
    }
    std::atomic<int64_t> now{0};
    std::atomic<bool> fail{false};
};

// A title stand-in: a 16 x 16 solid of the colour ('colr') of the title record it was last
// given (slot 22), opaque black before any. Redraws when the colour changed.
class TitleColourRenderer : public neRenderer {
public:
    explicit TitleColourRenderer(uint32_t argb = 0xFF000000u) : neRenderer('Httl'), argb_(argb) {
        neUtils::MakeVideoFormat(16, 16, knePremultipliedARGB, format_);
    }
    neRenderer* Duplicate() override { return new TitleColourRenderer(argb_.load()); }
    bool SetDescription(const yRecord& title) override {
        argb_.store(title.AsColor('colr', yColor(0, 0, 0, 255)).ARGB());
        return true;
    }
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) override {
        neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
        const uint32_t c = argb_.load();
        if (!b || b->Width() != 16 || b->Height() != 16) return -1;
        if (b->RendererID() == RendererID() && b->SampleNumber() == int64_t(c)) return 0;
        void* p = nullptr;
        if (b->LockPixels(&p) != 0 || !p) return -1;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                static_cast<uint32_t*>(p)[y * (b->BytesPerRow() / 4) + x] = c | 0xFF000000u;
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(int64_t(c));
        return 0;
    }

private:
    std::atomic<uint32_t> argb_;
};

// Takes descriptions of one 'type': one renderer of make() each.
class TypedMold : public neXIFactoryMold, public xCUnknown {
public:
    TypedMold(const char* type, std::function<neRenderer*()> make) : type_(type), make_(std::move(make)) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override {
        if (CompareInterfaceName(name, neXIFactoryMold::XID())) return GetInterface(static_cast<neXIFactoryMold*>(this), out);
        return xCUnknown::Concrete_QueryInterface(name, out);
    }
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        if (type_ != s.AsCString('type', "")) return -1;
        if (taken) *taken = true;
        list->push_back(make_());
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }

private:
    std::string type_;
    std::function<neRenderer*()> make_;
};

struct SwitchStage {
    static constexpr int32_t W = 64, H = 36;
    static constexpr int64_t kSecond = 1000000;
    neRendererFactory factory;
    neTheater theater;
    kaAssetManager* assets;
    kaTheaterPlayer* player;
    neBufferGroup* group = nullptr;
    neOffscreenVideoDevice* device = nullptr;
    neRenderSession* session = nullptr;

    // The live program as a render tickers block over the player, its video ticker on the master
    // clock of a clock set on virtual time.
    struct Ticked {
        foManualTimeSource master_time{0}, preview_time{0}, display_time{0};
        kaClockSet clocks;
        kaRenderTickers block{};
        kaTickerWatcher* ticker = nullptr;
        Paced pace{};
        Ticked(kaTheaterPlayer* player, neBufferGroup* group, neOutputDevice* device, neSceneList* scenes)
            : clocks(group, nullptr, 0) {
            clocks.SetTimeSources(&master_time, &preview_time, &display_time);
            kaRenderTickers::Init(&block);
            EXPECT_EQ(0, kaRenderTickers::Setup(&block, player, 0, group, device, nullptr, nullptr,
                                                clocks.MasterClock(), nullptr, scenes));
            ticker = block.video_ticker;
            if (!ticker) {
                ADD_FAILURE() << "no live ticker";
                return;
            }
            EXPECT_EQ(kneSessionLive, block.video_session->Flags());
            ticker->SetTimeSource(&master_time);
            kaRenderTickers::Start(&block, 3, "master3d ticker", false);
            EXPECT_EQ(0, clocks.Start(0));
            pace = {clocks.MasterClock(), &master_time, ticker};
            pace.settle();
        }
        ~Ticked() { kaRenderTickers::Teardown(&block); }
        // Steps the clock until the ticker has rendered the tick of media time t; a time already
        // shown is rendered again by the ticker's pass. t must be a tick's time.
        void show(int64_t t) {
            neRenderSession* session = ticker->Session();
            const bool again = session->Time() == t;
            while (session->Time() < t) {
                master_time.AdvanceTo(pace.deadline);
                pace.settle();
                if (::testing::Test::HasFatalFailure()) return;
            }
            ASSERT_EQ(t, session->Time()) << "not a tick time";
            if (!again) return;
            fo_time_rec r;
            r.media_time = t;
            r.kind = 6;
            yAutoCritical lock(ticker->Lock());
            ticker->RenderFrame(r, session, 0, 0);
        }
    };
    std::unique_ptr<Ticked> ticked;
    // From here on, frames come from the live block's ticker (its own session over scenes).
    void tick_live(neSceneList* scenes = nullptr) { ticked = std::make_unique<Ticked>(player, group, device, scenes); }
    // Media time of the master clock's tick n (30 a second).
    static int64_t tick_time(int64_t n) { return (n * kSecond + 15) / 30; }

    SwitchStage() {
        auto* titles = new TypedMold("title_colour", [] { return new TitleColourRenderer(); });
        factory.InstallRenderer(titles);
        titles->Release();
        assets = new kaAssetManager(&factory);
        player = new kaTheaterPlayer(*assets, theater, nullptr, 16.0f / 9.0f);
        nePlatform::CreateVideoBufferGroup(&group, 0);
        device = neOffscreenVideoDevice::Make(group, W, H);
        session = player->CreateRenderSession(*group, *device, nullptr, kneSessionLive);
    }
    ~SwitchStage() {
        ticked.reset();
        delete session;
        delete player;
        delete assets;
        device->Release();
        group->Release();
    }

    // An asset of one solid colour.
    long colour_asset(uint32_t argb) {
        long id = 0;
        EXPECT_EQ(0, assets->AddAssetFromRecord(ColourAssetRecord(argb), &id, nullptr, assets->AssetRootID(), true));
        return id;
    }
    // An archive shot of an asset (its layer on scene asset one_quad when given); its event id.
    int32_t asset_shot(long asset, long one_quad = 0) {
        kaEventAccessor s;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(s, *player, asset, one_quad, one_quad ? 1 : 2));
        return s.EventID();
    }
    // An archive shot of a solid colour (its layer on scene asset one_quad when given); its event id.
    int32_t shot(uint32_t argb, long one_quad = 0) { return asset_shot(colour_asset(argb), one_quad); }
    // An archive shot whose channel carries a title record of colour argb (its renderer is
    // a TitleColourRenderer); its event id.
    int32_t title_shot(uint32_t argb) {
        const int32_t id = typed_shot("title", "title_colour");
        set_title(id, argb);
        return id;
    }
    // An archive shot of an asset of a renderer type ('type'); its event id (and the asset's).
    int32_t typed_shot(const char* name, const char* type, long* asset_out = nullptr) {
        yRecord d("asset");
        d.SetCString('name', name);
        d.SetCString('type', type);
        long asset = 0;
        EXPECT_EQ(0, assets->AddAssetFromRecord(d, &asset, nullptr, assets->AssetRootID(), true));
        if (asset_out) *asset_out = asset;
        return asset_shot(asset);
    }
    // Gives the shot's first channel a title record of colour argb, as an edit does (timestamp).
    void set_title(int32_t shot_id, uint32_t argb) {
        yAutoCriticalWrite lock(&theater.Lock());
        kaEventAccessor shot, channel;
        ASSERT_EQ(0, shot.Set(shot_id, &theater, neEventAccessor::kLockHeld));
        kaShotChannelIterator it(shot);
        ASSERT_TRUE(it.IsValid());
        yRecord title("veil");
        yColor colour;
        colour.SetARGB(argb);
        title.SetColor('colr', colour);
        ASSERT_EQ(0, it.Channel().SetVeilRecord(&title));
        it.Channel().IncrementTimestamp();
    }
    // A matte asset (left half dark) or a wipe transition asset; its id.
    long matte_asset() {
        const std::string path = ::testing::TempDir() + "switch_matte_" + std::to_string(::getpid()) + ".png";
        write_matte(path);
        long id = 0;
        EXPECT_EQ(0, assets->AddAssetFromRecord(MatteAssetRecord("matte", path.c_str()), &id, nullptr,
                                                assets->AssetRootID(), true));
        return id;
    }
    long wipe_asset() {
        yRecord d("asset");
        d.SetCString('name', "wipe");
        d.SetInt32('medt', 12);
        d.SetCString('trty', "wipe");
        long id = 0;
        EXPECT_EQ(0, assets->AddAssetFromRecord(d, &id, nullptr, assets->AssetRootID(), true));
        return id;
    }
    // 64 x 36: the left half black (goes first), the right half white.
    static void write_matte(const std::string& path) {
        grPicture p;
        ASSERT_EQ(0, p.Create(W, H, 0, nullptr));
        void* px = nullptr;
        long stride = 0;
        ASSERT_EQ(0, p.LockPixels(&px, &stride));
        for (long y = 0; y < H; ++y)
            for (long x = 0; x < W; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = x < W / 2 ? kBlack : 0xFFFFFFFFu;
        p.UnlockPixels();
        ASSERT_EQ(0, p.WriteToFile(path.c_str()));
    }

    // One take of shot onto layer (others not taken).
    long take(int32_t layer, int32_t shot_id, int32_t transition, int64_t start, int64_t duration,
              bool invisible = false, int32_t global = 0) {
        kaEventAccessor s;
        if (shot_id) {
            EXPECT_EQ(0, s.Set(shot_id, &theater));
        }
        kaTakeItem items[5];
        for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[layer - 1].shot = shot_id ? &s : nullptr;
        items[layer - 1].transition_asset = transition;
        items[layer - 1].invisible = invisible;
        return player->TakeLive(items, start, duration, global, nullptr);
    }

    std::vector<uint32_t> frame(int64_t t) {
        if (ticked) {
            ticked->show(t);
        } else {
            session->SetTime(t);
            EXPECT_EQ(0, session->PrepareRender(0, 0));
            EXPECT_EQ(0, session->Render());
        }
        std::vector<uint32_t> px(size_t(W) * H);
        EXPECT_EQ(0, device->CopyLastFrame(px.data(), W, H));
        return px;
    }
    uint32_t pixel(int64_t t, int32_t x = 32, int32_t y = 18) { return frame(t)[size_t(y) * W + x]; }

    long children(int32_t layer) { return theater.CountEventChildren(player->LayerContainer(layer)); }
    int32_t child(int32_t layer, long n) { return theater.GetEventChild(player->LayerContainer(layer), n); }
    int32_t int_of(int32_t id, uint32_t key) {
        yAutoCriticalRead lock(&theater.Lock());
        yRecord* r = theater.GetEvent(id);
        return r ? r->AsInt32(key, 0) : 0;
    }
};
