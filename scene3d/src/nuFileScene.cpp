/*
 * Holds a scene as item records for objects, lights, one camera and one ambient light, where
 * motion is keyed per channel in envelopes. The vector accessors write a pose as keys at a time or
 * evaluate the envelopes at a time, and both directions go through ItemMotionAtTime or
 * AddEnvelopeKey. LoadSceneFile reads a text scene line by line; a line that starts an item sets
 * current_, and the lines after it fill that record. Parent links are gathered by item id during
 * the read and resolved at its end, since a parent can come after its child. objects_ and
 * object_records_ run in parallel, so one index names both the drawable object and its record.
 */
#include "nuFileScene.h"

#include "nuObjectManager.h"
#include "nuObjectSettings.h"
#include "nuTextureManager.h"
#include "yBuffer.h"
#include "yFileStream.h"
#include "yTrace.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The channel of each nu_vectors field (3 and 4 crossed) and the field's default.
constexpr long kFieldChannel[kChannelCount] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Used when a field has no envelope, and handed to a channel evaluator as its fallback. These
// differ from InitVectors: field 2 falls back to 0 here, while a vector set up by InitVectors
// starts with pos_z at -10.
constexpr float kFieldDefault[kChannelCount] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

// Indexed by the shape number of a Key line, so the order is part of the file format: 0 gives TCB
// and 3 gives linear.
constexpr uint32_t kShapes[6] = {lwShapeTCB, lwShapeBezier, lwShapeHermite, lwShapeLinear, lwShapeStep,
                                 lwShapeBezier2};

// Treats nu_vectors as a plain array of floats, so the struct must hold kChannelCount floats in a
// row, in the order that kFieldChannel and kFieldDefault assume. Reordering its members means
// changing both tables.
float* field(nu_vectors& v, int f)
{
    return reinterpret_cast<float*>(&v) + f;
}

void free_keys(object_envelope* env)
{
    // The next pointer is read before the key is freed. The envelope itself stays allocated and is
    // left with an empty list; last_keys lives in the record, so the caller must reset it.
    envelope_key* k = env->key;
    while (k) {
        envelope_key* next = k->next;
        std::free(k);
        k = next;
    }
    env->key = nullptr;
    env->nkeys = 0;
}

bool valid_channel(long channel)
{
    return channel >= 0 && channel < kChannelCount;
}

// Text read with %f can yield nan or inf, and a NaN time would break the ordering comparisons of
// the key list, so numbers pass through here before they are stored.
bool all_finite(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// The index-th entry, null past the end.
template <class T>
T at(const std::vector<T>& list, long index)
{
    // The sign is tested before the cast, as a negative index would otherwise turn into a huge
    // unsigned one. An entry that is itself null looks the same to the caller as an index out of
    // range.
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : nullptr;
}

}  // namespace

nuScene* nuScene::Factory(nuTextureManager& textures, nuObjectManager& objects)
{
    // With nothrow, a failed allocation of the scene gives the caller a null pointer instead of an
    // exception.
    auto* scene = new (std::nothrow) nuFileScene(textures, objects);
    return scene;
}

nuFileScene::nuFileScene(nuTextureManager& textures, nuObjectManager& objects) : nuScene(textures, objects)
{
    line_[0] = '\0';
    camera_ = NewItemRecord();
    ambient_ = NewItemRecord();
    // Gives the camera a key at time 0 in each channel, so a scene without a file already has a
    // view. A failed allocation leaves camera_ null, which is why its users test it.
    if (camera_) {
        nu_vectors v{};
        InitVectors(&v);
        ItemMotionAtTime(*camera_, true, v, 0.0f);
    }
    SetDefaultLighting();
}

nuFileScene::~nuFileScene()
{
    // This covers only the lists. The ambient and camera records are in neither list and survive a
    // clear, so they are freed separately here.
    ClearSceneContents();
    FreeItemRecord(ambient_);
    FreeItemRecord(camera_);
}

// Sets white ambient light at intensity 0.25 and, only if the scene has no light yet, adds one
// distant light. Calling it again overwrites the ambient keys at time 0 and adds no second light.
void nuFileScene::SetDefaultLighting()
{
    if (ambient_) {
        for (long c = 0; c < 3; ++c)
            AddEnvelopeKey(*ambient_, c, 1.0f, 0.0f, 0, 0, 0, 0, 0, 0);
        AddEnvelopeKey(*ambient_, 3, 0.25f, 0.0f, 0, 0, 0, 0, 0, 0);
    }
    if (lights_.empty()) {
        const long n = AddLight();
        nu_vectors v{};
        InitVectors(&v);
        v.pos_x = -2.0f;
        v.pos_y = 2.0f;
        v.pos_z = -2.0f;
        v.rot_x = 0.6108652f;
        v.rot_y = 0.7853982f;
        nu_light_data light{kLightDistant, 1.0f, 1.0f, 1.0f, 1.0f, 180.0f};
        // If AddLight failed, n is -1 and LightVectors finds no record, so nothing is written.
        LightVectors(n, 0.0f, true, &v, &light);
    }
}

