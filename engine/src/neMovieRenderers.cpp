/*
 * Makes renderers from a media file's source record and plays the movie's video and audio tracks.
 * Between Wake and Sleep a movie renderer has a stream and a decode thread, which fills a ring
 * around a target position. Preroll and RenderToBuffer move the target, signal the thread and use
 * what the ring holds; Preroll and renders with flag 8 also wait for it, for a bounded time. lock_
 * guards the ring and the state shared with the thread, while wake_lock_ keeps Wake and Sleep
 * apart and is taken before lock_.
 */
#include "neMovieRenderers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foFiles.h"
#include "foMovie.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neBuiltinRenderers.h"
#include "neCompositor.h"
#include "neRendererFactory.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {
// How far ahead decoding runs on before a seek is made instead. With a timescale of 600 and
// next_read_ at 0, a target of 1200 is decoded up to and 1201 seeks.
constexpr int64_t kSeekAheadSeconds = 2;

foStream* open_stream(foMovie* movie, long track) {
    foStream* stream = nullptr;
    if (movie->CreateReadStream(track, &stream) == 0 && stream) return stream;
    yTraceNote("neMovieRenderer -- no read stream for track %ld\n", track);
    return nullptr;
}
}  // namespace

// ---- both ----

template <class Loop, class Ready>
void neMovieTrackRenderer::start_decoding(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                                          int64_t wait_micros, Loop loop, Ready ready) {
    // Runs with lock_ held through lk. The pending seek makes the thread start by the same path as
    // a later jump, going to target_ with an empty ring.
    seek_ = true;
    end_ = false;
    stop_ = false;
    awake_ = true;
    woken_.store(true, std::memory_order_release);
    // The new thread stops at lock_ until the wait below lets go of it, so it sees the whole state
    // set up before it.
    thread_ = std::thread(loop);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(wait_micros);
    while (!end_ && !ready())
        if (cv.wait_until(lk, until) == std::cv_status::timeout) break;
}

bool neMovieTrackRenderer::stop_decoding() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!awake_) return false;
        stop_ = true;
        awake_ = false;
        // The join happens outside lock_, because the thread needs that lock to see stop_ and
        // leave its loop. awake_ is already false, so new renders are turned away meanwhile.
        t = std::move(thread_);
    }
    wanted_cv_.notify_all();
    if (t.joinable()) t.join();
    woken_.store(false, std::memory_order_release);
    return true;
}

// ---- video ----

neMovieVideoRenderer::neMovieVideoRenderer(foMovie* movie, long track)
    : neMovieTrackRenderer(kneRendererMovieVideo), movie_(movie), track_(track) {
    movie_->AddRef();
    foMediaRecord f;
    // Returning early leaves width_ unset here, and wake() does nothing while width_ is not
    // positive.
    if (movie_->TrackFormat(track, f) != 0 || f.Type() != kfoVideo) return;
    const int32_t w = f.Width(), h = f.Height();
    if (w <= 0 || h <= 0 || w > kneMaxFrameSide || h > kneMaxFrameSide) return;
    width_ = w;
    height_ = h;
    timescale_ = std::max<int64_t>(1, f.Timescale());
    duration_ = static_cast<int64_t>(f.Duration());
    const double fps = f.FPS() > 0 ? f.FPS() : 30.0;
    // Length of one frame in track time, at least 1: a timescale of 600 at 25 frames a second
    // gives 24. Without a known rate 30 is assumed, which gives 20.
    frame_step_ = std::max<int64_t>(1, std::llround(double(timescale_) / fps));
    neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
}

neMovieVideoRenderer::~neMovieVideoRenderer() {
    Sleep();
    movie_->Release();
}

neRenderer* neMovieVideoRenderer::Duplicate() { return new neMovieVideoRenderer(movie_, track_); }

int64_t neMovieVideoRenderer::RingBytes() const {
    std::lock_guard<std::mutex> g(lock_);
    int64_t n = 0;
    for (const Slot& s : slots_)
        if (s.frame) n += int64_t(s.frame->RowWords()) * s.frame->Height() * 4;
    return n;
}

