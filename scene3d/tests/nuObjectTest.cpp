/*
 * Checks how surfaces get their texture coordinates, and how overlays, tiling and surface names
 * behave, without any render device. Small hand-made surfaces go through MakeScreenTexCoords
 * directly, or through an object whose update_texture_coordinates decides whether a rebuild is
 * needed. The results are read from the surface's own coordinate array and from its interleaved
 * vertices, which have to agree. Scene sizes follow from pixel sizes at 100 pixels to the unit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nuObject.h"

namespace {

// A surface over the given x, y positions (z 0), freed with the fixture.
struct Surface {
    // Owns the arrays it points to; the destructor frees them.
    nu_surface s{};
    Surface(const char* name, const std::vector<std::pair<float, float>>& xy, int32_t planar = 0) {
        nu_set_surface_name(s, name);
        // Both counts are the number of vertices, while the arrays hold three floats for each.
        s.vertex_count = s.normal_count = int32_t(xy.size());
        // Zeroed memory leaves z at 0 and the normals empty, so a test sets only what it needs.
        s.positions = static_cast<float*>(std::calloc(xy.size() * 3, sizeof(float)));
        s.normals = static_cast<float*>(std::calloc(xy.size() * 3, sizeof(float)));
        for (size_t i = 0; i < xy.size(); ++i) {
            s.positions[i * 3] = xy[i].first;
            s.positions[i * 3 + 1] = xy[i].second;
        }
        s.planar_mapping = planar;
    }
    ~Surface() { nu_free_surface_arrays(s); }
    // Coordinates lie in u, v pairs. Valid only once screen_coords has been made, so callers check
    // the pointer first.
    float u(int i) const { return s.screen_coords->uv[i * 2]; }
    float v(int i) const { return s.screen_coords->uv[i * 2 + 1]; }
};

// Bottom left, top left, top right, bottom right. The expected coordinates in the tests follow
// this order.
const std::vector<std::pair<float, float>> kSquare = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

// A concrete object over one surface, for the base's operations.
class OneSurface : public nuObject {
public:
    explicit OneSurface(nu_surface* s) : nuObject("probe"), s_(s) {}
    long SurfaceCount() override { return 1; }
    nu_surface* SurfaceAt(long i) override { return i == 0 ? s_ : nullptr; }
    int rebuilds = 0;
    // Counts the calls that reach it and then does the base's work, so a test can tell a real
    // rebuild from a skipped one.
    void RebuildTextureCoords(nu_surface& s, float su, float sv, long tw, long th, float l, float t, float r,
                              float b) override {
        ++rebuilds;
        nuObject::RebuildTextureCoords(s, su, sv, tw, th, l, t, r, b);
    }

private:
    nu_surface* s_;
};

}  // namespace

TEST(nuObjectTest, ScreenCoordinatesTable) {
    struct Case {
        const char* name;
        const char* surface;
        // Any non-zero value lets a surface take part whatever its name; with 0 only names such as
        // "One" or "Four" do, matched with their case.
        int32_t planar;
        std::vector<std::pair<float, float>> xy;
        // The position within the surface's bounds gives 0 to 1, with v running downwards, and the
        // scale multiplies it: scales 2 and 3 give the bottom right corner 2, 3. A negative sv
        // turns the picture over, so the bottom edge gets 0 and the top 1.
        float su, sv;
        // The crops are in pixels and are divided by this size. With a size of 0 there is nothing
        // to divide by, and the crops are ignored.
        long tw, th;
        // Each crop moves its own edge inwards. On a 100 by 50 texture, a right crop of 20 ends u
        // at 1 - 20/100 = 0.8, and a bottom crop of 5 ends v at 1 - 5/50 = 0.9.
        float cl, ct, cr, cb;
        // A surface with no extent along an axis counts as lying at its low edge, so u is 0 and v
        // is 1 there.
        std::vector<std::pair<float, float>> uv;   // empty: no coordinates made
    } cases[] = {
        {"One spans the unit square", "One", 0, kSquare, 1, 1, 0, 0, 0, 0, 0, 0, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {"Four scales", "Four", 0, kSquare, 2, 3, 0, 0, 0, 0, 0, 0, {{0, 3}, {0, 0}, {2, 0}, {2, 3}}},
        {"negative scale v flips", "Two", 0, kSquare, 1, -1, 0, 0, 0, 0, 0, 0, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {"planar flag takes part", "Wood", 7, kSquare, 1, 1, 0, 0, 0, 0, 0, 0, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {"other names do not", "Wood", 0, kSquare, 1, 1, 0, 0, 0, 0, 0, 0, {}},
        {"names are exact", "one", 0, kSquare, 1, 1, 0, 0, 0, 0, 0, 0, {}},
        {"10-pixel left crop of 100", "One", 0, kSquare, 1, 1, 100, 100, 10, 0, 0, 0, {{0.1f, 1}, {0.1f, 0}, {1, 0}, {1, 1}}},
        {"right and bottom crops", "One", 0, kSquare, 1, 1, 100, 50, 0, 0, 20, 5, {{0, 0.9f}, {0, 0}, {0.8f, 0}, {0.8f, 0.9f}}},
        {"top crop", "Three", 0, kSquare, 1, 1, 100, 50, 0, 5, 0, 0, {{0, 1}, {0, 0.1f}, {1, 0.1f}, {1, 1}}},
        // Faults mended: no infinity or NaN.
        {"flat in x", "One", 0, {{2, 0}, {2, 1}, {2, 1}, {2, 0}}, 1, 1, 0, 0, 0, 0, 0, 0, {{0, 1}, {0, 0}, {0, 0}, {0, 1}}},
        {"a point", "One", 0, {{2, 2}, {2, 2}, {2, 2}}, 1, 1, 0, 0, 0, 0, 0, 0, {{0, 1}, {0, 1}, {0, 1}}},
        {"crop with texture size 0", "One", 0, kSquare, 1, 1, 0, 0, 10, 10, 10, 10, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        Surface s(c.surface, c.xy, c.planar);
        MakeScreenTexCoords(s.s, c.su, c.sv, c.tw, c.th, c.cl, c.ct, c.cr, c.cb);
        if (c.uv.empty()) {
            EXPECT_EQ(s.s.screen_coords, nullptr) << c.name;
            continue;
        }
        // Stops the test here, since the reads below follow this pointer.
        ASSERT_NE(s.s.screen_coords, nullptr) << c.name;
        ASSERT_EQ(s.s.screen_coords->count, int32_t(c.uv.size())) << c.name;
        for (size_t i = 0; i < c.uv.size(); ++i) {
            EXPECT_TRUE(std::isfinite(s.u(int(i))) && std::isfinite(s.v(int(i)))) << c.name;
            EXPECT_NEAR(s.u(int(i)), c.uv[i].first, 1e-6f) << c.name << " vertex " << i;
            EXPECT_NEAR(s.v(int(i)), c.uv[i].second, 1e-6f) << c.name << " vertex " << i;
        }
    }
}

TEST(nuObjectTest, InterleavedVerticesCarryTheCoordinatesAndAlign) {
    Surface s("One", kSquare);
    // The z of the first vertex's normal, which must turn up in the interleaved copy.
    s.s.normals[2] = -1.0f;
    // Made before the coordinates, so the later call has to write into a block that already
    // exists.
    ASSERT_TRUE(create_interleaved_surface(s.s));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.s.interleaved) % 32, 0u);
    EXPECT_FLOAT_EQ(s.s.interleaved[0].nz, -1.0f);
    MakeScreenTexCoords(s.s, 1, 1, 0, 0, 0, 0, 0, 0);
    // Rebuilt coordinates also reach the interleaved block.
    EXPECT_FLOAT_EQ(s.s.interleaved[2].u0, 1.0f);
    EXPECT_FLOAT_EQ(s.s.interleaved[2].v0, 0.0f);
    EXPECT_FLOAT_EQ(s.s.interleaved[2].x, 1.0f);
}

TEST(nuObjectTest, RebuildStoresParametersEvenForOtherSurfaces) {
    Surface s("Wood", kSquare);
    OneSurface o(&s.s);
    // An unlisted name without the planar flag gets no coordinates, yet the surface must still
    // remember the scale and crop it was asked for.
    o.RebuildTextureCoords(s.s, 2, 3, 100, 100, 1, 2, 3, 4);
    EXPECT_EQ(s.s.screen_coords, nullptr);
    EXPECT_FLOAT_EQ(s.s.scale_u, 2);
    EXPECT_FLOAT_EQ(s.s.crop_bottom, 4);
}

TEST(nuObjectTest, RefreshRebuildsOnlyWhenParametersChange) {
    Surface s("One", kSquare);
    OneSurface o(&s.s);
    nu_vectors v{};
    v.crop_left = 10;
    nu_drawing_state state{};
    state.vectors = &v;
    EXPECT_TRUE(o.update_texture_coordinates(state, s.s, 100, 100, 1, 1, true));
    // Same parameters as the call before, so it reports no change and the counter stays at 1.
    EXPECT_FALSE(o.update_texture_coordinates(state, s.s, 100, 100, 1, 1, true));
    EXPECT_EQ(o.rebuilds, 1);
    // Vertex 0 is on the left edge, where a crop of 10 out of 100 pixels gives 0.1. With the
    // factor 2 below, the crop counts as 20 pixels and gives 0.2.
    EXPECT_NEAR(s.u(0), 0.1f, 1e-6f);
    // The picture's scale factor multiplies the crop.
    EXPECT_TRUE(o.update_texture_coordinates(state, s.s, 100, 100, 2, 1, true));
    EXPECT_NEAR(s.u(0), 0.2f, 1e-6f);
    // Without the whole-texture flag the scale is the texture size.
    EXPECT_TRUE(o.update_texture_coordinates(state, s.s, 64, 32, 1, 1, false));
    EXPECT_FLOAT_EQ(s.s.scale_u, 64);
    EXPECT_FLOAT_EQ(s.s.scale_v, 32);
}

TEST(nuObjectTest, OverlayFillsTheScenePlane) {
    for (long hand : {long(kHandednessLeft), long(kHandednessRight)}) {
        nuOverlayObject o("overlay");
        // An overlay has no surface until CreateSurface is called.
        EXPECT_EQ(o.SurfaceCount(), 0);
        o.CreateSurface(720, 480, hand);
        ASSERT_EQ(o.SurfaceCount(), 1);
        EXPECT_EQ(o.SurfaceAt(1), nullptr);
        EXPECT_TRUE(o.IsOverlayObject());
        nu_vector3 mn, mx;
        o.GetBoundingBox(mn, mx);
        // Half of 720 pixels is 3.6 units and half of 480 is 2.4, since the plane is centred on
        // the origin.
        EXPECT_FLOAT_EQ(mn.x, -3.6f);
        EXPECT_FLOAT_EQ(mx.y, 2.4f);
        nu_surface& s = *o.SurfaceAt(0);
        EXPECT_STREQ(s.name, "One");
        EXPECT_EQ(s.vertex_count, 6);
        EXPECT_FLOAT_EQ(s.normals[2], hand == kHandednessRight ? 1.0f : -1.0f);
        // The right-handed plane starts from the opposite side, and its normal points the other
        // way along z.
        const float first_x = hand == kHandednessRight ? 3.6f : -3.6f;
        EXPECT_FLOAT_EQ(s.positions[0], first_x);
        // The material: white diffuse, ambient and specular with alpha 0, nothing emissive, last float 1.
        EXPECT_FLOAT_EQ(s.material.d3d.diffuse.r, 1.0f);
        EXPECT_FLOAT_EQ(s.material.d3d.diffuse.a, 0.0f);
        EXPECT_FLOAT_EQ(s.material.d3d.emissive.r, 0.0f);
        EXPECT_FLOAT_EQ(s.material.properties[3], 1.0f);
        // Screen coordinates: the left-handed first vertex (-w/2, -h/2) is the picture's bottom left.
        ASSERT_NE(s.interleaved, nullptr);
        if (hand == kHandednessLeft) {
            EXPECT_FLOAT_EQ(s.interleaved[0].u0, 0.0f);
            EXPECT_FLOAT_EQ(s.interleaved[0].v0, 1.0f);
            // The third vertex is the top right corner, the far end of u and the start of v.
            EXPECT_FLOAT_EQ(s.interleaved[2].u0, 1.0f);
            EXPECT_FLOAT_EQ(s.interleaved[2].v0, 0.0f);
        }
    }
}

TEST(nuObjectTest, TilingWalksRowsAndStopsOnBadSizes) {
    nuOverlayObject o("tiles");
    nu_tile_data t{};
    t.vectors.scale_x = t.vectors.scale_y = 1.0f;
    // At scale 1 a picture of 100 by 100 pixels is a tile of one unit, and the scene of 7.2 by 4.8
    // holds 34.56 of them.
    t.picture_width = 100;
    t.picture_height = 100;
    t.scene_width = 7.2f;
    t.scene_height = 4.8f;
    EXPECT_TRUE(o.HasManyTiles(t));   // 34.56 tiles of one unit
    // The centre of the top left tile: half a unit in from the scene's edges at -3.6 and 2.4.
    t.vectors.pos_x = -3.1f;
    t.vectors.pos_y = 1.9f;
    // The cap turns a walk that never ends into a failed check instead of a hang.
    long steps = 0;
    while (o.MoveToNextTile(t) && steps < 1000) ++steps;
    EXPECT_LT(steps, 1000);
    EXPECT_GT(steps, 30);

    nu_tile_data big = t;
    // A tile of 4 by 3 units covers 12 of the scene's 34.56, which leaves 2.88.
    big.picture_width = 400;
    big.picture_height = 300;
    EXPECT_FALSE(o.HasManyTiles(big));   // 2.88 tiles

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int32_t pw, ph;
        float sx, sy;
    } bad[] = {{"width 0", 0, 100, 1, 1},       {"negative height", 100, -5, 1, 1}, {"scale 0", 100, 100, 0, 1},
               {"negative scale", 100, 100, 1, -1}, {"NaN scale", 100, 100, nan, 1},  {"infinite scale", 100, 100, 1, inf}};
    for (const Case& c : bad) {
        nu_tile_data b = t;
        b.picture_width = c.pw;
        b.picture_height = c.ph;
        b.vectors.scale_x = c.sx;
        b.vectors.scale_y = c.sy;
        // The walk above has left t at its end. Back in the middle of the scene there is room for
        // further tiles, so a false result must come from the bad size.
        b.vectors.pos_x = 0;
        b.vectors.pos_y = 0;
        EXPECT_FALSE(o.MoveToNextTile(b)) << c.name;
        // The tile count is checked only for bad picture sizes; for bad scales the test requires
        // nothing of it.
        if (c.pw <= 0 || c.ph <= 0) {
            EXPECT_FALSE(o.HasManyTiles(b)) << c.name;
        }
    }
}

TEST(nuObjectTest, SurfaceNamesAreCutOnACharacterBoundary) {
    nu_surface s{};
    std::string ascii(80, 'a');
    nu_set_surface_name(s, ascii.c_str());
    EXPECT_EQ(std::strlen(s.name), 63u);
    // 62 ASCII bytes then a 3-byte character: the character would straddle byte 63, so it goes.
    std::string utf8 = std::string(62, 'b') + "\xE2\x82\xAC" + "tail";
    nu_set_surface_name(s, utf8.c_str());
    EXPECT_EQ(std::string(s.name), std::string(62, 'b'));
    // A short name after a long one must end at its own terminator, with nothing of the old name
    // showing.
    nu_set_surface_name(s, "Short");
    EXPECT_STREQ(s.name, "Short");
    nu_set_surface_name(s, nullptr);
    EXPECT_STREQ(s.name, "");
}
