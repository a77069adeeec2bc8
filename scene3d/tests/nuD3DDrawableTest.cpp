/*
 * Tests how drawable objects are drawn, in two ways. The first group draws through a recording
 * device and compares the logged calls as text; the golden group renders on a GL device and
 * compares pixels with values each test computes from geometry and colour. Both work through a
 * Scene, which holds the object manager and the drawing state: an overlay or mesh is made first,
 * then textures or settings are added, then the object is drawn. The last tests run a separate
 * drawing program on written or shipped object files and count memory allocations during repeated
 * draws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "lwo_write.h"
#include "nuObjectManager.h"
#include "nuObjectSettings.h"
#include "nu_gl.h"
#include "rsrc3d.h"
#include "yRecord.h"

namespace {

// ---- recording device ----

struct Scene {
    // The scene takes over the caller's reference to the device and gives it up in the destructor,
    // so a caller that wants to go on using the device adds a reference first.
    nuRenderDevice* device;
    nuD3DObjectManager* manager;
    // Set by Overlay or Mesh, one of which has to run before Draw, since Draw goes through this
    // pointer.
    nuObject* object = nullptr;
    nu_vectors vectors{};
    nu_drawing_state state{};

    // The state points at the vectors member of this same Scene, so changes to vectors after
    // construction reach the next draw. A copied Scene would still point at the vectors of the one
    // it came from.
    explicit Scene(nuRenderDevice* d) : device(d), manager(new nuD3DObjectManager(d)) {
        vectors.scale_x = vectors.scale_y = vectors.scale_z = 1.0f;
        vectors.opacity = 1.0f;
        state.opacity = 1.0f;
        state.vectors = &vectors;
        state.device = d;
    }
    ~Scene() {
        // The manager was built on the device, so it goes first, while the scene's reference still
        // holds the device.
        delete manager;
        device->Release();
    }
    nuD3DTextureManager& textures() { return manager->D3DTextureManager(); }
    // A 720 x 480 overlay (7.2 x 4.8 units).
    void Overlay(float w = 720, float h = 480) {
        auto* o = new nuOverlayObject("overlay");
        o->CreateSurface(w, h, manager->ObjectHandedness());
        // An ASSERT in a helper returns from the helper only; the test that called it carries on
        // with whatever object was set.
        ASSERT_EQ(manager->CreateDrawable(o, &object), 0);
    }
    // A mesh read from an object file written here.
    void Mesh(const lwo_write::Object& o) {
        TestFolder dir;
        const std::string path = dir.File("object.lwo");
        ASSERT_TRUE(lwo_write::save(path, lwo_write::write_lwo2(o)));
        // FindObject supplies the object that LoadObject then fills, so the two cannot change
        // places.
        ASSERT_EQ(manager->FindObject("mesh", &object), 0);
        ASSERT_TRUE(object->LoadObject(path.c_str(), manager->ObjectHandedness()));
    }
    // An engine texture for sub id 0 / screen 0, filled by fill(x, y).
    template <class F>
    nuTexture* Texture(long w, long h, F fill, nuTextureManager::nu_alpha_type alpha = nuTextureManager::kStraightAlpha) {
        nuTexture* t = nullptr;
        // The checks are EXPECT because ASSERT needs a function that returns void; a failed
        // creation therefore leaves through the null return below.
        EXPECT_EQ(device->CreateTexture(w, h, &t), 0);
        if (!t) return nullptr;
        void* bits = nullptr;
        long pitch = 0;
        EXPECT_EQ(t->LockRect(&bits, &pitch), 0);
        // The pitch is in bytes and may be larger than w * 4, so the start of a row is found on
        // the byte pointer and only then read as 32-bit pixels.
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch)[x] = fill(x, y);
        t->UnlockRect();
        textures().SetTexture(0, 0, t, alpha, w, h, 1.0f, 1.0f);
        t->Release();   // the manager holds it
        // The caller gets no reference of its own: the pointer is good while the manager keeps the
        // texture, and must not be released by the test.
        return t;
    }
    void Draw() { object->Draw(state); }
};

// The Scene built on this device takes over its reference. Tests keep the raw pointer to read the
// call log, which works only as long as that Scene lives.
nuRecordingDevice* Recorder() { return nuRecordingDevice::Create(72, 48); }

// A square mesh in the plane z = 0 of half-size (hx, hy) on surface `name`, with specularity spec.
lwo_write::Object SquareObject(const char* name, float hx, float hy, float spec = 0.5f) {
    using namespace lwo_write;
    Object o;
    o.tags = {name};
    Layer l;
    // The corners run bottom left, top left, top right, bottom right. With hx = 1.8 and hy = 1.2
    // the square is 3.6 x 2.4 units around the origin.
    l.points = {{-hx, -hy, 0}, {-hx, hy, 0}, {hx, hy, 0}, {hx, -hy, 0}};
    l.polygons = {{{0, 1, 2, 3}, 0}};
    o.layers.push_back(l);
    o.surfaces.push_back(surface2(name, {sub('SPEC', Bytes().f4(spec).vx(0))}));
    return o;
}

// Two surfaces "One" and "Two" side by side.
lwo_write::Object OneAndTwo() {
    using namespace lwo_write;
    Object o;
    o.tags = {"One", "Two"};
    Layer l;
    // Points 2 and 3 belong to both quads, which meet along x = 0. No surface definitions are
    // added, so both surfaces take the loader's default material.
    l.points = {{-2, -1, 0}, {-2, 1, 0}, {0, 1, 0}, {0, -1, 0}, {2, 1, 0}, {2, -1, 0}};
    l.polygons = {{{0, 1, 2, 3}, 0}, {{3, 2, 4, 5}, 1}};
    o.layers.push_back(l);
    return o;
}

}  // namespace

TEST(nuD3DDrawableTest, OneWithoutTextureDrawsNothing) {
    auto* r = Recorder();
    Scene s(r);
    s.Overlay();
    s.Draw();
    EXPECT_EQ(r->CountCalls("DrawPrimitive"), 0);
    // Not even a buffer may be built for a surface that has nothing to show.
    EXPECT_EQ(r->VertexBuffersMade(), 0);
}

TEST(nuD3DDrawableTest, TwoDrawsUntexturedWithBlendingOff) {
    auto* r = Recorder();
    Scene s(r);
    s.Mesh(OneAndTwo());
    // Loading may leave calls in the log too; clearing here makes the counts below cover the draw
    // alone.
    r->ClearCalls();
    s.Draw();
    // CountCalls also matches on part of a call's text, so the arguments are spelled out here to
    // pin down one quad of two triangles, starting at vertex 0.
    EXPECT_EQ(r->CountCalls("DrawPrimitive(4, 0, 2)"), 1) << "only Two";
    EXPECT_EQ(r->CountCalls("SetRenderState(27, 1)"), 0);
    EXPECT_EQ(r->CountCalls("SetRenderState(27, 0)"), 1);
    // The null texture goes with the plain material checked next, whose ambient level is a third
    // of its diffuse level: 0.78431 / 3 = 0.261437.
    EXPECT_EQ(r->CountCalls("SetTexture(0, null)"), 1);
    // The surface's own material (default grey, nothing specular or luminous).
    EXPECT_EQ(r->CountCalls("SetMaterial(d 0.78431 0.78431 0.78431 0, a 0.261437 0.261437 0.261437 0, s 0 0 0 0, e 0 0 0 0, p 0)"), 1) << ::testing::PrintToString(r->Calls());
}

TEST(nuD3DDrawableTest, TexturedSurfaceBlendsWithTheOpacity) {
    auto* r = Recorder();
    Scene s(r);
    s.Mesh(OneAndTwo());
    s.Texture(4, 4, [](long, long) { return 0xFFFFFFFFu; });
    // This value has to come back as the fourth component of d, a and e in the expected material.
    s.state.opacity = 0.25f;
    r->ClearCalls();
    s.Draw();
    const auto& c = r->Calls();
    std::vector<std::string> want = {"SetTexture(0, texture)", "SetMaterial(d 1 1 1 0.25, a 1 1 1 0.25, s 0 0 0 0, e 1 1 1 0.25, p 0)",
                                     "SetRenderState(27, 1)", "SetRenderState(19, 5)", "SetRenderState(20, 6)"};
    // The comparison is by position from the first call of the draw, so an extra state change
    // ahead of these five fails even when all five are present. The ASSERT keeps a short log from
    // being read past its end.
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_LT(i, c.size());
        EXPECT_EQ(c[i], want[i]);
    }
    EXPECT_EQ(r->CountCalls("DrawPrimitive"), 2);
    EXPECT_EQ(r->GetRenderState(nuRS_AlphaBlendEnable), 0u) << "blending off again";
}

TEST(nuD3DDrawableTest, MultitexturingOffNeverSetsStageOne) {
    auto* r = Recorder();
    Scene s(r);
    s.Overlay();
    s.Texture(4, 4, [](long, long) { return 0xFFFFFFFFu; });
    yRecord settings;
    settings.SetInt32(kBorderDecor, 7);
    s.state.settings = &settings;
    s.textures().SetMultitexturingEnabled(false);
    r->ClearCalls();
    s.Draw();
    // The surface itself must still be drawn; only the second stage and its scaling drop out.
    EXPECT_EQ(r->CountCalls("DrawPrimitive"), 1);
    EXPECT_EQ(r->CountCalls("SetTexture(1"), 0);
    EXPECT_EQ(r->CountCalls("MultiplyTransform"), 0);
}

TEST(nuD3DDrawableTest, DecorationScalesTheWorldOnlyForItsSurface) {
    auto* r = Recorder();
    Scene s(r);
    s.Mesh(OneAndTwo());
    s.Texture(4, 4, [](long, long) { return 0xFFFFFFFFu; });
    yRecord settings;   // no border_decor: the antialiasing mask
    s.state.settings = &settings;
    // A world matrix other than the identity shows the difference between putting the old matrix
    // back and merely resetting it.
    const nuMatrix world = nuMatrixTranslation(1, 2, 3);
    r->SetTransform(nuTS_World, world);
    r->ClearCalls();
    s.Draw();
    s.Draw();
    EXPECT_EQ(r->CountCalls("SetTexture(1, texture)"), 4) << "both surfaces, twice";
    EXPECT_EQ(r->CountCalls("SetTexture(1, null)"), 4);
    // The factors are 726 / 720 = 1.00833 across and 486 / 480 = 1.0125 down. Two surfaces in two
    // draws give four calls; if one scaling were left in place it would also carry over into the
    // next surface.
    EXPECT_EQ(r->CountCalls("MultiplyTransform(256, [1.00833 0 0 0 | 0 1.0125 0 0 | 0 0 1 0 | 0 0 0 1])"), 4);
    nuMatrix after;
    ASSERT_EQ(r->GetTransform(nuTS_World, &after), 0);
    EXPECT_EQ(after, world) << "the scaling is undone after each surface";
}

TEST(nuD3DDrawableTest, DecorationTextureComesFromTheDrawingFunctions) {
    auto* r = Recorder();
    Scene s(r);
    s.Overlay();
    s.Texture(4, 4, [](long, long) { return 0xFFFFFFFFu; });
    nuTexture* decor = nullptr;
    // The test holds this reference until its last line. What Draw borrows through the drawing
    // functions it has to hand back itself, which the lent count of 0 checks.
    ASSERT_EQ(r->CreateTexture(8, 8, &decor), 0);
    FakeDrawingFunctions functions;
    functions.decor_id = 42;
    functions.decor = decor;
    s.state.functions = &functions;
    yRecord settings;
    settings.SetInt32(kBorderDecor, 42);
    s.state.settings = &settings;
    r->ClearCalls();
    s.Draw();
    EXPECT_EQ(functions.asked, 1);
    EXPECT_EQ(functions.lent, 0) << "handed back";
    EXPECT_EQ(r->CountCalls("SetTexture(1, texture)"), 1);
    EXPECT_EQ(r->CountCalls("MultiplyTransform"), 1);
    // An id the functions do not know: no decoration at all.
    settings.SetInt32(kBorderDecor, 43);
    // The state keeps a pointer to the settings, so the changed id counts from the next draw
    // without setting the state again.
    r->ClearCalls();
    s.Draw();
    EXPECT_EQ(r->CountCalls("SetTexture(1"), 0);
    EXPECT_EQ(r->CountCalls("MultiplyTransform"), 0);
    EXPECT_EQ(r->CountCalls("DrawPrimitive"), 1);
    decor->Release();
}

TEST(nuD3DDrawableTest, BuffersAreMadeOncePerSurface) {
    auto* r = Recorder();
    Scene s(r);
    s.Mesh(OneAndTwo());
    s.Texture(64, 64, [](long, long) { return 0xFFFFFFFFu; });
    for (int i = 0; i < 1000; ++i) s.Draw();
    // Two surfaces need two buffers however often they are drawn, while 1000 draws of two surfaces
    // make 2000 draw calls.
    EXPECT_EQ(r->VertexBuffersMade(), 2);
    EXPECT_EQ(r->DrawCount(), 2000);
    // A crop changes the screen coordinates: each surface's buffer is remade once.
    s.vectors.crop_left = 8;
    s.Draw();
    s.Draw();
    // Two buffers from before plus one new one for each surface. The second draw with the same
    // crop must add none, or this would be 6.
    EXPECT_EQ(r->VertexBuffersMade(), 4);
    // The mask coordinates of the first six vertices cover the quad.
    const nu_surface* one = s.object->SurfaceAt(0);
    // A quad becomes two triangles, entries 0 to 5. Entry 0 is the bottom left corner and entry 5
    // the bottom right one; v1 grows downward, so both have v1 = 1 and they differ in u1.
    EXPECT_FLOAT_EQ(one->interleaved[0].u1, 0.0f);
    EXPECT_FLOAT_EQ(one->interleaved[0].v1, 1.0f);
    EXPECT_FLOAT_EQ(one->interleaved[5].u1, 1.0f);
    EXPECT_FLOAT_EQ(one->interleaved[5].v1, 1.0f);
    // The crop reached the drawn coordinates: 8 of 64 pixels.
    EXPECT_NEAR(one->interleaved[0].u0, 0.125f, 1e-6f);
}

TEST(nuD3DDrawableTest, NothingWithoutADevice) {
    auto* r = Recorder();
    Scene s(r);
    s.Mesh(OneAndTwo());
    // Only the state loses its device; the manager still has one. The empty log shows that drawing
    // goes by the state's device and does not fall back on the manager's.
    s.state.device = nullptr;
    r->ClearCalls();
    s.Draw();
    EXPECT_TRUE(r->Calls().empty());
}

// ---- golden images on the GL device ----

namespace {

struct Golden {
    long w, h;
    float distance;
    // The destructor body deletes the scene before the members go, so this reference outlives
    // everything the scene made on the device.
    DeviceRef keep;
    Scene* scene = nullptr;
    Golden(long width, long height, float dist) : w(width), h(height), distance(dist), keep(MakeGLDevice(width, height)) {
        // Without a GL device the scene stays null, which is why each golden test checks it before
        // anything else.
        if (!keep) return;
        // The Scene releases the device when it is destroyed, so it gets a reference of its own
        // beside the one in keep.
        keep.d->AddRef();
        scene = new Scene(keep.d);
        Setup3DState(*keep.d);
        SetCamera(*keep.d, distance);
    }
    ~Golden() { delete scene; }
    std::vector<uint32_t> Render(uint32_t clear, bool premultiplied = true) {
        // Colour and depth are both cleared, so one Golden can render repeatedly without the depth
        // of an earlier picture hiding the next one.
        keep->Clear(nuClear_Target | nuClear_ZBuffer, clear, 1.0f);
        scene->Draw();
        std::vector<uint32_t> px(size_t(w * h));
        EXPECT_EQ(keep->ReadBack(px.data(), w * 4, premultiplied), 0);
        return px;
    }
    // The pixel centre in the plane z = 0.
    void World(long x, long y, float* wx, float* wy) const {
        // t is half the height of the view at this distance. At distance 10 it is about 2.4 units,
        // so row 0 of 48 maps to (1 - 0.5 / 48 * 2) * 2.4 = 2.35. Rows count downward while world
        // y points up, hence the reversed sign for wy.
        const float t = std::tan(kFovY / 2) * distance, aspect = float(w) / float(h);
        *wx = ((float(x) + 0.5f) / float(w) * 2 - 1) * t * aspect;
        *wy = (1 - (float(y) + 0.5f) / float(h) * 2) * t;
    }
};

// Bilinear sample (clamp) of a size x size picture at u, v, as the linear filter reads it.
float Bilinear(uint32_t (*pic)(long, long, long), long size, float u, float v, int shift) {
    // Texel centres lie at half-integers, so half a texel is taken off. For size 64 and u = 0.5,
    // fx is 31.5: the sample is half of texel 31 and half of texel 32.
    const float fx = u * float(size) - 0.5f, fy = v * float(size) - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    auto at = [&](float x, float y) {
        // Beyond the border the outermost texel repeats, so a sample at u = 0 blends texel 0 with
        // itself.
        const long cx = std::clamp(long(x), 0L, size - 1), cy = std::clamp(long(y), 0L, size - 1);
        return float((pic(cx, cy, size) >> shift) & 0xFF);
    };
    return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) + (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
}

uint32_t Pack(float a, float r, float g, float b) {
    // Values are on the 0 to 255 scale and are clamped before rounding, so a sum above 255 cannot
    // spill into the next channel. 127.5 rounds to 128.
    auto q = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f))); };
    return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
}

}  // namespace

// A quad at distance 10 fills the 27-degree view: the texture's quadrants land on the picture's.
TEST(nuD3DDrawableTest, GoldenQuadrantsAndHalfOpacity) {
    Golden g(72, 48, 10);
    ASSERT_NE(g.scene, nullptr);
    g.scene->Overlay();
    const long size = 64;
    g.scene->Texture(size, size, [&](long x, long y) { return Quadrant(x, y, size); });
    for (float opacity : {1.0f, 0.5f}) {
        g.scene->state.opacity = opacity;
        // Over transparent and over opaque black.
        for (uint32_t clear : {0x00000000u, 0xFF000000u}) {
            const std::vector<uint32_t> got = g.Render(clear);
            std::vector<uint32_t> want(got.size());
            // Nothing is marked as edge, because the overlay fills the view and no outline crosses
            // the picture.
            std::vector<uint8_t> edge(got.size(), 0);
            for (long y = 0; y < g.h; ++y)
                for (long x = 0; x < g.w; ++x) {
                    float wx, wy;
                    g.World(x, y, &wx, &wy);
                    // The overlay is 7.2 x 4.8 units around the origin, so its left side at x =
                    // -3.6 gives u = 0 and its top at y = 2.4 gives v = 0.
                    const float u = (wx + 3.6f) / 7.2f, v = (2.4f - wy) / 4.8f;
                    float c[3];
                    for (int k = 0; k < 3; ++k) c[k] = Bilinear(Quadrant, size, u, v, 16 - 8 * k) * opacity;
                    // Black adds nothing to the colours, so both backgrounds share the colour
                    // formula and differ only in alpha: at opacity 0.5 it is 127.5 over the
                    // transparent clear and 255 over the opaque one.
                    const float a = clear ? 255.0f : 255.0f * opacity;
                    want[size_t(y * g.w + x)] = Pack(a, c[0], c[1], c[2]);
                }
            ExpectImage(got, want, edge, g.w, g.h, opacity == 1.0f ? "quadrants" : "half opacity");
        }
    }
    // The corners are the four colours.
    g.scene->state.opacity = 1.0f;
    // The loop ended at half opacity, so full opacity is set again before the corner pixels are
    // compared exactly.
    const std::vector<uint32_t> px = g.Render(0);
    EXPECT_EQ(px[0], kQuadrants[0]);
    EXPECT_EQ(px[71], kQuadrants[1]);
    EXPECT_EQ(px[47 * 72], kQuadrants[2]);
    EXPECT_EQ(px[47 * 72 + 71], kQuadrants[3]);
}

// An untextured surface shows its colour x its diffuse level, lit from the camera by |N.L| on
// either side, plus its colour x its luminosity; specularity adds no glow.
TEST(nuD3DDrawableTest, GoldenUntexturedSurfaceColours) {
    // The wanted value of a channel is 255 * colour * (diffuse * |cos turn| + luminosity), clamped
    // at 255. Full diffuse and luminosity on colour 0.25 give 0.25 * 2 * 255 = 127.5, while 0.5
    // reaches 255 and 1.0 is clamped there. A turn of 60 degrees halves white to 127.5, and one of
    // 180 degrees leaves full brightness.
    struct Case {
        const char* name;
        float colour[3];
        float diffuse, luminosity, specularity;
        float turn;   // radians about y
        float want[3];
    } cases[] = {
        {"default grey with specularity", {0.78431f, 0.78431f, 0.78431f}, 1.0f, 0.0f, 0.5f, 0.0f, {200, 200, 200}},
        {"half diffuse", {1.0f, 0.0f, 0.0f}, 0.5f, 0.0f, 0.0f, 0.0f, {127.5f, 0, 0}},
        {"luminous only", {0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, 0.0f, 0.0f, {0, 0, 255}},
        {"diffuse and luminous clamp", {1.0f, 0.5f, 0.25f}, 1.0f, 1.0f, 0.0f, 0.0f, {255, 255, 127.5f}},
        {"turned 60 degrees from the light", {1.0f, 1.0f, 1.0f}, 1.0f, 0.0f, 0.0f, float(M_PI) / 3, {127.5f, 127.5f, 127.5f}},
        {"back side", {0.0f, 1.0f, 0.0f}, 1.0f, 0.0f, 0.0f, float(M_PI), {0, 255, 0}},
    };
    for (const Case& c : cases) {
        Golden g(72, 48, 10);
        ASSERT_NE(g.scene, nullptr);
        using namespace lwo_write;
        lwo_write::Object o = SquareObject("Two", 1.8f, 1.2f, c.specularity);
        // The whole surface definition is replaced, so the specularity has to be written again
        // along with the other levels.
        o.surfaces[0] = surface2("Two", {sub('COLR', Bytes().f4(c.colour[0]).f4(c.colour[1]).f4(c.colour[2]).vx(0)),
                                         sub('DIFF', Bytes().f4(c.diffuse).vx(0)), sub('LUMI', Bytes().f4(c.luminosity).vx(0)),
                                         sub('SPEC', Bytes().f4(c.specularity).vx(0))});
        g.scene->Mesh(o);
        g.keep->SetTransform(nuTS_World, nuMatrixRotationY(c.turn));
        const std::vector<uint32_t> got = g.Render(0);
        const uint32_t inside_colour = Pack(255, c.want[0], c.want[1], c.want[2]);
        // The picture was cleared to alpha 0, so 255 at the centre pixel can only come from the
        // draw itself.
        EXPECT_EQ(Chan(got[24 * 72 + 36], 24), 255) << c.name << ": an unblended draw writes alpha 1";
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(Chan(got[24 * 72 + 36], 16 - 8 * ch), c.want[ch], 2) << c.name << " channel " << ch;
        // The outline below is worked out for a square facing the camera, so turned cases are
        // checked at the centre pixel only.
        if (c.turn != 0.0f) continue;
        std::vector<uint32_t> want(got.size());
        std::vector<uint8_t> edge(got.size(), 0);
        float left, top, right, bottom;
        ProjectToPixels(-1.8f, 1.2f, 10, g.w, g.h, &left, &top);
        ProjectToPixels(1.8f, -1.2f, 10, g.w, g.h, &right, &bottom);
        for (long y = 0; y < g.h; ++y)
            for (long x = 0; x < g.w; ++x) {
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                const bool inside = cx > left && cx < right && cy > top && cy < bottom;
                // The distance is to the four side lines, which run on past the corners. Pixels
                // outside the square but in line with a side are therefore marked as edge as well.
                const float d = std::min(std::min(std::abs(cx - left), std::abs(cx - right)),
                                         std::min(std::abs(cy - top), std::abs(cy - bottom)));
                edge[size_t(y * g.w + x)] = d <= 1.0f;
                want[size_t(y * g.w + x)] = inside ? inside_colour : 0;
            }
        ExpectImage(got, want, edge, g.w, g.h, c.name);
    }
}

// Read-back is premultiplied coverage: compositing it over a background equals drawing onto it.
TEST(nuD3DDrawableTest, GoldenReadBackCompositesLikeDrawingOntoTheBackground) {
    Golden g(72, 48, 12);   // the quad leaves a margin of background
    ASSERT_NE(g.scene, nullptr);
    g.scene->Overlay();
    const long size = 64;
    // The left half of the texture has alpha 0xC0 and the right half 0xFF, so the comparison
    // covers two levels of transparency in one picture.
    g.scene->Texture(size, size, [&](long x, long y) { return (Quadrant(x, y, size) & 0x00FFFFFFu) | (x < 32 ? 0xC0000000u : 0xFF000000u); });
    g.scene->state.opacity = 0.6f;
    const uint32_t background = 0xFF336699u;
    const std::vector<uint32_t> layer = g.Render(0);
    const std::vector<uint32_t> onto = g.Render(background);
    long bad = 0;
    for (size_t i = 0; i < layer.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const float p = Chan(layer[i], shift), a = Chan(layer[i], 24), b = Chan(background, shift);
            // The layer's colour already contains its alpha, so p is added as it is and only the
            // background is weighted. In the alpha channel b is 255, and the sum comes to a + (255
            // - a) = 255, the alpha of the opaque background.
            const float composite = p + b * (255 - a) / 255;
            // Up to 2 steps of rounding are allowed. Every bad channel is counted, but only the
            // first five are printed.
            if (std::abs(composite - Chan(onto[i], shift)) > 2 && bad++ < 5)
                ADD_FAILURE() << "pixel " << i << " channel " << shift / 8 << ": " << composite << " vs " << int(Chan(onto[i], shift));
        }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(layer[0], 0u) << "outside the quad: transparent";
    EXPECT_EQ(onto[0], background);
}

// The antialiasing mask on stage 1 gives the decorated overlay a soft ring: alpha 0, then half,
// then opaque, going inward.
TEST(nuD3DDrawableTest, GoldenMaskSoftRing) {
    // A little further away than 10, so that the enlarged quad still leaves a transparent margin:
    // half the view is about 2.52 units high and hy is 2.4 * 1.0125 = 2.43.
    const float distance = 10.5f;
    Golden g(720, 480, distance);
    ASSERT_NE(g.scene, nullptr);
    g.scene->Overlay();
    g.scene->Texture(16, 16, [](long, long) { return 0xFFFFFFFFu; });
    yRecord settings;
    g.scene->state.settings = &settings;
    const std::vector<uint32_t> got = g.Render(0);

    // The decorated quad is drawn larger than the 7.2 x 4.8 overlay, so the expected picture needs
    // the scaled half-sizes.
    const float hx = 3.6f * nuD3DDrawable::kDecorScaleX, hy = 2.4f * nuD3DDrawable::kDecorScaleY;
    auto mask_alpha = [](float u, float v) -> float {
        // This reads the nearest texel, without blending. ring is the number of texels to the
        // closest border: u = 0.002 falls in column 1, which gives 127 in the middle rows, and
        // from column 2 inward the mask is opaque.
        const long tx = std::clamp(long(std::floor(u * 720)), 0L, 719L), ty = std::clamp(long(std::floor(v * 480)), 0L, 479L);
        const long ring = std::min(std::min(tx, 719 - tx), std::min(ty, 479 - ty));
        return ring == 0 ? 0.0f : ring == 1 ? 127.0f : 255.0f;
    };
    std::vector<uint32_t> want(got.size());
    std::vector<uint8_t> edge(got.size(), 0);
    const float px_per_unit = float(g.h) / (2 * std::tan(kFovY / 2) * distance);
    for (long y = 0; y < g.h; ++y)
        for (long x = 0; x < g.w; ++x) {
            float wx, wy;
            g.World(x, y, &wx, &wy);
            const float u = (wx + hx) / (2 * hx), v = (hy - wy) / (2 * hy);
            const bool inside = u > 0 && u < 1 && v > 0 && v < 1;
            const float a = inside ? mask_alpha(u, v) : 0.0f;
            // The texture is white and the read-back premultiplied, so the colour channels equal
            // the alpha.
            want[size_t(y * g.w + x)] = Pack(a, a, a, a);
            // Within a pixel of a change of coverage or of mask texel alpha.
            const float du = 1.0f / (2 * hx * px_per_unit), dv = 1.0f / (2 * hy * px_per_unit);
            // The eight neighbours one pixel away are looked up too. If one of them has another
            // alpha, a tiny shift in rasterising could change this pixel, so it is marked as edge.
            bool near = false;
            for (float sx : {-du, 0.0f, du})
                for (float sy : {-dv, 0.0f, dv}) {
                    const float uu = u + sx, vv = v + sy;
                    const bool in2 = uu > 0 && uu < 1 && vv > 0 && vv < 1;
                    if ((in2 ? mask_alpha(uu, vv) : 0.0f) != a) near = true;
                }
            edge[size_t(y * g.w + x)] = near;
        }
    ExpectImage(got, want, edge, g.w, g.h, "mask");
    // Along the middle row from the left: transparent, a half-alpha ring pixel, then opaque.
    const uint32_t* row = &got[size_t(240 * g.w)];
    long first = 0;
    while (first < g.w && Chan(row[first], 24) == 0) ++first;
    // Keeps the reads up to row[first + 3] inside the row, and fails here if the whole row is
    // transparent.
    ASSERT_LT(first + 3, g.w);
    bool half = false;
    // A mask texel is slightly smaller than a pixel here, so the exact column of the ring is left
    // open: one of three pixels has to lie between 0x40 and 0xC0, where the mask's 127 falls.
    for (long x = first; x < first + 3; ++x) half = half || (Chan(row[x], 24) > 0x40 && Chan(row[x], 24) < 0xC0);
    EXPECT_TRUE(half) << "no soft ring at column " << first;
    EXPECT_EQ(Chan(row[first + 3], 24), 255);
    EXPECT_EQ(Chan(row[360], 24), 255);
}

namespace {

// One polygon in the plane z = 0 (x, y corners) on a surface of specularity 0.5.
lwo_write::Object Outline(const std::vector<std::array<float, 2>>& corners, std::vector<uint32_t> order = {}) {
    using namespace lwo_write;
    Object o;
    o.tags = {"Shape"};
    Layer l;
    for (const auto& c : corners) l.points.push_back({c[0], c[1], 0});
    // An empty order means the corners as listed. An explicit order may name a point more than
    // once, as the ring's seam does.
    if (order.empty())
        for (uint32_t i = 0; i < corners.size(); ++i) order.push_back(i);
    l.polygons = {{order, 0}};
    o.layers.push_back(l);
    o.surfaces.push_back(surface2("Shape", {sub('SPEC', Bytes().f4(0.5f).vx(0))}));
    return o;
}

struct OutlineCase {
    const char* name;
    std::vector<std::array<float, 2>> points;
    std::vector<uint32_t> order;
};

std::vector<OutlineCase> ConcaveOutlines() {
    std::vector<OutlineCase> cases;
    // A ring as modellers write one: the outer circle, a seam in, the inner circle backwards, the
    // seam out (points shared by both sides of the seam).
    OutlineCase ring{"ring", {}, {}};
    // Points 0 to 23 form the outer circle and 24 to 47 the inner one, with point 24 + i at the
    // same angle as point i.
    const int segments = 24;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < segments; ++i) {
            const float a = float(i) * 2.0f * float(M_PI) / segments, radius = r ? 1.0f : 2.0f;
            ring.points.push_back({radius * std::cos(a), radius * std::sin(a)});
        }
    for (uint32_t i = 0; i < segments; ++i) ring.order.push_back(i);
    ring.order.push_back(0);
    ring.order.push_back(segments);
    // The full order is 0 to 23, 0, 24, 47 down to 25, 24: 50 corners. The closing edge from the
    // last corner back to the first, 24 to 0, is the seam out. The loop stops at 1 because the
    // inner start point is added separately.
    for (uint32_t i = segments - 1; i >= 1; --i) ring.order.push_back(segments + i);
    ring.order.push_back(segments);
    cases.push_back(ring);
    // An L starting at a corner that does not see the whole shape.
    cases.push_back({"L", {{1.5f, -0.5f}, {-0.5f, -0.5f}, {-0.5f, 1.5f}, {-1.5f, 1.5f}, {-1.5f, -1.5f}, {1.5f, -1.5f}}, {}});
    // A five-pointed star outline from its top point.
    OutlineCase star{"star", {}, {}};
    // Tips at radius 2.2 and notches at 0.9 alternate every 36 degrees.
    for (int i = 0; i < 10; ++i) {
        const float a = float(M_PI) / 2 + float(i) * float(M_PI) / 5, radius = i % 2 ? 0.9f : 2.2f;
        star.points.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    cases.push_back(star);
    return cases;
}

// Even-odd inside test over the polygon's corners, seams included (their two sides cancel).
bool InsideOutline(const OutlineCase& c, float x, float y) {
    bool in = false;
    const size_t n = c.order.empty() ? c.points.size() : c.order.size();
    auto at = [&](size_t i) { return c.points[c.order.empty() ? i : c.order[i]]; };
    // j trails i by one and starts at the last corner, so the closing edge is included. An edge
    // counts only if its ends lie on different sides of y; level edges are skipped that way, and
    // the division by the height difference never meets zero.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto a = at(i), b = at(j);
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
    }
    return in;
}

float DistanceToOutline(const OutlineCase& c, float x, float y) {
    float best = 1e9f;
    const size_t n = c.order.empty() ? c.points.size() : c.order.size();
    auto at = [&](size_t i) { return c.points[c.order.empty() ? i : c.order[i]]; };
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto a = at(j), b = at(i);
        const float dx = b[0] - a[0], dy = b[1] - a[1], len2 = dx * dx + dy * dy;
        // t is the nearest point along the edge, held between its two ends. An edge of zero length
        // takes t = 0 and gives the distance to that point.
        const float t = len2 > 0 ? std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / len2, 0.0f, 1.0f) : 0.0f;
        best = std::min(best, std::hypot(x - a[0] - t * dx, y - a[1] - t * dy));
    }
    return best;
}

}  // namespace

// Concave outlines are filled as drawn, not as a fan from their first corner (which fills a
// ring's hole and spills past an L's notch and between a star's points).
TEST(nuD3DDrawableTest, GoldenConcaveOutlines) {
    for (const OutlineCase& c : ConcaveOutlines()) {
        Golden g(144, 96, 10);
        ASSERT_NE(g.scene, nullptr);
        g.scene->Mesh(Outline(c.points, c.order));
        const std::vector<uint32_t> got = g.Render(0);
        std::vector<uint32_t> want(got.size());
        std::vector<uint8_t> edge(got.size(), 0);
        const float px_per_unit = float(g.h) / (2 * std::tan(kFovY / 2) * g.distance);
        long inside = 0;
        for (long y = 0; y < g.h; ++y)
            for (long x = 0; x < g.w; ++x) {
                float wx, wy;
                g.World(x, y, &wx, &wy);
                const bool in = InsideOutline(c, wx, wy);
                inside += in;
                want[size_t(y * g.w + x)] = in ? Pack(255, 200, 200, 200) : 0;   // default grey, lit head-on
                // The seam belongs to the outline as well, so pixels along it are marked as edge
                // although they lie inside the ring.
                edge[size_t(y * g.w + x)] = DistanceToOutline(c, wx, wy) * px_per_unit <= 1.0f;
            }
        // Guards against an expected picture that is nearly empty. The smallest shape, the L,
        // covers 5 square units at about 20 pixels per unit, roughly 2000 pixels.
        ASSERT_GT(inside, 500) << c.name;
        ExpectImage(got, want, edge, g.w, g.h, c.name);
    }
}

#ifdef NUVO_DRAW
// llvmpipe's thread count does not change a single byte of the picture.
TEST(nuD3DDrawableTest, GoldenSameBytesOnOneAndFourRasterThreads) {
    TestFolder dir;
    const std::string object = dir.File("square.lwo");
    ASSERT_TRUE(lwo_write::save(object, lwo_write::write_lwo2(SquareObject("One", 3.0f, 2.0f))));
    ASSERT_TRUE(WriteQuadrants(dir.File("pic.png")));
    std::string outputs[2];
    // Passed as environment settings for the child process, so the two runs differ in nothing but
    // the thread count and the output name.
    const char* threads[2] = {"LP_NUM_THREADS=1", "LP_NUM_THREADS=4"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = dir.File("out" + std::to_string(i) + ".png");
        std::string err;
        ASSERT_EQ(RunProgram({NUVO_DRAW, object, out, "--texture", dir.File("pic.png"), "--size", "160x120"},
                             {threads[i], "LIBGL_ALWAYS_SOFTWARE=1"}, &err),
                  0)
            << threads[i] << ": " << err;
        outputs[i] = ReadWholeFile(out);
        ASSERT_FALSE(outputs[i].empty());
    }
    // Comparing inside EXPECT_TRUE keeps two whole binary files out of the failure message.
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// Without --texture the screen surface shows the test picture; an object with nothing in view
// draws nothing, which fails.
TEST(nuD3DDrawableTest, NuvoDrawShowsTheObjectOrFails) {
    TestFolder dir;
    const std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1"};
    std::string err;
    ASSERT_TRUE(lwo_write::save(dir.File("square.lwo"), lwo_write::write_lwo2(SquareObject("One", 3.0f, 2.0f))));
    ASSERT_EQ(RunProgram({NUVO_DRAW, dir.File("square.lwo"), dir.File("a.png"), "--size", "160x120"}, env, &err), 0) << err;
    grPicture p;
    ASSERT_EQ(p.ReadFromFile(dir.File("a.png").c_str()), 0);
    void* bits = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&bits, &stride), 0);
    // This is the centre pixel of the 160 x 120 picture. The stride is in bytes, so the row offset
    // is added before the cast.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + 60 * stride)[80] >> 24, 255u);
    p.UnlockPixels();

    lwo_write::Object behind = SquareObject("One", 3.0f, 2.0f);
    for (auto& pt : behind.layers[0].points) pt[2] = -20;   // behind the camera
    ASSERT_TRUE(lwo_write::save(dir.File("behind.lwo"), lwo_write::write_lwo2(behind)));
    // The exit status and the message are checked together, so a failure for another reason, such
    // as an unreadable file, does not pass for this one.
    EXPECT_EQ(RunProgram({NUVO_DRAW, dir.File("behind.lwo"), dir.File("b.png")}, env, &err), 1);
    EXPECT_NE(err.find("nothing was drawn"), std::string::npos) << err;
}

#ifdef NUVO_RSRC
// The shipped object of coloured panels: each panel shows its surface's colour, scaled by its
// diffuse level and lit from the camera, plus its luminous colour (specularity adds no glow).
TEST(nuD3DDrawableTest, NuvoDrawShowsEachSurfaceInItsOwnColour) {
    TestFolder dir;
    std::string err;
    ASSERT_EQ(RunProgram({NUVO_DRAW, NUVO_RSRC "/3d/colour_panels.lwo", dir.File("p.png"), "--size", "180x120"},
                         {"LIBGL_ALWAYS_SOFTWARE=1"}, &err),
              0)
        << err;
    grPicture p;
    ASSERT_EQ(p.ReadFromFile(dir.File("p.png").c_str()), 0);
    void* bits = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&bits, &stride), 0);
    for (const rsrc3d::Panel& panel : rsrc3d::Panels()) {
        float px, py;
        // The panel centres are projected for the same distance and picture size as the run above;
        // a different --size has to be changed here too.
        ProjectToPixels(panel.cx, panel.cy, 10, 180, 120, &px, &py);
        const uint32_t got = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + long(py) * stride)[long(px)];
        const int shifts[3] = {16, 8, 0};
        for (int c = 0; c < 3; ++c) {
            // Diffuse and luminous light add up before the clamp: colour 0.5 with diffuse 0.5 and
            // luminosity 0.25 gives 0.375 * 255 = 95.6.
            const float want = std::min(1.0f, panel.colour[c] * (panel.diffuse + panel.luminosity)) * 255.0f;
            // These checks are EXPECT, so a wrong panel does not skip the remaining ones or the
            // unlock after the loop.
            EXPECT_NEAR(Chan(got, shifts[c]), want, 2) << panel.surface << " channel " << c;
        }
        EXPECT_EQ(Chan(got, 24), 255) << panel.surface;
    }
    p.UnlockPixels();
}
#endif
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Start and stop are used as a pair around the code to be measured, and stop returns the count.
// Address and thread sanitizer builds leave this out, since they put their own allocator in place.
void AllocCountStart();
long AllocCountStop();

// After an object's first draw, drawing it again allocates nothing (decoration included).
TEST(nuD3DDrawableTest, DrawAllocatesNothingAfterTheFirst) {
    Golden g(72, 48, 10);
    ASSERT_NE(g.scene, nullptr);
    g.scene->Mesh(OneAndTwo());
    g.scene->Texture(16, 16, [](long, long) { return 0xFFFFFFFFu; });
    yRecord settings;
    // The settings carry no decoration id, so the mask decoration is drawn and its cost is
    // measured too.
    g.scene->state.settings = &settings;
    FakeDrawingFunctions functions;
    g.scene->state.functions = &functions;
    AllocCountStart();
    g.scene->Draw();
    EXPECT_GT(AllocCountStop(), 0) << "the first draw makes the buffers (and the counter counts)";
    // Counting starts afresh, so the 100 draws are measured without the buffers made by the first
    // one.
    AllocCountStart();
    for (int i = 0; i < 100; ++i) g.scene->Draw();
    EXPECT_EQ(AllocCountStop(), 0);
    EXPECT_EQ(g.keep->VertexBuffersMade(), 2);
}
#endif
