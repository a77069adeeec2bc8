// The main window's commands and menus on a real document, headless: the command table and its
// number families, the go speeds, Go by button, menu and key (a take queued ahead of an import),
// menu states, the capture device and external display menus, save as, import and the layer
// check boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "AssetRecords.h"
#include "DocumentFixture.h"
#include "MainWindowFixture.h"
#include "QuickTimeOutputs.h"
#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "foOutputAccessor.h"
#include "kaExportPresetTable.h"
#include "kaEventAccessor.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "nws.h"
#include "uOSMenu.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaDeviceSettingsHost.h"
#include "kaVideoGlass.h"
#include "kamLayerGlass.h"
#include "kamState.h"
#include "neDisplay_XI.h"
#include "neOutputDevice.h"
#include "neTheater.h"
#include "uFilePanel_nws.h"

namespace {

// Helpers shared by the tests below. A test sends a command, a click or a key to a running main
// window, then pumps the message loop until the document, the engine or the menus show the result,
// because most effects arrive after the call has returned. Where nothing should happen there is
// nothing to wait for, so those checks pump or step a fixed amount first.
class kamWindowGlassCommandTest : public MainWindowFixture {
protected:
    // A small picture file (a copy of a shipped one).
    std::string Picture(const std::string& name) {
        // The copy goes into the test's home folder under the caller's name, so one shipped
        // picture can stand for many files. Both streams close as the function returns, so the
        // whole file is written before the caller uses the path.
        const std::string path = Home().folder.File(name);
        std::ifstream in(std::string(CORVANE_RSRC_DIR) + "/A.jpg", std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        return path;
    }
    // The callers give these files a picture's ending, so an import has to fail on the content and
    // not on a missing file or an unknown ending.
    std::string Unreadable(const std::string& name) {
        Home().folder.WriteFile(name, "this is no picture");
        return Home().folder.File(name);
    }
    // The loop as the program runs it: key downs go to the window's accelerators first.
    static void PumpKeys(Main& m) {
        // The static cast holds only while the main window is the native kind. The menu bar is
        // cast with a check instead: without a native bar, or with a bar that has no accelerator
        // table, keys take the ordinary dispatch path.
        auto* w = static_cast<uWindow_nws*>(m.window);
        auto* bar = dynamic_cast<uOSMenuBar_nws*>(w->NativeMenuBar());
        nws::Msg msg;
        // PeekMessage takes each message off the queue and does not block, so the loop ends as
        // soon as the queue is empty. Keys must therefore be queued before this is called.
        while (nws::PeekMessage(msg, true)) {
            const bool key = msg.msg == nws::kMsgKeyDown || msg.msg == nws::kMsgSysKeyDown;
            // The order of the tests matters: the bar and its table are checked before either is
            // used. A key that matches an accelerator is consumed here and is neither translated
            // nor dispatched, so the views do not see it as well.
            if (!(key && bar && bar->AcceleratorTable() && nws::TranslateAccelerator(w->Handle(), bar->AcceleratorTable(), msg))) {
                nws::TranslateMessage(msg);
                nws::DispatchMessage(msg);
            }
            // This runs after every message, including one an accelerator has consumed.
            m.app.WindowManager()->AfterMessage();
        }
        // An accelerator may only queue its command, so one more pump lets that command be carried
        // out.
        Pump(m.app);
    }
    // A colour shot on the normal layer: its shot asset and its event.
    static std::pair<long, int32_t> GoKeyShot(kaDocument& d, uint32_t argb) {
        // The shot asset and its event refer to each other, which fixes the order of the steps.
        // The event is made first with the colour as its source, the shot asset is then made from
        // the event's ID, and last the event's source is switched from the colour to the shot.
        // Callers pass the first of the pair to TakeShotToLayer and compare the second with
        // LiveShotID.
        long colour = 0, shot = 0;
        EXPECT_EQ(0, d.Assets()->AddAssetFromRecord(ColourAssetRecord(argb), &colour, nullptr, d.Assets()->AssetRootID(), true));
        kaEventAccessor e;
        EXPECT_EQ(0, kaShotUtils::NewShotEventWithSource(e, *d.FirstPlayer(), colour, 0, 2));
        yString base;
        // A test may make several of these shots in one document, so each gets its own name base.
        d.Assets()->NewUniqueNameBase(base, "_shot");
        EXPECT_EQ(0, kaShotUtils::CreateShotAsset(*d.Assets(), "colour", base.CString(), e.EventID(), nullptr, false, &shot));
        // The theater's write lock covers only the change to the event and the reading of its ID
        // for the return value. The calls that create assets and events are made before it is
        // taken.
        yAutoCriticalWrite lock(&d.Theater()->Lock());
        e.SetSourceID(int32_t(shot));
        return {shot, e.EventID()};
    }
    // Goes through the document's asset IDs and keeps the shots whose layer matches. An asset that
    // cannot be read is skipped, and one without a layer field counts as layer 0. A document may
    // hold shots from the start, so callers compare with a count taken earlier.
    static std::vector<int32_t> ShotsOnLayer(kaDocumentController& c, long layer) {
        kaAssetManager& assets = *c.Document()->Assets();
        std::vector<int32_t> ids, out;
        assets.AssetIDs(0, ids);
        for (int32_t id : ids) {
            yRecord a;
            if (assets.GetAsset(id, a) == 0 && a.AsInt32(kkaAssetMediaType, 0) == kkaShot &&
                a.AsInt32(kkaAssetLayer, 0) == layer)
                out.push_back(id);
        }
        return out;
    }
};

// Both parsers are called as static functions here, without a window. A speed command has to match
// a whole name, and a number command has to be the prefix followed by a complete number.
TEST_F(kamWindowGlassCommandTest, GoSpeedsAndNumberFamilies) {
    // The durations are fractions or multiples of the normal 1000000; fast and fastest are a third
    // and a sixth of it with the remainder dropped, 333333 and 166666. The value 77 is passed in
    // as the fallback and is no real speed, so getting it back proves that a name with an extra
    // space, other letter case or an extra letter was not matched.
    const struct {
        const char* command;
        int64_t duration;
    } speeds[] = {{"cmd_main_go_slowest", 4000000}, {"cmd_main_go_slow", 2000000}, {"cmd_main_go_normal", 1000000},
                  {"cmd_main_go_fast", 333333},     {"cmd_main_go_fastest", 166666}, {"cmd_main_go_", 77},
                  {"cmd_main_go_fast ", 77},        {"cmd_main_go_FAST", 77},        {"cmd_main_go_slowestx", 77}};
    for (const auto& s : speeds) EXPECT_EQ(s.duration, kamWindowGlass::GoSpeedForCommand(s.command, 77)) << s.command;

    // Only an optional minus and digits may follow the prefix, up to the end of the text. The
    // cases with a space and a plus sign matter because the C library's number parsing accepts
    // both. A number too large for a long is refused and not clamped, and the last case fails on
    // the prefix itself.
    const struct {
        const char* command;
        bool handled;
        long number;
    } numbers[] = {{"cmd_chgdev_12", true, 12},
                   {"cmd_chgdev_0", true, 0},
                   {"cmd_chgdev_-3", true, -3},
                   {"cmd_chgdev_", false, 0},
                   {"cmd_chgdev_-", false, 0},
                   {"cmd_chgdev_7x", false, 0},
                   {"cmd_chgdev_ 7", false, 0},
                   {"cmd_chgdev_+7", false, 0},
                   {"cmd_chgdev_99999999999999999999999", false, 0},
                   {"cmd_chgde_7", false, 0}};
    for (const auto& n : numbers) {
        // The value is reset for each case and matches no expected number, so a handled command
        // that forgot to write its result would fail. For a refused command the output is not
        // checked.
        long got = -99;
        EXPECT_EQ(n.handled, kamWindowGlass::ParseNumberCommand(n.command, "cmd_chgdev_", &got)) << n.command;
        if (n.handled) {
            EXPECT_EQ(n.number, got) << n.command;
        }
    }
}

TEST_F(kamWindowGlassCommandTest, CommandsChangeTheDocumentAndThePanes) {
    WithMain([](Main& m) {
        kaDocument& d = m.doc();
        // Taken once, before any command, and read again after each switch command, so the cases
        // rely on it showing the document's present state and not a snapshot.
        const kamState buttons = d.KamState().TransitionsRecord();
        const int32_t takes = TakeCounter(d);
        const bool autolive = d.IsAutoLive();
        // The condition is polled after the command is sent. When modifies is false, nothing is
        // claimed about the document's modified mark.
        struct Case {
            const char* command;
            std::function<bool()> done;
            bool modifies;
        };
        // The cases run in order on one document and build on each other. The unknown speed "warp"
        // comes after slowest, so the duration has to move from 4000000 back to 1000000. Button
        // commands count from 1 and CurrentButton from 0, so cmd_switch_3 gives 2. The shot list
        // toggle appears twice, to hide the list and to show it again.
        const Case cases[] = {
            {"cmd_main_go_fast", [&] { return d.TransitionDuration(0) == 333333; }, true},
            {"cmd_main_go_slowest", [&] { return d.TransitionDuration(0) == 4000000; }, true},
            {"cmd_main_go_warp", [&] { return d.TransitionDuration(0) == 1000000; }, true},
            {"cmd_switch_3", [&] { return buttons.CurrentButton(-1) == 2; }, false},
            {"cmd_switch_1", [&] { return buttons.CurrentButton(-1) == 0; }, false},
            {"cmd_toggle_autolive", [&] { return d.IsAutoLive() != autolive; }, false},
            {"cmd_toggle_kamshot", [&] { return d.KamState().ReadPanes().shot_list_hidden; }, true},
            {"cmd_toggle_kamshot", [&] { return !d.KamState().ReadPanes().shot_list_hidden; }, true},
            {"cmd_toggle_stats", [&] { return d.KamState().ReadPanes().stats_shown; }, true},
            {"cmd_toggle_master_audio", [&] { return d.KamState().ReadPanes().master_audio_shown; }, true},
            {"cmd_toggle_layer_helpers", [&] { return d.KamState().ReadPanes().layer_helpers_shown; }, true},
            {"cmd_toggle_preview", [&] { return d.KamState().ReadPanes().preview_shown; }, true},
        };
        for (const Case& c : cases) {
            // Cleared before each command so that a mark left by an earlier case cannot satisfy
            // this one.
            d.SetModified(false);
            Command(m, c.command);
            EXPECT_TRUE(PumpUntil(m.app, c.done, 3000)) << c.command;
            if (c.modifies) {
                // The mark is waited for separately because it may be set later than the state the
                // command changes.
                EXPECT_TRUE(PumpUntil(m.app, [&] { return d.IsModified(); }, 3000)) << c.command;
            }
        }
        // The last speed command left the duration at 1000000. Counted from 0 in the order
        // slowest, slow, normal, that is item 2.
        EXPECT_EQ(2, kamGoSpeedItem(d.TransitionDuration(0))) << "the popup follows the stored speed";
        EXPECT_EQ(takes, TakeCounter(d)) << "choosing a transition button takes nothing live";
        d.SetModified(true);
        Command(m, "cmd_set_document_not_dirty");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !d.IsModified(); }));
    });
}

