/*
 * A recursive reader-writer lock whose whole shared state is one atomic word, changed by
 * compare-and-swap. Threads that cannot enter add themselves to a waiting count and sleep on a
 * semaphore; whoever releases the lock first rewrites the word on their behalf and then signals,
 * so a woken thread already holds it. Nested reads are counted per thread in an array indexed by
 * the lock's number, and nesting under a write lock is counted in extra_depth_. Debug builds also
 * count the tagged locks each thread holds, by class.
 */
#include "yCriticalRW.h"

#include <climits>
#include <mutex>

#include "yIDGenerator.h"
#include "yLockOrder.h"
#include "yThread.h"
#include "ySignal.h"
#include "yTrace.h"
#include "yTraceNote.h"

struct yLockOrderAccess {
    static uint8_t Get(const yCriticalRW& lock) { return lock.order_class_.load(std::memory_order_relaxed); }
    static void Set(yCriticalRW& lock, uint8_t c) { lock.order_class_.store(c, std::memory_order_relaxed); }
};

namespace {

// Lock numbers index the per-thread read counts. The allocator lives for the whole process so
// that a number is never handed out twice while its lock is alive.
yPackedUniqueID* g_numbers = nullptr;
long g_read_slot = -1;
std::once_flag g_once;

// The reader count is lowest, then 8 bits of waiting writers, 8 bits of waiting readers and the
// writer bit on top. For example, 0x01018000 has 3 waiting writers and 2 waiting readers.
inline uint32_t readers(uint32_t s) { return s & yCriticalRW::kReaderMask; }
inline uint32_t waiting_writers(uint32_t s) { return (s >> 15) & 0xFF; }
inline uint32_t waiting_readers(uint32_t s) { return (s >> 23) & 0xFF; }

// A counter is full: wait a moment for it to drain rather than let it wrap.
void back_off() { yThread::MicroSleep(1000); }

#ifndef NDEBUG
thread_local int t_held[yLockOrder::kClassCount];
#endif

// Counts a taken (+1) or given back (-1) level of a tagged lock for the calling thread.
inline void note([[maybe_unused]] const yCriticalRW& lock, [[maybe_unused]] int delta) {
#ifndef NDEBUG
    const uint8_t c = yLockOrderAccess::Get(lock);
    if (c == yLockOrder::kNone) return;
    int& held = t_held[c];
    // The count stops at 0, since a lock may be tagged after it was taken and then be released
    // without a matching +1.
    if (delta > 0 || held > 0) held += delta;
#endif
}

}  // namespace

void yLockOrder::Tag([[maybe_unused]] yCriticalRW& lock, [[maybe_unused]] Class c) {
#ifndef NDEBUG
    yLockOrderAccess::Set(lock, c < kClassCount ? c : kNone);
#endif
}

yLockOrder::Class yLockOrder::ClassOf([[maybe_unused]] const yCriticalRW& lock) {
#ifndef NDEBUG
    return Class(yLockOrderAccess::Get(lock));
#else
    return kNone;
#endif
}

// Release builds keep no counts and return 0 here, so a 0 proves nothing there.
int yLockOrder::Held([[maybe_unused]] Class c) {
#ifndef NDEBUG
    if (c > kNone && c < kClassCount) return t_held[c];
#endif
    return 0;
}

int yLockOrder::HeldUnderViewTables() { return Held(kTheater) + Held(kAssetTable) + Held(kDocumentTable); }

void yCriticalRW::Startup() {
    std::call_once(g_once, [] {
        g_numbers = new yPackedUniqueID(256);
        g_read_slot = yThread::TLS_ReserveInt32ArraySlot();
        if (g_read_slot < 0) trace("yCriticalRW::Startup -- no thread-local slot left %ld\n", g_read_slot);
    });
}

void yCriticalRW::Shutdown() {}

yCriticalRW::yCriticalRW() {
    // Running this from each constructor lets locks with static storage work before anyone calls
    // Startup; call_once makes repeats harmless.
    Startup();
    number_ = static_cast<int32_t>(g_numbers->BorrowID());
    readers_ = ySignal::Factory();
    writers_ = ySignal::Factory();
    state_.store(0);
    if (number_ < 0 || !readers_ || !writers_) trace("yCriticalRW::yCriticalRW -- out of memory %ld\n", -1L);
}

