// The shot editor's media panel over a running document: picking a medium in the grid binds the
// current channel (play heads back to 0, one undo step), the tab's criteria travel with the tab,
// removing the bound asset clears the channel and ghosts the remove button.
#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "kaMediaGridGlass.h"
#include "kaseMediaGlass.h"

namespace {

class kaseMediaGlassTest : public EditorHarness {
protected:
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&, kaseMediaGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            WithChannelTab(a, Rsrc("A.jpg"), [&](long shot, Editor& e) {
                auto* panel = dynamic_cast<kaseMediaGlass*>(e.glass->Panel(kkasePanelMedia));
                ASSERT_NE(nullptr, panel);
                ASSERT_NE(nullptr, panel->Grid());
                body(a, shot, e, *panel);
            });
        }));
    }
};

TEST_F(kaseMediaGlassTest, PickingAMediumBindsTheChannel) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseMediaGlass& panel) {
        const long a_jpg = Source(a, shot);
        ASSERT_GT(a_jpg, 0);
        const long other = MediaShot(a, Rsrc("B.jpg"));
        kaEventAccessor b_channel;
        ASSERT_TRUE(Channel(a, other, 1, 1, b_channel));
        const long b_jpg = b_channel.SourceID();
        ASSERT_TRUE(PumpUntil(a, [&] { return WithView(e.window, "kase_media_gridflow", [&](uView*) {
            return panel.Grid()->SelectAsset(b_jpg) == 0; }); }));
        const std::string before = ShotXML(a, shot);
        ASSERT_TRUE(Pick(a, e, *panel.Grid(), "kase_media_gridflow", b_jpg));
        EXPECT_EQ(b_jpg, Source(a, shot));
        EXPECT_FALSE(Ghosted(e.window, "kase_media_rm_button"));
        // Picking the bound medium again binds it again, play heads at 0.
        kaEventAccessor ch, src;
        ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
        ASSERT_EQ(0, kaEventUtils::SourceAt(ch, 0, src));
        src.SetPlayHead(5000);
        ASSERT_TRUE(Pick(a, e, *panel.Grid(), "kase_media_gridflow", b_jpg));
        ASSERT_TRUE(Channel(a, shot, 1, 1, ch));
        ASSERT_EQ(0, kaEventUtils::SourceAt(ch, 0, src));
        EXPECT_EQ(0, src.PlayHead());
        // One undo step per pick: two undos give the first medium back.
        Command(a, e, "cmd_undo");
        Command(a, e, "cmd_undo");
        EXPECT_EQ(a_jpg, Source(a, shot));
        (void)before;
    });
}

TEST_F(kaseMediaGlassTest, RemovingTheBoundAssetClearsTheChannel) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseMediaGlass& panel) {
        const long a_jpg = Source(a, shot);
        ASSERT_TRUE(WithView(e.window, "kase_media_gridflow", [&](uView*) { return panel.Grid()->SelectAsset(a_jpg) == 0; }));
        Command(a, e, "kase_media_media_remove");
        yRecord r;
        EXPECT_NE(0, Doc(a).Document()->Assets()->GetAsset(a_jpg, r)) << "the asset left the document";
        EXPECT_LE(Source(a, shot), 0);
        EXPECT_TRUE(Ghosted(e.window, "kase_media_rm_button"));
    });
}

TEST_F(kaseMediaGlassTest, EachTabKeepsItsOwnSearchText) {
    WithEditor([](AppFixtureApp& a, long, Editor& e, kaseMediaGlass& panel) {
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
        ASSERT_TRUE(Put(a, e, "kase_media_searchfield", [](uView& v) { v.SetCString('text', "front", 1); }));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_audio"));
        EXPECT_STRNE("front", Read<std::string>(e.window, "kase_media_searchfield", [](uView& v) { return std::string(v.AsCString('text', "")); }).c_str());
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
        EXPECT_EQ("front", Read<std::string>(e.window, "kase_media_searchfield", [](uView& v) { return std::string(v.AsCString('text', "")); }));
        (void)panel;
    });
}

}  // namespace
