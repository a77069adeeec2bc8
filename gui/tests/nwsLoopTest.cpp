/*
 * Checks the message loop and what feeds it: the order in which kinds of work are served, calls
 * queued from other threads, the life of window handles, watches on file descriptors, dialogs with
 * nobody to answer them, and the choice of back-end. Child-window calls made on another thread are
 * queued, and the main thread applies them at its next call or loop round. The thread tests
 * therefore join the other thread first and look at the result afterwards.
 */
#include "NwsTestWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace nwstest;

class nwsLoopTest : public Headless {};

TEST_F(nwsLoopTest, PostedBeforeInputBeforePaintBeforeTimers) {
    nws::Hwnd top = Top();
    nws::test::RunUntilIdle();
    Log().clear();
    // The four are set up in the reverse of the order expected, so the order of the calls cannot
    // make the test pass by chance.
    nws::SetTimer(top, 7, 0);
    nws::InvalidateRect(top, nullptr, true);
    nws::test::Click(top, {10, 10});
    nws::PostMessage(top, nws::kMsgUser + 1, 0, 0);
    nws::test::RunUntilIdle();
    long posted = IndexOf(top, nws::kMsgUser + 1), input = IndexOf(top, nws::kMsgLButtonDown),
         paint = IndexOf(top, nws::kMsgPaint), timer = IndexOf(top, nws::kMsgTimer);
    // A missing message has a negative index and would pass as "earlier", so all four must be
    // found before they are compared.
    ASSERT_GE(posted, 0);
    ASSERT_GE(input, 0);
    ASSERT_GE(paint, 0);
    ASSERT_GE(timer, 0);
    EXPECT_LT(posted, input);
    EXPECT_LT(input, paint);
    EXPECT_LT(paint, timer);
}

TEST_F(nwsLoopTest, PostFromAnotherThreadWakesASleepingLoop) {
    nws::Hwnd top = Top();
    nws::test::RunUntilIdle();
    // Holds the post back until the main thread is about to call GetMessage. Whether the post
    // lands just before the sleep or during it, it must not be lost.
    std::atomic<bool> go{false};
    std::thread poster([&] {
        while (!go.load()) std::this_thread::yield();
        nws::PostMessage(top, nws::kMsgUser + 5, 42, 0);
    });
    go = true;
    nws::Msg m;
    ASSERT_EQ(1, nws::GetMessage(m));   // sleeps in poll until the post arrives
    poster.join();
    EXPECT_EQ(m.msg, nws::kMsgUser + 5);
    EXPECT_EQ(m.w, 42u);
}

TEST_F(nwsLoopTest, QueuedChildOperationsApplyInCallOrderBeforeALaterMainThreadCall) {
    nws::Hwnd top = Top();
    nws::test::RunUntilIdle();
    nws::Hwnd child = 0;
    std::thread window_thread([&] {
        // The handle is given at once although the window itself is made later on the main thread,
        // so the calls below can already name it.
        child = Child(top, {1, 2, 30, 40}, "test::logged", 0);
        nws::SetWindowPos(child, {5, 6, 50, 60}, 0);
        nws::SetWindowText(child, "first");
        nws::ShowWindow(child, nws::kShowNormal);
        // The text is set twice because a queue applied out of order would leave "first".
        nws::SetWindowText(child, "second");
        nws::EnableWindow(child, false);
    });
    window_thread.join();
    ASSERT_NE(child, 0u);
    // No loop round ran: the main-thread call applies the queue first.
    EXPECT_EQ(nws::GetWindowText(child), "second");
    EXPECT_EQ(nws::GetChildRect(child), (nws::Rect{5, 6, 50, 60}));
    EXPECT_TRUE(nws::IsWindowVisible(child));
    EXPECT_FALSE(nws::IsWindowEnabled(child));
    EXPECT_EQ(Count(child, nws::kMsgCreate), 1);
}

