// The time per icon: a shot's icon rendered again (preparation, the snapshot pass into the cached
// picture), a picture asset's icon (the stage's first layer bound to it) and a matte's icon (both
// layer events bound to the samples, the pass at the transition's fraction), each against the
// baseline of the bare snapshot pass of the same shot at the same size. And the memory the icons of
// 500 picture assets (720 x 480) need at their peak against one icon's (goal: at most three times
// one icon's working set plus the icons kept in the cache).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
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
// Bytes allocated and not freed, all arenas and mapped blocks.
int64_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks) + int64_t(m.hblkhd);
}

// The highest heap_in_use while it runs, sampled every 200 us and at each Mark.
class PeakSampler {
public:
    PeakSampler() : base_(heap_in_use()), thread_([this] {
        while (!done_.load()) {
            Mark();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }) {}
    ~PeakSampler() { Stop(); }
    void Mark() {
        const int64_t now = heap_in_use();
        int64_t p = peak_.load();
        while (now > p && !peak_.compare_exchange_weak(p, now)) {}
    }
    // Growth of the peak over the level at the start.
    int64_t Stop() {
        if (!done_.exchange(true)) thread_.join();
        Mark();
        return std::max<int64_t>(0, peak_.load() - base_);
    }

private:
    int64_t base_;
    std::atomic<int64_t> peak_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Picture assets over one 720 x 480 file, each with its own (decoded) track, as a document has them.
struct ManyPictures {
    static constexpr int kCount = 500;
    Stage& s = stage();
    std::vector<long> ids;
    ManyPictures() {
        const std::string file = picture_file("sd.png", 720, 480, 0xFF446688u);
        for (int i = 0; i < kCount; ++i) {
            yRecord p("asset");
            p.SetCString('type', "file");
            p.SetCString('url.', file.c_str());
            p.SetCString('runi', ("sd_picture_" + std::to_string(i)).c_str());
            long id = 0;
            if (s.assets->AddAssetFromRecord(p, &id, nullptr, s.assets->AssetRootID(), true) == 0) ids.push_back(id);
        }
    }
    // Renders the icons of the first n assets anew; false when one failed.
    bool icons(size_t n, PeakSampler& peak) {
        for (size_t i = 0; i < n && i < ids.size(); ++i) {
            kaIconRef* ref = nullptr;
            long status = 0;
            const long got = s.maker.GetIcon(ids[i], &ref, &status, 1, true);
            kaIconCache::ReleaseEntry(ref);
            peak.Mark();
            if (got != 0 || status != kkaIconRendered) return false;
        }
        return true;
    }
};

// Peak heap growth (MB) of making the icons of one picture asset and of 500, the cache's share
// of the 500 (their pictures), and the ratio of the 500 to one icon's working set plus the cache.
void BM_IconsOf500PicturesPeakMemory(benchmark::State& state) {
    static ManyPictures* pictures = new ManyPictures();
    if (pictures->ids.size() != size_t(ManyPictures::kCount)) {
        state.SkipWithError("assets");
        return;
    }
    const double mb = 1024.0 * 1024.0;
    const double cache = double(ManyPictures::kCount) * pictures->s.maker.IconWidth() * pictures->s.maker.IconHeight() * 4;
    double one = 0, many = 0;
    for (auto _ : state) {
        PeakSampler first;
        if (!pictures->icons(1, first)) state.SkipWithError("icon");
        one = double(first.Stop());
        PeakSampler all;
        if (!pictures->icons(pictures->ids.size(), all)) state.SkipWithError("icons");
        many = double(all.Stop());
    }
    state.counters["one_icon_MB"] = one / mb;
    state.counters["icons_500_MB"] = many / mb;
    state.counters["cache_MB"] = cache / mb;
    state.counters["ratio"] = many / (one + cache);
    state.SetItemsProcessed(state.iterations() * ManyPictures::kCount);
}
BENCHMARK(BM_IconsOf500PicturesPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}  // namespace
