/*
 * Draws text, colours and other pictures onto a grBitmap of unpremultiplied pixels, and lends out
 * those pixels or a cairo context. Text and pictures are rendered by cairo into a premultiplied
 * scratch area that covers only the affected box, which is then blended over the bitmap. One lock
 * per picture guards the bitmap. LockPixels and BorrowDrawContext return with it held on success,
 * and UnlockPixels or ReturnDrawContext must follow on the same thread. The lock is taken again
 * while held, so it has to be one that a thread can take repeatedly.
 */
#include "grPicture.h"

#include "grBitmap.h"
#include "grBlend.h"
#include "grImageFile.h"
#include "grScratch.h"
#include "grTextEngine.h"
#include "yTrace.h"

#include <cairo.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Settings shared by the whole process. They are atomic because a picture reads them under its own
// lock, which does not exclude other pictures or SetHighContrast.
std::atomic<bool> g_highContrast{false};
std::atomic<uint32_t> g_windowText{0xffffffff};

// A box in picture pixels, half-open: [x0, x1) x [y0, y1).
struct box {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int32_t w() const { return x1 - x0; }
    int32_t h() const { return y1 - y0; }
    // A box wholly outside ends up with its edges crossed: [120, 150) clipped to width 100 becomes
    // [120, 100). Callers must therefore test empty() before using w() or h().
    void clip(int32_t width, int32_t height)
    {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
    }
    // Grows the box to enclose the given edges, rounding outwards: 10.2 to 19.5 becomes [10, 20).
    // An empty box is replaced, not extended, so its 0, 0 corner does not count.
    void add(double l, double t, double r, double b)
    {
        // Converting an out-of-range double to int32_t is undefined, hence the limits. At 1e9
        // either way the width, at most 2e9, still fits as well.
        auto lo = [](double v) { return static_cast<int32_t>(std::max(-1e9, std::min(1e9, std::floor(v)))); };
        auto hi = [](double v) { return static_cast<int32_t>(std::max(-1e9, std::min(1e9, std::ceil(v)))); };
        if (empty()) {
            x0 = lo(l), y0 = lo(t), x1 = hi(r), y1 = hi(b);
            return;
        }
        x0 = std::min(x0, lo(l));
        y0 = std::min(y0, lo(t));
        x1 = std::max(x1, hi(r));
        y1 = std::max(y1, hi(b));
    }
};

// yRect includes its right and bottom edges, box does not: left 0 and right 9 become [0, 10). The
// sum is made in 64 bits so that an edge of INT32_MAX cannot overflow.
box from_rect(const yRect& r)
{
    box b;
    b.x0 = r.left;
    b.y0 = r.top;
    b.x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(r.right) + 1, INT32_MAX));
    b.y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(r.bottom) + 1, INT32_MAX));
    return b;
}

// cairo over the scratch for box b of the picture: user space is picture pixels.
cairo_t* scratch_context(const grScratch& s, const box& b, cairo_surface_t** surface)
{
    *surface = cairo_image_surface_create_for_data(s.pixels, CAIRO_FORMAT_ARGB32, b.w(), b.h(), s.stride);
    // The context takes its own reference to the surface, so the caller has to destroy both. The
    // translation moves the box's corner to the scratch origin: with x0 = 40, picture column 50
    // lands in scratch column 10.
    cairo_t* cr = cairo_create(*surface);
    cairo_translate(cr, -b.x0, -b.y0);
    return cr;
}

void blend_scratch(const grScratch& s, const box& b, grBitmap& bm)
{
    // Row yields 32-bit pixels, so x0 is added as a pixel count before the cast to bytes. The box
    // must already be clipped to the bitmap.
    grBlendOver(s.pixels, s.stride, reinterpret_cast<uint8_t*>(bm.Row(b.y0) + b.x0), bm.stride, b.w(), b.h());
}

// MulDiv(n, 96, 72) with the platform's rounding (half away from zero).
long mul_div_96_72(long n)
{
    int64_t p = int64_t(n) * 96;
    // Division truncates towards zero, so half the divisor is added with the sign of the product:
    // 11 gives (1056 + 36) / 72 = 15, where 14.67 would be cut to 14.
    return static_cast<long>(p >= 0 ? (p + 36) / 72 : (p - 36) / 72);
}

}  // namespace

// ---- grDrawContext ----

