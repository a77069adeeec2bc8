/*
 * Tests prepared answers, read from an XML file, that reply to dialog questions in place of a
 * user. Load replaces the whole set, Next removes and returns the first remaining answer that fits
 * a kind and a key, and Remaining counts what is left. The fixture writes its XML to one file in a
 * test folder and loads it into one uAnswerFile, so a second Load within a test also shows what
 * happens to the earlier set. Other tests take answers from several threads, install the object as
 * the window system's answer source, and try paths that are not regular files.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SpecialFiles.h"
#include "TestFolder.h"
#include "uAnswerFile.h"

namespace {

class uAnswerFileTest : public ::testing::Test {
protected:
    long Load(const std::string& xml) {
        folder_.WriteFile("answers.xml", xml);
        return answers_.Load(folder_.File("answers.xml").c_str());
    }
    TestFolder folder_;
    uAnswerFile answers_;
};

}  // namespace

TEST_F(uAnswerFileTest, QuestionsTakeTheFirstMatchingAnswerOnce) {
    ASSERT_EQ(Load("<answers>\n"
                   "\t<answer kind=\"alert\" key=\"startup_fail\" button=\"2\" />\n"
                   "\t<answer kind=\"alert\" button=\"1\" />\n"
                   "\t<answer kind=\"request\" button=\"1\" text=\"007\" />\n"
                   "\t<answer kind=\"open\" button=\"1\"><file path=\"/v/a b.mov\" /><file path=\"/v/c.mov\" /></answer>\n"
                   "\t<answer kind=\"colour\" button=\"1\" colour=\"#FF000080\" />\n"
                   "\t<answer kind=\"font\" font=\"DejaVu Sans Bold Italic 12\" />\n"
                   "</answers>\n"),
              0);
    EXPECT_EQ(answers_.Remaining(), 6u);
    // The keyed answer waits for its key; the plain one takes any.
    auto a = answers_.Next("alert", "other_key");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->button, 1);
    // Only the keyed alert is left now. A question it does not fit gets nothing and does not use
    // it up, as the next call shows.
    EXPECT_FALSE(answers_.Next("alert", "other_key"));
    a = answers_.Next("alert", "startup_fail");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->button, 2);
    EXPECT_FALSE(answers_.Next("alert", "startup_fail"));

    a = answers_.Next("request", "name_it");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "007");  // texts stay as written
    a = answers_.Next("open", "");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->files, (std::vector<std::string>{"/v/a b.mov", "/v/c.mov"}));
    // A null key is allowed and, like the empty one above, fits an answer without a key.
    a = answers_.Next("colour", nullptr);
    ASSERT_TRUE(a);
    // Eight digits are red, green, blue and alpha: FF is 255 and the final 80 is 128.
    EXPECT_EQ(a->colour, (nws::Colour{255, 0, 0, 128}));
    a = answers_.Next("font", "");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->button, 0);  // no button: the escape result
    EXPECT_EQ(a->font, "DejaVu Sans Bold Italic 12");
    EXPECT_FALSE(answers_.Next("save", ""));
    EXPECT_EQ(answers_.Remaining(), 0u);
}

TEST_F(uAnswerFileTest, FilesThatBreakARuleLoadNothing) {
    const std::string many_files = [] {
        std::string s = "<answers><answer kind=\"open\">";
        // The <= writes kMaxDropFiles + 1 files, one past the limit.
        for (size_t i = 0; i <= nws::kMaxDropFiles; ++i) s += "<file path=\"/f\" />";
        return s + "</answer></answers>";
    }();
    // The text alone is as long as the largest file allowed, so the markup around it takes the
    // file over the limit.
    const std::string too_large = "<answers><answer kind=\"request\" text=\"" +
                                  std::string(uAnswerFile::kMaxFileSize, 'x') + "\" /></answers>";
    const std::string long_text = "<answers><answer kind=\"request\" text=\"" +
                                  std::string(uAnswerFile::kMaxText + 1, 'x') + "\" /></answers>";
    // Most cases differ from a valid file in one point. The button 99999999999 is all digits and
    // would fit a 64-bit long, so refusing it takes a range check and not only a parse; "#12345G"
    // has a valid length but a bad last digit.
    const std::string cases[] = {
        "not xml",
        "<answer kind=\"alert\" />",
        "<answers><answer button=\"1\" /></answers>",
        "<answers><answer kind=\"alert\" button=\"yes\" /></answers>",
        "<answers><answer kind=\"alert\" button=\"99999999999\" /></answers>",
        "<answers><answer kind=\"colour\" colour=\"red\" /></answers>",
        "<answers><answer kind=\"colour\" colour=\"#12345G\" /></answers>",
        "<answers><answer kind=\"open\"><file /></answer></answers>",
        "<answers><question kind=\"alert\" /></answers>",
        "<answers><answer kind=\"alert\"><answer kind=\"alert\" /></answer></answers>",
        many_files,
        too_large,
        long_text,
    };
    for (const std::string& c : cases) {
        // Cut to 80 characters because some cases are as long as the size limits.
        SCOPED_TRACE(c.substr(0, 80));
        // A valid file goes in first, so the 0 remaining below proves that the failed load cleared
        // the set and not that it was empty all along.
        ASSERT_EQ(Load("<answers><answer kind=\"alert\" /></answers>"), 0);
        EXPECT_EQ(Load(c), -1);
        EXPECT_EQ(answers_.Remaining(), 0u);  // the earlier answers are gone as well
        EXPECT_FALSE(answers_.Next("alert", ""));
    }
    EXPECT_EQ(answers_.Load(folder_.File("missing.xml").c_str()), -1);
    EXPECT_EQ(answers_.Load(""), -1);
    EXPECT_EQ(answers_.Load(nullptr), -1);
}

TEST_F(uAnswerFileTest, PathFromArguments) {
    // A null path means that the option was not given. An option without a value yields "", which
    // Load refuses, so a forgotten path is not taken for no option.
    struct Case { std::vector<const char*> args; const char* path; };
    const Case cases[] = {
        {{"prog", "--answers", "/a.xml", "--backend", "headless"}, "/a.xml"},
        {{"prog", "--answers=/b.xml"}, "/b.xml"},
        {{"prog", "--answers"}, ""},
        {{"prog", "--backend=headless"}, nullptr},
        {{"prog", "a.crvd", "--answers", "/c.xml"}, "/c.xml"},
    };
    for (const Case& c : cases) {
        const char* got = uAnswerFile::PathFromArgs(int(c.args.size()), c.args.data());
        if (!c.path) EXPECT_EQ(got, nullptr);
        else EXPECT_STREQ(got, c.path);
    }
}

TEST_F(uAnswerFileTest, ThreadsShareTheAnswersWithoutTakingOneTwice) {
    constexpr int kAnswers = 2000, kThreads = 4;
    std::string xml = "<answers>";
    // The buttons run from 1 to 2000 without repeats, so a button number identifies its answer.
    for (int i = 0; i < kAnswers; ++i) xml += "<answer kind=\"alert\" button=\"" + std::to_string(i + 1) + "\" />";
    ASSERT_EQ(Load(xml + "</answers>"), 0);
    // Sized before the threads start, and each thread appends only to its own inner vector, so the
    // results need no lock.
    std::vector<std::vector<long>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (auto a = answers_.Next("alert", "k")) seen[t].push_back(a->button);
        });
    for (auto& t : threads) t.join();
    std::vector<int> count(kAnswers + 1, 0);
    for (auto& s : seen)
        for (long b : s) ++count[size_t(b)];
    // A count of 0 would be a lost answer and 2 one handed out twice. Slot 0 stays unused, as the
    // buttons start at 1.
    for (int i = 1; i <= kAnswers; ++i) ASSERT_EQ(count[size_t(i)], 1) << i;
    EXPECT_EQ(answers_.Remaining(), 0u);
}

TEST_F(uAnswerFileTest, AnswersTheWindowSystemsQuestions) {
    ASSERT_EQ(Load("<answers><answer kind=\"alert\" key=\"save_changes\" button=\"1\" /></answers>"), 0);
    ASSERT_EQ(nws::Startup(nws::BackendKind::kHeadless, "test"), 0);
    nws::SetAnswerSource(&answers_);
    // A question without a fitting answer leaves the save_changes answer in place for the next
    // call.
    EXPECT_EQ(nws::MessageBox(0, "Save?", "Warning", 2, "other_key"), 2);  // none for it: escape
    EXPECT_EQ(nws::MessageBox(0, "Save?", "Warning", 2, "save_changes"), 1);
    EXPECT_EQ(nws::MessageBox(0, "Save?", "Warning", 2, "save_changes"), 2);  // used up
    // Withdrawn while answers_ still exists, so the window system is not left with a pointer into
    // a finished fixture.
    nws::SetAnswerSource(nullptr);
    nws::Shutdown();
}

// An answers file named as a FIFO, a folder or a device (or a link to one) is refused at once:
// before, a FIFO held the program in its open for ever.
TEST_F(uAnswerFileTest, AnythingButARegularFileIsRefusedAtOnce) {
    for (const SpecialName& n : NamesThatAreNoRegularFiles(folder_)) {
        SCOPED_TRACE(n.name);
        // Load runs in a child process with a time limit, so an open that blocks fails this one
        // name instead of hanging the whole run. The child returns 0 for a refusal and 1 for a
        // load, which keeps both apart from kTimedOut.
        const int r = RunInChildWithin(3000, [&] { return answers_.Load(n.path.c_str()) == -1 ? 0 : 1; });
        EXPECT_EQ(r, 0) << (r == kTimedOut ? "blocked" : "loaded");
    }
}
