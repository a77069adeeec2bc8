// nuScene: the abstract 3D scene (a camera, an ambient light, lights and objects whose poses are
// motion channels read or keyed at a time) and the scenes built out of two others: the transition
// from A to B (Interpolate, with build-in and build-out of unmatched objects) and sub-scene
// transitions (AddSubScene). nuFileScene (nuFileScene.h) is the one implementation.
//
// A transition scene runs on times 0..2: A's state is keyed at 0, B's at 2, so progress p is the
// scene at time 2p (callers clamp p to 0..1: envelopes reset after their last key).
//
// Threads: a scene is used by one thread at a time and takes no lock. It is made, loaded, drawn
// and deleted on the thread that owns its object manager (the engine's render thread, or a thread
// that owns the render device for the moment); Interpolate and AddSubScene run there too and read
// A and B, so A and B must not be used on another thread meanwhile.
// Ownership: the caller of Factory owns the scene and deletes it through the virtual destructor.
// A scene holds one reference in the object manager for each of its objects; it does not own the
// managers, nor the scenes named by its sub-scene records (those must outlive it).
#pragma once
#include "nuObject.h"

#include <cstdint>
#include <vector>

class yRecord;
class nuTextureManager;
class nuObjectManager;

// One entry of the screen table the engine passes with a scene.
struct nu_screen_data {
    int32_t screen_id;
    int32_t sub_id;
    const yRecord* settings;   // obj_* keys of the screen, may be null
    int32_t transition_group;
};

// A light's data: type code ('dist', 'pnt.', 'spot'), colour, intensity, cone angle in degrees.
struct nu_light_data {
    int32_t type;
    float red, green, blue;
    float intensity;
    float cone_angle;
};

constexpr int32_t kLightDistant = 'dist';
constexpr int32_t kLightPoint = 'pnt.';
constexpr int32_t kLightSpot = 'spot';

// One entry of the drawing order.
struct nu_depth_entry {
    float key;
    long index;
};

// Channels 0..16 follow the fields of nu_vectors, except that 3 is rotation about y and 4
// rotation about x (a scene file's heading and pitch).
constexpr int kChannelCount = 17;

// The plain value of a channel at a time (default when it has no keys).
using nu_plain_evaluator = float (*)(void* context, long channel, float time, float def);
// An installed evaluator: called instead of the plain one, which it may call at another time.
using nu_channel_evaluator = float (*)(void* context, nu_plain_evaluator plain, long channel, float time, float def);

constexpr int kSubSceneScreens = 5;

// One sub-scene transition: A and B (not owned), up to five screen entries of each, the times.
struct nu_subscene_record {
    class nuScene* a;
    class nuScene* b;
    nu_screen_data a_screens[kSubSceneScreens];
    nu_screen_data b_screens[kSubSceneScreens];
    int32_t a_count, b_count;
    float time_a, time_b;
};

class nuScene {
public:
    // A new nuFileScene over the managers (not owned; they must outlive it); null when out of memory.
    static nuScene* Factory(nuTextureManager& textures, nuObjectManager& objects);

    nuScene(nuTextureManager& textures, nuObjectManager& objects);
    virtual ~nuScene();
    nuScene(const nuScene&) = delete;
    // The base assigns the managers; implementations copy the whole scene.
    virtual nuScene& operator=(const nuScene& other);

