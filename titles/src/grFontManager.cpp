/*
 * Turns font ids into faces, sizes and pango descriptions through a table of three levels (font,
 * platform, language), and measures text. Lookups hold the lock until they are done with the
 * entry, since it points into the table. Descriptions made by id are cached and owned by the
 * manager; those from direct calls to MakeFont and MakeGdiFont are the caller's to free. Measuring
 * uses neither table nor lock and goes through the text engine.
 */
#include "grFontManager.h"

#include "yBabel.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yTrace.h"

#include <pango/pangocairo.h>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kPlatforms[] = {grFontManager::kPlatform, grFontManager::kDesignPlatform, "*"};

bool is_any_language(const char* lang)
{
    return !lang || !*lang || !std::strcmp(lang, "*");
}

// The language entry for (id, platform, language) in a table, or null.
const yRecord* find_font(const yRecord& table, const char* id, const char* platform, const char* language)
{
    // The first child with the id decides: if it lacks the platform, a later child with the same
    // id is not tried.
    const yRecord* font = nullptr;
    for (unsigned long i = 0, n = table.ChildCount(); i < n && !font; ++i) {
        const yRecord* c = table.Child(i);
        if (c && c->ExistsID('fnID') && !std::strcmp(c->AsCString('fnID', ""), id))
            font = c;
    }
    if (!font)
        return nullptr;
    const yRecord* plat = nullptr;
    for (unsigned long i = 0, n = font->ChildCount(); i < n && !plat; ++i) {
        const yRecord* c = font->Child(i);
        if (c && c->ExistsID('name') && !std::strcmp(c->AsCString('name', ""), platform))
            plat = c;
    }
    if (!plat)
        return nullptr;
    const yRecord* any = nullptr;
    for (unsigned long i = 0, n = plat->ChildCount(); i < n; ++i) {
        const yRecord* c = plat->Child(i);
        if (!c)
            continue;
        // A missing 'lang' counts as "*". An exact match wins wherever it stands; asking for "fr"
        // among "en", "*" and "de" returns the "*" entry.
        const char* lang = c->AsCString('lang', "*");
        if (!std::strcmp(lang, language))
            return c;
        if (is_any_language(lang))
            any = c;   // the last one wins
    }
    return any;
}

}  // namespace

grFontManager::grFontManager() : lock_(yCritical::Factory(1))
{
    std::snprintf(language_, sizeof language_, "en");
}

grFontManager::~grFontManager()
{
    for (cached& c : cache_)
        FreeFont(c.font);
    delete table_;
    delete lock_;
}

// The font cache is kept, because its keys hold the language of the entry used, not this code.
void grFontManager::SwitchLanguage(const char* code)
{
    yAutoCritical guard(lock_);
    std::snprintf(language_, sizeof language_, "%s", code ? code : "");
}

yString grFontManager::Language() const
{
    yAutoCritical guard(lock_);
    return yString(language_);
}

void grFontManager::AddTable(const yRecord& table)
{
    yAutoCritical guard(lock_);
    // The first table is copied whole; later ones give only their children, and keys on their root
    // are dropped.
    if (!table_) {
        table_ = new yRecord(table);
        return;
    }
    for (unsigned long i = 0, n = table.ChildCount(); i < n; ++i)
        if (const yRecord* c = table.Child(i))
            table_->AddChild(new yRecord(*c), 0x7FFFFFFF);
}

const yRecord* grFontManager::find_locked(const char* fontID, const char* language) const
{
    if (!table_ || !fontID)
        return nullptr;
    // Platform outweighs language: a "*" entry under an earlier platform is taken before an exact
    // language under a later one.
    for (const char* platform : kPlatforms)
        if (const yRecord* r = find_font(*table_, fontID, platform, language))
            return r;
    return nullptr;
}

long grFontManager::GetFontRecord(const char* fontID, yRecord& out)
{
    yAutoCritical guard(lock_);
    const yRecord* r = find_locked(fontID, language_);
    // out stays untouched on failure; grFont's defaults for an unknown id depend on that.
    if (!r)
        return -1;
    out.Copy(*r, true, false);
    return 0;
}

long grFontManager::FindFontFaceSize(const char* fontID, yString& face, long& size)
{
    yAutoCritical guard(lock_);
    // Only a null or empty id turns into "gui_default"; an id that is not found gets MS Sans Serif
    // 8, and the answer is 0 either way.
    const yRecord* r = find_locked(fontID && *fontID ? fontID : "gui_default", language_);
    face = r ? r->AsCString('FFam', "MS Sans Serif") : "MS Sans Serif";
    size = r ? r->AsInt32('FSiz', 8) : 8;
    return 0;
}

grHFONT grFontManager::HFONT_ByID(const char* fontID)
{
    if (!fontID || !*fontID)
        fontID = "gui_default";
    yAutoCritical guard(lock_);
    // Cached by id and the language of the table entry that serves the current language, so that a
    // language switch finds that language's own entry even after a "*" entry was cached.
    const yRecord* r = find_locked(fontID, language_);
    if (!r)
        return nullptr;
    const char* lang = r->AsCString('lang', "*");
    // Entries with no language, an empty one or "*" share one key, so two languages served by the
    // same "*" entry share a font.
    if (is_any_language(lang))
        lang = "*";
    for (const cached& c : cache_)
        if (!std::strcmp(c.id.CString(), fontID) && !std::strcmp(c.language.CString(), lang))
            return c.font;
    grHFONT font = MakeFont(r->AsCString('FFam', "MS Sans Serif"), r->AsInt32('FSiz', 8), r->AsCString('FSty', ""));
    if (!font)
        return nullptr;
    // The cache owns the font from here on; a caller that freed it would leave a dangling pointer
    // for later calls and the destructor.
    cache_.push_back(cached{yString(fontID), yString(lang), font});
    return font;
}

