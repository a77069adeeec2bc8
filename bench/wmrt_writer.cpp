// The Windows Media writer: 1080p30 encoding through the movie beside FFmpeg's wmv2 encoder on the
// same BGRA frames and bit rate; the 1080p WriteSample copy beside memcpy; the wait of an
// UpdateOutput that adds an archive while both streams write. bench/wmrt_writer.sh runs them and
// prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "WMediaWriteMovie.h"
#include "WMediaWriteStream.h"
#include "foOutputAccessor.h"
#include "wmRuntime.h"
#include "wmWriteAgain.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
// Sixty frames are two seconds of video at 30 fps.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;
constexpr int64_t kBitRate = 6000000;
// The time one frame may take at 30 fps, about 33.3 ms. A period_fraction below 1 means encoding
// keeps up with real time.
constexpr double kPeriodMs = 1000.0 / 30;

// Set while statics are initialised, so the path is in place before any benchmark body runs.
const bool kRuntimePath = (wmRuntimeSetPath(WMRT_PATH), true);

// Four distinct top-down BGRA frames with moving detail, cycled.
const std::vector<std::vector<uint8_t>>& frames() {
    // Built once, on the first call, and shared by the benchmarks. The four frames take about 33
    // MB, so callers fetch them before their timed part.
    static std::vector<std::vector<uint8_t>> f = [] {
        std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4));
        for (int i = 0; i < 4; ++i)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // From one frame to the next, blue shifts by 8 and red by 16 while green stays
                    // the same. Values past 255 wrap in the cast, which adds the sharp edges.
                    uint8_t* p = &out[i][(size_t(y) * kWidth + x) * 4];
                    p[0] = uint8_t(x + 8 * i);
                    p[1] = uint8_t(y * 3 + ((x * y) >> 9));
                    p[2] = uint8_t((x ^ y) + 16 * i);
                    p[3] = 255;
                }
        return out;
    }();
    return f;
}

std::string temp_file(const char* name) {
    // TMPDIR is used only when it is an absolute path. The process id keeps two runs at the same
    // time from writing to one file.
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/corvane_bench_" + std::to_string(getpid()) + name;
}

// Settings shared by the movie benchmarks. BM_FFmpegWmv2_1080p30 repeats them by hand in the
// encoder's own terms, so a change here needs the same change there or the comparison stops being
// like for like.
foMediaRecord track_1080p() {
    foMediaRecord t(kfoVideo);
    t.SetEnabled(true);
    t.SetCompressed(true);
    t.SetCodecName("Windows Media Video 8");
    t.SetWidth(kWidth);
    t.SetHeight(kHeight);
    t.SetFPS(30.0f);
    t.SetColourSpace('rgb ');
    t.SetInt32("wm_bit_rate", int32_t(kBitRate));
    t.SetInt32("wm_bufferduration", 3);
    t.SetInt32("wm_video_keyframeinterval", 8);
    t.SetFloat("wm_video_smoothness", 80.0f);
    return t;
}

