// Binding a document's shots back to their assets by unique name (the read of an archive): the
// cost per shot of a 1,000-shot archive against a 100-shot one (the index keeps it flat). And the
// theater's write lock while a shot is bound to a cold file: the renderer is made (a 20 ms open
// here) before the lock is taken, so the lock is held for the event changes only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaTheaterPlayer.h"
#include "neRenderer.h"
#include "neRendererFactory.h"
#include "neTheater.h"

namespace {
// A video track that takes 20 ms to open, like a cold movie file.
class SlowRenderer : public neRenderer {
public:
    SlowRenderer() : neRenderer('Hslo') {
        format_.SetType(kfoVideo);
        format_.SetWidth(1920);
        format_.SetHeight(1080);
    }
    neRenderer* Duplicate() override { return new SlowRenderer(); }
};

class SlowMold : public neXIFactoryMold, public xCUnknown {
public:
    XCUNKNOWN_FORWARD
    long CreateRenderer(const yRecord& s, std::vector<neRenderer*>* list, neBufferGroup*, const yRecord*, bool* taken,
                        void*) override {
        if (std::strcmp(s.AsCString('type', ""), "slow")) return -1;
        *taken = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        list->push_back(new SlowRenderer());
        return 0;
    }
    void ResetTypeEnumeration() override {}
    long NextRendererType(yRecord&) override { return -1; }
};

void BM_BindArchiveByUniqueName(benchmark::State& state) {
    const long shots = state.range(0);
    neRendererFactory factory;
    kaAssetManager assets(&factory);
    std::vector<std::string> sources, names;
    for (long i = 0; i < shots; ++i) {
        sources.push_back("source_" + std::to_string(i));
        names.push_back("shot_" + std::to_string(i) + "_shot");
        yRecord d("asset");
        d.SetInt32('medt', 6);   // no renderer: only the table is measured
        d.SetCString('runi', sources.back().c_str());
        long id = 0;
        assets.AddAssetFromRecord(d, &id, nullptr, assets.AssetRootID(), true);
        yRecord s("asset");
        s.SetInt32('medt', 9);
        s.SetCString('type', "shot");
        s.SetCString('runi', names.back().c_str());
        assets.AddAssetFromRecord(s, &id, nullptr, assets.AssetRootID(), true);
    }
    for (auto _ : state) {
        for (long i = 0; i < shots; ++i) {
            benchmark::DoNotOptimize(assets.FindAssetByUniqueName(sources[size_t(i)].c_str()));
            assets.SetShotIDByUniqueName(names[size_t(i)].c_str(), int32_t(i + 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * shots);
}
BENCHMARK(BM_BindArchiveByUniqueName)->Arg(100)->Arg(1000);

void BM_BindColdShot(benchmark::State& state) {
    neRendererFactory factory;
    auto* mold = new SlowMold();
    factory.InstallRenderer(mold);
    mold->Release();
    neTheater theater;
    kaAssetManager assets(&factory);
    kaTheaterPlayer player(assets, theater, nullptr, 1.5f);
    int64_t longest = 0;
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        yRecord d("asset");
        d.SetCString('type', "slow");
        d.SetCString('runi', ("cold_" + std::to_string(n++)).c_str());
        d.SetInt32('hLzY', 1);   // its renderer is made at the first binding
        long asset = 0;
        assets.AddAssetFromRecord(d, &asset, nullptr, assets.AssetRootID(), false);
        kaEventAccessor shot, layer, channel;
        player.NewShotEvent(shot, false);
        kaEventUtils::FindOrAddLayer(shot, layer, 1, true);
        kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
        player.ResetLongestBindLock();
        state.ResumeTiming();
        player.SetEventSource(int32_t(asset), channel, player, 6);
        state.PauseTiming();
        if (player.LongestBindLockMicros() > longest) longest = player.LongestBindLockMicros();
        state.ResumeTiming();
    }
    state.counters["write_lock_us_max"] = double(longest);
}
BENCHMARK(BM_BindColdShot)->Iterations(20)->Unit(benchmark::kMillisecond);
}  // namespace
