// Writes a sample into a stream and, while the writer drops it (it is a second behind), writes it
// again a little later. For the tools, tests and benchmarks that want every sample in the file;
// the engine never waits like this.
#pragma once
#include <chrono>
#include <thread>

#include "foMovie.h"

inline long wmWriteAgain(foStream* stream, const void* data, int32_t size, int64_t time, int32_t count,
                         int attempts = 4000, std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    long r = -1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fo_perf_stats before, after;
        stream->GetLastStatistics(before);
        r = stream->WriteSample(data, size, time, count, 0);
        stream->GetLastStatistics(after);
        if (r != 0 || after.samples_dropped == before.samples_dropped) return r;
        std::this_thread::sleep_for(pause);
    }
    return r;
}
