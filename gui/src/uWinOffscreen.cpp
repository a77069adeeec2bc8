/*
 * Gives a painter a bitmap-backed DC and copies the finished picture to the target in one step.
 * The constructor chooses between buffering and drawing straight to the target, MemoryDC hands out
 * whichever applies, and DoBitBlt has to follow the drawing, because the destructor copies
 * nothing.
 */
#include "uWinOffscreen.h"

#include "uWinTheme.h"

#include <cairo.h>

uWinOffscreen::uWinOffscreen(nws::DC* target, const nws::Rect& rect, long flags)
    : target_(target), rect_(rect), direct_((flags & 1) && !uWinTheme::IsThemed()) {
    if (direct_ || !target_ || rect.Empty()) return;
    bitmap_ = nws::Bitmap(rect.w, rect.h);
    memory_ = nws::DC::ForBitmap(bitmap_);
    if (memory_.Valid()) {
        // Drawing keeps the target's coordinates and state.
        cairo_translate(memory_.cr(), -rect.x, -rect.y);
        memory_.SetTextColor(target_->TextColor());
        memory_.SetBkColor(target_->BkColor());
        memory_.SetBkMode(target_->BkTransparent());
        memory_.SelectFont(target_->Font());
        drawing_ = true;
    }
}

uWinOffscreen::~uWinOffscreen() = default;

nws::DC* uWinOffscreen::MemoryDC() {
    if (direct_) return target_;
    return drawing_ ? &memory_ : target_;
}

void uWinOffscreen::DoBitBlt() {
    if (direct_ || !drawing_ || !target_) return;
    // Letting go of the memory DC first means that later MemoryDC calls return the target.
    memory_ = nws::DC();
    drawing_ = false;
    cairo_surface_flush(bitmap_.Surface());
    target_->DrawBitmap(bitmap_, nws::Rect{0, 0, rect_.w, rect_.h}, rect_, 1.0, false);
}
