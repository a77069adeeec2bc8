// nerva_play: plays a tone and colour bars through the engine for a while on the real clock,
// optionally recording the program (raw BGRA frames and a WAV file), and prints the counters.
//
//   nerva_play [--seconds N] [--audio-device PCM] [--record PREFIX] [--slow-stream-ms MS]
//
// --audio-device: an ALSA PCM name ("null" plays nowhere; default CORVANE_AUDIO_DEVICE, else
// "default"). --record writes PREFIX.bgra (640 x 360, 30 fps) and PREFIX.wav (48 kHz stereo);
// --slow-stream-ms adds PREFIX_slow.bgra, whose writes sleep that long (it drops, the others do not).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foClock.h"
#include "foClockWatcher.h"
#include "neAudioDevice.h"
#include "neBuiltinRenderers.h"
#include "neKeys.h"
#include "neNerva.h"
#include "neOutputConsumer.h"
#include "nePlatform.h"
#include "neRawWriteStream.h"
#include "neRenderSession.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yThread.h"
#include "yToolArgs.h"

namespace {

// One picture size serves the renderer, the video device format and the raw streams, so a recorded
// frame matches what is rendered.
constexpr int32_t kWidth = 640, kHeight = 360;

// A render ticker: one pass a tick, pacing the consumer.
class Ticker : public foClockWatcher {
public:
    // Pointers are borrowed, so session and consumer must outlive the ticking. A null consumer
    // means passes are rendered with nothing recorded.
    Ticker(neRenderSession* session, int32_t event, neOutputConsumer* consumer)
        : session_(session), event_(event), consumer_(consumer) {}
    // Stopping here, while the derived part still exists, keeps a late tick from reaching a
    // half-destroyed object.
    ~Ticker() override { Stop(); }
    void Tick(const fo_time_rec& rec) override {
        neNerva::BeginThreadUsage();
        session_->SetTime(rec.media_time);
        int32_t flags = 0;
        int64_t out = -1;
        if (consumer_ && rec.warped_time >= 0) {
            // The first tick with a non-negative warped time fixes the origin, so the recording
            // starts at 0 whatever the clock reads. With a first media time of 5000, a later 5033
            // is requested as 33. Until then base_ stays -1.
            if (base_ < 0) base_ = rec.media_time;
            out = rec.media_time - base_;
            // A refused request still leads to a render, just without the consumer flag.
            if (out >= 0 && consumer_->FrameRequest(out, rec)) flags |= kneRenderConsumer;
        }
        // A non-zero result from PrepareRender skips the render, but the code below still closes
        // the request.
        if (session_->PrepareRender(flags, event_) == 0) session_->Render();
        // A non-negative out implies a consumer, since out stays -1 without one. FrameDone
        // therefore follows FrameRequest even when the request was refused or the render skipped.
        if (out >= 0) consumer_->FrameDone(out, rec);
        neNerva::EndThreadUsage();
    }

private:
    neRenderSession* session_;
    int32_t event_;
    neOutputConsumer* consumer_;
    int64_t base_ = -1;
};

// Prints the stream's counters; false when it failed a write or wrote nothing.
bool print_stream(const char* name, const neOutputConsumer& c, foStream* s) {
    neStreamStatistics st;
    if (c.GetStreamStatistics(s, &st) != 0) return false;
    std::printf("%s: taken %" PRId64 " written %" PRId64 " dropped %" PRId64 " lagged %" PRId64 " silent %" PRId64
                " errors %" PRId64 " bytes %" PRId64 " bit rate %" PRId64 "\n",
                name, st.taken, st.written, st.dropped, st.lagged, st.silent, st.errors, st.bytes, st.bit_rate);
    // Drops and lag do not count as failure here; a stream with 90 written and 10 dropped passes
    // if it has no errors.
    return st.errors == 0 && st.written > 0;
}

}  // namespace

