/*
 * Ties a C++ record to a native window through the window's user-data word and passes notify and
 * scroll messages on to the control they came from. On stores the record and may replace the
 * window procedure, Off undoes both, and GetData gets the record back from a handle.
 * TryRedirection relies on that lookup to read the sending control's redirect flags. The drain
 * nesting counter kept here is a plain variable without locking.
 */
#include "uWinUserData.h"

#include "uDrainNesting.h"
#include "uHWND.h"

#include <cstring>

namespace {
long g_drain_nesting = 0;   // main thread
}

void uDrainNesting::Raise() { ++g_drain_nesting; }
void uDrainNesting::Lower() {
    if (g_drain_nesting > 0) --g_drain_nesting;
}
long uDrainNesting::Level() { return g_drain_nesting; }

uWinUserData* uWinUserData::GetData(nws::Hwnd hwnd, unsigned long kind) {
    void* word = nws::GetUserData(hwnd);
    if (!word) return nullptr;
    // The word may point to another type, since uWindow_nws stores itself there too. The leading
    // bytes are therefore compared with kMagic before the cast, which needs the magic at the start
    // of the object.
    uint32_t magic;
    std::memcpy(&magic, word, sizeof magic);
    if (magic != kMagic) return nullptr;
    auto* data = static_cast<uWinUserData*>(word);
    // Kind 0 accepts a record of any kind.
    if (kind && data->kind_ != kind) return nullptr;
    return data;
}

void uWinUserData::ReturnData(uWinUserData** data, bool del) {
    if (!data || !*data) return;
    uWinUserData* d = *data;
    *data = nullptr;
    d->Off();
    if (del) delete d;
}

uWinUserData::uWinUserData(unsigned long kind, nws::Hwnd hwnd, nws::WndProc proc) : kind_(uint32_t(kind)) {
    if (hwnd) On(hwnd, proc);
}

uWinUserData::~uWinUserData() {
    Off();
    magic_ = 0;
}

long uWinUserData::On(nws::Hwnd hwnd, nws::WndProc proc) {
    // A window carries one record at most: if the word is already set, even to this record, On
    // fails with -1.
    if (!nws::IsWindow(hwnd) || nws::GetUserData(hwnd)) return -1;
    hwnd_ = hwnd;
    nws::SetUserData(hwnd, this);
    if (proc) old_proc_ = nws::SetWindowProc(hwnd, proc);
    attached_ = true;
    return 0;
}

void uWinUserData::Off() {
    if (!hwnd_ || !nws::IsMainThread()) return;
    // The comparison leaves a record that someone else installed untouched. A second Off finds the
    // word cleared and changes nothing.
    if (nws::IsWindow(hwnd_) && nws::GetUserData(hwnd_) == this) {
        if (old_proc_) nws::SetWindowProc(hwnd_, old_proc_);
        nws::SetUserData(hwnd_, nullptr);
    }
    attached_ = false;
}

bool uWinUserData::RedirectsMessage(uint32_t msg) const {
    if (msg == nws::kMsgNotify) return redirect_ & kRedirectNotify;
    if (msg == nws::kMsgHScroll || msg == nws::kMsgVScroll) return redirect_ & kRedirectScroll;
    return false;
}

nws::WndProc uWinUserData::OldWndProc(unsigned long kind) const {
    return !kind || kind == kind_ ? old_proc_ : nullptr;
}

intptr_t uWinUserData::CallOldProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    return nws::CallWindowProc(old_proc_, hwnd, msg, w, l);
}

bool uWinUserData::TryRedirection(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l, intptr_t* result) {
    nws::Hwnd target = 0;
    if (msg == nws::kMsgNotify && l) {
        auto* hdr = reinterpret_cast<const nws::NotifyHeader*>(l);
        // When the control itself gets the message, from equals hwnd. Without this test
        // SendMessage would deliver it to the same window again.
        if (hdr->from != hwnd) {
            uWinUserData* d = GetData(hdr->from, 0);
            if (d && d->RedirectsMessage(msg)) target = hdr->from;
        }
    } else if ((msg == nws::kMsgHScroll || msg == nws::kMsgVScroll) && l) {
        nws::Hwnd bar = nws::Hwnd(l);
        if (bar != hwnd && nws::IsWindow(bar)) {
            // The bar's record may ask for its messages to go to its owner window instead.
            uWinUserData* d = GetData(bar, 0);
            if (d && d->RedirectsMessage(msg)) target = bar;
        }
    }
    if (!target) return false;
    intptr_t r = nws::SendMessage(target, msg, w, l);
    if (result) *result = r;
    return true;
}

uWinUserData* uwHWND_Data(uHWND* control) {
    // With a zero handle the constructor skips On, so the record starts unattached.
    auto* d = new uWinUserData(uWinUserData::kKindControl, 0, nullptr);
    d->SetOwner(control);
    if (control) d->RedirectFlags(control->HWND_redirect_flags());
    return d;
}
