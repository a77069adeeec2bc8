/*
 * Checks that the veil and text accessors read and write a yRecord tree by key: lookup by text
 * number through nested groups, typed getters and setters, and defaults where a record or key is
 * absent. The accessors work on the caller's record itself, so a change made through either side
 * is seen by the other. A text accessor without a record is valid: lookups fill it, and a failed
 * lookup empties it.
 */
#include "grVeilRecord.h"
#include "yRecord.h"

#include <gtest/gtest.h>

namespace {

yRecord* element(const char* tag, const char* textID)
{
    yRecord* r = new yRecord(tag);
    // A null textID leaves the key out altogether, which lets a caller store the id as a number
    // instead.
    if (textID)
        r->SetCString('txID', textID);
    return r;
}

// title > group > (text 1, group > text 7), text "12" as a number, a text whose id is no number.
yRecord description()
{
    yRecord root("title");
    root.SetInt32('wdth', 720);
    yRecord* group = element("group", nullptr);
    yRecord* t1 = element("text", "1");
    t1->SetCString('text', "first");
    group->AddChild(t1);
    yRecord* inner = element("group", nullptr);
    yRecord* t7 = element("text", "7");
    t7->SetCString('text', "deep");
    inner->AddChild(t7);
    group->AddChild(inner);
    root.AddChild(group);
    yRecord* t12 = element("text", nullptr);
    t12->SetInt32('txID', 12);
    t12->SetInt32('text', 2024);
    root.AddChild(t12);
    root.AddChild(element("text", "x9"));
    return root;
}

}  // namespace

TEST(grVeilRecordTest, GetTextFindsByNumberAtAnyDepth)
{
    yRecord d = description();
    grVeilRecord veil(&d);
    grVeilRecord::Text text;
    ASSERT_EQ(veil.GetText(text, 7), 0);
    EXPECT_STREQ(text.String(), "deep");
    EXPECT_EQ(text.TextID(), 7);
    ASSERT_EQ(veil.GetText(text, 12), 0);   // stored as a number
    // The value is stored as a number, so the call is lent a buffer in which its digits can be
    // written as text.
    char buffer[64];
    EXPECT_STREQ(text.String("", &buffer), "2024");
    EXPECT_EQ(veil.GetText(text, 1), 0);
    EXPECT_STREQ(text.String(), "first");

    // 9 and 0 are tried because of the id "x9", which must count neither as 9 nor as the 0 a
    // failed conversion could give. Each miss also clears the record found earlier.
    for (long unknown : {2L, 9L, 0L, -1L}) {
        EXPECT_EQ(veil.GetText(text, unknown), -1) << unknown;
        EXPECT_EQ(text.Record(), nullptr);
    }

    // The description itself counts.
    d.SetCString('txID', "3");
    EXPECT_EQ(veil.GetText(text, 3), 0);
    EXPECT_EQ(text.Record(), &d);
}

TEST(grVeilRecordTest, TextAccessorReadsAndWritesItsElement)
{
    yRecord t("text");
    grVeilRecord::Text text(&t);
    text.SetString("Hello");
    text.SetFontFamily("DejaVu Sans");
    text.SetFontStyle("bo");
    text.SetFontSize(32);
    text.SetFontJust("c");
    text.SetColor(yColor(1, 2, 3, 4));
    text.SetRect(yRect(10, 20, 110, 60));
    // The id is set as a string but read back as the number 42.
    text.SetTextID("42");
    text.SetFontID("lower_third");
    EXPECT_STREQ(text.String(), "Hello");
    EXPECT_STREQ(text.FontFamily(), "DejaVu Sans");
    EXPECT_STREQ(text.FontStyle(), "bo");
    EXPECT_EQ(text.FontSize(), 32);
    EXPECT_STREQ(text.FontJust(), "c");
    EXPECT_EQ(text.Color(), yColor(1, 2, 3, 4));
    EXPECT_EQ(text.Rect(), yRect(10, 20, 110, 60));
    EXPECT_EQ(text.TextID(), 42);
    EXPECT_STREQ(t.AsCString('fnID', ""), "lower_third");

    // Null removes the key rather than storing an empty string, so the getter falls back to the
    // default it is given.
    text.SetTextID(nullptr);
    text.SetFontID(nullptr);
    EXPECT_FALSE(t.ExistsID('txID'));
    EXPECT_FALSE(t.ExistsID('fnID'));
    EXPECT_EQ(text.TextID(-5), -5);
}

TEST(grVeilRecordTest, WithoutRecordGettersAnswerDefaultsAndSettersDoNothing)
{
    grVeilRecord::Text text;
    // These calls have no record to write to and must simply return.
    text.SetString("x");
    text.SetFontSize(3);
    text.SetTextID(nullptr);
    EXPECT_EQ(text.Record(), nullptr);
    EXPECT_STREQ(text.String("d"), "d");
    EXPECT_STREQ(text.FontFamily("f"), "f");
    EXPECT_STREQ(text.FontJust("v"), "v");
    EXPECT_STREQ(text.FontStyle("s"), "s");
    EXPECT_EQ(text.FontSize(9), 9);
    EXPECT_EQ(text.TextID(-1), -1);
    EXPECT_EQ(text.Color(yColor(9, 9, 9, 9)), yColor(9, 9, 9, 9));
    EXPECT_EQ(text.Rect(yRect(1, 2, 3, 4)), yRect(1, 2, 3, 4));

    // Missing keys answer defaults too.
    yRecord empty;
    grVeilRecord::Text on(&empty);
    EXPECT_STREQ(on.String("d"), "d");
    EXPECT_EQ(on.FontSize(11), 11);

    grVeilRecord none(nullptr);
    EXPECT_FALSE(none.HasBackGroundColor());
    none.SetBackGroundColor(yColor(1, 1, 1, 1));
    EXPECT_EQ(none.BackGroundColor(yColor(5, 5, 5, 5)), yColor(5, 5, 5, 5));
    grVeilRecord::Text t;
    EXPECT_EQ(none.GetText(t, 1), -1);
}

TEST(grVeilRecordTest, BackgroundColourAndDefaultPosition)
{
    yRecord d("title");
    grVeilRecord veil(&d);
    EXPECT_FALSE(veil.HasBackGroundColor());
    // This default could equally be a stored colour; only HasBackGroundColor tells the two apart.
    EXPECT_EQ(veil.BackGroundColor(yColor(0, 0, 0, 0)), yColor(0, 0, 0, 0));
    EXPECT_STREQ(veil.DefaultPosition("bottom"), "bottom");
    veil.SetBackGroundColor(yColor(10, 20, 30, 40));
    // Written to the record directly, past the accessor, and still seen by it.
    d.SetCString('dPos', "top");
    EXPECT_TRUE(veil.HasBackGroundColor());
    EXPECT_EQ(veil.BackGroundColor(), yColor(10, 20, 30, 40));
    EXPECT_STREQ(veil.DefaultPosition(), "top");
}
