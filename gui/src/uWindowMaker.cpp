/*
 * Turns named entries of the application description into running windows. NewWindow looks up the
 * window, sash, thread and gui entries, builds the sash with its view tree, has the window manager
 * make the native window, and passes the rest to finish on the main thread. RunOnMain carries work
 * there through a task queue that MainRunner empties. Window threads are shared by name: handlers_
 * keeps one handler per name, and handlers_lock_ guards both that list and the creation of
 * runner_.
 */
#include "uWindowMaker.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "nws.h"
#include "uPhoenix.h"
#include "uPurse.h"
#include "uSash.h"
#include "uSashData.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yIDGenerator.h"
#include "yRecord.h"
#include "yTrace.h"

uWindowMaker::uWindowMaker(uPhoenix& phoenix, uPurse& purse, uWindowManager& manager)
    : phoenix_(phoenix), purse_(purse), manager_(manager) {}

// The runner leaves the main handler first, so no message reaches it while its queue is cleared.
// Tasks with a waiting caller are not deleted here, because that caller deletes them in RunOnMain.
// The handlers are swapped out under the lock but stopped without it, so a handler thread inside
// HandlerFromDNA can still take the lock.
uWindowMaker::~uWindowMaker() {
    if (runner_) {
        runner_->RemoveFromOwner();
        for (Task* t : runner_->tasks)
            if (!t->wait) delete t;
    }
    std::vector<std::unique_ptr<yObserverHandler>> handlers;
    {
        std::lock_guard<std::mutex> hold(handlers_lock_);
        handlers.swap(handlers_);
    }
    for (auto& h : handlers) h->Stop();
}

bool uWindowMaker::EntryPath(const char* section, const char* name, yString& out) {
    if (!name || !*name || std::strchr(name, '\'') || std::strchr(name, '"')) return false;
    out = "/app/";
    out += section;
    out += "/*[@name='";
    out += name;
    out += "']";
    return true;
}

// Looks at the window and gui entries alone. NewWindow can still fail afterwards on the sash or
// thread entry.
bool uWindowMaker::CanShowWindow(const yString& window_name, const yString& gui_name) {
    yString w, g;
    if (!EntryPath("windows", window_name.CString(), w) || !EntryPath("gui", gui_name.CString(), g)) return false;
    yRecord* a = phoenix_.BorrowDNA(w);
    yRecord* b = phoenix_.BorrowDNA(g);
    return a && b;
}

long uWindowMaker::GetSashDNA(const char* name, yRecord& out) {
    yString path;
    if (!EntryPath("sash", name, path)) return -1;
    return phoenix_.GetDNA(path, &out);
}

// A null name yields an empty record and success, while an empty name fails in EntryPath with -1.
long uWindowMaker::GetMenuBarRecord(const char* name, yRecord& out) {
    out.MakeEmpty();
    if (!name) return 0;
    yString path;
    if (!EntryPath("menus", name, path)) return -1;
    const long r = phoenix_.NewMenu(path, out);
    if (r != 0) return r;
    // Walks the tree with its own stack instead of recursion. Children are pushed last to first,
    // so they pop first to last: a bar with menus B and C gets ids in the order bar, B, B's items,
    // C.
    std::vector<yRecord*> stack{&out};
    while (!stack.empty()) {
        yRecord* rec = stack.back();
        stack.pop_back();
        rec->SetInt32('mnID', int32_t(yIDGenerator::Generate('m')));
        yRecordIterator it(*rec);
        for (it.InitAtEnd(); it(); it.Previous()) stack.push_back(it());
    }
    return 0;
}

long uWindowMaker::FindKeymap(const char* name, yRecord& out) {
    yString path;
    if (!EntryPath("keymaps", name, path)) return -1;
    return phoenix_.GetDNA(path, &out);
}

// The lock spans both the search and the start, so two threads asking for the same new name end up
// with one handler. The result stays owned by handlers_; growth of the vector moves the owning
// pointers, not the handlers.
yObserverHandler* uWindowMaker::HandlerFromDNA(const yRecord& thread_entry) {
    const char* name = thread_entry.AsCString("name", "");
    if (std::strcmp(name, "main") == 0) return &manager_.MainHandler();
    if (!*name) return nullptr;
    std::lock_guard<std::mutex> hold(handlers_lock_);
    for (auto& h : handlers_)
        if (std::strcmp(h->Name().CString(), name) == 0) return h.get();
    auto handler = std::make_unique<yObserverHandler>(name);
    if (handler->Run(name) != 0) {
        yTraceNote("uWindowMaker - thread %s could not start\n", name);
        return nullptr;
    }
    handlers_.push_back(std::move(handler));
    return handlers_.back().get();
}

