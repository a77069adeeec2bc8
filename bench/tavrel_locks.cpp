/*
 * Measures taking and releasing yCriticalRW and yCritical with no other thread competing, then how
 * long a writer waits while eight threads keep read-locking. In the contended case the benchmark's
 * own thread is the writer: it wakes on a fixed schedule, stores each wait, and turns the sorted
 * waits into percentiles once the readers have been joined.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "yCritical.h"
#include "yCriticalRW.h"
#include "yThread.h"

static void BM_CriticalRW_ReadUncontended(benchmark::State& state) {
    yCriticalRW lock;
    for (auto _ : state) {
        lock.LockRead();
        lock.UnlockRead();
    }
}
BENCHMARK(BM_CriticalRW_ReadUncontended);

static void BM_CriticalRW_WriteUncontended(benchmark::State& state) {
    yCriticalRW lock;
    for (auto _ : state) {
        lock.LockWrite();
        lock.UnlockWrite();
    }
}
BENCHMARK(BM_CriticalRW_WriteUncontended);

static void BM_Critical_Uncontended(benchmark::State& state) {
    yCritical* lock = yCritical::Factory(1);
    for (auto _ : state) {
        lock->Lock();
        lock->Unlock();
    }
    delete lock;
}
BENCHMARK(BM_Critical_Uncontended);

// 8 readers take the lock back to back (holding it ~2 us each time) while one writer takes it
// once a millisecond; the writer's wait for the lock is reported in microseconds.
static void BM_CriticalRW_WriterWaitWith8Readers(benchmark::State& state) {
    yCriticalRW lock;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                lock.LockRead();
                // Spins instead of sleeping, because a sleep usually lasts much longer than 2 us.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
                while (std::chrono::steady_clock::now() < until) {
                }
                lock.UnlockRead();
                // Relaxed order is enough: this is only a total, and it is read after the joins.
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::vector<double> waits;
    int64_t next = yThread::MicroClock();
    for (auto _ : state) {
        // Steps from the previous deadline, not from the current time, so a long wait for the lock
        // does not shift the later deadlines.
        next += 1000;
        yThread::MicroSleepUntil(next);
        const int64_t t0 = yThread::MicroClock();
        lock.LockWrite();
        const int64_t t1 = yThread::MicroClock();
        lock.UnlockWrite();
        waits.push_back(static_cast<double>(t1 - t0));
    }
    // Must come before the joins, since the readers loop until they see it. The joins must finish
    // before this function returns, because the threads use its locals by reference.
    stop = true;
    for (auto& r : readers) r.join();
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["wait_p50_us"] = waits[waits.size() / 2];
        // With 2,000 waits this is index 1980 of 0 to 1999; the median above is index 1000.
        state.counters["wait_p99_us"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
        state.counters["wait_max_us"] = waits.back();
    }
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CriticalRW_WriterWaitWith8Readers)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
