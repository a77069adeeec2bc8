// uWindowManager: the list of open windows, windows made from description entries, close sessions,
// window timers and the main thread's loop over the window system. uWinMgrObserver turns changes
// of the sash data table into window operations; uWinMgrObsHandler is the "main" handler, drained
// by the loop (woken by nws::Kick) instead of a thread of its own.
//
// Threads: the main thread runs the loop, makes native windows, drains the "main" handler and
// handles native messages. NewWindow from another thread queues the request (the creation lock,
// a leaf) and waits, holding no view-table lock, until a loop round or a nested drain makes it.
// Lock order: a view table, the sash data table, the observer queues; the creation lock is a leaf.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "nws.h"
#include "uCmd16ID.h"
#include "uHiero.h"
#include "uOSData.h"
#include "uSashData.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yRect.h"
#include "yString.h"

class uApp;
class uHandOver;
class uPurse;
class uWindow;
class uWindow_nws;
class uWindowManager;

class uWindowCloseSession {
public:
    explicit uWindowCloseSession(bool quit) : quit_(quit) {}
    void AddWindowToRequestCloseFor(long id) { to_ask_.insert(to_ask_.begin(), id); }
    // -1 when nobody is left to ask.
    long GetNextWindowToRequestClose(long& id);
    // -1 when the id was not waiting.
    long WindowCloseRequestComplete(long id, bool agreed);
    bool AnyWindowsStoppedClosing() const { return !failed_.empty(); }
    void GetWindowOKList(std::vector<long>& out) const { out.insert(out.end(), ok_.begin(), ok_.end()); }
    void GetWindowFailList(std::vector<long>& out) const { out.insert(out.end(), failed_.begin(), failed_.end()); }
    bool IsQuitRequest() const { return quit_; }
    bool IsWaitingFor(long id) const;
    // The id being asked now (0 when none).
    long Asking() const { return asking_; }
    void SetAsking(long id) { asking_ = id; }
    void DebugPrint() const {}

private:
    bool quit_;
    long asking_ = 0;
    std::vector<long> to_ask_, ok_, failed_;
};

// An object the window manager keeps for the program; the framework never calls it.
class uRPC {
public:
    virtual ~uRPC() = default;
    virtual long Start() = 0;
    virtual long Stop() = 0;
    virtual long Call(const char* request, yString& answer) = 0;
};

class uWinMgrObsHandler : public yObserverHandler {
public:
    uWinMgrObsHandler() : yObserverHandler("main") {}
    // Wakes the window system's loop, which drains the queue.
    void SignalQueue() override;
};

class uWinMgrObserver : public yObserver {
public:
    explicit uWinMgrObserver(uWindowManager& manager) : manager_(manager) {}
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

private:
    uWindowManager& manager_;
};

class uWindowManager : public uHiero_UrvoApp {
public:
    // Window flags.
    // kDialog ("center_as_dialog"): made for a parent window, a dialog is owned by it, so it stays
    // above it, without disabling it as kModal does; grown for its texts, it keeps its centre.
    enum : uint32_t { kAlways = 1, kResizable = 2, kFloating = 4, kTopLevel = 0x100, kModal = 0x200,
                      kDialog = 0x400, kMetal = 0x10, kAnimate = 0x20, kAppWindow = 0x800 };
    static constexpr uintptr_t kTickerTimer = 'urvT', kOneShotTimer = 'urvO';

    // Main thread. app_observer receives 'wClo' (with 'wnID') and 'eaQr'; 0 for none.
    uWindowManager(uPurse& purse, long app_observer);
    // The application's manager: the application joins the "main" handler and receives, besides
    // 'wClo' and 'eaQr', the hand-overs, modifier changes, commands no window took, quit answers
    // and its one-shots. Main thread.
    uWindowManager(uApp* app, uPurse& purse);
    ~uWindowManager() override;
    uWindowManager(const uWindowManager&) = delete;
    uWindowManager& operator=(const uWindowManager&) = delete;