// HandleCommand is called directly, because its return value says whether this window claims the
// command. A claim does not mean that something changed.
TEST_F(kamWindowGlassCommandTest, HandledCommands) {
    WithMain([](Main& m) {
        const struct {
            // Names must match completely: cmd_save_asx is not taken for cmd_save_as, and a number
            // family without a proper number is refused. There are three transition buttons, so
            // cmd_switch_4 is refused too. The two export commands are not claimed here, although
            // Menu_RebuildItem does set the state of their menu items.
            const char* command;
            bool handled;
        } cases[] = {{"cmd_undo", true},
                     {"cmd_chgdev_999999", true},
                     {"cmd_chgdisplay_0", true},
                     {"cmd_deactive_external", true},
                     {"cmd_chgdisplay_7x", false},
                     {"cmd_chgdisplay_", false},
                     {"cmd_chgdev_", false},
                     {"cmd_chgdev_ 5", false},
                     {"cmd_switch_4", false},
                     {"cmd_switch_", false},
                     {"cmd_save_asx", false},
                     {"cmd_advanced_export", false},
                     {"cmd_stop_export", false},
                     {"", false}};
        for (const auto& c : cases) EXPECT_EQ(c.handled, m.glass.HandleCommand(c.command)) << c.command;
        // A null command is answered with false, like an unknown one.
        EXPECT_FALSE(m.glass.HandleCommand(nullptr));
    });
}