grDrawContext::grDrawContext(cairo_t* graphics) : graphics_(graphics ? cairo_reference(graphics) : nullptr) {}
grDrawContext::grDrawContext(const grDrawContext& other) : grDrawContext(other.graphics_) {}
grDrawContext& grDrawContext::operator=(const grDrawContext& other)
{
    if (this != &other) {
        cairo_t* old = graphics_;
        // The new reference is taken before the old one is dropped, so a cairo_t shared by both
        // contexts never falls to zero references in between.
        graphics_ = other.graphics_ ? cairo_reference(other.graphics_) : nullptr;
        if (old)
            cairo_destroy(old);
    }
    return *this;
}
grDrawContext::~grDrawContext()
{
    if (graphics_)
        cairo_destroy(graphics_);
}

// ---- grPicture ----

grPicture::grPicture() : lock_(yCritical::Factory(1)) {}

grPicture::~grPicture()
{
    bitmap_.reset();
    delete lock_;
}

void grPicture::SetUniqueID(const char* id)
{
    yAutoCritical guard(lock_);
    id_ = id;
}

const char* grPicture::UniqueID() const
{
    return id_.CString();
}

void grPicture::SetTextEngine(grTextEngine* engine)
{
    yAutoCritical guard(lock_);
    engine_ = engine;
}

// Falls back to the default engine, so SetTextEngine(nullptr) undoes an earlier choice. The
// destructor does not delete a set engine.
grTextEngine& grPicture::engine() const
{
    return engine_ ? *engine_ : grTextEngine::Default();
}

long grPicture::ReadFromFile(const char* path)
{
    yAutoCritical guard(lock_);
    if (pixelsLocked_)
        return -1;   // the locked pixels must stay valid
    std::unique_ptr<grBitmap> decoded;
    long err = grImageFile::Read(path, decoded);
    bitmap_ = std::move(decoded);   // a failed read leaves no bitmap
    // Success needs a bitmap as well as a zero error code.
    return err == 0 && bitmap_ ? 0 : -1;
}

long grPicture::WriteToFile(const char* path)
{
    yAutoCritical guard(lock_);
    if (!bitmap_)
        return -1;
    return grImageFile::Write(path, *bitmap_, grImageFile::FormatForPath(path));
}

long grPicture::Create(long width, long height, long stride, void* pixels)
{
    yAutoCritical guard(lock_);
    if (pixelsLocked_)
        return -1;
    // The bitmap's dimensions are 32-bit, so larger values are refused before they could be cut
    // short.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX || stride < 0 || stride > INT32_MAX)
        return -1;
    // The caller's pixels are used only when a stride comes with them; with stride 0 the picture
    // allocates its own memory and ignores the pointer. The present bitmap is replaced only after
    // the new one exists.
    std::unique_ptr<grBitmap> b = pixels && stride ? grBitmap::Wrap(width, height, stride, pixels)
                                                   : grBitmap::Allocate(width, height);
    if (!b)
        return -1;
    bitmap_ = std::move(b);
    return 0;
}

// Called by Copy with both pictures locked. Only width * 4 bytes of a row are copied, leaving out
// any padding, and a failed allocation keeps the old bitmap.
long grPicture::copy_from_locked(const uint8_t* pixels, long stride, long width, long height)
{
    std::unique_ptr<grBitmap> b = grBitmap::Allocate(width, height);
    if (!b)
        return -1;
    // Row by row: the two strides need not agree.
    for (long y = 0; y < height; ++y)
        std::memcpy(b->Row(y), pixels + static_cast<int64_t>(y) * stride, static_cast<size_t>(width) * 4);
    bitmap_ = std::move(b);
    return 0;
}

long grPicture::Copy(grPicture& source)
{
    // Handled apart because the picture would otherwise lock its own pixels and then refuse the
    // copy for that reason.
    if (&source == this)
        return bitmap_ ? 0 : -1;
    void* pixels = nullptr;
    long stride = 0;
    // The source stays locked until the copy is done, so its size and pixels cannot change
    // meanwhile. This picture's lock is taken second, the same order as in DrawPicture.
    long err = source.LockPixels(&pixels, &stride);
    if (err != 0)
        return err;
    long width = source.bitmap_->width, height = source.bitmap_->height;
    {
        yAutoCritical guard(lock_);
        err = pixelsLocked_ ? -1 : copy_from_locked(static_cast<const uint8_t*>(pixels), stride, width, height);
    }
    source.UnlockPixels();
    return err;
}

