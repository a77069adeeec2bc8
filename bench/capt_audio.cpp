// The capture audio converter on 48 kHz stereo output, in multiples of real time: the counter
// "x_realtime" is seconds of audio converted per second of processing.
#include "caAudioConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

void Resample(benchmark::State& state)
{
    const int32_t inRate = static_cast<int32_t>(state.range(0));
    const int32_t outRate = 48000;
    const int block = inRate / 100; // 10 ms blocks, as capture delivers them
    std::unique_ptr<caAudioConverter> c(caAudioConverter::Factory());
    if (!c || c->Init({inRate, 2, 16}, {outRate, 2, 16}) != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<int16_t> in(static_cast<size_t>(block) * 2);
    for (int i = 0; i < block; ++i) {
        in[2 * i] = static_cast<int16_t>(10000 * std::sin(i * 0.1));
        in[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.37));
    }
    std::vector<int16_t> out(static_cast<size_t>(block) * 2 * outRate / inRate + 64);
    unsigned long frames = 0;
    for (auto _ : state) {
        unsigned long count = 0;
        c->Convert(in.data(), out.data(), in.size() * 2, 0, out.size() * 2, &count);
        frames += count;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / outRate, benchmark::Counter::kIsRate);
}
BENCHMARK(Resample)->Arg(32000)->Arg(44100)->Unit(benchmark::kMicrosecond);

} // namespace
