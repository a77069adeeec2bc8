/*
 * Gives the time and sleeps until a deadline, either by the system's running clock or by one that
 * is moved by hand. With the manual source, one thread sleeps in SleepUntil while another calls
 * WaitForSleeper to learn its deadline and then AdvanceTo to reach it; one mutex and one condition
 * variable serve both sides.
 */
#include "foTimeSource.h"

#include <chrono>

#include "yThread.h"

namespace {
class MonotonicSource : public foTimeSource {
public:
    int64_t Now() override { return yThread::MicroClock(); }
    void SleepUntil(int64_t deadline, const std::atomic<bool>*) override { yThread::MicroSleepUntil(deadline); }
};
}  // namespace

foTimeSource* foTimeSource::Monotonic() {
    static MonotonicSource source;
    return &source;
}

int64_t foManualTimeSource::Now() {
    std::lock_guard<std::mutex> hold(mutex_);
    return now_;
}

void foManualTimeSource::SleepUntil(int64_t deadline, const std::atomic<bool>* keep_going) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (now_ >= deadline) return;
    sleeping_ = true;
    deadline_ = deadline;
    changed_.notify_all();
    // Clearing keep_going does not end the wait by itself: the predicate is sure to be looked at
    // again only after a notification, so Wake must follow.
    changed_.wait(hold, [&] { return now_ >= deadline || (keep_going && !keep_going->load()); });
    sleeping_ = false;
    changed_.notify_all();
}

void foManualTimeSource::Wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    changed_.notify_all();
}

void foManualTimeSource::AdvanceTo(int64_t time) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (time <= now_) return;
    now_ = time;
    // A sleeper whose deadline is reached no longer counts as sleeping, even before it runs.
    if (sleeping_ && now_ >= deadline_) sleeping_ = false;
    changed_.notify_all();
}

int64_t foManualTimeSource::WaitForSleeper(long timeout_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return sleeping_; })) return -1;
    return deadline_;
}
