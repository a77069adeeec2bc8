#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "yThread.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A body that runs a function and reports its own destruction.
class Body : public yThreadMain {
public:
    Body(std::function<long()> run, std::atomic<bool>* deleted = nullptr) : run_(std::move(run)), deleted_(deleted) {}
    ~Body() override {
        if (deleted_) *deleted_ = true;
    }
    long Main(long argc, const char** argv) override {
        EXPECT_EQ(argc, 0);
        EXPECT_EQ(argv, nullptr);
        return run_();
    }

private:
    std::function<long()> run_;
    std::atomic<bool>* deleted_;
};

class CountedTLS : public yThreadTLS {
public:
    explicit CountedTLS(std::atomic<int>* deaths) : deaths_(deaths) {}
    ~CountedTLS() override { ++*deaths_; }

private:
    std::atomic<int>* deaths_;
};

long array_slot() {
    static long slot = yThread::TLS_ReserveInt32ArraySlot();
    return slot;
}
long class_slot() {
    static long slot = yThread::TLS_ReserveClassSlot();
    return slot;
}

// Whether this process may give a thread a real-time policy (root, CAP_SYS_NICE or RLIMIT_RTPRIO).
bool realtime_allowed() {
    bool allowed = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 1;
        allowed = sched_setscheduler(0, SCHED_RR, &p) == 0;
    }).join();
    return allowed;
}

// The calling thread's policy (with its reset-on-fork flag) and real-time priority.
std::pair<int, int> own_policy() {
    sched_param p{};
    sched_getparam(0, &p);
    return {sched_getscheduler(0), p.sched_priority};
}

std::string comm_of(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A thread body that keeps its core busy for up to 3 s, and notes when it finds itself back at the
// normal policy (milliseconds after it started).
std::function<long()> spin_until_normal(std::atomic<long>& taken_back_ms) {
    return [&taken_back_ms] {
        const auto start = Clock::now();
        while (elapsed_ms(start) < 3000)
            if (own_policy().first == SCHED_OTHER) {
                taken_back_ms = elapsed_ms(start);
                break;
            }
        return 0L;
    };
}

}  // namespace

TEST(yThreadTest, FactoryRunsBodyAndWaitForExitGivesItsResult) {
    std::atomic<long> seen_tid{0};
    Body body([&] {
        seen_tid = yThread::CurrentThreadID();
        return 42L;
    });
    yThread* t = yThread::Factory("result", &body, 0, 4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->WaitForExit(), 42);
    EXPECT_EQ(t->WaitForExit(), 42);
    EXPECT_EQ(t->ThreadID(), seen_tid.load());
    EXPECT_NE(t->ThreadID(), yThread::CurrentThreadID());
    delete t;
}

TEST(yThreadTest, WaitForStartReturnsOnlyOnceTheThreadRuns) {
    std::atomic<bool> release{false};
    Body body([&] {
        while (!release) std::this_thread::yield();
        return 0L;
    });
    yThread* t = yThread::Factory("starter", &body, yThread::kWaitForStart, 4);
    ASSERT_NE(t, nullptr);
    // The thread has signalled: its name is set and its id known before it reaches Main.
    EXPECT_EQ(comm_of(t->ThreadID()), "starter");
    // The name shows in the task list, cut to 15 bytes.
    yThread* named = yThread::Factory("a very long thread name", new Body([&] {
                                          while (!release) std::this_thread::yield();
                                          return 0L;
                                      }),
                                      yThread::kWaitForStart | yThread::kDeleteMain, 4);
    EXPECT_EQ(comm_of(t->ThreadID()), "starter");
    EXPECT_EQ(comm_of(named->ThreadID()), "a very long thr");
    release = true;
    t->WaitForExit();
    named->WaitForExit();
    delete t;
    delete named;
}

TEST(yThreadTest, DeleteFlagsFreeBodyAndThreadOnTheThread) {
    std::atomic<bool> body_deleted{false};
    std::atomic<int> deaths{0};
    yThread* t = yThread::Factory("self", new Body([&] {
                                      yThread::TLS_SetClass(class_slot(), new CountedTLS(&deaths));
                                      return 0L;
                                  }, &body_deleted),
                                  yThread::kDeleteMain | yThread::kDeleteSelf, 4);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 5000 && !body_deleted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(body_deleted);
    EXPECT_EQ(deaths, 1);
}

