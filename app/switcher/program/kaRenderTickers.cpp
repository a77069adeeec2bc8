/*
 * Renders and shows frames on clock ticks. A watcher running on its own thread passes each tick's
 * media time to its session and draws under a lock; resizing, suspending, pausing and changing the
 * consumer take the same lock, so they fall between frames. Its counters are atomic and can be
 * read without that lock. The block functions pair a video and an audio watcher with their
 * sessions and devices, and a block goes through Init, Setup, Start and Teardown in that order. A
 * single render uses duplicates of the block's sessions and presents nothing.
 */
#include "kaRenderTickers.h"

#include "foTimeSource.h"
#include "kaClockSet.h"
#include "kaRenderPlayer.h"
#include "foClock.h"
#include "neNerva.h"
#include "neOutputConsumer.h"
#include "neOutputDevice.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yCritical.h"
#include "yOS.h"

namespace {
// The kinds are bits of a tick record and can be combined: RenderOnce sets 2 | 4 = 6. RenderFrame
// tests them separately.
constexpr int32_t kKindRender = 2;
constexpr int32_t kKindPresent = 4;
constexpr char kAudioTickerPriority = 2;
std::atomic<int> g_cpu_count_override{0};

// A forced count above 0 wins; setting 0 or less goes back to the count the system reports.
int processor_count() {
    const int forced = g_cpu_count_override.load();
    return forced > 0 ? forced : yOS::GetCPUCount();
}
}  // namespace

// ---- kaTickerWatcher ----

kaTickerWatcher::kaTickerWatcher(neRenderSession* session, neOutputDevice* device, foClock* clock)
    : session_(session), device_(device), clock_(clock), lock_(yCritical::Factory(1)) {
    // The watcher holds its own references on device and clock, but only borrows the session,
    // which must outlive it.
    if (device_) device_->AddRef();
    if (clock_) {
        clock_->AddRef();
        clock_->AddWatcher(this);
    }
}

kaTickerWatcher::~kaTickerWatcher() {
    // The thread may be in Tick: end it before anything Tick uses goes.
    Stop();
    if (clock_) {
        // The clock must forget this watcher before the reference is dropped, or it would keep a
        // pointer to a destroyed object.
        clock_->RemoveWatcher(this);
        clock_->Release();
    }
    if (device_) {
        device_->Detach();
        device_->Release();
    }
    delete lock_;
}

// Brackets the base class's loop, so that the begin and end calls are made on the same thread that
// runs the ticks.
long kaTickerWatcher::Main(long argc, const char** argv) {
    neNerva::BeginThreadUsage();
    const long result = foClockWatcher::Main(argc, argv);
    neNerva::EndThreadUsage();
    return result;
}

long kaTickerWatcher::GetDesiredTickRate(long* rate) {
    *rate = 30;
    return 0;
}

// The source must share the clock's time base, because Tick subtracts the record's scheduled time
// from this value.
int64_t kaTickerWatcher::now() const {
    return (source_ ? source_ : foTimeSource::Monotonic())->Now();
}

