/*
 * Owns the windows and runs the main thread's message loop around them. Sash record changes arrive
 * at uWinMgrObserver, which turns them into calls on the manager by window id; native messages
 * come in through WindowMessage. Window threads queue their creation requests and sleep until the
 * main thread has served them. Closing goes through sessions that ask one window after another and
 * then either close the agreeing windows or cancel. A window whose native close can't finish yet
 * moves from windows_ to deferred_ and is retried after each message of the main loop.
 */
#include "uWindowManager.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <functional>

#include "nws.h"
#include "uApp.h"
#include "uDrainNesting.h"
#include "uOSMenu.h"
#include "uPatois.h"
#include "uSash.h"
#include "uWindow.h"
#include "yTable.h"
#include "yTrace.h"

namespace {
std::atomic<uWindowManager*> g_manager{nullptr};
}

// ---- close session ----

long uWindowCloseSession::GetNextWindowToRequestClose(long& id) {
    // Leaves the id at the front: it goes away when WindowCloseRequestComplete records the answer.
    // -1 means nobody is left to ask.
    if (to_ask_.empty()) return -1;
    id = to_ask_.front();
    return 0;
}

// Returns -1 for a window this session is not waiting for, including one that answered already.
// Callers rely on that to find the session an answer belongs to and to ignore second answers.
long uWindowCloseSession::WindowCloseRequestComplete(long id, bool agreed) {
    auto it = std::find(to_ask_.begin(), to_ask_.end(), id);
    if (it == to_ask_.end()) return -1;
    to_ask_.erase(it);
    (agreed ? ok_ : failed_).push_back(id);
    if (asking_ == id) asking_ = 0;
    return 0;
}

bool uWindowCloseSession::IsWaitingFor(long id) const {
    return std::find(to_ask_.begin(), to_ask_.end(), id) != to_ask_.end();
}

// ---- main handler and observer ----

void uWinMgrObsHandler::SignalQueue() { nws::Kick(); }

// Handles two kinds of message: a changed sash record, whose new values say what to do to its
// window, and a plain command addressed by window id. One change can carry several values, and
// they are applied in the order below.
void uWinMgrObserver::HandleMessage(uint32_t what, yRecord* message, yRecord* nv, yRecord*) {
    if (!message) return;
    uSashData& data = manager_.SashData();
    if (what == kMsgRecordChanged && nv && message->AsInt32(kMsgTableID, 0) == data.Table().TableID()) {
        long window_id = 0;
        // A record not yet tied to a window has nothing to act on.
        if (data.GetWindowID(yTable::Msg_RecordID(message), window_id) != 0 || window_id == 0) return;
        uWindow* w = manager_.WindowByID(window_id);
        if (nv->ExistsID(uSashData::kCanClose)) manager_.WinClose_WindowReponse(window_id, nv->AsBool(uSashData::kCanClose));
        if (nv->ExistsID(uSashData::kClosed)) manager_.CloseWindow(window_id);
        if (nv->AsBool(uSashData::kTriggerClose, false)) manager_.WinClose_StartSession(window_id, false);
        if (nv->ExistsID(uSashData::kTitle)) manager_.SetWindowTitle(window_id, nv->AsCString(uSashData::kTitle, ""));
        if (nv->ExistsID(uSashData::kMinMax)) manager_.SetWindowMinMax(window_id, nv->AsRect(uSashData::kMinMax));
        if (nv->ExistsID(uSashData::kResizeBy)) manager_.RequestResizeBy(window_id, nv->AsRect(uSashData::kResizeBy));
        if (nv->ExistsID(uSashData::kTicker)) {
            // Zero stops the ticker, another value starts it with that interval; the one-shot
            // below follows the same rule.
            const long ms = nv->AsInt32(uSashData::kTicker, 0);
            ms ? manager_.StartTickerForWindow(window_id, ms) : manager_.StopTickerForWindow(window_id);
        }
        if (nv->ExistsID(uSashData::kOneShot)) {
            const long ms = nv->AsInt32(uSashData::kOneShot, 0);
            ms ? manager_.StartOneShotForWindow(window_id, ms) : manager_.StopOneShotForWindow(window_id);
        }
        // Looked up again because a kClosed value in the same change may have deleted the window
        // found above.
        if (nv->ExistsID(uSashData::kCommand) && (w = manager_.WindowByID(window_id)))
            manager_.Cmd_Execute(w, nv->AsCString(uSashData::kCommand, ""));
        if (nv->ExistsID(uSashData::kSnapshot)) {
            yRect r = nv->AsRect(uSashData::kSnapshot);
            manager_.Snapshot(window_id, r, nv->AsCString(uSashData::kFilename, ""), nv->AsBool(uSashData::kIsWindow));
        }
        if (nv->ExistsID(uSashData::kNoResize))
            manager_.DisableResizeForWindow(window_id, nv->AsBool(uSashData::kNoResize, false));
        return;
    }
    if (message->ExistsID('cmd.'))
        if (uWindow* w = manager_.WindowByID(message->AsInt32(uSashData::kWindowID, 0)))
            manager_.Cmd_Execute(w, message->AsCString('cmd.', ""));
}

