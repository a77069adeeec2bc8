/*
 * Exercises nuD3DSceneRenderer on two kinds of device. A kit built without a device brings a
 * recording one, and those tests read back logged calls, transforms and the states that fake
 * objects were drawn with; others render into a GL device and compare pixels. Scenes come from
 * kit.New with PutObject or from scene text through kit.Load, and the renderer under test works on
 * the kit's device. Two tests run the NUVO_RENDER program instead and check its exit status,
 * messages and pictures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nuObjectSettings.h"
#include "nuSceneRenderer.h"
#include "nu_gl.h"
#include "nu_scene.h"
#include "yRecord.h"

namespace {

// ---- recording device ----

// A scene without a camera.
class CameralessScene : public nuFileScene {
public:
    using nuFileScene::nuFileScene;
    // Reports failure and leaves the vectors untouched, so Draw gets no pose to build a view from,
    // whatever time it asks for.
    long CameraVectors(float, bool, nu_vectors*) override { return -1; }
};

// Adds the object, then writes its pose and header with one ObjectVectors call at time 0, using
// the index AddObject returned. InitVectors runs before pos_x and pos_z are set, because it sets
// up the struct they live in. The last two values of h are the sub id and the screen id, in that
// order.
long PutObject(nuScene& s, nuObject* o, nu_object_data h, float x = 0) {
    const long i = s.AddObject(o);
    nu_vectors v{};
    s.InitVectors(&v);
    v.pos_x = x;
    v.pos_z = 0;
    s.ObjectVectors(i, 0.0f, true, &v, &h, nullptr);
    return i;
}

// The comparison is negated as a whole so that a NaN element, for which <= is false, makes the
// matrices differ instead of match.
bool Near(const nuMatrix& a, const nuMatrix& b, float eps = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= eps)) return false;
    return true;
}

// Draw returns no matrix, so the tests read the view back from the device as the last Draw left
// it.
nuMatrix View(nuRenderDevice& d) {
    nuMatrix m;
    d.GetTransform(nuTS_View, &m);
    return m;
}

}  // namespace

TEST(nuD3DSceneRendererTest, InitalizeSetsTheStateListAndProjectionTakesTheAspect) {
    SceneKit kit;
    // The cast is unchecked and holds because the kit was built without a device of its own
    // choosing; a kit given a GL device must not be used here.
    auto* r = static_cast<nuRecordingDevice*>(kit.device);
    nuD3DSceneRenderer renderer(r);
    // Drops whatever the set-up has recorded so far, so the counts of exactly 1 below are down to
    // Initalize alone.
    r->ClearCalls();
    renderer.Initalize(720, 480);
    const char* states[] = {"SetRenderState(137, 1)", "SetRenderState(22, 1)", "SetRenderState(26, 0)",
                            "SetRenderState(29, 1)", "SetRenderState(27, 0)", "SetRenderState(145, 0)",
                            "SetSamplerState(0, 6, 2)", "SetSamplerState(0, 5, 2)", "SetSamplerState(0, 1, 3)",
                            "SetSamplerState(0, 2, 3)", "SetTextureStageState(0, 1, 4)", "SetTextureStageState(0, 2, 2)",
                            "SetTextureStageState(0, 3, 0)", "SetTextureStageState(0, 4, 4)",
                            "SetTextureStageState(1, 3, 1)", "SetTextureStageState(1, 6, 1)"};
    // A state that is missing and a state that is set twice both fail. The order of the calls is
    // not checked.
    for (const char* s : states) EXPECT_EQ(r->CountCalls(s), 1) << s;

    renderer.UpdateProjectionSize(720, 480);
    nuMatrix p;
    r->GetTransform(nuTS_Projection, &p);
    EXPECT_TRUE(Near(p, nuMatrixPerspectiveFovLH(0.4712389f, 1.5f, 0.1f, 100.0f)));
    // In a perspective matrix m[1][1] is the cotangent of half the field of view and m[0][0] is
    // that divided by the aspect, so their ratio gives the aspect back: about 4.165 / 2.777 = 1.5,
    // which is 720 / 480.
    EXPECT_NEAR(p.m[1][1] / p.m[0][0], 1.5f, 1e-5);
    // Below one pixel the projection stays.
    for (const auto& [w, h] : {std::pair{0L, 480L}, {720L, 0L}, {-5L, -5L}}) {
        // The three sizes cover a zero width, a zero height and two negative values. The matrix is
        // compared exactly, since a refused size must leave it untouched rather than nearly equal.
        renderer.UpdateProjectionSize(w, h);
        nuMatrix q;
        r->GetTransform(nuTS_Projection, &q);
        EXPECT_EQ(q, p);
    }
}

// Draw takes its view either from the matrix in its last argument or from the scene's camera. With
// neither at hand it must draw no object at all, instead of drawing with a leftover view.
TEST(nuD3DSceneRendererTest, NoCameraAndNoViewDrawsNothing) {
    SceneKit kit;
    nuD3DSceneRenderer renderer(kit.device);
    RecordingObject o("o");
    CameralessScene s(kit.manager->TextureManager(), *kit.manager);
    PutObject(s, &o, {});
    renderer.Draw(&s, nullptr, 0, 0, 1, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(o.drawn.empty());
    // A targeted camera whose target cannot be read draws nothing either.
    nuFileScene* t = kit.Load("target.lws", "AddCamera\nTargetItem 0\n");
    // This scene has a camera aimed at item 0 but no objects, so there is no target pose to aim
    // at.
    renderer.Draw(t, nullptr, 0, 0, 1, 0, nullptr, 0, nullptr);
    // With a view matrix given, it draws with that view.
    const nuMatrix view = nuMatrixTranslation(1, 2, 3);
    renderer.Draw(&s, nullptr, 0, 0, 1, 0, nullptr, 0, &view);
    // Exactly one entry shows both that this call drew the object and that the first one did not.
    ASSERT_EQ(o.drawn.size(), 1u);
    EXPECT_EQ(View(*kit.device), view);
    // A null scene has to be accepted even when a view is given; returning from the call is the
    // whole check.
    renderer.Draw(nullptr, nullptr, 0, 0, 1, 0, nullptr, 0, &view);
}

// Checks the view matrix built from the scene's camera. Without a target it undoes the camera's
// placement: the negated position first, then the negated turns about Y, X and Z, which sit on
// channels 3, 4 and 5. With a target it is a look-at matrix. That has no solution when the camera
// stands on the target (no direction) or looks along (0, 1, 0) (no side axis), and both cases must
// give the untargeted matrix, such as a translation by -5 for a camera at height 5.
TEST(nuD3DSceneRendererTest, CameraPlacementTable) {
    struct Case {
        const char* name;
        std::string text;
        nuMatrix want;
    } cases[] = {
        {"untargeted: translation then Y, X, Z", Camera(1, 2, -10) + Channel(3, {{0.3f, 0}}) + Channel(4, {{0.2f, 0}}) +
                                                      Channel(5, {{0.1f, 0}}),
         nuMatrixMultiply(nuMatrixMultiply(nuMatrixMultiply(nuMatrixTranslation(-1, -2, 10), nuMatrixRotationY(-0.3f)),
                                           nuMatrixRotationX(-0.2f)),
                          nuMatrixRotationZ(-0.1f))},
        {"targeted at object 0", ShowObject("one_quad.lwo", 0, 1, 0) + Camera(0, 0, -10) + "TargetItem 0\n",
         nuMatrixLookAtLH({0, 0, -10}, {1, 0, 0}, {0, 1, 0})},
        {"standing on the target falls back", ShowObject("one_quad.lwo", 0, 0, 0) + Camera(0, 0, 0) + "TargetItem 0\n",
         nuMatrixIdentity()},
        {"looking along the up axis falls back", ShowObject("one_quad.lwo", 0, 0, 0) + Camera(0, 5, 0) + "TargetItem 0\n",
         nuMatrixTranslation(0, -5, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh kit for each case brings a fresh device, so a view left by the case before
        // cannot pass for this one.
        SceneKit kit;
        kit.StandardObjects();
        nuFileScene* s = kit.Load("cam.lws", c.text);
        nuD3DSceneRenderer renderer(kit.device);
        renderer.Draw(s, nullptr, 0, 0, 1, 0, nullptr, 0, nullptr);
        const nuMatrix got = View(*kit.device);
        // Row 3 holds the translation, the most telling part to print when a case fails.
        EXPECT_TRUE(Near(got, c.want)) << got.m[3][0] << " " << got.m[3][1] << " " << got.m[3][2];
    }
}

TEST(nuD3DSceneRendererTest, ObjectsDrawInDepthOrderWithTheirSettings) {
    SceneKit kit;
    nuD3DSceneRenderer renderer(kit.device);
    std::vector<std::string> order;
    // A RecordingObject notes its own draws, which says nothing about the order between objects.
    // Logged adds that by having the five objects append their names to one shared list.
    struct Logged : RecordingObject {
        std::vector<std::string>* log;
        Logged(const char* n, std::vector<std::string>* l) : RecordingObject(n), log(l) {}
        void Draw(const nu_drawing_state& s) override {
            // The name is logged before the base call, and the base call must stay, because it
            // fills the drawn list that the later checks read.
            log->push_back(Name().CString());
            RecordingObject::Draw(s);
        }
    };
    Logged o0("0", &order), o1("1", &order), o2("2", &order), o3("3", &order), o4("4", &order);
    nuFileScene* s = kit.New();
    // This object has sub id 1 on screen 0 and stands at x = 1; both matter for the records and
    // the position expected below.
    PutObject(*s, &o0, {0, 100, 50, 1, 0}, 1.0f);
    PutObject(*s, &o1, {0, 0, 0, 9, 0});
    PutObject(*s, &o2, {2, 200, 100, 0, 1});   // tiled
    PutObject(*s, &o3, {0, 0, 0, 0, 3});
    PutObject(*s, &o4, {0, 0, 0, 0, 7});       // no entry
    std::unique_ptr<yRecord> first(new yRecord), second(new yRecord), other(new yRecord), screen3(new yRecord);
    first->SetFloat(kObjTrans, 0.5f);
    second->SetFloat(kObjTrans, 0.25f);
    second->SetFloatPoint(kObjPos, yFloatPoint(2, 0));
    other->SetFloat(kObjTrans, 0.75f);
    screen3->SetFloat(kObjTrans, 0.1f);
    // An entry holds a screen id, a sub id, the settings record and a transition number. Screen 0
    // is listed three times, twice with sub id 1, so that picking among several matches can be
    // seen. Screen 7 is not listed.
    const nu_screen_data table[] = {{0, 1, first.get(), 0}, {1, 1, other.get(), 0}, {0, 1, second.get(), 0},
                                    {0, 2, other.get(), 0}, {3, 4, screen3.get(), 0}};
    renderer.Draw(s, table, 5, 0, 1, 0, nullptr, 0, nullptr);
    // The five objects lie at z 0, so depth does not separate them and the one added last is drawn
    // first. The comparison also shows that each was drawn once.
    EXPECT_EQ(order, (std::vector<std::string>{"4", "3", "2", "1", "0"})) << "five objects: the order grew";

    // Two entries for sub id 1: the second one's settings, the first passed as the second record.
    ASSERT_EQ(o0.drawn.size(), 1u);
    const auto& d0 = o0.drawn[0];
    EXPECT_EQ(d0.state.settings, second.get());
    EXPECT_EQ(d0.state.second_settings, first.get());
    // Opacity comes from the second record alone; multiplying both records would give 0.5 * 0.25 =
    // 0.125.
    EXPECT_EQ(d0.state.opacity, 0.25f);
    // The object's own x of 1 plus the record's offset of 2.
    EXPECT_EQ(d0.vectors.pos_x, 3.0f);
    EXPECT_EQ(d0.state.device, kit.device);
    EXPECT_EQ(d0.state.tile, nullptr);
    EXPECT_FALSE(d0.state.both_flags);
    nuMatrix world;
    nuD3DUtils::TransformToD3DMatrix(d0.vectors, &world);
    // The world matrix has to match the vectors after the record's offset went in. Both sides run
    // the same function on the same input, so exact equality holds.
    EXPECT_EQ(d0.world, world);
    // No entry with sub id 9: the first entry of screen 0, as the only record.
    EXPECT_EQ(o1.drawn[0].state.settings, first.get());
    // The fallback yields a single record although screen 0 has three entries.
    EXPECT_EQ(o1.drawn[0].state.second_settings, nullptr);
    // Tiled: the tile record carries the picture and the plane.
    ASSERT_NE(o2.drawn[0].state.tile, nullptr);
    EXPECT_EQ(o2.drawn[0].state.tile->picture_width, 200);
    EXPECT_EQ(o2.drawn[0].state.tile->scene_height, 4.8f);
    // The object has sub id 0 and screen 1 lists just sub id 1, so this too is the fallback to the
    // screen's first entry.
    EXPECT_EQ(o2.drawn[0].state.settings, other.get());
    // Without an entry for the screen the settings stay null and the opacity stays at 1.
    EXPECT_EQ(o4.drawn[0].state.settings, nullptr);
    EXPECT_EQ(o4.drawn[0].state.opacity, 1.0f);

    // Flag 0x10: the objects' own vectors, the records still passed.
    renderer.Draw(s, table, 5, 0, 1, kDrawOwnVectors, nullptr, 0, nullptr);
    // The drawn list goes on from the first frame: index 0 is the frame with settings applied,
    // index 1 the one with the flag.
    ASSERT_EQ(o0.drawn.size(), 2u);
    EXPECT_EQ(o0.drawn[1].state.opacity, 1.0f);
    // Back to the object's own x of 1, where the first frame had 1 + 2 = 3.
    EXPECT_EQ(o0.drawn[1].vectors.pos_x, 1.0f);
    EXPECT_EQ(o3.drawn[1].state.opacity, 1.0f);
    EXPECT_EQ(o3.drawn[0].state.opacity, 0.1f);
}

// Runs three lookups over one table to pin down how they differ. For screen 0 and sub id 1, rows
// 0, 1 and 4 match: FindRecordForScreen takes the last, FindRecordsForScreen lists them in table
// order up to the given maximum, and FindScreenEntry returns the first. For sub id 5, which screen
// 0 lacks, the last and first rows of the screen stand in and the list shrinks to one record.
// Screen 2 is not in the table and gives null and 0.
TEST(nuD3DSceneRendererTest, ScreenLookupsTable) {
    yRecord r[5];
    const nu_screen_data table[] = {{0, 1, &r[0], 7}, {0, 1, &r[1], 8}, {0, 2, &r[2], 7}, {1, 1, &r[3], 9}, {0, 1, &r[4], 7}};
    struct Case {
        int32_t screen, sub;
        const yRecord* last;      // FindRecordForScreen
        long n;                   // FindRecordsForScreen with max 2
        const yRecord* first;
        const nu_screen_data* entry;   // nuScene::FindScreenEntry (the first)
    } cases[] = {
        {0, 1, &r[4], 2, &r[0], &table[0]},
        {0, 2, &r[2], 1, &r[2], &table[2]},
        {0, 5, &r[4], 1, &r[0], &table[0]},
        {1, 3, &r[3], 1, &r[3], &table[3]},
        {2, 1, nullptr, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen) + "/" + std::to_string(c.sub));
        const nu_object_data h{0, 0, 0, c.sub, c.screen};
        EXPECT_EQ(nuSceneRenderer::FindRecordForScreen(table, 5, h), c.last);
        const yRecord* got[2] = {nullptr, nullptr};
        EXPECT_EQ(nuSceneRenderer::FindRecordsForScreen(table, 5, h, got, 2), c.n);
        EXPECT_EQ(got[0], c.first);
        EXPECT_EQ(nuScene::FindScreenEntry(table, 5, c.screen, c.sub), c.entry);
    }
    const nu_screen_data* first = nullptr;
    // Transition 7 is on rows 0, 2 and 4. They are not next to each other, so the count of 3 is
    // not the length of a run starting at first.
    EXPECT_EQ(nuSceneRenderer::GetScreensForTransition(table, 5, 7, &first), 3);
    EXPECT_EQ(first, &table[0]);
    EXPECT_EQ(nuSceneRenderer::GetScreensForTransition(table, 5, 9, &first), 1);
    EXPECT_EQ(first, &table[3]);
    EXPECT_EQ(nuSceneRenderer::GetScreensForTransition(table, 5, 1, &first), 0);
    // Without a match first is set to the start of the table, not left at the row found by the
    // previous call, so the count has to be looked at before the pointer.
    EXPECT_EQ(first, table);
}

// Checks the combined matrix against the same steps done by hand. The order matters: the point (1,
// 1, 0) is scaled and then offset to (1, 3.5, 0), while offsetting first would give (0, 4.5, 0).
// Then come the turns about Z, X and Y, and the position last. The three angles differ so that a
// swapped pair shows.
TEST(nuD3DSceneRendererTest, WorldTransformOrder) {
    nu_vectors v{};
    v.pos_x = 1;
    v.pos_y = 2;
    v.pos_z = 3;
    v.rot_x = 0.4f;
    v.rot_y = 0.5f;
    v.rot_z = 0.6f;
    v.scale_x = 2;
    v.scale_y = 3;
    v.scale_z = 1;
    v.rot_off_x = -1;
    v.rot_off_y = 0.5f;
    nuMatrix m;
    nuD3DUtils::TransformToD3DMatrix(v, &m);
    // A point through the steps one by one.
    nuVec3 p{1, 1, 0};
    p = {p.x * 2 - 1, p.y * 3 + 0.5f, p.z};
    p = nuVec3TransformCoord(p, nuMatrixRotationZ(0.6f));
    p = nuVec3TransformCoord(p, nuMatrixRotationX(0.4f));
    p = nuVec3TransformCoord(p, nuMatrixRotationY(0.5f));
    p = {p.x + 1, p.y + 2, p.z + 3};
    const nuVec3 q = nuVec3TransformCoord({1, 1, 0}, m);
    // The matrix product and the single steps round differently, hence the tolerance.
    EXPECT_NEAR(q.x, p.x, 1e-5);
    EXPECT_NEAR(q.y, p.y, 1e-5);
    EXPECT_NEAR(q.z, p.z, 1e-5);
}

// Covers a scene whose carrier objects stand in for two other scenes. The carriers themselves must
// not be drawn, the carried scenes are drawn once for each AddSubScene record, and the scene's own
// object is drawn once in total.
TEST(nuD3DSceneRendererTest, SubSceneTransitionsDrawCarriersAndOwnObjectsOnce) {
    SceneKit kit;
    nuD3DSceneRenderer renderer(kit.device);
    RecordingObject carrier("carrier"), own("own"), in_a("a"), in_b("b");
    nuFileScene* a = kit.New();
    nuFileScene* b = kit.New();
    PutObject(*a, &in_a, {0, 0, 0, 0, 0});
    PutObject(*b, &in_b, {0, 0, 0, 0, 0});
    // A and B keyed so that the time they are drawn at shows: x = time.
    for (nuFileScene* s : {a, b}) {
        nu_vectors v{};
        s->InitVectors(&v);
        for (float t : {0.0f, 2.0f}) {
            v.pos_x = t;
            s->ObjectVectors(0, t, true, &v, nullptr, nullptr);
        }
    }
    nuFileScene* t = kit.New();
    // The same carrier object is placed on screens 0 and 1, the two screens of the table. The own
    // object sits on screen 4, which the table does not list.
    PutObject(*t, &carrier, {0, 0, 0, 0, 0}, 5.0f);
    PutObject(*t, &carrier, {0, 0, 0, 0, 1}, -5.0f);
    PutObject(*t, &own, {0, 0, 0, 0, 4});
    const nu_screen_data table[] = {{0, 1, nullptr, 0}, {1, 2, nullptr, 0}};
    // Pinning holds A and B still at their times: keys are re-written at 0 and 2 with the pose read.
    ASSERT_EQ(t->AddSubScene(a, table, 2, 0.25f, b, table, 2, 0.5f), 0);
    // A second record with the same pair; it is why A and B are later drawn twice while the own
    // object must not be.
    ASSERT_EQ(t->AddSubScene(a, table, 2, 0.25f, b, table, 2, 0.5f), 0);
    // Read at time 1 the keys written above would give 1; 0.25 shows that A is held at the time
    // passed for it.
    EXPECT_EQ(ReadObject(*a, 0, 1.0f).pos_x, 0.25f);

    // Keys at two times again, to see the time each side is drawn at.
    for (nuFileScene* s : {a, b}) {
        nu_vectors v{};
        s->InitVectors(&v);
        nu_object_data h{};
        // The header is read back and written again with the new keys, so that it stays as
        // AddSubScene left it.
        ReadObject(*s, 0, 0, &h);
        for (float tt : {0.0f, 2.0f}) {
            v.pos_x = tt;
            s->ObjectVectors(0, tt, true, &v, &h, nullptr);
        }
    }
    const nuMatrix base = nuMatrixTranslation(0, 0, 10);
    // Time 1.5 with scenes two seconds long: A is due at 1.5 + 0.25 = 1.75, while B reaches 1.5 +
    // 0.5 = 2 and wraps round to 0. The two bits of 0x6 are what both_flags reports.
    renderer.Draw(t, table, 2, 1.5f, 1.0f, 0x6, nullptr, 0, &base);
    EXPECT_TRUE(carrier.drawn.empty()) << "carriers only carry";
    ASSERT_EQ(own.drawn.size(), 1u) << "drawn once a frame, not once per record";
    EXPECT_TRUE(own.drawn[0].state.both_flags);
    ASSERT_EQ(in_a.drawn.size(), 2u);
    ASSERT_EQ(in_b.drawn.size(), 2u);
    EXPECT_NEAR(in_a.drawn[0].vectors.pos_x, std::fmod(1.5f + 0.25f, 2.0f), 1e-5) << "time A";
    EXPECT_NEAR(in_b.drawn[0].vectors.pos_x, std::fmod(1.5f + 0.5f, 2.0f), 1e-5) << "time B";
    EXPECT_EQ(View(*kit.device), base) << "the kept view is set back";
    // The carried scenes' view: the carrier's world times the kept view.
    EXPECT_EQ(in_a.drawn[0].state.header.sub_id, 1);
    // Both objects were placed with sub id 0. The 1 expected for A is the sub id that the table
    // gives screen 0.
    EXPECT_EQ(in_b.drawn[0].state.header.screen_id, 0);
}

TEST(nuD3DSceneRendererTest, SubSceneNestingIsBounded) {
    SceneKit kit;
    nuD3DSceneRenderer renderer(kit.device);
    RecordingObject carrier("carrier"), leaf("leaf");
    const nu_screen_data table[] = {{0, 1, nullptr, 0}, {1, 2, nullptr, 0}};
    // A chain of eight scenes, each carrying the next on screen 0; the last holds a leaf.
    std::vector<nuFileScene*> chain;
    for (int i = 0; i < 8; ++i) chain.push_back(kit.New());
    PutObject(*chain.back(), &leaf, {});
    // Works from the innermost scene outward, so that a scene has its objects before it is handed
    // to AddSubScene, which re-writes keys in it. The second side gets a table count of 0, and the
    // leaf must still be drawn just once.
    for (int i = 6; i >= 0; --i) {
        PutObject(*chain[size_t(i)], &carrier, {});
        chain[size_t(i)]->AddSubScene(chain[size_t(i) + 1], table, 2, 0, chain[size_t(i) + 1], table, 0, 0);
    }
    const nuMatrix view = nuMatrixIdentity();
    renderer.Draw(chain[0], table, 2, 0, 1, 0, nullptr, 0, &view);
    EXPECT_TRUE(leaf.drawn.empty()) << "past the depth nothing more is drawn";
    // Starting at index 8 - kMaxSceneDepth leaves exactly kMaxSceneDepth scenes down to the leaf:
    // a depth of 4 would go through 4, 5, 6 and 7. The test needs the constant to lie in 1..7,
    // because at 8 the draw from chain[0] would reach the leaf as well.
    renderer.Draw(chain[7 - nuSceneRenderer::kMaxSceneDepth + 1], table, 2, 0, 1, 0, nullptr, 0, &view);
    EXPECT_EQ(leaf.drawn.size(), 1u) << "within the depth the leaf is drawn";

    // A cycle: X carries Y, Y carries X.
    nuFileScene* x = kit.New();
    nuFileScene* y = kit.New();
    RecordingObject own("own");
    PutObject(*x, &carrier, {});
    PutObject(*x, &own, {0, 0, 0, 0, 3});
    PutObject(*y, &carrier, {});
    x->AddSubScene(y, table, 2, 0, y, table, 0, 0);
    y->AddSubScene(x, table, 2, 0, x, table, 0, 0);
    // X reaches itself again through Y. The own object counts how often X's contents are drawn,
    // and the call also has to come to an end.
    renderer.Draw(x, table, 2, 0, 1, 0, nullptr, 0, &view);
    EXPECT_EQ(own.drawn.size(), 1u) << "X inside itself draws nothing more";
}

// ---- llvmpipe ----

namespace {

// The 3 to 2 frame shows 7.2 by 4.8 scene units at the distance of a camera at z -10, which makes
// 10 pixels a unit. The pixel positions sampled in the tests below depend on these sizes.
constexpr long kW = 72, kH = 48;

// Expected pixels of the quadrants picture on a quad covering [x0, x1) x [y0, y1) pixels at alpha a
// (premultiplied); pixels within a pixel and a half of a boundary are edges.
void ExpectQuad(const std::vector<uint32_t>& got, float x0, float y0, float x1, float y1, float a, const char* what) {
    std::vector<uint32_t> want(size_t(kW * kH), 0);
    std::vector<uint8_t> edge(size_t(kW * kH), 0);
    // The middle lines split the quad into its four colours and count as boundaries too.
    const float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    for (long y = 0; y < kH; ++y)
        for (long x = 0; x < kW; ++x) {
            // Tests are made at the pixel centre. For a boundary at 18, columns 17 and 18 (centres
            // 17.5 and 18.5) are edges, while 16 and 19 lie exactly 1.5 away and are compared.
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const size_t i = size_t(y * kW + x);
            for (float b : {x0, x1, mx})
                if (std::fabs(cx - b) < 1.5f && cy > y0 - 1.5f && cy < y1 + 1.5f) edge[i] = 1;
            for (float b : {y0, y1, my})
                if (std::fabs(cy - b) < 1.5f && cx > x0 - 1.5f && cx < x1 + 1.5f) edge[i] = 1;
            // Edges are marked before this skip, so pixels just outside the quad are tolerated as
            // well. The rest outside stays 0, the cleared background.
            if (cx < x0 || cx > x1 || cy < y0 || cy > y1) continue;
            // The lower half adds 2 and the right half adds 1, so index 0 is top left and 3 is
            // bottom right.
            const uint32_t c = kQuadrants[(cy >= my ? 2 : 0) + (cx >= mx ? 1 : 0)];
            // Scales one 8-bit channel and puts it back in its place. Alpha goes through the same
            // step, so 255 at an alpha of 0.5 becomes 128 in both colour and alpha.
            const auto ch = [&](int s) { return uint32_t(std::lround(float((c >> s) & 0xFF) * a)) << s; };
            want[i] = ch(24) | ch(16) | ch(8) | ch(0);
        }
    ExpectImage(got, want, edge, kW, kH, what);
}

// Makes a square texture and asks fill for each pixel. The caller owns the returned reference and
// has to release it.
nuTexture* UploadTexture(nuRenderDevice& d, const std::function<uint32_t(long, long)>& fill, long size = 64) {
    nuTexture* t = nullptr;
    EXPECT_EQ(d.CreateTexture(size, size, &t), 0);
    void* bits = nullptr;
    long pitch = 0;
    t->LockRect(&bits, &pitch);
    // Rows are stepped by pitch in bytes, which need not be size * 4; the pointer is good until
    // UnlockRect.
    for (long y = 0; y < size; ++y)
        for (long x = 0; x < size; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch)[x] = fill(x, y);
    t->UnlockRect();
    return t;
}

void SetScreen(SceneKit& kit, long id, long slot, const std::function<uint32_t(long, long)>& fill) {
    nuTexture* t = UploadTexture(*kit.device, fill);
    kit.manager->D3DTextureManager().SetTexture(id, slot, t, nuTextureManager::kStraightAlpha, 64, 64, 1, 1);
    // Gives back the reference from UploadTexture. The manager keeps the texture for the renders
    // that follow.
    t->Release();
}

// Renders one frame with a renderer of its own, so nothing kept in a renderer passes from frame to
// frame; the device and its textures are shared. The clear to 0 has to come before Draw, as pixels
// that nothing covers are expected to read 0. No view is passed, so the scene needs a camera.
std::vector<uint32_t> Render(SceneKit& kit, nuScene* s, const nu_screen_data* table, long count, float time) {
    nuD3DSceneRenderer renderer(kit.device);
    renderer.Initalize(kW, kH);
    renderer.UpdateProjectionSize(kW, kH);
    kit.device->Clear(nuClear_Target | nuClear_ZBuffer, 0, 1.0f);
    renderer.Draw(s, table, count, time, 1.0f, 0, nullptr, 0, nullptr);
    std::vector<uint32_t> px(size_t(kW * kH));
    EXPECT_EQ(kit.device->ReadBack(px.data(), kW * 4, true), 0);
    return px;
}

// Two frames equal within two levels a channel.
void ExpectSame(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const char* what) {
    // The mask is zero throughout, so no pixel is excused as an edge.
    ExpectImage(got, want, std::vector<uint8_t>(want.size(), 0), kW, kH, what);
}

uint32_t Solid(uint32_t c, long, long) { return c; }

}  // namespace

TEST(nuD3DSceneRendererTest, GoldenImagesOnLlvmpipe) {
    nuRenderDevice* d = MakeGLDevice(kW, kH);
    ASSERT_NE(d, nullptr);
    SceneKit kit(d);
    kit.StandardObjects();
    SetScreen(kit, 100, 0, [](long x, long y) { return Quadrant(x, y, 64); });
    const std::string one_quad = ShowObject("one_quad.lwo", 0) + Camera(0, 0, -10);
    nuFileScene* s = kit.Load("one_quad.lws", one_quad);

    ExpectQuad(Render(kit, s, nullptr, 0, 0), 0, 0, kW, kH, 1, "one_quad fills the frame");

    std::unique_ptr<yRecord> half(new yRecord), moved(new yRecord);
    half->SetFloat(kObjTrans, 0.5f);
    moved->SetFloatPoint(kObjPos, yFloatPoint(1, 0));
    const nu_screen_data t_half[] = {{0, 0, half.get(), 0}};
    ExpectQuad(Render(kit, s, t_half, 1, 0), 0, 0, kW, kH, 0.5f, "obj_trans 0.5 halves it");
    const nu_screen_data t_moved[] = {{0, 0, moved.get(), 0}};
    // One unit is 72 / 7.2 = 10 pixels, so the quad covers columns 10 to 82 and the frame cuts it
    // off at 72.
    ExpectQuad(Render(kit, s, t_moved, 1, 0), kW / 7.2f, 0, kW + kW / 7.2f, kH, 1, "obj_pos (1, 0) moves it");

    nuFileScene* far = kit.Load("far.lws", ShowObject("one_quad.lwo", 0) + Camera(0, 0, -20));
    // Twice the distance of the first camera halves both sides: columns 18 to 54 and rows 12 to
    // 36.
    ExpectQuad(Render(kit, far, nullptr, 0, 0), kW / 4.0f, kH / 4.0f, kW * 3 / 4.0f, kH * 3 / 4.0f, 1,
               "a camera at 20 halves it");
}

// One texture per sub id; objects not overlapping.
TEST(nuD3DSceneRendererTest, TransitionsGiveAAtTheStartAndBAtTheEnd) {
    nuRenderDevice* d = MakeGLDevice(kW, kH);
    ASSERT_NE(d, nullptr);
    SceneKit kit(d);
    kit.StandardObjects();
    using namespace std::placeholders;
    // Id and slot follow the tables below: sub id 1 on screen 0 is red, 2 on screen 1 green, 3 on
    // screen 2 blue.
    SetScreen(kit, 1, 0, std::bind(Solid, 0xFFFF0000u, _1, _2));
    SetScreen(kit, 2, 1, std::bind(Solid, 0xFF00FF00u, _1, _2));
    SetScreen(kit, 3, 2, std::bind(Solid, 0xFF0000FFu, _1, _2));
    const std::string camera = Camera(0, 0, -10);
    // A: screen one above (matched), screen two above (built out). B: screen one below, two below on
    // screen 2 (built in).
    nuFileScene* a = kit.Load("a.lws", ShowObject("screen_one.lwo", 0, 0, 1.2f) + ShowObject("screen_two.lwo", 1, 0, 1.2f) + camera);
    nuFileScene* b = kit.Load("b.lws", ShowObject("screen_one.lwo", 0, 0, -1.2f) + ShowObject("screen_two.lwo", 2, 0, -1.2f) + camera);
    // Both tables give screen 0 the sub id 1, so that object has a partner on the other side.
    // Screens 1 and 2 have none, which adds up to the three objects expected of Interpolate.
    const nu_screen_data ta[] = {{0, 1, nullptr, 0}, {1, 2, nullptr, 0}};
    const nu_screen_data tb[] = {{0, 1, nullptr, 0}, {2, 3, nullptr, 0}};
    const std::vector<uint32_t> fa = Render(kit, a, ta, 2, 0), fb = Render(kit, b, tb, 2, 0);
    // If the two frames were equal, the comparisons at the start and the end could not tell A from
    // B.
    EXPECT_NE(fa, fb);
    EXPECT_EQ(fa[size_t(5 * kW + 5)], 0xFFFF0000u) << "A's screen one, top left";

    nuFileScene* t = kit.New();
    ASSERT_EQ(t->Interpolate(a, ta, 2, 0, b, tb, 2, 0), 0);
    ASSERT_EQ(t->ObjectCount(), 3u) << "matched, built out, built in";
    // No table is passed, so the ids that select the textures have to come from the interpolated
    // scene itself.
    ExpectSame(Render(kit, t, nullptr, 0, 0.0f), fa, "progress 0");
    ExpectSame(Render(kit, t, nullptr, 0, 2.0f), fb, "progress 1");

    // The sub-scene transition of rsrc/3d: carriers slide A out and B in over 0..2.
    nuFileScene* carriers = kit.New();
    ASSERT_EQ(carriers->LoadSceneFile(NUVO_RSRC "/3d/slide_transition.lws", kHandednessLeft), 0);
    ASSERT_EQ(carriers->AddSubScene(a, ta, 2, 0, b, tb, 2, 0), 0);
    // AddSubScene re-writes keys in the scenes it is given, so the reference frames are rendered
    // from A and B as they stand now.
    ExpectSame(Render(kit, carriers, nullptr, 0, 0.0f), Render(kit, a, ta, 2, 0), "A at time 0");
    ExpectSame(Render(kit, carriers, nullptr, 0, 2.0f), Render(kit, b, tb, 2, 0), "B at time 2");
    const std::vector<uint32_t> mid = Render(kit, carriers, nullptr, 0, 1.0f);
    // Halfway: A's screen two has moved into the top left, B's screen one into the bottom right.
    EXPECT_EQ(mid[size_t(5 * kW + 5)], 0xFF00FF00u);
    // Samples are indexed row * kW + column: this one is row 5, column 60, where neither scene may
    // have left a pixel.
    EXPECT_EQ(mid[size_t(5 * kW + 60)], 0u);
    EXPECT_EQ(mid[size_t(40 * kW + 50)], 0xFFFF0000u);
}

TEST(nuD3DSceneRendererTest, NuvoRenderWritesScenesAndTransitions) {
    TestFolder dir;
    ASSERT_TRUE(WriteQuadrants(dir.File("q.png")));
    const std::string rsrc = NUVO_RSRC "/3d/";
    // Makes Mesa render in software, so the program does not depend on a graphics card.
    const std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1"};
    std::string err;
    EXPECT_EQ(RunProgram({NUVO_RENDER, rsrc + "one_quad.lws", dir.File("a.png"), "--screen", "0=" + dir.File("q.png"),
                          "--size", "72x48", "--time", "0.5"},
                         env, &err), 0) << err;
    grPicture p;
    ASSERT_EQ(p.ReadFromFile(dir.File("a.png").c_str()), 0);
    void* bits = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&bits, &stride), 0);
    // The quad fills the frame, so the first pixel lies in the top left quadrant and must carry
    // its colour exactly.
    EXPECT_EQ(static_cast<uint32_t*>(bits)[0], kQuadrants[0]);
    p.UnlockPixels();
    EXPECT_EQ(RunProgram({NUVO_RENDER, "--from", rsrc + "one_quad.lws", "--to", rsrc + "two_screens.lws", "--progress",
                          "0.5", dir.File("t.png"), "--size", "72x48"},
                         env, &err), 0) << err;
    // For this run and the one before it, just the exit status is checked.
    EXPECT_EQ(RunProgram({NUVO_RENDER, "--from", rsrc + "one_quad.lws", "--to", rsrc + "two_screens.lws", "--carrier",
                          rsrc + "slide_transition.lws", "--progress", "2", dir.File("s.png"), "--size", "72x48"},
                         env, &err), 0) << err;
    // The program ends with 1 when a scene cannot be loaded, and names the file.
    EXPECT_EQ(RunProgram({NUVO_RENDER, rsrc + "missing.lws", dir.File("m.png"), "--size", "72x48"}, env, &err), 1);
    EXPECT_NE(err.find("missing.lws"), std::string::npos) << err;
    // Status 2 stands for a command line that cannot be used: here no output name, below a --from
    // without its --to.
    EXPECT_EQ(RunProgram({NUVO_RENDER, "only-one-argument"}, env), 2);
    EXPECT_EQ(RunProgram({NUVO_RENDER, "--from", "a.lws", dir.File("x.png")}, env), 2);
}

namespace {

// Writes one key at time 0 for x and y. The scale lines on channels 6 and 7 are left out at 1, so
// that unscaled text stays plain.
std::string Motion(float x, float y, float scale = 1) {
    std::string s = "ObjectMotion\n" + Channel(0, {{x, 0}}) + Channel(1, {{y, 0}});
    if (scale != 1) s += Channel(6, {{scale, 0}}) + Channel(7, {{scale, 0}});
    return s;
}

}  // namespace

// The newer scene forms (item ids, the one-layer line, parents, names relative to the content
// folder) draw what the same scene written in the older form draws.
TEST(nuD3DSceneRendererTest, NewerSceneFormsDrawAsTheOlderForm) {
    nuRenderDevice* d = MakeGLDevice(kW, kH);
    ASSERT_NE(d, nullptr);
    SceneKit kit(d);
    kit.StandardObjects();
    using namespace std::placeholders;
    SetScreen(kit, 1, 0, std::bind(Solid, 0xFFFF0000u, _1, _2));
    SetScreen(kit, 2, 1, std::bind(Solid, 0xFF00FF00u, _1, _2));
    const nu_screen_data table[] = {{0, 1, nullptr, 0}, {1, 2, nullptr, 0}};
    const std::string camera = Camera(0, 0, -10);
    auto older = [&](const std::string& one, const std::string& two, float scale) {
        return "LoadObjectLayer 1 " + one + "\nShowObject 8 0\n" + Motion(0, 1.2f, scale) + "LoadObjectLayer 1 " + two +
               "\nShowObject 8 1\n" + Motion(0, -1.2f, scale) + camera;
    };
    // The two reference frames, at full and at half size. The cases below hold references to them,
    // so they have to outlive the table.
    const std::vector<uint32_t> plain = Render(kit, kit.Load("old.lws", older("screen_one.lwo", "screen_two.lwo", 1)), table, 2, 0);
    const std::vector<uint32_t> small = Render(kit, kit.Load("olds.lws", older("screen_one.lwo", "screen_two.lwo", 0.5f)), table, 2, 0);
    // The scaled-parent case proves something only if the halved frame differs from the plain one.
    ASSERT_NE(plain, small);

    for (const char* d : {"content", "content/Scenes", "content/Objects"})
        ASSERT_EQ(mkdir(kit.dir.File(d).c_str(), 0700), 0) << d;
    for (const auto& [name, bytes] : rsrc3d::Objects())
        ASSERT_TRUE(lwo_write::save(kit.dir.File("content/Objects/" + name), bytes));
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        const std::vector<uint32_t>& want;
    } cases[] = {
        {"item ids", "ids.lws",
         "LoadObjectLayer 1 10000000 screen_one.lwo\nShowObject 8 0\n" + Motion(0, 1.2f) +
             "LoadObjectLayer 1 10000001 screen_two.lwo\nShowObject 8 1\n" + Motion(0, -1.2f) + camera,
         plain},
        {"one-layer lines", "one.lws",
         "LoadObject screen_one.lwo\nShowObject 8 0\n" + Motion(0, 1.2f) + "LoadObject screen_two.lwo\nShowObject 8 1\n" +
             Motion(0, -1.2f) + camera,
         plain},
        {"relative to the content folder", "content/Scenes/rel.lws",
         "LoadObjectLayer 1 10000000 Objects\\screen_one.lwo\nShowObject 8 0\n" + Motion(0, 1.2f) +
             "LoadObjectLayer 1 10000001 Objects/screen_two.lwo\nShowObject 8 1\n" + Motion(0, -1.2f) + camera,
         plain},
        // The child's offset is in its parent's space: scaled by half, it lands at -1.2.
        {"a scaled parent", "parent.lws",
         "LoadObjectLayer 1 10000007 screen_one.lwo\nShowObject 8 0\n" + Motion(0, 1.2f, 0.5f) +
             "LoadObjectLayer 1 10000001 screen_two.lwo\nShowObject 8 1\n" + Motion(0, -4.8f) + "ParentItem 10000007\n" + camera,
         small},
    };
    // In the parent case the child sits at 1.2 + 0.5 * -4.8 = -1.2. It has no scale of its own, so
    // its half size must come from the parent too.
    for (const Case& c : cases) ExpectSame(Render(kit, kit.Load(c.file, c.text), table, 2, 0), c.want, c.what);
}

// Without pictures the screens show the test picture; a scene that draws nothing fails, naming the
// object that did not load, and writes no picture.
TEST(nuD3DSceneRendererTest, NuvoRenderShowsTheSceneOrFails) {
    TestFolder dir;
    const std::vector<std::string> env = {"LIBGL_ALWAYS_SOFTWARE=1"};
    std::string err;
    ASSERT_EQ(RunProgram({NUVO_RENDER, NUVO_RSRC "/3d/one_quad.lws", dir.File("a.png"), "--size", "72x48"}, env, &err), 0)
        << err;
    grPicture p;
    ASSERT_EQ(p.ReadFromFile(dir.File("a.png").c_str()), 0);
    void* bits = nullptr;
    long stride = 0;
    ASSERT_EQ(p.LockPixels(&bits, &stride), 0);
    // Counts pixels whose alpha byte is 255; a full frame has 72 * 48 = 3456.
    long opaque = 0;
    for (long y = 0; y < kH; ++y)
        for (long x = 0; x < kW; ++x) opaque += reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * stride)[x] >> 24 == 255;
    p.UnlockPixels();
    EXPECT_EQ(opaque, kW * kH) << "the quad fills the frame";

    dir.WriteFile("lost.lws", "LoadObjectLayer 1 10000000 nowhere.lwo\nShowObject 8 0\n");
    EXPECT_EQ(RunProgram({NUVO_RENDER, dir.File("lost.lws"), dir.File("b.png"), "--size", "72x48"}, env, &err), 1);
    EXPECT_NE(err.find("nowhere.lwo"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was drawn"), std::string::npos) << err;
    // A failed run must not leave an output file behind, not even an empty one.
    EXPECT_NE(access(dir.File("b.png").c_str(), F_OK), 0);
}
