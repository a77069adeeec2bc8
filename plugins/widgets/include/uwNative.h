// uwNative<Base>: the native part of a widget whose view class comes from the framework (uGridFlow_pi,
// uGridList_pi, uTabView_pi): one "urvo::widget:std" child window at the view's frame, made before
// the view's children are attached (so theirs lie above it), moved, shown and enabled with the view.
// It does for these kinds what uwWidget does for the others.
//
// Threads and locks: attaching, moving, showing and ghosting on any thread (the window system queues
// the window's operations); input and painting on the main thread. Paint holds the view table's read
// lock; input writes under the write lock with the record's notifications suspended (Gesture). No
// lock is held across a nested loop (a context menu, a drag).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "nws.h"
#include "uHWND.h"
#include "uView.h"
#include "uwWidget.h"

namespace uwNativeHelp {
// The part of the window's client rectangle its ancestors leave visible (window coordinates).
nws::Rect VisibleClient(nws::Hwnd hwnd);
nws::Rect Intersect(const nws::Rect& a, const nws::Rect& b);
}  // namespace uwNativeHelp

template <class Base>
class uwNative : public Base, public uHWND {
public:
    uwNative(uPurse& purse, const yRecord& element) : Base(purse, element) { HWND_SetOptions(kNoErase); }
    ~uwNative() override { DoDestroyWindow(); }

    void AttachToWindow() override {
        make_window();
        Base::AttachToWindow();
    }
    void DetachFromWindow() override {
        Base::DetachFromWindow();
        DoDestroyWindow();
    }
    void SetFrame(const yRect& frame) override {
        Base::SetFrame(frame);
        if (GetHWND()) DoMoveWindow(this->Frame(), true);
        Invalidate();
    }
    void VisibilityChanged() override {
        Base::VisibilityChanged();
        HWND_SetVisible(this->IsVisible(true));
    }
    void GhostedChanged() override {
        Base::GhostedChanged();
        HWND_SetGhosted(this->IsGhosted(true));
        Invalidate();
    }
    bool TakeFocus(long) override {
        if (!GetHWND()) return false;
        if (nws::IsMainThread()) nws::SetFocus(GetHWND());
        else nws::PostMessage(GetHWND(), uwWidget::kMsgTakeFocus, 0, 0);
        return true;
    }

    // Repaints (any thread).
    void Invalidate() {
        if (nws::Hwnd h = GetHWND()) nws::InvalidateRect(h, nullptr, false);
    }
    bool HasFocus() const { return focused_; }
    // Runs f under the write lock with the record's notifications suspended: one 'Rmod'.
    template <class F>
    void Gesture(F&& f) {
        const bool locked = this->GUI_LockWrite() == 0;
        this->SuspendNotifications();
        f();
        this->ResumeNotifications();
        if (locked) this->GUI_UnlockWrite();
    }

    intptr_t WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) override {
        const nws::Point pt = nws::PointFromParam(l);
        switch (msg) {
        case nws::kMsgPaint: {
            BeforePaint();
            uwViewLock lock(*this, false);
            nws::PaintStruct ps;
            nws::DC& dc = nws::BeginPaint(hwnd, ps);
            const nws::Rect clip = uwNativeHelp::Intersect(ps.paint, uwNativeHelp::VisibleClient(hwnd));
            if (dc.Valid() && !clip.Empty()) Paint(dc, clip);
            nws::EndPaint(hwnd, ps);
            return 0;
        }
        case nws::kMsgLButtonDown:
        case nws::kMsgLButtonDblClk:
            if (ghosted_now()) return 0;
            nws::SetFocus(hwnd);
            MouseDown(pt, uint32_t(w), msg == nws::kMsgLButtonDblClk);
            break;   // the base tracks the press (capture, a drag)
        case nws::kMsgLButtonUp:
            if (!ghosted_now()) MouseUp(pt, uint32_t(w));
            break;
        case nws::kMsgRButtonDown:
            if (ghosted_now()) return 0;
            nws::SetFocus(hwnd);
            ContextClick(pt, uint32_t(w));
            return 0;
        case nws::kMsgSetFocus:
            focused_ = true;
            Invalidate();
            return 0;
        case nws::kMsgKillFocus:
            focused_ = false;
            Invalidate();
            return 0;
        case nws::kMsgMouseWheel:
            if (!ghosted_now() && Wheel(nws::WheelDelta(w))) return 0;
            break;   // on to the parent (a scroll view's clip window)
        default:
            break;
        }
        if (uwWidgetMessages::Answer(*this, hwnd, msg, w, l, [this](bool forward) { this->AdvanceFocus(forward); }))
            return 0;
        return uHWND::WindowProc(previous, hwnd, msg, w, l);
    }

protected:
    friend struct uwWidgetMessages;
    // Draws the part of the client rectangle in clip (window coordinates), under the read lock.
    virtual void Paint(nws::DC& dc, const nws::Rect& clip) = 0;
    // On the main thread before the read lock is taken for painting.
    virtual void BeforePaint() {}
    // Input, main thread, never for a ghosted view. Points in the window's client coordinates.
    virtual void MouseDown(nws::Point, uint32_t keys, bool double_click) {}
    virtual void MouseUp(nws::Point, uint32_t keys) {}
    virtual void ContextClick(nws::Point, uint32_t keys) {}
    virtual bool KeyDown(uint32_t vk, uint32_t mods) { return false; }
    virtual bool Wheel(int32_t delta) { return false; }
    virtual void Posted(uint32_t msg, uintptr_t w, intptr_t l) {}
    // After the window was made (any thread).
    virtual void WindowMade() {}

    bool ghosted_now() {
        uwViewLock lock(*this, false);
        return this->IsGhosted(true);
    }
    nws::Rect ClientRect() const { return nws::Rect{0, 0, int32_t(this->Width()), int32_t(this->Height())}; }

private:
    void make_window() {
        uOSData parent;
        if (GetHWND() || this->GetOSData_Parent(parent) != 0 || !parent.window) return;
        if (nws::IsMainThread()) EnsureWidgetClass();
        else nws::RunOnMainThread([] { uHWND::EnsureWidgetClass(); });
        const uint32_t style = this->IsVisible(true) ? uint32_t(nws::kWsVisible) : 0u;
        if (DoCreateWindow("urvo::widget:std", 0, style, parent.window, this->Frame(), "") != 0) return;
        HWND_SetVisible(this->IsVisible(true));
        if (this->IsGhosted(true)) HWND_SetGhosted(true);
        WindowMade();
    }

    std::atomic<bool> focused_{false};
};
