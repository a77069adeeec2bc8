// A thread of its own that receives ticks from a clock through a small mailbox and calls Tick.
// A watcher that falls behind skips stale ticks: in single mode only the newest tick waits, in
// multiple mode the two newest (delivered oldest first).
//
// Subclasses write Tick and must Stop the watcher in their own destructor (the thread calls Tick,
// which is gone once the subclass is destroyed). Remove the watcher from its clock before it is
// destroyed.
//
// Locks: the watcher's own recursive lock guards the mailbox; SignalTime takes it inside the
// clock's lock. Tick runs with no lock held on the watcher's thread (a non-deferred tick runs on
// the caller's thread).
#pragma once
#include <atomic>
#include <cstdint>

#include "foClock.h"
#include "yThread.h"

class yCritical;
class ySignal;

class foClockWatcher : public yThreadMain {
public:
    foClockWatcher();
    ~foClockWatcher() override;
    foClockWatcher(const foClockWatcher&) = delete;
    foClockWatcher& operator=(const foClockWatcher&) = delete;

    // The watcher thread.
    long Main(long argc, const char** argv) override;
    // Starts the thread (name default "clock watcher", priority 0 meaning 4) and waits until it
    // runs. 0; -1 when it already runs or the thread cannot be started.
    virtual long Start(char priority = 0, const char* name = nullptr, bool multiple_ticks = false);
    // Ends the thread and waits for it; nothing when it does not run.
    virtual void Stop();
    virtual bool IsRunning() const { return running_.load(); }
    // The handler.
    virtual void Tick(const fo_time_rec& record) = 0;
    // The rate the watcher wants; -1 in the base.
    virtual long GetDesiredTickRate(long* out) { return -1; }

    // From the clock: non-deferred calls Tick at once on this thread; deferred puts the record in
    // the mailbox and wakes the watcher thread. Allocates nothing.
    void SignalTime(const fo_time_rec& record, bool deferred);

private:
    std::atomic<bool> running_{false};
    yThread* thread_ = nullptr;
    ySignal* signal_;
    yCritical* lock_;
    bool multiple_ = false;
    fo_time_rec single_;
    fo_time_rec slot_a_;
    fo_time_rec slot_b_;
    int64_t seq_a_ = -1;  // also the single slot's
    int64_t seq_b_ = -1;
    int64_t next_seq_ = 0;
};