TEST(yThreadTest, PrioritiesAreBestEffort) {
    // 1 needs a privilege the tests may lack; Factory still starts the thread. 0 and 7 are normal.
    // 1 to 3 also run round-robin (real-time priorities 3 to 1) where the process may, and a thread
    // that one of them starts runs at the normal policy.
    struct Case {
        char priority;
        int nice;      // expected when the process may set it
        int realtime;  // expected real-time priority when the process may set one; 0: normal policy
    };
    const Case cases[] = {{0, 0, 0}, {7, 0, 0}, {4, 0, 0}, {6, 10, 0}, {5, 5, 0}, {1, -15, 3}, {2, -10, 2}, {3, -5, 1}};
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    const bool realtime = realtime_allowed();
    for (const Case& c : cases) {
        std::atomic<int> nice{-100};
        std::pair<int, int> policy, child;
        Body body([&] {
            nice = getpriority(PRIO_PROCESS, 0);
            policy = own_policy();
            std::thread([&] { child = own_policy(); }).join();
            return 0L;
        });
        yThread* t = yThread::Factory("prio", &body, 0, c.priority);
        ASSERT_NE(t, nullptr) << int(c.priority);
        t->WaitForExit();
        delete t;
        if (c.nice >= own) EXPECT_EQ(nice, c.nice) << int(c.priority);
        else EXPECT_LE(nice, own) << int(c.priority);
        const bool rt = realtime && c.realtime;
        EXPECT_EQ(rt ? (SCHED_RR | SCHED_RESET_ON_FORK) : SCHED_OTHER, policy.first) << int(c.priority);
        EXPECT_EQ(rt ? c.realtime : 0, policy.second) << int(c.priority);
        EXPECT_EQ(SCHED_OTHER, child.first) << int(c.priority);
    }
}

// A real-time thread that keeps its core busy goes back to the normal policy within a second; one
// that mostly sleeps keeps its policy.
TEST(yThreadTest, ARealtimeThreadThatKeepsACoreBusyIsTakenBack) {
    if (!realtime_allowed()) GTEST_SKIP() << "this process may not use a real-time policy";
    std::atomic<bool> stop{false};
    std::atomic<int> sleeper_policy{-1};
    Body sleeper([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sleeper_policy = own_policy().first;
        return 0L;
    });
    std::atomic<long> taken_back_ms{-1};
    Body spinner(spin_until_normal(taken_back_ms));
    yThread* s = yThread::Factory("rt sleeper", &sleeper, yThread::kWaitForStart, 1);
    ASSERT_NE(s, nullptr);
    yThread* t = yThread::Factory("rt spinner", &spinner, 0, 1);
    ASSERT_NE(t, nullptr);
    t->WaitForExit();
    delete t;
    stop = true;
    s->WaitForExit();
    delete s;
    EXPECT_GE(taken_back_ms, 0) << "still real-time after 3 s of a busy core";
    EXPECT_LE(taken_back_ms, 1000);
    EXPECT_EQ(SCHED_RR | SCHED_RESET_ON_FORK, sleeper_policy);
}

// The watch is not kept from running by the thread it is to take back: with every thread on one
// core (the watch starts on its starter's core), a busy real-time thread there goes back within
// two of its windows, not when the kernel's real-time throttling finally lets a normal thread run.
TEST(yThreadTest, ARealtimeThreadOnTheWatchsOwnCoreIsTakenBack) {
    if (!realtime_allowed()) GTEST_SKIP() << "this process may not use a real-time policy";
    cpu_set_t before, one;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    std::atomic<long> taken_back_ms{-1};
    Body spinner(spin_until_normal(taken_back_ms));
    yThread* t = yThread::Factory("rt spinner", &spinner, 0, 1);
    sched_setaffinity(0, sizeof before, &before);
    ASSERT_NE(t, nullptr);
    t->WaitForExit();
    delete t;
    EXPECT_GE(taken_back_ms, 0) << "still real-time after 3 s of a busy core";
    EXPECT_LE(taken_back_ms, 750);
}

