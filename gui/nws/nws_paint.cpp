// Painting: invalid regions, the paint round, device contexts, bitmaps, colours and fonts.
// Rectangles and lines are drawn without antialiasing on whole pixels; text and scaled pictures
// are antialiased.
#include "nws_internal.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace nws {

// Unites a rectangle with a region, so overlapping parts are held once; empty rectangles are
// dropped here.
static void region_add(cairo_region_t* region, const Rect& r) {
    if (r.Empty()) return;
    cairo_rectangle_int_t cr{r.x, r.y, r.w, r.h};
    cairo_region_union_rectangle(region, &cr);
}

// The client area in its own coordinates, starting at 0, 0. A top-level window loses the menu
// strip's height: 300 high with a strip of 22 leaves 278, and never less than 0.
static Rect client_of(Window* w) {
    if (w->parent) return Rect{0, 0, w->rect.w, w->rect.h};
    return Rect{0, 0, w->rect.w, std::max(0, w->rect.h - MenuStrip(w))};
}

// Adds to the invalid region; painting happens later through NextPaint or UpdateWindow. Returns -1
// when the system is not running or the window is unknown, and 0 otherwise, also when there was
// nothing to invalidate because the window is hidden or the rectangle lies outside.
long InvalidateRect(Hwnd h, const Rect* rect, bool erase) {
    if (!IsRunning()) return -1;
    if (!IsMainThread()) {
        // Another thread may not touch the window, so the request is queued with a copy of the
        // rectangle, and 0 is returned without knowing whether the window exists.
        Op op{Op::kInvalidate};
        op.hwnd = h;
        op.has_rect = rect != nullptr;
        if (rect) op.rect = *rect;
        op.value = erase;
        QueueOp(std::move(op));
        return 0;
    }
    // Requests queued earlier take effect first, so this call works on the state they leave
    // behind.
    ApplyOps();
    Window* w = Find(h);
    if (!w) return -1;
    if (w->message_only || !Visible(w)) return 0;
    Rect cr = client_of(w);
    Rect r = rect ? *rect : cr;
    // Clips to the client area: {-10, 5, 50, 20} in a client 30 wide and 100 high becomes {0, 5,
    // 30, 20}.
    int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int32_t x1 = std::min(r.x + r.w, cr.w), y1 = std::min(r.y + r.h, cr.h);
    if (x1 <= x0 || y1 <= y0) return 0;
    region_add(w->invalid, Rect{x0, y0, x1 - x0, y1 - y0});
    // Once asked for, erasing stays due until BeginPaint or a full ValidateRect clears it; a later
    // call with false does not take it back.
    w->erase = w->erase || erase;
    return 0;
}

void InvalidateAll(Hwnd h) {
    Window* w = Find(h);
    if (!w) return;
    InvalidateRect(h, nullptr, true);
    if (!w->parent && MenuStrip(w)) w->menu_dirty = true;
    // Walks a copy of the child list, since each nested InvalidateRect applies queued operations
    // that could change it.
    for (Hwnd ch : std::vector<Hwnd>(w->children)) InvalidateAll(ch);
}

long ValidateRect(Hwnd h, const Rect* rect) {
    NWS_MAIN_ONLY("ValidateRect", -1);
    Window* w = Find(h);
    if (!w) return -1;
    if (!rect) {
        cairo_region_destroy(w->invalid);
        w->invalid = cairo_region_create();
        w->erase = false;
    } else {
        cairo_rectangle_int_t r{rect->x, rect->y, rect->w, rect->h};
        // Only the region shrinks here; a pending erase stays due for what is left.
        cairo_region_subtract_rectangle(w->invalid, &r);
    }
    return 0;
}

// First window with something invalid, a parent before its children. A hidden window ends the
// search for its whole subtree.
static Hwnd next_in(Window* w) {
    if (!w->shown) return 0;
    if (!cairo_region_is_empty(w->invalid)) return w->id;
    for (Hwnd ch : w->children)
        if (Window* cw = Find(ch))
            if (Hwnd p = next_in(cw)) return p;
    return 0;
}

