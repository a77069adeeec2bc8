// uwText: one pango layout kept per widget, made again only when its text, font, width or wrapping
// change, so painting allocates nothing of its own in the steady state. Measuring from another
// thread goes through uwText::Measure, which lays out under the theme's measuring lock.
#pragma once
#include <cstdint>
#include <string>

#include "nws.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

class uwText {
public:
    uwText() = default;
    ~uwText();
    uwText(const uwText&) = delete;
    uwText& operator=(const uwText&) = delete;

    // width <= 0: no width (one line, not cut). wrap: at words; else one line ending in an ellipsis.
    PangoLayout* Ensure(const char* text, const PangoFontDescription* font, int32_t width, bool wrap,
                        bool underline = false);
    // Ensure, then drawn with its top left at (x, y).
    void Draw(nws::DC& dc, int32_t x, int32_t y, nws::Colour colour);
    // Pixel size of the last layout.
    int32_t Width() const;
    int32_t Height() const;
    PangoLayout* Layout() const { return layout_; }
    // Times the layout was made or changed (tests).
    long Rebuilds() const { return rebuilds_; }

    // The size of text laid out in font (wrapped at width when > 0); any thread.
    static void Measure(const char* text, const PangoFontDescription* font, int32_t width, int32_t* w, int32_t* h);

private:
    PangoLayout* layout_ = nullptr;
    std::string text_;
    const PangoFontDescription* font_ = nullptr;
    int32_t width_ = -1;
    bool wrap_ = false, underline_ = false;
    long rebuilds_ = 0;
};
