/*
 * Checks yBabel's conversions between encodings named by four-character codes, its UTF-16
 * conversions, its comparison and its glyph count. In the cases here Convert returns 0 for an
 * exact result, -17 when the default character had to stand in, -1 when it refuses and leaves the
 * output alone, and -22 for a null output. Non-ASCII text is written as byte escapes, so the tests
 * don't depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "yBabel.h"
#include "yString.h"

TEST(yBabelTest, ConvertBetweenEncodings) {
    // Iso1 has no euro sign, so "a" plus a euro is refused without a default and becomes "a#" with
    // one. A four-byte character yields a single replacement. Literals are split after \xFF
    // because the following b would otherwise be read as another hex digit.
    struct Case {
        const char* name;
        uint32_t from, to;
        const char* in;
        const char* default_char;
        long result;
        const char* out;
    } cases[] = {
        {"utf8 to iso1", 'utf8', 'iso1', "caf\xC3\xA9", nullptr, 0, "caf\xE9"},
        {"iso1 to utf8", 'iso1', 'utf8', "caf\xE9", nullptr, 0, "caf\xC3\xA9"},
        {"macr to utf8", 'macr', 'utf8', "\x8E\xDB", nullptr, 0, "\xC3\xA9\xE2\x82\xAC"},
        {"utf8 to macr", 'utf8', 'macr', "\xC3\xA9\xE2\x82\xAC", nullptr, 0, "\x8E\xDB"},
        {"wnL1 to utf8", 'wnL1', 'utf8', "\x80\x96", nullptr, 0, "\xE2\x82\xAC\xE2\x80\x93"},
        {"utf8 to wnL1", 'utf8', 'wnL1', "\xE2\x82\xAC\xC3\xA9", nullptr, 0, "\x80\xE9"},
        {"wnL1 to macr", 'wnL1', 'macr', "\xE9", nullptr, 0, "\x8E"},
        {"lossy without default", 'utf8', 'iso1', "a\xE2\x82\xAC", nullptr, -1, "unchanged"},
        {"lossy with default", 'utf8', 'iso1', "a\xE2\x82\xAC", "#", -17, "a#"},
        {"astral with default", 'utf8', 'wnL1', "\xF0\x9F\x98\x80!", "?", -17, "?!"},
        {"unknown from", 'xxxx', 'utf8', "a", nullptr, -1, "unchanged"},
        {"unknown to", 'utf8', 'xxxx', "a", nullptr, -1, "unchanged"},
        {"empty text", 'utf8', 'iso1', "", nullptr, -1, "unchanged"},
        {"same encoding copies", 'macr', 'macr', "\x8E", nullptr, 0, "\x8E"},
        {"malformed utf8", 'utf8', 'utf8', "a\xFF" "b", nullptr, 0, "a\xFF" "b"},  // same id: a copy
        {"malformed utf8 to iso1", 'utf8', 'iso1', "a\xFF" "b", "?", -17, "a?b"},
    };
    for (const auto& c : cases) {
        // Starts with known text so that a refused conversion can be seen to leave it alone.
        yString out("unchanged");
        // The call takes the target encoding before the source, the reverse of the table's
        // columns. A length of -1 means up to the terminator.
        EXPECT_EQ(yBabel::Convert(&out, c.to, c.in, -1, c.from, c.default_char), c.result) << c.name;
        EXPECT_STREQ(out.CString(), c.out) << c.name;
    }
}

TEST(yBabelTest, ConvertRoundTripsEveryByte) {
    for (uint32_t enc : {uint32_t('iso1'), uint32_t('macr'), uint32_t('wnL1')}) {
        char all[256];
        // Zero is left out because it would end the string: all[0] is 1 and all[254] is 255.
        for (int i = 1; i < 256; ++i) all[i - 1] = static_cast<char>(i);
        all[255] = 0;
        yString utf8, back;
        // No default character is given, so a byte without a mapping would fail here instead of
        // being replaced.
        ASSERT_EQ(yBabel::Convert(&utf8, 'utf8', all, 255, enc, nullptr), 0);
        ASSERT_EQ(yBabel::Convert(&back, enc, utf8.CString(), -1, 'utf8', nullptr), 0);
        EXPECT_STREQ(back.CString(), all);
    }
}

TEST(yBabelTest, ConvertHonoursLengthAndSelfCopy) {
    yString out;
    EXPECT_EQ(yBabel::Convert(&out, 'utf8', "abcdef", 3, 'iso1', nullptr), 0);
    EXPECT_STREQ(out.CString(), "abc");
    yString same("text");
    // Source and destination are the same buffer, so the text must survive being assigned to its
    // own string.
    EXPECT_EQ(yBabel::Convert(&same, 'utf8', same.CString(), -1, 'utf8', nullptr), 0);
    EXPECT_STREQ(same.CString(), "text");
    EXPECT_EQ(yBabel::Convert(nullptr, 'utf8', "a", -1, 'iso1', nullptr), -22);
}

TEST(yBabelTest, ConvertToWideSizesAndTerminates) {
    yBuffer out;
    ASSERT_EQ(yBabel::ConvertToWide(out, "a\xC3\xA9\xF0\x9F\x98\x80", -1, 'utf8'), 0);
    // The size allows one 16-bit unit for each of the 7 input bytes plus a terminator, 16 bytes,
    // although this text needs only 4 units.
    EXPECT_EQ(out.Size(), 2u * 7 + 2);
    const char16_t* w = static_cast<const char16_t*>(out.Data());
    // The last character lies above U+FFFF and takes a surrogate pair. The terminator is part of
    // the comparison.
    const char16_t expect[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(std::memcmp(w, expect, sizeof expect), 0);
    EXPECT_EQ(yBabel::ConvertToWide(out, "a", -1, 'what'), -1);

    yWideStr wide("h\xC3\xA9");
    EXPECT_EQ(wide.WString()[0], u'h');
    EXPECT_EQ(wide.WString()[1], 0x00E9);
    EXPECT_EQ(wide.WString()[2], 0);
    yWideStr none(nullptr);
    EXPECT_EQ(none.WString()[0], 0);
}

TEST(yBabelTest, ConvertWideToUTF8) {
    yString out("unchanged");
    const char16_t lone[] = {0xD800, u'x', 0};
    // A high surrogate without its partner becomes U+FFFD, and the x after it is kept.
    EXPECT_EQ(yBabel::ConvertWideToUTF8(out, lone, -1), 0);
    EXPECT_STREQ(out.CString(), "\xEF\xBF\xBDx");
    yString keep("unchanged");
    // Empty and null input are both refused, and the output keeps its old text.
    EXPECT_EQ(yBabel::ConvertWideToUTF8(keep, u"", -1), -1);
    EXPECT_EQ(yBabel::ConvertWideToUTF8(keep, nullptr, -1), -1);
    EXPECT_STREQ(keep.CString(), "unchanged");
}

TEST(yBabelTest, Compare) {
    // In these cases flag 1 looks for the second text inside the first and 16 ignores case. With
    // flag 1 alone, "B" matches nowhere in "abc", so the last comparison, c against B, gives the
    // positive sign.
    struct Case { const char* a; const char* b; uint32_t flags; long sign; } cases[] = {
        {"abc", "B", 1 | 16, 0},
        {"abc", "b", 0, -1},
        {"b", "abc", 0, 1},
        {"abc", "abc", 0, 0},
        {"abc", "bc", 1, 0},
        {"abc", "B", 1, 1},
        {"ABC", "abc", 16, 0},
        {"ABC", "abc", 0x100, -1},
        {"abc", "abd", 16, -1},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 16, 0},  // accented capitals fold too
        {"x\xC3\x89y", "\xC3\xA9Y", 1 | 16, 0},
        {"", "a", 1 | 16, 1},
        {"ab", "abc", 1 | 16, 1},  // the last comparison (b against a) decides
        {"abc", "", 1 | 16, 0},
    };
    for (const auto& c : cases) {
        long r = yBabel::Compare(c.a, c.b, c.flags);
        // Only the sign is compared; the size of the result is left open.
        long sign = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << c.a << " / " << c.b << " flags " << c.flags;
    }
}

TEST(yBabelTest, CountGlyphs) {
    // Lengths are in bytes: an accented letter and an a make 3 bytes but 2 glyphs. A length of -1
    // counts nothing here, unlike in Convert.
    struct Case { const char* text; long length; unsigned long count; } cases[] = {
        {"\xC3\xA9" "a", 3, 2}, {"abc", 3, 3}, {"abc", 0, 0}, {"abc", -1, 0}, {"\xF0\x9F\x98\x80", 4, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(yBabel::CountGlyphs(c.text, c.length), c.count) << c.text;
}

TEST(yBabelTest, ArbitraryBytesConvertSafely) {
    // Malformed UTF-8 of every shape: truncated sequences, overlongs, surrogates, stray bytes.
    uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        char text[24];
        // Runs from 1 to 23, so the text is never empty and its terminator still fits in 24 bytes.
        int n = 1 + round % 23;
        for (int i = 0; i < n; ++i) {
            // A fixed seed and generator give the same texts on each run, so a failure can be
            // repeated.
            state = state * 1103515245u + 12345u;
            // Setting the lowest bit makes each byte odd and so never zero, which would cut the
            // text short.
            text[i] = static_cast<char>((state >> 16) | 0x01);
        }
        text[n] = 0;
        for (uint32_t to : {uint32_t('iso1'), uint32_t('macr'), uint32_t('wnL1')}) {
            yString out;
            long r = yBabel::Convert(&out, to, text, -1, 'utf8', "?");
            EXPECT_TRUE(r == 0 || r == -17);
            // The targets use one byte per character, and each character or replacement uses up at
            // least one input byte.
            EXPECT_LE(out.Length(), static_cast<unsigned long>(n));
        }
        yBuffer wide;
        ASSERT_EQ(yBabel::ConvertToWide(wide, text, -1, 'utf8'), 0);
        yString back;
        EXPECT_EQ(yBabel::ConvertWideToUTF8(back, static_cast<const char16_t*>(wide.Data()), -1), 0);
        // The result doesn't matter, only that the call returns; the second text may begin in the
        // middle of a sequence.
        yBabel::Compare(text, text + n / 2, 1 | 16);
    }
}
