/*
 * Draws a scene at one moment in time through a render device. Draw sets the view, has the objects
 * sorted by depth, then either draws them one by one with their screen settings or, for a
 * transition, draws the scenes carried on its objects by calling itself again. The sort buffer,
 * the tile data, the stack of scenes being drawn and the device's transforms are shared by nested
 * calls, so code that reads them after a nested Draw must allow for changes. The projection is set
 * apart from Draw, by UpdateProjectionSize.
 */
#include "nuSceneRenderer.h"

#include "nuRenderDevice.h"

#include <cmath>
#include <cstdlib>
#include <new>

void nuD3DUtils::TransformToD3DMatrix(const nu_vectors& v, nuMatrix* out)
{
    // The leftmost factor acts on a point first, so the order matters: scale, shift by the
    // rotation offset, turn about Z, X, Y, then move into place. With scale 2, offset 1 and
    // position 5 along x and no rotation, x = 1 becomes 2, then 3, then 8. Rotations swing the
    // offset but leave the position alone.
    nuMatrix m = nuMatrixScaling(v.scale_x, v.scale_y, v.scale_z);
    m = nuMatrixMultiply(m, nuMatrixTranslation(v.rot_off_x, v.rot_off_y, v.rot_off_z));
    m = nuMatrixMultiply(m, nuMatrixRotationZ(v.rot_z));
    m = nuMatrixMultiply(m, nuMatrixRotationX(v.rot_x));
    m = nuMatrixMultiply(m, nuMatrixRotationY(v.rot_y));
    *out = nuMatrixMultiply(m, nuMatrixTranslation(v.pos_x, v.pos_y, v.pos_z));
}

// ---- nuSceneRenderer ----

nuSceneRenderer::nuSceneRenderer() = default;

// order_ points either at the array inside this object or at a malloc block, and only the block
// may be freed.
nuSceneRenderer::~nuSceneRenderer()
{
    if (order_ != inline_order_)
        std::free(order_);
}

// Collects the settings that match on both ids, in array order and up to max. Only when there are
// none does it fall back to the first entry with the same screen_id: for entries (1,1) and (1,2),
// a header of (1,3) gets the first one and a count of 1.
long nuSceneRenderer::FindRecordsForScreen(const nu_screen_data* screens, long count, const nu_object_data& header,
                                           const yRecord** records, long max)
{
    if (!screens || !records || max <= 0)
        return 0;
    long n = 0;
    for (long i = 0; i < count && n < max; ++i)
        if (screens[i].screen_id == header.screen_id && screens[i].sub_id == header.sub_id)
            records[n++] = screens[i].settings;
    if (n)
        return n;
    for (long i = 0; i < count; ++i)
        if (screens[i].screen_id == header.screen_id) {
            records[0] = screens[i].settings;
            return 1;
        }
    return 0;
}

// Searches from the end, so the last match wins, whereas FindRecordsForScreen fills its list from
// the front. An exact match anywhere beats a later entry that shares just the screen_id.
const yRecord* nuSceneRenderer::FindRecordForScreen(const nu_screen_data* screens, long count,
                                                    const nu_object_data& header)
{
    if (!screens)
        return nullptr;
    for (long i = count - 1; i >= 0; --i)
        if (screens[i].screen_id == header.screen_id && screens[i].sub_id == header.sub_id)
            return screens[i].settings;
    for (long i = count - 1; i >= 0; --i)
        if (screens[i].screen_id == header.screen_id)
            return screens[i].settings;
    return nullptr;
}

// Counts the group's entries wherever they stand in the array, so *first and the count describe a
// run only if those entries are adjacent. With no match, *first is left at the start of the array
// and the count is 0.
long nuSceneRenderer::GetScreensForTransition(const nu_screen_data* screens, long count, long group,
                                              const nu_screen_data** first)
{
    long n = 0;
    if (first)
        *first = screens;
    for (long i = 0; screens && i < count; ++i)
        if (screens[i].transition_group == group) {
            if (n++ == 0 && first)
                *first = &screens[i];
        }
    return n;
}

void nuSceneRenderer::DoDepthSort(nuScene& scene, float time)
{
    const long n = long(scene.ObjectCount());
    if (n > capacity_) {
        // Four spare entries save an allocation when a slightly larger scene follows: 11 objects
        // give room for 15.
        const long wanted = n + 4;
        auto* grown = static_cast<nu_depth_entry*>(std::malloc(sizeof(nu_depth_entry) * size_t(wanted)));
        if (!grown) {
            // The old buffer and its capacity stay in use for later scenes; the zero count keeps
            // the previous scene's order from being taken for this one's.
            ordered_ = 0;
            return;
        }
        if (order_ != inline_order_)
            std::free(order_);
        order_ = grown;
        capacity_ = wanted;
    }
    ordered_ = n;
    scene.DepthSort(order_, n, time);
}

