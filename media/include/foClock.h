// Clocks: a clock keeps a list of watchers and hands every tick record to each of them.
// foSystemClock ticks at a fixed rate on a thread of its own, with deadlines computed from the
// start of its run so that it does not drift.
//
// Locks: the clock's own recursive lock guards the watcher list and is held while the watchers
// are signalled; a watcher takes its own lock inside it (clock, then watcher). The ticker's
// settings (rate, warp skip, media-advancing flag, rewinds) are atomics written by the
// controlling thread and read by the ticker at each tick.
#pragma once
#include <atomic>
#include <cstdint>

#include "xIUnknown.h"
#include "yList.h"

class foClockWatcher;
class foTimeSource;
class yCritical;
class yThread;

// The tick record that clocks hand to their watchers.
struct fo_time_rec {
    int64_t time_us = 0;      // the tick's time on the microsecond clock
    int64_t media_time = 0;   // the clock's media time in microseconds, rounded half up
    int64_t tick_count = 0;   // the tick's number in the current run, from 1
    int64_t scheduled_us = 0; // the deadline for which the clock thread woke to emit this tick
    uint32_t clock_id = 0;    // the emitting clock
    double warped_time = 0.0; // see foSystemClock::WarpTimeSkip
    int32_t kind = 0;         // 6 in every record of foSystemClock
};

// An interface object: made with a count of 1, deleted by the last Release; answers "foClock"
// and "xIUnknown".
class foClock : public xIUnknown, public xCUnknown {
public:
    foClock();
    ~foClock() override;
    foClock(const foClock&) = delete;
    foClock& operator=(const foClock&) = delete;

    static const char* XID() { return "foClock"; }
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    // Under the clock lock, SignalTime(record, deferred) on every watcher in list order. The
    // ticker's path: allocates nothing. A non-deferred tick runs its handlers here, under the lock.
    virtual void ProduceTime(const fo_time_rec& record, bool deferred);
    // The base: zero times, its id, -1.
    virtual long GetTime(fo_time_rec& out);
    // 0 (foSystemClock too; its integer rate is GetIntTickRate).
    virtual long GetTickRate();

    uint32_t ClockID() const { return clock_id_; }
    // Appends the watcher unless it is listed already.
    void AddWatcher(foClockWatcher* watcher);
    // Removes its first occurrence; once this returns the watcher gets no further tick.
    void RemoveWatcher(foClockWatcher* watcher);
    long WatcherCount();

private:
    yList<foClockWatcher*> watchers_;
    yCritical* lock_;
    uint32_t clock_id_;
};

// A free-running clock at a fixed rate (ticks a second). A rate that is not a finite number above
// 0 is refused with -22 (by Create, ChangeRate, StartTicking of a clock constructed with one).
class foSystemClock : public foClock {
public:
    explicit foSystemClock(double rate);
    ~foSystemClock() override;

    // A new clock, or -22 (null) for a rate that is not above 0.
    static long Create(double rate, foSystemClock** out);
    static bool IsValidRate(double rate);

    // The time source of the next run (null: the monotonic clock). Not owned; set while idle.
    void SetTimeSource(foTimeSource* source);

    // Starts the ticker thread (name default "system clock", priority 0 meaning 4) and waits until
    // it runs. 0; -22 when the clock's rate is not valid; -1 when it already ticks or the thread
    // cannot be started.
    virtual long StartTicking(int64_t start_media_time, const char* name = nullptr, char priority = 0);
    // Clears the running flag and waits for the thread to end.
    virtual void StopTicking();
    bool IsTicking() const { return running_.load(); }

    // Rate and period for the next run; GetRate changes at once. -22 (nothing changed) for a rate
    // not above 0.
    virtual long ChangeRate(double rate);
    virtual double GetRate() const { return rate_.load(); }
    // Added to the warped time at every tick from the next one on.
    virtual void WarpTimeSkip(double skip) { warp_skip_.store(skip); }
    virtual double CurrentWarpSkipTime() const { return warp_skip_.load(); }
    // Further ticks repeat the last media time; GetTime keeps reporting the advancing one.
    virtual void PauseMediaTime() { advancing_.store(false); }
    void Debug_ToggleMediaTimeAdvancing() { advancing_.store(!advancing_.load()); }
    // Sets the media time and the warped time.
    virtual void RewindMediaTime(int64_t time);
    virtual void RewindWarpedTime(double value) { warped_time_.store(value); }

    // -1 when not ticking; else the last wake, the current media time (rounded half up), the
    // number the next tick will carry, the last scheduled deadline, the id and the warped time
    // (kind left as it was); 0.
    long GetTime(fo_time_rec& out) override;

protected:
    long GetIntTickRate() const { return int_rate_; }

private:
    class Ticker;
    friend class Ticker;
    long run();

    Ticker* ticker_;
    yThread* thread_ = nullptr;
    foTimeSource* source_ = nullptr;
    long int_rate_;

    std::atomic<bool> running_{false};
    std::atomic<double> period_;
    std::atomic<double> warp_skip_;
    std::atomic<double> rate_;
    int64_t start_media_time_ = 0;
    std::atomic<bool> advancing_{true};
    std::atomic<int64_t> last_wake_{0};
    std::atomic<int64_t> last_scheduled_{0};
    std::atomic<double> media_time_{0.0};
    std::atomic<int64_t> next_tick_{0};
    std::atomic<double> warped_time_{0.0};
};

class foClockFactory {
public:
    // A new clock at rate, started at once (start 0, "display clock", priority 1); null for a rate
    // not above 0 or a thread that cannot start.
    static foSystemClock* DisplayClock(double rate);
    // The same with the reason: 0, -22 for the rate, -1 for the thread.
    static long DisplayClock(double rate, foSystemClock** out);
    static bool SupportsRefreshRateClock() { return false; }
};
