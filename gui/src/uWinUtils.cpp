/*
 * Collects helpers for windows and controls: rectangle and text conversion, decoding of menu
 * results, colours and tooltip registration. The text conversions return new[] arrays that belong
 * to the caller. uWinUtils_Tracker, in contrast, keeps state between messages: a left press starts
 * tracking and takes the capture, and button-up or a lost capture ends it.
 */
#include "uWinUtils.h"

#include "uHWND.h"
#include "yBabel.h"
#include "yBuffer.h"
#include "yRecord.h"

#include <algorithm>
#include <cstring>

nws::Rect uWinUtils::ConvertRect(const yRect& r) { return uHWND::ToNws(r); }

yRect uWinUtils::ConvertRect(const nws::Rect& r) { return uHWND::FromNws(r); }

yRect uWinUtils::RectForHWND(nws::Hwnd hwnd) {
    // Client edges are drawn by nobody here: the window rectangle is the client one.
    return ConvertRect(nws::GetClientRect(hwnd));
}

char* uWinUtils::Wide_To_UTF8(const char16_t* wide, long length) {
    if (length < -1) length = -1;
    yString out;
    // Null, zero-length and empty input skip the conversion but still yield an array holding just
    // the terminator, so the result is never null.
    if (wide && length != 0 && (length > 0 || wide[0])) yBabel::ConvertWideToUTF8(out, wide, length);
    const char* text = out.CString() ? out.CString() : "";
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

char16_t* uWinUtils::UTF8_To_Wide(const char* utf8, long length) {
    if (length < -1) length = -1;
    if (!utf8 || length == 0 || (length < 0 && !*utf8)) return new char16_t[1]{0};
    yBuffer buffer;
    if (yBabel::ConvertToWide(buffer, utf8, length, yBabel::kUTF8) != 0 || !buffer.Data())
        return new char16_t[1]{0};
    const char16_t* wide = static_cast<const char16_t*>(buffer.Data());
    // Buffer sizes are in bytes, hence the halving. The count stops at the first zero unit or at
    // the end of the buffer, so text without a terminator is not overrun.
    size_t max = buffer.Size() / 2, n = 0;
    while (n < max && wide[n]) ++n;
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, wide, n * 2);
    copy[n] = 0;
    return copy;
}

const char* uWinUtils::CommandForPopupResult(uint32_t id, const yRecord& menu) {
    if (!id) return nullptr;
    // The id holds one 1-based position per byte, with the outermost menu in the highest byte
    // used. For 0x0203 the shift falls from 24 to 8: 2 picks the second child of the menu, then 3
    // picks the third child of that item, whose 'cmd.' is returned.
    int shift = 24;
    while (shift > 0 && ((id >> shift) & 0xFF) == 0) shift -= 8;
    const yRecord* item = &menu;
    for (; shift >= 0; shift -= 8) {
        uint32_t pos = (id >> shift) & 0xFF;
        // A zero byte below the first used one, or a position past the last child, gives null.
        if (pos == 0 || pos > item->ChildCount()) return nullptr;
        item = item->Child(pos - 1);
        if (!item) return nullptr;
    }
    return item->AsCString('cmd.', nullptr);
}

long uWinUtils::DoGetWindowText(nws::Hwnd hwnd, yString& out) {
    if (!nws::IsWindow(hwnd)) return -1;
    out = nws::GetWindowText(hwnd).c_str();
    return 0;
}

long uWinUtils::FontHeight(const PangoFontDescription* font) { return nws::FontHeight(font); }

nws::Colour uWinUtils::Color_Red() { return nws::Colour{255, 0, 0, 255}; }
nws::Colour uWinUtils::Color_White() { return nws::Colour{255, 255, 255, 255}; }
// The system is never in high contrast: the light list colour always.
nws::Colour uWinUtils::Color_List_B() { return nws::Colour{244, 244, 255, 255}; }
nws::Colour uWinUtils::Color_Highlight() { return nws::SysColor(nws::kColorHighlight); }

nws::Colour uWinUtils::Color_LightHighlight() {
    nws::Colour h = Color_Highlight();
    double y = 0.2989 * h.r + 0.5866 * h.g + 0.1145 * h.b;
    // e is the share of the distance to white that remains, at least 0.3. A black highlight has y
    // = 0 and e = 0.3, so each channel becomes 0.7 * 255, cut to 178.
    double e = std::max(0.3, y / 219.0 * 0.9);
    auto lift = [e](uint8_t c) { return uint8_t(c + (1.0 - e) * (255 - c)); };
    return nws::Colour{lift(h.r), lift(h.g), lift(h.b), 255};
}

void uWinUtils::DrawTriangleCenterInRect(nws::DC& dc, nws::Colour brush, const yRect& rect, long n, char direction) {
    nws::DrawTriangle(dc, ConvertRect(rect), int(n), direction == 'v' ? 'v' : '>', brush);
}

long uWinUtils::AddWindowToTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd, bool by_handle) {
    if (nws::TooltipAddTool(tooltip, hwnd, true, by_handle) != 0) return -1;
    nws::TooltipSetDelays(tooltip, 500, -1, -1);
    return 0;
}

long uWinUtils::RmWindowFromTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd) { return nws::TooltipRemoveTool(tooltip, hwnd); }

long uWinUtils::ResizeTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd) { return nws::TooltipResizeTool(tooltip, hwnd); }

// Clears the flag only; the mouse capture is not released here.
void uWinUtils_Tracker::StopTracking() { tracking_ = false; }

bool uWinUtils_Tracker::IsMouseInWindow(nws::Hwnd hwnd) {
    nws::Point p = nws::ScreenToClient(hwnd, nws::GetCursorPos());
    return nws::GetClientRect(hwnd).Contains(p);
}

bool uWinUtils_Tracker::WindowProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t, intptr_t, intptr_t* result) {
    switch (msg) {
    case nws::kMsgLButtonDown:
    case nws::kMsgLButtonDblClk:
        tracking_ = true;
        nws::SetCapture(hwnd);
        nws::SetFocus(hwnd);
        // Both points are in screen coordinates, as IsMouseInWindow's conversion shows for the
        // cursor position.
        start_ = recent_ = nws::GetCursorPos();
        if (result) *result = 0;
        return true;
    case nws::kMsgLButtonUp:
        recent_ = nws::GetCursorPos();
        tracking_ = false;
        nws::ReleaseCapture();
        if (result) *result = 0;
        return true;
    case nws::kMsgMouseMove:
        recent_ = nws::GetCursorPos();
        // Moves are recorded but not consumed; only presses and releases return true.
        return false;
    case nws::kMsgCaptureChanged:
        tracking_ = false;
        return false;
    default:
        return false;
    }
}
