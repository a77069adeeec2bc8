/*
 * Feeds samples from a block's video and audio devices into the movies of its sessions, and closes
 * outputs that fail. A session holds runs, each with one movie and its gated streams, and shares
 * one consumer per medium that the block's tickers drive. The usual order is to create a session,
 * add runs, begin it, update outputs and end it. One mutex guards sessions and runs; it is let go
 * while a streaming output connects, and a flag on the run then reserves its movie. Stream errors
 * come back through observers, close what they concern, and are posted on once the mutex is free.
 * The functions at the end build URLs and convert, group or publish output records.
 */
#include "kaOutputSessions.h"

#include <malloc.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "foFiles.h"
#include "foMediaRecord.h"
#include "foUtils.h"
#include "foXIExportGUI.h"
#include "kaCpuLoadMonitor.h"
#include "kaExportPresetTable.h"
#include "kaRenderTickers.h"
#include "neBuffer.h"
#include "neOutputConsumer.h"
#include "neOutputDevice.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yIDGenerator.h"
#include "yObserver.h"
#include "yTime.h"
#include "yTrace.h"

namespace {

// Shared by every list in the process and null until SetLocalizer is called. It is atomic because
// DescribeFormat reads it without taking any mutex.
std::atomic<fo_localizer> g_session_localizer{nullptr};

// Both ends belong to the range: -1200 and -1207 match, -1199 and -1208 do not. stream_error tests
// this before is_file_failure, so a matching code only ever closes the streaming output.
bool is_network_error(long code) { return code <= -1200 && code >= -1207; }

// A failure of a run's file (its code "the file could not be written", or the words its movie gives
// of what ended the file): the file is removed, moved, on a full disk, at the size limit, or could
// not be written.
bool is_file_failure(long code, const yRecord& answer) {
    // This code settles it without looking at the answer. For other codes the movie's failure word
    // decides, and a missing word reads as "", which equals none of the names in the list.
    if (code == kfoFileWriteFailed) return true;
    const char* key = answer.AsCString(kaOutputFailureKey, "");
    for (const char* file_key : {"output_disk_full", "output_file_size_limit", "output_file_removed", "output_file_moved",
                                 "output_file_write_failed"})
        if (std::strcmp(key, file_key) == 0) return true;
    return false;
}

// A session's encoders, frames and pools are freed between blocks still in use, in the heaps of
// threads that are gone; the heaps never shrink by themselves. The free pages go back to the
// system, so start and stop cycles do not add up.
void give_back_memory() { malloc_trim(0); }

// What a consumer writes into: the run's stream while the run writes; once the run is closed
// (finalised after a failure) the samples are dropped here, so the finished movie is never written
// again. Close waits (bounded) for a write in progress.
class GatedStream final : public foStream {
public:
    // The gate takes its own reference on the stream, so create_run can give back the one it got
    // from the movie as soon as the streams are registered.
    GatedStream(foStream* inner, long tag) : inner_(inner), tag_(tag) { inner_->AddRef(); }
    ~GatedStream() override { inner_->Release(); }

    foStream* Inner() const { return inner_; }
    long Tag() const { return tag_; }
    // Samples the run's movie took through this stream, and whether it carries video.
    int64_t Written() const { return written_.load(std::memory_order_acquire); }
    bool Video() const { return video_; }
    void SetVideo(bool video) { video_ = video; }
    // The flag is set before the writers are counted, while WriteSample counts itself before it
    // reads the flag. Whichever comes first, either the writer sees the gate closed or this loop
    // sees the writer. The wait is 2000 sleeps of 1 ms, so about two seconds at the least before
    // it stops waiting.
    void Close() {
        closed_.store(true);
        for (int i = 0; i < 2000 && writing_.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int64_t Timescale() override { return inner_->Timescale(); }
    int32_t ID() override { return inner_->ID(); }
    long SetFormat(const foMediaRecord& format) override { return inner_->SetFormat(format); }
    // A closed gate answers 0, so the consumer takes the dropped sample as written and raises no
    // stream error for a run that has already ended. The count must go up before closed_ is read,
    // or Close could miss a write that has just begun.
    long WriteSample(const void* data, int32_t size, int64_t time, int32_t samples, int64_t duration) override {
        writing_.fetch_add(1);
        long result = 0;
        if (!closed_.load()) {
            result = inner_->WriteSample(data, size, time, samples, duration);
            // Only samples the movie accepted are counted. Run::written() adds these up, and
            // OutputsWithoutFrames relies on them to tell whether anything arrived.
            if (result == 0) written_.fetch_add(1, std::memory_order_acq_rel);
        }
        writing_.fetch_sub(1);
        return result;
    }
    using foStream::WriteSample;
    long InitalizeWritingWithGroup(foStreamBufferGroup* group) override {
        return inner_->InitalizeWritingWithGroup(group);
    }
    long GetInFlightWriteBufferCount(long* count, bool* exact) override {
        return inner_->GetInFlightWriteBufferCount(count, exact);
    }
    foMediaRecord* OutputFormat() override { return inner_->OutputFormat(); }
    foMediaRecord* TrackFormat() override { return inner_->TrackFormat(); }
    long SetRawSamples(bool raw) override { return inner_->SetRawSamples(raw); }
    long CanOutputFormat(const foMediaRecord& format, bool exact) override {
        return inner_->CanOutputFormat(format, exact);
    }
    long GetLastStatistics(fo_perf_stats& out) override { return inner_->GetLastStatistics(out); }
    long GetOutputStatistics(fo_output_statistics& out) override { return inner_->GetOutputStatistics(out); }

private:
    foStream* inner_;
    // The tag of the run that owns the gate; stream_error gets from a stream's index to its run
    // through it.
    long tag_;
    std::atomic<bool> closed_{false};
    // The number of WriteSample calls inside the gate at this moment, including those that will
    // find it closed.
    std::atomic<int> writing_{0};
    std::atomic<int64_t> written_{0};
    bool video_ = false;
};

// Per output kind of a run: closed, open and writing, open but disabled.
enum OutputState : int8_t { kClosed = 0, kOpenEnabled = 1, kOpenDisabled = 2 };

}  // namespace

// The consumers' stream errors of one session (one observer per consumer).
class kaOutputSessions::ErrorObserver : public yObserver {
public:
    // Keeps the session's id rather than a pointer, so a message delivered after the session has
    // ended finds no session in stream_error and is dropped there.
    ErrorObserver(kaOutputSessions* list, unsigned long session, bool audio)
        : list_(list), session_(session), audio_(audio) {}
    void HandleMessage(uint32_t what, yRecord* message, yRecord*, yRecord*) override {
        if (what != kneStreamErrorMessage || !message) return;
        // The defaults make an incomplete message harmless: stream index -1 is rejected as out of
        // range and error code 0 is ignored.
        list_->stream_error(session_, audio_, message->AsInt32('strm', -1), message->AsInt32('errc', 0));
    }

private:
    kaOutputSessions* list_;
    unsigned long session_;
    bool audio_;
};

// Hands "the session has nothing open" to the owner's callback, outside every session observer.
class kaOutputSessions::IdleRelay : public yObserver {
public:
    explicit IdleRelay(kaOutputSessions* list) : list_(list) {}
    void HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) override;

private:
    kaOutputSessions* list_;
};

// The handler delivers both the consumers' stream errors and the relay's idle notices. The idle
// callback is read and replaced under the list's mutex.
struct kaOutputSessions::Impl {
    yObserverHandler handler{"output errors"};
    std::unique_ptr<IdleRelay> relay;
    std::function<void(unsigned long)> idle;
};

void kaOutputSessions::IdleRelay::HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) {
    std::function<void(unsigned long)> callback;
    {
        // The callback is copied under the mutex and called after it is released, so the owner may
        // call back into the list, for instance to end the session, without locking the mutex
        // twice.
        std::lock_guard<std::mutex> hold(list_->mutex_);
        callback = list_->impl_->idle;
    }
    if (callback && message) callback(static_cast<unsigned long>(message->AsUInt32('sess', 0)));
}

