// asf_record: records test pictures and tone into a Windows Media file through the format
// lookup, as the application does.
//
//   asf_record --preset p.xml [--seconds N] [--plugins DIR] [--no-index]
//              [--pull PORT] [--push http://host[:port]/point [--user NAME]] [out.wmv]
//
// The preset is an encoder preset's movie record (format "Windows Media"); the plug-in folder is
// the program's "urvo_plugins" folder unless given. Frames carry their number in eight blocks
// over red and blue bands; the tone is 440 Hz. Into a file alone, samples are written as fast as
// the writer takes them (a dropped sample is written again); with --pull (served on 127.0.0.1)
// or --push they are written in real time. The push password comes from the environment
// variable ASF_RECORD_PASSWORD, never from the command line. Exit status 0 on success.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foFiles.h"
#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"
#include "foUtils.h"
#include "jigManager.h"
#include "wmRuntime.h"
#include "wmWriteAgain.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yToolArgs.h"
#include "yXML.h"

namespace {

constexpr const char* kUsage =
    "--preset p.xml [--seconds N] [--plugins DIR] [--no-index]\n"
    "                  [--pull PORT] [--push http://host[:port]/point [--user NAME]] [out.wmv]\n"
    "  the push password is read from ASF_RECORD_PASSWORD";

void picture(std::vector<uint8_t>& out, int width, int height, int stride, int number) {
    out.assign(size_t(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &out[size_t(y) * stride + size_t(x) * 4];
            if (y < height / 4) {
                p[0] = p[1] = p[2] = (number >> (7 - x * 8 / width)) & 1 ? 255 : 0;
            } else {
                p[y < height / 2 ? 2 : 0] = 255;
            }
            p[3] = 255;
        }
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file size limit the write fails (EFBIG) and the recording ends with its file finished,
    // rather than the signal ending the tool with the file unfinished.
    signal(SIGXFSZ, SIG_IGN);
    std::string preset_path, out_path, plugins, push, user;
    double seconds = 3;
    bool index = true;
    int pull = 0;
    yToolArgs args(argc, argv, kUsage);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--preset" && i + 1 < argc) preset_path = argv[++i];
        else if (a == "--pull" && i + 1 < argc) pull = std::atoi(argv[++i]);
        else if (a == "--push" && i + 1 < argc) push = argv[++i];
        else if (a == "--user" && i + 1 < argc) user = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--plugins" && i + 1 < argc) plugins = argv[++i];
        else if (a == "--no-index") index = false;
        else if (!a.empty() && a[0] != '-' && out_path.empty()) out_path = a;
        else if (a[0] == '-') args.Usage("unknown option or missing value: %s", a.c_str());
        else args.Usage("unexpected argument \"%s\"", a.c_str());
    }
    bool streaming = pull != 0 || !push.empty();
    if (preset_path.empty() || (out_path.empty() && !streaming) || !(seconds > 0 && seconds <= 86400) || pull < 0 ||
        pull > 65535)
        args.Usage();
    // The push address: "http://" host "/" point.
    std::string push_host, push_point;
    if (!push.empty()) {
        size_t slash = push.compare(0, 7, "http://") == 0 ? push.find('/', 7) : std::string::npos;
        if (slash == std::string::npos) args.Usage("--push wants http://host[:port]/point");
        push_host = push.substr(7, slash - 7);
        push_point = push.substr(slash + 1);
    }
    if (plugins.empty()) plugins = wmOwnFolder() + "/urvo_plugins";

    yBoot::Startup();
    int status = 1;
    {
        yRecord file;
        if (yXML::ParseFile(yXML::kAttributes, &file, preset_path.c_str()) != 0) {
            std::fprintf(stderr, "asf_record: cannot read %s\n", preset_path.c_str());
            yBoot::Shutdown();
            return 1;
        }
        const yRecord* preset = yXML::LocateTag(file, 'xTag', "movie");
        jigManager manager;
        manager.LoadFromPath(plugins.c_str());
        foFiles::LoadAddons(manager);
        foMovie* movie = nullptr;
        long r = preset ? foFiles::CreateMovieWithName(&movie, "Windows Media") : -1;
        // Why the writer refused the preset's tracks, in its words.
        std::string refusal;
        const char* failure = nullptr;  // what the writer says ended the writing, in words
        if (!preset) refusal = "it holds no movie record";
        else if (r != 0) refusal = "no writer makes the format \"Windows Media\"";
        if (r == 0) {
            r = movie->CreateStreams(*preset);
            yRecord info;
            if (r != 0 && movie->GetInfoRecord(info)) refusal = info.AsCString("writer_refusal", "");
        }
        foStream* video = nullptr;
        foStream* audio = nullptr;
        if (r == 0) {
            movie->GetWriteStreamForType(kfoVideo, &video);
            movie->GetWriteStreamForType(kfoAudio, &audio);
            yRecord destination("destination");
            if (!out_path.empty()) {
                auto* output = new yRecord("output");
                foOutputAccessor accessor(output);
                accessor.SetOutputType(fo_output_archive);
                accessor.SetOutputEnabled(true);
                accessor.SetURL(out_path.c_str());
                accessor.SetIndexASFFile(index);
                destination.AddChild(output);
            }
            if (streaming) {
                auto* output = new yRecord("output");
                foOutputAccessor accessor(output);
                accessor.SetOutputType(fo_output_streaming);
                accessor.SetOutputEnabled(true);
                accessor.SetStreamingAction((pull ? 4 : 0) | (push.empty() ? 0 : 2));
                accessor.SetURL(push.empty() ? "127.0.0.1" : push_host.c_str());
                accessor.SetAsfoutPullPort(pull);
                if (!push.empty()) {
                    accessor.SetLocationOnServer(push_point.c_str());
                    if (!user.empty()) accessor.SetUsername(user.c_str());
                    if (const char* password = std::getenv("ASF_RECORD_PASSWORD")) accessor.SetPassword(password);
                }
                destination.AddChild(output);
            }
            yRecord notes;
            foOutputAnnotations(&notes).SetTitle("asf_record");
            r = movie->BeginWritingFromDestination(destination, &notes, nullptr);
        }
        if (r == 0) r = movie->BeginWriting(nullptr);
        if (r == 0) {
            // Video at its own rate, audio in tenths of a second, in time order.
            foMediaRecord vf = video ? *video->OutputFormat() : foMediaRecord();
            foMediaRecord af = audio ? *audio->OutputFormat() : foMediaRecord();
            double fps = vf.FPS() > 0 ? vf.FPS() : 30;
            int frames = int(seconds * fps + 0.5);
            int rate = af.SampleRate() > 0 ? af.SampleRate() : 44100, channels = af.Channels() > 0 ? af.Channels() : 2;
            int blocks = int(seconds * 10 + 0.5), block = rate / 10;
            int stride = vf.BytesPerRow() ? vf.BytesPerRow() : vf.Width() * 4;
            std::vector<uint8_t> image;
            std::vector<int16_t> tone(size_t(block) * channels);
            int f = 0, b = 0;
            auto start = std::chrono::steady_clock::now();
            while (r == 0 && ((video && f < frames) || (audio && b < blocks))) {
                bool take_video = video && f < frames && (!audio || b >= blocks || f / fps <= b / 10.0);
                if (streaming)  // live: each sample at its time
                    std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(
                                                              (take_video ? f / fps : b / 10.0) * 1e6)));
                if (take_video) {
                    picture(image, vf.Width(), vf.Height(), stride, f);
                    r = wmWriteAgain(video, image.data(), int32_t(image.size()),
                                    int64_t(std::llround(f * double(vf.Timescale()) / fps)), 1);
                    ++f;
                } else {
                    for (int i = 0; i < block; ++i)
                        for (int c = 0; c < channels; ++c)
                            tone[size_t(i) * channels + c] =
                                int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(int64_t(b) * block + i) / rate));
                    r = wmWriteAgain(audio, tone.data(), int32_t(tone.size() * 2),
                                    int64_t(b) * block * af.Timescale() / rate, block);
                    ++b;
                }
            }
            long finish = movie->FinishWriting();
            if (r == 0) r = finish;
            // What the writer says ended it (a full disk, the file size limit, the file removed).
            yRecord info;
            if (r != 0 && movie->GetInfoRecord(info))
                failure = foUtils::OutputFailureWords(info.AsCString("output:failure", ""));
        }
        if (video) video->Release();
        if (audio) audio->Release();
        if (movie) movie->Release();
        foFiles::LoadAddons(nullptr);
        if (r == 0) {
            if (!out_path.empty()) std::printf("%s\n", out_path.c_str());
            status = 0;
        } else {
            if (!refusal.empty()) {
                // Where the recording was to go, as a failed write names it.
                std::string destination = out_path;
                if (!push.empty()) destination += (destination.empty() ? "" : ", ") + push;
                if (pull) destination += (destination.empty() ? "" : ", ") + ("the pull port " + std::to_string(pull));
                std::fprintf(stderr, "asf_record: the preset %s was refused: %s (%s) (%ld)\n", preset_path.c_str(),
                             refusal.c_str(), destination.c_str(), r);
            } else {
                std::fprintf(stderr, "asf_record: recording %s failed: %s (%ld)\n",
                             out_path.empty() ? "the stream" : out_path.c_str(),
                             failure ? failure : foUtils::OutputErrorMeaning(r), r);
            }
        }
    }
    yBoot::Shutdown();
    return status;
}
