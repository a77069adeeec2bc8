/*
 * Checks how a font's face, size, style, colour, justification and shadow get into a grFont and
 * back out. Values arrive through direct setters, through a plain record, or through a GUI record
 * read together with a grFontManager, whose tables can supply an entry by id. On the GUI path the
 * table entry is read first and the record's own keys then win. The plain path is checked as a
 * round trip: what GetAsRecord writes must be enough for SetFromRecord to rebuild the font.
 */
#include "grFont.h"
#include "grFontManager.h"
#include "grFontTestSupport.h"

#include <gtest/gtest.h>
#include <string>

TEST(grFontTest, NewFontIsAllZero)
{
    grFont f;
    EXPECT_STREQ(f.Face(), "");
    EXPECT_STREQ(f.Style(), "");
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.GlyphColor().ARGB(), 0u);
    EXPECT_EQ(f.ShadowColor().ARGB(), 0u);
    EXPECT_EQ(f.Justification(), 0);
    EXPECT_FALSE(f.HasShadow());
}

TEST(grFontTest, JustificationFromLetters)
{
    // Letters are OR-ed together: "c" equals "h" and "v" in one (0x10 | 0x20 = 0x30), so "cb"
    // gives 0x30 | 0x08 = 0x38. Letters without a flag add nothing, and null counts as no letters.
    struct Case { const char* letters; uint8_t flags; } cases[] = {
        {"cb", 0x38}, {"xyz", 0}, {"l", 0x01}, {"t", 0x02}, {"r", 0x04}, {"b", 0x08},
        {"h", 0x10},  {"v", 0x20}, {"c", 0x30}, {"ltrb", 0x0f}, {"", 0}, {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grFont::JustificationFromString(c.letters), c.flags) << (c.letters ? c.letters : "null");
}

TEST(grFontTest, GuiRecordWithoutIdTakesDefaults)
{
    grFontManager m;
    yRecord r;
    grFont f(m, r);
    EXPECT_STREQ(f.Face(), "Arial");
    EXPECT_EQ(f.Size(), 9);
    EXPECT_STREQ(f.Style(), "");
    EXPECT_EQ(f.GlyphColor().ARGB(), 0xff000000u);
    EXPECT_EQ(f.Justification(), 0);
    EXPECT_FALSE(f.HasShadow());

    // The same font is filled again from the same record, so these keys must replace the defaults
    // it took above.
    r.SetCString('FFam', "DejaVu Serif", 0);
    r.SetInt32('FSiz', 30, 0);
    r.SetCString('FSty', "i", 0);
    r.SetColor('colr', yColor(1, 2, 3, 4), 0);
    r.SetCString('just', "rb", 0);
    f.SetFromGUIRecord(m, r);
    EXPECT_STREQ(f.Face(), "DejaVu Serif");
    EXPECT_EQ(f.Size(), 30);
    EXPECT_STREQ(f.Style(), "i");
    // yColor takes red, green, blue, alpha, while ARGB() puts alpha in the top byte: (1, 2, 3, 4)
    // gives 0x04010203.
    EXPECT_EQ(f.GlyphColor().ARGB(), 0x04010203u);
    EXPECT_EQ(f.Justification(), 0x0c);
}

TEST(grFontTest, ShadowKeySwitchesOnDefaultsWhateverItsValue)
{
    grFontManager m;
    yRecord r;
    // The presence of the key decides, so even false turns the shadow on. Colour, offset and blur
    // have no keys yet and fall back to their own defaults.
    r.SetBool('shdT', false, 0);
    grFont f(m, r);
    EXPECT_TRUE(f.HasShadow());
    EXPECT_EQ(f.ShadowColor().ARGB(), 0x7f000000u);
    EXPECT_EQ(f.ShadowOffset().x, 2);
    EXPECT_EQ(f.ShadowOffset().y, 2);
    EXPECT_EQ(f.ShadowBlur(), 2.0f);

    r.SetColor('shdC', yColor(255, 0, 0, 200), 0);
    r.SetPoint('shdO', yPoint(-4, 5), 0);
    r.SetFloat('shdB', 0.5f, 0);
    f.SetFromGUIRecord(m, r);
    EXPECT_EQ(f.ShadowColor().ARGB(), 0xc8ff0000u);
    EXPECT_EQ(f.ShadowOffset().x, -4);
    EXPECT_EQ(f.ShadowOffset().y, 5);
    EXPECT_EQ(f.ShadowBlur(), 0.5f);
}

TEST(grFontTest, FontIdReadsTableEntryThenRecordOverrides)
{
    grFontManager m;
    yRecord* title = font_language("*", "DejaVu Sans", 36);
    title->SetColor('colr', yColor(10, 20, 30, 255), 0);
    title->SetCString('just', "l", 0);
    title->SetCString('shdT', "1", 0);
    m.AddTable(font_table({font_entry("title", {font_platform("win32", {title})})}));

    yRecord r;
    r.SetCString('fnID', "title", 0);
    // The table entry has no style, so "bi" comes from this record while face and size come from
    // the table.
    r.SetCString('FSty', "bi", 0);
    grFont f(m, r);
    EXPECT_STREQ(f.Face(), "DejaVu Sans");
    EXPECT_EQ(f.Size(), 36);
    EXPECT_STREQ(f.Style(), "bi");
    EXPECT_EQ(f.GlyphColor().ARGB(), 0xff0a141eu);   // from the table
    EXPECT_EQ(f.Justification(), 0x01);
    EXPECT_TRUE(f.HasShadow());

    // Now both sources set colour and justification, and the record must win.
    r.SetColor('colr', yColor(255, 255, 255, 255), 0);
    r.SetCString('just', "c", 0);
    f.SetFromGUIRecord(m, r);
    EXPECT_EQ(f.GlyphColor().ARGB(), 0xffffffffu);
    EXPECT_EQ(f.Justification(), 0x30);

    // An unknown id reads an empty entry: the plain defaults.
    yRecord unknown;
    unknown.SetCString('fnID', "nothing", 0);
    grFont g(m, unknown);
    EXPECT_STREQ(g.Face(), "Arial");
    EXPECT_EQ(g.Size(), 9);
}

TEST(grFontTest, PlainRecordRoundTripKeepsShadow)
{
    struct Case { yColor color; yPoint offset; float blur; } cases[] = {
        {yColor(0, 0, 0, 127), yPoint(2, 2), 2.0f},   // black shadow colour
        {yColor(200, 10, 0, 255), yPoint(3, 0), 0},   // offset along one axis only
        {yColor(1, 2, 3, 4), yPoint(0, -2), 1.5f},
    };
    for (const Case& c : cases) {
        grFont f;
        f.SetRequiredUTF8("DejaVu Sans", "bu", 18);
        f.SetJustification(0x21);
        f.SetShadow(c.color, c.offset, c.blur);
        yRecord r;
        f.GetAsRecord(r);
        grFont g;
        g.SetFromRecord(r);
        EXPECT_STREQ(g.Face(), "DejaVu Sans");
        EXPECT_STREQ(g.Style(), "bu");
        EXPECT_EQ(g.Size(), 18);
        EXPECT_EQ(g.Justification(), 0x21);
        EXPECT_EQ(g.ShadowColor().ARGB(), c.color.ARGB());
        EXPECT_EQ(g.ShadowOffset().x, c.offset.x);
        EXPECT_EQ(g.ShadowOffset().y, c.offset.y);
        EXPECT_EQ(g.ShadowBlur(), c.blur);
    }
    yRecord plain;
    grFont d;
    d.SetFromRecord(plain);
    EXPECT_STREQ(d.Face(), "Arial");
    // The plain path falls back to size 12, the GUI path to 9, so the two defaults cannot be
    // shared.
    EXPECT_EQ(d.Size(), 12);
    grFont bare;
    yRecord out;
    bare.GetAsRecord(out);
    // A font without justification or shadow leaves these keys out instead of writing zeros.
    EXPECT_FALSE(out.ExistsID('just'));
    EXPECT_FALSE(out.ExistsID('shdB'));
    EXPECT_FALSE(out.ExistsID('shdO'));
    EXPECT_FALSE(out.ExistsID('shdC'));
}

TEST(grFontTest, NamesKeepAtMost127Bytes)
{
    std::string longName(300, 'x');
    grFont f;
    f.SetRequiredUTF8(longName.c_str(), longName.c_str(), 10);
    EXPECT_EQ(std::string(f.Face()).size(), 127u);
    EXPECT_EQ(std::string(f.Style()).size(), 127u);
    // A two-byte character across the limit is dropped whole.
    std::string accented = std::string(126, 'x') + "\xc3\xa9";
    // 126 + 2 = 128 bytes, one over the limit. A cut at byte 127 would keep half of the character
    // and leave broken UTF-8.
    f.SetRequiredUTF8(accented.c_str(), "", 10);
    EXPECT_EQ(std::string(f.Face()), std::string(126, 'x'));
}
