// The settings panels on the X11 back-end under the fixture's Xvfb with the real widgets, driven by
// xdotool (XTest) as a user would: a bit rate typed changes the total, a QuickTime quality picked
// with the mouse, the screen equal to the backing store. Fails (never skips) without the server.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "../tests/WMGuiTexts.h"
#include "QTPanels.h"
#include "WMediaEncoderGlass.h"
#include "WidgetTestSupport.h"
#include "XvfbDisplay.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "wmRuntime.h"
#include "yXML.h"

#include <X11/Xutil.h>

namespace {

using wmguitest::Localize;

// Compares the whole name and returns a copy of the preset's first child, or an empty movie if no
// name matches. A failed parse is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value.
yRecord Preset(const char* name) {
    yRecord all, out("movie");
    EXPECT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    for (unsigned long p = 0; p < all.ChildCount(); ++p)
        if (std::strcmp(all.Child(p)->AsCString("name", ""), name) == 0) out = *all.Child(p)->Child(0);
    return out;
}

}  // namespace

// The tests act from both sides: xdotool sends input through the X server, while `window_` and its
// widgets show what the program made of it. `peer_` is an X connection of the fixture's own, used
// to ask the server about the window. Nothing else handles messages, so a test has to pump while
// it waits.
class wmSettingsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartOnXvfb(&peer_));
        Element("view");
        grGrell::string_defines();
        foFora::string_defines();
        wmRuntimeSetPath(WMRT_PATH);
        app_ = std::make_unique<uwtest::TestApp>();
        ASSERT_EQ(app_->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
        uPhoenix& p = app_->Phoenix();
        p.RegisterView("uView", uView::Factory);
        p.RegisterView("uFlow", uFlow::Factory);
        p.RegisterSash("uSash", uSash::Factory);
        // The grid drawers, as the application's run registers them.
        uGridDrawCell::RegisterBuiltIns(*app_->Purse().GridDrawCellManager());
        // Only the widget plug-in is copied into this folder, so the load below finds no other.
        plugins_.Copy("urvo_widgets.so");
        ASSERT_EQ(app_->LoadUrvoPlugins(plugins_.Path().c_str()), 0);
        // The list grid stands in as a plain view where the widget plug-in has none.
        for (const char* tag : {"uGridList", "columns", "column"}) p.RegisterView(tag, uView::Factory);
        // The smallest GUI that will do: an empty flow named "host", into which Show puts the
        // panel.
        folder_.WriteFile("host.xml", "<app><gui><uFlow name=\"host\" direction=\"v\" /></gui></app>");
        ASSERT_EQ(p.Load(folder_.File("host.xml").c_str(), nullptr), 0);
        window_ = std::make_unique<uwtest::WidgetWindow>(p, app_->Purse(), "host", 660, 520);
        xid_ = nws::NativeWindowId(window_->window->Handle());
        ASSERT_NE(xid_, 0u);
    }
    // The order matters: the glass before its window, the window before the application, and all
    // of them before the window system shuts down. Left to the destructors, the window and
    // application would go after nws::Shutdown.
    void TearDown() override {
        delete glass_;
        window_.reset();
        app_.reset();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }
    // A settings panel's view and glass into the window.
    void Show(uView* view, uGlass* glass) {
        ASSERT_NE(view, nullptr);
        glass_ = glass;
        // Adding a child changes the view tree, so the write lock is held for it and dropped again
        // before the glass is embedded.
        window_->sash->LockWrite();
        window_->sash->RootView()->ChildByName("host", true)->AddChildView(view);
        window_->sash->UnlockWrite();
        window_->sash->EmbedGlass(glass);
        window_->window->Notice_OSHasResized(660, 520);
        // A click sent through the server reaches the window only once it is mapped, so the test
        // waits for the server to say so.
        ASSERT_TRUE(PumpUntil([&] {
            XWindowAttributes wa;
            return XGetWindowAttributes(peer_, xid_, &wa) && wa.map_state == IsViewable;
        }));
        // With a condition that is true at once, PumpUntil settles exactly one time and returns,
        // so this makes 20 more passes for late layout and painting.
        for (int i = 0; i < 20; ++i) PumpUntil([] { return true; });
    }
    // Settles before each check, so the condition sees the newest state. It gives up after 5000
    // rounds of at least 2 ms, no sooner than 10 seconds, and returns false.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            window_->Settle();
            if (done()) return true;
            XSync(peer_, False);
            usleep(2000);
        }
        return false;
    }
    // Turns a point inside the widget into screen coordinates, written as "x y" the way xdotool's
    // mousemove takes them.
    std::string At(uwWidget* w, int32_t x, int32_t y) {
        const nws::Point p = nws::ClientToScreen(w->GetHWND(), nws::Point{x, y});
        return std::to_string(p.x) + " " + std::to_string(p.y);
    }
    // A missing view gives "<missing>", so a failure message tells it apart from an empty title.
    std::string Title(const char* name) {
        uView* v = window_->View<uView>(name);
        return v ? v->AsCString('titl', "") : "<missing>";
    }

    Display* peer_ = nullptr;
    unsigned long xid_ = 0;
    TestFolder folder_;
    PluginFolder plugins_;
    std::unique_ptr<uwtest::TestApp> app_;
    std::unique_ptr<uwtest::WidgetWindow> window_;
    uGlass* glass_ = nullptr;
};