// One movie with its streams and at most one archive and one streaming output. The run outlives
// its movie: after the movie finishes, a later add swaps in a fresh one under the same tag.
struct kaOutputSessions::Run {
    foMovie* movie = nullptr;
    // Each entry carries a reference that close_run gives back.
    std::vector<GatedStream*> streams;
    // Holds the last accepted record per output type, with the file name really used.
    // GetRunDestination hands it out and stream_error takes the failed output from it.
    yRecord destination;
    // 0 until the first output is added, then kept even when a fresh movie takes over.
    // GetStatistics passes over runs where it is still 0.
    int64_t start_time = 0;
    // This and the other last_ fields are the readings of the previous GetStatistics call, from
    // which the next call works out its differences.
    int64_t last_bytes = 0;
    long last_video = 0;
    int64_t last_lost = 0;
    int64_t last_poll = 0;
    // The next number to try for this run's own numbered file names. It is kept between adds, so a
    // new search goes on where the last one stopped.
    long counter = 0;
    std::unique_ptr<kaCpuLoadMonitor> monitor;
    long tag = 0;
    // BeginWriting succeeded on the current movie. BeginSession skips such runs, so no movie is
    // begun twice.
    bool begun = false;
    // The movie has been finished. close_run then only releases it, statistics and activity
    // queries treat the run as idle, and the next add builds a new movie.
    bool finished = false;
    // An add of its streaming output waits on a server without the list's mutex: the movie is
    // that add's alone until it is done; cancelled: it was given up meanwhile.
    bool connecting = false;
    bool cancelled = false;
    yRecord settings;  // the preset's, for a fresh movie once this one finished
    // Indexed by the output kind's own value, so a kind must be known to be archive or streaming
    // before it is used here.
    OutputState state[3] = {kClosed, kClosed, kClosed};
    // Per output kind: what the run had written (see written()) when that output opened.
    int64_t opened_at[3] = {0, 0, 0};
    // The frames the movie took (its samples when it has no video).
    int64_t written() const {
        int64_t video = 0, all = 0;
        bool has_video = false;
        for (const GatedStream* g : streams) {
            all += g->Written();
            if (g->Video()) {
                has_video = true;
                video += g->Written();
            }
        }
        // Video alone decides when there is any: 90 video and 140 audio samples give 90, while a
        // run with only the audio stream gives 140.
        return has_video ? video : all;
    }
};

// The consumers and device references are created on first need by register_stream, so a pointer
// stays null when no run has a stream of that medium.
struct kaOutputSessions::Session {
    kaRenderTickers* block = nullptr;
    unsigned long id = 0;
    std::vector<std::unique_ptr<Run>> runs;
    neVideoOutputConsumer* video_consumer = nullptr;
    neOutputConsumer* audio_consumer = nullptr;
    neOutputDevice* video_device = nullptr;
    neOutputDevice* audio_device = nullptr;
    // Enabled outputs over all runs of the session; an output that is open but disabled does not
    // count. The tickers are attached when it leaves 0 and detached when it returns to 0.
    long open_count = 0;
    // Where kaOutputRunErrorMessage is posted; with 0 nobody is told, but the failed outputs are
    // closed all the same.
    long observer = 0;
    // Once set, create_run must begin a new run's movie itself, because the consumers may already
    // be writing.
    bool begun = false;
    // The number the numbered files of the take being started share (-1: each run numbers its
    // own), and the next one to try.
    long take_number = -1;
    // Not reset by EndTake, so the next take starts its search after the last number tried.
    long take_counter = 0;
    // The take being started keeps the files its unnumbered outputs name (see BeginTake).
    bool take_keeps_files = false;
    // Its streaming adds are given up rather than wait on a server (CancelConnects, AllowConnects).
    bool connects_cancelled = false;
    // The consumers' streams in registration order (the index of their error messages).
    std::vector<GatedStream*> video_streams, audio_streams;
    std::unique_ptr<ErrorObserver> video_errors, audio_errors;
};

kaOutputSessions::kaOutputSessions() : impl_(std::make_unique<Impl>()) {
    impl_->relay = std::make_unique<IdleRelay>(this);
    impl_->handler.AddObserver(impl_->relay.get());
    impl_->handler.Run("output errors");
}

// The handler is stopped before the sessions are torn down, and the relay is taken off the handler
// before impl_ destroys them both.
kaOutputSessions::~kaOutputSessions() {
    impl_->handler.Stop();
    EndAll();
    impl_->relay->RemoveFromOwner();
}

void kaOutputSessions::SetIdleCallback(std::function<void(unsigned long)> callback) {
    std::lock_guard<std::mutex> hold(mutex_);
    impl_->idle = std::move(callback);
}

void kaOutputSessions::SetLocalizer(fo_localizer localizer) { g_session_localizer.store(localizer); }

// Needs the mutex. The pointer holds only while the mutex is kept, so code that waits on
// connected_ has to look the session up again afterwards.
kaOutputSessions::Session* kaOutputSessions::find(unsigned long id) {
    for (auto& s : sessions_)
        if (s->id == id) return s.get();
    return nullptr;
}

// Needs the mutex. If two runs carry the same tag, the one added first is found.
kaOutputSessions::Run* kaOutputSessions::find_run(Session& s, long tag) {
    for (auto& r : s.runs)
        if (r->tag == tag) return r.get();
    return nullptr;
}

bool kaOutputSessions::IsRunning() {
    std::lock_guard<std::mutex> hold(mutex_);
    return running_;
}

int64_t kaOutputSessions::PendingWrites() {
    std::lock_guard<std::mutex> hold(mutex_);
    int64_t pending = 0;
    for (const auto& s : sessions_) {
        if (s->video_consumer) pending += s->video_consumer->PendingWrites();
        if (s->audio_consumer) pending += s->audio_consumer->PendingWrites();
    }
    return pending;
}

// Without id_out nothing is created, since the caller could never name the session again. The
// session starts with no runs, consumers or devices; with a null block it can be created, but
// every stream is refused later in register_stream.
long kaOutputSessions::CreateEmptySession(kaRenderTickers* block, long stream_error_observer, unsigned long* id_out) {
    if (!id_out) return -22;
    *id_out = 0;
    auto s = std::make_unique<Session>();
    s->block = block;
    s->id = yIDGenerator::Generate('x');
    s->observer = stream_error_observer;
    s->video_errors = std::make_unique<ErrorObserver>(this, s->id, false);
    s->audio_errors = std::make_unique<ErrorObserver>(this, s->id, true);
    // The observers are added before the mutex is taken, as deliveries on this handler take that
    // mutex themselves.
    impl_->handler.AddObserver(s->video_errors.get());
    impl_->handler.AddObserver(s->audio_errors.get());
    *id_out = s->id;
    std::lock_guard<std::mutex> hold(mutex_);
    sessions_.push_back(std::move(s));
    return 0;
}

// Finishes the movie unless that was done before, then gives back the gates and the movie. The
// result is that of FinishWriting, or 0 when there was nothing to finish. The movie pointer is
// cleared, so a second call does nothing.
long kaOutputSessions::close_run(Run& run) {
    long result = 0;
    if (run.movie && !run.finished) result = run.movie->FinishWriting();
    for (GatedStream* g : run.streams) g->Release();
    run.streams.clear();
    if (run.movie) run.movie->Release();
    run.movie = nullptr;
    return result;
}