nu_item_record* nuFileScene::NewItemRecord()
{
    // Zeroed memory is the valid empty state: no envelopes, no evaluators and parent 0, which
    // means unparented. The record is allocated with calloc and released with free, so it must
    // stay a plain struct whose members need no constructor.
    auto* r = static_cast<nu_item_record*>(std::calloc(1, sizeof(nu_item_record)));
    if (r)
        r->light.cone_angle = 180.0f;
    return r;
}

void nuFileScene::FreeItemRecord(nu_item_record* record)
{
    if (!record)
        return;
    FreeItemEnvelopes(*record);
    std::free(record);
}

// Clears the last_keys entries together with the envelopes, because AddEnvelopeKey reads the tail
// pointer and would otherwise follow it into freed memory. The evaluators are left in place.
void nuFileScene::FreeItemEnvelopes(nu_item_record& record)
{
    for (int c = 0; c < kChannelCount; ++c) {
        free_envelope(record.envelopes[c]);
        record.envelopes[c] = nullptr;
        record.last_keys[c] = nullptr;
    }
}

// Leaves the channel with an empty envelope, reusing an existing one after dropping its keys. On a
// bad channel or failed allocation it returns silently, so callers check record.envelopes[channel]
// afterwards.
void nuFileScene::StartChannelEnvelope(nu_item_record& record, long channel, float pre, float post)
{
    if (!valid_channel(channel))
        return;
    object_envelope*& env = record.envelopes[channel];
    if (env) {
        free_keys(env);
    } else {
        env = new_envelope();
        if (!env)
            return;
    }
    std::free(env->name);
    env->name = nullptr;
    env->index = 0;
    env->type = 0;
    // Converting a NaN or an infinity to an integer is undefined in C++, so those become 0.
    env->behavior[0] = std::isfinite(pre) ? int32_t(pre) : 0;
    env->behavior[1] = std::isfinite(post) ? int32_t(post) : 0;
    record.last_keys[channel] = nullptr;
}

// Inserts a key so that the list stays sorted by time with no two keys at the same time; a key at
// an existing time is overwritten. Creates the envelope if the channel has none. Returns false for
// a bad channel, a non-finite number, a full channel or failed memory, and the existing keys are
// then unchanged.
bool nuFileScene::AddEnvelopeKey(nu_item_record& record, long channel, float value, float time, long shape,
                                 float tension, float continuity, float bias, float p1, float p2)
{
    if (!valid_channel(channel))
        return false;
    const float numbers[] = {value, time, tension, continuity, bias, p1, p2};
    if (!all_finite(numbers, 7))
        return false;
    if (!record.envelopes[channel]) {
        StartChannelEnvelope(record, channel, 0, 0);
        if (!record.envelopes[channel])
            return false;
    }
    object_envelope* env = record.envelopes[channel];
    // The cast to unsigned makes a negative shape very large, so both -1 and 9 are clamped to 5,
    // the last entry, and the lookup stays inside the table.
    const uint32_t shape_code = kShapes[std::min<unsigned long>(static_cast<unsigned long>(shape), 5)];

    // The key at or before the time: the tail when the time is not before it, else a walk.
    envelope_key* after = nullptr;
    envelope_key* last = record.last_keys[channel];
    if (env->key) {
        // Keys mostly arrive in time order, and the tail pointer then makes an append constant in
        // cost. With keys at 0, 1 and 2, adding 1.5 fails this test, walks from the head and stops
        // at 1, so the new key goes between 1 and 2. A time before 0 leaves after null, meaning
        // insert at the head.
        if (last && last->time <= time) {
            after = last;
        } else if (time >= env->key->time) {
            after = env->key;
            while (after->next && after->next->time <= time)
                after = after->next;
        }
    }
    const auto fill = [&](envelope_key* k) {
        k->value = value;
        k->time = time;
        k->shape = shape_code;
        k->tension = tension;
        k->continuity = continuity;
        k->bias = bias;
        k->param[0] = p1;
        k->param[1] = p2;
        k->param[2] = k->param[3] = 0.0f;
    };
    // Overwriting comes before the limit check, so an existing key can still be changed in a full
    // channel.
    if (after && after->time == time) {
        fill(after);
        return true;
    }
    if (env->nkeys >= kMaxChannelKeys)
        return false;
    auto* key = static_cast<envelope_key*>(std::calloc(1, sizeof(envelope_key)));
    if (!key)
        return false;
    fill(key);
    if (after) {
        key->prev = after;
        key->next = after->next;
        if (after->next)
            after->next->prev = key;
        after->next = key;
    } else {
        key->next = env->key;
        if (env->key)
            env->key->prev = key;
        env->key = key;
    }
    // Only a key without a successor is the tail. This also covers the first key of an empty list,
    // which comes through the head branch.
    if (!key->next)
        record.last_keys[channel] = key;
    ++env->nkeys;
    return true;
}

