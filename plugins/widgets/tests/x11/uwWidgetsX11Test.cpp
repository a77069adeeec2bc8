// The widgets on the X11 back-end under the fixture's Xvfb, driven by xdotool as a user would: a
// check box clicked, typing, a popup item chosen in the menu window, a slider dragged, a paste from
// another X client's CLIPBOARD, the screen equal to the backing store, an alert answered by a click.
// Fails (never skips) without the server.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../WidgetTestSupport.h"
#include "DialogTestSupport.h"
#include "WidgetsOnXvfb.h"
#include "XvfbDisplay.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

// Checks that real X input makes its way through the event loop into the widgets, and that
// commands, values, recorded changes and pixels come out as expected. Each test gets a fresh
// application and window from SetUp, finds its widgets by the names given here, and turns widget
// positions into screen positions with At or Centre. Events are handled while PumpUntil runs, so a
// test sends input and then waits for a condition. Where the loop has to keep running during the
// input, a helper thread sends it and is joined before the test ends.
const char* kPanel =
    "<uFlow name=\"g\" direction=\"v\" border=\"10,10,10,10\" gap=\"8\">"
    "<uCheckBox name=\"box\" title=\"Box\" command=\"cmd_box\"" " min_width=\"120\" />"
    "<uTextField name=\"field\" min_width=\"200\" />"
    "<uPopup name=\"speed\" min_width=\"140\">"
    "<uMenuItem title=\"Slow\" command=\"cmd_slow\" /><uMenuItem title=\"Fast\" command=\"cmd_fast\" />"
    "</uPopup>"
    "<uSlider name=\"level\" min_width=\"111\" max_width=\"111\" min_height=\"20\" max_height=\"20\" />"
    "</uFlow>";

}  // namespace

class uwWidgetsX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWidgetsOnXvfb(&peer_, app_, plugins_));
        uPhoenix& p = app_->Phoenix();
        folder_.WriteFile("panel.xml", std::string("<app><gui>") + kPanel + "</gui></app>");
        ASSERT_EQ(p.Load(folder_.File("panel.xml").c_str(), nullptr), 0);
        window_ = std::make_unique<uwtest::WidgetWindow>(p, app_->Purse(), "g", 320, 200);
        // The server's id of the window, which the peer connection needs to query it and to read
        // its pixels.
        xid_ = nws::NativeWindowId(window_->window->Handle());
        ASSERT_NE(xid_, 0u);
        // Until the window is viewable, a click at its position would not reach it.
        ASSERT_TRUE(PumpUntil([&] { return Viewable(peer_, xid_); }));
        // Discards what was recorded while the window was built, so the slider test's first change
        // is the start of its drag.
        window_->Changes();
    }
    // Runs after a failed SetUp too, when some of these are still null. The window goes before the
    // application it was built from, and the window system goes last.
    void TearDown() override {
        window_.reset();
        app_.reset();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }
    // Runs the loop and the sash's handler until the condition holds; bounded (ten seconds).
    bool PumpUntil(const std::function<bool()>& done) { return PumpOnXvfbUntil(peer_, {window_.get()}, done); }
    // A point of a widget on the screen.
    std::string At(uwWidget* w, int32_t x, int32_t y) {
        // The point is relative to the widget's own handle; xdotool takes screen coordinates as
        // two numbers with a space between.
        const nws::Point p = nws::ClientToScreen(w->GetHWND(), nws::Point{x, y});
        return std::to_string(p.x) + " " + std::to_string(p.y);
    }
    // The slider is fixed at 111 by 20 in the description, so its centre is the point 55, 10.
    std::string Centre(const char* name) {
        uwWidget* w = window_->View(name);
        return At(w, int32_t(w->Width() / 2), int32_t(w->Height() / 2));
    }

    Display* peer_ = nullptr;
    unsigned long xid_ = 0;
    TestFolder folder_;
    PluginFolder plugins_;
    std::unique_ptr<uwtest::TestApp> app_;
    std::unique_ptr<uwtest::WidgetWindow> window_;
};

