/*
 * Tests the yCriticalRW reader-writer lock, its scope guards and the per-thread level counts of
 * yLockOrder. LockRead and LockWrite return 0 when the lock is taken and -1 when refused; passing
 * true makes the call a try that does not wait. The lock's state word holds the readers, the
 * writer bit and the numbers of waiting threads, and tests poll it to be sure another thread has
 * really queued up before they go on. A thread may nest its levels, and may raise a read to a
 * write only while no other thread reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "yCriticalRW.h"
#include "yLockOrder.h"

namespace {

// Expected states are built from these: kW | 2 * kWR is a held write lock with two readers
// waiting, and 1 | kWW is one reader with one writer waiting.
constexpr uint32_t kW = yCriticalRW::kWriterBit;
constexpr uint32_t kWW = yCriticalRW::kWaitingWriterOne;
constexpr uint32_t kWR = yCriticalRW::kWaitingReaderOne;

// Polls until pred holds (at most 5 s); waiting threads show up in the state word.
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more look, in case the condition came true during the last sleep.
    return pred();
}

// Gives a thread that ought to stay blocked 20 ms to slip in, before a test asserts that it has
// not.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Another thread holds a read lock from construction until Release (or the end of the scope).
class ReaderElsewhere {
public:
    // The constructor does not wait for the thread to get the lock, so callers poll ReaderCount
    // before relying on it. The lock must outlive this object.
    explicit ReaderElsewhere(yCriticalRW& lock)
        : thread_([this, &lock] {
              lock.LockRead();
              while (!release_) std::this_thread::yield();
              lock.UnlockRead();
          }) {}
    ~ReaderElsewhere() { Release(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further. On return the read lock has been given back.
    void Release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    // Declared before thread_ because members are initialised in that order and the thread reads
    // this flag as soon as it runs.
    std::atomic<bool> release_{false};
    std::thread thread_;
};

}  // namespace

TEST(yCriticalRWTest, FreshLockIsFree) {
    yCriticalRW lock;
    EXPECT_EQ(lock.ReaderCount(), 0);
    EXPECT_EQ(lock.WriterCount(), 0);
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, ThreadReadDepthCountsOnlyThisThreadsReadLevels) {
    yCriticalRW lock;
    EXPECT_EQ(0, lock.ThreadReadDepth());
    ASSERT_EQ(0, lock.LockRead());
    ASSERT_EQ(0, lock.LockRead());
    EXPECT_EQ(2, lock.ThreadReadDepth());
    // Starts at -1 so that the 0 expected below can only come from the other thread.
    long other = -1;
    std::thread([&] { other = lock.ThreadReadDepth(); }).join();
    EXPECT_EQ(0, other);
    lock.UnlockRead();
    lock.UnlockRead();
    EXPECT_EQ(0, lock.ThreadReadDepth());
    ASSERT_EQ(0, lock.LockWrite());
    EXPECT_EQ(0, lock.ThreadReadDepth());   // the writer holds no read level
    lock.UnlockWrite();
}

TEST(yCriticalRWTest, ReadersShareWriterExcludes) {
    yCriticalRW lock;
    ASSERT_EQ(lock.LockRead(), 0);
    std::thread([&] {
        EXPECT_EQ(lock.LockRead(true), 0);
        EXPECT_EQ(lock.ReaderCount(), 2);
        // This thread reads as well, so this is a try to raise, refused because the main thread
        // still reads.
        EXPECT_EQ(lock.LockWrite(true), -1);
        lock.UnlockRead();
    }).join();
    lock.UnlockRead();
    ASSERT_EQ(lock.LockWrite(), 0);
    EXPECT_EQ(lock.WriterCount(), 1);
    std::thread([&] {
        EXPECT_EQ(lock.LockRead(true), -1);
        EXPECT_EQ(lock.LockWrite(true), -1);
    }).join();
    lock.UnlockWrite();
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, TryWriteOnReadLockLeavesStateUnchanged) {
    yCriticalRW lock;
    ReaderElsewhere reader(lock);
    ASSERT_TRUE(eventually([&] { return lock.ReaderCount() == 1; }));
    // A refused try must not stay registered as a waiting writer, which would hold up new readers.
    const uint32_t before = lock.State();
    EXPECT_EQ(lock.LockWrite(true), -1);
    EXPECT_EQ(lock.State(), before);
    reader.Release();
}

TEST(yCriticalRWTest, RereadPassesWaitingWriterNewReaderBlocks) {
    yCriticalRW lock;
    ASSERT_EQ(lock.LockRead(), 0);
    std::atomic<bool> writer_in{false}, other_in{false};
    std::thread writer([&] {
        lock.LockWrite();
        writer_in = true;
        lock.UnlockWrite();
    });
    // Goes on only once the writer is queued behind this thread's read.
    ASSERT_TRUE(eventually([&] { return lock.State() == (1 | kWW); }));
    // Queuing this read behind the writer would be a deadlock, since the writer itself waits for
    // this thread to stop reading.
    EXPECT_EQ(lock.LockRead(true), 0);  // a thread that already reads passes
    std::thread other([&] {
        lock.LockRead();
        other_in = true;
        lock.UnlockRead();
    });
    // The reader part is still 1 although two read levels are held: it counts reading threads, not
    // their levels.
    ASSERT_TRUE(eventually([&] { return lock.State() == (1 | kWW | kWR); }));
    EXPECT_FALSE(other_in);
    // One unlock for each level; the writer can enter only after the second.
    lock.UnlockRead();
    lock.UnlockRead();
    writer.join();
    other.join();
    EXPECT_TRUE(writer_in);
    EXPECT_TRUE(other_in);
    EXPECT_EQ(lock.State(), 0u);
}

// W holds; R1, R2 and W2 wait; UnlockWrite admits R1 and R2 together; the second reader's
// unlock hands the lock to W2.
TEST(yCriticalRWTest, WriterHandsOverToReadersThenLastReaderToWriter) {
    yCriticalRW lock;
    ASSERT_EQ(lock.LockWrite(), 0);
    std::atomic<int> readers_in{0};
    std::atomic<bool> w2_in{false};
    std::atomic<int> release_reader{0};
    // Reader n keeps its lock until release_reader reaches n, so the test can let the two go one
    // at a time.
    auto reader = [&](int n) {
        lock.LockRead();
        ++readers_in;
        while (release_reader < n) std::this_thread::yield();
        lock.UnlockRead();
    };
    std::thread r1(reader, 1), r2(reader, 2);
    // Both readers must be queued before w2 is started, which fixes the order of arrival.
    ASSERT_TRUE(eventually([&] { return lock.State() == (kW | 2 * kWR); }));
    std::thread w2([&] {
        lock.LockWrite();
        w2_in = true;
        lock.UnlockWrite();
    });
    ASSERT_TRUE(eventually([&] { return lock.State() == (kW | 2 * kWR | kWW); }));

    lock.UnlockWrite();
    ASSERT_TRUE(eventually([&] { return readers_in == 2; }));
    // The writer bit and both waiting readers are gone from the word, while w2 is still counted as
    // waiting.
    EXPECT_EQ(lock.State(), 2 | kWW);
    EXPECT_EQ(lock.ReaderCount(), 2);
    EXPECT_FALSE(w2_in);

    // Lets r1 go but not r2, so one reader remains and w2 must stay out.
    release_reader = 1;
    ASSERT_TRUE(eventually([&] { return lock.ReaderCount() == 1; }));
    settle();
    EXPECT_FALSE(w2_in);
    EXPECT_EQ(lock.State(), 1 | kWW);

    release_reader = 2;
    r1.join();
    r2.join();
    w2.join();
    EXPECT_TRUE(w2_in);
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, WriterNestsReadAndWriteAndFreesAtLastUnlock) {
    yCriticalRW lock;
    ASSERT_EQ(lock.LockWrite(), 0);
    ASSERT_EQ(lock.LockRead(), 0);
    ASSERT_EQ(lock.LockWrite(), 0);
    // Tries a read from a fresh thread and gives it back at once, which tells whether the lock is
    // open to others.
    auto other_can_read = [&] {
        long got = -1;
        std::thread([&] {
            got = lock.LockRead(true);
            if (got == 0) lock.UnlockRead();
        }).join();
        return got == 0;
    };
    // Three levels are held: write, read, write. Each unlock takes off one, and other threads stay
    // out until the last is gone.
    lock.UnlockWrite();
    EXPECT_FALSE(other_can_read());
    lock.UnlockRead();
    EXPECT_FALSE(other_can_read());
    EXPECT_EQ(lock.WriterCount(), 1);
    lock.UnlockWrite();
    EXPECT_EQ(lock.State(), 0u);
    EXPECT_TRUE(other_can_read());
}

TEST(yCriticalRWTest, SoleReaderMayRaiseToWrite) {
    yCriticalRW lock;
    ASSERT_EQ(lock.LockRead(), 0);
    ASSERT_EQ(lock.LockRead(), 0);
    ASSERT_EQ(lock.LockWrite(), 0);
    // The raise turns the reader into the writer, so its two read levels no longer show in the
    // reader count.
    EXPECT_EQ(lock.State(), kW);
    std::thread([&] { EXPECT_EQ(lock.LockRead(true), -1); }).join();
    // Three levels held: the write and the two reads, released in any order.
    lock.UnlockWrite();
    lock.UnlockRead();
    // Giving back the write level does not turn the lock back into a read lock: it remains a write
    // lock until the last of the three levels is released.
    EXPECT_EQ(lock.WriterCount(), 1);
    lock.UnlockRead();
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, RaiseWithAnotherReaderIsRefusedNotDeadlocked) {
    yCriticalRW lock;
    ReaderElsewhere other(lock);
    ASSERT_TRUE(eventually([&] { return lock.ReaderCount() == 1; }));
    ASSERT_EQ(lock.LockRead(), 0);
    // Waiting here would never end, because the other reader leaves only at the Release further
    // down in this same thread.
    EXPECT_EQ(lock.LockWrite(), -1);
    EXPECT_EQ(lock.LockWrite(true), -1);
    // The refusal costs nothing: this thread's read is still held and still needs its own unlock.
    EXPECT_EQ(lock.State(), 2u);
    lock.UnlockRead();
    other.Release();
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, UnbalancedUnlocksDoNotCorruptTheState) {
    yCriticalRW lock;
    lock.UnlockRead();
    lock.UnlockWrite();
    EXPECT_EQ(lock.State(), 0u);
    ASSERT_EQ(lock.LockRead(), 0);
    // This thread holds no level, so its unlocks must not take away the main thread's read.
    std::thread([&] { lock.UnlockWrite(); lock.UnlockRead(); }).join();
    EXPECT_EQ(lock.ReaderCount(), 1);
    lock.UnlockRead();
    EXPECT_EQ(lock.State(), 0u);
}

TEST(yCriticalRWTest, LockNumbersAreReusedWithoutSharingReadCounts) {
    // A lock made where a read-held one died must not see that thread's old reads.
    auto* first = new yCriticalRW;
    ASSERT_EQ(first->LockRead(), 0);
    first->UnlockRead();
    delete first;
    // May be given the number that first had, so a read count left behind under that number would
    // show up here.
    yCriticalRW second;
    yCriticalRW held;
    ASSERT_EQ(held.LockRead(), 0);
    std::atomic<bool> release{false};
    std::thread writer([&] {
        second.LockWrite();
        while (!release) std::this_thread::yield();
        second.UnlockWrite();
    });
    ASSERT_TRUE(eventually([&] { return second.WriterCount() == 1; }));
    // This thread reads only the lock named held. If that read were credited to second, the try
    // would be let through as a nested read.
    EXPECT_EQ(second.LockRead(true), -1);  // reads of another lock do not pass
    release = true;
    writer.join();
    held.UnlockRead();
}

TEST(yCriticalRWTest, AutoGuards) {
    yCriticalRW lock;
    {
        yAutoCriticalWrite w(&lock);
        EXPECT_TRUE(w.Locked());
        EXPECT_EQ(lock.WriterCount(), 1);
        // A read inside this thread's own write. The guards are destroyed in reverse order, so the
        // read level goes first and the write level last.
        yAutoCriticalRead r(&lock);
        EXPECT_TRUE(r.Locked());
    }
    EXPECT_EQ(lock.State(), 0u);
    {
        yAutoCriticalRead r(&lock);
        EXPECT_EQ(lock.ReaderCount(), 1);
    }
    EXPECT_EQ(lock.State(), 0u);
    // A guard on a null lock is allowed and simply reports that it holds nothing.
    yAutoCriticalRead none(nullptr);
    EXPECT_FALSE(none.Locked());
}

// A refused raise leaves the guard unlocked and its destructor releases nothing.
TEST(yCriticalRWTest, AutoWriteGuardReportsARefusedRaise) {
    yCriticalRW lock;
    ReaderElsewhere other(lock);
    ASSERT_TRUE(eventually([&] { return lock.ReaderCount() == 1; }));
    {
        yAutoCriticalRead r(&lock);
        {
            // The thread already reads through r, so this is a raise, and the reader elsewhere
            // makes it fail.
            yAutoCriticalWrite w(&lock);
            EXPECT_FALSE(w.Locked());
        }
        EXPECT_EQ(lock.State(), 2u);
    }
    // Only the other thread's read is left.
    EXPECT_EQ(lock.State(), 1u);
    other.Release();
    EXPECT_EQ(lock.State(), 0u);
}

// Random mix of nested reads, writes, reads inside writes, raises and tries on several threads.
// Plain data written under the write lock and read under the read lock lets the thread sanitizer
// see any hole in the exclusion.
TEST(yCriticalRWTest, RandomisedStress) {
    // Each lock guards the data slot and the pair of counters with the same index.
    yCriticalRW locks[2];
    long data[2] = {0, 0};
    // The counters are atomic so that the test's own bookkeeping is free of races; data is left
    // plain on purpose.
    std::atomic<int> inside_readers[2] = {0, 0}, inside_writers[2] = {0, 0};
    std::atomic<int> faults{0};
    constexpr int kThreads = 6, kOps = 20000;
    auto check_read = [&](int k) {
        if (inside_writers[k] != 0) ++faults;
        // The volatile copy makes the compiler perform the read, so the sanitizer gets to see it.
        volatile long v = data[k];
        (void)v;
    };
    auto run = [&](int seed) {
        // A fixed seed per thread repeats the same choices on each run, though not the same
        // interleaving between threads.
        std::mt19937 rng(seed);
        for (int op = 0; op < kOps; ++op) {
            const int k = rng() % 2;
            yCriticalRW& lock = locks[k];
            switch (rng() % 6) {
                case 0:
                case 1: {
                    // About one call in four is a try. A refused one leaves the case with nothing
                    // held, so there is nothing to undo.
                    if (lock.LockRead(rng() % 4 == 0) != 0) break;
                    ++inside_readers[k];
                    check_read(k);
                    if (rng() % 3 == 0) {
                        lock.LockRead();
                        check_read(k);
                        lock.UnlockRead();
                    }
                    --inside_readers[k];
                    lock.UnlockRead();
                    break;
                }
                case 2:
                case 3: {
                    if (lock.LockWrite(rng() % 4 == 0) != 0) break;
                    // A writer must find itself the first writer and no reader counted; anything
                    // else is a hole in the exclusion.
                    if (++inside_writers[k] != 1 || inside_readers[k] != 0) ++faults;
                    data[k] += 1;
                    if (rng() % 2) {
                        lock.LockRead();
                        data[k] += 1;
                        lock.LockWrite();
                        data[k] -= 1;
                        lock.UnlockWrite();
                        lock.UnlockRead();
                    }
                    --inside_writers[k];
                    lock.UnlockWrite();
                    break;
                }
                case 4: {  // raise: succeeds only when alone
                    if (lock.LockRead() != 0) break;
                    ++inside_readers[k];
                    check_read(k);
                    // Counted out before the raise, while the read is still held, because the
                    // check after a successful raise expects no readers, this thread included.
                    --inside_readers[k];
                    if (lock.LockWrite() == 0) {
                        if (++inside_writers[k] != 1 || inside_readers[k] != 0) ++faults;
                        data[k] += 1;
                        --inside_writers[k];
                        lock.UnlockWrite();
                    }
                    // The read level from the top of the case is still held whether the raise
                    // succeeded or not.
                    lock.UnlockRead();
                    break;
                }
                case 5: {  // both locks, always in the same order
                    yAutoCriticalRead a(&locks[0]);
                    // Waiting here with lock 0 held cannot end in a deadlock: the other cases use
                    // one lock at a time, and this one takes 0 before 1.
                    if (locks[1].LockWrite() == 0) {
                        if (++inside_writers[1] != 1 || inside_readers[1] != 0) ++faults;
                        data[1] += 1;
                        --inside_writers[1];
                        locks[1].UnlockWrite();
                    }
                    break;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, 1234 + t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(locks[0].State(), 0u);
    EXPECT_EQ(locks[1].State(), 0u);
}

// The lock-order checker counts the levels of tagged locks per thread (debug builds; release
// builds count nothing), not those of untagged locks, refused tries or other threads' locks.
TEST(yCriticalRWTest, LockOrderCountsTaggedLevelsOfTheCallingThread) {
    // Expected counts are multiplied by this, so the same table holds in builds where the checker
    // is off and reports 0.
    const int on = yLockOrder::kEnabled ? 1 : 0;
    yCriticalRW theater, document, plain;
    yLockOrder::Tag(theater, yLockOrder::kTheater);
    yLockOrder::Tag(document, yLockOrder::kDocumentTable);
    EXPECT_EQ(on ? yLockOrder::kTheater : yLockOrder::kNone, yLockOrder::ClassOf(theater));
    EXPECT_EQ(yLockOrder::kNone, yLockOrder::ClassOf(plain));
    // The steps build on each other; the two numbers are the levels this thread holds after the
    // step, not the change it makes.
    struct Step {
        const char* what;
        std::function<void()> act;
        int theater, document;
    } steps[] = {
        {"read", [&] { theater.LockRead(); }, 1, 0},
        {"read in read", [&] { theater.LockRead(); }, 2, 0},
        {"untagged lock", [&] { plain.LockWrite(); }, 2, 0},
        {"document inside", [&] { document.LockWrite(); }, 2, 1},
        {"read inside the write", [&] { document.LockRead(); }, 2, 2},
        {"given back", [&] { document.UnlockRead(); document.UnlockWrite(); plain.UnlockWrite(); }, 2, 0},
        {"raised to write", [&] { theater.UnlockRead(); theater.LockWrite(); }, 2, 0},
        {"all given back", [&] { theater.UnlockWrite(); theater.UnlockRead(); }, 0, 0},
        {"an unlock too many stays at 0", [&] { theater.UnlockRead(); }, 0, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(s.theater * on, yLockOrder::Held(yLockOrder::kTheater)) << s.what;
        EXPECT_EQ(s.document * on, yLockOrder::Held(yLockOrder::kDocumentTable)) << s.what;
        // The combined count covers both tagged classes, so it must equal their sum after each
        // step.
        EXPECT_EQ((s.theater + s.document) * on, yLockOrder::HeldUnderViewTables()) << s.what;
    }
    // Another thread's levels and a refused try are not this thread's.
    std::thread other([&] {
        document.LockWrite();
        EXPECT_EQ(on, yLockOrder::Held(yLockOrder::kDocumentTable));
        // A third thread is needed because the second one holds the write lock and its own try
        // would pass as a nested read.
        std::thread third([&] {
            EXPECT_NE(0, document.LockRead(true));
            EXPECT_EQ(0, yLockOrder::Held(yLockOrder::kDocumentTable));
        });
        third.join();
        document.UnlockWrite();
    });
    other.join();
    EXPECT_EQ(0, yLockOrder::HeldUnderViewTables());
    // A lock that loses its tag is no longer counted.
    yLockOrder::Tag(theater, yLockOrder::kNone);
    // The tag was taken off while no level was held, so the counts are back at 0 before this lock
    // is taken.
    theater.LockWrite();
    EXPECT_EQ(0, yLockOrder::Held(yLockOrder::kTheater));
    theater.UnlockWrite();
}
