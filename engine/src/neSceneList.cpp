#include "neSceneList.h"

#include <algorithm>

neSceneList::neSceneList(long capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    scenes_.reserve(static_cast<size_t>(capacity_));
    scenes_.push_back(next_++);   // the default scene
}

int32_t neSceneList::DefaultSceneID() { return 1; }

int32_t neSceneList::NewSceneForAsset(const yRecord*) { return NewScene(); }

int32_t neSceneList::NewScene() {
    std::lock_guard<std::mutex> g(lock_);
    if (static_cast<long>(scenes_.size()) >= capacity_) return 0;
    scenes_.push_back(next_++);
    return scenes_.back();
}

bool neSceneList::HasScene(int32_t scene_id) {
    std::lock_guard<std::mutex> g(lock_);
    return std::find(scenes_.begin(), scenes_.end(), scene_id) != scenes_.end();
}

long neSceneList::GetSceneVectors(int32_t scene_id, long, neSceneVectors& out) {
    static const float flat[4][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) out.corner[i][j] = flat[i][j];
    return HasScene(scene_id) ? 0 : -1;
}

void neSceneList::SetSceneObject(int32_t scene_id, void* scene) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& o : objects_)
        if (o.first == scene_id) {
            o.second = scene;
            return;
        }
    if (scene) objects_.emplace_back(scene_id, scene);
}

void* neSceneList::SceneObject(int32_t scene_id) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& o : objects_)
        if (o.first == scene_id) return o.second;
    return nullptr;
}
