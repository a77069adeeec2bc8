// uHWND: a native child control owned by a view. Rectangles are in the client coordinates of the
// top window (inclusive yRect); the control is subclassed with a 'ctrl' uWinUserData record.
// Creation, moving, showing, ghosting and retitling may run on any thread (the window system
// queues them); everything else runs on the main thread.
#pragma once
#include "nws.h"
#include "yRect.h"

#include <cstdint>

class uDragSource;
class uWinUserData;

class uHWND {
public:
    enum : unsigned long { kNoErase = 1, kNoMouse = 2 };   // option bits

    uHWND();
    virtual ~uHWND();
    uHWND(const uHWND&) = delete;
    uHWND& operator=(const uHWND&) = delete;

    // slot order after the destructor
    virtual intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l);
    virtual void all_subclass_off();
    virtual long dropdown_height() { return 0; }
    virtual long HWND_redirect_flags() { return 0; }
    virtual void HWND_MouseDown(long x, long y);
    virtual void HWND_ContextMenu(long, long) {}
    virtual void HWND_MouseDoubleClick(long, long) {}
    virtual void HWND_MouseMove(long x, long y);
    virtual void HWND_MouseUp(long, long, bool) {}
    virtual long HWND_DragInfo(uDragSource** source, long* value);

    // Once; the rectangle in the top window's client coordinates. 0 or -1.
    long DoCreateWindow(const char* cls, unsigned long ex_style, unsigned long style, nws::Hwnd parent,
                        const yRect& rect, const char* title);
    void DoMoveWindow(const yRect& rect, bool repaint);
    void DoDestroyWindow();
    void SetTopGDI(nws::Hwnd top) { top_ = top; }
    nws::Hwnd GetHWND() const { return hwnd_; }
    nws::Hwnd GetParentHWND() const { return parent_; }
    void HWND_SetOptions(unsigned long options) { options_ = options; }
    unsigned long HWND_Options() const { return options_; }
    bool HWND_IsVisible() const { return visible_; }
    void HWND_SetVisible(bool visible);
    bool HWND_IsGhosted() const { return ghosted_; }
    void HWND_SetGhosted(bool ghosted);
    void ResetWindowTitle(const char* title);
    // From the top window's coordinates to the control's own.
    void HWND_UrvoToLocal(yRect& rect) const;
    long subclass_on(nws::Hwnd hwnd, long redirect_flags);
    void subclass_off(nws::Hwnd hwnd);

    long CaptureDepth() const { return capture_depth_; }
    const yRect& Rect() const { return rect_; }
    const yPoint& PressPoint() const { return press_; }

    // Registers "urvo::widget:std" (arrow cursor, button-face background, default procedure) when
    // it is not yet registered; main thread.
    static void EnsureWidgetClass();
    // The inclusive rectangle as the window system's (one place for the conversion).
    static nws::Rect ToNws(const yRect& r) { return nws::Rect{r.left, r.top, int32_t(r.Width()), int32_t(r.Height())}; }
    static yRect FromNws(const nws::Rect& r) { return yRect(r.x, r.y, long(r.x) + r.w - 1, long(r.y) + r.h - 1); }

private:
    static intptr_t StaticWindowProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l);
    void urvo_to_local(yRect& rect) const;
    nws::Point urvo_to_screen(const yPoint& p) const;

    nws::Hwnd hwnd_ = 0;
    nws::Hwnd top_ = 0;
    nws::Hwnd parent_ = 0;
    unsigned long options_ = 0;
    yPoint press_;
    yRect rect_;
    long capture_depth_ = 0;
    bool visible_ = true;
    bool ghosted_ = false;
    bool dragging_ = false;
    uWinUserData* record_ = nullptr;
};
