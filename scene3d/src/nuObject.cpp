/*
 * Holds the surface helpers and the base behaviour shared by scene objects, plus an overlay object
 * that builds flat rectangles. Positions are the source data: MakeScreenTexCoords derives texture
 * coordinates from their extent, and create_interleaved_surface packs positions, normals and
 * coordinates into one aligned vertex block. Either may run first, since the former also writes
 * into an existing block and the latter copies existing coordinates. nuObject reaches surfaces
 * through SurfaceCount and SurfaceAt, remembers the last crop and scale in each surface, and steps
 * a picture across the scene tile by tile. Sizes in pixels become scene units at 0.01 per pixel.
 */
#include "nuObject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Rejects NaN and infinity as well as 0 and negatives, so an accepted value can be used as a
// divisor or a step.
bool usable(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

}  // namespace

bool nu_is_screen_surface_name(const char* name)
{
    return std::strcmp(name, "One") == 0 || std::strcmp(name, "Two") == 0 || std::strcmp(name, "Three") == 0 ||
           std::strcmp(name, "Four") == 0;
}

void nu_set_surface_name(nu_surface& surface, const char* name)
{
    size_t n = name ? std::strlen(name) : 0;
    // One byte is kept for the terminator. name[n] is the first byte left out; if it continues a
    // character, that character's earlier bytes must go too.
    if (n > kSurfaceNameSize - 1) {
        n = kSurfaceNameSize - 1;
        // Back off continuation bytes so that no character is cut in two.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n)
        std::memcpy(surface.name, name, n);
    surface.name[n] = 0;
}

// Frees what the surface owns but not the nu_surface itself, which the caller allocated. Clearing
// the pointers and counts makes a second call harmless.
void nu_free_surface_arrays(nu_surface& surface)
{
    std::free(surface.positions);
    std::free(surface.normals);
    std::free(surface.interleaved_block);
    if (surface.screen_coords) {
        std::free(surface.screen_coords->uv);
        delete surface.screen_coords;
    }
    surface.positions = surface.normals = nullptr;
    surface.interleaved_block = nullptr;
    // This pointed into interleaved_block and was never an allocation of its own, so it is cleared
    // and not freed.
    surface.interleaved = nullptr;
    surface.screen_coords = nullptr;
    surface.vertex_count = surface.normal_count = 0;
}

void MakeScreenTexCoords(nu_surface& s, float scale_u, float scale_v, long texture_width, long texture_height,
                         float crop_left, float crop_top, float crop_right, float crop_bottom)
{
    // Other surfaces keep whatever coordinates they have; only the screen names or a nonzero
    // planar_mapping ask for generated ones.
    if (!nu_is_screen_surface_name(s.name) && s.planar_mapping == 0)
        return;
    const long n = s.vertex_count;
    if (n <= 0 || !s.positions)
        return;
    if (!s.screen_coords) {
        s.screen_coords = new (std::nothrow) nu_screen_coords{nullptr, 0};
        if (!s.screen_coords)
            return;
    }
    // The uv array is reused while the vertex count stays the same.
    if (s.screen_coords->count != n) {
        std::free(s.screen_coords->uv);
        s.screen_coords->uv = static_cast<float*>(std::calloc(size_t(n) * 2, sizeof(float)));
        // A count of 0 after a failed allocation makes the next call try again and keeps
        // create_interleaved_surface from reading a null array.
        s.screen_coords->count = s.screen_coords->uv ? int32_t(n) : 0;
        if (!s.screen_coords->uv)
            return;
    }
    float min_x = 1e6f, min_y = 1e6f, max_x = -100000.0f, max_y = -100000.0f;
    for (long i = 0; i < n; ++i) {
        const float x = s.positions[i * 3], y = s.positions[i * 3 + 1];
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    // A flat extent gives 0 on that axis rather than a division by zero.
    const float range_x = max_x - min_x, range_y = max_y - min_y;
    const bool has_x = usable(range_x), has_y = usable(range_y);
    const float tw = float(texture_width), th = float(texture_height);
    for (long i = 0; i < n; ++i) {
        const float fx = has_x ? (s.positions[i * 3] - min_x) / range_x : 0.0f;
        const float fy = has_y ? (s.positions[i * 3 + 1] - min_y) / range_y : 0.0f;
        float u = fx * scale_u;
        // A positive scale_v puts v = 0 at the highest y, a negative one at the lowest. For the
        // top vertex fy is 1, so scale_v 1 gives 0 and scale_v -1 gives 1.
        float v = scale_v < 0.0f ? fy * -scale_v : (1.0f - fy) * scale_v;
        // The crop tests use these uncropped values. Testing u itself would let a left edge just
        // moved above 0 take the right crop too.
        const float U = u, V = v;
        // Crops are in pixels. With width 200, scale_u 1, a left crop of 10 and a right crop of
        // 20, u = 0 becomes 0.05 and u = 1 becomes 0.9.
        if (texture_width > 0) {
            if (crop_left != 0.0f && U <= 0.0f)
                u += crop_left / tw * scale_u;
            if (crop_right != 0.0f && U > 0.0f)
                u -= crop_right / tw * scale_u;
        }
        if (texture_height > 0) {
            if (crop_top != 0.0f && V <= 0.0f)
                v += crop_top / th * scale_v;
            if (crop_bottom != 0.0f && V > 0.0f)
                v -= crop_bottom / th * scale_v;
        }
        s.screen_coords->uv[i * 2] = u;
        s.screen_coords->uv[i * 2 + 1] = v;
        if (s.interleaved) {
            s.interleaved[i].u0 = u;
            s.interleaved[i].v0 = v;
        }
    }
}

// Rebuilds the block from scratch. positions must hold vertex_count vertices, while normals and
// coordinates may be missing and then stay 0. An empty surface succeeds with a null interleaved
// pointer.
bool create_interleaved_surface(nu_surface& s)
{
    std::free(s.interleaved_block);
    s.interleaved_block = nullptr;
    s.interleaved = nullptr;
    const long n = s.vertex_count;
    if (n <= 0)
        return true;
    s.interleaved_block = std::calloc(1, size_t(n) * sizeof(nu_vertex) + 32);
    if (!s.interleaved_block)
        return false;
    // Rounds up to a multiple of 32, so a block at 0x1010 starts its vertices at 0x1020. At most
    // 31 bytes are lost, which the 32 extra bytes cover.
    const uintptr_t p = (reinterpret_cast<uintptr_t>(s.interleaved_block) + 31) & ~uintptr_t(31);
    s.interleaved = reinterpret_cast<nu_vertex*>(p);
    // Coordinates made for another vertex count are ignored, as they would not match these
    // vertices.
    const bool has_uv = s.screen_coords && s.screen_coords->count == n;
    for (long i = 0; i < n; ++i) {
        nu_vertex& v = s.interleaved[i];
        v.x = s.positions[i * 3];
        v.y = s.positions[i * 3 + 1];
        v.z = s.positions[i * 3 + 2];
        if (s.normals && i < s.normal_count) {
            v.nx = s.normals[i * 3];
            v.ny = s.normals[i * 3 + 1];
            v.nz = s.normals[i * 3 + 2];
        }
        if (has_uv) {
            v.u0 = s.screen_coords->uv[i * 2];
            v.v0 = s.screen_coords->uv[i * 2 + 1];
        }
    }
    return true;
}

// ---- nuObject ----

nuObject::nuObject(const char* name) : name_(name ? name : "") {}

nuObject::~nuObject() = default;

void nuObject::Draw(const nu_drawing_state&) {}

bool nuObject::LoadObject(const char*, long)
{
    return false;
}

void nuObject::RebuildTextureCoords(nu_surface& s, float scale_u, float scale_v, long texture_width,
                                    long texture_height, float crop_left, float crop_top, float crop_right,
                                    float crop_bottom)
{
    // These stored values are what update_texture_coordinates compares against to decide whether a
    // rebuild is due.
    s.scale_u = scale_u;
    s.scale_v = scale_v;
    s.crop_left = crop_left;
    s.crop_top = crop_top;
    s.crop_right = crop_right;
    s.crop_bottom = crop_bottom;
    MakeScreenTexCoords(s, scale_u, scale_v, texture_width, texture_height, crop_left, crop_top, crop_right,
                        crop_bottom);
}

// The base leaves both arguments untouched, so a caller should set them beforehand.
void nuObject::GetBoundingBox(nu_vector3&, nu_vector3&) {}

void nuObject::ReleaseDeviceDependentResources() {}

void nuObject::CreateInterleavedSurfaces()
{
    const long n = SurfaceCount();
    for (long i = 0; i < n; ++i)
        if (nu_surface* s = SurfaceAt(i))
            create_interleaved_surface(*s);
}

// Returns true only when the coordinates were rebuilt. The scale is 1 for a whole texture and the
// size in pixels otherwise; fx and fy convert the crops to the texture's pixels.
bool nuObject::update_texture_coordinates(const nu_drawing_state& state, nu_surface& s, long texture_width,
                                          long texture_height, float fx, float fy, bool whole_texture)
{
    const float su = whole_texture ? 1.0f : float(texture_width);
    const float sv = whole_texture ? 1.0f : float(texture_height);
    float cl = 0.0f, ct = 0.0f, cr = 0.0f, cb = 0.0f;
    if (state.vectors) {
        cl = state.vectors->crop_left * fx;
        ct = state.vectors->crop_top * fy;
        cr = state.vectors->crop_right * fx;
        cb = state.vectors->crop_bottom * fy;
    }
    // Exact comparison works because the stored values came from this same calculation. A zeroed
    // surface has scale 0, so its first whole-texture call rebuilds.
    if (su == s.scale_u && sv == s.scale_v && cl == s.crop_left && ct == s.crop_top && cr == s.crop_right &&
        cb == s.crop_bottom)
        return false;
    RebuildTextureCoords(s, su, sv, texture_width, texture_height, cl, ct, cr, cb);
    return true;
}

bool nuObject::HasManyTiles(const nu_tile_data& t) const
{
    const float pw = float(t.picture_width) * 0.01f, ph = float(t.picture_height) * 0.01f;
    if (!usable(pw) || !usable(ph) || !std::isfinite(t.scene_width) || !std::isfinite(t.scene_height))
        return false;
    // Compares areas: a 200 by 100 picture covers 2 by 1 units, so a 4 by 5 scene holds 20 / 2 =
    // 10 tiles and passes.
    return t.scene_width * t.scene_height / (pw * ph) >= 8.0f;
}

// Moves the position in t one tile right, or to the start of the next row down, and returns false
// once the tile lies wholly below the scene. The caller sets the starting position.
bool nuObject::MoveToNextTile(nu_tile_data& t) const
{
    const float sx = float(t.picture_width) * 0.01f * t.vectors.scale_x;
    const float sy = float(t.picture_height) * 0.01f * t.vectors.scale_y;
    // A step of 0, negative or not finite would never leave the scene.
    if (!usable(sx) || !usable(sy) || !std::isfinite(t.scene_width) || !std::isfinite(t.scene_height))
        return false;
    nu_vectors& v = t.vectors;
    // The test sees the position before the move, so a row runs one step past the edge: with scene
    // width 4 and step 2, x goes -1, 1, 3 and back to -1.
    if (v.pos_x > t.scene_width / 2.0f) {
        v.pos_y -= sy;
        v.pos_x = sx / 2.0f - t.scene_width / 2.0f;
    } else {
        v.pos_x += sx;
    }
    return !(v.pos_y < -(t.scene_height / 2.0f + sy / 2.0f));
}

// ---- nuOverlayObject ----

nuOverlayObject::nuOverlayObject(const char* name) : nuObject(name) {}

nuOverlayObject::~nuOverlayObject()
{
    // Each surface is its own allocation here, so each is freed before the table of pointers. It
    // also means that growing the table leaves earlier SurfaceAt results valid.
    for (long i = 0; i < count_; ++i) {
        nu_free_surface_arrays(*surfaces_[i]);
        std::free(surfaces_[i]);
    }
    std::free(surfaces_);
}

nu_surface* nuOverlayObject::SurfaceAt(long index)
{
    return index >= 0 && index < count_ ? surfaces_[index] : nullptr;
}

// The box is centred on the origin, flat in z, and follows the size given to the latest
// CreateSurface call.
void nuOverlayObject::GetBoundingBox(nu_vector3& min, nu_vector3& max)
{
    min = {-width_ / 2.0f, -height_ / 2.0f, 0.0f};
    max = {width_ / 2.0f, height_ / 2.0f, 0.0f};
}

// Appends one rectangle centred on the origin; 400 by 300 pixels become 4 by 3 units, with corners
// at 2 and 1.5. If an allocation fails, no surface is added.
void nuOverlayObject::CreateSurface(float width_pixels, float height_pixels, long handedness)
{
    width_ = width_pixels * 0.01f;
    height_ = height_pixels * 0.01f;
    auto* s = static_cast<nu_surface*>(std::calloc(1, sizeof(nu_surface)));
    if (!s)
        return;
    auto** grown = static_cast<nu_surface**>(std::realloc(surfaces_, sizeof(nu_surface*) * size_t(count_ + 1)));
    if (!grown) {
        std::free(s);
        return;
    }
    // realloc may have moved the table, so the new pointer is stored at once. count_ is still
    // unchanged, so the extra slot stays out of reach if a later step fails.
    surfaces_ = grown;
    nu_set_surface_name(*s, "One");
    // Six vertices of three floats; calloc supplies the zero z positions and the zero x and y of
    // the normals.
    s->positions = static_cast<float*>(std::calloc(18, sizeof(float)));
    s->normals = static_cast<float*>(std::calloc(18, sizeof(float)));
    if (!s->positions || !s->normals) {
        nu_free_surface_arrays(*s);
        std::free(s);
        return;
    }
    const float w = width_ / 2.0f, h = height_ / 2.0f;
    const bool right = handedness == kHandednessRight;
    // Two triangles make the rectangle. Seen with x to the right and y up, the right-handed order
    // is counterclockwise with normals along +z, the left-handed one clockwise with normals along
    // -z.
    const float right_xy[6][2] = {{w, h}, {-w, h}, {-w, -h}, {w, -h}, {w, h}, {-w, -h}};
    const float left_xy[6][2] = {{-w, -h}, {-w, h}, {w, h}, {-w, -h}, {w, h}, {w, -h}};
    const float nz = right ? 1.0f : -1.0f;
    for (int i = 0; i < 6; ++i) {
        s->positions[i * 3] = right ? right_xy[i][0] : left_xy[i][0];
        s->positions[i * 3 + 1] = right ? right_xy[i][1] : left_xy[i][1];
        s->normals[i * 3 + 2] = nz;
    }
    s->vertex_count = s->normal_count = 6;
    nuMaterial& m = s->material.d3d;
    m.diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    m.ambient = {1.0f, 1.0f, 1.0f, 0.0f};
    m.specular = {1.0f, 1.0f, 1.0f, 0.0f};
    s->material.properties[3] = 1.0f;
    surfaces_[count_++] = s;
    // Needs the name "One", the positions and the vertex count set above, or it returns without
    // making coordinates.
    MakeScreenTexCoords(*s, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    create_interleaved_surface(*s);
}
