// The panels with the real widgets, headless, driven as a user would: the mode chosen in its popup
// (a queued popup answer), typing into fields, clicks on boxes and buttons.
#include <gtest/gtest.h>

#include "WMGuiTexts.h"
#include "UrvoTestEnv.h"
#include "WMediaDestinationGlass.h"
#include "WMediaEncoderGlass.h"
#include "WMediaExportGUI.h"
#include "WidgetTestSupport.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uWinUtils.h"
#include "uwGrids.h"
#include "foFiles.h"
#include "foOutputAccessor.h"
#include "wmRuntime.h"
#include "yXML.h"

namespace {

using wmguitest::Localize;

// Opens one window whose flow "g" is `host`, then lets a test put a real panel into it: the
// destination panel, which is made straight into `host`, or the settings panel through
// OpenSettings. Embed connects the panel's glass and lays the window out; from then on clicks and
// keys pass through the widgets, and results are read from widget properties or from the record
// that `gui` stores.
class PanelOnWidgets : public uwtest::Fixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the lines below already use its `app`.
        uwtest::Fixture::SetUp();
        foFora::string_defines();
        wmRuntimeSetPath(WMRT_PATH);
        ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, WMGUI_RSRC_DIR), 0);
        // The grid drawers, as the application's run registers them.
        uGridDrawCell::RegisterBuiltIns(*app->Purse().GridDrawCellManager());
        // The list grid stands in as a plain view where the widget plug-in has none.
        for (const char* tag : {"uGridList", "columns", "column"}) app->Phoenix().RegisterView(tag, uView::Factory);
        window = &Open("<uFlow name=\"g\" direction=\"v\" />", "g", 660, 520);
        // The look-up walks the view tree, so it is done under the read lock; the pointer is kept
        // for the whole test.
        window->sash->LockRead();
        host = window->sash->RootView()->ChildByName("g", true);
        window->sash->UnlockRead();
    }
    // This runs even when SetUp or the test stopped early, so `glass` may still be null, which
    // delete accepts. The glass goes while `gui` and the window still exist, and the base
    // fixture's own clean-up comes last.
    void TearDown() override {
        delete glass;
        gui->Release();
        uwtest::Fixture::TearDown();
    }
    // Takes over `made`, which TearDown deletes. A failed ASSERT in here only leaves this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Embed(uGlass* made) {
        glass = made;
        // Commands go to the panel, not to the window's recording glass.
        window->sash->RemoveGlass(&window->glass);
        ASSERT_EQ(window->sash->EmbedGlass(glass), 0);
        // The size is the one the window was opened with; the notice is sent so that the views
        // added since then are laid out before anything is clicked.
        window->window->Notice_OSHasResized(660, 520);
        window->Settle();
    }
    // Focus by a click, select all, type, Return.
    void TypeInto(const char* name, const char* text) {
        window->Click(name);
        // With everything selected, the typed text replaces what the field holds instead of being
        // joined to it.
        nws::test::KeyDown('A', nws::kMkControl);
        nws::test::KeyUp('A', nws::kMkControl);
        nws::test::Type(text);
        nws::test::KeyDown(nws::kVkReturn, 0);
        window->Settle();
    }
    // The encoder settings panel of the 350 kb/s broadcast preset (one stream row).
    void OpenSettings() {
        yRecord all, preset;
        ASSERT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
        // Matches on a part of the name and keeps a copy of the preset's first child. The loop
        // does not stop at a hit, so the last match would win, and without a match `preset` stays
        // empty.
        for (unsigned long p = 0; p < all.ChildCount(); ++p)
            if (std::string(all.Child(p)->AsCString("name", "")).find("350 kb/s") != std::string::npos)
                preset = *all.Child(p)->Child(0);
        uView* view = nullptr;
        uGlass* made = nullptr;
        ASSERT_EQ(gui->CreateSettingsPanel(preset, &app->Phoenix(), &app->Purse(), &view, &made), 0);
        ASSERT_NE(view, nullptr);
        // static_cast checks nothing at run time: this relies on `gui` making a
        // WMediaEncoderGlass. The localizer is set before the glass is embedded, because the tests
        // compare the localized titles.
        static_cast<WMediaEncoderGlass*>(made)->SetLocalizer(&Localize);
        window->sash->LockWrite();
        host->AddChildView(view);
        window->sash->UnlockWrite();
        ASSERT_NO_FATAL_FAILURE(Embed(made));
    }
    std::string Title(const char* name) { return window->View<uView>(name)->AsCString('titl', ""); }

    // Only Changed is recorded. The preset request is refused with -1, and a file name comes back
    // as it was given.
    struct Listener : foExportGUIListener {
        void Changed() override { ++changed; }
        long GetPresetSettings(yRecord&) override { return -1; }
        void SaveSDPFile(const yRecord&, const char*) override {}
        void SaveStreamMovie(const yRecord&, const char*) override {}
        void ShowHelp(const char*, const char*) override {}
        void NumberedFileName(const char* path, long*, yString& out) override { out = path; }
        long changed = 0;
    };

    TestHome home;
    WMediaExportGUI* gui = new WMediaExportGUI();
    // As a member it lives until after TearDown, so the pointer handed to the destination panel
    // outlasts both the glass and `gui`.
    Listener listener;
    uwtest::WidgetWindow* window = nullptr;
    uView* host = nullptr;
    uGlass* glass = nullptr;
};

}  // namespace

