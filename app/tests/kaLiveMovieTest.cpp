// A movie file taken live, end to end: a clip with numbered frames and a tone made by our own
// writer, made a shot through the asset manager and the shot helpers, taken live, cut away and
// back, while the program's live block (real clocks, video and audio tickers) is recorded through
// the output sessions with the "QuickTime" writer; ffprobe and ffmpeg read the recording back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionsFixture.h"
#include "AssetRecords.h"
#include "QTTestMedia.h"
#include "foFiles.h"
#include "jigManager.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaEventUtils.h"
#include "kaEventAccessor.h"
#include "kaOutputSessions.h"
#include "kaRenderTickers.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neAudioDevice.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "nePlatform.h"
#include "neRendererFactory.h"
#include "neTheater.h"
#include "yFileStream.h"

namespace {

constexpr int W = 128, H = 72;
constexpr double kFps = 30.0;

// The program's live block in real time over a theater player: offscreen video, null audio.
struct LiveProgram {
    neRendererFactory factory;
    neTheater theater;
    std::unique_ptr<kaAssetManager> assets;
    std::unique_ptr<kaTheaterPlayer> player;
    neBufferGroup* video_group = nullptr;
    neOffscreenVideoDevice* video = nullptr;
    neAudioBufferGroup* audio_group = nullptr;
    neAudioOutputDevice* audio = nullptr;
    std::unique_ptr<kaClockSet> clocks;
    kaRenderTickers block{};

    LiveProgram() {
        assets = std::make_unique<kaAssetManager>(&factory);
        player = std::make_unique<kaTheaterPlayer>(*assets, theater, nullptr, float(W) / float(H));
        nePlatform::CreateVideoBufferGroup(&video_group, 0);
        video = neOffscreenVideoDevice::Make(video_group, W, H);
        audio_group = new neAudioBufferGroup("none");
        audio_group->MakeAudioOutputDevice(&audio);
        clocks = std::make_unique<kaClockSet>(video_group, audio_group, 0);
        kaRenderTickers::Init(&block);
        EXPECT_EQ(0, kaRenderTickers::Setup(&block, player.get(), 0, video_group, video, audio_group, audio,
                                            clocks->MasterClock(), clocks->MasterClock(), nullptr));
    }
    ~LiveProgram() {
        kaRenderTickers::Teardown(&block);
        clocks.reset();
        player.reset();
        assets.reset();
        audio->Release();
        audio_group->Release();
        video->Release();
        video_group->Release();
    }
    void start() {
        kaRenderTickers::Start(&block, 3, "master3d ticker", false);
        EXPECT_EQ(0, clocks->Start(0));
    }
    // A cut to the shot on layer 2 at the current tick, as the actions layer takes: a shot not
    // live renders once in the aux container first (its renderers warm and awake).
    long take(int32_t shot_event, int32_t layer = 2) {
        if (player->LiveShotID(layer) != shot_event)
            kaRenderTickers::RenderOnce(clocks.get(), shot_event, player.get(), &block);
        kaEventAccessor shot;
        EXPECT_EQ(0, shot.Set(shot_event, &theater));
        kaTakeItem items[5];
        for (int i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[layer - 1].shot = &shot;
        return player->TakeLive(items, clocks->CurrentTickTime(), 0, 0, nullptr);
    }
    int32_t shot_of_asset(long shot_asset) {
        yRecord a;
        EXPECT_EQ(0, assets->GetAsset(shot_asset, a));
        return a.AsInt32(kkaAssetShotID, 0);
    }
};

// Lines of a program's output as numbers.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(std::atof(line.c_str()));
    return out;
}

// A run of recorded frames that showed the clip: its first and last index and frame number.
struct OnAir {
    size_t first = 0, last = 0;
    int first_number = 0;
};

TEST(kaTheaterPlayerTest, MovieTakenLiveIsRecordedFrameExactWithItsSound) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    jigManager manager;
    manager.LoadFromPath(CORVANE_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    struct Unload {
        ~Unload() { foFiles::LoadAddons(nullptr); }
    } unload;

    TestFolder folder;
    // The clip: 6 s of numbered frames at 30 fps and a 1 kHz tone.
    const std::string clip = folder.File("clip.mov");
    ASSERT_EQ(0, RecordWithWriter(clip, W, H, float(kFps), 180, 6.0));

    const std::string recording = folder.File("program.mov");
    {
        LiveProgram program;
        long movie_asset = 0, grey_asset = 0;
        ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(clip.c_str(), *program.player, &movie_asset, 0, nullptr, nullptr, true));
        const int32_t movie = program.shot_of_asset(movie_asset);
        ASSERT_NE(0, movie);
        // Mid grey reads as no frame number.
        ASSERT_EQ(0, program.assets->AddAssetFromRecord(ColourAssetRecord(0xFF808080u), &grey_asset, nullptr,
                                                        program.assets->AssetRootID(), true));
        kaEventAccessor grey_shot;
        ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(grey_shot, *program.player, grey_asset, 0, 2));
        const int32_t grey = grey_shot.EventID();

