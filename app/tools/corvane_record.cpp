// corvane_record: takes a title live headless (offscreen video, null audio, the program's clocks in
// real time), records the live program through an output session with an encoder preset, prints
// the session's statistics once a second and a summary at the end: the frames the file holds and
// the frames it lacks (ticks missed, full queues, frames the encoder had no room for). A recording
// that fails (a stream error closes the outputs, nothing written, a failed finish) exits 1 with
// the reason. With --broadcast the same run also announces the program to an RTSP server (RTP
// interleaved on the RTSP connection); a broadcast that fails to start ends the tool with the
// server's answer, before any file is made.
// One that fails later is reported and the recording goes on to the end, as in the program; the
// tool then exits 1 with the file whole.
// With scene options (see StagePlayer.h: --layers N, --new-frames, --scale F, --moving, --fade,
// --key) the title goes over layers that cost what the program's do on air, in the preset's size.
// Usage: corvane_record [--seconds S] --preset NAME [--plugins DIR] [--presets FILE]
//                       [--broadcast rtsp://HOST:PORT/PATH] [scene options] --out DIR
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ProgramFolder.h"
#include "StagePlayer.h"
#include "ToolFormats.h"
#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"
#include "foUtils.h"
#include "grFontManager.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaEventAccessor.h"
#include "kaExportPresetTable.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaVeilRenderer.h"
#include "neAudioDevice.h"
#include "neBuffer.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRenderSession.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yColor.h"
#include "yCriticalRW.h"
#include "yFileStream.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yRect.h"
#include "yToolArgs.h"