TEST(yThreadTest, MainThreadIsKnown) {
    yThread::OSThreadInit();
    EXPECT_TRUE(yThread::IsCurrentThreadMain());
    bool other = true;
    std::thread([&] { other = yThread::IsCurrentThreadMain(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(yThread::CurrentThreadID(), gettid());
}

TEST(yThreadTest, MicroSleepInWholeMilliseconds) {
    // Below 1000 us only yields (no upper bound is checked: a loaded machine may delay a yield);
    // from 1000 us on the sleep lasts at least the whole milliseconds asked for.
    yThread::MicroSleep(999);
    auto start = Clock::now();
    yThread::MicroSleep(2500);
    EXPECT_GE(elapsed_ms(start), 2);
}

TEST(yThreadTest, MicroSleepUntilReachesTheDeadline) {
    auto start = Clock::now();
    yThread::MicroSleepUntil(yThread::MicroClock() - 60000000);
    // A deadline a minute past returns at once; one taken for a wait would sleep a minute (or for
    // ever). The bound lies far from both.
    EXPECT_LT(elapsed_ms(start), 30000);
    const int64_t deadline = yThread::MicroClock() + 15300;
    yThread::MicroSleepUntil(deadline);
    EXPECT_GE(yThread::MicroClock(), deadline);
}

TEST(yThreadTest, Int32ArrayGrowsToTwiceWantedAndKeepsEntries) {
    std::thread([] {
        const long slot = array_slot();
        ASSERT_GE(slot, 0);
        int32_t* a = nullptr;
        long n = 0;
        ASSERT_EQ(yThread::TLS_GetInt32Array(slot, &a, &n, 3), 0);
        ASSERT_EQ(n, 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], 0);
        for (int i = 0; i < 6; ++i) a[i] = i + 1;
        int32_t* same = nullptr;
        ASSERT_EQ(yThread::TLS_GetInt32Array(slot, &same, &n, 5), 0);
        EXPECT_EQ(same, a);
        EXPECT_EQ(n, 6);
        ASSERT_EQ(yThread::TLS_GetInt32Array(slot, &a, &n, 7), 0);
        ASSERT_EQ(n, 14);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], i + 1);
        for (int i = 6; i < 14; ++i) EXPECT_EQ(a[i], 0);
    }).join();
}

TEST(yThreadTest, SlotKindsAndBadSlotsAreRefused) {
    int32_t* a = reinterpret_cast<int32_t*>(1);
    long n = 5;
    EXPECT_EQ(yThread::TLS_GetInt32Array(-1, &a, &n, 1), -1);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(yThread::TLS_GetInt32Array(class_slot(), &a, &n, 1), -1);
    EXPECT_EQ(yThread::TLS_GetClass(array_slot()), nullptr);
    EXPECT_EQ(yThread::TLS_GetClass(-1), nullptr);
    EXPECT_EQ(yThread::TLS_GetClass(31), nullptr);
    std::atomic<int> deaths{0};
    EXPECT_EQ(yThread::TLS_SetClass(31, new CountedTLS(&deaths)), -1);
    EXPECT_EQ(deaths, 1);  // the slot takes the object even when it refuses it
}

TEST(yThreadTest, SecondSetClassIsDeletedAndFirstStays) {
    std::atomic<int> deaths{0};
    std::thread([&] {
        auto* first = new CountedTLS(&deaths);
        EXPECT_EQ(yThread::TLS_SetClass(class_slot(), first), 0);
        EXPECT_EQ(yThread::TLS_SetClass(class_slot(), new CountedTLS(&deaths)), -1);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(yThread::TLS_GetClass(class_slot()), first);
    }).join();
    EXPECT_EQ(deaths, 2);  // the first went with its thread
}

// Threads from Factory release their data in TLS_ThreadEnd, other threads at exit; either way
// the next thread starts with empty slots.
TEST(yThreadTest, ThreadEndReleasesDataOfAnyThread) {
    std::atomic<int> deaths{0};
    auto fill = [&] {
        EXPECT_EQ(yThread::TLS_GetClass(class_slot()), nullptr);
        int32_t* a = nullptr;
        long n = 0;
        yThread::TLS_GetInt32Array(array_slot(), &a, &n, 1);
        EXPECT_EQ(a[0], 0);
        a[0] = 99;
        yThread::TLS_SetClass(class_slot(), new CountedTLS(&deaths));
        return 0L;
    };
    Body body(fill);
    for (int i = 0; i < 3; ++i) {
        yThread* t = yThread::Factory("tls", &body, 0, 4);
        t->WaitForExit();
        delete t;
        std::thread(fill).join();
    }
    EXPECT_EQ(deaths, 6);
    // The calling thread's own data, as at shut-down.
    yThread::TLS_SetClass(class_slot(), new CountedTLS(&deaths));
    yThread::TLS_ThreadEnd();
    EXPECT_EQ(deaths, 7);
    EXPECT_EQ(yThread::TLS_GetClass(class_slot()), nullptr);
}

TEST(yThreadTest, ThirtySecondReservationFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            long last = 0;
            int got = 0;
            while ((last = yThread::TLS_ReserveClassSlot()) >= 0) ++got;
            // Whatever was reserved before, the table holds 31 and refuses the next.
            std::exit(last == -1 && yThread::TLS_ReserveInt32ArraySlot() == -1 && got <= 31 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
