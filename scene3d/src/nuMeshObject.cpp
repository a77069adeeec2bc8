/*
 * Loads a mesh file into an array of surfaces, one for each surface record, and reports the box
 * around it. LoadObject registers the still images as textures, counts triangles to size the
 * arrays, then walks the polygons again to write unshared triangle corners into them. Interleaved
 * vertices and texture coordinates are derived last, from the finished positions. The surfaces lie
 * in one block owned by the object, and count_ governs which of them SurfaceAt hands out and the
 * destructor clears.
 */
#include "nuMeshObject.h"

#include "lwObject.h"
#include "nuTextureManager.h"
#include "nuTriangulate.h"
#include "yTrace.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

nuMeshObject::nuMeshObject(const char* name, nuTextureManager* textures) : nuObject(name), textures_(textures) {}

nuMeshObject::~nuMeshObject()
{
    for (long i = 0; i < count_; ++i)
        nu_free_surface_arrays(surfaces_[i]);
    std::free(surfaces_);
}

nu_surface* nuMeshObject::SurfaceAt(long index)
{
    return index >= 0 && index < count_ ? &surfaces_[index] : nullptr;
}

namespace {

void fill_material(nu_surface& s, const object_surface& o)
{
    // Diffuse and specular are the colour times the diffuse value, and ambient is a third of that:
    // a channel of 0.6 with diffuse 0.5 gives 0.3 and 0.1.
    const float* c = o.color.rgb;
    const float d = o.diffuse.val, lum = o.luminosity.val, spec = o.specularity.val;
    nuMaterial& m = s.material.d3d;
    m.diffuse = {c[0] * d, c[1] * d, c[2] * d, 0.0f};
    m.ambient = {c[0] * d * 0.33333334f, c[1] * d * 0.33333334f, c[2] * d * 0.33333334f, 0.0f};
    m.specular = {c[0] * d, c[1] * d, c[2] * d, 0.0f};
    // Specularity lands in the emissive slot and the luminous colour's red in the power.
    m.emissive = {spec, spec, spec, 0.0f};
    m.power = c[0] * lum;
    // Green and blue of the luminous colour continue here after the red in the power.
    s.material.properties[0] = c[1] * lum;
    s.material.properties[1] = c[2] * lum;
    s.material.properties[2] = 0.0f;
    s.material.properties[3] = o.glossiness.val;
}

}  // namespace

