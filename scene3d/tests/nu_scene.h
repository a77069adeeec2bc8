// Test helpers for scenes: an object manager over a device with scenes made by Factory, scene
// files written into a test folder beside objects written by lwo_write, and a fake object that
// records what the renderer hands it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "lwo_write.h"
#include "nuFileScene.h"
#include "nuMatrix.h"
#include "nuObjectManager.h"
#include "rsrc3d.h"

struct SceneDeleter {
    void operator()(nuScene* s) const { delete s; }
};
using ScenePtr = std::unique_ptr<nuScene, SceneDeleter>;

// A device (owned: one reference), its object manager and a test folder. Scenes made here must go
// before the manager: keep them in `scenes` or release them first.
struct SceneKit {
    nuRenderDevice* device;
    nuD3DObjectManager* manager;
    TestFolder dir;
    std::vector<ScenePtr> scenes;

    explicit SceneKit(nuRenderDevice* d) : device(d), manager(new nuD3DObjectManager(d)) {}
    SceneKit() : SceneKit(nuRecordingDevice::Create(72, 48)) {}
    ~SceneKit() {
        scenes.clear();
        delete manager;
        device->Release();
    }
    nuFileScene* New() {
        scenes.emplace_back(nuScene::Factory(manager->TextureManager(), *manager));
        return static_cast<nuFileScene*>(scenes.back().get());
    }
    // Writes the object into the folder under name.
    void Object(const std::string& name, const lwo_write::Object& o) {
        ASSERT_TRUE(lwo_write::save(dir.File(name), lwo_write::write_lwo2(o)));
    }
    // The quad of the whole plane (one_quad.lwo) and the two half-height screens.
    void StandardObjects() {
        for (const auto& [name, bytes] : rsrc3d::Objects()) ASSERT_TRUE(lwo_write::save(dir.File(name), bytes));
    }
    // Writes text as name and loads it into a new scene; the load's result in *result.
    nuFileScene* Load(const std::string& name, const std::string& text, long* result = nullptr) {
        dir.WriteFile(name, text);
        nuFileScene* s = New();
        const long r = s->LoadSceneFile(dir.File(name).c_str(), manager->ObjectHandedness());
        if (result) *result = r;
        else EXPECT_EQ(r, 0) << name;
        return s;
    }
};

// Scene-file text helpers: a channel with keys (value, time) of a shape, behaviours constant.
inline std::string Channel(int channel, const std::vector<std::pair<float, float>>& keys, int shape = 0) {
    std::string s = "Channel " + std::to_string(channel) + "\n{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const auto& [v, t] : keys)
        s += "  Key " + std::to_string(v) + " " + std::to_string(t) + " " + std::to_string(shape) + " 0 0 0 0 0 0\n";
    return s + "  Behaviors 1 1\n}\n";
}
// A camera at (x, y, z), no target.
inline std::string Camera(float x, float y, float z) {
    return "AddCamera 30000000\nCameraMotion\nNumChannels 6\n" + Channel(0, {{x, 0}}) + Channel(1, {{y, 0}}) +
           Channel(2, {{z, 0}});
}
// An object file shown on a screen, at (x, y).
inline std::string ShowObject(const std::string& file, int screen, float x = 0, float y = 0) {
    std::string s = "LoadObjectLayer 1 " + file + "\nShowObject 8 " + std::to_string(screen) + "\nObjectMotion\n";
    if (x != 0) s += Channel(0, {{x, 0}});
    if (y != 0) s += Channel(1, {{y, 0}});
    return s;
}

inline nu_vectors ReadObject(nuScene& s, long index, float time, nu_object_data* header = nullptr,
                             const yRecord* settings = nullptr) {
    nu_vectors v{};
    EXPECT_EQ(s.ObjectVectors(index, time, false, &v, header, settings), 0);
    return v;
}

// An object that draws nothing and records the states and world transforms it was drawn with.
class RecordingObject : public nuObject {
public:
    struct Drawn {
        nu_drawing_state state;
        nu_vectors vectors;
        nuMatrix world;
    };
    explicit RecordingObject(const char* name, float half_w = 1, float half_h = 1)
        : nuObject(name), hw_(half_w), hh_(half_h) {}
    void Draw(const nu_drawing_state& state) override {
        Drawn d{state, *state.vectors, {}};
        state.device->GetTransform(nuTS_World, &d.world);
        drawn.push_back(d);
    }
    long SurfaceCount() override { return 0; }
    nu_surface* SurfaceAt(long) override { return nullptr; }
    void GetBoundingBox(nu_vector3& min, nu_vector3& max) override {
        min = {-hw_, -hh_, 0};
        max = {hw_, hh_, 0};
    }
    std::vector<Drawn> drawn;

private:
    float hw_, hh_;
};
