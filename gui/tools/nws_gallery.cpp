// nws_gallery: shows the window system's built-in pieces (menu bar, texts, scroll bars, a tooltip,
// the message box) and writes what is on the screen as a PNG.
//   nws_gallery [--backend headless|x11] [--png FILE]
#include "nws.h"

#include "grPicture.h"
#include "yToolArgs.h"

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Puts up a window filled with the toolkit's own controls and composes the visible windows into
// one picture. main starts the back-end, creates the window, its children and a message box, pumps
// the queue so that they paint, and rests the pointer on a scroll bar until the tooltip is due.
// MainProc supplies what the toolkit asks for meanwhile: the painted content, the colours of the
// texts and the tooltip's wording. Then SaveScreen writes the file, or, without one on an
// interactive back-end, a message loop runs until the window is closed.
nws::Hwnd g_main = 0;

intptr_t MainProc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    switch (msg) {
    case nws::kMsgPaint: {
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        nws::Rect cr = nws::GetClientRect(h);
        dc.FillRect(cr, nws::SysColor(nws::kColorBtnFace));
        // A list with a selected row, a focus rectangle and disclosure triangles.
        nws::Rect list{16, 120, 260, 140};
        dc.FillRect(list, nws::SysColor(nws::kColorWindow));
        dc.FrameRect(list, nws::SysColor(nws::kColorBtnShadow));
        const char* rows[] = {"Camera 1", "Camera 2", "Title: Lower third", "Clip: Opening.mov", "Audio: Music"};
        for (int i = 0; i < 5; ++i) {
            // Rows lie one pixel inside the list's frame and are 22 high: row 2 starts at 120 + 1
            // + 44 = 165, and all five take 110 of the 140 pixels.
            nws::Rect row{list.x + 1, list.y + 1 + i * 22, list.w - 2, 22};
            bool selected = i == 2;
            if (selected) dc.FillRect(row, nws::SysColor(nws::kColorHighlight));
            else if (i % 2) dc.FillRect(row, nws::Colour{244, 244, 255, 255});
            nws::DrawTriangle(dc, nws::Rect{row.x + 2, row.y, 14, 22}, 4, i == 0 ? 'v' : '>',
                              selected ? nws::SysColor(nws::kColorHighlightText) : nws::Colour{96, 96, 96, 255});
            dc.SetBkMode(true);
            dc.SetTextColor(selected ? nws::SysColor(nws::kColorHighlightText) : nws::SysColor(nws::kColorWindowText));
            // The text starts after the triangle's 2 + 14 pixels and a small gap, and ends 4
            // pixels before the row's right edge; longer text gets an ellipsis.
            nws::Rect tr{row.x + 20, row.y, row.w - 24, row.h};
            dc.DrawText(rows[i], tr, nws::kDtSingleLine | nws::kDtVCenter | nws::kDtEndEllipsis);
            if (selected) dc.DrawFocusRect(row);
        }
        // Colour swatches of the system table.
        for (int i = 0; i < nws::kColorCount; ++i) {
            // Seven swatches to a row, 40 pixels apart: colour 9 is in column 2 of row 1, at
            // 380,160.
            nws::Rect sw{300 + (i % 7) * 40, 120 + (i / 7) * 40, 32, 32};
            dc.FillRect(sw, nws::SysColor(i));
            dc.FrameRect(sw, nws::Colour{0, 0, 0, 255});
        }
        dc.Line({300, 210}, {580, 210}, nws::SysColor(nws::kColorBtnShadow));
        nws::EndPaint(h, ps);
        return 0;
    }
    case nws::kMsgCtlColorStatic: {
        // Static because the caller receives its address and reads it after this procedure has
        // returned.
        static const nws::Colour white{255, 255, 255, 255};
        auto* dc = reinterpret_cast<nws::DC*>(w);
        // rfind with position 0 tests only for a prefix, so "Live: Studio A" turns red on white;
        // for other texts the 0 returned below leaves the colours alone.
        if (nws::GetWindowText(nws::Hwnd(l)).rfind("Live", 0) == 0) {
            dc->SetTextColor(nws::Colour{200, 0, 0, 255});
            return intptr_t(&white);
        }
        return 0;
    }
    case nws::kMsgNotify: {
        auto* t = reinterpret_cast<nws::TooltipText*>(l);
        // The header's code is checked before the text is written, as other notifications can
        // arrive through the same message.
        if (t->hdr.code == nws::kNotifyTooltipText) t->text = "Scrolls the preview list (wheel: 3 lines a notch)";
        return 0;
    }
    case nws::kMsgClose:
        // Only ends the message loop in main; the window itself stays until Shutdown.
        nws::PostQuitMessage(0);
        return 0;
    default:
        return nws::DefWindowProc(h, msg, w, l);
    }
}

