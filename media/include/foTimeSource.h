// The time a system clock ticks on: the monotonic microsecond clock in the program, a manual
// clock in tests so that tickers run on virtual time.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class foTimeSource {
public:
    virtual ~foTimeSource() = default;
    // Microseconds; never goes back.
    virtual int64_t Now() = 0;
    // Sleeps until Now() reaches deadline (at once when it already has). May return early once
    // *keep_going is false and Wake was called.
    virtual void SleepUntil(int64_t deadline, const std::atomic<bool>* keep_going) = 0;
    // Called after the sleeper's keep_going flag was cleared.
    virtual void Wake() {}

    // The process-wide monotonic source: yThread::MicroClock and an absolute-deadline sleep
    // (clock_nanosleep) through yThread::MicroSleepUntil. A stop waits out the current sleep,
    // at most one period.
    static foTimeSource* Monotonic();
};

// Virtual time moved by hand; thread-safe. A sleeper blocks until AdvanceTo reaches its deadline.
class foManualTimeSource : public foTimeSource {
public:
    explicit foManualTimeSource(int64_t start = 0) : now_(start) {}

    int64_t Now() override;
    void SleepUntil(int64_t deadline, const std::atomic<bool>* keep_going) override;
    void Wake() override;

    // Moves the time forward (never back) and wakes the sleepers it reaches.
    void AdvanceTo(int64_t time);
    // Waits (up to timeout_ms of real time) until a thread sleeps here and gives its deadline;
    // -1 on time-out. A sleeper counts from the moment it blocks until time reaches its deadline.
    int64_t WaitForSleeper(long timeout_ms = 5000);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t now_;
    bool sleeping_ = false;
    int64_t deadline_ = 0;
};
