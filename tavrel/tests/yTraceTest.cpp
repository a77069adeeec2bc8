/*
 * Drives the trace log through real files: a test starts the log in its own folder, writes notes
 * from one or more threads, then reads the file back and compares the exact bytes. The log folder,
 * the open log and the global options belong to the whole process, while the indent, the thread
 * options and a redirection belong to one thread. The fixture therefore sets the folder before
 * Startup and undoes the shared settings at the end. The final test checks a separate set of
 * static counters and needs no log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "yBase64.h"
#include "yBuffer.h"
#include "yMemoryStream.h"
#include "yString.h"
#include "yThread.h"
#include "yTrace.h"

namespace {

// Builds the expected line start: the thread id right-aligned in four places, then a colon and a
// space. Id 77 gives "  77: ", while 12345 is wider than the field and is printed whole.
std::string prefix_of(long tid) {
    char p[32];
    std::snprintf(p, sizeof p, "%4ld: ", tid);
    return p;
}

// The line ends are dropped, and a last line without one still counts, so a test that cares about
// the final line end must compare the raw text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Each test gets its own log folder; the log is started in it and shut down afterwards.
class yTraceTest : public ::testing::Test {
protected:
    // Startup is left to the tests, because some must first put a file or a link at the log's
    // name, or look at the state before the start.
    void SetUp() override {
        ASSERT_EQ(chmod(folder_.Path().c_str(), 0700), 0);
        yTrace::SetLogFolder(folder_.Path().c_str());
        log_ = folder_.File("ostrel_trace_log.txt");
    }
    // The main thread and the global options outlive a test, so the options go back to 1, the
    // value that GlobalAndThreadOptionsControlThePrefix expects to find.
    void TearDown() override {
        yTrace::Shutdown();
        yTrace::SetLogFolder(nullptr);
        yTrace::SetGlobalOptions(1);
    }
    // Reads the file anew on each call, mostly while the log is still open, so a note must have
    // reached the file by the time the tracing call returns.
    std::string Log() const { return folder_.ReadFile("ostrel_trace_log.txt"); }

    TestFolder folder_;
    std::string log_;
};

}  // namespace

TEST_F(yTraceTest, DefaultIsPerThread) {
    yTrace* a = yTrace::Default();
    yTrace* b = nullptr;
    // The join comes before b is read, so there is no race. The other thread has ended by then, so
    // b is only compared as an address and never used.
    std::thread([&] { b = yTrace::Default(); }).join();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, yTrace::Default());
}

TEST_F(yTraceTest, LineFormWithPrefixAndIndent) {
    yTrace::Startup();
    // The folder is new and held no log, which is what counts as the first time.
    EXPECT_TRUE(yTrace::IsFirstTime());
    yString path;
    yTrace::GetLogPath(path);
    EXPECT_EQ(std::string(path.CString()), log_);
    yTrace* t = yTrace::Default();
    ASSERT_NE(t, nullptr);
    // One indent level is two spaces, so level 2 puts four spaces between the prefix and the "x".
    t->Indent(2);
    t->TraceNote("x\n");
    t->Indent(-2);
    yTraceNote("code %ld\n", -22L);
    std::string p = prefix_of(yThread::CurrentThreadID());
    EXPECT_EQ(Log(), p + "    x\n" + p + "code -22\n");
    struct stat st;
    ASSERT_EQ(lstat(log_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(yTraceTest, GlobalAndThreadOptionsControlThePrefix) {
    yTrace::Startup();
    yTrace* t = yTrace::Default();
    // The setters return the previous value. Global options 0 leave out the prefix, and 1 turns it
    // on.
    EXPECT_EQ(yTrace::SetGlobalOptions(0), 1u);
    t->TraceNote("a\n");
    // With 0xFFFF the thread follows the global options; any other value set here is its own, so
    // "b" gets a prefix although the global options are 0.
    EXPECT_EQ(t->SetThreadOptions(1), 0xFFFFu);
    t->TraceNote("b\n");
    std::thread([] { yTraceNote("other\n"); }).join();  // still global options 0
    // The main thread keeps the same trace object for later tests, so it must go back to following
    // the global options.
    EXPECT_EQ(t->SetThreadOptions(0xFFFF), 1u);
    yTrace::SetGlobalOptions(1);
    EXPECT_EQ(Log(), "a\n" + prefix_of(yThread::CurrentThreadID()) + "b\nother\n");
}

TEST_F(yTraceTest, TraceStackNestsAndTakesTheFileLeaf) {
    yTrace::Startup();
    yTrace::SetGlobalOptions(0);
    {
        // Construction writes "+a" and indents by one level; destruction steps back and writes
        // "-a". The leaf is what follows the last backslash or slash, whichever kind the path
        // uses.
        yTraceStack a("hobb\\src\\hApp.cpp", 257, "a");
        EXPECT_STREQ(a.File(), "hApp.cpp");
        EXPECT_EQ(a.Line(), 257);
        {
            yTraceStack b("/src/tavrel/src/b.cpp", 3, "b");
            EXPECT_STREQ(b.File(), "b.cpp");
            yTraceNote("inside\n");
        }
        // Locals are destroyed in reverse order, so "-c" is written before "-a" when the block
        // ends.
        yTraceStack c("plain.cpp", 1, "c");
        EXPECT_STREQ(c.File(), "plain.cpp");
    }
    EXPECT_EQ(Log(), "+a\n  +b\n    inside\n  -b\n  +c\n  -c\n-a\n");
    EXPECT_EQ(yTrace::Default()->IndentLevel(), 0);
}

// Deep indents and long texts are clamped to the line buffer; a cut line keeps its line end.
TEST_F(yTraceTest, LinesNeverOverrunTheirBuffer) {
    yTrace::Startup();
    yTrace* t = yTrace::Default();
    t->Indent(5000);
    t->TraceNote("deep\n");
    t->Indent(-5000);
    t->Indent(-3);
    t->TraceNote("negative\n");
    // The sum 5000 - 5000 - 3 + 3 is 0. Had the level been held at 0 instead of going to -3, it
    // would now be 3 and "after" would start with six spaces.
    t->Indent(3);
    std::string longtext(10000, 'y');
    t->TraceNote("%s\n", longtext.c_str());
    t->TraceNote("after\n");
    std::string p = prefix_of(yThread::CurrentThreadID());
    auto lines = split_lines(Log());
    // Four lines also prove that the cut line kept its line end; otherwise "after" would be glued
    // to it and only three would be found.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], p + std::string(2 * yTrace::kMaxIndent, ' ') + "deep");
    EXPECT_EQ(lines[1], p + "negative");
    EXPECT_EQ(lines[2].substr(0, p.size()), p);
    EXPECT_LT(lines[2].size(), p.size() + yTrace::kLineSize);
    EXPECT_GT(lines[2].size(), 4000u);
    EXPECT_EQ(lines[3], p + "after");
}

// Four threads write at once: every line has its writer's prefix and an intact text.
TEST_F(yTraceTest, FourThreadsNeverInterleave) {
    yTrace::Startup();
    constexpr int kThreads = 4, kLines = 500;
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // no lock is needed.
    std::vector<long> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &ids] {
            ids[i] = yThread::CurrentThreadID();
            // Length and letter both depend on the writer: 200 times 'a', 237 times 'b', 274 times
            // 'c' and 311 times 'd'. A mixed line would fail on one or the other.
            std::string payload(200 + 37 * i, static_cast<char>('a' + i));
            yTrace* t = yTrace::Default();
            for (int n = 0; n < kLines; ++n) {
                if (n % 7 == 0) {
                    // The object lives to the end of this block, so the note lands between
                    // "+burst" and "-burst", one level in.
                    yTraceStack s(__FILE__, __LINE__, "burst");
                    t->TraceNote("w%d n%d %s\n", i, n, payload.c_str());
                } else {
                    t->TraceNote("w%d n%d %s\n", i, n, payload.c_str());
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    auto lines = split_lines(Log());
    // The groups are the thread id, the indent, the whole body, the writer, its counter and the
    // payload. The last three stay unmatched for burst lines. The writer is a single digit, so
    // this form serves at most ten threads.
    std::regex form(R"(^ *(\d+): ( *)(\+burst|-burst|w(\d) n(\d+) ([a-z]+))$)");
    std::vector<int> next(kThreads, 0);
    size_t notes = 0;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line.substr(0, 80);
        ASSERT_EQ(line.find(": "), std::max<size_t>(4, m[1].length())) << "prefix right-aligned in four places";
        if (m[4].matched) {
            int w = std::stoi(m[4]);
            ASSERT_LT(w, kThreads);
            EXPECT_EQ(std::stol(m[1]), ids[w]);
            EXPECT_EQ(std::stoi(m[5]), next[w]++) << "lines of one thread keep their order";
            EXPECT_EQ(m[6].str(), std::string(200 + 37 * w, static_cast<char>('a' + w)));
            // The check of the counter has already moved next[w] on, so one is taken off to get n
            // back. Multiples of 7 were written inside a burst and carry two spaces.
            EXPECT_EQ(m[2].length(), (next[w] - 1) % 7 == 0 ? 2u : 0u);
            ++notes;
        }
    }
    EXPECT_EQ(notes, size_t(kThreads * kLines));
}

class yTraceCutBackTest : public yTraceTest, public ::testing::WithParamInterface<std::pair<size_t, bool>> {};

// The log is emptied at start-up only when it is larger than 0x40000 bytes.
TEST_P(yTraceCutBackTest, CutBackAtStart) {
    auto [size, emptied] = GetParam();
    folder_.WriteFile("ostrel_trace_log.txt", std::string(size, 'o'));
    yTrace::Startup();
    // A log was there before the start, so this is not the first time, even in the cases where it
    // gets emptied.
    EXPECT_FALSE(yTrace::IsFirstTime());
    yTrace::SetGlobalOptions(0);
    yTraceNote("new\n");
    std::string log = Log();
    // "new\n" adds 4 bytes. With exactly 0x40000 old bytes the log grows to 0x40004; with one byte
    // more the old text goes and 4 bytes remain.
    EXPECT_EQ(log.size(), (emptied ? 0 : size) + 4);
    EXPECT_EQ(log.substr(log.size() - 4), "new\n");
}
INSTANTIATE_TEST_SUITE_P(Threshold, yTraceCutBackTest,
                         ::testing::Values(std::make_pair(size_t(0x40000 - 1), false),
                                           std::make_pair(size_t(0x40000), false),
                                           std::make_pair(size_t(0x40000 + 1), true),
                                           std::make_pair(size_t(0x80000), true)));

// A link planted at the log's name is neither cut back, nor written through, nor read.
TEST_F(yTraceTest, PlantedLinkIsNotFollowed) {
    TestFolder elsewhere;
    // The text is larger than the cut-back threshold, so a start that followed the link would
    // empty the target and the comparison below would show it.
    std::string precious(0x40000 + 100, 'p');
    elsewhere.WriteFile("target", precious);
    ASSERT_EQ(symlink(elsewhere.File("target").c_str(), log_.c_str()), 0);
    yTrace::Startup();
    yTraceNote("must not reach the target\n");
    yBuffer log;
    EXPECT_EQ(yTrace::Default()->GetCurrentLog(log), -1);
    EXPECT_EQ(elsewhere.ReadFile("target"), precious);
    struct stat st;
    // lstat looks at the link itself, where stat would report on the target.
    ASSERT_EQ(lstat(log_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(yTraceTest, CurrentLogAndBase64) {
    yString text;
    yBuffer log;
    EXPECT_EQ(yTrace::Default()->GetCurrentLog(log), -1);  // not started
    yTrace::Startup();
    EXPECT_EQ(yTrace::Default()->GetCurrentLogAsBase64(text), -1);  // empty log
    yTrace::SetGlobalOptions(0);
    yTraceNote("abc\n");
    ASSERT_EQ(yTrace::Default()->GetCurrentLog(log), 0);
    EXPECT_EQ(std::string(static_cast<char*>(log.Data()), log.Size()), "abc\n");
    ASSERT_EQ(yTrace::Default()->GetCurrentLogAsBase64(text), 0);
    EXPECT_STREQ(text.CString(), "YWJjCg==");
    // Four bytes make one full group of three and one padded group, hence two times four
    // characters.
    EXPECT_EQ(text.Length(), 8u);
}

TEST_F(yTraceTest, ShutdownMarksTheEndOfTheRun) {
    yTrace::Startup();
    yTrace::SetGlobalOptions(0);
    yTraceNote("one\n");
    yTrace::Shutdown();
    yTraceNote("after shutdown\n");  // no log: dropped
    // Shutdown adds the dashes and an empty line. The file stays, so the second Startup finds it
    // and is not a first time.
    EXPECT_EQ(Log(), "one\n------\n\n");
    yTrace::Startup();
    EXPECT_FALSE(yTrace::IsFirstTime());
}

TEST_F(yTraceTest, TraceToFileRedirectsOneThread) {
    yTrace::Startup();
    yTrace::SetGlobalOptions(0);
    {
        // The redirection lasts as long as this object, so the braces decide which notes go to the
        // file. It covers only the thread that created it: the other thread still writes to the
        // log.
        yTraceToFile redirect("redirect.txt", nullptr);
        yTraceNote("to file\n");
        std::thread([] { yTraceNote("other thread\n"); }).join();
    }
    yTraceNote("back\n");
    EXPECT_EQ(folder_.ReadFile("redirect.txt"), "to file\n");
    EXPECT_EQ(Log(), "other thread\nback\n");

    // The stream is declared outside the block because the redirection works on it through a
    // pointer and it is read after the redirection has ended.
    yMemoryStream memory(64);
    {
        yTraceToFile redirect(nullptr, &memory);
        yTraceNote("to memory\n");
    }
    yBuffer got;
    memory.ReadAll(&got);
    EXPECT_EQ(std::string(static_cast<char*>(got.Data()), got.Size()), "to memory\n");

    {
        yTraceToFile refused("../escape.txt", nullptr);  // no paths: nothing redirected
        yTraceNote("still logged\n");
    }
    EXPECT_EQ(Log(), "other thread\nback\nstill logged\n");
}

TEST(yStackerDebugStatsTest, CountersAddUp) {
    yStackerDebugStats::Startup();
    yStackerDebugStats::AllocateStack(10);
    yStackerDebugStats::AllocateStack(5);
    // The first argument counts as heap bytes and the second as wasted stack bytes. The later
    // reallocation of 50 has its own total and leaves the 100 as it is.
    yStackerDebugStats::AllocateHeap(100, 3);
    yStackerDebugStats::ReallocateHeap(50);
    yStackerDebugStats::FreeHeap();
    EXPECT_EQ(yStackerDebugStats::TotalStackAllocated(), 15u);
    EXPECT_EQ(yStackerDebugStats::TotalStackAllocCount(), 2u);
    EXPECT_EQ(yStackerDebugStats::TotalHeapAllocated(), 100u);
    EXPECT_EQ(yStackerDebugStats::TotalHeapAllocCount(), 1u);
    EXPECT_EQ(yStackerDebugStats::TotalStackWasted(), 3u);
    EXPECT_EQ(yStackerDebugStats::TotalHeapReallocated(), 50u);
    EXPECT_EQ(yStackerDebugStats::TotalHeapReallocCount(), 1u);
    EXPECT_EQ(yStackerDebugStats::TotalHeapFreeCount(), 1u);
    yStackerDebugStats::ResetStatistics();
    EXPECT_EQ(yStackerDebugStats::TotalStackAllocated(), 0u);
}
