/*
 * Times inserting 100,000 int32 keys, and finding them one at a time, in a yBonsai tree, with
 * std::map as the yardstick. All the benchmarks take the same sequence from keys(), so their times
 * can be compared. The insert pair builds a fresh container in each iteration; the find pair fills
 * one before the timed loop and does one lookup per iteration.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "yBonsai.h"

namespace {
using Oki = yOki_idt<void*>;
constexpr int kEntries = 100000;

std::vector<int32_t> random_keys() {
    std::vector<int32_t> keys(kEntries);
    // The fixed seed gives the same keys on every run. Draws are independent, so a key may occur
    // twice.
    std::mt19937 rng(42);
    for (auto& k : keys) k = static_cast<int32_t>(rng());
    return keys;
}
const std::vector<int32_t>& keys() {
    static const std::vector<int32_t> k = random_keys();
    return k;
}
}  // namespace

static void BM_Bonsai_Insert100k(benchmark::State& state) {
    for (auto _ : state) {
        yBonsai tree(new Oki, 32);
        for (int32_t k : keys()) {
            Oki::Entry e{k, nullptr};
            tree.Add(&e, true);
        }
        benchmark::DoNotOptimize(tree.GetOki());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Bonsai_Insert100k)->Unit(benchmark::kMillisecond);

static void BM_Map_Insert100k(benchmark::State& state) {
    for (auto _ : state) {
        std::map<int32_t, void*> map;
        for (int32_t k : keys()) map.emplace(k, nullptr);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Map_Insert100k)->Unit(benchmark::kMillisecond);

static void BM_Bonsai_Find100k(benchmark::State& state) {
    yBonsai tree(new Oki, 32);
    for (int32_t k : keys()) {
        Oki::Entry e{k, nullptr};
        tree.Add(&e, true);
    }
    size_t i = 0;
    Oki::Entry out{};
    for (auto _ : state) {
        // The index wraps, so i = 100000 reads key 0 again, and each lookup is for a key that was
        // added above.
        const int32_t k = keys()[i++ % kEntries];
        benchmark::DoNotOptimize(tree.Find(&k, &out, nullptr, 0));
    }
}
BENCHMARK(BM_Bonsai_Find100k);

static void BM_Map_Find100k(benchmark::State& state) {
    std::map<int32_t, void*> map;
    for (int32_t k : keys()) map.emplace(k, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys()[i++ % kEntries]);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_Map_Find100k);