// For runs that have not entered a session's list; those in the list belong to a unique_ptr and go
// through close_run alone.
void kaOutputSessions::discard_run(Run* run) {
    if (!run) return;
    close_run(*run);
    delete run;
}

// Wraps the stream in a gate and registers the gate with the consumer of its medium, making the
// consumer and taking the device reference the first time. The gate enters run.streams before
// anything can fail, so after a nonzero result the caller must release and remove the last entry,
// as create_run does.
long kaOutputSessions::register_stream(Session& s, Run& run, foStream* stream) {
    auto* gate = new GatedStream(stream, run.tag);
    run.streams.push_back(gate);
    const int32_t type = stream->TrackFormat() ? stream->TrackFormat()->Type() : 0;
    gate->SetVideo(type == kfoVideo);
    neOutputConsumer* consumer = nullptr;
    int64_t count = 0;
    int64_t rate = 0;
    kaRenderTickers* block = s.block;
    if (type == kfoVideo) {
        // A block without a video device (or ticker) registers no video stream.
        if (!block || !block->video_device || !block->video_ticker) return -1;
        if (!s.video_device) {
            s.video_device = block->video_device;
            s.video_device->AddRef();
        }
        count = 100;
        if (!s.video_consumer) {
            s.video_consumer = new neVideoOutputConsumer(s.video_device);
            s.video_consumer->SetStreamErrorObserver(s.video_errors->ObserverID());
        }
        consumer = s.video_consumer;
        rate = stream->TrackFormat()->Timescale() & 0xFFFFFFFF;
    } else if (type == kfoAudio) {
        if (!block || !block->audio_device || !block->audio_ticker) return -1;
        if (!s.audio_device) {
            s.audio_device = block->audio_device;
            s.audio_device->AddRef();
        }
        // A thirtieth of a second of samples, the same portion BeginSession uses for the audio
        // buffers: 1600 at 48000 Hz.
        count = s.audio_device->SampleRate() / 30;
        if (!s.audio_consumer) {
            s.audio_consumer = new neOutputConsumer(s.audio_device);
            s.audio_consumer->SetStreamErrorObserver(s.audio_errors->ObserverID());
        }
        consumer = s.audio_consumer;
        // Audio is registered at the device's rate, whereas video uses the time scale of the
        // stream's own track format.
        rate = s.audio_device->SampleRate();
    } else {
        return -1;
    }
    // The gate joins the session's list only after the consumer has accepted it. The index in an
    // error message counts accepted streams, so an entry for a refused one would shift all that
    // follow.
    if (consumer->RegisterOutput(gate, count, 1000000, rate) != 0) return -1;
    (type == kfoVideo ? s.video_streams : s.audio_streams).push_back(gate);
    return 0;
}

// Builds a complete run: movie, streams, then gates registered with the session's consumers. On
// success the caller owns *out, which is not yet in s.runs; on failure everything made here is
// freed and *out stays null. The optional why is filled when no writer exists for the format or
// the writer refuses the settings.
long kaOutputSessions::create_run(Session& s, const yRecord& settings, long tag, Run** out, std::string* why) {
    *out = nullptr;
    foMovie* movie = nullptr;
    const char* format = settings.AsCString("format", nullptr);
    if (foFiles::CreateMovieWithName(&movie, format) != 0 || !movie) {
        if (why) *why = std::string("no writer makes the format \"") + (format ? format : "") + "\"";
        return -1;
    }
    auto* run = new Run();
    run->movie = movie;
    run->tag = tag;
    // The run keeps its own copy, because update_locked builds a fresh movie from it long after
    // the caller's record may be gone.
    run->settings.Copy(settings, true, false);
    long result = movie->CreateStreams(settings);
    if (result != 0) {
        // The writer's own reason, when it gives one.
        yRecord info;
        movie->GetInfoRecord(info);
        const char* refusal = info.AsCString("writer_refusal", "");
        if (*refusal) yTraceNote("kaOutputSessions - the writer refused the settings: %s\n", refusal);
        if (why) *why = refusal;
        discard_run(run);
        return result;
    }
    // An entry stays null when the movie has no stream of that type, and the steps below skip it.
    foStream* streams[2] = {nullptr, nullptr};
    movie->GetWriteStreamForType(kfoVideo, &streams[0]);
    movie->GetWriteStreamForType(kfoAudio, &streams[1]);
    // Gives back only the references obtained from the movie just above; the gates hold their own.
    auto release = [&] {
        for (foStream* st : streams)
            if (st) st->Release();
    };
    // Joining a session that writes already: the stream formats the consumers write, then the movie.
    if (s.begun) {
        if (streams[0] && s.video_consumer)
            s.video_consumer->SetStreamFormatToTransform(streams[0], streams[0]->TrackFormat()->Timescale() & 0xFFFFFFFF);
        if (streams[1] && s.audio_consumer && s.audio_device)
            s.audio_consumer->SetStreamFormatToTransform(streams[1], s.audio_device->SampleRate());
        // The movie is begun before its gates are registered, because a consumer that is already
        // running may hand over samples as soon as it knows a stream.
        result = movie->BeginWriting(nullptr);
        if (result != 0) {
            release();
            discard_run(run);
            return result;
        }
        run->begun = true;
    }
    // One accepted stream is enough. On a block without an audio device, a movie with both streams
    // still becomes a run that records video only.
    long registered = 0;
    for (foStream* st : streams) {
        if (!st) continue;
        if (register_stream(s, *run, st) == 0) {
            ++registered;
        } else {
            // register_stream had already appended the refused gate, so the last entry is the one
            // to take out.
            run->streams.back()->Release();
            run->streams.pop_back();
        }
    }
    release();
    if (registered == 0) {
        discard_run(run);
        return -1;
    }
    *out = run;
    return 0;
}

// The run enters the session's list only when it is complete. An unknown session gives -1 and
// leaves why untouched.
long kaOutputSessions::AddRun(unsigned long session, const yRecord& settings, long tag, std::string* why) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return -1;
    Run* run = nullptr;
    const long result = create_run(*s, settings, tag, &run, why);
    if (result == 0) s->runs.emplace_back(run);
    return result;
}

// Counts runs, whether or not any of their outputs is open, and gives -1 for an unknown session.
// OpenOutputCount counts the enabled outputs.
long kaOutputSessions::GetOutputCount(unsigned long session) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    return s ? long(s->runs.size()) : -1;
}

// The pointers are handed out beyond the lock. They stay valid until the session is ended, since
// runs leave the list only then and adding a run does not move the others. Either out pointer may
// be null.
long kaOutputSessions::FindRun(unsigned long session, long tag, Session** session_out, Run** run_out) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    Run* run = s ? find_run(*s, tag) : nullptr;
    if (!run) return -1;
    if (session_out) *session_out = s;
    if (run_out) *run_out = run;
    return 0;
}

