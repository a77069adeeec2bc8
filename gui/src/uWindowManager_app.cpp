// The window manager's side towards the application: the hand-over, the keyboard hook's modifier
// changes, application one-shots, the shared owner window, and what goes to every window.
#include <algorithm>

#include "nws.h"
#include "uApp.h"
#include "uHandOver.h"
#include "uSash.h"
#include "uWindow.h"
#include "uWindowManager.h"
#include "yTrace.h"

// Passes hand-over requests on to the application and answers -1 when there is none. The app
// pointer is borrowed, so deleting this object leaves the application alone. uHandOver gets a
// pointer to this object as its target, which is why the window manager keeps both and deletes
// this one last.
struct uWindowManager::HandOverToApp : uHandOverTarget {
    explicit HandOverToApp(uApp* a) : app(a) {}
    long OpenCommandLine(yRecord* command_line) override { return app ? app->OpenCommandLine(command_line) : -1; }
    long OpenDocument(const char* path) override { return app ? app->OpenDocument(path) : -1; }
    uApp* app;
};

// The delegated constructor runs first, so handler_ can be used in the body. A null app gives
// observer ID 0 and no observer.
uWindowManager::uWindowManager(uApp* app, uPurse& purse) : uWindowManager(purse, app ? app->ObserverID() : 0) {
    app_ = app;
    if (app_) handler_->AddObserver(app_);
}

// The order matters: hand_over_ goes before its target, since it holds a pointer to it. The
// one-shot list is swapped out under the lock, so the timers are killed without holding it.
void uWindowManager::release_app_side() {
    delete hand_over_;   // stops listening, releases the lock
    hand_over_ = nullptr;
    delete hand_over_target_;
    hand_over_target_ = nullptr;
    std::vector<AppOneShot> pending;
    {
        std::lock_guard<std::mutex> hold(one_shot_lock_);
        pending.swap(one_shots_);
    }
    if (nws::IsRunning() && nws::IsMainThread()) {
        for (const AppOneShot& o : pending) nws::KillThreadTimer(o.timer);
        if (shared_owner_) nws::DestroyWindow(shared_owner_);
    }
    shared_owner_ = 0;
    // The application is detached only while it still belongs to this manager's handler; an owner
    // set elsewhere is left alone.
    if (app_ && app_->Owner() == handler_.get()) app_->RemoveFromOwner();
}

// ---- application ----

bool uWindowManager::Cmd_Status(const char* command, bool& enabled, bool& checked) {
    return app_ && app_->Cmd_Status(command, enabled, checked);
}

void uWindowManager::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    if (app_) app_->Menu_RebuildItem(item, name, command);
}

void uWindowManager::Menu_Reload() {
    for (uWindow* w : windows_) w->Menu_Create();
}

void uWindowManager::Prefs_Changed(yRecord& prefs) {
    for (uWindow* w : windows_) w->Prefs_Changed(prefs);
}

void uWindowManager::SwitchLanguage(const char* language) {
    for (uWindow* w : windows_) w->SwitchLanguage(language);
}

void uWindowManager::ModifiersChanged(long modifiers) {
    if (modifiers == last_modifiers_) return;
    // Stored before the call, so a nested report of the same modifiers stops at the test above.
    last_modifiers_ = modifiers;
    if (app_) app_->ModifierKeysModified(modifiers);
}

// Returns the timer's number, or 0 when there is no application, the caller is off the main thread
// or no timer could be set. A negative delay counts as 0, so -5 becomes 0.
uint32_t uWindowManager::StartOneShotForApp(long value, long ms) {
    if (!app_ || !nws::IsMainThread()) return 0;
    const uint32_t timer = nws::SetThreadTimer(uint32_t(std::max(ms, 0L)), &uWindowManager::app_one_shot_fired, this);
    if (!timer) return 0;
    std::lock_guard<std::mutex> hold(one_shot_lock_);
    one_shots_.push_back(AppOneShot{timer, value});
    return timer;
}

long uWindowManager::PendingAppOneShots() {
    std::lock_guard<std::mutex> hold(one_shot_lock_);
    return long(one_shots_.size());
}

// The timer number is the key into one_shots_. Taking the entry out under the lock means a value
// is delivered at most once; a timer with no entry is just killed.
void uWindowManager::app_one_shot_fired(uint32_t timer, void* user) {
    auto* self = static_cast<uWindowManager*>(user);
    bool found = false;
    long value = 0;
    {
        std::lock_guard<std::mutex> hold(self->one_shot_lock_);
        auto it = std::find_if(self->one_shots_.begin(), self->one_shots_.end(),
                               [&](const AppOneShot& o) { return o.timer == timer; });
        if (it != self->one_shots_.end()) {
            value = it->value;
            self->one_shots_.erase(it);
            found = true;
        }
    }
    nws::KillThreadTimer(timer);   // thread timers repeat
    // Called after the lock is released, because OneShot_Fire may start another one-shot, which
    // takes the same non-recursive mutex.
    if (found && self->app_) self->app_->OneShot_Fire(value);
}

// Creates the window on the first call from the main thread and returns the same one afterwards.
// Other threads get what exists so far, possibly 0. After a failure the handle stays 0, so the
// next call tries again.
uint32_t uWindowManager::SharedOwner() {
    if (shared_owner_ || !nws::IsMainThread()) return shared_owner_;
    // Without a surface of its own: on X11 the client leader groups the windows, as it always did.
    static const char* const kClass = "urvo::owner";
    nws::ClassInfo info;
    info.name = kClass;
    info.proc = &nws::DefWindowProc;
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = kClass;
    p.rect = nws::Rect{-100, -100, 10, 10};
    p.parent_or_owner = nws::kHwndMessage;
    shared_owner_ = nws::CreateWindow(p);
    if (!shared_owner_) yTraceNote("uWindowManager - no shared owner window\n");
    return shared_owner_;
}

// ---- hand-over ----

long uWindowManager::HandOver_Acquire(const char* folder) {
    // Built once; later calls reuse the same object, including one that came in through
    // HandOver_Adopt.
    if (!hand_over_) {
        hand_over_target_ = new HandOverToApp(app_);
        hand_over_ = new uHandOver(hand_over_target_);
    }
    return hand_over_->Acquire(folder);
}

long uWindowManager::HandOver_Listen() { return hand_over_ ? hand_over_->Listen() : -1; }

// Takes ownership of hand_over and points it at this manager's target. Passing the current object
// again must return early, or the delete below would destroy the very object being adopted.
void uWindowManager::HandOver_Adopt(uHandOver* hand_over) {
    if (!hand_over || hand_over == hand_over_) return;
    delete hand_over_;
    if (!hand_over_target_) hand_over_target_ = new HandOverToApp(app_);
    hand_over_ = hand_over;
    hand_over_->SetTarget(hand_over_target_);
}
