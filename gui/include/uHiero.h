// Automation interfaces of the application (the window manager), its windows and their views.
// In-process only: nothing offers them to other programs, and the conduit each owner holds is an
// empty object that stands where an outside dispatch object would be registered.
//
// Threads and locks: the view and window operations take the window's GUI write lock themselves
// (the view table's lock, see uView.h); callers must not hold another window's view-table lock.
#pragma once
#include "yString.h"

class uView;
class uWindow;
class yRecord;

// Made by its owner on first use, deleted with it.
class uHiero_OSConduit {
public:
    uHiero_OSConduit() = default;
    uHiero_OSConduit(const uHiero_OSConduit&) = delete;
    uHiero_OSConduit& operator=(const uHiero_OSConduit&) = delete;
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