void nuSceneRenderer::MakeTileData(nu_tile_data& tile, const nu_vectors& vectors, const nu_object_data& header,
                                   const nuScene& scene)
{
    tile.vectors = vectors;
    tile.picture_width = header.picture_width;
    tile.picture_height = header.picture_height;
    tile.scene_width = scene.SceneWidth();
    tile.scene_height = scene.SceneHeight();
}

// ---- nuD3DSceneRenderer ----

nuD3DSceneRenderer::nuD3DSceneRenderer(nuRenderDevice* device) : device_(device) {}

void nuD3DSceneRenderer::Initalize(long, long)
{
    if (device_)
        nu_setup_3d_state(*device_);
}

// A size below 1 leaves the current projection in place, which also rules out a division by zero.
// The casts keep the fraction of the aspect ratio: 1920 by 1080 gives about 1.78, where integer
// division would give 1.
void nuD3DSceneRenderer::UpdateProjectionSize(long width, long height)
{
    if (!device_ || width < 1 || height < 1)
        return;
    device_->SetTransform(nuTS_Projection,
                          nuMatrixPerspectiveFovLH(0.4712389f, float(width) / float(height), 0.1f, 100.0f));
}

bool nuD3DSceneRenderer::CameraView(nuScene& scene, float time, const nuMatrix& base, nuMatrix* view)
{
    nu_vectors camera{};
    if (scene.CameraVectors(time, false, &camera) != 0)
        return false;
    if (scene.HasCameraTarget()) {
        // The camera's target is the object at index 0.
        nu_vectors target{};
        if (scene.ObjectVectors(0, time, false, &target, nullptr, nullptr) != 0)
            return false;
        const nuVec3 eye{camera.pos_x, camera.pos_y, camera.pos_z};
        const nuVec3 dir{target.pos_x - eye.x, target.pos_y - eye.y, target.pos_z - eye.z};
        const nuVec3 side = nuVec3Cross({0, 1, 0}, dir);
        // The side vector's length is the view distance times the sine of the angle to the up
        // axis, so its limit scales with that distance and tests the angle alone.
        const float length = std::sqrt(nuVec3Dot(dir, dir));
        // A camera on its target, or looking along the up axis, has no look-at: it keeps its own pose.
        if (std::isfinite(length) && length > 1e-6f && std::sqrt(nuVec3Dot(side, side)) > 1e-6f * length) {
            *view = nuMatrixMultiply(
                nuMatrixLookAtLH(eye, {target.pos_x, target.pos_y, target.pos_z}, {0, 1, 0}), base);
            return true;
        }
    }
    // Undoes the camera's pose by applying the opposite steps in reverse: position first, then Y,
    // X and Z.
    nuMatrix m = nuMatrixTranslation(-camera.pos_x, -camera.pos_y, -camera.pos_z);
    m = nuMatrixMultiply(m, nuMatrixRotationY(-camera.rot_y));
    m = nuMatrixMultiply(m, nuMatrixRotationX(-camera.rot_x));
    m = nuMatrixMultiply(m, nuMatrixRotationZ(-camera.rot_z));
    *view = nuMatrixMultiply(m, base);
    return true;
}

void nuD3DSceneRenderer::Draw(nuScene* scene, const nu_screen_data* screens, long count, float time,
                              float time_divisor, unsigned long flags, nuXIDrawingFunctions* functions,
                              long reserved, const nuMatrix* view)
{
    if (!scene || !device_)
        return;
    // Bounded nesting: a scene inside itself, or past the depth, draws nothing more.
    if (depth_ >= kMaxSceneDepth)
        return;
    for (int i = 0; i < depth_; ++i)
        if (drawing_[i] == scene)
            return;

    if (view) {
        device_->SetTransform(nuTS_View, *view);
    } else {
        nuMatrix placed;
        // Leaves before the scene goes on the drawing_ stack, so depth_ stays balanced.
        if (!CameraView(*scene, time, nuMatrixIdentity(), &placed))
            return;
        device_->SetTransform(nuTS_View, placed);
    }

    drawing_[depth_++] = scene;
    DoDepthSort(*scene, time);
    if (scene->IsSubSceneTransition())
        draw_subscenes(*scene, time, time_divisor, flags, functions, reserved);
    else
        draw_objects(*scene, screens, count, time, flags, functions);
    drawing_[--depth_] = nullptr;
}

