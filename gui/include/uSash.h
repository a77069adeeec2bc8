// uSash: the controller of a window's contents (a view tree in its own table "view hierarchy"),
// an observer on the handler thread the window's description names. uGlass: application objects
// embedded in a sash that receive the window's commands, messages, timers, close requests and
// dialog answers.
//
// Threads: notifications (view-table changes, 'wSiz', 'DlgW', messages posted to the sash) arrive
// on the handler thread; timers, activation, tooltips, menu refresh, close requests and executed
// commands come from the main thread. So a glass is entered from two threads and takes the
// view-table lock (LockRead/LockWrite) around every access to views in both. The sash's own lists
// (glasses, timer owners, close state, dialogs) are under one leaf mutex, never held while a glass
// or dialog is called. Lock order: the view table, the sash data table, the observer queues.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "uSashData.h"
#include "uSashDialogs.h"
#include "xIUnknown.h"
#include "yObserverRouter.h"
#include "yRect.h"
#include "yString.h"

class uGlass;
class uPurse;
class uResources;
class uRootView;
class uRootWindow_api;
class uView;
class yTable;

// The window's toolbar strip, reference counted.
class uWindowBar_XI : public xIUnknown {
public:
    static const char* XID() { return "uWindowBar_XI"; }
};

class uSash : public yObserverRouter {
public:
    static constexpr uint32_t kMsgCloseWindow = 'wClo', kMsgMouseMove = 'wMMv', kMsgResize = 'wSiz';
    static constexpr uint32_t kMsgDialogAnswer = 'DlgW';
    // The window's timers, posted by the window manager so glasses tick on the handler thread.
    static constexpr uint32_t kMsgTicker = 'urvT', kMsgOneShot = 'urvO';

    uSash(uPurse& purse, uSashData* data, long record_id);
    ~uSash() override;
    uSash(const uSash&) = delete;
    uSash& operator=(const uSash&) = delete;

    // The factory registered as "uSash".
    static uSash* Factory(uPurse& purse, uSashData* data, long record_id, const yRecord& sash_entry);

    // 1
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // 2
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    // 3: swallowed while the file panel is open; else the glasses in order; "cmd_close" asks for a
    // close session of this window.
    virtual bool HandleCommand(const char* command);
    // 4: the window (borrowed) gets the root view; sizes, layout and 'mima' published.
    virtual void AttachToWindow(uRootWindow_api* window);
    // 5
    virtual void DetachFromWindow();
    // 6: sets 'clos'.
    virtual void Close();
    // 7
    virtual void SwitchLanguage(const char* language);
    // 8, 9 (main thread, from the window's timers)
    virtual void Ticker_Tick();
    virtual void OneShot_Fire();

    // ---- building ----
    // The root view of the description becomes the child of a new root view; the table is made.
    void CreateHierarchy(uView* root);
    // "listen_view" children of the sash entry: "xpath" or "name", "variable" (absent: all).
    void ListenToHierarchy(const yRecord& sash_entry);

    // ---- glasses ----
    // Sets the owner and calls Setup; -1 for null or a glass already embedded.
    long EmbedGlass(uGlass* glass);
    // The glass after its RemoveHandlers; null when not embedded.
    uGlass* RemoveGlass(uGlass* glass);
    long GlassCount();

    // ---- views ----
    // The view's record id, 0 when no view has that name (the handler is released then).
    long AddHandlerByName(yObserverRouterBase* handler, const char* view_name, uint32_t variable);
    void RemoveHandlerByName(const char* view_name);
    long ObserveView(long record_id, uint32_t variable);
    uView* ViewFindByName(const char* name);
    uView* ViewFindByPoint(const yPoint& point);
    // The caller holds the table's lock. Null for 0, unknown ids and records that are not views.
    uView* ViewFor(long record_id);
    // Depth first from view (the root when null); invisible or ghosted subtrees skipped.
    uView* ViewFindVisibleDefaultButton(uView* view);
    uRootView* RootView() { return root_; }
    yTable* ViewTable() { return table_; }

    long LockWrite();
    long UnlockWrite();
    long LockRead();
    long UnlockRead();

