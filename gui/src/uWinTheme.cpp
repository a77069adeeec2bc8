/*
 * Answers theme queries as if no visual theme were active, so flag 1 of uWinOffscreen always
 * selects direct drawing. Only DrawParentBackground paints, using the button-face colour.
 */
#include "uWinTheme.h"

uWinTheme::uWinTheme(nws::Hwnd, const char*) {}

bool uWinTheme::IsThemed() { return false; }

long uWinTheme::DrawParentBackground(nws::Hwnd hwnd, nws::DC& dc, const nws::Rect* rect) {
    // A null rect stands for the whole client area.
    nws::Rect r = rect ? *rect : nws::GetClientRect(hwnd);
    dc.FillRect(r, nws::SysColor(nws::kColorBtnFace));
    return 0;
}

long uWinTheme::GetThemeColor(unsigned long*) { return -1; }
long uWinTheme::DrawThemeBackground(nws::DC&, int, int, const nws::Rect&) { return -1; }
long uWinTheme::GetThemeBackgroundContentRect(nws::DC&, int, int, const nws::Rect&, nws::Rect*) { return -1; }
bool uWinTheme::IsThemeBackgroundPartiallyTransparent(int, int) { return false; }
long uWinTheme::GetThemeMetric(nws::DC&, int, int, int, int*) { return -1; }
