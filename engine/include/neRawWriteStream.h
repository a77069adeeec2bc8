// A write stream that stores what it is given, unencoded: video as raw BGRA frames (every frame
// the stream's size, top row first), audio as a 16-bit PCM WAV file. For tests and tools; ffmpeg
// reads both (-f rawvideo -pixel_format bgra -video_size WxH, or the WAV as it is).
//
// Threads: WriteSample from one writer thread at a time; Finish and the counters from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "foMediaRecord.h"
#include "foMovie.h"

class neRawWriteStream : public foStream {
public:
    // A video stream of width x height at fps (timescale fps x 100), or an audio stream of rate
    // and channels (timescale rate). The file is created (replaced) at once: IsOpen after making.
    static neRawWriteStream* CreateVideo(const char* path, int32_t width, int32_t height, int32_t fps);
    static neRawWriteStream* CreateAudio(const char* path, int32_t rate, int32_t channels);
    bool IsOpen() const { return fd_ >= 0; }

    int64_t Timescale() override { return timescale_; }
    long SetFormat(const foMediaRecord& format) override;
    // Appends the sample (a sample of another size than the format's is refused, -22). Times must
    // increase (else -22). Sleeps the write delay first, when set.
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t sample_count, int64_t duration) override;
    using foStream::WriteSample;
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    long GetLastStatistics(fo_perf_stats& out) override;

    // Tests and tools: every write sleeps this long first (a slow stream).
    void SetWriteDelay(int64_t micros) { delay_.store(micros); }
    // Closes the file (the WAV header gets its sizes). 0, or -1 when a write failed.
    long Finish();
    int64_t SamplesWritten() const { return written_.load(); }
    int64_t LastTime() const { return last_time_.load(); }

protected:
    ~neRawWriteStream() override;

private:
    neRawWriteStream() = default;
    bool open(const char* path);

    int fd_ = -1;
    bool wav_ = false;
    bool failed_ = false;
    int64_t timescale_ = 0;
    int64_t data_bytes_ = 0;
    foMediaRecord track_, output_;
    std::atomic<int64_t> delay_{0};
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> last_time_{-1};
};