        program.start();
        ASSERT_EQ(0, program.take(grey));
        kaOutputSessions sessions;
        unsigned long id = 0;
        yRecord settings("movie");
        settings.SetCString("format", "QuickTime");
        QTRecordingTracks(settings, W, H, float(kFps), true);
        std::unique_ptr<yRecord> output(QTFileOutput(recording));
        foOutputAccessor a(output.get());
        ASSERT_EQ(0, sessions.CreateEmptySession(&program.block, 0, &id));
        ASSERT_EQ(0, sessions.AddRun(id, settings, 1));
        ASSERT_EQ(0, sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, nullptr));
        ASSERT_EQ(0, sessions.BeginSession(id, 0));
        const auto on = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        on(500);
        ASSERT_EQ(0, program.take(movie));
        on(1500);
        ASSERT_EQ(0, program.take(grey));
        on(700);
        ASSERT_EQ(0, program.take(movie));
        on(1500);
        ASSERT_EQ(0, program.take(grey));
        on(500);
        ASSERT_EQ(0, sessions.EndSession(id));
    }

    // The pictures: each frame's number (-1 grey) and presentation time.
    std::string raw;
    ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", recording, "-map", "0:v:0", "-fps_mode",
                             "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                            &raw));
    std::string times;
    ASSERT_EQ(0, RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "frame=best_effort_timestamp_time", "-of", "csv=p=0", recording},
                            &times));
    const std::vector<double> pts = Numbers(times);
    const size_t frame_bytes = size_t(W) * H * 4;
    ASSERT_EQ(pts.size(), raw.size() / frame_bytes);
    ASSERT_GT(pts.size(), size_t(120));
    std::vector<int> numbers;
    for (size_t i = 0; i < pts.size(); ++i)
        numbers.push_back(QTReadFrameNumber(reinterpret_cast<const uint8_t*>(raw.data()) + i * frame_bytes, W, H, W * 4));

    // Two runs on air; within each the number moves with the picture's time, frame for frame.
    std::vector<OnAir> runs;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] < 0) continue;
        if (runs.empty() || runs.back().last + 1 != i) runs.push_back({i, i, numbers[i]});
        runs.back().last = i;
    }
    ASSERT_EQ(2u, runs.size()) << "the clip went on air twice";
    for (const OnAir& run : runs) {
        // From its start: the take starts at the tick the display clock emitted last, which the
        // live ticker (on the master clock) may have drawn already, or one tick before that when
        // the display clock's thread is a hair behind: frame 0, 1 or 2 is the first on air.
        EXPECT_LE(run.first_number, 2);
        const size_t length = run.last - run.first + 1;
        EXPECT_NEAR(45.0, double(length), 6.0) << "1.5 s on air";
        for (size_t i = run.first + 1; i <= run.last; ++i) {
            const long ticks = std::lround((pts[i] - pts[i - 1]) * kFps);
            EXPECT_EQ(numbers[i - 1] + ticks, numbers[i]) << "frame " << i << " at " << pts[i];
        }
    }

    // The sound: the tone throughout both runs on air (frames of 1/30 s, a frame's margin at
    // each cut), silence while grey.
    std::string pcm;
    ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", recording, "-map", "0:a:0", "-ac", "1",
                             "-ar", "48000", "-f", "s16le", "-"},
                            &pcm));
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t count = pcm.size() / 2;
    EXPECT_NEAR(pts.back(), double(count) / 48000.0, 0.2) << "audio as long as the pictures";
    const auto rms = [&](double t) {
        const size_t from = size_t(std::max(0.0, t) * 48000.0), to = std::min(count, from + 1600);
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
    };
    const double pts0 = pts.front();
    for (const OnAir& run : runs) {
        // A block the writer could not take in time is written silent to keep the sound in step
        // (a loaded machine may lag once or twice); the tone fills the rest of the run.
        std::vector<double> quiet;
        size_t checked = 0;
        for (size_t i = run.first + 2; i + 2 <= run.last; ++i, ++checked)
            if (rms(pts[i] - pts0) <= 0.25 * 32767) quiet.push_back(pts[i]);
        EXPECT_GT(checked, size_t(30));
        EXPECT_LE(quiet.size(), size_t(2)) << "no tone at " << testing::PrintToString(quiet);
    }
    for (size_t i = runs[0].last + 3; i + 3 < runs[1].first; ++i)
        EXPECT_LT(rms(pts[i] - pts0), 0.02 * 32767) << "silence at " << pts[i];
}

