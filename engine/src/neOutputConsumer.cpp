/*
 * Copies frames from an output device into pooled buffers and hands them to the registered
 * streams, each with its own ring and writer thread, so that a slow stream does not hold up the
 * ticker. On each tick FrameRequest works out which streams are due, TakeFrame copies the frame
 * once, and FrameDone queues that one buffer to all due streams. Streams are registered before or
 * after Start. Start builds the pool and the threads, and Stop ends them within a common deadline.
 * Samples that are late, dropped, refused or failed are counted per stream.
 */
#include "neOutputConsumer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foClock.h"
#include "foMovie.h"
#include "foStreamBuffer.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neOutputDevice.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yThread.h"
#include "yTrace.h"

namespace {
// The pool of all writers together stays under this.
constexpr int64_t kMaxPoolBytes = int64_t(512) << 20;
// Silent blocks written for lagged audio ticks in one tick at most (one second).
constexpr int64_t kMaxSilentBlocks = 30;
}  // namespace

// Shared by the consumer and its streams. A writer left behind by Stop keeps its stream, and
// through it the pool, so its buffers stay valid until it ends.
struct neOutputConsumer::Pool {
    foStreamBufferGroup* group = nullptr;
    ~Pool() { delete group; }
    // Writes each buffer once before the ticker thread can take it, so that it never meets a fresh
    // page there (a 1080p frame is two thousand page faults).
    void touch() {
        for (long i = 0, n = group->BufferCount(); i < n; ++i)
            if (foStreamBuffer* b = group->PeekBufferAt(i)) std::memset(b->GetPointer(), 0, size_t(group->BufferSize()));
    }
};

// One registered output: its timing, the ring filled by the ticker and emptied by the writer, and
// the counters. Only the ticker advances head and only the writer advances tail, which is why the
// ring needs no lock.
struct neOutputConsumer::Stream {
    struct Item {
        foStreamBuffer* buffer;
        int64_t time;
    };
    foStream* stream = nullptr;
    int32_t index = 0;
    int64_t count = 0, scale = 0, rate = 0;
    bool audio = false;
    int32_t write_size = 0;
    int32_t samples = 1;
    std::shared_ptr<Pool> pool;
    // Ring from the ticker (producer) to the writer (consumer).
    std::vector<Item> ring;
    // Stays 0 until the writer is set up; FrameRequest passes over a stream with capacity 0.
    uint32_t capacity = 0;
    // head counts items pushed and tail items finished, so head - tail is the fill: with capacity
    // 4, head 7 and tail 3 mean full. The item being written still counts.
    std::atomic<uint32_t> head{0}, tail{0};
    // Changes on each push and at stop, giving the writer a value to sleep on.
    std::atomic<uint32_t> wake{0};
    // stop ends the writer once its ring is empty, drop_all makes it discard items instead of
    // writing them, and exited tells Stop that the loop is over.
    std::atomic<bool> stop{false}, drop_all{false}, exited{false};
    std::mutex exit_lock;
    std::condition_variable exit_cv;
    std::thread thread;
    // Ticker thread only.
    int64_t next_index = 0;
    // Counters.
    std::atomic<int64_t> taken{0}, written{0}, refused{0}, dropped{0}, lagged{0}, silent{0}, errors{0}, bytes{0};
    std::atomic<long> observer{0};
    long last_error = 0;

    ~Stream() {
        if (stream) stream->Release();
    }
    // Returns false without taking a reference when the ring is full, so the caller still has to
    // give the buffer back.
    bool push(foStreamBuffer* b, int64_t time) {
        const uint32_t h = head.load(std::memory_order_relaxed);
        if (h - tail.load(std::memory_order_acquire) >= capacity) return false;
        // Taken before the item is published: the writer may finish with it at once, and its
        // ReleaseWriting must have a reference to match.
        b->AddWritingRef();
        ring[h % capacity] = {b, time};
        // The release store makes the item visible before the new head; the writer reads head with
        // acquire.
        head.store(h + 1, std::memory_order_release);
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
        return true;
    }
    void writer();
};