    // ---- automation (main thread) ----
    // Made on first use.
    uHiero_OSConduit* Hiero_OSConduit() override;
    long Hiero_Get(yString* value, const char* property) override { return 0; }
    long Hiero_Set(yString* old_value, const char* property, const char* value) override { return 0; }
    // The first window with that title; an empty or null name gives the first window. -1 (null) when
    // none matches.
    long Hiero_FindWindow(uWindow** out, const char* name) override;
    long Hiero_WindowCount(long& count) override;
    long Hiero_WindowByIndex(uWindow** out, long index) override;
    long Hiero_IndexForWindow(uWindow& window, long& index) override;
    // 0 when the window named by 'wnID' handled the record's 'cmd.'; else -1.
    long Hiero_ExecuteCommand(yRecord& command) override;
    // Posted to the application as 'uCmd' with 'cmd.' (its HandleCommand, else "cmd_quit" quits);
    // -1 without an application or command.
    long Hiero_ExecuteAppCommand(const char* command) override;

    // From a description entry: flags, "rect", localised "title". Any thread; off the main thread
    // the caller waits for a loop round (or nested drain) to make it. Null when it cannot be made.
    uWindow* NewWindow(const yRecord& window_entry, const yRecord* menu_bar, long parent_id);
    static uint32_t FlagsForEntry(const yRecord& window_entry);

    uWindow* WindowByID(long id);
    long WindowCount();
    uWindow* WindowByIndex(long index);
    uSashData& SashData() { return *sash_data_; }
    uWinMgrObsHandler& MainHandler() { return *handler_; }
    uCmd16ID& Commands() { return commands_; }
    uPurse& Purse() { return purse_; }

    // ---- window operations by id (unknown ids: nothing, or -1) ----
    long SetWindowTitle(long id, const char* title);
    long SetWindowMinMax(long id, const yRect& min_max);
    long RequestResizeBy(long id, const yRect& by);
    yRect WindowContentRect(long id);
    long Snapshot(long id, yRect& rect, const char* file, bool whole_window);
    long DisableResizeForWindow(long id, bool disable);
    // Any thread: off the main thread queued to it (0), in order with the windows' own queued calls.
    long MakeWindowFormost(long id);
    // 'cpar': centred in the other window (0: the primary monitor). -1 for an unknown window.
    long PositionWindow(uint32_t kind, long window_id, long relative_to_id);
    // One child "window" per window, filled by the window ('fram' and its glasses'), then its
    // children's; id 0 starts at the windows without a parent. -1 for an unknown id.
    long GetWindowInformation(yRecord& info, long window_id);
    // Every window's live-resize flag and the window system's.
    void SetLiveWindowResizing(bool live);
    // Every window enabled or disabled; 0.
    long OSEnableAllWindows(bool enable);
    // The id of the front-most shown window of ours; 0 when none.
    long OSGetForemostWindowID();
    // The full rectangle (inclusive) of the monitor nearest the window; the primary one for id 0.
    // -1 for an unknown id or without monitors.
    long GetScreenRectForWindow(yRect& rect, long window_id);
    long StartTickerForWindow(long id, long ms);
    long StopTickerForWindow(long id);
    long StartOneShotForWindow(long id, long ms);
    long StopOneShotForWindow(long id);

    // Empty or null: handled. The window, its parents, then the application's Cmd_Execute (so
    // "cmd_quit" that nobody takes starts a quit); false when nobody took it.
    bool Cmd_Execute(uWindow* window, const char* command);
    // The id's command becomes the 'cmd.' of the window's sash record.
    void Cmd_TriggerByID(uWindow* window, short id);

    // ---- close sessions ----
    // Window 0: every window without a parent. -1 for an unknown id.
    long WinClose_StartSession(long window_id, bool quitting);
    void WinClose_WindowReponse(long window_id, bool agreed);
    long AttemptCloseWindow(long window_id) { return WinClose_StartSession(window_id, false); }
    // 0 when closed and deleted; -1 when deferred (its view table is held) or unknown.
    long CloseWindow(long window_id);
    long DeferredCount() const { return long(deferred_.size()); }

