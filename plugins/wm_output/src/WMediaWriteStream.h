// One input of the Windows Media writer movie: the engine writes frames or audio blocks into it.
//
// Threads: WriteSample runs on the engine's output threads under the movie's read lock; it costs
// one copy into a pooled runtime buffer (RGB frames mirrored bottom-up during that copy) and a
// queue push; encoding runs on the runtime's threads. A full queue drops the sample (counted in
// GetLastStatistics) and answers 0. The clean-point flag is raised under the movie's write lock
// (an output opened) and consumed under its read lock, so the two never overlap.
#pragma once
#include <atomic>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "wmrt.h"

class WMediaNetworkCallback;
class WMediaWriteMovie;

class WMediaWriteStream final : public foStream {
public:
    // A format without a timescale (here or in SetFormat) gets frames per second x 100 (video) or
    // the sample rate (audio). The callback (one reference taken) reports push server errors to the writes.
    WMediaWriteStream(IWMWriter* writer, WMediaWriteMovie* movie, uint32_t input, const foMediaRecord& format,
                      WMediaNetworkCallback* callback = nullptr);
    ~WMediaWriteStream() override;

    int64_t Timescale() override { return stream_format_.Timescale(); }
    long SetFormat(const foMediaRecord& format) override;
    long WriteSample(foStreamBuffer* buffer, int64_t time) override { return foStream::WriteSample(buffer, time); }
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t count, int64_t duration) override;
    long GetInFlightWriteBufferCount(long* count, bool* exact) override;
    foMediaRecord* OutputFormat() override { return &write_format_; }
    foMediaRecord* TrackFormat() override { return &stream_format_; }
    long CanOutputFormat(const foMediaRecord& format, bool exact) override;
    long GetLastStatistics(fo_perf_stats& out) override;
    long GetOutputStatistics(fo_output_statistics& out) override;

    // The next sample is written as a clean point.
    void SetCleanPoint() { clean_point_ = true; }
    uint32_t InputNumber() const { return input_; }
    // The movie goes: later writes fail with -1.
    void Detach();

    // Without the lock: 0, -1 (runtime failure), -22 (a sample or timescale that cannot be right);
    // after the push server reported an error, its code (-1201..-1207).
    long write_sample(const void* data, int32_t size, int64_t time);

private:
    // A format without a timescale gets one by the rule above.
    static void fill_timescale(foMediaRecord& format);
    long write_runtime(const void* data, int32_t size, int64_t time);

    IWMWriter* writer_;
    WMediaWriteMovie* movie_;
    uint32_t input_;
    std::atomic<bool> clean_point_{true};
    foMediaRecord stream_format_;
    foMediaRecord write_format_;
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> dropped_{0};
    WMediaNetworkCallback* callback_ = nullptr;
    std::atomic<long> error_traces_{0};
};
