// Static texts, buttons, check boxes, radio buttons, part buttons and pictures.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>

#include "uIconGroups.h"
#include "uPurse.h"
#include "uWinUtils.h"
#include "uwKinds.h"
#include "uwTheme.h"

namespace {

// Draws one ring per pass and steps inward a pixel each time, stopping early once the rectangle is
// used up. A 10 by 3 rectangle with width 3 gets two rings, 10 by 3 and 8 by 1, because the next
// would have a height of -1.
void frame(nws::DC& dc, nws::Rect r, nws::Colour c, int width) {
    for (int i = 0; i < width && r.w > 0 && r.h > 0; ++i) {
        dc.FrameRect(r, c);
        r = nws::Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
    }
}

nws::Colour text_colour(uwWidget& w) { return w.IsGhosted(true) ? uwTheme::kDisabledText : uwTheme::kText; }

// 'colr' of the record, when given.
bool colour_of(const yRecord& r, nws::Colour& out) {
    // Without a 'colr' the function leaves out untouched. A caller can therefore preset a default,
    // as uwStaticText::Draw does, or must test the result before using the colour, as
    // uwPicture::Draw does.
    if (!r.ExistsID('colr')) return false;
    yColor c = r.AsColor('colr');
    out = nws::Colour{c.red, c.green, c.blue, 255};
    return true;
}

}  // namespace

// ---- static text ----

bool uwStaticText::IsLink() const { return ExistsID('cmd.') || ExistsName("url"); }

void uwStaticText::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const bool link = IsLink();
    text_.Ensure(Title(), WidgetFont(), client.w, true, link);
    // Later assignments win: first the link or text colour, then the record's own colour, then the
    // disabled colour. A ghosted text looks disabled whatever its 'colr' says.
    nws::Colour c = link ? uwTheme::kAccent : uwTheme::kText;
    colour_of(*this, c);
    if (IsGhosted(true)) c = uwTheme::kDisabledText;
    const char* just = AsCString('just', "l");
    int32_t x = 0;
    if (*just == 'c' || *just == 'h') x = (client.w - text_.Width()) / 2;
    else if (*just == 'r') x = client.w - text_.Width();
    // Text wider or taller than the client would get a negative origin when centred or set right.
    // The clamp to 0 keeps its beginning in view.
    text_.Draw(dc, std::max(0, x), std::max(0, (client.h - text_.Height()) / 2), c);
}

void uwStaticText::MouseDown(nws::Point, uint32_t, bool double_click) {
    Gesture([&] {
        SetInt32('clks', double_click ? 2 : 1, 1);
        // IsLink accepts either a 'cmd.' or a "url", so a text with only a url touches 'cmd.' as
        // well. Plain text just records the click count.
        if (IsLink()) Touch('cmd.');
    });
}

void uwStaticText::calculate_os_widget_min_max(yRect* out) {
    int32_t limit = uwTheme::kMaxTextWidth;
    if (ExistsID('maxW')) limit = std::max<int32_t>(1, AsInt32('maxW'));
    // Read last, so 'wdth' overrides 'maxW' even when it is the larger. Both act as upper limits:
    // with 'wdth' at 120, a title 300 wide is held to 120, while one 90 wide keeps its 90.
    if (ExistsID('wdth')) limit = std::max<int32_t>(1, AsInt32('wdth'));
    int32_t w = 0, h = 0;
    uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    w = std::min(w, limit);
    // The height depends on where the lines break, so it takes a second measurement at the width
    // just settled. The results can only raise the minimum already in out.
    uwText::Measure(Title(), WidgetFont(), std::max(1, w), nullptr, &h);
    out->left = std::max<int32_t>(out->left, w);
    out->top = std::max<int32_t>(out->top, h);
}

// ---- the clicked kinds ----

void uwClickable::MouseDown(nws::Point p, uint32_t, bool) {
    // tracking_ lasts from the press to the release, while pressed_ follows whether the pointer is
    // still inside. press_ keeps the starting point for Activate.
    press_ = p;
    tracking_ = true;
    pressed_ = true;
    Invalidate();
}

void uwClickable::MouseMove(nws::Point p, uint32_t) {
    if (!tracking_) return;
    const bool in = Inside(p);
    // Dragging out shows the control released and dragging back in shows it pressed again.
    // Comparing first avoids a repaint for every mouse move.
    if (in != pressed_) {
        pressed_ = in;
        Invalidate();
    }
}

void uwClickable::MouseUp(nws::Point p, uint32_t) {
    if (!tracking_) return;
    tracking_ = false;
    pressed_ = false;
    Invalidate();
    // Both flags are cleared by now, so Activate and whatever it sets off find the press finished.
    // It receives the point of the press, not of the release, because uwPartButton::Activate
    // decides by where the press began. A release outside cancels the click.
    if (Inside(p)) Activate(press_);
}

