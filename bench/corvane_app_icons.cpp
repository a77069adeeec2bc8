// The time per icon: a shot's icon rendered again (preparation, the snapshot pass into the cached
// picture), a picture asset's icon (the stage's first layer bound to it) and a matte's icon (both
// layer events bound to the samples, the pass at the transition's fraction), each against the
// baseline of the bare snapshot pass of the same shot at the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AssetRecords.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaPlayerRendererList.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "nePlatform.h"
#include "neRendererFactory.h"
#include "neSnapshotMaker.h"
#include "neTheater.h"
#include "yColor.h"
#include "yFSPath.h"

namespace {
std::string picture_file(const std::string& name, long w, long h, uint32_t argb) {
    const std::string path = "/tmp/corvane_bench_icons_" + name;
    grPicture p;
    p.Create(w, h, 0, nullptr);
    void* px = nullptr;
    long stride = 0;
    p.LockPixels(&px, &stride);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = argb ^ uint32_t((x * 7) ^ (y * 3));
    p.UnlockPixels();
    p.WriteToFile(path.c_str());
    return path;
}

// A document's icon stage with a 1280 x 720 picture shot, the picture asset and a matte.
struct Stage {
    neRendererFactory factory;
    neTheater theater;
    kaAssetManager* assets;
    kaTheaterPlayer* player;
    neBufferGroup* group = nullptr;
    kaIconMaker maker;
    long picture = 0, shot = 0, matte = 0;
    int32_t shot_event = 0;

    Stage() {
        assets = new kaAssetManager(&factory);
        player = new kaTheaterPlayer(*assets, theater, nullptr, 16.0f / 9.0f);
        nePlatform::CreateVideoBufferGroup(&group, 0);
        maker.Setup(assets,
                    {picture_file("A.png", 320, 180, 0xFFCC4422u), picture_file("B.png", 320, 180, 0xFF2244CCu)},
                    group, player, nullptr);
        kaShotUtils::NewShotFromMedia(picture_file("frame.png", 1280, 720, 0xFF336699u).c_str(), *player, &shot, 0,
                                      nullptr, nullptr, false);
        yRecord a;
        assets->GetAsset(shot, a);
        shot_event = a.AsInt32(kkaAssetShotID, 0);
        assets->AddMediaFile(picture_file("still.png", 640, 480, 0xFF99CC33u).c_str(), nullptr, nullptr, &picture);
        const std::string matte_file = picture_file("matte.png", 320, 240, 0xFF808080u);
        assets->AddAssetFromRecord(MatteAssetRecord("wipe", matte_file.c_str(), "bench_matte"), &matte, nullptr,
                                   assets->AssetRootID(), true);
    }
    ~Stage() {
        group->Release();
    }
    void icon(benchmark::State& state, long asset) {
        for (auto _ : state) {
            kaIconRef* ref = nullptr;
            long status = 0;
            if (maker.GetIcon(asset, &ref, &status, 1, true) != 0 || status != kkaIconRendered) {
                state.SkipWithError("no icon");
                break;
            }
            kaIconCache::ReleaseEntry(ref);
        }
        state.SetItemsProcessed(state.iterations());
    }
};

Stage& stage() {
    static Stage* s = new Stage();
    return *s;
}

void BM_SnapshotPassBaseline(benchmark::State& state) {
    Stage& s = stage();
    const int32_t w = s.maker.IconWidth(), h = s.maker.IconHeight();
    std::vector<uint32_t> pixels(size_t(w) * h);
    kaPlayerRendererList list(*s.assets, true);
    neSnapshotMaker snapshots(s.group, nullptr, 0);
    for (auto _ : state) benchmark::DoNotOptimize(snapshots.RenderTheater(&s.theater, &list, w, h, pixels.data(), s.shot_event, nullptr));
    state.SetItemsProcessed(state.iterations());
    list.RemoveAndDeleteAll();
}
BENCHMARK(BM_SnapshotPassBaseline)->Unit(benchmark::kMicrosecond);

void BM_ShotIcon(benchmark::State& state) { stage().icon(state, stage().shot); }
BENCHMARK(BM_ShotIcon)->Unit(benchmark::kMicrosecond);

void BM_PictureAssetIcon(benchmark::State& state) { stage().icon(state, stage().picture); }
BENCHMARK(BM_PictureAssetIcon)->Unit(benchmark::kMicrosecond);

void BM_MatteIcon(benchmark::State& state) { stage().icon(state, stage().matte); }
BENCHMARK(BM_MatteIcon)->Unit(benchmark::kMicrosecond);
}  // namespace
