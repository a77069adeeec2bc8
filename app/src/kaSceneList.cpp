/*
 * Supplies scene objects for scene assets, loading each on first use through the buffer group's
 * neXINuvAssets interface and caching it until the list is destroyed. Lookups go to the base list
 * first and then to the cache. TrackChannelPlacement is a separate helper that turns mouse drags
 * into a channel's position, rotation or scale, and consults a scene list only for the scene's
 * vectors.
 */
#include "kaSceneList.h"

#include <cmath>

#include "kaAssetManager.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neBuffer.h"
#include "neEventAccessor.h"
#include "nePositionSettings.h"
#include "yRecord.h"

namespace {
constexpr float kPlaneW = 7.2f;
constexpr float kPlaneH = 4.8f;
constexpr float kPi = 3.14159265358979f;
}  // namespace

kaSceneList::kaSceneList(kaAssetManager& assets, neBufferGroup* group) : neSceneList(30), assets_(assets), group_(group) {
    if (group_) group_->AddRef();
}

kaSceneList::~kaSceneList() {
    // Scenes go before the group is released, because deleting one needs the interface obtained
    // from the group.
    for (auto& [id, scene] : loaded_) DeleteSceneObject(scene);
    if (group_) group_->Release();
}

void* kaSceneList::loaded(int32_t asset_id) {
    // Held during the load, so two threads asking for the same asset load it once. The asset
    // table's read lock is taken inside this one; keep that order.
    std::lock_guard<std::mutex> g(load_lock_);
    for (const auto& [id, scene] : loaded_)
        if (id == asset_id) return scene;
    void* scene = nullptr;
    long m = 0;
    if (assets_.AssetMediaType(asset_id, &m) == 0 && m == kkaScene && NewSceneForAsset(asset_id, &scene) != 0)
        scene = nullptr;
    // A failure is cached as null too, so an asset that did not load is not tried again.
    loaded_.emplace_back(asset_id, scene);
    return scene;
}

void* kaSceneList::SceneObject(int32_t scene_id) {
    if (void* s = neSceneList::SceneObject(scene_id)) return s;
    // The default scene yields null here and is not loaded, unlike in SideSceneObject.
    if (!scene_id || scene_id == DefaultSceneID()) return nullptr;
    return loaded(scene_id);
}

void* kaSceneList::SideSceneObject(int32_t scene_id) {
    if (void* s = neSceneList::SceneObject(scene_id)) return s;
    return scene_id ? loaded(scene_id) : nullptr;
}

int32_t kaSceneList::DefaultSceneID() {
    int32_t id = default_scene_.load();
    // An id of 0 means not found yet, so the lookup is repeated on the next call.
    if (!id) {
        id = int32_t(assets_.FindAssetByUniqueName("one_quad"));
        default_scene_ = id;
    }
    return id;
}

long kaSceneList::GetSceneVectors(int32_t scene_id, long channel_index, neSceneVectors& out) {
    const long base = neSceneList::GetSceneVectors(scene_id, channel_index, out);
    if (base == 0 || !scene_id) return base;
    // Success for the default scene leaves out as the base call left it.
    if (scene_id == DefaultSceneID()) return 0;
    long m = 0;
    if (assets_.AssetMediaType(scene_id, &m) != 0 || m != kkaScene) return -1;
    void* scene = loaded(scene_id);
    neXINuvAssets* n = scene ? nuv() : nullptr;
    if (!n) return 0;
    const long r = ScreenVectors(*n, scene, channel_index, out);
    n->Release();
    return r;
}

// The interface comes with a reference that the caller must release.
neXINuvAssets* kaSceneList::nuv() {
    void* iface = nullptr;
    if (!group_ || group_->QueryInterface(neXINuvAssets::XID(), &iface) != 0 || !iface) return nullptr;
    return static_cast<neXINuvAssets*>(iface);
}

void* kaSceneList::NewSceneObject() {
    neXINuvAssets* n = nuv();
    if (!n) return nullptr;
    void* scene = n->NewScene();
    n->Release();
    return scene;
}

void kaSceneList::DeleteSceneObject(void* scene) {
    if (!scene) return;
    if (neXINuvAssets* n = nuv()) {
        n->DeleteScene(scene);
        n->Release();
    }
}

long kaSceneList::NewSceneForAsset(long asset_id, void** out) {
    if (out) *out = nullptr;
    neXINuvAssets* n = nuv();
    if (!n) return -1;
    const long handedness = n->ObjectHandedness();
    if (!handedness) {
        n->Release();
        return -1;
    }
    // The asset table's read lock is held from the copy to the end of the load.
    assets_.Table().LockRead();
    yRecord a;
    long err = -1;
    if (assets_.GetAsset(asset_id, a) == 0 && a.AsCString(kkaAssetResolvedPath, nullptr)) {
        void* scene = n->NewScene();
        if (scene) {
            err = n->LoadSceneFile(scene, a.AsCString(kkaAssetResolvedPath, ""), handedness);
            // With a null out the scene is deleted even after a successful load, and the result
            // still reports whether the file could be loaded.
            if (err == 0 && out) *out = scene;
            else n->DeleteScene(scene);
        }
    }
    assets_.Table().UnlockRead();
    n->Release();
    return err;
}