// Rebuilds single menu items by hand and checks the dimming, the check mark and the title. Then it
// toggles three states by command and waits for the check marks to follow.
TEST_F(kamWindowGlassCommandTest, MenuStates) {
    WithMain([](Main& m) {
        struct Case {
            const char* command;
            bool dimmed, checked;
            const char* title;
        };
        // The check of cmd_toggle_kamshot is the reverse of the stored shot_list_hidden: it is on
        // while the list is shown. Just the broadcast and recording toggles replace their title,
        // since their wording depends on whether they would start or stop.
        const Case cases[] = {
            {"cmd_switch_go", false, false, "unchanged"},
            {"cmd_save", false, false, "unchanged"},
            {"cmd_import", false, false, "unchanged"},
            {"cmd_advanced_export", false, false, "unchanged"},
            {"cmd_chgdev_4", false, false, "unchanged"},
            {"cmd_chgdisplay_2", false, false, "unchanged"},
            {"cmd_main_go_fast", false, false, "unchanged"},
            {"cmd_window_zoom", false, false, "unchanged"},
            {"cmd_stop_export", true, false, "unchanged"},
            {"cmd_toggle_autolive", false, true, "unchanged"},
            {"cmd_toggle_stats", false, false, "unchanged"},
            {"cmd_toggle_preview", false, false, "unchanged"},
            {"cmd_toggle_kamshot", false, true, "unchanged"},
            {"cmd_broadcast_toggle", false, false, "menu_StartBroadcast"},
            {"cmd_save_to_disk_toggle", false, false, "menu_StartRecording"},
        };
        // Sets the state the table expects for the autolive check, whatever a new document starts
        // with.
        m.doc().SetAutoLive(true);
        for (const Case& c : cases) {
            yRecord item("item");
            item.SetCString('cmd.', c.command);
            item.SetCString(uMenuRecord::kTitle, "unchanged");
            // Each item starts with the opposite of the expected dimming, so a rebuild that left
            // the flag alone would fail the check.
            item.SetBool('dim.', !c.dimmed);
            m.glass.Menu_RebuildItem(item, "", c.command);
            uMenuRecord r(item);
            EXPECT_EQ(c.dimmed, r.IsDimmed()) << c.command;
            EXPECT_EQ(c.checked, r.IsChecked()) << c.command;
            EXPECT_STREQ(c.title, r.Title()) << c.command;
        }
        // An unknown command is left as it was.
        yRecord other("item");
        other.SetBool('dim.', true);
        m.glass.Menu_RebuildItem(other, "", "cmd_something_else");
        EXPECT_TRUE(uMenuRecord(other).IsDimmed());
        // Checks follow the panes.
        Command(m, "cmd_toggle_stats");
        Command(m, "cmd_toggle_kamshot");
        Command(m, "cmd_toggle_autolive");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return Checked(m, "cmd_toggle_stats"); }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !Checked(m, "cmd_toggle_kamshot"); }));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !Checked(m, "cmd_toggle_autolive"); }));
    });
}

// The menu bar as the window rebuilds it: the submenus the window fills or that hold its
// commands are open to the operator, and the preferences have an item.
TEST_F(kamWindowGlassCommandTest, MenuBarSubmenusAreEnabledAndPreferencesListed) {
    WithMain([](Main& m) {
        // The bar is rebuilt first, and the record fetched after it holds the result that the
        // search below walks through.
        m.window->Menu_Rebuild(0);
        yRecord bar;
        ASSERT_EQ(0, m.window->MenuBar_Get(bar));
        // Every item in the bar: (name, first child's command) -> dimmed; and the commands seen.
        struct Seen {
            // The defaults describe a menu that was not found and is dimmed, so an entry missing
            // from the bar fails both checks at the end.
            bool found = false, dimmed = true;
        };
        Seen switch_menu, speed_menu, preferences;
        // A depth-first walk with its own stack. It keeps pointers into the bar's records, so the
        // bar must not change or go away while the walk runs.
        std::vector<const yRecord*> stack{&bar};
        while (!stack.empty()) {
            const yRecord* r = stack.back();
            stack.pop_back();
            for (unsigned long i = 0; i < r->ChildCount(); ++i) {
                const yRecord* c = r->Child(i);
                stack.push_back(c);
                const bool dimmed = c->AsBool('dim.', false);
                const std::string name = c->AsCString('name', ""), command = c->AsCString('cmd.', "");
                // The speed menu is recognised by the command of its first child, so the slowest
                // speed has to stay at the top of that submenu for this test to find it. The
                // switch menu is found by its own name and the preferences by their own command.
                // An item without a dimming field counts as enabled.
                const std::string first = c->ChildCount() ? c->Child(0)->AsCString('cmd.', "") : "";
                if (name == "switch") switch_menu = {true, dimmed};
                if (first == "cmd_main_go_slowest") speed_menu = {true, dimmed};
                if (command == "cmd_urvo_preferences") preferences = {true, dimmed};
            }
        }
        for (const auto& [what, seen] : {std::pair{"Switch > Switch", switch_menu}, std::pair{"Switch > Speed", speed_menu},
                                         std::pair{"Preferences", preferences}}) {
            EXPECT_TRUE(seen.found) << what;
            EXPECT_FALSE(seen.dimmed) << what;
        }
    });
}

// Switch > Switch lists each transition button once, however often the menu bar is rebuilt.
TEST_F(kamWindowGlassCommandTest, SwitchSubmenuListsEachButtonOnceAfterRebuilds) {
    WithMain([](Main& m) {
        std::vector<std::string> first;
        // Three rebuilds, because items that are appended without removing the old ones show up
        // only from the second pass on.
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            m.window->Menu_Rebuild(0);
            yRecord bar;
            ASSERT_EQ(0, m.window->MenuBar_Get(bar));
            const yRecord* sw = nullptr;
            std::vector<const yRecord*> stack{&bar};
            // The walk ends once the menu is found. The pointer stays valid because the bar lives
            // until the end of the pass.
            while (!stack.empty() && !sw) {
                const yRecord* r = stack.back();
                stack.pop_back();
                for (unsigned long i = 0; i < r->ChildCount(); ++i) {
                    if (std::string(r->Child(i)->AsCString('name', "")) == "switch") sw = r->Child(i);
                    stack.push_back(r->Child(i));
                }
            }
            ASSERT_NE(nullptr, sw);
            std::vector<std::string> commands;
            for (unsigned long i = 0; i < sw->ChildCount(); ++i) commands.push_back(sw->Child(i)->AsCString('cmd.', ""));
            // The buttons are expected as the last three entries, after whatever else the menu
            // holds. Taking the smaller of 3 and the size keeps the start iterator inside the
            // list: with two commands both are taken and the comparison fails, without reading
            // before the beginning.
            const std::vector<std::string> buttons(commands.end() - std::min<size_t>(3, commands.size()), commands.end());
            EXPECT_EQ((std::vector<std::string>{"cmd_switch_1", "cmd_switch_2", "cmd_switch_3"}), buttons);
            // Looking at the last three alone would miss an older copy of the buttons further up,
            // so the first button is counted over the whole list.
            EXPECT_EQ(1, std::count(commands.begin(), commands.end(), "cmd_switch_1"));
            // The first pass becomes the reference, so the later passes must also repeat the
            // entries ahead of the buttons, in the same order.
            if (pass == 0) first = commands;
            EXPECT_EQ(first, commands);
        }
    });
}

