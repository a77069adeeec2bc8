// The shot editor's scene panel over a running document: choosing a scene adds the inputs it
// lacks with the placeholder pictures and keeps bound ones, the input buttons, the channel tabs
// following the scene's inputs, and the "filter_channel" note with its suppression.
#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "kaMediaGridGlass.h"
#include "kaseSceneGlass.h"
#include "kamState.h"

namespace {

// Runs the scene panel inside a live app and editor, then compares the shot's layer, the input
// buttons and the tabs with what was chosen. WithEditor makes a picture shot, opens the editor on
// its scene tab, hands the panel to the test body and closes the editor afterwards. The answers
// member takes the app's alerts and counts them, so the note test can tell one showing from two.
class kaseSceneGlassTest : public EditorHarness {
protected:
    // An ASSERT_ returns from the lambda it stands in. A failed setup step therefore skips the
    // body, while a failure inside the body still comes back here and reaches Close.
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&, kaseSceneGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            nws::SetAnswerSource(&answers);
            const long shot = MediaShot(a, Rsrc("A.jpg"));
            ASSERT_NE(0, shot);
            Editor e = Open(a, shot);
            ASSERT_TRUE(e);
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
            auto* panel = dynamic_cast<kaseSceneGlass*>(e.glass->Panel(kkasePanelScene));
            ASSERT_NE(nullptr, panel);
            body(a, shot, e, *panel);
            Close(a, e);
        }));
    }
    static void PickScene(AppFixtureApp& a, Editor& e, kaseSceneGlass& panel, long scene) {
        Pick(a, e, *panel.SceneGrid(), "kase_scene_gridflow", scene);
    }
    long Asked(const std::string& key) const { return answers.Asked("alert:" + key); }
    HarnessAnswers answers;
};

TEST_F(kaseSceneGlassTest, AThreeInputSceneAddsBAndCAndKeepsA) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseSceneGlass& panel) {
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        const long scene = assets.FindAssetByUniqueName("two_screens");
        ASSERT_GT(scene, 0);
        yRecord three;
        // Gives the scene three inputs whatever its asset declared, so channels 2 and 3 are the
        // ones the pick has to fill.
        three.SetInt32('#inp', 3);
        ASSERT_EQ(0, assets.SetAssetVariables(scene, three));
        const long a_medium = Source(a, shot, 1, 1);
        // The grid may not list the scene yet, so SelectAsset is retried until it returns 0.
        ASSERT_TRUE(PumpUntil(a, [&] { return WithView(e.window, "kase_scene_gridflow", [&](uView*) {
            return panel.SceneGrid()->SelectAsset(scene) == 0; }); }));
        PickScene(a, e, panel, scene);
        kaEventAccessor layer;
        ASSERT_TRUE(Layer(a, shot, 1, layer));
        EXPECT_EQ(scene, layer.SceneID());
        EXPECT_EQ(a_medium, Source(a, shot, 1, 1)) << "a bound input keeps its medium";
        const std::vector<long> defaults = panel.DefaultInputs();
        // The defaults count from zero and the channels from one: defaults[1] belongs to channel
        // 2, defaults[2] to channel 3.
        ASSERT_EQ(3u, defaults.size());
        EXPECT_EQ(defaults[1], Source(a, shot, 1, 2));
        EXPECT_EQ(defaults[2], Source(a, shot, 1, 3));
        for (const char* t : {"kase_layer_channel_a", "kase_layer_channel_b", "kase_layer_channel_c"})
            EXPECT_FALSE(Ghosted(e.window, t)) << t;
        // A one-input scene keeps channels 2 and 3; their tabs are ghosted.
        const long one = assets.FindAssetByUniqueName("one_quad");
        ASSERT_TRUE(PumpUntil(a, [&] { return WithView(e.window, "kase_scene_gridflow", [&](uView*) {
            return panel.SceneGrid()->SelectAsset(one) == 0; }); }));
        PickScene(a, e, panel, one);
        EXPECT_EQ(defaults[2], Source(a, shot, 1, 3));
        EXPECT_TRUE(Ghosted(e.window, "kase_layer_channel_b"));
        EXPECT_TRUE(Ghosted(e.window, "kase_layer_channel_c"));
    });
}

TEST_F(kaseSceneGlassTest, InputButtonsChooseTheInput) {
    WithEditor([](AppFixtureApp& a, long, Editor& e, kaseSceneGlass& panel) {
        EXPECT_EQ(1, panel.SelectedInput());
        // Input 1 is selected at the start, so A comes last; tried first, its command would prove
        // nothing.
        const struct {
            const char* command;
            long input;
        } cases[] = {{"cmd_kase_scene_select_b", 2}, {"cmd_kase_scene_select_c", 3}, {"cmd_kase_scene_select_a", 1}};
        for (const auto& c : cases) {
            Command(a, e, c.command);
            EXPECT_EQ(c.input, panel.SelectedInput());
            // All three buttons are read after each command, so a button left lit is caught too:
            // for input 2 the values must be 0, 1, 0. The fallback -1 makes a missing value fail
            // instead of passing as off.
            for (long i = 1; i <= 3; ++i) {
                const char* button = i == 1 ? "kase_scene_btn_A" : i == 2 ? "kase_scene_btn_B" : "kase_scene_btn_C";
                EXPECT_EQ(i == c.input ? 1 : 0, Read<long>(e.window, button, [](uView& v) { return long(v.AsInt32('valu', -1)); }))
                    << c.command << " " << button;
            }
        }
    });
}

TEST_F(kaseSceneGlassTest, TheChannelNoteCanBeSwitchedOff) {
    WithEditor([this](AppFixtureApp& a, long, Editor& e, kaseSceneGlass& panel) {
        // The input grid's criteria with a popup of two entries, the second "filter_channel".
        ASSERT_NE(nullptr, panel.InputGrid());
        const long entry = 1;
        WithView(e.window, "kase_scene_media_popup", [&](uView*) {
            yRecord popup, all, channel;
            all.SetCString('name', "filter_all");
            channel.SetCString('name', "filter_channel");
            popup.AddChild(new yRecord(all));
            popup.AddChild(new yRecord(channel));
            yRecord criteria;
            SetCriteriaPopupData(criteria, popup);
            panel.InputGrid()->SetCriteria(&criteria);
            return true;
        });
        const long before = Asked("kase_channel_info1");
        ASSERT_TRUE(Put(a, e, "kase_scene_media_popup", [&](uView& v) { v.SetInt32('sele', int32_t(entry), 1); }));
        EXPECT_TRUE(PumpUntil(a, [&] { return Asked("kase_channel_info1") == before + 1; }));
        // The answer goes straight to the panel, with true as its last argument; from here on the
        // count must stay at before + 1.
        panel.WindowModalAlert_Response('kcin', 1, true);
        // Leaving the entry and coming back makes the selection change again, which is what raised
        // the note the first time.
        ASSERT_TRUE(Put(a, e, "kase_scene_media_popup", [&](uView& v) { v.SetInt32('sele', 0, 1); }));
        ASSERT_TRUE(Put(a, e, "kase_scene_media_popup", [&](uView& v) { v.SetInt32('sele', int32_t(entry), 1); }));
        // The predicate never holds, so this pumps for the whole wait. A note that arrives late is
        // then still counted by the check below.
        PumpUntil(a, [] { return false; }, 200);
        EXPECT_EQ(before + 1, Asked("kase_channel_info1"));
    });
}

}  // namespace