long uWindowMaker::HandlerCount() {
    std::lock_guard<std::mutex> hold(handlers_lock_);
    return long(handlers_.size());
}


// Takes over the sash: each failure path goes through fail, which deletes it. With a null sash one
// is made from the sash entry.
uWindow* uWindowMaker::NewWindow(const yString& window_name, const yString& gui_name, uSash* sash,
                                 long parent_window_id, bool floating) {
    yRecord entry, sash_entry, thread_entry;
    yString path;
    auto fail = [&](const char* why) -> uWindow* {
        yTraceNote("uWindowMaker::NewWindow - %s: %s\n", window_name.CString(), why);
        delete sash;
        return nullptr;
    };
    if (!EntryPath("windows", window_name.CString(), path) || phoenix_.GetDNA(path, &entry) != 0)
        return fail("no window entry");
    if (GetSashDNA(entry.AsCString("sash", ""), sash_entry) != 0) return fail("no sash entry");
    if (!EntryPath("threads", entry.AsCString("observer_handler", ""), path) || phoenix_.GetDNA(path, &thread_entry) != 0)
        return fail("no thread entry");
    yObserverHandler* handler = HandlerFromDNA(thread_entry);
    if (!handler) return fail("no handler");
    if (!sash) {
        // The sash needs its record id at construction, so the record is added first and removed
        // again when no sash comes back.
        const long id = manager_.SashData().AddSash();
        sash = phoenix_.NewWindowSash(purse_, &manager_.SashData(), id, sash_entry);
        if (!sash) {
            manager_.SashData().RemoveSash(id);
            return fail("no sash");
        }
    }
    uView* root = nullptr;
    if (!EntryPath("gui", gui_name.CString(), path)) return fail("bad gui name");
    phoenix_.NewGUI(purse_, path, &root);
    if (!root) return fail("no view tree");
    sash->CreateHierarchy(root);
    sash->ListenToHierarchy(sash_entry);

    // Menu bar: none, the parent's, or the named one.
    yRecord menu_bar;
    bool has_menu_bar = false;
    // "dialog" and an empty name mean no bar. A bar that can't be found is no failure: the window
    // is made without one.
    const char* bar_name = entry.AsCString("menu_bar", "");
    if (std::strcmp(bar_name, "parent") == 0) {
        // From any thread: a window thread's window gets its parent's bar too.
        has_menu_bar = parent_window_id && manager_.Menu_CopyForWindowID(parent_window_id, menu_bar) == 0 &&
                       menu_bar.HasChildren();
    } else if (*bar_name && std::strcmp(bar_name, "dialog") != 0) {
        has_menu_bar = GetMenuBarRecord(bar_name, menu_bar) == 0;
    }

    // The manager reads this flag from the entry when it works out the window flags, so the
    // argument overrides what the entry said.
    entry.SetBool("floating", floating);
    uWindow* window = manager_.NewWindow(entry, has_menu_bar ? &menu_bar : nullptr, parent_window_id);
    if (!window) return fail("the window manager made no window");

    // The rest touches the native window: the main thread does it.
    RunOnMain([&] { finish(*window, entry, *sash, *handler, parent_window_id); }, true);
    return window;
}

