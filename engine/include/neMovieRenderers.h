// Renderers of movie files read through the media model (foFiles and the movie-file plug-ins),
// and the media-file mold that makes one renderer per track.
//
// neMovieVideoRenderer: one video track. Wake makes a read stream, a ring of kRingFrames frames and
// a decode thread; Sleep stops the thread and frees them. The decode thread reads ahead of the
// time the renders ask for and converts each frame to the compositor's form (premultiplied ARGB
// words; straight frames are premultiplied there, on the decode thread) before it enters the ring.
// A render lends the frame shown at its sample number to the buffer (neBuffer::Borrow; a buffer
// of another row size gets a copy); a frame still lent when its slot is wanted again is swapped
// for a spare frame, so a pass reads its frame unchanged. When the frame asked for is not decoded
// yet a render shows the newest earlier one it holds and counts a late frame.
// A flag-8 render (preparation, icons) waits up to 500 ms for the exact frame instead. A jump
// backwards or more than two seconds ahead makes the decode thread seek.
//
// neMovieAudioRenderer: one audio track, made to sound (SetHasAudio). Its decode thread keeps a
// ring of 16-bit stereo 48 kHz frames filled half a second ahead of the block last asked for,
// converting from what the read stream gives (any rate, one or more channels). A block the ring
// does not hold is silence, counted in SilentFrames(). A block asked for moves the mark the ring
// is filled to before a flag-8 render waits for it; a jump backwards, or further ahead than the
// ring holds plus half a second, makes the decode thread seek. The block given stays in the ring
// until a later one is asked for, so asking for it (or a frame of it) again needs no seek.
//
// Preroll (both): the decode thread is sent to a sample and the caller waits, as a flag-8 render
// would, until what a render there gives is decoded, drawing nothing. A pass that waits for exact
// frames prerolls its movies before it takes the theater's lock, so that no one waits on a decoder
// while holding a lock the live passes need.
//
// Threads and locks: one mutex per renderer guards its ring; a render holds it only to pick and
// lend (or pin) a frame (video) or to copy one block (audio); the decode thread holds it only to take a free
// slot and to publish one. No allocation in a render once awake. Wake and Sleep may come from any
// thread (players and render sessions): a second mutex serialises them, and an awake renderer's
// Wake is one atomic load, so sessions call it before every render. Wake returns once the media's
// first frame (block) is decoded, or after at most kExactWaitMicros, so a take that wakes a movie
// before its first pass shows the first frame on time. WakeSoon starts the decode thread and
// returns (nothing when another thread is waking or stopping it): render sessions wake a movie
// that way, after their walk, never under the theater's lock. Sleep waits for a render that holds a
// frame pinned, so it may race a render of the same renderer.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "neBuffer.h"
#include "neRenderer.h"

class foMovie;
class foStream;
class yRecord;

// Type codes (slot 16).
enum : uint32_t {
    kneRendererMovieVideo = 'Hmov',
    kneRendererMovieAudio = 'Hmau',
};

// What both movie renderers share: the decode thread, its flags and the lock that guards them
// with the renderer's ring.
class neMovieTrackRenderer : public neRenderer {
public:
    bool IsAwake() const { return woken_.load(std::memory_order_acquire); }
    // Sends the decode thread to sample_number (the renderer's units, as slot 27 takes it) and
    // waits, at most the renderer's exact wait, until a flag-8 render there would not wait. 0 when
    // it would not; -1 asleep, or not reached in time.
    virtual long Preroll(int64_t sample_number) = 0;
    // Wake without waiting for the first frame (block), and without waiting for another thread
    // that wakes the renderer or puts it to sleep: for a pass, which draws it once it has frames.
    virtual void WakeSoon() = 0;

protected:
    explicit neMovieTrackRenderer(uint32_t type) : neRenderer(type) {}

    // Starts loop on the decode thread, with the flags set under lock_ (held by lk), then waits on
    // cv until ready() or the stream's end, at most wait_micros. Under wake_lock_.
    template <class Loop, class Ready>
    void start_decoding(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t wait_micros,
                        Loop loop, Ready ready);
    // Stops the decode thread: the flags set under lock_, the thread woken and joined, then woken_
    // cleared. False when asleep. Under wake_lock_.
    bool stop_decoding();

    mutable std::mutex lock_;
    std::condition_variable wanted_cv_;    // the target moved or room became free
    bool seek_ = true;            // the decode thread must seek to the target
    bool end_ = false;            // the stream ended after the newest frame
    bool stop_ = false;
    bool awake_ = false;
    std::mutex wake_lock_;              // serialises Wake and Sleep; taken before lock_
    std::atomic<bool> woken_{false};    // awake_, read without lock_
    std::thread thread_;
};

class neMovieVideoRenderer : public neMovieTrackRenderer {
public:
    static constexpr int kRingFrames = 4;
    static constexpr int64_t kExactWaitMicros = 500000;

    // Over track (a video track of movie; one reference of movie taken).
    neMovieVideoRenderer(foMovie* movie, long track);
    int64_t Duration() override { return duration_; }
    int64_t Timescale() override { return timescale_; }
    void Sleep() override;
    void Wake() override;
    neRenderer* Duplicate() override;
    bool IsReady() override { return width_ > 0; }
    long Preroll(int64_t sample_number) override;
    void WakeSoon() override;
    // Draws the frame shown at settings.sample_number. 0 drawn or already current; -1 asleep or
    // no frame yet.
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;

