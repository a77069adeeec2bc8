/*
 * Puts up alerts and request dialogs and delivers the answer whichever way it was obtained: from a
 * message box when no dialog window can be shown, ready-made from nws::AskAnswer, or from the
 * window itself. An application-modal alert returns the answer to its caller, who waits on the
 * shared uDialogState; a window-modal dialog returns without waiting and posts the answer to the
 * observer. The glass in the window turns commands into an answer, finishes the state, and reports
 * when its sash lets go. Until a button answers, the escape result stands.
 */
#include "uDialog_nws.h"

#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "nws.h"
#include "uAnswerFile.h"
#include "uDrainNesting.h"
#include "uPatois.h"
#include "uPurse.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yIDGenerator.h"
#include "yObserver.h"
#include "yRecord.h"
#include "ySignal.h"
#include "yTrace.h"

namespace {
std::atomic<uWindowMaker*> g_maker{nullptr};
std::atomic<bool> g_unattended{false};
std::mutex g_modal_lock;   // leaf
// States whose Wait is running on the main thread, innermost last; waits on other threads are not
// counted. The pointers are not owned, and Wait removes its own entry before it returns.
std::vector<uDialogState*> g_modal_stack;
}  // namespace

// ---- uDialogState ----

uDialogState::uDialogState(long escape_result) : answer_(escape_result), signal_(ySignal::Factory()) {}
uDialogState::~uDialogState() = default;