// Runs with lock_ held. A frame still lent out must not change, so it moves to spares_ and an
// unlent spare takes its place, or a new frame when there is none. On null the slot keeps its lent
// frame.
neSharedFrame* neMovieVideoRenderer::writable_frame(Slot& s) {
    if (!s.frame->Shared()) return s.frame;
    neSharedFrame* lent = s.frame;
    for (neSharedFrame*& spare : spares_)
        if (!spare->Shared()) {
            s.frame = spare;
            spare = lent;
            return s.frame;
        }
    neSharedFrame* f = neSharedFrame::Make(width_, height_);
    if (!f) return nullptr;
    spares_.push_back(lent);
    s.frame = f;
    return f;
}

void neMovieVideoRenderer::free_frames() {
    for (Slot& s : slots_) {
        if (s.frame) s.frame->Release();
        s.frame = nullptr;
        s.ready = false;
    }
    for (neSharedFrame* f : spares_) f->Release();
    spares_.clear();
}

void neMovieVideoRenderer::Wake() { wake(kExactWaitMicros, false); }

// Backs out when another thread holds wake_lock_ and does not wait for a first frame, so a pass
// may come before there is one.
void neMovieVideoRenderer::WakeSoon() { wake(0, true); }

void neMovieVideoRenderer::wake(int64_t wait_micros, bool try_only) {
    // A quick test without a lock. awake_ is tested again under wake_lock_, since another thread
    // may have finished waking the renderer in the meantime.
    if (woken_.load(std::memory_order_acquire) || width_ <= 0) return;
    std::unique_lock<std::mutex> w(wake_lock_, std::defer_lock);
    if (try_only ? !w.try_lock() : (w.lock(), false)) return;
    if (awake_) return;
    foStream* stream = open_stream(movie_, track_);
    if (!stream) return;
    foMediaRecord want(kfoVideo);
    want.SetWidth(width_);
    want.SetHeight(height_);
    want.SetBytesPerRow(width_ * 4);
    // ReadSample writes straight into a frame of 4 bytes a pixel without row padding, so a stream
    // that reports another size or row length is refused. A reported row length of 0 is let
    // through.
    if (stream->SetFormat(want) != 0 || stream->OutputFormat()->Width() != width_ ||
        stream->OutputFormat()->Height() != height_ ||
        (stream->OutputFormat()->BytesPerRow() != 0 && stream->OutputFormat()->BytesPerRow() != width_ * 4)) {
        yTraceNote("neMovieVideoRenderer -- track %ld refuses %dx%d\n", track_, width_, height_);
        stream->Release();
        return;
    }
    std::unique_lock<std::mutex> lk(lock_);
    stream_ = stream;
    // One spare: a pass keeps the frame it shows lent while a seek refills the whole ring.
    for (Slot& s : slots_) {
        s.frame = neSharedFrame::Make(width_, height_);
        s.ready = false;
        s.pins = 0;
    }
    if (neSharedFrame* spare = neSharedFrame::Make(width_, height_)) spares_.push_back(spare);
    target_ = 0;
    next_read_ = 0;
    // The first frame is there before the caller's first pass (bounded).
    start_decoding(lk, decoded_cv_, wait_micros, [this] { decode_loop(); },
                   [this] { return shown_slot(INT64_MAX) >= 0; });
}

// The order matters: the thread is joined, renders waiting in aim() are woken to find awake_
// false, pinned copies are waited for, and then frames and stream are released. A render signals
// wanted_cv_ after dropping its pin, which ends that wait.
void neMovieVideoRenderer::Sleep() {
    std::lock_guard<std::mutex> w(wake_lock_);
    if (!stop_decoding()) return;
    decoded_cv_.notify_all();
    std::unique_lock<std::mutex> g(lock_);
    // A render that pinned a frame before the stop copies it first.
    wanted_cv_.wait(g, [this] {
        for (const Slot& s : slots_)
            if (s.pins) return false;
        return true;
    });
    // Frames lent to passes live on with them.
    free_frames();
    stream_->Release();
    stream_ = nullptr;
}

