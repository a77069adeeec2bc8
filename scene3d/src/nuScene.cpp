/*
 * Fills a scene with the transition from one scene to another, keyed at time 0 with the first and
 * at time 2 with the second. The Vectors calls read with false and write with true, so a pose is
 * read from a source scene and then written here at one end of the time range. Objects whose
 * screen entries share a sub id move from one pose to the other; the rest are built in or out by
 * moves, fades and turns. Pairs of scenes can also be recorded as sub-scenes, whose objects are
 * then held still.
 */
#include "nuScene.h"

#include "nuObjectManager.h"
#include "nuObjectSettings.h"
#include "nuTextureManager.h"
#include "yRecord.h"
#include "yRect.h"
#include "yVariable.h"

#include <algorithm>
#include <cstring>
#include <vector>

// A reference is taken on the texture manager alone; the object manager is a bare pointer and has
// to outlive the scene.
nuScene::nuScene(nuTextureManager& textures, nuObjectManager& objects) : textures_(&textures), objects_(&objects)
{
    textures_->AddRef();
}

nuScene::~nuScene()
{
    textures_->Release();
}

nuScene& nuScene::operator=(const nuScene& other)
{
    if (this != &other) {
        // The new reference is taken before the old one is dropped, so a manager shared by both
        // scenes cannot reach zero in between.
        other.textures_->AddRef();
        textures_->Release();
        textures_ = other.textures_;
        objects_ = other.objects_;
    }
    return *this;
}

// Refuses every request without looking at it.
long nuScene::TileObject(const nu_object_data&, nu_vectors&)
{
    return -1;
}

long nuScene::FindObject(const char* name, nuObject** out)
{
    return objects_->FindObject(name, out);
}

long nuScene::ReferenceObject(nuObject* object)
{
    return objects_->ReferenceObject(object);
}

long nuScene::ReleaseObject(nuObject* object)
{
    return objects_->ReleaseObject(object);
}

// An exact match wins over an earlier entry with just the same screen. With entries (5, 1) and (5,
// 2), asking for (5, 2) gives the second, while (5, 9) falls back to the first.
const nu_screen_data* nuScene::FindScreenEntry(const nu_screen_data* screens, long count, int32_t screen_id,
                                               int32_t sub_id)
{
    if (!screens)
        return nullptr;
    for (long i = 0; i < count; ++i)
        if (screens[i].screen_id == screen_id && screens[i].sub_id == sub_id)
            return &screens[i];
    for (long i = 0; i < count; ++i)
        if (screens[i].screen_id == screen_id)
            return &screens[i];
    return nullptr;
}

// Bends time so that the move starts fast and settles: 0 and 2 stay put, while 1 becomes 2 x (1 -
// 0.125) = 1.75.
float nuScene::BuildInEvaluator(void* context, nu_plain_evaluator plain, long channel, float time, float def)
{
    const float u = 1.0f - time * 0.5f;
    return plain(context, channel, 2.0f * (1.0f - u * u * u), def);
}

// The reverse of the build-in curve, slow at first: time 1 becomes 2 x 0.125 = 0.25, and 2 stays
// 2.
float nuScene::BuildOutEvaluator(void* context, nu_plain_evaluator plain, long channel, float time, float def)
{
    const float u = time * 0.5f;
    return plain(context, channel, 2.0f * u * u * u, def);
}

