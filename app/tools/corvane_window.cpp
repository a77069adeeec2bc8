// corvane_window: opens one window of the program over a document and drives it from a script.
//
//   corvane_window --doc DOC --window NAME [--script FILE] [--backend headless|x11] [--snapshot out.png]
//                  [--clock real]
//   corvane_window --doc DOC --window edit --shot NAME [--tab T] ...
//
// NAME is a window of the window makers ("main_win", "prefs_window", ...) or one of the short names
// "main", "prefs", "outputs" (the document's output settings, broadcast kind), "presets" (the encoder
// preset editor), "transitions" (the transition chooser), "layer" (a layer window), "camera" and
// "media" (the alias windows).
// "edit" opens the shot editor alone on the shot of that display or unique name; --tab picks a
// layer tab by index (0 to 7) or by name (scene, text, foreground, background, audio, channel_a,
// channel_b, channel_c) as a click on it does.
//
// The program starts in-process with the document (clocks on manual time; with --clock real on the
// real clocks, where advance waits as wait does), the window named by a row of the window makers
// is found, and the script's lines run in order on the main thread:
//   click VIEW              a press: 'clks' and the view's 'cmd.' touched (a check box flips)
//   drag VIEW x y x y       'trkB' at the first point, 'trkP' and 'trkE' at the second
//   type TEXT               the last clicked view's 'text' (rest of the line)
//   key KEYS                the command the window's key map binds to KEYS ("F1", "c-s", "KP_Enter")
//   menu PATH               the menu item by titles as the menus show them now, rebuilt as when
//                           they open ("menu_output/menu_StartRecording", then ".../menu_StopRecording")
//   command CMD             the command, executed in the window
//   advance MS              the display clock moved MS milliseconds, tick by tick, the master and
//                           preview clocks (the shot editor's preview) following; while an
//                           output runs, at the pace of real time and no faster than its
//                           writers write (they drop what they cannot take) and the live
//                           tickers draw (they skip ticks they are late for); on real clocks
//                           as wait
//   expect VIEW ATTR VALUE  the attribute (four letters or a name) read as text equals VALUE
//   snapshot FILE           the window's backing store as PNG
//   save FILE               the document saved as FILE (then its path)
//   frame VIEW              prints "frame VIEW left top width height" (window coordinates)
//   wait MS                 real time passes with the loop running (input from outside arrives)
//   await VIEW ATTR VALUE MS  as expect, waiting up to MS milliseconds of real time
//   print VIEW ATTR         prints "print VIEW ATTR VALUE"
//   cell VIEW ATTR TEXT     prints "cell VIEW left top width height" of the grid's first row whose
//                           cell ATTR reads TEXT (window coordinates)
//   item VIEW NAME          prints "item VIEW NAME left top width height": where the row of the
//                           popup's item (by name, title or command; the rest of the line) shows
//                           when its menu opens below the view (window coordinates); fails where
//                           that cannot be told (a separator before the item, a menu that opens
//                           above the view)
//   until FILE MS           the loop runs until FILE exists (another program's input is sent),
//                           failing after MS
// Blank lines and lines starting with '#' are passed over. Outputs the script left running are
// stopped before the quit. Exit 0; 1 with the failed line on stderr; 2 for a bad command line, a
// bad script or an unknown window (with the line number).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foTimeSource.h"
#include "kaApp.h"
#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaClockSet.h"
#include "kaDocumentController.h"
#include "kaTransitionGlass.h"
#include "kaOutputsGlass.h"
#include "kaRenderTickers.h"
#include "kaActions.h"
#include "kamWindowGlass.h"
#include "kaWindowMakers.h"
#include "uGridDataSource.h"
#include "uGridFlow_pi.h"
#include "nws.h"
#include "uResources.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "uWindowSnapshot.h"
#include "uwPopup_XI.h"
#include "ProgramFolder.h"
#include "yBoot.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yToolArgs.h"