// Works in two phases. A record with 'trkB' starts a drag and stores anchors in A, R, S and q,
// chosen so that the starting point maps back to the current values, give or take the rounding to
// whole pixels. Records with 'trkP' then compute new values from those anchors, so the caller must
// keep them between calls.
void TrackChannelPlacement(yPoint* A, const yRect& view, const yRecord& tracking, kaTheaterPlayer& player,
                           neEventAccessor& layer, neEventAccessor& channel, neSceneList& scenes, yPoint* R,
                           yPoint* S, float* q) {
    nePositionSettings ps;
    if (channel.AssignToPositionSettings(ps) != 0) return;
    const float aspect = player.FrameAspect();   // 0 reads as 1.5
    // The view's edges are inclusive: left 0 and right 719 make a width of 720.
    const float W = float(view.right - view.left + 1);
    const float H = float(view.bottom - view.top + 1);
    if (W <= 0 || H <= 0) return;
    if (tracking.ExistsID('trkB')) {
        const yPoint B = tracking.AsPoint('trkB');
        const yFloatPoint fp = ps.Position();
        const float px = fp.x * kPlaneW, py = -fp.y * kPlaneH;
        const yFloatPoint rot = ps.Rotation();
        const float rx = rot.x * kPi / 180.0f, ry = rot.y * kPi / 180.0f;
        const yFloatPoint sc = ps.UserScale();
        // With W 720, B.x 400 and position 0.25, the anchor is 400 - 180 = 220. Dragging to 472
        // later gives (472 - 220) / 720 = 0.35.
        if (A) A->Set(long(B.x - W * px / kPlaneW), long(B.y + H * py / kPlaneH));
        if (q) *q = sc.y != 0.0f ? sc.x / sc.y : 1.0f;
        if (S) S->Set(long(B.x - W * (sc.x - 1) / kPlaneW), long(B.y - H * (sc.y - 1) / kPlaneH));
        if (R) R->Set(long(B.x + W * ry / kPlaneW), long(B.y + H * rx / kPlaneH));
        return;
    }
    if (!tracking.ExistsID('trkP')) return;
    const yPoint P = tracking.AsPoint('trkP');
    // Bit 1 selects rotation, bit 4 scale, and neither means position; rotation wins if both are
    // set. Bit 2 modifies the chosen mode.
    const int32_t m = tracking.AsInt32('mods', 0);
    const bool shift = (m & 2) != 0;
    if (m & 1) {
        if (!R) return;
        float a = (P.y - R->y) * kPlaneH / H;
        float b = (P.x - R->x) * kPlaneW / W;
        if (shift) {
            if (std::fabs(a) <= std::fabs(b)) a = 0;
            else b = 0;
        }
        // Vertical movement turns about x and horizontal about y. In a view 720 wide, 100 pixels
        // to the right are one radian and lower the y rotation by about 57.3 degrees.
        ps.SetRotation(yFloatPoint(-a * 180.0f / kPi, -b * 180.0f / kPi));
    } else if (m & 4) {
        if (!S) return;
        float x = (P.x - S->x) * kPlaneW / W + 1;
        float y = (P.y - S->y) * kPlaneH / H + 1;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        // Without bit 2 the starting proportions are kept and only vertical movement counts: with
        // q 1.5, a y of 2 gives an x of 3.
        if (!shift) x = y * (q ? *q : 1.0f);
        ps.SetUserScale(yFloatPoint(x, y));
    } else {
        if (!A) return;
        float a = (P.x - A->x) * kPlaneW / W;
        float b = (P.y - A->y) * kPlaneH / H;
        if (shift) {
            if (std::fabs(a) <= std::fabs(b)) a = 0;
            else b = 0;
        }
        // Scene plane (y up) to frame fractions (y down).
        ps.SetPosition(yFloatPoint(a / kPlaneW, b / kPlaneH));
    }
    long w = 0, h = 0;
    const int32_t scene = layer.SceneID();
    neSceneVectors vectors;
    // The actual values are recalculated only if the source size and the scene's vectors are
    // known. Channel ids start at 1, the vector index at 0.
    if (kaShotUtils::SourceFrameSize(player, channel, &w, &h) && scene &&
        scenes.GetSceneVectors(scene, channel.ChannelID() - 1, vectors) == 0)
        ps.RecalculateActualFromUser(int32_t(w), int32_t(h), aspect, &vectors);
}
