// libFuzzer target for the LightWave scene reader: any bytes as a scene file, loaded over the
// recording device with seed objects written by lwo_write beside it, then drawn, interpolated
// and drawn as a sub-scene transition.
// LWS_SEEDS=<folder> writes a few seed scene files into that folder first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../scene3d/tests/lwo_write.h"
#include "../scene3d/tests/rsrc3d.h"
#include "FuzzFiles.h"
#include "nuFileScene.h"
#include "nuObjectManager.h"
#include "nuSceneRenderer.h"

namespace {

// Set once in LLVMFuzzerInitialize and reused by every run, so each input overwrites the same
// scene.lws beside the saved objects.
std::string g_dir;

bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // The file is closed before ok is looked at, so a short write leaves no handle open, and a
    // failed flush at close counts as failure. Zero bytes succeed and leave an empty file.
    return std::fclose(f) == 0 && ok;
}

// Mixes a braced Envelope announcing two keys, one with neither braces nor count, and an object
// path with a backslash folder.
const char kSeed[] =
    "LWSC\n3\n\nLoadObjectLayer 1 one_quad.lwo\nShowObject 8 0\nObjectMotion\nNumChannels 9\nChannel 0\n"
    "{ Envelope\n  2\n  Key 0 0 3 0 0 0 0 0 0\n  Key -7.2 2 1 0.5 0 0 1 2 0\n  Behaviors 1 1\n}\n"
    "LoadObjectLayer 2 folder\\screen_one.lwo\nShowObject 8 1\nPivotPosition 1 2 3\nChannel 8\nEnvelope\n"
    "Key 2 0 5 0 0 0 0 0 0\nAmbientColor 1 0.5 0.25\nAmbientIntensity 0.3\nAddLight\nLightType 2\n"
    "LightColor 1 1 1\nLightConeAngle 30\nAddCamera\nTargetItem 0\nChannel 2\n{ Envelope\n  1\n"
    "  Key -10 0 0 0 0 0 0 0 0\n}\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = FuzzFolder("nuvo_lws");
    for (const auto& [name, bytes] : rsrc3d::Objects()) lwo_write::save(g_dir + "/" + name, bytes);
    lwo_write::save(g_dir + "/grid.lwo", lwo_write::write_lwo2(lwo_write::grid(6)));
    // The minus 1 keeps the literal's closing NUL out of the seed file.
    if (const char* seeds = std::getenv("LWS_SEEDS")) write_file(std::string(seeds) + "/seed.lws", kSeed, sizeof kSeed - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = g_dir + "/scene.lws";
    // Without this return, a failed open would load the previous input's scene again.
    if (!write_file(path, data, size)) return 0;
    nuRecordingDevice* device = nuRecordingDevice::Create(72, 48);
    {
        // The inner block destroys renderer and manager, both built on device, before device is
        // released below.
        nuD3DObjectManager manager(device);
        nuScene* a = nuScene::Factory(manager.TextureManager(), manager);
        nuScene* b = nuScene::Factory(manager.TextureManager(), manager);
        nuScene* t = nuScene::Factory(manager.TextureManager(), manager);
        nuScene* s = nuScene::Factory(manager.TextureManager(), manager);
        a->LoadSceneFile(path.c_str(), manager.ObjectHandedness());
        // Nothing here writes none.lws, so b is the scene whose load has no file behind it.
        b->LoadSceneFile((g_dir + "/none.lws").c_str(), manager.ObjectHandedness());
        // The 3 passed beside table in the calls below is its row count; change both together.
        const nu_screen_data table[] = {{0, 1, nullptr, 0}, {1, 2, nullptr, 0}, {2, 0, nullptr, 0}};
        nuD3DSceneRenderer renderer(device);
        renderer.Initalize(72, 48);
        renderer.UpdateProjectionSize(72, 48);
        for (float time : {0.0f, 0.5f, 1.0f, 2.5f}) renderer.Draw(a, table, 3, time, 1, 0, nullptr, 0, nullptr);
        t->Interpolate(a, table, 3, 0.0f, b, table, 3, 0.0f);
        renderer.Draw(t, table, 3, 1.0f, 1, 0, nullptr, 0, nullptr);
        *s = *a;
        s->AddSubScene(a, table, 3, 0.5f, b, table, 3, 0.0f);
        renderer.Draw(s, table, 3, 1.0f, 1, 6, nullptr, 0, nullptr);
        // s and t were filled from a and b, so they go first, while manager still exists.
        delete s;
        delete t;
        delete b;
        delete a;
    }
    device->Release();
    return 0;
}
