// Scenes a channel is placed in. A scene without a 3D scene object is the flat quad: the whole
// frame, corners (-0.5, -0.5) .. (0.5, 0.5) at depth 0. With the group's 3D assets (Use3D), a scene
// asset's file is read into a scene object of the list's own, and the vectors of a scene object are
// the corners of its screens as drawn.
//
// Threads: one mutex guards the scene ids and objects (never held while a scene is read or asked);
// scene objects are read under the group's 3D lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "nePositionSettings.h"

class yRecord;
class neXINuvAssets;

class neSceneList {
public:
    explicit neSceneList(long capacity = 30);
    // Deletes the scene objects NewSceneForAsset made.
    virtual ~neSceneList();

    // The group's 3D assets (one reference taken; null drops it) that NewSceneForAsset reads
    // scene files with and GetSceneVectors asks.
    void Use3D(neXINuvAssets* nuv);

    virtual int32_t DefaultSceneID();
    // A scene for a scene asset: a new id whose scene object is the asset's file (its resolved
    // path 'rpth', else 'url.') read through the 3D assets; a file that cannot be read (or no 3D)
    // leaves the id the flat quad. Its id, 0 when the list is full.
    virtual int32_t NewSceneForAsset(const yRecord* asset);
    virtual int32_t NewScene();
    bool HasScene(int32_t scene_id);
    // The corners of channel channel_index of the scene: of its screen channel_index as drawn when
    // the scene has a scene object (-1 when it has no such screen), else the flat quad. 0; -1 for
    // an unknown scene (the flat quad is written all the same).
    virtual long GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out);
    // The 3D scene object (an nuScene of the group's neXINuvAssets) drawn for a scene id; null
    // draws the flat quad. The list does not own it: whoever set it clears it before deleting it.
    void SetSceneObject(int32_t scene_id, void* scene);
    virtual void* SceneObject(int32_t scene_id);
    // The scene object a side of a 3D transition is drawn on; the list may give one for a scene
    // whose layers it draws flat (SceneObject null). SceneObject by default.
    virtual void* SideSceneObject(int32_t scene_id) { return SceneObject(scene_id); }

protected:
    // The 3D assets (one reference, null without): the caller releases it.
    neXINuvAssets* Acquire3D();
    // The corners of the scene object's screen as drawn, into out (left as it is on -1).
    static long ScreenVectors(neXINuvAssets& nuv, void* scene, long channel_index, neSceneVectors& out);

private:
    std::mutex lock_;
    long capacity_;
    std::vector<int32_t> scenes_;
    std::vector<std::pair<int32_t, void*>> objects_;
    std::vector<void*> owned_;   // scene objects made by NewSceneForAsset
    neXINuvAssets* nuv_ = nullptr;
    int32_t next_ = 1;
};
