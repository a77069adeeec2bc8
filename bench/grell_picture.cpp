// grPicture: reading full-HD PNG and JPEG files, drawing a title text with shadow.
#include "grFont.h"
#include "grPicture.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A full-HD picture with gradients and some noise, written once per format.
std::string make_file(const char* ext)
{
    // The process id keeps benchmark processes that run at the same time from overwriting each
    // other's files.
    std::string path = "/tmp/grell_bench_" + std::to_string(::getpid()) + "." + ext;
    grPicture p;
    p.Create(1920, 1080, 0, nullptr);
    void* px = nullptr;
    long stride = 0;
    p.LockPixels(&px, &stride);
    uint32_t s = 1;
    for (long y = 0; y < 1080; ++y) {
        // The stride counts bytes and may exceed 1920 * 4, so the row offset is added to a byte
        // pointer before the cast to pixels.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride);
        for (long x = 0; x < 1920; ++x) {
            // A linear congruential generator that wraps at 32 bits. The fixed seed gives the same
            // picture on each run, so timings stay comparable.
            s = s * 1664525u + 1013904223u;
            uint32_t noise = (s >> 28) & 0x7;
            // Opaque alpha, red rising to the right and green rising downwards. The masks keep a
            // sum from spilling into the next channel: at the right edge 255 + 7 = 262 wraps to 6.
            row[x] = 0xff000000u | ((x * 255 / 1919 + noise) & 0xff) << 16 | ((y * 255 / 1079) & 0xff) << 8 |
                     ((x + y + noise) & 0xff);
        }
    }
    p.UnlockPixels();
    p.WriteToFile(path.c_str());
    return path;
}

void read_file(benchmark::State& state, const char* ext)
{
    std::string path = make_file(ext);
    for (auto _ : state) {
        // A new picture per pass, so the time includes its set-up and destruction as well as the
        // decoding.
        grPicture p;
        if (p.ReadFromFile(path.c_str()) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    std::remove(path.c_str());
}

void BM_ReadPNG1080(benchmark::State& state) { read_file(state, "png"); }
void BM_ReadJPEG1080(benchmark::State& state) { read_file(state, "jpg"); }

void BM_DrawString64WithShadow1080(benchmark::State& state)
{
    grPicture p;
    p.Create(1920, 1080, 0, nullptr);
    grFont f;
    f.SetRequiredUTF8("DejaVu Sans", "b", 64);
    f.SetGlyphColor(yColor(255, 255, 255, 255));
    f.SetShadow(yColor(0, 0, 0, 127), yPoint(4, 4), 2.0f);
    f.SetJustification(grFont::JustificationFromString("c"));
    yRect lower(0, 800, 1919, 1000);
    // The picture is not cleared between passes; each pass draws over the text of the one before.
    for (auto _ : state)
        p.DrawString("Breaking News: Live from the Studio", -1, &f, yPoint(0, 0), yRect(), &lower);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ReadPNG1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJPEG1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawString64WithShadow1080)->Unit(benchmark::kMillisecond);