    // Renders that drew an earlier frame than the one asked for (or none).
    long LateFrames() const { return late_.load(std::memory_order_relaxed); }
    // Frames decoded and seeks made since creation.
    long DecodedFrames() const { return decoded_.load(std::memory_order_relaxed); }
    long Seeks() const { return seeks_.load(std::memory_order_relaxed); }
    // Bytes of the ring's frames while awake (0 asleep); spares for lent frames aside.
    int64_t RingBytes() const;

protected:
    ~neMovieVideoRenderer() override;

private:
    struct Slot {
        neSharedFrame* frame = nullptr;   // one reference; premultiplied once decoded
        int64_t time = 0;
        bool ready = false;
        int pins = 0;
    };
    // The frame of a slot about to be written: one nobody borrows (a lent one goes to the spares,
    // a free spare takes its place). Under lock_.
    neSharedFrame* writable_frame(Slot& s);
    void free_frames();
    // Wake, waiting at most wait_micros for the first frame; with try_only nothing while another
    // thread holds wake_lock_.
    void wake(int64_t wait_micros, bool try_only);
    void decode_loop();
    // Index of the ready slot with the largest time <= t, or -1. Under lock_.
    int shown_slot(int64_t t) const;
    // Whether slot i is the exact frame for t. Under lock_.
    bool is_exact(int i, int64_t t) const;
    // Makes t the time renders ask for (a seek when it is behind the ring or far ahead) and waits,
    // at most kExactWaitMicros, for its exact frame; the slot to show (-1 none) and whether it is
    // exact. Under lock_ (held by lk); -2 when put to sleep meanwhile.
    int aim(std::unique_lock<std::mutex>& lk, int64_t t, bool wait, bool* exact);

    foMovie* movie_;
    long track_;
    int32_t width_ = 0, height_ = 0;
    int64_t timescale_ = 0, duration_ = 0, frame_step_ = 1;

    std::condition_variable decoded_cv_;   // a frame entered the ring
    Slot slots_[kRingFrames];
    std::vector<neSharedFrame*> spares_;   // one reference each: frames lent while their slot moved on
    int64_t target_ = 0;          // the time renders ask for
    int64_t next_read_ = 0;       // time just after the newest frame read (or the seek target)
    foStream* stream_ = nullptr;
    std::atomic<long> late_{0}, decoded_{0}, seeks_{0};
};

class neMovieAudioRenderer : public neMovieTrackRenderer {
public:
    // Ring length and how far ahead it is kept filled, in 48 kHz frames.
    static constexpr int64_t kRingFrames = 48000;
    static constexpr int64_t kAhead = 24000;
    // The longest a render (or a Wake) waits for the block asked for.
    static constexpr int64_t kExactWaitMicros = 500000;

    neMovieAudioRenderer(foMovie* movie, long track);
    int64_t Duration() override { return duration_; }
    int64_t Timescale() override { return 48000; }
    void Sleep() override;
    void Wake() override;
    neRenderer* Duplicate() override;
    long Preroll(int64_t sample_number) override;
    void WakeSoon() override;
    // Fills one block (neAudioMixer.h) from the 48 kHz frame settings.sample_number on.
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;

    // Frames given as silence because the ring did not hold them.
    int64_t SilentFrames() const { return silent_.load(std::memory_order_relaxed); }

protected:
    ~neMovieAudioRenderer() override;

private:
    // As the video renderer's.
    void wake(int64_t wait_micros, bool try_only);
    void decode_loop();
    // Makes the block from frame n the one renders ask for (a seek when the ring cannot reach it
    // soon) and, when wait, waits at most kExactWaitMicros until it is decoded. Under lock_ (held
    // by lk). False when put to sleep meanwhile.
    bool reach(std::unique_lock<std::mutex>& lk, int64_t n, bool wait);
    // Appends in (frames of `channels` at `rate`) to the ring as 48 kHz stereo. Under lock_.
    void append(const int16_t* in, int64_t frames, int channels, int rate);

    foMovie* movie_;
    long track_;
    int64_t duration_ = 0;

    std::vector<int16_t> ring_;   // kRingFrames stereo frames
    int64_t ring_start_ = 0;      // 48 kHz frame number of the oldest frame held
    int64_t ring_end_ = 0;        // one past the newest
    int64_t target_ = 0;          // the next frame renders will ask for
    // Linear resampling state: source position of the next output frame, the last input frame.
    double phase_ = 0.0;
    int16_t last_[2] = {0, 0};
    bool have_last_ = false;
    foStream* stream_ = nullptr;
    std::atomic<int64_t> silent_{0};
};

// Media files ('medt' 1 with a path in 'url.'), asked by the built-in mold before the engine's
// own kinds: a picture the picture library reads becomes the still renderer; anything else is
// opened through foFiles (so ASF reaches the Windows Media plug-in first) and gives one renderer
// per video or audio track. 0 and *taken. A file nothing opens (no plug-in takes it, a plug-in
// refuses it, or it has no track that can be played) makes no renderer: *taken with the plug-in's
// error, else -1, so that no track counts are made up for it and its asset stays unlinked.
// -1 without *taken for other descriptions.
long neMakeMediaFileRenderers(const yRecord& source, std::vector<neRenderer*>* list, bool* taken);
