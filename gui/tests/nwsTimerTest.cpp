/*
 * Checks window timers and thread timers against a virtual clock, so time passes only in
 * AdvanceClock and the counts are exact. Window timers are judged by the kMsgTimer messages logged
 * for the window, thread timers by a counter their callback raises.
 */
#include "NwsTestWindow.h"

using namespace nwstest;

class nwsTimerTest : public Headless {};

TEST_F(nwsTimerTest, ATimerFiresOncePerDeadlineUnderTheVirtualClock) {
    nws::Hwnd top = Top();
    nws::SetTimer(top, 'urvT', 10);
    nws::test::AdvanceClock(9);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 0);
    nws::test::AdvanceClock(1);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 1);
    // The timer repeats: it fired at 10, and the move to 110 passes the deadlines 20, 30 and so on
    // up to 110, ten more, each with its own message.
    nws::test::AdvanceClock(100);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 11);
}

TEST_F(nwsTimerTest, SettingAnIdAgainReplacesItAndKillStopsIt) {
    nws::Hwnd top = Top();
    nws::SetTimer(top, 1, 1000);
    nws::SetTimer(top, 1, 10);
    nws::test::AdvanceClock(10);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 1);
    EXPECT_EQ(nws::KillTimer(top, 1), 0);
    nws::test::AdvanceClock(100);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 1);
    EXPECT_EQ(nws::KillTimer(top, 1), -1);
}

TEST_F(nwsTimerTest, AOneShotKilledInItsOwnProcedureFiresOnce) {
    nws::Hwnd top = Top();
    Hook() = [&](nws::Hwnd h, uint32_t msg, uintptr_t w, intptr_t, intptr_t*) {
        if (msg == nws::kMsgTimer && w == 'urvO') nws::KillTimer(h, 'urvO');
        return false;
    };
    nws::SetTimer(top, 'urvO', 5);
    // Without the kill in the hook this step would pass twenty deadlines.
    nws::test::AdvanceClock(100);
    EXPECT_EQ(Count(top, nws::kMsgTimer), 1);
}

TEST_F(nwsTimerTest, ThreadTimersRunTheirCallbackOnTheMainThread) {
    static int calls;
    calls = 0;
    uint32_t id = nws::SetThreadTimer(20, [](uint32_t, void* user) {
        ++calls;
        EXPECT_TRUE(nws::IsMainThread());
        EXPECT_EQ(user, &calls);
    }, &calls);
    ASSERT_NE(id, 0u);
    // 45 passes the deadlines 20 and 40 but not 60.
    nws::test::AdvanceClock(45);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(nws::KillThreadTimer(id), 0);
    nws::test::AdvanceClock(100);
    EXPECT_EQ(calls, 2);
}
