// Scene objects: the records shared by objects, drawables and the scene renderer, the surface of
// an object, nuObject (the base of every object) and nuOverlayObject (the flat rectangle the
// engine shows pictures and video on).
//
// Threads: objects and their surfaces are used on the render thread only, without locks.
// Ownership: an object owns its surfaces and their arrays; objects are deleted through their
// virtual destructor (by the object manager when the last reference goes, or by their maker).
#pragma once
#include "nuRenderDevice.h"
#include "yString.h"

#include <cstdint>

class yRecord;
class nuXIDrawingFunctions;

// The plane of the file scenes, in scene units (720 x 480 pixels).
constexpr float kScenePlaneWidth = 7.2f;
constexpr float kScenePlaneHeight = 4.8f;

constexpr int32_t kHandednessLeft = 'lftH';
constexpr int32_t kHandednessRight = 'rhtH';

// The pose of one item: seventeen floats.
struct nu_vectors {
    float pos_x, pos_y, pos_z;              // scene units
    float rot_x, rot_y, rot_z;              // radians
    float scale_x, scale_y, scale_z;
    float opacity;                          // 1 opaque, 0 invisible
    float rot_off_x, rot_off_y, rot_off_z;  // pivot
    float crop_left, crop_top, crop_right, crop_bottom;  // texture pixels
};
static_assert(sizeof(nu_vectors) == 17 * 4);

struct nu_vector3 {
    float x, y, z;
};

// The header of an object's data in a scene: five 32-bit words.
struct nu_object_data {
    int32_t flags;           // 2: drawn as tiles
    int32_t picture_width;   // pixels (one tile's when tiled); 100 pixels make a scene unit
    int32_t picture_height;
    int32_t sub_id;
    int32_t screen_id;
};
static_assert(sizeof(nu_object_data) == 20);

// The tile record of a tiled object.
struct nu_tile_data {
    nu_vectors vectors;
    int32_t picture_width, picture_height;
    float scene_width, scene_height;
};

// What each object's Draw receives.
struct nu_drawing_state {
    nu_object_data header;
    float opacity;
    bool both_flags;                      // sub-scene transition with the 2 and 4 draw flags
    nuXIDrawingFunctions* functions;      // the engine's, may be null
    nu_tile_data* tile;                   // null unless tiled
    const yRecord* settings;              // screen settings applied to the object, or null
    float time;
    const yRecord* second_settings;       // when two screen entries matched, else null
    const nu_vectors* vectors;
    nuRenderDevice* device;
};

struct nu_screen_coords {
    float* uv;          // u, v pairs
    int32_t count;      // pairs
};

// The surface's material: Direct3D's material followed by four property floats.
struct nu_surface_material {
    nuMaterial d3d;
    float properties[4];
};
static_assert(sizeof(nu_surface_material) == 21 * 4);

constexpr int kSurfaceNameSize = 64;

// One surface of an object.
struct nu_surface {
    float* positions;                 // x, y, z per vertex
    int32_t vertex_count;
    float* normals;                   // x, y, z per vertex
    int32_t normal_count;
    nu_screen_coords* screen_coords;  // made on first use
    float scale_u, scale_v, crop_left, crop_top, crop_right, crop_bottom;  // of the last build
    nu_surface_material material;
    int32_t planar_mapping;           // texture id of the surface's own image, 0 for none
    void* interleaved_block;          // the allocation
    nu_vertex* interleaved;           // aligned to 32 bytes inside it
    char name[kSurfaceNameSize];      // NUL-terminated
    uint8_t double_sided;
};

// Copies name into the surface's name field, cut to 63 bytes on a UTF-8 character boundary.
void nu_set_surface_name(nu_surface& surface, const char* name);
// Frees the surface's arrays (not the surface itself) and zeroes their pointers.
void nu_free_surface_arrays(nu_surface& surface);

// Builds the screen texture coordinates of the surfaces named "One" to "Four" and of those with
// a planar-mapping flag; other surfaces are left alone. Stores nothing else. A flat extent or a
// texture size of 0 adds no infinity or NaN (that axis or that crop contributes 0).
void MakeScreenTexCoords(nu_surface& surface, float scale_u, float scale_v, long texture_width,
                         long texture_height, float crop_left, float crop_top, float crop_right,
                         float crop_bottom);

// True for the four screen names.
bool nu_is_screen_surface_name(const char* name);

class nuObject {
public:
    explicit nuObject(const char* name);
    virtual ~nuObject();
    nuObject(const nuObject&) = delete;
    nuObject& operator=(const nuObject&) = delete;

    // The base draws nothing.
    virtual void Draw(const nu_drawing_state& state);
    // The base returns false.
    virtual bool LoadObject(const char* path, long handedness);
    virtual long SurfaceCount() = 0;
    // Null past the end.
    virtual nu_surface* SurfaceAt(long index) = 0;
    // Stores the six float parameters in the surface and rebuilds its screen coordinates.
    virtual void RebuildTextureCoords(nu_surface& surface, float scale_u, float scale_v, long texture_width,
                                      long texture_height, float crop_left, float crop_top, float crop_right,
                                      float crop_bottom);
    // The base leaves both untouched.
    virtual void GetBoundingBox(nu_vector3& min, nu_vector3& max);
    virtual void ReleaseDeviceDependentResources();

    const yString& Name() const { return name_; }
    // Builds the interleaved vertices of every surface.
    void CreateInterleavedSurfaces();

    // The drawable's refresh before a surface is drawn: true when the coordinates were rebuilt
    // (the caller then remakes its vertex buffer). fx, fy scale the crop of the state's vectors.
    bool update_texture_coordinates(const nu_drawing_state& state, nu_surface& surface, long texture_width,
                                    long texture_height, float fx, float fy, bool whole_texture);

    // Tiling. A picture size or step that is 0, negative or not finite gives false at once.
    bool HasManyTiles(const nu_tile_data& tile) const;
    bool MoveToNextTile(nu_tile_data& tile) const;

protected:
    yString name_;
};

// Allocates vertex_count x 40 + 32 bytes, aligns the view to 32 and fills position, normal and
// (with screen coordinates) the first texture coordinate. False when out of memory.
bool create_interleaved_surface(nu_surface& surface);

class nuOverlayObject : public nuObject {
public:
    explicit nuOverlayObject(const char* name);
    ~nuOverlayObject() override;

    // Builds the overlay's surface "One" of width x height pixels (100 pixels a scene unit).
    void CreateSurface(float width_pixels, float height_pixels, long handedness);

    long SurfaceCount() override { return count_; }
    nu_surface* SurfaceAt(long index) override;
    void GetBoundingBox(nu_vector3& min, nu_vector3& max) override;
    virtual bool IsOverlayObject() { return true; }

    float Width() const { return width_; }
    float Height() const { return height_; }

private:
    nu_surface** surfaces_ = nullptr;
    long count_ = 0;
    float width_ = 0.0f, height_ = 0.0f;
};
