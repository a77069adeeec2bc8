#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "yRecord.h"
#include "yStringID.h"
#include "yVariable.h"

// AsInt32 by id on a record of 60 variables: the first, the middle, the last and a missing one.
static void BM_RecordAsInt32ById(benchmark::State& state) {
    yRecord r;
    for (uint32_t i = 0; i < 60; ++i)
        r.SetInt32('v\0\0\0' | i, int32_t(i));
    uint32_t id = state.range(0) < 60 ? ('v\0\0\0' | uint32_t(state.range(0))) : 'none';
    for (auto _ : state)
        benchmark::DoNotOptimize(r.AsInt32(id, -1));
}
BENCHMARK(BM_RecordAsInt32ById)->Arg(0)->Arg(30)->Arg(59)->Arg(60);

// Name to id through the process-wide registry, from 1 to 8 threads at once.
static void BM_StringIDLookupByName(benchmark::State& state) {
    static std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 500; ++i)
            n.push_back("bench_name_" + std::to_string(i));
        for (auto& s : n)
            yStringID::ID(s.c_str());
        return n;
    }();
    size_t i = size_t(state.thread_index()) * 61;
    for (auto _ : state) {
        benchmark::DoNotOptimize(yStringID::ID(names[i % names.size()].c_str()));
        ++i;
    }
}
BENCHMARK(BM_StringIDLookupByName)->Threads(1)->Threads(8)->UseRealTime();

// Record getter by name (name lookup plus variable scan), 8 threads on their own records.
static void BM_RecordAsInt32ByName(benchmark::State& state) {
    yRecord r;
    for (int i = 0; i < 20; ++i)
        r.SetInt32(("bench_field_" + std::to_string(i)).c_str(), i);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.AsInt32("bench_field_10", -1));
}
BENCHMARK(BM_RecordAsInt32ByName)->Threads(1)->Threads(8)->UseRealTime();

// The text form of a double: into a caller buffer, and cached in the variable.
static void BM_VariableDoubleAsCString(benchmark::State& state) {
    yVariable v;
    double values[] = {0.1, 1.0 / 3.0, 1234.5, 1e-7};
    double d = values[state.range(0)];
    char buf[64];
    for (auto _ : state) {
        v.SetDouble('dbl ', d);  // drops the cached form, so every round formats
        benchmark::DoNotOptimize(v.AsCString(nullptr, &buf));
    }
}
BENCHMARK(BM_VariableDoubleAsCString)->DenseRange(0, 3);

static void BM_VariableDoubleAsCStringCached(benchmark::State& state) {
    yVariable v;
    v.SetDouble('dbl ', 1.0 / 3.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(v.AsCString());
}
BENCHMARK(BM_VariableDoubleAsCStringCached);
