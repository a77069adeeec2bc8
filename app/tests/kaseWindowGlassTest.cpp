// The shot editor window on the headless window system over a running document: layer tabs and
// their panel masks, the initial tab, check marks and ghosting, the live pin, the preview area,
// undo and redo, two editors on one shot, and the inspector following the clicked shot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "AssetRecords.h"
#include "EditorHarness.h"
#include "kaActions.h"
#include "kasePanelGlass.h"
#include "nws.h"
#include "uWindow.h"

namespace {

// Each test hands its body to WithApp and works on the live application through the harness. Views
// are read and changed by name, drawn results are compared as pixels: the rectangles from FrameOf
// serve directly as coordinates in the bitmap from Picture, which is what lets Region and
// RedPixels cut a single view out of the window.
class kaseWindowGlassTest : public EditorHarness {
protected:
    // The shot's scene tells of three inputs.
    static void ThreeInputs(AppFixtureApp& a, long shot) {
        // The input count is written to the scene asset that layer 1 uses, not to the layer or the
        // shot. The ASSERT macros need a void function, and a failure here returns from this
        // helper only, so the calling test goes on.
        kaEventAccessor layer;
        ASSERT_TRUE(Layer(a, shot, 1, layer));
        yRecord three;
        three.SetInt32('#inp', 3);
        ASSERT_EQ(0, Doc(a).Document()->Assets()->SetAssetVariables(layer.SceneID(), three));
    }
    // A shot of one colour; its shot asset.
    static long SolidShot(AppFixtureApp& a, uint32_t argb) {
        // The checks are EXPECT because a function that returns a value cannot use ASSERT. After a
        // failure the IDs may still be 0, so a caller has to test the returned shot before using
        // it.
        kaDocument& d = *Doc(a).Document();
        long colour = 0, shot = 0;
        EXPECT_EQ(0, d.Assets()->AddAssetFromRecord(ColourAssetRecord(argb), &colour, nullptr, d.Assets()->AssetRootID(), true));
        kaEventAccessor e;
        // The order matters: the colour asset feeds the event, the shot asset is then made from
        // that event's ID, and only when the shot exists can the event be pointed back at it as
        // its source.
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(e, Doc(a).LivePlayer(), colour, d.OneQuadAssetID(), 1));
        yString base;
        d.Assets()->NewUniqueNameBase(base, "_shot");
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(*d.Assets(), "solid", base.CString(), e.EventID(), nullptr, false, &shot));
        // The theater lock covers the change to the event and is released on return. It is taken
        // after the asset calls, so they run without it.
        yAutoCriticalWrite lock(&d.Theater()->Lock());
        e.SetSourceID(int32_t(shot));
        return shot;
    }
    // Pixels come out row by row with both edges of the rectangle included: left 2 to right 4
    // gives three per row. Two results can be compared with == to find any changed pixel, provided
    // both were taken with the same rectangle. Nothing is clamped here, so the rectangle must lie
    // inside the bitmap.
    static std::vector<uint32_t> Region(const nws::Bitmap& b, const yRect& r) {
        std::vector<uint32_t> out;
        for (int32_t y = r.top; y <= r.bottom; ++y)
            for (int32_t x = r.left; x <= r.right; ++x) out.push_back(b.Pixel(x, y));
        return out;
    }
    // Blue, green and red may each differ by up to 8, and the top byte is ignored. Against
    // 0x2080E0, the pixel 0x2888D8 passes with a difference of 8 in each channel, while 0x2980E0
    // fails because red differs by 9.
    static bool Near(uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
        return true;
    }
    // Pixels of the region that are a strong red.
    static long RedPixels(const nws::Bitmap& b, const yRect& r) {
        long n = 0;
        // Each comparison yields 0 or 1, so the sum is the count. The limits are strict: 0xC02020
        // counts (192, 32, 32), but 0xAA0000 does not, since its red is exactly 170.
        for (uint32_t p : Region(b, r)) n += ((p >> 16) & 0xFF) > 170 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
        return n;
    }
    // Runs a test body inside a started application that has a document open. Pending work is
    // pumped before the body, so that it starts from a settled state. An ASSERT that fails in a
    // body leaves just that lambda, after which Run still finishes and its result is checked.
    void WithApp(const std::function<void(AppFixtureApp&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_FALSE(a.Documents().empty());
            Pump(a);
            body(a);
        }));
    }
};

// The position in this array is the tab number that CurrentTab returns, so the order must not
// change: the tests index their masks and defaults with the same number. The first five are layer
// tabs, the last three are channel tabs of the normal layer.
constexpr const char* kTabViews[8] = {"kase_layer_scene", "kase_layer_text", "kase_layer_foreground",
                                      "kase_layer_background", "kase_layer_audio", "kase_layer_channel_a",
                                      "kase_layer_channel_b", "kase_layer_channel_c"};

