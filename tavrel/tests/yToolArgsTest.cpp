/*
 * Runs a command line reader the way a small tool would and checks what it reads, what it prints
 * and how it exits. Line turns a list of words into an argc and argv pair, ReadLine loops over
 * Next and asks for one option after another, and Read carries the result back to the test. Bad
 * lines and requests for help end the process, so those tests run ReadLine in the child process of
 * a death test. The last test tries MakeFolder in a scratch folder.
 */
#include "yToolArgs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestFolder.h"

namespace {

// argv for a command line (the strings live as long as the object).
struct Line {
    // The pointers go straight into the strings of words_, so words_ must not change after this
    // loop.
    explicit Line(std::vector<std::string> words) : words_(std::move(words)) {
        for (auto& w : words_) argv_.push_back(w.data());
        // A null ends the array without being counted by argc, as in the argv that main receives.
        argv_.push_back(nullptr);
    }
    int argc() const { return int(words_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// A tool's reading of its line: --seconds S (1..60), --size WxH, --out DIR, --fast, one FILE.
struct Read {
    int seconds = 5, width = 0, height = 0;
    std::string out, file;
    bool fast = false;
};
Read ReadLine(std::vector<std::string> words) {
    // Messages are expected to start with "tool:", the last part of this path.
    words.insert(words.begin(), "/usr/bin/tool");
    Line line(words);
    yToolArgs args(line.argc(), line.argv(), "[--seconds S] [--size WxH] [--fast] --out DIR FILE");
    Read r;
    for (std::string size; args.Next();) {
        // Options are tried first and the plain argument last. Once r.file is set, a second plain
        // word falls through to Unknown, which is how "a" "b" ends in the complaint about "b".
        if (args.Option("--seconds", r.seconds, 1, 60) || args.Option("--out", r.out)) continue;
        if (args.Option("--size", size)) args.Size(size.c_str(), r.width, r.height, 4096);
        else if (args.Flag("--fast")) r.fast = true;
        else if (r.file.empty() && args.Positional(r.file)) continue;
        else args.Unknown();
    }
    if (r.out.empty()) args.Usage("--out is needed");
    return r;
}

}  // namespace

TEST(yToolArgsTest, ReadsOptionsFlagsAndPlainArguments) {
    Read r = ReadLine({"--size", "640x360", "in.xml", "--seconds", "12", "--fast", "--out", "o"});
    EXPECT_EQ(12, r.seconds);
    EXPECT_EQ(640, r.width);
    EXPECT_EQ(360, r.height);
    EXPECT_TRUE(r.fast);
    EXPECT_EQ("o", r.out);
    EXPECT_EQ("in.xml", r.file);
    // "-" alone is a plain argument (standard input, by custom).
    EXPECT_EQ("-", ReadLine({"--out", "o", "-"}).file);
}

// The 99 is above the limit of 60, yet the exit code must be 0: help wins even over a bad value
// that stands before it.
TEST(yToolArgsTest, HelpAnswersTheUsageAndSucceeds) {
    for (const char* help : {"--help", "-h"})
        EXPECT_EXIT(ReadLine({"--seconds", "99", help}), ::testing::ExitedWithCode(0), "") << help;
}

TEST(yToolArgsTest, BadLinesPrintWhatIsWrongAndTheUsageAndExitTwo) {
    struct Case {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"--out", "o", "--colour", "red"}, "tool: unknown option --colour"},
        {{"--out", "o", "a", "b"}, "tool: unexpected argument \"b\""},
        {{"--out"}, "tool: --out wants a value"},
        {{"--out", "o", "--seconds", "0"}, "--seconds wants a whole number from 1 to 60, not \"0\""},
        {{"--out", "o", "--seconds", "5s"}, "not \"5s\""},
        {{"--out", "o", "--seconds", "99999999999999999999"}, "not \"99999999999999999999\""},
        {{"--out", "o", "--size", "640x"}, "a size is WIDTHxHEIGHT"},
        {{"--out", "o", "--size", "640x360x2"}, "a size is WIDTHxHEIGHT"},
        {{"--out", "o", "--size", "8000x10"}, "1 to 4096 each"},
        {{"in.xml"}, "tool: --out is needed"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(ReadLine(c.words), ::testing::ExitedWithCode(2),
                    ::testing::AllOf(::testing::HasSubstr(c.says), ::testing::HasSubstr("usage: tool [--seconds S]")))
            << c.says;
}

TEST(yToolArgsTest, MakeFolderMakesEveryLevelAndRefusesAFileInTheWay) {
    TestFolder folder;
    Line line({"tool"});
    yToolArgs args(line.argc(), line.argv(), "");
    EXPECT_TRUE(args.MakeFolder(folder.File("a/b/c")));
    EXPECT_TRUE(args.MakeFolder(folder.File("a/b/c")));   // already there
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // MakeFolder meets it.
    std::ofstream(folder.File("file")) << "x";
    EXPECT_FALSE(args.MakeFolder(folder.File("file")));
    EXPECT_FALSE(args.MakeFolder(folder.File("file/below")));
}
