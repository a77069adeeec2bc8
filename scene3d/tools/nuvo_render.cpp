// nuvo_render SCENE.lws OUT.png [--screen N=PIC.png]... [--time T] [--size WxH]
// nuvo_render --from A.lws --to B.lws --progress P [--carrier T.lws] OUT.png [--screen ...] [--size WxH]
// Renders a LightWave scene, or the transition from A to B at progress P (0..1), on the GL render
// device into a PNG (straight alpha), in the engine's order: device, object manager, scene
// renderer; the screens' pictures set as textures; the scene drawn into the target; read back.
// Screen N (0..5) shows PIC.png; its table entry has sub id N + 1, so transitions match by screen.
// A screen given no picture shows the test picture. A picture with nothing drawn on it is an error
// (exit 1), as is a scene that does not load.
// With --carrier the transition is a sub-scene transition whose carriers in T.lws carry A and B.
#include "yToolArgs.h"
#include "nuFileScene.h"
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuSceneRenderer.h"
#include "nuTextureManager.h"
#include "nu_tool_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "SCENE.lws OUT.png [--screen N=PIC.png]... [--time T] [--size WxH]\n"
                                "       nuvo_render --from A.lws --to B.lws --progress P [--carrier T.lws] OUT.png\n"
                                "                   [--screen N=PIC.png]... [--size WxH]";

int usage()
{
    std::fprintf(stderr, "usage: nuvo_render %s\n", kUsage);
    return 2;
}

struct Options {
    std::string scene, from, to, carrier, out;
    std::vector<std::pair<long, std::string>> screens;
    float time = 0.0f, progress = -1.0f;
    long width = 1280, height = 720;
};

bool parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        char* end = nullptr;
        if (a == "--screen" && has) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            const long n = std::strtol(v.c_str(), &end, 10);
            if (eq == std::string::npos || end != v.c_str() + eq || n < 0 || n >= nuD3DTextureManager::kSlotCount)
                return false;
            o.screens.emplace_back(n, v.substr(eq + 1));
        } else if (a == "--time" && has) {
            o.time = std::strtof(argv[++i], &end);
            if (*end)
                return false;
        } else if (a == "--progress" && has) {
            o.progress = std::strtof(argv[++i], &end);
            if (*end)
                return false;
        } else if (a == "--size" && has) {
            if (std::sscanf(argv[++i], "%ldx%ld", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1 ||
                o.width > nuMaxTextureSize || o.height > nuMaxTextureSize)
                return false;
        } else if (a == "--from" && has) {
            o.from = argv[++i];
        } else if (a == "--to" && has) {
            o.to = argv[++i];
        } else if (a == "--carrier" && has) {
            o.carrier = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            plain.push_back(a);
        }
    }
    const bool transition = !o.from.empty() || !o.to.empty();
    if (transition) {
        if (o.from.empty() || o.to.empty() || o.progress < 0.0f || plain.size() != 1)
            return false;
        // Envelopes reset after their last key: progress stays within 0..1.
        o.progress = std::clamp(o.progress, 0.0f, 1.0f);
        o.out = plain[0];
    } else {
        if (plain.size() != 2 || !o.carrier.empty())
            return false;
        o.scene = plain[0];
        o.out = plain[1];
    }
    return true;
}

struct SceneDeleter {
    void operator()(nuScene* s) const { delete s; }
};
using ScenePtr = std::unique_ptr<nuScene, SceneDeleter>;

ScenePtr load(nuD3DObjectManager& manager, const std::string& path)
{
    ScenePtr scene(nuScene::Factory(manager.TextureManager(), manager));
    if (!scene || scene->LoadSceneFile(path.c_str(), manager.ObjectHandedness()) != 0) {
        std::fprintf(stderr, "nuvo_render: cannot read the scene %s\n", path.c_str());
        return nullptr;
    }
    if (const auto* file = dynamic_cast<const nuFileScene*>(scene.get()))
        for (const yString& name : file->MissingObjects())
            std::fprintf(stderr, "nuvo_render: %s: cannot load the object %s\n", path.c_str(), name.CString());
    scene->LoadTextures();
    return scene;
}

int render(nuRenderDevice* device, const Options& o)
{
    nuD3DObjectManager manager(device);
    nuD3DTextureManager& textures = manager.D3DTextureManager();
    for (const auto& [n, picture] : o.screens)
        if (!nu_tool_set_picture(*device, textures, picture.c_str(), n + 1, n)) {
            std::fprintf(stderr, "nuvo_render: cannot load the picture %s\n", picture.c_str());
            return 1;
        }
    for (long n = 0; n < nuD3DTextureManager::kSlotCount; ++n) {
        bool given = false;
        for (const auto& screen : o.screens)
            given = given || screen.first == n;
        if (!given && !nu_tool_set_test_picture(*device, textures, n + 1, n)) {
            std::fprintf(stderr, "nuvo_render: cannot make the test picture\n");
            return 1;
        }
    }
    nu_screen_data table[nuD3DTextureManager::kSlotCount];
    for (int i = 0; i < nuD3DTextureManager::kSlotCount; ++i)
        table[i] = {i, i + 1, nullptr, 0};

    ScenePtr a, b, t;
    float time = o.time;
    if (!o.scene.empty()) {
        t = load(manager, o.scene);
        if (!t)
            return 1;
    } else {
        a = load(manager, o.from);
        b = load(manager, o.to);
        if (!a || !b)
            return 1;
        if (!o.carrier.empty()) {
            t = load(manager, o.carrier);
            if (!t)
                return 1;
            t->AddSubScene(a.get(), table, 5, 0.0f, b.get(), table, 5, 0.0f);
        } else {
            t.reset(nuScene::Factory(manager.TextureManager(), manager));
            if (!t)
                return 1;
            t->Interpolate(a.get(), table, 6, 0.0f, b.get(), table, 6, 0.0f);
        }
        time = 2.0f * o.progress;
    }

    nuD3DSceneRenderer renderer(device);
    renderer.Initalize(o.width, o.height);
    renderer.UpdateProjectionSize(o.width, o.height);
    device->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
    device->BeginScene();
    renderer.Draw(t.get(), table, nuD3DTextureManager::kSlotCount, time, 1.0f, 0, nullptr, 0, nullptr);
    device->EndScene();

    const nu_tool_written written = nu_tool_write_drawing(*device, o.width, o.height, o.out.c_str());
    if (written == nu_tool_written::failed) {
        std::fprintf(stderr, "nuvo_render: cannot write %s\n", o.out.c_str());
    } else if (written == nu_tool_written::nothing_drawn) {
        // Objects that did not load are named above.
        std::fprintf(stderr, "nuvo_render: nothing was drawn: %lu objects in the scene\n",
                     static_cast<unsigned long>(t->ObjectCount()));
    }
    const int result = written == nu_tool_written::picture ? 0 : 1;
    // Scenes go before the manager that holds their objects.
    t.reset();
    b.reset();
    a.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    [[maybe_unused]] const yToolArgs help(argc, argv, kUsage);   // answers --help
    Options o;
    if (!parse(argc, argv, o))
        return usage();
    nuRenderDevice* device = nullptr;
    yString error;
    if (nuRenderDevice::CreateGL(o.width, o.height, &device, &error) != 0) {
        std::fprintf(stderr, "nuvo_render: no render device: %s\n", error.CString());
        return 1;
    }
    std::printf("renderer: %s\n", device->RendererName());
    const int result = render(device, o);
    device->Release();
    return result;
}