// Reads the envelope directly and ignores any evaluator. ItemMotionAtTime passes it to an
// evaluator as a callback, so the evaluator can ask for the keyed value without calling itself
// again. The record travels as void* and must point to a nu_item_record.
float nuFileScene::PlainChannelValue(void* record, long channel, float time, float def)
{
    auto* r = static_cast<nu_item_record*>(record);
    if (!r || !valid_channel(channel) || !r->envelopes[channel])
        return def;
    return evaluate_envelope(r->envelopes[channel], time);
}

// When writing, stores each field as a key at the given time with shape 0. When reading, an
// evaluator takes precedence over the envelope, and the envelope over the default. Fields 3 and 4
// are crossed by kFieldChannel in both directions, so a value written and read back lands in its
// own field.
void nuFileScene::ItemMotionAtTime(nu_item_record& record, bool write, nu_vectors& vectors, float time)
{
    for (int f = 0; f < kChannelCount; ++f) {
        const long c = kFieldChannel[f];
        float* value = field(vectors, f);
        if (write) {
            AddEnvelopeKey(record, c, *value, time, 0, 0, 0, 0, 0, 0);
        } else if (record.evaluators[c]) {
            *value = record.evaluators[c](&record, PlainChannelValue, c, time, kFieldDefault[f]);
        } else if (record.envelopes[c]) {
            *value = evaluate_envelope(record.envelopes[c], time);
        } else {
            *value = kFieldDefault[f];
        }
    }
}

// Deep-copies the envelopes and copies the plain members. Channels the source lacks are not
// cleared in the target, so callers pass a new record or free its envelopes first. The object
// pointer is copied without taking a reference, and evaluators are not copied.
void nuFileScene::CopyItemRecord(nu_item_record& target, const nu_item_record& source)
{
    target.header = source.header;
    target.object = source.object;
    target.light = source.light;
    target.parent = source.parent;
    for (long c = 0; c < kChannelCount; ++c) {
        const object_envelope* env = source.envelopes[c];
        if (!env)
            continue;
        StartChannelEnvelope(target, c, 0, 0);
        if (!target.envelopes[c])
            continue;
        target.envelopes[c]->behavior[0] = env->behavior[0];
        target.envelopes[c]->behavior[1] = env->behavior[1];
        for (const envelope_key* k = env->key; k; k = k->next) {
            // Shape 0 is a placeholder here: k->shape already holds a library code, not an index
            // into kShapes, and passing it would clamp it to the wrong entry. The real code is
            // written onto the new key below.
            if (!AddEnvelopeKey(target, c, k->value, k->time, 0, k->tension, k->continuity, k->bias, k->param[0],
                                k->param[1]))
                continue;
            // The key just stored at k's time (the tail, as source keys come in order).
            envelope_key* made = target.last_keys[c];
            if (made && made->time == k->time)
                made->shape = k->shape;
        }
    }
}

// Empties the objects and lights but keeps the camera and ambient records. current_ is reset
// because it may point at a record just freed. Each entry of objects_ accounts for one reference,
// which is released here.
void nuFileScene::ClearSceneContents()
{
    for (nu_item_record* r : object_records_)
        FreeItemRecord(r);
    object_records_.clear();
    for (nu_item_record* r : lights_)
        FreeItemRecord(r);
    lights_.clear();
    current_ = nullptr;
    for (nuObject* o : objects_)
        ReleaseObject(o);
    objects_.clear();
}

nuScene& nuFileScene::operator=(const nuScene& other)
{
    // Without this test, self-assignment would clear the very lists it is about to copy.
    if (this == &other)
        return *this;
    nuScene::operator=(other);
    ClearSceneContents();
    const auto* source = dynamic_cast<const nuFileScene*>(&other);
    // When the other scene is of a different class, the base part is assigned and this scene stays
    // without objects and lights.
    if (!source)
        return *this;
    for (const nu_item_record* r : source->object_records_)
        if (nu_item_record* copy = NewItemRecord()) {
            CopyItemRecord(*copy, *r);
            object_records_.push_back(copy);
        }
    for (const nu_item_record* r : source->lights_)
        if (nu_item_record* copy = NewItemRecord()) {
            CopyItemRecord(*copy, *r);
            lights_.push_back(copy);
        }
    for (nuObject* o : source->objects_) {
        // Object data is shared between the two scenes, so this scene takes its own reference to
        // balance the release in ClearSceneContents.
        ReferenceObject(o);
        objects_.push_back(o);
    }
    if (camera_ && source->camera_) {
        // CopyItemRecord leaves channels that the source does not have, so the old envelopes must
        // go first or stale motion would remain.
        FreeItemEnvelopes(*camera_);
        CopyItemRecord(*camera_, *source->camera_);
    }
    if (ambient_ && source->ambient_) {
        FreeItemEnvelopes(*ambient_);
        CopyItemRecord(*ambient_, *source->ambient_);
    }
    target_ = source->target_;
    channel_ = source->channel_;
    channel_count_ = source->channel_count_;
    return *this;
}