struct neStreamBufferRef {
    // The buffer for the frame being taken. It stays here across ticks if no frame came, until
    // FrameDone queues it or Stop returns it.
    foStreamBuffer* buffer = nullptr;
};

// The samples the stream says it dropped itself; -1 when it does not count them.
static int64_t stream_refusals(foStream* stream) {
    fo_perf_stats perf;
    return stream->GetLastStatistics(perf) == 0 ? perf.samples_dropped : -1;
}

void neOutputConsumer::Stream::writer() {
    // Writes the stream answered 0 for; those it dropped itself (counted from here on) are refused.
    const int64_t refused_base = stream_refusals(stream);
    int64_t accepted = 0;
    for (;;) {
        // Read before the ring is checked. A push that comes between the check and the wait
        // changes the value, so the wait returns at once and no wake-up is lost.
        const uint32_t seen = wake.load(std::memory_order_acquire);
        const uint32_t t = tail.load(std::memory_order_relaxed);
        if (t != head.load(std::memory_order_acquire)) {
            Item item = ring[t % capacity];
            // Checked for each item, so setting it late still discards what remains in the ring,
            // though not a write already under way.
            if (drop_all.load()) {
                item.buffer->ReleaseWriting();
            } else {
                const long r = stream->WriteSample(item.buffer->GetPointer(), write_size, item.time, samples, count);
                item.buffer->ReleaseWriting();
                if (r == 0) {
                    ++accepted;
                    // Refusals are measured from the base: base 2, now 5 and 10 accepted give 3
                    // refused and 7 written. A stream that does not count gives -1 both times,
                    // hence 0 refused.
                    const int64_t now = refused_base >= 0 ? stream_refusals(stream) : -1;
                    const int64_t gone = now >= refused_base ? std::min(now - refused_base, accepted) : 0;
                    // Bytes are added only if the refusal count did not move with this write.
                    if (gone == refused.load(std::memory_order_relaxed))
                        bytes.fetch_add(write_size, std::memory_order_relaxed);
                    refused.store(gone, std::memory_order_relaxed);
                    written.store(accepted - gone, std::memory_order_relaxed);
                } else {
                    errors.fetch_add(1, std::memory_order_relaxed);
                }
                // A return to 0 is remembered without a message, so the same error after a good
                // write is reported again.
                if (r != last_error) {
                    // One notification per change of error, never one per sample.
                    last_error = r;
                    const long id = observer.load();
                    if (id && r != 0) {
                        auto* msg = new yRecord();
                        msg->SetInt32('what', int32_t(kneStreamErrorMessage));
                        msg->SetInt32('errc', int32_t(r));
                        msg->SetInt32('strm', index);
                        yObserverHandler::PostNotification(id, msg, 'strm');
                    }
                }
            }
            // Advanced only after the buffer is released, which is when the ticker may reuse this
            // ring entry.
            tail.store(t + 1, std::memory_order_release);
            continue;
        }
        // Reached only with an empty ring, so samples queued before stop are dealt with first.
        if (stop.load()) break;
        wake.wait(seen, std::memory_order_acquire);
    }
    // Set under the lock that Stop waits with, so the notification cannot fall between its test
    // and its sleep.
    std::lock_guard<std::mutex> g(exit_lock);
    exited.store(true);
    exit_cv.notify_all();
}

neOutputConsumer::neOutputConsumer(neOutputDevice* device) : device_(device) {
    if (device_) device_->AddRef();
    pending_ = new neStreamBufferRef();
}

neOutputConsumer::~neOutputConsumer() {
    // Queued samples are discarded here, not drained.
    if (started_) Stop(false);
    if (device_) {
        device_->RemoveConsumer(this);
        device_->Release();
    }
    delete pending_;
}

void neOutputConsumer::SetStreamErrorObserver(long observer_id) {
    observer_.store(observer_id);
    const int32_t n = stream_count_.load();
    for (int32_t i = 0; i < n; ++i) streams_[i]->observer.store(observer_id);
}

