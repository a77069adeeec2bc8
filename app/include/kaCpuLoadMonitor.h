// Processor load of the whole machine, read from /proc/stat: each Sample is the busy share of the
// time all processors spent since the previous Sample (or since the monitor was made).
//
// Threads: one owner at a time; no locks.
#pragma once
#include <cstdint>
#include <string>

class kaLoadMonitor {
public:
    virtual ~kaLoadMonitor() = default;
    // Out: load in percent. 0; -22 without out; -1 when the monitor cannot read its counters.
    virtual long Sample(float* out) = 0;
};

class kaCpuLoadMonitor : public kaLoadMonitor {
public:
    // Reads the first counters now; stat_path is for tests (a file in /proc/stat's form).
    explicit kaCpuLoadMonitor(const char* stat_path = "/proc/stat");
    ~kaCpuLoadMonitor() override = default;

    long Sample(float* out) override;

    long LastValue() const { return last_value_; }
    long Mean() const { return mean_; }
    long SampleCount() const { return count_; }

private:
    // Busy and total jiffies of the "cpu" line; false when unreadable.
    bool read(uint64_t* busy, uint64_t* total) const;

    std::string path_;
    bool usable_ = false;
    uint64_t busy_ = 0;
    uint64_t total_ = 0;
    long last_value_ = 0;
    long mean_ = 0;
    long count_ = 0;
};