// ---- manager ----

uWindowManager::uWindowManager(uPurse& purse, long app_observer)
    : purse_(purse),
      app_observer_(app_observer),
      sash_data_(std::make_unique<uSashData>()),
      handler_(std::make_unique<uWinMgrObsHandler>()) {
    g_manager.store(this);
}

uWindowManager::~uWindowManager() {
    // Newest first: a child window goes before its parent, whose native window it re-enables.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) delete *it;
    for (auto it = deferred_.rbegin(); it != deferred_.rend(); ++it) delete *it;
    release_app_side();
    // The observer leaves its handler before either is destroyed.
    if (observer_) observer_->RemoveFromOwner();
    observer_.reset();
    handler_.reset();
    uWindowManager* self = this;
    // Clears the global pointer only if it still names this manager, so a newer one stays current.
    g_manager.compare_exchange_strong(self, nullptr);
}

uWindowManager* uWindowManager::Current() { return g_manager.load(); }

void uWindowManager::SetRPC(uRPC* rpc) { rpc_.reset(rpc); }

// Floating is tested first, so an entry that is also modal_to_window gets the floating set. The
// no-resize bit is taken away last and works on whichever base set was chosen.
uint32_t uWindowManager::FlagsForEntry(const yRecord& e) {
    uint32_t flags;
    if (e.AsBool("floating", false)) flags = 5;
    else if (e.AsBool("modal_to_window", false)) flags = 515;
    else flags = 259;
    if (e.AsBool("metal", false)) flags |= kMetal;
    if (e.AsBool("animate", false)) flags |= kAnimate;
    if (e.AsBool("app_window", false)) flags |= kAppWindow;
    if (e.AsBool(uSashData::kNoResize, false)) flags &= ~uint32_t(kResizable);
    return flags;
}

uWindow* uWindowManager::NewWindow(const yRecord& entry, const yRecord* menu_bar, long parent_id) {
    if (nws::IsMainThread()) return make_window(entry, menu_bar, parent_id);
    assert(nws::HeldViewTableLocks() == 0 && "NewWindow waits for the main thread: no view-table lock may be held");
    // The request lives on this thread's stack and points at the caller's records. That holds
    // because the function does not return before done is set.
    Request request{&entry, menu_bar, parent_id};
    std::unique_lock<std::mutex> hold(create_lock_);
    queue_.push_back(&request);
    KickMainMessageLoop();
    // Gives up create_lock_ while sleeping, which lets the main thread take the request. The
    // condition is shared by the waiting threads, so each checks its own request.
    created_.wait(hold, [&] { return request.done; });
    return request.made;
}

void uWindowManager::make_queued_windows() {
    for (;;) {
        Request* r;
        {
            std::lock_guard<std::mutex> hold(create_lock_);
            if (queue_.empty()) return;
            r = queue_.front();
            queue_.pop_front();
        }
        // Made without the lock, so other threads can queue requests meanwhile; the loop picks
        // those up too.
        uWindow* made = make_window(*r->entry, r->menu_bar, r->parent_id);
        {
            std::lock_guard<std::mutex> hold(create_lock_);
            r->made = made;
            // After the lock is released the waiting thread may return and its request is gone, so
            // r is not used past this block.
            r->done = true;
        }
        created_.notify_all();
    }
}

