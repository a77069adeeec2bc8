/*
 * Sends time records to registered watchers, and drives them from a thread that ticks at a fixed
 * rate. StartTicking launches the thread, whose loop in run builds one record per tick, passes it
 * to ProduceTime and sleeps until the tick's deadline on the time source. Counters and times
 * shared with other threads are atomics, while the watcher list is guarded by lock_. A clock must
 * be stopped with StopTicking before it can be started again.
 */
#include "foClock.h"

#include <cmath>

#include "foClockWatcher.h"
#include "foTimeSource.h"
#include "yCritical.h"
#include "yIDGenerator.h"
#include "yThread.h"
#include "yTrace.h"

// ---- foClock

foClock::foClock()
    : watchers_(nullptr), lock_(yCritical::Factory(1)), clock_id_(uint32_t(yIDGenerator::Generate('c'))) {}

foClock::~foClock() { delete lock_; }

void foClock::ProduceTime(const fo_time_rec& record, bool deferred) {
    yAutoCritical hold(lock_);
    // By index: a non-deferred handler may remove a watcher (this thread holds the lock again).
    for (long i = 0;; ++i) {
        foClockWatcher* watcher = watchers_.Index(i);
        if (!watcher) break;
        watcher->SignalTime(record, deferred);
    }
}

// The plain clock has no time to give: it zeroes the main fields, fills in its id and returns -1.
long foClock::GetTime(fo_time_rec& out) {
    out.time_us = 0;
    out.media_time = 0;
    out.tick_count = 0;
    out.clock_id = clock_id_;
    return -1;
}

long foClock::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, XID()) || CompareInterfaceName(interface_name, xIUnknown::XID()))
        return GetInterface(this, out);
    return xCUnknown::Concrete_QueryInterface(interface_name, out);
}

long foClock::GetTickRate() { return 0; }

void foClock::AddWatcher(foClockWatcher* watcher) {
    if (!watcher) return;
    yAutoCritical hold(lock_);
    // A watcher added twice is listed once, so it gets one signal per tick.
    if (!watchers_.Has(watcher)) watchers_.Append(watcher);
}

void foClock::RemoveWatcher(foClockWatcher* watcher) {
    // ProduceTime holds this lock for its whole round, so a removal from another thread waits for
    // the round to end.
    yAutoCritical hold(lock_);
    watchers_.Remove(watcher);
}

long foClock::WatcherCount() {
    yAutoCritical hold(lock_);
    return watchers_.Count();
}

// ---- foSystemClock

namespace {
// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int64_t round_half_up(double value) { return int64_t(std::floor(value + 0.5)); }
}  // namespace

class foSystemClock::Ticker : public yThreadMain {
public:
    explicit Ticker(foSystemClock* clock) : clock_(clock) {}
    long Main(long, const char**) override { return clock_->run(); }

private:
    foSystemClock* clock_;
};

bool foSystemClock::IsValidRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// A refused rate leaves the period at 0, which StartTicking rejects. int_rate_ drops the fraction,
// so 29.97 gives 29.
foSystemClock::foSystemClock(double rate)
    : ticker_(new Ticker(this)), int_rate_(IsValidRate(rate) && rate < 2147483647.0 ? long(rate) : 0),
      period_(IsValidRate(rate) ? 1000000.0 / rate : 0.0), warp_skip_(IsValidRate(rate) ? 1000000.0 / rate : 0.0),
      rate_(IsValidRate(rate) ? rate : 0.0) {
    if (!IsValidRate(rate)) yTraceNote("foSystemClock::foSystemClock -- rate %g refused\n", rate);
}

foSystemClock::~foSystemClock() {
    // The thread runs through ticker_, so it must have ended before ticker_ is deleted.
    StopTicking();
    delete ticker_;
}

long foSystemClock::Create(double rate, foSystemClock** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!IsValidRate(rate)) {
        yTraceNote("foSystemClock::Create -- rate %g refused\n", rate);
        return -22;
    }
    *out = new foSystemClock(rate);
    return 0;
}

// The source is not owned. Set it while the clock is stopped: run keeps the one it started with,
// and StopTicking must wake that same one.
void foSystemClock::SetTimeSource(foTimeSource* source) { source_ = source; }

long foSystemClock::StartTicking(int64_t start_media_time, const char* name, char priority) {
    if (!IsValidRate(rate_.load()) || !(period_.load() > 0.0)) {
        yTraceNote("foSystemClock::StartTicking -- no valid rate\n");
        return -22;
    }
    if (thread_) {
        yTraceNote("foSystemClock::StartTicking -- already ticking\n");
        return -1;
    }
    start_media_time_ = start_media_time;
    // Set before the thread exists, because run leaves its loop as soon as it reads false.
    running_.store(true);
    thread_ = yThread::Factory(name && *name ? name : "system clock", ticker_, yThread::kWaitForStart,
                               priority == 0 ? 4 : priority);
    if (!thread_) {
        running_.store(false);
        yTraceNote("foSystemClock::StartTicking -- thread not started\n");
        return -1;
    }
    return 0;
}