// Steps a position to the next tile, left to right and then down a row, at 0.01 scene units per
// pixel. Returns -1 for an unusable tile size or once the tile lies wholly below the scene, else
// 0. With a 200-pixel picture at scale 1 and a scene 10 wide, w is 2: x goes from 4 to 6, and as 6
// is past 5 the next call starts a row at 1 - 5 = -4.
long nuFileScene::TileObject(const nu_object_data& header, nu_vectors& v)
{
    const float w = float(header.picture_width) * 0.01f * v.scale_x;
    const float h = float(header.picture_height) * 0.01f * v.scale_y;
    // Written as a negated comparison so that a NaN size is rejected along with zero and negative
    // ones.
    if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(w) || !std::isfinite(h))
        return -1;
    if (v.pos_x <= SceneWidth() * 0.5f) {
        v.pos_x += w;
    } else {
        v.pos_y -= h;
        v.pos_x = w * 0.5f - SceneWidth() * 0.5f;
    }
    return v.pos_y < -(SceneHeight() * 0.5f + h * 0.5f) ? -1 : 0;
}

// Removes the object and its record together to keep the two lists parallel, then drops the
// scene's reference. Both pointers are fetched before anything is erased, since the index means
// something else afterwards.
long nuFileScene::RemoveObject(long index)
{
    nu_item_record* r = at(object_records_, index);
    nuObject* o = at(objects_, index);
    if (!r && !o)
        return 0;
    if (r) {
        if (current_ == r)
            current_ = nullptr;
        FreeItemRecord(r);
        object_records_.erase(object_records_.begin() + index);
        // Parent numbers past the removed object move down; its children lose their parent.
        for (nu_item_record* other : object_records_)
            if (other->parent == index + 1)
                other->parent = 0;
            else if (other->parent > index + 1)
                --other->parent;
    }
    if (index >= 0 && size_t(index) < objects_.size()) {
        objects_.erase(objects_.begin() + index);
        return ReleaseObject(o);
    }
    return 0;
}

void nuFileScene::LoadTextures()
{
    nuTextureManager& textures = TextureManager();
    const unsigned long n = textures.TextureCount();
    // An id of 0 marks a slot with no texture and is skipped.
    for (unsigned long i = 0; i < n; ++i)
        if (const long id = textures.TextureIDAt(i))
            textures.OpenAndUploadTexture(id, ScenePath());
}

namespace {

// Descending order: the larger key sorts first.
int compare_depth(const void* a, const void* b)
{
    const float ka = static_cast<const nu_depth_entry*>(a)->key;
    const float kb = static_cast<const nu_depth_entry*>(b)->key;
    return kb > ka ? 1 : (kb < ka ? -1 : 0);
}

}  // namespace

// The key is the object's index, not a measured distance, so three objects come out as 2, 1, 0. If
// count exceeds the number of records, the extra entries keep the caller's contents and take part
// in the sort.
void nuFileScene::DepthSort(nu_depth_entry* entries, long count, float)
{
    if (!entries || count <= 0)
        return;
    for (long i = 0; i < count && size_t(i) < object_records_.size(); ++i)
        entries[i] = {float(i), i};
    std::qsort(entries, size_t(count), sizeof(nu_depth_entry), compare_depth);
}

nuObject* nuFileScene::ObjectAt(long index) const
{
    return at(objects_, index);
}

// Returns -1 without a camera; a read then still fills the vectors with zeros and full opacity, so
// the caller has defined values.
long nuFileScene::CameraVectors(float time, bool write, nu_vectors* vectors)
{
    if (!vectors)
        return -1;
    if (!camera_) {
        if (!write) {
            std::memset(vectors, 0, sizeof *vectors);
            vectors->opacity = 1.0f;
        }
        return -1;
    }
    ItemMotionAtTime(*camera_, write, *vectors, time);
    return 0;
}

long nuFileScene::AmbientLight(float time, bool write, float* intensity, nu_vector3* colour)
{
    if (!ambient_) {
        if (intensity)
            *intensity = 0.0f;
        if (colour)
            *colour = {};
        return -1;
    }
    // Colour occupies channels 0 to 2 and intensity channel 3 of the ambient record. A null
    // pointer from the caller leaves its channels out of both reading and writing.
    float* values[4] = {colour ? &colour->x : nullptr, colour ? &colour->y : nullptr, colour ? &colour->z : nullptr,
                        intensity};
    for (long c = 0; c < 4; ++c) {
        if (!values[c])
            continue;
        if (write)
            AddEnvelopeKey(*ambient_, c, *values[c], time, 0, 0, 0, 0, 0, 0);
        else
            *values[c] = PlainChannelValue(ambient_, c, time, 0.0f);
    }
    return 0;
}

