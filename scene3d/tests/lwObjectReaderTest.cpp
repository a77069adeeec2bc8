/*
 * Writes small objects as chunk bytes, reads them back and compares the lists, the derived boxes
 * and normals, or the error code and position. Many tests fill an Object, append raw chunks to its
 * extra list where needed, and hand the written bytes to Read, whose f, code and pos they check.
 * Where the byte layout itself matters, form and chunk build it directly. The main LWOB test goes
 * through real files, since its two readers take a path. A null f means that the read failed, so
 * it is checked before the layers are used.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "lwObject.h"
#include "lw_read.h"
#include "lwo_write.h"

using namespace lwo_write;

namespace {

// Two quads sharing the edge x = 0; the second is turned by `degrees` about that edge.
Object hinge(float degrees, float smoothing) {
    // At 0 degrees both quads lie flat with their normals along +z. The angle between the normals
    // equals the turn, so at 90 degrees the second normal is (-1, 0, 0).
    float a = degrees * 3.14159265f / 180.0f;
    Object o;
    o.tags = {"Hinge"};
    Layer l;
    l.points = {{0, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {-1, 0, 0},
                {std::cos(a), 1, std::sin(a)}, {std::cos(a), 0, std::sin(a)}};
    l.polygons = {{{0, 1, 2, 3}, 0}, {{5, 4, 1, 0}, 0}};
    o.layers.push_back(l);
    // SMAN carries the smoothing limit in radians, like the angle computed above.
    o.surfaces.push_back(surface2("Hinge", {sub('SMAN', Bytes().f4(smoothing))}));
    return o;
}

// Normals are kept per corner, so one point can have a different normal in the neighbouring
// polygon. The result is null if the polygon does not use the point.
const float* vertex_normal_at(const object_polygon& p, int32_t point) {
    for (int32_t j = 0; j < p.nverts; ++j)
        if (p.v[j].index == point) return p.v[j].norm;
    return nullptr;
}

} // namespace

TEST(lwObjectReaderTest, Lwo2ReadsBackWhatWasWritten) {
    Object o;
    o.tags = {"Red", "Blue", "Part A"};
    Layer a;
    a.number = 1;
    a.name = "Body";
    a.pivot = {1, 2, 3};
    a.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 2}};
    // After the points come the surface tag, the part and the smoothing group: polygon 0 has tag
    // 0, part 2 and group 5. The corners add up to 4 + 3 + 2 = 9.
    a.polygons = {{{0, 1, 2, 3}, 0, 2, 5, 0}, {{0, 1, 4}, 1}, {{3, 4}, 1}};
    a.polygons[1].flags = 3;
    VMap uv;
    uv.name = "UV";
    uv.entries = {{0, 0, {0.0f, 0.0f}}, {2, 0, {1.0f, 1.0f}}};
    VMap seam;
    seam.name = "UV";
    seam.perpoly = true;
    seam.entries = {{1, 1, {0.5f, 0.25f}}, {2, 1, {9, 9}}};   // point 2 is not in polygon 1: dropped
    a.vmaps = {uv, seam};
    Layer b;
    b.number = 2;
    b.parent = 1;
    b.points = {{5, 5, 5}, {6, 6, 6}, {7, 5, 5}};
    b.bbox = std::array<float, 6>{-1, -1, -1, 1, 1, 1};
    b.polygons = {{{0, 1, 2}, 1}};
    o.layers = {a, b};
    // Only Blue gets a surface chunk, so the reader has to make Red from its tag alone.
    o.surfaces.push_back(surface2("Blue", {sub('COLR', Bytes().f4(0).f4(0).f4(1).vx(0))}));

    Read r(write_lwo2(o));
    ASSERT_NE(r.f, nullptr) << std::hex << r.code << " at " << std::dec << r.pos;
    object_file* f = r.f;
    EXPECT_EQ(f->nlayers, 2);
    EXPECT_EQ(f->taglist.count, 3);
    EXPECT_STREQ(f->taglist.tag[2], "Part A");

    object_layer* la = f->layer;
    EXPECT_STREQ(la->name, "Body");
    EXPECT_EQ(la->index, 1);
    EXPECT_EQ(la->parent, 0);
    EXPECT_EQ(la->pivot[2], 3.0f);
    ASSERT_EQ(la->point.count, 5);
    EXPECT_EQ(la->point.pt[4].pos[2], 2.0f);
    ASSERT_EQ(la->polygon.count, 3);
    EXPECT_EQ(la->polygon.vcount, 9);
    const object_polygon& q0 = la->polygon.pol[0];
    EXPECT_EQ(q0.type, uint32_t('FACE'));
    ASSERT_EQ(q0.nverts, 4);
    EXPECT_EQ(q0.v[2].index, 2);
    EXPECT_EQ(q0.part, 2);
    EXPECT_EQ(q0.smoothgrp, 5);
    EXPECT_EQ(la->polygon.pol[1].flags, 3);
    // Derived: box of the points, unit normals, point polygons.
    EXPECT_EQ(la->bbox[0], 0.0f);
    EXPECT_EQ(la->bbox[5], 2.0f);
    EXPECT_FLOAT_EQ(q0.norm[2], 1.0f);
    const float* n2 = la->polygon.pol[2].norm;
    EXPECT_EQ(n2[0] * n2[0] + n2[1] * n2[1] + n2[2] * n2[2], 0.0f) << "two-vertex polygon keeps a zero normal";
    // A point lists the polygons that use it in polygon order: point 4 is in polygons 1 and 2, so
    // its second entry is 2.
    EXPECT_EQ(la->point.pt[0].npols, 2);
    EXPECT_EQ(la->point.pt[4].npols, 2);
    EXPECT_EQ(la->point.pt[4].pol[1], 2);
    // Surfaces: "Blue" from its chunk, "Red" made as a default surface.
    ASSERT_EQ(f->nsurfs, 2);
    EXPECT_STREQ(q0.surf->name, "Red");
    EXPECT_FLOAT_EQ(q0.surf->color.rgb[0], 0.78431f);
    EXPECT_STREQ(la->polygon.pol[1].surf->name, "Blue");
    EXPECT_EQ(la->polygon.pol[1].surf->color.rgb[2], 1.0f);
    // Vertex maps.
    ASSERT_EQ(la->nvmaps, 2);
    EXPECT_STREQ(la->vmap->name, "UV");
    EXPECT_EQ(la->vmap->type, uint32_t('TXUV'));
    EXPECT_EQ(la->vmap->dim, 2);
    ASSERT_EQ(la->vmap->nverts, 2);
    // Values lie entry after entry, dim floats each, so component 1 of entry 1 is at 1 * 2 + 1 =
    // 3.
    EXPECT_EQ(la->vmap->val[3], 1.0f);
    ASSERT_EQ(la->point.pt[2].nvmaps, 1);
    EXPECT_EQ(la->point.pt[2].vm[0].vmap, la->vmap);
    // The index is the entry's place in the map, not the point's number: point 2 owns the second
    // entry.
    EXPECT_EQ(la->point.pt[2].vm[0].index, 1);
    // Point 1 has a value only for its corner in polygon 1, so nothing is attached to the point
    // itself.
    EXPECT_EQ(la->point.pt[1].nvmaps, 0);
    const object_polygon& q1 = la->polygon.pol[1];
    ASSERT_EQ(q1.v[1].nvmaps, 1);
    EXPECT_EQ(q1.v[1].vm[0].vmap, la->vmap->next);
    EXPECT_EQ(q1.v[1].vm[0].index, 0);
    EXPECT_EQ(q1.v[0].nvmaps + q1.v[2].nvmaps, 0);

    object_layer* lb = la->next;
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->prev, la);
    EXPECT_EQ(lb->index, 2);
    EXPECT_EQ(lb->parent, 1);
    EXPECT_EQ(lb->name, nullptr);
    // The points of this layer reach 7, so a 1 here shows that the stored box was not replaced by
    // a calculated one.
    EXPECT_EQ(lb->bbox[3], 1.0f) << "a BBOX chunk with values is kept";
    EXPECT_STREQ(lb->polygon.pol[0].surf->name, "Blue");
}

TEST(lwObjectReaderTest, LayrParentOnlyWhenPresent) {
    for (bool parent : {false, true}) {
        Object o;
        Layer l;
        l.number = 4;
        if (parent) l.parent = 9;
        o.layers.push_back(l);
        std::vector<uint8_t> bytes = write_lwo2(o);
        // The 12-byte file header and the chunk id put the size at bytes 16 to 19, high byte
        // first. 18 is 2 for the number, 2 for the flags, 12 for the pivot and 2 for an empty
        // name; the optional parent adds 2.
        EXPECT_EQ(bytes[16 + 3], parent ? 20 : 18);   // LAYR size
        Read r(bytes);
        ASSERT_NE(r.f, nullptr);
        EXPECT_EQ(r.f->layer->parent, parent ? 9 : 0);
    }
}

// Indices in POLS count from the first point of the PNTS chunk before it. Two points precede that
// chunk, so index 1 becomes 3. Without the offset the polygon would quietly use points of the
// first chunk.
TEST(lwObjectReaderTest, SecondPntsAppendsAndPolsUseThePointOffset) {
    Bytes pts1, pts2, pols;
    pts1.f4(0).f4(0).f4(0).f4(1).f4(0).f4(0);
    pts2.f4(0).f4(1).f4(0).f4(5).f4(5).f4(5);
    pols.id('FACE').u2(3).u2(0).u2(1).u2(0);   // points 2, 3, 2 of the layer
    std::vector<uint8_t> bytes = form('LWO2', {chunk('PNTS', pts1), chunk('PNTS', pts2), chunk('POLS', pols)});
    Read r(bytes);
    ASSERT_NE(r.f, nullptr);
    object_layer* l = r.f->layer;
    EXPECT_EQ(l->point.count, 4);
    EXPECT_EQ(l->point.offset, 2);
    EXPECT_EQ(l->polygon.pol[0].v[0].index, 2);
    EXPECT_EQ(l->polygon.pol[0].v[1].index, 3);
    EXPECT_EQ(r.f->nlayers, 1) << "no LAYR still counts one layer";
    ASSERT_NE(l->polygon.pol[0].surf, nullptr) << "polygons without a tag list get the default surface";
    EXPECT_STREQ(l->polygon.pol[0].surf->name, "Default");
    EXPECT_EQ(r.f->nsurfs, 1);
}

TEST(lwObjectReaderTest, FourByteIndex) {
    Bytes pts;
    // 300 points keep index 256 in range.
    for (int i = 0; i < 300; ++i) pts.f4(float(i)).f4(0).f4(0);
    Bytes pols;
    // A first byte of 0xFF marks the four-byte form, with the number in the other three: 00 01 00
    // is 256. A reader that stepped on by only two bytes would get the following indices wrong.
    pols.id('FACE').u2(3).u1(0xFF).u1(0).u1(1).u1(0).u1(1).u1(0).u2(2);   // 256 (4 bytes), 256 (2 bytes), 2
    Read r(form('LWO2', {chunk('PNTS', pts), chunk('POLS', pols)}));
    ASSERT_NE(r.f, nullptr);
    const object_polygon& p = r.f->layer->polygon.pol[0];
    ASSERT_EQ(p.nverts, 3);
    EXPECT_EQ(p.v[0].index, 256);
    EXPECT_EQ(p.v[1].index, 256);
    EXPECT_EQ(p.v[2].index, 2);
}

TEST(lwObjectReaderTest, SmoothingJoinsNormalsWithinTheAngle) {
    const float smoothing = 1.56207f;   // 89.5 degrees
    {
        // The turn of 90 degrees is just over the limit of 89.5, so the shared edge stays sharp.
        Read r(write_lwo2(hinge(90, smoothing)));
        ASSERT_NE(r.f, nullptr);
        const object_polygon* p = r.f->layer->polygon.pol;
        const float* n = vertex_normal_at(p[0], 0);
        EXPECT_FLOAT_EQ(n[2], p[0].norm[2]) << "90 degrees keeps separate normals";
        EXPECT_NEAR(p[1].norm[0], -1.0f, 1e-5f);
    }
    {
        Read r(write_lwo2(hinge(45, smoothing)));
        ASSERT_NE(r.f, nullptr);
        const object_polygon* p = r.f->layer->polygon.pol;
        // Normals (0, 0, 1) and (-sin 45, 0, cos 45) averaged on the shared edge.
        float ex = -std::sin(0.785398f), ez = 1 + std::cos(0.785398f);
        float len = std::sqrt(ex * ex + ez * ez);
        // The sum (-0.7071, 0, 1.7071) divided by its length 1.8478 is (-0.3827, 0, 0.9239),
        // halfway between the two normals. Both polygons must have it at both ends of the edge, or
        // the edge would show in the shading.
        for (int poly = 0; poly < 2; ++poly)
            for (int32_t point : {0, 1}) {
                const float* n = vertex_normal_at(p[poly], point);
                EXPECT_NEAR(n[0], ex / len, 1e-5f);
                EXPECT_NEAR(n[2], ez / len, 1e-5f);
            }
        const float* corner = vertex_normal_at(p[0], 2);
        EXPECT_FLOAT_EQ(corner[2], 1.0f) << "a point of one polygon keeps its polygon's normal";
    }
}

// Data too short for the 12-byte header fails at position 0. A complete header with a wrong id or
// type fails at 12, after it has been read.
TEST(lwObjectReaderTest, HeaderFailures) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        long pos;
    };
    std::vector<uint8_t> lwo3 = form('LWO3', {});
    std::vector<uint8_t> notform = form('LWO2', {});
    // Only the outer id changes; the type LWO2 stays right, so the failure can come from the id
    // alone.
    notform[0] = 'C';
    const Case cases[] = {
        {"form type LWO3", lwo3, 12},
        {"not a FORM", notform, 12},
        {"shorter than a header", {'F', 'O', 'R', 'M', 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Read r(c.bytes);
        EXPECT_EQ(r.f, nullptr) << c.what;
        EXPECT_EQ(r.pos, c.pos) << c.what;
    }
}

TEST(lwObjectReaderTest, ChunkFailuresGiveCodeAndPosition) {
    // Three points, one triangle and one tag make point 3, polygon 1 and tag 1 the first numbers
    // out of range, which is where a wrong comparison would show.
    Object ok;
    Layer l;
    l.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    l.polygons = {{{0, 1, 2}, 0}};
    ok.tags = {"A"};
    ok.layers = {l};
    std::vector<uint8_t> good = write_lwo2(ok);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
        long pos;   // -2: the file's size
    };
    std::vector<Case> cases;
    {
        // PNTS says 24 bytes, the file ends after 12 of them.
        std::vector<uint8_t> b = form('LWO2', {chunk('PNTS', Bytes().f4(1).f4(2).f4(3))});
        // Byte 19 is the low byte of the first chunk's size, which was 12.
        b[19] = 24;
        cases.push_back({"short chunk", b, 'PNTS', -2});
    }
    {
        std::vector<uint8_t> b = form('LWO2', {chunk('PNTS', Bytes().f4(0).f4(0).f4(0))});
        b[16] = 0xFF;   // PNTS size near 4 GiB: refused before any allocation
        b[17] = 0xFF;
        cases.push_back({"huge chunk size", b, 'PNTS', -2});
    }
    {
        // An odd chunk without its pad byte: the reader skips the pad anyway, so the next header
        // starts one byte late ("NTS\0") and its size runs past the end of the file.
        std::vector<uint8_t> b = form('LWO2', {chunk('DESC', Bytes().raw("abc"), false), chunk('PNTS', Bytes().f4(0).f4(0).f4(0))});
        // The shifted size consists of 00 00 0C and the first data byte 00, which makes 0xC00 =
        // 3072.
        cases.push_back({"odd chunk without pad", b, 0x4E545300u, -2});
    }
    {
        Bytes pols;
        pols.id('FACE').u2(3).u2(0).u2(1).u2(3);   // point 3 of three
        std::vector<uint8_t> b = form('LWO2', {chunk('PNTS', Bytes().f4(0).f4(0).f4(0).f4(1).f4(0).f4(0).f4(0).f4(1).f4(0)), chunk('POLS', pols)});
        // The bad chunk is the last one, so the position after it is the end of the file.
        cases.push_back({"polygon point out of range", b, 'POLS', long(b.size())});
    }
    {
        Object o = ok;
        o.extra.push_back(chunk('PTAG', Bytes().id('SURF').vx(1).vx(0)));   // polygon 1 of one
        std::vector<uint8_t> b = write_lwo2(o);
        cases.push_back({"PTAG polygon out of range", b, 'PTAG', long(b.size())});
    }
    {
        Object o = ok;
        o.extra.push_back(chunk('PTAG', Bytes().id('SURF').vx(0).vx(1)));   // tag 1 of one
        std::vector<uint8_t> b = write_lwo2(o);
        cases.push_back({"PTAG tag out of range", b, 'PTAG', long(b.size())});
    }
    {
        Object o = ok;
        o.extra.push_back(chunk('PTAG', Bytes().id('SURF').vx(0)));   // half a pair
        std::vector<uint8_t> b = write_lwo2(o);
        cases.push_back({"PTAG overrun", b, 'PTAG', long(b.size())});
    }
    {
        Object o = ok;
        o.layers[0].polygons[0].surface = -1;
        o.layers[0].polygons.push_back({{0, 1, 2}, -1});
        // With the list emptied, the name A can come only from the TAGS chunk that follows the
        // polygons.
        o.tags.clear();
        o.extra.push_back(chunk('TAGS', Bytes().s0("A")));
        o.extra.push_back(chunk('PTAG', Bytes().id('SURF').vx(1).vx(0)));
        // Tags read after the polygons: tag numbers of later PTAG chunks count from the new tags.
        std::vector<uint8_t> b = write_lwo2(o);
        // This input has to succeed, so it is read here and not added to the table of failures.
        Read r(b);
        ASSERT_NE(r.f, nullptr);
        EXPECT_STREQ(r.f->layer->polygon.pol[1].surf->name, "A");
    }
    {
        Object o = ok;
        VMap m;
        m.entries = {{3, 0, {0, 0}}};   // point 3 of three
        o.layers[0].vmaps = {m};
        // A map entry that names a missing point or polygon is reported with position 0, unlike an
        // entry cut short, which gives the end of its chunk.
        cases.push_back({"VMAP point out of range", write_lwo2(o), 'VMAP', 0});
    }
    {
        Object o = ok;
        VMap m;
        m.perpoly = true;
        m.entries = {{0, 1, {0, 0}}};   // polygon 1 of one
        o.layers[0].vmaps = {m};
        cases.push_back({"VMAD polygon out of range", write_lwo2(o), 'VMAD', 0});
    }
    {
        Object o = ok;
        // Dimension 2 needs two floats for point 0, and only one follows.
        o.extra.push_back(chunk('VMAP', Bytes().id('TXUV').u2(2).s0("UV").u2(0).f4(1)));   // half an entry
        std::vector<uint8_t> b = write_lwo2(o);
        cases.push_back({"VMAP entry cut short", b, 'VMAP', long(b.size())});
    }
    {
        Object o = ok;
        o.extra.push_back(chunk('LAYR', Bytes().u2(1).u2(0).f4(0).f4(0)));   // no room for the pivot z and name
        std::vector<uint8_t> b = write_lwo2(o);
        cases.push_back({"LAYR overrun", b, 'LAYR', long(b.size())});
    }
    for (const Case& c : cases) {
        Read r(c.bytes);
        EXPECT_EQ(r.f, nullptr) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what << ": " << std::hex << r.code;
        EXPECT_EQ(r.pos, c.pos == -2 ? long(c.bytes.size()) : c.pos) << c.what;
    }
    // The undamaged object must still read, or the cases above could be failing for a reason they
    // have in common.
    Read r(good);
    EXPECT_NE(r.f, nullptr);
}

TEST(lwObjectReaderTest, OddChunkIsFollowedByItsPadByte) {
    std::vector<uint8_t> b = form('LWO2', {chunk('DESC', Bytes().raw("abc")), chunk('PNTS', Bytes().f4(1).f4(2).f4(3))});
    // The file header takes 12 bytes, DESC 8 + 3 and its pad byte, PNTS 8 + 12, in all 44.
    EXPECT_EQ(b.size(), 12u + 8 + 4 + 8 + 12);
    Read r(b);
    ASSERT_NE(r.f, nullptr);
    EXPECT_EQ(r.f->layer->point.count, 1);
    EXPECT_EQ(r.f->layer->point.pt[0].pos[1], 2.0f);
}

TEST(lwObjectReaderTest, LwobReadsBackWhatWasWritten) {
    Object o;
    o.tags = {"Wood", "Steel"};
    Layer l;
    l.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    l.polygons = {{{0, 1, 2, 3}, 1}, {{0, 1, 2}, 0}};
    o.layers.push_back(l);
    o.surfaces.push_back(lwob_surface("Steel", {sub('COLR', Bytes().u1(255).u1(128).u1(0).u1(0))}));
    // A polygon with surface -2 announces one detail polygon, which follows as an ordinary one.
    Bytes detail;
    // The numbers are corners 0, 2, 3, surface -2 and a detail count of 1, then corners 1, 2, 3
    // and surface 1. The sign only announces the count. Surface numbers start at 1, so -2 means
    // tag 1 and 1 means tag 0.
    detail.u2(3).u2(0).u2(2).u2(3).i2(-2).u2(1).u2(3).u2(1).u2(2).u2(3).i2(1);
    o.extra.push_back(chunk('POLS', detail));

    TestFolder folder;
    std::string path = folder.File("lwob.lwo");
    ASSERT_TRUE(save(path, write_lwob(o)));
    // Both entry points must give the same object from the same file, although the first one also
    // reads LWO2.
    for (auto reader : {&read_object_file, &read_lwob_object}) {
        uint32_t code = 0;
        long pos = 0;
        object_file* f = reader(path.c_str(), &code, &pos);
        ASSERT_NE(f, nullptr) << std::hex << code << " at " << std::dec << pos;
        EXPECT_EQ(f->nlayers, 1);
        object_layer* ly = f->layer;
        EXPECT_EQ(ly->point.count, 4);
        ASSERT_EQ(ly->polygon.count, 4);
        EXPECT_EQ(ly->polygon.pol[0].type, uint32_t('FACE'));
        EXPECT_STREQ(ly->polygon.pol[0].surf->name, "Steel");
        // The colour is stored in bytes: 128 / 255 = 0.50196.
        EXPECT_NEAR(ly->polygon.pol[0].surf->color.rgb[1], 0.50196f, 1e-5f);
        EXPECT_STREQ(ly->polygon.pol[1].surf->name, "Wood");
        EXPECT_STREQ(ly->polygon.pol[2].surf->name, "Steel") << "surface -2 uses tag 1";
        EXPECT_EQ(ly->polygon.pol[3].nverts, 3) << "the detail count is not read as a polygon";
        EXPECT_EQ(ly->polygon.pol[3].v[2].index, 3);
        EXPECT_STREQ(ly->polygon.pol[3].surf->name, "Wood");
        EXPECT_EQ(f->nsurfs, 2);
        free_object_file(f);
    }
    std::string lwo2 = folder.File("lwo2.lwo");
    // The form type is refused right after the 12-byte header, so it does not matter that the
    // extra chunk inside is in the LWOB layout.
    ASSERT_TRUE(save(lwo2, write_lwo2(o)));
    long pos = 0;
    EXPECT_EQ(read_lwob_object(lwo2.c_str(), nullptr, &pos), nullptr);
    EXPECT_EQ(pos, 12);
    EXPECT_EQ(read_object_file(folder.File("missing.lwo").c_str(), nullptr, nullptr), nullptr);
}

TEST(lwObjectReaderTest, LwobSurfaceNumberOutsideTheTagsIsRefused) {
    Object o;
    o.tags = {"Only"};
    Layer l;
    l.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // The surface is given here as a place in the tag list, and with one tag only 0 exists.
    l.polygons = {{{0, 1, 2}, 4}};
    o.layers.push_back(l);
    uint32_t code = 0;
    long pos = 0;
    std::vector<uint8_t> b = write_lwob(o);
    EXPECT_EQ(read_object_memory(b.data(), b.size(), &code, &pos), nullptr);
    // LWOB keeps the surface number inside POLS, so the error names that chunk and not PTAG.
    EXPECT_EQ(code, uint32_t('POLS'));
}

TEST(lwObjectReaderTest, ReadsOnSeveralThreadsKeepTheirOwnState) {
    // Each read has its own reader state: a failing read on one thread never spoils another.
    std::vector<uint8_t> good = write_lwo2(grid(200));
    std::vector<uint8_t> bad = form('LWO2', {chunk('PNTS', Bytes().f4(1).f4(2).f4(3))});
    // The size now claims 24 bytes where 12 follow, so each read of these bytes fails.
    bad[19] = 24;
    // Three threads add to this counter, so it has to be atomic; the total is checked after all of
    // them have joined.
    std::atomic<int> wrong{0};
    auto run = [&](const std::vector<uint8_t>& bytes, bool expect_ok) {
        for (int i = 0; i < 50; ++i) {
            object_file* f = read_object_memory(bytes.data(), bytes.size(), nullptr, nullptr);
            // The polygon count is looked at only when f is set. It also catches a read that
            // succeeds but returns an incomplete layer.
            if ((f != nullptr) != expect_ok || (f && f->layer->polygon.count != 200)) wrong++;
            // After a failed read f is null, so the loop relies on free_object_file taking null.
            free_object_file(f);
        }
    };
    // Without std::cref each thread would get its own copy of the bytes. The joins below keep the
    // vectors and the counter alive for as long as the threads use them.
    std::thread a(run, std::cref(good), true), b(run, std::cref(bad), false), c(run, std::cref(good), true);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(lwObjectReaderTest, PointsOfHugeValenceKeepFlatNormals) {
    // A cone's fan of triangles around its tip: the tip is smoothed for a small fan, and keeps
    // the polygon's own normal once more than 1024 corners share it (bounded work).
    for (uint32_t n : {8u, 1100u}) {
        Object o;
        o.tags = {"Cone"};
        Layer l;
        // The tip comes first, so it is point 0 and the ring starts at point 1.
        l.points.push_back({0, 0, 1});
        for (uint32_t i = 0; i < n; ++i) {
            float a = 6.2831853f * float(i) / float(n);
            l.points.push_back({std::cos(a), std::sin(a), 0});
        }
        // The remainder closes the ring: with n = 8 the last triangle is 0, 8, 1.
        for (uint32_t i = 0; i < n; ++i) l.polygons.push_back({{0, 1 + i, 1 + (i + 1) % n}, 0});
        o.layers.push_back(l);
        // 3 radians is about 172 degrees, far more than the angle between opposite sides of the
        // cone. The angle therefore separates no sides, and only the number of corners can keep
        // the large fan flat.
        o.surfaces.push_back(surface2("Cone", {sub('SMAN', Bytes().f4(3.0f))}));
        Read r(write_lwo2(o));
        ASSERT_NE(r.f, nullptr);
        const object_polygon& p = r.f->layer->polygon.pol[0];
        const float* tip = vertex_normal_at(p, 0);
        // The sideways parts of the eight normals cancel out, which leaves (0, 0, 1).
        if (n == 8) {
            EXPECT_NEAR(tip[2], 1.0f, 1e-5f) << "the fan's normals average to the axis";
        } else {
            // A side's own normal has a z of about 0.707, so it cannot be mistaken for the
            // averaged value of 1.
            EXPECT_FLOAT_EQ(tip[2], p.norm[2]);
            EXPECT_FLOAT_EQ(tip[0], p.norm[0]);
        }
    }
}