    // ---- loop ----
    // Drains the "main" handler (and makes queued windows) unless a drain runs; nested: always.
    void SpinObserve(bool nested);
    // One loop step after a dispatched message: queued windows, drain, deferred deletions.
    void AfterMessage();
    // Dispatches one message as the loop does: a key goes to its window's accelerators first.
    void Dispatch(const nws::Msg& m) { dispatch(m); }
    // Runs until the application stops (or the window system quits), with the modifier hook
    // installed; 0.
    long MessageLoop();
    // Main thread: messages until *done or a quit (posted again for the outer loop); after each
    // message queued windows are made and the "main" handler drained (also inside a drain when
    // nested). window is the one the loop is for (may be null). 0; -1 off the main thread.
    long OSDoAppModalLoop(uWindow* window, bool* done, bool nested);
    void KickMainMessageLoop();
    static uWindowManager* Current();

    void SetRPC(uRPC* rpc);
    uRPC* GetRPC() { return rpc_.get(); }

    // ---- application ----
    uApp* App() { return app_; }
    // A quit session over every window.
    void Quit_Request() { WinClose_StartSession(0, true); }
    // The application's, else false.
    bool Cmd_Status(const char* command, bool& enabled, bool& checked);
    // To the application (the menu items of windows without a parent).
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command);
    // Every window's native menu bar made again.
    void Menu_Reload();
    // To every glass of every window.
    void Prefs_Changed(yRecord& prefs);
    // Every window re-titles its menus and contents.
    void SwitchLanguage(const char* language);
    // The application's OneShot_Fire (value) after ms, once; main thread. The timer id, 0 when
    // there is no application or the window system refuses.
    uint32_t StartOneShotForApp(long value, long ms);
    long PendingAppOneShots();
    // The hidden window that owns every top-level window not modal to a parent (made on first use).
    uint32_t SharedOwner();
    // The keyboard hook's work: the application hears of a changed combination only.
    void ModifiersChanged(long modifiers);

    // ---- second-instance hand-over ----
    // Takes "corvane.lock" in folder (null: the private temporary folder): 0 when this process is
    // the running instance, 1 when another one is, -1 on an error. Any thread, before the loop.
    long HandOver_Acquire(const char* folder = nullptr);
    // Listens on "corvane.sock" (main thread, window system running): 0 or -1.
    long HandOver_Listen();
    uHandOver* HandOver() { return hand_over_; }
    // Takes over a hand-over the program acquired before the window manager existed (owned from
    // now on); the manager becomes its target, so the lock is held without a gap until Listen.
    void HandOver_Adopt(uHandOver* hand_over);

    // ---- per-class window information ----
    // A copy of the record of every window class's saved information (children "window", each
    // with its 'winC').
    void GetWindowClassInfo(yRecord& out);
    // Replaces it with a copy of info (null: emptied).
    void SetWindowClassInfo(const yRecord* info);
    // Marks the window as of that class and applies the class's saved information to it; the
    // window's information is stored under its class when it closes. -1 for a null window.
    long SetWindowInfoForClass(uWindow* window, long window_class);
    // The window's document (a path) shown by its platform window. -1 for an unknown id.
    long SetWindowDocumentInfo(long id, const char* info);
    // The window's unsaved-changes mark. -1 for an unknown id.
    long SetWindowAsDirty(long id, bool dirty);
    // Where the platform window says its document now is; false for an unknown id or none.
    bool GetWindowCurrentDocumentLocation(long id, yString& location);
    // Seam: makes the top-level windows in place of uWindow_nws (null: uWindow_nws). Main thread.
    using WindowFactory = std::function<uWindow_nws*(uWindowManager* manager, uWindow* parent, long id, const yRect& rect,
                                                     const char* title, uint32_t flags, const yRecord* menu_bar,
                                                     uCmd16ID* commands)>;
    void SetWindowFactory(WindowFactory factory) { window_factory_ = std::move(factory); }

    // Called by the windows' procedure.
    intptr_t WindowMessage(uWindow_nws& window, uint32_t msg, uintptr_t w, intptr_t l, bool& handled);

    // ---- more operations by window id (unknown ids: nothing, -1, or an empty answer) ----
    // The window's content rectangle (inclusive) and its native size follow. Main thread.
    long SetWindowContentRect(long id, const yRect& rect);
    // The window's rectangle; empty for an unknown id.
    yRect WindowRect(long id);
    // A copy of the window's key map; -1 when the window is unknown or has none. Any thread: off the
    // main thread the main thread copies it while the caller waits (holding no view-table lock).
    long Keymap_GetForWindowID(long id, yRecord& out);
    // A copy of the window's menu-bar record; -1 when the window or its sash is missing. Any thread,
    // as Keymap_GetForWindowID.
    long Menu_CopyForWindowID(long id, yRecord& out);
    // Cmd_Execute in the window with that id; false for an unknown id or when nobody handled it.
    bool Cmd_Execute(long id, const char* command);
    // The sash record's window becomes window_id, so its later 'cmd.' and requests reach that
    // window. -1 for an unknown window or record.
    long SetSashOwner(long sash_record, long window_id);
    // Deferred windows whose Close now succeeds are deleted; then -1 (nothing else is closed).
    long AttemptCloseAll();
    // The window's platform data (its native window, no device context) for a window with a sash;
    // -1 otherwise.
    long GetOSData(long id, uOSData& data);