Hwnd NextPaint() {
    Core& c = core();
    for (Hwnd t : c.z_order) {
        Window* top = Find(t);
        if (!top || !top->shown) continue;
        // The strip belongs to no client area and gets no paint message, so it is drawn directly
        // on the way.
        if (top->menu_dirty) DrawMenuStrip(top);
        if (Hwnd p = next_in(top)) return p;
    }
    return 0;
}

// Collects handles instead of pointers, because the paint handlers that run later can destroy
// windows on the list.
static void paint_order(Window* w, std::vector<Hwnd>& out) {
    if (!w->shown) return;
    out.push_back(w->id);
    for (Hwnd ch : w->children)
        if (Window* cw = Find(ch)) paint_order(cw, out);
}

long UpdateWindow(Hwnd h) {
    NWS_MAIN_ONLY("UpdateWindow", -1);
    ApplyOps();
    Window* w = Find(h);
    if (!w) return -1;
    // Paints what is invalid in the window and its descendants now: one walk, parents first, and
    // another only when painting invalidated something again.
    static thread_local std::vector<Hwnd> order;
    // The limit stops a window that invalidates itself in every paint, or never validates, from
    // holding the caller forever.
    for (int pass = 0; pass < 100; ++pass) {
        Window* cur = Find(h);
        if (!cur) break;
        if (!cur->parent && cur->menu_dirty) DrawMenuStrip(cur);
        order.clear();
        paint_order(cur, order);
        bool painted = false;
        for (Hwnd id : order) {
            Window* x = Find(id);
            // Looked up again, as an earlier handler in this pass may have destroyed the window or
            // painted it already.
            if (!x || cairo_region_is_empty(x->invalid)) continue;
            Msg m{id, kMsgPaint, 0, 0, Now(), {}};
            DispatchMessage(m);
            painted = true;
        }
        if (!painted) break;
    }
    return 0;
}

// Moves the children and repaints everything; no pixels are copied, so the window has to draw its
// own content at the new offset.
long ScrollWindow(Hwnd h, int32_t dx, int32_t dy) {
    NWS_MAIN_ONLY("ScrollWindow", -1);
    ApplyOps();
    Window* w = Find(h);
    if (!w) return -1;
    for (Hwnd ch : w->children)
        if (Window* cw = Find(ch)) {
            cw->rect.x += dx;
            cw->rect.y += dy;
        }
    InvalidateAll(h);
    return 0;
}