// A recording read back: each frame's presentation time and number (-1: not a numbered frame),
// and the first audio track as 48 kHz mono samples.
struct Recording {
    std::vector<double> pts;
    std::vector<int> numbers;
    std::vector<int16_t> samples;

    ::testing::AssertionResult Read(const std::string& path) {
        std::string raw, times, pcm;
        if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                        "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                       &raw) != 0 ||
            RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                       &times) != 0 ||
            RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                        "-f", "s16le", "-"},
                       &pcm) != 0)
            return ::testing::AssertionFailure() << "ffmpeg or ffprobe could not read " << path;
        pts = Numbers(times);
        const size_t frame_bytes = size_t(W) * H * 4;
        if (pts.size() != raw.size() / frame_bytes)
            return ::testing::AssertionFailure() << pts.size() << " frame times for " << raw.size() / frame_bytes
                                                 << " frames";
        for (size_t i = 0; i < pts.size(); ++i)
            numbers.push_back(
                QTReadFrameNumber(reinterpret_cast<const uint8_t*>(raw.data()) + i * frame_bytes, W, H, W * 4));
        samples.resize(pcm.size() / 2);
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
        return ::testing::AssertionSuccess();
    }
    // The frame shown at t (seconds of the recording): the last one presented at or before it.
    size_t FrameAt(double t) const {
        size_t i = 0;
        while (i + 1 < pts.size() && pts[i + 1] <= t + 1e-6) ++i;
        return i;
    }
    // Root mean square of the 1/30 s of sound from t (seconds after the first frame).
    double Rms(double t) const {
        const size_t from = size_t(std::max(0.0, t) * 48000.0), to = std::min(samples.size(), from + 1600);
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
        return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
    }
};