// Finds the latest ready frame at or before t, or -1. With frames at 0, 20 and 40, t = 35 gives
// the one at 20; INT64_MAX asks whether there is any frame.
int neMovieVideoRenderer::shown_slot(int64_t t) const {
    int best = -1;
    for (int i = 0; i < kRingFrames; ++i)
        if (slots_[i].ready && slots_[i].time <= t && (best < 0 || slots_[i].time > slots_[best].time)) best = i;
    return best;
}

// Tells whether frame i is the right one for t or just the best so far. With frames at 20 and 40
// and a step of 20, t = 55 is exact on 40 because it is before 60; t = 60 is not, unless the
// stream has ended.
bool neMovieVideoRenderer::is_exact(int i, int64_t t) const {
    const int64_t at = slots_[i].time;
    int next = -1;
    for (int j = 0; j < kRingFrames; ++j)
        if (slots_[j].ready && slots_[j].time > at && (next < 0 || slots_[j].time < slots_[next].time)) next = j;
    if (next >= 0) return slots_[next].time > t;
    return end_ || t < at + frame_step_;
}

void neMovieVideoRenderer::decode_loop() {
    const unsigned long bytes = static_cast<unsigned long>(width_) * height_ * 4;
    const bool straight = stream_->OutputFormat()->ColourSpace() == 'rgba';
    std::unique_lock<std::mutex> lk(lock_);
    while (!stop_) {
        if (seek_) {
            // Cleared before the lock is let go for SeekToTime, so a jump asked for meanwhile sets
            // it again and is served on the next turn.
            seek_ = false;
            const int64_t t = target_;
            for (Slot& s : slots_) s.ready = false;
            end_ = false;
            // With next_read_ equal to t, aim() does not take the empty ring for one that has
            // passed t and ask for the same seek again.
            next_read_ = t;
            lk.unlock();
            stream_->SeekToTime(t);
            seeks_.fetch_add(1, std::memory_order_relaxed);
            lk.lock();
            continue;
        }
        // A free slot: an empty one, else the oldest frame when it is older than the frame the
        // renders show now (always the oldest, so the ring stays a run of consecutive frames).
        const int base = shown_slot(target_);
        int free = -1, oldest = -1;
        for (int i = 0; i < kRingFrames; ++i) {
            if (!slots_[i].ready && slots_[i].pins == 0 && free < 0) free = i;
            if (slots_[i].ready && (oldest < 0 || slots_[i].time < slots_[oldest].time)) oldest = i;
        }
        // In a full ring of 0, 20 and 40, a target of 45 lets the frame at 0 be reused. With a
        // target of 10 the frame shown is itself the oldest, so nothing is free and the thread
        // waits.
        if (free < 0 && oldest >= 0 && base >= 0 && slots_[oldest].pins == 0 && slots_[oldest].time < slots_[base].time)
            free = oldest;
        if (free < 0 || end_) {
            wanted_cv_.wait(lk);
            continue;
        }
        Slot& s = slots_[free];
        s.ready = false;
        neSharedFrame* f = s.frame ? writable_frame(s) : nullptr;
        if (!f) {
            end_ = true;   // out of memory: nothing more is decoded
            continue;
        }
        // During the unlocked read the slot is pinned and not ready, so renders can use the other
        // slots but cannot pick up a half-written frame.
        ++s.pins;
        lk.unlock();
        unsigned long size = 0;
        const long r = stream_->ReadSample(f->MutablePixels(), bytes, &size, 0);
        const int64_t time = stream_->CurrentTime();
        // Premultiplied here, once per frame, so that renders lend it as it is.
        f->SetOpaque(r == 0 && straight && nePremultiplyRows(f->MutablePixels(), width_, height_, f->RowWords()));
        lk.lock();
        --s.pins;
        if (seek_) continue;  // read before the jump: stale
        if (r != 0) {
            end_ = true;
        } else {
            s.time = time;
            s.ready = true;
            next_read_ = time + frame_step_;
            decoded_.fetch_add(1, std::memory_order_relaxed);
        }
        decoded_cv_.notify_all();
    }
}