nws::Hwnd Static(nws::Hwnd parent, nws::Rect r, const char* text) {
    nws::CreateParams p;
    p.class_name = "STATIC";
    p.title = text;
    p.style = nws::kWsChild | nws::kWsVisible;
    p.rect = r;
    p.parent_or_owner = parent;
    return nws::CreateWindow(p);
}

nws::Hwnd Bar(nws::Hwnd parent, nws::Rect r, uint32_t style, nws::ScrollInfo info) {
    nws::CreateParams p;
    p.class_name = "SCROLLBAR";
    p.style = nws::kWsChild | nws::kWsVisible | style;
    p.rect = r;
    p.parent_or_owner = parent;
    nws::Hwnd bar = nws::CreateWindow(p);
    // The range is set once the bar exists. It is inclusive and given as minimum, maximum, page: 0
    // to 9 has ten positions, so a page of 10 leaves nothing to scroll.
    nws::SetScrollInfo(bar, info, true);
    return bar;
}

void Pump() {
    nws::Msg m;
    // Removes and dispatches what is queued and returns when nothing is left, without waiting for
    // more.
    while (nws::PeekMessage(m, true)) {
        nws::TranslateMessage(m);
        nws::DispatchMessage(m);
    }
}

// Every visible top-level window drawn at its place, back to front, over the desktop colour.
long SaveScreen(const char* path) {
    auto tops = nws::TopLevelWindowsInZOrder();
    // Without a window there is nothing to save, and tops.back() below needs an element.
    if (tops.empty()) return -1;
    nws::Rect box = nws::GetWindowRect(tops.back());
    // Grows the box to the union of the window rectangles. For {40, 40, 640, 420} and {360, 380,
    // 360, 150} it becomes {40, 40, 680, 490}, and the margin below makes that {30, 30, 700, 510}.
    for (nws::Hwnd t : tops) {
        nws::Rect r = nws::GetWindowRect(t);
        int32_t x0 = std::min(box.x, r.x), y0 = std::min(box.y, r.y);
        int32_t x1 = std::max(box.x + box.w, r.x + r.w), y1 = std::max(box.y + box.h, r.y + r.h);
        box = nws::Rect{x0, y0, x1 - x0, y1 - y0};
    }
    box = nws::Rect{box.x - 10, box.y - 10, box.w + 20, box.h + 20};
    nws::Bitmap screen(box.w, box.h);
    nws::DC dc = nws::DC::ForBitmap(screen);
    dc.FillRect(nws::Rect{0, 0, box.w, box.h}, nws::SysColor(nws::kColorBackground));
    // The list has the frontmost window first, so it is walked backwards and nearer windows cover
    // those behind.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        nws::Bitmap shot;
        // A window that gives no snapshot is left out; the rest of the picture is still made.
        if (nws::Snapshot(*it, shot) != 0) continue;
        nws::Rect r = nws::GetWindowRect(*it);
        // Screen positions become bitmap positions by subtracting the box's corner: with the box
        // at 30,30, a window at 40,40 is drawn at 10,10.
        dc.DrawBitmap(shot, nws::Rect{0, 0, shot.Width(), shot.Height()},
                      nws::Rect{r.x - box.x, r.y - box.y, r.w, r.h}, 1.0, false);
    }
    grPicture pic;
    if (nws::PictureFromBitmap(screen, pic) != 0) return -1;
    return pic.WriteToFile(path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string png_path, backend;
    yToolArgs args(argc, argv, "[--backend headless|x11] [--headless-clock=real] [--png FILE]");
    while (args.Next()) {
        if (args.Option("--png", png_path) || args.Option("--backend", backend)) continue;
        // The back-end is chosen by BackendFromArgs, which reads argv itself; this loop only has
        // to let its "=" forms pass and reject other words.
        if (std::strncmp(args.Current(), "--backend=", 10) && std::strcmp(args.Current(), "--headless-clock=real"))
            args.Unknown();
    }
    const char* png = png_path.empty() ? nullptr : png_path.c_str();
    if (nws::Startup(nws::BackendFromArgs(argc, argv), "nws_gallery") != 0) {
        std::fprintf(stderr, "nws_gallery: the window system did not start\n");
        return 1;
    }
    nws::ClassInfo info;
    info.name = "nws_gallery::main";
    info.proc = MainProc;
    info.class_style = nws::kCsDoubleClicks;
    nws::RegisterClass(info);
    nws::CreateParams p;
    p.class_name = info.name;
    p.title = "nws gallery";
    p.style = nws::kWsOverlappedWindow;
    p.rect = {40, 40, 640, 420};
    g_main = nws::CreateWindow(p);
    nws::Menu bar = nws::CreateMenu();
    const char* menus[] = {"File", "Edit", "View", "Window", "Help"};
    for (const char* m : menus) {
        // Each popup is filled, then hung into the bar with its handle in the place of an item
        // number.
        nws::Menu sub = nws::CreatePopupMenu();
        nws::AppendMenu(sub, nws::kMfString, 1, "New\tCtrl+N");
        nws::AppendMenu(bar, nws::kMfPopup, sub, m);
    }
    nws::SetMenu(g_main, bar);
    Static(g_main, {16, 12, 300, 20}, "Live: Studio A");
    Static(g_main, {16, 36, 300, 20}, "Preview: Camera 2");
    nws::Hwnd dim = Static(g_main, {16, 60, 300, 20}, "Recording disabled");
    nws::EnableWindow(dim, false);
    Static(g_main, {16, 84, 560, 20}, "Texts, scroll bars, a tooltip and the message box, drawn by nws.");
    nws::Hwnd vbar = Bar(g_main, {276, 120, 15, 140}, nws::kSbsVert, {0, 99, 20, 30, 0});
    Bar(g_main, {16, 268, 260, 15}, nws::kSbsHorz, {0, 9, 10, 0, 0});   // page covers all: disabled
    Bar(g_main, {300, 268, 280, 15}, nws::kSbsHorz, {0, 999, 100, 600, 0});
    nws::Hwnd tip = nws::CreateTooltip(g_main);
    nws::TooltipAddTool(tip, g_main, true, true);
    nws::ShowWindow(g_main, nws::kShowNormal);
    // Created as an ordinary window with no modal loop, so main goes on and can place it and
    // capture it with the rest.
    nws::Hwnd box = nws::CreateMessageBoxWindow(g_main, "The gallery shows the message box of the window system.",
                                                "nws gallery", 2, nullptr);
    nws::SetWindowPos(box, nws::Rect{360, 380, 360, 150}, 0);
    // Shown without activation, so the gallery window remains the active one.
    nws::ShowWindow(box, nws::kShowNoActivate);
    // Lets the windows process their first messages before the pointer is placed.
    Pump();
    // The tooltip: the pointer rests on the scroll bar.
    nws::test::Hover(vbar, {7, 70});
    if (nws::RunningBackend() == nws::BackendKind::kHeadless) {
        // The headless clock is moved forward by hand, so the tooltip's delay passes without real
        // waiting.
        nws::test::AdvanceClock(600);
    } else {
        // Here the delay is real: WaitMessage sleeps until something arrives, and the loop gives
        // up after 300 rounds if no tooltip shows.
        for (int i = 0; i < 300 && nws::test::VisibleTooltip(g_main).empty(); ++i) {
            nws::WaitMessage();
            Pump();
        }
        for (int i = 0; i < 20; ++i) Pump();
    }
    int rc = 0;
    if (png) {
        // Any failure in SaveScreen, from an empty window list to the file write, becomes exit
        // code 1.
        rc = SaveScreen(png) == 0 ? 0 : 1;
        if (rc) std::fprintf(stderr, "nws_gallery: cannot write %s\n", png);
        else std::printf("%s: the screen with the gallery window\n", png);
    } else if (nws::IsInteractive()) {
        nws::Msg m;
        // GetMessage gives 0 for the quit message posted on close and a negative value on error;
        // both end the loop.
        while (nws::GetMessage(m) > 0) {
            nws::TranslateMessage(m);
            nws::DispatchMessage(m);
        }
    }
    nws::Shutdown();
    return rc;
}