long nuScene::Interpolate(nuScene* a, const nu_screen_data* a_screens, long a_count, float time_a, nuScene* b,
                          const nu_screen_data* b_screens, long b_count, float time_b)
{
    // A scene that reads itself would grow while it is read.
    if (!a || !b || a == this || b == this)
        return -1;
    // A negative count is treated as an empty table.
    a_count = std::max(a_count, 0L);
    b_count = std::max(b_count, 0L);
    ++interpolations_;

    nu_vectors va{}, vb{};
    a->CameraVectors(time_a, false, &va);
    b->CameraVectors(time_b, false, &vb);
    CameraVectors(0.0f, true, &va);
    CameraVectors(2.0f, true, &vb);

    float ia = 0.0f, ib = 0.0f;
    nu_vector3 ca{}, cb{};
    a->AmbientLight(time_a, false, &ia, &ca);
    b->AmbientLight(time_b, false, &ib, &cb);
    AmbientLight(0.0f, true, &ia, &ca);
    AmbientLight(2.0f, true, &ib, &cb);

    // Lights are paired by index and end with the shorter list: three against two gives two.
    for (long i = 0;; ++i) {
        nu_light_data la{}, lb{};
        if (a->LightVectors(i, time_a, false, &va, &la) != 0 || b->LightVectors(i, time_b, false, &vb, &lb) != 0)
            break;
        const long n = AddLight();
        LightVectors(n, 0.0f, true, &va, &la);
        LightVectors(n, 2.0f, true, &vb, &lb);
    }

    const long na = long(a->ObjectCount()), nb = long(b->ObjectCount());
    // Marks the objects already paired, so that none is paired twice and build_unmatched can find
    // the rest.
    std::vector<uint8_t> used_a(size_t(na), 0), used_b(size_t(nb), 0);

    // Matching by sub id.
    for (long i = 0; i < na; ++i) {
        nu_object_data ha{};
        // Read without settings at first, because the ids in the header are needed to find the
        // entry that has them.
        if (a->ObjectVectors(i, time_a, false, &va, &ha, nullptr) != 0)
            break;
        const nu_screen_data* ea = FindScreenEntry(a_screens, a_count, ha.screen_id, ha.sub_id);
        if (!ea)
            continue;
        // The object's own sub id counts first; one with 0 takes its entry's. Such an object under
        // entry (5, 3) looks for sub id 3 in the other scene.
        const int32_t wanted = ha.sub_id != 0 ? ha.sub_id : ea->sub_id;
        for (long j = 0; j < nb; ++j) {
            if (used_b[size_t(j)])
                continue;
            nu_object_data hb{};
            if (b->ObjectVectors(j, time_b, false, &vb, &hb, nullptr) != 0)
                break;
            const nu_screen_data* eb = FindScreenEntry(b_screens, b_count, hb.screen_id, hb.sub_id);
            if (!eb || eb->sub_id != wanted)
                continue;
            // The object itself comes from the second scene, so its shape is seen through the
            // whole move, even at time 0.
            const long k = AddObject(b->ObjectAt(j));
            a->ObjectVectors(i, time_a, false, &va, &ha, ea->settings);
            b->ObjectVectors(j, time_b, false, &vb, &hb, eb->settings);
            // Both keys share the first scene's header but carry the second scene's ids.
            nu_object_data h = ha;
            h.screen_id = eb->screen_id;
            h.sub_id = eb->sub_id;
            ObjectVectors(k, 0.0f, true, &va, &h, ea->settings);
            ObjectVectors(k, 2.0f, true, &vb, &h, eb->settings);
            used_a[size_t(i)] = used_b[size_t(j)] = 1;
            break;
        }
    }

    // Runs after the pairing, which fills the used flags: what is left of the first scene goes
    // out, what is left of the second comes in.
    build_unmatched(*a, a_screens, a_count, time_a, used_a, false);
    build_unmatched(*b, b_screens, b_count, time_b, used_b, true);
    return 0;
}

void nuScene::build_unmatched(nuScene& from, const nu_screen_data* screens, long count, float time,
                              std::vector<uint8_t>& used, bool in)
{
    const long n = long(used.size());
    for (long i = 0; i < n; ++i) {
        if (used[size_t(i)])
            continue;
        nu_vectors v{};
        nu_object_data h{};
        if (from.ObjectVectors(i, time, false, &v, &h, nullptr) != 0)
            break;
        // An object without an entry for its screen is left out of the transition.
        const nu_screen_data* e = FindScreenEntry(screens, count, h.screen_id, h.sub_id);
        if (!e)
            continue;
        const long k = AddObject(from.ObjectAt(i));
        from.ObjectVectors(i, time, false, &v, &h, e->settings);
        h.screen_id = e->screen_id;
        // A build-out keeps a sub id of its own; a build-in takes the entry's.
        if (in || h.sub_id == 0)
            h.sub_id = e->sub_id;
        build(k, v, e->settings, h, in);
        used[size_t(i)] = 1;
    }
}

