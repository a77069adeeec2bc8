#include <benchmark/benchmark.h>
#include "yTrace.h"
static void BM_TraceDefault(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(yTrace::Default()); }
BENCHMARK(BM_TraceDefault);