// The same take by two routes. Both waits count from one starting value, so the menu's step to
// before + 2 also requires that the click added exactly one.
TEST_F(kamWindowGlassCommandTest, GoByButtonAndMenu) {
    WithMain([](Main& m) {
        kaDocument& d = m.doc();
        const int32_t before = TakeCounter(d);
        EXPECT_TRUE(Click(m.app, m.window, "kam_go"));
        EXPECT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == before + 1; })) << "button";
        Command(m, "cmd_switch_go");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == before + 2; })) << "menu";
    });
}

// A Go that takes nothing says why in the window's status line, without an alert; the next take
// that goes live clears it. Here Go comes again while the layer's matte transition still runs.
TEST_F(kamWindowGlassCommandTest, ARefusedGoSaysWhyInTheStatusLine) {
    WithMain([this](Main& m) {
        kaDocument& d = m.doc();
        // Returns "?" when the view is missing, hidden or without height. An empty result
        // therefore means that the line is on screen and has no text, which is what the first
        // check needs.
        const auto status = [&] {
            return WithView(m.window, "kam_take_status", [](uView* v) {
                return v && v->IsVisible(true) && v->Height() > 0 ? std::string(v->AsCString('titl', "")) : std::string("?");
            });
        };
        EXPECT_EQ("", status());
        // A matte (neither the cut nor the smooth) from the buttons' list becomes the current transition.
        yRecord list;
        ASSERT_EQ(0, d.KamState().TransitionsRecord().CopyTransitionButton(0, list));
        std::string matte;
        // Takes the first entry that is neither the cut nor the smooth and whose asset has media
        // type 6, then stops. An ID of 0 means the name was not found and the entry is passed
        // over.
        for (unsigned long i = 0; i < list.ChildCount() && matte.empty(); ++i) {
            const char* unique = list.Child(i)->AsCString('runi', "");
            yRecord asset;
            const long id = d.Assets()->FindAssetByUniqueName(unique);
            const bool plain = id == d.FirstPlayer()->CutAsset() || id == d.FirstPlayer()->SmoothAsset();
            if (id && !plain && d.Assets()->GetAsset(id, asset) == 0 && asset.AsInt32(kkaAssetMediaType, 0) == 6)
                matte = unique;
        }
        ASSERT_FALSE(matte.empty()) << "a new document offers a matte";
        d.SetCurrentTransitionID(matte.c_str());
        // Puts a new shot in the preview, presses Go and waits for the expected status text. A
        // fresh shot each time means no Go finds the preview empty.
        const auto go = [&](const char* expect) {
            m.controller.Actions()->TakeShotToLayer(int32_t(GoKeyShot(d, 0xFFFF0000u).first), 'norm');
            Pump(m.app);
            // The counter rises by one for a refused Go as well, so here it shows that the Go was
            // dealt with, not that a shot went live. Only the status text tells the two apart.
            const int32_t before = TakeCounter(d);
            EXPECT_TRUE(Click(m.app, m.window, "kam_go"));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == before + 1 && status() == expect; }))
                << "\"" << status() << "\" for \"" << expect << "\"";
        };
        // The opening cut ends with the first ticks.
        EXPECT_TRUE(StepEach(m.app, display, 2, [](int) { return true; }));
        // This Go starts the matte. The next one follows with no display step in between, so the
        // transition has not moved on and the layer still counts as changing.
        go("");
        go("Not taken: the layer is still changing");
        // Past the transition's second, the next Go is taken and the line clears.
        EXPECT_TRUE(StepEach(m.app, display, 75, [](int) { return true; }));
        go("");
        EXPECT_TRUE(m.glass.AlertsShown().empty()) << "no alert in a live show";
    });
}

// The key map's Go keys, pressed on the window: the previewed shot goes live; the main Enter is
// no Go key.
TEST_F(kamWindowGlassCommandTest, GoKeysTakeThePreviewedShotLive) {
    WithMain([this](Main& m) {
        kaDocument& d = m.doc();
        kaActions& actions = *m.controller.Actions();
        const nws::Hwnd h = static_cast<uWindow_nws*>(m.window)->Handle();
        // The key presses below are simulated input, so the window is made the active one before
        // they are sent.
        nws::test::Activate(h);
        Pump(m.app);
        struct Press {
            uint32_t vk;
            uint32_t argb;
            bool go;
        };
        // Each press has a colour of its own, so each brings a different shot. The last entry is
        // the key ten places after F1, which is F11, the neighbour of the Go key F12; it must do
        // nothing.
        const Press presses[] = {
            {nws::kVkF12, 0xFFFF0000u, true},
            {nws::kVkKeypadEnter, 0xFF00FF00u, true},
            {nws::kVkReturn, 0xFF0000FFu, false},
            {nws::kVkF1 + 10, 0xFFFFFF00u, false},
        };
        for (const Press& p : presses) {
            const auto [shot, event] = GoKeyShot(d, p.argb);
            actions.TakeShotToLayer(int32_t(shot), 'norm');
            Pump(m.app);
            const int32_t takes = TakeCounter(d), live_before = d.FirstPlayer()->LiveShotID(2);
            // If this event were already live, the check after the key would pass without a take.
            ASSERT_NE(event, live_before);
            nws::test::KeyDown(p.vk, 0);
            nws::test::KeyUp(p.vk, 0);
            PumpKeys(m);
            if (p.go) {
                EXPECT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == takes + 1; })) << p.vk;
                // The event is copied into the capture under its own name because C++17 does not
                // let a lambda capture a structured binding directly. LiveShotID gives the event's
                // ID, not the ID of the shot asset.
                EXPECT_TRUE(StepEach(m.app, display, 1, [&, event = event](int) { return d.FirstPlayer()->LiveShotID(2) == event; }))
                    << p.vk;
            } else {
                // There is no change to wait for here, so two display steps and a pump give a
                // wrong take the time to show before the counter and the live shot are compared.
                EXPECT_TRUE(StepEach(m.app, display, 2, [](int) { return true; }));
                Pump(m.app);
                EXPECT_EQ(takes, TakeCounter(d)) << p.vk;
                EXPECT_EQ(live_before, d.FirstPlayer()->LiveShotID(2)) << p.vk;
            }
        }
    });
}