// pose comes by value: the copy becomes the far end of the move, while original keeps the resting
// pose.
void nuScene::build(long index, nu_vectors pose, const yRecord* settings, const nu_object_data& header, bool in)
{
    nuObject* object = ObjectAt(index);
    if (!object)
        return;
    const nu_vectors original = pose;
    nu_vector3 mn{}, mx{};
    object->GetBoundingBox(mn, mx);
    const float width = mx.x - mn.x, height = mx.y - mn.y;

    // Used when the settings have no build variable. Direction 340 is 256 + 64 + 16 + 4, so all
    // four moves apply and cancel out; effect 2 then leaves a plain fade.
    yRect words(340, 340, 2, 2);
    if (settings) {
        if (const yVariable* v = settings->Variable(kObjBuildInOut))
            words = v->AsRect(words);
    }
    const int32_t direction = in ? words.left : words.top;
    const int32_t effect = in ? words.right : words.bottom;
    const float w = SceneWidth(), h = SceneHeight();

    if (effect & 8) {
        pose.scale_x *= 2.0f;
        pose.scale_y *= 2.0f;
    }
    if (effect & 4)
        pose.rot_z = (direction & 16) ? -15.0f : 15.0f;
    if (effect & 2)
        pose.opacity = 0.0f;
    // Two scene widths plus half the object's width: with a scene 10 wide and an object 2 wide, it
    // moves by 21.
    if (direction & 16)
        pose.pos_x = pose.pos_x - 2.0f * w - width * 0.5f;
    if (direction & 64)
        pose.pos_x = pose.pos_x + width * 0.5f + 2.0f * w;
    if (direction & 256)
        pose.pos_y = pose.pos_y + height * 0.5f + 2.0f * h;
    if (direction & 4)
        pose.pos_y = pose.pos_y - 2.0f * h - height * 0.5f;

    // Position, scale and rotation channels.
    static const long kMoved[] = {0, 1, 2, 6, 7, 8, 3, 4, 5};
    // Without bit 16 the evaluator is null, which is still set on each of the channels.
    const nu_channel_evaluator eval = (effect & 16) ? (in ? BuildInEvaluator : BuildOutEvaluator) : nullptr;
    for (long c : kMoved)
        SetChannelEvaluator(index, eval, c);

    nu_object_data h0 = header, h2 = header;
    nu_vectors o = original;
    // A build-in ends at the resting pose and a build-out starts from it.
    if (in) {
        ObjectVectors(index, 0.0f, true, &pose, &h0, settings);
        ObjectVectors(index, 2.0f, true, &o, &h2, settings);
    } else {
        ObjectVectors(index, 0.0f, true, &o, &h0, settings);
        ObjectVectors(index, 2.0f, true, &pose, &h2, settings);
    }
}

// Writes one and the same pose at times 0 and 2, so the objects hold still between them.
void nuScene::pin(nuScene& scene, const nu_screen_data* screens, long count, float time)
{
    const long n = long(scene.ObjectCount());
    for (long i = 0; i < n; ++i) {
        nu_vectors v{};
        nu_object_data h{};
        if (scene.ObjectVectors(i, time, false, &v, &h, nullptr) != 0)
            break;
        // The stored id is used here as a position in the table, then replaced by the screen id
        // found there.
        const long s = h.screen_id;
        if (s < 0 || s >= count)
            continue;
        const nu_screen_data& e = screens[s];
        const int32_t S = e.screen_id;
        // The settings come from the screen's entry with sub id 0, or failing that from its first
        // entry.
        const nu_screen_data* r = FindScreenEntry(screens, count, S, 0);
        h.screen_id = S;
        // The entry at position S when the table has one, else E's own.
        h.sub_id = (S >= 0 && S < count) ? screens[S].sub_id : e.sub_id;
        const yRecord* settings = r ? r->settings : nullptr;
        nu_vectors v2 = v;
        nu_object_data h2 = h;
        scene.ObjectVectors(i, 0.0f, true, &v, &h, settings);
        scene.ObjectVectors(i, 2.0f, true, &v2, &h2, settings);
    }
}

long nuScene::AddSubScene(nuScene* a, const nu_screen_data* a_screens, long a_count, float time_a, nuScene* b,
                          const nu_screen_data* b_screens, long b_count, float time_b)
{
    if (!a || !b || a == this || b == this)
        return -1;
    nu_subscene_record r{};
    r.a = a;
    r.b = b;
    // The record holds a fixed array, so a longer table is cut to kSubSceneScreens; a null table
    // counts as empty.
    r.a_count = int32_t(a_screens ? std::clamp(a_count, 0L, long(kSubSceneScreens)) : 0);
    r.b_count = int32_t(b_screens ? std::clamp(b_count, 0L, long(kSubSceneScreens)) : 0);
    if (r.a_count)
        std::memcpy(r.a_screens, a_screens, sizeof(nu_screen_data) * size_t(r.a_count));
    if (r.b_count)
        std::memcpy(r.b_screens, b_screens, sizeof(nu_screen_data) * size_t(r.b_count));
    r.time_a = time_a;
    r.time_b = time_b;
    subscenes_.push_back(r);
    // The pinning reads the record's own copy of the tables. The settings they point to, and the
    // two scenes, are not copied and have to outlive the record.
    const nu_subscene_record& kept = subscenes_.back();
    pin(*a, kept.a_screens, kept.a_count, time_a);
    pin(*b, kept.b_screens, kept.b_count, time_b);
    return 0;
}

// Each output may be null when it is not wanted; on a bad index none is written.
long nuScene::SubSceneInfo(unsigned long index, nuScene** a, nuScene** b, float* time_a, float* time_b) const
{
    const nu_subscene_record* r = SubSceneRecord(index);
    if (!r)
        return -1;
    if (a)
        *a = r->a;
    if (b)
        *b = r->b;
    if (time_a)
        *time_a = r->time_a;
    if (time_b)
        *time_b = r->time_b;
    return 0;
}

// The pointer holds until the next AddSubScene, which may move the records.
const nu_subscene_record* nuScene::SubSceneRecord(unsigned long index) const
{
    return index < subscenes_.size() ? &subscenes_[index] : nullptr;
}