TEST_F(kaseWindowGlassTest, OpensOnAMediaShotWithItsTitleAndInformation) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        ASSERT_NE(0, shot);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        EXPECT_EQ(BaseEvent(a, shot), e.glass->BaseEventID());
        EXPECT_EQ(0, e.glass->CurrentTab()) << "the normal layer is shown: the scene tab";
        EXPECT_NE(0, e.glass->ScratchEventID());
        EXPECT_EQ(0, e.glass->PreviewAttachResult());
        EXPECT_EQ("Shot: A.jpg", std::string(e.window->Sash()->GetTitle().CString()));
        yRecord info;
        e.glass->GetWindowInformation(info);
        EXPECT_STREQ("kaseWindowGlass", info.AsCString('xTag', ""));
        // The test is for the field's presence, not its value: an ordinary editor leaves the field
        // out altogether, while an inspector sets it to true.
        EXPECT_FALSE(info.ExistsID(yStringID::ID("inspector"))) << "an editor is no inspector";
        EXPECT_STRNE("", info.AsCString('runi', ""));
        EXPECT_FALSE(Ghosted(e.window, "edit_tab"));
        EXPECT_EQ("pin_clear.png", Read<std::string>(e.window, "kase_live_pin", [](uView& v) { return std::string(v.AsCString('icon', "")); }));
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, EachLayerTabOffersTheTabsOfItsMask) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        // Three inputs are set before the editor opens, so that channel tabs b and c are available
        // as well as a. With the media shot's own scene they would be ghosted.
        ThreeInputs(a, shot);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // Each mask is a sum of panel bits, and the bits do not follow the order of the panel
        // tabs. For the text tab 35 = 1 + 2 + 32, which shows panel tabs 0, 3 and 5; for a channel
        // tab 310 = 2 + 4 + 16 + 32 + 256, which shows 3, 4, 2, 5 and 8.
        const long masks[8] = {8, 35, 54, 54, 20, 310, 310, 310};
        // These are panel bits too, not tab indices, and go through TabIndexForBit before the
        // comparison: 8 becomes tab 1, 1 becomes tab 0 and 16 becomes tab 2. Each default must
        // also be contained in the mask at the same position.
        const long defaults[8] = {8, 1, 16, 16, 16, 16, 16, 16};
        for (long t = 0; t < 8; ++t) {
            ASSERT_TRUE(ClickTab(a, e, kTabViews[t])) << kTabViews[t];
            EXPECT_EQ(t, e.glass->CurrentTab());
            for (long i = 0; i < 9; ++i)
                EXPECT_EQ((masks[t] & kaseWindowGlass::BitForTabIndex(i)) != 0, PanelTabShown(e, i))
                    << kTabViews[t] << " panel tab " << i;
            // Every tab was new or its layer was just added: the tab's default panel.
            if (t < 5) {
                EXPECT_EQ(kaseWindowGlass::TabIndexForBit(defaults[t]), PanelTab(e)) << kTabViews[t];
            }
            // All eight tabs are read after each click, so the test also catches a former tab that
            // stays selected.
            for (long k = 0; k < 8; ++k)
                EXPECT_EQ(k == t, Read<bool>(e.window, kTabViews[k], [](uView& v) { return v.AsBool('sele', false); }))
                    << kTabViews[k];
        }
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, ConversionsOfTabIndexAndPanelBit) {
    const struct {
        long index, bit;
    } cases[] = {{0, 1}, {1, 8}, {2, 16}, {3, 2}, {4, 4}, {5, 32}, {6, 64}, {7, 128}, {8, 256}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.bit, kaseWindowGlass::BitForTabIndex(c.index));
        EXPECT_EQ(c.index, kaseWindowGlass::TabIndexForBit(c.bit));
    }
    // An index outside 0 to 8 falls back to bit 16, the media panel. In the other direction a
    // value that is no single known bit, such as 3 = 1 + 2 or 0, falls back to index 2, which is
    // that same panel.
    EXPECT_EQ(16, kaseWindowGlass::BitForTabIndex(9));
    EXPECT_EQ(16, kaseWindowGlass::BitForTabIndex(-1));
    EXPECT_EQ(2, kaseWindowGlass::TabIndexForBit(3));
    EXPECT_EQ(2, kaseWindowGlass::TabIndexForBit(0));
    const struct {
        uint32_t code;
        long tab;
    } codes[] = {{'norm', 0}, {'text', 1}, {'over', 2}, {'undr', 3}, {'audi', 4}, {'xxxx', 0}, {0, 0}};
    // A code that is unknown or zero gives the scene tab, so an opening request can never lead to
    // a tab that does not exist.
    for (const auto& c : codes) EXPECT_EQ(c.tab, kaseLayerTab::TabOfLayerCode(c.code));
}

