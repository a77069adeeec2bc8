// uWinTheme: visual styles. The system is always unthemed: every operation does nothing or
// answers 0, false or -1, and DrawParentBackground fills with the button face.
#pragma once
#include "nws.h"

class uWinTheme {
public:
    uWinTheme(nws::Hwnd hwnd, const char* class_list);
    static bool IsThemed();
    static long DrawParentBackground(nws::Hwnd hwnd, nws::DC& dc, const nws::Rect* rect);
    long GetThemeColor(unsigned long* colour);
    long DrawThemeBackground(nws::DC& dc, int part, int state, const nws::Rect& rect);
    long GetThemeBackgroundContentRect(nws::DC& dc, int part, int state, const nws::Rect& bounds, nws::Rect* content);
    bool IsThemeBackgroundPartiallyTransparent(int part, int state);
    long GetThemeMetric(nws::DC& dc, int part, int state, int property, int* value);
    bool IsOpen() const { return false; }
};
