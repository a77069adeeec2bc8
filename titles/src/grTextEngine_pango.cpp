// grTextEngine over pango and cairo.
#include "grTextEngine.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <cstring>

namespace {

// Upper bound for the em size; 8192 * PANGO_SCALE (1024) is 8388608, well inside an int.
constexpr double kMaxEmPixels = 8192;

// Cairo takes colour that is not premultiplied, so the channels are only scaled: 0x80ff0000
// becomes red 1.0 with alpha 128/255.
void set_source(cairo_t* cr, uint32_t argb)
{
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                          (argb >> 24) / 255.0);
}

// Holds one laid-out text and the context it draws on. When own_ is null the context is the
// caller's and must outlive this object.
class pango_layout final : public grTextLayout {
public:
    pango_layout(cairo_t* cr, cairo_surface_t* own, PangoLayout* layout) : cr_(cr), own_(own), layout_(layout) {}
    ~pango_layout() override
    {
        // The layout goes first, then the context, then the surface beneath it. A borrowed context
        // is left alone.
        g_object_unref(layout_);
        if (own_) {
            cairo_destroy(cr_);
            cairo_surface_destroy(own_);
        }
    }

    void Bounds(grTextBounds& logical, grTextBounds& ink) override
    {
        PangoRectangle i, l;
        // Pango hands out the ink rectangle first and the logical one second, both in units of
        // 1/PANGO_SCALE pixel.
        pango_layout_get_extents(layout_, &i, &l);
        auto put = [](grTextBounds& b, const PangoRectangle& r) {
            b.left = r.x / double(PANGO_SCALE);
            b.top = r.y / double(PANGO_SCALE);
            b.width = r.width / double(PANGO_SCALE);
            b.height = r.height / double(PANGO_SCALE);
        };
        put(logical, l);
        put(ink, i);
    }

    void Fill(double x, double y, uint32_t argb) override
    {
        cairo_save(cr_);
        set_source(cr_, argb);
        cairo_move_to(cr_, x, y);
        pango_cairo_show_layout(cr_, layout_);
        cairo_restore(cr_);
    }

    // Adds the glyph outlines to the context's current path without painting. PathFill and
    // PathStroke can then paint that path in either order, as both keep it, until PathReset clears
    // it.
    void PathAdd(double x, double y) override
    {
        cairo_move_to(cr_, x, y);
        pango_cairo_layout_path(cr_, layout_);
    }

    void PathFill(uint32_t argb) override
    {
        set_source(cr_, argb);
        cairo_fill_preserve(cr_);
    }

    void PathStroke(uint32_t argb, double width) override
    {
        set_source(cr_, argb);
        cairo_set_line_width(cr_, width);
        // Round joins keep sharp glyph corners from growing long spikes under a wide stroke.
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke_preserve(cr_);
    }

    void PathReset() override { cairo_new_path(cr_); }

private:
    cairo_t* cr_;
    cairo_surface_t* own_;
    PangoLayout* layout_;
};

class pango_engine final : public grTextEngine {
public:
    std::unique_ptr<grTextLayout> Layout(cairo_t* cr, const char* text, long bytes, const grTextSpec& spec,
                                         double layoutWidth) override
    {
        if (!text)
            return nullptr;
        if (bytes < 0)
            bytes = static_cast<long>(std::strlen(text));
        // Pango expects valid UTF-8. Checking before any object is created means this return has
        // nothing to free.
        if (!g_utf8_validate(text, bytes, nullptr))
            return nullptr;
        cairo_surface_t* own = nullptr;
        if (!cr) {   // measuring only
            // A layout needs a context even when nothing is drawn, so a surface of one pixel
            // serves, and the returned object owns both.
            own = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
            cr = cairo_create(own);
        }
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        // Without hinting, glyph shapes and advances are not snapped to the pixel grid, so
        // measures scale evenly with the size.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_font_options_destroy(options);

        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, spec.face && *spec.face ? spec.face : "sans-serif");
        const char* style = spec.style ? spec.style : "";
        // Style letters may stand in any order: "bu" gives bold and underlined, and unknown
        // letters are ignored.
        pango_font_description_set_weight(desc, std::strchr(style, 'b') ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(desc, std::strchr(style, 'i') ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        // Sizes come from documents: bounded to what a picture can show.
        const double em = spec.emPixels < 1 ? 1 : spec.emPixels > kMaxEmPixels ? kMaxEmPixels : spec.emPixels;
        pango_font_description_set_absolute_size(desc, em * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        if (std::strchr(style, 'u')) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            pango_layout_set_attributes(layout, attrs);
            // The layout holds its own reference to the list, so ours is released.
            pango_attr_list_unref(attrs);
        }
        // Without a width the text gets one so large that it hardly ever wraps; 100000 * 1024 =
        // 102400000 still fits the int below.
        if (layoutWidth <= 0)
            layoutWidth = 100000;
        pango_layout_set_width(layout, static_cast<int>(layoutWidth * PANGO_SCALE));
        // Lines break between words, and inside a word only when it is too long for a line.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text, static_cast<int>(bytes));
        return std::make_unique<pango_layout>(cr, own, layout);
    }
};

}  // namespace

grTextEngine& grTextEngine::Default()
{
    static pango_engine engine;
    return engine;
}