// Sample k is due at k x count x scale / rate in units of the output time. Returns -22 for bad
// values and -1 when the table is full or the stream is registered already.
long neOutputConsumer::RegisterOutput(foStream* stream, int64_t count, int64_t scale, int64_t rate) {
    if (!stream || count <= 0 || scale <= 0 || rate <= 0 || count > (int64_t(1) << 31) || rate > (int64_t(1) << 31) ||
        scale > (int64_t(1) << 31))
        return -22;
    const int32_t n = stream_count_.load();
    if (n >= kMaxStreams) return -1;
    for (int32_t i = 0; i < n; ++i)
        if (streams_[i]->stream == stream) return -1;
    auto s = std::make_shared<Stream>();
    // This reference belongs to the Stream object, whose destructor releases it, also when the
    // function returns early below.
    stream->AddRef();
    s->stream = stream;
    s->index = n;
    s->count = count;
    s->scale = scale;
    s->rate = rate;
    s->audio = device_ && device_->Type() == kfoAudio;
    s->observer.store(observer_.load());
    if (started_) {
        // Joining a running consumer: more buffers for its queue, its format, its writer; it
        // takes the next due sample.
        if (pool_->group->CreateBuffers(queue_depth_ + 1, pool_->group->BufferSize()) != 0) return -1;
        s->pool = pool_;
        s->capacity = uint32_t(queue_depth_);
        s->ring.resize(s->capacity);
        s->write_size = int32_t(buffer_size_);
        s->samples = s->audio ? samples_per_buffer_ : 1;
        // -1 makes the next FrameRequest start from its own index, so the time before joining is
        // not counted as lagged.
        s->next_index = -1;
        set_stream_format(*s);
        // The thread owns a share of the stream, which keeps it alive even if the thread is
        // detached and the consumer is gone.
        s->thread = std::thread([s] { s->writer(); });
    }
    streams_[n] = s;
    live_[n] = s.get();
    // Stored last, with release: the ticker reads the count with acquire and must then find the
    // table entries filled in.
    stream_count_.store(n + 1, std::memory_order_release);
    return 0;
}

long neOutputConsumer::SetStreamFormatToTransform(foStream* stream, int64_t rate) {
    const int32_t n = stream_count_.load();
    for (int32_t i = 0; i < n; ++i)
        if (streams_[i]->stream == stream) {
            if (rate > 0) streams_[i]->rate = rate;
            // Before the start it is enough to store the rate, as Start sends the format to each
            // stream.
            return started_ ? set_stream_format(*streams_[i]) : 0;
        }
    // Not registered yet: the format it will be given.
    if (!stream || !started_) return -1;
    Stream tmp;
    tmp.stream = stream;
    // The temporary's destructor releases the stream, so a reference has to be added first.
    stream->AddRef();
    tmp.rate = rate;
    tmp.audio = device_ && device_->Type() == kfoAudio;
    return set_stream_format(tmp);
}

long neOutputConsumer::set_stream_format(Stream& s) {
    // What is really written: the device's block format, or the composite's size as BGRA words.
    foMediaRecord f;
    if (s.audio) {
        neAudioMixer::MakeFormat(f, samples_per_buffer_);
    } else {
        f.SetType(kfoVideo);
        f.SetWidth(format_.Width());
        f.SetHeight(format_.Height());
        f.SetBytesPerRow(format_.BytesPerRow() ? format_.BytesPerRow() : format_.Width() * 4);
        f.SetColourSpace('rgb ');
    }
    // The times written count in the stream's rate (frames x 100, or samples).
    if (s.rate > 0) f.SetTimescale(s.rate);
    const long r = s.stream->SetFormat(f);
    // A refusal is traced and returned, but Start and RegisterOutput carry on and run the writer
    // all the same.
    if (r != 0) yTrace::Default()->TraceNote("neOutputConsumer -- stream %d refused the write format (%ld)\n", s.index, r);
    return r;
}

