// nuFileScene: the scene loaded from a LightWave scene file (.lws), the one implementation of
// nuScene. Camera, ambient light, lights and objects are item records of seventeen motion channels,
// each an envelope (lwEnvelope.h) with an optional installed evaluator.
//
// The scene file subset read: lines are trimmed of blanks, tabs and '{' and matched by prefix, in
// this order: "LoadObjectLayer <layer> [<item id>] <file>" and "LoadObject <file>", "AddNullObject",
// "ParentItem", "ShowObject", "AddCamera", "AmbientColor",
// "AmbientIntensity", "AddLight", "LightType", "LightConeAngle", "LightIntensity", "LightColor",
// "NumChannels", "Channel", "TargetItem", "PivotPosition", "Envelope", "Key"; anything else is
// ignored. See the README for the bounds.
//
// Threads: one thread at a time, no lock; load on the thread that owns the object manager (the
// object manager's counts and the objects' loading are that thread's). Draw-time reads
// (ObjectVectors, CameraVectors, DepthSort, ObjectAt) allocate nothing.
// Ownership: the scene owns its records and their envelopes and holds one object-manager reference
// per object (given back by RemoveObject, assignment and the destructor).
#pragma once
#include "lwEnvelope.h"
#include "nuScene.h"
#include "yString.h"

#include <vector>

// Bounds of a scene file.
constexpr long kMaxSceneFileSize = 16L << 20;   // bytes
constexpr long kMaxSceneItems = 4096;           // objects and lights
constexpr long kMaxChannelKeys = 100000;        // keys of one channel
constexpr int kSceneLineSize = 1024;            // lines of up to 1022 characters
constexpr long kMaxParentDepth = 16;            // parents above an object

// One item of the scene: header, object (objects only), light data, evaluators and envelopes.
struct nu_item_record {
    nu_object_data header;
    nuObject* object;
    nu_light_data light;
    nu_channel_evaluator evaluators[kChannelCount];
    object_envelope* envelopes[kChannelCount];
    envelope_key* last_keys[kChannelCount];   // tail of each key list
    int32_t parent;                           // objects: the parent object's index + 1; 0: none
};

class nuFileScene : public nuScene {
public:
    nuFileScene(nuTextureManager& textures, nuObjectManager& objects);
    ~nuFileScene() override;

    nuFileScene(const nuFileScene&) = delete;
    // Copies the whole scene (records, keys, objects with a reference each), not its path, line
    // buffer, current record or loaded flag; evaluators and the last two key parameters are not copied.
    nuScene& operator=(const nuScene& other) override;
    nuFileScene& operator=(const nuFileScene& other) {
        operator=(static_cast<const nuScene&>(other));
        return *this;
    }

    const char* ScenePath() const override { return path_.CString(); }
    bool IsLoadedFromFile() const override { return loaded_; }
    // Steps of picture size x 0.01 x scale along x, rows downward; -1 when done or when a step
    // is not positive and finite.
    long TileObject(const nu_object_data& header, nu_vectors& vectors) override;
    long RemoveObject(long index) override;
    long LoadSceneFile(const char* path, long handedness) override;
    void LoadTextures() override;
    unsigned long ObjectCount() const override { return objects_.size(); }
    bool HasObjects() const override { return !objects_.empty(); }
    // Keys i for object i, sorted descending: the last object is drawn first.
    void DepthSort(nu_depth_entry* entries, long count, float time) override;
    nuObject* ObjectAt(long index) const override;
    long CameraVectors(float time, bool write, nu_vectors* vectors) override;
    long AmbientLight(float time, bool write, float* intensity, nu_vector3* colour) override;
    long LightVectors(long index, float time, bool write, nu_vectors* vectors, nu_light_data* light) override;
    long ObjectVectors(long index, float time, bool write, nu_vectors* vectors, nu_object_data* header,
                       const yRecord* settings) override;
    void SetChannelEvaluator(long index, nu_channel_evaluator evaluator, long channel) override;
    long ParentObject(long index) const override;
    bool HasCameraTarget() const override { return target_ >= 0; }
    float SceneWidth() const override { return kScenePlaneWidth; }
    float SceneHeight() const override { return kScenePlaneHeight; }
    void InitVectors(nu_vectors* vectors) const override;
    long AddObject(nuObject* object) override;
    long AddLight() override;

    unsigned long LightCount() const { return lights_.size(); }
    // Object names of the last LoadSceneFile that did not load, in file order.
    const std::vector<yString>& MissingObjects() const { return missing_; }
    long ChannelCount() const { return channel_count_; }

    // Record operations (also used by the scene-file reader).
    // A zeroed record with cone angle 180; null when out of memory.
    static nu_item_record* NewItemRecord();
    static void FreeItemRecord(nu_item_record* record);
    static void ItemMotionAtTime(nu_item_record& record, bool write, nu_vectors& vectors, float time);
    // False (nothing stored) for a channel outside 0..16, a time or value that is not finite, or a
    // channel already holding kMaxChannelKeys keys. Keys later than the last are appended at once.
    static bool AddEnvelopeKey(nu_item_record& record, long channel, float value, float time, long shape,
                               float tension, float continuity, float bias, float p1, float p2);
    static void StartChannelEnvelope(nu_item_record& record, long channel, float pre, float post);
    static float PlainChannelValue(void* record, long channel, float time, float def);
    static void FreeItemEnvelopes(nu_item_record& record);
    static void CopyItemRecord(nu_item_record& target, const nu_item_record& source);

    // The scene-file reader's steps. Next line into the line buffer: false when reading ends (end
    // of data, a NUL byte, a line of 1023 characters or more; the last two are traced).
    bool NextSceneLine(const char* data, unsigned long size, unsigned long& cursor);
    // "LoadObjectLayer <layer> <file>", "LoadObjectLayer <layer> <item id> <file>" or
    // "LoadObject <file>": 0 when added, -1 when not loaded (traced), or the manager's failure.
    long ParseLoadObjectLayer(const char* line, long handedness);

private:
    void ClearSceneContents();
    void SetDefaultLighting();
    void parse_line(const char* line, long handedness);
    // Traces a line past a bound once per load.
    void bound_reached(const char* what);
    void resolve_parents();

    char line_[kSceneLineSize];
    yString path_;
    std::vector<nuObject*> objects_;
    std::vector<nu_item_record*> object_records_;
    std::vector<nu_item_record*> lights_;
    long channel_count_ = 0;
    long channel_ = 0;
    long target_ = -1;
    nu_item_record* ambient_ = nullptr;
    nu_item_record* current_ = nullptr;   // not owned
    nu_item_record* camera_ = nullptr;
    bool loaded_ = false;
    // Load state: the line number being read, and whether a bound was traced.
    long line_number_ = 0;
    bool bound_traced_ = false;
    // Item numbers: objects and nulls in file order (the older form's ids), the id of each loaded
    // object, and the ParentItem lines met, resolved once the file is read.
    long object_ordinal_ = 0;
    std::vector<yString> missing_;
    std::vector<std::pair<uint32_t, long>> item_ids_;
    std::vector<std::pair<long, uint32_t>> parents_;
};
