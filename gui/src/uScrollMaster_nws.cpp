/*
 * Turns scroll bar messages into new bar positions and tells a callback how far the content must
 * shift. The position itself lives in the bar, so SetPosition reads it, adjusts it and writes it
 * back each time.
 */
#include "uScrollMaster_nws.h"

#include <algorithm>

uScrollMaster_nws::uScrollMaster_nws(uScrollMasterLiveCallback_nws* callback, long line_height)
    : callback_(callback), line_height_(line_height > 0 ? line_height : 1) {
    HWND_SetOptions(kNoErase);
}

long uScrollMaster_nws::MakeWindow(nws::Hwnd parent, const yRect& rect) {
    EnsureWidgetClass();
    return DoCreateWindow("urvo::widget:std", 0, nws::kWsVisible, parent, rect, "");
}

void uScrollMaster_nws::SetPosition(nws::Hwnd bar, long n, uint32_t kind) {
    nws::ScrollInfo info = nws::GetScrollInfo(bar);
    long old = std::max<long>(info.pos, 0);
    long pos = old;
    switch (kind) {
    case 'line': pos = old + n * line_height_; break;
    case 'page': pos = old + n * info.page; break;
    // Three lines per full 120 units: with a line height of 10, n = 240 adds 60, while n = 60
    // divides down to 0.
    case 'whel': pos = old + (n / 120) * line_height_ * 3; break;
    case 'valu': pos = n; break;
    default: return;
    }
    long top = std::max<long>(long(info.max) - info.page, 0);
    pos = std::min(pos, top);
    // The lower limit is applied last, so it wins when the page is larger than the range.
    pos = std::max(pos, long(info.min));
    info.pos = int32_t(pos);
    nws::SetScrollInfo(bar, info, true);
    // The shift is opposite to the bar's movement: going from 100 to 140 reports -40.
    if (callback_) callback_->Scrolled(0, old - pos);
}

intptr_t uScrollMaster_nws::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == nws::kMsgHScroll || msg == nws::kMsgVScroll) {
        nws::Hwnd bar = nws::Hwnd(l);
        switch (w & 0xFFFF) {
        case nws::kSbLineUp: SetPosition(bar, -1, 'line'); break;
        case nws::kSbLineDown: SetPosition(bar, 1, 'line'); break;
        case nws::kSbPageUp: SetPosition(bar, -1, 'page'); break;
        case nws::kSbPageDown: SetPosition(bar, 1, 'page'); break;
        case nws::kSbThumbPosition:
        // The drag position comes from the scroll info because the message itself carries only 16
        // bits of it.
        case nws::kSbThumbTrack: SetPosition(bar, nws::GetScrollInfo(bar).track_pos, 'valu'); break;
        default: break;
        }
        return 0;
    }
    return uHWND::WindowProc(previous, hwnd, msg, w, l);
}

long uScrollBar_nws::MakeWindow(nws::Hwnd parent, const yRect& rect) {
    return DoCreateWindow("SCROLLBAR", 0, style_ | nws::kWsVisible, parent, rect, "");
}

long uScrollBar_nws::ScrolledBy() { return nws::GetScrollInfo(GetHWND()).pos; }

void uScrollBar_nws::SetMaxPage(long total, long page) {
    nws::ScrollInfo info = nws::GetScrollInfo(GetHWND());
    info.min = 0;
    // The range is inclusive, so a total of 500 gives 0 to 499.
    info.max = int32_t(std::max<long>(total - 1, 0));
    info.page = int32_t(std::max<long>(page, 0));
    nws::SetScrollInfo(GetHWND(), info, true);
}
