#include "kaSplash.h"

#include <unistd.h>

#include "grFontManager.h"
#include "nws.h"
#include "yTrace.h"

namespace {

struct SplashState {
    nws::Hwnd splash = 0;
    nws::Hwnd status = 0;
    grHFONT font = nullptr;
    nws::Bitmap picture;
    nws::WndProc previous = nullptr;
    std::string text;
};

SplashState g_splash;
// The background brush of the status strip and the text colour on it.
const nws::Colour kBrush{159, 153, 144, 255};
const nws::Colour kStatusInk{204, 204, 204, 255};

intptr_t splash_proc(nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    switch (msg) {
    case nws::kMsgCtlColorStatic: {
        auto* dc = reinterpret_cast<nws::DC*>(w);
        dc->SetTextColor(kStatusInk);
        dc->SetBkMode(true);
        return reinterpret_cast<intptr_t>(&kBrush);
    }
    case nws::kMsgEraseBkgnd:
        return 1;
    case nws::kMsgPaint: {
        // The picture alone: a "STATIC" would also write the title over it.
        nws::PaintStruct ps;
        nws::DC& dc = nws::BeginPaint(h, ps);
        const nws::Bitmap& p = g_splash.picture;
        if (p.Valid())
            dc.DrawBitmap(p, nws::Rect{0, 0, p.Width(), p.Height()}, nws::Rect{0, 0, p.Width(), p.Height()}, 1.0,
                          false);
        nws::EndPaint(h, ps);
        return 0;
    }
    default:
        break;
    }
    nws::WndProc previous = g_splash.previous;
    return previous ? nws::CallWindowProc(previous, h, msg, w, l) : nws::DefWindowProc(h, msg, w, l);
}

nws::Colour mix(nws::Colour a, nws::Colour b, double t) {
    auto m = [t](uint8_t x, uint8_t y) { return uint8_t(double(x) + (double(y) - double(x)) * t + 0.5); };
    return nws::Colour{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), 255};
}

void draw_text(nws::DC& dc, const char* text, nws::Rect r, const char* face, long size, const char* style,
               nws::Colour ink, uint32_t flags) {
    grHFONT font = grFontManager::MakeFont(face, size, style);
    dc.SelectFont(font);
    dc.SetTextColor(ink);
    dc.SetBkMode(true);
    dc.DrawText(text, r, flags | nws::kDtSingleLine);
    dc.SelectFont(nullptr);
    grFontManager::FreeFont(font);
}

// Before the message loop runs nothing else reads the back-end's events or hands painted pixels
// to the screen: a peek does both (it removes nothing). Under X11 a put waits for the one in
// flight to complete, so a few short rounds let the newest status follow (10 ms at most).
void present() {
    nws::Msg m;
    nws::PeekMessage(m, false);
    if (nws::RunningBackend() != nws::BackendKind::kX11)
        return;
    for (int i = 0; i < 5; ++i) {
        usleep(2000);
        nws::PeekMessage(m, false);
    }
}

}  // namespace

// The built-in picture: a dark field, five layer bars (the five layers the program switches), the
// name and the line under it, and a darker strip for the status text.
long kaSplash::LoadPicture(long picture_id, nws::Bitmap& out) {
    if (picture_id != kPictureID)
        return -1;
    nws::Bitmap b(kWidth, kHeight);
    if (!b.Valid())
        return -1;
    nws::DC dc = nws::DC::ForBitmap(b);
    if (!dc.Valid())
        return -1;
    const int32_t field = kHeight - kStatusHeight;
    const nws::Colour top{28, 31, 38, 255}, bottom{58, 62, 72, 255};
    for (int32_t y = 0; y < field; ++y)
        dc.FillRect(nws::Rect{0, y, kWidth, 1}, mix(top, bottom, double(y) / double(field - 1)));
    dc.FillRect(nws::Rect{0, field, kWidth, kStatusHeight}, nws::Colour{40, 38, 36, 255});
    dc.FillRect(nws::Rect{0, field - 2, kWidth, 2}, kBrush);
    static const nws::Colour kBars[5] = {
        {214, 64, 52, 255}, {236, 160, 40, 255}, {88, 180, 84, 255}, {52, 132, 214, 255}, {146, 92, 196, 255},
    };
    for (int i = 0; i < 5; ++i)
        dc.FillRect(nws::Rect{32, 44 + i * 24, 72 - i * 8, 16}, kBars[i]);
    draw_text(dc, "Corvane", nws::Rect{124, 46, 300, 64}, "DejaVu Sans", 36, "b", nws::Colour{236, 236, 236, 255},
              nws::kDtLeft | nws::kDtVCenter);
    draw_text(dc, "Live video production", nws::Rect{126, 112, 300, 24}, "DejaVu Sans", 12, "", kBrush,
              nws::kDtLeft | nws::kDtVCenter);
    out = std::move(b);
    return 0;
}

