// capt_probe: lists the capture devices, or captures from one for a while and reports what came.
//   capt_probe --list
//   capt_probe --capture NAME [--format video|audio] [--seconds N] [--png FILE]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "caDevices.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yThread.h"
#include "yToolArgs.h"
#include "yTime.h"

namespace {

// The engine's side in miniature: an opaque device, the newest frame kept, audio counted.
class Client : public caDirect3DClient, public caSurfaceReceiver, public caTickAction {
public:
    Client() : caDirect3DClient(this) {}
    void ReceiveSurface(caFrameBuffer* buffer, int64_t time) override {
        std::lock_guard<std::mutex> guard(lock_);
        buffer->AddRef();
        if (newest_) newest_->Release();
        newest_ = buffer;
        ++frames_;
    }
    long Tick(long kind, int64_t, const void*, long, long frames, long, double, long, const foMediaRecord&) override {
        if (kind == 2) audio_frames_ += frames, ++audio_blocks_;
        else ++frames_;
        return 0;
    }
    caFrameBuffer* TakeNewest() {
        std::lock_guard<std::mutex> guard(lock_);
        caFrameBuffer* b = newest_;
        newest_ = nullptr;
        return b;
    }
    std::atomic<long> frames_{0};
    std::atomic<long> audio_frames_{0};
    std::atomic<long> audio_blocks_{0};

private:
    std::mutex lock_;
    caFrameBuffer* newest_ = nullptr;
};

int write_png(const char* path, caFrameBuffer* frame) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return -1;
    ctx->width = frame->Width();
    ctx->height = frame->Height();
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    // The PNG encoder takes RGBA: swap blue and red.
    std::vector<uint8_t> rgba((size_t)frame->BytesPerRow() * frame->Height());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint8_t* p = frame->Data() + i;
        rgba[i] = p[2], rgba[i + 1] = p[1], rgba[i + 2] = p[0], rgba[i + 3] = p[3];
    }
    ctx->time_base = {1, 30};
    int result = -1;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (f && pkt && avcodec_open2(ctx, codec, nullptr) >= 0) {
        f->width = ctx->width;
        f->height = ctx->height;
        f->format = AV_PIX_FMT_RGBA;
        f->data[0] = rgba.data();
        f->linesize[0] = frame->BytesPerRow();
        if (avcodec_send_frame(ctx, f) >= 0 && avcodec_receive_packet(ctx, pkt) >= 0) {
            if (FILE* out = std::fopen(path, "wb")) {
                result = std::fwrite(pkt->data, 1, (size_t)pkt->size, out) == (size_t)pkt->size ? 0 : -1;
                if (std::fclose(out) != 0) result = -1;
            }
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return result;
}

int list() {
    caDevIterator* it = caDevices::CreateDeviceIterator();
    if (!it) return 1;
    it->Enumerate();
    caDevIterator::ca_dev d;
    long count = 0;
    while (it->Next(d)) {
        ++count;
        yString id;
        d.get_unique_id(id);
        std::printf("%s\t%s\t%s\t%s\t%s\n", d.kind == 0 ? "video" : "audio", d.name.CString(), d.description.CString(),
                    d.path.CString(), id.CString());
    }
    it->Release();
    if (count == 0) std::printf("no capture devices (no /dev/video* nor ALSA capture device answered)\n");
    else std::printf("%ld capture device%s\n", count, count == 1 ? "" : "s");
    return 0;
}

int capture(const char* name, const char* format, double seconds, const char* png) {
    caSession* session = nullptr;
    caDevices::CreateSession(&session, nullptr);
    if (!session) return 1;
    auto* client = new Client;
    yRecord settings;
    long index = -1;
    long r = -1;
    const char* formats[] = {format ? format : "video", format ? nullptr : "audio"};
    for (const char* f : formats) {
        if (!f) continue;
        settings.SetCString("format", f);
        if ((r = session->Initialize(&settings, name, client, &index)) == 0) break;
    }
    if (r != 0) {
        std::fprintf(stderr, "capt_probe: cannot open \"%s\" (%ld)\n", name, r);
        session->Release();
        client->Release();
        return 1;
    }
    void* raw = nullptr;
    if (session->QueryInterface(caXIDirect3DSession::XID(), &raw) == 0) {
        auto* d3d = static_cast<caXIDirect3DSession*>(static_cast<xIUnknown*>(raw));
        d3d->SetSurfaceReceiver(client, index);
        d3d->Release();
    }
    for (long s = 0; s < session->StreamCount(index); ++s) session->SetTickAction(client, index, s);
    if (session->PrepareToStart() != 0 || (r = session->Start()) != 0) {
        std::fprintf(stderr, "capt_probe: start failed (%ld)\n", r);
        session->Release();
        client->Release();
        return 1;
    }
    yThread::MicroSleepUntil(yTime::MicroNow() + (int64_t)(seconds * 1e6));
    session->Stop();
    std::printf("frames %ld\naudio frames %ld in %ld blocks\n", client->frames_.load(), client->audio_frames_.load(),
                client->audio_blocks_.load());
    int rc = 0;
    if (client->frames_.load() == 0 && client->audio_frames_.load() == 0) {
        std::fprintf(stderr, "capt_probe: nothing arrived from \"%s\" in %.1f s\n", name, seconds);
        rc = 1;
    }
    if (png) {
        caFrameBuffer* frame = client->TakeNewest();
        if (!frame || write_png(png, frame) != 0) {
            std::fprintf(stderr, "capt_probe: no frame written to %s\n", png);
            rc = 1;
        }
        if (frame) frame->Release();
    }
    session->Release();
    client->Release();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, format, png;
    double seconds = 2;
    bool do_list = false;
    yToolArgs args(argc, argv, "--list | --capture NAME [--format video|audio] [--seconds N] [--png FILE]");
    while (args.Next()) {
        if (args.Flag("--list")) do_list = true;
        else if (args.Option("--capture", name) || args.Option("--format", format) ||
                 args.Option("--seconds", seconds, 0.1, 3600) || args.Option("--png", png))
            continue;
        else args.Unknown();
    }
    if (!do_list && name.empty()) args.Usage("--list or --capture NAME is needed");
    if (!format.empty() && format != "video" && format != "audio")
        args.Usage("--format is video or audio, not \"%s\"", format.c_str());
    yBoot::Startup();
    const int rc = do_list ? list()
                           : capture(name.c_str(), format.empty() ? nullptr : format.c_str(), seconds,
                                     png.empty() ? nullptr : png.c_str());
    yBoot::Shutdown();
    return rc;
}