void BM_MovieEncode1080p30(benchmark::State& state) {
    const auto& f = frames();
    for (auto _ : state) {
        auto* movie = new WMediaWriteMovie();
        foStream* stream = nullptr;
        foMediaRecord track = track_1080p();
        movie->CreateWriteStream(track, &stream);
        // Starts from the stream's own output format and changes only the timescale. At 3000 units
        // a second one frame lasts 100, hence the n * 100 time stamps below.
        foMediaRecord write(*stream->OutputFormat());
        write.SetTimescale(3000);
        stream->SetFormat(write);
        yRecord out("output");
        foOutputAccessor output(&out);
        output.SetOutputType(fo_output_archive);
        output.SetOutputEnabled(true);
        std::string path = temp_file("_movie.wmv");
        output.SetURL(path.c_str());
        // Both calls return nonzero on failure. The output is added before writing begins, so the
        // archive receives the stream from its first frame.
        if (movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_add) || movie->BeginWriting(nullptr)) {
            state.SkipWithError("cannot start the writer");
            break;
        }
        // Setup is finished by now; only writing the frames and finishing the file are timed.
        auto t0 = Clock::now();
        for (int n = 0; n < kFrames; ++n)
            wmWriteAgain(stream, f[n % 4].data(), int32_t(f[n % 4].size()), int64_t(n) * 100, 1, 100000,
                         std::chrono::milliseconds(2));
        // Kept inside the timed span, so work still pending after the last frame counts towards
        // the cost per frame.
        movie->FinishWriting();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
        // Manual time is the total in seconds: 10 ms a frame over 60 frames is reported as 0.6.
        state.SetIterationTime(ms / 1000 * kFrames);
        state.counters["ms_per_frame"] = ms;
        state.counters["period_fraction"] = ms / kPeriodMs;
        stream->Release();
        movie->Release();
        unlink(path.c_str());
    }
}
BENCHMARK(BM_MovieEncode1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: FFmpeg alone, the same conversion and encoder settings, one thread.
void BM_FFmpegWmv2_1080p30(benchmark::State& state) {
    const auto& f = frames();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->width = kWidth;
        ctx->height = kHeight;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = {1, 30};
        ctx->framerate = {30, 1};
        ctx->bit_rate = kBitRate;
        // Three seconds at the bit rate, matching wm_bufferduration.
        ctx->rc_buffer_size = int(kBitRate * 3);
        ctx->rc_max_rate = kBitRate;
        // Eight seconds between key frames at 30 fps, matching wm_video_keyframeinterval.
        ctx->gop_size = 240;
        ctx->qmin = 2;
        // Smoothness 80 as a quantiser ceiling: 80 * 27 / 100 is 21 in integer arithmetic, so qmax
        // is 10.
        ctx->qmax = 31 - 80 * 27 / 100;
        ctx->thread_count = 1;
        // SkipWithError doesn't leave the loop by itself, so the break is needed to keep the rest
        // from using an encoder that never opened.
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            state.SkipWithError("no wmv2 encoder");
            break;
        }
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        auto t0 = Clock::now();
        // Runs one pass more than there are frames. The last pass sends a null frame, which makes
        // the encoder give up what it still holds, as FinishWriting does on the movie side.
        for (int n = 0; n <= kFrames; ++n) {
            if (n < kFrames) {
                // The encoder may still hold a reference to the previous picture. This gives the
                // frame a buffer of its own before sws_scale overwrites it.
                av_frame_make_writable(frame);
                const uint8_t* src[1] = {f[n % 4].data()};
                int stride[1] = {kWidth * 4};
                sws_scale(sws, src, stride, 0, kHeight, frame->data, frame->linesize);
                // Counted in time_base units of 1/30 s, so the frame number is the time stamp.
                frame->pts = n;
            }
            avcodec_send_frame(ctx, n < kFrames ? frame : nullptr);
            while (avcodec_receive_packet(ctx, packet) == 0) av_packet_unref(packet);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
        state.SetIterationTime(ms / 1000 * kFrames);
        state.counters["ms_per_frame"] = ms;
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(sws);
        avcodec_free_context(&ctx);
    }
}
BENCHMARK(BM_FFmpegWmv2_1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A writer that hands out one buffer and takes every sample: the stream's own cost alone.
class OneBufferWriter final : public IWMWriter {
public:
    // Plain memory behind the buffer interface. It is a member of the writer and lives exactly as
    // long.
    class Buffer final : public INSSBuffer {
    public:
        // Counts nothing: the object is never deleted through Release, so callers may add and
        // release references in any number.
        long AddRef() override { return 1; }
        long Release() override { return 1; }
        wm_result GetBuffer(uint8_t** out) override {
            *out = bytes.data();
            return 0;
        }
        wm_result GetMaxLength(uint32_t* out) override {
            *out = uint32_t(bytes.size());
            return 0;
        }
        wm_result GetLength(uint32_t* out) override {
            *out = length;
            return 0;
        }
        wm_result SetLength(uint32_t l) override {
            length = l;
            return 0;
        }
        // One 1080p BGRA frame, 8294400 bytes. The vector zero-fills it, so its pages have been
        // touched before the timing starts.
        std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
        uint32_t length = 0;
    };
    // The writer is a local variable of the benchmark, so here too the reference count is a
    // constant and Release frees nothing.
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    wm_result SetProfile(IWMProfile*) override { return 0; }
    wm_result GetInputCount(uint32_t*) override { return 0; }
    wm_result GetInputProps(uint32_t, IWMInputMediaProps**) override { return WM_E_FAIL; }
    wm_result SetInputProps(uint32_t, IWMInputMediaProps*) override { return 0; }
    wm_result AddAttribute(uint16_t, const char*, WMT_ATTR_DATATYPE, const uint8_t*, uint32_t) override { return 0; }
    wm_result BeginWriting() override { return 0; }
    wm_result EndWriting() override { return 0; }
    // Ignores the size asked for and hands out the same buffer each time. This works only while
    // samples are no larger than one 1080p BGRA frame and each is finished with before the next is
    // requested.
    wm_result AllocateSample(uint32_t, INSSBuffer** out) override {
        *out = &buffer;
        return 0;
    }
    // Accepts the sample without reading it, so no encoding or queueing time enters the
    // measurement.
    wm_result WriteSample(uint32_t, int64_t, uint32_t, INSSBuffer*) override { return 0; }
    wm_result AddSink(IWMWriterSink*) override { return 0; }
    wm_result RemoveSink(IWMWriterSink*) override { return 0; }
    wm_result SetLiveSource(bool) override { return 0; }
    wm_result GetStatistics(uint16_t, WM_WRITER_STATISTICS*) override { return WM_E_FAIL; }
    Buffer buffer;
};

void BM_WriteSampleCopy1080p(benchmark::State& state) {
    // Declared before the stream, which is released at the end of the function while the writer
    // still exists.
    OneBufferWriter writer;
    foMediaRecord format(kfoVideo);
    format.SetWidth(kWidth);
    format.SetHeight(kHeight);
    format.SetColourSpace('rgb ');
    format.SetTimescale(3000);
    auto* stream = new WMediaWriteStream(&writer, nullptr, 0, format);
    const auto& f = frames()[0];
    int64_t t = 0;
    // Each call moves the time on by 100 units, one frame at timescale 3000, so no two samples
    // carry the same time. DoNotOptimize keeps the result in use.
    for (auto _ : state) benchmark::DoNotOptimize(stream->write_sample(f.data(), int32_t(f.size()), t += 100));
    // Reported as bytes per second, the same measure as BM_Memcpy1080p, so the two can be divided
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
    stream->Release();
}
BENCHMARK(BM_WriteSampleCopy1080p);

void BM_Memcpy1080p(benchmark::State& state) {
    const auto& f = frames()[0];
    // Zero-filled here, so the first copy doesn't pay for mapping fresh pages.
    std::vector<uint8_t> out(f.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.data(), f.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_Memcpy1080p);

// Video (360x240) and audio written in real time from two threads; the main thread adds an
// archive output five times and measures each UpdateOutput.
void BM_UpdateOutputWhileWriting(benchmark::State& state) {
    for (auto _ : state) {
        auto* movie = new WMediaWriteMovie();
        foMediaRecord video(kfoVideo), audio(kfoAudio);
        foStream* vs = nullptr;
        foStream* as = nullptr;
        // Takes over the 1080p track's codec, frame rate, buffer and key frame settings; only the
        // size and bit rate are replaced.
        video = track_1080p();
        video.SetWidth(360);
        video.SetHeight(240);
        video.SetInt32("wm_bit_rate", 250000);
        audio.SetEnabled(true);
        audio.SetCompressed(true);
        audio.SetCodecName("Windows Media Audio 2");
        audio.SetSampleRate(44100);
        audio.SetChannels(2);
        audio.SetBitsPerSample(16);
        audio.SetInt32("wm_bit_rate", 96024);
        movie->CreateWriteStream(video, &vs);
        movie->CreateWriteStream(audio, &as);
        foMediaRecord vw(*vs->OutputFormat()), aw(*as->OutputFormat());
        // Each stream counts in its own units: a thirtieth of a second is 100 video units or 1470
        // audio units, as 44100 / 30 = 1470.
        vw.SetTimescale(3000);
        aw.SetTimescale(44100);
        vs->SetFormat(vw);
        as->SetFormat(aw);
        std::string first = temp_file("_u0.wmv"), second = temp_file("_u1.wmv");
        yRecord out("output");
        foOutputAccessor output(&out);
        output.SetOutputType(fo_output_archive);
        output.SetOutputEnabled(true);
        output.SetURL(first.c_str());
        if (movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_add) || movie->BeginWriting(nullptr)) {
            state.SkipWithError("cannot start the writer");
            break;
        }
        std::atomic<bool> stop{false};
        // Both threads pace themselves from this one instant, so audio and video advance together
        // and a slow write doesn't shift the later deadlines.
        auto start = Clock::now();
        // Both threads capture locals by reference, so they must be joined before this scope ends.
        std::thread vt([&] {
            std::vector<uint8_t> frame(360 * 240 * 4, 128);
            for (int n = 0; !stop; ++n) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n) * 33333));
                vs->WriteSample(frame.data(), int32_t(frame.size()), int64_t(n) * 100, 1, 0);
            }
        });
        std::thread at([&] {
            // Silence for one thirtieth of a second: 1470 stereo frames are 2940 samples, or 5880
            // bytes.
            std::vector<int16_t> tone(1470 * 2, 0);
            for (int n = 0; !stop; ++n) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(n) * 33333));
                as->WriteSample(tone.data(), int32_t(tone.size() * 2), int64_t(n) * 1470, 1470, 0);
            }
        });
        double worst = 0, sum = 0;
        for (int i = 0; i < 5; ++i) {
            // Gives both streams about nine periods of ordinary writing before the next change.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The loop starts with second because first was added before writing began, then
            // alternates, so no call names the file given just before it.
            output.SetURL(i % 2 ? first.c_str() : second.c_str());
            // Started after SetURL, so only UpdateOutput itself is measured.
            auto t0 = Clock::now();
            movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_add);
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            worst = std::max(worst, ms);
            sum += ms;
        }
        // Both writers are stopped and joined before FinishWriting, so no sample reaches a stream
        // that is being finished or has been released.
        stop = true;
        vt.join();
        at.join();
        movie->FinishWriting();
        // The mean of the five calls in seconds: a sum of 50 ms is reported as 0.01.
        state.SetIterationTime(sum / 5 / 1000);
        state.counters["mean_ms"] = sum / 5;
        state.counters["worst_ms"] = worst;
        state.counters["worst_period_fraction"] = worst / kPeriodMs;
        vs->Release();
        as->Release();
        movie->Release();
        unlink(first.c_str());
        unlink(second.c_str());
    }
}
// Manual time is needed because each iteration sleeps for at least 1.5 s between its calls, which
// would swamp the wait being measured.
BENCHMARK(BM_UpdateOutputWhileWriting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