// A broadcast whose RTSP server takes the connection and never answers holds neither the window
// nor what it asks the outputs: while the server is waited for, the Go key is taken and the menu
// rebuilt, the broadcast lamp shows the start under way and its menu item offers to stop it. A
// toggle then stops it: the wait on the server is given up, nothing is told, the lamp goes out.
TEST_F(kamWindowGlassCommandTest, GoKeyIsTakenWhileABroadcastWaitsOnASilentServer) {
    // The server and the answers are created outside WithMain, so they outlive the window and the
    // broadcast that use them.
    QTRTSPServer server(QTRTSPSilentAnswer);
    ASSERT_NE(0, server.Port());
    HarnessAnswers answers(1);
    WithMain([&](Main& m) {
        // Alerts and other questions would be put to this source, so an empty Asked list later on
        // shows that the window raised none.
        nws::SetAnswerSource(&answers);
        AddSmallQuickTimePreset("Silent QT");
        // The list is allocated by the test and still belongs to it after SetAdvancedOutput, so it
        // is deleted right after the call.
        auto* list = new yRecord("outputs");
        // A time-out far above what a take or a menu needs, however busy the machine (a take under
        // the thread checker on a loaded machine has taken over 5 s), and below the scripted
        // server's 30 s.
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(server.Port()), "Silent QT", 15000));
        m.doc().SetAdvancedOutput(*list);
        delete list;
        kaDocument& d = m.doc();
        kaActions& actions = *m.controller.Actions();
        nws::test::Activate(static_cast<uWindow_nws*>(m.window)->Handle());
        const auto [shot, event] = GoKeyShot(d, 0xFFFF0000u);
        actions.TakeShotToLayer(int32_t(shot), 'norm');
        Pump(m.app);
        const int32_t takes = TakeCounter(d);
        const auto lamp = [&] {
            return WithView(m.window, "kam_broadcasting_led", [](uView* v) { return v && v->IsVisible(false); });
        };
        // Builds a new item on each call, so the dimming, check and title come from the
        // broadcast's state at that moment.
        const auto broadcast_item = [&] {
            yRecord item("item");
            item.SetCString('cmd.', "cmd_broadcast_toggle");
            m.glass.Menu_RebuildItem(item, "", "cmd_broadcast_toggle");
            return item;
        };

        Command(m, "cmd_broadcast_toggle");
        // The key must not be pressed before the server has received a request. From then on the
        // broadcast is waiting for an answer that does not come.
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !server.Requests().empty(); }, 10000)) << "the server was reached";
        nws::test::KeyDown(nws::kVkF12, 0);
        nws::test::KeyUp(nws::kVkF12, 0);
        PumpKeys(m);
        // This wait may last longer than the output's time-out of 15000, so a take alone would not
        // prove that nothing was held up. The empty Asked list checked next does, since a start
        // that had timed out would have been reported. The message reads Asked()[0] only if the
        // check fails, when the list has an entry.
        ASSERT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == takes + 1; }, 30000));
        const yRecord item = broadcast_item();
        EXPECT_TRUE(answers.Asked().empty()) << "taken and rebuilt while the server is waited for: " << answers.Asked()[0];
        EXPECT_TRUE(lamp()) << "the start under way";
        EXPECT_FALSE(item.AsBool('dim.', false)) << "a start under way can be stopped";
        EXPECT_STREQ("menu_StopBroadcast", item.AsCString(uMenuRecord::kTitle, ""));
        EXPECT_FALSE(item.AsBool('chk.', false));
        // A second toggle meanwhile stops it.
        Command(m, "cmd_broadcast_toggle");
        // The toggle only asks for the stop, so the test waits until no output is under way and
        // the lamp is dark. Both are needed before the states below are final.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return m.glass.OutputsUnderWay() == 0 && !lamp(); }, 60000));
        EXPECT_TRUE(answers.Asked().empty()) << answers.Asked()[0];
        EXPECT_FALSE(actions.IsOutputKindRunning(1));
        EXPECT_FALSE(actions.HasRunningSession());
        EXPECT_FALSE(broadcast_item().AsBool('dim.', false));
        // The answers are a local of this test, so the source is unhooked while they still exist.
        nws::SetAnswerSource(nullptr);
    });
}

// Without capture devices the submenu holds a single dimmed line that has no command, so there is
// nothing to choose.
TEST_F(kamWindowGlassCommandTest, CaptureDeviceMenuWithoutDevices) {
    WithMain([](Main& m) {
        const std::vector<Entry> expected{{"none_available", "", false, true}};
        EXPECT_EQ(expected, Submenu(m, "configure_dev"));
        // Old children go first.
        yRecord item("menu");
        // An entry from an earlier build is planted by hand. The rebuild must replace it and not
        // add to it, which is why exactly one child is expected afterwards.
        uMenuRecord(item).Item_Add("stale", false, "cmd_chgdev_1", nullptr, 0x7FFFFFFF);
        m.glass.Menu_RebuildItem(item, "configure_dev", "");
        ASSERT_EQ(1u, item.ChildCount());
        EXPECT_STREQ("none_available", item.Child(0)->AsCString(uMenuRecord::kTitle, ""));
    });
}

TEST_F(kamWindowGlassCommandTest, CaptureDeviceMenuListsDevicesWithSettings) {
    // Set before WithMain, so that the variable is in force when the main window and its document
    // come up.
    Home().env.Set("CORVANE_TEST_CAPTURE", "1");
    WithMain([](Main& m) {
        kaAssetManager& assets = *m.doc().Assets();
        std::vector<int32_t> ids;
        assets.AssetIDs(0, ids);
        std::vector<Entry> expected;
        for (int32_t id : ids) {
            yRecord a;
            assets.GetAsset(id, a);
            const long type = a.AsInt32(kkaAssetMediaType, 0);
            // Media types 2 to 4 are the ones treated as capture devices here. All of them are
            // collected with the command built from their asset ID, whether or not they have
            // settings.
            if (type < 2 || type > 4) continue;
            expected.push_back(Entry{a.AsCString(kkaAssetName, ""), "cmd_chgdev_" + std::to_string(id), false, false});
        }
        ASSERT_FALSE(expected.empty()) << "the test devices";
        const std::vector<Entry> menu = Submenu(m, "configure_dev");
        // Every listed item is a device of the document; devices without settings are left out.
        ASSERT_FALSE(menu.empty());
        // The check goes one way only: each menu line must be a known device, but a device may be
        // absent from the menu.
        for (const Entry& e : menu) {
            bool known = false;
            for (const Entry& x : expected) known = known || x == e;
            EXPECT_TRUE(known) << e;
        }
        // Choosing one opens its settings window.
        kaDeviceSettingsHost* host = kaDeviceSettingsHost::Instance();
        ASSERT_NE(nullptr, host);
        // The settings host is shared, so the test compares with the count before the command and
        // does not expect a fixed number.
        const long open = host->OpenCount();
        Command(m, menu[0].command.c_str());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return host->OpenCount() == open + 1; }));
    });
}