void grFontManager::MakeLogFont(grLogFont& out, const char* face, long size, const char* style)
{
    out = grLogFont();
    int64_t p = int64_t(size) * 96;   // MulDiv(size, 96, 72), rounded half away from zero
    // 9 points: (864 + 36) / 72 = 12, so height -12; 8 points give -11. Negative means em height,
    // as in GDI's LOGFONT.
    out.height = -static_cast<int32_t>(p >= 0 ? (p + 36) / 72 : (p - 36) / 72);
    out.outPrecision = 4;
    out.quality = 2;
    style = style ? style : "";
    out.weight = std::strchr(style, 'b') ? 700 : 0;
    out.italic = std::strchr(style, 'i') ? 1 : 0;
    out.underline = std::strchr(style, 'u') ? 1 : 0;
    long count = 0;
    std::unique_ptr<char16_t[]> wide(UTF8_To_Wide(face, -1, &count));
    for (long i = 0; wide && i < count && i < 31; ++i)
        out.faceName[i] = wide[i];
}

grHFONT grFontManager::MakeFont(const char* face, long size, const char* style)
{
    grLogFont lf;
    MakeLogFont(lf, face, size, style);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, face && *face ? face : "sans-serif");
    // The height is in whole pixels, so 8 points become 11 pixels here, while MakeGdiFont keeps
    // 10.67.
    pango_font_description_set_absolute_size(d, -lf.height * double(PANGO_SCALE));
    pango_font_description_set_weight(d, lf.weight >= 700 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, lf.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A pango description has no underline, so that style letter does not show in the result.
    return d;
}

grHFONT grFontManager::MakeGdiFont(const char* face, float size, const char* style)
{
    long s = gdiplus_FontStyle(style);
    PangoFontDescription* d = pango_font_description_new();
    // fontconfig stands a known sans-serif face in for a face this machine lacks.
    pango_font_description_set_family(d, face && *face ? face : "sans-serif");
    pango_font_description_set_absolute_size(d, size * 96.0 / 72.0 * PANGO_SCALE);
    pango_font_description_set_weight(d, (s & 1) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (s & 2) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

void grFontManager::FreeFont(grHFONT font)
{
    if (font)
        pango_font_description_free(font);
}

long grFontManager::gdiplus_FontStyle(const char* letters)
{
    long s = 0;
    letters = letters ? letters : "";
    if (std::strchr(letters, 'b'))
        s |= 1;
    if (std::strchr(letters, 'i'))
        s |= 2;
    if (std::strchr(letters, 'u'))
        s |= 4;
    return s;
}

long grFontManager::CalculateStringSize(cairo_t* graphics, const grTextSpec& font, const char* text, yRect& rect,
                                        double layoutWidth, grTextEngine* engine)
{
    long count = 0;
    std::unique_ptr<char16_t[]> wide(UTF8_To_Wide(text, -1, &count));
    if (!wide)
        return -1;
    grTextBounds b;
    if (CalculateStringSize(graphics, wide.get(), count, font, b, layoutWidth, engine) != 0)
        return -1;
    // Edges are inclusive and the fraction is cut: left 10 and width 50.7 give right 59. A width
    // below 1 gives right = left - 1.
    rect.right = rect.left + static_cast<int32_t>(b.width) - 1;
    rect.bottom = rect.top + static_cast<int32_t>(b.height) - 1;
    return 0;
}

long grFontManager::CalculateStringSize(cairo_t* graphics, const char16_t* text, long length, const grTextSpec& font,
                                        grTextBounds& out, double layoutWidth, grTextEngine* engine)
{
    // Stays in place for null or empty text, which so measures as one "W" and still has a line's
    // height. Text that UTF8_To_Wide cannot convert arrives here empty and measures the same.
    yString utf8("W");
    if (text && length >= 1 && yBabel::ConvertWideToUTF8(utf8, text, length) != 0)
        return -1;
    grTextEngine& e = engine ? *engine : grTextEngine::Default();
    std::unique_ptr<grTextLayout> layout =
        e.Layout(graphics, utf8.CString(), static_cast<long>(utf8.Length()), font, layoutWidth > 0 ? layoutWidth : 100000);
    if (!layout)
        return -1;
    grTextBounds ink;
    layout->Bounds(out, ink);
    return 0;
}

char16_t* grFontManager::UTF8_To_Wide(const char* text, long length, long* count)
{
    if (count)
        *count = 0;
    yBuffer wide;
    // Text that is null, empty or fails to convert gives an empty string with count 0, not null.
    // The caller frees either result with delete[].
    if (!text || length == 0 || yBabel::ConvertToWide(wide, text, length, yBabel::kUTF8) != 0 || !wide.Data())
        return new char16_t[1]{};
    const char16_t* w = static_cast<const char16_t*>(wide.Data());
    size_t n = 0;
    // Stops at the first zero unit, so count leaves the terminator out while the copy below
    // includes it.
    while (w[n])
        ++n;
    char16_t* out = new char16_t[n + 1];
    std::memcpy(out, w, (n + 1) * sizeof(char16_t));
    if (count)
        *count = static_cast<long>(n);
    return out;
}
