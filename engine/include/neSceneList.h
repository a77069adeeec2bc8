// Scenes a channel is placed in. Until 3D scenes plug in, every scene is the flat quad: the whole
// frame, corners (-0.5, -0.5) .. (0.5, 0.5) at depth 0.
//
// Threads: one mutex guards the scene ids; the vectors of a flat scene need none.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "nePositionSettings.h"

class yRecord;

class neSceneList {
public:
    explicit neSceneList(long capacity = 30);
    virtual ~neSceneList() = default;

    virtual int32_t DefaultSceneID();
    // A scene for a scene asset; the flat quad for now. Its id, 0 when the list is full.
    virtual int32_t NewSceneForAsset(const yRecord* asset);
    virtual int32_t NewScene();
    bool HasScene(int32_t scene_id);
    // The corners of channel channel_index of the scene. 0; -1 for an unknown scene (the default
    // scene's flat quad is written all the same).
    virtual long GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out);
    // The 3D scene object (an nuScene of the group's neXINuvAssets) drawn for a scene id; null
    // draws the flat quad. The list does not own it: whoever set it clears it before deleting it.
    void SetSceneObject(int32_t scene_id, void* scene);
    virtual void* SceneObject(int32_t scene_id);

private:
    std::mutex lock_;
    long capacity_;
    std::vector<int32_t> scenes_;
    std::vector<std::pair<int32_t, void*>> objects_;
    int32_t next_ = 1;
};