    virtual const char* ScenePath() const = 0;
    virtual bool IsLoadedFromFile() const = 0;
    // One tiling step; 0 while a tile remains, -1 when done. The base has no tiling (-1).
    virtual long TileObject(const nu_object_data& header, nu_vectors& vectors);
    // Drops the object and releases it through the object manager; the release result.
    virtual long RemoveObject(long index) = 0;
    // 0 when the file was read, else the stream's error.
    virtual long LoadSceneFile(const char* path, long handedness) = 0;
    virtual void LoadTextures() = 0;
    virtual unsigned long ObjectCount() const = 0;
    virtual bool HasObjects() const = 0;
    // Fills count entries with a key and an object index, in drawing order.
    virtual void DepthSort(nu_depth_entry* entries, long count, float time) = 0;
    // Null past the end.
    virtual nuObject* ObjectAt(long index) const = 0;
    // write false reads the pose at the time; true keys the caller's pose at the time. 0, or -1.
    virtual long CameraVectors(float time, bool write, nu_vectors* vectors) = 0;
    virtual long AmbientLight(float time, bool write, float* intensity, nu_vector3* colour) = 0;
    virtual long LightVectors(long index, float time, bool write, nu_vectors* vectors, nu_light_data* light) = 0;
    // The header (may be null) is copied out on a read, in on a write. A settings record is applied
    // to the vectors (in place) while the interpolation counter is 0. -1 for no such object.
    virtual long ObjectVectors(long index, float time, bool write, nu_vectors* vectors, nu_object_data* header,
                               const yRecord* settings) = 0;
    // The object whose motion object `index` moves with (its world follows the parent's), or -1.
    virtual long ParentObject(long) const { return -1; }
    // Installs (null removes) one channel's evaluator of one object; channels outside 0..16 are ignored.
    virtual void SetChannelEvaluator(long index, nu_channel_evaluator evaluator, long channel) = 0;
    virtual bool HasCameraTarget() const = 0;
    virtual float SceneWidth() const = 0;
    virtual float SceneHeight() const = 0;
    // Position (0, 0, -10), rotations 0, scales 1, opacity 1, rotation offset 0; crop untouched.
    virtual void InitVectors(nu_vectors* vectors) const = 0;
    // Appends the object (one more reference in the object manager); its index.
    virtual long AddObject(nuObject* object) = 0;
    virtual long AddLight() = 0;

    long FindObject(const char* name, nuObject** out);
    long ReferenceObject(nuObject* object);
    long ReleaseObject(nuObject* object);
    nuTextureManager& TextureManager() const { return *textures_; }
    nuObjectManager& ObjectManager() const { return *objects_; }
    long InterpolationCount() const { return interpolations_; }

    // Called on a new, empty scene: makes it the transition from a at time_a to b at time_b. 0;
    // -1 (nothing done) when a or b is null or this scene itself.
    long Interpolate(nuScene* a, const nu_screen_data* a_screens, long a_count, float time_a, nuScene* b,
                     const nu_screen_data* b_screens, long b_count, float time_b);
    // Records a sub-scene transition and pins the objects of a and b at their times (keys at 0 and
    // 2). Counts are clamped to 0..5. 0; -1 (nothing done) when a or b is null or this scene.
    long AddSubScene(nuScene* a, const nu_screen_data* a_screens, long a_count, float time_a, nuScene* b,
                     const nu_screen_data* b_screens, long b_count, float time_b);
    // 0, or -1 past the list.
    long SubSceneInfo(unsigned long index, nuScene** a, nuScene** b, float* time_a, float* time_b) const;
    // Null past the list.
    const nu_subscene_record* SubSceneRecord(unsigned long index) const;
    unsigned long SubSceneCount() const { return subscenes_.size(); }
    bool IsSubSceneTransition() const { return !subscenes_.empty(); }

    // The entry of a screen table for screen id / sub id: the first with both equal, else the
    // first with the screen id; null when none.
    static const nu_screen_data* FindScreenEntry(const nu_screen_data* screens, long count, int32_t screen_id,
                                                 int32_t sub_id);

    // The easing evaluators of builds: the plain value at 2(1 - (1 - t/2)^3) (build-in: fast, then
    // settling) and at 2(t/2)^3 (build-out: slow, then faster).
    static float BuildInEvaluator(void* context, nu_plain_evaluator plain, long channel, float time, float def);
    static float BuildOutEvaluator(void* context, nu_plain_evaluator plain, long channel, float time, float def);

private:
    // Builds out (A) or in (B) the objects not matched.
    void build_unmatched(nuScene& from, const nu_screen_data* screens, long count, float time,
                         std::vector<uint8_t>& used, bool in);
    void build(long index, nu_vectors pose, const yRecord* settings, const nu_object_data& header, bool in);
    void pin(nuScene& scene, const nu_screen_data* screens, long count, float time);

    nuTextureManager* textures_;
    nuObjectManager* objects_;
    long interpolations_ = 0;
    std::vector<nu_subscene_record> subscenes_;
};