uWindow* uWindowManager::make_window(const yRecord& entry, const yRecord* menu_bar, long parent_id) {
    // The observer is created with the first window, on the main thread, and starts listening to
    // the sash table under its write lock.
    if (!observer_) {
        observer_ = std::make_unique<uWinMgrObserver>(*this);
        handler_->AddObserver(observer_.get());
        sash_data_->Table().LockWrite();
        sash_data_->Observe(observer_->ObserverID());
        sash_data_->Table().UnlockWrite();
    }
    uint32_t flags = FlagsForEntry(entry);
    if (entry.AsBool("center_as_dialog", false)) flags |= kDialog;
    // Used when the entry has no rect child; the first such child wins and later ones are ignored.
    // Within it, width and height take precedence over right and bottom.
    yRect rect(0, 0, 100, 100);
    yRecordIterator it(entry);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!c || std::strcmp(c->XMLTag(""), "rect") != 0) continue;
        rect.left = c->AsInt32("left", 0);
        rect.top = c->AsInt32("top", 0);
        // Inclusive, as every window rectangle: "width" 300 gives right = left + 299.
        rect.right = c->ExistsName("width") ? rect.left + c->AsInt32("width", 100) - 1 : c->AsInt32("right", 100);
        rect.bottom = c->ExistsName("height") ? rect.top + c->AsInt32("height", 100) - 1 : c->AsInt32("bottom", 100);
        break;
    }
    const char* key = entry.AsCString(uSashData::kTitle, "");
    // The entry's title is a lookup key. Without a translator or a translation the key itself is
    // shown.
    const char* title = uPatois::Default() && *key ? uPatois::Default()->Lookup(key) : nullptr;
    uWindow* parent = parent_id ? WindowByID(parent_id) : nullptr;
    const long id = ++counter_;
    uWindow_nws* w = window_factory_ ? window_factory_(this, parent, id, rect, title ? title : key, flags, menu_bar, &commands_)
                                     : new uWindow_nws(this, parent, id, rect, title ? title : key, flags, menu_bar, &commands_);
    // Listed before its menu is created, so lookups by id find it from here on. A parent has to be
    // in the list already to be found, hence it stands before its children, and the destructor's
    // reverse walk depends on that order.
    windows_.push_back(w);
    w->Menu_Create();
    return w;
}

// Windows waiting in deferred_ are no longer found here, so operations by id treat them as gone.
uWindow* uWindowManager::WindowByID(long id) {
    for (uWindow* w : windows_)
        if (w->WindowID() == id) return w;
    return nullptr;
}
long uWindowManager::WindowCount() { return long(windows_.size()); }
uWindow* uWindowManager::WindowByIndex(long index) {
    return index >= 0 && index < long(windows_.size()) ? windows_[size_t(index)] : nullptr;
}

long uWindowManager::SetWindowTitle(long id, const char* title) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->SetWindowTitle(yString(title ? title : ""));
    return 0;
}
long uWindowManager::SetWindowMinMax(long id, const yRect& mm) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->SetWindowMinMax(mm);
    return 0;
}
long uWindowManager::RequestResizeBy(long id, const yRect& by) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->RequestResizeBy(by);
    return 0;
}
yRect uWindowManager::WindowContentRect(long id) {
    uWindow* w = WindowByID(id);
    return w ? w->ContentRect() : yRect();
}
long uWindowManager::Snapshot(long id, yRect& rect, const char* file, bool whole) {
    uWindow* w = WindowByID(id);
    return w ? w->Snapshot(rect, file, whole) : -1;
}
long uWindowManager::DisableResizeForWindow(long id, bool disable) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->DisableResizing(disable);
    return 0;
}
long uWindowManager::MakeWindowFormost(long id) {
    // From another thread the call is passed on without waiting. Manager and window are looked up
    // again when it runs, since both may be gone by then, and the result says whether it was
    // passed on, not whether the window exists.
    if (!nws::IsMainThread())
        return nws::RunOnMainThread([id] {
            if (uWindowManager* m = Current()) m->MakeWindowFormost(id);
        });
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->BringToFront();
    return 0;
}

long uWindowManager::PositionWindow(uint32_t kind, long window_id, long relative_to_id) {
    uWindow* w = WindowByID(window_id);
    if (!w) return -1;
    // An unknown relative id ends up as null, the same as 0.
    w->PositionWindow(kind, relative_to_id ? WindowByID(relative_to_id) : nullptr);
    return 0;
}

// Descendants are added to info itself and not nested in their parent's record. A window A with
// child B, which has child C, gives three sibling records in the order A, B, C.
void uWindowManager::add_information(yRecord& info, uWindow* window) {
    auto* child = new yRecord("window");
    window->GetWindowInformation(*child);
    info.AddChild(child);
    for (uWindow* w : windows_)
        if (w->ParentWindow() == window) add_information(info, w);
}

long uWindowManager::GetWindowInformation(yRecord& info, long window_id) {
    if (window_id != 0) {
        uWindow* w = WindowByID(window_id);
        if (!w) return -1;
        add_information(info, w);
        return 0;
    }
    // Id 0 reports the windows without a parent, each followed by its descendants.
    for (uWindow* w : windows_)
        if (!w->ParentWindow()) add_information(info, w);
    return 0;
}

