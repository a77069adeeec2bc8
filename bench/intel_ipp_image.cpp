// Per-frame image routines on a 1920x1080 ARGB frame, next to memcpy of the same bytes.
#include "intel_ipp.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr IppiSize kFrame{1920, 1080};
constexpr int kStep = kFrame.width * 4;
// 7,680 bytes a row times 1,080 rows is 8,294,400 bytes. The rows have no padding, so one memcpy
// covers exactly what the row-based routines cover.
constexpr size_t kBytes = static_cast<size_t>(kStep) * kFrame.height;

// Owns two raw allocations that the destructor frees. A copy would free them twice, so keep it as
// a local object and do not pass it by value.
struct Frames {
    Ipp8u* src = static_cast<Ipp8u*>(my_ippMalloc(static_cast<int>(kBytes)));
    Ipp8u* dst = static_cast<Ipp8u*>(my_ippMalloc(static_cast<int>(kBytes)));
    Frames()
    {
        // Filling both buffers touches their pages before timing. The cast keeps the low byte: i =
        // 37 gives 259, stored as 3.
        for (size_t i = 0; i < kBytes; ++i)
            src[i] = static_cast<Ipp8u>(i * 7);
        std::memset(dst, 0, kBytes);
    }
    ~Frames()
    {
        my_ippFree(src);
        my_ippFree(dst);
    }
};

void Memcpy(benchmark::State& state)
{
    Frames f;
    for (auto _ : state) {
        std::memcpy(f.dst, f.src, kBytes);
        benchmark::DoNotOptimize(f.dst);
        // Makes the compiler treat the written memory as observed, so the copy cannot be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMicrosecond);

void CopyC4R(benchmark::State& state)
{
    Frames f;
    for (auto _ : state) {
        my_ippiCopy_8u_C4R(f.src, kStep, f.dst, kStep, kFrame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(CopyC4R)->Unit(benchmark::kMicrosecond);

void MirrorAC4R(benchmark::State& state)
{
    Frames f;
    // The axis travels as the benchmark's integer argument, so each registered value is timed and
    // reported separately.
    const IppiAxis axis = static_cast<IppiAxis>(state.range(0));
    for (auto _ : state) {
        my_ippiMirror_8u_AC4R(f.src, kStep, f.dst, kStep, kFrame, axis);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(MirrorAC4R)->Arg(ippAxsHorizontal)->Arg(ippAxsVertical)->Arg(ippAxsBoth)->Unit(benchmark::kMicrosecond);

} // namespace
