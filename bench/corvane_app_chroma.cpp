// The chroma key panel's answer to a frame on the window thread: a 1920 x 1080 frame copied out of
// the key's frame and the key colour found from it, over the whole picture (auto-configure) and
// over a 7 x 7 block (a click pick). Baseline: copying the frame's bytes alone. Each reports its
// time as a share of one 30 fps period ("period_share", under 1 to keep up with the picture).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ckChromaKey.h"
#include "yRect.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr double kPeriodSeconds = 1.0 / 30.0;
constexpr int32_t kConfig = 7;

// A green screen with a blue patch, premultiplied opaque words.
std::vector<uint32_t> screen_frame() {
    std::vector<uint32_t> px(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            px[size_t(y) * kWidth + x] = (x > 800 && x < 1100 && y > 300 && y < 700) ? 0xFF1020E0u : 0xFF10D020u;
    return px;
}

// Time per iteration over the period: the rate counter inverted gives elapsed / (iterations x period).
void report(benchmark::State& state) {
    state.counters["period_share"] = benchmark::Counter(double(state.iterations()) * kPeriodSeconds,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The frame filled by a keying pass, then the answer's work: copy and find the key colour.
void answer(benchmark::State& state, bool whole) {
    const std::vector<uint32_t> source = screen_frame();
    neChromaKeyFrame frame;
    std::vector<uint32_t> pixels;
    for (auto _ : state) {
        state.PauseTiming();
        frame.Request(0, kConfig);
        frame.Fill(source.data(), kWidth, kHeight, kWidth, kConfig);
        state.ResumeTiming();
        frame.CopyPixels(pixels);
        ckParameters p;
        ckChromaKey::Param_Defaults(p);
        if (whole) {
            benchmark::DoNotOptimize(ckChromaKey::Param_AutoConfigure(p, pixels.data(), kWidth, kHeight, kWidth * 4, 'ARGB'));
        } else {
            float cb = 0, cr = 0;
            const yRect block(957, 537, 963, 543);
            benchmark::DoNotOptimize(
                ckChromaKey::FindColorForRect(pixels.data(), kWidth, kHeight, kWidth * 4, 'ARGB', block, &cb, &cr));
        }
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_ChromaFrameAnswerAutoConfigure(benchmark::State& state) { answer(state, true); }
void BM_ChromaFrameAnswerClickPick(benchmark::State& state) { answer(state, false); }

// Baseline: the frame's bytes copied once, nothing looked at.
void BM_ChromaFrameCopyBaseline(benchmark::State& state) {
    const std::vector<uint32_t> source = screen_frame();
    std::vector<uint32_t> pixels(source.size());
    for (auto _ : state) {
        std::memcpy(pixels.data(), source.data(), source.size() * 4);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_ChromaFrameCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaFrameAnswerAutoConfigure)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromaFrameAnswerClickPick)->Unit(benchmark::kMillisecond)->UseRealTime();
