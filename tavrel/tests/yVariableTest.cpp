/*
 * Checks a variable that stores one of many types and converts it on request. A large table fixes
 * what each getter gives for each stored type; further tests cover choosing a type from a text's
 * shape, text forms, change reports, text storage, the cached text form, conversion in place and
 * ordering. The thread running through them is that the text form is exact: SetAuto on it must
 * give the same value back, which the last test tries on a thousand random values. Getters return
 * the caller's default when there is no conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "yVariable.h"

namespace {

constexpr uint32_t kID = 'test';

// One stored value and what every getter gives for it; nullopt means "the caller's default".
struct ConversionRow {
    const char* name;
    // Fills an empty variable, so a row can use any setter; the "none" row leaves it as it is.
    std::function<void(yVariable&)> store;
    std::optional<bool> as_bool;
    std::optional<int8_t> as_int8;
    std::optional<uint8_t> as_uint8;
    std::optional<int16_t> as_int16;
    std::optional<uint16_t> as_uint16;
    std::optional<int32_t> as_int32;
    std::optional<uint32_t> as_uint32;
    std::optional<int64_t> as_int64;
    std::optional<uint64_t> as_uint64;
    std::optional<float> as_float;
    std::optional<double> as_double;
    std::optional<yRect> as_rect;
    std::optional<yPoint> as_point;
    std::optional<yFloatPoint> as_fpoint;
    std::optional<yColor> as_color;
    const char* as_text;  // null: the default
    // The first four characters of the text form, first one in the highest byte and zeros after a
    // short text: "-3" gives 0x2D330000.
    std::optional<uint32_t> as_4cccc;
};

const std::nullopt_t D = std::nullopt;

// Integers are narrowed by keeping the low bits: -300 leaves 212 in eight bits, which is -44 when
// signed. Fractions are cut towards zero, so -2.75 gives -2. A 32-bit or wider integer, or a
// double, becomes a colour from its low 32 bits: -70000 is 0xFFFEEE90, hence 255, 254, 238, 144.
std::vector<ConversionRow> conversion_rows() {
    // Negative values wrap when read as uint64, so -3 is expected as u64max - 2 and -300 as u64max
    // - 299.
    const uint64_t u64max = ~uint64_t(0);
    return {
        {"none", [](yVariable&) {}, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D, nullptr, D},
        {"bool", [](yVariable& v) { v.SetBool(kID, true); }, true, 1, 1, 1, 1, 1, 1u, 1, 1u, 1.0f, 1.0, D, D, D, D,
         "1", 0x31000000u},
        {"int8", [](yVariable& v) { v.SetInt8(kID, -3); }, true, -3, 253, -3, 65533, -3, 0xFFFFFFFDu, -3,
         u64max - 2, -3.0f, -3.0, D, D, D, D, "-3", 0x2D330000u},
        {"uint8", [](yVariable& v) { v.SetUInt8(kID, 200); }, true, -56, 200, 200, 200, 200, 200u, 200, 200u, 200.0f,
         200.0, D, D, D, D, "200", 0x32303000u},
        {"int16", [](yVariable& v) { v.SetInt16(kID, -300); }, true, -44, 212, -300, 65236, -300, 4294966996u, -300,
         u64max - 299, -300.0f, -300.0, D, D, D, D, "-300", 0x2D333030u},
        {"uint16", [](yVariable& v) { v.SetUInt16(kID, 60000); }, true, 96, 96, -5536, 60000, 60000, 60000u, 60000,
         60000u, 60000.0f, 60000.0, D, D, D, D, "60000", 0x36303030u},
        {"int32", [](yVariable& v) { v.SetInt32(kID, -70000); }, true, -112, 144, -4464, 61072, -70000,
         4294897296u, -70000, u64max - 69999, -70000.0f, -70000.0, D, D, D, yColor(255, 254, 238, 144), "-70000",
         0x2D373030u},
        {"uint32", [](yVariable& v) { v.SetUInt32(kID, 0xF0000001u); }, true, 1, 1, 1, 1, -268435455, 0xF0000001u,
         4026531841LL, 4026531841ULL, 4026531841.0f, 4026531841.0, D, D, D, yColor(0xF0, 0, 0, 1), "4026531841",
         0x34303236u},
        {"int64", [](yVariable& v) { v.SetInt64(kID, -5000000000LL); }, true, 0, 0, 3584, 3584, -705032704,
         3589934592u, -5000000000LL, 18446744068709551616ULL, -5e9f, -5e9, D, D, D, yColor(0xD5, 0xFA, 0x0E, 0),
         "-5000000000", 0x2D353030u},
        {"uint64", [](yVariable& v) { v.SetUInt64(kID, u64max - 1); }, true, -2, 254, -2, 65534, -2, 0xFFFFFFFEu, -2,
         u64max - 1, 18446744073709551614.0f, 18446744073709551614.0, D, D, D, yColor(255, 255, 255, 254),
         "18446744073709551614", 0x31383434u},
        {"float", [](yVariable& v) { v.SetFloat(kID, -2.75f); }, true, -2, 254, -2, 65534, -2, 0xFFFFFFFEu, -2,
         u64max - 1, -2.75f, -2.75, D, D, D, D, "-2.75", 0x2D322E37u},
        {"double", [](yVariable& v) { v.SetDouble(kID, 10000000000.5); }, true, 0, 0, -7168, 58368, 1410065408,
         1410065408u, 10000000000LL, 10000000000ULL, 1e10f, 10000000000.5, D, D, D, yColor(0x54, 0x0B, 0xE4, 0),
         "10000000000.5", 0x31303030u},
        {"text number", [](yVariable& v) { v.SetCString(kID, "300"); }, true, 44, 44, 300, 300, 300, 300u, 300,
         300u, 300.0f, 300.0, D, D, D, D, "300", 0x33303000u},
        {"text list", [](yVariable& v) { v.SetCString(kID, "1,2,3,4"); }, true, 1, 1, 1, 1, 1, 1u, 1, 1u, 1.0f, 1.0,
         yRect(1, 2, 3, 4), yPoint(1, 2), yFloatPoint(1, 2), yColor(1, 2, 3, 4), "1,2,3,4", 0x312C322Cu},
        {"text word", [](yVariable& v) { v.SetCString(kID, "maybe"); }, D, D, D, D, D, D, D, D, D, D, D, D, D, D, D,
         "maybe", 0x6D617962u},
        {"rect", [](yVariable& v) { v.SetRect(kID, yRect(1, 2, 3, 4)); }, D, D, D, D, D, D, D, D, D, D, D,
         yRect(1, 2, 3, 4), D, D, yColor(1, 2, 3, 4), "1,2,3,4", 0x312C322Cu},
        {"point", [](yVariable& v) { v.SetPoint(kID, yPoint(5, -6)); }, D, D, D, D, D, D, D, D, D, D, D, D,
         yPoint(5, -6), yFloatPoint(5, -6), D, "5,-6", 0x352C2D36u},
        {"color", [](yVariable& v) { v.SetColor(kID, yColor(10, 20, 30, 40)); }, D, D, D, D, D, 0x0A141E28,
         0x0A141E28u, 0x0A141E28, 0x0A141E28u, D, double(0x0A141E28), yRect(10, 20, 30, 40), D, D,
         yColor(10, 20, 30, 40), "10,20,30,40", 0x31302C32u},
        {"float point", [](yVariable& v) { v.SetFloatPoint(kID, yFloatPoint(1.5f, -2.5f)); }, D, D, D, D, D, D, D,
         D, D, D, D, D, yPoint(1, -2), yFloatPoint(1.5f, -2.5f), D, "1.5,-2.5", 0x312E352Cu},
    };
}

// Checks one getter against its expectation, with two different defaults so that a default cannot
// pass for a converted value by chance.
template <class T, class Get>
void expect_get(const char* row, const char* getter, const std::optional<T>& want, Get get, T def1, T def2) {
    // The checks below are shared by all rows and getters, so only this trace tells which pair
    // failed.
    SCOPED_TRACE(std::string(row) + " -> " + getter);
    if (want) {
        EXPECT_EQ(get(def1), *want);
        EXPECT_EQ(get(def2), *want);
    } else {
        EXPECT_EQ(get(def1), def1);
        EXPECT_EQ(get(def2), def2);
    }
}

}  // namespace

TEST(yVariableTest, ConversionTableCoversEveryAskedTypeForEveryStoredType) {
    for (const ConversionRow& row : conversion_rows()) {
        // A new variable per row, so no value or cached text from the row before can leak into
        // this one.
        yVariable v;
        row.store(v);
        const char* n = row.name;
        // The lambdas pass the default through so that one helper serves all getters. The type is
        // spelled out because a plain 77 would be deduced as int and clash with, say, the int8_t
        // of the expected value.
        expect_get<bool>(n, "bool", row.as_bool, [&](bool d) { return v.AsBool(d); }, false, true);
        expect_get<int8_t>(n, "int8", row.as_int8, [&](int8_t d) { return v.AsInt8(d); }, 77, -77);
        expect_get<uint8_t>(n, "uint8", row.as_uint8, [&](uint8_t d) { return v.AsUInt8(d); }, 77, 78);
        expect_get<int16_t>(n, "int16", row.as_int16, [&](int16_t d) { return v.AsInt16(d); }, 77, -77);
        expect_get<uint16_t>(n, "uint16", row.as_uint16, [&](uint16_t d) { return v.AsUInt16(d); }, 77, 78);
        expect_get<int32_t>(n, "int32", row.as_int32, [&](int32_t d) { return v.AsInt32(d); }, 77, -77);
        expect_get<uint32_t>(n, "uint32", row.as_uint32, [&](uint32_t d) { return v.AsUInt32(d); }, 77, 78);
        expect_get<int64_t>(n, "int64", row.as_int64, [&](int64_t d) { return v.AsInt64(d); }, 77, -77);
        expect_get<uint64_t>(n, "uint64", row.as_uint64, [&](uint64_t d) { return v.AsUInt64(d); }, 77, 78);
        expect_get<float>(n, "float", row.as_float, [&](float d) { return v.AsFloat(d); }, 77.5f, -77.5f);
        expect_get<double>(n, "double", row.as_double, [&](double d) { return v.AsDouble(d); }, 77.5, -77.5);
        expect_get<yRect>(n, "rect", row.as_rect, [&](yRect d) { return v.AsRect(d); }, yRect(9, 9, 9, 9),
                          yRect(8, 8, 8, 8));
        expect_get<yPoint>(n, "point", row.as_point, [&](yPoint d) { return v.AsPoint(d); }, yPoint(9, 9),
                           yPoint(8, 8));
        expect_get<yFloatPoint>(n, "float point", row.as_fpoint, [&](yFloatPoint d) { return v.AsFloatPoint(d); },
                                yFloatPoint(9, 9), yFloatPoint(8, 8));
        expect_get<yColor>(n, "color", row.as_color, [&](yColor d) { return v.AsColor(d); }, yColor(9, 9, 9, 9),
                           yColor(8, 8, 8, 8));
        expect_get<uint32_t>(n, "4cccc", row.as_4cccc, [&](uint32_t d) { return v.As4CCCC(d); }, 77, 78);
        SCOPED_TRACE(std::string(n) + " -> text");
        // AsCString is tried with and without a caller's buffer of 64 characters, and both forms
        // must agree.
        char buf[64];
        if (row.as_text) {
            EXPECT_STREQ(v.AsCString("dflt"), row.as_text);
            EXPECT_STREQ(v.AsCString("dflt", &buf), row.as_text);
        } else {
            EXPECT_STREQ(v.AsCString("dflt"), "dflt");
            EXPECT_STREQ(v.AsCString("dflt", &buf), "dflt");
        }
    }
}

// Words are matched whatever their case, then numbers are tried, where anything but zero is true.
// "maybe" is neither, so it appears twice to show that both defaults come through.
TEST(yVariableTest, TextToBoolReadsWordsThenNumbers) {
    struct Case { const char* text; bool def; bool want; } cases[] = {
        {"no", true, false}, {"Yes", false, true}, {"0", true, false}, {"2", false, true},
        {"maybe", true, true}, {"maybe", false, false}, {"False", true, false}, {"t", false, true},
        {"", true, true},
    };
    for (const Case& c : cases) {
        yVariable v;
        v.SetCString(kID, c.text);
        EXPECT_EQ(v.AsBool(c.def), c.want) << c.text;
    }
}

// The number of components decides: one is a plain number, two a point, three a colour, four a
// rectangle. A decimal point in either half of a pair makes it a float point. A colour may also be
// '#' with six or eight hex digits. Blanks, a plus sign, exponents and stray commas leave the text
// as text.
TEST(yVariableTest, SetAutoChoosesTheTypeByShape) {
    struct Case { const char* text; yVariableType type; const char* form; } cases[] = {
        {"12", yVarInt32, "12"},
        {"-5", yVarInt32, "-5"},
        {"5-3", yVarText, "5-3"},
        {"-3,4", yVarPoint, "-3,4"},
        {"1.5", yVarFloat, "1.5"},
        {"1.5,2.5", yVarFloatPoint, "1.5,2.5"},
        {"1,2.5", yVarFloatPoint, "1,2.5"},
        {"#FF8000", yVarColor, "255,128,0"},
        {"#ff800080", yVarColor, "255,128,0,128"},
        {"#12", yVarText, "#12"},
        {"#GG8000", yVarText, "#GG8000"},
        {"#1.5", yVarText, "#1.5"},
        {"0,0,640,480", yVarRect, "0,0,640,480"},
        {"10,20,30", yVarColor, "10,20,30"},
        {"1e5", yVarText, "1e5"},
        {"", yVarText, ""},
        {"-", yVarText, "-"},
        {".", yVarText, "."},
        {"5,", yVarText, "5,"},
        {"1.2.3", yVarText, "1.2.3"},
        {"1,2,3,4,5", yVarText, "1,2,3,4,5"},
        {" 12", yVarText, " 12"},
        {"+12", yVarText, "+12"},
        {"abc", yVarText, "abc"},
        // Integers beyond 32 bits keep their value.
        {"2147483647", yVarInt32, "2147483647"},
        {"2147483648", yVarInt64, "2147483648"},
        {"4294967295", yVarInt64, "4294967295"},
        {"-2147483649", yVarInt64, "-2147483649"},
        {"9223372036854775807", yVarInt64, "9223372036854775807"},
        {"9223372036854775808", yVarUInt64, "9223372036854775808"},
        {"18446744073709551615", yVarUInt64, "18446744073709551615"},
        {"18446744073709551616", yVarText, "18446744073709551616"},
        {"-9223372036854775809", yVarText, "-9223372036854775809"},
        // Components that a point, rectangle or colour cannot hold stay text.
        {"3000000000,1", yVarText, "3000000000,1"},
        {"300,2,3", yVarText, "300,2,3"},
        {"-1,2,3", yVarText, "-1,2,3"},
        // A number a float holds exactly is a float; any other is a double.
        {"0.5", yVarFloat, "0.5"},
        {"0.1", yVarDouble, "0.1"},
        {"0.3333333333333333", yVarDouble, "0.3333333333333333"},
    };
    for (const Case& c : cases) {
        yVariable v;
        // The type moves up only when it must: 2147483647 still fits int32, 2147483648 needs
        // int64, 9223372036854775808 needs uint64, and one above the uint64 maximum stays text so
        // that no digit is lost.
        v.SetAuto(kID, c.text);
        EXPECT_EQ(v.Type(), c.type) << c.text;
        // The value is written back from the stored type, so "#FF8000" returns as "255,128,0". An
        // alpha of 255 is left out, while 128 is shown.
        EXPECT_STREQ(v.AsCString(), c.form) << c.text;
        EXPECT_EQ(v.VariableID(), kID);
    }
}

// The form has just enough digits to read back as the same value: 0.1 needs one,
// 0.30000000000000004 needs all of them. Negative zero is written with a decimal point, because
// "-0" has the shape of an integer, and an integer zero has no sign.
TEST(yVariableTest, TextFormsOfNumbersAreShortestExact) {
    struct Case { double value; const char* form; } doubles[] = {
        {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {100000.0, "100000"}, {1e20, "1e+20"},
        {-2.5, "-2.5"}, {1234567.0, "1234567"}, {-0.0, "-0.0"}, {0.0, "0"}, {0.30000000000000004, "0.30000000000000004"}, {1e-7, "1e-07"},
    };
    for (const Case& c : doubles) {
        yVariable v;
        v.SetDouble(kID, c.value);
        EXPECT_STREQ(v.AsCString(), c.form);
    }
    yVariable f;
    f.SetFloat(kID, 0.1f);
    EXPECT_STREQ(f.AsCString(), "0.1");
    f.SetFloat(kID, 1.0f / 3.0f);
    // Eight digits are enough to tell this float from its neighbours; the double of the same
    // fraction above takes sixteen.
    EXPECT_STREQ(f.AsCString(), "0.33333334");
}

TEST(yVariableTest, OtherTextForms) {
    yVariable v;
    v.SetColor(kID, yColor(10, 20, 30, 255));
    EXPECT_STREQ(v.AsCString(), "10,20,30");
    v.SetColor(kID, yColor(10, 20, 30, 40));
    EXPECT_STREQ(v.AsCString(), "10,20,30,40");
    v.SetBool(kID, true);
    EXPECT_STREQ(v.AsCString(), "1");
    v.SetBool(kID, false);
    EXPECT_STREQ(v.AsCString(), "0");
    v.SetRect(kID, yRect(0, 0, 640, 480));
    EXPECT_STREQ(v.AsCString(), "0,0,640,480");
    // The four characters are stored as text, so there is no separate type for them.
    v.Set4CCCC(kID, 'abcd');
    EXPECT_EQ(v.Type(), yVarText);
    EXPECT_STREQ(v.AsCString(), "abcd");
    EXPECT_EQ(v.As4CCCC(), uint32_t('abcd'));
    // A zero byte among the four makes the whole text empty; it is not cut to "ab".
    v.Set4CCCC(kID, 'ab\0d');
    EXPECT_STREQ(v.AsCString(), "");
}

// A setter returns true when the id, the type or the value differs from before. The same 5 is
// therefore a change under a new id and again as an unsigned value.
TEST(yVariableTest, SettersReportChanges) {
    yVariable v;
    EXPECT_TRUE(v.SetInt32(1, 5));
    EXPECT_FALSE(v.SetInt32(1, 5));
    EXPECT_TRUE(v.SetInt32(2, 5));
    EXPECT_TRUE(v.SetUInt32(2, 5));  // type differs
    EXPECT_TRUE(v.SetCString(2, "a long text of many bytes"));
    EXPECT_FALSE(v.SetCString(2, "a long text of many bytes"));
    // The argument points into the variable's own storage, so the setter has to compare or copy
    // before it releases anything.
    EXPECT_FALSE(v.SetCString(2, v.AsCString()));  // its own text
    EXPECT_TRUE(v.SetText(2, "a long", 3));
    EXPECT_STREQ(v.AsCString(), "a l");
    // Only the first 3 characters count, and "a l" is already stored.
    EXPECT_FALSE(v.SetText(2, "a lx", 3));
    EXPECT_TRUE(v.SetFloat(2, 0.0f));
    // The comparison is numeric, and -0.0 equals 0.0, so replacing one by the other does not count
    // as a change.
    EXPECT_FALSE(v.SetFloat(2, -0.0f));  // numeric equality
    EXPECT_TRUE(v.SetAuto(2, "1.5"));
    EXPECT_FALSE(v.SetAuto(2, "1.5"));
}

TEST(yVariableTest, TextStorageInPlaceAndOnHeap) {
    // One variable takes all the texts in turn, so it has to grow and shrink between storage in
    // place and on the heap. Lengths 10 and 11 follow each other on purpose to cross from one text
    // size to the next.
    yVariable v;
    const char* texts[] = {"", "short", "exactly10b", "eleven byte", "a much longer text than ten", "mid-size text",
                           "x"};
    for (const char* t : texts) {
        v.SetCString(kID, t);
        EXPECT_STREQ(v.AsCString(), t);
    }
    // Its own text, cut in place.
    v.SetCString(kID, "a much longer text than ten");
    // Source and target overlap: the new text starts 7 characters into the old one. The 6
    // characters must be moved in an overlap-proof way, and the old storage must not be freed
    // first.
    v.SetText(kID, v.AsCString() + 7, 6);
    EXPECT_STREQ(v.AsCString(), "longer");
    yVariable copy(v);
    EXPECT_STREQ(copy.AsCString(), "longer");
    // Assignment over an equal text must leave it equal, just as the copy constructor did.
    copy = v;
    EXPECT_TRUE(copy.SameAs(v));
}

TEST(yVariableTest, CachedTextFormFollowsTheValue) {
    yVariable v;
    v.SetInt32(kID, 42);
    const char* a = v.AsCString();
    // Pointers are compared here, not texts: asking twice without a change must give the same
    // cached string. A caller may keep the pointer only until the variable is set again.
    EXPECT_EQ(a, v.AsCString());
    v.SetInt32(kID, 43);
    EXPECT_STREQ(v.AsCString(), "43");
    // Sixteen digits after the point need a separate buffer for the cached form, and the change to
    // 2.0 below must drop it again.
    v.SetDouble(kID, 1.0 / 3.0);  // longer than the in-place area
    const char* b = v.AsCString();
    EXPECT_STREQ(b, "0.3333333333333333");
    EXPECT_EQ(b, v.AsCString());
    v.SetDouble(kID, 2.0);
    EXPECT_STREQ(v.AsCString(), "2");
    // Setting a text from the variable's own cached form.
    v.SetDouble(kID, 1.0 / 3.0);
    // The argument is the cached form that this very call makes outdated, so it has to be read
    // before the cache is cleared.
    v.SetCString(kID, v.AsCString());
    EXPECT_STREQ(v.AsCString(), "0.3333333333333333");
    v.SetDouble(kID, 1.0 / 3.0);
    // The same trap with SetAuto, which also changes the id and has to parse the text. The digits
    // are exact, so the type is double again and the value equals 1.0 / 3.0.
    v.SetAuto(kID + 1, v.AsCString());
    EXPECT_EQ(v.Type(), yVarDouble);
    EXPECT_EQ(v.AsDouble(), 1.0 / 3.0);
}

TEST(yVariableTest, CachedTextFormFromManyReaders) {
    yVariable v;
    v.SetDouble(kID, 1.0 / 7.0);
    std::vector<std::thread> readers;
    // Each thread stores into its own slot, and the slots are read only after the joins.
    std::vector<const char*> seen(8);
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&, i] {
            // All eight may ask for the first text form at the same moment. Just one string may
            // win, since the loop below demands the same address from every reader. Nobody sets
            // the variable meanwhile.
            for (int k = 0; k < 200; ++k)
                seen[i] = v.AsCString();
        });
    for (auto& t : readers)
        t.join();
    for (const char* s : seen) {
        EXPECT_EQ(s, seen[0]);
        EXPECT_STREQ(s, "0.14285714285714285");
    }
}

TEST(yVariableTest, ConvertInPlace) {
    yVariable v;
    v.SetPoint(kID, yPoint(3, 4));
    // The value is replaced by what the getter of the new type gives, so the point turns into the
    // text "3,4".
    v.Convert(yVarText);
    EXPECT_EQ(v.Type(), yVarText);
    EXPECT_STREQ(v.AsCString(), "3,4");
    v.Convert(yVarRect);  // "3,4" is not a rectangle: the zero default
    // The default of ones would show up if the variable were still a text. Getting zeros proves
    // that it now is a rectangle holding the fallback value.
    EXPECT_EQ(v.AsRect(yRect(1, 1, 1, 1)), yRect(0, 0, 0, 0));
    v.SetCString(kID, "junk");
    v.Convert(yVarColor);
    EXPECT_EQ(v.AsColor(), yColor(0, 0, 0, 255));
    v.SetInt32(kID, 7);
    v.Convert(yVarDouble);
    EXPECT_EQ(v.Type(), yVarDouble);
    EXPECT_EQ(v.AsDouble(), 7.0);
    EXPECT_EQ(v.VariableID(), kID);
    // An unknown type empties the variable altogether, id included, where the earlier conversions
    // kept the id.
    v.Convert('?');
    EXPECT_EQ(v.Type(), yVarNone);
    EXPECT_EQ(v.VariableID(), 0u);
}

// The right side is converted to the left side's type, so swapping the sides can change the
// answer: 3 against "10" is 3 - 10 = -7, but "10" against 3 compares texts and gives -1. A
// rectangle looks at its right edge first, so 10 against 12 gives -2 although its bottom is
// larger. A colour without alpha counts as 255, hence 40 - 255 = -215.
TEST(yVariableTest, CompareOrdersByTheLeftType) {
    // Builds a variable with one setter call and returns it by value, so a row of the table can
    // hold both sides directly.
    auto var = [](std::function<void(yVariable&)> set) {
        yVariable v;
        set(v);
        return v;
    };
    struct Case {
        const char* name;
        yVariable a, b;
        int want;  // exact result, or its sign when exact is false
        bool exact;
    } cases[] = {
        {"float within 1", var([](auto& v) { v.SetFloat(kID, 0.5f); }), var([](auto& v) { v.SetFloat(kID, 0.7f); }), 0, true},
        {"int32 vs text", var([](auto& v) { v.SetInt32(kID, 3); }), var([](auto& v) { v.SetCString(kID, "10"); }), -7, true},
        {"text vs int32", var([](auto& v) { v.SetCString(kID, "10"); }), var([](auto& v) { v.SetInt32(kID, 3); }), -1, true},
        {"none vs none", yVariable(), yVariable(), 0, true},
        {"none vs int", yVariable(), var([](auto& v) { v.SetInt32(kID, 3); }), 1, true},
        {"bool", var([](auto& v) { v.SetBool(kID, true); }), var([](auto& v) { v.SetCString(kID, "no"); }), 1, true},
        {"int8 vs text", var([](auto& v) { v.SetInt8(kID, -3); }), var([](auto& v) { v.SetCString(kID, "5"); }), -8, true},
        {"uint8", var([](auto& v) { v.SetUInt8(kID, 200); }), var([](auto& v) { v.SetUInt8(kID, 100); }), 100, true},
        {"int32 far apart", var([](auto& v) { v.SetInt32(kID, INT32_MIN); }), var([](auto& v) { v.SetInt32(kID, 1); }), -1, false},
        {"uint32 far apart", var([](auto& v) { v.SetUInt32(kID, 0); }), var([](auto& v) { v.SetUInt32(kID, 0xFFFFFFFFu); }), -1, false},
        {"int64 2^32 apart", var([](auto& v) { v.SetInt64(kID, 0); }), var([](auto& v) { v.SetInt64(kID, 1LL << 32); }), -1, false},
        {"int64 small", var([](auto& v) { v.SetInt64(kID, 10); }), var([](auto& v) { v.SetInt64(kID, 3); }), 7, true},
        {"uint64 far apart", var([](auto& v) { v.SetUInt64(kID, ~0ULL); }), var([](auto& v) { v.SetUInt64(kID, 0); }), 1, false},
        {"double", var([](auto& v) { v.SetDouble(kID, 2.5); }), var([](auto& v) { v.SetInt32(kID, 1); }), 1, true},
        {"double huge", var([](auto& v) { v.SetDouble(kID, -1e300); }), var([](auto& v) { v.SetInt32(kID, 1); }), -1, false},
        {"point", var([](auto& v) { v.SetPoint(kID, yPoint(1, 2)); }), var([](auto& v) { v.SetPoint(kID, yPoint(1, 5)); }), -3, true},
        {"rect right first", var([](auto& v) { v.SetRect(kID, yRect(0, 0, 10, 10)); }), var([](auto& v) { v.SetRect(kID, yRect(0, 0, 12, 5)); }), -2, true},
        {"color alpha", var([](auto& v) { v.SetColor(kID, yColor(10, 20, 30, 40)); }), var([](auto& v) { v.SetCString(kID, "10,20,30"); }), -215, true},
        {"float point", var([](auto& v) { v.SetFloatPoint(kID, yFloatPoint(1, 2)); }), var([](auto& v) { v.SetFloatPoint(kID, yFloatPoint(1, 2.5f)); }), -1, true},
        {"text vs rect", var([](auto& v) { v.SetCString(kID, "a"); }), var([](auto& v) { v.SetRect(kID, yRect(1, 2, 3, 4)); }), 1, true},
        {"text vs none", var([](auto& v) { v.SetCString(kID, "a"); }), yVariable(), 1, true},
    };
    for (const Case& c : cases) {
        // The result is 32 bits wide while differences can be larger. For 0 against 2^32 the low
        // 32 bits of the difference are all zero, so plain narrowing would call the two equal; the
        // result must still be negative.
        int32_t got = c.a.Compare(c.b);
        // Floats are cut to a whole difference, so 0.5 and 0.7 compare as 0, while the float point
        // test demands -1 for a difference of one half. For values far apart only the sign is
        // fixed, and the subtraction below reduces the result to -1, 0 or 1.
        if (c.exact)
            EXPECT_EQ(got, c.want) << c.name;
        else
            EXPECT_EQ((got > 0) - (got < 0), c.want) << c.name << " gave " << got;
    }
}

// Exact equality, sign of zero included.
template <class T>
bool same_bits(T a, T b) {
    // The operator == would let 0.0 pass for -0.0, so the bytes are compared. Both values must be
    // of a type without padding, as float and double are.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// SetAuto(AsCString(v)) gives back v: read as v's own type, the value is the same.
TEST(yVariableTest, TextRoundTripKeepsEveryValue) {
    // The seed is fixed, so a value that fails comes back on the next run.
    std::mt19937_64 rng(20261214);
    auto bits = [&] { return rng(); };
    const yVariableType types[] = {yVarBool, yVarInt8, yVarUInt8, yVarInt16, yVarUInt16, yVarInt32,
                                   yVarUInt32, yVarInt64, yVarUInt64, yVarFloat, yVarDouble, yVarText,
                                   yVarRect, yVarPoint, yVarColor, yVarFloatPoint};
    auto random_float = [&] {
        for (;;) {
            // Random bits give floats of all magnitudes, with infinities and very small numbers
            // among them, where a random range would give mostly large ones.
            uint32_t b = uint32_t(bits());
            float f;
            std::memcpy(&f, &b, 4);
            // Negative zero would hardly ever come up by chance, so one draw in fifty forces it.
            if (rng() % 50 == 0)
                return -0.0f;
            // NaN is drawn again. One time in four the result is instead a multiple of 1/8 between
            // -12499.875 and 12499.875, a short decimal that a float holds exactly.
            if (!std::isnan(f))
                return rng() % 4 ? f : float(int32_t(b) % 100000) / 8.0f;
        }
    };
    auto random_double = [&] {
        for (;;) {
            uint64_t b = bits();
            double d;
            std::memcpy(&d, &b, 8);
            if (rng() % 50 == 0)
                return -0.0;
            // The same mix for doubles, with thousandths up to 9999.999 on either side of zero.
            // Most of these have no exact binary form, so they test the shortest-digits rule.
            if (!std::isnan(d))
                return rng() % 4 ? d : double(int64_t(b) % 10000000) / 1000.0;
        }
    };
    // Small and large magnitudes both: narrow values exercise the 32-bit paths.
    auto random_int = [&]() -> uint64_t { return rng() % 3 ? bits() : bits() % 1000; };
    int checked = 0;
    for (int i = 0; i < 1000; ++i) {
        // The sixteen types take turns. 1000 is 62 rounds and a half, so the first eight types are
        // tried 63 times and the others 62.
        yVariableType t = types[i % 16];
        yVariable v;
        switch (t) {
        case yVarBool: v.SetBool(kID, rng() & 1); break;
        case yVarInt8: v.SetInt8(kID, int8_t(random_int())); break;
        case yVarUInt8: v.SetUInt8(kID, uint8_t(random_int())); break;
        case yVarInt16: v.SetInt16(kID, int16_t(random_int())); break;
        case yVarUInt16: v.SetUInt16(kID, uint16_t(random_int())); break;
        case yVarInt32: v.SetInt32(kID, int32_t(random_int())); break;
        case yVarUInt32: v.SetUInt32(kID, uint32_t(random_int())); break;
        case yVarInt64: v.SetInt64(kID, int64_t(random_int())); break;
        case yVarUInt64: v.SetUInt64(kID, random_int()); break;
        case yVarFloat: v.SetFloat(kID, random_float()); break;
        case yVarDouble: v.SetDouble(kID, random_double()); break;
        case yVarText: {
            // Texts shaped like numbers take the type by shape; these hold a letter.
            std::string s(1 + rng() % 30, ' ');
            // 32 plus 0 to 94 gives the printable ASCII characters, blank and comma included, so
            // near misses of number lists can appear.
            for (char& c : s)
                c = char(32 + rng() % 95);
            // Placed after the fill so that nothing overwrites it. Even an 'e' among digits keeps
            // a text from being taken for a number, as "1e5" shows in the SetAuto table.
            s[rng() % s.size()] = char('a' + rng() % 26);
            v.SetCString(kID, s.c_str());
            break;
        }
        case yVarRect: v.SetRect(kID, yRect(int32_t(bits()), int32_t(bits()), int32_t(bits()), int32_t(bits()))); break;
        case yVarPoint: v.SetPoint(kID, yPoint(int32_t(bits()), int32_t(bits()))); break;
        // The low byte is alpha. Half of the colours get 255 there, which makes the text form
        // leave it out, so both the three-part and the four-part form are read back.
        case yVarColor: v.SetColor(kID, yColor(uint32_t(bits()) | (rng() & 1 ? 0xFF : 0))); break;
        case yVarFloatPoint: v.SetFloatPoint(kID, yFloatPoint(random_float(), random_float())); break;
        }
        std::string text = v.AsCString();
        yVariable back;
        // The type may change on the way: an int8 5 is written as "5" and comes back as an int32.
        // That is why the checks below ask for the value through the getter of the type it started
        // with.
        back.SetAuto(kID, text.c_str());
        SCOPED_TRACE("type " + std::string(1, char(t)) + " text \"" + text + "\"");
        switch (t) {
        // The default is the opposite of the expected answer, so a failed conversion cannot pass
        // as a right one.
        case yVarBool: EXPECT_EQ(back.AsBool(!v.AsBool()), v.AsBool()); break;
        case yVarInt8: EXPECT_EQ(back.AsInt8(), v.AsInt8()); break;
        case yVarUInt8: EXPECT_EQ(back.AsUInt8(), v.AsUInt8()); break;
        case yVarInt16: EXPECT_EQ(back.AsInt16(), v.AsInt16()); break;
        case yVarUInt16: EXPECT_EQ(back.AsUInt16(), v.AsUInt16()); break;
        case yVarInt32: EXPECT_EQ(back.AsInt32(), v.AsInt32()); break;
        case yVarUInt32: EXPECT_EQ(back.AsUInt32(), v.AsUInt32()); break;
        case yVarInt64: EXPECT_EQ(back.AsInt64(), v.AsInt64()); break;
        case yVarUInt64: EXPECT_EQ(back.AsUInt64(), v.AsUInt64()); break;
        case yVarFloat: EXPECT_TRUE(same_bits(back.AsFloat(), v.AsFloat())); break;
        // Large and tiny values are written with an exponent, which SetAuto leaves as text. The
        // getter then has to parse that text down to the last bit.
        case yVarDouble: EXPECT_TRUE(same_bits(back.AsDouble(), v.AsDouble())); break;
        case yVarText: EXPECT_STREQ(back.AsCString(), v.AsCString()); break;
        case yVarRect: EXPECT_EQ(back.AsRect(), v.AsRect()); break;
        case yVarPoint: EXPECT_EQ(back.AsPoint(), v.AsPoint()); break;
        case yVarColor: EXPECT_EQ(back.AsColor(), v.AsColor()); break;
        case yVarFloatPoint:
            // The halves are checked one by one because same_bits also tells the two zeros apart
            // in each of them.
            EXPECT_TRUE(same_bits(back.AsFloatPoint().x, v.AsFloatPoint().x));
            EXPECT_TRUE(same_bits(back.AsFloatPoint().y, v.AsFloatPoint().y));
            break;
        }
        // The value's text form survives unchanged as well.
        EXPECT_EQ(std::string(back.AsCString()), text);
        ++checked;
    }
    EXPECT_EQ(checked, 1000);
}