TEST_F(kaseWindowGlassTest, InitialTabFollowsTheOpeningLayerWhenItsLayerIsShown) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));   // a normal layer only
        const struct {
            uint32_t code;
            long tab;
        } cases[] = {{'norm', 0}, {'text', 0}, {'over', 0}, {'zzzz', 0}};
        for (const auto& c : cases) {
            // The third argument chooses between editor and inspector, the fourth is the layer
            // code asked for. The shot has no text or foreground layer, so asking for one of them
            // still opens tab 0 rather than adding the layer.
            Editor e = Open(a, shot, false, c.code);
            ASSERT_TRUE(e);
            EXPECT_EQ(c.tab, e.glass->CurrentTab());
            Close(a, e);
        }
        // A shot without layers opens on the requested tab; selecting it adds that layer with its
        // channel 1 and the "one_quad" scene.
        const long empty = EmptyShot(a);
        ASSERT_NE(0, empty);
        Editor e = Open(a, empty, false, 'over');
        ASSERT_TRUE(e);
        EXPECT_EQ(2, e.glass->CurrentTab());
        kaEventAccessor layer, channel;
        // Layer numbers differ from tab numbers: the foreground is tab 2 but layer 3, the scene
        // tab stands for layer 1 and the text tab for layer 5.
        ASSERT_TRUE(Layer(a, empty, 3, layer));
        EXPECT_EQ(Doc(a).Document()->OneQuadAssetID(), layer.SceneID());
        EXPECT_TRUE(Channel(a, empty, 3, 1, channel));
        // The accessor is used again for this lookup, so the scene of the foreground layer has to
        // be checked before it.
        EXPECT_FALSE(Layer(a, empty, 1, layer)) << "no other layer is added";
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, ChannelTabsAreGhostedPastTheScenesInputs) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));   // scene "one_quad": one input
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        EXPECT_FALSE(Ghosted(e.window, "kase_layer_channel_a"));
        EXPECT_TRUE(Ghosted(e.window, "kase_layer_channel_b"));
        EXPECT_TRUE(Ghosted(e.window, "kase_layer_channel_c"));
        EXPECT_TRUE(Checked(e.window, "kase_layer_channel_a"));
        EXPECT_FALSE(Checked(e.window, "kase_layer_channel_b"));
        // Clicking channel b keeps it ghosted; its mark reflects channel 2 only (not added).
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_b"));
        EXPECT_TRUE(Ghosted(e.window, "kase_layer_channel_b"));
        kaEventAccessor ch;
        EXPECT_FALSE(Channel(a, shot, 1, 2, ch));
        EXPECT_FALSE(Checked(e.window, "kase_layer_channel_b"));
        // A scene of three inputs un-ghosts all three.
        ThreeInputs(a, shot);
        // The scene was changed behind the editor's back, so a tab is clicked before the ghosting
        // is read again. The test does not claim that the change alone would update the open
        // window.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        for (const char* t : {"kase_layer_channel_a", "kase_layer_channel_b", "kase_layer_channel_c"})
            EXPECT_FALSE(Ghosted(e.window, t)) << t;
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, CheckMarksHideAndShowLayersInTheShot) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // A plain click selects the tab, which adds a missing layer. With true as the last
        // argument ClickTab hits the check part of the tab instead.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));   // adds the foreground layer
        kaEventAccessor fg;
        ASSERT_TRUE(Layer(a, shot, 3, fg));
        EXPECT_TRUE(Checked(e.window, "kase_layer_foreground"));
        // Unchecking, then clicking any tab: the layer stays, invisible.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground", true));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        ASSERT_TRUE(Layer(a, shot, 3, fg));
        EXPECT_TRUE(fg.IsInvisible());
        EXPECT_FALSE(Checked(e.window, "kase_layer_foreground"));
        // Checking it again shows it.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground", true));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        // The layer is not looked up again: the accessor refers to the layer itself and so tells
        // its present state, not the one at the time of the lookup.
        EXPECT_FALSE(fg.IsInvisible());
        // Checking a layer that is missing adds it.
        kaEventAccessor text;
        ASSERT_FALSE(Layer(a, shot, 5, text));
        // The mark is set straight on the view instead of clicking the tab. Selecting the text tab
        // would add the layer by itself, and the test would not show that the mark is enough.
        ASSERT_TRUE(Put(a, e, "kase_layer_text", [](uView& v) { v.SetBool('valu', true, 1); }));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene"));
        EXPECT_TRUE(Layer(a, shot, 5, text));
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, OperatorsPanelTabIsKeptOrReset) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // Both layers exist and are shown first.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_background"));
        const struct {
            long chosen;        // panel tab the operator picks on the foreground tab
            long expected;      // panel tab after switching to the background tab
        } cases[] = {{5, 5},    // motion: in both masks, not the default: kept
                     {2, 2},    // media: the old default: reset to the new default (also media)
                     {3, 3}};   // position: kept
        for (const auto& c : cases) {
            // The choice has to be made on the foreground tab, so each round returns there first.
            // Both tabs have mask 54, which holds panel tabs 2 to 5, and the same default, tab 2;
            // tabs 3 and 5 can therefore be carried over.
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
            SelectPanelTab(a, e, c.chosen);
            ASSERT_EQ(c.chosen, PanelTab(e));
            ASSERT_TRUE(ClickTab(a, e, "kase_layer_background"));
            EXPECT_EQ(c.expected, PanelTab(e)) << c.chosen;
        }
        // A hidden layer always opens on its default panel.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
        SelectPanelTab(a, e, 5);
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_background", true));   // uncheck: hidden on the next click
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_foreground"));
        // Motion is picked again because the first case showed that it is carried over to a
        // visible background layer. Ending on tab 2 below can then only come from the layer being
        // hidden.
        SelectPanelTab(a, e, 5);
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_background"));
        EXPECT_EQ(2, PanelTab(e));
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, PreviewAreaHidesAndShowsAtItsHeight) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // The height is taken from the root view, so it is that of the whole window content and
        // not of the view named here, which merely gives access to the root.
        auto height = [&] { return Read<long>(e.window, "edit_gui", [](uView& v) { return v.Root()->Height(); }); };
        auto visible = [&](const char* n) { return Read<bool>(e.window, n, [](uView& v) { return v.IsVisible(false); }); };
        const long before = height();
        ASSERT_GT(before, 0);
        const long area = Read<long>(e.window, "kase_preview_area", [](uView& v) { return v.Height(); });
        EXPECT_TRUE(e.glass->PreviewShown());
        Command(a, e, "cmd_toggle_kase_preview");
        EXPECT_FALSE(visible("kase_preview_area"));
        EXPECT_FALSE(visible("kase_live_pin"));
        EXPECT_FALSE(e.glass->PreviewShown());
        // The views are hidden by the time the command returns, but the window's new size may
        // arrive later, so the height is waited for while the visibility is read at once.
        EXPECT_TRUE(PumpUntil(a, [&] { return height() < before; })) << height() << " area " << area;
        const long hidden = height();
        Command(a, e, "cmd_toggle_kase_preview");
        EXPECT_TRUE(visible("kase_preview_area"));
        EXPECT_TRUE(visible("kase_live_pin"));
        // The height kept while hidden is the area's; showing grows the window again.
        EXPECT_EQ(area, Read<long>(e.window, "kase_preview_area", [](uView& v) { return long(v.AsInt32('szby', 0)); }));
        // Here it is enough that the window grows again. That it returns to exactly its old height
        // is checked on the drawn window in the snapshot test.
        EXPECT_TRUE(PumpUntil(a, [&] { return height() > hidden; })) << height() << " vs " << before;
        // The disclosure works on the panels without touching the pin.
        Command(a, e, "kase_disclosure");
        EXPECT_FALSE(visible("bot_split"));
        EXPECT_TRUE(visible("kase_live_pin"));
        Command(a, e, "kase_disclosure");
        EXPECT_TRUE(visible("bot_split"));
        Close(a, e);
    });
}

