// Grids and tab views on the X11 back-end under the fixture's Xvfb, driven by xdotool: a cell
// clicked, Control+Tab over a hidden tab, a cell dragged with the pointer to a grid of another
// window (a copy with Control held). Fails (never skips) without the server.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "../WidgetTestSupport.h"
#include "../GridShotSource.h"
#include "GridTestSupport.h"
#include "WidgetsOnXvfb.h"
#include "XvfbDisplay.h"
#include "uDragRecord.h"
#include "uGridDataSource.h"
#include "uGridDrawCell.h"
#include "uGridDrawCellManager.h"
#include "uwGridFlow_XI.h"
#include "uwGrids.h"
#include "uwTabView_XI.h"
#include "uwViews.h"

namespace {

// Checks that pointer and key input sent by xdotool reaches a window's grid and tab view, and that
// a cell can be dragged to a second window. SetUp loads one description holding both flows, opens
// a window on each, and attaches a row source to each grid: window a's grid gives drags, window
// b's takes them. The tests send input and then wait in PumpUntil, which runs both windows'
// handlers, since the xdotool calls return without the widgets having handled anything. Results
// are read from the row sources, which outlive the windows, and from the changes each window has
// recorded.
const char* kGrids =
    "<uFlow name=\"a\" direction=\"v\" gap=\"4\">"
    "<uScrollView name=\"scroll\" scroll=\"v\" expand_child=\"h\" min_width=\"300\" min_height=\"140\">"
    "<uGridFlow name=\"grid\" direction=\"lrtd\"><cell draw_cell=\"uGridDrawCell_Pict\" border=\"8\" /></uGridFlow>"
    "</uScrollView>"
    "<uTabView name=\"tabs\" min_width=\"300\" min_height=\"60\">"
    "<uView name=\"p0\" title=\"Zero\" /><uView name=\"p1\" title=\"One\" /><uView name=\"p2\" title=\"Two\" />"
    "</uTabView>"
    "</uFlow>"
    "<uFlow name=\"b\" direction=\"v\">"
    "<uScrollView name=\"scroll\" scroll=\"v\" expand_child=\"h\" min_width=\"300\" min_height=\"200\">"
    "<uGridFlow name=\"grid\" direction=\"lrtd\"><cell draw_cell=\"uGridDrawCell_Pict\" border=\"8\" /></uGridFlow>"
    "</uScrollView>"
    "</uFlow>";

}  // namespace

