// grFontManager: the font tables of the running application, the current language, and a cache of
// font handles made by font id.
//
// Font tables (records, usually read from "fonts.xml" or a title font table): font entries ('fnID')
// hold platform entries ('name'), which hold language entries ('lang', missing = "*") with 'FFam',
// 'FSiz', 'FSty' and the title keys. Platform entries are looked up as "linux", then "win32", then "*".
//
// Threads: GUI threads and render threads share one manager; every operation takes its lock, and the
// records and handles it hands out are copies or stay owned by the manager.
#pragma once
#include "grTextEngine.h"
#include "yCritical.h"
#include "yRect.h"
#include "yString.h"

#include <cstdint>
#include <vector>

class yRecord;
typedef struct _PangoFontDescription PangoFontDescription;

// The platform's font handle: a pango font description.
typedef PangoFontDescription* grHFONT;

// The logical font record of the design, as plain values.
struct grLogFont {
    int32_t height = 0;          // negative: character height in pixels
    int32_t weight = 0;          // 700 bold, 0 default
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;    // 4: outline fonts preferred
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;         // 2: proof
    char16_t faceName[32] = {};  // at most 31 characters
};

class grFontManager {
public:
    // Platform names of table entries, in lookup order.
    static constexpr const char* kPlatform = "linux";
    static constexpr const char* kDesignPlatform = "win32";

    grFontManager();
    ~grFontManager();
    grFontManager(const grFontManager&) = delete;
    grFontManager& operator=(const grFontManager&) = delete;

    // Keeps at most 15 characters; cached fonts are kept.
    void SwitchLanguage(const char* code);
    yString Language() const;

    // The first table is copied whole; later ones append copies of their font entries, so an id defined
    // earlier is found first.
    void AddTable(const yRecord& table);

    // A copy of the language entry for the id; -1 when none.
    long GetFontRecord(const char* fontID, yRecord& out);
    // Face and size of the id's entry (null or empty id: "gui_default"), defaults "MS Sans Serif", 8.
    long FindFontFaceSize(const char* fontID, yString& face, long& size);
    // The cached handle for the id (made on first use); null for an unknown id. Owned by the manager.
    grHFONT HFONT_ByID(const char* fontID);

    static void MakeLogFont(grLogFont& out, const char* face, long size, const char* style);
    // New handles the caller frees with FreeFont.
    static grHFONT MakeFont(const char* face, long size, const char* style);
    static grHFONT MakeGdiFont(const char* face, float size, const char* style);
    static void FreeFont(grHFONT font);
    static long gdiplus_FontStyle(const char* letters);

    // Measures text in the font (graphics may be null) and sets rect's right and bottom from its left and
    // top, truncated. 0, or -1 when the text is not valid UTF-8.
    static long CalculateStringSize(cairo_t* graphics, const grTextSpec& font, const char* text, yRect& rect,
                                    double layoutWidth, grTextEngine* engine = nullptr);
    // The measuring core over UTF-16 text; an empty text (or length below 1) is measured as "W".
    static long CalculateStringSize(cairo_t* graphics, const char16_t* text, long length, const grTextSpec& font,
                                    grTextBounds& out, double layoutWidth, grTextEngine* engine = nullptr);
    // A new UTF-16 copy the caller frees with delete[]; negative length: zero-terminated.
    static char16_t* UTF8_To_Wide(const char* text, long length, long* count);

private:
    struct cached {
        yString id;
        yString language;
        grHFONT font;
    };
    const yRecord* find_locked(const char* fontID, const char* language) const;

    mutable yCritical* lock_;
    char language_[16];
    yRecord* table_ = nullptr;
    std::vector<cached> cache_;
};