namespace {

struct Line {
    int number;
    std::string verb;
    std::vector<std::string> words;
    std::string rest;
    std::string text;
};

// Parses the script; false with the bad line's number.
bool parse_script(const std::string& text, std::vector<Line>& out, int& bad) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::istringstream words(raw);
        Line l{number, "", {}, "", raw};
        if (!(words >> l.verb) || l.verb[0] == '#') continue;
        std::string w;
        while (words >> w) l.words.push_back(w);
        const size_t at = raw.find(l.verb) + l.verb.size();
        l.rest = at < raw.size() ? raw.substr(raw.find_first_not_of(" \t", at) == std::string::npos ? raw.size()
                                                                                                 : raw.find_first_not_of(" \t", at))
                                 : "";
        size_t want = 0;
        bool exact = true;
        if (l.verb == "click" || l.verb == "key" || l.verb == "menu" || l.verb == "command" || l.verb == "advance" ||
            l.verb == "snapshot" || l.verb == "frame" || l.verb == "wait" || l.verb == "save")
            want = 1;
        else if (l.verb == "print" || l.verb == "until") want = 2;
        else if (l.verb == "drag") want = 5;
        else if (l.verb == "expect" || l.verb == "cell") want = 3;
        else if (l.verb == "await") want = 4;
        else if (l.verb == "item") exact = false;
        else if (l.verb == "type") exact = false;
        else {
            bad = number;
            return false;
        }
        if (exact ? l.words.size() != want : l.rest.empty()) {
            bad = number;
            return false;
        }
        if (l.verb == "item" && l.words.size() < 2) {
            bad = number;
            return false;
        }
        if (l.verb == "advance" || l.verb == "wait" || l.verb == "await" || l.verb == "until") {
            char* end = nullptr;
            const long ms = std::strtol(l.words.back().c_str(), &end, 10);
            if (*end || ms < 0 || ms > 3600000) {
                bad = number;
                return false;
            }
        }
        if (l.verb == "drag")
            for (size_t i = 1; i < 5; ++i) {
                char* end = nullptr;
                std::strtol(l.words[i].c_str(), &end, 10);
                if (*end) {
                    bad = number;
                    return false;
                }
            }
        out.push_back(l);
    }
    return true;
}

uint32_t attribute_id(const std::string& name) {
    if (name.size() == 4) return uint32_t(name[0]) << 24 | uint32_t(name[1]) << 16 | uint32_t(name[2]) << 8 | uint32_t(name[3]);
    return uint32_t(yStringID::ID(name.c_str()));
}

std::string attribute_text(const uView& v, uint32_t id) {
    switch (v.VariableTypeByID(id)) {
    case yVarNone: return "<none>";
    case yVarBool: return v.AsBool(id, false) ? "true" : "false";
    case yVarFloat:
    case yVarDouble: {
        char b[64];
        std::snprintf(b, sizeof b, "%g", v.AsDouble(id, 0.0));
        return b;
    }
    case yVarText: return v.AsCString(id, "");
    default: return std::to_string(v.AsInt64(id, 0));
    }
}

// Finds the item by titles, each level among the children of the one before.
const yRecord* menu_item(const yRecord& bar, const std::string& path) {
    const yRecord* at = &bar;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        const yRecord* next = nullptr;
        for (unsigned long i = 0; i < at->ChildCount() && !next; ++i) {
            const yRecord* c = at->Child(i);
            const char* title = c->AsCString("title", c->AsCString('titl', ""));
            if (part == title) next = c;
        }
        if (!next) return nullptr;
        at = next;
    }
    return at == &bar ? nullptr : at;
}

const yRecord* find_key(const yRecord& keymap, const std::string& keys) {
    for (unsigned long i = 0; i < keymap.ChildCount(); ++i) {
        const yRecord* k = keymap.Child(i);
        if (keys == k->AsCString("linux", "")) return k;
        if (const yRecord* deeper = find_key(*k, keys)) return deeper;
    }
    return nullptr;
}

class WindowApp : public kaApp {
public:
    std::vector<Line> script;
    std::string window_name, snapshot, shot_name, tab;
    foManualTimeSource* display = nullptr;   // the clocks' sources outlive the application
    foManualTimeSource* master = nullptr;
    foManualTimeSource* preview = nullptr;
    bool real_clock = false;
    int result = 0;

