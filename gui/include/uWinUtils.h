// uWinUtils: static helpers of the native layer: rectangles, text conversion, popup results,
// colours, fonts, triangles and tooltips; uWinUtils_Tracker follows a mouse drag. Main thread.
#pragma once
#include "nws.h"
#include "yRect.h"
#include "yString.h"

#include <cstdint>
#include <memory>
#include <vector>

class uPurse;
class yRecord;

class uWinUtils {
public:
    // Inclusive yRect to the window system's rectangle and back.
    static nws::Rect ConvertRect(const yRect& r);
    static yRect ConvertRect(const nws::Rect& r);
    // The window's rectangle in its own client coordinates.
    static yRect RectForHWND(nws::Hwnd hwnd);
    // New buffers the caller frees with delete[]; an empty text for null or empty input; a length
    // below -1 is taken as -1 (up to the zero).
    static char* Wide_To_UTF8(const char16_t* wide, long length);
    static char16_t* UTF8_To_Wide(const char* utf8, long length);
    // The 'cmd.' of the menu item a position id names (bytes from the most significant nonzero one
    // down, each a 1-based child position); null when there is none.
    static const char* CommandForPopupResult(uint32_t id, const yRecord& menu);
    // Shows menu as a popup at point (the window's client coordinates) with position ids (a top item
    // is its position + 1, a submenu item its parent's id << 8 plus its position + 1); checked > 0
    // checks top item checked - 1. Right-button selection unless flags bit 0. The chosen id, 0 when
    // none, or when a level holds more than 255 items or the menu is deeper than four levels.
    static uint32_t DoPopup1(nws::Hwnd hwnd, nws::Point point, const yRecord& menu, long checked, unsigned long flags);
    // The same at the window's bottom left (0, height).
    static uint32_t DoPopup1(nws::Hwnd hwnd, const yRecord& menu, long checked, unsigned long flags);
    // The picture of the resource file name as a bitmap; null for an empty name, a missing resource
    // or a failed load.
    static std::unique_ptr<nws::Bitmap> PNGFromResources(uPurse& purse, const char* name);
    static long DoGetWindowText(nws::Hwnd hwnd, yString& out);
    // Ascent plus descent of the font on the screen (96 dpi).
    static long FontHeight(const PangoFontDescription* font);
    // Pixels per inch of the monitors: text is laid out at 96 dpi on every back-end.
    static long Monitor_LOGPIXELSX() { return 96; }
    static long Monitor_LOGPIXELSY() { return 96; }
    static nws::Colour Color_Red();
    static nws::Colour Color_White();
    static nws::Colour Color_List_B();
    static nws::Colour Color_Highlight();
    static nws::Colour Color_LightHighlight();
    // Pens and brushes are colours here (made once: they are constants).
    static nws::Colour Pen_White() { return Color_White(); }
    static nws::Colour Pen_BlackDot() { return nws::Colour{0, 0, 0, 255}; }
    static nws::Colour Pen_BTNFACE() { return nws::SysColor(nws::kColorBtnFace); }
    static nws::Colour Brush_List_A() { return Color_White(); }
    static nws::Colour Brush_List_B() { return Color_List_B(); }
    static nws::Colour Brush_Highlight() { return Color_Highlight(); }
    static nws::Colour Brush_LightHighlight() { return Color_LightHighlight(); }
    static nws::Colour Brush_White() { return Color_White(); }
    static nws::Colour Brush_Black() { return nws::Colour{0, 0, 0, 255}; }
    static nws::Colour Brush_Red() { return Color_Red(); }
    static nws::Colour Brush_BTNFACE() { return nws::SysColor(nws::kColorBtnFace); }
    static nws::Colour Brush_NULL() { return nws::Colour{0, 0, 0, 0}; }
    // Fills a triangle of n rows centred in the rectangle: 'v' down, otherwise right.
    static void DrawTriangleCenterInRect(nws::DC& dc, nws::Colour brush, const yRect& rect, long n, char direction);
    static long AddWindowToTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd, bool by_handle);
    static long RmWindowFromTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd);
    static long ResizeTooltip(nws::Hwnd tooltip, nws::Hwnd hwnd);
};

// Scoped UTF-8 / UTF-16 copies.
class uWinUtils_Wide {
public:
    explicit uWinUtils_Wide(const char* utf8) : text_(uWinUtils::UTF8_To_Wide(utf8, -1)) {}
    ~uWinUtils_Wide() { delete[] text_; }
    uWinUtils_Wide(const uWinUtils_Wide&) = delete;
    uWinUtils_Wide& operator=(const uWinUtils_Wide&) = delete;
    const char16_t* Get() const { return text_; }
private:
    char16_t* text_;
};

class uWinUtils_UTF8 {
public:
    explicit uWinUtils_UTF8(const char16_t* wide) : text_(uWinUtils::Wide_To_UTF8(wide, -1)) {}
    ~uWinUtils_UTF8() { delete[] text_; }
    uWinUtils_UTF8(const uWinUtils_UTF8&) = delete;
    uWinUtils_UTF8& operator=(const uWinUtils_UTF8&) = delete;
    const char* Get() const { return text_; }
private:
    char* text_;
};

// Selects a font into a device context and restores the previous one on destruction.
class uWinUtils_SelectObject {
public:
    uWinUtils_SelectObject(nws::DC& dc, const PangoFontDescription* font) : dc_(dc), previous_(dc.Font()) {
        dc.SelectFont(font);
    }
    ~uWinUtils_SelectObject() { dc_.SelectFont(previous_); }
    uWinUtils_SelectObject(const uWinUtils_SelectObject&) = delete;
    uWinUtils_SelectObject& operator=(const uWinUtils_SelectObject&) = delete;
private:
    nws::DC& dc_;
    const PangoFontDescription* previous_;
};

// A mouse drag: a tracking flag, the start point and the most recent point (screen coordinates).
class uWinUtils_Tracker {
public:
    bool IsTracking() const { return tracking_; }
    nws::Point StartPoint() const { return start_; }
    nws::Point RecentPoint() const { return recent_; }
    void StopTracking();
    static bool IsMouseInWindow(nws::Hwnd hwnd);
    // Left down and double click start tracking (capture, focus), left up ends it: handled, result 0.
    // Moves record the point and a lost capture stops tracking, without handling them.
    bool WindowProc(nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l, intptr_t* result);
private:
    bool tracking_ = false;
    nws::Point start_, recent_;
};

// Bitmaps loaded from resource pictures by name (null entries for those that failed).
class uWinUtils_ImageHolder {
public:
    uWinUtils_ImageHolder(uPurse& purse, const char** names, long count);
    // Null out of range or for a picture that did not load.
    const nws::Bitmap* ImageByIndex(long index) const;
    long Count() const { return long(images_.size()); }
private:
    std::vector<std::unique_ptr<nws::Bitmap>> images_;
};