void foSystemClock::StopTicking() {
    if (!thread_) return;
    // The flag is cleared before Wake so that a woken sleeper finds it false and the loop ends.
    running_.store(false);
    (source_ ? source_ : foTimeSource::Monotonic())->Wake();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
}

long foSystemClock::ChangeRate(double rate) {
    if (!IsValidRate(rate)) {
        yTraceNote("foSystemClock::ChangeRate -- rate %g refused\n", rate);
        return -22;
    }
    period_.store(1000000.0 / rate);
    rate_.store(rate);
    return 0;
}

void foSystemClock::RewindMediaTime(int64_t time) {
    // If this lands between the ticker's read of the media time and its addition, the next tick
    // shows time plus one period. StartTicking sets the media time anew.
    media_time_.store(double(time));
    warped_time_.store(double(time));
}

long foSystemClock::GetTime(fo_time_rec& out) {
    // Between ticks the media time and tick count are already those of the coming tick: after tick
    // 1, tick_count is 2. Each field is loaded separately, so a call during a tick can mix old and
    // new values.
    if (!running_.load()) return -1;
    out.time_us = last_wake_.load();
    out.media_time = round_half_up(media_time_.load());
    out.tick_count = next_tick_.load();
    out.scheduled_us = last_scheduled_.load();
    out.clock_id = ClockID();
    out.warped_time = warped_time_.load();
    return 0;
}

// One run of the ticker thread. Deadline of tick n is t0 + (n - 1) periods, truncated, never the
// previous wake plus a period, so a late wake does not shift later ticks. The offset is the tick
// number times the period rather than a running sum, which would drift below whole microseconds
// (3 x 33,333.33 summed truncates to 99,999). Allocates nothing.
long foSystemClock::run() {
    foTimeSource* source = source_ ? source_ : foTimeSource::Monotonic();
    // Read once per run, since deadlines are counted from t0 and a new period midway would move
    // them all. ChangeRate therefore affects the spacing only from the next start.
    const double period = period_.load();
    const int64_t period_int = int64_t(period);
    next_tick_.store(1);
    media_time_.store(double(start_media_time_));
    int64_t emitted = 0;
    const int64_t t0 = source->Now();
    int64_t last_deadline = t0;
    // Paused before the first tick: the start media time is repeated.
    int64_t media_shown = start_media_time_;

    fo_time_rec record;
    while (running_.load()) {
        last_wake_.store(source->Now());
        last_scheduled_.store(last_deadline);
        // Records go out ahead of their deadline. At rate 30, tick 3 has emitted = 2 and deadline
        // t0 + 66,666, but is produced after the sleep until t0 + 33,333, which is its
        // scheduled_us; its time_us is t0 + 66,666 - 4 x 33,333 = t0 - 66,666.
        const int64_t deadline = t0 + int64_t(double(emitted) * period);
        if (!running_.load()) break;

        // While not advancing, only the shown value stands still; media_time_ keeps growing. At
        // rate 25 from 0, with ticks 2 and 3 paused, the ticks show 0, 0, 0 and then 120,000.
        if (advancing_.load()) media_shown = round_half_up(media_time_.load());
        record.time_us = deadline - 4 * period_int;
        record.media_time = media_shown;
        record.tick_count = next_tick_.load();
        record.scheduled_us = last_deadline;
        record.clock_id = ClockID();
        record.warped_time = warped_time_.load();
        record.kind = 6;
        ProduceTime(record, true);

        media_time_.fetch_add(period);
        next_tick_.fetch_add(1);
        ++emitted;
        warped_time_.fetch_add(warp_skip_.load());

        last_deadline = deadline;
        // Returns at once for a deadline already passed, so a late thread sends the overdue ticks
        // back to back until it catches up; none is dropped.
        source->SleepUntil(deadline, &running_);
    }
    return 0;
}

// ---- foClockFactory

long foClockFactory::DisplayClock(double rate, foSystemClock** out) {
    if (!out) return -22;
    *out = nullptr;
    foSystemClock* clock = nullptr;
    long result = foSystemClock::Create(rate, &clock);
    if (result != 0) return result;
    result = clock->StartTicking(0, "display clock", 1);
    if (result != 0) {
        // The new clock's only reference is dropped here, and the caller's pointer stays null.
        clock->Release();
        return result;
    }
    *out = clock;
    return 0;
}

// Null when the rate is refused or the thread does not start; otherwise the clock is already
// ticking and the caller releases it.
foSystemClock* foClockFactory::DisplayClock(double rate) {
    foSystemClock* clock = nullptr;
    DisplayClock(rate, &clock);
    return clock;
}