bool uwClickable::KeyDown(uint32_t vk, uint32_t) {
    if (vk != nws::kVkSpace) return false;
    // Space has no pointer position. An x equal to the width lies to the right of a part button's
    // PartRect, so the key acts on the body and does not toggle the part.
    Activate(nws::Point{int32_t(Width()), 0});
    return true;
}

void uwClickable::DrawFace(nws::DC& dc, const nws::Rect& r, bool accent_border) {
    nws::Colour face = uwTheme::kFace, border = uwTheme::kBorder;
    // Ghosted outranks pressed, and pressed outranks hover. uwButton::Draw picks its icon state in
    // the same order, so face and icon agree.
    if (IsGhosted(true)) face = uwTheme::kDisabledFace, border = uwTheme::kDisabledBorder;
    else if (pressed_) face = uwTheme::kPressedFace, border = uwTheme::kPressedBorder;
    else if (IsHover()) face = uwTheme::kHoverFace, border = uwTheme::kHoverBorder;
    dc.FillRect(r, face);
    if (accent_border && !IsGhosted(true)) frame(dc, r, uwTheme::kAccent, 2);
    else frame(dc, r, border, 1);
    // Corners rounded by 2: the corner pixels take the parent's background.
    const nws::Colour back = uwTheme::WindowBack();
    // Must follow the border, which would otherwise paint over these pixels. The last pixel is at
    // w - 1: a face 80 wide at x 0 has its right corners at x 79.
    for (nws::Point c : {nws::Point{r.x, r.y}, nws::Point{r.x + r.w - 1, r.y}, nws::Point{r.x, r.y + r.h - 1},
                         nws::Point{r.x + r.w - 1, r.y + r.h - 1}})
        dc.FillRect(nws::Rect{c.x, c.y, 1, 1}, back);
}

// ---- button ----

void uwButton::Activate(nws::Point) {
    Gesture([&] {
        SetInt32('clks', 1, 1);
        Touch('cmd.');
    });
}

int32_t uwButton::natural_width() {
    int32_t w = 0;
    uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    // Draw takes the same two pads off the client width before fitting the title, so a button of
    // this width without an icon shows its title whole.
    return w + 2 * uwTheme::kButtonPad;
}

void uwButton::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    DrawFace(dc, client, AsBool('dBtn') || HasFocus());
    double alpha = 1.0;
    const uint32_t state = IsGhosted(true) ? 'dsbl' : pressed_ ? 'down' : IsHover() ? 'over' : 'norm';
    const nws::Bitmap* icon = Icon(state, &alpha);
    // The icon left of the title (or alone), the two centred together.
    const int32_t side = std::max(0, client.h - 6);
    const int32_t icon_w = icon ? side : 0;
    const char* title = Title();
    text_.Ensure(title, WidgetFont(), std::max(1, client.w - 2 * uwTheme::kButtonPad - icon_w), false);
    const int32_t gap = icon && *title ? 4 : 0;
    const int32_t text_w = *title ? text_.Width() : 0;
    // Icon, gap and title are centred as one block. In a client 120 wide, an icon of 20, a gap of
    // 4 and a title of 50 make 74, so the icon starts at 23 and the title at 47.
    int32_t x = (client.w - icon_w - gap - text_w) / 2;
    if (icon) {
        dc.DrawBitmap(*icon, nws::Rect{0, 0, icon->Width(), icon->Height()}, nws::Rect{x, 3, side, side}, alpha, true);
        x += icon_w + gap;
    }
    if (*title) text_.Draw(dc, x, (client.h - text_.Height()) / 2, text_colour(*this));
}

// ---- check box ----

void uwCheckBox::Activate(nws::Point) {
    Gesture([&] {
        // The value flips before 'cmd.' is touched, so a handler that reads 'valu' on the command
        // finds the new state.
        SetBool('valu', !AsBool('valu'), 0);
        SetInt32('clks', 1, 1);
        Touch('cmd.');
    });
}

int32_t uwCheckBox::natural_width() {
    int32_t w = 0;
    uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    // Mirrors Draw: one pixel left of the box, the box, the pad, the title, and one pixel to spare
    // on the right.
    return uwTheme::kCheck + uwTheme::kTextPad + w + 2;
}