// With the panels hidden by the Panels button the window shrinks, and the preview, its pin, the Lock
// box and the Panels button each keep a place of their own inside it (the preview was seen over the
// column of the others). Showing the panels again gives the window its height back.
TEST_F(kaseWindowGlassTest, HiddenPanelsLeaveThePreviewAndItsColumnApart) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        const int32_t height = Picture(e.window).Height();
        Command(a, e, "kase_disclosure");
        ASSERT_TRUE(PumpUntil(a, [&] { return Picture(e.window).Height() < height; }));
        // The height may change before the views have been laid out and drawn anew. Pumping once
        // more lets that finish, so that the frames and the picture belong to the same state.
        Pump(a);
        const nws::Bitmap drawn = Picture(e.window);
        const char* views[] = {"preview_video_view", "kase_live_pin", "kase_lock", "kase_disclosure"};
        std::vector<yRect> frames;
        // A frame must be more than 4 pixels wide and high, so a view squeezed to nothing does not
        // pass as being apart from the others. Right and bottom are compared with < because the
        // last valid pixel is at width - 1 or height - 1.
        for (const char* name : views) {
            frames.push_back(FrameOf(e.window, name));
            const yRect& f = frames.back();
            EXPECT_GT(f.Width(), 4) << name;
            EXPECT_GT(f.Height(), 4) << name;
            EXPECT_GE(f.left, 0) << name;
            EXPECT_GE(f.top, 0) << name;
            EXPECT_LT(f.right, drawn.Width()) << name;
            EXPECT_LT(f.bottom, drawn.Height()) << name;
        }
        // Starting at i + 1 compares each pair once and no frame with itself: four views make six
        // pairs.
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t j = i + 1; j < frames.size(); ++j)
                EXPECT_FALSE(frames[i].Intersects(frames[j])) << views[i] << " over " << views[j];
        Command(a, e, "kase_disclosure");
        EXPECT_TRUE(PumpUntil(a, [&] { return Picture(e.window).Height() == height; })) << Picture(e.window).Height();
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, UndoAndRedoMenuStates) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // Asks the window to fill in a menu item as it would when a menu opens, and returns
        // whether the item is dimmed together with its title key. The two are compared as a pair,
        // so a right title on an item in the wrong state still fails.
        auto item = [&](const char* command) {
            yRecord r;
            r.SetCString('cmd.', command);
            e.glass->Menu_RebuildItem(r, "", command);
            return std::make_pair(r.AsBool('dim.', false), std::string(r.AsCString('titl', "")));
        };
        EXPECT_EQ(std::make_pair(true, std::string("menu_CantUndo")), item("cmd_undo"));
        EXPECT_EQ(std::make_pair(true, std::string("menu_CantRedo")), item("cmd_redo"));
        // Undo with nothing to undo still refreshes and changes nothing.
        const std::string xml = ShotXML(a, shot);
        Command(a, e, "cmd_undo");
        EXPECT_EQ(xml, ShotXML(a, shot));
        // The scene tab's check part hides the normal layer: a step of its own.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_scene", true));
        kaEventAccessor layer;
        ASSERT_TRUE(Layer(a, shot, 1, layer));
        EXPECT_TRUE(layer.IsInvisible());
        const std::string hidden = ShotXML(a, shot);
        EXPECT_EQ(std::make_pair(false, std::string("menu_Undo")), item("cmd_undo"));
        Command(a, e, "cmd_undo");
        EXPECT_EQ(xml, ShotXML(a, shot));
        EXPECT_TRUE(Checked(e.window, "kase_layer_scene")) << "the panels reloaded";
        EXPECT_EQ(std::make_pair(false, std::string("menu_Redo")), item("cmd_redo"));
        Command(a, e, "cmd_redo");
        EXPECT_EQ(hidden, ShotXML(a, shot));
        EXPECT_FALSE(Checked(e.window, "kase_layer_scene"));
        // The redo just before put the step back on the undo list, so the list is not empty here
        // and the dimmed undo item below must come from the clearing.
        Command(a, e, "cmd_undo_clear");
        EXPECT_EQ(std::make_pair(true, std::string("menu_CantUndo")), item("cmd_undo"));
        EXPECT_EQ(std::make_pair(true, std::string("menu_CantRedo")), item("cmd_redo"));
        // Toggling the preview is always enabled and checked while shown.
        yRecord r;
        e.glass->Menu_RebuildItem(r, "", "cmd_toggle_kase_preview");
        // The defaults are chosen to fail: if the window left out either field, dim would read as
        // true and the check mark as false.
        EXPECT_FALSE(r.AsBool('dim.', true));
        EXPECT_TRUE(r.AsBool('chk.', false));
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, AnotherEditorsChangeReloadsAndEmptiesTheLists) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor one = Open(a, shot);
        Editor two = Open(a, shot);
        ASSERT_TRUE(one);
        ASSERT_TRUE(two);
        // Each stack gets a mark first. Without one, an empty list in the second editor would
        // prove nothing, and the first editor would have nothing to keep.
        one.glass->UndoStack()->Mark('mark');
        two.glass->UndoStack()->Mark('mark');
        // One's own change reloads nothing in one: its list stays.
        ASSERT_TRUE(ClickTab(a, one, "kase_layer_foreground"));
        ASSERT_TRUE(PumpUntil(a, [&] { return two.glass->ReloadCount() == 1; }));
        // Waiting for the first editor's thread gives a wrong reload of its own change time to
        // show up before the count is compared with 0.
        Sync(a, one);
        EXPECT_EQ(0, one.glass->ReloadCount());
        EXPECT_FALSE(one.glass->UndoStack()->IsUndoEmpty(true));
        // The other editor reloaded (the new layer's mark) and emptied its lists.
        EXPECT_TRUE(two.glass->UndoStack()->IsUndoEmpty(false));
        EXPECT_TRUE(Checked(two.window, "kase_layer_foreground"));
        // Interleaved writes: each editor hears every write of the other and none of its own.
        constexpr int kRounds = 6;
        // The commands are sent from the Lock box, which both windows have, and the editors take
        // turns. The first hears six writes, the second six and the one from the foreground tab
        // above, so the counts must end at 6 and 7.
        for (int round = 0; round < kRounds; ++round) {
            Click(a, one.window, "kase_lock", "cmd_layer_text");
            Click(a, two.window, "kase_lock", "cmd_layer_audio");
        }
        EXPECT_TRUE(PumpUntil(a, [&] { return one.glass->ReloadCount() == kRounds && two.glass->ReloadCount() == kRounds + 1; }))
            << one.glass->ReloadCount() << " " << two.glass->ReloadCount();
        Sync(a, one);
        Sync(a, two);
        // The wait above ends as soon as the numbers are reached. The counts are compared again
        // after both windows have caught up, so that one reload too many is noticed as well.
        EXPECT_EQ(kRounds, one.glass->ReloadCount());
        EXPECT_EQ(kRounds + 1, two.glass->ReloadCount());
        Close(a, one);
        Close(a, two);
    });
}