TEST_F(uwWidgetsX11Test, AClickedCheckBoxReachesTheGlass) {
    ASSERT_TRUE(xdotool("mousemove --sync " + Centre("box") + " click 1"));
    // xdotool returns once the input is sent, so the test waits for the command to arrive before
    // comparing.
    ASSERT_TRUE(PumpUntil([&] { return !window_->glass.commands.empty(); }));
    EXPECT_EQ(window_->glass.commands, (std::vector<std::string>{"cmd_box"}));
    EXPECT_TRUE(window_->View("box")->AsBool('valu'));
}

TEST_F(uwWidgetsX11Test, TypingAndAPasteFromAnotherClientGiveTheText) {
    ASSERT_TRUE(xdotool("mousemove --sync " + Centre("field") + " click 1"));
    // Typed keys go to the focused view, so typing must not begin before the click has moved the
    // focus to the field.
    ASSERT_TRUE(PumpUntil([&] { return nws::GetFocus() == window_->View("field")->GetHWND(); }))
        << nws::GetFocus() << " " << window_->View("field")->GetHWND() << " fg " << nws::GetForegroundWindow() << " top " << window_->window->Handle() << " " << window_->View("field")->AsCString('text', "");
    // "ï" gets a key of its own first, so the keyboard map does not change under the typing.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(peer_, &min_code, &max_code);
    KeySym idiaeresis = XStringToKeysym("idiaeresis");
    // Borrows the highest keycode for one keysym. The map belongs to the server and not to this
    // client, so the change outlives the test unless it is undone.
    XChangeKeyboardMapping(peer_, max_code, 1, &idiaeresis, 1);
    XSync(peer_, False);
    // The condition is true at once, so each call handles one round of events; twenty rounds let
    // the changed keyboard map be noticed before typing starts.
    for (int i = 0; i < 20; ++i) PumpUntil([] { return true; });
    // The 30 ms between keys add up while xdotool runs, so a thread does the typing and the main
    // thread keeps handling the keys.
    std::thread typist([] { xdotool("type --delay 30 'naïve 42'"); });
    const bool typed =
        PumpUntil([&] { return std::string(window_->View("field")->AsCString('text', "")) == "naïve 42"; });
    // Joined, and the borrowed keycode cleared, before the assertion, which would otherwise return
    // with the thread running and the map changed.
    typist.join();
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(peer_, max_code, 1, &none, 1);
    XSync(peer_, False);
    ASSERT_TRUE(typed) << window_->View("field")->AsCString('text', "");
    // Another X client owns CLIPBOARD and answers the request.
    std::atomic<bool> ready{false}, stop{false};
    const std::string display = XvfbDisplay();
    // Opens a connection of its own, so to the server it is a separate client and its selection
    // requests arrive in its own queue.
    std::thread owner([&] {
        Display* d = XOpenDisplay(display.c_str());
        if (!d) return;
        ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                   targets = XInternAtom(d, "TARGETS", False);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
        // The server has processed the ownership by the time this returns, so no paste can be sent
        // before there is an owner.
        XSync(d, False);
        ready = true;
        // The pasted line break is expected as a space in the single-line field: "naïve 42"
        // becomes "naïve 42 from elsewhere".
        const char text[] = " from\nelsewhere";
        while (!stop) {
            // XNextEvent blocks on an empty queue, so events are taken only while some are
            // pending; the outer loop can then notice the stop flag.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                XSelectionRequestEvent& r = e.xselectionrequest;
                // The reply repeats the request's fields, by which the requestor matches the
                // answer to its question.
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                // Older clients may leave the property empty; the convention is then to use the
                // target's atom as the property name.
                reply.xselection.property = r.property ? r.property : r.target;
                // A requestor may first ask which formats exist; the answer is a list of atoms,
                // which Xlib takes as longs for format 32.
                if (r.target == targets) {
                    Atom offered[] = {utf8, XA_STRING};
                    XChangeProperty(d, r.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(offered), 2);
                } else if (r.target == utf8 || r.target == XA_STRING) {
                    // The length leaves out the terminating zero: 16 bytes in the array, 15 sent.
                    XChangeProperty(d, r.requestor, reply.xselection.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text), int(sizeof text - 1));
                } else {
                    // An empty property in the reply tells the requestor that this format is
                    // refused, so it does not wait for data.
                    reply.xselection.property = None;
                }
                // Sent after the property is written, because the requestor reads the property as
                // soon as the notice arrives.
                XSendEvent(d, r.requestor, False, 0, &reply);
                XFlush(d);
            }
            usleep(1000);
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    });
    while (!ready) usleep(1000);
    // Ctrl+V waits for the owner's answer, so it is sent by a helper while the loop runs.
    std::thread keys([] { xdotool("key --clearmodifiers ctrl+v"); });
    const bool pasted =
        PumpUntil([&] { return std::string(window_->View("field")->AsCString('text', "")) == "naïve 42 from elsewhere"; });
    keys.join();
    // The owner has to answer until the paste is over, so it is stopped after the wait and not
    // before.
    stop = true;
    owner.join();
    EXPECT_TRUE(pasted) << window_->View("field")->AsCString('text', "");
}

