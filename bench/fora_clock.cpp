// Tick lateness of a system clock at 30 ticks a second over 10 s, and the clock thread's share of
// one core over the same time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foClock.h"
#include "yThread.h"

namespace {
int64_t ThreadCPUMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Measures on the clock thread how late each tick is emitted after the deadline it woke for.
class LatenessClock : public foSystemClock {
public:
    // Room is reserved up front and ProduceTime stops storing at capacity, so the vector does not
    // reallocate on the clock thread in the middle of a measurement.
    explicit LatenessClock(double rate, size_t expected) : foSystemClock(rate) { lateness_.reserve(expected); }
    // Ticking must stop here, while the members that ProduceTime writes still exist; the base
    // destructor runs after they are gone.
    ~LatenessClock() override { StopTicking(); }

    void ProduceTime(const fo_time_rec& record, bool deferred) override {
        const int64_t now = yThread::MicroClock();
        if (lateness_.size() < lateness_.capacity()) lateness_.push_back(now - record.scheduled_us);
        // The baseline is taken at the first tick, which leaves the thread's start-up out of the
        // processor share.
        if (record.tick_count == 1) {
            first_cpu_ = ThreadCPUMicros();
            first_wall_ = now;
        }
        // Sampled before the base class handles the tick, just as the baseline is, so the interval
        // covers whole tick cycles and leaves out the last tick's own emission.
        last_cpu_.store(ThreadCPUMicros());
        last_wall_.store(now);
        ticks_.fetch_add(1);
        foSystemClock::ProduceTime(record, deferred);
    }

    std::vector<int64_t> lateness_;
    int64_t first_cpu_ = 0, first_wall_ = 0;
    std::atomic<int64_t> last_cpu_{0}, last_wall_{0};
    std::atomic<long> ticks_{0};
};

void BM_SystemClockTickLateness30Hz(benchmark::State& state) {
    const double seconds = double(state.range(0));
    for (auto _ : state) {
        // Ten seconds at 30 ticks need 300 entries; the 8 extra leave room for a few more.
        LatenessClock clock(30, size_t(seconds * 30) + 8);
        clock.StartTicking(0, "master clock", 1);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        clock.StopTicking();

        std::vector<int64_t> sorted = clock.lateness_;
        std::sort(sorted.begin(), sorted.end());
        // Picks a sample by rank without interpolation: with 300 samples, q = 0.99 gives 0.99 *
        // 299 = 296.01, so index 296.
        auto at = [&](double q) { return double(sorted[size_t(q * double(sorted.size() - 1))]); };
        state.counters["ticks"] = double(clock.ticks_.load());
        state.counters["late_p50_us"] = at(0.50);
        state.counters["late_p99_us"] = at(0.99);
        state.counters["late_max_us"] = double(sorted.back());
        const double wall = double(clock.last_wall_.load() - clock.first_wall_);
        // Both differences are in microseconds: 50,000 of processor time over 9,966,667 of wall
        // time is about 0.5 percent.
        state.counters["clock_cpu_pct"] = wall > 0 ? 100.0 * double(clock.last_cpu_.load() - clock.first_cpu_) / wall : 0;
    }
}
BENCHMARK(BM_SystemClockTickLateness30Hz)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
