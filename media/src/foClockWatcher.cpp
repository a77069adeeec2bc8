/*
 * Hands clock ticks to Tick(), either at once on the caller's thread or later on a thread that
 * Start() creates. For deferred ticks SignalTime() fills a small mailbox under lock_ and signals;
 * Main() takes one record out under the same lock and calls Tick() after releasing it. Sequence
 * numbers tell Main() which record is new. Stop() has to end the thread before the signal and the
 * lock are deleted.
 */
#include "foClockWatcher.h"

#include "yCritical.h"
#include "ySignal.h"
#include "yTrace.h"

foClockWatcher::foClockWatcher() : signal_(ySignal::Factory()), lock_(yCritical::Factory(1)) {}

foClockWatcher::~foClockWatcher() {
    Stop();
    delete signal_;
    delete lock_;
}

long foClockWatcher::Start(char priority, const char* name, bool multiple_ticks) {
    if (thread_ || !signal_ || !lock_) {
        yTraceNote("foClockWatcher::Start -- already running or not made\n");
        return -1;
    }
    {
        yAutoCritical hold(lock_);
        multiple_ = multiple_ticks;
        // -1 marks a slot as empty and equals Main()'s first delivered value, so a record left
        // from an earlier run is not delivered.
        seq_a_ = -1;
        seq_b_ = -1;
    }
    // Set before the thread exists, because Main() leaves at once when it reads false.
    running_.store(true);
    thread_ = yThread::Factory(name && *name ? name : "clock watcher", this, yThread::kWaitForStart,
                               priority == 0 ? 4 : priority);
    if (!thread_) {
        running_.store(false);
        yTraceNote("foClockWatcher::Start -- thread not started\n");
        return -1;
    }
    return 0;
}

void foClockWatcher::Stop() {
    if (!thread_ || !running_.load()) return;
    // Cleared before the signal, so that Main() wakes, sees false and exits instead of waiting
    // again.
    running_.store(false);
    signal_->Signal();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
}

// From the clock thread, under the clock lock: a copy into the mailbox and a wake-up, nothing else.
void foClockWatcher::SignalTime(const fo_time_rec& record, bool deferred) {
    if (!deferred) {
        fo_time_rec copy = record;
        Tick(copy);
        return;
    }
    {
        yAutoCritical hold(lock_);
        if (!multiple_) {
            single_ = record;
            seq_a_ = next_seq_++;
        } else if (seq_a_ < seq_b_) {
            // The older slot is overwritten: from -1/-1, ticks 0, 1 and 2 go to b, a and b.
            slot_a_ = record;
            seq_a_ = next_seq_++;
        } else {
            slot_b_ = record;
            seq_b_ = next_seq_++;
        }
    }
    signal_->Signal();
}

long foClockWatcher::Main(long, const char**) {
    int64_t delivered = -1;
    while (running_.load()) {
        signal_->Wait();
        if (!running_.load()) break;
        fo_time_rec record;
        int64_t seq;
        {
            yAutoCritical hold(lock_);
            if (!multiple_) {
                record = single_;
                seq = seq_a_;
            } else {
                // The older tick, unless it is the one delivered last.
                bool take_a = seq_a_ < seq_b_;
                if ((take_a ? seq_a_ : seq_b_) == delivered) take_a = !take_a;
                record = take_a ? slot_a_ : slot_b_;
                seq = take_a ? seq_a_ : seq_b_;
            }
        }
        // A wake-up that finds nothing newer gives no second Tick().
        if (seq > delivered) {
            Tick(record);
            delivered = seq;
        }
    }
    return 0;
}
