#include "uwTheme.h"

#include <pango/pangocairo.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "grFontManager.h"
#include "uPurse.h"

namespace uwTheme {

nws::Colour WindowBack() { return nws::SysColor(nws::kColorBtnFace); }
nws::Colour SelectionBack() { return nws::SysColor(nws::kColorHighlight); }
nws::Colour SelectionText() { return nws::SysColor(nws::kColorHighlightText); }

int32_t HeightForSize(long size_class) {
    return size_class == 1 ? kHeightTiny : size_class == 2 ? kHeightSmall : kHeightRegular;
}

const char* FontIDForSize(long size_class) {
    return size_class == 1 ? "tiny" : size_class == 2 ? "small" : "gui_default";
}

namespace {

std::mutex& font_lock() {
    static std::mutex m;
    return m;
}

// Fallback fonts by id, made once and freed when the plug-in is unloaded.
struct FallbackFonts {
    ~FallbackFonts() {
        for (auto& [id, font] : fonts) grFontManager::FreeFont(font);
    }
    std::map<std::string, PangoFontDescription*> fonts;
};

const PangoFontDescription* fallback(const char* id) {
    static FallbackFonts cache;
    std::lock_guard<std::mutex> hold(font_lock());
    auto it = cache.fonts.find(id);
    if (it != cache.fonts.end()) return it->second;
    long size = 9;
    const char* style = "";
    if (!std::strcmp(id, "small")) size = 8;
    else if (!std::strcmp(id, "tiny")) size = 7;
    else if (!std::strcmp(id, "large")) size = 12;
    else if (!std::strcmp(id, "small_url")) size = 8, style = "u";
    PangoFontDescription* f = grFontManager::MakeFont("DejaVu Sans", size, style);
    cache.fonts[id] = f;
    return f;
}

}  // namespace

const PangoFontDescription* Font(uPurse& purse, const char* font_id) {
    if (!font_id || !*font_id) font_id = "gui_default";
    if (grFontManager* m = purse.FontManager()) {
        std::lock_guard<std::mutex> hold(font_lock());
        if (grHFONT f = m->HFONT_ByID(font_id)) return f;
    }
    return fallback(font_id);
}

PangoContext* PaintContext() {
    // Painting runs on the main thread only; freed when the plug-in is unloaded.
    struct Context {
        Context() : context(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
            pango_cairo_context_set_resolution(context, 96.0);
        }
        ~Context() { g_object_unref(context); }
        PangoContext* context;
    };
    static Context paint;
    return paint.context;
}

}  // namespace uwTheme