// Only the vectors are keyed over time. The light data is a single set per light, so a write
// replaces it whatever the time is.
long nuFileScene::LightVectors(long index, float time, bool write, nu_vectors* vectors, nu_light_data* light)
{
    nu_item_record* r = at(lights_, index);
    if (!r)
        return -1;
    if (light) {
        if (write)
            r->light = *light;
        else
            *light = r->light;
    }
    if (vectors)
        ItemMotionAtTime(*r, write, *vectors, time);
    return 0;
}

long nuFileScene::ObjectVectors(long index, float time, bool write, nu_vectors* vectors, nu_object_data* header,
                                const yRecord* settings)
{
    nu_item_record* r = at(object_records_, index);
    if (!r)
        return -1;
    if (header) {
        if (write)
            r->header = *header;
        else
            *header = r->header;
    }
    if (!vectors)
        return 0;
    // Settings are applied only when no interpolation is in progress. On a write they go in before
    // the keys are stored, so the caller's vectors change too; on a read they are laid over the
    // evaluated result and the keys stay as they were.
    const bool apply = settings && InterpolationCount() == 0;
    if (write) {
        if (apply)
            nuObjectSettings::ApplyToVectors(*settings, *vectors);
        ItemMotionAtTime(*r, true, *vectors, time);
    } else {
        ItemMotionAtTime(*r, false, *vectors, time);
        if (apply)
            nuObjectSettings::ApplyToVectors(*settings, *vectors);
    }
    return 0;
}

// A null evaluator hands the channel back to its envelope. Evaluators can be set on objects only,
// not on lights or the camera.
void nuFileScene::SetChannelEvaluator(long index, nu_channel_evaluator evaluator, long channel)
{
    nu_item_record* r = at(object_records_, index);
    if (r && valid_channel(channel))
        r->evaluators[channel] = evaluator;
}

// Sets the position, rotation, scale, opacity and rotation offset and leaves other fields alone,
// so callers here zero the struct first.
void nuFileScene::InitVectors(nu_vectors* v) const
{
    if (!v)
        return;
    v->pos_x = v->pos_y = 0.0f;
    v->pos_z = -10.0f;
    v->rot_x = v->rot_y = v->rot_z = 0.0f;
    v->scale_x = v->scale_y = v->scale_z = 1.0f;
    v->opacity = 1.0f;
    v->rot_off_x = v->rot_off_y = v->rot_off_z = 0.0f;
}

// Appends to both lists and returns the new index, or -1 if no record could be made. A null object
// is accepted and keeps its slot, so indices still match; otherwise the scene takes a reference.
long nuFileScene::AddObject(nuObject* object)
{
    nu_item_record* r = NewItemRecord();
    if (!r)
        return -1;
    r->object = object;
    if (object)
        ReferenceObject(object);
    objects_.push_back(object);
    object_records_.push_back(r);
    return long(object_records_.size()) - 1;
}

long nuFileScene::AddLight()
{
    nu_item_record* r = NewItemRecord();
    if (!r)
        return -1;
    lights_.push_back(r);
    return long(lights_.size()) - 1;
}

// ---- the scene-file reader ----

void nuFileScene::bound_reached(const char* what)
{
    // One trace per load is enough: a file far over a limit would otherwise repeat it for each
    // further line. LoadSceneFile resets the flag.
    if (bound_traced_)
        return;
    bound_traced_ = true;
    yTraceNote("nuFileScene::LoadSceneFile - %s: line %ld: %s; lines past the bound are ignored\n", path_.CString(),
               line_number_, what);
}

// Adds the file's objects to those already in the scene but replaces the lights. Returns 0 once
// the file has been read, even if some objects could not be loaded; their names are kept in
// missing_. An error while opening or reading leaves the scene's items as they were.
long nuFileScene::LoadSceneFile(const char* path, long handedness)
{
    loaded_ = true;
    path_ = path ? path : "";
    line_number_ = 0;
    bound_traced_ = false;
    object_ordinal_ = 0;
    missing_.clear();
    parents_.clear();
    item_ids_.clear();

    yFileStream stream(path_.CString(), 5);
    long err = stream.Open();
    if (err != 0)
        return err;
    if (yFileStream::FileSize(path_.CString()) > kMaxSceneFileSize) {
        yTraceNote("nuFileScene::LoadSceneFile - %s: larger than %ld bytes\n", path_.CString(), kMaxSceneFileSize);
        stream.Close();
        return -1;
    }
    yBuffer buffer;
    err = stream.ReadAll(&buffer);
    stream.Close();
    if (err != 0)
        return err;
    // Checked again on the bytes actually read, since the file can change after its size was
    // taken.
    if (buffer.Size() > static_cast<unsigned long>(kMaxSceneFileSize)) {
        yTraceNote("nuFileScene::LoadSceneFile - %s: larger than %ld bytes\n", path_.CString(), kMaxSceneFileSize);
        return -1;
    }

    // Done only after the read succeeded, so a failed load keeps the old lights. The default light
    // goes here too, and a file without lights leaves the scene with none.
    for (nu_item_record* r : lights_) {
        if (current_ == r)
            current_ = nullptr;
        FreeItemRecord(r);
    }
    lights_.clear();

    const char* data = static_cast<const char*>(buffer.Data());
    unsigned long cursor = 0;
    while (data && NextSceneLine(data, buffer.Size(), cursor))
        parse_line(line_, handedness);
    current_ = nullptr;
    resolve_parents();
    return 0;
}

