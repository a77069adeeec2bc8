/*
 * Tests how the font manager picks an entry from its tables and turns it into font data. Most
 * cases build a small table, add it to a fresh manager and look at the face, size or handle that
 * comes back. Others cover the static helpers for log fonts, style letters, UTF-16 text and
 * measuring, use from several threads, and a table parsed from XML.
 */
#include "grFontManager.h"
#include "grFont.h"
#include "grFontTestSupport.h"
#include "grGrell.h"
#include "yXML.h"

#include <gtest/gtest.h>
#include <pango/pango.h>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One id whose only entry names no language, and one id with a German entry besides an entry for
// any language.
yRecord title_table()
{
    return font_table({
        font_entry("gui_default", {font_platform("win32", {font_language(nullptr, "Tahoma", 8)})}),
        font_entry("title", {font_platform("win32", {font_language("de", "German Face", 20),
                                                     font_language("*", "Any Face", 22)})}),
    });
}

std::string face_of(grFontManager& m, const char* id)
{
    yRecord r;
    if (m.GetFontRecord(id, r) != 0)
        return "<none>";
    return r.AsCString('FFam', "");
}

}  // namespace

TEST(grFontManagerTest, LanguageEntryByLanguageElseAny)
{
    grFontManager m;
    EXPECT_EQ(std::string(m.Language().CString()), "en");
    m.AddTable(title_table());
    // Only "de" has an entry of its own; the other codes, the empty one included, must fall to
    // "*".
    struct Case { const char* lang; const char* face; } cases[] = {
        {"de", "German Face"}, {"fr", "Any Face"}, {"en", "Any Face"}, {"", "Any Face"},
    };
    for (const Case& c : cases) {
        m.SwitchLanguage(c.lang);
        EXPECT_EQ(face_of(m, "title"), c.face) << c.lang;
    }
    EXPECT_EQ(face_of(m, "missing"), "<none>");
    m.SwitchLanguage("a-very-long-language-code");
    // Language codes are cut to 15 characters.
    EXPECT_EQ(std::string(m.Language().CString()), "a-very-long-lan");
}

// "*" and an empty language both mean any language. The Italian entry comes last but must not win,
// since the manager starts in "en".
TEST(grFontManagerTest, LastAnyLanguageEntryWins)
{
    grFontManager m;
    m.AddTable(font_table({font_entry("t", {font_platform("win32", {font_language("*", "First", 1),
                                                                     font_language("", "Second", 2),
                                                                     font_language("it", "Italian", 3)})})}));
    EXPECT_EQ(face_of(m, "t"), "Second");
}

// "both" lists win32 first, so its result shows that the platform decides and not the order in the
// table. An entry for another platform alone counts as not found.
TEST(grFontManagerTest, LinuxEntriesFirstThenWin32ThenAny)
{
    grFontManager m;
    m.AddTable(font_table({
        font_entry("both", {font_platform("win32", {font_language("*", "Arial", 10)}),
                            font_platform("linux", {font_language("*", "DejaVu Sans", 10)})}),
        font_entry("win", {font_platform("win32", {font_language("*", "Tahoma", 10)})}),
        font_entry("star", {font_platform("*", {font_language("*", "Generic", 10)})}),
        font_entry("mac", {font_platform("macos", {font_language("*", "Geneva", 10)})}),
    }));
    EXPECT_EQ(face_of(m, "both"), "DejaVu Sans");
    EXPECT_EQ(face_of(m, "win"), "Tahoma");
    EXPECT_EQ(face_of(m, "star"), "Generic");
    EXPECT_EQ(face_of(m, "mac"), "<none>");
}

// The second table repeats one id and adds a new one: the repeated id keeps its first face, and
// the new one is still taken in.
TEST(grFontManagerTest, LaterTableDoesNotOverrideEarlierId)
{
    grFontManager m;
    m.AddTable(title_table());
    m.AddTable(font_table({font_entry("gui_default", {font_platform("win32", {font_language("*", "Other", 12)})}),
                           font_entry("extra", {font_platform("win32", {font_language("*", "Extra", 12)})})}));
    EXPECT_EQ(face_of(m, "gui_default"), "Tahoma");
    EXPECT_EQ(face_of(m, "extra"), "Extra");
}

TEST(grFontManagerTest, FaceAndSizeDefaults)
{
    grFontManager m;
    yString face;
    long size = 0;
    // With no table at all the call still succeeds and yields a built-in face and size.
    EXPECT_EQ(m.FindFontFaceSize(nullptr, face, size), 0);
    EXPECT_STREQ(face.CString(), "MS Sans Serif");
    EXPECT_EQ(size, 8);
    m.AddTable(title_table());
    // An empty id stands for "gui_default" once the table has it.
    m.FindFontFaceSize("", face, size);
    EXPECT_STREQ(face.CString(), "Tahoma");
    m.FindFontFaceSize("title", face, size);
    EXPECT_STREQ(face.CString(), "Any Face");
    EXPECT_EQ(size, 22);
}

