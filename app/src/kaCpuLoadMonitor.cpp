/*
 * Turns the cumulative CPU counters on the first line of a stat file into a load percentage for
 * the time between two samples. The constructor reads the baseline and each successful Sample
 * moves it forward, so the calling rate sets the interval measured.
 */
#include "kaCpuLoadMonitor.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

kaCpuLoadMonitor::kaCpuLoadMonitor(const char* stat_path) : path_(stat_path ? stat_path : "") {
    usable_ = read(&busy_, &total_);
}

bool kaCpuLoadMonitor::read(uint64_t* busy, uint64_t* total) const {
    std::FILE* f = std::fopen(path_.c_str(), "re");
    if (!f) return false;
    char line[512];
    bool ok = false;
    if (std::fgets(line, sizeof line, f) && std::strncmp(line, "cpu ", 4) == 0) {
        // user nice system idle iowait irq softirq steal (guest times are inside user and nice)
        uint64_t v[8] = {};
        const int n = std::sscanf(line + 4, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                                            " %" SCNu64 " %" SCNu64,
                                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        // Four fields are enough; any that are absent stay zero and add nothing to the sum.
        if (n >= 4) {
            uint64_t sum = 0;
            for (uint64_t x : v) sum += x;
            *total = sum;
            *busy = sum - v[3] - v[4];
            ok = true;
        }
    }
    std::fclose(f);
    return ok;
}

long kaCpuLoadMonitor::Sample(float* out) {
    if (!usable_) return -1;
    if (!out) return -22;
    uint64_t busy = 0, total = 0;
    if (!read(&busy, &total)) return -1;
    long value = last_value_;
    // Counters that did not move (or went back) keep the last value.
    if (total > total_ && busy >= busy_) {
        // If busy rose by 30 and total by 120, this gives 30 * 100 / 120 = 25.
        value = long((busy - busy_) * 100 / (total - total_));
        if (value > 100) value = 100;
    }
    busy_ = busy;
    total_ = total;
    last_value_ = value;
    // Running mean: 20 over 3 samples, then a value of 40, gives (60 + 40) / 4 = 25.
    mean_ = (mean_ * count_ + value) / (count_ + 1);
    ++count_;
    *out = float(value);
    return 0;
}
