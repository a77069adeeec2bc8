// Keyframed curves of LightWave object and scene files, and their evaluation.
// Records are plain C structs allocated zeroed (calloc) and freed with the functions below.
// Evaluation reads the envelope only: any number of threads may evaluate one envelope at once.
#pragma once
#include <cstdint>

// Channel filters of envelopes, image filters of clips, surface shaders.
struct object_plugin {
    object_plugin* next;
    object_plugin* prev;
    char* ord;        // ordinal (sort key), may be null
    char* name;       // may be null
    int32_t flags;
    void* data;       // raw bytes, may be null
    int32_t data_size;
};

// Key shapes: a key's shape governs the span that ends at that key.
enum : uint32_t {
    lwShapeTCB = 'TCB ',
    lwShapeHermite = 'HERM',
    lwShapeBezier = 'BEZI',
    lwShapeBezier2 = 'BEZ2',
    lwShapeLinear = 'LINE',
    lwShapeStep = 'STEP',
};

// Behaviours before the first and after the last key.
enum : int32_t {
    lwBehaviorReset = 0,
    lwBehaviorConstant = 1,
    lwBehaviorRepeat = 2,
    lwBehaviorOscillate = 3,
    lwBehaviorOffsetRepeat = 4,
    lwBehaviorLinear = 5,
};

struct envelope_key {
    envelope_key* next;
    envelope_key* prev;
    float value;
    float time;
    uint32_t shape;
    float tension, continuity, bias;
    float param[4];   // Hermite/Bezier tangents; BEZ2: in-offset time, value, out-offset time, value
};

struct object_envelope {
    object_envelope* next;
    object_envelope* prev;
    int32_t index;    // number within its object file
    int32_t type;     // ENVL TYPE value
    char* name;       // owned, may be null
    envelope_key* key;   // ascending time
    int32_t nkeys;
    int32_t behavior[2];  // [0] before the first key, [1] after the last
    object_plugin* cfilter;
    int32_t ncfilters;
};

// A zeroed envelope (no keys, behaviours reset); null when out of memory.
object_envelope* new_envelope();

// Inserts a key before the first key of greater time (equal times keep insertion order).
// The new key has shape 0 and zero parameters; null when out of memory.
envelope_key* add_envelope_key(object_envelope* env, float time, float value);

// Value of the envelope at a time; 0 for a null envelope or one without keys.
float evaluate_envelope(const object_envelope* env, float time);

// Frees the envelope with its keys, name and channel filters. Null is ignored.
void free_envelope(object_envelope* env);

// Frees one plug-in record with its strings and data. Null is ignored.
void free_plugin(object_plugin* plugin);