TEST(grFontManagerTest, HandlesAreCachedByIdAndLanguage)
{
    grFontManager m;
    EXPECT_EQ(m.HFONT_ByID("title"), nullptr);   // no table yet: nothing cached
    m.AddTable(title_table());
    EXPECT_EQ(m.HFONT_ByID("unknown"), nullptr);
    // This lookup succeeds after the one above failed for the same id, so a failure must not be
    // remembered.
    grHFONT a = m.HFONT_ByID("title");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.HFONT_ByID("title"), a);
    EXPECT_STREQ(pango_font_description_get_family(a), "Any Face");
    // 22 * 96 / 72 = 29.33, rounded to 29 pixels.
    EXPECT_EQ(pango_font_description_get_size(a), 29 * PANGO_SCALE);   // 22 points at 96 dpi
    EXPECT_EQ(m.HFONT_ByID(nullptr), m.HFONT_ByID("gui_default"));
    m.SwitchLanguage("fr");
    // The same pointer is expected because "fr" and "en" resolve to the same entry; only "de"
    // brings a different one.
    EXPECT_EQ(m.HFONT_ByID("title"), a);   // the "*" entry serves every language
    m.SwitchLanguage("de");
    grHFONT de = m.HFONT_ByID("title");
    EXPECT_NE(de, a);
    EXPECT_STREQ(pango_font_description_get_family(de), "German Face");
}

TEST(grFontManagerTest, LogFontFromFaceSizeStyle)
{
    // Heights are negative pixel sizes at 96 dpi, rounded to the nearest: 8 points are 10.67 and
    // give -11, 10 points are 13.33 and give -13. The letter "o" sets none of the checked fields.
    struct Case { long size; const char* style; int32_t height; int32_t weight; uint8_t italic, underline; } cases[] = {
        {12, "", -16, 0, 0, 0}, {8, "b", -11, 700, 0, 0}, {10, "iu", -13, 0, 1, 1}, {9, "bio", -12, 700, 1, 0},
    };
    for (const Case& c : cases) {
        grLogFont lf;
        grFontManager::MakeLogFont(lf, "DejaVu Sans", c.size, c.style);
        EXPECT_EQ(lf.height, c.height) << c.size;
        EXPECT_EQ(lf.weight, c.weight) << c.style;
        EXPECT_EQ(lf.italic, c.italic) << c.style;
        EXPECT_EQ(lf.underline, c.underline) << c.style;
        EXPECT_EQ(lf.outPrecision, 4);
        EXPECT_EQ(lf.quality, 2);
        EXPECT_EQ(std::u16string(lf.faceName), u"DejaVu Sans");
    }
    grLogFont lf;
    std::string longFace(40, 'f');
    grFontManager::MakeLogFont(lf, longFace.c_str(), 12, "");
    // The face name is cut to 31 units, which leaves room for the terminating zero in a field of
    // 32.
    EXPECT_EQ(std::u16string(lf.faceName).size(), 31u);
}

