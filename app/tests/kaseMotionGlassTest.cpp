// The shot editor's motion panel through its views: the boxes and menus load from the channel's
// build in and out, each change stores them (one undo step), "cmd_apply_to_all" reaches every
// channel, and a live shot's copy changes in the same step.
#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "kaseMotionGlass.h"
#include "neMotionSettings.h"

namespace {

// Drives the motion panel purely through its views and reads the stored result back from the
// channel event, so a wrong view binding and a wrong conversion both show up as a wrong rectangle.
class kaseMotionGlassTest : public EditorHarness {
protected:
    // A failed ASSERT in the body leaves only the lambda it stands in; the editor and the
    // application are still wound down by the enclosing calls.
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            WithChannelTab(a, Rsrc("A.jpg"), [&](long shot, Editor& e) {
                body(a, shot, e);
            });
        }));
    }
    // The rectangle is only a carrier for four numbers: left is the direction in, top the
    // direction out, right the effects in and bottom the effects out.
    static yRect Motion(const neEventAccessor& channel) {
        neMotionSettings m;
        yRect r;
        m.Bind(channel);
        m.GetBuildInOut(r);
        return r;
    }
    // A missing channel gives -1 in all four fields, which can't be mistaken for a channel without
    // settings, whose fields are all 0.
    static yRect ChannelMotion(AppFixtureApp& a, long shot, long kind = 1, long id = 1) {
        kaEventAccessor ch;
        return Channel(a, shot, kind, id, ch) ? Motion(ch) : yRect(-1, -1, -1, -1);
    }
};

bool Same(const yRect& a, const yRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(kaseMotionGlassTest, ViewsStoreTheBuildInAndOut) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e) {
        // A channel without settings shows every box off and both menus on entry 4.
        EXPECT_EQ(4, Read<long>(e.window, "motion_position_in", [](uView& v) { return long(v.AsInt32('sele', -1)); }));
        EXPECT_FALSE(Checked(e.window, "motion_fade_in"));
        // The rows build on each other, so their order matters. The first box already stores 340
        // for both directions: the menus stand on entry 4, and 340 is that entry's value. Effects
        // add up as bits: fade in 2 plus spin in 4 gives 6, scale out 8 plus accelerate out 16
        // gives 24, and clearing fade in at the end takes 6 back to 4.
        const struct {
            const char* view;
            uint32_t attribute;
            long value;
            yRect expected;   // in dir, out dir, in effects, out effects
        } steps[] = {
            {"motion_fade_in", 'valu', 1, {340, 340, 2, 0}},
            {"motion_spin_in", 'valu', 1, {340, 340, 6, 0}},
            {"motion_scale_out", 'valu', 1, {340, 340, 6, 8}},
            {"motion_accel_out", 'valu', 1, {340, 340, 6, 24}},
            {"motion_position_in", 'sele', 3, {4, 340, 6, 24}},
            {"motion_position_out", 'sele', 0, {4, 16, 6, 24}},
            {"motion_position_in", 'sele', 4, {340, 16, 6, 24}},
            {"motion_fade_in", 'valu', 0, {340, 16, 4, 24}},
        };
        // kept[0] is the shot before any change and kept[i] the shot after step i, so eight steps
        // leave nine snapshots for the undo and redo walks.
        std::vector<std::string> kept{ShotXML(a, shot)};
        for (const auto& s : steps) {
            ASSERT_TRUE(Put(a, e, s.view, [&](uView& v) {
                if (s.attribute == 'valu') v.SetBool('valu', s.value != 0, 1);
                else v.SetInt32('sele', int32_t(s.value), 1);
            }));
            const yRect got = ChannelMotion(a, shot);
            EXPECT_TRUE(Same(s.expected, got)) << s.view << ": " << got.left << " " << got.top << " " << got.right << " "
                                               << got.bottom;
            kept.push_back(ShotXML(a, shot));
        }
        // Each change was a step: undo walks back through them, redo forward.
        for (size_t i = kept.size() - 1; i > 0; --i) {
            Command(a, e, "cmd_undo");
            EXPECT_EQ(kept[i - 1], ShotXML(a, shot)) << "undo to step " << i - 1;
        }
        // Spin in is the box to watch: it was still on after the last step, while fade in was
        // already off and would prove nothing. The reload may come later than the undo, hence the
        // pumping.
        EXPECT_TRUE(PumpUntil(a, [&] { return !Checked(e.window, "motion_spin_in"); })) << "the panel reloaded";
        for (size_t i = 1; i < kept.size(); ++i) {
            Command(a, e, "cmd_redo");
            EXPECT_EQ(kept[i], ShotXML(a, shot)) << "redo to step " << i;
        }
        // A loaded channel shows its values.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        // Leaving the tab and coming back makes the panel load from the channel, which now holds
        // {340, 16, 4, 24}: entry 4, entry 0, fade in off and accelerate out on.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        EXPECT_EQ(4, Read<long>(e.window, "motion_position_in", [](uView& v) { return long(v.AsInt32('sele', -1)); }));
        EXPECT_EQ(0, Read<long>(e.window, "motion_position_out", [](uView& v) { return long(v.AsInt32('sele', -1)); }));
        EXPECT_TRUE(Checked(e.window, "motion_accel_out"));
        EXPECT_FALSE(Checked(e.window, "motion_fade_in"));
    });
}