// Makes a context on the top-level window's surface, or returns null if there is none. The clip
// region is in surface coordinates, so it must be set before the translation that lets callers
// draw in client coordinates. An empty region clips everything away. The caller owns the result.
static cairo_t* context_for(Window* w, cairo_region_t* clip_store) {
    Window* top = TopOf(w);
    if (!top || !top->surface) return nullptr;
    cairo_t* cr = cairo_create(top->surface);
    int n = cairo_region_num_rectangles(clip_store);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(clip_store, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
    Point o = OriginInStore(w);
    cairo_translate(cr, o.x, o.y);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

// Turns the invalid region into a clipped DC and marks the window valid. The returned reference is
// the window's own paint_dc, which EndPaint empties; without a window, or off the main thread, it
// is a DC that draws nothing.
DC& BeginPaint(Hwnd h, PaintStruct& ps) {
    static DC empty;
    // The object is shared between calls, so whatever a caller did to it before is wiped.
    empty = DC();
    if (!OnMain("BeginPaint", __FILE__, __LINE__)) return empty;
    Window* w = Find(h);
    if (!w) return empty;
    Point o = OriginInStore(w);
    // Works on a copy, because ps.paint below needs the untranslated region: for a child at 100,
    // 60 on the surface, {5, 5, 10, 10} clips at {105, 65, 10, 10} while ps.paint stays {5, 5, 10,
    // 10}.
    cairo_region_t* region = cairo_region_copy(w->invalid);
    cairo_region_translate(region, o.x, o.y);
    cairo_region_t* visible = VisibleRegion(w);
    cairo_region_intersect(region, visible);
    cairo_region_destroy(visible);
    cairo_rectangle_int_t ext;
    cairo_region_get_extents(w->invalid, &ext);
    ps.paint = Rect{ext.x, ext.y, ext.width, ext.height};
    ps.erase = w->erase;
    cairo_region_destroy(w->invalid);
    // Cleared before any drawing code runs, so an invalidation made while painting is kept for the
    // next round instead of being lost.
    w->invalid = cairo_region_create();
    w->erase = false;
    Window* top = TopOf(w);
    // Records what may be drawn on the surface now, so that PresentDamage brings it to the screen.
    if (top && top->damage) cairo_region_union(top->damage, region);
    cairo_t* cr = context_for(w, region);
    cairo_region_destroy(region);
    w->paint_dc = DC(cr, h);
    // The DC holds a reference of its own, so this one is given back.
    if (cr) cairo_destroy(cr);
    w->painting = true;
    w->paint_begun = true;
    if (ps.erase && w->paint_dc.Valid()) {
        DC& dc = w->paint_dc;
        // Keeps clips and other cairo state set by the erase handler out of the painting that
        // follows.
        dc.Save();
        intptr_t done = SendMessage(h, kMsgEraseBkgnd, uintptr_t(&dc), 0);
        // The handler may have destroyed the window, and the DC with it, so it is reached through
        // a new lookup.
        if (Window* again = Find(h)) again->paint_dc.Restore();
        (void)done;
    }
    Window* again = Find(h);
    return again ? again->paint_dc : empty;
}

void EndPaint(Hwnd h, PaintStruct&) {
    NWS_MAIN_ONLY("EndPaint", );
    Window* w = Find(h);
    if (!w) return;
    w->paint_dc = DC();
    w->painting = false;
}

// A DC for drawing outside a paint round: it is clipped to the visible region, not the invalid
// one, and leaves the invalid region alone.
DC GetDC(Hwnd h) {
    NWS_MAIN_ONLY("GetDC", DC());
    ApplyOps();
    Window* w = Find(h);
    if (!w || w->message_only) return DC();
    cairo_region_t* visible = VisibleRegion(w);
    Window* top = TopOf(w);
    // What the caller will draw is not tracked, so the whole visible area counts as damaged from
    // the start.
    if (top && top->damage) cairo_region_union(top->damage, visible);
    cairo_t* cr = context_for(w, visible);
    cairo_region_destroy(visible);
    DC dc(cr, h);
    if (cr) cairo_destroy(cr);
    return dc;
}

void ReleaseDC(Hwnd, DC& dc) { dc = DC(); }

// Hands each damaged window to the backend as one bounding box: damage at {0, 0, 10, 10} and {90,
// 90, 10, 10} presents {0, 0, 100, 100}. The damage of a hidden window is dropped without
// presenting.
void PresentDamage() {
    Core& c = core();
    for (Hwnd t : c.z_order) {
        Window* top = Find(t);
        if (!top || !top->damage || cairo_region_is_empty(top->damage)) continue;
        cairo_rectangle_int_t e;
        cairo_region_get_extents(top->damage, &e);
        cairo_region_destroy(top->damage);
        top->damage = cairo_region_create();
        if (top->shown) c.backend->Present(t, Rect{e.x, e.y, e.width, e.height});
    }
}

long Snapshot(Hwnd top_h, Bitmap& out) {
    NWS_MAIN_ONLY("Snapshot", -1);
    Window* top = TopOf(Find(top_h));
    if (!top || !top->surface) return -1;
    // Brings the surface up to date first, so the picture shows the current state rather than the
    // last paint round.
    UpdateWindow(top->id);
    cairo_surface_flush(top->surface);
    Bitmap b(top->rect.w, top->rect.h);
    if (!b.Valid()) return -1;
    cairo_t* cr = cairo_create(b.Surface());
    // Black lies underneath, so parts of the surface that were never drawn come out opaque black.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, top->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The result is replaced only on success; on the failures above, out keeps its old content.
    out = std::move(b);
    return 0;
}

Colour SysColor(int index) {
    static const Colour table[kColorCount] = {
        {240, 240, 240, 255}, {160, 160, 160, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
        {0, 0, 0, 255},       {0, 120, 215, 255},   {255, 255, 255, 255}, {109, 109, 109, 255},
        {240, 240, 240, 255}, {0, 0, 0, 255},       {255, 255, 225, 255}, {0, 0, 0, 255},
        {58, 110, 165, 255},
    };
    return index >= 0 && index < kColorCount ? table[index] : Colour{};
}

// Created once and kept for the whole run, so the pointer stays the same and can serve as part of
// the key in cached_layout.
const PangoFontDescription* DefaultFont() {
    static PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    return font;
}

// The text context of the window system: 96 dpi, grayscale antialiasing. Layouts made on it are
// drawn into any cairo context without being laid out again.
static PangoContext* measure_context() {
    static thread_local PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(c, 96);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return ctx;
}

int FontHeight(const PangoFontDescription* font) {
    if (!font) font = DefaultFont();
    PangoFontMetrics* m = pango_context_get_metrics(measure_context(), font, nullptr);
    if (!m) return 0;
    // Pango counts in 1/PANGO_SCALE pixels; the sum is rounded up, so 15000 units (14.65 pixels)
    // give 15 and no line is cut.
    int h = (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m) + PANGO_SCALE - 1) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return h;
}

// ---- Bitmap ----

Bitmap::Bitmap(int32_t w, int32_t h) {
    // A size cairo cannot hold, or one that is zero or negative, leaves the bitmap without a
    // surface; Width and Height then return 0.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
}

Bitmap::Bitmap(const Bitmap& other) { *this = other; }

// Builds the copy first and swaps it in, so the old surface is released when the temporary dies.
// If other is empty or the allocation fails, this bitmap ends up empty.
Bitmap& Bitmap::operator=(const Bitmap& other) {
    if (this == &other) return *this;
    Bitmap copy(other.Width(), other.Height());
    if (copy.surface_) {
        cairo_surface_flush(other.surface_);
        cairo_surface_flush(copy.surface_);
        int rows = other.Height();
        int stride_a = cairo_image_surface_get_stride(other.surface_);
        int stride_b = cairo_image_surface_get_stride(copy.surface_);
        const unsigned char* src = cairo_image_surface_get_data(other.surface_);
        unsigned char* dst = cairo_image_surface_get_data(copy.surface_);
        // Copied row by row, as the stride may be larger than the 4 bytes per pixel and need not
        // be the same in both surfaces.
        for (int y = 0; y < rows; ++y) std::memcpy(dst + y * stride_b, src + y * stride_a, size_t(other.Width()) * 4);
        // The pixels were written past cairo, which has to be told before it uses the surface
        // again.
        cairo_surface_mark_dirty(copy.surface_);
    }
    std::swap(surface_, copy.surface_);
    return *this;
}

Bitmap::Bitmap(Bitmap&& other) noexcept : surface_(other.surface_) { other.surface_ = nullptr; }

// The old surface moves into other and is released when other is destroyed.
Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    std::swap(surface_, other.surface_);
    return *this;
}

Bitmap::~Bitmap() {
    if (surface_) cairo_surface_destroy(surface_);
}

int32_t Bitmap::Width() const { return surface_ ? cairo_image_surface_get_width(surface_) : 0; }
int32_t Bitmap::Height() const { return surface_ ? cairo_image_surface_get_height(surface_) : 0; }

// Returns the pixel as a native 32-bit ARGB value with premultiplied colour: half-transparent red
// reads 0x80800000. Outside the bitmap it gives 0, the same as a fully transparent pixel.
uint32_t Bitmap::Pixel(int32_t x, int32_t y) const {
    if (!surface_ || x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    return v;
}

// ---- DC ----

DC::DC(cairo_t* cr, Hwnd window) : cr_(cr ? cairo_reference(cr) : nullptr), window_(window) {}

DC::DC(const DC& other) { *this = other; }

// The copy shares the cairo context, and with it clip, transformation and saved states; colours
// and font are separate from here on.
DC& DC::operator=(const DC& other) {
    if (this == &other) return *this;
    cairo_t* keep = other.cr_ ? cairo_reference(other.cr_) : nullptr;
    if (cr_) cairo_destroy(cr_);
    cr_ = keep;
    window_ = other.window_;
    text_ = other.text_;
    bk_ = other.bk_;
    transparent_ = other.transparent_;
    font_ = other.font_;
    return *this;
}

DC::~DC() {
    if (cr_) cairo_destroy(cr_);
}

// The context keeps the surface alive, and what is drawn through the DC lands in the bitmap itself
// rather than in a copy.
DC DC::ForBitmap(Bitmap& b) {
    if (!b.Valid()) return DC();
    cairo_t* cr = cairo_create(b.Surface());
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    DC dc(cr, 0);
    cairo_destroy(cr);
    return dc;
}

// Only the pointer is kept: the font stays the caller's and has to outlive its use here. Null
// means DefaultFont.
void DC::SelectFont(const PangoFontDescription* font) { font_ = font; }

static void set_colour(cairo_t* cr, Colour c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void DC::FillRect(const Rect& r, Colour c) {
    if (!cr_ || r.Empty()) return;
    set_colour(cr_, c);
    cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
    cairo_fill(cr_);
}

void DC::FrameRect(const Rect& r, Colour c) {
    if (!cr_ || r.Empty()) return;
    FillRect(Rect{r.x, r.y, r.w, 1}, c);
    FillRect(Rect{r.x, r.y + r.h - 1, r.w, 1}, c);
    // The sides leave out the corner rows, so a translucent colour is not laid twice on the
    // corners: a frame 6 high has sides of 4.
    FillRect(Rect{r.x, r.y + 1, 1, r.h - 2}, c);
    FillRect(Rect{r.x + r.w - 1, r.y + 1, 1, r.h - 2}, c);
}

void DC::DrawFocusRect(const Rect& r) {
    if (!cr_ || r.Empty()) return;
    set_colour(cr_, Colour{0, 0, 0, 255});
    // Sets every second pixel. For a 5 by 5 rectangle these are x 0, 2 and 4 in the top and bottom
    // rows; the sides start at y 2 because the top row is already done, and stop before the bottom
    // row. All dots are gathered in one path and filled together.
    for (int32_t x = r.x; x < r.x + r.w; x += 2) {
        cairo_rectangle(cr_, x, r.y, 1, 1);
        cairo_rectangle(cr_, x, r.y + r.h - 1, 1, 1);
    }
    for (int32_t y = r.y + 2; y < r.y + r.h - 1; y += 2) {
        cairo_rectangle(cr_, r.x, y, 1, 1);
        cairo_rectangle(cr_, r.x + r.w - 1, y, 1, 1);
    }
    cairo_fill(cr_);
}

void DC::Line(Point a, Point b, Colour c, int width) {
    if (!cr_) return;
    if (width < 1) width = 1;
    if (a.y == b.y || a.x == b.x) {
        // Axis-aligned lines as rectangles: crisp, end point excluded as on the original.
        int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // A line from x 4 to 20 covers 4 to 19, and equal points still give one pixel. Odd widths
        // are centred on the line; an even one puts the extra pixel below or to the right.
        if (a.y == b.y) FillRect(Rect{x0, y0 - (width - 1) / 2, std::max(1, x1 - x0), width}, c);
        else FillRect(Rect{x0 - (width - 1) / 2, y0, width, std::max(1, y1 - y0)}, c);
        return;
    }
    set_colour(cr_, c);
    cairo_set_line_width(cr_, width);
    // The half pixel moves the path to pixel centres, so a slanted line covers the pixels its end
    // points name.
    cairo_move_to(cr_, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr_, b.x + 0.5, b.y + 0.5);
    cairo_stroke(cr_);
}

// The shared layout keeps the settings of its last use, so callers must set text, width, wrapping
// and alignment each time, as prepare and MeasureText do.
static PangoLayout* layout_for(cairo_t* cr, const PangoFontDescription* font) {
    // One layout for the main thread's drawing, moved from context to context.
    static thread_local PangoLayout* layout = nullptr;
    if (!layout) {
        layout = pango_cairo_create_layout(cr);
        pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96);
        pango_layout_context_changed(layout);
    } else {
        pango_cairo_update_layout(cr, layout);
    }
    pango_layout_set_font_description(layout, font ? font : DefaultFont());
    return layout;
}

static void prepare(PangoLayout* layout, const char* text, const Rect& r, uint32_t flags);

// Laid-out texts kept for drawing them again (labels repaint the same texts round after round).
// Looked up by a hash, so a hit allocates nothing; emptied when it holds 256 texts.
struct CachedLayout {
    std::string text;
    // Compared by address, so a font description should not be changed in place once text was
    // drawn with it.
    const PangoFontDescription* font;
    uint32_t flags;
    // The wrapping width in pixels, or -1 when the text was laid out without one.
    int32_t width;
    PangoLayout* layout;
};

static uint64_t layout_key(const char* text, const PangoFontDescription* font, uint32_t flags, int32_t width) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = text; *p; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
    h ^= uint64_t(uintptr_t(font)) * 0x9E3779B97F4A7C15ull;
    // The cast to 32 bits keeps a width of -1 from spreading into the upper half, where the flags
    // are.
    h ^= (uint64_t(flags) << 32) ^ uint32_t(width);
    return h;
}

// The returned layout still belongs to the cache: use it at once, since a later call may release
// it.
static PangoLayout* cached_layout(const char* text, const PangoFontDescription* font, const Rect& r,
                                  uint32_t flags) {
    static thread_local std::unordered_map<uint64_t, CachedLayout> cache;
    if (!font) font = DefaultFont();
    bool single = flags & kDtSingleLine;
    // A single line without ellipsis does not depend on the width, so the same label in boxes of
    // 100 and 200 pixels shares one entry. The condition must match the one in prepare.
    int32_t width = single && !(flags & kDtEndEllipsis) ? -1 : r.w;
    uint64_t key = layout_key(text, font, flags, width);
    auto it = cache.find(key);
    // Different texts can share a hash, so a hit counts only when all the stored values agree.
    if (it != cache.end() && it->second.font == font && it->second.flags == flags && it->second.width == width &&
        it->second.text == text)
        return it->second.layout;
    if (cache.size() >= 256) {
        for (auto& [k, e] : cache) g_object_unref(e.layout);
        cache.clear();
        // Clearing the map made the iterator invalid, and it is tested again below.
        it = cache.end();
    }
    PangoLayout* layout = pango_layout_new(measure_context());
    pango_layout_set_font_description(layout, font);
    prepare(layout, text, r, flags);
    // Another text held this hash; its layout is released before the entry is overwritten.
    if (it != cache.end()) g_object_unref(it->second.layout);
    cache[key] = CachedLayout{text, font, flags, width, layout};
    return layout;
}

static PangoLayout* measure_layout(const PangoFontDescription* font) {
    static thread_local PangoLayout* layout = nullptr;
    if (!layout) layout = pango_layout_new(measure_context());
    pango_layout_set_font_description(layout, font ? font : DefaultFont());
    return layout;
}

static void prepare(PangoLayout* layout, const char* text, const Rect& r, uint32_t flags) {
    pango_layout_set_text(layout, text, -1);
    bool single = flags & kDtSingleLine;
    // Pango takes the width in its own units, so 100 pixels become 100 * PANGO_SCALE; -1 switches
    // wrapping off.
    pango_layout_set_width(layout, single && !(flags & kDtEndEllipsis) ? -1 : r.w * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, (flags & kDtEndEllipsis) ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    // Pango looks at the height only when it shortens text: 0 allows one line in total, -1 one
    // line per paragraph.
    if (single) pango_layout_set_height(layout, 0);
    else pango_layout_set_height(layout, -1);
    pango_layout_set_alignment(layout, (flags & kDtRight) ? PANGO_ALIGN_RIGHT
                                       : (flags & kDtCenter) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
}

// Works without a cairo context too, which lets menu_size measure with a plain DC. A max_width of
// 0 or less means no wrapping, and null counts as an empty text.
Rect DC::MeasureText(const char* utf8, int max_width) {
    PangoLayout* layout = cr_ ? layout_for(cr_, font_) : measure_layout(font_);
    pango_layout_set_text(layout, utf8 ? utf8 : "", -1);
    pango_layout_set_width(layout, max_width > 0 ? max_width * PANGO_SCALE : -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_height(layout, -1);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return Rect{0, 0, w, h};
}

int DC::DrawText(const char* utf8, Rect& r, uint32_t flags) {
    if (!utf8) utf8 = "";
    int w = 0, h = 0;
    // Without a context, or when only the size is asked for, nothing is drawn; the text height is
    // returned in every case.
    if (!cr_ || (flags & kDtCalcRect)) {
        PangoLayout* layout = cr_ ? layout_for(cr_, font_) : measure_layout(font_);
        prepare(layout, utf8, r, flags);
        pango_layout_get_pixel_size(layout, &w, &h);
        if (flags & kDtCalcRect) {
            r.w = (flags & kDtSingleLine) ? w : std::max(w, std::min(w, r.w));
            r.h = h;
        }
        return h;
    }
    cairo_save(cr_);
    cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
    // Text larger than r is cut off at its edges; the restore at the end lifts this clip and the
    // antialiasing again.
    cairo_clip(cr_);
    if (!transparent_) FillRect(r, bk_);
    PangoLayout* layout = cached_layout(utf8, font_, r, flags);
    pango_layout_get_pixel_size(layout, &w, &h);
    int32_t y = r.y;
    // Text 14 high in a box at y 10 and 22 high starts at 10 + 4 = 14. Taller text starts above
    // the box and loses both ends evenly.
    if (flags & kDtVCenter) y = r.y + (r.h - h) / 2;
    else if (flags & kDtBottom) y = r.y + r.h - h;
    int32_t x = r.x;
    // Without a layout width Pango has no box to align in, so the position is worked out here;
    // with one, Pango has already aligned the lines.
    if (pango_layout_get_width(layout) < 0) {
        if (flags & kDtRight) x = r.x + r.w - w;
        else if (flags & kDtCenter) x = r.x + (r.w - w) / 2;
    }
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    set_colour(cr_, text_);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    return h;
}

void DC::DrawBitmap(const Bitmap& b, const Rect& src, const Rect& dst, double alpha, bool smooth) {
    if (!cr_ || !b.Valid() || src.Empty() || dst.Empty()) return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dst.x, dst.y, dst.w, dst.h);
    cairo_clip(cr_);
    // Puts src's corner on dst's corner and scales from there. With src {10, 0, 20, 20} and dst
    // {100, 50, 40, 40}, bitmap pixel 20, 10 lands at 120, 70. The clip is set before the scaling,
    // so it stays in the caller's coordinates.
    cairo_translate(cr_, dst.x, dst.y);
    cairo_scale(cr_, double(dst.w) / src.w, double(dst.h) / src.h);
    cairo_set_source_surface(cr_, b.Surface(), -src.x, -src.y);
    cairo_pattern_set_filter(cairo_get_source(cr_), smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // Smooth scaling also samples beyond the bitmap's border; repeating the edge pixels keeps the
    // rim from fading out.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    if (alpha >= 1.0) cairo_paint(cr_);
    else cairo_paint_with_alpha(cr_, std::max(0.0, alpha));
    cairo_restore(cr_);
}

void DC::DrawPicture(grPicture& picture, const Rect& dst, double alpha) {
    Bitmap b;
    // A picture that cannot be converted draws nothing. The conversion runs on each call, so a
    // caller that repaints often is better off keeping a Bitmap.
    if (BitmapFromPicture(picture, b) != 0) return;
    DrawBitmap(b, Rect{0, 0, b.Width(), b.Height()}, dst, alpha, true);
}

// Saves the cairo state only, such as clip and transformation; the text colours and the font are
// members of the DC and stay as last set. Each Save needs its Restore.
void DC::Save() {
    if (cr_) cairo_save(cr_);
}

void DC::Restore() {
    if (cr_) cairo_restore(cr_);
}

// Intersects with the current clip, so it can only shrink the area; getting a larger one back
// takes a Save before and a Restore after.
void DC::ClipRect(const Rect& r) {
    if (!cr_) return;
    cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
    cairo_clip(cr_);
}

}  // namespace nws
