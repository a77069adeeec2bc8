// grPicture: the system's 32-bit ARGB bitmap (alpha in the top byte of each native word, not
// premultiplied), with its own recursive lock, an optional unique id, image files, pixel access and
// drawing of colour boxes, text and other pictures.
//
// Threads: every operation holds the picture's lock while it works; LockPixels and BorrowDrawContext
// hand the lock to the caller until UnlockPixels / ReturnDrawContext (on the same thread).
// Drawing: each operation is drawn into a premultiplied scratch surface and blended onto the pixels with
// an exact source-over, so pixels the operation does not touch stay bit-exact.
#pragma once
#include "grFont.h"
#include "yColor.h"
#include "yCritical.h"
#include "yRect.h"
#include "yString.h"

#include <cstdint>
#include <memory>

struct grBitmap;
class grTextEngine;
class grPicture;
typedef struct _cairo cairo_t;

// A drawing context over a borrowed picture: cairo on a premultiplied scratch surface of the picture's
// size, composited onto the picture by grPicture::ReturnDrawContext.
class grDrawContext {
public:
    explicit grDrawContext(cairo_t* graphics);
    grDrawContext(const grDrawContext& other);
    grDrawContext& operator=(const grDrawContext& other);
    ~grDrawContext();
    cairo_t* Graphics() const { return graphics_; }

private:
    cairo_t* graphics_;
};

class grPicture {
public:
    // The pixel format's value in the design (32 bpp ARGB).
    static constexpr uint32_t kPixelFormat = 0x26200A;

    grPicture();
    ~grPicture();
    grPicture(const grPicture&) = delete;
    grPicture& operator=(const grPicture&) = delete;

    void SetUniqueID(const char* id);
    const char* UniqueID() const;

    // Decodes PNG, JPEG or BMP (by the file's leading bytes). Pictures past the size caps are refused
    // before allocation. 0, or -1 (the picture then has no bitmap).
    long ReadFromFile(const char* path);
    // Encoder by the extension, exactly and case-sensitively: "jpg"/"jpeg" JPEG, "bmp" BMP, else PNG.
    // Writes a temporary file beside the path and renames it over: 0, or -1 with the old file whole.
    long WriteToFile(const char* path);

    // A bitmap of width x height over the caller's pixels with that row stride (kept alive by the
    // caller), or of its own zeroed memory when pixels or stride is null/0. 0 or -1.
    long Create(long width, long height, long stride, void* pixels);
    // A copy of the source's pixels in a bitmap of its own (row by row, whatever the strides).
    long Copy(grPicture& source);
    long CreateFromPictureWithDropShadow(grPicture& source);   // not supported: -1

    // Holds the lock until UnlockPixels. -1 (lock released) without a bitmap or when already locked.
    long LockPixels(void** pixels, long* stride = nullptr);
    long UnlockPixels();

    // Holds the lock until ReturnDrawContext; null without a bitmap.
    grDrawContext* BorrowDrawContext();
    void ReturnDrawContext(grDrawContext* context);

    long GetBounds(long* width, long* height);

    // Measures text in the font (layout width 100000) and sets rect's right and bottom from its
    // left and top. 0, or -1.
    long CalculateStringSize(const char* text, const grFont& font, yRect& rect);

    // Fills the rectangle (inclusive edges) with the colour, blended source-over. The flag is unused.
    long DrawColor(const yColor& color, const yRect& rect, long flag = 0);

    // High contrast is the GUI's to report (its theme); text drawn in opaque black takes the window-text
    // colour while it is on.
    static bool IsHighContrastOn();
    static void SetHighContrast(bool on, uint32_t windowTextARGB = 0xffffffff);

    // Draws `bytes` bytes of text (negative: up to the terminator) at origin, or placed in `justify`
    // by the font's justification. Always 0.
    long DrawString(const char* text, long bytes, const grFont* font, const yPoint& origin, const yRect& rect,
                    const yRect* justify);

    // Draws the whole source scaled into dst; 0 <= alpha < 1 multiplies the source's alpha.
    // Takes the source's lock before its own.
    long DrawPicture(grPicture* source, const yRect& dst, float alpha);

    // The text engine used by this picture (null: the default pango engine). Not owned.
    void SetTextEngine(grTextEngine* engine);

private:
    long copy_from_locked(const uint8_t* pixels, long stride, long width, long height);
    grTextEngine& engine() const;

    yCritical* lock_;
    yString id_;
    std::unique_ptr<grBitmap> bitmap_;
    bool pixelsLocked_ = false;
    grTextEngine* engine_ = nullptr;
};
