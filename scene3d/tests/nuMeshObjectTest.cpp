/*
 * Builds small LightWave objects in memory, writes them to a temporary folder and loads them
 * through nuMeshObject, so the real file reader is part of what is tested. Shape makes the
 * geometry, a test may add surfaces and clips, and Loaded saves and loads the result. The checks
 * then look at the surfaces: triangle order, material values, picture coordinates, bounding box
 * and names. Files that cannot be read must leave the mesh without surfaces.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "lwObject.h"
#include "lwo_write.h"
#include "nuMeshObject.h"
#include "nu_gl.h"

using namespace lwo_write;

namespace {

// A value followed by envelope index 0, which in LWO2 means that no envelope animates it.
Bytes env(float v) { return Bytes().f4(v).vx(0); }

using Textures = RecordedTextures;

// One layer over the points, each polygon with its tag.
Object Shape(const std::vector<std::array<float, 3>>& points, const std::vector<Polygon>& polygons,
             const std::vector<std::string>& tags) {
    // The second number of a polygon is an index into tags. Surface definitions are not added
    // here, so a caller that needs one appends it to the returned object before loading.
    Object o;
    o.tags = tags;
    Layer l;
    l.points = points;
    l.polygons = polygons;
    o.layers.push_back(l);
    return o;
}

// Member order matters: mesh is built from textures.m, so textures must be declared first, and it
// is also destroyed after the mesh. ok keeps the load result for the test to assert on.
struct Loaded {
    TestFolder dir;
    Textures textures;
    nuMeshObject mesh{"mesh", textures.m};
    bool ok = false;
    explicit Loaded(const Object& o, long hand = kHandednessLeft) {
        const std::string path = dir.File("object.lwo");
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(save(path, write_lwo2(o)));
        ok = mesh.LoadObject(path.c_str(), hand);
    }
    // Looks a surface up by its exact name, so tests need not depend on surface order. The pointer
    // belongs to the mesh, and null means that no surface has the name.
    nu_surface* Find(const char* name) {
        for (long i = 0; i < mesh.SurfaceCount(); ++i)
            if (std::strcmp(mesh.SurfaceAt(i)->name, name) == 0) return mesh.SurfaceAt(i);
        return nullptr;
    }
};

// Positions are packed three floats to a vertex, so vertex 2 occupies elements 6 to 8.
void ExpectVertex(const nu_surface& s, int i, float x, float y, float z, const char* what) {
    EXPECT_FLOAT_EQ(s.positions[i * 3], x) << what << " vertex " << i;
    EXPECT_FLOAT_EQ(s.positions[i * 3 + 1], y) << what << " vertex " << i;
    EXPECT_FLOAT_EQ(s.positions[i * 3 + 2], z) << what << " vertex " << i;
}

}  // namespace

TEST(nuMeshObjectTest, QuadsFanIntoTrianglesByHandedness) {
    // With all points at z = 1, the right-handed load must give -1. Mirroring z turns a triangle's
    // facing round, so the corner order is reversed along with it.
    const std::vector<std::array<float, 3>> pts = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};   // a b c d
    const Object o = Shape(pts, {{{0, 1, 2, 3}, 0}}, {"Paint"});
    Loaded left(o, kHandednessLeft);
    ASSERT_TRUE(left.ok);
    ASSERT_EQ(left.mesh.SurfaceCount(), 1);
    const nu_surface& l = *left.mesh.SurfaceAt(0);
    ASSERT_EQ(l.vertex_count, 6);
    EXPECT_EQ(l.normal_count, 6);
    // (a, b, c) and (a, c, d)
    const int lo[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) ExpectVertex(l, i, pts[lo[i]][0], pts[lo[i]][1], pts[lo[i]][2], "lftH");

    Loaded right(o, kHandednessRight);
    ASSERT_TRUE(right.ok);
    const nu_surface& r = *right.mesh.SurfaceAt(0);
    // (c, b, a) and (d, c, a), z negated, normals too
    const int ro[6] = {2, 1, 0, 3, 2, 0};
    for (int i = 0; i < 6; ++i) ExpectVertex(r, i, pts[ro[i]][0], pts[ro[i]][1], -pts[ro[i]][2], "rhtH");
    EXPECT_FLOAT_EQ(r.normals[2], -l.normals[2]);
    // Without this check a zero normal would pass the sign comparison above.
    EXPECT_NE(l.normals[2], 0.0f);
    // The interleaved block is ready for drawing.
    ASSERT_NE(l.interleaved, nullptr);
    // Vertex 5 is the last corner of the second triangle, d, whose x is 1.
    EXPECT_FLOAT_EQ(l.interleaved[5].x, 1.0f);
}

// Twenty vertices make eighteen triangles; pentagons beside a triangle need more than six
// vertices per polygon. Every triangle fits.
TEST(nuMeshObjectTest, PolygonsOfManyVerticesFit) {
    std::vector<std::array<float, 3>> pts;
    Polygon twenty{{}, 0};
    for (int i = 0; i < 20; ++i) {
        const float a = float(i) * 2.0f * float(M_PI) / 20.0f;
        pts.push_back({std::cos(a), std::sin(a), 0});
        twenty.points.push_back(uint32_t(i));
    }
    // These five points lie on one line, so the pentagons have no area. They still yield three
    // triangles each, as triangles are counted from the corners.
    for (int i = 0; i < 5; ++i) pts.push_back({float(i), 5, 0});
    Object o = Shape(pts, {twenty, {{20, 21, 22, 23, 24}, 1}, {{20, 21, 22, 23, 24}, 1}, {{0, 1}, 1}}, {"Gon", "Penta"});
    Loaded m(o);
    ASSERT_TRUE(m.ok);
    nu_surface* gon = m.Find("Gon");
    nu_surface* penta = m.Find("Penta");
    ASSERT_TRUE(gon && penta);
    // A polygon of n corners gives n - 2 triangles: 18 * 3 = 54 vertices here, and 2 * 3 * 3 = 18
    // for the two pentagons.
    EXPECT_EQ(gon->vertex_count, 54);
    EXPECT_EQ(penta->vertex_count, 18) << "two pentagons; the two-point line adds nothing";
    // The last triangle of the fan: (v0, v18, v19).
    ExpectVertex(*gon, 51, 1, 0, 0, "fan centre");
    ExpectVertex(*gon, 53, pts[19][0], pts[19][1], 0, "last");
}

TEST(nuMeshObjectTest, MaterialMappingStaysAsWritten) {
    Object o = Shape({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}, 0}}, {"Paint"});
    o.surfaces.push_back(surface2("Paint", {sub('COLR', Bytes().f4(0.5f).f4(0.25f).f4(1.0f).vx(0)),
                                            sub('DIFF', env(0.8f)), sub('LUMI', env(0.5f)), sub('SPEC', env(0.3f)),
                                            sub('GLOS', env(0.6f)), sub('SIDE', Bytes().u2(3))}));
    Loaded m(o);
    ASSERT_TRUE(m.ok);
    const nu_surface& s = *m.mesh.SurfaceAt(0);
    const nuMaterial& d = s.material.d3d;
    const float c[3] = {0.5f, 0.25f, 1.0f};
    // Each pointer is read as four floats in a row, which relies on r, g, b and a lying next to
    // each other.
    const float* groups[3] = {&d.diffuse.r, &d.ambient.r, &d.specular.r};
    // The specular colour is scaled by the diffuse level 0.8, not by the specularity 0.3. Ambient
    // is a third of diffuse: for red, 0.5 * 0.8 = 0.4 and about 0.133.
    const float factor[3] = {0.8f, 0.8f * 0.33333334f, 0.8f};
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(groups[g][k], c[k] * factor[g]) << "group " << g;
        EXPECT_FLOAT_EQ(groups[g][3], 0.0f);
    }
    // Specularity sits in the emissive slot; the luminous colour starts at the power.
    EXPECT_FLOAT_EQ(d.emissive.r, 0.3f);
    EXPECT_FLOAT_EQ(d.emissive.b, 0.3f);
    EXPECT_FLOAT_EQ(d.emissive.a, 0.0f);
    // Colour times luminosity 0.5 is spread over three slots: red 0.5 * 0.5 = 0.25 here, green
    // 0.125 in properties[0] and blue 0.5 in properties[1]. The glossiness goes into properties[3]
    // unchanged.
    EXPECT_FLOAT_EQ(d.power, 0.25f);
    EXPECT_FLOAT_EQ(s.material.properties[0], 0.125f);
    EXPECT_FLOAT_EQ(s.material.properties[1], 0.5f);
    EXPECT_FLOAT_EQ(s.material.properties[2], 0.0f);
    EXPECT_FLOAT_EQ(s.material.properties[3], 0.6f);
    EXPECT_EQ(s.double_sided, 1);
}

TEST(nuMeshObjectTest, DefaultSurfaceIsGrey) {
    // The name appears only as a tag, with no surface definition in the file. The mesh must still
    // create the surface and fill it with defaults.
    Object o = Shape({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}, 0}}, {"Plain"});
    Loaded m(o);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.mesh.SurfaceCount(), 1);
    const nu_surface& s = *m.mesh.SurfaceAt(0);
    EXPECT_NEAR(s.material.d3d.diffuse.r, 0.78431f, 1e-5f);
    EXPECT_NEAR(s.material.d3d.ambient.g, 0.78431f * 0.33333334f, 1e-5f);
    EXPECT_FLOAT_EQ(s.material.d3d.emissive.r, 0.0f);
    EXPECT_NEAR(s.material.properties[3], 0.4f, 1e-6f);
    EXPECT_EQ(s.double_sided, 0);
}

TEST(nuMeshObjectTest, ScreenSurfacesAndImageMappedSurfacesGetCoordinates) {
    // Three surfaces share one quad, 4 wide and 2 high. One gets coordinates without an image,
    // Wood gets them through its image map, and Plain gets none.
    Object o = Shape({{0, 0, 0}, {0, 2, 0}, {4, 2, 0}, {4, 0, 0}},
                     {{{0, 1, 2, 3}, 0}, {{0, 1, 2, 3}, 1}, {{0, 1, 2, 3}, 2}}, {"One", "Wood", "Plain"});
    o.clips.push_back(Bytes().u4(1).raw(sub('STIL', Bytes().s0("Work:maps/wood.png"))));
    o.clips.push_back(Bytes().u4(2).raw(sub('STIL', Bytes().s0("Work:maps/other.png"))));
    o.surfaces.push_back(surface2("Wood", {texture_block('IMAP', "\x80", 'COLR', {sub('IMAG', Bytes().vx(1))})}));
    o.surfaces.push_back(surface2("Plain", {sub('SIDE', Bytes().u2(1))}));
    Loaded m(o);
    ASSERT_TRUE(m.ok);
    nu_surface* one = m.Find("One");
    nu_surface* wood = m.Find("Wood");
    nu_surface* plain = m.Find("Plain");
    ASSERT_TRUE(one && wood && plain);
    // Both still images registered in clip order.
    ASSERT_EQ(m.textures.m->TextureCount(), 2u);
    EXPECT_EQ(wood->planar_mapping, m.textures.m->TextureIDAt(0));
    EXPECT_NE(wood->planar_mapping, 0);
    EXPECT_EQ(one->planar_mapping, 0);
    ASSERT_NE(one->screen_coords, nullptr);
    ASSERT_NE(wood->screen_coords, nullptr);
    EXPECT_EQ(plain->screen_coords, nullptr);
    EXPECT_EQ(plain->double_sided, 0);
    // (0, 0) is the picture's bottom left; the coordinates reach the interleaved vertices.
    EXPECT_FLOAT_EQ(one->interleaved[0].u0, 0.0f);
    EXPECT_FLOAT_EQ(one->interleaved[0].v0, 1.0f);
    // The third corner is (4, 2), the top right of the quad, so u is 4 / 4 = 1. v runs downwards,
    // which makes it 0 at the top.
    EXPECT_FLOAT_EQ(one->interleaved[2].u0, 1.0f);
    EXPECT_FLOAT_EQ(one->interleaved[2].v0, 0.0f);
}

TEST(nuMeshObjectTest, LoadsOnceAndKeepsItsBox) {
    Object o = Shape({{-3, -2, 1}, {-3, 2, 1}, {3, 2, 5}}, {{{0, 1, 2}, 0}}, {"Paint"});
    Loaded m(o);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.mesh.SurfaceAt(m.mesh.SurfaceCount()), nullptr);
    EXPECT_EQ(m.mesh.SurfaceAt(-1), nullptr);
    nu_surface* before = m.mesh.SurfaceAt(0);
    // A second load reports success without needing the file, and the surface pointers handed out
    // earlier stay valid.
    EXPECT_TRUE(m.mesh.LoadObject("/nonexistent/other.lwo", kHandednessLeft)) << "loaded before";
    EXPECT_EQ(m.mesh.SurfaceAt(0), before);
    nu_vector3 mn, mx;
    m.mesh.GetBoundingBox(mn, mx);
    EXPECT_FLOAT_EQ(mn.x, -3);
    EXPECT_FLOAT_EQ(mn.z, 1);
    EXPECT_FLOAT_EQ(mx.y, 2);
    EXPECT_FLOAT_EQ(mx.z, 5);

    // The box starts at 1000000 / -100000: x values all below -100000 report a max x of -100000.
    Loaded far(Shape({{-200000, 0, 0}, {-300000, 1, 0}, {-250000, 1, 1}}, {{{0, 1, 2}, 0}}, {"Far"}));
    ASSERT_TRUE(far.ok);
    far.mesh.GetBoundingBox(mn, mx);
    EXPECT_FLOAT_EQ(mx.x, -100000);
    EXPECT_FLOAT_EQ(mn.x, -300000);

    // A box asked before loading stays the empty box.
    Textures t;
    nuMeshObject empty("empty", t.m);
    empty.GetBoundingBox(mn, mx);
    EXPECT_FLOAT_EQ(mn.y, 1000000);
    EXPECT_FLOAT_EQ(mx.y, -100000);
}

TEST(nuMeshObjectTest, LongSurfaceNamesAreCut) {
    const std::string name = std::string(61, 'n') + "\xC3\xA9\xC3\xA9";   // 65 bytes, two-byte characters at 61
    Loaded m(Shape({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}, 0}}, {name}));
    ASSERT_TRUE(m.ok);
    // The kept name is 63 bytes long and ends on a whole character: bytes 61 and 62 hold the first
    // two-byte one, and the second, at 63 and 64, is dropped completely.
    EXPECT_EQ(std::string(m.mesh.SurfaceAt(0)->name), std::string(61, 'n') + "\xC3\xA9");
}

TEST(nuMeshObjectTest, UnreadableFilesLeaveTheObjectEmpty) {
    TestFolder dir;
    dir.WriteFile("junk.lwo", "FORM....junk");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A loader that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.File("fifo.lwo").c_str(), 0600), 0);
    Textures t;
    for (const char* f : {"junk.lwo", "fifo.lwo", "missing.lwo"}) {
        nuMeshObject mesh("m", t.m);
        EXPECT_FALSE(mesh.LoadObject(dir.File(f).c_str(), kHandednessLeft)) << f;
        EXPECT_EQ(mesh.SurfaceCount(), 0) << f;
    }
    // The reader refuses a FIFO too, without waiting for a writer.
    EXPECT_EQ(read_object_file(dir.File("fifo.lwo").c_str(), nullptr, nullptr), nullptr);
}

// Concave polygons, flat or bent out of their plane, become triangles that cover the outline once
// (their areas in the plane add up to the outline's); self-intersecting ones keep the fan.
TEST(nuMeshObjectTest, ConcavePolygonsAreClippedIntoEars) {
    // An L with arms 1 wide, area 3 + 2 = 5. Its inner corner at (-0.5, -0.5) is what makes it
    // concave.
    const std::vector<std::array<float, 2>> l_shape = {{1.5f, -0.5f}, {-0.5f, -0.5f}, {-0.5f, 1.5f},
                                                       {-1.5f, 1.5f}, {-1.5f, -1.5f}, {1.5f, -1.5f}};
    struct Case {
        const char* name;
        float bend;   // z = bend * x
    } cases[] = {{"flat L", 0.0f}, {"bent L", 0.3f}};
    for (const Case& c : cases) {
        std::vector<std::array<float, 3>> pts;
        for (const auto& p : l_shape) pts.push_back({p[0], p[1], c.bend * p[0]});
        Loaded m(Shape(pts, {{{0, 1, 2, 3, 4, 5}, 0}}, {"Paint"}));
        ASSERT_TRUE(m.ok) << c.name;
        const nu_surface& s = *m.mesh.SurfaceAt(0);
        ASSERT_EQ(s.vertex_count, 12) << c.name;
        float area = 0;
        for (int t = 0; t < 4; ++t) {
            const float* a = s.positions + t * 9;
            // Areas are added without their sign so that overlaps count. A plain fan from the
            // first corner would give 2 + 1 + 4.5 + 1.5 = 9 instead of 5. z is left out, so the
            // bent L must reach the same 5.
            area += std::abs((a[3] - a[0]) * (a[7] - a[1]) - (a[4] - a[1]) * (a[6] - a[0])) / 2;
        }
        EXPECT_NEAR(area, 5.0f, 1e-4f) << c.name;
    }
    // A bow tie: its edges cross, it is drawn as before, as a fan from its first corner.
    const std::vector<std::array<float, 3>> bow = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    Loaded tie(Shape(bow, {{{0, 1, 2, 3}, 0}}, {"Paint"}));
    ASSERT_TRUE(tie.ok);
    const nu_surface& s = *tie.mesh.SurfaceAt(0);
    ASSERT_EQ(s.vertex_count, 6);
    // The edges from corner 0 to 1 and from 2 to 3 cross at (0.5, 0.5), so there is no simple
    // outline to clip, and the corner order is the same as for an ordinary left-handed quad.
    const int fan[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) ExpectVertex(s, i, bow[fan[i]][0], bow[fan[i]][1], bow[fan[i]][2], "bow tie");
}