TEST_F(kaseMotionGlassTest, ApplyToAllReachesEveryChannelWithoutAStepOfItsOwn) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e) {
        // A normal layer of three channels and a text layer.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_text"));
        for (int32_t id : {2, 3}) {
            kaEventAccessor layer, ch;
            ASSERT_TRUE(Layer(a, shot, 1, layer));
            ASSERT_EQ(0, kaEventUtils::FindOrAddChannel(layer, ch, id, true));
        }
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        ASSERT_TRUE(Put(a, e, "motion_spin_out", [](uView& v) { v.SetBool('valu', true, 1); }));
        // Taken after the spin box but before the apply, so it tells an undo of the apply alone
        // from an undo of both.
        const std::string before_all = ShotXML(a, shot);
        Command(a, e, "cmd_apply_to_all");
        const yRect want{340, 340, 0, 4};
        // Each pair is a layer kind and a channel id: three channels of the normal layer, then the
        // text layer's first.
        for (const auto& c : {std::pair<long, long>{1, 1}, {1, 2}, {1, 3}, {5, 1}})
            EXPECT_TRUE(Same(want, ChannelMotion(a, shot, c.first, c.second))) << c.first << "/" << c.second;
        // The apply joins the box's step: one undo takes both back.
        Command(a, e, "cmd_undo");
        // Had the apply been a step of its own, one undo would have ended exactly at before_all.
        EXPECT_NE(before_all, ShotXML(a, shot));
        EXPECT_TRUE(Same(yRect(0, 0, 0, 0), ChannelMotion(a, shot, 1, 2)));
        EXPECT_TRUE(Same(yRect(0, 0, 0, 0), ChannelMotion(a, shot, 1, 1)));
    });
}

TEST_F(kaseMotionGlassTest, ALiveShotsCopyChangesInTheSameStep) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e) {
        kaEventAccessor channel;
        ASSERT_TRUE(TakeLiveOnNormal(a, shot, channel));
        ASSERT_TRUE(Put(a, e, "motion_fade_out", [](uView& v) { v.SetBool('valu', true, 1); }));
        // This reads the live copy's channel, not the edited one, directly after the change and
        // without another take.
        EXPECT_TRUE(Same(yRect(340, 340, 0, 2), Motion(channel)));
        ASSERT_TRUE(Put(a, e, "motion_position_in", [](uView& v) { v.SetInt32('sele', 8, 1); }));
        EXPECT_TRUE(Same(yRect(68, 340, 0, 2), Motion(channel)));
    });
}

}  // namespace
