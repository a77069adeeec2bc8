// The window harness: the application in-process (AppFixture, which loads the widget plug-in), so
// windows are built of the real widgets (video views answer "neXIDisplay", popups "uwPopup_XI").
// A test runs its body on the main thread inside the loop and reaches a window by id: its views by
// name, input written the way a widget writes it, the loop pumped until idle, the display clock
// stepped on manual time, snapshots.
//
// First shape (later windows add to it): Gui(xml) loads an extra description into the store, so a
// test can open a window of its own around a glass; OpenMainWindow is the application's own.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "DialogTestSupport.h"
#include "uPhoenix.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"

// Answers for the windows' alerts and requests, queued by the test and asked for on the windows'
// threads (so kept under a lock); what was asked is kept as "kind:message key". Once the queue is
// used up, questions get the button given at construction (none: nothing is answered).
class HarnessAnswers : public nws::AnswerSource {
public:
    explicit HarnessAnswers(std::optional<long> then = std::nullopt) : then_(then) {}
    std::optional<nws::Answer> Next(const char* kind, const char* key) override {
        std::lock_guard<std::mutex> hold(lock_);
        asked_.push_back(std::string(kind) + ":" + key);
        if (answers_.empty()) {
            if (!then_) return std::nullopt;
            nws::Answer a;
            a.button = *then_;
            return a;
        }
        nws::Answer a = answers_.front();
        answers_.erase(answers_.begin());
        return a;
    }
    void Button(long button, const char* text = "") {
        std::lock_guard<std::mutex> hold(lock_);
        nws::Answer a;
        a.button = button;
        a.text = text;
        answers_.push_back(a);
    }
    // A file panel's answer: the button, with the file when one is given.
    void File(long button, const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        nws::Answer a;
        a.button = button;
        if (!path.empty()) a.files = {path};
        answers_.push_back(a);
    }
    long Asked(const std::string& kind_key) const {
        std::lock_guard<std::mutex> hold(lock_);
        long n = 0;
        for (const std::string& a : asked_) n += a == kind_key;
        return n;
    }
    // Everything asked, in order.
    std::vector<std::string> Asked() const {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_;
    }
    size_t AskedCount() const {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<nws::Answer> answers_;
    std::vector<std::string> asked_;
    std::optional<long> then_;
};

class WindowHarness : public AppFixture {
public:

    // Loads a description text ("<app>...</app>") into the running application's store. 0 or the
    // store's error.
    static long LoadGui(AppFixtureApp& a, const std::string& xml) {
        char path[] = "/tmp/window_harness_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return -1;
        const bool written = ::write(fd, xml.data(), xml.size()) == ssize_t(xml.size());
        ::close(fd);
        const long err = written ? a.Phoenix().Load(path, "corvane") : -1;
        ::unlink(path);
        return err;
    }
    // A description of one window "harness_win" (main handler) around the gui "harness_gui".
    static std::string OneWindow(const std::string& gui, int width = 640, int height = 480) {
        return "<app><sash><uSash name=\"harness_sash\" /></sash><windows>"
               "<window name=\"harness_win\" sash=\"harness_sash\" observer_handler=\"main\" title=\"Harness\">"
               "<rect left=\"0\" top=\"0\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
               "\" /></window></windows><gui>" + gui + "</gui></app>";
    }

    // Runs the loop and the window manager's drains until idle.
    static void Pump(AppFixtureApp& a) {
        if (a.WindowManager()) PumpUntilIdle(*a.WindowManager());
    }
    // Pumps until done() or the time-out (real time); done()'s last answer.
    static bool PumpUntil(AppFixtureApp& a, const std::function<bool()>& done, int timeout_ms = 15000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return done();
            Pump(a);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static uWindow* Window(AppFixtureApp& a, long id) { return a.WindowManager() ? a.WindowManager()->WindowByID(id) : nullptr; }

    // f(view or null) under the window's view-table write lock.
    template <class F>
    static auto WithView(uWindow* w, const char* name, F&& f) {
        uSash* sash = w->Sash();
        sash->LockWrite();
        uView* v = sash->RootView()->ChildByName(name, true);
        auto r = f(v);
        sash->UnlockWrite();
        return r;
    }
    // Writes the view's attributes in one change with notifications on, as a widget does on input,
    // then pumps. False for a missing view.
    template <class F>
    static bool Input(AppFixtureApp& a, uWindow* w, const char* name, F&& set) {
        const bool found = WriteViewInput(w, name, std::forward<F>(set));
        Pump(a);
        return found;
    }
    // A button's press: 'cmd.' touched with its own command (or the one given).
    static bool Click(AppFixtureApp& a, uWindow* w, const char* name, const char* command = nullptr) {
        return Input(a, w, name, [&](uView& v) {
            v.SetInt32('clks', 1, 1);
            v.SetCString('cmd.', command ? command : v.AsCString('cmd.', ""), 1);
        });
    }

    // Moves a manual clock by one period at a time: waits for its thread to sleep, then advances
    // to the deadline it sleeps for. The deadlines reached, or -1 when the clock never slept.
    static int64_t Step(foManualTimeSource& source, int ticks = 1) {
        int64_t last = -1;
        for (int i = 0; i < ticks; ++i) {
            last = source.WaitForSleeper(5000);
            if (last < 0) return -1;
            source.AdvanceTo(last);
        }
        return last;
    }
    // Steps the clock tick by tick, after each pumping until done(tick number from 1) or 20 s (a tick
    // that takes a shot live or opens a display may take seconds under a sanitizer on a busy machine).
    // False when the clock never slept or a tick was not taken in time.
    static bool StepEach(AppFixtureApp& a, foManualTimeSource& source, int ticks, const std::function<bool(int)>& done) {
        for (int i = 1; i <= ticks; ++i) {
            if (Step(source) < 0) return false;
            if (!PumpUntil(a, [&] { return done(i); }, 20000)) return false;
        }
        return true;
    }
};