// Starts the consumers, then the movies, and attaches the tickers last, so no sample is driven
// into a movie that has not begun. The first BeginWriting that fails ends the call with its code;
// a repeated call skips started consumers and begun runs and carries on with the rest.
long kaOutputSessions::BeginSession(unsigned long session, int32_t flags) {
    std::unique_lock<std::mutex> hold(mutex_);
    Session* s = nullptr;
    // A run whose movie an add holds is begun once it is done.
    connected_.wait(hold, [&] {
        // Looked up on every wake, because the session can be ended while this call waits; the
        // wait then stops and the call returns -1.
        s = find(session);
        if (!s) return true;
        for (auto& r : s->runs)
            if (r->connecting) return false;
        return true;
    });
    if (!s) return -1;
    if (s->video_consumer && !s->video_consumer->HasBeenStarted()) {
        long count = s->video_consumer->GetInFlightBufferCount();
        // Raises the count to three for a device that needs it: 2 becomes 3, while 5 stays 5.
        if (s->video_device->NeedsThreeInFlight() && count <= 2) count = 3;
        foMediaRecord format(*s->video_device);
        s->video_consumer->Start(format, neUtils::CalculateBufferSize(format, 1), 1, int32_t(count));
    }
    if (s->audio_consumer && !s->audio_consumer->HasBeenStarted()) {
        // At 48000 Hz this is 1600 samples per buffer, and ten such buffers hold a third of a
        // second.
        const int32_t samples = s->audio_device->SampleRate() / 30;
        foMediaRecord format(*s->audio_device);
        s->audio_consumer->Start(format, neUtils::CalculateBufferSize(format, samples), samples, 10);
    }
    s->begun = true;
    // A run that joined a writing session was begun then; begin the others once.
    for (auto& r : s->runs) {
        if (r->begun) continue;
        const long result = r->movie->BeginWriting(nullptr);
        if (result != 0) return result;
        r->begun = true;
    }
    // The value 2 in flags turns alignment off: flags 0 starts from the clocks' present time,
    // flags 2 passes -1 as the base.
    set_running(*s, true, !(flags & 2));
    return 0;
}

// Attaches the session's consumers to the block's tickers or detaches them. The consumers
// themselves keep running, so a session can pause with no output enabled and go on later. Missing
// tickers and consumers are skipped.
void kaOutputSessions::set_running(Session& s, bool on, bool align) {
    kaRenderTickers* block = s.block;
    kaTickerWatcher* video = block ? block->video_ticker : nullptr;
    kaTickerWatcher* audio = block ? block->audio_ticker : nullptr;
    if (!on) {
        running_ = false;
        if (s.video_consumer && video) video->SetConsumer(nullptr, 0);
        if (s.audio_consumer && audio) audio->SetConsumer(nullptr, 0);
        return;
    }
    running_ = true;
    // A base stays -1 when alignment is not asked for, or when the ticker has no clock or the
    // clock gives no time.
    int64_t video_base = -1, audio_base = -1;
    if (align) {
        fo_time_rec now;
        if (video && video->Clock() && video->Clock()->GetTime(now) == 0) video_base = now.media_time;
        if (audio && audio->Clock() && audio->Clock()->GetTime(now) == 0) audio_base = now.media_time;
    }
    if (s.video_consumer && s.video_consumer->HasBeenStarted() && video) video->SetConsumer(s.video_consumer, video_base);
    if (s.audio_consumer && s.audio_consumer->HasBeenStarted() && audio) audio->SetConsumer(s.audio_consumer, audio_base);
}

// Adds, removes or enables one output of a run and keeps the run's state, the session's open count
// and the tickers in step. The mutex must be held. A non-null connecting lends the caller's lock,
// to be released while the movie talks to a server; with null, as stream_error passes it, the
// mutex is held throughout. The result is the movie's own code, except where the call is refused
// or cancelled here.
long kaOutputSessions::update_locked(Session& s, Run& run, foOutputAccessor& output, const yRecord* annotations,
                                     int32_t kind, yRecord* result_record, std::unique_lock<std::mutex>* connecting) {
    const int32_t type = output.OutputType();
    const bool known_type = type == fo_output_archive || type == fo_output_streaming;
    // A type that is neither archive nor streaming has no state: the request still reaches the
    // movie, but is not counted.
    OutputState* state = known_type ? &run.state[type] : nullptr;
    // A kind already writing is not opened twice; what is not open is neither closed nor enabled.
    if (kind == fo_output_update_add && state && *state != kClosed) return 0;
    // Refusing here keeps the open count right, because a remove or enable of a closed output must
    // not change it.
    if ((kind == fo_output_update_remove || kind == fo_output_update_enable) && state && *state == kClosed) return -1;
    if (kind == fo_output_update_add && run.finished && run.movie) {
        // The run's movie finished (its outputs all closed while others wrote on, or it failed):
        // a fresh movie of the same preset takes the new output.
        Run* fresh = nullptr;
        // The new run is made before the old one is touched, so when this fails the run is left as
        // it was. It carries the same tag, so its gates lead stream_error back to this run.
        const long made = create_run(s, run.settings, run.tag, &fresh);
        if (made != 0) return made;
        // The old gates are shut before the finished movie is released, so samples a consumer
        // still sends to them are dropped.
        for (GatedStream* g : run.streams) g->Close();
        close_run(run);
        run.movie = fresh->movie;
        // The movie and streams change hands here, which leaves fresh with nothing but its own
        // memory when it is deleted below.
        fresh->movie = nullptr;
        run.streams.swap(fresh->streams);
        run.begun = fresh->begun;
        run.finished = false;
        run.destination.MakeEmpty();
        delete fresh;
    }
    if (!run.movie || run.finished) return -1;

    yRecord copy_record;
    // A copy is changed from here on, because a numbered name may replace the URL and the caller's
    // record has to stay as given.
    copy_record.Copy(*output.Record(), true, false);
    foOutputAccessor copy(&copy_record);
    // Only the first add sets the start, so the elapsed time runs on over later adds. The first
    // statistics span begins here as well.
    if (kind == fo_output_update_add && run.start_time == 0) {
        run.start_time = yTime::MicroNow();
        run.last_poll = run.start_time;
    }
    if (kind == fo_output_update_add && copy.AutoIncrementFileName() && type == fo_output_archive) {
        yString name;
        // BeginTake has already found a number free for all its paths, so it is used without
        // another search. The local variable takes the increment NumberedFileName makes, and the
        // other runs of the take get the same number.
        if (s.take_number >= 0) {
            long number = s.take_number;
            NumberedFileName(output.URL(), &number, name);
        } else if (NextFreeNumberedName(output.URL(), &run.counter, name) != 0) {
            name = "";
        }
        copy.SetURL(name.CString());
    } else if (kind == fo_output_update_add && type == fo_output_archive && s.take_keeps_files && output.URL() &&
               *output.URL() && yFileStream::Exists(output.URL())) {
        // An earlier recording stays: this one takes the first free numbered name beside it.
        long counter = 0;
        // The count starts at 0 for each add: if "clip.mov" and "clip_0.mov" exist, the recording
        // goes to "clip_1.mov".
        yString name;
        if (NextFreeNumberedName(output.URL(), &counter, name) != 0) name = "";
        yTraceNote("kaOutputSessions - \"%s\" exists: the recording goes to \"%s\"\n", output.URL(), name.CString());
        copy.SetURL(name.CString());
    }
    long result;
    if (connecting && s.connects_cancelled) {
        // The session refuses connections at present, so the movie is not asked at all and the add
        // counts as failed below.
        result = kfoOutputCancelled;
    } else if (connecting) {
        // The server is waited for without the mutex: the other runs, the queries and the ends
        // go on; the run's movie is this add's alone meanwhile (see wait_for_run).
        run.connecting = true;
        // Cleared before the mutex is released, since from then on CancelConnects or
        // settle_connects may set it.
        run.cancelled = false;
        // Run and movie stay in place while the mutex is released: ending the session waits until
        // connecting is false, and so does every other update of this run.
        foMovie* movie = run.movie;
        connecting->unlock();
        result = movie->UpdateOutput(copy, annotations, result_record, kind);
        connecting->lock();
        if (run.cancelled && result == 0) {
            // Given up as the server answered: what it opened closes again, still outside the mutex.
            connecting->unlock();
            movie->UpdateOutput(copy, nullptr, nullptr, fo_output_update_remove);
            connecting->lock();
        }
        // A cancelled add reports the cancellation, whatever the movie answered.
        if (run.cancelled) result = kfoOutputCancelled;
        run.connecting = false;
        run.cancelled = false;
        // Wakes BeginSession, wait_for_run and settle_connects. The mutex is still held, so they
        // go on only after the rest of this call has brought states and counts up to date.
        connected_.notify_all();
    } else {
        result = run.movie->UpdateOutput(copy, annotations, result_record, kind);
    }
    // The run's destination keeps what was given last, except an output that did not open.
    foOutputAccessor stored;
    if (kind == fo_output_update_add && result != 0) {
        // After a failed add nothing of this type is open, so an older record of it must go too.
        // RemoveChildPtr hands the child back, and it is deleted here.
        if (foOutputAccessor::FindOutputForType(run.destination, stored, type, false) == 0)
            delete run.destination.RemoveChildPtr(stored.Record());
    } else if (foOutputAccessor::FindOutputForType(run.destination, stored, type, true) == 0) {
        // The copy is stored, so the destination shows the numbered file name and not the one the
        // caller passed.
        stored = copy;
    }

    // Kept to notice below whether this call moved the count away from 0 or back to it.
    const long before = s.open_count;
    if (state) {
        switch (kind) {
            case fo_output_update_add:
                if (result == 0) {
                    *state = output.OutputEnabled() ? kOpenEnabled : kOpenDisabled;
                    if (*state == kOpenEnabled) ++s.open_count;
                    // The baseline for OutputsWithoutFrames: an output that joins a run already
                    // writing has frames only once the count rises above this.
                    run.opened_at[type] = run.written();
                }
                break;
            case fo_output_update_remove:
                // A disabled output was never counted, or was taken out when it was disabled, so
                // only an enabled one lowers the count. The state closes even when the movie
                // reported an error.
                if (*state == kOpenEnabled) --s.open_count;
                *state = kClosed;
                break;
            case fo_output_update_enable:
                if (output.OutputEnabled() && *state == kOpenDisabled) {
                    *state = kOpenEnabled;
                    ++s.open_count;
                } else if (!output.OutputEnabled() && *state == kOpenEnabled) {
                    *state = kOpenDisabled;
                    --s.open_count;
                }
                break;
            default:
                break;
        }
    }
    // Only crossing 0 touches the tickers. Going from 1 to 0 detaches the consumers and from 0 to
    // 1 attaches them at the clocks' present time, while 2 to 1 changes nothing for the outputs
    // still writing.
    if (s.open_count == 0 && before > 0) set_running(s, false, false);
    if (s.open_count == 1 && before == 0) set_running(s, true, true);
    // A session that writes on, or waits on a broadcast's server, outlives this run.
    bool session_goes_on = s.open_count > 0;
    for (auto& r : s.runs) session_goes_on = session_goes_on || r->connecting;
    if (kind == fo_output_update_remove && session_goes_on && run.begun && run.state[fo_output_archive] == kClosed &&
        run.state[fo_output_streaming] == kClosed) {
        // The session writes on without this run: it stops taking samples and finishes (a
        // movie may have finished itself with its last output); a later add makes a fresh one.
        for (GatedStream* g : run.streams) g->Close();
        const long finished = run.movie->FinishWriting();
        // The failure is only traced; the caller gets the result of removing the output.
        if (finished != 0) yTraceNote("kaOutputSessions - FinishWriting() of idle run %ld returned %ld\n", run.tag, finished);
        run.finished = true;
    }
    return result;
}

