// Take-and-return of a pooled sample buffer (the producer's path with one stream), on one thread
// and on four sharing a group of eight buffers.
#include <benchmark/benchmark.h>

#include "foStreamBuffer.h"

namespace {
foStreamBufferGroup* SharedGroup() {
    static foStreamBufferGroup* group = [] {
        auto* g = new foStreamBufferGroup;
        g->CreateBuffers(8, 4096);
        return g;
    }();
    return group;
}

void BM_BufferTakeAndReturn(benchmark::State& state) {
    foStreamBufferGroup* group = SharedGroup();
    for (auto _ : state) {
        foStreamBuffer* buffer = nullptr;
        while (group->GetBuffer(&buffer, false) != 0) {
        }
        buffer->AddWritingRef();  // one stream
        buffer->ReleaseWriting();
        buffer->ReturnToGroupIfWritingRefCountIsZero();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferTakeAndReturn)->Threads(1)->Threads(4)->UseRealTime();
}  // namespace