namespace {

// The first video track of a preset's settings, at any depth (Windows Media nests its tracks in
// streams); false when it has none.
bool VideoSize(const yRecord& settings, int32_t& width, int32_t& height) {
    for (unsigned long i = 0; i < settings.ChildCount(); ++i) {
        const yRecord& child = *settings.Child(i);
        foMediaRecord t(child);
        if (t.Type() == kfoVideo && t.Width() > 0 && t.Height() > 0) {
            width = t.Width();
            height = t.Height();
            return true;
        }
        if (VideoSize(child, width, height)) return true;
    }
    return false;
}

// The file name extension the format's writer gives its files ("mov" when it names none).
std::string Extension(const char* format) {
    foMovie* movie = nullptr;
    yString ext;
    if (foFiles::CreateMovieWithName(&movie, format) == 0 && movie) {
        movie->ExtensionAt(0, ext);
        movie->Release();
    }
    return ext.CString() && *ext.CString() ? ext.CString() : "mov";
}

// Keeps the first error a run reports (read on the main thread, which delivers the messages). A
// failure that closed only the broadcast leaves the recording going: it is kept apart.
struct RunErrors : yObserver {
    long code = 0;
    std::string failure_key;  // what the writer said ended it
    std::string moved_to;     // where a file moved while it recorded is now ("" unknown)
    long broadcast_code = 0;
    std::string broadcast_answer;  // the server's own answer when it refused the stream
    void HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) override {
        if (message->AsInt32('what', 0) != int32_t(kaOutputRunErrorMessage)) return;
        const long got = message->AsInt32('errc', -1);
        if (message->AsInt32('okin', 0) == fo_output_streaming) {
            if (broadcast_code != 0) return;
            broadcast_code = got;
            if (const int32_t status = message->AsInt32("rtsp:error_code", 0)) {
                broadcast_answer = "the server answered " + std::to_string(status);
                const char* said = message->AsCString("rtsp:error_message", "");
                if (*said) broadcast_answer += std::string(" ") + said;
            }
        } else if (code == 0) {
            code = got;
            failure_key = message->AsCString(kaOutputFailureKey, "");
            moved_to = message->AsCString(kaOutputMovedToKey, "");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Past a file size limit the write fails (EFBIG) and the recording ends with its file whole,
    // rather than the signal ending the tool and the file unfinished.
    signal(SIGXFSZ, SIG_IGN);
    int seconds = 5;
    std::string plugins = ProgramFolder() + "/urvo_plugins";
    std::string presets_file = ResourceFolder() + "/encoder_presets.xml";
    std::string preset, out, broadcast;
    StageScene scene;
    bool staged = false;
    yToolArgs args(argc, argv,
                   "[--seconds S] --preset NAME [--plugins DIR] [--presets FILE] [--broadcast rtsp://HOST:PORT/PATH] "
                   "[--layers N] [--new-frames] [--scale F] [--moving] [--fade] [--key] --out DIR");
    while (args.Next()) {
        if (args.Option("--seconds", seconds, 1, 3600) || args.Option("--preset", preset) ||
            args.Option("--plugins", plugins) || args.Option("--presets", presets_file) || args.Option("--out", out) ||
            args.Option("--broadcast", broadcast))
            continue;
        if (args.Flag("--layers")) staged = true;
        if (scene.Option(args, staged)) continue;
        args.Unknown();
    }
    if (preset.empty() || out.empty()) args.Usage("--preset and --out are needed");
    if (!args.MakeFolder(out)) return 1;

    ToolFormats foundation(plugins);
    int status = 0;
    {
        kaExportPresetTable presets;
        yRecord settings;
        yString format;
        long err = presets.Parse(presets_file.c_str());
        if (err == 0) err = presets.GetPresetSettings(preset.c_str(), settings);
        if (err == 0) err = presets.FormatOfPreset(preset.c_str(), format);
        if (err != 0) {
            std::fprintf(stderr, "corvane_record: no preset \"%s\" in %s (%ld)\n", preset.c_str(), presets_file.c_str(), err);
            return 1;
        }
        // The picture size of the preset's first video track (an audio-only preset keeps 1280x720).
        int32_t width = 1280, height = 720;
        const bool has_video = VideoSize(settings, width, height);
        const std::string path = out + "/recording." + Extension(format.CString());

        grFontManager fonts;
        yList<const char*> folders;
        neRendererFactory factory;
        auto* mold = new kaVeilRendererFactory(folders, &fonts);
        factory.InstallRenderer(mold);
        mold->Release();
        neTheater theater;
        kaAssetManager assets(&factory);
        kaTheaterPlayer program(assets, theater, nullptr, float(width) / float(height));
        scene.width = width;
        scene.height = height;
        std::unique_ptr<StagePlayer> stage = staged ? std::make_unique<StagePlayer>(scene) : nullptr;
        kaRenderPlayer& player = stage ? static_cast<kaRenderPlayer&>(*stage) : program;

        // The title, live on layer 2 with a cut.
        yRecord asset("asset");
        assets.SetTitleIdentity(asset, kkaTitle, nullptr);
        asset.SetCString(kkaAssetName, "recording title");
        // The title: a banner of two boxes, 900 x 120.
        auto* title = new yRecord("veil_graphic");
        title->SetInt32('wdth', 900);
        title->SetInt32('hght', 120);
        title->SetCString('dPos', "bl");
        for (auto [rect, colour] : {std::pair{yRect(0, 0, 899, 119), yColor(16, 32, 64, 220)},
                                    std::pair{yRect(0, 0, 11, 119), yColor(240, 170, 20, 255)},
                                    std::pair{yRect(40, 30, 700, 90), yColor(230, 230, 235, 255)}}) {
            auto* box = new yRecord("colorbox");
            box->SetRect('rect', rect);
            box->SetColor('colr', colour);
            title->AddChild(box);
        }
        asset.AddChild(title);
        long asset_id = 0;
        kaEventAccessor shot;
        if (stage) {
            stage->AddTopLayer(new kaVeilRenderer(asset, nullptr, &fonts));
        } else if (assets.AddAssetFromRecord(asset, &asset_id, nullptr, assets.AssetRootID(), true) != 0 ||
                   kaShotUtils::NewShotEventWithSource(shot, program, asset_id, 0, 2) != 0) {
            std::fprintf(stderr, "corvane_record: the title cannot be made\n");
            status = 1;
        }

        neBufferGroup* video_group = nullptr;
        nePlatform::CreateVideoBufferGroup(&video_group, 0);
        // Frames are only counted: nothing reads them back, so no copy of each is kept.
        foMediaRecord video_format;
        neOffscreenVideoDevice* video = nullptr;
        if (neUtils::MakeVideoFormat(width, height, 0, video_format) == 0) {
            video = new neOffscreenVideoDevice(video_format, false);
            if (!video->IsUsable()) {
                video->Release();
                video = nullptr;
            }
        }
        if (!video) {
            std::fprintf(stderr, "corvane_record: no %dx%d video device\n", width, height);
            video_group->Release();
            return 1;
        }
        auto* audio_group = new neAudioBufferGroup("none");
        neAudioOutputDevice* audio = nullptr;
        audio_group->MakeAudioOutputDevice(&audio);
        {
            kaClockSet clocks(video_group, audio_group, 0);
            kaRenderTickers block;
            kaRenderTickers::Init(&block);
            if (status == 0 &&
                kaRenderTickers::Setup(&block, &player, 0, video_group, video, audio_group, audio, clocks.MasterClock(),
                                       clocks.MasterClock(), nullptr) != 0) {
                std::fprintf(stderr, "corvane_record: the live block cannot be made\n");
                status = 1;
            }
            // The take, once the live session exists.
            kaTakeItem items[5];
            for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
            items[1].shot = &shot;
            if (stage) {
                if (block.video_ticker) block.video_ticker->SetEventID(stage->stage);
            } else if (status == 0 && program.TakeLive(items, 1, 0, 0, nullptr) != 0) {
                std::fprintf(stderr, "corvane_record: the take was refused\n");
                status = 1;
            }
            yObserverHandler deliver("recording errors");
            RunErrors errors;
            deliver.AddObserver(&errors);
            kaOutputSessions sessions;
            unsigned long id = 0;
            if (status == 0) {
                kaRenderTickers::Start(&block, 3, "master3d ticker", true);
                clocks.Start(0);
                yRecord output("output");
                foOutputAccessor a(&output);
                a.SetOutputType(fo_output_archive);
                a.SetOutputEnabled(true);
                a.SetURL(path.c_str());
                yRecord result;
                err = sessions.CreateEmptySession(&block, errors.ObserverID(), &id);
                std::string refusal;
                if (err == 0) err = sessions.AddRun(id, settings, 1, &refusal);
                // The broadcast first: one that cannot start leaves no file behind.
                if (err == 0 && !broadcast.empty()) {
                    yRecord stream("output");
                    foOutputAccessor b(&stream);
                    b.SetOutputType(fo_output_streaming);
                    b.SetOutputEnabled(true);
                    b.SetStreamingTransport(fo_transport_rtsp_announce);
                    b.SetURL(broadcast.c_str());
                    err = sessions.UpdateRunOutput(id, 1, b, nullptr, fo_output_update_add, &result);
                    if (err != 0) {
                        // What went wrong, and the server's own answer when it refused.
                        std::string answer;
                        if (const int32_t code = result.AsInt32("rtsp:error_code", 0)) {
                            answer = "; the server answered " + std::to_string(code);
                            const char* said = result.AsCString("rtsp:error_message", "");
                            if (*said) answer += std::string(" ") + said;
                        }
                        std::fprintf(stderr, "corvane_record: the broadcast to %s cannot start: %s (%ld)%s\n",
                                     broadcast.c_str(), foUtils::OutputErrorMeaning(err), err, answer.c_str());
                    } else {
                        std::printf("broadcasting to %s\n", broadcast.c_str());
                    }
                }
                if (err == 0) err = sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, &result);
                if (err == 0) err = sessions.BeginSession(id, 0);
                if (err != 0) {
                    const char* words = foUtils::OutputFailureWords(result.AsCString(kaOutputFailureKey, ""));
                    if (words) refusal = std::string(words) + " (" + path + ")";
                    std::fprintf(stderr, "corvane_record: recording with \"%s\" failed: %s (%ld)\n", preset.c_str(),
                                 refusal.empty() ? foUtils::OutputErrorMeaning(err) : refusal.c_str(), err);
                    status = 1;
                } else {
                    std::printf("recording %s (%s, %dx%d) for %d s\n", path.c_str(), format.CString(), width, height,
                                seconds);
                }
            }
            // Frames written, and frames the recording lacks (ticks missed, full queues, the encoder's drops).
            double frames = 0, dropped = 0;
            int64_t size = 0;
            bool broadcast_reported = false;
            auto failed = [&] {
                while (deliver.ObserveOneMessage() == 0) {
                }
                if (errors.broadcast_code != 0 && !broadcast_reported) {
                    broadcast_reported = true;
                    std::fprintf(stderr, "corvane_record: the broadcast to %s failed: %s (%ld); the recording goes on\n",
                                 broadcast.c_str(),
                                 errors.broadcast_answer.empty() ? foUtils::OutputErrorMeaning(errors.broadcast_code)
                                                                 : errors.broadcast_answer.c_str(),
                                 errors.broadcast_code);
                }
                return errors.code != 0 || sessions.OpenOutputCount(id) == 0;
            };
            // The seconds count from the first frame written: opening the encoders may take a while.
            using clock = std::chrono::steady_clock;
            auto first = clock::now();
            if (status == 0 && has_video) {
                const auto give_up = first + std::chrono::seconds(10);
                kaOutputStatistics st;
                while (frames == 0 && clock::now() < give_up && !failed()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (sessions.GetStatistics(id, &st) == 0) {
                        frames += st.frames;
                        dropped += st.dropped;
                    }
                }
                first = clock::now();
            }
            for (int s = 1; status == 0 && s <= seconds; ++s) {
                // The first frame is in already: the last second ends half a frame early.
                std::this_thread::sleep_until(first + std::chrono::seconds(s) -
                                              std::chrono::microseconds(s == seconds && has_video ? 16667 : 0));
                if (failed()) break;
                kaOutputStatistics st;
                if (sessions.GetStatistics(id, &st) == 0) {
                    frames += st.frames;
                    dropped += st.dropped;
                    // What reached the file in this second (the writer's output, not its input).
                    const int64_t now = yFileStream::FileSize(path.c_str());
                    std::printf("%s  frames %.0f  dropped %.0f  load %.0f %%  %lld bytes/s written\n",
                                st.elapsed_text.CString(), st.frames, st.dropped, st.cpu_load, (long long)(now - size));
                    size = now;
                    std::fflush(stdout);
                }
            }
            if (status == 0) {
                // The run ends here: no more frames are paced, and the count waits for the writers
                // to take what is queued (bounded), so that it is what the file holds.
                kaRenderTickers::Stop(&block);
                const auto drained = clock::now() + std::chrono::seconds(10);
                while (sessions.PendingWrites() > 0 && clock::now() < drained)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // What the writers still hold is not counted, and may never reach the file.
                const int64_t undrained = sessions.PendingWrites();
                kaOutputStatistics st;
                if (sessions.GetStatistics(id, &st) == 0) {
                    frames += st.frames;
                    dropped += st.dropped;
                }
                const bool open = sessions.OpenOutputCount(id) > 0;
                err = sessions.EndSession(id);
                failed();
                if (errors.code != 0) {
                    const char* words = foUtils::OutputFailureWords(errors.failure_key.c_str());
                    if (!words) {
                        std::fprintf(stderr, "corvane_record: the recording failed: %s (%ld); %s is not complete\n",
                                     foUtils::OutputErrorMeaning(errors.code), errors.code, path.c_str());
                    } else if (errors.failure_key == "output_file_moved") {
                        std::fprintf(stderr, "corvane_record: the recording stopped: %s (%ld); what it recorded is "
                                             "whole, %s%s\n",
                                     words, errors.code, errors.moved_to.empty() ? "still on the disk where it was moved to" : "now at ",
                                     errors.moved_to.c_str());
                    } else if (yFileStream::Exists(path.c_str())) {
                        std::fprintf(stderr, "corvane_record: the recording stopped: %s (%ld); %s holds what was "
                                             "written before (%lld bytes)\n",
                                     words, errors.code, path.c_str(), (long long)yFileStream::FileSize(path.c_str()));
                    } else {
                        std::fprintf(stderr, "corvane_record: the recording stopped: %s (%ld); no file is left at %s\n",
                                     words, errors.code, path.c_str());
                    }
                    status = 1;
                } else if (!open) {
                    std::fprintf(stderr, "corvane_record: the session closed its outputs; %s is not complete\n",
                                 path.c_str());
                    status = 1;
                } else if (err != 0) {
                    std::fprintf(stderr, "corvane_record: finishing %s failed: %s (%ld)\n", path.c_str(),
                                 foUtils::OutputErrorMeaning(err), err);
                    status = 1;
                } else if (undrained > 0) {
                    std::fprintf(stderr,
                                 "corvane_record: the writers still held %lld samples 10 s after the run ended; %s "
                                 "may lack them, and the count (%.0f frames, %.0f dropped) is not what it holds\n",
                                 (long long)undrained, path.c_str(), frames, dropped);
                    status = 1;
                } else if (has_video && frames < 1) {
                    std::fprintf(stderr, "corvane_record: no frame was written to %s\n", path.c_str());
                    status = 1;
                } else {
                    std::printf("done: %s, %.0f frames, %.0f dropped, %lld bytes\n", path.c_str(), frames, dropped,
                                (long long)yFileStream::FileSize(path.c_str()));
                    // The file is whole; the broadcast's failure (reported when it came) is the status.
                    if (errors.broadcast_code != 0) status = 1;
                }
            }
            errors.RemoveFromOwner();
            kaRenderTickers::Teardown(&block);
        }
        audio->Release();
        audio_group->Release();
        video->Release();
        video_group->Release();
    }
    return status;
}
