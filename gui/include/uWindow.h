// uWindow: between the window manager and a window's contents. It keeps the window's id, title,
// rectangles, limits, close state, key map and native menu bar, installs the sash and passes
// activation, timers, language switches, tooltips and commands to it. uWindow_nws is the window
// system's top-level window.
//
// Threads: the main thread (native messages, the window manager). Window threads reach a window
// only through the sash data table. The GUI lock depth is atomic: Close reads it on the main
// thread while window threads take and release the view table through the window. Lock order: a
// view table, then the sash data table.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "nws.h"
#include "uDragSinkHelper.h"
#include "uHiero.h"
#include "uOSData.h"
#include "uView.h"
#include "yRecord.h"
#include "yRect.h"
#include "yString.h"

class uCmd16ID;
class uGlass;
class uOSMenuBar;
class uSash;
class uWindowManager;

class uWindow : public uRootWindow_api, public uHiero_UrvoWindow {
public:
    static constexpr uint32_t kRunning = 'runn', kClosing = 'clos';
    // The largest content width or height a window is tracked or set to (limits above it count as
    // this): larger sizes make windows the display cannot hold.
    static constexpr int32_t kMaxTrackedExtent = 0x6fff;

    // manager and commands may be null (tests); commands is the window manager's command-id map.
    uWindow(uWindowManager* manager, uWindow* parent, long window_id, const yRect& content, const char* title,
            uint32_t flags, const yRecord* menu_bar, uCmd16ID* commands);
    ~uWindow() override;
    uWindow(const uWindow&) = delete;
    uWindow& operator=(const uWindow&) = delete;

    // 2-5: the sash's view-table lock; the lock depth counts up and down.
    long GUI_LockWrite() override;
    long GUI_UnlockWrite() override;
    long GUI_LockRead() override;
    long GUI_UnlockRead() override;
    virtual void Show(bool show) = 0;                            // 6
    virtual yRect ContentRect() = 0;                             // 7
    virtual yRect WindowRect() = 0;                              // 8
    virtual void BringToFront() = 0;                             // 9
    virtual void SetLiveResize(bool live) { live_resize_ = live; }   // 10
    virtual bool LiveResize() { return live_resize_; }           // 11
    virtual void DisableResizing(bool disable) { resize_disabled_ = disable; }   // 12
    virtual void SetContentRect(const yRect& rect) {}            // 13
    virtual void SetWindowSize(const yRect& rect) = 0;           // 14
    // 15: the root view resized; the content rectangle's right and bottom follow.
    virtual void Notice_OSHasResized(long width, long height);
    virtual void SetWindowMinMax(const yRect& min_max) { min_max_ = min_max; }   // 16
    virtual void RequestResizeBy(const yRect& by) = 0;           // 17
    virtual void GetWindowMinMax(yRect* out) { *out = min_max_; }   // 18
    virtual void SetWindowDocumentInfo(const char* info) {}      // 19
    virtual bool GetWindowCurrentDocumentLocation(yString& location) { return false; }   // 20
    virtual long FrameInsets(yRect* out, const yRect& in) = 0;   // 21
    virtual long Reserved22(long, long) { return -1; }           // 22: unused
    // 23: 'fram' the content rectangle, then the glasses'.
    virtual void GetWindowInformation(yRecord& info);
    virtual void SetWindowInformation(const yRecord& info);      // 24
    virtual void MoveWindowTo(long x, long y) {}                 // 25
    virtual void PositionWindow(uint32_t kind, uWindow* other) {}   // 26
    virtual long AttachWindowBar(yRecord& bar) { return -1; }    // 27
    virtual void Activate(bool active);                          // 28
    virtual void InstallSash(uSash* sash);                       // 29
    virtual void Menu_Rebuild(long menu_id);                     // 30
    virtual void Focus_GoToFirst() {}                            // 31
    // 32: the hot keys go on the menu bar's items and into its accelerator table; a window without
    // a menu bar gets a bar of no menus for the table alone.
    virtual void Keymap_Set(const yRecord& map);
    // 33: "cmd_win_dflt_button" runs the visible default button's command (always handled).
    virtual bool HandleCommand(const char* command);
    virtual long Snapshot(yRect& rect, const char* file, bool whole_window) { return -1; }   // 34
    virtual void SwitchLanguage(const char* language);           // 35
    virtual void SetAsDirty(bool dirty) {}                       // 36
    virtual const char* PlatformName() = 0;                      // 38

