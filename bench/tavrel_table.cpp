// Table change notifications: delivery throughput and how long a change holds the write lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "yObserver.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

class CountingObserver : public yObserver {
public:
    void HandleMessage(uint32_t, yRecord*, yRecord*, yRecord*) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> count{0};
};

struct Setup {
    explicit Setup(int observers) : table("bench", 0), handler("bench")
    {
        yObserverHandler::Startup();
        record_id = table.InsertRecord(new yRecord);
        for (int i = 0; i < observers; ++i) {
            auto o = std::make_unique<CountingObserver>();
            handler.AddObserver(o.get());
            table.Observe(o->ObserverID(), record_id, 'size');
            list.push_back(std::move(o));
        }
        handler.Run("bench delivery");
    }
    ~Setup()
    {
        handler.Stop();
        for (auto& o : list)
            o->RemoveFromOwner();
    }
    long delivered()
    {
        long n = 0;
        for (auto& o : list)
            n += o->count.load(std::memory_order_relaxed);
        return n;
    }
    yTable table;
    yObserverHandler handler;
    std::vector<std::unique_ptr<CountingObserver>> list;
    long record_id = 0;
};

// Notifications delivered per second (items/s): each change reaches every observer.
void BM_NotificationsDelivered(benchmark::State& state)
{
    const int observers = (int)state.range(0);
    Setup s(observers);
    int32_t value = 0;
    const int kBatch = 256;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            s.table.LockWrite();
            s.table.GetRecord(s.record_id)->SetInt32('size', ++value, 0);
            s.table.UnlockWrite();
        }
        // Count a batch only when it has been delivered.
        long wanted = (long)value * observers;
        while (s.delivered() < wanted)
            std::this_thread::yield();
    }
    state.SetItemsProcessed((int64_t)value * observers);
}
BENCHMARK(BM_NotificationsDelivered)->Arg(1)->Arg(10)->UseRealTime();

// How long one change holds the table's write lock with 10 observers (message built, copied and
// queued for each while the lock is held). Second argument 1: the delivery thread runs meanwhile
// (freeing what the writer allocates); 0: delivery waits until the measured changes are done.
void BM_WriteLockHeldPerChange(benchmark::State& state)
{
    const bool delivering = state.range(1) != 0;
    Setup s((int)state.range(0));
    if (!delivering)
        s.handler.Stop();
    int32_t value = 0;
    for (auto _ : state) {
        s.table.LockWrite();
        auto start = std::chrono::steady_clock::now();
        s.table.GetRecord(s.record_id)->SetInt32('size', ++value, 0);
        auto end = std::chrono::steady_clock::now();
        s.table.UnlockWrite();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if ((value & 1023) == 0) {
            if (delivering) {
                long wanted = (long)value * (long)state.range(0);
                while (s.delivered() < wanted)
                    std::this_thread::yield();
            } else {
                while (s.handler.ObserveOneMessage() == 0) {
                }
            }
        }
    }
}
BENCHMARK(BM_WriteLockHeldPerChange)->Args({10, 1})->Args({10, 0})->UseManualTime();

}  // namespace
