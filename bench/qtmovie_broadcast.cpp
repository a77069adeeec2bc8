// Broadcasting with the QuickTime plug-in, in one run:
//   WriteSample on the tick thread (30 frames a second, 640x360 with sound) with a file output
//   alone, and with the file beside an RTSP output to a local listener: median and p99 of the
//   call in microseconds ("median_us", "p99_us"; target: the broadcast within 1.1x of the file);
//   the same for 10 s of noise pictures beside a receiver that stops reading once recording begins
//   (the calls never wait for it); the audio calls' median too ("audio_median_us"; target: below
//   1,000 us, the tick's audio call only copies);
//   1080p30 encode and send: frames to H.264 and over RTSP (RTP interleaved) to a local listener,
//   ours (QTWriteMovie) beside the ffmpeg program sending the same frames with the same encoder
//   settings, as wall time per frame over the frame period ("period_fraction"; target: ours at
//   most 1.2x, below 1 on 2 cores).
// For the two-core figure: taskset -c 0,1 corvane_bench_qtmovie --benchmark_filter=Broadcast
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "QTNetworkOutput.h"
#include "QTRTSPServer.h"
#include "QTTestKit.h"
#include "QTWriteMovie.h"
#include "foOutputAccessor.h"
#include "qtmovie_spawn.h"
#include "yThread.h"

namespace {

constexpr int kTickWidth = 640, kTickHeight = 360, kTickFrames = 150;
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;

struct BroadcastFolder {
    std::string path;
    BroadcastFolder() {
        char pattern[] = "/tmp/corvane-bench-broadcast-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~BroadcastFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

const std::string& BroadcastFolderPath() {
    static BroadcastFolder folder;
    return folder.path;
}

using qtmoviebench::RunQuiet;

// The 1080p frames (2 s of ffmpeg's test picture) as raw BGRA, made once.
const std::vector<uint8_t>& Frames1080() {
    static std::vector<uint8_t> frames = [] {
        const std::string raw = BroadcastFolderPath() + "/frames.bgra";
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2",
                  "-f", "rawvideo", "-pix_fmt", "bgra", raw});
        std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 4 * kFrames);
        FILE* f = std::fopen(raw.c_str(), "rb");
        if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        if (f) std::fclose(f);
        return bytes;
    }();
    return frames;
}

double Percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))]);
}

enum class Receiver { kNone, kReading, kStalled };

// The tick thread's calls: 150 frames at 30 fps with sound into a file (300 beside a stalled
// receiver), and a broadcast when asked.
void TickWrites(benchmark::State& state, Receiver receiver) {
    const bool broadcast = receiver != Receiver::kNone;
    std::vector<int64_t> took, took_audio;
    for (auto _ : state) {
        std::unique_ptr<QTRTSPServer> server;
        if (receiver == Receiver::kReading) server = std::make_unique<QTRTSPServer>(QTRTSPRecordingAnswer);
        if (receiver == Receiver::kStalled)
            server = std::make_unique<QTRTSPServer>(
                [](const QTRTSPRequest& request) {
                    QTRTSPAnswer answer = QTRTSPRecordingAnswer(request);
                    answer.stop_reading = request.method == "RECORD";
                    return answer;
                },
                4096);
        QTWriteMovie* movie = new QTWriteMovie();
        yRecord settings, destination;
        QTRecordingTracks(settings, kTickWidth, kTickHeight, 30, true, receiver == Receiver::kStalled ? 4 : 1);
        destination.AddChild(QTFileOutput(BroadcastFolderPath() + "/tick.mov"));
        if (broadcast) destination.AddChild(QTStreamOutput(1, "127.0.0.1:" + std::to_string(server->Port()), "live.sdp"));
        if (movie->CreateStreams(settings) != 0 || movie->BeginWritingFromDestination(destination, nullptr, nullptr) != 0 ||
            movie->BeginWriting(nullptr) != 0) {
            movie->Release();
            state.SkipWithError("the movie did not begin");
            return;
        }
        foStream* video = nullptr;
        foStream* audio = nullptr;
        movie->GetWriteStreamForType(kfoVideo, &video);
        movie->GetWriteStreamForType(kfoAudio, &audio);
        const int stride = video->OutputFormat()->BytesPerRow();
        std::vector<uint8_t> picture(static_cast<size_t>(stride) * kTickHeight);
        std::vector<int16_t> tone(1600 * 2);
        std::mt19937 noise(7);
        const int64_t start = yThread::MicroClock();
        const int frames = receiver == Receiver::kStalled ? 2 * kTickFrames : kTickFrames;
        for (int n = 0; n < frames; ++n) {
            yThread::MicroSleepUntil(start + n * 1'000'000 / 30);
            // Noise before a stalled receiver: the encoder's highest rate fills the connection's buffers.
            if (receiver == Receiver::kStalled)
                for (size_t i = 0; i < picture.size(); i += 4) *reinterpret_cast<uint32_t*>(&picture[i]) = uint32_t(noise());
            QTDrawFrameNumber(picture.data(), kTickWidth, kTickHeight, stride, n);
            QTDrawTone(tone.data(), 1600, 2, 48000, 1000.0, n * 1600);
            int64_t before = yThread::MicroClock();
            video->WriteSample(picture.data(), static_cast<int32_t>(picture.size()), n * 3000, 1, 0);
            took.push_back(yThread::MicroClock() - before);
            before = yThread::MicroClock();
            audio->WriteSample(tone.data(), 1600 * 4, n * 1600, 1, 0);
            took.push_back(yThread::MicroClock() - before);
            took_audio.push_back(took.back());
        }
        if (broadcast && movie->Network()) state.counters["dropped"] = static_cast<double>(movie->Network()->Dropped());
        video->Release();
        audio->Release();
        movie->FinishWriting();
        movie->Release();
    }
    state.counters["median_us"] = Percentile(took, 0.5);
    state.counters["p99_us"] = Percentile(took, 0.99);
    state.counters["audio_median_us"] = Percentile(took_audio, 0.5);
}