// Runs while NewWindow waits, which keeps the references to its local entry valid.
void uWindowMaker::finish(uWindow& w, const yRecord& entry, uSash& sash, yObserverHandler& handler,
                          long parent_window_id) {
    uWindow* window = &w;
    yString path;
    const char* keymap_name = entry.AsCString("keymap", "");
    yRecord keymap;
    if (std::strcmp(keymap_name, "parent") == 0) {
        if (parent_window_id && manager_.Keymap_GetForWindowID(parent_window_id, keymap) == 0) window->Keymap_Set(keymap);
    } else if (*keymap_name && FindKeymap(keymap_name, keymap) == 0) {
        window->Keymap_Set(keymap);
    }

    // The sash joins its handler before the window knows it, so whatever the window posts to the
    // sash has a thread to run on.
    handler.AddObserver(&sash);
    window->InstallSash(&sash);
    // The views take the window's client area (no size message comes for the size it was made at).
    if (auto* n = dynamic_cast<uWindow_nws*>(window); n && n->Handle()) {
        const nws::Rect client = nws::GetClientRect(n->Handle());
        if (!client.Empty()) window->Notice_OSHasResized(client.w, client.h);
    }

    yRect min_max = sash.GetMinMax();
    yRect area;
    if (entry.AsBool("center_as_dialog", false) && manager_.GetScreenRectForWindow(area, parent_window_id) == 0) {
        // Over the window it belongs to (the screen without one), kept on that window's screen.
        yRect over = area;
        if (auto* parent = dynamic_cast<uWindow_nws*>(parent_window_id ? manager_.WindowByID(parent_window_id) : nullptr);
            parent && parent->Handle()) {
            const nws::Rect r = nws::GetWindowRect(parent->Handle());
            over = yRect(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
        }
        // Its size now (grown for its texts already), else its minimum.
        long w = min_max.left, h = min_max.top;
        if (auto* n = dynamic_cast<uWindow_nws*>(window); n && n->Handle()) {
            const nws::Rect r = nws::GetWindowRect(n->Handle());
            w = r.w;
            h = r.h;
        }
        const long ow = long(over.right) - over.left + 1, oh = long(over.bottom) - over.top + 1;
        // Centred, then clamped to the screen. With a screen of 0 to 1919, a parent at 100 that is
        // 800 wide and a window of 400, x is 100 + 200 = 300. A window 2000 wide would get 1920 -
        // 2000 = -80, and the outer max brings it back to 0, keeping the left edge visible.
        const long x = std::max<long>(area.left, std::min<long>(over.left + (ow - w) / 2, area.right + 1 - w));
        const long y = std::max<long>(area.top, std::min<long>(over.top + (oh - h) / 2, area.bottom + 1 - h));
        window->MoveWindowTo(x, y);
    }
    if (entry.AsBool("no_resize", false)) window->DisableResizing(true);
    const char* bar = entry.AsCString("windowbar", "");
    yRecord bar_entry;
    if (*bar && EntryPath("windowbars", bar, path) && phoenix_.GetDNA(path, &bar_entry) == 0)
        window->AttachWindowBar(bar_entry);
}

// ---- running on the main thread ----

void uWindowMaker::MainRunner::HandleMessage(uint32_t, yRecord*, yRecord*, yRecord*) {
    // One message may empty the whole queue, and later messages then find nothing. Each task runs
    // without the lock, so other threads can queue more meanwhile.
    for (;;) {
        Task* t;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (tasks.empty()) return;
            t = tasks.front();
            tasks.pop_front();
        }
        t->fn();
        if (!t->wait) {
            delete t;
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            // Once this is set and the lock released, the waiting caller may delete the task, so t
            // must not be touched again.
            t->done = true;
        }
        done.notify_all();
    }
}

// On the main thread fn runs at once, ahead of queued tasks and whatever wait says.
void uWindowMaker::RunOnMain(std::function<void()> fn, bool wait) {
    if (nws::IsMainThread()) {
        fn();
        return;
    }
    assert(!wait || nws::HeldViewTableLocks() == 0);
    MainRunner* r;
    {
        std::lock_guard<std::mutex> hold(handlers_lock_);
        if (!runner_) {
            runner_ = std::make_unique<MainRunner>();
            manager_.MainHandler().AddObserver(runner_.get());
        }
        r = runner_.get();
    }
    Task* task = new Task{std::move(fn), wait};
    {
        std::lock_guard<std::mutex> hold(r->lock);
        r->tasks.push_back(task);
    }
    // Posted after the task is queued, so the message finds it there.
    yObserverHandler::PostNotification(r->ObserverID(), new yRecord(), 0);
    if (!wait) return;
    std::unique_lock<std::mutex> hold(r->lock);
    // The condition variable serves all waiters, so each checks its own task; a task finished
    // before this line returns at once.
    r->done.wait(hold, [&] { return task->done; });
    hold.unlock();
    delete task;
}
