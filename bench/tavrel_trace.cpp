/*
 * Times yTrace::Default() alone, then TraceNote with one formatted line per iteration, logging to
 * a temporary folder that is removed afterwards.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "yTrace.h"

static void BM_TraceDefault(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(yTrace::Default());
}
BENCHMARK(BM_TraceDefault);

// One formatted line appended and flushed to a log in a folder of its own.
static void BM_TraceNoteToLog(benchmark::State& s) {
    // mkdtemp replaces the X characters in place, so folder then holds the real name.
    std::string folder = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(folder.data())) {
        s.SkipWithError("mkdtemp");
        return;
    }
    yTrace::SetLogFolder(folder.c_str());
    yTrace::Startup();
    yTrace* t = yTrace::Default();
    long n = 0;
    for (auto _ : s) t->TraceNote("bench::TraceNote -- line %ld\n", n++);
    yTrace::Shutdown();
    yTrace::SetLogFolder(nullptr);
    // rmdir removes only an empty folder, so the log goes first.
    unlink((folder + "/ostrel_trace_log.txt").c_str());
    rmdir(folder.c_str());
}
BENCHMARK(BM_TraceNoteToLog);