class WMediaDestinationGlassWidgetTest : public PanelOnWidgets {};
class WMediaEncoderGlassWidgetTest : public PanelOnWidgets {};

TEST_F(WMediaDestinationGlassWidgetTest, ModePortPasswordAndPushReachTheRecord) {
    uGlass* made = nullptr;
    ASSERT_EQ(gui->CreateDestinationPanel(&app->Phoenix(), &app->Purse(), host, &listener, 2, &made), 0);
    ASSERT_NO_FATAL_FAILURE(Embed(made));
    ASSERT_NE(window->View("output_password"), nullptr);
    EXPECT_TRUE(window->View("output_password")->AsBool('pass'));
    // The archive, chosen in the mode popup, shows its group.
    nws::test::QueuePopupAnswer(std::vector<int>{1});
    window->Click("wm_output_mode");
    EXPECT_EQ(window->View<uView>("wm_output_mode")->AsInt32('sele', -1), 1);
    EXPECT_TRUE(window->View<uView>("archive_group")->IsVisible(false));
    EXPECT_FALSE(window->View<uView>("output_destination")->IsVisible(false));
    // Each opening of the popup needs its own answer, queued before the click. Item 0 brings the
    // destination group back.
    nws::test::QueuePopupAnswer(std::vector<int>{0});
    window->Click("wm_output_mode");
    EXPECT_TRUE(window->View<uView>("output_destination")->IsVisible(false));
    // A typed port; the push box clicked opens the push group, whose password field then takes
    // typing (ghosted, it took none).
    TypeInto("wm_pull_port", "8123");
    window->Click("wm_push_to_server_cb");
    EXPECT_FALSE(window->View<uView>("wmv_push_group")->IsGhosted(false));
    TypeInto("output_password", "s3cret");
    yRecord output;
    // The record starts empty, so the values checked below can only come from what
    // StoreDestination read out of the panel.
    ASSERT_EQ(gui->StoreDestination(output), 0);
    foOutputAccessor o(&output);
    EXPECT_EQ(o.GetAsfoutPullPort(), 8123);
    EXPECT_STREQ(o.Password(), "s3cret");
    EXPECT_EQ(o.StreamingAction(), 6);
    EXPECT_GT(listener.changed, 0);
}

