// Capture paths: YUYV to BGRA beside a memcpy of the output, MJPEG 1080p decoding to BGRA through
// caAVDecoder beside libavcodec + swscale called directly on the same frames, and the arrival
// jitter (p99 of |interval - 1/30 s|, in microseconds) of frames and audio blocks on the test
// devices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "capt_test_pattern.h"
#include "caAVDecoder.h"
#include "caConvert.h"
#include "caDevices.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "yRecord.h"
#include "mjpeg_write.h"
#include "yTime.h"

namespace {

// Gives each pixel two bytes. Without the shift the values would repeat every 256 bytes; it adds
// one per 2048 bytes, so byte 0 is 0, byte 1 is 7 and byte 2048 is 1 instead of 0.
std::vector<uint8_t> yuyv_frame(int w, int h) {
    std::vector<uint8_t> out((size_t)w * h * 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (uint8_t)(i * 7 + (i >> 11));
    return out;
}

void YUYVToBGRA(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const std::vector<uint8_t> src = yuyv_frame(w, h);
    std::vector<uint8_t> dst((size_t)w * h * 4);
    for (auto _ : state) {
        caYUV422ToBGRA(src.data(), w * 2, dst.data(), w * 4, w, h, false);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts output bytes, 3,686,400 per 720p frame, so the throughput compares directly with
    // MemcpyBGRA, which moves the same amount.
    state.SetBytesProcessed(state.iterations() * (int64_t)dst.size());
}
BENCHMARK(YUYVToBGRA)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void MemcpyBGRA(benchmark::State& state) {
    const size_t bytes = (size_t)state.range(0) * state.range(1) * 4;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(MemcpyBGRA)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// Eight 1080p test-pattern frames as MJPEG.
const std::vector<std::vector<uint8_t>>& mjpeg_frames() {
    // Built on the first call and kept for the process, so both MJPEG benchmarks decode identical
    // bytes and the encoding stays outside their timed loops. The raw frames, about 66 MB, are
    // freed when the lambda returns.
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> bgra(8, std::vector<uint8_t>(1920 * 1080 * 4));
        for (size_t n = 0; n < bgra.size(); ++n) caDrawTestPattern(bgra[n].data(), 1920 * 4, 1920, 1080, (int64_t)n * 1111);
        return EncodeMJPEG(bgra, 1920, 1080);
    }();
    return frames;
}

void MJPEG1080ToBGRA_Ours(benchmark::State& state) {
    const auto& frames = mjpeg_frames();
    caAVDecoder dec;
    dec.Open(caAVDecoder::kMJPEG, 0);
    std::vector<uint8_t> out(1920 * 1080 * 4);
    size_t n = 0;
    for (auto _ : state) {
        const auto& f = frames[n++ % frames.size()];
        int w = 0, h = 0;
        // The order matters: ToBGRA converts the picture Decode has just left in the decoder, and
        // the short circuit skips it when Decode fails.
        if (dec.Decode(f.data(), (long)f.size(), w, h) != 0 || dec.ToBGRA(out.data(), 1920 * 4, 1920, 1080) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(MJPEG1080ToBGRA_Ours)->Unit(benchmark::kMillisecond);

// libavcodec and swscale called directly, as ffmpeg decodes MJPEG to BGRA.
void MJPEG1080ToBGRA_FFmpeg(benchmark::State& state) {
    const auto& frames = mjpeg_frames();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out(1920 * 1080 * 4);
    size_t n = 0;
    for (auto _ : state) {
        const auto& f = frames[n++ % frames.size()];
        // The copy is part of the measured time. libavcodec needs padding after the data, which
        // av_new_packet allocates and the frame vectors lack.
        av_new_packet(pkt, (int)f.size());
        std::memcpy(pkt->data, f.data(), f.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        if (avcodec_receive_frame(ctx, frame) != 0) state.SkipWithError("decode failed");
        // Made on the first decoded frame, when the source size is known, then reused. The fixed
        // source format relies on the frames decoding to planar 4:2:2.
        if (!sws) {
            sws = sws_getContext(frame->width, frame->height, AV_PIX_FMT_YUV422P, 1920, 1080, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
            const int* cs = sws_getCoefficients(SWS_CS_ITU601);
            // Both range flags are 1, so 0..255 maps to 0..255 without stretching. Contrast and
            // saturation are 16.16 fixed point, where 1 << 16 is 1.0.
            sws_setColorspaceDetails(sws, cs, 1, cs, 1, 0, 1 << 16, 1 << 16);
        }
        // BGRA is packed, so only the first plane and stride are used; the others stay zero.
        uint8_t* planes[4] = {out.data()};
        int strides[4] = {1920 * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(MJPEG1080ToBGRA_FFmpeg)->Unit(benchmark::kMillisecond);

// Records arrival times of frames and audio blocks.
class Arrivals : public caDirect3DClient, public caSurfaceReceiver, public caTickAction {
public:
    // The base receives this before frames and audio are constructed, so no surface may be
    // delivered until the constructor has finished.
    Arrivals() : caDirect3DClient(this) {}
    // Stamps the moment the callback runs and ignores the time passed in; audio instead keeps the
    // arrival time handed to Tick.
    void ReceiveSurface(caFrameBuffer*, int64_t) override { frames.push_back(yTime::MicroNow()); }
    long Tick(long kind, int64_t arrival, const void*, long, long, long, double, long, const foMediaRecord&) override {
        if (kind == 2) audio.push_back(arrival);
        return 0;
    }
    // No lock guards these. The benchmark reads them after the session has been stopped and
    // released.
    std::vector<int64_t> frames, audio;
};

void TestDeviceArrivalJitter(benchmark::State& state) {
    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    auto* client = new Arrivals;
    // Five seconds at 30 frames a second is about 150 entries, so the frame callback doesn't
    // reallocate and disturb the timing it records.
    client->frames.reserve(1000);
    client->audio.reserve(1000);
    for (auto _ : state) {
        long index = -1;
        caSession* session = OpenTestPattern(client, &index, state);
        // OpenTestPattern has already reported the error and released its session, so leaving the
        // loop is enough.
        if (!session) break;
        session->SetTickAction(client, index, 1);
        session->PrepareToStart();
        session->Start();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        session->Stop();
        session->Release();
    }
    state.counters["frames"] = (double)client->frames.size();
    // With 150 arrivals there are 149 gaps, and the p99 is the second largest deviation. Fewer
    // than two arrivals give -1.
    state.counters["frame_p99_jitter_us"] = P99Jitter(client->frames);
    state.counters["audio_p99_jitter_us"] = P99Jitter(client->audio);
    client->Release();
}
// One iteration, because arrivals pile up in the same client: a second session would add the pause
// between sessions as one huge gap. The counters are the result, not the elapsed time.
BENCHMARK(TestDeviceArrivalJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