long grPicture::CreateFromPictureWithDropShadow(grPicture&)
{
    return -1;
}

long grPicture::LockPixels(void** pixels, long* stride)
{
    lock_->Lock();
    // The flag catches a second call from the thread that already holds the lock, since that
    // thread is not stopped by Lock. It also makes ReadFromFile, Create and Copy refuse to replace
    // the lent pixels.
    if (!bitmap_ || pixelsLocked_) {
        lock_->Unlock();
        return -1;
    }
    pixelsLocked_ = true;
    if (pixels)
        *pixels = bitmap_->pixels;
    if (stride)
        *stride = bitmap_->stride;
    return 0;   // the lock stays held until UnlockPixels
}

long grPicture::UnlockPixels()
{
    // Only the holder of the pixel lock may end it; anyone else's call changes nothing.
    lock_->Lock();
    // The holder passes Lock a second time here, so two unlocks are due: one for this call and one
    // for LockPixels. Other threads wait until the holder is done and then find the flag false.
    bool held = pixelsLocked_;
    pixelsLocked_ = false;
    lock_->Unlock();
    if (held)
        lock_->Unlock();
    return held ? 0 : -1;
}

grDrawContext* grPicture::BorrowDrawContext()
{
    lock_->Lock();
    if (!bitmap_) {
        lock_->Unlock();
        return nullptr;
    }
    // The context's own premultiplied surface; ReturnDrawContext blends it onto the picture.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap_->width, bitmap_->height);
    cairo_t* cr = cairo_create(s);
    // The context keeps its own reference to the surface. Should creating the surface fail, the
    // error shows up in the context's status, so the one test below covers both steps.
    cairo_surface_destroy(s);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        lock_->Unlock();
        return nullptr;
    }
    grDrawContext* context = new grDrawContext(cr);
    // grDrawContext has taken its own reference, so the local one is dropped.
    cairo_destroy(cr);
    return context;   // the lock stays held until ReturnDrawContext
}

void grPicture::ReturnDrawContext(grDrawContext* context)
{
    // A failed BorrowDrawContext returns null with the lock already released, so nothing may be
    // unlocked here.
    if (!context)
        return;
    cairo_t* cr = context->Graphics();
    if (cr && bitmap_) {
        cairo_surface_t* s = cairo_get_target(cr);
        // Pending cairo drawing must reach memory before the pixels are read directly.
        cairo_surface_flush(s);
        // Borrowing does not set pixelsLocked_, so the same thread may have replaced the bitmap
        // since. If the sizes no longer agree, the drawing is dropped.
        if (cairo_image_surface_get_width(s) == bitmap_->width && cairo_image_surface_get_height(s) == bitmap_->height)
            grBlendOver(cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s), bitmap_->pixels,
                        bitmap_->stride, bitmap_->width, bitmap_->height);
    }
    delete context;
    lock_->Unlock();
}

long grPicture::GetBounds(long* width, long* height)
{
    yAutoCritical guard(lock_);
    if (!bitmap_)
        return -1;
    if (width)
        *width = bitmap_->width;
    if (height)
        *height = bitmap_->height;
    return 0;
}

long grPicture::CalculateStringSize(const char* text, const grFont& font, yRect& rect)
{
    yAutoCritical guard(lock_);
    grTextSpec spec;
    spec.face = font.Face();
    spec.style = font.Style();
    // Points become pixels at 96 dpi: size 12 gives 16.
    spec.emPixels = font.Size() * 96.0 / 72.0;
    // Empty or null text is measured as one letter, so the caller still gets a usable height. No
    // bitmap is needed for measuring.
    const char* t = text && *text ? text : "W";
    std::unique_ptr<grTextLayout> layout = engine().Layout(nullptr, t, -1, spec, 100000);
    if (!layout)
        return -1;
    grTextBounds logical, ink;
    layout->Bounds(logical, ink);
    // The right and bottom edges are inclusive, hence the - 1: left 10 with a width of 42.7 gives
    // 10 + 42 - 1 = 51.
    rect.right = rect.left + static_cast<int32_t>(logical.width) - 1;
    rect.bottom = rect.top + static_cast<int32_t>(logical.height) - 1;
    return 0;
}

