// libFuzzer target for the LightWave object reader: any bytes in, a whole object or null out; then
// the same bytes as an object file built into a mesh (nuMeshObject: triangles, materials, textures
// over the recording device), whose surfaces and bounds are read.
// LWO_WRITE_SEEDS=<folder> writes a few seed objects made by lwo_write into that folder first.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../scene3d/tests/lwo_write.h"
#include "FuzzFiles.h"
#include "lwObject.h"
#include "nuMeshObject.h"
#include "nuObjectManager.h"
#include "nuRenderDevice.h"
#include "nuTextureManager.h"

using namespace lwo_write;

namespace {
std::string g_path;
nuRecordingDevice* g_device = nullptr;
nuD3DTextureManager* g_textures = nullptr;

// The mesh of the file, as a scene builds it; everything it made is read once.
void build_mesh(const uint8_t* data, size_t size) {
    FuzzWriteFile(g_path, data, size);
    for (long hand : {long(kHandednessLeft), long(kHandednessRight)}) {
        nuMeshObject mesh("fuzz", g_textures);
        if (!mesh.LoadObject(g_path.c_str(), hand)) continue;
        float sum = 0;
        for (long i = 0; i < mesh.SurfaceCount(); ++i) {
            const nu_surface* s = mesh.SurfaceAt(i);
            if (!s) std::abort();
            for (int32_t v = 0; v < s->vertex_count * 3; ++v) sum += s->positions[v];
            for (int32_t v = 0; v < s->normal_count * 3; ++v) sum += s->normals[v];
        }
        nu_vector3 lo, hi;
        mesh.GetBoundingBox(lo, hi);
        volatile float sink = sum + lo.x + hi.z;
        (void)sink;
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = FuzzFolder("nuvo_lwo") + "/object.lwo";
    g_device = nuRecordingDevice::Create(16, 16);
    g_textures = new nuD3DTextureManager(g_device);
    const char* dir = std::getenv("LWO_WRITE_SEEDS");
    if (!dir) return 0;
    Object o = grid(6);
    o.tags.push_back("Other");
    VMap uv;
    uv.entries = {{0, 0, {0, 0}}, {1, 0, {1, 0}}};
    VMap seam = uv;
    seam.perpoly = true;
    o.layers[0].vmaps = {uv, seam};
    Envelope e;
    e.pre = 3;
    e.post = 4;
    e.keys = {{0, 0, lwShapeTCB, {0.5f, 0, 0}}, {1, 1, lwShapeBezier2, {-0.3f, 0, 0.3f, 0}}, {2, 0, lwShapeHermite, {1, 1}}};
    o.envelopes.push_back(e);
    o.clips.push_back(Bytes().u4(1).raw(sub('STIL', Bytes().s0("a.png"))).raw(sub('TIME', Bytes().f4(0).f4(1).f4(30))));
    o.surfaces.push_back(surface2("Other", {texture_block('IMAP', "\x80", 'COLR', {sub('IMAG', Bytes().vx(1)), sub('TMAP', sub('SIZE', Bytes().f4(1).f4(1).f4(1).vx(0)))}),
                                            texture_block('GRAD', "\x81", 'LUMI', {sub('FKEY', Bytes().f4(0).f4(1).f4(1).f4(1).f4(1))})}));
    save(std::string(dir) + "/lwo2.lwo", write_lwo2(o));
    Object b = grid(4);
    b.surfaces = {lwob_surface("Grid", {sub('CTEX', Bytes().raw("Planar Image Map").u1(0).u1(0)), sub('TIMG', Bytes().s0("x (sequence)")),
                                        sub('TVEL', Bytes().f4(1).f4(0).f4(0)), sub('FLAG', Bytes().u2(0x104))})};
    save(std::string(dir) + "/lwob.lwo", write_lwob(b));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    object_file* o = read_object_memory(data, size, nullptr, nullptr);
    if (!o) return 0;
    // Touch what a mesh would use, so that bad links show up under the sanitizers.
    float sum = 0;
    for (object_envelope* e = o->env; e; e = e->next)
        for (float t : {-3.5f, 0.0f, 0.5f, 7.25f, 3000.3f}) sum += evaluate_envelope(e, t);
    for (object_layer* l = o->layer; l; l = l->next)
        for (int32_t i = 0; i < l->polygon.count; ++i) {
            const object_polygon& p = l->polygon.pol[i];
            sum += p.surf->color.rgb[0];
            for (int32_t j = 0; j < p.nverts; ++j) sum += l->point.pt[p.v[j].index].pos[0] + p.v[j].norm[1];
        }
    volatile float sink = sum;
    (void)sink;
    free_object_file(o);
    build_mesh(data, size);
    return 0;
}
