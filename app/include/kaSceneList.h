// The document's scene list: scene ids are asset ids. The default scene is the asset "one_quad"
// (the flat rectangle); scene assets (media type 5) are read by the 3D scene library through the
// interface the video buffer group answers as "neXINuvAssets", on first use, and kept until the
// list goes. Layers on the default scene are drawn flat (the same picture without a GPU); its scene
// object serves only as a side of a 3D transition. Without the interface every scene is flat.
//
// Units: the placement tracking works in scene-plane units (7.2 wide, 4.8 high, y up) as the view
// shows them; the engine stores frame fractions from the centre (y down) and rotations in degrees.
// Conversion at the boundary: x = fx * 7.2, y = -fy * 4.8, rotation = degrees * pi / 180; scales
// are the same in both.
//
// Threads: the default scene id is looked up under the asset table's read lock and cached
// (atomically); the 3D interface is asked per call and released before returning. Scene objects
// are loaded under the list's load mutex (render threads ask for them inside the theater's read
// lock): theater lock, then the load mutex, then the asset table's, then the group's 3D lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "neNuvAssets.h"
#include "neSceneList.h"
#include "xIUnknown.h"
#include "yRect.h"

class kaAssetManager;
class kaTheaterPlayer;
class neBufferGroup;
class neEventAccessor;
class yRecord;

class kaSceneList : public neSceneList {
public:
    // Takes a reference of the group (may be null).
    kaSceneList(kaAssetManager& assets, neBufferGroup* group);
    ~kaSceneList() override;

    // The "one_quad" asset's id (any depth below the asset root); 0 stays unknown and is searched
    // again next time.
    int32_t DefaultSceneID() override;
    // The default scene answers the flat quad; a scene asset the corners of its screen as drawn
    // (the flat quad while its scene cannot be read; -1 when it has no such screen).
    long GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out) override;
    // The scene object of a scene asset (read on first use); null for the default scene, for other
    // assets and for files that cannot be read.
    void* SceneObject(int32_t scene_id) override;
    // As SceneObject, and the default scene's own object too.
    void* SideSceneObject(int32_t scene_id) override;

    using neSceneList::NewSceneForAsset;
    // A scene object of the 3D library, null when the interface or a manager is missing.
    void* NewSceneObject();
    // The scene object of a scene asset read from its resolved path: 0 with *out, -1 when the
    // interface, the handedness, the asset, its 'rpth' or a scene is missing, else the load's error
    // (the scene is deleted then).
    long NewSceneForAsset(long asset_id, void** out);
    // Deletes a scene object made here.
    void DeleteSceneObject(void* scene);

private:
    neXINuvAssets* nuv();
    // The scene object of a scene asset, loaded once (null remembered for a failure).
    void* loaded(int32_t asset_id);

    kaAssetManager& assets_;
    neBufferGroup* group_;
    std::atomic<int32_t> default_scene_{0};
    std::mutex load_lock_;
    std::vector<std::pair<int32_t, void*>> loaded_;
};

// Moves, rotates and scales a channel while the shot editor's preview is dragged (see the units
// above). tracking: 'trkB' the start point, 'trkP' the current point, 'mods' (1 control rotates,
// 2 shift constrains, 4 alt scales). The anchors live in the caller between calls. The caller holds
// the theater's write lock.
void TrackChannelPlacement(yPoint* position_anchor, const yRect& view, const yRecord& tracking,
                           kaTheaterPlayer& player, neEventAccessor& layer, neEventAccessor& channel,
                           neSceneList& scenes, yPoint* rotation_anchor, yPoint* scale_anchor, float* ratio);