// The first caller sets the answer; a later call returns false and changes nothing. So a button
// may finish the dialog and WindowGone may call again when the window closes.
bool uDialogState::Finish(long answer) {
    bool expected = false;
    if (!done_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    answer_.store(answer, std::memory_order_release);
    if (nws::IsMainThread()) loop_done_ = true;   // the modal loop runs on the main thread
    if (signal_) signal_->Signal();
    nws::Kick();   // a modal loop on the main thread looks again
    return true;
}

// A worker blocks on the signal, while the main thread has to keep messages flowing, since the
// window being waited for is served there. Returns 0, or -1 if the modal loop ended without an
// answer.
long uDialogState::Wait() {
    if (!nws::IsMainThread()) {
        // The glass locks the view table on the main thread to read the dialog's text, so a waiter
        // holding it could keep the answer from arriving.
        assert(nws::HeldViewTableLocks() == 0 && "a dialog's wait would hold a view table");
        while (!Done()) signal_->Wait();
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(g_modal_lock);
        g_modal_stack.push_back(this);
    }
    long result = 0;
    uWindowManager* manager = uWindowManager::Current();
    nws::Msg m;
    while (!Done()) {
        if (!nws::IsInteractive()) {
            // Nothing waits without a display: what is queued runs, then the escape answer.
            while (!Done() && nws::PeekMessage(m, true)) {
                if (m.msg == nws::kMsgQuit) break;
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
                if (manager) manager->AfterMessage();
            }
            if (manager) manager->SpinObserve(true);
            // Answer() still holds the escape result given to the constructor, so that becomes the
            // final answer.
            if (!Done()) Finish(Answer());
            break;
        }
        // Without a manager the wait ends unfinished, and Answer() still yields the escape result.
        if (!manager) break;
        manager->OSDoAppModalLoop(nullptr, &loop_done_, true);
        if (!Done()) {
            result = -1;   // the loop ended by a quit
            Finish(Answer());
        }
    }
    std::lock_guard<std::mutex> hold(g_modal_lock);
    for (size_t i = g_modal_stack.size(); i-- > 0;)
        if (g_modal_stack[i] == this) {
            g_modal_stack.erase(g_modal_stack.begin() + long(i));
            break;
        }
    return result;
}

// ---- uDialog_nws ----

uDialog_nws::uDialog_nws(uPurse& purse, long parent_window_id, uOSData* window_data, long observer_id)
    : purse_(purse),
      parent_id_(parent_window_id),
      window_data_(window_data),
      observer_id_(observer_id),
      dialog_id_(long(yIDGenerator::Generate('d'))) {}

uDialog_nws::~uDialog_nws() = default;

uDialog_api* uDialog_nws::Factory(uPurse& purse, long parent_window_id, uOSData* window_data, long observer_id) {
    return new uDialog_nws(purse, parent_window_id, window_data, observer_id);
}

void uDialog_nws::SetWindowManagerForDialogs(uWindowMaker* maker) { g_maker.store(maker); }
void uDialog_nws::SetUnattended(bool unattended) { g_unattended.store(unattended); }
bool uDialog_nws::IsUnattended() { return g_unattended.load(); }
uWindowMaker* uDialog_nws::WindowMaker() { return g_maker.load(); }

long uDialog_nws::ModalDepth() {
    std::lock_guard<std::mutex> hold(g_modal_lock);
    return long(g_modal_stack.size());
}

// An object on the stack will do: the call returns after the answer, and the glass holds the
// shared state, not a pointer to this object.
long uDialog_nws::AppModalAlert(uPurse& purse, const uDialogOptions& options, long observer_id) {
    uDialog_nws d(purse, 0, nullptr, observer_id);
    return d.AppModalAlert(options);
}

long uDialog_nws::Configure(uint32_t type, const uDialogOptions& options) {
    type_ = type;
    options_ = options;
    return 0;
}

// The application-modal case returns its answer; the window-modal cases return 0 and post theirs.
// An unknown type shows nothing and also returns 0.
long uDialog_nws::Start() {
    switch (type_) {
    case uDialog::kAppModalAlert: return AppModalAlert(options_);
    case uDialog::kWindowModalAlert: return WindowModalAlert_Start(options_);
    case uDialog::kWindowModalRequest: return WindowModalRequest_Start(options_);
    default: return 0;
    }
}

// Asks the sash to close and sets no answer itself; the glass reports the escape result from
// WindowGone when the sash lets go of it.
void uDialog_nws::Close() {
    const long sash = sash_id_.load();
    uWindowMaker* maker = WindowMaker();
    if (sash && maker && state_ && !state_->Done()) maker->WindowManager().SashData().TriggerClose(sash);
}

uWindow* uDialog_nws::Window() {
    uWindowMaker* maker = WindowMaker();
    const long id = window_id_.load();
    return maker && id && nws::IsMainThread() ? maker->WindowManager().WindowByID(id) : nullptr;
}

long uDialog_nws::AppModalAlert(const uDialogOptions& options) {
    type_ = uDialog::kAppModalAlert;
    window_name_ = uDialog::kAlertWindow;
    gui_name_ = uDialog::kAlertGUI;
    return urvo_do_dialog(options, true);
}

long uDialog_nws::WindowModalAlert_Start(const uDialogOptions& options) {
    type_ = uDialog::kWindowModalAlert;
    window_name_ = uDialog::kAlertWindow;
    gui_name_ = uDialog::kAlertGUI;
    urvo_do_dialog(options, false);
    return 0;
}

long uDialog_nws::WindowModalRequest_Start(const uDialogOptions& options) {
    type_ = uDialog::kWindowModalRequest;
    window_name_ = uDialog::kRequestWindow;
    gui_name_ = uDialog::kRequestGUI;
    urvo_do_dialog(options, false);
    return 0;
}

void uDialog_nws::post_answer(long answer, const char* text, bool checked) {
    if (!observer_id_) return;
    yObserverHandler::PostNotification(observer_id_,
                                       uDialog::BuildRecord(dialog_id_, long(options_.what), answer, text, checked), 0);
}

// Makes a fresh state, then tries the ways to an answer in order. With app_modal the answer is the
// return value; otherwise 0 is returned and the answer is posted.
long uDialog_nws::urvo_do_dialog(const uDialogOptions& options, bool app_modal) {
    options_ = options;
    state_ = std::make_shared<uDialogState>(options.escape_result);
    // The local copy keeps this state alive through the wait even if another start replaces
    // state_.
    std::shared_ptr<uDialogState> state = state_;
    uWindowMaker* maker = WindowMaker();
    if (!maker || !maker->CanShowWindow(window_name_, gui_name_)) {
        // No dialog window: the message box answers (it asks the answer source itself).
        long answer = options.escape_result;
        if (maker) maker->RunOnMain([&] { answer = urvo_cannot_open_dialog(options); }, true);
        else answer = urvo_cannot_open_dialog(options);
        state->Finish(answer);
        if (!app_modal) post_answer(answer, nullptr, false);
        return app_modal ? answer : 0;
    }
    const char* kind = type_ == uDialog::kWindowModalRequest ? uAnswerKind::kRequest : uAnswerKind::kAlert;
    bool no_wait = false;
    if (auto a = nws::AskAnswer(kind, options.message.CString(), &no_wait)) {
        const long answer = a->button ? a->button : options.escape_result;
        state->Finish(answer);
        if (!app_modal)
            post_answer(answer, type_ == uDialog::kWindowModalRequest ? a->text.c_str() : nullptr, false);
        return app_modal ? answer : 0;
    }
    // No answer came and waiting is ruled out. An application-modal alert would hold its caller,
    // so it ends with the escape result; a window-modal one may still open unless the process is
    // unattended.
    if (no_wait && (app_modal || g_unattended.load())) {
        state->Finish(options.escape_result);
        if (!app_modal) post_answer(options.escape_result, nullptr, false);
        return app_modal ? options.escape_result : 0;
    }
    // The main thread opens the window (every other window disabled for an application-modal
    // alert) while this thread waits for it.
    uWindowManager& manager = maker->WindowManager();
    maker->RunOnMain(
        [&] {
            if (app_modal) manager.OSEnableAllWindows(false);
            open_on_main(options, app_modal);
        },
        true);
    if (!app_modal) return 0;
    // If open_on_main fell back to the message box, the state is already finished and Wait returns
    // without running the loop.
    state->Wait();
    maker->RunOnMain([&manager] { manager.OSEnableAllWindows(true); }, true);
    return state->Answer();
}

// Runs on the main thread. Once the window is up the glass takes over reporting; before that,
// fallback finishes the state and, for a window-modal dialog, posts the answer.
void uDialog_nws::open_on_main(const uDialogOptions& options, bool app_modal) {
    uWindowMaker* maker = WindowMaker();
    auto fallback = [&] {
        const long answer = urvo_cannot_open_dialog(options);
        state_->Finish(answer);
        if (!app_modal) post_answer(answer, nullptr, false);
    };
    if (!maker || !maker->CanShowWindow(window_name_, gui_name_)) return fallback();
    uWindowManager& manager = maker->WindowManager();
    long parent_id = parent_id_;
    if (app_modal && !parent_id) parent_id = manager.OSGetForemostWindowID();
    if (parent_id)
        if (uWindow* parent = manager.WindowByID(parent_id)) parent->BringToFront();
    auto* glass = new uDialogGlass(purse_, observer_id_, state_);
    uWindow* window = maker->NewWindow(window_name_, gui_name_, nullptr, parent_id, false);
    if (!window || !window->Sash()) {
        yTraceNote("uDialog - %s could not be opened; the message box stands in\n", window_name_.CString());
        // No sash took the glass, so SetOwnerSash will not delete it and it has to be deleted by
        // hand.
        delete glass;
        return fallback();
    }
    window_id_.store(window->WindowID());
    uSash* sash = window->Sash();
    sash_id_.store(sash->SashID());
    sash->EmbedGlass(glass);
    // Comes before Show, so the window first appears with its titles and buttons in place.
    glass->Configure(dialog_id_, type_, options);
    window->Show(true);
    window->Focus_GoToFirst();
}

// The box has one button, or two when there is a cancel title; the other button, the checkbox and
// the text field have no place in it. Result 1 gives 1, and whatever else comes back gives 2.
long uDialog_nws::urvo_cannot_open_dialog(const uDialogOptions& options) {
    std::string text = uPatois::Default()->Lookup(options.message.CString());
    text += "\n\n";
    text += uPatois::Default()->Lookup(options.message2.CString());
    nws::Hwnd owner = 0;
    if (window_data_ && window_data_->window) owner = window_data_->window;
    const long r = nws::MessageBox(owner, text.c_str(), "Warning", options.cancel_title.IsEmpty() ? 1 : 2,
                                   options.message.CString());
    return r == 1 ? 1 : 2;
}

// ---- uDialogGlass ----

uDialogGlass::uDialogGlass(uPurse& purse, long observer_id, std::shared_ptr<uDialogState> state)
    : uWindowGlass(purse), observer_id_(observer_id), state_(std::move(state)), answer_(state_ ? state_->Answer() : 2) {}

uDialogGlass::~uDialogGlass() = default;

// Ties the glass's life to its sash: when the sash is taken away after having been set, WindowGone
// runs and the glass deletes itself. It must therefore be created with new, and nothing may touch
// it afterwards.
void uWindowGlass::SetOwnerSash(uSash* sash) {
    uGlass::SetOwnerSash(sash);
    if (sash) {
        had_sash_ = true;
        return;
    }
    // A null before the first sash is ignored, since the creator still owns the glass.
    if (!had_sash_) return;
    WindowGone();
    delete this;
}

// After a button, HandleCommand has already finished the state and the Finish here does nothing.
// If the window closed another way, answer_ is still the escape result and this call releases the
// waiter.
void uDialogGlass::WindowGone() {
    if (observer_id_)
        yObserverHandler::PostNotification(
            observer_id_,
            uDialog::BuildRecord(dialog_id_, long(what_), answer_.load(), has_text_ ? text_.CString() : nullptr,
                                 checked_.load()),
            0);
    if (state_) state_->Finish(answer_.load());
}

void uDialogGlass::set_title(const char* name, const yString& title, bool hide_when_empty) {
    uView* v = RootView() ? RootView()->ChildByName(name, true) : nullptr;
    if (!v) return;
    if (!title.IsEmpty()) {
        v->SetCString('titl', title.CString());
        if (hide_when_empty) v->SetVisibility(true);
        v->RecomputeMinMax();
    } else if (hide_when_empty) {
        v->SetVisibility(false);
        v->RecomputeMinMax();
    }
}

void uDialogGlass::Configure(long dialog_id, uint32_t type, const uDialogOptions& o) {
    dialog_id_ = dialog_id;
    type_ = type;
    escape_result_ = o.escape_result;
    default_result_ = o.default_result;
    what_ = o.what;
    help_command_ = o.help_command;
    // Set before the lock is tried, so that closing the window reports the escape result even if
    // the views could not be filled.
    answer_.store(o.escape_result);
    if (LockWrite() != 0) return;
    uRootView* root = RootView();
    auto find = [&](const char* name) { return root ? root->ChildByName(name, true) : nullptr; };
    if (uView* v = find("dialog_help_button"))
        if (!o.help_command.IsEmpty()) v->SetVisibility(true);
    set_title("dialog_msg", o.message, true);
    set_title("dialog_msg2", o.message2, true);
    if (uView* v = find("dialog_text")) {
        // A request shows its text field even with no initial text; an alert needs request_text
        // for it.
        if (!o.request_text.IsEmpty() || type == uDialog::kWindowModalRequest) {
            v->SetVisibility(true);
            v->SetCString('text', o.request_text.CString());
            v->TakeFocus(1);
        } else {
            v->SetVisibility(false);
        }
    }
    set_title("btn_ok", o.ok_title, true);
    set_title("btn_cancel", o.cancel_title, true);
    set_title("btn_other", o.other_title, true);
    set_title("cb_show_again", o.checkbox_title, true);
    // Showing, hiding and retitling changed what the flows contain, so they are laid out again
    // within their present frames.
    for (const char* flow : {"message_flow", "button_flow"})
        if (uView* v = find(flow)) v->Layout(v->Frame());
    UnlockWrite();
}

// 0 means the command is no answer, so an escape_result or default_result of 0 makes its command
// do nothing in HandleCommand.
long uDialogGlass::AnswerForCommand(const char* c) const {
    if (std::strcmp(c, "cmd_dialog_ok") == 0) return uDialog::kAnswerOK;
    if (std::strcmp(c, "cmd_dialog_cancel") == 0 || std::strcmp(c, "cmd_cancel") == 0) return uDialog::kAnswerCancel;
    if (std::strcmp(c, "cmd_dialog_other") == 0) return uDialog::kAnswerOther;
    if (std::strcmp(c, "cmd_dialog_escape") == 0) return escape_result_;
    if (std::strcmp(c, "cmd_dialog_default") == 0) return default_result_;
    return 0;
}

bool uDialogGlass::HandleCommand(const char* command) {
    if (!command) return true;
    if (std::strcmp(command, "cmd_dialog_checkbox") == 0) {
        if (LockRead() == 0) {
            uView* v = RootView() ? RootView()->ChildByName("cb_show_again", true) : nullptr;
            checked_.store(v && v->AsBool('valu', false));
            UnlockRead();
        }
        return true;
    }
    if (const long answer = AnswerForCommand(command)) {
        if (state_ && state_->Done()) return true;   // answered already; the window is closing
        // The text is copied before the close is triggered, because WindowGone posts text_ instead
        // of reading the view.
        if (LockRead() == 0) {
            uView* v = RootView() ? RootView()->ChildByName("dialog_text", true) : nullptr;
            text_ = v ? v->AsCString('text', "") : "";
            has_text_ = type_ == uDialog::kWindowModalRequest || (v && v->IsVisible(false));
            UnlockRead();
        }
        answer_.store(answer);
        if (state_) state_->Finish(answer);
        TriggerCloseWindow();
        return true;
    }
    if (std::strcmp(command, "cmd_dialog_help") == 0) {
        if (!help_command_.IsEmpty()) TriggerCommand(help_command_.CString());
        return true;
    }
    // If the help command triggered above comes back to this glass, returning false passes it on.
    if (!help_command_.IsEmpty() && std::strcmp(command, help_command_.CString()) == 0) return false;
    return true;
}