void nuD3DSceneRenderer::draw_objects(nuScene& scene, const nu_screen_data* screens, long count, float time,
                                      unsigned long flags, nuXIDrawingFunctions* functions)
{
    // i is a place in the depth order; index is the object's place in the scene, which the scene's
    // own calls expect.
    for (long i = 0; DepthSort_ValidIndex(static_cast<unsigned long>(i)); ++i) {
        const long index = DepthSort_ConvertIndex(static_cast<unsigned long>(i));
        nuObject* object = scene.ObjectAt(index);
        nu_vectors vectors{};
        nu_object_data header{};
        // The ids in this header select the screen settings, so the vectors are fetched once
        // without settings and again below with them.
        if (scene.ObjectVectors(index, time, false, &vectors, &header, nullptr) != 0)
            break;
        const yRecord* records[2] = {nullptr, nullptr};
        const long found = FindRecordsForScreen(screens, count, header, records, 2);
        // The later of two matches is the main record and the earlier one the second; a single
        // match leaves second null.
        const yRecord* settings = found > 0 ? records[found - 1] : nullptr;
        const yRecord* second = found == 2 ? records[0] : nullptr;
        if (!(flags & kDrawOwnVectors))
            scene.ObjectVectors(index, time, false, &vectors, nullptr, settings);
        const bool tiled = (header.flags & 2) != 0;
        if (tiled)
            MakeTileData(tile_, vectors, header, scene);

        nu_drawing_state state{};
        state.header = header;
        state.opacity = vectors.opacity;
        state.both_flags = false;
        state.functions = functions;
        // tile_ is refilled by the next tiled object, and vectors lives for one pass of the loop,
        // so both pointers hold just for this object's Draw.
        state.tile = tiled ? &tile_ : nullptr;
        state.settings = settings;
        state.time = time;
        state.second_settings = second;
        state.vectors = &vectors;
        state.device = device_;
        nuMatrix world;
        nuD3DUtils::TransformToD3DMatrix(vectors, &world);
        // A parented object moves with its parents (the scene bounds the chain).
        for (long p = scene.ParentObject(index), depth = 0; p >= 0 && depth < kMaxSceneParents;
             p = scene.ParentObject(p), ++depth) {
            nu_vectors parent{};
            if (scene.ObjectVectors(p, time, false, &parent, nullptr, nullptr) != 0)
                break;
            nuMatrix m;
            nuD3DUtils::TransformToD3DMatrix(parent, &m);
            world = nuMatrixMultiply(world, m);
        }
        device_->SetTransform(nuTS_World, world);
        if (object)
            object->Draw(state);
    }
}

void nuD3DSceneRenderer::draw_subscenes(nuScene& scene, float time, float time_divisor, unsigned long flags,
                                        nuXIDrawingFunctions* functions, long reserved)
{
    nuMatrix kept;
    // Nested draws overwrite the device's view, so it is saved here and put back after each of
    // them.
    device_->GetTransform(nuTS_View, &kept);
    const float divisor = (time_divisor != 0.0f && std::isfinite(time_divisor)) ? time_divisor : 1.0f;
    const float local = time / divisor;
    const bool both = (flags & kDrawBothSidesFlag) == kDrawBothSidesFlag;
    const unsigned long count = scene.SubSceneCount();
    const long objects = long(scene.ObjectCount());

    for (unsigned long r = 0; r < count; ++r) {
        const nu_subscene_record* record = scene.SubSceneRecord(r);
        // Goes by scene index, not depth order, because a nested Draw sorts another scene into the
        // same order_ buffer.
        for (long i = 0; i < objects; ++i) {
            nu_vectors vectors{};
            nu_object_data header{};
            if (scene.ObjectVectors(i, time, false, &vectors, &header, nullptr) != 0)
                break;
            nuMatrix world;
            nuD3DUtils::TransformToD3DMatrix(vectors, &world);
            if (header.screen_id == 0 || header.screen_id == 1) {
                const bool is_a = header.screen_id == 0;
                nuScene* carried = is_a ? record->a : record->b;
                if (!carried || !carried->HasObjects() || (!is_a && record->b_count < 1))
                    continue;
                // Placing the carrying object's matrix ahead of the view makes the whole carried
                // scene move with that object.
                const nuMatrix carried_view = nuMatrixMultiply(world, kept);
                // Each side has its own start offset, and the sum wraps at 2: time 3 with divisor
                // 2 and offset 1 gives 1.5 + 1 = 2.5, hence 0.5.
                const float t = std::fmod(local + (is_a ? record->time_a : record->time_b), 2.0f);
                // kDrawOwnVectors stops the nested draw_objects from fetching vectors again with
                // the screen settings, though the settings still reach each object's state.
                Draw(carried, is_a ? record->a_screens : record->b_screens, is_a ? record->a_count : record->b_count,
                     t, divisor, flags | kDrawOwnVectors, functions, reserved, &carried_view);
                device_->SetTransform(nuTS_View, kept);
                continue;
            }
            // The transition's own objects, once a frame.
            if (r != 0)
                continue;
            nuObject* object = scene.ObjectAt(i);
            if (!object)
                continue;
            nu_drawing_state state{};
            state.header = header;
            state.opacity = vectors.opacity;
            state.both_flags = both;
            state.functions = functions;
            state.time = time;
            state.vectors = &vectors;
            state.device = device_;
            device_->SetTransform(nuTS_World, world);
            object->Draw(state);
        }
    }
}
