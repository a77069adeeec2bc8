// Automation interfaces of the application (the window manager), its windows and their views.
// Other programs reach them over the session bus (uHieroBus.h); the conduit each owner holds
// carries what stands for it there.
//
// Threads and locks: the view and window operations take the window's GUI write lock themselves
// (the view table's lock, see uView.h); callers must not hold another window's view-table lock.
#pragma once
#include <cstdint>
#include <string>

#include "yString.h"

class uView;
class uWindow;
class yRecord;

class uHiero_BusServer;

// Made by its owner on first use, deleted with it. It carries what stands for its owner on the
// session bus: a view's object number (its path), the application's bus server.
class uHiero_OSConduit {
public:
    uHiero_OSConduit() = default;
    // Any thread: a view's object mapping is dropped at once (uHieroBus.h); the server is closed.
    ~uHiero_OSConduit();
    uHiero_OSConduit(const uHiero_OSConduit&) = delete;
    uHiero_OSConduit& operator=(const uHiero_OSConduit&) = delete;

    // The number of the view's bus object; 0 until published. Under the view's GUI lock.
    uint64_t BusNumber() const { return bus_number_; }
    void SetBusNumber(uint64_t number) { bus_number_ = number; }
    // The application's server (owned); null while automation is off.
    uHiero_BusServer* Server() { return server_; }
    void SetServer(uHiero_BusServer* server);

private:
    uint64_t bus_number_ = 0;
    uHiero_BusServer* server_ = nullptr;
};

// Whether the calling thread runs a command that automation asked for: its route (the window,
// its parents, the application) runs inside the call, so the glasses and the application can tell
// it from the operator's. A Scope marks the commands run while it lives.
class uHiero_Command {
public:
    static bool FromAutomation();
    // A command automation asked for that its handler would not carry out: why, in words, which
    // the caller is answered in place of success (the innermost scope keeps the first reason).
    // Outside a scope nothing happens.
    static void Refuse(const char* why);
    // A command automation asked for that was carried out but did not do what it was asked (a
    // recording that could not start or stop whole): why, in words; answered as a failure, not a
    // refusal. Empty words say only that it failed.
    static void Fail(const char* words);
    // A command automation asked for whose outcome comes later, off the calling thread (an output
    // waiting on its server): the caller is answered when Answer is given the ticket, rather than
    // when the handler returns. The ticket, or 0 outside a scope (nobody to answer).
    static uint64_t Defer();
    // Any thread: the outcome of a deferred command: done (failed false), or failed in words.
    // A ticket nobody waits for any more is let go.
    static void Answer(uint64_t ticket, bool failed, const char* words);
    // The server's side: the outcome given to the ticket, taken once; false while none was given.
    static bool TakeAnswer(uint64_t ticket, bool& failed, std::string& words);
    // The server's side: the ticket's caller is gone (an answer given later is dropped).
    static void Forget(uint64_t ticket);
    // The server's side: a descriptor that turns readable when an outcome was given (an eventfd,
    // made on first use); -1 when none could be made.
    static int AnswerFd();
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        // Why a command run in this scope was refused or failed; empty when neither.
        const yString& Refusal() const { return refusal_; }
        // Whether that reason is a failure (Fail) rather than a refusal (Refuse).
        bool Failed() const { return failed_; }
        // The ticket of a command run in this scope whose answer comes later (Defer); 0 when none.
        uint64_t Deferred() const { return deferred_; }

    private:
        friend class uHiero_Command;
        Scope* outer_;
        yString refusal_;
        bool failed_ = false;
        uint64_t deferred_ = 0;
    };
};

// The documents the application lists to automation ("name", "path", "modified"). Main thread.
class uHiero_DocumentSource {
public:
    virtual ~uHiero_DocumentSource() = default;
    // The stable id (above 0) of the document at index in opening order; -1 past the end.
    virtual long Hiero_DocumentByIndex(long index, long& id) = 0;
    // -1 for an unknown property, -2 when no document has that id (any more).
    virtual long Hiero_DocumentGet(long id, const char* property, yString& value) = 0;
};

// A view (slots 1-6 of uView).
class uHiero_UrvoView {
public:
    virtual ~uHiero_UrvoView() = default;
    virtual uHiero_OSConduit* Hiero_OSConduit() = 0;
    // The named variable as text (empty when missing); 0.
    virtual long Hiero_Get(yString* value, const char* name) = 0;
    // -1 for a null name; else the old text, then the variable set from the text by its shape
    // (notifying always); 0.
    virtual long Hiero_Set(yString* old_value, const char* name, const char* text) = 0;
    virtual long Hiero_Parent(uView** out) = 0;
    // Deep search by 'name'.
    virtual long Hiero_ChildByName(uView** out, const char* name) = 0;
    virtual long Hiero_ChildByIndex(uView** out, long index) = 0;
};

// A window (slots 1-6 of the window's automation side).
class uHiero_UrvoWindow {
public:
    virtual ~uHiero_UrvoWindow() = default;
    virtual uHiero_OSConduit* Hiero_OSConduit() = 0;
    // "width", "height", "title"; other properties -1.
    virtual long Hiero_Get(yString* value, const char* property) = 0;
    virtual long Hiero_Set(yString* old_value, const char* property, const char* value) = 0;
    // Deep search from the root view under the view-table write lock: 0 or -1.
    virtual long Hiero_FindView(uView** out, const char* name) = 0;
    virtual void SetWindowTitle(const yString& title) = 0;
    virtual void WindowTitle(yString* title) = 0;
};

// The application (slots 1-9 of the window manager).
class uHiero_UrvoApp {
public:
    virtual ~uHiero_UrvoApp() = default;
    virtual uHiero_OSConduit* Hiero_OSConduit() = 0;
    virtual long Hiero_Get(yString* value, const char* property) = 0;
    virtual long Hiero_Set(yString* old_value, const char* property, const char* value) = 0;
    // The first window of the list (the name is not used); -1 without windows.
    virtual long Hiero_FindWindow(uWindow** out, const char* name) = 0;
    virtual long Hiero_WindowCount(long& count) = 0;
    // Null beyond the last window.
    virtual long Hiero_WindowByIndex(uWindow** out, long index) = 0;
    // The window's position by id; -1 and 0 when absent.
    virtual long Hiero_IndexForWindow(uWindow& window, long& index) = 0;
    // The record's 'cmd.' in the window with its 'wnID'.
    virtual long Hiero_ExecuteCommand(yRecord& command) = 0;
    // The application's HandleCommand; "cmd_quit" that it declines starts a quit.
    virtual long Hiero_ExecuteAppCommand(const char* command) = 0;
};