long neOutputConsumer::Start(const foMediaRecord& format, int64_t buffer_size, int32_t samples_per_buffer,
                             int32_t buffer_count) {
    if (started_) return -1;
    if (!device_ || format.Type() != device_->Type()) return -22;
    if (buffer_size <= 0 || samples_per_buffer <= 0 || buffer_count <= 0 || buffer_count > 64) return -22;
    const int64_t frame_bytes = neUtils::CalculateBufferSize(format, format.Type() == kfoAudio ? samples_per_buffer : 1);
    if (frame_bytes <= 0 || buffer_size < frame_bytes || buffer_size > (int64_t(1) << 30)) return -22;
    if (format.Type() == kfoAudio && !neAudioMixer::IsBlockFormat(format)) return -22;
    format_.Copy(format, false, false);
    samples_per_buffer_ = samples_per_buffer;
    // The exact frame size is kept, not the possibly larger size passed in; TakeFrame copies this
    // many bytes.
    buffer_size_ = frame_bytes;
    queue_depth_ = std::max<int32_t>(buffer_count, 4);
    // Larger than all queues together: every stream's queue and the sample it writes, the frame
    // being taken, and room for the streams that may join.
    const int32_t n = stream_count_.load();
    // Two streams with depth 4 need 2 x (4 + 1) + 2 = 12 buffers.
    const int64_t buffers = int64_t(std::max<int32_t>(n, 1)) * (queue_depth_ + 1) + 2;
    foMediaRecord pool_format(format);
    if (format.Type() == kfoAudio) {
        // The group sizes audio buffers for one second: a "rate" of one buffer's samples.
        pool_format.SetSampleRate(samples_per_buffer);
    }
    // A 1920 x 1080 frame of 4-byte pixels has 8294400 bytes, so at most 64 such buffers fit under
    // the 512 MiB limit.
    if (buffers * std::max<int64_t>(buffer_size, frame_bytes) > kMaxPoolBytes) return -22;
    auto pool = std::make_shared<Pool>();
    pool->group = foStreamBufferGroup::CreateForFormat(pool_format, int32_t(buffers), false);
    if (!pool->group || pool->group->BufferSize() < frame_bytes) return -22;
    pool->touch();
    pool_ = pool;
    for (int32_t i = 0; i < n; ++i) {
        Stream& s = *streams_[i];
        s.pool = pool_;
        s.capacity = uint32_t(queue_depth_);
        s.ring.resize(s.capacity);
        s.write_size = int32_t(frame_bytes);
        s.samples = format.Type() == kfoAudio ? samples_per_buffer : 1;
        // Counting starts at output time 0, so a first tick later than that counts the indices
        // before it as lagged.
        s.next_index = 0;
        set_stream_format(s);
        std::shared_ptr<Stream> keep = streams_[i];
        s.thread = std::thread([keep] { keep->writer(); });
    }
    if (device_->AddConsumer(this) != 0) return -1;
    // FrameRequest answers false until this is set, so ticks that arrive during the set-up are
    // ignored.
    started_.store(true);
    return 0;
}

bool neOutputConsumer::FrameRequest(int64_t output_time, const fo_time_rec&) {
    if (!started_.load(std::memory_order_relaxed) || output_time < 0) return false;
    bool any = false;
    const int32_t n = stream_count_.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i) {
        Stream& s = *live_[i];
        due_[i] = false;
        if (s.capacity == 0) continue;
        // The last index due at this tick: due times within half a period of it.
        const __int128 unit = __int128(s.count) * s.scale;
        // Rounds to the nearest sample. With count 1, scale 1000000 and rate 30, time 50000 gives
        // (3000000 + 1000000) / 2000000 = 2, and time 33333 gives 1. The 128-bit type keeps the
        // products from overflowing.
        const int64_t last = int64_t((__int128(2) * output_time * s.rate + unit) / (2 * unit));
        if (s.next_index < 0) s.next_index = last;   // joined: from this tick on
        // The tick came before the next sample is due, as happens when the stream runs slower than
        // the device.
        if (last < s.next_index) continue;
        // With next_index 5 and last 7, samples 5 and 6 are lagged and 7 is the one taken now.
        const int64_t missed = last - s.next_index;
        if (missed > 0) {
            s.lagged.fetch_add(missed, std::memory_order_relaxed);
            // Audio stays continuous: a silent block for each lost tick (a bounded number).
            if (s.audio && missed <= kMaxSilentBlocks)
                for (int64_t k = s.next_index; k < last; ++k) queue_silence(s, k);
        }
        due_[i] = true;
        due_index_[i] = last;
        // Moves on even if no buffer can be had; FrameDone then counts the sample as dropped, and
        // it is not tried again.
        s.next_index = last + 1;
        any = true;
    }
    // A buffer left from a tick that brought no frame is used again. If the pool is empty, pending
    // stays null and TakeFrame does nothing.
    if (any && !pending_->buffer) {
        foStreamBuffer* b = nullptr;
        if (pool_->group->GetBuffer(&b, false) == 0) pending_->buffer = b;
    }
    has_pending_ = false;
    want_.store(any, std::memory_order_release);
    return any;
}

