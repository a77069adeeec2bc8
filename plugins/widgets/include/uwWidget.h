// uwWidget: the base of every widget of the plug-in: a uView with one "urvo::widget:std" child window
// (through uHWND) at its frame. The view record is the truth: the widget draws its attributes and
// writes them on user input.
//
// Threads and locks:
// - Attaching, moving, showing and ghosting run on any thread (the window system queues the child
//   window's operations). Input and painting run on the main thread.
// - Input writes under the view table's write lock (GUI_LockWrite) with the record's notifications
//   suspended, so one gesture gives one 'Rmod' (Gesture). No lock is held across a nested loop.
// - Painting reads the record under the read lock. The change hook invalidates from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "nws.h"
#include "uHWND.h"
#include "uView.h"
#include "uwText.h"

// A view's answer for the one interface it offers: 0 and iface, with a reference added, in *out;
// -1 and null for any other name.
template <class XI>
long uwAnswerInterface(XI* iface, const char* name, void** out) {
    if (name && !std::strcmp(name, XI::XID())) {
        if (out) {
            *out = iface;
            iface->AddRef();
        }
        return 0;
    }
    if (out) *out = nullptr;
    return -1;
}

class uwWidget : public uView, public uHWND {
public:
    // Private messages of the widget's window.
    enum : uint32_t {
        kMsgTakeFocus = nws::kMsgUser + 0x57,   // posted by TakeFocus off the main thread
        kMsgPopUp = nws::kMsgUser + 0x58,       // posted by a popup's PopUp off the main thread
    };
    enum : uintptr_t { kCaretTimer = 0x75774354 };

    uwWidget(uPurse& purse, const yRecord& element);
    ~uwWidget() override;

    // ---- uView ----
    void AttachToWindow() override;
    void DetachFromWindow() override;
    void SetFrame(const yRect& frame) override;
    void VisibilityChanged() override;
    void GhostedChanged() override;
    // Focusable kinds set the focus on their window (posted to it off the main thread): true.
    bool TakeFocus(long how) override;

    // ---- uHWND ----
    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override;

    // Whether the widget has the keyboard focus; hover and pressed looks (tests and the gallery).
    bool HasFocus() const { return focused_; }
    bool IsHover() const { return hover_; }
    // Times the title's layout was made or changed: painting again without a change makes none.
    long TextLayoutRebuilds() const { return text_.Rebuilds(); }
    // Whether the title as last drawn lost part of its text: cut short by an ellipsis or taller
    // than the widget.
    bool TitleCut() const;
    // Repaints (any thread).
    void Invalidate();
    // The widget's size class (1 tiny, 2 small, 3 regular) and font.
    long SizeClass() const { return GetWidgetSize(); }
    const PangoFontDescription* WidgetFont();
    // 'titl' through the localisation table (a text without an entry shows as it is).
    const char* Title() const;

    // Runs f under the write lock with the record's notifications suspended: one 'Rmod'.
    template <class F>
    void Gesture(F&& f) {
        const bool locked = GUI_LockWrite() == 0;
        SuspendNotifications();
        f();
        ResumeNotifications();
        if (locked) GUI_UnlockWrite();
    }
    // Writes the variable's value again with "notify always" (a missing 'cmd.' is left missing).
    void Touch(uint32_t id);

protected:
    // ---- what kinds give ----
    // Draws the widget into its client rectangle (0, 0, w, h) under the read lock.
    virtual void Draw(nws::DC& dc, const nws::Rect& client) = 0;
    // Whether a change of the variable is drawn (the change hook repaints).
    virtual bool Draws(uint32_t id) const;
    // Takes the focus when clicked (text fields, sliders); others only by Tab.
    virtual bool FocusOnClick() const { return false; }
    // Reached by Tab at all.
    virtual bool Focusable() const { return true; }
    // Input, main thread, never for a ghosted widget. Points in the widget's client coordinates.
    virtual void MouseDown(nws::Point, uint32_t keys, bool double_click) {}
    virtual void MouseMove(nws::Point, uint32_t keys) {}
    virtual void MouseUp(nws::Point, uint32_t keys) {}
    // True when taken; else the key goes on to the window (the key map).
    virtual bool KeyDown(uint32_t vk, uint32_t mods) { return false; }
    virtual void Char(char32_t) {}
    virtual void FocusChanged(bool focused) {}
    virtual void Timer(uintptr_t id) {}
    virtual bool Wheels() const { return false; }
    virtual void Wheel(int32_t delta) {}
    // Private messages of the kind (kMsgUser and above).
    virtual void Posted(uint32_t msg, uintptr_t w, intptr_t l) {}
    // The natural size: single-line height by the size class, width from the text.
    void calculate_os_widget_min_max(yRect* out) override;
    // Minimum width for the natural size (base: the title and padding).
    virtual int32_t natural_width();