long kaOutputSessions::UpdateRunOutput(unsigned long session, long tag, foOutputAccessor& output,
                                       const yRecord* annotations, int32_t kind, yRecord* result) {
    // Waits while another add holds this run's movie, then looks session and run up again. It
    // returns -1 if either is missing or has gone by then.
    std::unique_lock<std::mutex> hold(mutex_);
    if (!output.Record()) return -1;
    Session* s = nullptr;
    Run* run = nullptr;
    if (!wait_for_run(hold, session, tag, &s, &run)) return -1;
    // Only the add of a streaming output waits on a server, so only that call lends its lock to
    // update_locked.
    const bool network = kind == fo_output_update_add && output.OutputType() == fo_output_streaming;
    return update_locked(*s, *run, output, annotations, kind, result, network ? &hold : nullptr);
}

// Fills in the session and run with the mutex held and no connection pending on the run. Both are
// searched afresh at every wake, because they may have been ended meanwhile; the result is then
// false and *run is null.
bool kaOutputSessions::wait_for_run(std::unique_lock<std::mutex>& hold, unsigned long session, long tag, Session** s,
                                    Run** run) {
    connected_.wait(hold, [&] {
        *s = find(session);
        *run = *s ? find_run(**s, tag) : nullptr;
        return !*run || !(*run)->connecting;
    });
    return *run != nullptr;
}

// Cancels the pending connections of one session, or of all sessions for 0, and returns once none
// is left. The mutex is released during the wait, so callers must not rely on pointers found
// before. The cancelled flag keeps CancelOutput from being called twice for one add.
void kaOutputSessions::settle_connects(std::unique_lock<std::mutex>& hold, unsigned long session) {
    for (auto& s : sessions_)
        if (session == 0 || s->id == session)
            for (auto& r : s->runs)
                if (r->connecting && !r->cancelled) {
                    r->cancelled = true;
                    r->movie->CancelOutput(fo_output_streaming);
                }
    connected_.wait(hold, [&] {
        for (auto& s : sessions_)
            if (session == 0 || s->id == session)
                for (auto& r : s->runs)
                    if (r->connecting) return false;
        return true;
    });
}

// Unlike settle_connects it does not wait: the adds may still be returning when it is done. The
// result is the number of runs still connecting, including those cancelled by an earlier call.
long kaOutputSessions::CancelConnects(unsigned long session, int32_t output_kind) {
    if (output_kind != fo_output_streaming) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return 0;
    // Stays set after this call, so streaming adds that come later fail at once with
    // kfoOutputCancelled until AllowConnects clears it.
    s->connects_cancelled = true;
    long count = 0;
    for (auto& r : s->runs)
        if (r->connecting) {
            ++count;
            if (r->cancelled) continue;
            r->cancelled = true;
            r->movie->CancelOutput(fo_output_streaming);
        }
    return count;
}

void kaOutputSessions::AllowConnects(unsigned long session) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Session* s = find(session)) s->connects_cancelled = false;
}

// Counts runs; that equals the pending adds, because a second update of the same run waits for the
// first.
long kaOutputSessions::ConnectingOutputs(unsigned long session) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return 0;
    long count = 0;
    for (auto& r : s->runs)
        if (r->connecting) ++count;
    return count;
}

// Asks each unfinished movie itself, where the counting queries go by the state kept in the run.
bool kaOutputSessions::IsOutputActive(unsigned long session, int32_t output_kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return false;
    for (auto& r : s->runs)
        if (r->movie && !r->finished && r->movie->IsOutputActive(output_kind)) return true;
    return false;
}

// Counts enabled outputs that have not received a sample since they opened. If a run had written
// 300 frames when its broadcast was added, the broadcast counts until the 301st. A streaming add
// still waiting on its server counts too.
long kaOutputSessions::OutputsWithoutFrames(unsigned long session, int32_t output_kind) {
    if (output_kind != fo_output_archive && output_kind != fo_output_streaming) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return 0;
    long count = 0;
    for (auto& r : s->runs)
        if ((r->connecting && output_kind == fo_output_streaming) ||
            (r->movie && !r->finished && r->state[output_kind] == kOpenEnabled &&
             r->written() <= r->opened_at[output_kind]))
            ++count;
    return count;
}