void uWindowManager::SetLiveWindowResizing(bool live) {
    for (uWindow* w : windows_) w->SetLiveResize(live);
    nws::SetLiveResize(live);
}

namespace {
nws::Hwnd handle_of(uWindow* w) {
    auto* n = dynamic_cast<uWindow_nws*>(w);
    return n ? n->Handle() : 0;
}
}  // namespace

long uWindowManager::OSEnableAllWindows(bool enable) {
    for (uWindow* w : windows_)
        if (nws::Hwnd h = handle_of(w)) nws::EnableWindow(h, enable);
    return 0;
}

long uWindowManager::OSGetForemostWindowID() {
    for (nws::Hwnd h : nws::TopLevelWindowsInZOrder())
        if (uWindow_nws* n = uWindow_nws::FromHandle(h))
            if (WindowByID(n->WindowID()) == n) return n->WindowID();
    return 0;
}

long uWindowManager::GetScreenRectForWindow(yRect& rect, long window_id) {
    nws::Hwnd h = 0;
    if (window_id != 0) {
        uWindow* w = WindowByID(window_id);
        if (!w) return -1;
        h = handle_of(w);
    }
    if (nws::EnumMonitors().empty()) return -1;
    // Id 0, or a window without a native handle, gives the primary monitor. An unknown id has
    // already failed above.
    const nws::MonitorInfo m = nws::MonitorFromWindow(h, h ? nws::kNearest : nws::kPrimary);
    // Inclusive edges: a monitor at 0 that is 1920 wide gives right = 1919.
    rect = yRect(m.full.x, m.full.y, m.full.x + m.full.w - 1, m.full.y + m.full.h - 1);
    return 0;
}

// ---- automation ----

uHiero_OSConduit* uWindowManager::Hiero_OSConduit() {
    if (!conduit_) conduit_ = std::make_unique<uHiero_OSConduit>();
    return conduit_.get();
}

long uWindowManager::Hiero_FindWindow(uWindow** out, const char* name) {
    if (!out) return -1;
    *out = nullptr;
    for (uWindow* w : windows_) {
        yString title;
        if (name && *name) w->WindowTitle(&title);
        // A null or empty name matches the first window in the list.
        if (!name || !*name || std::strcmp(title.CString(), name) == 0) {
            *out = w;
            return 0;
        }
    }
    return -1;
}

long uWindowManager::Hiero_WindowCount(long& count) {
    count = WindowCount();
    return 0;
}

long uWindowManager::Hiero_WindowByIndex(uWindow** out, long index) {
    if (!out) return -1;
    *out = WindowByIndex(index);
    return *out ? 0 : -1;
}

long uWindowManager::Hiero_IndexForWindow(uWindow& window, long& index) {
    for (size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i]->WindowID() == window.WindowID()) {
            index = long(i);
            return 0;
        }
    // Index 0 is also a real position, so the return value has to be checked.
    index = 0;
    return -1;
}

long uWindowManager::Hiero_ExecuteCommand(yRecord& command) {
    uWindow* w = WindowByID(command.AsInt32(uSashData::kWindowID, 0));
    if (!w) return -1;
    // Stays in force until the command has returned.
    uHiero_Command::Scope automation;
    return Cmd_Execute(w, command.AsCString('cmd.', "")) ? 0 : -1;
}

long uWindowManager::Hiero_ExecuteAppCommand(const char* command) {
    // The command goes to the application's observer as a message. Success means that it was
    // posted, not that it was carried out.
    if (!app_observer_ || !command || !*command) return -1;
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t('uCmd'));
    m->SetCString('cmd.', command);
    return yObserverHandler::PostNotification(app_observer_, m, 0);
}

namespace {
// Timers are refused for a window without a sash, because WindowMessage delivers the ticks to the
// sash's observer.
nws::Hwnd handle_with_sash(uWindow* w) {
    auto* n = dynamic_cast<uWindow_nws*>(w);
    return n && n->Sash() ? n->Handle() : 0;
}
}  // namespace

