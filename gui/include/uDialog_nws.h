// uDialog_nws: alerts and requests as framework windows ("dialog_alert"/"gui_alert",
// "dialog_request"/"gui_request") opened through the window maker, with a uDialogGlass that turns
// their commands into an answer. uDialogState: one dialog's answer and done signal.
//
// Modes: an application-modal alert disables every window and runs the modal loop (main thread)
// or waits on its state's signal (other threads) until the glass answers; window-modal starts show
// their window and return at once, the answer travelling as 'DlgW' to the observer. Every dialog
// has its own state, so nested dialogs never share an answer. Before waiting, a dialog asks the
// answer source ("alert", "request"); headless without an answer an application-modal alert gives
// its escape result, a window-modal start shows its window all the same (it does not wait) unless
// the run is unattended (`SetUnattended`: a headless program, where nobody could answer), when it
// too answers its escape result at once.
// A dialog whose window cannot be made gives way to the core message box, which answers through
// the answer source or the user; window-modal starts still post 'DlgW' then.
//
// Threads: any thread may start a dialog; windows are made, shown and closed on the main thread
// (the dialog windows run on the "main" handler). No view-table lock may be held by a waiting
// thread. The maker pointer is atomic; the modal stack is under a leaf mutex.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "uDialog.h"
#include "uDialogOptions.h"
#include "uSash.h"
#include "uSashDialogs.h"
#include "yString.h"

class uPurse;
struct uOSData;
class uWindow;
class uWindowMaker;
class ySignal;

// One dialog's answer. Finish is done once: later calls change nothing.
class uDialogState {
public:
    explicit uDialogState(long escape_result);
    ~uDialogState();
    uDialogState(const uDialogState&) = delete;
    uDialogState& operator=(const uDialogState&) = delete;

    // Records the answer (first call only) and wakes every waiter; false when already done.
    bool Finish(long answer);
    bool Done() const { return done_.load(std::memory_order_acquire); }
    long Answer() const { return answer_.load(std::memory_order_acquire); }
    // Main thread: runs the window manager's modal loop (with nested drains) until done (headless:
    // what is queued, then the escape answer); other threads: waits on the signal. The glasses that
    // finish run on the main thread. 0, or -1 when the loop ended by a quit (re-posted).
    long Wait();

private:
    std::atomic<bool> done_{false};
    bool loop_done_ = false;   // main thread: the modal loop's flag
    std::atomic<long> answer_;
    std::unique_ptr<ySignal> signal_;
};

class uDialog_nws : public uDialog_api {
public:
    // parent_window_id 0: no parent; observer_id 0: no answer record.
    uDialog_nws(uPurse& purse, long parent_window_id, uOSData* window_data, long observer_id);
    ~uDialog_nws() override;

    // The sash's factory (uDialog_api::SetFactory).
    static uDialog_api* Factory(uPurse& purse, long parent_window_id, uOSData* window_data, long observer_id);
    // The maker dialogs open their windows with (null: the message box stands in). Any thread.
    static void SetWindowManagerForDialogs(uWindowMaker* maker);
    static uWindowMaker* WindowMaker();
    static void Startup() { SetWindowManagerForDialogs(nullptr); }
    static void Shutdown() { SetWindowManagerForDialogs(nullptr); }
    // A one-call application-modal alert: the button.
    static long AppModalAlert(uPurse& purse, const uDialogOptions& options, long observer_id);
    // Application-modal loops running now (nested ones counted).
    static long ModalDepth();
    // Headless with nobody to answer: window-modal dialogs without an answer from the answer
    // source answer their escape result at once instead of showing a window that waits.
    static void SetUnattended(bool unattended);
    static bool IsUnattended();

    // ---- uDialog_api ----
    long DialogID() override { return dialog_id_; }
    long Configure(uint32_t type, const uDialogOptions& options) override;
    long Start() override;
    long RunModal() override { return AppModalAlert(options_); }
    // Closes the dialog's window when it is still open (its answer is then the escape result).
    void Close() override;

    long AppModalAlert(const uDialogOptions& options);
    long DialogType() const { return type_; }
    long WindowModalAlert_Start(const uDialogOptions& options);
    long WindowModalAlert_Cancel(long) { return -1; }
    long WindowModalAlert_Finish() { return 0; }
    long WindowModalRequest_Start(const uDialogOptions& options);
    long WindowModalRequest_Cancel(long) { return -1; }
    long WindowModalRequest_Finish() { return 0; }

    // The dialog's window while it is open (main thread; tests).
    uWindow* Window();
    std::shared_ptr<uDialogState> State() const { return state_; }

protected:
    long urvo_do_dialog(const uDialogOptions& options, bool app_modal);
    // The core message box: 1 for OK, else 2.
    long urvo_cannot_open_dialog(const uDialogOptions& options);

private:
    // Main thread: opens, configures and shows the window, or answers by the message box.
    void open_on_main(const uDialogOptions& options, bool app_modal);
    void post_answer(long answer, const char* text, bool checked);

    uPurse& purse_;
    const long parent_id_;
    uOSData* window_data_;
    const long observer_id_;
    const long dialog_id_;
    uint32_t type_ = 0;
    yString window_name_, gui_name_;
    uDialogOptions options_;
    std::shared_ptr<uDialogState> state_;
    std::atomic<long> sash_id_{0};
    std::atomic<long> window_id_{0};
};

// A glass that lives as long as its window: when its sash goes (the window closed, whichever way),
// WindowGone runs and the glass deletes itself.
class uWindowGlass : public uGlass {
public:
    using uGlass::uGlass;
    void SetOwnerSash(uSash* sash) final;

protected:
    virtual void WindowGone() = 0;

private:
    bool had_sash_ = false;
};

// The glass of an alert or request window. It deletes itself when its sash goes (the window
// closed), posting the answer record first.
class uDialogGlass : public uWindowGlass {
public:
    uDialogGlass(uPurse& purse, long observer_id, std::shared_ptr<uDialogState> state);
    ~uDialogGlass() override;

    void Configure(long dialog_id, uint32_t type, const uDialogOptions& options);
    void Setup() override {}
    bool HandleCommand(const char* command) override;

    long Answer() const { return answer_; }
    bool Checked() const { return checked_; }

    // The command's answer: 1, 2, 4, the escape or default result; 0 for other commands.
    long AnswerForCommand(const char* command) const;

protected:
    // Posts the answer and wakes the waiters.
    void WindowGone() override;

private:
    void set_title(const char* view, const yString& title, bool hide_when_empty);

    const long observer_id_;
    std::shared_ptr<uDialogState> state_;
    std::atomic<bool> checked_{false};
    yString text_;
    bool has_text_ = false;
    std::atomic<long> answer_;
    long default_result_ = 1, escape_result_ = 2;
    long dialog_id_ = 0;
    uint32_t what_ = 0;
    uint32_t type_ = 0;
    yString help_command_;
};
