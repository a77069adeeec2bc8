/*
 * Wraps one native child window: it creates, moves, shows and destroys it and handles its
 * messages. StaticWindowProc finds the object through a record attached to the window, and
 * WindowProc then treats mouse, colour, tooltip and destroy messages before most of them go on to
 * the previous procedure. The record holds that procedure and can outlive both a window and this
 * object, so its ownership changes with the thread on which the object ends. Derived controls hook
 * in through the HWND_ methods, and a press followed by enough movement starts a drag.
 */
#include "uHWND.h"

#include "uDragSink.h"
#include "uDragSinkHelper.h"
#include "uDrainNesting.h"
#include "uWinUserData.h"
#include "yRecord.h"

#include <cstdlib>

uHWND::uHWND() = default;

uHWND::~uHWND() {
    if (hwnd_) {
        if (nws::IsMainThread() && record_) subclass_off(hwnd_);
        nws::DestroyWindow(hwnd_);
    }
    if (record_ && nws::IsRunning() && !nws::IsMainThread()) {
        // The window's last messages may still name the record: it is left to the window's
        // destruction, which finds no owner in it.
        record_->SetOwner(nullptr);
    } else {
        delete record_;
    }
}

void uHWND::EnsureWidgetClass() {
    nws::ClassInfo info;
    info.name = "urvo::widget:std";
    info.proc = nws::DefWindowProc;
    info.class_style = nws::kCsDoubleClicks;
    info.background = nws::SysColor(nws::kColorBtnFace);
    info.cursor = nws::kCursorArrow;
    nws::RegisterClass(info);
}

long uHWND::DoCreateWindow(const char* cls, unsigned long ex_style, unsigned long style, nws::Hwnd parent,
                           const yRect& rect, const char* title) {
    // One object has one window at a time; a new one can be made only after DoDestroyWindow has
    // cleared the handle.
    if (hwnd_ || !cls) return -1;
    nws::CreateParams p;
    p.class_name = cls;
    p.title = title ? title : "";
    p.style = uint32_t(style) | nws::kWsChild | nws::kWsClipSiblings;
    p.ex_style = uint32_t(ex_style);
    p.parent_or_owner = parent;
    p.rect = ToNws(rect);
    // The rectangle is given in the top window's coordinates, not the parent's, and DoMoveWindow
    // says the same with its flag.
    p.rect_in_top = true;
    p.proc = StaticWindowProc;
    // A control made again (its view attached again) keeps the record of its first window: the
    // earlier window's last messages may still name it.
    const bool made = record_ == nullptr;
    if (made) record_ = uwHWND_Data(this);
    else record_->RedirectFlags(HWND_redirect_flags());
    p.user_data = record_;
    // The state is stored before the window is made, so a message handled during creation already
    // finds it.
    rect_ = rect;
    parent_ = parent;
    if (!top_) top_ = parent;
    visible_ = style & nws::kWsVisible;
    ghosted_ = style & nws::kWsDisabled;
    hwnd_ = nws::CreateWindow(p);
    if (!hwnd_) {
        // Only a record made by this call is freed on failure; one from an earlier window stays.
        if (made) {
            delete record_;
            record_ = nullptr;
        }
        return -1;
    }
    record_->SetWindow(hwnd_);
    return 0;
}

void uHWND::DoMoveWindow(const yRect& rect, bool) {
    rect_ = rect;
    if (!hwnd_) return;
    nws::Rect r = ToNws(rect);
    // Only the native window gets the extra height for the drop-down; rect_ keeps the plain
    // rectangle that urvo_to_local relies on.
    r.h += int32_t(dropdown_height());
    nws::SetWindowPos(hwnd_, r, nws::kSwpNoZOrder | nws::kSwpNoActivate | nws::kSwpTopCoords);
}

void uHWND::DoDestroyWindow() {
    if (!hwnd_) return;
    nws::Hwnd h = hwnd_;
    if (nws::IsMainThread()) subclass_off(h);
    // Cleared before the window is destroyed, so that calls made during the destruction find no
    // window to act on.
    hwnd_ = 0;
    nws::DestroyWindow(h);
}

void uHWND::HWND_SetVisible(bool visible) {
    // Remembered even without a window; HWND_SetGhosted does the same for its state.
    visible_ = visible;
    if (hwnd_) nws::ShowWindow(hwnd_, visible ? nws::kShowNoActivate : nws::kShowHide);
}