long uWindowManager::StartTickerForWindow(long id, long ms) {
    nws::Hwnd h = handle_with_sash(WindowByID(id));
    return h ? nws::SetTimer(h, kTickerTimer, uint32_t(ms)) : -1;
}
long uWindowManager::StopTickerForWindow(long id) {
    nws::Hwnd h = handle_with_sash(WindowByID(id));
    return h ? nws::KillTimer(h, kTickerTimer) : -1;
}
long uWindowManager::StartOneShotForWindow(long id, long ms) {
    nws::Hwnd h = handle_with_sash(WindowByID(id));
    // Set like the repeating ticker but under its own timer id, so a window can have both.
    // WindowMessage kills it at the first tick, and that is what makes it fire once.
    return h ? nws::SetTimer(h, kOneShotTimer, uint32_t(ms)) : -1;
}
long uWindowManager::StopOneShotForWindow(long id) {
    nws::Hwnd h = handle_with_sash(WindowByID(id));
    return h ? nws::KillTimer(h, kOneShotTimer) : -1;
}

// Offers the command to the window, then up its chain of parents, and last to the application. An
// empty command counts as done.
bool uWindowManager::Cmd_Execute(uWindow* window, const char* command) {
    if (!command || !*command) return true;
    for (uWindow* w = window; w; w = w->ParentWindow())
        if (w->HandleCommand(command)) return true;
    return app_ && app_->Cmd_Execute(command);   // "cmd_quit" that nobody takes starts a quit
}

void uWindowManager::Cmd_TriggerByID(uWindow* window, short id) {
    // Menu items carry an id into the command table. An id without a string there does nothing.
    const char* command = commands_.String(id);
    if (window && window->Sash() && command) sash_data_->TriggerCommand(window->Sash()->SashID(), command);
}

// ---- close sessions ----

void uWindowManager::add_to_session(uWindowCloseSession& session, long id) {
    // The window is added before its descendants, which the recursion below collects from the flat
    // window list by their parent.
    session.AddWindowToRequestCloseFor(id);
    uWindow* self = WindowByID(id);
    for (uWindow* w : windows_)
        if (self && w->ParentWindow() == self) add_to_session(session, w->WindowID());
}

// Id 0 takes in each window without a parent, with its descendants. Returning 0 means that the
// session was started; the answers may still be outstanding. A quit with no windows open ends
// within this call and is answered at once.
long uWindowManager::WinClose_StartSession(long window_id, bool quitting) {
    if (window_id != 0 && !WindowByID(window_id)) return -1;
    auto session = std::make_unique<uWindowCloseSession>(quitting);
    if (window_id == 0) {
        for (uWindow* w : std::vector<uWindow*>(windows_))
            if (!w->ParentWindow()) add_to_session(*session, w->WindowID());
    } else {
        add_to_session(*session, window_id);
    }
    // The raw pointer stays good after the move, since the list keeps the same object.
    // next_request may end and destroy the session, so s is not used after it.
    uWindowCloseSession* s = session.get();
    sessions_.push_back(std::move(session));
    next_request(s);
    return 0;
}

// Asks until a window has to answer for itself, then returns; the answer re-enters here through
// WinClose_WindowReponse. A single refusal ends the session without asking the remaining windows.
// After end_session the session no longer exists.
void uWindowManager::next_request(uWindowCloseSession* session) {
    for (;;) {
        long id = 0;
        if (session->AnyWindowsStoppedClosing() || session->GetNextWindowToRequestClose(id) != 0) {
            end_session(session);
            return;
        }
        uWindow* w = WindowByID(id);
        if (!w) {   // gone meanwhile: skip it, never wait for it
            session->WindowCloseRequestComplete(id, true);
            continue;
        }
        if (!w->Sash()) {   // nobody could answer: agrees, as a sash without glasses does
            w->State_CloseRequest();
            session->WindowCloseRequestComplete(id, true);
            continue;
        }
        // A quit does not wait on a dialog nobody may answer: each is answered with its escape result
        // first, and the window is asked as the quit path asks it.
        if (session->IsQuitRequest()) w->Sash()->EscapeDialogs();
        // Recorded before the request goes out, so that if the window closes without answering,
        // sessions_lose_window can tell which session was asking it.
        session->SetAsking(id);
        w->State_CloseRequest();   // the answer comes back as 'clok' (maybe at once, through the queue)
        return;
    }
}

void uWindowManager::WinClose_WindowReponse(long window_id, bool agreed) {
    for (auto& s : sessions_) {
        if (s->WindowCloseRequestComplete(window_id, agreed) == 0) {
            next_request(s.get());
            // Returning here matters: next_request may have removed this session from the list the
            // loop is walking.
            return;
        }
    }
}

