// Theater benchmarks: a deep copy of a live shot tree, and a read-locked walk of an archive.
#include <benchmark/benchmark.h>

#include "neEventAccessor.h"
#include "neKeys.h"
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