TEST_F(kamWindowGlassCommandTest, ExternalDisplayMenuAndChoice) {
    // Each monitor is given as width x height + left + top. The three stand side by side: the
    // second starts at 1920 and the third at 1920 + 1280 = 3200. The first, at 0,0, is the primary
    // one and is not offered as an external display.
    Home().env.Set("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0,1024x768+3200+0");
    WithMain([](Main& m) {
        kaInterfaceRef<neXIExternalDisplay> displays;
        ASSERT_EQ(0, displays.Query(m.glass.LiveGlass()->Device(), neXIExternalDisplay::XID()));
        std::vector<Entry> expected{{"off", "cmd_deactive_external", true, false}};
        std::vector<int32_t> ids;
        yString name;
        int32_t id = 0;
        // EnumerateDisplays returns 0 for each index that exists, and the first other result ends
        // the loop. The menu is expected in the same order, after the line that switches the
        // display off.
        for (long i = 0; displays->EnumerateDisplays(i, name, &id) == 0; ++i) {
            expected.push_back(Entry{name.CString(), "cmd_chgdisplay_" + std::to_string(id), false, false});
            ids.push_back(id);
        }
        // The checks below index both lists, so the count has to be certain. Because of the "off"
        // line, expected[2] belongs to ids[1] and expected[1] to ids[0].
        ASSERT_EQ(2u, ids.size()) << "the monitors beside the primary one";
        EXPECT_EQ(expected, Submenu(m, "menu_ExternalDisplay"));

        Command(m, expected[2].command.c_str());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return displays->ActiveDisplay() == ids[1]; }));
        // Exactly one line carries the check, so choosing a display also has to take it away from
        // "off".
        expected[0].checked = false;
        expected[2].checked = true;
        EXPECT_TRUE(PumpUntil(m.app, [&] { return Submenu(m, "menu_ExternalDisplay") == expected; }));

        // The number 0 switches it off like "off" does.
        Command(m, "cmd_chgdisplay_0");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return displays->ActiveDisplay() == 0; }));
        // A display is switched on again first, so that the "off" command has something to close.
        // ActiveDisplay is 0 when none is in use.
        Command(m, expected[1].command.c_str());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return displays->ActiveDisplay() == ids[0]; }));
        Command(m, "cmd_deactive_external");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return displays->ActiveDisplay() == 0; }));
        // An unknown display shows nothing.
        Command(m, "cmd_chgdisplay_77");
        Pump(m.app);
        EXPECT_EQ(0, displays->ActiveDisplay());
        // A refused number must not block the menu, so a proper choice afterwards still has to
        // work.
        Command(m, expected[2].command.c_str());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return displays->ActiveDisplay() == ids[1]; }));
    });
}

// The chosen monitor shows the live picture full screen, the other one nothing; off closes it.
TEST_F(kamWindowGlassCommandTest, ExternalDisplayShowsTheLivePictureOnTheChosenMonitor) {
    Home().env.Set("NWS_HEADLESS_MONITORS", "1920x1080+0+0,1280x720+1920+0,1024x768+3200+0");
    WithMain([this](Main& m) {
        kaDocument& d = m.doc();
        kaInterfaceRef<neXIExternalDisplay> displays;
        ASSERT_EQ(0, displays.Query(m.glass.LiveGlass()->Device(), neXIExternalDisplay::XID()));
        std::vector<int32_t> ids;
        yString name;
        int32_t id = 0;
        for (long i = 0; displays->EnumerateDisplays(i, name, &id) == 0; ++i) ids.push_back(id);
        ASSERT_EQ(2u, ids.size());
        // A plain red shot is taken live first, which gives the picture on the monitor a colour
        // that can be recognised from a single pixel.
        const auto [shot, event] = GoKeyShot(d, 0xFFFF0000u);
        m.controller.Actions()->TakeShotToLayer(int32_t(shot), 'norm');
        Pump(m.app);
        Command(m, "cmd_switch_go");
        ASSERT_TRUE(StepEach(m.app, display, 30, [&, event = event](int) { return d.FirstPlayer()->LiveShotID(2) == event; }));

        // These repeat the second and third monitors of the list set above, and ids[1] is taken to
        // be the third. They have to change together with that text.
        const nws::Rect chosen{3200, 0, 1024, 768}, other{1920, 0, 1280, 720};
        // Finds a visible top-level window that covers the given rectangle exactly, or returns 0.
        // A window that is merely somewhere on that monitor does not count.
        auto full_screen = [](const nws::Rect& r) {
            for (nws::Hwnd top : nws::TopLevelWindowsInZOrder())
                if (nws::IsWindowVisible(top) && nws::GetWindowRect(top) == r) return top;
            return nws::Hwnd(0);
        };
        auto red = [](nws::Hwnd h) {
            // The point 512,384 is the middle of the 1024x768 monitor. Limits are used in place of
            // exact values, so small changes of colour on the way to the screen do not matter.
            const nws::Colour c = nws::test::ReadPixel(h, 512, 384);
            return c.r > 200 && c.g < 60 && c.b < 60;
        };
        Command(m, ("cmd_chgdisplay_" + std::to_string(ids[1])).c_str());
        nws::Hwnd fs = 0;
        // The window can appear some steps before the picture reaches it, so the two are tested
        // together at each step. The handle is kept for the last check.
        EXPECT_TRUE(StepEach(m.app, display, 30, [&](int) {
            fs = full_screen(chosen);
            return fs && red(fs);
        })) << "the chosen monitor shows no live picture";
        EXPECT_EQ(nws::Hwnd(0), full_screen(other));
        Command(m, "cmd_deactive_external");
        EXPECT_TRUE(StepEach(m.app, display, 3, [&](int) { return full_screen(chosen) == 0; }));
        // Switching off must destroy the window and not just hide it. The first half of the
        // condition covers the case where no window was ever found.
        EXPECT_FALSE(fs && nws::IsWindow(fs));
    });
}

// The save panel is answered by a prepared reply that names a file without an ending. The document
// must add ".crvd", take the new path and lose its modified mark, and the window's title must show
// the name without the ending.
TEST_F(kamWindowGlassCommandTest, SaveAsWritesTheChosenFile) {
    const std::string target = Home().folder.File("show");
    QueuedAnswers answers;
    nws::Answer save;
    save.button = 1;
    save.files = {target};
    answers.answers = {save};
    // Declared outside WithMain because the panel exists only while the window does, and the texts
    // are compared after it has closed.
    std::vector<std::string> filters;
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        m.doc().SetModified(true);
        Command(m, "cmd_save_as");
        // The save clears the mark under the document table's lock after the path was set.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return !m.doc().IsModified(); }));
        EXPECT_EQ(target + ".crvd", std::string(m.doc().FilePath().CString()));
        EXPECT_TRUE(PumpUntil(m.app, [&] {
            return std::string(m.window->Sash()->GetTitle().CString()) == "Corvane - show";
        })) << m.window->Sash()->GetTitle().CString();
        if (auto* panel = dynamic_cast<uFilePanel_nws*>(m.window->Sash()->FilePanel()))
            filters = uFilePanel_nws::FilterTexts(panel->Filters());
    });
    EXPECT_EQ(0, ::access((target + ".crvd").c_str(), R_OK));
    // The filter is a pair, the text shown to the operator followed by its pattern.
    EXPECT_EQ((std::vector<std::string>{"Corvane Document (*.crvd)", "*.crvd"}), filters);
    ASSERT_FALSE(answers.asked.empty());
    EXPECT_EQ("save:filepanel_save_file", answers.asked[0]);
}

