// Lock order: the queue lock, then the pool lock.
#include "kaWorkerThread.h"

#include "neNerva.h"
#include "yCritical.h"
#include "ySignal.h"

kaJobPool::kaJobPool(unsigned char step) : step_(step), lock_(yCritical::Factory(1)) {}

// Deletes the jobs in use as well as the free ones, so no job pointer may be used after this.
kaJobPool::~kaJobPool() {
    for (Entry& e : entries_)
        delete e.job;
    delete lock_;
}

// Takes the first free entry. If there is none and grow is set, a free one is appended and the
// next turn of the loop finds it. Entries hold pointers, so jobs already handed out stay where
// they are when the vector moves.
long kaJobPool::Acquire(kaJob** out, bool grow) {
    yAutoCritical hold(lock_);
    for (;;) {
        for (Entry& e : entries_) {
            if (e.state == kFree) {
                e.state = kInUse;
                *out = e.job;
                return 0;
            }
        }
        if (!grow) {
            *out = nullptr;
            return -1;
        }
        // Makes room for several entries at once: with a step of 4, a full vector of 5 reserves
        // space for 10.
        if (entries_.size() == entries_.capacity())
            entries_.reserve(entries_.size() + step_ + 1);
        entries_.push_back(Entry{new kaJob, kFree});
    }
}

// Returns false for a job that isn't in this pool or is already free.
bool kaJobPool::Release(kaJob* job) {
    yAutoCritical hold(lock_);
    for (Entry& e : entries_) {
        if (e.job == job && e.state == kInUse) {
            e.state = kFree;
            return true;
        }
    }
    return false;
}

unsigned long kaJobPool::Count() const {
    yAutoCritical hold(lock_);
    return entries_.size();
}

kaWorkerThread::kaWorkerThread()
    : keyed_(kKeyBuckets, nullptr), queue_lock_(yCritical::Factory(1)), signal_(ySignal::Factory()) {
    // Created last, once the queue lock and the signal that Main uses exist.
    thread_ = yThread::Factory("worker thread", this, 0, 6);
}

kaWorkerThread::~kaWorkerThread() {
    // The thread must have ended before the lock and the signal it uses are deleted.
    Stop();
    delete queue_lock_;
    delete signal_;
    // Jobs still queued belong to the pool and go with it, uncalled.
}

void kaWorkerThread::Stop() {
    if (!thread_)
        return;
    // The flag has to be cleared before the signal. The other way round, the thread could wake,
    // still see it set, find the queue empty and wait again, and WaitForExit would never return. A
    // job already running is finished first; a second Stop finds no thread and returns.
    running_.store(false);
    signal_->Signal();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
}

void kaWorkerThread::Enqueue(kaWorkerThread* worker, kaJobFunction function, uintptr_t argument, uint32_t key,
                             bool front) {
    if (!worker || !function)
        return;
    {
        yAutoCritical hold(worker->queue_lock_);
        kaJob** chain = nullptr;
        // Key 0 means no check for duplicates. With another key, a request is dropped while one
        // with the same key and function is still waiting: the first argument is kept, and a
        // request for the front doesn't move the waiting job.
        if (key != 0) {
            chain = &worker->keyed_[bucket(function, key)];
            for (kaJob* j = *chain; j; j = j->same_key)
                if (j->key == key && j->function == function)   // icon and take keys share one number space
                    return;
        }
        kaJob* job = nullptr;
        // Takes the pool lock inside the queue lock, the order stated at the top.
        worker->pool_.Acquire(&job, true);
        job->function = function;
        job->key = key;
        job->argument = argument;
        job->next = nullptr;
        job->same_key = nullptr;
        if (chain) {
            job->same_key = *chain;
            *chain = job;
        }
        // Putting a job at the front of an empty queue must set the tail too, or the next job
        // added at the back would replace the head and lose this one.
        if (front) {
            job->next = worker->head_;
            worker->head_ = job;
            if (!worker->tail_)
                worker->tail_ = job;
        } else {
            if (worker->tail_)
                worker->tail_->next = job;
            else
                worker->head_ = job;
            worker->tail_ = job;
        }
    }
    worker->signal_->Signal();
}

// Enqueue and pop_front must get the same bucket for a job, so its function and key must not
// change while it waits. Collisions are harmless: Enqueue compares key and function, and pop_front
// compares the job itself.
size_t kaWorkerThread::bucket(kaJobFunction function, uint32_t key) {
    const uint64_t f = uint64_t(reinterpret_cast<uintptr_t>(function));
    return size_t(((f >> 4) ^ (uint64_t(key) * 0x9E3779B97F4A7C15ull)) >> 20) % kKeyBuckets;
}

kaJob* kaWorkerThread::pop_front() {
    yAutoCritical hold(queue_lock_);
    kaJob* job = head_;
    if (job) {
        head_ = job->next;
        if (!head_)
            tail_ = nullptr;
        job->next = nullptr;
        // Leaving the key chain here, before the job runs, lets the same key be queued again while
        // the job is running.
        if (job->key != 0) {
            // Walks the links rather than the jobs, so the first job of a chain is removed like
            // one further in.
            for (kaJob** p = &keyed_[bucket(job->function, job->key)]; *p; p = &(*p)->same_key) {
                if (*p == job) {
                    *p = job->same_key;
                    break;
                }
            }
            job->same_key = nullptr;
        }
    }
    return job;
}

long kaWorkerThread::Waiting() const {
    yAutoCritical hold(queue_lock_);
    long n = 0;
    for (kaJob* j = head_; j; j = j->next)
        ++n;
    return n;
}

long kaWorkerThread::Main(long, const char**) {
    neNerva::BeginThreadUsage();
    while (running_.load()) {
        signal_->Wait();
        // Each wake empties the queue: the signal saturates at its cap, so one wake per job
        // would strand jobs queued past it.
        while (running_.load()) {
            kaJob* job = pop_front();
            if (!job)
                break;
            // Called without the queue lock, so a job may itself call Enqueue. It goes back to the
            // pool just afterwards, because a released job can be reused at once.
            job->function(job->argument, job->key);
            pool_.Release(job);
        }
    }
    neNerva::EndThreadUsage();
    return 0;
}
