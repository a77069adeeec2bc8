// A headless window manager with the dialog descriptions loaded and plain views standing in for
// the widget tags, a window maker for dialogs and panels, and helpers to run the loop and to
// press a dialog's buttons the way a widget does (touching 'cmd.' of its view).
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NwsTestWindow.h"
#include "grGrell.h"
#include "ViewTestWindow.h"
#include "uDialog_nws.h"
#include "uFlow.h"
#include "uPhoenix.h"
#include "uSash.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"

// One round of the loop: every waiting message dispatched, each followed by the window manager's
// drains, then one more drain. True when there was a message.
inline bool PumpRound(uWindowManager& wm) {
    nws::Msg m;
    bool any = false;
    while (nws::PeekMessage(m, true)) {
        any = true;
        nws::TranslateMessage(m);
        nws::DispatchMessage(m);
        wm.AfterMessage();
    }
    wm.AfterMessage();
    return any;
}

// Runs the loop and the window manager's drains until nothing is left to do.
inline void PumpUntilIdle(uWindowManager& wm) {
    for (int round = 0; round < 50; ++round)
        if (!PumpRound(wm) && wm.MainHandler().QueuedCount() == 0) break;
}

// Writes the named view's attributes in one change with notifications on, as a widget does on
// input (the window's thread takes it). False when the window has no such view.
template <class F>
bool WriteViewInput(uWindow* w, const char* name, F&& set) {
    uSash* sash = w->Sash();
    sash->LockWrite();
    uView* v = sash->RootView()->ChildByName(name, true);
    if (v) {
        v->SuspendNotifications();
        set(*v);
        v->ResumeNotifications();
    }
    sash->UnlockWrite();
    return v != nullptr;
}

// Answers queued by the test.
class QueuedAnswers : public nws::AnswerSource {
public:
    static constexpr long kNoAnswer = -1;   // a queued "nothing this time"
    std::optional<nws::Answer> Next(const char* kind, const char* key) override {
        asked.push_back(std::string(kind) + ":" + key);
        if (answers.empty()) return std::nullopt;
        nws::Answer a = answers.front();
        answers.erase(answers.begin());
        if (a.button == kNoAnswer) return std::nullopt;
        return a;
    }
    void Button(long button, const char* text = "") {
        nws::Answer a;
        a.button = button;
        a.text = text;
        answers.push_back(a);
    }
    void Font(long button, const char* font) {
        nws::Answer a;
        a.button = button;
        a.font = font;
        answers.push_back(a);
    }
    std::vector<nws::Answer> answers;
    std::vector<std::string> asked;
};

// Keeps a copy of every message record it receives.
class KeepingObserver : public yObserver {
public:
    void HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) override {
        std::lock_guard<std::mutex> hold(lock);
        if (message) kept.push_back(*message);
    }
    std::vector<yRecord> Take() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<yRecord> out;
        out.swap(kept);
        return out;
    }
    std::mutex lock;
    std::vector<yRecord> kept;
};

// The dialog descriptions' tags in a view store: the framework's views, flows, splitters and sashes,
// plain views standing in for the widgets.
inline void RegisterDialogViews(uPhoenix& phoenix) {
    phoenix.RegisterView("uView", uView::Factory);
    phoenix.RegisterView("uFlow", uFlow::Factory);
    phoenix.RegisterView("uSplitter", uSplitter::Factory);
    phoenix.RegisterSash("uSash", uSash::Factory);
    for (const char* tag : {"uStaticText", "uButton", "uPicture", "uPopup", "uTextField", "uCheckBox", "uGridList",
                            "uSlider", "uMenuItem", "columns", "column"})
        phoenix.RegisterView(tag, uView::Factory);
}

class DialogFixture : public nwstest::Headless {
protected:
    void SetUp() override {
        nwstest::Headless::SetUp();
        Element("view");   // the vocabulary
        grGrell::string_defines();   // "text_id" and the font names keep their ids
        wm = std::make_unique<uWindowManager>(TestPurse(), 0);
        RegisterDialogViews(phoenix);
        if (load_dialogs) {
            ASSERT_EQ(0, phoenix.Load(CORVANE_RSRC_DIR "/dialogs_gui.xml", nullptr));
        }
        maker = std::make_unique<uWindowMaker>(phoenix, TestPurse(), *wm);
        uDialog_nws::SetWindowManagerForDialogs(maker.get());
        observer_handler.AddObserver(&observer);
    }
    void TearDown() override {
        nws::SetAnswerSource(nullptr);
        uDialog_nws::SetWindowManagerForDialogs(nullptr);
        observer.RemoveFromOwner();
        maker.reset();
        wm.reset();
        nwstest::Headless::TearDown();
    }

    // Runs the loop and the drains until nothing is left to do.
    void Pump() {
        PumpUntilIdle(*wm);
    }

    // Touches 'cmd.' of the named view in the window (as a button does); Pump follows.
    void Press(uWindow* window, const char* view_name, const char* command = nullptr) {
        ASSERT_NE(window, nullptr);
        uSash* sash = window->Sash();
        ASSERT_NE(sash, nullptr);
        sash->LockWrite();
        uView* v = sash->RootView()->ChildByName(view_name, true);
        if (v) v->SetCString('cmd.', command ? command : v->AsCString('cmd.', ""), 1);
        sash->UnlockWrite();
        ASSERT_NE(v, nullptr) << view_name;
        Pump();
    }
    // An attribute of a named view of the window, read under the lock.
    template <class F> auto WithView(uWindow* window, const char* name, F&& f) {
        uSash* sash = window->Sash();
        sash->LockWrite();
        uView* v = sash->RootView()->ChildByName(name, true);
        auto r = f(v);
        sash->UnlockWrite();
        return r;
    }
    // Messages the observer received since the last call.
    std::vector<yRecord> Received() {
        while (observer_handler.ObserveOneMessage() == 0) {}
        return observer.Take();
    }

    bool load_dialogs = true;
    std::unique_ptr<uWindowManager> wm;
    uPhoenix phoenix;
    std::unique_ptr<uWindowMaker> maker;
    yObserverHandler observer_handler{"answers"};
    KeepingObserver observer;
};