    void variable_changing(uint32_t id, bool before, bool changed) override;

    bool pressed_ = false;   // the pressed look (follows the pointer in and out)
    bool tracking_ = false;  // a button press being tracked
    uwText text_;            // the title's layout

    // The picture 'icon' names for a state ('norm', 'over', 'down', 'dsbl', 'on..', 'off.'): a group of
    // "icons.xml" (a disabled state without its own picture is the normal one at the group's 'disA',
    // default 0.4), else a picture file of the resources (at 0.4 when disabled). Null without one.
    // Pictures are kept per widget until 'icon' changes. Main thread, under the read lock.
    const nws::Bitmap* Icon(uint32_t state, double* alpha);
    bool Inside(nws::Point p) const;
    // Own or inherited ghosting, read under the view table's lock (input handlers).
    bool ghosted_now();
    nws::Rect Client() const;

private:
    friend struct uwWidgetMessages;
    void paint(nws::Hwnd hwnd);
    void tab(bool forward);

    std::map<std::string, std::unique_ptr<nws::Bitmap>> icons_;
    std::string icon_;
    std::atomic<bool> hover_{false};
    std::atomic<bool> focused_{false};
};

// The messages every widget window answers alike (uwWidget and uwNative), after those of its kind;
// main thread. A key of a view not ghosted: Tab without Control moves the focus (tab(forward)), the
// kind's KeyDown takes the others. kMsgTakeFocus takes the focus. Private messages (kMsgUser and
// above) go to the kind's Posted. True when answered (with 0); false leaves the message to uHWND.
struct uwWidgetMessages {
    template <class View, class Tab>
    static bool Answer(View& view, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l, Tab&& tab) {
        switch (msg) {
        case nws::kMsgKeyDown: {
            if (view.ghosted_now()) return false;
            const uint32_t mods = KeyMods();
            if (w == nws::kVkTab && !(mods & nws::kMkControl)) {
                tab(!(mods & nws::kMkShift));
                return true;
            }
            return view.KeyDown(uint32_t(w), mods);
        }
        case uwWidget::kMsgTakeFocus:
            nws::SetFocus(hwnd);
            return true;
        default:
            if (msg < nws::kMsgUser) return false;
            view.Posted(msg, w, l);
            return true;
        }
    }
    // Control 1, shift 2, alt 4 as MK flags, from the key state (main thread).
    static uint32_t KeyMods();
};

// Holds the view table's lock for a scope (nothing when the view has no window).
class uwViewLock {
public:
    uwViewLock(uView& v, bool write) : v_(v), write_(write) { held_ = (write ? v.GUI_LockWrite() : v.GUI_LockRead()) == 0; }
    ~uwViewLock() {
        if (held_) write_ ? v_.GUI_UnlockWrite() : v_.GUI_UnlockRead();
    }
    uwViewLock(const uwViewLock&) = delete;
    uwViewLock& operator=(const uwViewLock&) = delete;

private:
    uView& v_;
    bool write_;
    bool held_;
};