// Builds one stage holding a tone source, then renders it through a video and an audio session,
// each driven by its own ticker on a shared clock. Setup runs from devices to sessions to
// consumers to tickers, and the clock starts last. Shutdown stops the clock and tickers first,
// then reads counters, closes the recording and releases the devices. The exit status is 1 when
// either session made no pass or a main recording failed.
int main(int argc, char** argv) {
    double seconds = 5;
    const char* pcm = nullptr;
    std::string record;
    long slow_ms = 0;
    yToolArgs args(argc, argv, "[--seconds N] [--audio-device PCM] [--record PREFIX] [--slow-stream-ms MS]");
    std::string pcm_name;
    while (args.Next()) {
        if (args.Option("--seconds", seconds, 0.001, 3600) || args.Option("--audio-device", pcm_name) ||
            args.Option("--record", record) || args.Option("--slow-stream-ms", slow_ms, 0, 10000))
            continue;
        args.Unknown();
    }
    // pcm points into pcm_name, which must stay alive and unchanged while pcm is used. Without the
    // option pcm stays null.
    if (!pcm_name.empty()) pcm = pcm_name.c_str();
    yThread::Startup();

    neTheater theater;
    neRendererList list;
    neSceneList scenes;
    // This id is both the container the source is added to and the event the two tickers render.
    const int32_t stage = theater.CreateAuxContainer();
    // The list takes over the renderer; RemoveAndDeleteAll at the end deletes it.
    list.InstallRenderer(new neToneRenderer(1000.0, 0.5, kWidth, kHeight), 1, 0);
    int32_t source = 0;
    theater.AddEvent(kneTypeSource, stage, &source, 1, 0);
    theater.StartAction(source, 1, 0, 0);

    neBufferGroup* vgroup = nullptr;
    neBufferGroup* agroup = nullptr;
    nePlatform::CreateVideoBufferGroup(&vgroup, 0);
    nePlatform::CreateAudioBufferGroup(&agroup, pcm);
    // The cast is unchecked and relies on the audio factory returning this type; it gives access
    // to the card and the audio device maker.
    auto* audio_group = static_cast<neAudioBufferGroup*>(agroup);
    foMediaRecord vf;
    neUtils::MakeVideoFormat(kWidth, kHeight, 0, vf);
    neOutputDevice* vdev = nullptr;
    vgroup->MakeVideoOutputDevice(nullptr, vf, 0, &vdev);
    neAudioOutputDevice* adev = nullptr;
    audio_group->MakeAudioOutputDevice(&adev);
    std::printf("audio: %s\n", audio_group->Card().BackendName().c_str());

    // Both sessions share the theater and renderer list, so picture and sound come from the same
    // event. The audio session has no scene list.
    neRenderSession vsession(vgroup, vdev, &theater, &list, &scenes, kneSessionLive);
    neRenderSession asession(agroup, adev, &theater, &list, nullptr, kneSessionLive);
    vsession.CreateWorkerThread(3);

    std::unique_ptr<neVideoOutputConsumer> vc;
    std::unique_ptr<neOutputConsumer> ac;
    neRawWriteStream* video = nullptr;
    neRawWriteStream* slow = nullptr;
    neRawWriteStream* wav = nullptr;
    // Without a prefix the consumers stay null and the tickers just render.
    if (!record.empty()) {
        video = neRawWriteStream::CreateVideo((record + ".bgra").c_str(), kWidth, kHeight, 30);
        wav = neRawWriteStream::CreateAudio((record + ".wav").c_str(), kneAudioRate, kneAudioChannels);
        if (!video->IsOpen() || !wav->IsOpen()) {
            std::fprintf(stderr, "nerva_play: cannot create %s.bgra / %s.wav\n", record.c_str(), record.c_str());
            return 1;
        }
        vc = std::make_unique<neVideoOutputConsumer>(vdev);
        ac = std::make_unique<neOutputConsumer>(adev);
        vc->RegisterOutput(video, 100, 1000000, video->Timescale());
        if (slow_ms > 0) {
            slow = neRawWriteStream::CreateVideo((record + "_slow.bgra").c_str(), kWidth, kHeight, 30);
            // The option is in milliseconds and the delay in microseconds: 20 becomes 20000.
            slow->SetWriteDelay(slow_ms * 1000);
            // The slow stream shares the consumer and settings of the main video stream, so the
            // write delay is what sets them apart.
            vc->RegisterOutput(slow, 100, 1000000, slow->Timescale());
        }
        ac->RegisterOutput(wav, kneAudioBlockFrames, 1000000, kneAudioRate);
        // Video buffers hold one frame, while audio buffers hold a block of kneAudioBlockFrames.
        vc->Start(*vdev, neUtils::CalculateBufferSize(*vdev, 1), 1, vc->GetInFlightBufferCount());
        ac->Start(*adev, neUtils::CalculateBufferSize(*adev, kneAudioBlockFrames), kneAudioBlockFrames, 10);
    }

    // The rate matches the 30 fps given to the video streams; change them together.
    foSystemClock clock(30.0);
    Ticker vt(&vsession, stage, vc.get()), at(&asession, stage, ac.get());
    vt.Start(3, "video ticker", false);
    at.Start(3, "audio ticker", true);
    // The tickers are already started when the clock learns of them, and it begins ticking after
    // both are added.
    clock.AddWatcher(&vt);
    clock.AddWatcher(&at);
    clock.StartTicking(0, "master clock", 1);
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(seconds * 1e6)));
    // Undoes the start in reverse: no new ticks, then no watchers, then no ticker running. The
    // consumers can be stopped and destroyed below because no Tick still uses them.
    clock.StopTicking();
    clock.RemoveWatcher(&vt);
    clock.RemoveWatcher(&at);
    vt.Stop();
    at.Stop();

    const auto vcount = vsession.GetCounters();
    const auto acount = asession.GetCounters();
    const auto card = audio_group->Card().GetCounters();
    std::printf("video passes %" PRId64 ", audio passes %" PRId64 "\n", vcount.passes, acount.passes);
    std::printf("card %s: blocks %" PRId64 " frames %" PRId64 " underruns %" PRId64 " overruns %" PRId64
                " recoveries %" PRId64 " fallbacks %" PRId64 " ratio %.5f\n",
                audio_group->Card().BackendName().c_str(), card.blocks, card.frames, card.underruns, card.overruns,
                card.recoveries, card.fallbacks, audio_group->Card().Ratio());
    int status = 0;
    if (vcount.passes == 0 || acount.passes == 0) {
        std::fprintf(stderr, "nerva_play: nothing was rendered\n");
        status = 1;
    }
    if (vc) {
        vc->Stop(true);
        ac->Stop(true);
        // Both results are computed before the test, so a failed video stream does not hide the
        // audio counters.
        const bool video_ok = print_stream("video", *vc, video);
        const bool audio_ok = print_stream("audio", *ac, wav);
        if (!video_ok || !audio_ok) {
            std::fprintf(stderr, "nerva_play: the recording failed (see the counters)\n");
            status = 1;
        }
        // The result is ignored, because a deliberately slowed stream must not fail the run.
        if (slow) print_stream("slow video", *vc, slow);
        video->Finish();
        wav->Finish();
        if (slow) slow->Finish();
        // The consumers go before the stream references are dropped, since they were given these
        // raw pointers.
        vc.reset();
        ac.reset();
        video->Release();
        wav->Release();
        if (slow) slow->Release();
    }
    list.RemoveAndDeleteAll();
    // Devices are released before the buffer groups that made them.
    adev->Release();
    vdev->Release();
    agroup->Release();
    vgroup->Release();
    return status;
}