long grPicture::DrawColor(const yColor& color, const yRect& rect, long)
{
    yAutoCritical guard(lock_);
    if (!bitmap_)
        return -1;
    box b = from_rect(rect);
    b.clip(bitmap_->width, bitmap_->height);
    // A rectangle wholly off the picture counts as success with nothing to do.
    if (b.empty())
        return 0;
    grBlendFillOver(grPremultiplyOne(color.ARGB()), reinterpret_cast<uint8_t*>(bitmap_->Row(b.y0) + b.x0),
                    bitmap_->stride, b.w(), b.h());
    return 0;
}

bool grPicture::IsHighContrastOn()
{
    return g_highContrast.load(std::memory_order_relaxed);
}

void grPicture::SetHighContrast(bool on, uint32_t windowTextARGB)
{
    g_windowText.store(windowTextARGB, std::memory_order_relaxed);
    g_highContrast.store(on, std::memory_order_relaxed);
}

// Measures the text, places it, then renders it into a scratch box and blends that over the
// bitmap. It returns 0 on each path, so the result does not tell whether anything was drawn.
long grPicture::DrawString(const char* text, long bytes, const grFont* font, const yPoint& origin, const yRect&,
                           const yRect* justify)
{
    if (!text || !*text || !font || bytes == 0)
        return 0;
    if (bytes < 0)
        bytes = static_cast<long>(std::strlen(text));
    yAutoCritical guard(lock_);
    if (!bitmap_)
        return 0;

    const bool outlined = font->HasStyle('o');
    grTextSpec spec;
    spec.face = font->Face();
    spec.style = font->Style();
    // Outlined text uses a whole number of pixels: size 11 gives 15, where plain text gets 14.67.
    spec.emPixels = outlined ? static_cast<double>(mul_div_96_72(font->Size())) : font->Size() * 96.0 / 72.0;

    // Placement, measured without a target.
    double x = origin.x, y = origin.y;
    grTextBounds logical, ink;
    {
        std::unique_ptr<grTextLayout> m = engine().Layout(nullptr, text, bytes, spec, 100000);
        if (!m)
            return 0;
        m->Bounds(logical, ink);
    }
    if (justify) {
        // Moves the logical box's corner to the origin. An axis without a justification flag keeps
        // this position, and where flags conflict the later test wins.
        x -= logical.left;
        y -= logical.top;
        const long w = static_cast<long>(logical.width), h = static_cast<long>(logical.height);
        const uint8_t j = font->Justification();
        const yRect& r = *justify;
        if (j & grFont::kJustRight)
            x = r.right - w;
        if (j & grFont::kJustLeft)
            x = r.left;
        if (j & grFont::kJustBottom)
            y = r.bottom - h;
        if (j & grFont::kJustTop)
            y = r.top;
        if (j & grFont::kJustVCenter)
            y = r.top + (r.bottom - r.top - h + 1) / 2;
        // The + 1 makes up for the inclusive right edge: left 0, right 99 and w 40 give (99 - 40 +
        // 1) / 2 = 30, with 30 pixels free on either side.
        if (j & grFont::kJustHCenter)
            x = r.left + (r.right - r.left - w + 1) / 2;
    }

    uint32_t textARGB = font->GlyphColor().ARGB();
    // Only opaque black is replaced; text in another colour keeps it even with high contrast on.
    // The replacement is forced to be opaque.
    if (textARGB == 0xff000000u && IsHighContrastOn())
        textARGB = g_windowText.load(std::memory_order_relaxed) | 0xff000000u;

    const bool shadow = font->HasShadow();
    const yPoint& so = font->ShadowOffset();
    // Plain text uses two thirds of the shadow offset, so 3 becomes 2; outlined text uses all of
    // it.
    const double sx = outlined ? so.x : (2 * so.x) / 3, sy = outlined ? so.y : (2 * so.y) / 3;
    const double pen = font->Size() * 0.1;

    // Only the inked area (with shadow and pen) is composited.
    box b;
    // Leaves room for soft edges and the pen around the ink: size 24 has a pen of 2.4 and so a
    // margin of 4.4. Too small a box would cut off the outline.
    const double margin = 2 + (outlined ? pen : 0);
    b.add(x + ink.left - margin, y + ink.top - margin, x + ink.left + ink.width + margin,
          y + ink.top + ink.height + margin);
    if (shadow)
        b.add(x + sx + ink.left - margin, y + sy + ink.top - margin, x + sx + ink.left + ink.width + margin,
              y + sy + ink.top + ink.height + margin);
    b.clip(bitmap_->width, bitmap_->height);
    if (b.empty())
        return 0;
    grScratch s = grScratch::Get(0, b.w(), b.h(), true);
    if (!s.pixels)
        return 0;
    cairo_surface_t* surface;
    cairo_t* cr = scratch_context(s, b, &surface);
    // Laid out a second time because the first layout had no cairo context to draw on.
    std::unique_ptr<grTextLayout> layout = engine().Layout(cr, text, bytes, spec, 100000);
    if (layout) {
        if (!outlined) {
            if (shadow)
                layout->Fill(x + sx, y + sy, font->ShadowColor().ARGB());
            layout->Fill(x, y, textARGB);
        } else {
            // The outline contrasts with the fill: black around bright text, white otherwise,
            // including a brightness of exactly 0.5.
            const uint32_t penARGB = font->GlyphColor().Brightness() > 0.5f ? 0xff000000u : 0xffffffffu;
            if (shadow) {
                layout->PathAdd(x + sx, y + sy);
                layout->PathFill(font->ShadowColor().ARGB());
            }
            layout->PathAdd(x, y);
            // The stroke is centred on the glyph edge. Filling afterwards covers its inner half,
            // so the letters keep their full shape.
            layout->PathStroke(penARGB, pen);
            layout->PathReset();
            layout->PathAdd(x, y);
            layout->PathFill(textARGB);
            layout->PathReset();
        }
        // The layout was made for cr, so it is released before the context.
        layout.reset();
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    blend_scratch(s, b, *bitmap_);
    return 0;
}

long grPicture::DrawPicture(grPicture* source, const yRect& dst, float alpha)
{
    if (!source)
        return -1;
    yAutoCritical sourceGuard(source->lock_);
    yAutoCritical guard(lock_);
    if (!source->bitmap_ || !bitmap_)
        return -1;
    const grBitmap& src = *source->bitmap_;
    // The edges are inclusive, so left 10 and right 109 make a width of 100. Working in double
    // avoids integer overflow at extreme coordinates.
    const double dw = double(dst.right) - dst.left + 1, dh = double(dst.bottom) - dst.top + 1;
    if (dw <= 0 || dh <= 0)
        return 0;
    box b = from_rect(dst);
    b.clip(bitmap_->width, bitmap_->height);
    if (b.empty())
        return 0;

    // The source premultiplied, in the second scratch.
    grScratch ps = grScratch::Get(1, src.width, src.height, false);
    // Slot 0 takes the result while slot 1 holds the source, so neither overwrites the other.
    // Nothing is written to the bitmap until the blend, which also lets a picture be drawn onto
    // itself.
    grScratch s = grScratch::Get(0, b.w(), b.h(), true);
    if (!ps.pixels || !s.pixels)
        return -1;
    grPremultiply(src.pixels, src.stride, ps.pixels, ps.stride, src.width, src.height);
    cairo_surface_t* image =
        cairo_image_surface_create_for_data(ps.pixels, CAIRO_FORMAT_ARGB32, src.width, src.height, ps.stride);
    cairo_surface_t* surface;
    cairo_t* cr = scratch_context(s, b, &surface);
    // The clip is set while user space still means picture pixels, before the translation and
    // scaling. It is needed because the extended source below would otherwise paint the whole
    // scratch box.
    cairo_rectangle(cr, dst.left, dst.top, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dst.left, dst.top);
    // Stretches the source to the full destination, not to the clipped box, so a partly visible
    // picture keeps its scale: 200 source pixels on a width of 100 give 0.5.
    cairo_scale(cr, dw / src.width, dh / src.height);
    cairo_set_source_surface(cr, image, 0, 0);
    // Repeats the border pixels outwards, so scaling does not mix transparency into the picture's
    // edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // An alpha outside the range from 0 up to 1 paints at full strength.
    if (alpha >= 0 && alpha < 1)
        cairo_paint_with_alpha(cr, alpha);
    else
        cairo_paint(cr);
    // Read before the context is destroyed. On an error the blend is skipped and the picture stays
    // as it was.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(image);
    if (!ok)
        return -1;
    blend_scratch(s, b, *bitmap_);
    return 0;
}