// Settles a session. If A agreed, B refused and C was never asked, A and B are told that the close
// is off and C hears nothing. Without a refusal the agreeing windows are closed.
void uWindowManager::end_session(uWindowCloseSession* session) {
    std::vector<long> ok;
    session->GetWindowOKList(ok);
    const bool quit = session->IsQuitRequest();
    if (session->AnyWindowsStoppedClosing()) {
        std::vector<long> failed;
        session->GetWindowFailList(failed);
        ok.insert(ok.end(), failed.begin(), failed.end());   // the refusing window is running too
        for (long id : ok)
            if (uWindow* w = WindowByID(id)) w->State_CloseCancel();
        if (quit && app_) app_->Quit_Response(false);   // the quit flag falls; a later quit asks again
    } else {
        bool deferred = false;
        for (long id : ok) {
            // A window that agreed may have gone since, or may go as an earlier one in this list
            // closes.
            if (!WindowByID(id)) continue;
            if (CloseWindow(id) != 0) deferred = true;
        }
        if (quit) {
            // The quit is not answered while a window is still closing; remove_deleted_windows
            // sends the answer when the last one is gone.
            if (deferred || !deferred_.empty()) quit_pending_ = true;
            else post_to_app('eaQr', 0);
        }
    }
    // Destroys the session, so this comes last and callers must not touch it afterwards.
    sessions_.remove_if([&](const std::unique_ptr<uWindowCloseSession>& s) { return s.get() == session; });
}

// Returns 0 when the window was deleted, and -1 both for an unknown id and for a close that had to
// be deferred. Either way a known window leaves windows_ first, so nothing finds it by id during
// its teardown.
long uWindowManager::CloseWindow(long window_id) {
    uWindow* w = WindowByID(window_id);
    if (!w) return -1;
    windows_.erase(std::find(windows_.begin(), windows_.end(), w));
    store_class_info(w);
    // The cast holds because make_window creates no other kind of window.
    auto* n = static_cast<uWindow_nws*>(w);
    long result = -1;
    if (n->Close() == 0) {
        finalize_delete(w);
        result = 0;
    } else {
        deferred_.push_back(w);
    }
    sessions_lose_window(window_id);
    return result;
}

void uWindowManager::sessions_lose_window(long window_id) {
    // A session asking the window that went (closed without answering) never hears from it: the
    // window counts as agreed and the session goes on, so that its quit is answered. Not once the
    // application stopped: its teardown closes windows and asks nobody.
    std::vector<uWindowCloseSession*> waiting;
    // Collected before acting, because next_request can remove sessions from the list.
    for (auto& s : sessions_)
        if (s->Asking() == window_id) waiting.push_back(s.get());
    for (uWindowCloseSession* s : waiting) {
        // An earlier round may have ended this session, so its address is looked for in the list
        // before it is used.
        const bool alive = std::any_of(sessions_.begin(), sessions_.end(),
                                       [&](const std::unique_ptr<uWindowCloseSession>& o) { return o.get() == s; });
        if (!alive || s->WindowCloseRequestComplete(window_id, true) != 0) continue;
        if (app_ && !app_->IsRunning()) continue;
        next_request(s);
    }
}

// The id is read before the delete because the message to the application still needs it.
void uWindowManager::finalize_delete(uWindow* window) {
    const long id = window->WindowID();
    sash_data_->RemoveSashByWindowID(id);
    delete window;
    post_to_app('wClo', id);
}

void uWindowManager::remove_deleted_windows() {
    while (!deferred_.empty()) {
        uWindow* w = deferred_.front();
        // Stops at the first window that still can't close; those behind it wait for a later call.
        if (static_cast<uWindow_nws*>(w)->Close() != 0) return;
        deferred_.erase(deferred_.begin());
        finalize_delete(w);
    }
    // Reached once deferred_ is empty, which is when a held-back quit may be answered.
    if (quit_pending_) {
        quit_pending_ = false;
        post_to_app('eaQr', 0);
    }
}

// Without an application observer the message is dropped. Id 0 leaves the window id out, as for
// the quit answer.
void uWindowManager::post_to_app(uint32_t what, long window_id) {
    if (!app_observer_) return;
    auto* m = new yRecord();
    m->SetInt32(kMsgWhatID, int32_t(what));
    if (window_id) m->SetInt32(uSashData::kWindowID, int32_t(window_id));
    yObserverHandler::PostNotification(app_observer_, m, 0);
}

// ---- loop ----

void uWindowManager::KickMainMessageLoop() { nws::Kick(); }

void uWindowManager::SpinObserve(bool nested) {
    if (!nws::IsMainThread()) return;
    // A loop running inside a message handler leaves the remaining messages alone unless it asked
    // for nested handling. This return also skips the queued windows, which is why AfterMessage
    // and the modal loop make those themselves first.
    if (!nested && uDrainNesting::Level() > 0) return;
    uDrainNestingScope scope;
    make_queued_windows();   // also inside modal loops: a window thread waiting never deadlocks
    while (handler_->ObserveOneMessage() == 0) {}
}