// No answers are queued here, so the panel opens as a window of its own and the test reads the
// proposed name from its field.
TEST_F(kamWindowGlassCommandTest, SaveAsStartsWithTheDocumentsOwnName) {
    WithMain([&](Main& m) {
        yString untitled;
        // The name of a new document is asked from the document itself, so the test does not
        // depend on its wording.
        m.doc().DisplayName(untitled);
        struct Case {
            std::string path;   // the document's file; "" for a new one
            std::string name;
        };
        // Both cases use the same document. The new one has to come first, since the second gives
        // the document a path.
        for (const Case& c : {Case{"", std::string(untitled.CString()) + ".crvd"},
                              Case{Home().folder.File("Show.crvd"), "Show.crvd"}}) {
            SCOPED_TRACE(c.name);
            if (!c.path.empty()) m.doc().SetFilePath(c.path.c_str());
            Command(m, "cmd_save_as");
            auto* panel = dynamic_cast<uFilePanel_nws*>(m.window->Sash()->FilePanel());
            ASSERT_NE(panel, nullptr);
            ASSERT_TRUE(PumpUntil(m.app, [&] { return panel->Window() != nullptr; }));
            uSash* sash = panel->Window()->Sash();
            std::string name;
            // The panel's views are read and changed under its sash's write lock. Cancel is
            // pressed by setting the command on the button. If the name field is not found, the
            // name stays empty and the comparison fails.
            sash->LockWrite();
            if (uView* v = sash->RootView()->ChildByName("fp_name", true)) name = v->AsCString('text', "");
            if (uView* v = sash->RootView()->ChildByName("btn_cancel", true)) v->SetCString('cmd.', "cmd_dialog_cancel", 1);
            sash->UnlockWrite();
            EXPECT_EQ(name, c.name);
            // The panel must be closed before the next case, which would otherwise find the old
            // window still open.
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !panel->IsPanelOpen(); }));
        }
    });
}

TEST_F(kamWindowGlassCommandTest, SaveAsIntoAFolderThatCannotBeWrittenAlerts) {
    QueuedAnswers answers;
    nws::Answer save;
    save.button = 1;
    // Nobody can create folders under /proc, not even root, so the write fails whatever rights the
    // test runs with.
    save.files = {"/proc/no/such/folder/show.crvd"};
    answers.answers = {save};
    // The second answer is for the alert that follows the failed save.
    answers.Button(1);
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        m.doc().SetModified(true);
        Command(m, "cmd_save_as");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'noWt') == 1; }));
        EXPECT_FALSE(m.doc().HasFilePath()) << "the document keeps its old path";
        EXPECT_TRUE(m.doc().IsModified());
    });
}

TEST_F(kamWindowGlassCommandTest, ImportMakesShotsInOrderAndOneAlertForUnreadableFiles) {
    std::vector<std::string> files;
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) files.push_back(Picture(name));
    // Counting from 100 to 149 gives each name three digits, so bad100.jpg and bad149.jpg, the
    // first and the last, can be looked for in the alert's text without matching another name.
    for (int i = 0; i < 50; ++i) files.push_back(Unreadable("bad" + std::to_string(100 + i) + ".jpg"));
    QueuedAnswers answers;
    nws::Answer open;
    open.button = 1;
    open.files = files;
    answers.answers = {open};
    answers.Button(1);
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        // These are remembered by ID, because the loop below must examine only the shots the
        // import has made.
        const std::vector<int32_t> before_shots = ShotsOnLayer(m.controller, 2);
        const size_t before = before_shots.size();
        m.doc().SetModified(false);
        Command(m, "cmd_import");
        // The alert sums up the whole import, so the number of shots is checked only once it has
        // appeared.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'iErr') == 1; }, 20000));
        EXPECT_EQ(before + 3, ShotsOnLayer(m.controller, 2).size());
        // Each shot shows its media on the document's flat quad scene, as dropped files do: a
        // scene transition finds its screens there.
        const long quad = m.doc().OneQuadAssetID();
        ASSERT_NE(0, quad);
        for (int32_t id : ShotsOnLayer(m.controller, 2)) {
            if (std::find(before_shots.begin(), before_shots.end(), id) != before_shots.end()) continue;
            yRecord asset;
            ASSERT_EQ(0, m.doc().Assets()->GetAsset(id, asset));
            kaEventAccessor channel;
            // The shot asset's 'hsid' field leads to its event, and the scene is read from that
            // event's first channel.
            ASSERT_EQ(0, FirstChannel(*m.doc().FirstPlayer(), asset.AsInt32('hsid', 0), channel));
            EXPECT_EQ(quad, channel.SceneID()) << asset.AsCString(kkaAssetName, "");
        }
        EXPECT_TRUE(m.doc().IsModified());
        // One more pump gives a second alert the chance to appear before the alerts are counted
        // again.
        Pump(m.app);
        const auto alerts = m.glass.AlertsShown();
        ASSERT_EQ(1, AlertsOf(m, 'iErr')) << "one alert for fifty files";
        for (const auto& a : alerts)
            if (a.what == 'iErr') {
                // The space in front makes 50 the start of a number, so a figure such as 150 would
                // not match.
                EXPECT_NE(std::string::npos, a.message2.find(" 50")) << a.message2;
                EXPECT_NE(std::string::npos, a.message2.find("bad100.jpg")) << a.message2;
                EXPECT_EQ(std::string::npos, a.message2.find("bad149.jpg")) << "only a few are named";
            }
    });
}