void kaTickerWatcher::store_max(std::atomic<int64_t>& slot, int64_t value) {
    int64_t seen = slot.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the value is stored or another thread
    // has stored one at least as large.
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Lateness runs from the scheduled time to the start of the tick, and render time from that start
// to the end, which includes any wait for the lock in RenderFrame.
void kaTickerWatcher::Tick(const fo_time_rec& record) {
    const int64_t start = now();
    ticks_.fetch_add(1, std::memory_order_relaxed);
    // A tick count that does not follow the last one within a run counts the ticks in between;
    // a count that falls back starts a new run.
    if (last_tick_count_ > 0 && record.tick_count > last_tick_count_ + 1)
        skipped_.fetch_add(record.tick_count - last_tick_count_ - 1, std::memory_order_relaxed);
    last_tick_count_ = record.tick_count;
    const int64_t lateness = start - record.scheduled_us;
    last_lateness_.store(lateness, std::memory_order_relaxed);
    store_max(max_lateness_, lateness);

    session_->SetTime(record.media_time);
    RenderFrame(record, session_, render_flags_.load(std::memory_order_relaxed),
                event_id_.load(std::memory_order_relaxed));

    const int64_t end = now();
    store_max(max_render_, end - start);
    // Only a system clock has a rate to judge by; with another kind of clock the rate stays 0 and
    // no tick counts as late. At 30 ticks a second, a tick is late when it ends more than about
    // 33,333 microseconds after its scheduled time.
    const auto* system = dynamic_cast<const foSystemClock*>(clock_);
    const double rate = system ? system->GetRate() : 0.0;
    if (rate > 0.0 && double(end - record.scheduled_us) > 1e6 / rate)
        late_.fetch_add(1, std::memory_order_relaxed);
    // Stored last with release order: the counters that Counters loads after its acquire of this
    // value include this tick's updates.
    last_tick_.store(record.tick_count, std::memory_order_release);
}

void kaTickerWatcher::RenderFrame(const fo_time_rec& record, neRenderSession* session, int32_t render_flags,
                                  int32_t event_id) {
    // Held for the whole frame, consumer calls and presenting included, so a device or consumer
    // change waits until the frame is finished.
    yAutoCritical hold(lock_);
    // The consumer is involved only in ticks that render, may present and have a warped time of 0
    // or more.
    bool pacing = !(render_flags & kneRenderNoPresent) && (record.kind & kKindRender) && consumer_ &&
                  record.warped_time >= 0.0;
    if (!started_) {
        // Begin is put off to the first frame, so it runs on the thread that draws.
        if (device_) device_->Begin();
        started_ = true;
    }
    int64_t output_time = 0;
    if (pacing) {
        // A negative base means that the first paced tick sets it, and output time starts at 0.
        // With a base of 2,000,000, a tick at 2,033,333 gives 33,333.
        if (base_media_time_ < 0) base_media_time_ = record.media_time;
        output_time = record.media_time - base_media_time_;
        // A tick from before the base is still drawn, but the consumer gets neither FrameRequest
        // nor FrameDone for it.
        if (output_time < 0)
            pacing = false;
        else if (consumer_->FrameRequest(output_time, record))
            render_flags |= kneRenderConsumer;
    }
    bool presented = false;
    if (record.kind & kKindRender) {
        if (session->PrepareRender(render_flags, event_id) == 0) {
            // Render presents the device's frame itself (not with flag 8).
            const bool drawn = session->Render() == 0;
            presented = drawn && !(render_flags & kneRenderNoPresent);
            if (drawn) rendered_.fetch_add(1, std::memory_order_relaxed);
        } else {
            refused_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // A refused or failed render, or a tick without the render bit, comes here; a frame that
    // Render has already presented must not be shown twice.
    if ((record.kind & kKindPresent) && !(render_flags & kneRenderNoPresent) && !presented && device_) {
        // Nothing drawn this tick: show the device's frame again.
        if (neBuffer* frame = device_->BorrowFrame()) device_->Present(frame);
    }
    // FrameDone follows each FrameRequest, even when the consumer declined the frame or the
    // drawing failed.
    if (pacing) consumer_->FrameDone(output_time, record);
}

// Returns once no frame is in progress, so after a call with null the old consumer gets no more
// calls from RenderFrame. No reference is taken: the consumer must stay alive while it is set.
void kaTickerWatcher::SetConsumer(neOutputConsumer* consumer, int64_t base_media_time) {
    yAutoCritical hold(lock_);
    consumer_ = consumer;
    base_media_time_ = base_media_time;
}

void kaTickerWatcher::Resize(int32_t width, int32_t height) {
    if (!device_ || (device_->Width() == width && device_->Height() == height)) return;
    // The format changes under the lock, so that it cannot switch in the middle of a frame.
    yAutoCritical hold(lock_);
    foMediaRecord format(kfoVideo);
    format.SetWidth(width);
    format.SetHeight(height);
    device_->SetFormat(format);
}

void kaTickerWatcher::Suspend() {
    yAutoCritical hold(lock_);
    if (device_) device_->Suspend();
}

void kaTickerWatcher::Resume() {
    yAutoCritical hold(lock_);
    // A paused watcher stays suspended, whoever asks for it to resume.
    if (device_ && !paused_) device_->Resume();
}

void kaTickerWatcher::Preroll() {
    yAutoCritical hold(lock_);
    // Draws with the current flags and event but without showing the result, and leaves the tick
    // counters alone.
    const int32_t flags = render_flags_.load(std::memory_order_relaxed) | kneRenderNoPresent;
    if (session_->PrepareRender(flags, event_id_.load(std::memory_order_relaxed)) == 0) session_->Render();
}

void kaTickerWatcher::SetPaused(bool paused) {
    yAutoCritical hold(lock_);
    // The field is set first because Resume tests it. Suspend and Resume take the lock again, so
    // it has to be re-entrant.
    paused_ = paused;
    if (paused)
        Suspend();
    else
        Resume();
}

kaTickerCounters kaTickerWatcher::Counters() const {
    kaTickerCounters c;
    c.ticks = ticks_.load(std::memory_order_relaxed);
    c.last_tick = last_tick_.load(std::memory_order_acquire);
    c.skipped = skipped_.load(std::memory_order_relaxed);
    c.rendered = rendered_.load(std::memory_order_relaxed);
    c.refused = refused_.load(std::memory_order_relaxed);
    c.late = late_.load(std::memory_order_relaxed);
    c.last_lateness = last_lateness_.load(std::memory_order_relaxed);
    c.max_lateness = max_lateness_.load(std::memory_order_relaxed);
    c.max_render = max_render_.load(std::memory_order_relaxed);
    return c;
}

void kaTickerWatcher::ResetCounters() {
    // The last tick number is kept, and so is the count from which Tick works out skipped ticks; a
    // reset does not look like a new run.
    for (auto* a : {&ticks_, &skipped_, &rendered_, &refused_, &late_, &last_lateness_, &max_lateness_, &max_render_})
        a->store(0, std::memory_order_relaxed);
}

// ---- kaRenderTickers ----

void kaRenderTickers::SetProcessorCountForTesting(int count) { g_cpu_count_override.store(count); }

// Overwrites the block without releasing anything, so it is for a fresh block or one that Teardown
// has just emptied.
void kaRenderTickers::Init(kaRenderTickers* block) { *block = kaRenderTickers{}; }

// Each half is optional and is left out when one of its parts is null. The result is 0 even then,
// so a caller learns from the ticker pointers what was built.
long kaRenderTickers::Setup(kaRenderTickers* block, kaRenderPlayer* player, int32_t flags, neBufferGroup* video_group,
                            neOutputDevice* video_device, neBufferGroup* audio_group, neOutputDevice* audio_device,
                            foClock* video_clock, foClock* audio_clock, neSceneList* scenes) {
    block->player = player;
    block->flags = flags;
    if (video_group && video_device && video_clock && player) {
        block->video_group = video_group;
        block->video_device = video_device;
        // This reference belongs to the block, apart from the one the watcher takes, and Teardown
        // gives it back.
        video_device->AddRef();
        block->video_session = player->CreateRenderSession(video_group, video_device, scenes, kneSessionLive);
        if (block->video_session)
            block->video_ticker = new (std::nothrow) kaTickerWatcher(block->video_session, video_device, video_clock);
    }
    if (audio_group && audio_device && audio_clock) SetupAudio(block, audio_device, audio_group, audio_clock);
    return 0;
}

long kaRenderTickers::SetupAudio(kaRenderTickers* block, neOutputDevice* audio_device, neBufferGroup* audio_group,
                                 foClock* audio_clock) {
    // A block takes one audio ticker: a second call would overwrite the pointers to the first
    // one's session and device.
    if (!block->player || block->audio_ticker || !audio_device) return -1;
    block->audio_group = audio_group;
    block->audio_device = audio_device;
    audio_device->AddRef();
    block->audio_session = block->player->CreateRenderSession(audio_group, audio_device, nullptr, kneSessionLive);
    if (block->audio_session)
        block->audio_ticker = new (std::nothrow) kaTickerWatcher(block->audio_session, audio_device, audio_clock);
    return 0;
}

void kaRenderTickers::Start(kaRenderTickers* block, char priority, const char* thread_name, bool render_worker) {
    if (kaTickerWatcher* video = block->video_ticker) {
        // A worker thread is created only when there is more than one processor for it to run on.
        if (block->video_session && render_worker && processor_count() > 1)
            block->video_session->CreateWorkerThread(priority);
        // The preroll runs on the calling thread before the ticker's own thread starts, so the two
        // do not use the session at once.
        video->Preroll();
        video->Resume();
        video->Start(priority, thread_name, false);
    }
    if (block->audio_ticker) block->audio_ticker->Start(kAudioTickerPriority, "audio ticker", true);
}

void kaRenderTickers::Activate(kaRenderTickers* block, bool on) {
    if (on && block->audio_ticker && block->audio_device) block->audio_ticker->Resume();
    // The mode switch applies only to blocks set up with that flag. Switching off leaves the audio
    // ticker as it is.
    if (block->video_ticker && block->video_device && (block->flags & kTakesModeSwitch)) {
        if (on)
            block->video_device->SetMode(2);
        else
            block->video_device->ClearMode(2);
    }
}

void kaRenderTickers::Stop(kaRenderTickers* block) {
    if (block->video_ticker) {
        // Suspend waits for the lock, so a frame being drawn is finished before the device is
        // suspended and the thread is ended.
        block->video_ticker->Suspend();
        block->video_ticker->Stop();
    }
    if (block->audio_ticker) block->audio_ticker->Stop();
}

void kaRenderTickers::Teardown(kaRenderTickers* block) {
    Stop(block);
    // The renderers are told while the block still holds its reference, so the device they get is
    // alive.
    if (block->player && block->video_device)
        if (neRendererList* list = block->player->RendererList()) list->NotifyOutputDeviceIsGoingAway(block->video_device);
    // The tickers go before the sessions because they hold plain pointers to them, and the devices
    // are released last.
    delete block->video_ticker;
    delete block->audio_ticker;
    delete block->video_session;
    delete block->audio_session;
    if (block->video_device) block->video_device->Release();
    if (block->audio_device) block->audio_device->Release();
    Init(block);
}

long kaRenderTickers::RenderOnce(kaClockSet* clocks, int32_t source_event, kaRenderPlayer* player,
                                 kaRenderTickers* block) {
    if (!clocks || !player || !block) return -1;
    // The copies take the time and the event of this render, so the sessions in use on the ticker
    // threads are not touched. They are owned here and deleted on each path below.
    neRenderSession* copies[2] = {block->video_session ? block->video_session->Duplicate() : nullptr,
                                  block->audio_session ? block->audio_session->Duplicate() : nullptr};
    fo_time_rec record;
    record.kind = kKindRender | kKindPresent;
    if (clocks->MasterClock()) clocks->MasterClock()->GetTime(record);
    int32_t event_id = 0;
    // When cueing fails, nothing is drawn and its error is returned.
    long result = player->CueInAux(source_event, record.media_time, &event_id);
    if (result == 0) {
        // No theater lock around the passes: a pass without presenting waits for the cued movies to
        // reach their frames before it takes the read lock, which it could not under a lock held
        // here, and a read lock held through that wait stops the program's passes as soon as any
        // writer (the preview's ticker, an edit) queues behind it.
        const int32_t flags = kneRenderNoPresent | ((block->flags & kBilinear) ? kneRenderBilinear : 0);
        for (neRenderSession* copy : copies) {
            if (!copy) continue;
            copy->SetTime(record.media_time);
            if (copy->PrepareRender(flags, event_id) == 0)
                copy->Render();
            else
                result = -1;
        }
    }
    delete copies[0];
    delete copies[1];
    return result;
}
