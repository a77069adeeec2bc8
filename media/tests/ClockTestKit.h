// Test helpers for clocks: a system clock that records every tick it emits (on its own thread,
// before the watchers see it) and a watcher that records what it is handed.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foClock.h"
#include "foClockWatcher.h"

class RecordingClock : public foSystemClock {
public:
    using foSystemClock::foSystemClock;
    ~RecordingClock() override { StopTicking(); }

    void ProduceTime(const fo_time_rec& record, bool deferred) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ticks_.push_back(record);
        }
        changed_.notify_all();
        foSystemClock::ProduceTime(record, deferred);
    }
    std::vector<fo_time_rec> Ticks() {
        std::lock_guard<std::mutex> hold(mutex_);
        return ticks_;
    }
    // Waits (real time, bounded) until count ticks were emitted.
    bool WaitForTicks(size_t count, long timeout_ms = 5000) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return ticks_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fo_time_rec> ticks_;
};

// Records the tick counts it is handed. With hold_first, the first Tick blocks until Release().
class RecordingWatcher : public foClockWatcher {
public:
    explicit RecordingWatcher(bool hold_first = false) : hold_first_(hold_first) {}
    ~RecordingWatcher() override {
        Release();
        Stop();
    }

    void Tick(const fo_time_rec& record) override {
        std::unique_lock<std::mutex> hold(mutex_);
        counts_.push_back(record.tick_count);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        if (hold_first_ && counts_.size() == 1) changed_.wait(hold, [&] { return released_; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool WaitFor(size_t count, long timeout_ms = 5000) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return counts_.size() >= count; });
    }
    // Waits until the tick numbered n (or a later one) was delivered.
    bool WaitForTick(int64_t n, long timeout_ms = 5000) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                 [&] { return !counts_.empty() && counts_.back() >= n; });
    }
    std::vector<int64_t> Counts() {
        std::lock_guard<std::mutex> hold(mutex_);
        return counts_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> hold(mutex_);
        return threads_;
    }

private:
    bool hold_first_;
    bool released_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int64_t> counts_;
    std::vector<std::thread::id> threads_;
};
