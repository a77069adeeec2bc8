// The time per icon: a shot's icon rendered again (preparation, the snapshot pass into the cached
// picture), a picture asset's icon (the stage's first layer bound to it) and a matte's icon (both
// layer events bound to the samples, the pass at the transition's fraction), each against the
// baseline of the bare snapshot pass of the same shot at the same size. And the memory the icons of
// 500 picture assets (720 x 480) need at their peak against one icon's (goal: at most three times
// one icon's working set plus the icons kept in the cache).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

#include <algorithm>
#include <atomic>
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
// The peak of the bytes allocated with operator new and not yet freed, over a phase: counted
// only while a PeakSampler lives (one at a time), so the other benchmarks pay one load a call.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void note_allocation(void* p, bool freed) {
    if (!p || !g_counting.load(std::memory_order_relaxed)) return;
    const int64_t n = int64_t(malloc_usable_size(p));
    const int64_t now = g_live.fetch_add(freed ? -n : n, std::memory_order_relaxed) + (freed ? -n : n);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

class PeakSampler {
public:
    PeakSampler() {
        g_live = 0;
        g_peak = 0;
        g_counting = true;
    }
    ~PeakSampler() { Stop(); }
    // Growth of the peak over the level at the start (blocks freed that were made before count
    // below it, so the growth is a lower bound only when the phase frees older memory).
    int64_t Stop() {
        g_counting = false;
        return std::max<int64_t>(0, g_peak.load());
    }
};

// Picture assets over one 720 x 480 file, each with its own (decoded) track, as a document has them;
// new unique names each time, so every icon is new to the cache. Removed again when done.
struct ManyPictures {
    static constexpr int kCount = 500;
    Stage& s = stage();
    std::vector<long> ids;
    explicit ManyPictures(int generation) {
        static const std::string file = picture_file("sd.png", 720, 480, 0xFF446688u);
        for (int i = 0; i < kCount; ++i) {
            yRecord p("asset");
            p.SetCString('type', "file");
            p.SetCString('url.', file.c_str());
            p.SetCString('runi', ("sd_" + std::to_string(generation) + "_" + std::to_string(i)).c_str());
            long id = 0;
            if (s.assets->AddAssetFromRecord(p, &id, nullptr, s.assets->AssetRootID(), true) == 0) ids.push_back(id);
        }
    }
    ~ManyPictures() {
        for (long id : ids) s.assets->RemoveAsset(id);
    }
    // Renders the icons of the assets from `first` on (count of them); false when one failed.
    bool icons(size_t first, size_t count) {
        for (size_t i = first; i < first + count && i < ids.size(); ++i) {
            kaIconRef* ref = nullptr;
            long status = 0;
            const long got = s.maker.GetIcon(ids[i], &ref, &status, 1, false);
            kaIconCache::ReleaseEntry(ref);
            if (got != 0 || status != kkaIconRendered) return false;
        }
        return true;
    }
};

// Peak heap growth (MB) of making the icon of one picture asset, then those of the other 499, the
// cache's share of the 500 (their pictures), and the ratio of the 499 to one icon's working set
// plus the cache (goal: at most 3).
void BM_IconsOf500PicturesPeakMemory(benchmark::State& state) {
    const double mb = 1024.0 * 1024.0;
    const double cache = double(ManyPictures::kCount) * stage().maker.IconWidth() * stage().maker.IconHeight() * 4;
    double one = 0, many = 0;
    static int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ManyPictures pictures(++generation);
        state.ResumeTiming();
        if (pictures.ids.size() != size_t(ManyPictures::kCount)) {
            state.SkipWithError("assets");
            break;
        }
        PeakSampler first;
        if (!pictures.icons(0, 1)) state.SkipWithError("icon");
        one = double(first.Stop());
        PeakSampler all;
        if (!pictures.icons(1, pictures.ids.size() - 1)) state.SkipWithError("icons");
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

// Every operator new and delete of the program passes the phase counter above.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(p, false);
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
// The replacement's own pair: blocks of operator new come from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    note_allocation(p, true);
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