// Moves the target, with lock_ held through lk. Returns the slot to show, -1 when there is none,
// or -2 when the renderer was put to sleep during the wait and its slots must not be used. exact
// tells the right frame from a merely earlier one.
int neMovieVideoRenderer::aim(std::unique_lock<std::mutex>& lk, int64_t t, bool wait, bool* exact) {
    target_ = t;
    int i = shown_slot(t);
    if (i < 0 && (next_read_ > t || shown_slot(INT64_MAX) >= 0)) seek_ = true;  // behind the ring
    else if (t > next_read_ + kSeekAheadSeconds * timescale_) seek_ = true;   // far ahead
    wanted_cv_.notify_one();
    // The thread empties the ring for a seek, so what it holds now no longer counts.
    if (seek_) i = -1;
    *exact = i >= 0 && is_exact(i, t);
    if (!*exact && wait) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kExactWaitMicros);
        while (!*exact && !stop_) {
            if (decoded_cv_.wait_until(lk, until) == std::cv_status::timeout) break;
            if (seek_) continue;
            i = shown_slot(t);
            *exact = i >= 0 && is_exact(i, t);
            if (i < 0 && end_) break;
        }
        // After a timeout the nearest earlier frame will do, but not while a seek is pending, when
        // the slots still belong to the old position.
        if (!*exact && !seek_) i = shown_slot(t);
        if (!awake_) return -2;   // put to sleep while waiting
    }
    return i;
}

long neMovieVideoRenderer::Preroll(int64_t sample_number) {
    std::unique_lock<std::mutex> lk(lock_);
    if (!awake_) return -1;
    bool exact = false;
    return aim(lk, std::max<int64_t>(0, sample_number), true, &exact) >= 0 && exact ? 0 : -1;
}

long neMovieVideoRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (!b || b->Width() != width_ || b->Height() != height_) return -1;
    const int64_t t = std::max<int64_t>(0, settings.sample_number);
    std::unique_lock<std::mutex> lk(lock_);
    if (!awake_) return -1;
    bool exact = false;
    const int i = aim(lk, t, (settings.flags & 8) != 0, &exact);
    if (i == -2) return -1;
    if (!exact) {
        late_.fetch_add(1, std::memory_order_relaxed);
        // The newest earlier frame: the one held, else what the buffer shows already.
        if (i < 0) return b->RendererID() == RendererID() ? 0 : -1;
    }
    Slot& s = slots_[i];
    const int64_t frame_time = s.time;
    if (b->RendererID() == RendererID() && b->SampleNumber() == frame_time) return 0;
    // When this succeeds the buffer shares the frame without a copy, and writable_frame keeps the
    // decode thread from writing over it later.
    if (b->Borrow(s.frame) == 0) {
        b->SetRendererID(RendererID());
        b->SetSampleNumber(frame_time);
        return 0;
    }
    // A buffer of another row size: a copy.
    ++s.pins;
    // The copy runs without the lock; the pin keeps the decode thread from reusing the slot and
    // Sleep from freeing it.
    lk.unlock();
    void* p = nullptr;
    long result = -1;
    if (b->LockPixels(&p) == 0 && p) {
        const int32_t row = b->BytesPerRow();
        const size_t line = static_cast<size_t>(width_) * 4;
        auto* out = static_cast<uint8_t*>(p);
        const auto* in = reinterpret_cast<const uint8_t*>(s.frame->Pixels());
        for (int32_t y = 0; y < height_; ++y) std::memcpy(out + size_t(y) * row, in + size_t(y) * line, line);
        b->SetOpaque(s.frame->IsOpaque());
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(frame_time);
        result = 0;
    }
    lk.lock();
    --s.pins;
    lk.unlock();
    wanted_cv_.notify_all();
    return result;
}

// ---- audio ----