class uwGridX11Test : public ::testing::Test {
protected:
    // A fatal failure here skips the test body but not TearDown, so TearDown has to cope with
    // whatever was not yet created.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWidgetsOnXvfb(&peer_, app_, plugins_));
        uPhoenix& p = app_->Phoenix();
        // The description names uGridDrawCell_Pict, so the built-in draw cells are registered
        // before it is loaded.
        uGridDrawCell::RegisterBuiltIns(*app_->Purse().GridDrawCellManager());
        folder_.WriteFile("grids.xml", std::string("<app><gui>") + kGrids + "</gui></app>");
        ASSERT_EQ(p.Load(folder_.File("grids.xml").c_str(), nullptr), 0);
        shots_.SetRecord(gridtest::Rows(10));
        bin_.SetRecord(gridtest::Rows(2));
        a_ = std::make_unique<uwtest::WidgetWindow>(p, app_->Purse(), "a", 320, 210, 1, 40);
        b_ = std::make_unique<uwtest::WidgetWindow>(p, app_->Purse(), "b", 320, 210, 2, 420);
        for (auto [w, source] : {std::pair{a_.get(), &shots_}, {b_.get(), &bin_}}) {
            w->sash->LockWrite();
            // Both windows use the name "grid", so the lookup starts from the window's own root
            // view.
            uView* grid = w->sash->RootView()->ChildByName("grid", true);
            void* out = nullptr;
            ASSERT_EQ(grid->QueryInterface(uwGridFlow_XI::XID(), &out), 0);
            static_cast<uwGridFlow_XI*>(out)->Attach(&app_->Purse(), source);
            // Gives back the reference that QueryInterface handed out; the grid itself stays owned
            // by its window.
            static_cast<uwGridFlow_XI*>(out)->Release();
            // Window a's grid can only start drags and window b's can only receive them, so a drop
            // in b must have come from a.
            if (source == &shots_) grid->DragSource_Register(source);
            else grid->DragSink_Register(source);
            w->sash->UnlockWrite();
            const unsigned long xid = nws::NativeWindowId(w->window->Handle());
            // Pointer input goes to whatever is on the screen at that point, so a window must be
            // viewable before anything is clicked.
            ASSERT_TRUE(PumpUntil([&] { return Viewable(peer_, xid); }));
        }
        // Takes out what building and showing the window recorded, because the tests compare the
        // change lists exactly.
        a_->Changes();
    }
    // Drag registrations go first, while the grids still exist; then the windows, the application
    // they were built from, and last the window system. The null check covers a SetUp that stopped
    // early.
    void TearDown() override {
        for (auto* w : {a_.get(), b_.get()}) {
            if (!w) continue;
            w->sash->LockWrite();
            if (uView* grid = w->sash->RootView()->ChildByName("grid", true)) {
                grid->DragSource_Unregister();
                grid->DragSink_Unregister();
            }
            w->sash->UnlockWrite();
        }
        a_.reset();
        b_.reset();
        app_.reset();
        if (peer_) XCloseDisplay(peer_);
        nws::Shutdown();
    }
    // Runs the loop and both windows' handlers until the condition holds; bounded (ten seconds).
    bool PumpUntil(const std::function<bool()>& done) { return PumpOnXvfbUntil(peer_, {a_.get(), b_.get()}, done); }
    // The centre of a cell of a window's grid on the screen.
    std::string Cell(uwtest::WidgetWindow& w, long i) {
        auto* grid = w.View<uwGridFlow>("grid");
        w.sash->LockRead();
        // The layout is read under the sash's read lock; the copied rectangle can then be used
        // after unlocking.
        const yRect r = grid->GetCellRect(i, grid->LocalFrame());
        w.sash->UnlockRead();
        // Integer centre in the grid's own coordinates, then moved to the screen: edges 10 and 73
        // give (10 + 73) / 2 = 41.
        const nws::Point p = nws::ClientToScreen(grid->GetHWND(), nws::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        return std::to_string(p.x) + " " + std::to_string(p.y);
    }
    // Rows come out in ascending order, so comparing with {2} means that row 2 is selected and no
    // other row is.
    static std::vector<long> Selected(ShotSource& s) {
        std::vector<long> out;
        for (long r = 0; r < s.RowCount(); ++r)
            if (s.Select_IsRow(r)) out.push_back(r);
        return out;
    }

    // The test's own connection to the server, used to look at the windows as another client
    // would.
    Display* peer_ = nullptr;
    TestFolder folder_;
    PluginFolder plugins_;
    std::unique_ptr<uwtest::TestApp> app_;
    // Attached to the grids by pointer, so they are declared before the windows and destroyed
    // after them.
    ShotSource shots_, bin_;
    std::unique_ptr<uwtest::WidgetWindow> a_, b_;
};