TEST_F(WMediaDestinationGlassWidgetTest, LabelsStandBesideTheirFieldsInBothModes) {
    uGlass* made = nullptr;
    ASSERT_EQ(gui->CreateDestinationPanel(&app->Phoenix(), &app->Purse(), host, &listener, 2, &made), 0);
    ASSERT_NO_FATAL_FAILURE(Embed(made));
    window->Click("wm_push_to_server_cb");
    // The push box is ticked before the loop, so mode 0 is measured with the push group open. Mode
    // 1, the archive, has fewer fields, hence the lower minimum of labels.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        nws::test::QueuePopupAnswer(std::vector<int>{mode});
        window->Click("wm_output_mode");
        window->sash->LockRead();
        const long labels = uwtest::CheckLabelsBesideFields(host);
        window->sash->UnlockRead();
        EXPECT_GE(labels, mode == 0 ? 6 : 2);
    }
}

// The total follows the typed rate: going from 355 to 405 is 50 more, so the preset's video rate
// was 250 kbit/s. The added row counts as much as the first, and 2 x 405 gives 810.
TEST_F(WMediaEncoderGlassWidgetTest, TypedRateChangesTheTotalAndAddAppendsARow) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    EXPECT_EQ(Title("wm_total_bitrate"), "Total 355 kbit/s");
    TypeInto("wm_video_bit_rate", "300");
    EXPECT_EQ(Title("wm_total_bitrate"), "Total 405 kbit/s");
    window->Click("wm_add_button");
    yRecord stored;
    ASSERT_EQ(gui->StoreSettings(stored), 0);
    EXPECT_EQ(WMediaStreamDataSource::Rows(stored), 2);
    EXPECT_EQ(Title("wm_total_bitrate"), "Total 810 kbit/s");
}

TEST_F(WMediaEncoderGlassWidgetTest, StreamListPaintsItsBodyAndTheRowTexts) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings());
    auto* list = window->View<uwGridList>("wm_gridlist");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->ColumnCount(), 4);
    const nws::Hwnd hwnd = list->GetHWND();
    const long row_height = list->ShownRowHeight();
    // The single row fills the lines from kHeader up to body_top - 1, so body_top is the first
    // line of the empty area.
    const int32_t body_top = int32_t(uwGridList::kHeader + row_height);
    // Leaves room for both probes below: with a height of at least body_top + 5, the lower one at
    // Height - 3 is never above body_top + 2.
    ASSERT_LT(body_top + 4, list->Height());
    // Below the one row the list shows its background, across every column.
    const nws::Colour back = uWinUtils::Color_List_B();
    for (int32_t x : {5, 60, 150, 250, int32_t(list->Width()) / 2})
        for (int32_t y : {body_top + 2, int32_t(list->Height()) - 3})
            EXPECT_TRUE(uwtest::Same(nws::test::ReadPixel(hwnd, x, y), back)) << x << "," << y;
    // Row 1's rate, frame rate and size put ink on the row's ground (list colour or highlight).
    const nws::Colour highlight = uWinUtils::Color_Highlight();
    // Column 0 is left out of the ink check, so the running left edge starts behind it.
    long left = list->ColumnWidth(0);
    for (long column = 1; column < 4; ++column) {
        const long width = list->ColumnWidth(column);
        // The ground is sampled near the column's lower right corner, away from where its text
        // begins. Should text reach that far, the colour check on the next line would fail rather
        // than the count go wrong.
        const nws::Colour ground = nws::test::ReadPixel(hwnd, int32_t(left + width - 3), body_top - 2);
        EXPECT_TRUE(uwtest::Same(ground, back) || uwtest::Same(ground, highlight)) << "column " << column;
        long ink = 0;
        // Each pixel of the cell that differs from the ground adds one; more than 20 are required
        // before the cell counts as having text.
        for (long y = uwGridList::kHeader; y < body_top; ++y)
            for (long x = left; x < left + width; ++x)
                ink += !uwtest::Same(nws::test::ReadPixel(hwnd, int32_t(x), int32_t(y)), ground);
        EXPECT_GT(ink, 20) << "column " << column;
        left += width;
    }
}