// A 1 s clip (numbered frames, a tone) taken live over grey on the layer below and recorded for
// 3 s, once for each end action the time panel offers, stored as it stores them (a new shot has
// none and reads "Stop at the end"). In the recording, 0.5 s after the take all three show the
// clip and sound; past its end stop holds the last frame in silence, hide shows the grey below in
// silence, and loop plays the clip again from its first frame with its tone.
TEST(kaTheaterPlayerTest, MovieTakenLiveEndsAsItsEndActionSays) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real-time encoding under a sanitizer cannot keep 30 frames a second";
#endif
    if (!yFileStream::Exists((std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so").c_str()))
        GTEST_SKIP() << "no FFmpeg movie plug-in built";
    jigManager manager;
    manager.LoadFromPath(CORVANE_PLUGIN_DIR);
    foFiles::LoadAddons(manager);
    struct Unload {
        ~Unload() { foFiles::LoadAddons(nullptr); }
    } unload;

    TestFolder folder;
    const std::string clip = folder.File("clip.mov");
    ASSERT_EQ(0, RecordWithWriter(clip, W, H, float(kFps), 30, 1.0));
    constexpr int kLast = 29;
    const double tone = 0.5 * 32767 / std::sqrt(2.0);

    struct Case {
        const char* what;
        int32_t end_action;   // -1: none stored
    } cases[] = {{"stop (a new shot)", -1}, {"hide", kneEndHide}, {"loop", kneEndLoop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.File(std::string("program-") + std::to_string(c.end_action) + ".mov");
        {
            LiveProgram program;
            long movie_asset = 0, grey_asset = 0;
            ASSERT_EQ(0, kaShotUtils::NewShotFromMedia(clip.c_str(), *program.player, &movie_asset, 0, nullptr, nullptr,
                                                       true));
            const int32_t movie = program.shot_of_asset(movie_asset);
            ASSERT_NE(0, movie);
            if (c.end_action >= 0) {
                ASSERT_GE(SetEndActionOfEverySource(movie, program.theater, c.end_action), 2)
                    << "the clip's picture and sound";
            }
            ASSERT_EQ(0, program.assets->AddAssetFromRecord(ColourAssetRecord(0xFF808080u), &grey_asset, nullptr,
                                                            program.assets->AssetRootID(), true));
            kaEventAccessor grey_shot;
            ASSERT_EQ(0, kaShotUtils::NewShotEventWithSource(grey_shot, *program.player, grey_asset, 0, 2));

            program.start();
            ASSERT_EQ(0, program.take(grey_shot.EventID(), 3));
            kaOutputSessions sessions;
            unsigned long id = 0;
            yRecord settings("movie");
            settings.SetCString("format", "QuickTime");
            QTRecordingTracks(settings, W, H, float(kFps), true);
            std::unique_ptr<yRecord> output(QTFileOutput(path));
            foOutputAccessor a(output.get());
            ASSERT_EQ(0, sessions.CreateEmptySession(&program.block, 0, &id));
            ASSERT_EQ(0, sessions.AddRun(id, settings, 1));
            ASSERT_EQ(0, sessions.UpdateRunOutput(id, 1, a, nullptr, fo_output_update_add, nullptr));
            ASSERT_EQ(0, sessions.BeginSession(id, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ASSERT_EQ(0, program.take(movie, 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            ASSERT_EQ(0, sessions.EndSession(id));
        }

        Recording r;
        ASSERT_TRUE(r.Read(path));
        ASSERT_GT(r.pts.size(), size_t(90));
        ASSERT_EQ(-1, r.numbers.front()) << "grey before the take";
        size_t first = 0;
        while (first < r.numbers.size() && r.numbers[first] < 0) ++first;
        ASSERT_LT(first, r.numbers.size()) << "the clip never went on air";
        const double taken = r.pts[first];
        ASSERT_GE(r.pts.back() - taken, 2.5) << "recorded for 3 s after the take";
        const int first_number = r.numbers[first];
        EXPECT_LE(first_number, 2);
        const double pts0 = r.pts.front();

        // 0.5 s after the take: the clip, frame for frame, with its tone.
        const size_t half = r.FrameAt(taken + 0.5);
        EXPECT_EQ(first_number + std::lround((r.pts[half] - taken) * kFps), r.numbers[half]) << "at 0.5 s";
        EXPECT_GT(r.Rms(taken + 0.5 - pts0), 0.5 * tone) << "tone at 0.5 s";

        // 2 s after the take, 1 s past the clip's end.
        const size_t late = r.FrameAt(taken + 2.0);
        const int shown = r.numbers[late];
        if (c.end_action == kneEndLoop) {
            // From its first frame again. A third pass begins about 2 s after the take, where a
            // jump back may show the frame held before for a frame or two while the clip seeks;
            // half a pass later, frame for frame.
            const auto off = [&](size_t i) {
                const long expected = (first_number + std::lround((r.pts[i] - taken) * kFps)) % (kLast + 1);
                const long d = std::labs(expected - r.numbers[i]);
                return std::min(d, long(kLast + 1) - d);
            };
            EXPECT_LE(off(late), 3L) << "at 2 s: " << shown;
            const size_t later = r.FrameAt(taken + 2.5);
            EXPECT_LE(off(later), 1L) << "at 2.5 s: " << r.numbers[later];
            EXPECT_GT(r.Rms(taken + 2.5 - pts0), 0.5 * tone) << "tone at 2.5 s";
        } else {
            EXPECT_EQ(c.end_action == kneEndHide ? -1 : kLast, shown) << "at 2 s";
            EXPECT_LT(r.Rms(taken + 2.0 - pts0), 0.02 * 32767) << "silence at 2 s";
        }
        // And so on to the end of the recording.
        std::vector<double> wrong;
        for (size_t i = r.FrameAt(taken + 1.2); i + 2 < r.pts.size(); ++i) {
            const bool ok = c.end_action == kneEndLoop ? r.Rms(r.pts[i] - pts0) > 0.25 * tone
                                                       : r.numbers[i] == (c.end_action == kneEndHide ? -1 : kLast) &&
                                                             r.Rms(r.pts[i] - pts0) < 0.02 * 32767;
            if (!ok) wrong.push_back(r.pts[i] - taken);
        }
        // A loop's jump back may leave a block or two silent while its sound is found again.
        EXPECT_LE(wrong.size(), c.end_action == kneEndLoop ? size_t(6) : size_t(0))
            << "past the end, wrong at " << testing::PrintToString(wrong);
    }
}

}  // namespace
