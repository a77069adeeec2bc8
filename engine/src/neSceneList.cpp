/*
 * Hands out scene ids up to a fixed capacity and, when a 3D interface is set, pairs an id with a
 * scene object loaded from an asset's file. An id is useful without an object, because
 * GetSceneVectors then gives a flat unit square. The id list, the object table and the interface
 * pointer share lock_, a plain mutex, so the helpers that lock it must be called without it held.
 */
#include "neSceneList.h"

#include <algorithm>

#include "neNuvAssets.h"
#include "yRecord.h"

neSceneList::neSceneList(long capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    scenes_.reserve(static_cast<size_t>(capacity_));
    scenes_.push_back(next_++);   // the default scene
}

neSceneList::~neSceneList() {
    if (!nuv_) return;
    for (void* scene : owned_) nuv_->DeleteScene(scene);
    nuv_->Release();
}

void neSceneList::Use3D(neXINuvAssets* nuv) {
    // The new reference is taken before the old one is dropped, so passing the interface already
    // in use cannot release its last reference.
    if (nuv) nuv->AddRef();
    std::lock_guard<std::mutex> g(lock_);
    if (nuv_) nuv_->Release();
    nuv_ = nuv;
}

neXINuvAssets* neSceneList::Acquire3D() {
    std::lock_guard<std::mutex> g(lock_);
    // The caller gets its own reference and must Release it; this keeps the interface alive if
    // Use3D swaps it meanwhile.
    if (nuv_) nuv_->AddRef();
    return nuv_;
}

int32_t neSceneList::DefaultSceneID() { return 1; }

int32_t neSceneList::NewSceneForAsset(const yRecord* asset) {
    const int32_t id = NewScene();
    const char* path = asset ? asset->AsCString('rpth', asset->AsCString('url.', nullptr)) : nullptr;
    // From here on a failure still returns the id, just without a scene object; 0 means the list
    // was full.
    if (!id || !path || !*path) return id;
    neXINuvAssets* nuv = Acquire3D();
    if (!nuv) return id;
    const long handedness = nuv->ObjectHandedness();
    void* scene = handedness ? nuv->NewScene() : nullptr;
    if (scene && nuv->LoadSceneFile(scene, path, handedness) != 0) {
        nuv->DeleteScene(scene);
        scene = nullptr;
    }
    if (scene) {
        SetSceneObject(id, scene);
        std::lock_guard<std::mutex> g(lock_);
        owned_.push_back(scene);
    }
    nuv->Release();
    return id;
}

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

long neSceneList::GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out) {
    // Filled in first so that out holds a usable square on every return, the failing ones
    // included.
    static const float flat[4][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) out.corner[i][j] = flat[i][j];
    if (!HasScene(scene_id)) return -1;
    void* scene = SceneObject(scene_id);
    neXINuvAssets* nuv = scene ? Acquire3D() : nullptr;
    if (!nuv) return 0;
    const long r = ScreenVectors(*nuv, scene, channel_index, out);
    nuv->Release();
    return r;
}

long neSceneList::ScreenVectors(neXINuvAssets& nuv, void* scene, long channel_index, neSceneVectors& out) {
    // A local buffer keeps a failed call from leaving partial corners in out.
    float corners[4][3];
    if (nuv.SceneVectors(scene, channel_index, 0.0f, corners) != 0) return -1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) out.corner[i][j] = corners[i][j];
    return 0;
}

void neSceneList::SetSceneObject(int32_t scene_id, void* scene) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& o : objects_)
        if (o.first == scene_id) {
            o.second = scene;
            return;
        }
    // A null scene clears an existing entry above but never adds one.
    if (scene) objects_.emplace_back(scene_id, scene);
}

void* neSceneList::SceneObject(int32_t scene_id) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& o : objects_)
        if (o.first == scene_id) return o.second;
    return nullptr;
}
