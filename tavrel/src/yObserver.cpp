// Lock order: observer index lock, then a handler's queue lock; the in-flight mutex is a leaf.
#include "yObserver.h"

#include <algorithm>

#include "yBonsai.h"
#include "yCritical.h"
#include "yCriticalRW.h"
#include "yIDGenerator.h"
#include "yRecord.h"
#include "ySignal.h"
#include "yTrace.h"
#include "yTraceNote.h"

namespace {

struct IndexEntry {
    yObserverHandler* handler;
    yObserver* observer;
};

// {observer id, handler, observer} in a B-tree ordered by observer id, 32 entries a node.
struct ObserverIndex {
    // The methods take no lock themselves. Callers hold lock for reading around find, and for
    // writing around add and remove.
    typedef yOki_idt<IndexEntry, long> Oki;
    typedef Oki::Entry Entry;

    yCriticalRW lock;
    yBonsai tree{new Oki, 32};

    bool find(int32_t id, IndexEntry* out)
    {
        // The same entry is the search key and the place for the result; the null pointers are
        // only filler until Find succeeds.
        Entry entry{id, {nullptr, nullptr}};
        if (tree.Find(&entry, &entry, nullptr, 0) != 0)
            return false;
        *out = entry.value;
        return true;
    }
    bool add(int32_t id, const IndexEntry& value)
    {
        Entry entry{id, value};
        return tree.Add(&entry, false) == 0;
    }
    void remove(int32_t id)
    {
        Entry key{id, {nullptr, nullptr}};
        tree.Delete(&key, nullptr, nullptr, 0);
    }
};

std::atomic<ObserverIndex*> g_index{nullptr};
std::mutex g_index_make;

// Creates the index on first use. The acquire load pairs with the release store, so a thread that
// sees the pointer also sees the finished object and can skip the mutex.
ObserverIndex* the_index()
{
    ObserverIndex* index = g_index.load(std::memory_order_acquire);
    if (index)
        return index;
    std::lock_guard<std::mutex> guard(g_index_make);
    // Another thread may have made the index while this one waited for the mutex, so the pointer
    // is read again.
    index = g_index.load(std::memory_order_acquire);
    if (!index) {
        index = new ObserverIndex;
        g_index.store(index, std::memory_order_release);
    }
    return index;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

yObserver::yObserver() : id_((int32_t)yIDGenerator::Generate('o')) {}

yObserver::~yObserver() {}

// The index and the handler hold plain pointers, so an observer has to be detached before it is
// destroyed. RemoveObserver also waits for deliveries running on other threads, which is why this
// belongs ahead of the destruction of derived parts.
void yObserver::RemoveFromOwner()
{
    if (yObserverHandler* owner = owner_.load(std::memory_order_acquire)) {
        owner->RemoveObserver(id_);
        owner_.store(nullptr, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------------------------

void yObserverHandler::Startup()
{
    the_index();
}

// Other methods use the index pointer without g_index_make, so no thread may still be posting or
// delivering. A later call to the_index would build a new, empty index.
void yObserverHandler::Shutdown()
{
    std::lock_guard<std::mutex> guard(g_index_make);
    delete g_index.exchange(nullptr, std::memory_order_acq_rel);
}

yObserverHandler::yObserverHandler(const char* name)
    : name_(name ? name : ""), queue_lock_(yCritical::Factory(1)), signal_(ySignal::Factory())
{
}

yObserverHandler::~yObserverHandler()
{
    // The delivery thread uses the signal, the queue and the locks, so it has to be gone before
    // they are taken apart.
    Stop();
    delete signal_;
    signal_ = nullptr;
    {
        // Observers still listed lose their index entries too, so that no later post can reach
        // this deleted handler.
        ObserverIndex* index = the_index();
        yAutoCriticalWrite index_guard(&index->lock);
        yAutoCritical guard(queue_lock_);
        for (yObserver* observer : observers_) {
            IndexEntry entry;
            // The entry is removed only if it still names this handler, so a registration held
            // elsewhere under the same id survives.
            if (index->find(observer->id_, &entry) && entry.handler == this)
                index->remove(observer->id_);
            observer->owner_.store(nullptr, std::memory_order_release);
        }
        observers_.clear();
        // Messages left in the queue belong to the handler and are dropped undelivered.
        for (yRecord* message : queue_)
            delete message;
        queue_.clear();
    }
    // Done outside the block above, since the guard there still has to release this lock.
    delete queue_lock_;
}

void yObserverHandler::SignalQueue()
{
    if (signal_)
        signal_->Signal();
}

// Adding the same observer twice to one handler succeeds without a second entry. An observer held
// by another handler must be removed there first, because an id leads to a single handler.
long yObserverHandler::AddObserver(yObserver* observer)
{
    if (!observer)
        return -1;
    ObserverIndex* index = the_index();
    yAutoCriticalWrite index_guard(&index->lock);
    IndexEntry found;
    if (index->find(observer->id_, &found)) {
        if (found.handler == this && found.observer == observer)
            return 0;
        trace("yObserverHandler::AddObserver -- observer %ld is held by another handler\n", observer->id_);
        return -1;
    }
    index->add(observer->id_, IndexEntry{this, observer});
    // The index write lock is still held, so no post can find the observer before its owner and
    // the list are set as well.
    yAutoCritical queue_guard(queue_lock_);
    observer->owner_.store(this, std::memory_order_release);
    observers_.push_back(observer);
    return 0;
}

// Works in three steps: under both locks it takes out the observer and its queued messages, then
// it deletes those messages without locks, and last it waits for deliveries in progress. When it
// returns, no other thread is inside this observer's HandleMessage on behalf of this handler.
void yObserverHandler::RemoveObserver(long observer_id)
{
    const int32_t id = (int32_t)observer_id;
    yObserver* removed = nullptr;
    std::vector<yRecord*> dropped;
    {
        // The posters' order: index first, then the queue.
        ObserverIndex* index = the_index();
        yAutoCriticalWrite index_guard(&index->lock);
        yAutoCritical queue_guard(queue_lock_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            // Messages for other observers keep their order in the queue.
            if ((*it)->AsInt32(kMsgObserverID, 0) == id) {
                dropped.push_back(*it);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        IndexEntry found;
        if (index->find(id, &found) && found.handler == this) {
            removed = found.observer;
            index->remove(id);
            observers_.erase(std::remove(observers_.begin(), observers_.end(), removed), observers_.end());
            removed->owner_.store(nullptr, std::memory_order_release);
        }
    }
    for (yRecord* message : dropped)
        delete message;
    // An id this handler does not hold has no delivery to wait for.
    if (!removed)
        return;
    // A delivery that looked the observer up before the removal may still run on another thread.
    const long self = yThread::CurrentThreadID();
    // The index and queue locks are released by now. Waiting with them held could block forever if
    // the running HandleMessage posts a message or removes an observer.
    std::unique_lock<std::mutex> flight(flight_mutex_);
    flight_done_.wait(flight, [&] {
        // Deliveries on the calling thread are skipped: an observer that removes itself inside
        // HandleMessage would otherwise wait for its own return.
        for (const Flight& f : in_flight_)
            if (f.observer == removed && f.thread_id != self)
                return false;
        return true;
    });
}

// The caller holds queue_lock_, and the queue owns the message from here on.
void yObserverHandler::queue_locked_append(yRecord* message)
{
    queue_.push_back(message);
}

// Takes over the message in every case: it is queued, or deleted when no handler holds the
// observer. The receiving queue is that of the handler found through the id, whichever handler
// that is.
long yObserverHandler::PostNotification(long observer_id, yRecord* message, uint32_t coalesce_id)
{
    if (!message)
        return -1;
    const int32_t id = (int32_t)observer_id;
    ObserverIndex* index = the_index();
    yRecord* replaced = nullptr;
    {
        // Held through the append. RemoveObserver needs the write lock, so it cannot take the
        // observer out between the lookup and the queueing and leave a message behind.
        yAutoCriticalRead index_guard(&index->lock);
        IndexEntry entry;
        if (!index->find(id, &entry)) {
            delete message;
            return -1;
        }
        yObserverHandler* handler = entry.handler;
        message->SetInt32(kMsgObserverID, id, 0);
        bool wake = false;
        {
            yAutoCritical queue_guard(handler->queue_lock_);
            // Read before a replacement can pop the only message. Replacing one message by another
            // therefore counts as a queue that was not empty.
            wake = handler->queue_.empty();
            // Only the newest message is compared, so coalescing never moves a message ahead of
            // others queued in between. A coalesce_id of 0 turns it off.
            if (coalesce_id != 0 && !handler->queue_.empty()) {
                yRecord* newest = handler->queue_.back();
                // Only a message for the same observer is replaced; another observer's stays.
                if (newest->AsInt32(kMsgObserverID, 0) == id && newest->VariableCompare(*message, coalesce_id) == 0) {
                    replaced = newest;
                    handler->queue_.pop_back();
                }
            }
            handler->queue_locked_append(message);
        }
        // Whoever delivers drains the queue until it is empty, so only a post that finds it
        // empty needs to wake it (a replaced message had been signalled already).
        if (wake)
            handler->SignalQueue();
    }
    // Deleted after both locks are released, which keeps the time they are held short.
    delete replaced;
    return 0;
}

// Queues a separate copy for each id, and the original stays with the caller. An id that appears
// twice gets two copies.
void yObserverHandler::deliver_copies(const yRecord& message, const int32_t* ids, size_t count)
{
    // The copies are made before any lock is taken; a run of receivers on one handler is queued
    // under one hold of its queue lock.
    yRecord* local[16];
    std::vector<yRecord*> more;
    yRecord** copies = local;
    // Up to 16 receivers need no heap array. The local array starts unset, but the loop below
    // fills the first count places before they are read.
    if (count > 16) {
        more.resize(count);
        copies = more.data();
    }
    for (size_t i = 0; i < count; ++i) {
        copies[i] = new yRecord(message);
        copies[i]->SetInt32(kMsgObserverID, ids[i], 0);
    }
    ObserverIndex* index = the_index();
    {
        yAutoCriticalRead index_guard(&index->lock);
        size_t i = 0;
        while (i < count) {
            IndexEntry entry;
            if (!index->find(ids[i], &entry)) {
                // The copy stays in its place, where the cleanup at the end finds it.
                ++i;
                continue;
            }
            yObserverHandler* handler = entry.handler;
            bool wake = false;
            {
                yAutoCritical queue_guard(handler->queue_lock_);
                wake = handler->queue_.empty();
                handler->queue_locked_append(copies[i]);
                // Null marks a copy the queue now owns, so the cleanup at the end does not delete
                // it.
                copies[i] = nullptr;
                // Receivers on handlers A, A, B take two lock holds and at most two signals, while
                // A, B, A take three holds; ids grouped by handler are cheapest.
                for (++i; i < count; ++i) {
                    IndexEntry next;
                    // i stays on the id that ended the run, so the outer loop looks it up again
                    // and either starts the next handler or skips it.
                    if (!index->find(ids[i], &next) || next.handler != handler)
                        break;
                    handler->queue_locked_append(copies[i]);
                    copies[i] = nullptr;
                }
            }
            if (wake)
                handler->SignalQueue();
        }
    }
    for (size_t i = 0; i < count; ++i)
        delete copies[i];  // receivers no handler holds
}

// Gives a snapshot; posts and deliveries may change the number as soon as the lock is released.
long yObserverHandler::QueuedCount()
{
    yAutoCritical queue_guard(queue_lock_);
    return (long)queue_.size();
}

// Returns -1 only for an empty queue. A message that is discarded also gives 0, so that the loop
// in Main goes on to the next one.
long yObserverHandler::ObserveOneMessage()
{
    yRecord* message = nullptr;
    {
        yAutoCritical queue_guard(queue_lock_);
        if (queue_.empty())
            return -1;
        message = queue_.front();
        // The message leaves the queue before it is delivered, and no lock is held during
        // HandleMessage, so the observer may post or remove observers from there.
        queue_.pop_front();
    }
    const int32_t id = message->AsInt32(kMsgObserverID, 0);
    const long self = yThread::CurrentThreadID();
    yObserver* observer = nullptr;
    {
        ObserverIndex* index = the_index();
        yAutoCriticalRead index_guard(&index->lock);
        IndexEntry entry;
        // A message whose observer is gone or not running is deleted, not kept for later.
        if (index->find(id, &entry) && entry.observer->IsRunning()) {
            observer = entry.observer;
            // Registered while the index is held, so RemoveObserver either ran before the lookup
            // or sees this delivery and waits for it.
            std::lock_guard<std::mutex> flight(flight_mutex_);
            in_flight_.push_back(Flight{observer, self});
        }
    }
    if (!observer) {
        delete message;
        return 0;
    }
    // Ends the delivery in its destructor, so the in-flight entry and the message are cleaned up
    // even if HandleMessage throws. Without that, a RemoveObserver on another thread would wait
    // forever.
    struct Landing {
        yObserverHandler* handler;
        yObserver* observer;
        long self;
        yRecord* message;
        ~Landing()
        {
            {
                std::lock_guard<std::mutex> flight(handler->flight_mutex_);
                auto& v = handler->in_flight_;
                for (auto it = v.begin(); it != v.end(); ++it)
                    if (it->observer == observer && it->thread_id == self) {
                        v.erase(it);
                        // Only one entry is erased: a nested delivery to the same observer on this
                        // thread has an entry of its own.
                        break;
                    }
            }
            handler->flight_done_.notify_all();
            delete message;
        }
    } landing{this, observer, self, message};
    // The message is deleted right after this call, so the observer must copy whatever it wants to
    // keep from it or its children.
    observer->HandleMessage((uint32_t)message->AsInt32(kMsgWhatID, 0), message, message->Child(0), message->Child(1));
    return 0;
}

long yObserverHandler::Main(long, const char**)
{
    // Lets Run and Stop recognise a call made from the delivery thread itself.
    thread_id_.store(yThread::CurrentThreadID(), std::memory_order_release);
    // Drain everything queued, then sleep until a post finds the queue empty. Draining first
    // also delivers what was posted while the handler was stopped.
    for (;;) {
        // The flag is tested before each message, so Stop takes effect after the current one; the
        // rest stay queued for a later Run.
        while (running_.load(std::memory_order_acquire) && ObserveOneMessage() == 0) {
        }
        if (!running_.load(std::memory_order_acquire))
            break;
        signal_->Wait();
    }
    return 0;
}

long yObserverHandler::Run(const char* thread_name)
{
    const long self = yThread::CurrentThreadID();
    // Tested before run_mutex_ is taken: a Stop on another thread may hold that mutex while it
    // waits for this thread to end, and both would then be stuck.
    if (thread_id_.load(std::memory_order_acquire) == self && self != 0)
        return -1;  // already running: this is its thread
    std::lock_guard<std::mutex> guard(run_mutex_);
    if (thread_)
        return -1;
    // Set before the thread exists; otherwise Main could read false and return at once.
    running_.store(true, std::memory_order_release);
    // Flag 4: returns once the new thread runs.
    thread_ = yThread::Factory(thread_name ? thread_name : name_.CString(), this, 4, 4);
    if (!thread_) {
        trace("yObserverHandler::Run -- cannot start the delivery thread %ld\n", -1L);
        return -1;
    }
    return 0;
}

long yObserverHandler::Stop()
{
    const long self = yThread::CurrentThreadID();
    // The delivery thread cannot wait for its own exit, so an observer that calls this from
    // HandleMessage gets -1.
    if (thread_id_.load(std::memory_order_acquire) == self && self != 0) {
        trace("yObserverHandler::Stop -- refused on the handler's own delivery thread %ld\n", self);
        return -1;
    }
    std::lock_guard<std::mutex> guard(run_mutex_);
    if (!thread_)
        return 0;
    // Cleared before the signal, so that a thread woken from its wait finds the flag already false
    // and leaves the loop.
    running_.store(false, std::memory_order_release);
    if (signal_)
        signal_->Signal();
    // Returns only after a HandleMessage in progress has finished. run_mutex_ stays held
    // meanwhile, so a Run on another thread waits until the old thread is gone.
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
    // Cleared so that a later thread given the same id by the system is not taken for the delivery
    // thread.
    thread_id_.store(0, std::memory_order_release);
    return 0;
}