TEST_F(kaseWindowGlassTest, InspectorFollowsClickedShotsButNotBlankOnes) {
    WithApp([](AppFixtureApp& a) {
        const long first = MediaShot(a, Rsrc("A.jpg"));
        const long second = MediaShot(a, Rsrc("B.jpg"));
        Editor e = Open(a, first, true);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e.glass->IsInspector());
        yRecord info;
        e.glass->GetWindowInformation(info);
        EXPECT_TRUE(info.AsBool("inspector", false));
        EXPECT_EQ("Inspector: A.jpg", std::string(e.window->Sash()->GetTitle().CString()));
        kaDocument& d = *Doc(a).Document();
        // Stands in for a click on a shot by writing its ID into the record that the inspector
        // watches. The table lock ends with the lambda, before any pumping. If the record were
        // missing nothing would be written, and the wait that follows would fail.
        auto click = [&](long shot) {
            yTable& t = d.Table();
            yAutoCriticalWrite lock(&t.Lock());
            if (yRecord* r = t.GetRecord(d.LastClickedShotRecord())) r->SetInt32(kkaLastClickedShot, int32_t(shot), 0);
        };
        // The mark makes the undo list non-empty, so that finding it empty after the switch shows
        // that the switch cleared it.
        e.glass->UndoStack()->Mark('mark');
        click(second);
        ASSERT_TRUE(PumpUntil(a, [&] { return e.glass->EditedShotID() == second; }));
        // The rest is read once the window's thread is done with the click.
        ASSERT_TRUE(Sync(a, e));
        EXPECT_EQ(BaseEvent(a, second), e.glass->BaseEventID());
        EXPECT_EQ("Inspector: B.jpg", std::string(e.window->Sash()->GetTitle().CString()));
        EXPECT_TRUE(e.glass->UndoStack()->IsUndoEmpty(false)) << "marks of the first shot never replay onto the second";
        // A blank shot is not followed.
        long blank = 0, event = 0, layer = 2;
        ASSERT_EQ(0, kaShotUtils::NewBlankShot(Doc(a).LivePlayer(), *d.Assets(), &blank, &event, &layer, true, false));
        ASSERT_TRUE(kaShotUtils::IsBlankShot(*d.Assets(), blank));
        click(blank);
        // There is no change to wait for when a click is ignored, so the window's thread is given
        // the chance to handle it, and only then is the edited shot compared.
        Sync(a, e);
        EXPECT_EQ(second, e.glass->EditedShotID());
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, AnEditorWithoutAShotIsGhosted) {
    WithApp([](AppFixtureApp& a) {
        // Shot ID 0 means that no shot is given. The window must still open, with no base event
        // and its panels ghosted.
        Editor e = Open(a, 0);
        ASSERT_TRUE(e);
        EXPECT_EQ(0, e.glass->BaseEventID());
        EXPECT_TRUE(Ghosted(e.window, "edit_tab"));
        Command(a, e, "cmd_layer_text");   // nothing to change, nothing breaks
        Command(a, e, "cmd_undo");
        Close(a, e);
    });
}

// The script of edits through the views; the shot's edits (transport positions aside: they are no
// edits) are kept after each step, then undo walks back to the start and redo forward to the end.
TEST_F(kaseWindowGlassTest, UndoScriptWalksEveryStepBackAndForth) {
    WithApp([](AppFixtureApp& a) {
        const long shot = TypedShot(a, "test_time");
        ASSERT_NE(0, shot);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        // The channel tab is chosen because its mask holds both panels the script uses: 32 for
        // motion, panel tab 5, and 4 for the audio slider, panel tab 4.
        ASSERT_TRUE(ClickTab(a, e, "kase_layer_channel_a"));
        // The first entry is the state before any edit and is what the last undo must reach. After
        // the script the list holds one entry more than there are undo steps.
        std::vector<std::string> kept{ShotXML(a, shot, true)};
        struct Step {
            const char* what;
            std::function<void()> act;
            bool marks;   // a step of its own; otherwise it joins the one before
        };
        // The view name and the setter are captured by value because the step runs later, when the
        // arguments of this call are gone. The application and editor outlive the steps and are
        // captured by reference.
        auto put = [&](const char* view, std::function<void(uView&)> set) { return [&a, &e, view, set] { Put(a, e, view, set); }; };
        const Step steps[] = {
            {"motion box", put("motion_fade_in", [](uView& v) { v.SetBool('valu', true, 1); }), true},
            {"motion menu", put("motion_position_out", [](uView& v) { v.SetInt32('sele', 2, 1); }), true},
            {"apply to all", [&] { Command(a, e, "cmd_apply_to_all"); }, false},
            {"slider drag",
             [&] {
                 SelectPanelTab(a, e, 4);
                 // Touching this variable begins the drag, so the two values that follow belong to
                 // one gesture. They must make a single undo step, and one undo has to go back
                 // past both 0.5 and 0.25.
                 Put(a, e, "kase_audio_slider", [](uView& v) { v.TouchVariable('trkB', true); });
                 Put(a, e, "kase_audio_slider", [](uView& v) { v.SetFloat('valu', 0.25f, 1); });
                 Put(a, e, "kase_audio_slider", [](uView& v) { v.SetFloat('valu', 0.5f, 1); });
             },
             true},
            {"mute", put("kase_audio_mute", [](uView& v) { v.SetBool('valu', true, 1); }), true},
            {"end action", put("kase_playback_action", [](uView& v) { v.SetInt32('sele', 1, 1); }), false},
            {"point",
             [&] {
                 Put(a, e, "kase_time_transport", [](uView& v) { v.SetFloat('valu', 0.5f, 1); });
                 Command(a, e, "kase_time_set_out");
             },
             false},
            {"autoplay box", put("kase_time_autoplay", [](uView& v) { v.SetBool('valu', false, 1); }), true},
            {"tab check", [&] { ClickTab(a, e, "kase_layer_scene", true); }, true},
        };
        for (const Step& s : steps) {
            // A step that marks adds a new state; one that joins replaces the last state, since
            // undo never stops between the two. Six of the nine steps mark, which gives seven
            // states and six undos. A wrong flag here shifts all later comparisons.
            s.act();
            if (s.marks) kept.push_back(ShotXML(a, shot, true));
            else kept.back() = ShotXML(a, shot, true);
        }
        // If two neighbouring states were equal, an undo that did nothing would pass the loop
        // below, so each step must have left a visible change.
        for (size_t i = 1; i < kept.size(); ++i) EXPECT_NE(kept[i - 1], kept[i]) << "step " << i << " changed the shot";
        // The index is unsigned and is compared with 0 before it is used as i - 1, so the loop
        // ends at the first state without wrapping around.
        for (size_t i = kept.size() - 1; i > 0; --i) {
            Command(a, e, "cmd_undo");
            EXPECT_EQ(kept[i - 1], ShotXML(a, shot, true)) << "undo to " << i - 1;
        }
        for (size_t i = 1; i < kept.size(); ++i) {
            Command(a, e, "cmd_redo");
            EXPECT_EQ(kept[i], ShotXML(a, shot, true)) << "redo to " << i;
        }
        Close(a, e);
    });
}

TEST_F(kaseWindowGlassTest, AddMediaTakesTheChosenFilesIntoTheDocument) {
    QueuedAnswers answers;
    nws::Answer chosen;
    chosen.button = 1;
    chosen.files = {Rsrc("C.jpg"), Rsrc("B.jpg")};
    answers.answers.push_back(chosen);
    WithApp([&](AppFixtureApp& a) {
        // The source has to be in place before the command runs, because the queued answer takes
        // the part of the operator in the file dialog. A pointer to the local object is handed
        // over, so it is taken back at the end, while the object still exists.
        nws::SetAnswerSource(&answers);
        Editor e = Open(a, 0);
        ASSERT_TRUE(e);
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        // Clearing the flag first makes sure that the modified state seen afterwards was set by
        // adding the media and not by opening the document.
        Doc(a).Document()->SetModified(false);
        Command(a, e, "kase_media_add");
        // Both files are waited for, since they may enter the document one after the other. An ID
        // above 0 means that the asset was found.
        EXPECT_TRUE(PumpUntil(a, [&] { return assets.FindAssetByURL(Rsrc("B.jpg").c_str()) > 0 &&
                                             assets.FindAssetByURL(Rsrc("C.jpg").c_str()) > 0; }));
        EXPECT_TRUE(Doc(a).Document()->IsModified());
        Close(a, e);
        nws::SetAnswerSource(nullptr);
    });
}

TEST_F(kaseWindowGlassTest, LivePinFollowsTakes) {
    WithApp([](AppFixtureApp& a) {
        const long shot = MediaShot(a, Rsrc("A.jpg"));
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        auto pin = [&] { return Read<std::string>(e.window, "kase_live_pin", [](uView& v) { return std::string(v.AsCString('icon', "")); }); };
        EXPECT_EQ("pin_clear.png", pin());
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        // Every item names its layer, 1 to 5, but only the second, for layer 2, carries a shot. It
        // holds a pointer to the local accessor, which therefore has to live until the take is
        // done.
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        ASSERT_EQ(kkaShotLive, Doc(a).Actions()->ShotLocation(int32_t(shot)));
        // The actions layer raises the take counter whenever a take changes what is live.
        kaDocument& d = *Doc(a).Document();
        {
            yTable& t = d.Table();
            yAutoCriticalWrite lock(&t.Lock());
            // The counter is raised from its present value, so the window sees a change whatever
            // it was before. The surrounding braces release the table lock before the pin is
            // waited for, so it is not held while the application pumps.
            if (yRecord* r = t.GetRecord(d.TakeCounterRecord())) r->SetInt32('valu', r->AsInt32('valu', 0) + 1, 0);
        }
        EXPECT_TRUE(PumpUntil(a, [&] { return pin() == "pin_red.png"; })) << pin();
        Close(a, e);
    });
}

// The window as drawn: the preview in the shot's colour, the eight layer tabs apart from each other
// with their check marks as ink, the pin red while the shot is live, and a hidden preview shown
// again at the window's old height.
TEST_F(kaseWindowGlassTest, SnapshotShowsPreviewTabsPinAndHeight) {
    WithApp([this](AppFixtureApp& a) {
        // The colour is kept without its alpha byte, which is added for the asset. The pixels read
        // back are cut to the same 24 bits before they are compared.
        const uint32_t colour = 0x2080E0u;
        const long shot = SolidShot(a, 0xFF000000u | colour);
        ASSERT_NE(0, shot);
        Editor e = Open(a, shot);
        ASSERT_TRUE(e);
        const yRect preview_frame = FrameOf(e.window, "preview_video_view");
        ASSERT_GT(preview_frame.Width(), 8);
        auto centre = [&](const nws::Bitmap& b) {
            return b.Pixel((preview_frame.left + preview_frame.right) / 2, (preview_frame.top + preview_frame.bottom) / 2) & 0xFFFFFFu;
        };
        bool coloured = false;
        // The preview may need several frames before the shot's colour reaches the window. Each of
        // at most 30 rounds makes one step and then waits briefly for the drawing, and the loop
        // stops at the first match.
        for (int i = 0; i < 30 && !coloured; ++i) {
            ASSERT_GE(Step(preview), 0);
            coloured = PumpUntil(a, [&] { return Near(centre(Picture(e.window)), colour); }, 100);
        }
        EXPECT_TRUE(coloured) << std::hex << centre(Picture(e.window));
        const std::string png = Home().folder.File("edit_window.png");
        ASSERT_EQ(0, nws::test::SavePNG(static_cast<uWindow_nws*>(e.window)->Handle(), png.c_str()));
        struct stat st {};
        ASSERT_EQ(0, ::stat(png.c_str(), &st));
        EXPECT_GT(st.st_size, 1000);

        // Eight tabs, each drawn in a place of its own inside the window.
        const nws::Bitmap drawn = Picture(e.window);
        std::vector<yRect> tabs;
        for (const char* name : kTabViews) {
            tabs.push_back(FrameOf(e.window, name));
            EXPECT_GT(tabs.back().Width(), 4) << name;
            EXPECT_GT(tabs.back().Height(), 4) << name;
            EXPECT_LT(tabs.back().right, drawn.Width()) << name;
            EXPECT_LT(tabs.back().bottom, drawn.Height()) << name;
        }
        for (size_t i = 0; i < tabs.size(); ++i)
            for (size_t j = i + 1; j < tabs.size(); ++j) EXPECT_FALSE(tabs[i].Intersects(tabs[j])) << kTabViews[i] << " " << kTabViews[j];
        // A check mark is ink on its tab: clearing it redraws the tab, setting it again draws the same.
        const char* checked = nullptr;
        // Takes the first tab that is checked and not ghosted, so that the clicks below act on a
        // tab that is available. The choice follows the state of the window instead of a fixed
        // name.
        for (const char* name : kTabViews)
            if (!checked && Checked(e.window, name) && !Ghosted(e.window, name)) checked = name;
        ASSERT_NE(nullptr, checked);
        const yRect tab = FrameOf(e.window, checked);
        // The pixels are copied before the mark is cleared. Later copies use the same rectangle,
        // so any difference comes from the drawing and not from a moved frame.
        const std::vector<uint32_t> with_mark = Region(Picture(e.window), tab);
        ASSERT_TRUE(ClickTab(a, e, checked, true));
        ASSERT_FALSE(Checked(e.window, checked));
        Pump(a);
        EXPECT_NE(with_mark, Region(Picture(e.window), tab)) << checked;
        ASSERT_TRUE(ClickTab(a, e, checked, true));
        ASSERT_TRUE(Checked(e.window, checked));
        Pump(a);
        EXPECT_EQ(with_mark, Region(Picture(e.window), tab)) << checked;

        // The pin turns red once the shot is live.
        const yRect pin = FrameOf(e.window, "kase_live_pin");
        ASSERT_GT(pin.Width(), 2);
        const long red_before = RedPixels(Picture(e.window), pin);
        kaEventAccessor base = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[1].shot = &base;
        ASSERT_EQ(0, Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr));
        kaDocument& d = *Doc(a).Document();
        {
            yTable& t = d.Table();
            yAutoCriticalWrite lock(&t.Lock());
            if (yRecord* r = t.GetRecord(d.TakeCounterRecord())) r->SetInt32('valu', r->AsInt32('valu', 0) + 1, 0);
        }
        // A few reddish edge pixels would not do: the count has to grow by more than the pin's
        // width, that is by more than one full row. The comparison with the earlier count leaves
        // out any red that was already there.
        EXPECT_TRUE(PumpUntil(a, [&] { return RedPixels(Picture(e.window), pin) > red_before + pin.Width(); }))
            << red_before << " red pixels before, " << RedPixels(Picture(e.window), pin) << " after";

        // Hiding the preview makes the window shorter; showing it again gives the old height back.
        const int32_t height = Picture(e.window).Height();
        Command(a, e, "cmd_toggle_kase_preview");
        EXPECT_TRUE(PumpUntil(a, [&] { return Picture(e.window).Height() < height; }));
        Command(a, e, "cmd_toggle_kase_preview");
        EXPECT_TRUE(PumpUntil(a, [&] { return Picture(e.window).Height() == height; })) << Picture(e.window).Height() << " vs " << height;
        Close(a, e);
    });
}

}  // namespace

