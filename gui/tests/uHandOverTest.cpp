/*
 * Checks uHandOver, which passes command lines and open requests to a running program over a Unix
 * socket in a folder. The fixture's over_ first acquires the folder's lock and then listens, as
 * Listen fails without it. Requests come from threads, child processes or raw connections, and are
 * answered only while the main thread runs its loop, so PumpUntil keeps it going until the sender
 * is done. Target stores what gets through, so tests can compare the reply with the effect.
 */
#include "uHandOver.h"

#include "HandOverChild.h"
#include "NwsTestWindow.h"
#include "TestFolder.h"
#include "yCmdLine.h"
#include "yRecord.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Target : uHandOverTarget {
    long OpenCommandLine(yRecord* args) override {
        lines.emplace_back();
        // With nullptr as the default, the first absent argument ends the loop.
        for (long i = 0; args && yCmdLine::Arg_IdxAsCString(*args, i, nullptr); ++i)
            lines.back().push_back(yCmdLine::Arg_IdxAsCString(*args, i, ""));
        return 0;
    }
    long OpenDocument(const char* path) override {
        documents.push_back(path);
        return 0;
    }
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> documents;
};

}  // namespace

class uHandOverTest : public nwstest::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        ASSERT_EQ(over_.Acquire(Dir()), 0);
        ASSERT_EQ(over_.Listen(), 0);
    }
    void TearDown() override {
        over_.Stop();
        Headless::TearDown();
    }
    const char* Dir() const { return folder_.Path().c_str(); }
    // Runs the loop until done() (a guard of 20 s against a hang, not a timing check).
    bool PumpUntil(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            nws::test::RunUntilIdle();
            if (done()) return true;
            poll(nullptr, 0, 1);
        }
        return false;
    }
    // Sends from another thread while the loop runs here.
    long SendFromThread(uint32_t kind, const std::string& text, uint32_t* reply) {
        long result = 99;
        std::atomic<bool> finished{false};
        std::thread sender([&] {
            result = uHandOver::Send(kind, text.data(), text.size(), reply, Dir());
            // Set last, so once the loop sees it the result and reply are written.
            finished = true;
        });
        EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
        sender.join();
        return result;
    }
    // Connects without Send, so a test can send broken requests or none; the caller closes the
    // descriptor.
    int RawConnect() {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, over_.SocketPath());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    TestFolder folder_;
    Target target_;
    // Declared last: it holds the address of target_, and members are destroyed in reverse order.
    uHandOver over_{&target_};
};