void BM_BroadcastTickWrite_FileOnly(benchmark::State& state) { TickWrites(state, Receiver::kNone); }
BENCHMARK(BM_BroadcastTickWrite_FileOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BroadcastTickWrite_FileAndRTSP(benchmark::State& state) { TickWrites(state, Receiver::kReading); }
BENCHMARK(BM_BroadcastTickWrite_FileAndRTSP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BroadcastTickWrite_FileAndStalledRTSP(benchmark::State& state) { TickWrites(state, Receiver::kStalled); }
BENCHMARK(BM_BroadcastTickWrite_FileAndStalledRTSP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Broadcast1080p30_Ours(benchmark::State& state) {
    const std::vector<uint8_t>& frames = Frames1080();
    if (frames.empty()) {
        state.SkipWithError("frames");
        return;
    }
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (auto _ : state) {
        QTRTSPServer server(QTRTSPRecordingAnswer);
        QTWriteMovie* movie = new QTWriteMovie();
        yRecord settings, destination;
        QTRecordingTracks(settings, kWidth, kHeight, 30, false);
        destination.AddChild(QTStreamOutput(1, "127.0.0.1:" + std::to_string(server.Port()), "live.sdp"));
        movie->CreateStreams(settings);
        if (movie->BeginWritingFromDestination(destination, nullptr, nullptr) != 0 || movie->BeginWriting(nullptr) != 0) {
            movie->Release();
            state.SkipWithError("the broadcast did not begin");
            return;
        }
        foStream* stream = nullptr;
        movie->GetWriteStreamForType(kfoVideo, &stream);
        for (int n = 0; n < kFrames; ++n)
            QTWriteWaiting(stream, frames.data() + frame_bytes * n, static_cast<int32_t>(frame_bytes), n * 100);
        stream->Release();
        movie->FinishWriting();
        movie->Release();
    }
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Broadcast1080p30_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Broadcast1080p30_FFmpeg(benchmark::State& state) {
    if (Frames1080().empty()) {
        state.SkipWithError("frames");
        return;
    }
    for (auto _ : state) {
        QTRTSPServer server(QTRTSPRecordingAnswer);
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r",
                  "30", "-i", BroadcastFolderPath() + "/frames.bgra", "-c:v", "libx264", "-preset", "veryfast", "-tune",
                  "zerolatency", "-crf", "23", "-maxrate", "4M", "-bufsize", "4M", "-g", "30", "-sc_threshold", "0",
                  "-pix_fmt", "yuv420p", "-f", "rtsp", "-rtsp_transport", "tcp",
                  "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live.sdp"});
    }
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Broadcast1080p30_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