yCriticalRW::~yCriticalRW() {
    delete readers_;
    delete writers_;
    if (number_ >= 0) g_numbers->ReturnID(number_);
}

int32_t* yCriticalRW::read_count() {
    int32_t* counts = nullptr;
    long n = 0;
    // The array must reach this lock's entry, so lock number 5 asks for 6 elements.
    if (number_ < 0 || yThread::TLS_GetInt32Array(g_read_slot, &counts, &n, number_ + 1) != 0) return nullptr;
    return counts + number_;
}

long yCriticalRW::ReaderCount() const { return readers(state_.load()); }
long yCriticalRW::WriterCount() const { return state_.load() >> 31; }

// Reads taken while the thread owns the write lock count as write depth and do not show up here.
long yCriticalRW::ThreadReadDepth() {
    if (number_ < 0) return 0;
    int32_t* mine = read_count();
    return mine ? *mine : 0;
}

long yCriticalRW::LockRead(bool try_only) {
    const long r = [&]() -> long {
        const long me = yThread::CurrentThreadID();
        // Relaxed order is enough: a thread finds its own id here only if it stored it itself.
        if (owner_.load(std::memory_order_relaxed) == me) {
            if (extra_depth_ == INT32_MAX) {
                trace("yCriticalRW::LockRead -- depth overflow %ld\n", static_cast<long>(extra_depth_));
                return -1;
            }
            ++extra_depth_;
            return 0;
        }
        int32_t* mine = read_count();
        if (!mine) {
            trace("yCriticalRW::LockRead -- no read count %ld\n", static_cast<long>(number_));
            return -1;
        }
        // A nested read leaves the shared word alone and ignores waiting writers. Queueing behind
        // a writer here would deadlock, because that writer waits for this thread's outer read to
        // end.
        if (*mine > 0) {
            if (*mine == INT32_MAX) {
                trace("yCriticalRW::LockRead -- depth overflow %ld\n", static_cast<long>(*mine));
                return -1;
            }
            ++*mine;
            return 0;
        }
        uint32_t s = state_.load();
        for (;;) {
            // New readers stay out while a writer waits, so a steady stream of them cannot hold it
            // off forever.
            if (!(s & kWriterBit) && waiting_writers(s) == 0 && readers(s) < kReaderMask) {
                if (state_.compare_exchange_weak(s, s + 1)) break;
                // A failed exchange has reloaded s, so the conditions are tested again on the
                // fresh value.
                continue;
            }
            if (try_only) return -1;
            if (waiting_readers(s) == kWaitingMax || (readers(s) == kReaderMask && !(s & kWriterBit))) {
                back_off();
                s = state_.load();
                continue;
            }
            // The release may come between this exchange and the Wait; the semaphore keeps that
            // signal, so the wakeup is not lost.
            if (state_.compare_exchange_weak(s, s + kWaitingReaderOne)) {
                readers_->Wait();  // the waker has already counted us as a reader
                break;
            }
        }
        ++*mine;
        return 0;
    }();
    if (r == 0) note(*this, +1);
    return r;
}

long yCriticalRW::LockWrite(bool try_only) {
    const long r = [&]() -> long {
        const long me = yThread::CurrentThreadID();
        if (owner_.load(std::memory_order_relaxed) == me) {
            if (extra_depth_ == INT32_MAX) {
                trace("yCriticalRW::LockWrite -- depth overflow %ld\n", static_cast<long>(extra_depth_));
                return -1;
            }
            ++extra_depth_;
            return 0;
        }
        int32_t* mine = read_count();
        if (mine && *mine > 0) {
            // Raise of a read lock: only when this thread is the only reader.
            uint32_t s = state_.load();
            for (;;) {
                // Waiting for the others could deadlock: two readers that both want to raise would
                // each wait for the other's read to end.
                if (readers(s) != 1 || (s & kWriterBit)) {
                    trace("yCriticalRW::LockWrite -- refused raise to write, readers %ld\n", static_cast<long>(readers(s)));
                    return -1;
                }
                // One exchange trades the read for the write bit, so no other writer can slip in
                // between.
                if (state_.compare_exchange_weak(s, (s - 1) | kWriterBit)) break;
            }
            owner_.store(me, std::memory_order_relaxed);
            // With 2 read levels the depth becomes 2 and the write itself is the third, so three
            // unlocks are needed; as owner, the thread may mix UnlockRead and UnlockWrite in any
            // order.
            extra_depth_ = *mine;  // the read levels are released as write depth
            *mine = 0;
            return 0;
        }
        uint32_t s = state_.load();
        for (;;) {
            if (!(s & kWriterBit) && readers(s) == 0) {
                if (state_.compare_exchange_weak(s, s | kWriterBit)) break;
                continue;
            }
            if (try_only) return -1;
            if (waiting_writers(s) == kWaitingMax) {
                back_off();
                s = state_.load();
                continue;
            }
            if (state_.compare_exchange_weak(s, s + kWaitingWriterOne)) {
                writers_->Wait();  // handed over with the writer bit already set
                break;
            }
        }
        // Set only once the lock is held, as the previous owner cleared it before giving the lock
        // up.
        owner_.store(me, std::memory_order_relaxed);
        extra_depth_ = 0;
        return 0;
    }();
    if (r == 0) note(*this, +1);
    return r;
}