TEST_F(uHandOverTest, OnlyTheLockHolderListensAndReplacesAStaleSocket) {
    // Gives up the fixture's lock and socket so that two new instances can compete for the folder.
    over_.Stop();
    folder_.WriteFile(uHandOver::kSocketName, "stale");
    uHandOver first(&target_), second(&target_);
    ASSERT_EQ(first.Acquire(Dir()), 0);
    // 1 means that another holds the lock; a folder that is refused gives -1, as below.
    EXPECT_EQ(second.Acquire(Dir()), 1);
    EXPECT_EQ(second.Listen(), -1);
    struct stat st;
    ASSERT_EQ(lstat(folder_.File(uHandOver::kSocketName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));   // left alone by the one without the lock
    ASSERT_EQ(first.Listen(), 0);
    ASSERT_EQ(lstat(folder_.File(uHandOver::kSocketName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    first.Stop();
    EXPECT_NE(lstat(folder_.File(uHandOver::kSocketName).c_str(), &st), 0);
    EXPECT_EQ(second.Acquire(Dir()), 0);   // free again
    uint32_t reply = 0;
    EXPECT_EQ(uHandOver::Send(uHandOver::kKindExec, "x", 1, &reply, Dir()), -1);   // nobody listens

    TestFolder open_folder;
    // Mode 0755 lets other users read and enter the folder, and both Acquire and Send then refuse
    // it.
    chmod(open_folder.Path().c_str(), 0755);
    uHandOver shared(&target_);
    EXPECT_EQ(shared.Acquire(open_folder.Path().c_str()), -1);
    EXPECT_EQ(uHandOver::Send(uHandOver::kKindExec, "x", 1, &reply, open_folder.Path().c_str()), -1);
}

TEST_F(uHandOverTest, TheOpenRule) {
    struct Case {
        const char* command;
        const char* path;   // null: only acknowledged
    };
    // The prefix "[open(" takes 6 characters, and 7 are still too few for a path. A closing ")]"
    // is cut off only where present: "[open(a)]" gives "a" and "[open(ab" gives "ab". Upper case
    // does not match.
    const Case cases[] = {
        {"[open(", nullptr},            // 6 characters
        {"[open(a", nullptr},           // 7
        {"[open(ab", "ab"},             // 8, without the closing: nothing of the path is lost
        {"[open(a)]", "a"},
        {"[open(/home/u/a b.crvd)]", "/home/u/a b.crvd"},
        {"[open()]", nullptr},          // an empty path
        {"[OPEN(/x)]", nullptr},
        {"[print(/x)]", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A command that is turned down must leave the caller's path as it was.
        std::string path = "untouched";
        bool opened = uHandOver::OpenCommandPath(c.command, path);
        EXPECT_EQ(opened, c.path != nullptr) << (c.command ? c.command : "(null)");
        if (c.path) EXPECT_EQ(path, c.path);
        else EXPECT_EQ(path, "untouched");
    }
}

TEST_F(uHandOverTest, ACommandLineFromAChildProcessReachesOpenCommandLine) {
    const pid_t child = SendCommandLineFromChild("/tmp/my show.crvd", Dir());
    ASSERT_GE(child, 0);
    int status = -1;
    // The child waits for a reply that this thread's loop produces, so a blocking waitpid would
    // hold up both.
    EXPECT_TRUE(PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);   // the sender got "handled"
    ASSERT_EQ(target_.lines.size(), 1u);
    EXPECT_EQ(target_.lines[0], (std::vector<std::string>{"-f", "/tmp/my show.crvd"}));
}

TEST_F(uHandOverTest, ExecOpensOnlyByTheOpenRuleAndEveryRequestIsAnswered) {
    uint32_t reply = 0;
    EXPECT_EQ(SendFromThread(uHandOver::kKindExec, "[open(/x/y.crvd)]", &reply), 0);
    EXPECT_EQ(reply, uHandOver::kHandled);
    reply = 0;
    EXPECT_EQ(SendFromThread(uHandOver::kKindExec, "[print(/x/y.crvd)]", &reply), 0);
    EXPECT_EQ(reply, uHandOver::kHandled);
    reply = 0;
    EXPECT_EQ(SendFromThread('what', "anything", &reply), 0);   // unknown kinds: acknowledged
    EXPECT_EQ(reply, uHandOver::kHandled);
    // All three requests got kHandled, but just the first opened a document: the reply tells of
    // receipt, not of an opening.
    EXPECT_EQ(target_.documents, (std::vector<std::string>{"/x/y.crvd"}));
    EXPECT_TRUE(target_.lines.empty());
}

TEST_F(uHandOverTest, TextsOverTheLimitAreRefusedAndTheSenderCanTell) {
    uint32_t reply = 0;
    // The prefix is 8 characters long, so the whole text is exactly kMaxText and its argument
    // kMaxText - 8.
    std::string at_limit = "corvane " + std::string(uHandOver::kMaxText - 8, 'a');
    EXPECT_EQ(SendFromThread(uHandOver::kKindCommandLine, at_limit, &reply), 0);
    EXPECT_EQ(reply, uHandOver::kHandled);
    ASSERT_EQ(target_.lines.size(), 1u);
    EXPECT_EQ(target_.lines[0][0].size(), uHandOver::kMaxText - 8);

    reply = 0;
    // One byte over: Send still returns 0, as the exchange worked, and the refusal shows only in
    // the reply.
    EXPECT_EQ(SendFromThread(uHandOver::kKindCommandLine, at_limit + "b", &reply), 0);
    EXPECT_EQ(reply, uHandOver::kRefused);
    EXPECT_EQ(target_.lines.size(), 1u);   // nothing reached the application
}

TEST_F(uHandOverTest, ARequestNotWholeWithinTheLimitIsClosed) {
    int fd = RawConnect();
    // Four bytes of kind, a length of 5 with its low byte first, and then two of the five text
    // bytes: 4 + 4 + 2 = 10.
    ASSERT_EQ(send(fd, "cmdl\x05\0\0\0ab", 10, MSG_NOSIGNAL), 10);   // three bytes short
    nws::test::RunUntilIdle();
    char byte;
    // Without waiting, recv gives -1 while the connection is open and silent, and 0 once the other
    // end has closed it.
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);   // still waiting for the rest
    nws::test::AdvanceClock(uHandOver::kReadLimitMs - 1);
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    // Now kReadLimitMs + 1 on the test's clock, one past the limit.
    nws::test::AdvanceClock(2);
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0);   // closed without a reply
    close(fd);
    // A sender that hangs up early costs nothing either.
    fd = RawConnect();
    ASSERT_EQ(send(fd, "cmd", 3, MSG_NOSIGNAL), 3);
    close(fd);
    nws::test::RunUntilIdle();
    EXPECT_TRUE(target_.lines.empty());
    uint32_t reply = 0;
    EXPECT_EQ(SendFromThread(uHandOver::kKindCommandLine, "corvane -x", &reply), 0);   // still serving
    EXPECT_EQ(reply, uHandOver::kHandled);
}

TEST_F(uHandOverTest, APeerOfAnotherUserIsClosedUnread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child under another uid";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // A whole request, 8 bytes of head and 0x11 = 17 of text, so that only the sender's user can
    // be the reason that nothing arrives.
    if (child == 0) SendAsAnotherUserAndExit(over_.SocketPath(), "cmdl\x11\0\0\0corvane -f /etc/x", 25);
    int status = -1;
    EXPECT_TRUE(PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(target_.lines.empty());
}

TEST_F(uHandOverTest, SendersAtOnceAreAllAnsweredAndIdleConnectionsAreCapped) {
    constexpr int kSenders = 4;
    std::atomic<int> finished{0};
    // One slot for each sender, sized before the threads start, so they write without a lock.
    std::vector<uint32_t> replies(kSenders, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back([&, i] {
            std::string text = "[open(/doc" + std::to_string(i) + ")]";
            uHandOver::Send(uHandOver::kKindExec, text.data(), text.size(), &replies[size_t(i)], Dir());
            ++finished;
        });
    EXPECT_TRUE(PumpUntil([&] { return finished.load() == kSenders; }));
    for (auto& t : senders) t.join();
    for (uint32_t r : replies) EXPECT_EQ(r, uHandOver::kHandled);
    std::sort(target_.documents.begin(), target_.documents.end());
    EXPECT_EQ(target_.documents, (std::vector<std::string>{"/doc0", "/doc1", "/doc2", "/doc3"}));

    std::vector<int> idle;
    for (int i = 0; i < uHandOver::kMaxConnections; ++i) idle.push_back(RawConnect());
    // Lets the idle connections be taken in first, so that the next one is past the cap.
    nws::test::RunUntilIdle();
    int one_more = RawConnect();
    nws::test::RunUntilIdle();
    char byte;
    EXPECT_EQ(recv(one_more, &byte, 1, MSG_DONTWAIT), 0);   // closed at once
    for (int fd : idle) EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);   // still waiting
    close(one_more);
    for (int fd : idle) close(fd);
}