    // ---- window ----
    long SetTitle(const char* title);
    yString GetTitle();
    long SetMinMax(const yRect& min_max);
    yRect GetMinMax();
    long DisableResize(bool disable);
    long WindowID();
    long SashID() const { return record_id_; }
    uSashData* SashData() { return data_; }
    long TriggerCloseWindow();
    long TriggerCommand(const char* command);
    void SetVisibility(bool visible);
    void Resize(long width, long height);
    uRootWindow_api* Window() { return window_; }
    uPurse& Purse() { return purse_; }

    // ---- timers ----
    // -1 while any glass owns the ticker.
    long Ticker_Start(long milliseconds, uGlass* glass);
    long Ticker_Stop();
    // -1 while another glass owns the one-shot.
    long OneShot_Start(long milliseconds, uGlass* glass);

    // ---- menus ----
    // A copy of the menu bar record is kept (null clears it).
    void MenuBar_Set(const yRecord* menu_bar);
    yRecord* MenuBar_Get() { return menu_bar_; }
    yRecord* Menu_FindByName(const char* name);
    yRecord* Menu_FindByCommand(const char* command);
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command);

    // ---- passed to the glasses ----
    void Prefs_Changed(yRecord& prefs);
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point);
    void WindowShown(bool shown);
    void Activate(bool active);
    bool IsWindowActive() const { return active_.load(std::memory_order_acquire); }
    void GetWindowInformation(yRecord& info);
    void SetWindowInformation(const yRecord& info);

    // ---- file panel, window bar ----
    // Made on first use; null without a window. Every call gives the panel a new result record.
    uFilePanel* FilePanel();
    // The pickers are made on first use and kept (main thread). Colour: 0 when one was chosen,
    // -1 otherwise or without a picker; custom is the starting colour (null: black). Font: the
    // choice is posted to this sash; -1 without a picker.
    long ChooseColor_AskUser(yColor& colour, yColor* custom);
    long ChooseFont_AskUser(const yRecord& request);
    void SetWindowBar(uWindowBar_XI* bar);
    // With a reference added; null when none.
    uWindowBar_XI* WindowBarXI();

    // ---- dialogs ----
    long WindowModalAlert(uGlass* glass, const uDialogOptions& options);
    long WindowModalRequest(uGlass* glass, const uDialogOptions& options);
    // The button pressed; 0 when no dialog could be made.
    long AppModalAlert(const uDialogOptions& options);
    bool AnyWindowDialogsActive();
    // Answers every window-modal dialog of the window with its escape result, as if each were
    // closed, first shown first (a quit does not wait on a dialog nobody answers). Main thread.
    void EscapeDialogs();
    uDialog_api* Dialog_New();
    uDialog_api* Dialog_Borrow() { return Dialog_New(); }
    void Dialog_Return(uDialog_api* dialog) { delete dialog; }

    // ---- close handshake ----
    void State_CloseRequest();
    void StateGlass_CloseResponse(uGlass* glass, bool agreed);

    // ---- messages ----
    static yRecord* Msg_CloseWindow();
    static yRecord* Msg_MouseMove(long x, long y);
    static yRecord* Msg_Resize(long width, long height);

private:
    struct Dialog {
        uDialog_api* dialog;
        uGlass* glass;
        uint32_t type;
        long what = 0, escape = 0;   // the options' id and escape result
    };
    long window_modal(uGlass* glass, const uDialogOptions& options, uint32_t type);
    // Starts a dialog; one taken out while it starts (on another thread) is closed and deleted
    // once its start returns.
    void start_dialog(uDialog_api* d);
    bool answer_dialog(const yRecord& answer);
    // A copy of the list; a glass asked in turn may take out (and delete) glasses it embedded, so
    // each is asked only while embedded() still finds it.
    std::vector<uGlass*> glasses();
    bool embedded(uGlass* glass);
    void publish_root_changes(const yRecord& new_values);

    uPurse& purse_;
    uRootWindow_api* window_ = nullptr;
    uSashData* data_;
    const long record_id_;
    uRootView* root_ = nullptr;
    yRecord* menu_bar_ = nullptr;
    yTable* table_ = nullptr;
    uFilePanel* file_panel_ = nullptr;
    uColorPicker* color_picker_ = nullptr;
    uFontPicker* font_picker_ = nullptr;
    std::atomic<bool> active_{false};

    std::mutex state_;   // leaf: everything below
    bool closing_ = false;
    uWindowBar_XI* window_bar_ = nullptr;
    std::vector<Dialog> dialogs_;
    uDialog_api* starting_ = nullptr;   // the dialog whose Start runs (state_)
    bool starting_dropped_ = false;     // taken out of dialogs_ meanwhile (state_)
    std::vector<uGlass*> glasses_;
    uGlass* ticker_owner_ = nullptr;
    uGlass* one_shot_owner_ = nullptr;
    uGlass* asked_to_close_ = nullptr;
};