    void Scripting_Startup() override {
        if (!IsRunning()) return;
        nws::RunOnMainThread([this] {
            result = run();
            quit();
        });
    }

private:
    // A script's changes are not kept: the quit asks nothing about them. Closing a window may
    // still change the document (an editor storing what it holds): the question that brings is
    // escaped, which refuses the quit, and the quit is asked again.
    void quit() {
        for (int attempt = 0; attempt < 5 && IsRunning(); ++attempt) {
            settle_unmodified();
            stop_outputs();
            close_dialogs();
            Cmd_Execute("cmd_quit");
            wait_for(2000, [this] { return !IsRunning() || dialog_open(); });
        }
    }
    bool dialog_open() {
        for (long i = 0; WindowManager() && WindowManager()->WindowByIndex(i); ++i)
            if (uSash* sash = WindowManager()->WindowByIndex(i)->Sash(); sash && sash->AnyWindowDialogsActive()) return true;
        return false;
    }
    // A window with an alert or request open refuses to close, and nobody is there to answer it:
    // each open dialog is escaped before quitting.
    void close_dialogs() {
        for (int round = 0; round < 100 && WindowManager(); ++round) {
            bool waiting = false;
            for (long i = 0; uWindow* w = WindowManager()->WindowByIndex(i); ++i) {
                uSash* sash = w->Sash();
                if (!sash) continue;
                if (sash->AnyWindowDialogsActive()) waiting = true;
                sash->LockRead();
                const bool dialog = sash->RootView() && sash->RootView()->ChildByName("dialog_text", true);
                sash->UnlockRead();
                if (dialog) sash->TriggerCommand("cmd_dialog_escape");
            }
            if (!waiting) return;
            pump();
        }
    }
    // Changes the opened window still makes (a title the text tab makes for its shot) reach the
    // document through the window's own thread, maybe after the script ended: the documents are
    // marked unmodified until they stay so for a while (at most two seconds).
    void settle_unmodified() {
        int quiet = 0;
        for (int round = 0; round < 100 && quiet < 3; ++round) {
            bool modified = false;
            for (kaDocumentController* c : Documents())
                if (c->Document()->IsModified()) {
                    modified = true;
                    c->Document()->SetModified(false);
                }
            quiet = modified ? 0 : quiet + 1;
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A running output makes the quit wait for an answer nobody gives.
    void stop_outputs() {
        for (kaDocumentController* c : Documents())
            if (auto* g = dynamic_cast<kamWindowGlass*>(GlassOfWindow(c->MainWindowID()))) {
                if (c->Actions() && (c->Actions()->HasRunningSession() || g->OutputsUnderWay())) g->StopAllOutputs();
                pump();
            }
    }
    bool outputs_running() {
        for (kaDocumentController* c : Documents())
            if (c->Actions() && c->Actions()->HasRunningSession()) return true;
        return false;
    }
    // Polls done every millisecond, without pumping the loop, for up to limit; whether it held.
    template <class F>
    static bool poll_until(std::chrono::milliseconds limit, F&& done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits (bounded) until the outputs have written what they were handed: the script's clock
    // runs no faster than the writers, which would drop what they cannot take. A start or stop
    // under way cannot tell (-1): it is waited for too.
    void wait_for_writers() {
        poll_until(std::chrono::seconds(10), [&] {
            for (kaDocumentController* c : Documents())
                if (c->Actions() && c->Actions()->PendingOutputWrites() != 0) return false;
            return true;
        });
    }
    // Waits (bounded) until the live tickers that have begun ticking have run every tick their
    // clocks have given: a pass may take long (a shot's first pass after a take on a loaded
    // machine), and a clock moved on meanwhile makes the tickers skip the ticks in between, which
    // a recording then lacks. False when a ticker did not catch up in time.
    bool wait_for_live_tickers() {
        return poll_until(std::chrono::seconds(2), [&] {
            for (kaDocumentController* c : Documents()) {
                const kaRenderTickers* block = c->LiveRenderBlock();
                if (!block) continue;
                for (kaTickerWatcher* ticker : {block->video_ticker, block->audio_ticker}) {
                    fo_time_rec now{};
                    if (!ticker || !ticker->Clock() || ticker->Clock()->GetTime(now) != 0) continue;
                    const int64_t done = ticker->Counters().last_tick;
                    if (done > 0 && done < now.tick_count - 1) return false;
                }
            }
            return true;
        });
    }
    long chooser_ = 0;
    void pump() {
        for (int round = 0; round < 50; ++round) {
            nws::Msg m;
            bool any = false;
            while (nws::PeekMessage(m, true)) {
                any = true;
                // As the program's loop: the key map's keys reach their commands.
                if (WindowManager()) {
                    WindowManager()->Dispatch(m);
                } else {
                    nws::TranslateMessage(m);
                    nws::DispatchMessage(m);
                }
                if (WindowManager()) WindowManager()->AfterMessage();
            }
            if (WindowManager()) WindowManager()->AfterMessage();
            // The window's own handler thread takes its messages meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!any && (!WindowManager() || WindowManager()->MainHandler().QueuedCount() == 0)) break;
        }
    }
    uWindow* window() {
        if (Documents().empty() || !WindowManager()) return nullptr;
        if (window_name == "main_win" || window_name == "main") return WindowManager()->WindowByID(Documents().front()->MainWindowID());
        if (window_name == "transitions") {
            // The chooser the program never opens: made here in list mode over the document. It
            // offers what the main window's transition buttons offer, the mattes with the
            // transitions (a new document's built-in ones are mattes).
            if (!chooser_) {
                kaDocumentController* c = Documents().front();
                auto* glass = new kaTransitionGlass(*c->Purse(), this, &Phoenix(), c->Document(),
                                                    kaTransitionGlass::kModeList,
                                                    kaTransitionGlass::kKindTransitions | kaTransitionGlass::kKindMattes);
                if (c->Clocks()) glass->UseClock(c->Clocks()->DisplayClock());
                chooser_ = OpenGlassWindow("h_transition_view", "transition_selector", glass, 0);
            }
            return chooser_ > 0 ? WindowManager()->WindowByID(chooser_) : nullptr;
        }
        if (window_name == "edit") return open_editor();
        // The other windows by their short names, opened here over the document.
        if (window_name == "prefs" || window_name == "prefs_window") {
            if (!PrefsWindowID() && OpenPrefsWindow() != 0) return nullptr;
            return WindowManager()->WindowByID(PrefsWindowID());
        }
        if (window_name == "outputs" || window_name == "output_window") {
            if (uWindow* open = output_window()) return open;
            if (OpenOutputWindow(Documents().front(), 0, 0) != 0) return nullptr;
            return output_window();
        }
        if (window_name == "presets" || window_name == "encoder_detail_window") {
            if (!EncoderDetailsWindowID() && OpenEncoderDetailsWindow(0) != 0) return nullptr;
            return WindowManager()->WindowByID(EncoderDetailsWindowID());
        }
        // The document's other windows, opened once as the program opens them.
        if (!opened_ && (window_name == "layer" || window_name == "camera" || window_name == "media")) {
            kaDocumentController* c = Documents().front();
            const long before = WindowManager()->WindowCount();
            long err = -1;
            if (window_name == "layer") err = OpenLayerWindow(c, 'norm');
            else if (window_name == "camera") err = OpenCameraAliasSelector(c);
            else if (window_name == "media") err = OpenMediaAliasSelector(c);
            pump();
            if (err != 0 || WindowManager()->WindowCount() <= before) return nullptr;
            for (long i = WindowManager()->WindowCount() - 1; i >= 0 && !opened_; --i) {
                uWindow* w = WindowManager()->WindowByIndex(i);
                if (w && GlassOfWindow(w->WindowID())) opened_ = w->WindowID();
            }
        }
        if (opened_) return WindowManager()->WindowByID(opened_);
        return nullptr;
    }
    long opened_ = 0;
    uWindow* output_window() {
        for (long i = 0; uWindow* w = WindowManager()->WindowByIndex(i); ++i)
            if (dynamic_cast<kaOutputsGlass*>(GlassOfWindow(w->WindowID()))) return w;
        return nullptr;
    }
    // The shot of that unique or display name, 0 when none.
    long find_shot(kaAssetManager& assets) {
        const long unique = assets.FindAssetByUniqueName(shot_name.c_str());
        if (unique > 0) return unique;
        long view = 0;
        if (assets.CreateView(&view) != 0) return 0;
        std::vector<int32_t> ids;
        assets.AssetIDs(view, ids);
        assets.DestroyView(view);
        for (int32_t id : ids) {
            yRecord r;
            if (assets.GetAsset(id, r) == 0 && std::strcmp(r.AsCString('type', ""), "shot") == 0 &&
                shot_name == r.AsCString('name', ""))
                return id;
        }
        return 0;
    }
    uWindow* open_editor() {
        kaDocumentController* c = Documents().front();
        const long shot = find_shot(*c->Document()->Assets());
        if (shot <= 0) {
            std::fprintf(stderr, "corvane_window: no shot named %s\n", shot_name.c_str());
            return nullptr;
        }
        const long before = WindowManager()->WindowCount();
        if (OpenInspector(c, int32_t(shot), false, 'norm', nullptr) != 0 || WindowManager()->WindowCount() <= before)
            return nullptr;
        pump();
        uWindow* w = nullptr;
        for (long i = 0; i < WindowManager()->WindowCount(); ++i)
            if (uWindow* x = WindowManager()->WindowByIndex(i))
                if (x->Sash() && x->Sash()->RootView() && x->Sash()->RootView()->ChildByName("edit_tab", true)) w = x;
        if (w && !tab.empty()) {
            static const char* names[] = {"scene", "text", "foreground", "background", "audio", "channel_a", "channel_b", "channel_c"};
            std::string view;
            for (int i = 0; i < 8; ++i)
                if (tab == names[i] || tab == std::to_string(i)) view = std::string("kase_layer_") + names[i];
            if (view.empty()) {
                std::fprintf(stderr, "corvane_window: unknown tab %s\n", tab.c_str());
                return nullptr;
            }
            with_view(w, view, [](uView& v) { v.SetInt32('pclk', int32_t('body'), 1); });
            // The click is taken on the window's own thread: what follows (a snapshot) waits, at most
            // two seconds, until the tab shows selected.
            wait_for(2000, [&] {
                bool selected = false;
                with_view(w, view, [&](uView& v) { selected = v.AsBool('sele', false); });
                return selected;
            });
        }
        return w;
    }
    template <class F>
    bool with_view(uWindow* w, const std::string& name, F&& f) {
        uSash* sash = w->Sash();
        sash->LockWrite();
        uView* v = sash->RootView()->ChildByName(name.c_str(), true);
        if (v) {
            v->SuspendNotifications();
            f(*v);
            v->ResumeNotifications();
        }
        sash->UnlockWrite();
        return v != nullptr;
    }
    // Runs the loop until done() holds (true) or ms of real time passed (false).
    template <class F>
    bool wait_for(long ms, F&& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The frame of the grid's first row whose cell reads text; the reason when none.
    static std::string grid_cell(uView& v, uint32_t id, const std::string& text, yRect& out) {
        auto* grid = dynamic_cast<uGridFlow_pi*>(&v);
        uGridDataSource* source = grid ? grid->DataSource() : nullptr;
        if (!source) return "not a grid with a source";
        long found = -1;
        source->LockRead();
        long row = 0, column = 0;
        source->Cursor_Get(row, column);
        for (long r = 0, n = source->RowCount(); r < n && found < 0; ++r) {
            source->Cursor_Set(r, 0);
            const char* cell = source->Cursor_GetString(id, nullptr);
            if (cell && text == cell) found = r;
        }
        source->Cursor_Set(row, column);
        source->UnlockRead();
        if (found < 0) return "no row reads " + text;
        out = grid->GetCellRect(found, v.Frame());
        return "";
    }
    // Where the popup's item shows in the window system's menu layout: its menu opens at the view's
    // bottom-left (an item below a separator, whose row is thinner, is refused).
    static std::string popup_item(uView& v, const std::string& name, yRect& out, long& count) {
        void* raw = nullptr;
        if (v.QueryInterface(kuwPopup_XI, &raw) != 0 || !raw) return "not a popup";
        auto* popup = static_cast<uwPopup_XI*>(raw);
        long index = -1, separator = -1;
        const bool found = popup->FindItem(&index, name.c_str(), nullptr) == 0;
        const bool below_separator = popup->FindItem(&separator, "-", nullptr) == 0 && separator < index;
        count = popup->ItemCount();
        popup->Release();
        if (!found) return "no such item";
        if (below_separator) return "the item is below a separator";
        const yRect& f = v.Frame();
        const int32_t top = f.top + f.Height() + nws::kMenuBorder + nws::kMenuItemHeight * int32_t(index);
        const int32_t width = std::max<int32_t>(nws::kMenuMinWidth, f.Width()) - 2 * nws::kMenuBorder;
        out = yRect(f.left + nws::kMenuBorder, top, f.left + nws::kMenuBorder + width - 1, top + nws::kMenuItemHeight - 1);
        return "";
    }
    // Whether the popup's menu of count rows would run past the bottom of the screen below the view
    // (then it opens above it).
    static bool opens_above(uWindow* w, const yRect& view, long count) {
        const auto* native = dynamic_cast<uWindow_nws*>(w);
        if (!native) return false;
        const nws::Point at = nws::ClientToScreen(native->Handle(), nws::Point{int32_t(view.left), int32_t(view.top + view.Height())});
        const nws::MonitorInfo screen = nws::MonitorFromWindow(native->Handle(), nws::kNearest);
        return at.y + 2 * nws::kMenuBorder + nws::kMenuItemHeight * int32_t(count) > screen.work.y + screen.work.h;
    }
    int fail(const Line& l, const std::string& why) {
        std::fprintf(stderr, "corvane_window: line %d failed: %s (%s)\n", l.number, l.text.c_str(), why.c_str());
        return 1;
    }
    int run() {
        uWindow* w = window();
        if (!w) {
            std::fprintf(stderr, "corvane_window: the window %s is not open\n", window_name.c_str());
            return 2;
        }
        pump();
        std::string last_clicked;
        for (const Line& l : script) {
            if (l.verb == "click") {
                if (!with_view(w, l.words[0], [](uView& v) {
                        // A check box flips in the same change, as the widget does.
                        if (std::strcmp(v.TypeName(), "uCheckBox") == 0) v.SetBool('valu', !v.AsBool('valu', false), 1);
                        v.SetInt32('clks', 1, 1);
                        if (v.ExistsID('cmd.')) v.SetCString('cmd.', std::string(v.AsCString('cmd.', "")).c_str(), 1);
                    }))
                    return fail(l, "no such view");
                last_clicked = l.words[0];
            } else if (l.verb == "drag") {
                const yPoint from{int32_t(std::stol(l.words[1])), int32_t(std::stol(l.words[2]))};
                const yPoint to{int32_t(std::stol(l.words[3])), int32_t(std::stol(l.words[4]))};
                if (!with_view(w, l.words[0], [&](uView& v) {
                        v.SetPoint('trkB', from, 1);
                        v.SetPoint('trkP', to, 1);
                        v.SetPoint('trkE', to, 1);
                    }))
                    return fail(l, "no such view");
            } else if (l.verb == "type") {
                if (last_clicked.empty() || !with_view(w, last_clicked, [&](uView& v) { v.SetCString('text', l.rest.c_str(), 1); }))
                    return fail(l, "no view to type into");
            } else if (l.verb == "key") {
                yRecord keymap;
                w->Keymap_Get(keymap);
                const yRecord* k = find_key(keymap, l.words[0]);
                if (!k) return fail(l, "no binding");
                w->Cmd_Execute(k->AsCString("command", k->AsCString('cmd.', "")));
            } else if (l.verb == "menu") {
                w->Menu_Rebuild(0);
                yRecord bar;
                w->MenuBar_Get(bar);
                const yRecord* item = menu_item(bar, l.words[0]);
                if (!item) return fail(l, "no such item");
                w->Cmd_Execute(item->AsCString("command", item->AsCString('cmd.', "")));
            } else if (l.verb == "command") {
                w->Cmd_Execute(l.words[0].c_str());
            } else if (l.verb == "advance" && real_clock) {
                wait_for(std::stol(l.words[0]), [] { return false; });
            } else if (l.verb == "advance") {
                const double rate = Clocks() ? kaClockSet::DisplayClockRate(0) : 30.0;
                const long ticks = std::lround(double(std::stol(l.words[0])) * rate / 1000.0);
                const auto period = std::chrono::microseconds(std::lround(1e6 / rate));
                auto due = std::chrono::steady_clock::now();
                bool tickers_keep_up = true;
                for (long i = 0; i < ticks; ++i) {
                    const int64_t deadline = display->WaitForSleeper(5000);
                    if (deadline < 0) return fail(l, "the display clock does not run");
                    if (outputs_running()) {
                        if (tickers_keep_up) tickers_keep_up = wait_for_live_tickers();
                        wait_for_writers();
                    }
                    display->AdvanceTo(deadline);
                    if (master->Now() < deadline) master->AdvanceTo(deadline);
                    if (preview && preview->Now() < deadline) preview->AdvanceTo(deadline);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    pump();
                    due += period;
                    if (outputs_running())
                        while (std::chrono::steady_clock::now() < due) pump();
                }
            } else if (l.verb == "expect") {
                pump();
                std::string got = "<no view>";
                for (int tries = 0; tries < 100; ++tries) {
                    with_view(w, l.words[0], [&](uView& v) { got = attribute_text(v, attribute_id(l.words[1])); });
                    if (got == l.words[2]) break;
                    pump();
                }
                if (got != l.words[2]) return fail(l, "got " + got);
            } else if (l.verb == "await") {
                std::string got = "<no view>";
                const uint32_t id = attribute_id(l.words[1]);
                wait_for(std::stol(l.words[3]), [&] {
                    with_view(w, l.words[0], [&](uView& v) { got = attribute_text(v, id); });
                    return got == l.words[2];
                });
                if (got != l.words[2]) return fail(l, "got " + got);
            } else if (l.verb == "print") {
                std::string got;
                if (!with_view(w, l.words[0], [&](uView& v) { got = attribute_text(v, attribute_id(l.words[1])); }))
                    return fail(l, "no such view");
                std::printf("print %s %s %s\n", l.words[0].c_str(), l.words[1].c_str(), got.c_str());
                std::fflush(stdout);
            } else if (l.verb == "cell") {
                yRect f;
                std::string why = "no such view";
                with_view(w, l.words[0], [&](uView& v) { why = grid_cell(v, attribute_id(l.words[1]), l.words[2], f); });
                if (!why.empty()) return fail(l, why);
                std::printf("cell %s %d %d %d %d\n", l.words[0].c_str(), int(f.left), int(f.top), int(f.Width()),
                            int(f.Height()));
                std::fflush(stdout);
            } else if (l.verb == "item") {
                const std::string name = l.rest.substr(l.rest.find_first_not_of(" \t", l.words[0].size()));
                yRect f, view;
                long count = 0;
                std::string why = "no such view";
                with_view(w, l.words[0], [&](uView& v) {
                    view = v.Frame();
                    why = popup_item(v, name, f, count);
                });
                if (!why.empty()) return fail(l, why);
                if (opens_above(w, view, count)) return fail(l, "the menu opens above the view");
                std::printf("item %s %s %d %d %d %d\n", l.words[0].c_str(), name.c_str(), int(f.left), int(f.top),
                            int(f.Width()), int(f.Height()));
                std::fflush(stdout);
            } else if (l.verb == "until") {
                const std::string file = l.words[0];
                if (!wait_for(std::stol(l.words[1]), [&] { return ::access(file.c_str(), F_OK) == 0; }))
                    return fail(l, "no such file in time");
            } else if (l.verb == "frame") {
                yRect f;
                if (!with_view(w, l.words[0], [&](uView& v) { f = v.Frame(); })) return fail(l, "no such view");
                std::printf("frame %s %d %d %d %d\n", l.words[0].c_str(), int(f.left), int(f.top), int(f.Width()),
                            int(f.Height()));
                std::fflush(stdout);
            } else if (l.verb == "wait") {
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(l.words[0]));
                while (std::chrono::steady_clock::now() < end) pump();
            } else if (l.verb == "snapshot") {
                pump();
                if (uWriteWindowPNG(w, l.words[0].c_str()) != 0) return fail(l, "not written");
            } else if (l.verb == "save") {
                pump();
                if (SaveDocumentAs(Documents().front(), l.words[0].c_str()) != 0) return fail(l, "not saved");
            }
            pump();
        }
        if (!snapshot.empty() && uWriteWindowPNG(w, snapshot.c_str()) != 0) {
            std::fprintf(stderr, "corvane_window: %s not written\n", snapshot.c_str());
            return 1;
        }
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A recording past a file size limit fails its write (EFBIG) and ends with its file whole,
    // rather than the signal ending the tool.
    signal(SIGXFSZ, SIG_IGN);
    yToolArgs args(argc, argv,
                   "--doc DOC --window NAME [--shot NAME [--tab T]] [--script FILE] [--backend headless|x11] [--snapshot out.png] "
                   "[--clock manual|real]");
    std::string doc, window, script_path, backend = "headless", snapshot, shot, tab, clock = "manual";
    while (args.Next()) {
        if (args.Option("--doc", doc) || args.Option("--window", window) || args.Option("--script", script_path) ||
            args.Option("--backend", backend) || args.Option("--snapshot", snapshot) || args.Option("--shot", shot) ||
            args.Option("--tab", tab) || args.Option("--clock", clock))
            continue;
        args.Unknown();
    }
    if (doc.empty() || window.empty() || (backend != "headless" && backend != "x11") ||
        (clock != "manual" && clock != "real"))
        args.Usage();
    if (window == "edit" && shot.empty()) args.Usage("the editor needs --shot");
    bool known = window == "edit" || window == "transitions";
    for (const char* opener : {"OpenMainWindow", "OpenPrefsWindow", "OpenOutputWindow", "OpenEncoderDetailsWindow"})
        if (const kaWindowMaker* row = kaWindowMakers::Find(opener)) known |= window == row->window_name && row->glass;
    known |= window == "main" || window == "prefs" || window == "outputs" || window == "presets" || window == "layer" ||
             window == "camera" || window == "media";
    if (!known) {
        std::fprintf(stderr, "corvane_window: unknown window %s\n", window.c_str());
        return 2;
    }
    std::vector<Line> script;
    if (!script_path.empty()) {
        std::ifstream in(script_path);
        if (!in) {
            std::fprintf(stderr, "corvane_window: %s cannot be read\n", script_path.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        int bad = 0;
        if (!parse_script(text.str(), script, bad)) {
            std::fprintf(stderr, "corvane_window: %s:%d: bad line\n", script_path.c_str(), bad);
            return 2;
        }
    }
    char cwd[4096];
    if (doc[0] != '/' && getcwd(cwd, sizeof cwd)) doc = std::string(cwd) + "/" + doc;
    const std::string folder = ProgramFolder();
    const std::string backend_arg = "--backend=" + backend;
    yBoot::Startup();
    {
        const char* av[] = {argv[0], backend_arg.c_str(), "--headless-clock=real"};
        if (nws::Startup(nws::BackendFromArgs(3, av), "Corvane") != 0) {
            std::fprintf(stderr, "corvane_window: the %s window system cannot be started\n", backend.c_str());
            yBoot::Shutdown();
            return 1;
        }
    }
    int code = 0;
    foManualTimeSource master, preview, display;
    {
        WindowApp app;
        app.display = &display;
        app.master = &master;
        app.preview = &preview;
        app.script = script;
        app.window_name = window;
        app.snapshot = snapshot;
        app.shot_name = shot;
        app.tab = tab;
        app.real_clock = clock == "real";
        if (!app.real_clock)
            app.clock_sources = [&](kaClockSet& clocks) { clocks.SetTimeSources(&master, &preview, &display); };
        app.Version_SetCurrentVersionString(kaApp::kVersion, "window");
        app.Resources().SetBasePaths(ResourceFolderOf(folder).c_str(), (folder + "/urvo_plugins").c_str());
        app.SetAppName("Corvane");
        const char* av[] = {argv[0], backend_arg.c_str(), doc.c_str()};
        yRecord line;
        yCmdLine::Parse(line, 3, av, true);
        const long r = app.Run(false, &line);
        code = r != 0 ? 1 : app.result;
    }
    nws::Shutdown();
    yBoot::Shutdown();
    return code;
}