void uHWND::HWND_SetGhosted(bool ghosted) {
    ghosted_ = ghosted;
    if (hwnd_) nws::EnableWindow(hwnd_, !ghosted);
}

void uHWND::ResetWindowTitle(const char* title) {
    if (hwnd_) nws::SetWindowText(hwnd_, title ? title : "");
}

// Moves by the control's own corner: with rect_ at left 50, a rectangle at 60 ends up at 10.
void uHWND::urvo_to_local(yRect& rect) const { rect.MoveBy(-long(rect_.left), -long(rect_.top)); }

void uHWND::HWND_UrvoToLocal(yRect& rect) const { urvo_to_local(rect); }

nws::Point uHWND::urvo_to_screen(const yPoint& p) const {
    return nws::ClientToScreen(top_, nws::Point{p.x, p.y});
}

long uHWND::subclass_on(nws::Hwnd hwnd, long redirect_flags) {
    if (!record_) record_ = uwHWND_Data(this);
    // The flags are set before the record is attached, so the first message that arrives through
    // it already meets them.
    record_->RedirectFlags(redirect_flags);
    return record_->On(hwnd, StaticWindowProc);
}

void uHWND::subclass_off(nws::Hwnd hwnd) {
    if (!record_) return;
    // Detaches only if the window still carries this object's record; one attached by another
    // owner is left alone.
    if (uWinUserData::GetData(hwnd, uWinUserData::kKindControl) == record_) record_->Off();
}

void uHWND::all_subclass_off() {
    if (hwnd_) subclass_off(hwnd_);
}

intptr_t uHWND::StaticWindowProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    uWinUserData* data = uWinUserData::GetData(hwnd, uWinUserData::kKindControl);
    if (!data) return 0;
    // Made subclassed: the class procedure is the previous one.
    if (!data->OldWndProc(0)) data->SetOldProc(nws::GetClassProc(hwnd));
    auto* self = static_cast<uHWND*>(data->Owner());
    nws::WndProc previous = data->OldWndProc(0);
    if (!self) {
        // The control went away off the main thread: its record ends with the window.
        intptr_t r = nws::CallWindowProc(previous, hwnd, msg, w, l);
        // This is the last message a window receives, so the record can go once the previous
        // procedure has seen it. That procedure was read from the record beforehand.
        if (msg == nws::kMsgNcDestroy) {
            data->Off();
            delete data;
        }
        return r;
    }
    uDrainNestingScope nesting;
    return self->WindowProc(previous, hwnd, msg, w, l);
}