TEST(grFontManagerTest, StyleLettersAndWideText)
{
    // The letters add up as bits: bold 1, italic 2 and underline 4 make 7.
    EXPECT_EQ(grFontManager::gdiplus_FontStyle("biu"), 7);
    EXPECT_EQ(grFontManager::gdiplus_FontStyle("o"), 0);
    EXPECT_EQ(grFontManager::gdiplus_FontStyle(nullptr), 0);
    long count = -1;
    std::unique_ptr<char16_t[]> w(grFontManager::UTF8_To_Wide("Grüße €", -1, &count));
    ASSERT_TRUE(w);
    // Counts UTF-16 units and not bytes: the text takes 11 bytes in UTF-8 but 7 units.
    EXPECT_EQ(count, 7);
    EXPECT_EQ(std::u16string(w.get()), u"Grüße €");
    // An explicit length stops the conversion early, and the result is still terminated.
    w.reset(grFontManager::UTF8_To_Wide("abcdef", 3, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::u16string(w.get()), u"abc");
    w.reset(grFontManager::UTF8_To_Wide(nullptr, -1, &count));
    // Null text gives an empty string that the caller must free, not a null pointer.
    ASSERT_TRUE(w);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(w[0], 0);
}

// Needs the DejaVu Sans face to be installed; the bounds are loose enough for small differences
// between font versions.
TEST(grFontManagerTest, MeasuresWithRealFont)
{
    grTextSpec spec;
    spec.face = "DejaVu Sans";
    spec.emPixels = 16;
    yRect r(10, 20, 10, 20);
    ASSERT_EQ(grFontManager::CalculateStringSize(nullptr, spec, "WWWW", r, 0), 0);
    yRect one(10, 20, 10, 20);
    ASSERT_EQ(grFontManager::CalculateStringSize(nullptr, spec, "W", one, 0), 0);
    // Four letters should be about four times as wide as one, with a few pixels left for rounding.
    EXPECT_NEAR(r.Width(), 4 * one.Width(), 4);
    EXPECT_GT(one.Width(), 10);
    EXPECT_LT(one.Width(), 25);
    EXPECT_GT(r.Height(), 14);
    EXPECT_LT(r.Height(), 25);
    // An empty text measures as "W".
    grTextBounds empty, w;
    ASSERT_EQ(grFontManager::CalculateStringSize(nullptr, u"", 0, spec, empty, 0), 0);
    ASSERT_EQ(grFontManager::CalculateStringSize(nullptr, u"W", 1, spec, w, 0), 0);
    EXPECT_EQ(empty.width, w.width);
    // A narrow layout width wraps.
    yRect wrapped(0, 0, 0, 0);
    // At 16 pixels per em the three words do not fit into a width of 50, so the text must be
    // taller than the single line in r.
    ASSERT_EQ(grFontManager::CalculateStringSize(nullptr, spec, "word word word", wrapped, 50), 0);
    EXPECT_GT(wrapped.Height(), r.Height());
}

// GUI threads and render threads share one manager.
TEST(grFontManagerTest, SharedAcrossThreads)
{
    grFontManager m;
    m.AddTable(title_table());
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The first thread switches 20 times, to "fr" at 0, 20, 40 and to "de" at 10, 30,
                // 50 and so on. "title" has an entry for both, so no lookup may fail at any
                // moment.
                if (t == 0 && i % 10 == 0)
                    m.SwitchLanguage(i % 20 ? "de" : "fr");
                // The second thread adds four tables, with the ids id0, id50, id100 and id150,
                // while the others look fonts up.
                if (t == 1 && i % 50 == 0)
                    m.AddTable(font_table({font_entry(("id" + std::to_string(i)).c_str(),
                                                      {font_platform("win32", {font_language("*", "X", 9)})})}));
                // The threads only set a flag, and the expectation is checked once after all of
                // them have been joined.
                if (!m.HFONT_ByID("title") || !m.HFONT_ByID("gui_default"))
                    failed = true;
                yRecord r;
                if (m.GetFontRecord("title", r) != 0)
                    failed = true;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(failed);
    // The last table added must be visible, whatever language the first thread left set, because
    // its entry is for "*".
    EXPECT_EQ(face_of(m, "id150"), "X");
}

// A table written as the resource files write it, read through the foundation's XML mapping.
TEST(grFontManagerTest, TableReadFromXml)
{
    grGrell::string_defines();
    const char* xml =
        "<fonts>"
        "<font font_id=\"title\">"
        "<platform name=\"win32\"><entry font_family=\"Arial\" font_size=\"20\" /></platform>"
        "<platform name=\"linux\">"
        "<entry language=\"de\" font_family=\"DejaVu Serif\" font_size=\"22\" font_style=\"b\" />"
        "<entry font_family=\"DejaVu Sans\" font_size=\"24\" justification=\"c\" shadow=\"1\" />"
        "</platform>"
        "</font>"
        "</fonts>";
    yRecord table;
    ASSERT_EQ(yXML::ParseBuffer(yXML::kAttributes, &table, xml, -1), 0);
    grFontManager m;
    m.AddTable(table);
    yString face;
    long size = 0;
    m.FindFontFaceSize("title", face, size);
    // The linux block wins over win32, and the entry without a language serves "en".
    EXPECT_STREQ(face.CString(), "DejaVu Sans");
    EXPECT_EQ(size, 24);
    m.SwitchLanguage("de");
    m.FindFontFaceSize("title", face, size);
    EXPECT_STREQ(face.CString(), "DejaVu Serif");
    EXPECT_EQ(size, 22);

    // Back to the entry without a language, as it is the one that carries the justification and
    // the shadow checked below.
    m.SwitchLanguage("en");
    yRecord element;
    // The element names only a font id, so face, size, justification and shadow must all come from
    // the table.
    element.SetCString('fnID', "title", 0);
    grFont f(m, element);
    EXPECT_STREQ(f.Face(), "DejaVu Sans");
    EXPECT_EQ(f.Size(), 24);
    EXPECT_EQ(f.Justification(), 0x30);
    EXPECT_TRUE(f.HasShadow());
}
