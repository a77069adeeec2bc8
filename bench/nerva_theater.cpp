// Theater benchmarks: a deep copy of a live shot tree, a read-locked walk of an archive, and a
// player's renderer list filled as a document opens (one renderer a track, then a pass borrowing
// and returning each): the cost per renderer stays flat from 1k to 100k.
#include <benchmark/benchmark.h>

#include "neBuiltinRenderers.h"
#include "neEventAccessor.h"
#include "neKeys.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yRecord.h"

namespace {
// A shot with five layers, each with two channels of two sources, a title on each channel.
int32_t make_shot(neTheater& t, int32_t parent) {
    int32_t shot = 0;
    t.AddEvent(kneTypeContainer, parent, &shot);
    static const int32_t z[] = {2, -5, 5, -10, 10};
    yRecord veil("veil");
    veil.SetCString('text', "Lower third", 2);
    for (int l = 0; l < 5; ++l) {
        int32_t layer = 0;
        t.AddEvent(kneTypeLayer, shot, &layer, 0, z[l]);
        for (int c = 0; c < 2; ++c) {
            int32_t channel = 0, src = 0;
            t.AddEvent(kneTypeContainer, layer, &channel);
            t.SetInt32Property(channel, kneChannelID, c + 1);
            neEventAccessor a;
            a.Set(channel, &t);
            a.SetVeilRecord(&veil);
            for (int s = 0; s < 2; ++s)
                t.AddEvent(kneTypeSource, channel, &src, 100 + s);
        }
    }
    return shot;
}
}  // namespace

static void BM_CopyFiveLayerShot(benchmark::State& state) {
    neTheater t;
    int32_t shot = make_shot(t, t.ArchiveContainer());
    int32_t dest = 0;
    t.AddEvent(kneTypeContainer, t.LiveContainer(), &dest);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.Copy(shot, dest, true, nullptr));
}
BENCHMARK(BM_CopyFiveLayerShot);

static void BM_ReadLockedWalkOf200ShotArchive(benchmark::State& state) {
    neTheater t;
    for (int i = 0; i < 200; ++i)
        make_shot(t, t.ArchiveContainer());
    long visited = 0;
    auto count = [](yRecord& e, long, void* n) {
        *static_cast<long*>(n) += e.AsInt32(kneEventType, 0) == kneTypeSource;
        return true;
    };
    for (auto _ : state) {
        t.LockRead();
        visited = 0;
        t.WalkEvents(t.ArchiveContainer(), count, &visited, true);
        t.UnlockRead();
        benchmark::DoNotOptimize(visited);
    }
    state.counters["sources"] = double(visited);
}
BENCHMARK(BM_ReadLockedWalkOf200ShotArchive);

void BM_RendererListFillAndPass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        neRendererList list;
        for (int32_t track = 1; track <= n; ++track)
            list.InstallRenderer(new neSolidColourRenderer(0xFF000000u), track, track);
        for (int32_t track = 1; track <= n; ++track) {
            neRenderer* r = nullptr;
            if (list.BorrowRenderer(track, &r)) list.ReturnRenderer(track);
        }
        benchmark::DoNotOptimize(list.Count());
    }
    state.counters["per_renderer"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RendererListFillAndPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
