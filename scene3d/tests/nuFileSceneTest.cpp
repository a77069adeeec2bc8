/*
 * Exercises a file scene through its timed read and write calls. A test gets a scene from
 * SceneKit, stores vectors at chosen times by passing true, then reads them back at the same or
 * other times by passing false. Lower down, the static item-record functions are driven directly,
 * so key lists, channel numbers and limits can be checked without a scene around them. Records
 * made that way are released by the test itself. The last test follows one object's reference
 * count through adding, copying and removing, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nuObjectSettings.h"
#include "nu_scene.h"
#include "yRecord.h"

namespace {

// Gives field i the value base + i, so two swapped fields show up as wrong numbers: in Pose(10)
// field 3 is 13 and field 4 is 14. It relies on nu_vectors starting with 17 floats laid out
// without gaps.
nu_vectors Pose(float base) {
    nu_vectors v;
    float* f = reinterpret_cast<float*>(&v);
    for (int i = 0; i < 17; ++i) f[i] = base + float(i);
    return v;
}

// The pointer looks into the vector passed in, so it must not be kept longer than that vector.
const float* F(const nu_vectors& v) { return reinterpret_cast<const float*>(&v); }

}  // namespace

TEST(nuFileSceneTest, NewSceneHasCameraAmbientAndOneDistantLight) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    // The scene has not been written to, so the same defaults must come back at the start, at a
    // whole second and far along the time line.
    for (float t : {0.0f, 1.0f, 57.5f}) {
        nu_vectors cam{};
        ASSERT_EQ(s->CameraVectors(t, false, &cam), 0);
        EXPECT_EQ(cam.pos_z, -10.0f);
        EXPECT_EQ(cam.pos_x, 0.0f);
        EXPECT_EQ(cam.scale_x, 1.0f);
        EXPECT_EQ(cam.scale_z, 1.0f);
        EXPECT_EQ(cam.opacity, 1.0f);
        float intensity = 0;
        nu_vector3 colour{};
        ASSERT_EQ(s->AmbientLight(t, false, &intensity, &colour), 0);
        EXPECT_EQ(intensity, 0.25f);
        EXPECT_EQ(colour.x, 1.0f);
        EXPECT_EQ(colour.z, 1.0f);
        nu_vectors lv{};
        nu_light_data light{};
        ASSERT_EQ(s->LightVectors(0, t, false, &lv, &light), 0);
        EXPECT_EQ(light.type, kLightDistant);
        EXPECT_EQ(light.cone_angle, 180.0f);
        EXPECT_EQ(lv.pos_x, -2.0f);
        EXPECT_EQ(lv.pos_y, 2.0f);
        EXPECT_EQ(lv.pos_z, -2.0f);
        EXPECT_FLOAT_EQ(lv.rot_x, 0.6108652f);
        EXPECT_FLOAT_EQ(lv.rot_y, 0.7853982f);
    }
    // A new scene has one light, at index 0. Index 1 must be refused before either output is
    // touched, which is why null pointers can be passed here.
    EXPECT_EQ(s->LightVectors(1, 0, false, nullptr, nullptr), -1);
    EXPECT_FALSE(s->HasObjects());
    EXPECT_FALSE(s->HasCameraTarget());
    EXPECT_FALSE(s->IsLoadedFromFile());
    EXPECT_STREQ(s->ScenePath(), "");
    EXPECT_EQ(s->SceneWidth(), 7.2f);
    EXPECT_EQ(s->SceneHeight(), 4.8f);
}

TEST(nuFileSceneTest, WritesAtZeroAndTwoInterpolateAndResetAfterTheLastKey) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    const nu_vectors a = Pose(0), b = Pose(10);
    // The calls take a pointer to non-const vectors, so the poses go in through a working copy. It
    // is filled again before the second write, and a and b stay intact for the comparisons.
    nu_vectors w = a;
    ASSERT_EQ(s->CameraVectors(0.0f, true, &w), 0);
    w = b;
    ASSERT_EQ(s->CameraVectors(2.0f, true, &w), 0);
    nu_vectors mid{};
    s->CameraVectors(1.0f, false, &mid);
    // Halfway between the keys each field is the mean of both poses: field 0 gives (0 + 10) / 2 =
    // 5, field 16 gives (16 + 26) / 2 = 21.
    for (int i = 0; i < 17; ++i) EXPECT_NEAR(F(mid)[i], (F(a)[i] + F(b)[i]) / 2, 1e-4) << "field " << i;
    nu_vectors after{};
    s->CameraVectors(3.0f, false, &after);
    // Past the last key the result is zero in all 17 fields. That differs from a channel without
    // keys, where fields 6 to 9 read as 1.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(F(after)[i], 0.0f) << "field " << i << " resets, scale and opacity too";
    // Each field keeps its own channel, 3 and 4 crossed included: a write reads back whole.
    nu_vectors back{};
    s->CameraVectors(2.0f, false, &back);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(F(back)[i], F(b)[i]);
}

TEST(nuFileSceneTest, ChannelTableCrossesHeadingAndPitch) {
    // The record belongs to the test and has to go back through FreeItemRecord. FreeItemEnvelopes
    // further down drops the envelopes but leaves the record itself usable.
    nu_item_record* r = nuFileScene::NewItemRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->light.cone_angle, 180.0f);
    nu_vectors v = Pose(0);
    nuFileScene::ItemMotionAtTime(*r, true, v, 0.0f);
    // Channel c holds field: 3 <- rot_y (field 4), 4 <- rot_x (field 3).
    const int field_of_channel[17] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int c = 0; c < 17; ++c)
        EXPECT_EQ(nuFileScene::PlainChannelValue(r, c, 0.0f, -1.0f), float(field_of_channel[c])) << "channel " << c;
    // Defaults of channels without keys.
    nuFileScene::FreeItemEnvelopes(*r);
    // The vectors start at 100 to 116, values that no default has, so a field the read forgot to
    // fill would fail the check below.
    nu_vectors d = Pose(100);
    nuFileScene::ItemMotionAtTime(*r, false, d, 5.0f);
    for (int f = 0; f < 17; ++f) EXPECT_EQ(F(d)[f], (f >= 6 && f <= 9) ? 1.0f : 0.0f) << "field " << f;
    nuFileScene::FreeItemRecord(r);
}

TEST(nuFileSceneTest, EnvelopeKeysTable) {
    // Each case adds its keys in the given order and lists what must remain, sorted by time. In
    // "same time overwrites in place" four keys go in, but the value 5 at time 1 replaces the 2
    // already there, so three are left. Keys with a NaN value or an infinite time leave the list
    // as it was.
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> keys;   // value, time in the order added
        std::vector<std::array<float, 2>> want;   // the list after
    } cases[] = {
        {"in order", {{1, 0}, {2, 1}, {3, 2}}, {{1, 0}, {2, 1}, {3, 2}}},
        {"before the first goes first", {{2, 1}, {1, 0}}, {{1, 0}, {2, 1}}},
        {"between", {{1, 0}, {3, 2}, {2, 1}}, {{1, 0}, {2, 1}, {3, 2}}},
        {"same time overwrites in place", {{1, 0}, {2, 1}, {5, 1}, {3, 2}}, {{1, 0}, {5, 1}, {3, 2}}},
        {"same time as the last", {{1, 0}, {2, 1}, {7, 1}}, {{1, 0}, {7, 1}}},
        {"same time as the first", {{1, 0}, {2, 1}, {7, 0}}, {{7, 0}, {2, 1}}},
        {"NaN value ignored", {{1, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}}, {{1, 0}}},
        {"infinite time ignored", {{1, 0}, {2, std::numeric_limits<float>::infinity()}}, {{1, 0}}},
    };
    for (const Case& c : cases) {
        nu_item_record* r = nuFileScene::NewItemRecord();
        for (const auto& k : c.keys) nuFileScene::AddEnvelopeKey(*r, 5, k[0], k[1], 0, 0, 0, 0, 0, 0);
        std::vector<std::array<float, 2>> got;
        const envelope_key* prev = nullptr;
        // Walks the list forwards while checking the backward links. When the loop ends, prev is
        // the last key reached, which is then compared with the separately stored tail pointer.
        for (const envelope_key* k = r->envelopes[5]->key; k; k = k->next) {
            EXPECT_EQ(k->prev, prev) << c.name;
            prev = k;
            got.push_back({k->value, k->time});
        }
        EXPECT_EQ(got, c.want) << c.name;
        // The count follows the keys in the list, not the calls made: an overwrite or an ignored
        // key must not raise it.
        EXPECT_EQ(r->envelopes[5]->nkeys, int32_t(c.want.size())) << c.name;
        EXPECT_EQ(r->last_keys[5], prev) << c.name << ": the tail is the last key";
        nuFileScene::FreeItemRecord(r);
    }
}

TEST(nuFileSceneTest, ShapesChannelsAndStartTable) {
    nu_item_record* r = nuFileScene::NewItemRecord();
    // Numbers 0 to 4 have a shape of their own. Number 5 gives lwShapeBezier2, and so do the
    // values outside the table, tried here with 6 and -1.
    const std::pair<long, uint32_t> shapes[] = {{0, lwShapeTCB}, {1, lwShapeBezier}, {2, lwShapeHermite},
                                                {3, lwShapeLinear}, {4, lwShapeStep}, {5, lwShapeBezier2},
                                                {6, lwShapeBezier2}, {-1, lwShapeBezier2}};
    float t = 0;
    for (const auto& [n, code] : shapes) {
        // Time moves on by 1 for each key, so the new key goes to the end and last_keys[0] is the
        // one just added. The arguments 4 and 5 land in param[0] and param[1], and the 0.3 before
        // them becomes the bias.
        ASSERT_TRUE(nuFileScene::AddEnvelopeKey(*r, 0, 1, t, n, 0.1f, 0.2f, 0.3f, 4, 5));
        EXPECT_EQ(r->last_keys[0]->shape, code) << n;
        EXPECT_EQ(r->last_keys[0]->param[0], 4.0f);
        EXPECT_EQ(r->last_keys[0]->param[1], 5.0f);
        EXPECT_EQ(r->last_keys[0]->param[2], 0.0f);
        EXPECT_EQ(r->last_keys[0]->bias, 0.3f);
        t += 1;
    }
    // Channels outside 0..16 store nothing.
    EXPECT_FALSE(nuFileScene::AddEnvelopeKey(*r, 17, 1, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(nuFileScene::AddEnvelopeKey(*r, -1, 1, 0, 0, 0, 0, 0, 0, 0));
    nuFileScene::StartChannelEnvelope(*r, 99, 1, 1);
    // Start drops the keys and sets the behaviours (truncated).
    nuFileScene::StartChannelEnvelope(*r, 0, 1.9f, 2.2f);
    // List, count and tail have to be cleared together; a tail left behind would point to a key
    // that is no longer in the list. The behaviours 1.9 and 2.2 are cut to 1 and 2, not rounded.
    EXPECT_EQ(r->envelopes[0]->key, nullptr);
    EXPECT_EQ(r->envelopes[0]->nkeys, 0);
    EXPECT_EQ(r->envelopes[0]->behavior[0], 1);
    EXPECT_EQ(r->envelopes[0]->behavior[1], 2);
    EXPECT_EQ(r->last_keys[0], nullptr);
    nuFileScene::FreeItemRecord(r);
}

TEST(nuFileSceneTest, KeysPerChannelAreBoundedAndAppendedInOrder) {
    // The keys sit at whole-number times, which float keeps distinct up to 2^24, so a much larger
    // kMaxChannelKeys would make keys overwrite each other here. Once the channel is full a new
    // time is refused, but time 5 already has a key and replacing its value adds none.
    nu_item_record* r = nuFileScene::NewItemRecord();
    for (long i = 0; i < kMaxChannelKeys; ++i)
        ASSERT_TRUE(nuFileScene::AddEnvelopeKey(*r, 2, float(i), float(i), 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(nuFileScene::AddEnvelopeKey(*r, 2, 0, float(kMaxChannelKeys), 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(nuFileScene::AddEnvelopeKey(*r, 2, -1, 5.0f, 0, 0, 0, 0, 0, 0)) << "an overwrite still works";
    EXPECT_EQ(r->envelopes[2]->nkeys, kMaxChannelKeys);
    nuFileScene::FreeItemRecord(r);
}

TEST(nuFileSceneTest, DepthSortGivesTheLastObjectFirst) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    // AddObject returns the index of the new record, even for a null object. None of the three is
    // moved afterwards, so the order 2, 1, 0 from the sort reflects the indexes and not a
    // difference in position.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->AddObject(nullptr), i);
    nu_depth_entry e[3];
    s->DepthSort(e, 3, 0.0f);
    EXPECT_EQ(e[0].index, 2);
    EXPECT_EQ(e[1].index, 1);
    EXPECT_EQ(e[2].index, 0);
    EXPECT_EQ(s->ObjectAt(0), nullptr) << "a null object keeps its record";
    EXPECT_EQ(s->ObjectCount(), 3u);
}

TEST(nuFileSceneTest, SettingsApplyOnlyWhileNotInterpolating) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    s->AddObject(nullptr);
    yRecord settings;
    settings.SetFloat(kObjTrans, 0.5f);
    for (float t : {0.0f, 0.7f, 9.0f}) EXPECT_EQ(ReadObject(*s, 0, t, nullptr, &settings).opacity, 0.5f);
    // Applied on a write, before the keys are stored.
    nu_vectors w{};
    // The settings change the caller's own vectors to 0.5 before the key is stored. The later read
    // passes no settings, so its 0.5 can come only from that key.
    s->InitVectors(&w);
    s->ObjectVectors(0, 0.0f, true, &w, nullptr, &settings);
    EXPECT_EQ(w.opacity, 0.5f);
    EXPECT_EQ(ReadObject(*s, 0, 0.0f).opacity, 0.5f);

    // A transition scene (counter above 0) leaves the vectors alone.
    nuFileScene* a = kit.New();
    nuFileScene* b = kit.New();
    nuFileScene* t = kit.New();
    // Interpolate turns t into a transition between a and b. From then on the 0.5 in the settings
    // is passed over, and the object added afterwards reads the default opacity of 1.
    ASSERT_EQ(t->Interpolate(a, nullptr, 0, 0, b, nullptr, 0, 0), 0);
    t->AddObject(nullptr);
    EXPECT_EQ(ReadObject(*t, 0, 0.5f, nullptr, &settings).opacity, 1.0f);
}

TEST(nuFileSceneTest, TileObjectTable) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    // A tile 100 wide at scale 1 moves x by 1, and scale 2 doubles that. The plane is 7.2 by 4.8,
    // so x = 3.7 is beyond the right edge at 3.6: the next tile starts at -3.6 + 0.5 = -3.1, one
    // tile height lower. When y reaches -3, under the lower edge at -2.4, the result is -1
    // although the position has moved. Unusable sizes or scales give -1 with the position
    // unchanged.
    struct Case {
        const char* name;
        int32_t w, h;
        float x, y, scale;
        long result;
        float want_x, want_y;
    } cases[] = {
        {"next tile along the row", 100, 100, 0.0f, 0.0f, 1, 0, 1.0f, 0.0f},
        {"past half the width starts a row", 100, 100, 3.7f, 0.0f, 1, 0, -3.1f, -1.0f},
        {"below the plane is done", 100, 100, 3.7f, -2.0f, 1, -1, -3.1f, -3.0f},
        {"scale widens the step", 100, 50, 0.0f, 0.0f, 2, 0, 2.0f, 0.0f},
        {"zero width", 0, 100, 0.0f, 0.0f, 1, -1, 0.0f, 0.0f},
        {"negative height", 100, -5, 0.0f, 0.0f, 1, -1, 0.0f, 0.0f},
        {"infinite scale", 100, 100, 0.0f, 0.0f, std::numeric_limits<float>::infinity(), -1, 0.0f, 0.0f},
        {"NaN scale", 100, 100, 0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), -1, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        nu_object_data h{2, c.w, c.h, 0, 0};
        nu_vectors v{};
        v.pos_x = c.x;
        v.pos_y = c.y;
        v.scale_x = v.scale_y = c.scale;
        EXPECT_EQ(s->TileObject(h, v), c.result) << c.name;
        EXPECT_NEAR(v.pos_x, c.want_x, 1e-5) << c.name;
        EXPECT_NEAR(v.pos_y, c.want_y, 1e-5) << c.name;
    }
}

TEST(nuFileSceneTest, IndexOperationsPastTheEnd) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    s->AddObject(nullptr);
    nu_vectors v{};
    EXPECT_EQ(s->ObjectVectors(1, 0, false, &v, nullptr, nullptr), -1);
    EXPECT_EQ(s->ObjectVectors(-1, 0, false, &v, nullptr, nullptr), -1);
    EXPECT_EQ(s->ObjectAt(5), nullptr);
    // Returns 0 although nothing was removed. Dropping the last reference to an object also ends
    // in 0, so callers have to look at ObjectCount to tell whether a record went away.
    EXPECT_EQ(s->RemoveObject(3), 0);
    EXPECT_EQ(s->ObjectCount(), 1u);
    // Evaluators: past the end or outside 0..16 change nothing.
    s->SetChannelEvaluator(7, nuScene::BuildInEvaluator, 0);
    s->SetChannelEvaluator(0, nuScene::BuildInEvaluator, 17);
    s->SetChannelEvaluator(0, nuScene::BuildInEvaluator, -1);
    EXPECT_EQ(ReadObject(*s, 0, 1.0f).pos_x, 0.0f);
    // The header goes in on a write and out on a read.
    nu_object_data h{0, 720, 480, 7, 3};
    s->InitVectors(&v);
    s->ObjectVectors(0, 0, true, &v, &h, nullptr);
    // Starts zeroed, so the values checked below must have come out of the stored record.
    nu_object_data back{};
    ReadObject(*s, 0, 0, &back);
    EXPECT_EQ(back.sub_id, 7);
    EXPECT_EQ(back.screen_id, 3);
    EXPECT_EQ(back.picture_width, 720);
}

TEST(nuFileSceneTest, AddRemoveAndAssignKeepObjectReferences) {
    SceneKit kit;
    kit.StandardObjects();
    nuObject* quad = nullptr;
    ASSERT_EQ(kit.manager->FindObject("quad", &quad), 0);
    ASSERT_TRUE(quad->LoadObject(kit.dir.File("one_quad.lwo").c_str(), kHandednessLeft));
    nuFileScene* s = kit.New();
    EXPECT_EQ(s->AddObject(quad), 0);
    // ReferenceObject adds a reference but returns the count from before it, here 2. The
    // ReleaseObject call that follows takes the extra one back; without it the counts at the end
    // would be one too high.
    EXPECT_EQ(kit.manager->ReferenceObject(quad), 2) << "the finder's and the scene's";
    kit.manager->ReleaseObject(quad);
    nu_vectors v = Pose(0);
    s->ObjectVectors(0, 1.0f, true, &v, nullptr, nullptr);
    s->SetChannelEvaluator(0, nuScene::BuildInEvaluator, 0);

    // Assignment copies records, keys and objects (one more reference each), not evaluators.
    nuFileScene* copy = kit.New();
    *copy = *s;
    EXPECT_EQ(copy->ObjectAt(0), quad);
    EXPECT_EQ(kit.manager->ReferenceObject(quad), 3);
    kit.manager->ReleaseObject(quad);
    EXPECT_EQ(ReadObject(*copy, 0, 1.0f).pos_y, 1.0f);
    EXPECT_EQ(ReadObject(*copy, 0, 0.5f).pos_x, 0.0f) << "a single key, no evaluator";
    EXPECT_EQ(copy->LightCount(), 1u);
    *copy = *copy;
    // Assigning a scene to itself must keep its object and leave the reference count alone. The 2
    // returned by the next removal would come out differently if a reference had been gained or
    // lost.
    EXPECT_EQ(copy->ObjectCount(), 1u);

    EXPECT_EQ(copy->RemoveObject(0), 2) << "release result: the count left";
    EXPECT_EQ(s->RemoveObject(0), 1);
    // Gives back the finder's reference, the last one left, and the manager then drops the object
    // from its own list.
    EXPECT_EQ(kit.manager->ReleaseObject(quad), 0);
    EXPECT_EQ(kit.manager->ObjectCount(), 0);
}