// The index runs from 0 in the order the runs were added; an index outside the list gives -1.
// tag_out may be null.
long kaOutputSessions::GetRunDestination(unsigned long session, long index, yRecord& out, long* tag_out) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s || index < 0 || index >= long(s->runs.size())) return -1;
    Run& r = *s->runs[size_t(index)];
    out.Copy(r.destination, true, true);
    if (tag_out) *tag_out = r.tag;
    return 0;
}

long kaOutputSessions::OpenOutputCount(unsigned long session) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    return s ? s->open_count : -1;
}

// Reports on the first run in the list that ever had an output added, not on the session as a
// whole. Rate, frames and dropped cover the time since the previous call, and each call moves that
// baseline, so two callers polling in turn would split the figures between them.
long kaOutputSessions::GetStatistics(unsigned long session, kaOutputStatistics* out) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s || !out) return -1;
    Run* run = nullptr;
    for (auto& r : s->runs)
        if (r->start_time != 0) {
            run = r.get();
            break;
        }
    if (!run) return -1;
    // Created at the first poll, so a run nobody asks about has no load monitor.
    if (!run->monitor) run->monitor = std::make_unique<kaCpuLoadMonitor>();
    const int64_t now = yTime::MicroNow();
    out->elapsed = now - run->start_time;
    foUtils::ConvertTime(out->elapsed, out->elapsed_text, foUtils::fo_time_hours, nullptr);
    float load = 0;
    // When the monitor has no reading, the caller's cpu_load is left as it was.
    if (run->monitor->Sample(&load) == 0) out->cpu_load = load;

    // The rate actually written: the encoded bytes the run's movie took since the last poll (the
    // consumers count the raw samples they hand over, not what reaches the outputs).
    int64_t bytes = 0;
    for (GatedStream* g : run->streams) {
        fo_output_statistics written;
        if (g->GetOutputStatistics(written) == 0) bytes += written.bytes_written;
    }
    // What reached the movie, and the frames the recording lacks: due times that passed without
    // a frame, frames a full queue lost, frames the writer dropped.
    long video_samples = 0;
    int64_t lost = 0;
    if (s->video_consumer) {
        for (GatedStream* g : run->streams)
            if (g->TrackFormat() && g->TrackFormat()->Type() == kfoVideo) {
                neStreamStatistics st;
                if (s->video_consumer->GetStreamStatistics(g, &st) == 0) {
                    video_samples = long(st.written);
                    lost = st.lagged + st.dropped + st.refused;
                }
                break;
            }
    }
    const int64_t span = now - run->last_poll;
    // Bytes per second from a span in microseconds: 500000 new bytes in 2000000 microseconds give
    // 250000. An empty span, or a total below the last one after a fresh movie, gives 0.
    out->byte_rate = span > 0 && bytes > run->last_bytes ? long((bytes - run->last_bytes) * 1000000 / span) : 0;
    // A run's fresh movie counts from 0 again.
    out->frames = video_samples >= run->last_video ? float(video_samples - run->last_video) : 0.0f;
    out->dropped = lost >= run->last_lost ? float(lost - run->last_lost) : 0.0f;
    run->last_bytes = bytes;
    run->last_video = video_samples;
    run->last_lost = lost;
    run->last_poll = now;
    return 0;
}

// Takes a session down in a fixed order: tickers detached, consumers stopped, movies finished,
// consumers deleted. The mutex must be held and no run may be connecting. It returns the first
// FinishWriting failure but closes every run regardless. The error observers are handed to the
// caller, who removes them after releasing the mutex.
long kaOutputSessions::end_locked(std::unique_ptr<Session>& s, std::vector<std::unique_ptr<ErrorObserver>>& observers) {
    set_running(*s, false, false);
    // Stopped before the runs are closed, so the consumers are no longer feeding the movies when
    // those finish.
    if (s->video_consumer && s->video_consumer->HasBeenStarted()) s->video_consumer->Stop(true);
    if (s->audio_consumer && s->audio_consumer->HasBeenStarted()) s->audio_consumer->Stop(true);
    if (s->audio_device) s->audio_device->Release();
    // Gives back the reference register_stream took; the pointer is null when no stream of that
    // medium came up.
    if (s->video_device) s->video_device->Release();
    s->audio_device = s->video_device = nullptr;
    long first_error = 0;
    for (auto& r : s->runs) {
        const long result = close_run(*r);
        if (result != 0) {
            yTraceNote("kaOutputSessions::EndSession() - FinishWriting() failed %ld (run %ld)\n", result, r->tag);
            if (first_error == 0) first_error = result;
        }
    }
    s->runs.clear();
    delete s->video_consumer;
    delete s->audio_consumer;
    s->video_consumer = nullptr;
    s->audio_consumer = nullptr;
    observers.push_back(std::move(s->video_errors));
    observers.push_back(std::move(s->audio_errors));
    return first_error;
}

// Returns -1 for an unknown id, otherwise the first error met while finishing the session's
// movies, or 0.
long kaOutputSessions::EndSession(unsigned long session) {
    std::vector<std::unique_ptr<ErrorObserver>> observers;
    long result = -1;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // A broadcast still waiting on its server is given up: nothing ends under its add.
        settle_connects(hold, session);
        // The search starts only after the wait above, because sessions may have been added or
        // ended while the mutex was released.
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if ((*it)->id == session) {
                result = end_locked(*it, observers);
                sessions_.erase(it);
                break;
            }
    }
    // Outside the mutex: removal waits for a delivery in progress, which takes the mutex.
    for (auto& o : observers)
        if (o) o->RemoveFromOwner();
    if (!observers.empty()) give_back_memory();
    return result;
}

long kaOutputSessions::EndAll() {
    std::vector<std::unique_ptr<ErrorObserver>> observers;
    long first_error = 0;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // The id 0 stands for all sessions here.
        settle_connects(hold, 0);
        for (auto& s : sessions_) {
            const long r = end_locked(s, observers);
            if (first_error == 0) first_error = r;
        }
        // end_locked empties the sessions but leaves them in the list, so the loop's iterators
        // hold and the list is cleared once at the end.
        sessions_.clear();
    }
    for (auto& o : observers)
        if (o) o->RemoveFromOwner();
    if (!observers.empty()) give_back_memory();
    return first_error;
}

