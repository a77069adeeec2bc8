// Movie renderer tick: a 1080p frame already decoded in the ring copied into the render buffer,
// beside memcpy of the same bytes (the target is at most 1.5x). The clip is a 1080p H.264 movie
// made by the ffmpeg program and opened through the "QuickTime" plug-in of the build's plug-in
// folder, as the application opens it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foFiles.h"
#include "jigManager.h"
#include "neBuffer.h"
#include "neMovieRenderers.h"
#include "neRendererFactory.h"
#include "yRecord.h"

namespace {
constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Clip {
    std::string folder;
    std::unique_ptr<jigManager> plugins;
    neMovieVideoRenderer* renderer = nullptr;
    Clip() {
        char name[] = "/tmp/nerva_movie_XXXXXX";
        if (!mkdtemp(name)) return;
        folder = name;
        const std::string path = folder + "/clip.mov";
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 "
                                 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p " + path;
        if (std::system(make.c_str()) != 0) return;
        plugins = std::make_unique<jigManager>();
        if (plugins->LoadFromPath(NERVA_BENCH_PLUGIN_DIR) != 0) return;
        foFiles::LoadAddons(*plugins);
        neRendererFactory factory;
        yRecord d;
        d.SetInt32('medt', 1);
        d.SetCString('url.', path.c_str());
        std::vector<neRenderer*> made;
        factory.CreateRenderer(d, nullptr, nullptr, nullptr, made);
        for (neRenderer* r : made) {
            if (!renderer && r->TypeCode() == kneRendererMovieVideo) renderer = static_cast<neMovieVideoRenderer*>(r);
            else r->Release();
        }
        if (renderer) renderer->Wake();
    }
    ~Clip() {
        if (renderer) renderer->Release();
        foFiles::LoadAddons(nullptr);
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

void BM_TickWithTheFrameReady(benchmark::State& state) {
    static Clip clip;
    if (!clip.renderer) {
        state.SkipWithError("no 1080p clip (ffmpeg or the plug-in missing)");
        return;
    }
    foMediaRecord f;
    clip.renderer->GetFormat(f);
    neBuffer buffer;
    buffer.SetFormat(f);
    neRenderPlug plug{&buffer, &buffer, nullptr};
    neRenderSettings s;
    s.flags = 8;
    clip.renderer->RenderToBuffer(&plug, 1, s);   // the frame is decoded and in the ring
    s.flags = 0;
    for (auto _ : state) {
        buffer.SetSampleNumber(-1);   // not current: the tick copies
        benchmark::DoNotOptimize(clip.renderer->RenderToBuffer(&plug, 1, s));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
    state.counters["late"] = double(clip.renderer->LateFrames());
}
BENCHMARK(BM_TickWithTheFrameReady)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfAFrame(benchmark::State& state) {
    std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0x80FF8040u), to(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 4);
}
BENCHMARK(BM_MemcpyOfAFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