bool nuMeshObject::LoadObject(const char* path, long handedness)
{
    // Once surfaces exist, a further call keeps them and succeeds, whatever path or handedness it
    // is given.
    if (count_ > 0)
        return true;
    object_file* o = read_object_file(path, nullptr, nullptr);
    if (!o)
        return false;

    // Still images, each under a new texture id, by clip index (the last clip of an index wins).
    std::unordered_map<int32_t, long> clip_ids;
    for (object_clip* c = o->clip; c; c = c->next) {
        if (c->type != 'STIL')
            continue;
        // The id stays 0 without a texture manager, and a planar_mapping of 0 counts as no mapping
        // in MakeScreenTexCoords.
        long id = 0;
        if (textures_)
            textures_->AddTexture(c->still.name, &id);
        clip_ids[c->index] = id;
    }

    // Polygons refer to their surface by pointer; this map turns the pointer into the position in
    // the file's surface list, which is also the index in surfaces_.
    std::unordered_map<const object_surface*, long> index_of;
    std::vector<const object_surface*> list;
    for (object_surface* s = o->surf; s; s = s->next) {
        index_of[s] = long(list.size());
        list.push_back(s);
    }
    // Room per surface for exactly its triangles (n - 2 for each polygon of n vertices).
    std::vector<size_t> triangles(list.size(), 0);
    for (object_layer* l = o->layer; l; l = l->next)
        for (int32_t p = 0; p < l->polygon.count; ++p) {
            const object_polygon& pol = l->polygon.pol[p];
            auto it = index_of.find(pol.surf);
            if (it != index_of.end() && pol.nverts >= 3)
                triangles[size_t(it->second)] += size_t(pol.nverts - 2);
        }

    const long n = long(list.size());
    // At least one element is requested because calloc may return null for a size of 0, which
    // would look like a failure. The zeroed memory gives null arrays and counts of 0 to start
    // from.
    surfaces_ = static_cast<nu_surface*>(std::calloc(size_t(n ? n : 1), sizeof(nu_surface)));
    if (!surfaces_) {
        free_object_file(o);
        return false;
    }
    for (long i = 0; i < n; ++i) {
        nu_surface& s = surfaces_[i];
        const object_surface& os = *list[size_t(i)];
        // Three corners of three floats make 9 per triangle: a quad and a triangle need (2 + 1) *
        // 9 = 27 floats.
        const size_t floats = triangles[size_t(i)] * 9;
        if (floats) {
            s.positions = static_cast<float*>(std::malloc(floats * sizeof(float)));
            s.normals = static_cast<float*>(std::malloc(floats * sizeof(float)));
        }
        fill_material(s, os);
        nu_set_surface_name(s, os.name);
        s.double_sided = os.sideflags == 3 ? 1 : 0;
        const surface_texture* t = os.color.tex;
        if (t && t->type == 'IMAP') {
            auto it = clip_ids.find(t->imap.cindex);
            if (it != clip_ids.end())
                s.planar_mapping = int32_t(it->second);
        }
    }
    count_ = n;

    const bool right = handedness == kHandednessRight;
    nu_triangulator triangulator;
    std::vector<const float*> corners;
    long crossing = 0, over_budget = 0;
    for (object_layer* l = o->layer; l; l = l->next)
        for (int32_t p = 0; p < l->polygon.count; ++p) {
            const object_polygon& pol = l->polygon.pol[p];
            auto it = index_of.find(pol.surf);
            // This must skip the same polygons as the counting pass, because the arrays have room
            // only for what was counted there.
            if (it == index_of.end() || pol.nverts < 3)
                continue;
            nu_surface& s = surfaces_[it->second];
            // The arrays are null if their allocation failed; such a surface stays empty while the
            // others still load.
            if (!s.positions || !s.normals)
                continue;
            corners.resize(size_t(pol.nverts));
            // Point indices count within the polygon's own layer, so they are looked up in l and
            // not across layers.
            for (int32_t k = 0; k < pol.nverts; ++k)
                corners[size_t(k)] = l->point.pt[pol.v[k].index].pos;
            const nu_polygon_kind kind = triangulator.Triangulate(corners.data(), pol.nverts);
            crossing += kind == kPolygonSelfIntersecting;
            over_budget += kind == kPolygonOverBudget;
            // The order holds corner numbers within the polygon, three to a triangle, not point
            // indices. Going through pol.v keeps the normal that belongs to each corner.
            const std::vector<int32_t>& order = triangulator.corners;
            for (size_t k = 0; k + 2 < order.size(); k += 3) {
                const polygon_vertex* tri[3] = {&pol.v[order[k]], &pol.v[order[k + 1]], &pol.v[order[k + 2]]};
                // Negating z mirrors the mesh and turns its winding round; swapping the first and
                // last corner turns it back.
                if (right)
                    std::swap(tri[0], tri[2]);
                for (const polygon_vertex* v : tri) {
                    const float* pos = l->point.pt[v->index].pos;
                    // The counts serve as write positions, so they advance only after a whole
                    // corner is stored.
                    float* dp = s.positions + size_t(s.vertex_count) * 3;
                    float* dn = s.normals + size_t(s.normal_count) * 3;
                    const float zs = right ? -1.0f : 1.0f;
                    dp[0] = pos[0];
                    dp[1] = pos[1];
                    dp[2] = pos[2] * zs;
                    dn[0] = v->norm[0];
                    dn[1] = v->norm[1];
                    dn[2] = v->norm[2] * zs;
                    ++s.vertex_count;
                    ++s.normal_count;
                }
            }
        }
    if (crossing)
        yTraceNote("nuMeshObject::LoadObject - %s: %ld self-intersecting polygons drawn as fans\n", path, crossing);
    if (over_budget)
        yTraceNote("nuMeshObject::LoadObject - %s: %ld concave polygons past the triangulation budget drawn as fans\n",
                   path, over_budget);

    for (long i = 0; i < n; ++i) {
        // The interleaved block comes first; MakeScreenTexCoords then writes its coordinates into
        // it as well as into the separate uv array.
        create_interleaved_surface(surfaces_[i]);
        MakeScreenTexCoords(surfaces_[i], 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    // index_of and list still point into the file data, so it can go only now that everything
    // needed has been copied.
    free_object_file(o);
    return true;
}

// The box is computed on the first call and then kept, so load the mesh before asking. Without
// vertices it stays inverted, with min at 1000000 and max at -100000.
void nuMeshObject::GetBoundingBox(nu_vector3& min, nu_vector3& max)
{
    if (!box_known_) {
        box_min_ = {1000000.0f, 1000000.0f, 1000000.0f};
        box_max_ = {-100000.0f, -100000.0f, -100000.0f};
        const long n = SurfaceCount();
        for (long i = 0; i < n; ++i) {
            const nu_surface* s = SurfaceAt(i);
            for (long v = 0; s && v < s->vertex_count; ++v) {
                const float* p = s->positions + v * 3;
                if (p[0] < box_min_.x) box_min_.x = p[0];
                if (p[1] < box_min_.y) box_min_.y = p[1];
                if (p[2] < box_min_.z) box_min_.z = p[2];
                if (p[0] > box_max_.x) box_max_.x = p[0];
                if (p[1] > box_max_.y) box_max_.y = p[1];
                if (p[2] > box_max_.z) box_max_.z = p[2];
            }
        }
        box_known_ = true;
    }
    min = box_min_;
    max = box_max_;
}
