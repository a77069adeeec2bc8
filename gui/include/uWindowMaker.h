// uWindowMaker: opens framework windows from the GUI description store: the window entry, its
// sash entry, its thread entry, the view tree, menu bar and key map. The application object's
// NewWindow, CanShowWindow and GetSashDNA are these; dialogs, file panels and pickers open their
// windows through it too.
//
// Threads: NewWindow may be called from any thread (window threads open windows); the native
// window is made by the main thread (uWindowManager::NewWindow waits for it), so the caller must
// hold no view-table lock. The list of named observer handlers is under its own leaf mutex.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "yObserver.h"
#include "yString.h"

class uPhoenix;
class uPurse;
class uSash;
class uWindow;
class uWindowManager;
class yRecord;

class uWindowMaker {
public:
    uWindowMaker(uPhoenix& phoenix, uPurse& purse, uWindowManager& manager);
    ~uWindowMaker();   // stops and deletes the named handlers
    uWindowMaker(const uWindowMaker&) = delete;
    uWindowMaker& operator=(const uWindowMaker&) = delete;

    // Null on any failure; a sash passed in is deleted then.
    uWindow* NewWindow(const yString& window_name, const yString& gui_name, uSash* sash, long parent_window_id,
                       bool floating);
    // Both the window entry and the gui entry exist.
    bool CanShowWindow(const yString& window_name, const yString& gui_name);
    // Copies "/app/sash/*[@name='name']": 0 or -1.
    long GetSashDNA(const char* name, yRecord& out);
    // The menu "/app/menus/*[@name='name']" with a fresh 'mnID' on every record; null name: 0 and
    // an empty record.
    long GetMenuBarRecord(const char* name, yRecord& out);
    long FindKeymap(const char* name, yRecord& out);
    // "main": the window manager's handler; else the named one, made and started on first use.
    yObserverHandler* HandlerFromDNA(const yRecord& thread_entry);
    // Named handlers made so far (not counting "main").
    long HandlerCount();

    uPhoenix& Phoenix() { return phoenix_; }
    uWindowManager& WindowManager() { return manager_; }
    uPurse& Purse() { return purse_; }

    // On the main thread: now; else queued for the main handler (drained by the loop and by nested
    // drains) and, with wait, waited for (the caller must hold no view-table lock then).
    void RunOnMain(std::function<void()> fn, bool wait);

    // "/app/<section>/*[@name='name']", or false for a name that cannot go into the path.
    static bool EntryPath(const char* section, const char* name, yString& out);

private:
    struct Task {
        std::function<void()> fn;
        bool wait = false;
        bool done = false;
    };
    // Runs queued tasks on the main handler.
    struct MainRunner : yObserver {
        void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
        std::mutex lock;   // leaf
        std::condition_variable done;
        std::deque<Task*> tasks;
    };
    void finish(uWindow& window, const yRecord& entry, uSash& sash, yObserverHandler& handler, long parent_window_id);

    uPhoenix& phoenix_;
    uPurse& purse_;
    uWindowManager& manager_;
    std::mutex handlers_lock_;   // leaf
    std::vector<std::unique_ptr<yObserverHandler>> handlers_;
    std::unique_ptr<MainRunner> runner_;
};
