// Writes a small NTSC DV file (720 x 480 4:1:1 at 29.97 fps with 48 kHz stereo audio) of test
// pattern frames, through libavformat's dv muxer. Fixture for the "Test DV" device.
#pragma once
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include "caConvert.h"

// Returns true only when the trailer was written. Each later failure jumps to done with ok still
// false; a file already begun then stays on disk.
inline bool WriteDVFile(const std::string& path, int frames) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "dv", path.c_str()) < 0) return false;
    bool ok = false;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    AVCodecContext* v = vcodec ? avcodec_alloc_context3(vcodec) : nullptr;
    AVCodecContext* a = acodec ? avcodec_alloc_context3(acodec) : nullptr;
    AVStream* vs = avformat_new_stream(oc, nullptr);
    AVStream* as = avformat_new_stream(oc, nullptr);
    AVFrame* pic = av_frame_alloc();
    AVFrame* snd = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Declared up here, like the other locals, because C++ doesn't let a goto jump forward past an
    // initialisation in the same scope.
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgra(720 * 480 * 4);
    if (!v || !a || !vs || !as || !pic || !snd || !pkt) goto done;
    v->width = 720;
    v->height = 480;
    v->pix_fmt = AV_PIX_FMT_YUV411P;
    v->time_base = {1001, 30000};
    v->framerate = {30000, 1001};
    v->sample_aspect_ratio = {10, 11};
    a->sample_rate = 48000;
    a->sample_fmt = AV_SAMPLE_FMT_S16;
    a->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    a->time_base = {1, 48000};
    if (avcodec_open2(v, vcodec, nullptr) < 0 || avcodec_open2(a, acodec, nullptr) < 0) goto done;
    avcodec_parameters_from_context(vs->codecpar, v);
    avcodec_parameters_from_context(as->codecpar, a);
    // Only a wish: avformat_write_header may replace a stream's time base, so the video packets
    // are rescaled before they are written.
    vs->time_base = v->time_base;
    as->time_base = a->time_base;
    // Opened after both encoders, so a missing or refusing encoder leaves no file behind.
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) goto done;
    if (avformat_write_header(oc, nullptr) < 0) goto done;
    pic->width = 720;
    pic->height = 480;
    pic->format = AV_PIX_FMT_YUV411P;
    if (av_frame_get_buffer(pic, 0) < 0) goto done;
    sws = sws_getContext(720, 480, AV_PIX_FMT_BGRA, 720, 480, AV_PIX_FMT_YUV411P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    for (int n = 0; n < frames; ++n) {
        caDrawTestPattern(bgra.data(), 720 * 4, 720, 480, n);
        const uint8_t* src[1] = {bgra.data()};
        const int stride[1] = {720 * 4};
        // The encoder may still hold a reference to the last picture; this gives pic a buffer of
        // its own before it is drawn over.
        av_frame_make_writable(pic);
        sws_scale(sws, src, stride, 0, 480, pic->data, pic->linesize);
        pic->pts = n;
        avcodec_send_frame(v, pic);
        // One picture may yield no packet or several. The interleaved write takes over the
        // packet's data and leaves pkt blank, so it can be used again.
        while (avcodec_receive_packet(v, pkt) == 0) {
            av_packet_rescale_ts(pkt, v->time_base, vs->time_base);
            pkt->stream_index = vs->index;
            av_interleaved_write_frame(oc, pkt);
        }
        // 1602 samples of a tone per frame (a little more than 48000 / 29.97).
        av_frame_unref(snd);
        snd->nb_samples = 1602;
        snd->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&snd->ch_layout, &a->ch_layout);
        snd->sample_rate = 48000;
        if (av_frame_get_buffer(snd, 0) < 0) goto done;
        // The start position n * 1602 carries the tone's phase across blocks: block 2 begins at
        // sample 3204. The exact need is 48000 * 1001 / 30000 = 1601.6 samples, so sound gains 0.4
        // of a sample per picture.
        caFillTone(reinterpret_cast<int16_t*>(snd->data[0]), 1602, 2, 48000, 1000.0, (int64_t)n * 1602);
        snd->pts = (int64_t)n * 1602;
        avcodec_send_frame(a, snd);
        while (avcodec_receive_packet(a, pkt) == 0) {
            pkt->stream_index = as->index;
            av_interleaved_write_frame(oc, pkt);
        }
    }
    ok = av_write_trailer(oc) == 0;
// Reached on success and failure alike, so some pointers may be null, which these free calls
// accept. The file is closed before its context is freed, because freeing the context doesn't
// close it.
done:
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&pic);
    av_frame_free(&snd);
    avcodec_free_context(&v);
    avcodec_free_context(&a);
    if (oc && oc->pb) avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}
