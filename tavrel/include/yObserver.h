// Observers, observer handlers and the process-wide observer index.
//
// An observer has a process-unique id and receives messages (records) through HandleMessage. An
// observer handler owns a queue of messages and delivers them, in posting order, on one thread:
// its own delivery thread (Run) or whichever thread drains it (ObserveOneMessage). Any thread may
// post to any observer by id alone; a message for an id that no handler holds is dropped.
//
// Lock order, outermost first: a table's lock (held by a poster that changes a table), the
// observer index lock, a handler's queue lock. The in-flight lock of a handler is a leaf taken
// inside the index lock. HandleMessage runs with none of these held.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "yString.h"
#include "yThread.h"

class yRecord;
class yObserverHandler;
class yCritical;
class ySignal;

// Identifiers of the message record's own variables.
enum : uint32_t {
    kMsgWhatID = 'what',        // the kind of message (int32)
    kMsgTableID = 'tbid',       // table notifications: the table id (int32)
    kMsgObserverID = 'obID',    // the observer the message is addressed to (int32)
};

class yObserver {
public:
    // Takes a new process-wide id.
    yObserver();
    // Must have been removed from its handler first (RemoveFromOwner).
    virtual ~yObserver();

    // Called on the handler's delivering thread, with no foundation lock held. For table
    // notifications new_values is child 0 of the message and old_values child 1; either may be
    // null. The message is deleted after the call.
    virtual void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) = 0;

    long ObserverID() const { return id_; }
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    // Messages that reach a stopped observer are dropped, not delivered.
    void StopRunning() { running_.store(false, std::memory_order_release); }
    // Removes the observer from its handler (RemoveObserver) and clears the owner.
    void RemoveFromOwner();
    yObserverHandler* Owner() const { return owner_.load(std::memory_order_acquire); }

private:
    friend class yObserverHandler;
    const int32_t id_;
    std::atomic<bool> running_{true};
    std::atomic<yObserverHandler*> owner_{nullptr};
};

class yObserverHandler : public yThreadMain {
public:
    explicit yObserverHandler(const char* name);
    // Stops the thread as Stop does and deletes the queued messages. Observers still listed are
    // taken out of the index (posts to them fail) and lose their owner.
    ~yObserverHandler() override;

    // The delivery thread's body: waits for a signal, then delivers everything queued.
    long Main(long argc, const char** argv) override;
    // Wakes whoever delivers. Called when a post finds the queue empty: whoever delivers drains
    // the queue (ObserveOneMessage until -1) on each wake-up. The base releases the semaphore
    // once; a handler without a thread overrides it to wake its draining loop. Called with the
    // index lock held (and maybe a table lock): it must not take either.
    virtual void SignalQueue();

    yString& Name() { return name_; }

    // Makes this handler the observer's owner and enters it into the index. 0; -1 for a null
    // observer or an observer already held by another handler (nothing changes then).
    long AddObserver(yObserver* observer);
    // Deletes the queued messages for that id, removes the index entry and the observer from this
    // handler. When the observer's message is being delivered on another thread, waits until that
    // call has returned, so the observer may be deleted afterwards: do not call it while holding a
    // lock that the observer's HandleMessage takes.
    void RemoveObserver(long observer_id);

    // Posts a message (ownership passes) to an observer. With coalesce_id not 0, the newest queued
    // message replaces nothing unless it is addressed to the same observer and compares equal on
    // that variable (both lacking it counts as equal); then it is replaced. 0 when queued, -1 when
    // no handler holds the id (the message is deleted).
    static long PostNotification(long observer_id, yRecord* message, uint32_t coalesce_id);

    // Starts the delivery thread (normal priority) and returns once it runs. -1 when a thread is
    // already running or cannot be made.
    long Run(const char* thread_name);
    // Clears the running flag, wakes the thread, waits for it to end and deletes it; queued
    // messages stay queued. Nothing when no thread runs. Refused (-1, trace line) on the delivery
    // thread itself, which cannot wait for its own end.
    long Stop();
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    // Takes the oldest queued message and delivers it on the calling thread: -1 when the queue is
    // empty, else 0 (also when the observer was removed or stopped and the message dropped).
    long ObserveOneMessage();
    // Number of messages queued now.
    long QueuedCount();

    // Make and delete the process-wide index. The index is also made on first use.
    static void Startup();
    static void Shutdown();

private:
    friend class yTable;
    struct Flight {
        yObserver* observer;
        long thread_id;
    };

    // Queues a copy of message for each id of ids that a handler holds, under one hold of the
    // index lock; never coalesces. Used by tables while they hold their write lock.
    static void deliver_copies(const yRecord& message, const int32_t* ids, size_t count);
    void queue_locked_append(yRecord* message);

    yString name_;
    yThread* thread_ = nullptr;
    std::atomic<long> thread_id_{0};
    std::vector<yObserver*> observers_;     // under queue_lock_
    std::deque<yRecord*> queue_;            // under queue_lock_
    yCritical* queue_lock_ = nullptr;
    ySignal* signal_ = nullptr;
    std::atomic<bool> running_{true};
    std::mutex run_mutex_;                  // serialises Run and Stop

    std::mutex flight_mutex_;               // leaf: the observers being delivered to now
    std::condition_variable flight_done_;
    std::vector<Flight> in_flight_;
};
