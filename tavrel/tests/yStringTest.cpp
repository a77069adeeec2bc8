/*
 * Checks a string class that owns its text block and reads as empty text when it has none. Most
 * cases are tables of input and expected result, run through one loop. Particular care goes to
 * arguments that point into the string's own block, to null and empty input, and to limits where
 * text is cut or a value clamped. The static helpers for four-character codes, Pascal strings and
 * trimming work on caller buffers instead, some of them in place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "yString.h"

TEST(yStringTest, EmptyStringsReadAsEmptyText) {
    yString null_string;
    yString empty("");
    EXPECT_NE(null_string.CString(), nullptr);
    EXPECT_STREQ(null_string.CString(), "");
    EXPECT_EQ(null_string.PreallocatedBuffer(), nullptr);
    EXPECT_TRUE(null_string.IsEmpty());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(null_string.Length(), 0u);
    EXPECT_TRUE(null_string == empty);
    EXPECT_FALSE(null_string != empty);
    EXPECT_TRUE(null_string == static_cast<const char*>(nullptr));
    EXPECT_EQ(null_string[0], 0);
    // An index beyond the end reads as 0 instead of touching memory, even when there is no block
    // at all.
    EXPECT_EQ(null_string[5], 0);
    yString from_null(static_cast<const char*>(nullptr));
    EXPECT_TRUE(from_null.IsEmpty());
}

TEST(yStringTest, CopyAndAssignKeepTheirOwnBlocks) {
    yString a("hello");
    yString b(a);
    EXPECT_NE(a.CString(), b.CString());
    EXPECT_EQ(a, b);
    b = b;  // self-assignment keeps the text
    EXPECT_STREQ(b.CString(), "hello");
    b = b.CString();  // its own text pointer: nothing happens
    EXPECT_STREQ(b.CString(), "hello");
    // The source lies inside the block being replaced, so the text has to be copied before that
    // block is released or overwritten.
    b = b.CString() + 2;  // a tail of its own text
    EXPECT_STREQ(b.CString(), "llo");
    b = static_cast<const char*>(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    yString c("abcdef", 3);
    EXPECT_STREQ(c.CString(), "abc");
    yString d("ab\0cd", 5);  // a length never reads past a zero
    EXPECT_STREQ(d.CString(), "ab");
    EXPECT_EQ(c[3], 0);
    EXPECT_EQ(c[2], 'c');
    EXPECT_EQ(c[4], 0);
}

TEST(yStringTest, AppendAndPrepend) {
    yString s;
    s += "ab";
    s += yString("cd");
    s += 'e';
    s += static_cast<const char*>(nullptr);
    s += '\0';
    EXPECT_STREQ(s.CString(), "abcde");
    s.AddToEnd("xyz", 2);
    EXPECT_STREQ(s.CString(), "abcdexy");
    // Growing may move the block the argument points into; the two bytes "ab" must still come from
    // the old text.
    s.AddToEnd(s.CString(), 2);  // appending its own text
    EXPECT_STREQ(s.CString(), "abcdexyab");
    s.Prepend("12", 1);
    EXPECT_STREQ(s.CString(), "1abcdexyab");
    s.Prepend("");
    s.Prepend(nullptr);
    EXPECT_STREQ(s.CString(), "1abcdexyab");
    EXPECT_EQ(s.Length(), 10u);
}

TEST(yStringTest, ChecksumXorsLittleEndianWords) {
    // Bytes pair up with the first one low, so "ab" is 0x6261. For bytes 1 to 5 the words are
    // 0x0201 and 0x0403, whose XOR is 0x0602, and the fifth byte is left out.
    struct Case { const char* text; uint16_t sum; } cases[] = {
        {"", 0},
        {"a", 0},                     // odd last byte ignored
        {"ab", 0x6261},
        {"\x01\x02\x03\x04\x05", 0x0602},
        {"abcd", 0x6261 ^ 0x6463},
    };
    for (const auto& c : cases) EXPECT_EQ(yString(c.text).Checksum(), c.sum) << c.text;
    EXPECT_EQ(yString().Checksum(), 0);
}

TEST(yStringTest, ReplaceCharAndString) {
    yString s("a.b.c");
    EXPECT_EQ(s.ReplaceChar('.', '/'), 2);
    EXPECT_STREQ(s.CString(), "a/b/c");
    EXPECT_EQ(yString().ReplaceChar('a', 'b'), 0);

    // The search resumes after the text just put in: "aaaa" with "aa" to "a" makes two
    // replacements and stops at "aa", though that would match again. An empty search text matches
    // nothing and counts 0.
    struct Case { const char* text; const char* from; const char* to; const char* result; long count; } cases[] = {
        {"#A#B", "#A#", "x", "xB", 1},
        {"aaaa", "aa", "a", "aa", 2},
        {"abc", "x", "y", "abc", 0},
        {"abab", "ab", "abab", "abababab", 2},  // a longer replacement grows the text, no rescan
        {"xx", "x", "", "", 2},
        {"", "a", "b", "", 0},
        {"abc", "", "z", "abc", 0},
    };
    for (const auto& c : cases) {
        yString t(c.text);
        EXPECT_EQ(t.ReplaceString(c.from, c.to), c.count) << c.text << " " << c.from;
        EXPECT_STREQ(t.CString(), c.result) << c.text << " " << c.from;
    }
}

TEST(yStringTest, FindTruncateAndSplit) {
    yString s("a/b/c");
    // Occurrences count from 1, so the second slash of "a/b/c" is at offset 3 and asking for
    // number 0 gives null.
    EXPECT_EQ(s.FindNthChar(2, '/'), s.CString() + 3);
    EXPECT_EQ(s.FindNthChar(3, '/'), nullptr);
    EXPECT_EQ(s.FindNthChar(0, '/'), nullptr);
    EXPECT_EQ(yString().FindNthChar(1, '/'), nullptr);

    yString t("a/b/c");
    // The cut is made at the last slash, unlike SplitAtFirst below, which divides the same text
    // into "a" and "b/c" and drops the separator.
    EXPECT_STREQ(t.TruncateAt("/").CString(), "a/b");
    EXPECT_STREQ(t.TruncateAt("x").CString(), "a/b");

    yString rest("old");
    yString u("a/b/c");
    u.SplitAtFirst(&rest, "/");
    EXPECT_STREQ(u.CString(), "a");
    EXPECT_STREQ(rest.CString(), "b/c");
    yString v("abc");
    v.SplitAtFirst(&rest, "/");
    EXPECT_STREQ(v.CString(), "abc");
    // Without a separator the second part is emptied, so "b/c" from the previous split does not
    // linger.
    EXPECT_TRUE(rest.IsEmpty());

    yString w("abcdef");
    EXPECT_STREQ(w.Truncate(10).CString(), "abcdef");
    EXPECT_STREQ(w.Truncate(3).CString(), "abc");
}

TEST(yStringTest, PreallocateGivesZeroedEnds) {
    yString s("old");
    char* p = s.Preallocate(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[4], 0);
    // Copies no terminator; the zero that Preallocate put at p[4] ends the text.
    std::memcpy(p, "abcd", 4);
    EXPECT_STREQ(s.CString(), "abcd");
    // A negative size acts like an empty request: the buffer is still usable and the old text is
    // gone.
    char* q = s.Preallocate(-5);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 0);
    EXPECT_TRUE(s.IsEmpty());
}

// The checker must see formats that the compiler would refuse.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-overflow"
TEST(yStringTest, SprintfChecksConversions) {
    // Comes back as the result when a format uses a conversion outside the accepted set. Thus %ld,
    // %5.2g and %08lx pass, while %f, %u, a minus flag and a lone percent sign give this text.
    const char* kError = "<Internal Error: sprintf format not understood>";
    yString s;
    EXPECT_STREQ(s.sprintf("%ld", 3L), "3");
    EXPECT_STREQ(s.sprintf("%5.2g|", 3.14159), "  3.1|");
    EXPECT_STREQ(s.sprintf("%s-%s", "a", static_cast<const char*>(nullptr)), "a-(null)");
    EXPECT_STREQ(s.sprintf("100%% %c %x %hd %08lx", 'z', 255u, static_cast<short>(-2), 0xABCUL),
                 "100% z ff -2 00000abc");
    EXPECT_STREQ(s.sprintf("%f", 1.0), kError);
    EXPECT_STREQ(s.sprintf("%u", 1u), kError);
    EXPECT_STREQ(s.sprintf("%-5s", "a"), kError);
    EXPECT_STREQ(s.sprintf("%"), kError);
    // An empty format is a case of its own: the result is null, not the error text, and the string
    // is left empty.
    EXPECT_EQ(s.sprintf(""), nullptr);
    EXPECT_TRUE(s.IsEmpty());
    std::string longer(5000, 'x');  // never cut short
    EXPECT_EQ(s.sprintf("%s!", longer.c_str()), longer + "!");
}
#pragma GCC diagnostic pop

TEST(yStringTest, CEscapes) {
    // Escape letters work in either case, and an unknown escape or a trailing backslash stays as
    // written. In the last pair the first backslash is kept because another backslash follows it;
    // the second then joins the n to make a line feed.
    struct Case { const char* in; const char* out; } from_cases[] = {
        {"a\\nb", "a\nb"}, {"a\\Nb\\T", "a\nb\t"}, {"\\q", "\\q"}, {"end\\", "end\\"}, {"\\\\n", "\\\n"},
    };
    yString s;
    for (const auto& c : from_cases) {
        EXPECT_EQ(s.FromCEscapes(c.in), 0);
        EXPECT_STREQ(s.CString(), c.out) << c.in;
    }
    // A backslash is not doubled on the way out, which is why the round trip below cannot restore
    // every text.
    struct Case to_cases[] = {{"a\tb\n", "a\\tb\\n"}, {"back\\slash", "back\\slash"}};
    for (const auto& c : to_cases) {
        EXPECT_EQ(s.ToCEscapes(c.in), 0);
        EXPECT_STREQ(s.CString(), c.out) << c.in;
    }
    // Not inverses: a backslash-n in the text comes back as a line feed.
    yString original("a\\nb"), escaped, back;
    escaped.ToCEscapes(original);
    back.FromCEscapes(escaped);
    EXPECT_NE(back, original);
    // Unescaping its own text.
    yString self("x\\ty");
    self.FromCEscapes(self);
    EXPECT_STREQ(self.CString(), "x\ty");
}

TEST(yStringTest, NumbersAndCodes) {
    // Leading blanks are skipped, parsing stops at the first character that is not a digit, and
    // values beyond 32 bits clamp to the nearest limit.
    struct Case { const char* text; long value; } cases[] = {
        {"42", 42}, {"  -17x", -17}, {"", 0}, {"abc", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(yString(c.text).AsInt32(), c.value) << c.text;

    yString s;
    EXPECT_STREQ(s.SetUInt32(4294967295u, 10), "4294967295");
    EXPECT_STREQ(s.SetUInt32(0xBEEF, 16), "beef");
    // Bases 10 and 16 give digits; base 8 gives empty text.
    EXPECT_STREQ(s.SetUInt32(7, 8), "");

    uint32_t code = 1;
    // The first character goes into the top byte and missing ones count as zero, so "ab" becomes
    // 0x61620000. Text beyond four characters is ignored.
    EXPECT_EQ(yString("ab").Get4CCCC(&code), 0);
    EXPECT_EQ(code, 0x61620000u);
    EXPECT_EQ(yString::Get4CCCC(&code, "xTagZ"), 0);
    EXPECT_EQ(code, static_cast<uint32_t>('xTag'));
    EXPECT_EQ(yString::Get4CCCC(&code, nullptr), 0);
    EXPECT_EQ(code, 0u);

    EXPECT_EQ(s.Set4CCCC(0x61626364u), 0);
    EXPECT_STREQ(s.CString(), "abcd");
    // The second byte is 7, a control character, so the code is refused and the string emptied.
    // The static form below also returns -1 but fills the caller's buffer.
    EXPECT_EQ(s.Set4CCCC(0x61070000u | 0x6364u), -1);
    EXPECT_TRUE(s.IsEmpty());
    char out[5];
    EXPECT_EQ(yString::Set4CCCC(out, 'Rmod'), 0);
    EXPECT_STREQ(out, "Rmod");
    EXPECT_EQ(yString::Set4CCCC(out, 0x41420743u), -1);
    EXPECT_EQ(out[2], 7);  // written all the same
    EXPECT_EQ(out[4], 0);
}

TEST(yStringTest, PascalStrings) {
    unsigned char p[8] = {3, 'a', 'b', 'c', 'z', 'z', 'z', 'z'};
    // Converts in place: the text moves down over the length byte and gets a zero at its end, so p
    // holds a C string until c2pstr turns it back.
    EXPECT_STREQ(yString::p2cstr(p), "abc");
    unsigned char* back = yString::c2pstr(reinterpret_cast<char*>(p));
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(std::memcmp(back + 1, "abc", 3), 0);

    std::string long_text(300, 'q');
    // Room for the length byte and the 255 characters it can count; the other 45 of the 300 are
    // dropped.
    unsigned char out[256];
    yString::c2pstrcpy(out, long_text.c_str());
    EXPECT_EQ(out[0], 255);
    char cout[256];
    EXPECT_EQ(std::string(yString::p2cstrcpy(cout, out)), std::string(255, 'q'));

    yString s;
    EXPECT_STREQ(s.FromPascal(p), "abc");

    std::string t(long_text);
    unsigned char* cut = yString::c2pstr(t.data());
    EXPECT_EQ(cut[0], 255);
}

TEST(yStringTest, LRTrim) {
    // The size counts the output buffer with its terminator: "xxabcxx" trims to "abc", but size 3
    // leaves room for "ab". A null or empty trim set removes nothing.
    struct Case { const char* text; const char* trim; long size; const char* out; } cases[] = {
        {"  ab c \t", " \t", 32, "ab c"},
        {"xxabcxx", "x", 3, "ab"},
        {"   ", " ", 10, ""},
        {"abc", "", 10, "abc"},
        {"abc", nullptr, 10, "abc"},
    };
    for (const auto& c : cases) {
        char out[32];
        EXPECT_STREQ(yString::LRTrim(out, c.text, c.size, c.trim), c.out) << c.text;
    }
}

TEST(yStringTest, WideTextBecomesUTF8) {
    // The third and fourth units are a surrogate pair and become one four-byte UTF-8 sequence;
    // 0x00E9 becomes two bytes. A length argument counts 16-bit units, not output bytes.
    const char16_t wide[] = {u'a', 0x00E9, 0xD83D, 0xDE00, 0};
    yString s("keep");
    EXPECT_STREQ(s.SetWideStr(wide), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_STREQ(s.SetWideStr(wide, 2), "a\xC3\xA9");
    yString t("keep");
    EXPECT_STREQ(t.SetWideStr(u"", -1), "keep");  // nothing converts: unchanged
}

TEST(yStringTest, CaseInsensitiveCompare) {
    EXPECT_EQ(yString::strcasecmp("ABC", "abc"), 0);
    EXPECT_LT(yString::strcasecmp("abc", "ABD"), 0);
    EXPECT_EQ(yString::strcasecmp(nullptr, ""), 0);
}
