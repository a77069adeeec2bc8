/*
 * Checks how yCmdLine splits a command line, given as one string or as an argv array, into the
 * entries of a yRecord, and how it looks up values and switches there. Parse replaces what the
 * record held, so one record can serve several calls. Lookups by name or index hand back the
 * caller's default when they find nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yCmdLine.h"
#include "yRecord.h"

namespace {
// Reads the arguments back by index until the null default comes out. Comparing the count with
// VariableCount also catches entries in the record that are not arguments.
std::vector<std::string> args_of(const yRecord& args) {
    std::vector<std::string> out;
    for (long i = 0;; ++i) {
        const char* a = yCmdLine::Arg_IdxAsCString(args, i, nullptr);
        if (!a) break;
        out.emplace_back(a);
    }
    EXPECT_EQ(out.size(), args.VariableCount());
    return out;
}
using Args = std::vector<std::string>;
}  // namespace

TEST(yCmdLineTest, SplittingTable) {
    struct Case {
        const char* line;
        // Drops the first argument found, not the first character run: in "   prog   a" the
        // leading blanks do not count and "prog" is what goes.
        bool skip_first;
        Args expected;
    } cases[] = {
        {"", false, {}},
        {"   \t  ", false, {}},
        {"a \"b c\" d", false, {"a", "b c", "d"}},
        {"x\"y z\"", false, {"y z"}},  // what precedes an opening quote is dropped
        {"'p q'", false, {"p", "q"}},  // single quotes do not protect blanks
        {"corvane \"/home/me/My Shows/a.crvd\" -m", true, {"/home/me/My Shows/a.crvd", "-m"}},
        {"one two\r\n", false, {"one", "two\r"}},  // a carriage return is no delimiter
        {"a\tb\nc", false, {"a", "b", "c"}},
        {"\"tab\tand\nline\"", false, {"tab\tand\nline"}},
        {"\"\" a", false, {"a"}},  // an empty quoted piece is no argument
        {"\"open", false, {"open"}},  // an unclosed quote runs to the end
        {"\"Bob's Videos/x.crvd\"", false, {"Bob's Videos/x.crvd"}},  // apostrophe inside quotes
        {"prog", true, {}},
        {"   prog   a", true, {"a"}},
    };
    for (const auto& c : cases) {
        yRecord args;
        args.SetCString(77u, "old", 0);  // parsing empties the record first
        EXPECT_EQ(yCmdLine::Parse(args, c.line, c.skip_first), 0);
        EXPECT_EQ(args_of(args), c.expected) << "line: " << c.line;
        EXPECT_FALSE(args.ExistsID(77u));
    }
}

TEST(yCmdLineTest, ParseArgv) {
    // Array entries are taken whole, so the blank in "/tmp/a b.crvd" does not split it. Empty and
    // all-blank entries are left out, which leaves three of the six.
    const char* argv[] = {"/usr/bin/corvane", "", "  \t", "-f", "/tmp/a b.crvd", "\n"};
    yRecord args;
    EXPECT_EQ(yCmdLine::Parse(args, 6, argv, true), 0);
    EXPECT_EQ(args_of(args), (Args{"-f", "/tmp/a b.crvd"}));
    EXPECT_EQ(yCmdLine::Parse(args, 6, argv, false), 0);
    EXPECT_EQ(args_of(args), (Args{"/usr/bin/corvane", "-f", "/tmp/a b.crvd"}));
    const char* blank_first[] = {" ", "prog", "x"};
    EXPECT_EQ(yCmdLine::Parse(args, 3, blank_first, true), 0);  // the first entry that would be added is dropped
    EXPECT_EQ(args_of(args), (Args{"x"}));
}

TEST(yCmdLineTest, NamedValues) {
    yRecord args;
    yCmdLine::Parse(args, "-f /tmp/show.crvd -n 42 -x", false);
    // A named value is simply the argument that follows the name.
    EXPECT_STREQ(yCmdLine::Arg_AsCString(args, "-f", "none"), "/tmp/show.crvd");
    EXPECT_STREQ(yCmdLine::Arg_AsCString(args, "-x", "none"), "none");  // last: no value
    EXPECT_STREQ(yCmdLine::Arg_AsCString(args, "-q", "none"), "none");
    EXPECT_STREQ(yCmdLine::Arg_AsCString(args, nullptr, "none"), "none");
    EXPECT_EQ(yCmdLine::Arg_AsInt32(args, "-n", 7), 42);
    EXPECT_EQ(yCmdLine::Arg_AsInt32(args, "-q", 7), 7);
    EXPECT_STREQ(yCmdLine::Arg_IdxAsCString(args, 0, "d"), "-f");
    EXPECT_STREQ(yCmdLine::Arg_IdxAsCString(args, 4, "d"), "-x");
    // The line has five arguments, so 4 is the last valid index; 5 and -1 both give the default.
    EXPECT_STREQ(yCmdLine::Arg_IdxAsCString(args, 5, "d"), "d");
    EXPECT_STREQ(yCmdLine::Arg_IdxAsCString(args, -1, "d"), "d");
}

TEST(yCmdLineTest, SwitchExists) {
    yRecord args;
    yCmdLine::Parse(args, "-ab -c", false);
    // Letters may share one dash, so "-ab" answers for both 'a' and 'b'. The "-c" after it is
    // itself a switch and does not count as a value.
    EXPECT_TRUE(yCmdLine::SwitchExists(args, 'a', false));
    EXPECT_TRUE(yCmdLine::SwitchExists(args, 'b', false));
    EXPECT_TRUE(yCmdLine::SwitchExists(args, 'c', false));
    EXPECT_FALSE(yCmdLine::SwitchExists(args, 'd', false));
    yCmdLine::Parse(args, "-a file", false);
    EXPECT_FALSE(yCmdLine::SwitchExists(args, 'a', false));  // a switch followed by a value
    yCmdLine::Parse(args, "-f /x.crvd t", false);
    // The path after "-f" makes it a named value, just like "-a file" above.
    EXPECT_FALSE(yCmdLine::SwitchExists(args, 'f', false));
    EXPECT_FALSE(yCmdLine::SwitchExists(args, 't', false));  // "t" does not begin with '-'
    yCmdLine::Parse(args, "-t", false);
    EXPECT_TRUE(yCmdLine::SwitchExists(args, 't', false));
    // The zero that ends "-t" must not match as a switch letter.
    EXPECT_FALSE(yCmdLine::SwitchExists(args, '\0', false));
}
