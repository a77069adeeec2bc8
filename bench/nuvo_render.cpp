// A frame of the scene renderer on the GL device at 1280 x 720, as the engine makes it: the screen
// texture uploaded, the target cleared, the scene drawn and read back. One 100,000-polygon object
// (lwo_write::grid) whose surface "One" shows the texture, and one_quad the same way. The read-back
// alone and memcpy of the frame (the baseline) are nuvo_device.cpp's BM_ReadBackFrame and
// BM_MemcpyFrame, in the same program. Goal: a frame within the 33.3 ms period of 30 Hz.
// Run on two cores: LP_NUM_THREADS=2 taskset -c 0,1 corvane_bench_nuvo
//   --benchmark_filter='Frame$|TexturedFrame'.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../scene3d/tests/lwo_write.h"
#include "../scene3d/tests/rsrc3d.h"
#include "nuFileScene.h"
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuSceneRenderer.h"

namespace {

constexpr long kW = 1280, kH = 720;
constexpr size_t kBytes = size_t(kW) * kH * 4;

const char kScene[] =
    "LoadObjectLayer 1 %s\nShowObject 1 0\nAddCamera\nChannel 2\n{ Envelope\n  1\n  Key -10 0 0 0 0 0 0 0 0\n}\n";

// Files in a private folder: one_quad.lwo, grid.lwo (100,000 quads fitted to the plane, surface
// "One") and a scene for each.
const std::string& Folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/bench-nuvo-render-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        const std::string d = pattern;
        lwo_write::save(d + "/one_quad.lwo", rsrc3d::Objects()[0].second);
        lwo_write::Object g = lwo_write::grid(100000);
        float mx = 1, my = 1;
        for (const auto& p : g.layers[0].points) mx = std::max(mx, p[0]), my = std::max(my, p[1]);
        for (auto& p : g.layers[0].points) p = {(p[0] / mx - 0.5f) * 7.2f, (p[1] / my - 0.5f) * 4.8f, p[2]};
        g.tags = {"One"};
        g.surfaces = {lwo_write::surface2("One", {})};
        lwo_write::save(d + "/grid.lwo", lwo_write::write_lwo2(g));
        for (const char* name : {"one_quad", "grid"}) {
            char text[512];
            std::snprintf(text, sizeof text, kScene, (std::string(name) + ".lwo").c_str());
            FILE* f = std::fopen((d + "/" + name + ".lws").c_str(), "wb");
            std::fputs(text, f);
            std::fclose(f);
        }
        return d;
    }();
    return dir;
}

nuRenderDevice* Device() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    static nuRenderDevice* device = [] {
        nuRenderDevice* d = nullptr;
        return nuRenderDevice::CreateGL(kW, kH, &d, nullptr) == 0 ? d : nullptr;
    }();
    return device;
}

void Frame(benchmark::State& state, const char* scene_name) {
    nuRenderDevice* d = Device();
    if (!d) {
        state.SkipWithError("no GL device");
        return;
    }
    auto* manager = new nuD3DObjectManager(d);
    nuScene* scene = nuScene::Factory(manager->TextureManager(), *manager);
    const std::string path = Folder() + "/" + scene_name + ".lws";
    if (scene->LoadSceneFile(path.c_str(), manager->ObjectHandedness()) != 0 || scene->ObjectCount() != 1) {
        state.SkipWithError("scene not loaded");
        delete scene;
        delete manager;
        return;
    }
    nuTexture* texture = nullptr;
    d->CreateTexture(kW, kH, &texture);
    manager->D3DTextureManager().SetTexture(100, 0, texture, nuTextureManager::kStraightAlpha, kW, kH, 1, 1);
    std::vector<uint8_t> picture(kBytes, 0x80), out(kBytes);
    nuD3DSceneRenderer renderer(d);
    renderer.Initalize(kW, kH);
    renderer.UpdateProjectionSize(kW, kH);
    for (auto _ : state) {
        void* bits = nullptr;
        long pitch = 0;
        texture->LockRect(&bits, &pitch);
        std::memcpy(bits, picture.data(), kBytes);
        texture->UnlockRect();
        d->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
        renderer.Draw(scene, nullptr, 0, 0.0f, 1.0f, 0, nullptr, 0, nullptr);
        d->ReadBack(out.data(), kW * 4, true);
        benchmark::DoNotOptimize(out.data());
    }
    delete scene;
    manager->D3DTextureManager().UnbindAll();
    texture->Release();
    delete manager;
}

void BM_Grid100kTexturedFrame(benchmark::State& state) { Frame(state, "grid"); }
BENCHMARK(BM_Grid100kTexturedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneQuadTexturedFrame(benchmark::State& state) { Frame(state, "one_quad"); }
BENCHMARK(BM_OneQuadTexturedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