// A queued call that calls back into nws while another thread queues more: those still come after
// the operations queued before them.
TEST_F(nwsLoopTest, OperationsQueuedWhileTheQueueIsAppliedComeAfterTheEarlierOnes) {
    nws::Hwnd top = Top();
    nws::Hwnd child = Child(top, {1, 2, 30, 40});
    nws::test::RunUntilIdle();
    std::thread window_thread([&] {
        // Only queues the function: the main thread is blocked in join below, so waiting for it
        // here would never end. The function runs later, when the main thread applies the queue.
        nws::RunOnMainThread([&] {
            std::thread later([&] {
                nws::ShowWindow(child, nws::kShowNoActivate);
                nws::SetWindowPos(child, {7, 8, 30, 40}, 0);
            });
            // By now the hide and the move to {3, 4} are queued, and these two calls stand behind
            // them.
            later.join();
            // If this nested call applied the newer operations at once, the older hide and move
            // would run last and leave the child hidden at {3, 4}.
            nws::GetChildRect(top);   // a main-thread call comes back to the queue
        });
        nws::ShowWindow(child, nws::kShowHide);
        nws::SetWindowPos(child, {3, 4, 30, 40}, 0);
    });
    window_thread.join();
    nws::test::RunUntilIdle();
    EXPECT_TRUE(nws::IsWindowVisible(child));
    EXPECT_EQ(nws::GetChildRect(child), (nws::Rect{7, 8, 30, 40}));
}

TEST_F(nwsLoopTest, KicksBeforeTheLoopRunsAreCoalesced) {
    std::thread t([] {
        for (int i = 0; i < 5; ++i) nws::Kick();
    });
    t.join();
    long nulls = 0;
    // Counts only null messages without a window, the form in which a kick shows up. The kicks
    // were made before the tap was set but are still waiting, since no loop round has run.
    nws::test::MessageTap([&](const nws::Msg& m) { nulls += m.msg == nws::kMsgNull && m.hwnd == 0; });
    nws::test::RunUntilIdle();
    EXPECT_EQ(nulls, 1);
}

TEST_F(nwsLoopTest, DestroyingAWindowDropsItsPostedMessagesAndTimers) {
    nws::Hwnd top = Top();
    nws::Hwnd child = Child(top, {0, 0, 10, 10});
    nws::PostMessage(child, nws::kMsgUser, 0, 0);
    nws::SetTimer(child, 1, 10);
    ASSERT_EQ(0, nws::DestroyWindow(child));
    // Well past the 10 ms of the timer, so it would have fired if it had outlived its window.
    nws::test::AdvanceClock(50);
    EXPECT_EQ(Count(child, nws::kMsgUser), 0);
    EXPECT_EQ(Count(child, nws::kMsgTimer), 0);
}

TEST_F(nwsLoopTest, DestroySendsDestroyParentFirstAndNcDestroyChildFirst) {
    nws::Hwnd top = Top();
    nws::Hwnd child = Child(top, {0, 0, 10, 10});
    Log().clear();
    nws::DestroyWindow(top);
    // Parents hear of the end first, while their children still exist; the last message goes the
    // other way, so a parent's comes after its children are done.
    EXPECT_LT(IndexOf(top, nws::kMsgDestroy), IndexOf(child, nws::kMsgDestroy));
    EXPECT_LT(IndexOf(child, nws::kMsgNcDestroy), IndexOf(top, nws::kMsgNcDestroy));
    EXPECT_FALSE(nws::IsWindow(child));
}

TEST_F(nwsLoopTest, StaleHandlesAreRefused) {
    nws::Hwnd top = Top();
    nws::DestroyWindow(top);
    EXPECT_FALSE(nws::IsWindow(top));
    // Calls that change a window answer -1 for a dead handle. SendMessage gives 0, the same as an
    // unhandled message, so its result alone does not show that the window is gone.
    EXPECT_EQ(nws::SetWindowText(top, "x"), -1);
    EXPECT_EQ(nws::SetTimer(top, 1, 1), -1);
    EXPECT_EQ(nws::ShowWindow(top, nws::kShowNormal), -1);
    EXPECT_EQ(nws::SetFocus(top), -1);
    EXPECT_EQ(nws::SendMessage(top, nws::kMsgUser, 0, 0), 0);
    EXPECT_EQ(nws::DestroyWindow(top), -1);
    EXPECT_EQ(nws::GetUserData(top), nullptr);
    EXPECT_EQ(nws::PostMessage(top, nws::kMsgUser, 0, 0), 0);   // accepted, dropped at dispatch
    nws::test::RunUntilIdle();
    EXPECT_EQ(Count(top, nws::kMsgUser), 0);
}

TEST_F(nwsLoopTest, SendNestingIsBounded) {
    nws::Hwnd top = Top();
    long depth = 0;
    Hook() = [&](nws::Hwnd h, uint32_t msg, uintptr_t, intptr_t, intptr_t*) {
        if (msg != nws::kMsgUser) return false;
        ++depth;
        // Sends to itself without end. The first send from the test is level 1 and the hook runs
        // down to level 64; the next send is not delivered, which keeps the stack from
        // overflowing.
        nws::SendMessage(h, nws::kMsgUser, 0, 0);
        return true;
    };
    nws::SendMessage(top, nws::kMsgUser, 0, 0);
    EXPECT_EQ(depth, 64);
}

