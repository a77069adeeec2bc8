// The live DV path per frame (caDVDemux, half-size decode, BGRA) beside libavcodec's dvvideo plus
// swscale called directly on the same frames, and the arrival jitter (p99 of |interval - 1/30 s|,
// in microseconds) of the test pattern's frames while its controls are set 100 times a second,
// beside untouched.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "capt_test_pattern.h"
#include "caAVDecoder.h"
#include "caDVDemux.h"
#include "caDeviceControls.h"
#include "caDevices.h"
#include "caFramePresenter.h"
#include "caSession.h"
#include "dv_write.h"
#include "yRecord.h"
#include "yTime.h"

namespace {

// 30 NTSC frames of the test pattern, as whole DV frames.
const std::vector<std::vector<uint8_t>>& dv_frames() {
    // Runs once per process. A failure leaves the list empty for good, which is why both
    // benchmarks test for that before using it.
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        char path[] = "/tmp/corvane-bench-dv-XXXXXX";
        // mkstemp fills in the Xs and creates the file. Only the unique name is needed, since the
        // file is reopened by path, so the descriptor is closed at once.
        const int fd = mkstemp(path);
        if (fd < 0) return out;
        close(fd);
        if (WriteDVFile(path, 30)) {
            FILE* f = std::fopen(path, "rb");
            std::vector<uint8_t> all;
            uint8_t buf[65536];
            size_t n;
            while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
            if (f) std::fclose(f);
            // An NTSC DV frame is 120,000 bytes. A trailing partial frame is dropped: 250,000
            // bytes would give two frames and lose the last 10,000.
            for (size_t at = 0; at + 120000 <= all.size(); at += 120000) out.emplace_back(all.begin() + (long)at, all.begin() + (long)at + 120000);
        }
        // Reached whether or not the writing succeeded; by now the frames are in memory.
        unlink(path);
        return out;
    }();
    return frames;
}

void DVLivePath_Ours(benchmark::State& state) {
    const auto& frames = dv_frames();
    if (frames.empty()) return state.SkipWithError("no DV frames");
    caDVDemux demux;
    caAVDecoder decoder;
    decoder.Open(caAVDecoder::kDV, 1);
    // Half of NTSC's 720 by 480 in each direction, the size the decoder is opened for.
    std::vector<uint8_t> out(360 * 240 * 4);
    size_t n = 0;
    for (auto _ : state) {
        const auto& f = frames[n++ % frames.size()];
        caDVFrame dv;
        int w = 0, h = 0;
        // Each step feeds the next: Push fills dv, Decode reads the video bytes it points to, and
        // ToBGRA converts the decoded picture. The first failure ends the benchmark.
        if (demux.Push(f.data(), f.size(), dv) != 0 || decoder.Decode(dv.video, dv.videoBytes, w, h) != 0 ||
            decoder.ToBGRA(out.data(), 360 * 4, 360, 240) != 0)
            return state.SkipWithError("live path failed");
        // Keeps the demuxer's sound result in use, so its cost stays in this figure; the direct
        // libavcodec run has no such part.
        benchmark::DoNotOptimize(dv.audio);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(DVLivePath_Ours)->Unit(benchmark::kMicrosecond);

// dvvideo at half size and swscale to BGRA, called directly (no demux, no sound).
void DVLivePath_FFmpeg(benchmark::State& state) {
    const auto& frames = dv_frames();
    if (frames.empty()) return state.SkipWithError("no DV frames");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2. Each step halves both dimensions, so 1 turns 720x480
    // into 360x240.
    ctx->lowres = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> out(360 * 240 * 4);
    size_t n = 0;
    for (auto _ : state) {
        const auto& f = frames[n++ % frames.size()];
        av_new_packet(pkt, (int)f.size());
        std::memcpy(pkt->data, f.data(), f.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        if (avcodec_receive_frame(ctx, frame) != 0) return state.SkipWithError("decode failed");
        // The source format comes from the decoded frame, so the context waits for the first one.
        // At lowres 1 the frame is already 360x240, leaving swscale only the pixel format to
        // convert.
        if (!sws)
            sws = sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format, 360, 240, AV_PIX_FMT_BGRA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out.data()};
        int strides[4] = {360 * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        av_frame_unref(frame);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(DVLivePath_FFmpeg)->Unit(benchmark::kMicrosecond);

// Collects only frame times, stamped when the callback runs. The vector has no lock and is read
// after the session is released.
class FrameArrivals : public caDirect3DClient, public caSurfaceReceiver {
public:
    FrameArrivals() : caDirect3DClient(this) {}
    void ReceiveSurface(caFrameBuffer*, int64_t) override { frames.push_back(yTime::MicroNow()); }
    std::vector<int64_t> frames;
};

// Argument 1: Brightness set 100 times a second through the session's controls while it runs.
void ArrivalJitterWithControls(benchmark::State& state) {
    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    auto* client = new FrameArrivals;
    client->frames.reserve(1000);
    for (auto _ : state) {
        long index = -1;
        caSession* session = OpenTestPattern(client, &index, state);
        if (!session) break;
        void* raw = nullptr;
        session->QueryInterface(caXIDeviceControls::XID(), &raw);
        // The void pointer holds an xIUnknown, so it is cast to that first; going straight to the
        // derived type would skip any base offset adjustment.
        auto* controls = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
        session->PrepareToStart();
        session->Start();
        std::atomic<bool> stop{false};
        // Started for both arguments, so the untouched run has the same extra thread and wakeups.
        // It captures locals by reference and must be joined before they go out of scope.
        std::thread setter([&] {
            for (int i = 0; !stop; ++i) {
                // The value stays 0, so the frames cost the same work in both runs: only the sets differ.
                if (state.range(0)) controls->Set(index, V4L2_CID_BRIGHTNESS, 0, nullptr);
                // The pause comes on top of the time Set takes, so the rate is slightly under 100
                // a second, at most about 400 sets in the four seconds.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(4));
        stop = true;
        // Joining before Stop and the Release calls ensures no Set is still running on a stopped
        // session or a released interface.
        setter.join();
        session->Stop();
        controls->Release();
        session->Release();
    }
    caTestSettings::Reset();
    state.counters["frames"] = (double)client->frames.size();
    // Four seconds give about 120 frames and 119 gaps, so this is the second largest deviation
    // from 33,333 microseconds.
    state.counters["frame_p99_jitter_us"] = P99Jitter(client->frames);
    client->Release();
}
// Runs untouched first, then with the sets. A single iteration keeps the pause between two
// sessions out of the gaps.
BENCHMARK(ArrivalJitterWithControls)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