// The jobs are queued directly, without the file panel. First three good pictures go to layer 4
// and must mark the document as modified, then two unreadable files must leave it unmarked.
TEST_F(kamWindowGlassCommandTest, ImportJobsOnTheAudioLayerAndNothingMadeLeavesTheDocumentClean) {
    QueuedAnswers answers;
    answers.Button(1);
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        const std::vector<std::string> files{Picture("x.jpg"), Picture("y.jpg"), Picture("z.jpg")};
        const size_t before = ShotsOnLayer(m.controller, 4).size();
        kamWindowGlass::QueueImport(&m.controller, files, 4, 0, m.glass.SashObserverID());
        EXPECT_TRUE(PumpUntil(m.app, [&] { return ShotsOnLayer(m.controller, 4).size() == before + 3; }, 20000));
        // The first shot's note reaches the window after the shot itself.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return m.doc().IsModified(); }, 20000));
        // Unreadable only: no shot, not modified, one alert.
        m.doc().SetModified(false);
        kamWindowGlass::QueueImport(&m.controller, {Unreadable("n1.jpg"), Unreadable("n2.jpg")}, 2, 0,
                                    m.glass.SashObserverID());
        // The alert shows that the job has come to its end. Only after it does an unset modified
        // mark mean that the import changed nothing.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'iErr') == 1; }, 20000));
        EXPECT_FALSE(m.doc().IsModified());
    });
}

// Queues 2000 pictures, sends Go while they are being imported, and compares the number of shots
// at the moment of the take with the full number.
TEST_F(kamWindowGlassCommandTest, GoDuringALargeImportIsTakenFirst) {
    std::vector<std::string> files;
    const std::string first = Picture("p0000.jpg");
    files.push_back(first);
    // Starts at 1 because p0000.jpg is the real copy. The other 1999 names are hard links to it,
    // which give each import its own path without writing the picture again.
    for (int i = 1; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        const std::string path = Home().folder.File(name);
        ASSERT_EQ(0, ::link(first.c_str(), path.c_str()));
        files.push_back(path);
    }
    WithMain([&](Main& m) {
        kaDocument& d = m.doc();
        const size_t before = ShotsOnLayer(m.controller, 2).size();
        const int32_t takes = TakeCounter(d);
        kamWindowGlass::QueueImport(&m.controller, files, 2, 0, m.glass.SashObserverID());
        // Mid-way: some shots made, not all.
        EXPECT_TRUE(PumpUntil(m.app, [&] { return ShotsOnLayer(m.controller, 2).size() >= before + 20; }, 60000));
        Command(m, "cmd_switch_go");
        EXPECT_TRUE(PumpUntil(m.app, [&] { return TakeCounter(d) == takes + 1; }, 20000));
        // Read right after the take. It must be below before + 2000, and the later wait for a
        // higher number shows that the import was not stopped by the take.
        const size_t at_take = ShotsOnLayer(m.controller, 2).size();
        EXPECT_LT(at_take, before + files.size()) << "the take did not wait for the import";
        // The import goes on behind it (what is still queued at the quit is dropped with the worker).
        EXPECT_TRUE(PumpUntil(m.app, [&] { return ShotsOnLayer(m.controller, 2).size() > at_take; }, 20000));
    });
}

TEST_F(kamWindowGlassCommandTest, LayerCheckBoxesShowAndHideLayers) {
    WithMain([](Main& m) {
        kaActions& actions = *m.controller.Actions();
        // The kind is the side the box controls, 2 for live and 1 for preview, and has to agree
        // with the view's name.
        const struct {
            const char* view;
            uint32_t layer;
            int32_t kind;
        } cases[] = {{"kam_live_layer_normal", 'norm', 2}, {"kam_preview_layer_over", 'over', 1},
                     {"kam_live_layer_text", 'text', 2}};
        for (const auto& c : cases) {
            // The value is set before the command, as in a real click, so the handler finds the
            // new state of the box.
            EXPECT_TRUE(Input(m.app, m.window, c.view, [](uView& v) {
                v.SetBool('valu', false);
                v.SetCString('cmd.', "cmd_kam_layer_vis", 1);
            })) << c.view;
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !actions.IsShotVisible(c.layer, c.kind); })) << c.view;
            // With kind 2 this asks for 1 and the other way round: hiding a layer on one side must
            // leave it visible on the other.
            EXPECT_TRUE(actions.IsShotVisible(c.layer, c.kind == 2 ? 1 : 2)) << c.view << ": the other side stays";
            EXPECT_TRUE(Input(m.app, m.window, c.view, [](uView& v) {
                v.SetBool('valu', true);
                v.SetCString('cmd.', "cmd_kam_layer_vis", 1);
            }));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return actions.IsShotVisible(c.layer, c.kind); })) << c.view;
        }
    });
}

// The boxes' two ways crossing: a click the engine's state arrives before, and a box rewritten
// before its click's message is handled.
TEST_F(kamWindowGlassCommandTest, LayerBoxClicksWinOverTheEnginesOlderState) {
    WithMain([](Main& m) {
        kaActions& actions = *m.controller.Actions();
        kamLayerGlass& layers = *m.glass.LayerLists();
        const struct {
            const char* view;
            uint32_t layer;
            int32_t kind;
        } cases[] = {{"kam_preview_layer_normal", 'norm', 1}, {"kam_live_layer_over", 'over', 2}};
        auto box = [&](const char* view) {
            return WithView(m.window, view, [](uView* v) { return v && v->AsBool('valu', false); });
        };
        for (const auto& c : cases) {
            // Untouched, the box follows the engine.
            actions.ShowShot(c.layer, false, c.kind);
            layers.UpdateAllLayerVisibility();
            EXPECT_FALSE(box(c.view)) << c.view;
            // Ticked, its message not yet sent: the engine's older state leaves it ticked, and the
            // click then shows the layer.
            EXPECT_TRUE(WithView(m.window, c.view, [](uView* v) {
                // Only the value is set, with no command, so the engine still holds the layer
                // hidden while the box already shows the operator's choice.
                if (v) v->SetBool('valu', true, 2);
                return v != nullptr;
            }));
            layers.UpdateAllLayerVisibility();
            EXPECT_TRUE(box(c.view)) << c.view << ": a newer click was overwritten";
            EXPECT_TRUE(Input(m.app, m.window, c.view, [](uView& v) {
                v.SetBool('valu', true, 1);
                v.SetCString('cmd.', "cmd_kam_layer_vis", 1);
            }));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return actions.IsShotVisible(c.layer, c.kind); })) << c.view;
            EXPECT_TRUE(PumpUntil(m.app, [&] { return box(c.view); })) << c.view;
            // An unticking click whose box was written again before the window read it: the click's
            // own value counts.
            EXPECT_TRUE(Input(m.app, m.window, c.view, [](uView& v) {
                // The order of the three calls is the point: the command is given while the box is
                // off, and the box is turned on again afterwards. The handler must use the value
                // from the moment of the click; reading the box later would give true and leave
                // the layer visible.
                v.SetBool('valu', false, 1);
                v.SetCString('cmd.', "cmd_kam_layer_vis", 1);
                v.SetBool('valu', true, 2);
            }));
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !actions.IsShotVisible(c.layer, c.kind); })) << c.view;
            // Shown again for the next case's layers.
            actions.ShowShot(c.layer, true, c.kind);
        }
    });
}

}  // namespace