TEST_F(nwsLoopTest, AWatchRunsItsCallbackInsideTheLoop) {
    // Non-blocking, so a read with nothing to fetch returns instead of stopping the loop.
    int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    static int fired;
    fired = 0;
    uint32_t id = nws::AddWatch(fd, POLLIN, [](int f, short, void*) {
        uint64_t v;
        // Reading sets the counter back to zero. Otherwise the descriptor would stay readable and
        // poll would report it in every round.
        ssize_t r = read(f, &v, sizeof v);
        (void)r;
        ++fired;
    }, nullptr);
    ASSERT_NE(id, 0u);
    uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    nws::test::RunUntilIdle();
    EXPECT_EQ(fired, 1);
    nws::RemoveWatch(id);
    // The descriptor is readable again, so only the removed watch can keep the count at 1.
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    nws::test::RunUntilIdle();
    EXPECT_EQ(fired, 1);
    close(fd);
}

TEST_F(nwsLoopTest, QuitEndsGetMessage) {
    nws::PostQuitMessage(3);
    nws::Msg m;
    EXPECT_EQ(nws::GetMessage(m), 0);
    // The exit code travels in w.
    EXPECT_EQ(m.w, 3u);
}

#ifdef NDEBUG
// Built only with NDEBUG, where assert is compiled out and a call from the wrong thread can be
// seen to fail by its return value.
TEST_F(nwsLoopTest, AMainOnlyCallFromAnotherThreadFails) {
    nws::Hwnd top = Top();
    long focus = 0, timer = 0;
    std::thread t([&] {
        focus = nws::SetFocus(top);
        timer = nws::SetTimer(top, 1, 1);
    });
    t.join();
    EXPECT_EQ(focus, -1);
    EXPECT_EQ(timer, -1);
    nws::CreateParams p;
    p.class_name = "test::logged";
    // Starts at 1 so that the 0 checked below must come from CreateWindow.
    nws::Hwnd made = 1;
    std::thread t2([&] { made = nws::CreateWindow(p); });   // a top-level window: main thread only
    t2.join();
    EXPECT_EQ(made, 0u);
}
#endif

TEST_F(nwsLoopTest, HeadlessDialogsNeverWait) {
    struct Queue : nws::AnswerSource {
        std::vector<nws::Answer> answers;
        std::optional<nws::Answer> Next(const char*, const char*) override {
            if (answers.empty()) return std::nullopt;
            nws::Answer a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
    } source;
    EXPECT_EQ(nws::MessageBox(0, "text", "caption", 2, "key"), 2);   // no answer: the escape result
    nws::Answer ok;
    ok.button = 1;
    source.answers.push_back(ok);
    nws::SetAnswerSource(&source);
    EXPECT_EQ(nws::MessageBox(0, "text", "caption", 2, "key"), 1);
    bool no_wait = false;
    // The message box used up the only answer, so the source is empty. The flag tells the caller
    // not to wait for a real dialog either.
    EXPECT_FALSE(nws::AskAnswer("panel", "open", &no_wait).has_value());
    EXPECT_TRUE(no_wait);
    // The source is a local object; its address must not stay set after the test returns.
    nws::SetAnswerSource(nullptr);
}

TEST_F(nwsLoopTest, BackendFromArguments) {
    struct Case { std::vector<const char*> args; nws::BackendKind kind; };
    // The variable decides when no argument does, so a value from outside would spoil the kAuto
    // case.
    unsetenv("CORVANE_BACKEND");
    const Case cases[] = {
        {{"prog", "--backend=headless"}, nws::BackendKind::kHeadless},
        {{"prog", "--backend", "x11"}, nws::BackendKind::kX11},
        {{"prog", "--other"}, nws::BackendKind::kAuto},
    };
    for (const Case& c : cases) EXPECT_EQ(nws::BackendFromArgs(int(c.args.size()), c.args.data()), c.kind);
    setenv("CORVANE_BACKEND", "headless", 1);
    const char* none[] = {"prog"};
    EXPECT_EQ(nws::BackendFromArgs(1, none), nws::BackendKind::kHeadless);
    unsetenv("CORVANE_BACKEND");
}
