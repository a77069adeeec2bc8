/*
 * Keeps a Pango layout for repeated drawing of the same text and measures text independently of
 * it. Ensure has to run before Draw, Width and Height, which use the layout it last prepared;
 * without one, Draw does nothing and the sizes are 0. Measure touches no object state and has its
 * own font map and lock.
 */
#include "uwText.h"

#include <pango/pangocairo.h>

#include <cstring>
#include <mutex>

#include "uwTheme.h"

uwText::~uwText() {
    if (layout_) g_object_unref(layout_);
}

PangoLayout* uwText::Ensure(const char* text, const PangoFontDescription* font, int32_t width, bool wrap,
                            bool underline) {
    if (!text) text = "";
    // The font is compared by address, so a changed description must arrive under a new pointer to
    // be noticed.
    if (layout_ && font == font_ && width == width_ && wrap == wrap_ && underline == underline_ && text_ == text)
        return layout_;
    if (!layout_) layout_ = pango_layout_new(uwTheme::PaintContext());
    ++rebuilds_;
    if (text_ != text) {
        text_ = text;
        pango_layout_set_text(layout_, text_.c_str(), -1);
    }
    if (font != font_) pango_layout_set_font_description(layout_, font);
    // Attributes are also set on the first build, whatever underline_ held before. The layout
    // keeps its own reference to the list, so the local one is dropped.
    if (underline != underline_ || rebuilds_ == 1) {
        PangoAttrList* attrs = pango_attr_list_new();
        if (underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout_, attrs);
        pango_attr_list_unref(attrs);
    }
    font_ = font;
    width_ = width;
    wrap_ = wrap;
    underline_ = underline;
    // Pango counts in 1/1024 pixel, so 100 becomes 102400; -1 removes the limit.
    pango_layout_set_width(layout_, width > 0 ? width * PANGO_SCALE : -1);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    // Only a single line with a limited width is shortened with an ellipsis; wrapped text grows
    // downwards instead.
    pango_layout_set_ellipsize(layout_, wrap || width <= 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout_, !wrap);
    return layout_;
}

void uwText::Draw(nws::DC& dc, int32_t x, int32_t y, nws::Colour c) {
    if (!layout_) return;
    cairo_t* cr = dc.cr();
    // Save and restore keep the text colour from leaking into later drawing.
    cairo_save(cr);
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
}

int32_t uwText::Width() const {
    if (!layout_) return 0;
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout_, &w, &h);
    return w;
}

int32_t uwText::Height() const {
    if (!layout_) return 0;
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout_, &w, &h);
    return h;
}

void uwText::Measure(const char* text, const PangoFontDescription* font, int32_t width, int32_t* w, int32_t* h) {
    // A font map of its own for measuring from any thread, under one lock; freed at unloading.
    struct Measurer {
        Measurer() : map(pango_cairo_font_map_new()), context(pango_font_map_create_context(map)) {
            // At 96 dpi a 12 point font is 16 pixels high.
            pango_cairo_context_set_resolution(context, 96.0);
        }
        ~Measurer() {
            g_object_unref(context);
            g_object_unref(map);
        }
        std::mutex lock;
        PangoFontMap* map;
        PangoContext* context;
    };
    static Measurer m;
    PangoContext* context = m.context;
    std::mutex& lock = m.lock;
    std::lock_guard<std::mutex> hold(lock);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text ? text : "", -1);
    // Without a positive width the text is not wrapped, and w receives its natural width.
    if (width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int pw = 0, ph = 0;
    pango_layout_get_pixel_size(layout, &pw, &ph);
    g_object_unref(layout);
    if (w) *w = pw;
    if (h) *h = ph;
}
