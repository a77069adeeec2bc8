// Output consumers: take the frames (video) or blocks (audio) of a device's paced passes and write
// them into the media model's streams (recordings, broadcasts).
//
// A consumer is made over the device whose frames it takes. Each stream registers with
// RegisterOutput(stream, count, scale, rate): one write every count / rate seconds (video: 100 in
// the track's timescale of fps x 100, so a 15 fps stream takes every other 30 fps frame; audio:
// 1600 at 48 kHz). Stream times are written in the stream's rate units: sample n at n x count.
//
// Per paced tick, on the ticker thread (under its lock):
//   FrameRequest(output time)  - which streams are due (a due time within half a period of the
//                                tick); due times that passed without a tick are counted as
//                                lagged (audio writes a silent block for each, so the sound stays
//                                continuous and in sync); yes when any stream is due.
//   the 0x200 pass             - the device hands the finished frame to TakeFrame, which copies
//                                it into a pooled buffer (foStreamBufferGroup, made and written
//                                once by Start,
//                                larger than all queues together).
//   FrameDone(output time)     - queues the buffer for every due stream (AddWritingRef each) on
//                                that stream's ring; a full ring drops for that stream only.
// Each stream has a writer thread that calls WriteSample. None of the tick path waits, locks or
// allocates after Start.
//
// Errors of a stream (a non-zero WriteSample) reach the observer set by SetStreamErrorObserver as
// one 'sErr' notification per change of error ('errc' code, 'strm' stream index; coalesced),
// never one per frame. Samples a movie drops and counts itself (its encoder had no room) are not
// errors: they are counted as refused, not written.
//
// Stop(true) lets the writers drain their queues within a bound (kDrainMicros), Stop(false)
// drops what is queued; a stream that hangs in WriteSample is left to finish on its own (its
// thread keeps what it needs alive), so Stop never hangs. A trace line per stream:
// "written W, lagged N (x %), dropped M (y %), refused by the writer R (z %)".
//
// Threads: RegisterOutput, Start, Stop and the statistics come from the owner's thread;
// FrameRequest, TakeFrame and FrameDone from the ticker thread; statistics counters are atomics.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foMediaRecord.h"

class foStream;
class neBuffer;
class neOutputDevice;
struct fo_time_rec;

// Statistics of one stream.
struct neStreamStatistics {
    int64_t taken = 0;       // due samples the consumer queued for the stream
    int64_t written = 0;     // samples the stream wrote (WriteSample answered 0 and it kept them)
    int64_t refused = 0;     // samples WriteSample answered 0 for and the stream dropped itself
    int64_t dropped = 0;     // due samples lost to a full queue or an empty pool
    int64_t lagged = 0;      // due times that passed without a tick
    int64_t silent = 0;      // silent blocks written for lagged audio ticks
    int64_t errors = 0;      // writes answered non-zero
    int64_t bytes = 0;       // bytes written
    int64_t bit_rate = 0;    // bits a second of stream time written (measured), 0 before any
};

// The sum over a consumer's streams. flags bit 2: bit_rate holds a measured rate.
struct neTotalStreamStatistics {
    int32_t flags = 0;
    int64_t bytes = 0;
    int64_t bit_rate = 0;
};

inline constexpr int32_t kneStatsBitRate = 2;
// The notification a stream error posts.
inline constexpr uint32_t kneStreamErrorMessage = 'sErr';

class neOutputConsumer {
public:
    // Over the device whose frames it takes (one reference held).
    explicit neOutputConsumer(neOutputDevice* device);
    virtual ~neOutputConsumer();
    neOutputConsumer(const neOutputConsumer&) = delete;
    neOutputConsumer& operator=(const neOutputConsumer&) = delete;

    static constexpr int kMaxStreams = 8;
    static constexpr int64_t kDrainMicros = 2000000;

    void SetStreamErrorObserver(long observer_id);
    // A stream (one reference taken) written every count / rate seconds; scale is the unit of
    // the output times FrameRequest gets (1,000,000). After Start the stream joins at the next
    // due time. 0; -22 for bad values, -1 when full or already registered.
    long RegisterOutput(foStream* stream, int64_t count, int64_t scale, int64_t rate);
    // Sets what the consumer writes (the write format) on a stream joining a running consumer.
    long SetStreamFormatToTransform(foStream* stream, int64_t rate);
    // Buffers the consumer wants in flight between the device and the writers.
    virtual long GetInFlightBufferCount() { return 2; }

    // Makes the pool and the writer threads and sets each stream's format. 0; -22 for a format
    // the device does not carry or sizes out of range; -1 when started already.
    long Start(const foMediaRecord& format, int64_t buffer_size, int32_t samples_per_buffer, int32_t buffer_count);
    // Stops (see above). 0; -1 when not started.
    long Stop(bool drain);
    bool HasBeenStarted() const { return started_.load(); }

    // The tick path (see above).
    bool FrameRequest(int64_t output_time, const fo_time_rec& tick);
    void FrameDone(int64_t output_time, const fo_time_rec& tick);
    // From the device, during a 0x200 pass.
    void TakeFrame(const neBuffer& frame);
    // Whether the pass in progress was asked for (the device feeds only then).
    bool WantsFrame() const { return want_.load(std::memory_order_acquire); }

    long GetTotalStreamStatistics(neTotalStreamStatistics* out) const;
    long GetStreamStatistics(foStream* stream, neStreamStatistics* out) const;
    int64_t SamplesWrittenForStream(foStream* stream) const;
    // Samples queued for the writers and not yet written, plus the buffers each stream says it
    // still holds for writing (owner's thread).
    int64_t PendingWrites() const;
    // The format Start was given.
    const foMediaRecord& WriteFormat() const { return format_; }

protected:
    neOutputDevice* device_;

private:
    struct Stream;
    struct Pool;
    long set_stream_format(Stream& s);
    void queue_silence(Stream& s, int64_t index);

    std::atomic<long> observer_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> want_{false};
    foMediaRecord format_;
    int32_t samples_per_buffer_ = 1;
    int32_t queue_depth_ = 4;
    int64_t buffer_size_ = 0;
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<Stream> streams_[kMaxStreams];
    Stream* live_[kMaxStreams] = {};   // what the tick path reads (published by stream_count_)
    std::atomic<int32_t> stream_count_{0};
    bool due_[kMaxStreams] = {};
    int64_t due_index_[kMaxStreams] = {};
    struct neStreamBufferRef* pending_ = nullptr;
    bool has_pending_ = false;
};

// The video consumer: frames in the composite's size and pixel form ('rgb ' BGRA words, opaque).
class neVideoOutputConsumer : public neOutputConsumer {
public:
    explicit neVideoOutputConsumer(neOutputDevice* device) : neOutputConsumer(device) {}
    long GetInFlightBufferCount() override { return 2; }
};