// The tab view starts with three tabs. With the middle one hidden, one Control+Tab from tab 0 has
// to land on tab 2.
TEST_F(uwGridX11Test, AClickSelectsACellAndControlTabSkipsAHiddenTab) {
    ASSERT_TRUE(xdotool("mousemove --sync " + Cell(*a_, 2) + " click 1"));
    ASSERT_TRUE(PumpUntil([&] { return Selected(shots_) == std::vector<long>{2}; }));
    // The exact list also proves that one click records one selection change, not several.
    EXPECT_EQ(a_->Changes("grid"), std::vector<std::string>{"selC=2"});

    auto* tabs = a_->View<uwTabView>("tabs");
    void* out = nullptr;
    ASSERT_EQ(tabs->QueryInterface(uwTabView_XI::XID(), &out), 0);
    a_->sash->LockWrite();
    static_cast<uwTabView_XI*>(out)->ShowTab(1, false);
    a_->sash->UnlockWrite();
    static_cast<uwTabView_XI*>(out)->Release();
    a_->sash->LockRead();
    // The tab's rectangle is copied under the lock, after the middle tab has been hidden, so it
    // matches the current layout.
    const nws::Rect first = tabs->Tabs().front().rect;
    a_->sash->UnlockRead();
    const nws::Point p = nws::ClientToScreen(tabs->GetHWND(), nws::Point{first.x + first.w / 2, first.y + first.h / 2});
    // The click on the first tab gives the view the keyboard focus; without it the key press below
    // would go elsewhere.
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"));
    ASSERT_TRUE(PumpUntil([&] { return tabs->HasFocus(); }));
    // Drops the records left by hiding the tab and by the click, so the list checked below holds
    // the key's effect alone.
    a_->Changes();
    ASSERT_TRUE(xdotool("key ctrl+Tab"));
    ASSERT_TRUE(PumpUntil([&] { return tabs->AsInt32('cTab') == 2; })) << tabs->AsInt32('cTab');
    EXPECT_EQ(a_->Changes("tabs"), std::vector<std::string>{"cTab=2"});
}

// The first pass drags plainly and expects a move; the second holds Control from before the press
// until after the release and expects a copy.
TEST_F(uwGridX11Test, ACellDraggedToAnotherWindowsGridIsDroppedThereCopiedUnderControl) {
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        ASSERT_TRUE(xdotool("mousemove --sync " + Cell(*a_, 3) + " click 1"));
        ASSERT_TRUE(PumpUntil([&] { return Selected(shots_) == std::vector<long>{3}; }));
        usleep(600 * 1000);   // no double click with the press that follows
        // The sink's list keeps growing over both passes, so a new drop is told by the count and
        // not by the list being non-empty.
        const size_t before = bin_.dropped.size();
        // The pointer moves while the main thread runs the drag's loop.
        const std::string from = Cell(*a_, 3), to = Cell(*b_, 0);
        // The positions are worked out beforehand on the main thread, so this thread handles
        // strings and runs xdotool without touching a view.
        std::thread user([&] {
            // No --sync: a move to where the pointer already is would wait for nothing.
            for (const std::string& step : {std::string(copy ? "keydown ctrl" : ""), "mousemove " + from, std::string("mousedown 1"),
                                            std::string("mousemove_relative 10 10"), "mousemove " + to,
                                            std::string("mousemove_relative 2 2"), std::string("mouseup 1"),
                                            std::string(copy ? "keyup ctrl" : "")}) {
                // The plain pass has empty strings in place of the Control steps; they send
                // nothing but still pause.
                if (!step.empty()) xdotool(step);
                usleep(80 * 1000);
            }
        });
        const bool dropped = PumpUntil([&] { return bin_.dropped.size() > before; });
        // Joined before the assertion below: a fatal failure returns from the test, and destroying
        // a thread that is still joinable ends the process.
        user.join();
        // One more round of both windows' handlers after the last input step, before the source's
        // record of the drag's end is read.
        PumpUntil([] { return true; });
        ASSERT_TRUE(dropped) << shots_.ended.size() << " ended " << (shots_.ended.empty() ? -1 : long(shots_.ended.back())) << " to " << to << " selected " << Selected(shots_).size();
        EXPECT_EQ(bin_.dropped.back(), "row 3");
        ASSERT_FALSE(shots_.ended.empty());
        EXPECT_EQ(shots_.ended.back(), copy ? u_drag_copy : u_drag_move);
    }
}
