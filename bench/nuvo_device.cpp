// The render device's read-back and texture upload of a 1280 x 720 frame, beside memcpy of the
// same bytes (the baseline). Goal: read-back within 2x the memcpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nuRenderDevice.h"

namespace {

// Times three ways of moving one frame's bytes: a plain memcpy, a read-back from the GL device and
// a copy into a locked texture. The two device benchmarks share the device that Device() makes on
// first use. Each sets its bytes processed from kBytes, so the throughputs compare directly.
constexpr long kW = 1280, kH = 720;
constexpr size_t kBytes = size_t(kW) * kH * 4;

nuRenderDevice* Device() {
    // The last argument 0 keeps a value already in the environment; it is set before CreateGL so
    // that the GL library finds it when it loads.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Runs once: a failed creation is kept as null, so both device benchmarks skip.
    static nuRenderDevice* device = [] {
        nuRenderDevice* d = nullptr;
        yString error;
        if (nuRenderDevice::CreateGL(kW, kH, &d, &error) != 0) return static_cast<nuRenderDevice*>(nullptr);
        d->Clear(nuClear_Target | nuClear_ZBuffer, 0x80402010u, 1.0f);
        return d;
    }();
    return device;
}

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> src(kBytes, 0x5A), dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_MemcpyFrame);

void BM_ReadBackFrame(benchmark::State& state) {
    nuRenderDevice* d = Device();
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    std::vector<uint8_t> dst(kBytes);
    for (auto _ : state) {
        // A pitch of 1280 * 4 = 5120 bytes packs the rows: 720 of them fill dst's 3,686,400 bytes
        // exactly.
        d->ReadBack(dst.data(), kW * 4, true);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ReadBackFrame);

void BM_UploadFrame(benchmark::State& state) {
    nuRenderDevice* d = Device();
    nuTexture* t = nullptr;
    if (!d || d->CreateTexture(kW, kH, &t) != 0) {
        state.SkipWithError("no GL device");
        return;
    }
    std::vector<uint8_t> src(kBytes, 0x5A);
    for (auto _ : state) {
        void* bits = nullptr;
        long pitch = 0;
        // Locking and unlocking are timed along with the copy.
        t->LockRect(&bits, &pitch);
        std::memcpy(bits, src.data(), kBytes);
        t->UnlockRect();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    t->Release();
}
BENCHMARK(BM_UploadFrame);

}  // namespace