// Closes the outputs a failed stream concerns and tells the session's observer. Everything the
// messages need is collected in locals under the mutex, and both messages are posted after it is
// released. A message for an ended session, an unknown index or a finished run is dropped.
void kaOutputSessions::stream_error(unsigned long session, bool audio, int32_t index, long code) {
    if (code == 0) return;
    long observer = 0, tag = 0;
    int32_t closed = 0;
    bool idle = false;
    yRecord answer;
    yString destination, format;
    yRecord failed_output;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        Session* s = find(session);
        if (!s) return;
        const auto& streams = audio ? s->audio_streams : s->video_streams;
        if (index < 0 || size_t(index) >= streams.size()) return;
        // The tag is noted before the wait below, since session and run have to be looked up anew
        // after it.
        tag = streams[size_t(index)]->Tag();
        Run* run = nullptr;
        // The run's movie is an add's while it waits on a server.
        if (!wait_for_run(hold, session, tag, &s, &run) || run->finished) return;
        if (run->state[fo_output_archive] == kClosed && run->state[fo_output_streaming] == kClosed) {
            // Nothing of the run is open (its last output closed, a movie may finish then): the
            // samples it still gets go nowhere, and their failure is nobody's.
            yTraceNote("kaOutputSessions - stream error %ld in run %ld with no open output, ignored\n", code, tag);
            return;
        }
        observer = s->observer;
        const long before = s->open_count;
        // What the server answered, read before the output closes.
        run->movie->GetInfoRecord(answer);
        // Closes a kind of the run; the failure names the last output closed (the archive when
        // both go).
        auto close_kind = [&](int32_t kind) {
            if (run->state[kind] == kClosed) return;
            foOutputAccessor stored;
            if (foOutputAccessor::FindOutputForType(run->destination, stored, kind, false) != 0) return;
            if (stored.URL()) destination = stored.URL();
            // Copied because the message is put together after the mutex is released, when the
            // run's record may already have changed.
            failed_output.Copy(*stored.Record(), true, false);
            format = run->settings.AsCString("format", "");
            yRecord copy_record;
            copy_record.Copy(*stored.Record(), true, false);
            foOutputAccessor copy(&copy_record);
            copy.SetOutputEnabled(false);
            // Passing no lock keeps the mutex held, so the session and run pointers stay valid for
            // the steps that follow.
            update_locked(*s, *run, copy, nullptr, fo_output_update_remove, nullptr);
            // The closed kinds are gathered as bits and sent as 'okin', so one message can report
            // both outputs.
            closed |= kind;
        };
        if (is_network_error(code)) {
            // The network output goes; an archive of the same run keeps recording. The same
            // failure reported by the run's other stream finds it closed already.
            if (run->state[fo_output_streaming] == kClosed) return;
            close_kind(fo_output_streaming);
        } else if (run->state[fo_output_streaming] != kClosed && is_file_failure(code, answer)) {
            // The file goes; a broadcast of the same run stays on the air (the movie writes on for
            // it). The same failure reported by the run's other stream finds the file closed.
            if (run->state[fo_output_archive] == kClosed) return;
            close_kind(fo_output_archive);
        } else {
            close_kind(fo_output_streaming);
            close_kind(fo_output_archive);
            for (GatedStream* g : run->streams) g->Close();
            const long result = run->movie->FinishWriting();
            if (result != 0)
                yTraceNote("kaOutputSessions - FinishWriting() of failed run %ld returned %ld\n", run->tag, result);
            // From now on further errors of this run are ignored, and the next add replaces the
            // movie.
            run->finished = true;
        }
        yTraceNote("kaOutputSessions - stream error %ld in run %ld, outputs closed %d\n", code, tag, int(closed));
        // True only when this error closed the last enabled output; a session that had none before
        // is not reported again.
        idle = before > 0 && s->open_count == 0;
    }
    if (observer) {
        // The destination as the start's alert names it (a stream's whole URL), else its URL.
        yString described;
        foOutputAccessor failed(&failed_output);
        if (!destination.IsEmpty() && !format.IsEmpty() && DescribeFormat(format.CString(), failed, described) == 0 &&
            !described.IsEmpty())
            destination = described;
        auto* msg = new yRecord();
        msg->SetInt32('what', int32_t(kaOutputRunErrorMessage));
        msg->SetInt32('errc', int32_t(code));
        msg->SetInt32('rtag', int32_t(tag));
        msg->SetInt32('okin', closed);
        if (!destination.IsEmpty()) msg->SetCString("destination", destination.CString());
        if (const int32_t status = answer.AsInt32("rtsp:error_code", 0)) {
            msg->SetInt32("rtsp:error_code", status);
            msg->SetCString("rtsp:error_message", answer.AsCString("rtsp:error_message", ""));
        }
        if (answer.ExistsName(kaOutputFailureKey))
            msg->SetCString(kaOutputFailureKey, answer.AsCString(kaOutputFailureKey, ""));
        if (answer.ExistsName(kaOutputMovedToKey))
            msg->SetCString(kaOutputMovedToKey, answer.AsCString(kaOutputMovedToKey, ""));
        yObserverHandler::PostNotification(observer, msg, 0);
    }
    if (idle) {
        auto* msg = new yRecord();
        msg->SetInt32('what', 'idle');
        msg->SetUInt32('sess', uint32_t(session));
        // The notice goes through the relay instead of a direct call because the owner may end the
        // session in answer. That removes the session's error observers and waits for their
        // deliveries, and this function is running inside one.
        yObserverHandler::PostNotification(impl_->relay->ObserverID(), msg, 0);
    }
}

// Helpers

long CreateURLString(foOutputAccessor& output, yString& out) {
    // Only the RTSP announce transport has a URL to build. Both refusals return -1; here out holds
    // a text that is no URL, and below it is emptied, so callers must check the result first.
    if (!output.IsRTSPAnnounceTransport()) {
        out = "CreateURLString() dunno";
        return -1;
    }
    // Blanks or controls would let a document add lines to whatever quotes the URL.
    if (!kaExportPresetTable::IsCleanURLPart(output.URL()) || !kaExportPresetTable::IsCleanURLPart(output.LocationOnServer())) {
        out = "";
        return -1;
    }
    // One normalised URL: the output's own "rtsp://" is not doubled, nor the slashes between parts.
    std::string url = output.URL() ? output.URL() : "";
    // The scheme is recognised in any letter case and put back once at the end. A server given as
    // "host//" with the location "/cam" ends as host/cam behind the scheme.
    if (url.size() >= 7 && strncasecmp(url.c_str(), "rtsp://", 7) == 0) url.erase(0, 7);
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string location = output.LocationOnServer() ? output.LocationOnServer() : "";
    const size_t lead = location.find_first_not_of('/');
    // A location made of slashes alone becomes empty, and the URL then ends with the single slash
    // added below.
    location = lead == std::string::npos ? std::string() : location.substr(lead);
    out = ("rtsp://" + url + "/" + location).c_str();
    return 0;
}

// Neither result is 0: -28 means a URL could be built, -1 that it could not. The URL itself is
// dropped.
long kaOutputSessions::CheckURLString(foOutputAccessor& output) {
    yString url;
    return CreateURLString(output, url) == 0 ? -28 : -1;
}

// Puts the number between name and extension and moves the counter on: "clip.mov" with counter 3
// gives "clip_3.mov" and leaves 4.
void kaOutputSessions::NumberedFileName(const char* path, long* counter, yString& out) {
    yFSPath base(path ? path : "");
    yString extension(base.GetExtension());
    base.StripFileExtension();
    out.sprintf("%s_%ld.%s", base.CString(), *counter, extension.CString() ? extension.CString() : "");
    ++*counter;
}

// Tries up to 65536 names from the counter on. If the counter is 0 and the names with 0 and 1
// exist, it returns the one with 2 and leaves the counter at 3, ready for the next search.
long kaOutputSessions::NextFreeNumberedName(const char* path, long* counter, yString& out) {
    for (long i = 0; i < 65536; ++i) {
        NumberedFileName(path, counter, out);
        if (!yFileStream::Exists(out.CString())) return 0;
    }
    ++*counter;
    return -1;
}

// Finds one number that is free for all the given paths, so the files of one take match. If
// "a_4.mov" exists and "b_4.mov" does not, 4 is passed over for both. Call it before the outputs
// are added, and EndTake afterwards. With no paths, or when no number is free, take_number stays
// -1.
long kaOutputSessions::BeginTake(unsigned long session, const std::vector<yString>& paths, bool keep_files) {
    std::lock_guard<std::mutex> hold(mutex_);
    Session* s = find(session);
    if (!s) return -1;
    s->take_number = -1;
    s->take_keeps_files = keep_files;
    if (paths.empty()) return 0;
    for (long tries = 0; tries < 65536; ++tries) {
        // The counter moves on whether the number turns out free or not, so no number is tried
        // again by a later take.
        const long number = s->take_counter++;
        bool free = true;
        for (const yString& path : paths) {
            long n = number;
            yString name;
            NumberedFileName(path.CString(), &n, name);
            if (yFileStream::Exists(name.CString())) free = false;
        }
        if (free) {
            s->take_number = number;
            return 0;
        }
    }
    return -1;
}