neMovieAudioRenderer::neMovieAudioRenderer(foMovie* movie, long track)
    : neMovieTrackRenderer(kneRendererMovieAudio), movie_(movie), track_(track) {
    movie_->AddRef();
    foMediaRecord f;
    if (movie_->TrackFormat(track, f) == 0 && f.Type() == kfoAudio) {
        const int64_t scale = f.Timescale() > 0 ? f.Timescale() : std::max(1, f.SampleRate());
        // Converted to frames at kneAudioRate, the unit of sample numbers here: 6000 units at a
        // timescale of 600 become 10 seconds' worth.
        duration_ = static_cast<int64_t>(static_cast<double>(f.Duration()) * kneAudioRate / double(scale));
    }
    neAudioMixer::MakeFormat(format_);
    SetHasAudio(true);
}

neMovieAudioRenderer::~neMovieAudioRenderer() {
    Sleep();
    movie_->Release();
}

neRenderer* neMovieAudioRenderer::Duplicate() { return new neMovieAudioRenderer(movie_, track_); }

void neMovieAudioRenderer::Wake() { wake(kExactWaitMicros, false); }

void neMovieAudioRenderer::WakeSoon() { wake(0, true); }

void neMovieAudioRenderer::wake(int64_t wait_micros, bool try_only) {
    if (woken_.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> w(wake_lock_, std::defer_lock);
    if (try_only ? !w.try_lock() : (w.lock(), false)) return;
    if (awake_) return;
    foStream* stream = open_stream(movie_, track_);
    if (!stream) return;
    foMediaRecord want(kfoAudio);
    want.SetSampleRate(kneAudioRate);
    want.SetChannels(kneAudioChannels);
    want.SetBitsPerSample(16);
    stream->SetFormat(want);  // a stream that keeps its own rate is resampled here
    std::unique_lock<std::mutex> lk(lock_);
    stream_ = stream;
    // Two samples per frame, left and right. ring_start_, ring_end_ and target_ are positions in
    // the track; a position modulo kRingFrames gives the place in the ring.
    ring_.assign(static_cast<size_t>(kRingFrames) * 2, 0);
    ring_start_ = ring_end_ = target_ = 0;
    // The first block is there before the caller's first pass (bounded).
    start_decoding(lk, wanted_cv_, wait_micros, [this] { decode_loop(); },
                   [this] { return !seek_ && ring_end_ >= kneAudioBlockFrames; });
}

// There are no pins to wait for, as renders copy from the ring under lock_. A render waiting in
// reach() listens on wanted_cv_, which stop_decoding has already signalled.
void neMovieAudioRenderer::Sleep() {
    std::lock_guard<std::mutex> w(wake_lock_);
    if (!stop_decoding()) return;
    std::lock_guard<std::mutex> g(lock_);
    std::vector<int16_t>().swap(ring_);
    stream_->Release();
    stream_ = nullptr;
}

void neMovieAudioRenderer::append(const int16_t* in, int64_t frames, int channels, int rate) {
    auto put = [this](int16_t l, int16_t r) {
        // reach() can move ring_start_ past ring_end_; frames before the new start are counted but
        // not stored.
        if (ring_end_ >= ring_start_) {
            const size_t at = static_cast<size_t>(ring_end_ % kRingFrames) * 2;
            ring_[at] = l;
            ring_[at + 1] = r;
        }
        ++ring_end_;
    };
    auto left = [&](int64_t i) { return in[i * channels]; };
    // Mono goes to both sides; of more than two channels the first two are used.
    auto right = [&](int64_t i) { return in[i * channels + (channels > 1 ? 1 : 0)]; };
    if (rate == kneAudioRate) {
        for (int64_t i = 0; i < frames; ++i) put(left(i), right(i));
        return;
    }
    // Linear interpolation; position -1 is the last frame of the previous read.
    const double step = double(rate) / kneAudioRate;
    // With input at half of kneAudioRate the step is 0.5. A first read of 4 frames covers
    // positions 0 to 3 and leaves phase_ at 3.5 - 4 = -0.5, so the next read starts halfway
    // between last_ and its first frame. Without a last frame a negative phase is raised to 0.
    double pos = have_last_ ? phase_ : std::max(0.0, phase_);
    while (pos <= double(frames - 1)) {
        const int64_t i = static_cast<int64_t>(std::floor(pos));
        const double f = pos - double(i);
        const double l0 = i < 0 ? last_[0] : left(i), r0 = i < 0 ? last_[1] : right(i);
        const double l1 = i + 1 < frames ? left(i + 1) : l0, r1 = i + 1 < frames ? right(i + 1) : r0;
        put(int16_t(std::lrint(l0 + (l1 - l0) * f)), int16_t(std::lrint(r0 + (r1 - r0) * f)));
        pos += step;
    }
    phase_ = pos - double(frames);
    last_[0] = left(frames - 1);
    last_[1] = right(frames - 1);
    have_last_ = true;
}

void neMovieAudioRenderer::decode_loop() {
    constexpr int kChunk = 1024;
    std::vector<int16_t> scratch(static_cast<size_t>(kChunk) * 8);
    std::unique_lock<std::mutex> lk(lock_);
    int rate = std::max(1, stream_->OutputFormat()->SampleRate());
    int channels = std::clamp(stream_->OutputFormat()->Channels(), 1, 8);
    // Bounds what one read can add after resampling, reckoned at a rate of 8000 or less, plus 2.
    // The loop reads only when the ring has room for that much, so frames from ring_start_ on are
    // not overwritten.
    const int64_t most_out = int64_t(kChunk) * kneAudioRate / std::min(rate, 8000) + 2;
    while (!stop_) {
        if (seek_) {
            seek_ = false;
            const int64_t t = target_;
            ring_start_ = ring_end_ = t;
            phase_ = 0.0;
            have_last_ = false;
            end_ = false;
            lk.unlock();
            // Targets count frames at kneAudioRate and the stream counts at its own rate: at half
            // that rate, 1000 becomes 500.
            stream_->SeekToTime(static_cast<int64_t>(static_cast<double>(t) * rate / kneAudioRate));
            lk.lock();
            wanted_cv_.notify_all();
            continue;
        }
        if (end_ || ring_end_ >= target_ + kAhead || ring_end_ - ring_start_ + most_out > kRingFrames) {
            wanted_cv_.wait(lk);
            continue;
        }
        lk.unlock();
        unsigned long size = 0;
        const long r = stream_->ReadSample(scratch.data(), static_cast<unsigned long>(kChunk) * channels * 2, &size, 0);
        lk.lock();
        // A jump asked for during the read makes this block stale, so it is dropped.
        if (seek_) continue;
        if (r != 0 || size == 0) end_ = true;
        else append(scratch.data(), static_cast<int64_t>(size / (2u * channels)), channels, rate);
        wanted_cv_.notify_all();
    }
}

// Asks for the block starting at n, with lock_ held through lk. True does not promise that the
// block is there, since the wait may time out or be left out; callers check seek_ and ring_end_
// themselves.
bool neMovieAudioRenderer::reach(std::unique_lock<std::mutex>& lk, int64_t n, bool wait) {
    const int64_t want_end = n + kneAudioBlockFrames;
    // Behind the ring, or further ahead than the decode thread reads in half a second: a seek.
    // Otherwise the ring is filled on from here at once: a decode thread resting with the ring
    // full up to the mark of the last block would leave a flag-8 render to run out its wait.
    if (seek_ || n < ring_start_ || n > ring_end_ + kAhead) {
        seek_ = true;
        target_ = n;
    } else {
        ring_start_ = n;
        target_ = want_end;
    }
    wanted_cv_.notify_all();
    if (!wait) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kExactWaitMicros);
    while ((seek_ || ring_end_ < want_end) && !end_ && !stop_)
        if (wanted_cv_.wait_until(lk, until) == std::cv_status::timeout) break;
    return awake_;   // false: put to sleep while waiting
}

