// The QuickTime settings panel with the real widgets, headless: the size popup lists the sizes and
// shows the preset's. The destination panel's labels stand beside their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QTPanels.h"
#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "WidgetTestSupport.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "uwPopup_XI.h"
#include "yXML.h"

namespace {

class QTSettingsGlassWidgetTest : public uwtest::Fixture {
protected:
    void SetUp() override {
        uwtest::Fixture::SetUp();
        foFora::string_defines();
        ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, QTGUI_RSRC_DIR), 0);
        // An empty flow named "g" serves as the parent for the views of each panel.
        window = &Open("<uFlow name=\"g\" direction=\"v\" />", "g", 640, 480);
        window->sash->LockRead();
        host = window->sash->RootView()->ChildByName("g", true);
        window->sash->UnlockRead();
    }
    void TearDown() override {
        // The panel is closed while the window and the panels object still exist; the base fixture
        // goes last.
        Close();
        gui->Release();
        uwtest::Fixture::TearDown();
    }
    void Close() {
        // The glass marks an open panel: without one there is nothing to undo, so closing twice is
        // harmless.
        if (!glass) return;
        // Taken out of the window first, then deleted, and only then are its views removed. The
        // write lock is taken for the views alone.
        window->sash->RemoveGlass(glass);
        delete glass;
        glass = nullptr;
        window->sash->LockWrite();
        while (host->ChildCount()) delete host->RemoveChild(0);
        window->sash->UnlockWrite();
    }
    void OpenPanel(const yRecord& movie) {
        Close();
        uView* view = nullptr;
        ASSERT_EQ(gui->CreateSettingsPanel(movie, &app->Phoenix(), &app->Purse(), &view, &glass), 0);
        ASSERT_NE(view, nullptr);
        window->sash->LockWrite();
        host->AddChildView(view);
        window->sash->UnlockWrite();
        // The window's own glass makes way for the panel's.
        window->sash->RemoveGlass(&window->glass);
        ASSERT_EQ(window->sash->EmbedGlass(glass), 0);
        // The size is the one the window already has; the notice is sent because the views were
        // added after it opened.
        window->window->Notice_OSHasResized(640, 480);
        window->Settle();
    }
    // The size popup's item count and the title of its current item.
    std::pair<long, std::string> SizePopup() {
        uwPopup* popup = window->View<uwPopup>("qt_video_size");
        // A missing popup gives -1, which fails the caller's count check instead of ending in a
        // null pointer.
        if (!popup) return {-1, "<missing>"};
        window->sash->LockRead();
        const long count = popup->ItemCount();
        const yRecord* item = popup->CurrentItem();
        // The title is copied while the lock is held, as the item belongs to the popup.
        std::string title = item ? item->AsCString('titl', "") : "<none>";
        window->sash->UnlockRead();
        return {count, title};
    }

    TestHome home;
    QTExportGUIPanels* gui = new QTExportGUIPanels();
    uwtest::WidgetWindow* window = nullptr;
    uView* host = nullptr;
    uGlass* glass = nullptr;
};

}  // namespace

TEST_F(QTSettingsGlassWidgetTest, SizePopupListsTheSizesAndShowsThePresets) {
    yRecord all;
    ASSERT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    long seen = 0;
    for (unsigned long p = 0; p < all.ChildCount(); ++p) {
        const yRecord* movie = all.Child(p)->ChildCount() ? all.Child(p)->Child(0) : nullptr;
        if (!movie || std::strcmp(movie->AsCString("format", ""), "QuickTime") != 0) continue;
        const yRecord* video = nullptr;
        // Stops at the first video track; a preset without one is skipped and not counted in seen.
        for (unsigned long t = 0; t < movie->ChildCount() && !video; ++t)
            if (movie->Child(t)->AsInt32('type', 0) == kfoVideo) video = movie->Child(t);
        if (!video) continue;
        SCOPED_TRACE(all.Child(p)->AsCString("name", "?"));
        // Turns a failed ASSERT inside OpenPanel into the end of this test, so SizePopup is not
        // asked about a half-made panel.
        ASSERT_NO_FATAL_FAILURE(OpenPanel(*movie));
        foMediaRecord v(*video);
        const auto [count, title] = SizePopup();
        // At least, not exactly: a preset with an even size outside the standard list adds an
        // entry of its own.
        EXPECT_GE(count, long(QTSettingsGlass::StandardSizes().size()));
        EXPECT_EQ(title, std::to_string(v.Width()) + " x " + std::to_string(v.Height()));
        ++seen;
    }
    // Guards against a pass in which the loop found no preset to open.
    EXPECT_GE(seen, 4);
}

TEST_F(QTSettingsGlassWidgetTest, SizePopupPaintsTheSizeText) {
    yRecord all;
    ASSERT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    const yRecord* movie = nullptr;
    // Ends at the first preset of that name; with none the pointer stays null and the check below
    // stops the test.
    for (unsigned long p = 0; p < all.ChildCount() && !movie; ++p)
        if (std::strcmp(all.Child(p)->AsCString("name", ""), "QuickTime HD 720 (1280x720)") == 0)
            movie = all.Child(p)->Child(0);
    ASSERT_NE(movie, nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPanel(*movie));
    uwPopup* popup = window->View<uwPopup>("qt_video_size");
    ASSERT_NE(popup, nullptr);
    // Left of the arrow, the middle band holds the text: dark ink on the face.
    const nws::Colour face = uwtest::Pixel(popup, 3, int32_t(popup->Height() / 2));
    long ink = 0;
    // Keeps 4 pixels off the top, bottom and left edges and 24 off the right. A popup 90 wide is
    // read from x = 4 to 65, a wide one up to 99.
    for (int32_t y = 4; y < popup->Height() - 4; ++y)
        for (int32_t x = 4; x < 100 && x < popup->Width() - 24; ++x) {
            const nws::Colour c = uwtest::Pixel(popup, x, y);
            // Adds 1 for a pixel that differs from the face and has all three channels below 128,
            // so pale edges of letters do not count.
            ink += !uwtest::Same(c, face) && c.r < 128 && c.g < 128 && c.b < 128;
        }
    // More than 20 pixels are asked for, so a few stray dark ones do not pass as text.
    EXPECT_GT(ink, 20);
}

class QTDestinationGlassWidgetTest : public QTSettingsGlassWidgetTest {
protected:
    void OpenDestination(int32_t type) {
        Close();
        // This call gets the parent view itself and hands back only the glass, so no view is added
        // here. Close still clears the panel, since it deletes whatever the parent holds.
        ASSERT_EQ(gui->CreateDestinationPanel(&app->Phoenix(), &app->Purse(), host, &listener, type, &glass), 0);
        window->sash->RemoveGlass(&window->glass);
        ASSERT_EQ(window->sash->EmbedGlass(glass), 0);
        window->window->Notice_OSHasResized(640, 480);
        window->Settle();
    }
    // Outlives the glass that was given its address, because TearDown deletes the glass before
    // members are destroyed.
    wmguitest::ListenerSpy listener;
};

TEST_F(QTDestinationGlassWidgetTest, LabelsStandBesideTheirFields) {
    for (const int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        // Opening type 2 first closes the panel of type 1, so only one panel's labels are counted
        // at a time.
        ASSERT_NO_FATAL_FAILURE(OpenDestination(type));
        window->sash->LockRead();
        const long labels = uwtest::CheckLabelsBesideFields(host);
        window->sash->UnlockRead();
        // The minimum shows that labels were found at all: one for type 1, five for type 2.
        EXPECT_GE(labels, type == 1 ? 1 : 5);
    }
}