class uGlass {
public:
    explicit uGlass(uPurse& purse) : purse_(purse) {}
    // Leaves its sash's list (without RemoveHandlers: the derived part is gone).
    virtual ~uGlass();
    uGlass(const uGlass&) = delete;
    uGlass& operator=(const uGlass&) = delete;

    virtual void SetOwnerSash(uSash* sash) { sash_.store(sash); }                      // 1
    virtual void GetWindowInformation(yRecord& info) {}                                // 2
    virtual void SetWindowInformation(const yRecord& info) {}                          // 3
    virtual void WindowShown(bool shown) {}                                            // 4
    // 5: yes at once.
    virtual void State_CloseRequest() { State_CloseResponse(true); }
    virtual void Activate(bool active) {}                                              // 6
    virtual void Setup() = 0;                                                          // 7
    virtual void RemoveHandlers() {}                                                   // 8
    virtual bool HandleCommand(const char* command) { return false; }                  // 9
    virtual bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values,  // 10
                                yRecord* old_values) { return false; }
    virtual void Ticker_Tick() {}                                                      // 11
    virtual void Prefs_Changed(yRecord& prefs) {}                                      // 12
    virtual void Menu_RebuildItem(yRecord& item, const char* name, const char* command) {}  // 13
    virtual bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) { return false; }  // 14
    virtual void OneShot_Fire() {}                                                     // 15
    virtual void WindowModalAlert_Response(long dialog_what, long button, bool checked) {}          // 16
    virtual void WindowModalRequest_Response(long dialog_what, long button, const char* text) {}    // 17

    // ---- views: the caller holds the view-table lock (checked in debug builds) ----
    uView* ViewByID(long record_id);
    long ViewIDByName(const char* name);
    // Takes the read lock itself.
    uView* ViewFindByName(const char* name);
    uRootView* RootView();
    long LockWrite();
    long UnlockWrite();
    long LockRead();
    long UnlockRead();

    long AddViewHandler(yObserverRouterBase* handler, const char* view_name, uint32_t variable);
    void RemoveViewHandler(const char* view_name);
    long ObserveView(long record_id, uint32_t variable);

    // ---- window ----
    void SetTitle(const char* title);
    void DisableResize(bool disable);
    void TriggerCloseWindow();
    void TriggerCommand(const char* command);
    long WindowID();
    long SashObserverID();
    bool IsWindowActive();
    uResources* Resources();
    uWindowBar_XI* WindowBarXI();
    uFilePanel* FilePanel();
    bool AnyWindowDialogsActive();
    long EmbedGlass(uGlass* glass);
    uGlass* RemoveGlass(uGlass* glass);

    long Ticker_Start(long milliseconds);
    long Ticker_Stop();
    long OneShot_Start(long milliseconds);

    yRecord* Menu_FindByName(const char* name);
    yRecord* Menu_FindByCommand(const char* command);
    yRecord* MenuBar_Get();

    long WindowModalAlert(const uDialogOptions& options);
    long WindowModalRequest(const uDialogOptions& options);
    long AppModalAlert(const uDialogOptions& options);

    void State_CloseResponse(bool agreed);

    uSash* OwnerSash() const { return sash_.load(); }
    uPurse& Purse() const { return purse_; }

protected:
    void ghost_view(long record_id, bool ghosted);

private:
    friend class uSash;

    uPurse& purse_;
    // Set by the sash; cleared by RemoveGlass under the sash's view-table write lock, so a thread
    // holding the view table sees the same sash until it lets go.
    std::atomic<uSash*> sash_{nullptr};
};
