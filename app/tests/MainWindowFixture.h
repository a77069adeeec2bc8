// The program's main window over a real document, headless: the application in-process
// (WindowHarness), the body run with the document's controller, window and glass. Commands are
// given the way a menu or a key gives them (through the window's sash data, handled on the
// window's own thread); alerts are answered from a queue or left open for a test to press.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppWindowSupport.h"
#include "WindowHarness.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kamWindowGlass.h"
#include "uMenuRecord.h"
#include "uWindowManager.h"
#include "yTable.h"

class MainWindowFixture : public WindowHarness {
public:
    struct Main {
        AppFixtureApp& app;
        kaDocumentController& controller;
        uWindow* window;
        kamWindowGlass& glass;
        kaDocument& doc() { return *controller.Document(); }
    };

    // Runs body on the first document's main window (a new document unless args open one).
    void WithMain(const std::function<void(Main&)>& body, std::initializer_list<const char*> args = {}) {
        if (args.size() == 0) NoLastDocument();
        EXPECT_EQ(0, Run(args, [&](AppFixtureApp& a) {
            ASSERT_FALSE(a.Documents().empty());
            kaDocumentController& c = *a.Documents()[0];
            ASSERT_NE(0, c.MainWindowID());
            uWindow* w = Window(a, c.MainWindowID());
            ASSERT_NE(nullptr, w);
            const long window_id = c.MainWindowID();
            auto* g = dynamic_cast<kamWindowGlass*>(a.GlassOf(window_id));
            ASSERT_NE(nullptr, g);
            Pump(a);
            Main m{a, c, w, *g};
            body(m);
            // An alert answered in the body is taken by the window's thread before the quit: a
            // window still listing a dialog refuses to close. The body may have closed the window.
            PumpUntil(a, [&] {
                uGlass* left = a.GlassOf(window_id);
                return !left || !left->AnyWindowDialogsActive();
            }, 30000);
        }));
    }

    // The command as a menu or key gives it; pumps.
    static void Command(Main& m, const char* command) {
        m.window->Sash()->TriggerCommand(command);
        Pump(m.app);
    }
    // Whether the window checks the menu item of that command.
    static bool Checked(Main& m, const char* command) {
        yRecord item("item");
        item.SetCString('cmd.', command);
        m.glass.Menu_RebuildItem(item, "", command);
        return uMenuRecord(item).IsChecked();
    }
    // The submenu the window builds into an item of that name: (title, command, checked, dimmed).
    struct Entry {
        std::string title, command;
        bool checked = false, dimmed = false;
        bool operator==(const Entry& o) const {
            return title == o.title && command == o.command && checked == o.checked && dimmed == o.dimmed;
        }
    };
    static std::vector<Entry> Submenu(Main& m, const char* name) {
        yRecord item("menu");
        m.glass.Menu_RebuildItem(item, name, "");
        std::vector<Entry> out;
        for (unsigned long i = 0; i < item.ChildCount(); ++i) {
            const yRecord* c = item.Child(i);
            out.push_back(Entry{c->AsCString(uMenuRecord::kTitle, ""), c->AsCString('cmd.', ""), c->AsBool('chk.', false),
                                c->AsBool('dim.', false)});
        }
        return out;
    }
    static int32_t TakeCounter(kaDocument& d) {
        yAutoCriticalRead lock(&d.Table().Lock());
        const yRecord* r = d.Table().GetRecord(d.TakeCounterRecord());
        return r ? r->AsInt32('valu', 0) : 0;
    }
    // The alerts the window raised with that id.
    static long AlertsOf(Main& m, uint32_t what) {
        long n = 0;
        for (const auto& a : m.glass.AlertsShown()) n += a.what == what;
        return n;
    }
    static bool WindowOpen(Main& m, long id) { return m.app.WindowManager()->WindowByID(id) != nullptr; }
    // The newest window other than the given ones (a dialog that came up), null when none.
    static uWindow* NewestWindow(Main& m, const std::vector<long>& known) {
        uWindowManager& wm = *m.app.WindowManager();
        for (long i = wm.WindowCount() - 1; i >= 0; --i) {
            uWindow* w = wm.WindowByIndex(i);
            bool old = false;
            for (long k : known) old = old || (w && w->WindowID() == k);
            if (w && !old) return w;
        }
        return nullptr;
    }
    // Answers the alert window that came up over the main window as a user does: ticks its check
    // box when asked, then presses the button (1 OK, 2 cancel, 4 the third). False when no alert
    // window came up.
    static bool AnswerAlertWindow(Main& m, long button, bool checked) {
        uWindow* dialog = nullptr;
        PumpUntil(m.app, [&] { return (dialog = NewestWindow(m, {m.controller.MainWindowID()})) != nullptr; }, 3000);
        if (!dialog) return false;
        const char* name = button == 1 ? "btn_ok" : button == 2 ? "btn_cancel" : "btn_other";
        // The alert's views are built on its own thread: wait for its buttons.
        if (!PumpUntil(m.app, [&] { return WithView(dialog, name, [](uView* v) { return v != nullptr; }); }, 3000))
            return false;
        if (checked && !Input(m.app, dialog, "cb_show_again", [](uView& v) {
                v.SetBool('valu', true);
                v.SetCString('cmd.', "cmd_dialog_checkbox", 1);
            }))
            return false;
        return Click(m.app, dialog, name);
    }
};

inline std::ostream& operator<<(std::ostream& os, const MainWindowFixture::Entry& e) {
    return os << "{" << e.title << ", " << e.command << (e.checked ? ", checked" : "") << (e.dimmed ? ", dimmed" : "")
              << "}";
}
