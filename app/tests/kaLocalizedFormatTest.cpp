// Checked formatting of localised texts: conversions must be exactly the arguments' kinds, in
// order, else the text is the key.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kaLocalizedFormat.h"

namespace {

using A = kaFormatArg;

// Each row is formatted with "key" as the fallback. A row that does not fit its arguments must
// give that fallback whole, with no partly formatted text. The count has to match both ways: "%d
// %d" with one argument fails, and so does "%d" with two.
TEST(kaLocalizedFormatTest, ConversionsMatchTheirArguments) {
    // Integers are printed at full width even without a length modifier, so 3000000000 survives
    // "%i". A null text prints as nothing, and "%%" uses up no argument. A "*" width, a positional
    // argument, a width or precision of 1000 and a lone "%" at the end are all refused.
    const struct {
        const char* format;
        // The list does not own its elements; they last as long as the table because each row is
        // initialised in place.
        std::initializer_list<kaFormatArg> args;
        const char* expected;
    } cases[] = {
        {"%ld kbit/s", {A::Integer(2400000)}, "2400000 kbit/s"},
        {"%d and %i", {A::Integer(-7), A::Integer(3000000000L)}, "-7 and 3000000000"},
        {"%05ld|%-4d|%+d", {A::Integer(42), A::Integer(7), A::Integer(5)}, "00042|7   |+5"},
        {"%.1f fps", {A::Double(29.97)}, "30.0 fps"},
        {"CPU %.0f%%", {A::Double(12.6)}, "CPU 13%"},
        {"%8.3lf|%-6.2F|%g|%G|%.2e|%E", {A::Double(3.14159), A::Double(2.5), A::Double(0.0001), A::Double(1e20),
                                         A::Double(12345.678), A::Double(1.5)},
         "   3.142|2.50  |0.0001|1E+20|1.23e+04|1.500000E+00"},
        {"%#.0f|% f", {A::Double(3.0), A::Double(1.0)}, "3.| 1.000000"},
        {"%s at %s", {A::Text("rec"), A::Text(nullptr)}, "rec at "},
        {"%.3s|%5s", {A::Text("abcdef"), A::Text("x")}, "abc|    x"},
        {"no conversions", {}, "no conversions"},
        {"100%%", {}, "100%"},
        // Mismatches give the key.
        {"%d fps", {A::Double(30.0)}, "key"},
        {"%f", {A::Integer(30)}, "key"},
        {"%s", {A::Integer(1)}, "key"},
        {"%ld", {A::Text("x")}, "key"},
        {"%ls", {A::Text("x")}, "key"},
        {"%d %d", {A::Integer(1)}, "key"},
        {"%d", {A::Integer(1), A::Integer(2)}, "key"},
        {"no conversions", {A::Integer(1)}, "key"},
        {"%*d", {A::Integer(1), A::Integer(2)}, "key"},
        {"%1$d", {A::Integer(1)}, "key"},
        {"%lld", {A::Integer(1)}, "key"},
        {"%hd", {A::Integer(1)}, "key"},
        {"%n", {A::Integer(1)}, "key"},
        {"%p", {A::Integer(1)}, "key"},
        {"%x", {A::Integer(1)}, "key"},
        {"%Lf", {A::Double(1)}, "key"},
        {"%1000d", {A::Integer(1)}, "key"},
        {"%.1000f", {A::Double(1)}, "key"},
        {"ends in %", {A::Integer(1)}, "key"},
        {"ends in %", {}, "key"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, kaFormatChecked(c.format, "key", c.args).CString()) << c.format;
}

TEST(kaLocalizedFormatTest, LocalizerAndLongResults) {
    static const std::string long_text(5000, 'x');
    // Returns null for a key it has no text for, which makes the key itself the format.
    const fo_localizer texts = [](const char* key) -> const char* {
        if (std::string(key) == "rate") return "%ld kbit/s";
        if (std::string(key) == "wide") return "[%s]";
        if (std::string(key) == "big") return "%.300f";
        return nullptr;
    };
    EXPECT_STREQ("1000 kbit/s", kaFormatLocalized(texts, "rate", {A::Integer(1000)}).CString());
    EXPECT_STREQ("missing", kaFormatLocalized(texts, "missing", {}).CString()) << "no text: the key as format";
    // The key has no conversion for the argument, so this is a mismatch; the fallback is the key
    // again, and the text equals the one above by another path.
    EXPECT_STREQ("missing", kaFormatLocalized(texts, "missing", {A::Integer(1)}).CString());
    EXPECT_STREQ("rate", kaFormatLocalized(nullptr, "rate", {A::Integer(1)}).CString());
    // Nothing is cut: long texts and long numbers come out whole.
    EXPECT_EQ("[" + long_text + "]", std::string(kaFormatLocalized(texts, "wide", {A::Text(long_text.c_str())}).CString()));
    // 1e308 has 309 digits before the point, then come the point and 300 decimals: 610 characters.
    EXPECT_EQ(309u + 1 + 300, std::string(kaFormatLocalized(texts, "big", {A::Double(1e308)}).CString()).size());
    // Not a number is still a double, so it passes the check and prints as "nan" whatever the
    // precision.
    EXPECT_STREQ("nan", kaFormatChecked("%.1f", "key", {A::Double(std::numeric_limits<double>::quiet_NaN())}).CString());
}

}  // namespace
