// uWinUserData: the record a window's user-data word points at, tying a native window to its
// framework object. Only a record whose first word is 'uwUD' (and, when a kind is asked for,
// whose second word matches) is trusted; any other user data is ignored.
// Main thread only.
#pragma once
#include "nws.h"

#include <cstdint>

class uHWND;

class uWinUserData {
public:
    static constexpr uint32_t kMagic = 'uwUD';
    static constexpr uint32_t kKindWindow = 'uWMg';   // top-level windows of the window manager
    static constexpr uint32_t kKindControl = 'ctrl';  // controls of uHWND
    // Redirect flags.
    static constexpr uint32_t kRedirectNotify = 1;    // notifications from this control come back to it
    static constexpr uint32_t kRedirectScroll = 2;    // scroll messages naming this window go to it

    // The window's record, or null (no record, a foreign word, or another kind when kind != 0).
    static uWinUserData* GetData(nws::Hwnd hwnd, unsigned long kind);
    // Takes the record out of *data (detaching it) and deletes it when asked.
    static void ReturnData(uWinUserData** data, bool del);

    // Attaches to the window when one is given (see On).
    uWinUserData(unsigned long kind, nws::Hwnd hwnd, nws::WndProc proc);
    ~uWinUserData();
    uWinUserData(const uWinUserData&) = delete;
    uWinUserData& operator=(const uWinUserData&) = delete;

    // -1 when the window already carries user data; else stores this record as the window's word
    // and, when proc is given, installs it, keeping the previous procedure.
    long On(nws::Hwnd hwnd, nws::WndProc proc);
    // Restores the previous procedure and clears the word.
    void Off();
    void RedirectFlags(unsigned long flags) { redirect_ = uint32_t(flags); }
    unsigned long GetRedirectFlags() const { return redirect_; }
    bool RedirectsMessage(uint32_t msg) const;
    // The previous procedure when this record is of the kind (0: any), else null.
    nws::WndProc OldWndProc(unsigned long kind) const;
    // The previous procedure, or the default one.
    intptr_t CallOldProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l);
    // Sends notifications and scroll messages on to the window that asked for them; true with
    // *result set when the message was redirected.
    static bool TryRedirection(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l, intptr_t* result);

    uint32_t Kind() const { return kind_; }
    nws::Hwnd Window() const { return hwnd_; }
    void* Owner() const { return owner_; }
    void SetOwner(void* owner) { owner_ = owner; }
    void* TopWindow() const { return top_window_; }
    void SetTopWindow(void* window) { top_window_ = window; }
    // Fills in the class procedure as the previous one when the window was made subclassed.
    void SetOldProc(nws::WndProc proc) { old_proc_ = proc; }
    // The record made before its window exists (controls created from any thread).
    void SetWindow(nws::Hwnd hwnd) { hwnd_ = hwnd; }

private:
    // First word: the magic, so a foreign word is told apart by reading it.
    uint32_t magic_ = kMagic;
    uint32_t kind_;
    nws::Hwnd hwnd_ = 0;
    nws::WndProc old_proc_ = nullptr;
    uint32_t redirect_ = 0;
    void* owner_ = nullptr;
    void* top_window_ = nullptr;   // 'uWMg': the uWindow_nws
    bool attached_ = false;
};

// A 'ctrl' record for a control of a uHWND.
uWinUserData* uwHWND_Data(uHWND* control);