// Redirection comes first and can settle a message alone. The first switch may also return early;
// what remains passes through the mouse handling and ends in the previous procedure.
intptr_t uHWND::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    intptr_t result = 0;
    if (uWinUserData::TryRedirection(hwnd, msg, w, l, &result)) return result;
    nws::Point pt = nws::PointFromParam(l);
    switch (msg) {
    case nws::kMsgDestroy:
        // The message still reaches the previous procedure after this, because that was passed in
        // as an argument and is not read from the record again.
        subclass_off(hwnd);
        break;
    case nws::kMsgEraseBkgnd:
        // A non-zero answer tells the system that the background is done, so nothing is erased.
        if (options_ & kNoErase) return 1;
        break;
    case nws::kMsgNotify:
        if (l && reinterpret_cast<const nws::NotifyHeader*>(l)->code == nws::kNotifyTooltipText) {
            nws::Hwnd parent = nws::GetParent(hwnd);
            if (parent) {
                auto* req = reinterpret_cast<nws::TooltipText*>(l);
                // The parent answers in its own coordinates.
                nws::Point off = nws::MapWindowPoint(hwnd, parent, nws::Point{0, 0});
                // With this window at (10, 30) in its parent, the point (5, 5) is sent as (15,
                // 35). The valid rectangle is shifted as well, so that it comes back unchanged if
                // the parent leaves it alone, and right for this window if the parent fills it in.
                req->client_pt.x += off.x;
                req->client_pt.y += off.y;
                req->valid.x += off.x;
                req->valid.y += off.y;
                intptr_t r = nws::SendMessage(parent, msg, w, l);
                req->valid.x -= off.x;
                req->valid.y -= off.y;
                req->client_pt.x -= off.x;
                req->client_pt.y -= off.y;
                return r;
            }
        }
        break;
    case nws::kMsgCtlColorStatic: {
        // Asked first in all cases: its answer is used when the control has no brush of its own,
        // and the colours set below then override its choice.
        intptr_t r = nws::CallWindowProc(previous, hwnd, msg, w, l);
        auto* dc = reinterpret_cast<nws::DC*>(w);
        nws::Hwnd control = nws::Hwnd(l);
        intptr_t fore = nws::GetProp(control, "com.ostrel.static.text.fore_color");
        intptr_t brush = nws::GetProp(control, "com.ostrel.static.text.back_brush");
        if (dc && fore) {
            uint32_t c = uint32_t(fore);   // 0x00BBGGRR
            // The lowest byte is red: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
            dc->SetTextColor(nws::Colour{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
        }
        if (brush) {
            if (dc) dc->SetBkMode(true);
            return brush;
        }
        return r;
    }
    default:
        break;
    }
    if (!(options_ & kNoMouse)) {
        switch (msg) {
        case nws::kMsgLButtonDown:
            // Counts presses that hold the capture, so that releasing it waits until the count is
            // back at 0.
            ++capture_depth_;
            nws::SetCapture(hwnd);
            HWND_MouseDown(pt.x, pt.y);
            break;
        case nws::kMsgRButtonDown:
            ++capture_depth_;
            nws::SetCapture(hwnd);
            HWND_ContextMenu(pt.x, pt.y);
            break;
        case nws::kMsgLButtonDblClk:
            HWND_MouseDoubleClick(pt.x, pt.y);
            break;
        case nws::kMsgLButtonUp:
            // A release counts only if a press was seen here and the capture is still ours. The
            // count drops before the capture is let go, so the resulting capture message finds 0
            // and does not report a second release.
            if (capture_depth_ > 0 && nws::GetCapture() == hwnd) {
                --capture_depth_;
                HWND_MouseUp(pt.x, pt.y, true);
                if (capture_depth_ == 0) nws::ReleaseCapture();
            }
            break;
        case nws::kMsgCaptureChanged:
            // Here the capture was taken away: l names the window that gains it, and gaining it
            // ourselves is no loss. The count is cleared before the handler runs, and false tells
            // it that the press was broken off.
            if (capture_depth_ > 0 && nws::Hwnd(l) != hwnd) {
                capture_depth_ = 0;
                // This message carries no position, so the pointer is asked for it.
                nws::Point c = nws::ScreenToClient(hwnd, nws::GetCursorPos());
                HWND_MouseUp(c.x, c.y, false);
            }
            break;
        case nws::kMsgMouseMove:
            if (capture_depth_ > 0) HWND_MouseMove(pt.x, pt.y);
            break;
        default:
            break;
        }
    }
    // A handler above may have destroyed the window. From here on only arguments are used, no
    // members.
    if (!nws::IsWindow(hwnd)) return 0;
    return nws::CallWindowProc(previous, hwnd, msg, w, l);
}

// Remembers where the press began; HWND_MouseMove measures the distance from there, so an override
// that skips this loses the drag start.
void uHWND::HWND_MouseDown(long x, long y) { press_.Set(x, y); }

// No drag by default; a control that can be dragged overrides this to return 0 with a source and a
// value.
long uHWND::HWND_DragInfo(uDragSource**, long*) { return -1; }

void uHWND::HWND_MouseMove(long x, long y) {
    if (dragging_ || capture_depth_ <= 0) return;
    long threshold = nws::GetDragThreshold();
    // Either direction is enough: with a threshold of 4, a move by (3, 3) does nothing and one by
    // (4, 0) starts the drag.
    if (std::labs(x - press_.x) < threshold && std::labs(y - press_.y) < threshold) return;
    uDragSource* source = nullptr;
    long value = 0;
    if (HWND_DragInfo(&source, &value) != 0 || !source) return;
    yRecord* record = nullptr;
    grPicture* picture = nullptr;
    yPoint offset;
    if (source->Drag_Begin(value, press_, &offset, &record, &picture) != 0 || !record) return;
    // Set around DoDrag so that a move arriving while it runs cannot start a second drag.
    dragging_ = true;
    // The source gives the picture's offset from the pointer, while DoDrag takes the pointer's
    // place in the picture: (-8, -5) becomes (8, 5).
    yPoint hot(-long(offset.x), -long(offset.y));
    u_drag_action result = uDragSourceHelper::DoDrag(*record, picture, &hot);
    dragging_ = false;
    // Every drag that reached DoDrag ends here, with the record and picture handed back to the
    // source that made them.
    source->Drag_End(value, record, picture, result);
}