// Copies one line into line_ and moves the cursor past it. Returns false at the end of the data,
// on a NUL byte or on an overlong line, and the reading stops there while items already read
// remain.
bool nuFileScene::NextSceneLine(const char* data, unsigned long size, unsigned long& cursor)
{
    if (cursor >= size)
        return false;
    ++line_number_;
    unsigned long n = 0;
    while (cursor + n < size) {
        const char c = data[cursor + n];
        if (c == '\n' || c == '\r')
            break;
        if (c == '\0') {
            yTraceNote("nuFileScene::LoadSceneFile - %s: line %ld: NUL byte, reading ends\n", path_.CString(),
                       line_number_);
            return false;
        }
        // The longest accepted line has kSceneLineSize - 2 characters, which leaves room in line_
        // for the terminator.
        if (n >= kSceneLineSize - 2) {
            yTraceNote("nuFileScene::LoadSceneFile - %s: line %ld: longer than %d characters, reading ends\n",
                       path_.CString(), line_number_, kSceneLineSize - 2);
            return false;
        }
        ++n;
    }
    std::memcpy(line_, data + cursor, n);
    line_[n] = '\0';
    cursor += n;
    // The whole run of line breaks is consumed at once, so a CR LF pair ends one line and not two.
    while (cursor < size && (data[cursor] == '\n' || data[cursor] == '\r'))
        ++cursor;
    return true;
}