void uwCheckBox::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const bool ghost = IsGhosted(true);
    // Starting at x 1 leaves room for the focus frame, which is drawn one pixel outside the box.
    nws::Rect box{1, (client.h - uwTheme::kCheck) / 2, uwTheme::kCheck, uwTheme::kCheck};
    dc.FillRect(box, ghost ? uwTheme::kDisabledFace : pressed_ ? uwTheme::kPressedFace : uwTheme::kFieldBack);
    nws::Colour border = ghost ? uwTheme::kDisabledBorder
                         : (HasFocus() || IsHover()) ? uwTheme::kAccent : uwTheme::kFieldBorder;
    dc.FrameRect(box, border);
    if (AsBool('valu')) {
        const nws::Colour mark = ghost ? uwTheme::kDisabledText : uwTheme::kAccent;
        // A check mark of two strokes, 2 pixels thick.
        for (int i = 0; i < 3; ++i) dc.FillRect(nws::Rect{box.x + 3 + i, box.y + 6 + i, 1, 2}, mark);
        // The first stroke runs down from (3, 6) to (5, 8) inside the box. This one climbs from
        // (6, 7) to (10, 3).
        for (int i = 0; i < 5; ++i) dc.FillRect(nws::Rect{box.x + 6 + i, box.y + 7 - i, 1, 2}, mark);
    }
    if (HasFocus()) dc.FrameRect(nws::Rect{box.x - 1, box.y - 1, box.w + 2, box.h + 2}, uwTheme::kAccent);
    const int32_t tx = box.x + box.w + uwTheme::kTextPad;
    text_.Ensure(Title(), WidgetFont(), std::max(1, client.w - tx), false);
    text_.Draw(dc, tx, (client.h - text_.Height()) / 2, text_colour(*this));
}

// ---- radio button ----

void uwRadioButton::Activate(nws::Point) {
    // The work goes on even if the lock is refused, and the result is kept so that only a lock
    // that was obtained gets released at the end.
    const bool locked = GUI_LockWrite() == 0;
    if (!AsBool('valu')) {
        // The group's others first, each its own change, in the same lock.
        const char* group = AsCString('rgrp', "");
        // Walks the whole view tree from the root with an explicit stack, so members of a group
        // need not share a parent.
        std::vector<uView*> stack{Root()};
        while (!stack.empty()) {
            uView* v = stack.back();
            stack.pop_back();
            // An empty group name matches nothing, so a radio button without 'rgrp' turns no other
            // one off.
            if (v != this && *group && v->ExistsID('rgrp') && !std::strcmp(v->AsCString('rgrp', ""), group))
                v->SetBool('valu', false, 0);
            for (unsigned long i = 0; i < v->ChildCount(); ++i)
                if (uView* c = v->Child(i)) stack.push_back(c);
        }
        // Suspended only after the others are cleared, which leaves their changes outside the
        // batch. This button's value, click count and command then fall between one suspend and
        // one resume.
        SuspendNotifications();
        SetBool('valu', true, 0);
    } else {
        // A click on a button already on leaves it on, but still reports the click and the
        // command. Suspending here too keeps the single ResumeNotifications below paired on both
        // paths.
        SuspendNotifications();
    }
    SetInt32('clks', 1, 1);
    Touch('cmd.');
    ResumeNotifications();
    if (locked) GUI_UnlockWrite();
}

