// kaWorkerThread: a document's worker, one thread that runs short jobs in queue order away from the
// main and window threads (asynchronous takes at the front, icon jobs at the back).
//
// Threads and locks: Enqueue from any thread. The queue lock, then the pool lock (each a leaf
// otherwise); a job's function runs outside both, so it may queue further jobs. Job records come
// from a pool and are reused: once the pool holds as many jobs as were ever queued or running at
// once, queuing allocates nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "yThread.h"

class yCritical;
class ySignal;

// A job's function, called as function(argument, key). The argument is wide enough for a pointer
// (a take's job object); the key is a 32-bit id.
using kaJobFunction = void (*)(uintptr_t argument, uint32_t key);

struct kaJob {
    kaJobFunction function = nullptr;
    uint32_t key = 0;
    uintptr_t argument = 0;
    kaJob* next = nullptr;  // queue link
    kaJob* same_key = nullptr;  // link among waiting keyed jobs of one bucket
};

// Job records handed out and taken back; freed only with the pool.
class kaJobPool {
public:
    // The array grows by step + 1 entries when full.
    explicit kaJobPool(unsigned char step = 0);
    ~kaJobPool();
    kaJobPool(const kaJobPool&) = delete;
    kaJobPool& operator=(const kaJobPool&) = delete;

    // The first free job in array order (0). Without a free one: with grow a new job is added and
    // handed out; without grow *out becomes null and the answer is -1.
    long Acquire(kaJob** out, bool grow);
    // True when job was in use here and is now free.
    bool Release(kaJob* job);
    unsigned long Count() const;

private:
    enum : char { kFree = 2, kInUse = 4 };
    struct Entry {
        kaJob* job;
        char state;
    };
    std::vector<Entry> entries_;
    unsigned char step_;
    yCritical* lock_;
};

class kaWorkerThread : public yThreadMain {
public:
    // Starts "worker thread" at the lowest priority.
    kaWorkerThread();
    // Stops the thread after the job it runs (if any); waiting jobs are dropped uncalled.
    ~kaWorkerThread() override;
    kaWorkerThread(const kaWorkerThread&) = delete;
    kaWorkerThread& operator=(const kaWorkerThread&) = delete;

    // Queues function(argument, key) at the front or the back. A job of the same function with the
    // same non-zero key already waiting drops the new one (a running job does not count).
    static void Enqueue(kaWorkerThread* worker, kaJobFunction function, uintptr_t argument, uint32_t key,
                       bool front);
    void Enqueue(kaJobFunction function, uintptr_t argument, uint32_t key, bool front) {
        Enqueue(this, function, argument, key, front);
    }

    long Main(long argc, const char** argv) override;

    // Stops the thread (after its running job) and waits for it; waiting jobs stay uncalled.
    // The destructor does it too; the document controller calls it first.
    void Stop();
    const kaJobPool& Pool() const { return pool_; }
    long Waiting() const;

private:
    kaJob* pop_front();
    // Waiting jobs with a non-zero key, hashed by function and key, so that a repeated ask finds
    // its waiting twin without walking the queue. Under the queue lock.
    static constexpr size_t kKeyBuckets = 4096;
    static size_t bucket(kaJobFunction function, uint32_t key);
    std::vector<kaJob*> keyed_;

    yThread* thread_ = nullptr;
    std::atomic<bool> running_{true};
    kaJobPool pool_;
    kaJob* head_ = nullptr;
    kaJob* tail_ = nullptr;
    yCritical* queue_lock_;
    ySignal* signal_;
};