namespace {

bool starts(const char* line, const char* keyword)
{
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

}  // namespace

// Dispatches on the keyword at the start of the line; unknown lines are ignored. Lines that
// describe an item act only while current_ is set, so after a failed object or a null item they
// have no effect.
void nuFileScene::parse_line(const char* line, long handedness)
{
    // An opening brace may precede a keyword on the same line, so it is skipped like a blank.
    while (*line == ' ' || *line == '\t' || *line == '{')
        ++line;
    float f[9];
    long l[2];

    // The prefix also matches LoadObjectLayer; ParseLoadObjectLayer tells the two apart. The
    // ordinal is counted before the limit check because default item ids depend on it.
    if (starts(line, "LoadObject")) {
        ++object_ordinal_;
        if (objects_.size() + lights_.size() >= size_t(kMaxSceneItems)) {
            bound_reached("too many items");
            current_ = nullptr;
            return;
        }
        ParseLoadObjectLayer(line, handedness);
    } else if (starts(line, "AddNullObject")) {
        // A null is an item (it takes an object number) with nothing to draw; its lines go nowhere.
        ++object_ordinal_;
        current_ = nullptr;
    } else if (starts(line, "ParentItem")) {
        unsigned long id = 0;
        char tail = 0;
        // Only the object added last can take a parent; the test rules out lights and the camera.
        // The trailing %c makes sscanf return 2 when something follows the id, so such a line is
        // rejected. The link is only noted here.
        if (current_ && !object_records_.empty() && current_ == object_records_.back() &&
            std::sscanf(line, "ParentItem %lx %c", &id, &tail) == 1)
            parents_.push_back({long(object_records_.size()) - 1, uint32_t(id)});
    } else if (starts(line, "ShowObject")) {
        if (current_ && std::sscanf(line, "ShowObject %ld %ld", &l[0], &l[1]) == 2)
            current_->header.screen_id = int32_t(l[1]);
    } else if (starts(line, "AddCamera")) {
        current_ = camera_;
        // Drops the constructor's default keys, which would otherwise mix with the keys the file
        // gives.
        if (camera_)
            FreeItemEnvelopes(*camera_);
    } else if (starts(line, "AmbientColor")) {
        // Stored at time 0, where SetDefaultLighting already put a key, so the file's colour
        // overwrites the default one.
        if (ambient_ && std::sscanf(line, "AmbientColor %f %f %f", &f[0], &f[1], &f[2]) == 3 && all_finite(f, 3))
            for (long c = 0; c < 3; ++c)
                AddEnvelopeKey(*ambient_, c, f[c], 0.0f, 0, 0, 0, 0, 0, 0);
    } else if (starts(line, "AmbientIntensity")) {
        if (ambient_ && std::sscanf(line, "AmbientIntensity %f", &f[0]) == 1 && all_finite(f, 1))
            AddEnvelopeKey(*ambient_, 3, f[0], 0.0f, 0, 0, 0, 0, 0, 0);
    } else if (starts(line, "AddLight")) {
        if (objects_.size() + lights_.size() >= size_t(kMaxSceneItems)) {
            bound_reached("too many items");
            current_ = nullptr;
            return;
        }
        nu_item_record* r = NewItemRecord();
        if (r)
            lights_.push_back(r);
        current_ = r;
    } else if (starts(line, "LightType")) {
        if (current_ && std::sscanf(line, "LightType %ld", &l[0]) == 1 && l[0] >= 0 && l[0] <= 2) {
            static const int32_t kTypes[3] = {kLightDistant, kLightPoint, kLightSpot};
            current_->light.type = kTypes[l[0]];
        }
    } else if (starts(line, "LightConeAngle")) {
        if (current_ && std::sscanf(line, "LightConeAngle %f", &f[0]) == 1 && all_finite(f, 1))
            current_->light.cone_angle = f[0];
    } else if (starts(line, "LightIntensity")) {
        if (current_ && std::sscanf(line, "LightIntensity %f", &f[0]) == 1 && all_finite(f, 1))
            current_->light.intensity = f[0];
    } else if (starts(line, "LightColor")) {
        if (current_ && std::sscanf(line, "LightColor %f %f %f", &f[0], &f[1], &f[2]) == 3 && all_finite(f, 3)) {
            current_->light.red = f[0];
            current_->light.green = f[1];
            current_->light.blue = f[2];
        }
    } else if (starts(line, "NumChannels")) {
        if (std::sscanf(line, "NumChannels %ld", &l[0]) == 1)
            channel_count_ = l[0];
    } else if (starts(line, "Channel")) {
        if (std::sscanf(line, "Channel %ld", &l[0]) == 1 && valid_channel(l[0]))
            channel_ = l[0];
    } else if (starts(line, "TargetItem")) {
        if (current_ && current_ == camera_ && std::sscanf(line, "TargetItem %ld", &l[0]) == 1)
            target_ = l[0];
    } else if (starts(line, "PivotPosition")) {
        if (current_ && std::sscanf(line, "PivotPosition %f %f %f", &f[0], &f[1], &f[2]) == 3 && all_finite(f, 3))
            for (long c = 0; c < 3; ++c)
                AddEnvelopeKey(*current_, 10 + c, -f[c], 0.0f, 0, 0, 0, 0, 0, 0);
    } else if (starts(line, "Envelope")) {
        // Starts the channel chosen by the last Channel line afresh with both end behaviors set to
        // 1. The Key lines that follow go to the same channel.
        if (current_)
            StartChannelEnvelope(*current_, channel_, 1, 1);
    } else if (starts(line, "Key")) {
        long shape = 0;
        // The order is value, time, shape and six more numbers, and all nine must be present. The
        // last one has to be finite as well but is not stored.
        if (!current_ ||
            std::sscanf(line, "Key %f %f %ld %f %f %f %f %f %f", &f[0], &f[1], &shape, &f[2], &f[3], &f[4], &f[5],
                        &f[6], &f[7]) != 9 ||
            !all_finite(f, 8))
            return;
        // Channel 8 is held at 1 whatever value the file gives.
        if (channel_ == 8)
            f[0] = 1.0f;
        const object_envelope* env = current_->envelopes[channel_];
        // AddEnvelopeKey would refuse the key as well, but without a trace.
        if (env && env->nkeys >= kMaxChannelKeys) {
            bound_reached("too many keys in a channel");
            return;
        }
        AddEnvelopeKey(*current_, channel_, f[0], f[1], shape, f[2], f[3], f[4], f[5], f[6]);
    }
}

namespace {

// The item id of the newer form: eight hex digits followed by the file name.
bool item_id(const char* text, uint32_t* id, const char** rest)
{
    // On failure id and rest stay untouched, so the caller keeps its default id and treats the
    // text as the file name. That includes eight hex digits with nothing after them.
    int n = 0;
    while (n < 8 && std::isxdigit(static_cast<unsigned char>(text[n])))
        ++n;
    if (n != 8 || (text[8] != ' ' && text[8] != '\t'))
        return false;
    const char* r = text + 8;
    while (*r == ' ' || *r == '\t')
        ++r;
    if (!*r)
        return false;
    *id = uint32_t(std::strtoul(text, nullptr, 16));
    *rest = r;
    return true;
}

}  // namespace

// Adds the object and its record only once the object has loaded, and returns 0 then. After
// FindObject succeeds, each failure path releases the object; on success that reference stays with
// objects_.
long nuFileScene::ParseLoadObjectLayer(const char* line, long handedness)
{
    // "LoadObjectLayer <layer> [<item id>] <file>" or "LoadObject <file>"; the file name is the
    // rest of the line (names may hold blanks).
    current_ = nullptr;   // the lines that follow belong to this object, or to none
    const bool layered = starts(line, "LoadObjectLayer");
    const char* p = line + (layered ? std::strlen("LoadObjectLayer") : std::strlen("LoadObject"));
    if (*p != ' ' && *p != '\t')
        return -1;
    while (*p == ' ' || *p == '\t')
        ++p;
    // An object without an explicit id gets one from its position among the file's items, null
    // items included. With an object, a null and another object, the last one gets 0x10000002.
    uint32_t id = 0x10000000u | uint32_t(object_ordinal_ - 1);
    if (layered) {
        char* end = nullptr;
        // The layer number only has to be there; its value is not kept.
        std::strtol(p, &end, 10);
        if (end == p || (*end != ' ' && *end != '\t'))
            return -1;
        p = end;
        while (*p == ' ' || *p == '\t')
            ++p;
        item_id(p, &id, &p);
    }
    char name[kSceneLineSize];
    size_t n = std::strlen(p);
    while (n && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        --n;
    if (!n || n >= sizeof name)
        return -1;
    std::memcpy(name, p, n);
    name[n] = '\0';

    nuObject* object = nullptr;
    const long found = FindObject(name, &object);
    if (found != 0 || !object)
        return found != 0 ? found : -1;

    nu_item_record* r = NewItemRecord();
    if (!r) {
        ReleaseObject(object);
        return -1;
    }
    current_ = r;
    r->object = object;

    // The scene's folder and the name's last element; the name as written; the name resolved
    // against the scene path; a relative name against the scene's folder and its ancestors (the
    // content folder holds Scenes/ and Objects/ side by side).
    const yString beside = nu_path_beside(path_.CString(), name);   // splits at '/' or a backslash

    // Tries one location after another and stops at the first that loads, so the order decides
    // which file wins when several exist.
    bool loaded = object->LoadObject(beside.CString(), handedness) || object->LoadObject(name, handedness);
    if (!loaded) {
        yString resolved;
        loaded = ResolveContentPath(name, path_.CString(), resolved) && object->LoadObject(resolved.CString(), handedness);
    }
    if (!loaded)
        for (const yString& candidate : nu_content_candidates(path_.CString(), name))
            if ((loaded = object->LoadObject(candidate.CString(), handedness)))
                break;
    if (!loaded) {
        yTraceNote("nuFileScene::LoadSceneFile - %s: line %ld: cannot load the object %s\n", path_.CString(),
                   line_number_, name);
        missing_.emplace_back(name);
        // The record is in no list yet, so it must be freed here, and current_ cleared so that
        // later lines do not write to it.
        FreeItemRecord(r);
        current_ = nullptr;
        ReleaseObject(object);
        return -1;
    }
    objects_.push_back(object);
    object_records_.push_back(r);
    item_ids_.push_back({id, long(object_records_.size()) - 1});
    return 0;
}

// Parents named by item id; an unknown id, the item itself or a loop leaves the item unparented.
void nuFileScene::resolve_parents()
{
    for (const auto& [child, id] : parents_) {
        long parent = -1;
        // The search does not stop at a match, so with a repeated id the last object carrying it
        // becomes the parent. Null items are not in item_ids_, so a child of one is traced and
        // stays unparented.
        for (const auto& [item, index] : item_ids_)
            if (item == id)
                parent = index;
        nu_item_record* r = at(object_records_, child);
        if (!r)
            continue;
        if (parent < 0 || parent == child) {
            yTraceNote("nuFileScene::LoadSceneFile - %s: the parent %08X of object %ld is not an object of the scene\n",
                       path_.CString(), unsigned(id), child);
            continue;
        }
        r->parent = int32_t(parent) + 1;
    }
    for (size_t i = 0; i < object_records_.size(); ++i) {
        long at_index = long(i);
        // Climbs from each object towards its root, where parent 0 gives -1 and ends the walk. A
        // chain still going after kMaxParentDepth + 1 steps is a loop or too deep, and only this
        // object's link is cut. With 0 and 1 parenting each other, cutting 0 breaks the loop, so 1
        // then reaches a root.
        for (long depth = 0; depth <= kMaxParentDepth && at_index >= 0; ++depth)
            at_index = object_records_[size_t(at_index)]->parent - 1;
        if (at_index >= 0) {
            yTraceNote("nuFileScene::LoadSceneFile - %s: object %zu: parents loop or nest deeper than %ld\n",
                       path_.CString(), i, kMaxParentDepth);
            object_records_[i]->parent = 0;
        }
    }
    parents_.clear();
    item_ids_.clear();
}

// Turns the stored 1-based number into an index; no parent, a number past the list and a bad index
// all give -1.
long nuFileScene::ParentObject(long index) const
{
    const nu_item_record* r = at(object_records_, index);
    return r && r->parent > 0 && size_t(r->parent) <= object_records_.size() ? long(r->parent) - 1 : -1;
}