// Returns the session to its normal naming: later adds number their files per run, and existing
// files no longer divert an unnumbered output.
void kaOutputSessions::EndTake(unsigned long session) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Session* s = find(session)) {
        s->take_number = -1;
        s->take_keeps_files = false;
    }
}

// Lets the format's own file interface word the destination. An unknown format returns the
// lookup's code, or -1 if the lookup reported success without giving an interface.
long kaOutputSessions::DescribeFormat(const char* format_name, foOutputAccessor& output, yString& out) {
    foXIMovieFile* file = nullptr;
    const long found = foFiles::GetMovieFileInterface(format_name, &file);
    if (found != 0 || !file) return found != 0 ? found : -1;
    const long result = file->DestinationText(output, out, g_session_localizer.load());
    file->Release();
    return result;
}

// Fills output with the preset's default settings for the given kind and notes the preset's name
// in it. A null name selects the first supported preset, and that name is the one stored.
long ApplyPresetToOutput(kaExportPresetTable& presets, const char* preset_name, yRecord& output, int32_t kind) {
    yString name(preset_name ? preset_name : "");
    if (!preset_name) {
        const long r = presets.FirstSupportedPreset(name);
        if (r != 0) return r;
    }
    yRecord settings;
    {
        yAutoCriticalRead hold(&presets.Lock());
        yRecord* preset = presets.PresetByName(name.CString());
        if (!preset || !preset->HasChildren()) return -1;
        // Copied so that the table's read lock is released before a movie is created. The settings
        // are the preset's first child.
        settings.Copy(*preset->Child(0), true, false);
    }
    const char* format = settings.AsCString("format", nullptr);
    if (!format) return -1;
    // This movie is never written to; it exists only to reach the export interface that knows the
    // defaults, and every path below releases it.
    foMovie* movie = nullptr;
    long result = foFiles::CreateMovieWithName(&movie, format);
    if (result != 0) return result;
    if (!movie) return -1;
    foXIExportGUI* gui = nullptr;
    if (movie->QueryInterface(foXIExportGUI::XID(), reinterpret_cast<void**>(&gui)) != 0 || !gui) {
        movie->Release();
        return -1;
    }
    result = gui->SetDefaultOutput(output, kind);
    gui->Release();
    if (result == 0) foOutputAccessor(&output).SetPresetName(name.CString());
    movie->Release();
    return result;
}

// Moves an output in the old form into the outputs list. Both old values are emptied at the end,
// so a second call finds nothing to convert and adds no duplicate.
void ConvertLegacyOutput(yRecord& legacy_output, yString& legacy_preset, yRecord& outputs, yRecord& annotations) {
    if (legacy_output.IsEmpty() || legacy_preset.IsEmpty()) return;
    yRecord built;
    built.Copy(legacy_output, true, false);
    built.SetXMLTag("outputs");
    foOutputAccessor archive, stream;
    // An output found in the old record is switched on here, whatever its own flag said.
    if (foOutputAccessor::FindOutputForType(built, archive, fo_output_archive, false) == 0) archive.SetOutputEnabled(true);
    if (foOutputAccessor::FindOutputForType(built, stream, fo_output_streaming, false) == 0) {
        stream.SetOutputEnabled(true);
        foOutputAnnotations notes(&annotations);
        const yRecord& r = *stream.Record();
        // Only the texts present in the stream's record are copied, so annotations set earlier are
        // not overwritten with blanks.
        if (r.ExistsID('mMTi')) notes.SetTitle(r.AsCString('mMTi', ""));
        if (r.ExistsID('mMIn')) notes.SetInfo(r.AsCString('mMIn', ""));
        if (r.ExistsID('mMAu')) notes.SetAuthor(r.AsCString('mMAu', ""));
        if (r.ExistsID('mMCo')) notes.SetCopyright(r.AsCString('mMCo', ""));
    }
    auto* entry = new yRecord(built);
    foOutputAccessor(entry).SetPresetName(legacy_preset.CString());
    outputs.AddChild(entry);
    legacy_preset = "";
    legacy_output.MakeEmpty();
}

// Sorts copies of the outputs into groups of one preset with at most one output per kind, matching
// what a run can hold. Preset A with an archive, a stream and a second archive gives two groups:
// the first two together, the third alone. Groups already in the record are filled up first.
void GroupOutputsByPreset(const yRecord& outputs, yRecord& groups) {
    yRecordIterator it(outputs);
    for (it.Init(); it(); it.Next()) {
        const yRecord* output = it();
        auto* copy = new yRecord();
        copy->Copy(*output, true, false);
        const yString preset(output->AsCString(foOutputAccessor::kPresetName, ""));
        // The preset's name moves from the output to the group, where the search below compares
        // it.
        copy->RemoveID(foOutputAccessor::kPresetName);
        const int32_t kind = output->AsInt32(foOutputAccessor::kOutputType, 0);
        yRecord* target = nullptr;
        yRecordIterator g(groups);
        for (g.Init(); g() && !target; g.Next()) {
            yRecord* group = g();
            if (std::strcmp(group->AsCString(foOutputAccessor::kPresetName, ""), preset.CString()) != 0) continue;
            bool has_kind = false;
            yRecordIterator k(*group);
            for (k.Init(); k(); k.Next())
                if (k()->AsInt32(foOutputAccessor::kOutputType, 0) == kind) has_kind = true;
            // A group that already has this kind is passed over and the search goes on, so a third
            // archive of the same preset can still open a third group.
            if (!has_kind) target = group;
        }
        if (!target) {
            target = new yRecord();
            target->SetCString(foOutputAccessor::kPresetName, preset.CString());
            groups.AddChild(target);
        }
        target->AddChild(copy);
    }
}

long CountEnabledOutputs(const yRecord& outputs, int32_t kind) {
    long count = 0;
    yRecordIterator it(outputs);
    for (it.Init(); it(); it.Next()) {
        foOutputAccessor a(it());
        if (a.OutputType() == kind && a.OutputEnabled()) ++count;
    }
    return count;
}

// Outputs for which CreateURLString fails are skipped without notice. The accessor and URL passed
// to the callback live only for that call.
void ForEachAnnouncedStream(const yRecord& outputs, const std::function<void(foOutputAccessor&, const yString&)>& each) {
    yRecordIterator it(outputs);
    for (it.Init(); it(); it.Next()) {
        foOutputAccessor a(it());
        if (a.OutputType() != fo_output_streaming || !a.IsRTSPAnnounceTransport()) continue;
        yString url;
        if (CreateURLString(a, url) == 0) each(a, url);
    }
}

void PublishAnnouncedStreams(const yRecord* outputs, const char* destination) {
    if (!outputs) return;
    foXIQuickTimeUtils* utils = nullptr;
    if (foFiles::QueryInterface(foXIQuickTimeUtils::XID(), reinterpret_cast<void**>(&utils)) != 0 || !utils) return;
    std::vector<foQTReferenceEntry*> entries;
    ForEachAnnouncedStream(*outputs, [&](foOutputAccessor& a, const yString& url) {
        auto* e = new foQTReferenceEntry();
        e->url = url;
        kaExportPresetTable::Default()->GetPresetSettings(a.PresetName(), e->settings);
        entries.push_back(e);
    });
    // With no announced stream nothing is written, and a file already at the destination stays as
    // it is.
    if (!entries.empty()) utils->WriteReferenceMovie(entries, destination);
    // The entries belong to this function and are freed only after the reference movie has been
    // written from them.
    for (auto* e : entries) delete e;
    utils->Release();
}