long neMovieAudioRenderer::Preroll(int64_t sample_number) {
    const int64_t n = std::max<int64_t>(0, sample_number);
    std::unique_lock<std::mutex> lk(lock_);
    if (!awake_ || !reach(lk, n, true)) return -1;
    // At the end of the stream a short block is enough, as the render fills the rest with silence.
    return !seek_ && (ring_end_ >= n + kneAudioBlockFrames || end_) ? 0 : -1;
}

long neMovieAudioRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (!b || b->Type() != kfoAudio) return -1;
    void* p = nullptr;
    if (b->LockPixels(&p) != 0 || !p || b->Capacity() < kneAudioBlockBytes) return -1;
    auto* out = static_cast<int16_t*>(p);
    const int64_t n = std::max<int64_t>(0, settings.sample_number);
    std::unique_lock<std::mutex> lk(lock_);
    if (!awake_) return -1;
    if (!reach(lk, n, (settings.flags & 8) != 0)) return -1;
    int64_t have = 0;
    if (!seek_) {
        // The block stays in the ring until a later one is asked for: another pass asking for it
        // again (a warm-up's block, a frame's rounding) is served without a seek.
        ring_start_ = n;
        target_ = n + kneAudioBlockFrames;
        // Nothing past the media's end, whatever a stream seeking there gives.
        const int64_t end = duration_ > 0 ? std::min(ring_end_, duration_) : ring_end_;
        // With 300 frames left and a longer block, have is 300 and the rest is cleared below. A
        // start past the end makes the difference negative, and have is 0.
        have = std::clamp<int64_t>(end - n, 0, kneAudioBlockFrames);
        for (int64_t i = 0; i < have; ++i) {
            const size_t at = static_cast<size_t>((n + i) % kRingFrames) * 2;
            out[2 * i] = ring_[at];
            out[2 * i + 1] = ring_[at + 1];
        }
    }
    lk.unlock();
    wanted_cv_.notify_all();
    if (have < kneAudioBlockFrames) {
        std::memset(out + 2 * have, 0, static_cast<size_t>(kneAudioBlockFrames - have) * 4);
        // Past the end of the media the silence is the media's own.
        if (n + have < duration_) silent_.fetch_add(std::min(kneAudioBlockFrames - have, duration_ - n - have));
    }
    // A late or short block still succeeds, with silence in the gap.
    b->SetRendererID(RendererID());
    b->SetSampleNumber(n);
    return 0;
}