TEST_F(wmSettingsX11Test, ATypedBitRateChangesTheTotalAndTheScreenIsTheBackingStore) {
    auto* glass = new WMediaEncoderGlass(app_->Purse(), Preset("Windows Media broadcast 320x240 (350 kb/s)"));
    glass->SetLocalizer(&Localize);
    uView* view = nullptr;
    ASSERT_EQ(app_->Phoenix().NewGUIFromXMLRecord(app_->Purse(), [] {
        yRecord d;
        yXML::ParseFile(1, &d, WMGUI_RSRC_DIR "/asfout_gui.xml");
        return d;
    }(), &view), 0);
    ASSERT_NO_FATAL_FAILURE(Show(view, glass));
    ASSERT_EQ(Title("wm_total_bitrate"), "Total 355 kbit/s");
    uwWidget* field = window_->View("wm_video_bit_rate");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(xdotool("mousemove --sync " + At(field, int32_t(field->Width() / 2), int32_t(field->Height() / 2)) +
                        " click 1"));
    // The keys go to whatever has the focus, so typing must not start before the click has taken
    // effect.
    ASSERT_TRUE(PumpUntil([&] { return nws::GetFocus() == field->GetHWND(); }));
    // The keys are sent from a second thread, because this one has to keep handling messages while
    // they arrive.
    std::thread typist([] { xdotool("key --delay 30 ctrl+a BackSpace"); xdotool("type --delay 30 300"); xdotool("key Return"); });
    // The result is kept and checked only after the join: an ASSERT that returned here would
    // destroy a running std::thread, which ends the program.
    const bool changed = PumpUntil([&] { return Title("wm_total_bitrate") == "Total 405 kbit/s"; });
    typist.join();
    EXPECT_TRUE(changed) << Title("wm_total_bitrate") << " " << field->AsCString('text', "");
    // What the window shows is its backing store.
    for (int i = 0; i < 5; ++i) PumpUntil([] { return true; });
    nws::Bitmap store;
    ASSERT_EQ(nws::Snapshot(window_->window->Handle(), store), 0);
    // One more pass, a sync and a short sleep give the last drawing time to reach the screen
    // before it is read back.
    PumpUntil([] { return true; });
    XSync(peer_, False);
    usleep(50000);
    XImage* img = XGetImage(peer_, xid_, 0, 0, uint32_t(store.Width()), uint32_t(store.Height()), AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    // Counts the pixels that differ, comparing the low 24 bits alone: 0xFF102030 and 0x00102030
    // are the same colour here.
    long differ = 0;
    for (int y = 0; y < store.Height(); ++y)
        for (int x = 0; x < store.Width(); ++x) differ += (XGetPixel(img, x, y) & 0xFFFFFF) != (store.Pixel(x, y) & 0xFFFFFF);
    XDestroyImage(img);
    EXPECT_EQ(differ, 0);
}

TEST_F(wmSettingsX11Test, AQuickTimeQualityIsPickedWithTheMouse) {
    auto* glass = new QTSettingsGlass(app_->Purse(), Preset("QuickTime HD 720 (1280x720)"));
    uView* view = nullptr;
    ASSERT_EQ(app_->Phoenix().NewGUIFromXMLRecord(app_->Purse(), [] {
        yRecord d;
        yXML::ParseFile(1, &d, QTGUI_RSRC_DIR "/qtmovie_gui.xml");
        return d;
    }(), &view), 0);
    ASSERT_NO_FATAL_FAILURE(Show(view, glass));
    uwWidget* popup = window_->View("qt_quality");
    ASSERT_NE(popup, nullptr);
    // The menu opens below the popup; its third item ("high") is two rows of 22 pixels further down.
    const std::string item = At(popup, 20, int32_t(popup->Height()) + 11 + 44);
    // Started before the popup is clicked, the thread waits 400 ms so that the menu can open
    // first. It uses `item` by reference and is joined before any check that could leave the test.
    std::thread chooser([&] {
        usleep(400000);
        xdotool("mousemove --sync " + item + " click 1");
    });
    xdotool("mousemove --sync " + At(popup, int32_t(popup->Width() / 2), int32_t(popup->Height() / 2)) + " click 1");
    // Both signs are awaited: the popup's own selection, counted from 0, and the title that the
    // glass derives from it.
    const bool chosen = PumpUntil([&] { return popup->AsInt32('sele', -1) == 2 && Title("qt_quality_cap") == "8000 kbit/s"; });
    chooser.join();
    EXPECT_TRUE(chosen) << popup->AsInt32('sele', -1) << " " << Title("qt_quality_cap");
    yRecord stored;
    glass->Store(stored);
    // The selected index 2 is stored as quality 3, so the two numbers must not be mixed up.
    EXPECT_EQ(foMediaRecord(*stored.Child(0)).Quality(), 3);
}
