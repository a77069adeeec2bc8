// Render tickers: a clock watcher that turns each tick into one rendered frame (kaTickerWatcher)
// and the block of a video and an audio half that every display and the live program own
// (kaRenderTickers).
//
// Threads: each watcher runs on its own thread (the media model's watcher loop), bracketed by the
// engine's thread usage. The block's operations come from its owner's thread; the watcher's
// Suspend, Resume, SetPaused, Resize and SetConsumer from window and output threads.
// Locks: the watcher's recursive lock serialises the render pass against those calls; inside the
// pass the session takes the theater's lock, then the renderer list's. The tick path allocates
// nothing and never waits on an output (the consumer's calls do not block).
#pragma once
#include <atomic>
#include <cstdint>

#include "foClockWatcher.h"

class foClock;
class foTimeSource;
class kaClockSet;
class kaRenderPlayer;
class neBufferGroup;
class neOutputConsumer;
class neOutputDevice;
class neRenderSession;
class neSceneList;
class yCritical;

// Counters of one ticker, readable from any thread. Times in microseconds of the clock's source.
struct kaTickerCounters {
    int64_t ticks = 0;            // ticks delivered to Tick
    int64_t last_tick = 0;        // tick_count of the last tick whose Tick has returned
    int64_t skipped = 0;          // gaps in tick_count within a clock run
    int64_t rendered = 0;         // passes whose Render ran
    int64_t refused = 0;          // passes whose PrepareRender refused
    int64_t late = 0;             // passes ending after the next deadline
    int64_t last_lateness = 0;    // deadline to the start of the last Tick
    int64_t max_lateness = 0;
    int64_t max_render = 0;       // longest RenderFrame
};

class kaTickerWatcher : public foClockWatcher {
public:
    // Not started; references device and clock and registers with the clock.
    kaTickerWatcher(neRenderSession* session, neOutputDevice* device, foClock* clock);
    // Stops the thread first, then unregisters, detaches and releases.
    ~kaTickerWatcher() override;

    long Main(long argc, const char** argv) override;
    void Tick(const fo_time_rec& record) override;
    long GetDesiredTickRate(long* rate) override;

    // One render pass (see the README); flag 8 renders without presenting or pacing.
    void RenderFrame(const fo_time_rec& record, neRenderSession* session, int32_t render_flags, int32_t event_id);

    // Under the lock: the consumer this watcher paces and the base of its output times
    // (-1: the first paced tick). (null, 0) detaches.
    void SetConsumer(neOutputConsumer* consumer, int64_t base_media_time);
    void Resize(int32_t width, int32_t height);
    void Suspend();
    void Resume();
    void SetPaused(bool paused);
    // Draws one pass that is not shown, before the clock runs: the frames the pass needs are made
    // then, not in the first ticks on air.
    void Preroll();
    bool IsPaused() const { return paused_.load(); }

    void SetRenderFlags(int32_t flags) { render_flags_.store(flags); }
    int32_t RenderFlags() const { return render_flags_.load(); }
    void SetEventID(int32_t id) { event_id_.store(id); }
    int32_t EventID() const { return event_id_.load(); }

    yCritical* Lock() const { return lock_; }
    neOutputDevice* Device() const { return device_; }
    neRenderSession* Session() const { return session_; }
    foClock* Clock() const { return clock_; }

    // Where the counters' times are read (null: the monotonic clock); set before the thread runs.
    void SetTimeSource(foTimeSource* source) { source_ = source; }
    kaTickerCounters Counters() const;
    void ResetCounters();

private:
    int64_t now() const;
    static void store_max(std::atomic<int64_t>& slot, int64_t value);

    neRenderSession* session_;
    neOutputDevice* device_;
    foClock* clock_;
    yCritical* lock_;
    neOutputConsumer* consumer_ = nullptr;
    int64_t base_media_time_ = -1;
    bool started_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<int32_t> render_flags_{0};
    std::atomic<int32_t> event_id_{0};

    foTimeSource* source_ = nullptr;
    int64_t last_tick_count_ = 0;  // ticker thread only
    std::atomic<int64_t> last_tick_{0};
    std::atomic<int64_t> ticks_{0}, skipped_{0}, rendered_{0}, refused_{0}, late_{0};
    std::atomic<int64_t> last_lateness_{0}, max_lateness_{0}, max_render_{0};
};

struct kaRenderTickers {
    enum : int32_t {
        kTakesModeSwitch = 2,  // the video device takes the activation mode switch
        kBilinear = 4,         // every render of the block carries render flag 0x80
    };

    neBufferGroup* video_group;
    neBufferGroup* audio_group;
    kaTickerWatcher* video_ticker;
    kaTickerWatcher* audio_ticker;
    neOutputDevice* video_device;
    neOutputDevice* audio_device;
    kaRenderPlayer* player;
    neRenderSession* video_session;
    neRenderSession* audio_session;
    int32_t flags;

    static void Init(kaRenderTickers* block);
    static long Setup(kaRenderTickers* block, kaRenderPlayer* player, int32_t flags, neBufferGroup* video_group,
                      neOutputDevice* video_device, neBufferGroup* audio_group, neOutputDevice* audio_device,
                      foClock* video_clock, foClock* audio_clock, neSceneList* scenes);
    // -1 without a player, with an audio half already, or without a device; else 0.
    static long SetupAudio(kaRenderTickers* block, neOutputDevice* audio_device, neBufferGroup* audio_group,
                           foClock* audio_clock);
    static void Start(kaRenderTickers* block, char priority, const char* thread_name, bool render_worker);
    static void Activate(kaRenderTickers* block, bool on);
    static void Stop(kaRenderTickers* block);
    // Stops, tells the renderer list the video device goes away, deletes tickers and sessions and
    // drops the devices; the block is then as Init leaves it, so a second call does nothing.
    static void Teardown(kaRenderTickers* block);
    // Renders the source event once (cued into the player's aux container) on duplicates of the
    // block's sessions, without presenting. 0; -1 when nothing could be cued or rendered.
    static long RenderOnce(kaClockSet* clocks, int32_t source_event, kaRenderPlayer* player, kaRenderTickers* block);

    // Tests: the processor count Start sees (0: the machine's).
    static void SetProcessorCountForTesting(int count);
};