void uwRadioButton::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const bool ghost = IsGhosted(true);
    const int32_t d = uwTheme::kCheck, x0 = 1, y0 = (client.h - d) / 2;
    cairo_t* cr = dc.cr();
    auto set = [cr](nws::Colour c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); };
    cairo_save(cr);
    cairo_new_path(cr);
    // The radius is half a pixel short so that the 1-pixel stroke stays within the circle's
    // square: for a d of 14 the path lies at 6.5 and the stroke's outer edge at 7.
    cairo_arc(cr, x0 + d / 2.0, y0 + d / 2.0, d / 2.0 - 0.5, 0, 6.283185307);
    set(ghost ? uwTheme::kDisabledFace : uwTheme::kFieldBack);
    // Keeps the path for the border stroke. cairo_stroke then clears it, so the dot's arc below
    // starts a path of its own.
    cairo_fill_preserve(cr);
    set(ghost ? uwTheme::kDisabledBorder : (HasFocus() || IsHover()) ? uwTheme::kAccent : uwTheme::kFieldBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (AsBool('valu')) {
        cairo_arc(cr, x0 + d / 2.0, y0 + d / 2.0, 3, 0, 6.283185307);
        set(ghost ? uwTheme::kDisabledText : uwTheme::kAccent);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    const int32_t tx = x0 + d + uwTheme::kTextPad;
    text_.Ensure(Title(), WidgetFont(), std::max(1, client.w - tx), false);
    text_.Draw(dc, tx, (client.h - text_.Height()) / 2, text_colour(*this));
}

// ---- part button ----

nws::Rect uwPartButton::PartRect() const {
    return nws::Rect{2, int32_t(Height() - uwTheme::kPart) / 2, uwTheme::kPart, uwTheme::kPart};
}

void uwPartButton::Activate(nws::Point press) {
    // Judged by where the press began: pressing on the part and releasing over the body still
    // counts as the part.
    const bool on_part = PartRect().Contains(press);
    Gesture([&] {
        // Only the part toggles 'valu'. It changes before 'pclk' is set, so the value is current
        // when the click is reported.
        if (on_part) SetBool('valu', !AsBool('valu'), 0);
        Set4CCCC('pclk', on_part ? 'icon' : 'body', 1);
    });
}

int32_t uwPartButton::natural_width() {
    int32_t w = 0;
    uwText::Measure(Title(), WidgetFont(), 0, &w, nullptr);
    // Draw starts the title at 2 + kPart + kTextPad and keeps another pad on its right, so this
    // width leaves the title 2 pixels to spare.
    return uwTheme::kPart + 4 + w + 2 * uwTheme::kTextPad;
}

void uwPartButton::Draw(nws::DC& dc, const nws::Rect& client) {
    // Accepts 'sele' either as a boolean or as a non-zero number.
    const bool selected = AsBool('sele') || AsInt32('sele', 0) != 0;
    const bool ghost = IsGhosted(true);
    // A ghosted button falls through to DrawFace even when selected, so the disabled look wins
    // over the highlight.
    if (selected && !ghost) {
        dc.FillRect(client, uwTheme::kAccent);
        dc.FrameRect(client, uwTheme::kPressedBorder);
    } else {
        DrawFace(dc, client, HasFocus());
    }
    const nws::Rect part = PartRect();
    const bool on = AsBool('valu');
    const char* kind = AsCString("part", "icon");
    nws::Colour ink = selected && !ghost ? uwTheme::kWhite : text_colour(*this);
    if (!std::strcmp(kind, "check")) {
        nws::Rect box{part.x + 1, part.y + 1, uwTheme::kCheck, uwTheme::kCheck};
        dc.FillRect(box, uwTheme::kFieldBack);
        dc.FrameRect(box, ghost ? uwTheme::kDisabledBorder : uwTheme::kFieldBorder);
        if (on) dc.FillRect(nws::Rect{box.x + 3, box.y + 3, box.w - 6, box.h - 6}, uwTheme::kAccent);
    } else {
        // An eye-like lamp: filled when on, an outline when off.
        nws::Rect lamp{part.x + 3, part.y + 3, part.w - 6, part.h - 6};
        if (on) dc.FillRect(lamp, ink);
        else dc.FrameRect(lamp, ink);
    }
    const int32_t tx = part.x + part.w + uwTheme::kTextPad;
    text_.Ensure(Title(), WidgetFont(), std::max(1, client.w - tx - uwTheme::kTextPad), false);
    text_.Draw(dc, tx, (client.h - text_.Height()) / 2, ink);
}

// ---- picture ----

void uwPicture::Activate(nws::Point) {
    Gesture([&] {
        SetInt32('clks', 1, 1);
        Touch('cmd.');
    });
}

void uwPicture::Draw(nws::DC& dc, const nws::Rect& client) {
    dc.FillRect(client, uwTheme::WindowBack());
    const int32_t inset = std::max<int32_t>(0, AsInt32('bord', 0));
    nws::Rect r{inset, inset, client.w - 2 * inset, client.h - 2 * inset};
    // A border as wide as half the client leaves no room, and the scale below would come out zero
    // or negative.
    if (r.w <= 0 || r.h <= 0) return;
    double alpha = 1.0;
    const nws::Bitmap* picture = Icon(IsGhosted(true) ? 'dsbl' : AsBool('valu') ? 'on..' : 'off.', &alpha);
    if (picture) {
        // Scaled into the frame, keeping its aspect, centred.
        const double s = std::min(double(r.w) / picture->Width(), double(r.h) / picture->Height());
        // The smaller ratio fits both sides: a 64 by 32 picture in a 100 by 100 frame scales by
        // 1.5625 to 100 by 50 and sits 25 pixels down. The minimum of 1 keeps a very thin picture
        // from vanishing.
        const int32_t w = std::max(1, int32_t(picture->Width() * s)), h = std::max(1, int32_t(picture->Height() * s));
        dc.DrawBitmap(*picture, nws::Rect{0, 0, picture->Width(), picture->Height()},
                      nws::Rect{r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h}, alpha, true);
        return;
    }
    nws::Colour swatch;
    // Without a picture, a 'colr' makes the view a colour swatch. With neither, only the
    // background shows.
    if (colour_of(*this, swatch)) {
        dc.FillRect(r, swatch);
        dc.FrameRect(r, IsGhosted(true) ? uwTheme::kDisabledBorder : uwTheme::kFieldBorder);
    }
}
