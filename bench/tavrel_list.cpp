// yListQuickSort against std::sort on 100,000 values, random and already sorted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "yList.h"

namespace {
constexpr long kCount = 100000;

std::vector<long> input(bool sorted) {
    std::vector<long> v(kCount);
    std::mt19937 rng(1);
    // Sorted input is 0, 1, 2 and so on; random input lies in 0 to 999,999 and may hold
    // duplicates.
    for (long i = 0; i < kCount; ++i) v[i] = sorted ? i : static_cast<long>(rng() % 1000000);
    return v;
}

class AscendingSort : public yListQuickSort<long> {
public:
    using yListQuickSort<long>::yListQuickSort;
    // Compares instead of returning a - b, which could overflow for values far apart: 3 against 7
    // gives -1, equal values give 0.
    long Compare(const long& a, const long& b) override { return a < b ? -1 : a > b ? 1 : 0; }
};

void BM_yListQuickSort(benchmark::State& state) {
    const std::vector<long> in = input(state.range(0) != 0);
    yList<long> list(-1);
    for (long v : in) list.Append(v);
    for (auto _ : state) {
        // Sorting leaves the list in order, so it is emptied and refilled from in while the clock
        // is stopped. Without this, every round after the first would time already sorted input.
        state.PauseTiming();
        while (!list.IsEmpty()) list.RemoveFirst();
        for (long v : in) list.Append(v);
        state.ResumeTiming();
        AscendingSort sort(list);
        sort.Sort();
        benchmark::DoNotOptimize(list.First());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdSort(benchmark::State& state) {
    const std::vector<long> in = input(state.range(0) != 0);
    std::vector<long> v;
    for (auto _ : state) {
        state.PauseTiming();
        // Restores the input order outside the timing, as the list benchmark does by refilling.
        v = in;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
}  // namespace

// Argument: 0 random values, 1 already sorted values.
BENCHMARK(BM_yListQuickSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