TEST_F(uwWidgetsX11Test, APopupItemIsChosenInTheMenuWindow) {
    uwWidget* popup = window_->View("speed");
    // The menu opens below the popup; its second item is 22 pixels further down.
    const std::string item = At(popup, 20, int32_t(popup->Height()) + 11 + 22);
    // The second click comes from a thread so that it can arrive while the main thread is still
    // busy with the open menu. The 400 ms leave time for the first click to open it.
    std::thread chooser([&] {
        usleep(400000);
        xdotool("mousemove --sync " + item + " click 1");
    });
    xdotool("mousemove --sync " + Centre("speed") + " click 1");
    // Items count from 0, so "Fast" is 1; the default of -1 cannot be mistaken for a choice.
    const bool chosen = PumpUntil([&] { return popup->AsInt32('sele', -1) == 1; });
    chooser.join();
    EXPECT_TRUE(chosen);
    EXPECT_EQ(window_->glass.commands, (std::vector<std::string>{"cmd_fast"}));
}

TEST_F(uwWidgetsX11Test, ASliderIsDraggedAndTheScreenIsTheBackingStore) {
    auto* level = dynamic_cast<uwSlider*>(window_->View("level"));
    ASSERT_NE(level, nullptr);
    // Pressing at the thumb's centre for 0.0 grabs the thumb where it stands at the start.
    ASSERT_TRUE(xdotool("mousemove --sync " + At(level, level->ThumbCentre(0.0), 10) + " mousedown 1"));
    // On a slider 111 pixels wide, columns 0 to 110, column 55 is the exact middle, so the value
    // must be 0.5; a double holds that exactly and == is enough.
    ASSERT_TRUE(xdotool("mousemove --sync " + At(level, 55, 10)));
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(PumpUntil([&] { return level->AsDouble('valu', 0.0) == 0.5 && !level->IsDragging(); }))
        << level->AsDouble('valu', 0.0);
    auto changes = window_->Changes("level");
    // At least a start, one change in between and an end.
    ASSERT_GE(changes.size(), 3u);
    EXPECT_EQ(changes.front(), "trkB=1");
    EXPECT_EQ(changes.back(), "trkE=1");
    // What the window shows is its backing store, once the last drawing reached the server (on a
    // loaded machine that can take a while after the release).
    long differ = -1;
    // The start value of -1 forces a first comparison. Later tries wait 20 ms each, so the pauses
    // add up to about two seconds before the test gives up.
    for (int tries = 0; tries < 100 && differ != 0; ++tries) {
        if (tries) usleep(20000);
        ASSERT_TRUE(PumpUntil([] { return true; }));
        nws::Bitmap store;
        ASSERT_EQ(nws::Snapshot(window_->window->Handle(), store), 0);
        ASSERT_TRUE(PumpUntil([] { return true; }));
        XSync(peer_, False);
        // Reads the window's own pixels from the server, from its top left corner and at the
        // store's size, so both images line up pixel by pixel.
        XImage* img = XGetImage(peer_, xid_, 0, 0, uint32_t(store.Width()), uint32_t(store.Height()), AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        // Counted afresh on each try; the comparison masks off the top byte and looks at the 24
        // colour bits.
        differ = 0;
        for (int y = 0; y < store.Height(); ++y)
            for (int x = 0; x < store.Width(); ++x) differ += (XGetPixel(img, x, y) & 0xFFFFFF) != (store.Pixel(x, y) & 0xFFFFFF);
        XDestroyImage(img);
    }
    EXPECT_EQ(differ, 0);
}

// The alert gets a window of its own, built through the window maker, and its answer comes back as
// a record to an observer rather than as a return value.
TEST_F(uwWidgetsX11Test, AnAlertIsAnsweredByARealClick) {
    ASSERT_EQ(app_->Phoenix().Load(CORVANE_RSRC_DIR "/dialogs_gui.xml", nullptr), 0);
    auto wm = std::make_unique<uWindowManager>(app_->Purse(), 0);
    auto maker = std::make_unique<uWindowMaker>(app_->Phoenix(), app_->Purse(), *wm);
    uDialog_nws::SetWindowManagerForDialogs(maker.get());
    yObserverHandler answers_handler("answers");
    KeepingObserver answers;
    answers_handler.AddObserver(&answers);
    {
        // The inner scope destroys the dialog before the observer, the maker and the window
        // manager that it was given.
        uDialog_nws d(app_->Purse(), 0, nullptr, answers.ObserverID());
        uDialogOptions o('quiz', "startup_fail", "detail");
        o.cancel_title = "dialog_cancel";
        d.Configure(uDialog::kWindowModalAlert, o);
        ASSERT_EQ(d.Start(), 0);
        // PumpUntil runs the panel window's handlers, not the window manager's work, so each
        // condition below calls this as well.
        auto drain = [&] { wm->AfterMessage(); };
        ASSERT_TRUE(PumpUntil([&] {
            drain();
            return d.Window() && d.Window()->Sash();
        }));
        uSash* sash = d.Window()->Sash();
        sash->LockRead();
        auto* ok = dynamic_cast<uwWidget*>(sash->RootView()->ChildByName("btn_ok", true));
        sash->UnlockRead();
        ASSERT_NE(ok, nullptr);
        // The click must wait for the dialog's window, which is not the panel window whose id
        // SetUp stored.
        const unsigned long dialog_xid = nws::NativeWindowId(static_cast<uWindow_nws*>(d.Window())->Handle());
        ASSERT_TRUE(PumpUntil([&] {
            drain();
            return Viewable(peer_, dialog_xid);
        }));
        ASSERT_TRUE(xdotool("mousemove --sync " + At(ok, int32_t(ok->Width() / 2), int32_t(ok->Height() / 2)) + " click 1"));
        std::vector<yRecord> got;
        ASSERT_TRUE(PumpUntil([&] {
            drain();
            // Delivers queued messages until none is left; the observer keeps them for Take.
            while (answers_handler.ObserveOneMessage() == 0) {}
            for (auto& r : answers.Take()) got.push_back(r);
            return !got.empty();
        }));
        // The default of 0 makes a record without a button number fail as well.
        EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    }
    answers.RemoveFromOwner();
    // The dialogs hold a plain pointer to the maker, so it is cleared before the maker goes; the
    // maker in turn was built on the window manager and goes before it.
    uDialog_nws::SetWindowManagerForDialogs(nullptr);
    maker.reset();
    wm.reset();
}