    // ---- automation ----
    uHiero_OSConduit* Hiero_OSConduit() override;
    long Hiero_Get(yString* value, const char* property) override;
    long Hiero_Set(yString* old_value, const char* property, const char* value) override;
    long Hiero_FindView(uView** out, const char* name) override;
    void SetWindowTitle(const yString& title) override { title_ = title; }
    void WindowTitle(yString* title) override { *title = title_; }
    // "execute": the command (or the 'cmd.' of XML starting with "<") through the window manager's
    // route (this window, its parents, the application); true when handled. refused, when given,
    // gets why the handler refused it or why it failed (empty when neither), and failed whether that
    // reason is a failure rather than a refusal.
    // deferred, when given: the ticket of a command whose outcome comes later (uHiero_Command::Defer).
    bool Hiero_Execute(const char* value, yString* refused = nullptr, bool* failed = nullptr,
                       uint64_t* deferred = nullptr);

    // ---- non-virtual ----
    long WindowID() const { return id_; }
    bool IsClosing() const { return closing_.load(std::memory_order_acquire); }
    bool IsResizingDisabled() const { return resize_disabled_; }
    uint32_t Flags() const { return flags_; }
    uWindow* ParentWindow() const { return parent_; }
    uSash* Sash() const { return sash_; }
    uRootView* RootView();
    long LockDepth() const { return lock_depth_.load(std::memory_order_acquire); }
    long Keymap_Get(yRecord& out);
    // The bindings the menu bar could not place (the window's own record).
    yRecord& Keymap_Leftovers() { return leftovers_; }
    // The leftover binding for key (its first character) and modifiers: 0 with its command, else -1.
    long Keymap_NonMenuCommandForKey(const char* key, long modifiers, yString& command);
    void Prefs_Changed(yRecord& prefs);
    // Executes a command in this window (HandleCommand on the main thread).
    bool Cmd_Execute(const char* command);
    void TriggerCloseWindow();
    void Ticker_Tick();
    void OneShot_Fire();
    // The deepest visible view under the point decides; point made relative to its frame.
    bool TooltipForPoint(yPoint& point, yString& text, yRect& rect);
    // The parent window's first, then the sash's.
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command);
    long MenuBar_Get(yRecord& out);
    bool MenuBar_Exists();
    void Menu_Create();
    uOSMenuBar* NativeMenuBar() { return menu_bar_native_; }
    long EmbedGlass(uGlass* glass);
    long LockWrite() { return GUI_LockWrite(); }
    long UnlockWrite() { return GUI_UnlockWrite(); }
    // Sets the close state and asks the sash.
    void State_CloseRequest();
    void State_CloseCancel() { close_state_ = kRunning; }
    uint32_t CloseState() const { return close_state_; }

protected:
    // 37: detaches, removes and deletes the sash; 0.
    virtual long Close();
    void release_sash();
    // After a view-table unlock (deferred: the depth reached 0 with a close put off): wakes the
    // loop for the close. Touches nothing of the window, which may be deleted by then.
    static void after_unlock(bool deferred);
    // The key map's hot keys assigned to the native bar again (leftovers made anew).
    void assign_keymap();

    uWindowManager* manager_;
    uWindow* parent_;
    uSash* sash_ = nullptr;
    yString title_;
    uint32_t flags_;
    yRect content_;
    yRect min_max_{0, 0, 2147483647, 2147483647};
    std::atomic<bool> closing_{false};
    // A close waited for a thread holding the view table: its last release wakes the main loop.
    std::atomic<bool> close_deferred_{false};
    const long id_;
    uHiero_OSConduit* conduit_ = nullptr;
    yRecord keymap_;
    bool has_keymap_ = false;
    uOSMenuBar* menu_bar_native_ = nullptr;
    std::atomic<long> lock_depth_{0};
    yRecord leftovers_;
    bool live_resize_ = true;
    yRecord* pending_menu_bar_ = nullptr;
    bool resize_disabled_ = false;
    uint32_t close_state_ = kRunning;
    uCmd16ID* commands_;
};

