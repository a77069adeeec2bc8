// Video views: a child window drawn by its video sink, and the tracking input of its left button.
#include <algorithm>

#include "uwMedia.h"
#include "uwTheme.h"

uwVideoView::uwVideoView(uPurse& purse, const yRecord& element) : uwWidget(purse, element), display_(new uwVideoDisplay()) {}

uwVideoView::~uwVideoView() {
    // The engine's device may keep the display object: it answers -1 from now on.
    display_->SetSink(nullptr);
    display_->Release();
}

void uwVideoView::AttachToWindow() {
    uwWidget::AttachToWindow();
    // The sink binds to the window when its (possibly queued) creation has been applied.
    if (nws::Hwnd h = GetHWND(); h && !display_->Sink()) display_->SetSink(nws::CreateVideoSink(h));
}

void uwVideoView::DetachFromWindow() {
    display_->SetSink(nullptr);
    uwWidget::DetachFromWindow();
}

long uwVideoView::QueryInterface(const char* name, void** out) {
    return uwAnswerInterface<neXIDisplay>(display_, name, out);
}

nws::Rect uwVideoView::PictureRect() const {
    nws::Rect r = Client();
    if (AsInt32('shdT', 0) != 0) {
        r.w = std::max(0, r.w - kShadow);
        r.h = std::max(0, r.h - kShadow);
    }
    return r;
}

void uwVideoView::Draw(nws::DC& dc, const nws::Rect& client) {
    const nws::Rect picture = PictureRect();
    if (picture.w != client.w || picture.h != client.h) {
        // The shadow: three steps darkening towards the picture, on the window's ground.
        dc.FillRect(client, uwTheme::WindowBack());
        const nws::Colour back = uwTheme::WindowBack();
        for (int32_t i = 0; i < kShadow; ++i) {
            const double k = 0.45 + 0.15 * i;   // outermost lightest
            const nws::Colour c{uint8_t(back.r * k), uint8_t(back.g * k), uint8_t(back.b * k), 255};
            const int32_t d = kShadow - i;      // distance out from the picture
            dc.FillRect(nws::Rect{picture.x + picture.w + d - 1, picture.y + kShadow, 1, picture.h - kShadow + d}, c);
            dc.FillRect(nws::Rect{picture.x + kShadow, picture.y + picture.h + d - 1, picture.w - kShadow + d, 1}, c);
        }
    }
    dc.FillRect(picture, nws::Colour{0, 0, 0, 255});
    if (auto sink = display_->Sink()) sink->Draw(dc, picture);
}

int32_t uwVideoView::mods_of(uint32_t keys) {
    return ((keys & nws::kMkControl) ? 1 : 0) | ((keys & nws::kMkShift) ? 2 : 0) | ((keys & nws::kMkAlt) ? 4 : 0);
}

void uwVideoView::MouseDown(nws::Point p, uint32_t keys, bool) {
    pressed_down_ = true;
    mods_ = mods_of(keys);
    const yPoint at(p.x, p.y);
    Gesture([&] {
        SetPoint('trkB', at, 1);
        SetPoint('trkP', at, 1);
        SetInt32('mods', mods_, 1);
    });
}

void uwVideoView::MouseMove(nws::Point p, uint32_t keys) {
    if (!pressed_down_) return;
    mods_ = mods_of(keys);
    const yPoint at(p.x, p.y);
    Gesture([&] {
        SetPoint('trkP', at, 0);
        SetInt32('mods', mods_, 0);
    });
}

void uwVideoView::MouseUp(nws::Point p, uint32_t) {
    if (!pressed_down_) return;
    pressed_down_ = false;
    const yPoint at(p.x, p.y);
    Gesture([&] {
        SetPoint('trkE', at, 1);
        SetPoint('trkP', at, 1);
    });
}

intptr_t uwVideoView::WindowProc(nws::WndProc previous, nws::Hwnd hwnd, uint32_t msg, uintptr_t w, intptr_t l) {
    switch (msg) {
    case nws::kMsgKeyDown:
    case nws::kMsgKeyUp:
    case nws::kMsgSysKeyDown:
    case nws::kMsgSysKeyUp:
        // A modifier pressed or released mid-drag: 'mods' alone.
        if (pressed_down_ && (w == nws::kVkShift || w == nws::kVkControl || w == nws::kVkAlt)) {
            int32_t m = mods_;
            const int32_t bit = w == nws::kVkControl ? 1 : w == nws::kVkShift ? 2 : 4;
            const bool down = msg == nws::kMsgKeyDown || msg == nws::kMsgSysKeyDown;
            m = down ? (m | bit) : (m & ~bit);
            if (m != mods_) {
                mods_ = m;
                Gesture([&] { SetInt32('mods', m, 0); });
            }
            return 0;
        }
        break;
    case nws::kMsgCaptureChanged:
        // The capture taken away mid-drag ends the tracking.
        if (pressed_down_ && nws::GetCapture() != hwnd) {
            pressed_down_ = false;
            Gesture([&] {
                const yPoint at = AsPoint('trkP');
                SetPoint('trkE', at, 1);
            });
        }
        break;
    default:
        break;
    }
    return uwWidget::WindowProc(previous, hwnd, msg, w, l);
}