private:
    struct Request {
        const yRecord* entry;
        const yRecord* menu_bar;
        long parent_id;
        uWindow* made = nullptr;
        bool done = false;
    };
    uWindow* make_window(const yRecord& entry, const yRecord* menu_bar, long parent_id);
    // Accelerators of the window's menu bar first, else translated and dispatched.
    void dispatch(const nws::Msg& m);
    void add_information(yRecord& info, uWindow* window);
    void make_queued_windows();
    void add_to_session(uWindowCloseSession& session, long id);
    void next_request(uWindowCloseSession* session);
    void end_session(uWindowCloseSession* session);
    // The window left: sessions waiting for its answer take it as agreed and go on.
    void sessions_lose_window(long window_id);
    void finalize_delete(uWindow* window);
    void remove_deleted_windows();
    void post_to_app(uint32_t what, long window_id);
    // Stores a closing window's information under its class, when it has one.
    void store_class_info(uWindow* window);

    struct AppOneShot {
        uint32_t timer;
        long value;
    };
    struct HandOverToApp;
    static void app_one_shot_fired(uint32_t timer, void* user);
    void release_app_side();

    uPurse& purse_;
    uApp* app_ = nullptr;
    long app_observer_;
    std::unique_ptr<uSashData> sash_data_;
    std::unique_ptr<uWinMgrObsHandler> handler_;
    std::unique_ptr<uWinMgrObserver> observer_;
    uCmd16ID commands_;
    std::vector<uWindow*> windows_;
    std::unique_ptr<uRPC> rpc_;
    std::unique_ptr<uHiero_OSConduit> conduit_;
    std::vector<uWindow*> deferred_;
    long counter_ = 0;
    bool quit_pending_ = false;
    std::list<std::unique_ptr<uWindowCloseSession>> sessions_;

    std::mutex create_lock_;   // leaf
    std::condition_variable created_;
    std::deque<Request*> queue_;

    uint32_t shared_owner_ = 0;
    long last_modifiers_ = 0;
    bool forwarding_wheel_ = false;
    HandOverToApp* hand_over_target_ = nullptr;   // owned
    uHandOver* hand_over_ = nullptr;              // owned
    std::mutex one_shot_lock_;   // leaf
    std::vector<AppOneShot> one_shots_;
    yRecord class_info_;                              // main thread
    std::vector<std::pair<long, long>> window_classes_;   // window id, class
    WindowFactory window_factory_;
};