// Show, BringToFront, MoveWindowTo, SetWindowSize and SetWindowTitle work from any thread: off the
// main thread they go to it on the window system's operations queue, in call order, and are
// dropped when the window is gone by then.
class uWindow_nws : public uWindow, public uDragSinkHelper_api {
public:
    // Makes the native window (main thread): class "urvo::0x<address>", a tooltip and a drop
    // target; flags 0x200 (owned by the parent, which it disables), 0x400 (a dialog: owned by the
    // parent, when there is one, and kept centred when it grows), 4 (topmost tool window).
    uWindow_nws(uWindowManager* manager, uWindow* parent, long window_id, const yRect& content, const char* title,
                uint32_t flags, const yRecord* menu_bar, uCmd16ID* commands);
    ~uWindow_nws() override;

    static constexpr uint32_t kFlagModal = 0x200, kFlagDialog = 0x400, kFlagTool = 4;

    uOSData* OSData() override { return &data_; }
    void Show(bool show) override;
    yRect ContentRect() override { return content_; }
    yRect WindowRect() override { return content_; }
    void BringToFront() override;
    void SetContentRect(const yRect& rect) override { content_ = rect; }
    void SetWindowSize(const yRect& rect) override;
    void SetWindowMinMax(const yRect& min_max) override;
    void RequestResizeBy(const yRect& by) override;
    long FrameInsets(yRect* out, const yRect& in) override;
    void GetWindowInformation(yRecord& info) override;
    void SetWindowInformation(const yRecord& info) override;
    void MoveWindowTo(long x, long y) override;
    void PositionWindow(uint32_t kind, uWindow* other) override;
    long Snapshot(yRect& rect, const char* file, bool whole_window) override;
    const char* PlatformName() override { return "linux"; }
    void SetWindowTitle(const yString& title) override;
    // Kept and shown as a leading "*" in the native title (any thread, as SetWindowTitle).
    void SetAsDirty(bool dirty) override;
    bool IsDirty() const { return dirty_.load(std::memory_order_acquire); }

    // Hides the window and answers -1 while a thread holds the view table; else tears down, 0.
    long Close() override;

    nws::Hwnd Handle() const { return hwnd_; }
    // The window behind a native handle (its user data), null for others.
    static uWindow_nws* FromHandle(nws::Hwnd hwnd);
    // The procedure of every framework window; the window manager's rules run in it.
    static intptr_t WindowProc(nws::Hwnd, uint32_t msg, uintptr_t w, intptr_t l);

    // ---- dropping (window client coordinates) ----
    long DragEnter(yRecord* drag, const yPoint& pt, u_drag_action* effect, bool& repaint) override;
    long DragOver(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) override;
    void DragLeave(yRecord* drag, bool& repaint) override;
    long DragDrop(yRecord* drag, long keys, const yPoint& pt, u_drag_action* effect, bool& repaint) override;

private:
    intptr_t own_message(uint32_t msg, uintptr_t w, intptr_t l);
    // The open dialogs of this window's document (the windows under one window without a parent)
    // raised above it, without activating them.
    void keep_dialogs_above();
    // Off the main thread: call queued for this window, true. On it: false (the caller goes on).
    bool queued(std::function<void(uWindow_nws&)> call);
    long drag_move(yRecord* drag, long keys, const yPoint* pt, u_drag_action* effect, bool& repaint);

    std::atomic<nws::Hwnd> hwnd_{0};   // read by any thread, written on the main thread
    yRect creation_rect_;
    uOSData data_;
    nws::Hwnd tooltip_ = 0;
    uDragSinkHelper* drop_ = nullptr;
    std::string class_name_;
    long drag_view_ = 0;
    long drag_insert_ = -1;
    std::atomic<bool> dirty_{false};
};
