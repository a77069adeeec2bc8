// The scene renderer: draws a nuScene at a time on a render device. It sets the fixed-function
// states and the projection, places the camera, orders the objects (nuScene::DepthSort), applies
// the settings records of the screen table the engine passes, and asks each object to draw itself.
// A scene holding sub-scene records is drawn as a transition whose carriers (screen ids 0 and 1)
// carry A and B.
//
// The engine's sequence on its render thread: make the device, a nuD3DObjectManager and a
// nuD3DSceneRenderer; Initalize and UpdateProjectionSize; per frame SetTexture each screen's
// picture, clear the target, Draw (the scene, or a transition at time 2p), read back.
//
// Threads: a renderer is used on the thread that owns its device (the engine's render thread), as
// are the scenes it draws; no locks. Draw allocates nothing once the drawing order has room for
// the scene's objects (four inside the renderer, grown on a larger scene).
// Ownership: the device is not owned (the engine keeps it alive while the renderer exists); the
// scenes drawn are the caller's.
#pragma once
#include "nuMatrix.h"
#include "nuScene.h"

class nuXIDrawingFunctions;
class nuDrawingCallback;

// Draw flags.
enum : unsigned long {
    kDrawBothSidesFlag = 0x2 | 0x4,   // with both set, sub-scene objects get the drawing state's flag
    kDrawOwnVectors = 0x10,           // ignore the screens' obj_* settings
};

namespace nuD3DUtils {
// World matrix of a pose: scaling, translation by the rotation offset, rotations about Z, X, Y,
// translation by the position (row vectors, applied in that order).
void TransformToD3DMatrix(const nu_vectors& vectors, nuMatrix* out);
}  // namespace nuD3DUtils

class nuSceneRenderer {
public:
    nuSceneRenderer();
    virtual ~nuSceneRenderer();
    nuSceneRenderer(const nuSceneRenderer&) = delete;
    nuSceneRenderer& operator=(const nuSceneRenderer&) = delete;

    virtual void Initalize(long width, long height) = 0;
    virtual void UpdateProjectionSize(long width, long height) = 0;
    // Draws scene at time. view: the view transform to use, or null to place the scene's camera.
    virtual void Draw(nuScene* scene, const nu_screen_data* screens, long count, float time, float time_divisor,
                      unsigned long flags, nuXIDrawingFunctions* functions, long reserved, const nuMatrix* view) = 0;
    // Stored; not called by this library.
    void SetDrawingCallbacks(nuDrawingCallback* callbacks) { callbacks_ = callbacks; }
    nuDrawingCallback* DrawingCallbacks() const { return callbacks_; }

    // Screen table lookups.
    // Records of the entries with the header's screen id and sub id, in table order, at most max;
    // none: the first entry with the screen id (one record); 0 when neither.
    static long FindRecordsForScreen(const nu_screen_data* screens, long count, const nu_object_data& header,
                                     const yRecord** records, long max);
    // The record of the last entry with both ids equal, else of the last with the screen id; null.
    static const yRecord* FindRecordForScreen(const nu_screen_data* screens, long count, const nu_object_data& header);
    // The number of entries of the group; *first the first of them (the table when none).
    static long GetScreensForTransition(const nu_screen_data* screens, long count, long group,
                                        const nu_screen_data** first);

    // The drawing order.
    void DoDepthSort(nuScene& scene, float time);
    bool DepthSort_ValidIndex(unsigned long i) const { return i < static_cast<unsigned long>(ordered_); }
    long DepthSort_ConvertIndex(unsigned long i) const { return order_[i].index; }
    long OrderedCount() const { return ordered_; }
    static void MakeTileData(nu_tile_data& tile, const nu_vectors& vectors, const nu_object_data& header,
                             const nuScene& scene);

    // Sub-scenes nest at most this deep; a scene inside itself draws nothing more.
    static constexpr int kMaxSceneDepth = 4;
    // Parents followed above an object (a loop in a scene of our own making stops there).
    static constexpr long kMaxSceneParents = 16;

protected:
    nu_depth_entry inline_order_[4];
    nu_depth_entry* order_ = inline_order_;
    long capacity_ = 4;
    long ordered_ = 0;
    nuDrawingCallback* callbacks_ = nullptr;
};

class nuD3DSceneRenderer : public nuSceneRenderer {
public:
    explicit nuD3DSceneRenderer(nuRenderDevice* device);

    void UpdateDirect3DDevice(nuRenderDevice& device) { device_ = &device; }
    nuRenderDevice* Device() const { return device_; }

    // The fixed-function states (nu_setup_3d_state); the sizes are not used.
    void Initalize(long width, long height) override;
    // Perspective of 27 degrees, aspect width / height, planes 0.1 and 100; below 1 pixel the
    // projection is kept.
    void UpdateProjectionSize(long width, long height) override;
    void Draw(nuScene* scene, const nu_screen_data* screens, long count, float time, float time_divisor,
              unsigned long flags, nuXIDrawingFunctions* functions, long reserved, const nuMatrix* view) override;

    // The camera's view at time over base: the look-at of object 0 when the scene has a target
    // (untargeted when the camera stands on it or looks along the up axis), else the camera's
    // own pose. False when the camera or the target cannot be read.
    static bool CameraView(nuScene& scene, float time, const nuMatrix& base, nuMatrix* view);

private:
    void draw_objects(nuScene& scene, const nu_screen_data* screens, long count, float time, unsigned long flags,
                      nuXIDrawingFunctions* functions);
    void draw_subscenes(nuScene& scene, float time, float time_divisor, unsigned long flags,
                        nuXIDrawingFunctions* functions, long reserved);

    nuRenderDevice* device_;   // not owned
    nu_tile_data tile_{};
    nuScene* drawing_[kMaxSceneDepth] = {};
    int depth_ = 0;
};