void uWindowManager::AfterMessage() {
    make_queued_windows();
    SpinObserve(false);
    // Comes after the messages were handled, so a close they deferred gets its first retry right
    // away.
    remove_deleted_windows();
}

void uWindowManager::dispatch(const nws::Msg& m) {
    bool consumed = false;
    if (m.msg == nws::kMsgKeyDown || m.msg == nws::kMsgSysKeyDown) {
        // Climbs from the window that has the key to the nearest one of ours and tries that
        // window's menu shortcuts; windows further up are not tried. A key taken as a shortcut is
        // not dispatched, so the focused control doesn't see it too.
        for (nws::Hwnd h = m.hwnd; h && !consumed; h = nws::GetParent(h)) {
            if (uWindow_nws* w = uWindow_nws::FromHandle(h)) {
                if (auto* bar = dynamic_cast<uOSMenuBar_nws*>(w->NativeMenuBar()))
                    consumed = bar->AcceleratorTable() && nws::TranslateAccelerator(h, bar->AcceleratorTable(), m);
                break;
            }
        }
    }
    if (!consumed) {
        nws::TranslateMessage(m);
        nws::DispatchMessage(m);
    }
}

long uWindowManager::MessageLoop() {
    last_modifiers_ = 0;
    // The hook captures nothing and finds the manager through Current(), so it does nothing when
    // there is none.
    nws::SetModifierHook([](long modifiers) {
        if (uWindowManager* self = Current()) self->ModifiersChanged(modifiers);
    });
    nws::Msg m;
    int r;
    // 0 is the quit message and ends the loop. On a negative result there is no message to
    // dispatch, but the housekeeping still runs.
    while ((!app_ || app_->IsRunning()) && (r = nws::GetMessage(m)) != 0) {
        if (r > 0) dispatch(m);
        AfterMessage();
    }
    nws::SetModifierHook(nullptr);
    return 0;
}

long uWindowManager::OSDoAppModalLoop(uWindow*, bool* done, bool nested) {
    if (!nws::IsMainThread() || !done) return -1;
    nws::Msg m;
    while (!*done) {
        const int r = nws::GetMessage(m);
        // This loop has swallowed the quit message, so it is posted again with its code for the
        // loop outside.
        if (r == 0) nws::PostQuitMessage(int(m.w));
        if (r <= 0) break;
        dispatch(m);
        make_queued_windows();   // a window thread waiting for its window never waits on this loop
        SpinObserve(nested);
    }
    // Also reached after a quit or a failed read, so the caller has to look at done to know
    // whether the dialog finished.
    return 0;
}

// handled starts as true; cases that break out fall through to the end, which resets it.
intptr_t uWindowManager::WindowMessage(uWindow_nws& window, uint32_t msg, uintptr_t w, intptr_t l, bool& handled) {
    handled = true;
    switch (msg) {
    case nws::kMsgClose:
        // The close button merely starts a session; the window goes when it and its descendants
        // have agreed.
        WinClose_StartSession(window.WindowID(), false);
        return 0;
    case nws::kMsgTimer:
        // Posted to the sash, so the glass runs on its window's handler thread; a queued tick is
        // replaced rather than doubled.
        if (window.Sash() && (w == kTickerTimer || w == kOneShotTimer)) {
            if (w == kOneShotTimer) nws::KillTimer(window.Handle(), kOneShotTimer);
            auto* m = new yRecord();
            // The timer id doubles as the message's kind, which is how the sash tells a tick from
            // a one-shot.
            m->SetInt32(kMsgWhatID, int32_t(w));
            yObserverHandler::PostNotification(window.Sash()->ObserverID(), m, kMsgWhatID);
            return 0;
        }
        break;
    case nws::kMsgCommand:
        // The command id is in the low 16 bits: 0x00010005 gives 5.
        Cmd_TriggerByID(&window, short(w & 0xFFFF));
        return 0;
    case nws::kMsgMenuCommand:   // menus notify by position
        // Here w is the item's position and l the menu, so the id has to be fetched first; from
        // there it goes the same way as a plain command.
        Cmd_TriggerByID(&window, short(nws::GetMenuItemID(nws::Menu(l), int(w)) & 0xFFFF));
        return 0;
    case nws::kMsgInitMenuPopup:
        window.Menu_Rebuild(long(nws::GetMenuData(nws::Menu(w))));
        return 0;
    case nws::kMsgMouseWheel: {
        // To the window under the pointer, once: not when it had the wheel already (the focus, or
        // no focus), nor again while forwarding (its procedure passes it up to here).
        if (forwarding_wheel_) break;
        const nws::Hwnd under = nws::WindowFromPoint(nws::PointFromParam(l));
        const nws::Hwnd focus = nws::GetFocus();
        if (!under || !focus) break;
        bool had_it = false;   // the focus and its ancestors passed it up already
        // Climbs from the focus to the top. If the window under the pointer is met on the way, it
        // has had the wheel already and must not scroll twice.
        for (nws::Hwnd h = focus; h && !had_it; h = nws::GetParent(h)) had_it = h == under;
        if (had_it) break;
        forwarding_wheel_ = true;
        nws::SendMessage(under, msg, w, l);
        forwarding_wheel_ = false;
        return 0;
    }
    default:
        break;
    }
    handled = false;
    return 0;
}