// Each block counts as taken and silent on top of its lagged count, or as dropped if there is no
// buffer or no room.
void neOutputConsumer::queue_silence(Stream& s, int64_t index) {
    foStreamBuffer* b = nullptr;
    if (pool_->group->GetBuffer(&b, false) != 0) {
        s.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::memset(b->GetPointer(), 0, size_t(s.write_size));
    if (s.push(b, index * s.count)) {
        s.taken.fetch_add(1, std::memory_order_relaxed);
        s.silent.fetch_add(1, std::memory_order_relaxed);
    } else {
        s.dropped.fetch_add(1, std::memory_order_relaxed);
    }
    b->ReturnToGroupIfWritingRefCountIsZero();
}

void neOutputConsumer::TakeFrame(const neBuffer& frame) {
    // Only the first frame of a tick is copied; later ones are ignored until the next request.
    if (!want_.load(std::memory_order_acquire) || !pending_->buffer || has_pending_) return;
    const int64_t n = std::min<int64_t>(buffer_size_, frame.Capacity());
    if (n < buffer_size_) return;   // not the format started with
    std::memcpy(pending_->buffer->GetPointer(), frame.Pixels(), size_t(n));
    has_pending_ = true;
}

void neOutputConsumer::FrameDone(int64_t, const fo_time_rec&) {
    // The exchange lets each request be completed once; a call without a request changes nothing.
    if (!want_.exchange(false, std::memory_order_acq_rel)) return;
    foStreamBuffer* b = has_pending_ ? pending_->buffer : nullptr;
    const int32_t n = stream_count_.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i) {
        if (!due_[i]) continue;
        due_[i] = false;
        Stream& s = *live_[i];
        // All due streams share the one buffer, each push adding its own writing reference. The
        // time is the index times count: index 3 with count 1001 is written at 3003.
        if (!b || !s.push(b, due_index_[i] * s.count)) {
            s.dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        s.taken.fetch_add(1, std::memory_order_relaxed);
    }
    if (b) {
        b->ReturnToGroupIfWritingRefCountIsZero();
        // The buffer now belongs to the writers, so the next tick must fetch another.
        pending_->buffer = nullptr;
    }
    has_pending_ = false;
}

long neOutputConsumer::Stop(bool drain) {
    if (!started_.exchange(false)) return -1;
    want_.store(false);
    if (device_) device_->RemoveConsumer(this);
    if (pending_->buffer) {
        pending_->buffer->ReturnToGroupIfWritingRefCountIsZero();
        pending_->buffer = nullptr;
    }
    const int32_t n = stream_count_.load();
    // One deadline for all streams, so the waits together last about kDrainMicros, not that long
    // for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kDrainMicros);
    for (int32_t i = 0; i < n; ++i) {
        Stream& s = *streams_[i];
        if (!drain) s.drop_all.store(true);
        // All writers are told to stop before any is waited for, so they drain side by side. The
        // flag is set before the wake count changes, so a woken writer sees it.
        s.stop.store(true);
        s.wake.fetch_add(1);
        s.wake.notify_all();
    }
    for (int32_t i = 0; i < n; ++i) {
        Stream& s = *streams_[i];
        bool exited = false;
        {
            std::unique_lock<std::mutex> g(s.exit_lock);
            exited = s.exit_cv.wait_until(g, deadline, [&] { return s.exited.load(); });
        }
        if (!exited) {
            // Left to finish on its own: the rest of its queue is dropped.
            s.drop_all.store(true);
            yTrace::Default()->TraceNote("neOutputConsumer -- stream %d still writing at stop: left behind\n", i);
        }
        // Only a writer that has left its loop is joined; joining one stuck in WriteSample would
        // block here past the deadline.
        if (s.thread.joinable()) {
            if (exited) s.thread.join();
            else s.thread.detach();
        }
        // Silent blocks are in both taken and lagged, so they are subtracted once. Ten due samples
        // with 3 lagged and all 3 filled: taken 10 + lagged 3 - silent 3 = 10.
        const int64_t due = s.taken.load() + s.dropped.load() + s.lagged.load() - s.silent.load();
        const double base = due > 0 ? double(due) : 1.0;
        yTrace::Default()->TraceNote(
            "neOutputConsumer -- stream %d: written %lld, lagged %lld (%.1f %%), dropped %lld (%.1f %%), refused by the "
            "writer %lld (%.1f %%)\n",
            i, (long long)s.written.load(), (long long)s.lagged.load(), 100.0 * double(s.lagged.load()) / base,
            (long long)s.dropped.load(), 100.0 * double(s.dropped.load()) / base, (long long)s.refused.load(),
            100.0 * double(s.refused.load()) / base);
    }
    return 0;
}

long neOutputConsumer::GetStreamStatistics(foStream* stream, neStreamStatistics* out) const {
    if (!out) return -22;
    const int32_t n = stream_count_.load();
    for (int32_t i = 0; i < n; ++i) {
        const Stream& s = *streams_[i];
        if (s.stream != stream) continue;
        out->taken = s.taken.load();
        out->written = s.written.load();
        out->refused = s.refused.load();
        out->dropped = s.dropped.load();
        out->lagged = s.lagged.load();
        out->silent = s.silent.load();
        out->errors = s.errors.load();
        out->bytes = s.bytes.load();
        // Measured over the stream time written.
        const __int128 media = __int128(out->written) * s.count;
        // Bits over the media time written: 3000000 bytes in 30 samples with count 1 and rate 30
        // last one second, so 24000000. With nothing written the rate is 0.
        out->bit_rate = media > 0 ? int64_t(__int128(out->bytes) * 8 * s.rate / media) : 0;
        return 0;
    }
    return -1;
}

long neOutputConsumer::GetTotalStreamStatistics(neTotalStreamStatistics* out) const {
    if (!out) return -22;
    *out = {};
    const int32_t n = stream_count_.load();
    for (int32_t i = 0; i < n; ++i) {
        neStreamStatistics s;
        GetStreamStatistics(streams_[i]->stream, &s);
        out->bytes += s.bytes;
        out->bit_rate += s.bit_rate;
        // One stream with written samples is enough to mark the summed bit rate as valid.
        if (s.written > 0) out->flags |= kneStatsBitRate;
    }
    return 0;
}

int64_t neOutputConsumer::SamplesWrittenForStream(foStream* stream) const {
    neStreamStatistics s;
    return GetStreamStatistics(stream, &s) == 0 ? s.written : 0;
}

int64_t neOutputConsumer::PendingWrites() const {
    int64_t pending = 0;
    for (int32_t i = 0; i < stream_count_.load(std::memory_order_acquire); ++i) {
        const Stream& s = *live_[i];
        // What was taken but has not yet been written, refused or failed is still queued or being
        // written.
        pending += s.taken.load() - s.written.load() - s.refused.load() - s.errors.load();
        long held = 0;
        bool exact = false;
        // Buffers held inside the stream are added only when it says that its count is exact.
        if (s.stream && s.stream->GetInFlightWriteBufferCount(&held, &exact) == 0 && exact) pending += held;
    }
    return pending;
}
