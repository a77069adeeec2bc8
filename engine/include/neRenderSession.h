// A render session draws one event tree of a theater into frames of an output device.
//
// A pass has two halves:
//   PrepareRender  - retires finished transitions of the drawn tree (theater write lock, only
//                    when the calling thread holds no read lock of the theater), then under the
//                    theater's read lock walks the tree, builds the draw list, borrows each
//                    renderer once, stamps it, and lets it fill its buffer (slot 27 reads the
//                    source's record); every renderer is returned before the lock is let go, so
//                    no pointer into the theater survives the half. Nothing in it waits for a
//                    decoder under the lock: with render flag 8 (and no read lock held by the
//                    caller) the tree's movies are sent to their frames and waited for before
//                    the walk, and a movie the walk finds asleep is woken after it.
//   Render         - composites the draw list with no theater lock, over opaque black, into the
//                    device's frame (presented) or, with render flag 8, into the session's own
//                    scratch frame (nothing presented, the device and consumers untouched).
//
// The drawn event: PrepareRender's event id when not 0, else the playing event, else the
// theater's live container.
//
// What is drawn (the engine's rules):
//  - A container draws its event children back to front by ascending 'rzor' (stable by child
//    order); an invisible event draws nothing (its renderers are still stamped).
//  - A placeholder draws the event it links to (cycles and chains beyond the theater's link limit
//    draw nothing); the walk is bounded by neTheater::kMaxEventDepth.
//  - A source draws its renderer ('rsid') at its local time, placed by the nearest placement
//    ('rpAs' actual size and the other position keys) on itself or its ancestors, keyed by a
//    type-7 child of its channel.
//  - A type-3 transition child with associated events [outgoing, incoming] blends them: linear
//    cross-fade by p = clamp((t - start) / duration, 0, 1); with 'rsci' the asset's transition
//    renderer (BorrowForAsset) names the kind (fade, wipe, push, or a matte wipe when its
//    renderer is a matte). The outgoing wrapper draws only its first child (the newest copy).
//  - A type-3 child of the live container associated with containers is a whole-screen
//    transition: each container's outgoing side (its wrapper when it is in a transition, else
//    itself) against its incoming side; layer transitions are not blended again inside it.
//  - A renderer used several times in a pass renders once.
//
// Audio sessions (the device is an audio device, 'audo'): the same walk, where every audible
// source (a renderer with HasAudio) renders one block of 1600 frames at its local time (slot 27
// with an audio buffer; the sample number in 48 kHz frames), once a pass however often it is
// heard. Its gain is the product of the audio settings ('raVl' volume, 'raMu' mute, 'raPn' pan)
// on its path and of its transition side's progress (outgoing 1 - p, incoming p, linear like the
// picture); invisible events are silent. Blocks chain sample-exactly: a running source continues
// where its last block ended unless its local time jumped by half a block or more (take, seek),
// and a source whose local time stands still (paused) is silent. Render mixes in float, ramping
// each source's gain from its previous block's, and presents the mix to the audio device (device
// volume, levels, consumers of a 0x200 pass).
//
// Render flag 0x200 (video or audio): the finished frame is handed to the device's consumers
// before it is presented.
//
// Threads: PrepareRender and Render come from one thread at a time (the session's ticker);
// Render splits rows over the worker made by CreateWorkerThread (only on more than one core).
// Locks: the theater's lock (PrepareRender only), then the renderer list's. After warm-up a pass
// allocates nothing: the draw list, scratch frames and renderer buffers are kept and re-made
// only when a size changes.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

class neBuffer;
class neBufferGroup;
class neOutputDevice;
class neRendererList;
class neSceneList;
class neTheater;
struct neCompositor;

enum : int32_t {
    kneSessionLive = 0,
    kneSessionPreview = 0x20,
    kneSessionEditor = 0x40,
};

enum : int32_t {
    kneRenderNoPresent = 8,     // draw into the session's scratch frame, present nothing
    kneRenderBilinear = 0x80,   // plain bilinear scaling (else box-filtered beyond 2x reduction)
    kneRenderConsumer = 0x200,  // the consumer takes this frame
};

class neRenderSession {
public:
    // The session references group and device (may be null: then every pass draws into the
    // scratch frame, sized 640 x 360 unless SetScratchSize). Theater, list and scenes are borrowed.
    neRenderSession(neBufferGroup* group, neOutputDevice* device, neTheater* theater, neRendererList* list,
                    neSceneList* scenes, int32_t flags);
    virtual ~neRenderSession();
    neRenderSession(const neRenderSession&) = delete;
    neRenderSession& operator=(const neRenderSession&) = delete;

    void SetPlayingEvent(int32_t event_id) { playing_ = event_id; }
    int32_t PlayingEvent() const { return playing_; }
    // The pass's theater time (theater units).
    void SetTime(int64_t tick) { time_ = tick; }
    int64_t Time() const { return time_; }
    int32_t Flags() const { return flags_; }
    void SetScratchSize(int32_t width, int32_t height);

    // The first half (see above). 0; -1 when the theater's read lock was refused.
    virtual long PrepareRender(int32_t render_flags, int32_t event_id);
    // The second half. 0; -1 without a prepared pass or without a frame to draw into.
    long Render();
    // A new session over the same group, device, theater, list and scenes.
    neRenderSession* Duplicate();
    // A worker thread that takes half the rows of every Render (ignored on one core or when one
    // exists). 0 when made; 1 when not needed.
    long CreateWorkerThread(int priority);
    // Tests and benchmarks: make the worker even on one core (count 1..7 workers).
    long CreateWorkerThreads(int count);

    // The frame to draw into and its return (the preview session overrides them).
    virtual neBuffer* BorrowVideoBuffer();
    virtual void ReturnVideoBuffer(neBuffer* frame, bool present);

    // The compositor's kernels in use, for benchmarks and tools: "AVX-512" (AVX-512 F and BW, the
    // kernels without such a form in AVX2), "AVX2", "SSE2" or "C". NERVA_SIMD=0|1|2|3 caps them.
    static const char* KernelName();

    // The last frame drawn with flag 8 (premultiplied ARGB, opaque).
    const neBuffer* ScratchFrame() const;

    struct Counters {
        int64_t passes = 0;            // Render calls that drew
        int64_t prepare_micros = 0;    // total time in PrepareRender
        int64_t render_micros = 0;     // total time in Render
        int64_t renderer_calls = 0;    // slot-27 calls
        int64_t retired = 0;           // transitions retired by this session
        int64_t audio_resyncs = 0;     // audio sources whose local time jumped
    };
    Counters GetCounters() const;

private:
    neBufferGroup* group_;
    neOutputDevice* device_;
    neTheater* theater_;
    neRendererList* list_;
    neSceneList* scenes_;
    const int32_t flags_;
    std::atomic<int32_t> playing_{0};
    std::atomic<int64_t> time_{0};
    std::unique_ptr<neCompositor> comp_;
};
