/*
 * Checks what nuFileScene makes of scene files. Most tests write a short scene text into the kit's
 * folder, load it through kit.Load and read lights, camera, objects or parents back with the
 * getters. Object files are placed around the scene first, because loading looks for them straight
 * away. Later tests cover size limits, the search for object files, item ids and the scenes kept
 * in the resource folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "nuTextureManager.h"
#include "nu_scene.h"

namespace {

// Reads light i at time 0 without writing. The struct starts zeroed, so a failed read can look
// like a light of type 0; pass result where the two have to be told apart.
nu_light_data Light(nuScene& s, long i, long* result = nullptr) {
    nu_light_data l{};
    nu_vectors v{};
    const long r = s.LightVectors(i, 0, false, &v, &l);
    if (result) *result = r;
    return l;
}

// Reads a channel by its number in the scene file. The struct keeps the x turn before the y turn
// while the file has them the other way round, so 3 and 4 swap. The cast relies on nu_vectors
// being plain floats in this order, and channel has to lie in 0..16.
float ChannelAt(nuFileScene& s, long object, int channel, float time) {
    nu_vectors v = ReadObject(s, object, time);
    const int field_of_channel[17] = {0, 1, 2, 4, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return reinterpret_cast<const float*>(&v)[field_of_channel[channel]];
}

}  // namespace

// Hand-written scene files and what each leaves in the scene.
TEST(nuFileSceneLoadTest, LinesTable) {
    // Each row is a scene text and a check that runs on the loaded scene. The texts are kept
    // minimal so that a failure points at one kind of line.
    struct Case {
        const char* name;
        std::string text;
        std::function<void(nuFileScene&)> check;
    } cases[] = {
        {"one spot light replaces the default light", "AddLight\nLightType 2\n",
         [](nuFileScene& s) {
             // A new scene has one light. Loading drops it, so one AddLight gives 1 and not 2, and
             // a file without lights leaves 0.
             EXPECT_EQ(s.LightCount(), 1u);
             const nu_light_data l = Light(s, 0);
             EXPECT_EQ(l.type, kLightSpot);
             // Black, intensity 0 and a cone of 180 degrees are what a fresh light holds until its
             // own lines change them.
             EXPECT_EQ(l.red, 0.0f);
             EXPECT_EQ(l.intensity, 0.0f);
             EXPECT_EQ(l.cone_angle, 180.0f);
         }},
        {"light type 3 leaves the fresh type 0", "AddLight\nLightType 3\n",
         [](nuFileScene& s) { EXPECT_EQ(Light(s, 0).type, 0); }},
        {"light lines", "AddLight\nLightType 1\nLightColor 0.5 0.25 1\nLightIntensity 2\nLightConeAngle 30\n",
         [](nuFileScene& s) {
             const nu_light_data l = Light(s, 0);
             EXPECT_EQ(l.type, kLightPoint);
             EXPECT_EQ(l.green, 0.25f);
             EXPECT_EQ(l.intensity, 2.0f);
             EXPECT_EQ(l.cone_angle, 30.0f);
         }},
        {"light lines with missing or bad numbers change nothing",
         "AddLight\nLightColor 0.5 0.25\nLightIntensity nan\nLightConeAngle x\nLightColor 1 inf 1\n",
         [](nuFileScene& s) {
             // A colour line counts as a whole: two good numbers out of three must not set red to
             // 0.5, and an inf among the three drops the line as well.
             const nu_light_data l = Light(s, 0);
             EXPECT_EQ(l.red, 0.0f);
             EXPECT_EQ(l.intensity, 0.0f);
             EXPECT_EQ(l.cone_angle, 180.0f);
         }},
        {"light lines without a current record do nothing", "LightType 2\nLightIntensity 3\n",
         [](nuFileScene& s) { EXPECT_EQ(s.LightCount(), 0u); }},
        {"target after AddCamera", "AddCamera\nTargetItem 268435456\n",
         [](nuFileScene& s) { EXPECT_TRUE(s.HasCameraTarget()); }},
        {"target after AddLight changes nothing", "AddLight\nTargetItem 268435456\n",
         [](nuFileScene& s) { EXPECT_FALSE(s.HasCameraTarget()); }},
        {"ambient lines", "AmbientColor 0.5 0.25 0.125\nAmbientIntensity 0.75\n",
         [](nuFileScene& s) {
             float i = 0;
             nu_vector3 c{};
             // The lines carry no time, so the values must hold at time 3 just as at 0.
             s.AmbientLight(3.0f, false, &i, &c);
             EXPECT_EQ(i, 0.75f);
             EXPECT_EQ(c.y, 0.25f);
         }},
        {"pivot stores the negated values on 10, 11, 12", "AddCamera\nPivotPosition 1 2 3\n",
         [](nuFileScene& s) {
             // The offset is added ahead of the turns, so the negated pivot brings the point (1,
             // 2, 3) to the origin and the item turns about it.
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             EXPECT_EQ(v.rot_off_x, -1.0f);
             EXPECT_EQ(v.rot_off_y, -2.0f);
             EXPECT_EQ(v.rot_off_z, -3.0f);
         }},
        {"scale z keys are always 1", "AddCamera\nChannel 8\nEnvelope\nKey 2.5 0 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             // The key says 2.5, yet the scale along z reads 1.
             EXPECT_EQ(v.scale_z, 1.0f);
         }},
        {"Envelope drops earlier keys and holds constant outside its keys",
         "AddCamera\nChannel 0\nKey 5 0 0 0 0 0 0 0 0\nKey 9 1 0 0 0 0 0 0 0\nEnvelope\nKey 2 1 0 0 0 0 0 0 0\n"
         "Key 4 2 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             // The first key left is at time 1. Reading 2 at time 0 shows both that the value is
             // held before it and that the earlier key of 5 at time 0 is gone.
             EXPECT_EQ(v.pos_x, 2.0f);
             s.CameraVectors(30, false, &v);
             EXPECT_EQ(v.pos_x, 4.0f);
         }},
        {"the last camera wins", "AddCamera\nChannel 1\nKey 5 0 0 0 0 0 0 0 0\nAddCamera\nChannel 0\nKey 3 0 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             // The first camera's y of 5 must not shine through, as the second AddCamera starts
             // with empty channels.
             EXPECT_EQ(v.pos_y, 0.0f);
             EXPECT_EQ(v.pos_x, 3.0f);
             EXPECT_EQ(v.pos_z, 0.0f) << "the construction keys go too";
         }},
        {"tabs and braces are trimmed", "\t\t{ AddCamera\n\t{ Channel 2\n  {\tKey -4 0 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             EXPECT_EQ(v.pos_z, -4.0f);
         }},
        {"channel numbers outside 0..16 are ignored",
         "AddCamera\nChannel 2\nChannel 17\nChannel -1\nChannel 99999999999\nKey 6 0 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             // The refused Channel lines leave channel 2 current, so the key still lands on z. The
             // last number is too large for 32 bits and must not wrap round into the valid range.
             EXPECT_EQ(v.pos_z, 6.0f);
         }},
        {"a Key line whose numbers do not all parse changes nothing",
         "AddCamera\nChannel 0\nKey 1 0 0 0 0 0 0 0\nKey 2 0 0 0 0 0 x 0 0\nKey inf 0 0 0 0 0 0 0 0\n"
         "Key 1 nan 0 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0, false, &v);
             // The four lines have eight numbers instead of nine, a letter, an infinite value and
             // a NaN time. None may leave a key behind.
             EXPECT_EQ(v.pos_x, 0.0f);
         }},
        {"key shapes: 3 is linear", "AddCamera\nChannel 0\nKey 0 0 3 0 0 0 0 0 0\nKey 10 1 3 0 0 0 0 0 0\n",
         [](nuFileScene& s) {
             nu_vectors v{};
             s.CameraVectors(0.25f, false, &v);
             // The third number of a key is its shape. A quarter of the way from 0 to 10 is 2.5 on
             // a straight line.
             EXPECT_NEAR(v.pos_x, 2.5f, 1e-5);
         }},
        {"NumChannels is kept", "NumChannels 9\nNumChannels x\n",
         [](nuFileScene& s) { EXPECT_EQ(s.ChannelCount(), 9); }},
        {"unknown lines and a leading line end", "\nFirstFrame 1\nShowCamera 1 2\nCameraName Camera\n",
         [](nuFileScene& s) { EXPECT_EQ(s.LightCount(), 0u); }},
        {"last line without a line end is read", "AddLight\nLightType 2",
         [](nuFileScene& s) { EXPECT_EQ(Light(s, 0).type, kLightSpot); }},
        {"CR and CRLF line ends", "AddLight\r\nLightType 1\r\rLightIntensity 3\r",
         [](nuFileScene& s) {
             // The doubled CR makes an empty line, which is passed over, and the final CR ends the
             // last line.
             EXPECT_EQ(Light(s, 0).type, kLightPoint);
             EXPECT_EQ(Light(s, 0).intensity, 3.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own kit, so no scene or object is carried over from the one before.
        SceneKit kit;
        nuFileScene* s = kit.Load("scene.lws", c.text);
        EXPECT_TRUE(s->IsLoadedFromFile());
        c.check(*s);
    }
}

// A line may have up to 1022 characters. A longer one or a NUL stops the reading there, but the
// load still reports success and keeps what was read before it.
TEST(nuFileSceneLoadTest, LongLinesAndNulEndReadingWithSuccess) {
    static const char kNul[] = "AddLight\nLightType 2\0\nLightType 1\n";
    struct Case {
        const char* name;
        std::string text;
        bool light_type_read;
    } cases[] = {
        {"1022 characters are read", "AddLight\nLightType 2" + std::string(1022 - 11, ' ') + "\n", true},
        {"1022 without a line end", "AddLight\nLightType 2" + std::string(1022 - 11, ' '), true},
        {"1023 characters end reading", "AddLight\nLightType 2" + std::string(1023 - 11, ' ') + "\nLightType 1\n", false},
        {"NUL ends reading", std::string(kNul, sizeof kNul - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneKit kit;
        // Starts at a value other than 0, so the check below shows that the load did set it.
        long result = -5;
        nuFileScene* s = kit.Load("long.lws", c.text, &result);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(s->LightCount(), 1u);
        // The command takes 11 characters and the padding fills up to the limit. When reading
        // stops, the type stays 0; a 1 would mean that lines after the break were still read.
        EXPECT_EQ(Light(*s, 0).type, c.light_type_read ? kLightSpot : 0);
    }
}

TEST(nuFileSceneLoadTest, OpenFailuresReturnTheStreamError) {
    SceneKit kit;
    nuFileScene* s = kit.New();
    EXPECT_LT(s->LoadSceneFile(kit.dir.File("missing.lws").c_str(), kHandednessLeft), 0);
    // The scene counts as loaded from a file even though the file could not be opened.
    EXPECT_TRUE(s->IsLoadedFromFile());
    EXPECT_EQ(s->LightCount(), 1u) << "nothing else changed";
    // A path longer than any fixed buffer fails at open, not by overflowing.
    const std::string long_path = kit.dir.Path() + "/" + std::string(5000, 'a') + ".lws";
    nuFileScene* t = kit.New();
    EXPECT_LT(t->LoadSceneFile(long_path.c_str(), kHandednessLeft), 0);
    // The path is kept in full, not cut to a fixed length.
    EXPECT_EQ(std::string(t->ScenePath()), long_path);
    // Past the size bound.
    kit.dir.WriteFile("big.lws", std::string(size_t(kMaxSceneFileSize) + 1, '\n'));
    nuFileScene* u = kit.New();
    // The file is nothing but empty lines, so its size alone, one byte over the bound, makes the
    // load fail.
    EXPECT_EQ(u->LoadSceneFile(kit.dir.File("big.lws").c_str(), kHandednessLeft), -1);
}

TEST(nuFileSceneLoadTest, ObjectsLoadByThreePathsAndShareTheirObject) {
    SceneKit kit;
    kit.StandardObjects();
    // Beside the scene: "any/folder\\one_quad.lwo" gives its last element.
    nuFileScene* s = kit.Load("a.lws", "LoadObjectLayer 1 some\\folder/one_quad.lwo\nShowObject 1 4\n"
                                       "LoadObjectLayer 1 some\\folder/one_quad.lwo\nShowObject 1 2\n");
    ASSERT_EQ(s->ObjectCount(), 2u);
    EXPECT_EQ(s->ObjectAt(0), s->ObjectAt(1)) << "one file loaded once, held twice";
    // The manager counts distinct objects, so two lines naming one file add 1.
    EXPECT_EQ(kit.manager->ObjectCount(), 1);
    // Asking for the count takes a reference, which the ReleaseObject after it gives back; the two
    // calls belong together.
    EXPECT_EQ(kit.manager->ReferenceObject(s->ObjectAt(0)), 2);
    kit.manager->ReleaseObject(s->ObjectAt(0));
    nu_object_data h{};
    ReadObject(*s, 0, 0, &h);
    // The second number of ShowObject is the screen id. It belongs to the scene's entry, so two
    // entries of one shared object can differ in it.
    EXPECT_EQ(h.screen_id, 4);
    ReadObject(*s, 1, 0, &h);
    EXPECT_EQ(h.screen_id, 2);
    EXPECT_GT(s->ObjectAt(0)->SurfaceCount(), 0);

    // The name as written (an absolute path elsewhere).
    TestFolder other;
    // Saved in a folder unrelated to the scene, so looking beside the scene cannot find it.
    ASSERT_TRUE(lwo_write::save(other.File("far.lwo"), rsrc3d::Objects()[0].second));
    nuFileScene* t = kit.Load("b.lws", "LoadObjectLayer 1 " + other.File("far.lwo") + "\n");
    EXPECT_EQ(t->ObjectCount(), 1u);

    // Resolved against the scene path: "Studio:objects/deep.lwo" with the scene in .../studio/scenes/.
    const std::string studio = kit.dir.File("studio");
    ASSERT_EQ(mkdir(studio.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((studio + "/scenes").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((studio + "/objects").c_str(), 0700), 0);
    ASSERT_TRUE(lwo_write::save(studio + "/objects/deep.lwo", rsrc3d::Objects()[1].second));
    nuFileScene* u = kit.Load("studio/scenes/c.lws", "LoadObjectLayer 1 Studio:studio/objects/deep.lwo\n");
    // No deep.lwo lies beside the scene and the name as written is no path to it, so a count of 1
    // shows that it was found by way of the scene path.
    EXPECT_EQ(u->ObjectCount(), 1u);
}

TEST(nuFileSceneLoadTest, AnObjectThatDoesNotLoadDropsItsLines) {
    SceneKit kit;
    kit.StandardObjects();
    nuFileScene* s = kit.Load("a.lws", "LoadObjectLayer 1 nowhere.lwo\nShowObject 1 3\nChannel 0\nKey 1 0 0 0 0 0 0 0 0\n"
                                       "LoadObjectLayer 1 one_quad.lwo\nShowObject 1 1\n"
                                       "LoadObjectLayer 1\nLoadObjectLayer x y\n");
    // The lines after the failed object must not create anything, and the last two lines, one
    // without a file name and one without a layer number, add nothing either.
    ASSERT_EQ(s->ObjectCount(), 1u);
    nu_object_data h{};
    // The x key of 1 belonged to the object that failed; it must not move the next one.
    EXPECT_EQ(ReadObject(*s, 0, 0, &h).pos_x, 0.0f);
    EXPECT_EQ(h.screen_id, 1);
    EXPECT_EQ(kit.manager->ObjectCount(), 1) << "the failed object was given back";
    // The newer form's item id is not part of the file name.
    nuFileScene* t = kit.Load("b.lws", "LoadObjectLayer 1 10000000 one_quad.lwo\n");
    EXPECT_EQ(t->ObjectCount(), 1u);
}

// Newer scene files: item ids, the one-layer form, nulls, parents and names with blanks.
TEST(nuFileSceneLoadTest, ItemIdsAndParents) {
    SceneKit kit;
    kit.StandardObjects();
    // A file name with a blank in it, for the last row of the table.
    ASSERT_TRUE(lwo_write::save(kit.dir.File("my quad.lwo"), rsrc3d::Objects()[0].second));
    // The parents list gives the expected parent index for each object in scene order, with -1 for
    // none.
    struct Case {
        const char* name;
        std::string text;
        unsigned long objects;
        std::vector<long> parents;
    } cases[] = {
        {"baked ids, parent named by id", "LoadObjectLayer 1 10000005 one_quad.lwo\nLoadObjectLayer 1 10000002 screen_one.lwo\n"
                                          "ParentItem 10000005\n", 2, {-1, 0}},
        {"older ids count nulls and objects that do not load",
         "LoadObject one_quad.lwo\nAddNullObject Null\nLoadObjectLayer 1 nowhere.lwo\nLoadObjectLayer 1 screen_one.lwo\n"
         "ParentItem 10000000\nLoadObject screen_two.lwo\nParentItem 10000003\n", 3, {-1, 0, 1}},
        {"a null's lines do not reach the object before it",
         "LoadObjectLayer 1 one_quad.lwo\nAddNullObject 10000001 Null\nParentItem 10000000\n", 1, {-1}},
        {"unknown and own parents are dropped, a loop is cut",
         "LoadObjectLayer 1 10000000 one_quad.lwo\nParentItem 10000009\nLoadObjectLayer 1 10000001 screen_one.lwo\n"
         "ParentItem 10000001\nLoadObjectLayer 1 10000002 screen_two.lwo\nParentItem 10000003\n"
         "LoadObjectLayer 1 10000003 one_quad.lwo\nParentItem 10000002\n", 4, {-1, -1, -1, 2}},
        {"a file name with blanks", "LoadObjectLayer 1 10000000 my quad.lwo  \nLoadObject my quad.lwo\n", 2, {-1, -1}},
    };
    // In the second row the ids count on from 10000000 for each item: one_quad 0, the null 1, the
    // lost object 2, screen_one 3. ParentItem 10000003 therefore means screen_one, whose index is
    // 1, because the null and the lost object take an id but no place in the scene. In the loop
    // row the third and fourth objects name each other, and the link of the third is the one given
    // up.
    for (const Case& c : cases) {
        nuFileScene* s = kit.Load("items.lws", c.text);
        ASSERT_EQ(s->ObjectCount(), c.objects) << c.name;
        for (size_t i = 0; i < c.parents.size(); ++i) EXPECT_EQ(s->ParentObject(long(i)), c.parents[i]) << c.name << " " << i;
        // An index just past the last object is answered with -1.
        EXPECT_EQ(s->ParentObject(long(c.objects)), -1) << c.name;
    }
    // A copy keeps the parents; removing a parent leaves its child on its own.
    nuFileScene* s = kit.Load("items.lws", cases[1].text);
    ASSERT_EQ(s->MissingObjects().size(), 1u);
    EXPECT_STREQ(s->MissingObjects()[0].CString(), "nowhere.lwo");
    nuFileScene* copy = kit.New();
    *copy = *s;
    EXPECT_EQ(copy->ParentObject(2), 1);
    copy->RemoveObject(0);
    EXPECT_EQ(copy->ParentObject(0), -1);
    // Before the removal this was object 2 with parent 1; both have moved down by one, so the
    // stored index has to follow.
    EXPECT_EQ(copy->ParentObject(1), 0) << "moved down with its parent";
}

// Relative object names are found in the content folder above the scene's own (Scenes/ beside Objects/).
TEST(nuFileSceneLoadTest, RelativeNamesResolveAgainstTheContentFolder) {
    SceneKit kit;
    // Listed from the outside in, as mkdir makes one level at a time.
    for (const char* d : {"content", "content/Scenes", "content/Scenes/shows", "content/Objects", "content/Objects/set"})
        ASSERT_EQ(mkdir(kit.dir.File(d).c_str(), 0700), 0) << d;
    ASSERT_TRUE(lwo_write::save(kit.dir.File("content/Objects/set/desk.lwo"), rsrc3d::Objects()[0].second));
    nuFileScene* s = kit.Load("content/Scenes/shows/a.lws", "LoadObjectLayer 1 10000000 Objects\\set\\desk.lwo\n"
                                                           "LoadObjectLayer 1 10000001 Objects/set/desk.lwo\n"
                                                           "LoadObjectLayer 1 10000002 Objects/set/none.lwo\n");
    // Both kinds of slash find the desk, and the name without a file is left out. The scene lies
    // two folders below content, so more than the nearest parent has to be searched.
    EXPECT_EQ(s->ObjectCount(), 2u);
    const std::vector<yString> c = nu_content_candidates("/a/b/Scenes/x.lws", "Objects\\o.lwo");
    // One candidate for each folder from the scene's own up to the root: /a/b/Scenes, /a/b, /a and
    // /.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_STREQ(c[0].CString(), "/a/b/Scenes/Objects/o.lwo");
    EXPECT_STREQ(c[2].CString(), "/a/Objects/o.lwo");
    EXPECT_STREQ(c[3].CString(), "/Objects/o.lwo");
    // A name that is already absolute, by a leading slash or a drive letter, is not resolved
    // against any folder.
    EXPECT_TRUE(nu_content_candidates("/a/x.lws", "/abs/o.lwo").empty());
    EXPECT_TRUE(nu_content_candidates("/a/x.lws", "C:\\o.lwo").empty());
    // The last argument limits how many folders are tried; without it this path has five.
    EXPECT_EQ(nu_content_candidates("/a/b/c/d/x.lws", "o.lwo", 2).size(), 2u);
}

TEST(nuFileSceneLoadTest, ItemsPastTheBoundAreIgnored) {
    SceneKit kit;
    std::string text;
    for (long i = 0; i < kMaxSceneItems + 3; ++i) text += "AddLight\nLightType 2\n";
    nuFileScene* s = kit.Load("many.lws", text);
    // The three lights past the bound are dropped while the load goes on.
    EXPECT_EQ(s->LightCount(), static_cast<unsigned long>(kMaxSceneItems));
}

TEST(nuFileSceneLoadTest, SceneKeysInTimeOrderLoadLinearly) {
    SceneKit kit;
    kit.StandardObjects();
    std::string text = "LoadObjectLayer 1 one_quad.lwo\nChannel 1\n{ Envelope\n";
    const int n = 20000;
    // Key i has value i at time i with the linear shape, so the value read equals the time asked
    // for. No clock is checked here; an insert that walks through the earlier keys would show as a
    // slow test.
    for (int i = 0; i < n; ++i) text += "Key " + std::to_string(i) + " " + std::to_string(i) + " 3 0 0 0 0 0 0\n";
    nuFileScene* s = kit.Load("keys.lws", text);
    EXPECT_NEAR(ChannelAt(*s, 0, 1, 1234.5f), 1234.5f, 1e-3);
}

// The committed resources: objects equal the generator's output, scenes load.
TEST(nuFileSceneLoadTest, ResourceScenes) {
    for (const auto& [name, bytes] : rsrc3d::Objects()) {
        const std::string file = ReadWholeFile(std::string(NUVO_RSRC) + "/3d/" + name);
        // The bytes are compared as a string built from both ends of the array, so zeros inside
        // the file count too.
        EXPECT_EQ(file, std::string(bytes.begin(), bytes.end())) << name << ": run nuvo_rsrc3d rsrc/3d";
    }
    struct Case {
        const char* file;
        unsigned long objects;
        std::vector<int> screens;
    } cases[] = {{"one_quad.lws", 1, {0}}, {"two_screens.lws", 2, {0, 1}}, {"slide_transition.lws", 2, {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SceneKit kit;
        nuFileScene* s = kit.New();
        ASSERT_EQ(s->LoadSceneFile((std::string(NUVO_RSRC) + "/3d/" + c.file).c_str(), kHandednessLeft), 0);
        ASSERT_EQ(s->ObjectCount(), c.objects);
        for (size_t i = 0; i < c.screens.size(); ++i) {
            nu_object_data h{};
            ReadObject(*s, long(i), 0, &h);
            // The screen ids are compared in object order, so swapping two objects in a scene file
            // fails.
            EXPECT_EQ(h.screen_id, c.screens[i]);
        }
        nu_vectors cam{};
        s->CameraVectors(1.0f, false, &cam);
        // The camera stands 10 units in front, the distance on which the pixel sizes of the render
        // tests rest.
        EXPECT_EQ(cam.pos_z, -10.0f);
        EXPECT_FALSE(s->HasCameraTarget());
        EXPECT_EQ(s->LightCount(), 1u);
    }
    const std::string list = ReadWholeFile(std::string(NUVO_RSRC) + "/scene_list.xml");
    // The list is searched as plain text, so the spelling of the attributes and their double
    // quotes matter.
    EXPECT_NE(list.find("runi=\"one_quad\""), std::string::npos);
    EXPECT_NE(list.find("url=\"3d/one_quad.lws\""), std::string::npos);
}
