// The shot editor's filters panel over a running document with the test filter renderer: opening
// shows only the note that filters are not available; driven all the same, adding, retyping and
// removing filters change the layer's filter event and the parameter panel.
#include <gtest/gtest.h>

#include "CoreImageFixture.h"
#include "EditorHarness.h"
#include "kaseFilterGlass.h"
#include "neFilterAccessor.h"
#include "neTheater.h"

namespace {

class kaseFilterGlassTest : public EditorHarness {
protected:
    void WithEditor(const std::function<void(AppFixtureApp&, long shot, Editor&, kaseFilterGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            kaAssetManager& assets = *Doc(a).Document()->Assets();
            ASSERT_NE(0, AddCoreImageAsset(*assets.Factory(), assets));
            WithChannelTab(a, Rsrc("A.jpg"), [&](long shot, Editor& e) {
                auto* panel = dynamic_cast<kaseFilterGlass*>(e.glass->Panel(kkasePanelFilters));
                ASSERT_NE(nullptr, panel);
                body(a, shot, e, *panel);
            });
        }));
    }
    // The layer's filter event (by its unique id) and its list.
    static int32_t FilterEvent(AppFixtureApp& a, long shot, yRecord* list = nullptr) {
        kaEventAccessor layer;
        if (!Layer(a, shot, 1, layer)) return 0;
        neTheater* t = Doc(a).Document()->Theater();
        yAutoCriticalWrite lock(&t->Lock());
        const int32_t id = t->GetEventChildByEventTypeAndUniqueID(layer.EventID(), kneTypeChromaKey, "neCoreImageFilterRenderer");
        kaEventAccessor f;
        if (id && list && f.Set(id, t) == 0)
            if (yRecord* r = f.GetFilterListRecord(false)) list->Copy(*r, true, false);
        return id;
    }
    static bool Visible(Editor& e, const char* view) {
        return Read<bool>(e.window, view, [](uView& v) { return v.IsVisible(false); });
    }
};

TEST_F(kaseFilterGlassTest, OpeningShowsOnlyTheNote) {
    WithEditor([](AppFixtureApp&, long, Editor& e, kaseFilterGlass&) {
        EXPECT_TRUE(Visible(e, "filter_not_available"));
        EXPECT_FALSE(Visible(e, "filter_container"));
        EXPECT_EQ("Video filtering is not available on this system.",
                  Read<std::string>(e.window, "filter_not_available_msg1", [](uView& v) { return std::string(v.AsCString('titl', "")); }));
    });
}

TEST_F(kaseFilterGlassTest, AddRetypeAndRemoveChangeTheLayersFilterEvent) {
    WithEditor([](AppFixtureApp& a, long shot, Editor& e, kaseFilterGlass& panel) {
        // Without a type menu nothing is added.
        Command(a, e, "cmd_filter_add");
        EXPECT_EQ(0, FilterEvent(a, shot));
        yRecord menu;
        yRecord* item = new yRecord;
        item->SetCString('name', "CIColorControls");
        item->SetCString("title", "Color Controls");
        item->SetCString('cmd.', "cmd_filter_CIColorControls");
        menu.AddChild(item);
        WithView(e.window, "kase_lock", [&](uView*) { return panel.SetTypeMenu(&menu), 0; });
        Command(a, e, "cmd_filter_add");
        yRecord list;
        ASSERT_NE(0, FilterEvent(a, shot, &list));
        ASSERT_EQ(1u, list.ChildCount());
        yString display, type;
        neFilterAccessor(list.Child(0)).GetFilterInfo(display, type);
        EXPECT_STREQ("CIColorControls", type.CString());
        EXPECT_EQ(0, panel.SelectedFilter());
        EXPECT_TRUE(Visible(e, "kase_filter_container"));
        EXPECT_TRUE(Read<bool>(e.window, "inputSaturation", [](uView&) { return true; })) << "its slider is built";
        // Retyping to its own type changes nothing.
        const std::string before = ShotXML(a, shot);
        Command(a, e, "cmd_filter_CIColorControls");
        EXPECT_EQ(before, ShotXML(a, shot));
        // Removing the only filter deletes the filter event.
        Command(a, e, "cmd_filter_remove");
        EXPECT_EQ(0, FilterEvent(a, shot));
        EXPECT_EQ(-1, panel.SelectedFilter());
        EXPECT_FALSE(Visible(e, "kase_filter_container"));
        EXPECT_TRUE(Ghosted(e.window, "filter_remove_button"));
        WithView(e.window, "kase_lock", [&](uView*) { return panel.SetTypeMenu(nullptr), 0; });
    });
}

}  // namespace