// ---- media files ----

long neMakeMediaFileRenderers(const yRecord& source, std::vector<neRenderer*>* list, bool* taken) {
    // A source of another kind, or one without a url, gives -1 and leaves taken alone, which sets
    // it apart from a file that was tried and failed.
    const char* url = source.AsCString('url.', nullptr);
    if (!list || source.AsInt32('medt', 0) != 1 || !url || !*url) return -1;
    if (taken) *taken = true;
    auto* picture = new nePictureRenderer(url);
    if (picture->IsReady()) {
        list->push_back(picture);
        return 0;
    }
    picture->Release();
    foMovie* movie = nullptr;
    const long opened = foFiles::LoadFile(url, &movie);
    if (opened != 0 || !movie) {
        if (opened != -1) yTraceNote("neMakeMediaFileRenderers -- \"%s\" refused (%ld)\n", url, opened);
        return opened != 0 ? opened : -1;
    }
    // The list may already hold renderers, so success is judged by its growth. Tracks that are not
    // ready are left out without failing the rest.
    const size_t before = list->size();
    for (long i = 0; i < movie->TrackCount(); ++i) {
        foMediaRecord f;
        if (movie->TrackFormat(i, f) != 0) continue;
        neRenderer* r = nullptr;
        if (f.Type() == kfoVideo) r = new neMovieVideoRenderer(movie, i);
        else if (f.Type() == kfoAudio) r = new neMovieAudioRenderer(movie, i);
        if (r && !r->IsReady()) {
            r->Release();
            r = nullptr;
        }
        if (r) list->push_back(r);
    }
    // Drops the reference from LoadFile. The renderers took their own in their constructors, so
    // the movie lives on with them.
    movie->Release();
    if (list->size() == before) {
        yTraceNote("neMakeMediaFileRenderers -- \"%s\" has no track that plays\n", url);
        return -1;
    }
    return 0;
}
