// The QuickTime plug-in against the ffmpeg program on the same 1080p material, in one run:
//   decode: 1080p H.264 to BGRA frames, ours (QTReadStream) beside
//           `ffmpeg -i clip -f rawvideo -pix_fmt bgra -` (target: ours at least 0.9x its frame rate);
//   record: 1080p30 BGRA frames to H.264 ("veryfast"), ours (QTWriteMovie, wall time per frame as a
//           fraction of the frame period) beside ffmpeg's libx264 at the same preset, tune and CRF on
//           the same raw frames (target: ours at most 1.2x; fraction below 1 on 2 cores).
// Each benchmark reports frames per second ("fps") and, for recording, "period_fraction";
// Record1080p30_CpuRatio the CPU time of ours over ffmpeg's, both run in each iteration.
// For the two-core figure: taskset -c 0,1 corvane_bench_qtmovie --benchmark_filter=Record
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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

// The raw frames, read once.
const std::vector<uint8_t>* Frames() {
    static const std::vector<uint8_t> frames = [] {
        std::vector<uint8_t> all(static_cast<size_t>(kWidth) * kHeight * 4 * kFrames);
        FILE* raw = std::fopen((Folder() + "/frames.bgra").c_str(), "rb");
        const bool whole = raw && std::fread(all.data(), 1, all.size(), raw) == all.size();
        if (raw) std::fclose(raw);
        if (!whole) all.clear();
        return all;
    }();
    return frames.empty() ? nullptr : &frames;
}

// Records the frames with our writer, every frame written (waits for room instead of dropping).
void RecordOurs(const std::vector<uint8_t>& frames) {
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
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

// The same frames through the ffmpeg program: same preset, tune, CRF, cap and key frame grid.
void RecordFFmpeg() {
    const std::string dir = Folder();
    RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r",
              "30", "-i", dir + "/frames.bgra", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf",
              "23", "-maxrate", "4M", "-bufsize", "4M", "-g", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
              "-movflags", "frag_keyframe+empty_moov", dir + "/theirs.mov"});
}

double CpuSeconds(int who) {
    rusage use{};
    getrusage(who, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

void BM_Record1080p30_Ours(benchmark::State& state) {
    const std::vector<uint8_t>* frames = Frames();
    if (!frames) {
        state.SkipWithError("frames");
        return;
    }
    for (auto _ : state) RecordOurs(*frames);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Record1080p30_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Record1080p30_FFmpeg(benchmark::State& state) {
    for (auto _ : state) RecordFFmpeg();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(kFrames * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["period_fraction"] = benchmark::Counter(static_cast<double>(kFrames * state.iterations()) / 30.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Record1080p30_FFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// CPU time (all threads, user and system) of ours over the ffmpeg program's on the same frames,
// alternated in one run; "cpu_ratio" is the figure (target: at most 1.1).
void BM_Record1080p30_CpuRatio(benchmark::State& state) {
    const std::vector<uint8_t>* frames = Frames();
    if (!frames) {
        state.SkipWithError("frames");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double self = CpuSeconds(RUSAGE_SELF);
        RecordOurs(*frames);
        ours += CpuSeconds(RUSAGE_SELF) - self;
        const double children = CpuSeconds(RUSAGE_CHILDREN);
        RecordFFmpeg();
        theirs += CpuSeconds(RUSAGE_CHILDREN) - children;
    }
    const double n = double(state.iterations());
    state.counters["ours_cpu_ms"] = 1000.0 * ours / n;
    state.counters["ffmpeg_cpu_ms"] = 1000.0 * theirs / n;
    state.counters["cpu_ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_Record1080p30_CpuRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