void yCriticalRW::UnlockRead() {
    note(*this, -1);
    const long me = yThread::CurrentThreadID();
    // A read level taken under the write lock is undone here; at depth 0 this call gives up the
    // write lock itself.
    if (owner_.load(std::memory_order_relaxed) == me) {
        if (extra_depth_ > 0)
            --extra_depth_;
        else
            release_write();
        return;
    }
    int32_t* mine = read_count();
    if (!mine || *mine <= 0) {
        trace("yCriticalRW::UnlockRead -- the thread holds no read lock %ld\n", static_cast<long>(number_));
        return;
    }
    // Only the outermost read level was counted in the shared word.
    if (--*mine > 0) return;
    uint32_t s = state_.load();
    for (;;) {
        const uint32_t r = readers(s);
        if (r == 0) {
            trace("yCriticalRW::UnlockRead -- no reader counted %ld\n", static_cast<long>(s));
            return;
        }
        // The last reader hands over to one writer: 1 reader and 2 waiting writers become no
        // readers, 1 waiting writer and the writer bit set. The lock never looks free in between.
        if (r == 1 && waiting_writers(s) > 0) {
            if (state_.compare_exchange_weak(s, (s - 1 - kWaitingWriterOne) | kWriterBit)) {
                writers_->Signal();
                return;
            }
        } else if (r == 1 && waiting_readers(s) > 0) {
            const uint32_t n = waiting_readers(s);
            // Clears the waiting count and swaps this reader for the n queued ones: with 3
            // waiting, the reader count goes from 1 to 3.
            if (state_.compare_exchange_weak(s, (s & ~(0xFFu << 23)) - 1 + n)) {
                for (uint32_t i = 0; i < n; ++i) readers_->Signal();
                return;
            }
        } else if (state_.compare_exchange_weak(s, s - 1)) {
            return;
        }
    }
}

void yCriticalRW::UnlockWrite() {
    note(*this, -1);
    if (owner_.load(std::memory_order_relaxed) != yThread::CurrentThreadID()) {
        trace("yCriticalRW::UnlockWrite -- the thread holds no write lock %ld\n", static_cast<long>(number_));
        return;
    }
    // The write lock is still held until the depth has run down to 0.
    if (extra_depth_ > 0) {
        --extra_depth_;
        return;
    }
    release_write();
}

void yCriticalRW::release_write() {
    // Must come before the state changes: afterwards a new owner may already have stored its id,
    // and this would erase it.
    owner_.store(0, std::memory_order_relaxed);
    uint32_t s = state_.load();
    for (;;) {
        // Readers go first here, while the last reader in UnlockRead prefers a writer, so with
        // both sides queued the lock alternates between them.
        if (const uint32_t n = waiting_readers(s)) {
            // Every queued reader comes in as a group before any waiting writer.
            if (state_.compare_exchange_weak(s, (s & ~kWriterBit & ~(0xFFu << 23)) + n)) {
                // One signal per reader admitted above; fewer would leave a thread asleep that
                // already counts as a reader.
                for (uint32_t i = 0; i < n; ++i) readers_->Signal();
                return;
            }
        } else if (waiting_writers(s) > 0) {
            // The writer bit stays set and passes straight to the woken writer, so no newcomer can
            // take the lock first.
            if (state_.compare_exchange_weak(s, s - kWaitingWriterOne)) {
                writers_->Signal();
                return;
            }
        } else if (state_.compare_exchange_weak(s, s & ~kWriterBit)) {
            return;
        }
    }
}
