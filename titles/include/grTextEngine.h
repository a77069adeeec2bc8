// Text layout and glyph drawing behind grPicture and grFontManager: the seam between the picture's
// placement rules (justification, shadow offsets, outlines) and the text library (pango over cairo).
// A test may install its own engine on a picture to see exactly where text is placed.
#pragma once
#include <cstdint>
#include <memory>

typedef struct _cairo cairo_t;

// One font as the engine sees it: face, style letters ('b', 'i', 'u'), em size in pixels.
struct grTextSpec {
    const char* face = "";
    const char* style = "";
    double emPixels = 12.0;
};

// A box in pixels: left, top, width, height.
struct grTextBounds {
    double left = 0, top = 0, width = 0, height = 0;
};

// One text in one font, laid out for drawing on one cairo context (which may be null for measuring).
// Colours are ARGB words, not premultiplied. Positions are the layout's top-left corner.
class grTextLayout {
public:
    virtual ~grTextLayout() = default;
    // The logical box (used for measuring and justification) and the inked box, both from origin (0, 0).
    virtual void Bounds(grTextBounds& logical, grTextBounds& ink) = 0;
    // Draws the glyphs filled at (x, y).
    virtual void Fill(double x, double y, uint32_t argb) = 0;
    // Path operations for outlined drawing: the path holds every text added since the last reset.
    virtual void PathAdd(double x, double y) = 0;
    virtual void PathFill(uint32_t argb) = 0;
    virtual void PathStroke(uint32_t argb, double width) = 0;
    virtual void PathReset() = 0;
};

class grTextEngine {
public:
    virtual ~grTextEngine() = default;
    // Lays out `bytes` bytes of UTF-8 text wrapping at `layoutWidth` pixels; null when the text is not
    // valid UTF-8 or cannot be laid out.
    virtual std::unique_ptr<grTextLayout> Layout(cairo_t* cr, const char* text, long bytes, const grTextSpec& spec,
                                                 double layoutWidth) = 0;

    // The process's engine: pango with fontconfig, grayscale antialiasing. Thread-safe.
    static grTextEngine& Default();
};