namespace {

// Whole-tab pictures by structure: each tab's controls shown, inside the window, drawn (more than
// two colours in their rectangle) and apart from each other; the preview drawn beside them, and on
// the text tab a typed title shows as ink in it.
TEST_F(kaseWindowGlassTest, PositionTextAndChromaTabsAreDrawnWhole) {
    // Each row names the layer tab to click, the layer code to open with, the panel as a bit and
    // the views that must appear. The normal layer's position and chroma panels are reached
    // through channel tab a.
    const struct {
        const char* layer_tab;
        uint32_t layer;
        long panel;
        std::vector<const char*> views;
    } tabs[] = {
        {"kase_layer_channel_a", 'norm', kkasePanelPosition,
         {"position_TL", "position_MC", "position_BR", "position_reset", "position_fit", "position_respect_aspect",
          "position_tile", "position_transparency", "crop_slider_left", "crop_text_left", "crop_slider_bottom",
          "crop_text_bottom", "edit_border_popup"}},
        {"kase_layer_text", 'text', kkasePanelText,
         {"kase_veil_text_1", "kase_veil_Aa_1", "kase_veil_color_1", "kase_veil_text_2", "kase_veil_text_3",
          "kase_veil_color_3", "kase_text_tmpl_popup", "kase_text_tmpl_scroll"}},
        {"kase_layer_channel_a", 'norm', kkasePanelChroma,
         {"chroma_key_active", "chroma_click_picks", "chroma_key_cutoff", "chroma_luma_threshold_low",
          "chroma_luma_threshold_high", "chroma_black_clip", "chroma_defaults", "chroma_snapshot"}},
    };
    WithApp([&](AppFixtureApp& a) {
        // The built-in key filter, without which the chroma tab shows only its notice.
        kaAssetManager& assets = *Doc(a).Document()->Assets();
        yRecord key("asset");
        key.SetInt32('medt', 13);
        key.SetCString('type', "filter");
        key.SetCString('name', "chroma key");
        key.SetCString('runi', "chroma key");
        long key_id = 0;
        ASSERT_EQ(0, assets.AddAssetFromRecord(key, &key_id, nullptr, assets.AssetRootID(), false));
        for (const auto& tab : tabs) {
            SCOPED_TRACE(tab.panel);
            // Each row gets a shot and an editor of its own, so that layers added or text typed
            // for one panel do not show up in the pictures of the next.
            const long shot = MediaShot(a, Rsrc("A.jpg"));
            ASSERT_NE(0, shot);
            Editor e = Open(a, shot, false, tab.layer);
            ASSERT_TRUE(e);
            // Opening with the text code is not enough, since the new shot has only a normal layer
            // and the editor then starts on the scene tab. The click selects the tab and adds the
            // layer.
            ASSERT_TRUE(ClickTab(a, e, tab.layer_tab));
            // The table holds the panel's bit, while the selection wants the position of its tab,
            // so the value is converted first.
            SelectPanelTab(a, e, kaseWindowGlass::TabIndexForBit(tab.panel));
            Sync(a, e);
            ASSERT_TRUE(StepPreview(a, e));
            const nws::Bitmap b = Picture(e.window);
            // Counts the different colours in a rectangle, cut to the bitmap so that a badly
            // placed view cannot read outside it. A view lying wholly outside gives 0, and an area
            // filled with one colour gives 1; both fail the check for more than one.
            auto colours = [&](const yRect& r) {
                std::set<uint32_t> seen;
                for (int32_t y = std::max(r.top, 0); y <= std::min(r.bottom, b.Height() - 1); ++y)
                    for (int32_t x = std::max(r.left, 0); x <= std::min(r.right, b.Width() - 1); ++x) seen.insert(b.Pixel(x, y));
                return seen.size();
            };
            std::vector<std::pair<const char*, yRect>> placed;
            for (const char* name : tab.views) {
                EXPECT_TRUE(Read<bool>(e.window, name, [](uView& v) { return v.IsVisible(true); })) << name << " shown";
                const yRect r = FrameOf(e.window, name);
                EXPECT_GT(r.Width(), 4) << name;
                EXPECT_GT(r.Height(), 4) << name;
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right < b.Width() && r.bottom < b.Height()) << name << " inside the window";
                EXPECT_GT(colours(r), 1u) << name << " is drawn";
                // The edges are inclusive, so two views sharing one column of pixels already
                // overlap: a right edge at 10 meets a left edge at 10, but not one at 11. Only
                // views placed earlier are compared, which covers each pair once.
                for (const auto& [other, o] : placed)
                    EXPECT_FALSE(r.left <= o.right && o.left <= r.right && r.top <= o.bottom && o.top <= r.bottom)
                        << name << " overlaps " << other;
                placed.emplace_back(name, r);
            }
            const yRect preview = FrameOf(e.window, "preview_video_view");
            EXPECT_GT(colours(preview), 2u) << "the preview shows the picture";
            for (const auto& [name, r] : placed)
                EXPECT_FALSE(r.left <= preview.right && preview.left <= r.right && r.top <= preview.bottom &&
                             preview.top <= r.bottom)
                    << name << " overlaps the preview";
            if (tab.panel == kkasePanelText) {
                // The text is emptied first and a picture taken, because the template may bring a
                // text of its own. The two pictures then differ by the typed title.
                ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "", 1); }));
                ASSERT_TRUE(StepPreview(a, e));
                const nws::Bitmap empty = Picture(e.window);
                ASSERT_TRUE(Put(a, e, "kase_veil_text_1", [](uView& v) { v.SetCString('text', "WMWMWM", 1); }));
                ASSERT_TRUE(StepPreview(a, e));
                const nws::Bitmap typed = Picture(e.window);
                // Counts the pixels that differ between the two pictures inside the preview. More
                // than 40 shows that the title was drawn; staying below half the area shows that
                // the picture behind it remained. For a preview of 160 by 90 that upper limit
                // would be 7200.
                long ink = 0;
                for (int32_t y = preview.top; y <= preview.bottom; ++y)
                    for (int32_t x = preview.left; x <= preview.right; ++x) ink += empty.Pixel(x, y) != typed.Pixel(x, y);
                EXPECT_GT(ink, 40) << "the typed title shows as ink in the preview";
                EXPECT_LT(ink, long(preview.Width()) * preview.Height() / 2) << "only the title changed";
            }
            Close(a, e);
        }
    });
}

}  // namespace
