/*
 * Fills one scene from two others and samples the result. Objects are placed by a helper, merged
 * by Interpolate or AddSubScene, then read at times from 0, scene A's end, to 2, scene B's end.
 * Interpolate pairs objects by wanted sub id and builds the unpaired but listed ones in or out.
 * AddSubScene instead records both scenes and pins A's objects to their table entries. The tables
 * map screen ids to sub ids and settings records.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "nuObjectSettings.h"
#include "nu_scene.h"
#include "yRecord.h"

namespace {

// An object with a header and a pose (position x, y, opacity) written at time 0.
long Put(nuScene& s, nuObject* o, int32_t screen, int32_t sub, float x, float y = 0, float opacity = 1) {
    const long i = s.AddObject(o);
    nu_vectors v{};
    s.InitVectors(&v);
    v.pos_x = x;
    v.pos_y = y;
    v.pos_z = 0;
    v.opacity = opacity;
    // Filled by position, with sub before screen, the reverse of the parameter order; swapping
    // them would still compile.
    nu_object_data h{0, 720, 480, sub, screen};
    s.ObjectVectors(i, 0.0f, true, &v, &h, nullptr);
    return i;
}

// The caller owns the returned record. The default directions 340 are 256 + 64 + 16 + 4, up,
// right, left and down together, which cancel out; effect 2 is the fade.
yRecord* Settings(float trans, yRect build = yRect(340, 340, 2, 2)) {
    auto* r = new yRecord;
    r->SetFloat(kObjTrans, trans);
    r->SetRect(kObjBuildInOut, build);
    return r;
}

}  // namespace

// One scene may serve as both A and B, and null tables are accepted with count 0. Asking for an
// index past the last sub-scene gives -1, even with null out-pointers.
TEST(nuSceneTest, BaseOperations) {
    SceneKit kit;
    nuFileScene* t = kit.New();
    nuFileScene* a = kit.New();
    EXPECT_FALSE(t->IsSubSceneTransition());
    EXPECT_EQ(t->SubSceneInfo(0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(t->ReferenceObject(nullptr), 0);
    RecordingObject loose("loose");
    EXPECT_EQ(t->ReferenceObject(&loose), -1);
    EXPECT_EQ(&t->ObjectManager(), kit.manager);
    EXPECT_EQ(&t->TextureManager(), &kit.manager->TextureManager());

    ASSERT_EQ(t->AddSubScene(a, nullptr, 0, 0.5f, a, nullptr, 0, 1.5f), 0);
    EXPECT_TRUE(t->IsSubSceneTransition());
    nuScene* ra = nullptr;
    nuScene* rb = nullptr;
    float ta = 0, tb = 0;
    EXPECT_EQ(t->SubSceneInfo(0, &ra, &rb, &ta, &tb), 0);
    EXPECT_EQ(ra, a);
    EXPECT_EQ(ta, 0.5f);
    EXPECT_EQ(tb, 1.5f);
    EXPECT_EQ(t->SubSceneInfo(1, &ra, &rb, &ta, &tb), -1);
}

// A scene that is its own A or B would grow while its own objects are read.
TEST(nuSceneTest, SelfAndNullScenesAreRefused) {
    SceneKit kit;
    nuFileScene* t = kit.New();
    nuFileScene* a = kit.New();
    RecordingObject o("o");
    Put(*t, &o, 0, 1, 0);
    const nu_screen_data table[] = {{0, 1, nullptr, 0}};
    EXPECT_EQ(t->Interpolate(t, table, 1, 0, a, table, 1, 0), -1);
    EXPECT_EQ(t->Interpolate(a, table, 1, 0, t, table, 1, 0), -1);
    EXPECT_EQ(t->Interpolate(nullptr, table, 1, 0, a, table, 1, 0), -1);
    EXPECT_EQ(t->AddSubScene(t, table, 1, 0, a, table, 1, 0), -1);
    EXPECT_EQ(t->AddSubScene(a, table, 1, 0, nullptr, table, 1, 0), -1);
    // Refusal comes before any change: the object placed above is still alone and no transition
    // was recorded.
    EXPECT_EQ(t->ObjectCount(), 1u);
    EXPECT_EQ(t->InterpolationCount(), 0);
    EXPECT_FALSE(t->IsSubSceneTransition());
}

TEST(nuSceneTest, MatchedObjectsMoveFromAToBWithTheirScreenSettings) {
    SceneKit kit;
    nuFileScene* a = kit.New();
    nuFileScene* b = kit.New();
    RecordingObject oa("a"), ob("b");
    Put(*a, &oa, 0, 0, -2.0f, 1.0f);
    Put(*b, &ob, 3, 0, 2.0f, -1.0f);
    // Three different values show which record was applied; 0.25 at time 0 would mean A's second
    // entry won.
    std::unique_ptr<yRecord> first(Settings(0.5f)), second(Settings(0.25f)), in_b(Settings(0.8f));
    // A's lookup takes the first entry of screen 0 (no entry has sub id 0).
    const nu_screen_data ta[] = {{0, 5, first.get(), 0}, {0, 6, second.get(), 0}};
    // The screens differ, 0 in A and 3 in B, but both tables give sub id 5, and that makes the
    // pair.
    const nu_screen_data tb[] = {{3, 5, in_b.get(), 0}};
    nuFileScene* t = kit.New();
    ASSERT_EQ(t->Interpolate(a, ta, 2, 0.0f, b, tb, 1, 0.0f), 0);
    EXPECT_EQ(t->InterpolationCount(), 1);
    ASSERT_EQ(t->ObjectCount(), 1u);
    EXPECT_EQ(t->ObjectAt(0), &ob) << "B's object";
    nu_object_data h{};
    const nu_vectors v0 = ReadObject(*t, 0, 0.0f, &h);
    EXPECT_EQ(h.screen_id, 3);
    EXPECT_EQ(h.sub_id, 5);
    EXPECT_EQ(v0.pos_x, -2.0f);
    EXPECT_EQ(v0.opacity, 0.5f) << "the first entry's settings";
    const nu_vectors v2 = ReadObject(*t, 0, 2.0f);
    EXPECT_EQ(v2.pos_x, 2.0f);
    EXPECT_FLOAT_EQ(v2.opacity, 0.8f);
    // Progress 0.5: the mean pose.
    const nu_vectors v1 = ReadObject(*t, 0, 1.0f);
    EXPECT_NEAR(v1.pos_x, 0.0f, 1e-5);
    EXPECT_NEAR(v1.pos_y, 0.0f, 1e-5);
    EXPECT_NEAR(v1.opacity, 0.65f, 1e-5);
    // Settings given to T change nothing: its counter is above 0.
    EXPECT_NEAR(ReadObject(*t, 0, 1.0f, nullptr, first.get()).opacity, 0.65f, 1e-5);
    // Camera and ambient light from A at 0 and B at 2.
    nu_vectors cam{};
    t->CameraVectors(1.0f, false, &cam);
    EXPECT_EQ(cam.pos_z, -10.0f);
}

TEST(nuSceneTest, SameWantedSubIdsMatchInOrderAndUnlistedObjectsAreLeftOut) {
    SceneKit kit;
    nuFileScene* a = kit.New();
    nuFileScene* b = kit.New();
    RecordingObject a0("a0"), a1("a1"), a2("a2"), b0("b0"), b1("b1"), b2("b2");
    Put(*a, &a0, 0, 7, 1);
    Put(*a, &a1, 1, 7, 2);
    Put(*a, &a2, 4, 0, 3);   // no entry for screen 4
    Put(*b, &b0, 0, 9, 10);  // another sub id: built in
    Put(*b, &b1, 0, 0, 20);
    Put(*b, &b2, 1, 0, 30);
    // An object's own nonzero sub id wins over the table's, so a0 and a1 are matched as 7 although
    // their entries say 1. b1 and b2 were put with 0 and take 7 from B's table.
    const nu_screen_data ta[] = {{0, 1, nullptr, 0}, {1, 1, nullptr, 0}};
    const nu_screen_data tb[] = {{0, 7, nullptr, 0}, {1, 7, nullptr, 0}, {0, 9, nullptr, 0}};
    nuFileScene* t = kit.New();
    t->Interpolate(a, ta, 2, 0, b, tb, 3, 0);
    // a0 -> b1 and a1 -> b2 (the first unmatched with sub 7), then b0 built in.
    ASSERT_EQ(t->ObjectCount(), 3u);
    // The pairs come first and the build follows; a2 adds no fourth object.
    EXPECT_EQ(t->ObjectAt(0), &b1);
    EXPECT_EQ(ReadObject(*t, 0, 0).pos_x, 1.0f);
    EXPECT_EQ(ReadObject(*t, 0, 2).pos_x, 20.0f);
    EXPECT_EQ(t->ObjectAt(1), &b2);
    EXPECT_EQ(ReadObject(*t, 1, 0).pos_x, 2.0f);
    EXPECT_EQ(t->ObjectAt(2), &b0);
    nu_object_data h{};
    ReadObject(*t, 2, 0, &h);
    EXPECT_EQ(h.sub_id, 9);
}

TEST(nuSceneTest, LightsPairByIndex) {
    SceneKit kit;
    nuFileScene* a = kit.Load("a.lws", "AddLight\nLightType 1\nLightIntensity 2\nAddLight\nLightType 2\n");
    nuFileScene* b = kit.Load("b.lws", "AddLight\nLightType 0\nLightIntensity 4\n");
    nuFileScene* t = kit.New();
    t->Interpolate(a, nullptr, 0, 0, b, nullptr, 0, 0);
    // The default light of a new scene and one pair; A's second light has no partner.
    ASSERT_EQ(t->LightCount(), 2u);
    nu_light_data l{};
    nu_vectors v{};
    // Index 1, because t's own light holds index 0. The read is at A's end, yet gives B's
    // intensity 4 and not A's 2: this data does not follow the time.
    t->LightVectors(1, 0, false, &v, &l);
    EXPECT_EQ(l.type, kLightDistant) << "the data written last (B's) stays";
    EXPECT_EQ(l.intensity, 4.0f);
}

// Build-in and build-out, by obj_build_in_out (in-direction, out-direction, in-effects, out-effects).
TEST(nuSceneTest, BuildsTable) {
    // A slide covers twice the frame size plus half the object's extent. From the left that is 2 *
    // 7.2 + 1.5 = 15.9, so x starts at 1 - 15.9 = -14.9 and a plain slide has reached -6.95 at
    // time 1.
    const float W = 7.2f, H = 4.8f, half_w = 1.5f, half_h = 0.5f;
    // In the effect words 2 fades, 4 turns by 15, 8 doubles the scale and 16 eases. The turn is
    // positive from the right (64) and negative from the left (16). Opposite directions cancel, as
    // in 256 | 4.
    struct Case {
        const char* name;
        bool in;                // the object is only in B (else only in A)
        yRect words;
        bool settings = true;   // false: no record (the default)
        // The built pose (at 0 for build-in, at 2 for build-out), the middle (time 1) x and opacity.
        float x, y, opacity, scale, rot_z, mid_x, mid_opacity;
    } cases[] = {
        {"default build-in fades in where it stands", true, {}, false, 1, 1, 0, 1, 0, 1, 0.5f},
        {"340 moves nothing and fades", true, yRect(340, 340, 2, 2), true, 1, 1, 0, 1, 0, 1, 0.5f},
        {"slide in from the left, plain", true, yRect(16, 340, 0, 0), true, 1 - 2 * W - half_w, 1, 1, 1, 0,
         1 - (2 * W + half_w) / 2, 1},
        {"slide in from the left, eased: 7/8 at the middle", true, yRect(16, 340, 16, 0), true, 1 - 2 * W - half_w, 1, 1,
         1, 0, 1 - (2 * W + half_w) / 8, 1},
        {"from the right, doubled and turned", true, yRect(64, 0, 8 | 4, 0), true, 1 + half_w + 2 * W, 1, 1, 2, 15,
         1 + (half_w + 2 * W) / 2, 1},
        {"turned the other way with direction 16", true, yRect(16, 0, 4, 0), true, 1 - 2 * W - half_w, 1, 1, 1, -15,
         1 - (2 * W + half_w) / 2, 1},
        {"up and down add up", true, yRect(256 | 4, 0, 0, 0), true, 1, 1, 1, 1, 0, 1, 1},
        {"up alone", true, yRect(256, 0, 0, 0), true, 1, 1 + half_h + 2 * H, 1, 1, 0, 1, 1},
        {"default build-out fades out", false, {}, false, 1, 1, 0, 1, 0, 1, 0.5f},
        {"out to the right, eased: 1/8 at the middle", false, yRect(0, 64, 0, 16), true, 1 + half_w + 2 * W, 1, 1, 1, 0,
         1 + (half_w + 2 * W) / 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneKit kit;
        nuFileScene* a = kit.New();
        nuFileScene* b = kit.New();
        RecordingObject o("o", half_w, half_h);
        // Present in just one scene, the object finds no partner and has to be built: in when it
        // is B's, out when it is A's.
        Put(c.in ? *b : *a, &o, 0, 0, 1, 1);
        std::unique_ptr<yRecord> r(new yRecord);
        r->SetRect(kObjBuildInOut, c.words);
        // A null record still lists the screen, which keeps the object and selects the default
        // fade; without an entry it would be left out.
        const nu_screen_data table[] = {{0, 2, c.settings ? r.get() : nullptr, 0}};
        nuFileScene* t = kit.New();
        t->Interpolate(a, table, 1, 0, b, table, 1, 0);
        ASSERT_EQ(t->ObjectCount(), 1u);
        nu_object_data h{};
        const nu_vectors built = ReadObject(*t, 0, c.in ? 0.0f : 2.0f, &h);
        const nu_vectors still = ReadObject(*t, 0, c.in ? 2.0f : 0.0f);
        EXPECT_EQ(h.sub_id, 2);
        EXPECT_NEAR(built.pos_x, c.x, 1e-4);
        EXPECT_NEAR(built.pos_y, c.y, 1e-4);
        EXPECT_EQ(built.opacity, c.opacity);
        EXPECT_EQ(built.scale_x, c.scale);
        EXPECT_EQ(built.scale_y, c.scale);
        EXPECT_EQ(built.rot_z, c.rot_z);
        EXPECT_EQ(still.pos_x, 1.0f);
        EXPECT_EQ(still.opacity, 1.0f);
        // Easing shows only between the ends. An eased build-in has 15.9 / 8 = 1.9875 left to go
        // here, so x = -0.9875.
        const nu_vectors mid = ReadObject(*t, 0, 1.0f);
        EXPECT_NEAR(mid.pos_x, c.mid_x, 1e-4);
        EXPECT_NEAR(mid.opacity, c.mid_opacity, 1e-5) << "opacity is never eased";
    }
}

TEST(nuSceneTest, EasingEvaluators) {
    const nu_plain_evaluator identity = [](void*, long, float time, float) { return time; };
    // With p = t / 2, build-in follows 2 * (1 - (1 - p)^3) and build-out 2 * p^3. At t = 0.5, p is
    // 0.25, which gives 1.15625 and 0.03125. The identity evaluator makes each result the eased
    // time itself.
    const std::array<float, 3> cases[] = {{0, 0, 0}, {1, 1.75f, 0.25f}, {2, 2, 2}, {0.5f, 2 * (1 - 0.421875f), 2 * 0.015625f}};
    for (const auto& [t, in, out] : cases) {
        EXPECT_FLOAT_EQ(nuScene::BuildInEvaluator(nullptr, identity, 0, t, 0), in) << t;
        EXPECT_FLOAT_EQ(nuScene::BuildOutEvaluator(nullptr, identity, 0, t, 0), out) << t;
    }
}

TEST(nuSceneTest, SubScenePinningTable) {
    SceneKit kit;
    nuFileScene* a = kit.New();
    nuFileScene* b = kit.New();
    RecordingObject o("o");
    std::unique_ptr<yRecord> half(Settings(0.5f)), quarter(Settings(0.25f));
    // Screen ids of A's objects are positions in A's table.
    Put(*a, &o, 0, 0, 1);   // entry 0 = screen 2: record of (2, sub 0) = quarter; sub id of entry 2
    Put(*a, &o, 1, 0, 2);   // entry 1 = screen 9: not below the count, keeps entry 1's own sub id
    Put(*a, &o, 5, 0, 3);   // not below the clamped count 5: untouched
    Put(*a, &o, -1, 0, 4);  // negative: untouched
    // For the first object, entry 0 names screen 2, so the sub id comes from entry 2 and is 13.
    // The record is searched by screen 2 and the object's own sub id 0, which finds 0.25 in entry
    // 3, not 0.5. Without the clamp, the last entry would give the third object sub id 15.
    const nu_screen_data ta[] = {{2, 11, half.get(), 0}, {9, 12, nullptr, 0}, {2, 13, nullptr, 0},
                                 {2, 0, quarter.get(), 0}, {4, 14, nullptr, 0}, {5, 15, nullptr, 0}};
    Put(*b, &o, 0, 0, 9);
    nuFileScene* t = kit.New();
    // B claims three entries but has no table, so its count must become 0 before anything indexes
    // it.
    ASSERT_EQ(t->AddSubScene(a, ta, 6, 0.0f, b, nullptr, 3, 0.0f), 0);
    const nu_subscene_record* r = t->SubSceneRecord(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->a_count, 5) << "clamped";
    EXPECT_EQ(r->b_count, 0) << "no table";

    struct Want {
        int32_t screen, sub;
        float opacity;
    } want[] = {{2, 13, 0.25f}, {9, 12, 1.0f}, {5, 0, 1.0f}, {-1, 0, 1.0f}};
    // The reads go to a, not t, because pinning changes the source scene itself. Rows follow the
    // order of the Put calls.
    for (long i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        nu_object_data h{};
        const nu_vectors v0 = ReadObject(*a, i, 0.0f, &h);
        EXPECT_EQ(h.screen_id, want[i].screen);
        EXPECT_EQ(h.sub_id, want[i].sub);
        EXPECT_EQ(v0.opacity, want[i].opacity);
        EXPECT_EQ(ReadObject(*a, i, 2.0f).pos_x, v0.pos_x) << "held still through 0..2";
        EXPECT_EQ(ReadObject(*a, i, 2.0f).opacity, v0.opacity);
    }
    nu_object_data h{};
    ReadObject(*b, 0, 0, &h);
    EXPECT_EQ(h.screen_id, 0) << "B without a table is not pinned";
}
