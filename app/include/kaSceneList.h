// The document's scene list: the default scene is the asset "one_quad" (the flat rectangle);
// scene assets (media type 5) are read by the 3D scene library through the narrow interface the
// video buffer group answers as "neXINuvAssets". Until the engine offers it, no interface answers
// and every scene is the flat quad.
//
// Units: the placement tracking works in scene-plane units (7.2 wide, 4.8 high, y up) as the view
// shows them; the engine stores frame fractions from the centre (y down) and rotations in degrees.
// Conversion at the boundary: x = fx * 7.2, y = -fy * 4.8, rotation = degrees * pi / 180; scales
// are the same in both.
//
// Threads: the default scene id is looked up under the asset table's read lock and cached
// (atomically); the 3D interface is asked per call and released before returning.
#pragma once
#include <atomic>
#include <cstdint>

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
    // Scene assets and the default scene answer the flat quad.
    long GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out) override;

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

    kaAssetManager& assets_;
    neBufferGroup* group_;
    std::atomic<int32_t> default_scene_{0};
};

// Moves, rotates and scales a channel while the shot editor's preview is dragged (see the units
// above). tracking: 'trkB' the start point, 'trkP' the current point, 'mods' (1 control rotates,
// 2 shift constrains, 4 alt scales). The anchors live in the caller between calls. The caller holds
// the theater's write lock.
void TrackChannelPlacement(yPoint* position_anchor, const yRect& view, const yRecord& tracking,
                           kaTheaterPlayer& player, neEventAccessor& layer, neEventAccessor& channel,
                           neSceneList& scenes, yPoint* rotation_anchor, yPoint* scale_anchor, float* ratio);