void kaSplash::Show(const char* title, long picture_id) {
    if (g_splash.splash || !nws::IsRunning() || !nws::IsMainThread())
        return;
    nws::Bitmap picture;
    if (LoadPicture(picture_id, picture) != 0) {
        yTrace::Default()->TraceNote("kaSplash::Show - no picture %ld\n", picture_id);
        return;
    }
    nws::MonitorInfo monitor = nws::MonitorFromWindow(0, nws::kPrimary);
    nws::Rect r{monitor.full.x + monitor.full.w / 2 - kWidth / 2, monitor.full.y + monitor.full.h / 2 - kHeight / 2,
                kWidth, kHeight};
    nws::CreateParams p;
    p.class_name = "STATIC";
    p.title = title ? title : "";
    p.style = nws::kWsPopup;
    p.ex_style = nws::kWsExToolWindow;
    p.rect = r;
    nws::Hwnd splash = nws::CreateWindow(p);
    if (!splash) {
        yTrace::Default()->TraceNote("kaSplash::Show - no window\n");
        return;
    }
    g_splash.picture = std::move(picture);
    g_splash.splash = splash;
    g_splash.previous = nws::SetWindowProc(splash, splash_proc);

    nws::CreateParams s;
    s.class_name = "STATIC";
    s.style = nws::kWsChild | nws::kWsVisible;
    s.ex_style = nws::kWsExTransparent;
    s.rect = nws::Rect{0, kHeight - kStatusHeight, kWidth, kStatusHeight};
    s.parent_or_owner = splash;
    g_splash.status = nws::CreateWindow(s);
    if (g_splash.status) {
        g_splash.font = grFontManager::MakeFont("Tahoma", 8, "");
        nws::SendMessage(g_splash.status, nws::kMsgSetFont, reinterpret_cast<uintptr_t>(g_splash.font), 0);
    }
    nws::ShowWindow(splash, nws::kShowNormal);
    nws::UpdateWindow(splash);
    present();
}

void kaSplash::SetStatus(const char* first, const char* second) {
    if (!g_splash.splash || !g_splash.status)
        return;
    std::string text = "  ";
    if (first) {
        text += first;
        text += ' ';
    }
    if (second)
        text += second;
    g_splash.text = text;
    nws::SetWindowText(g_splash.status, text.c_str());
    // The strip is transparent: the picture under it is painted again, or the old text would stay.
    nws::Rect strip{0, kHeight - kStatusHeight, kWidth, kStatusHeight};
    nws::InvalidateRect(g_splash.splash, &strip, true);
    nws::InvalidateRect(g_splash.status, nullptr, true);
    nws::UpdateWindow(g_splash.splash);
    present();
}

void kaSplash::Close() {
    if (!g_splash.splash)
        return;
    nws::ShowWindow(g_splash.splash, nws::kShowHide);
    nws::DestroyWindow(g_splash.splash);
    if (g_splash.font)
        grFontManager::FreeFont(g_splash.font);
    g_splash = SplashState();
}

bool kaSplash::IsUp() { return g_splash.splash != 0; }
uint32_t kaSplash::Window() { return g_splash.splash; }
uint32_t kaSplash::StatusWindow() { return g_splash.status; }
std::string kaSplash::StatusText() { return g_splash.text; }