// ---- more operations by window id ----

namespace {
// Runs fn on the main thread and waits for it (off the main thread no view-table lock may be held).
// -1 when the window system is not running or stops before fn ran.
long on_main_and_wait(const std::function<void()>& fn) {
    if (nws::IsMainThread()) {
        fn();
        return 0;
    }
    assert(nws::HeldViewTableLocks() == 0 && "waits for the main thread: no view-table lock may be held");
    struct Wait {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the queued call, so the lock and flag outlive a caller that gives up early.
    auto wait = std::make_shared<Wait>();
    // The caller waits for fn, so its captures stay valid while it runs.
    if (nws::RunOnMainThread([wait, &fn] {
            fn();
            std::lock_guard<std::mutex> hold(wait->lock);
            wait->done = true;
            wait->cv.notify_all();
        }) != 0)
        return -1;
    std::unique_lock<std::mutex> hold(wait->lock);
    while (!wait->done) {
        // Wakes every 100 ms to see whether the window system still runs, since a call dropped at
        // shutdown would never signal.
        if (wait->cv.wait_for(hold, std::chrono::milliseconds(100), [&] { return wait->done; })) break;
        if (!nws::IsRunning()) return -1;   // dropped with the window system
    }
    return 0;
}
}  // namespace

long uWindowManager::SetWindowContentRect(long id, const yRect& rect) {
    uWindow* w = WindowByID(id);
    if (!w) return -1;
    w->SetContentRect(rect);
    w->MoveWindowTo(rect.left, rect.top);
    w->SetWindowSize(rect);
    return 0;
}

yRect uWindowManager::WindowRect(long id) {
    uWindow* w = WindowByID(id);
    return w ? w->WindowRect() : yRect();
}

namespace {
// get's copy from the window with that id, made on the main thread; -1 for an unknown id.
long copy_for_window_id(uWindowManager& manager, long id, long (uWindow::*get)(yRecord&), yRecord& out) {
    // Stays -1 when the id is unknown. The lookup happens inside the main-thread call, so the
    // window can't be deleted there between being found and being copied.
    long r = -1;
    if (on_main_and_wait([&] {
            if (uWindow* w = manager.WindowByID(id)) r = (w->*get)(out);
        }) != 0)
        return -1;
    return r;
}
}  // namespace

long uWindowManager::Keymap_GetForWindowID(long id, yRecord& out) {
    return copy_for_window_id(*this, id, &uWindow::Keymap_Get, out);
}

long uWindowManager::Menu_CopyForWindowID(long id, yRecord& out) {
    return copy_for_window_id(*this, id, &uWindow::MenuBar_Get, out);
}

bool uWindowManager::Cmd_Execute(long id, const char* command) {
    uWindow* w = WindowByID(id);
    return w && Cmd_Execute(w, command);
}

long uWindowManager::SetSashOwner(long sash_record, long window_id) {
    uWindow* w = WindowByID(window_id);
    // Checked first so that a sash record is not tied to a window that doesn't exist; the observer
    // uses this tie to find the window for a change.
    if (!w) return -1;
    return sash_data_->SetWindowID(sash_record, window_id);
}

long uWindowManager::AttemptCloseAll() {
    remove_deleted_windows();
    return -1;
}

long uWindowManager::GetOSData(long id, uOSData& data) {
    uWindow* w = WindowByID(id);
    if (!w || !w->Sash() || !w->OSData()) return -1;
    data = *w->OSData();
    // The caller gets a copy with dc cleared, so it can't draw through the window's own one.
    data.dc = nullptr;
    return 0;
}
