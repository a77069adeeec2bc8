// Latency measurement shared by the window-system and window-manager benchmarks: a poster thread
// stamps the time and sends when told, the benchmark's thread takes; p50 and p99 in microseconds.
#pragma once
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace urvobench {

inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void wait_fd(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof v);
    (void)r;
}

inline void signal_fd(int fd) {
    uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
}

inline void report_percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// One message at a time: the poster thread stamps the time and sends when told (send), the
// benchmark's thread takes it (take); the latency is from the stamp to the take.
template <class Send, class Take>
void measure_latency(benchmark::State& state, Send send, Take take) {
    int go = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sent{0};
    std::thread poster([&] {
        for (;;) {
            wait_fd(go);
            if (stop.load()) return;
            sent.store(now_ns(), std::memory_order_release);
            send();
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        signal_fd(go);
        take();
        us.push_back((now_ns() - sent.load(std::memory_order_acquire)) / 1000.0);
    }
    stop = true;
    signal_fd(go);
    poster.join();
    close(go);
    report_percentiles(state, us);
}

}  // namespace urvobench
