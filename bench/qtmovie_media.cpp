// The QuickTime plug-in against the ffmpeg program on the same 1080p material, in one run:
//   decode: 1080p H.264 to BGRA frames, ours (QTReadStream) beside
//           `ffmpeg -i clip -f rawvideo -pix_fmt bgra -` (target: ours at least 0.9x its frame rate);
//   record: 1080p30 BGRA frames to H.264 ("veryfast"), ours (QTWriteMovie, wall time per frame as a
//           fraction of the frame period) beside ffmpeg's libx264 at the same preset, tune and CRF on
//           the same raw frames (target: ours at most 1.2x; fraction below 1 on 2 cores).
// Each benchmark reports frames per second ("fps") and, for recording, "period_fraction".
// For the two-core figure: taskset -c 0,1 corvane_bench_qtmovie --benchmark_filter=Record
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QTReadMovie.h"
#include "QTWriteMovie.h"
#include "foOutputAccessor.h"
#include "qtmovie_spawn.h"
#include "yThread.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;

using qtmoviebench::RunQuiet;

// A private folder with the 1080p clip (H.264, 2 s at 30 fps) and its frames as raw BGRA, removed
// with everything the benchmarks wrote into it when the program ends.
struct PrivateFolder {
    std::string path;
    ~PrivateFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

const std::string& Folder() {
    static PrivateFolder folder;
    static const bool made = [] {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        if (!mkdtemp(pattern)) return false;
        folder.path = pattern;
        const std::string& dir = folder.path;
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2", "-c:v",
             "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", dir + "/clip.mp4"});
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir + "/clip.mp4", "-f", "rawvideo", "-pix_fmt", "bgra",
             dir + "/frames.bgra"});
        return true;
    }();
    (void)made;
    return folder.path;
}

void BM_DecodeBGRA1080p_Ours(benchmark::State& state) {
    std::string clip = Folder() + "/clip.mp4";
    std::vector<uint8_t> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        foMovie* movie = nullptr;
        if (QTReadMovie::Open(clip.c_str(), &movie) != 0) {
            state.SkipWithError("open");
            return;
        }
        foStream* stream = nullptr;
        movie->CreateReadStream(0, &stream);
        unsigned long size = 0;
        while (stream->ReadSample(buffer.data(), buffer.size(), &size, 0) == 0) ++frames;
        stream->Release();
        movie->Release();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBGRA1080p_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DecodeBGRA1080p_FFmpeg(benchmark::State& state) {
    std::string clip = Folder() + "/clip.mp4";
    for (auto _ : state)
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBGRA1080p_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Record1080p30_Ours(benchmark::State& state) {
    FILE* raw = std::fopen((Folder() + "/frames.bgra").c_str(), "rb");
    std::vector<uint8_t> frames(static_cast<size_t>(kWidth) * kHeight * 4 * kFrames);
    if (!raw || std::fread(frames.data(), 1, frames.size(), raw) != frames.size()) {
        if (raw) std::fclose(raw);
        state.SkipWithError("frames");
        return;
    }
    std::fclose(raw);
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (auto _ : state) {
        QTWriteMovie* movie = new QTWriteMovie();
        yRecord settings, destination;
        foMediaRecord video(kfoVideo);
        video.SetEnabled(true);
        video.SetWidth(kWidth);
        video.SetHeight(kHeight);
        video.SetFPS(30);
        settings.AddChild(new yRecord(video));
        yRecord* output = new yRecord("output");
        foOutputAccessor access(output);
        access.SetOutputType(1);
        access.SetOutputEnabled(true);
        access.SetURL((Folder() + "/ours.mov").c_str());
        destination.AddChild(output);
        movie->CreateStreams(settings);
        movie->BeginWritingFromDestination(destination, nullptr, nullptr);
        movie->BeginWriting(nullptr);
        foStream* stream = nullptr;
        movie->GetWriteStreamForType(kfoVideo, &stream);
        for (int n = 0; n < kFrames; ++n) {
            // Every frame is written: wait for room instead of dropping.
            for (;;) {
                fo_perf_stats before, after;
                stream->GetLastStatistics(before);
                stream->WriteSample(frames.data() + frame_bytes * n, static_cast<int32_t>(frame_bytes), n * 100, 1, 100);
                stream->GetLastStatistics(after);
                if (after.samples_dropped == before.samples_dropped) break;
                yThread::MicroSleep(500);
            }
        }
        stream->Release();
        movie->FinishWriting();
        movie->Release();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Record1080p30_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Record1080p30_FFmpeg(benchmark::State& state) {
    std::string dir = Folder();
    for (auto _ : state)
        RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r",
             "30", "-i", dir + "/frames.bgra", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf",
             "23", "-maxrate", "4M", "-bufsize", "4M", "-g", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
             "-movflags", "frag_keyframe+empty_moov", dir + "/theirs.mov"});
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Record1080p30_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
