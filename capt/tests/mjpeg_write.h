// Encodes BGRA frames as MJPEG (4:2:2, full range) with libavcodec: fixture frames for the MJPEG
// capture path and its benchmark.
#pragma once
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

// One JPEG per frame of width x height (each width * height * 4 bytes); empty on failure.
inline std::vector<std::vector<uint8_t>> EncodeMJPEG(const std::vector<std::vector<uint8_t>>& frames, int width,
                                                     int height) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV422P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // Any of these may be null after a failed allocation. The calls at the end all accept null, so
    // success and failure share one clean-up path.
    if (ctx && f && pkt && sws) {
        const int* cs = sws_getCoefficients(SWS_CS_ITU601);
        // Both range arguments are 1, so black and white map to luma 0 and 255 and not to 16 and
        // 235. Brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) leaves
        // the colours as they are.
        sws_setColorspaceDetails(sws, cs, 1, cs, 1, 0, 1 << 16, 1 << 16);
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = AV_PIX_FMT_YUVJ422P;
        ctx->time_base = {1, 30};
        // With this flag the encoder holds a constant quantiser, here 4 in lambda units, instead
        // of aiming at a bit rate.
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * 4;
        f->width = width;
        f->height = height;
        f->format = ctx->pix_fmt;
        if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_frame_get_buffer(f, 0) >= 0) {
            int64_t pts = 0;
            for (const std::vector<uint8_t>& bgra : frames) {
                const uint8_t* src[1] = {bgra.data()};
                const int stride[1] = {width * 4};
                // The encoder may still hold a reference to the last picture's buffer; in that
                // case f gets a buffer of its own before sws_scale writes into it.
                av_frame_make_writable(f);
                sws_scale(sws, src, stride, 0, height, f->data, f->linesize);
                f->pts = pts++;
                // A packet is taken out before the next frame goes in, and the loop ends at the
                // first failure, so out[i] is the JPEG of frames[i].
                if (avcodec_send_frame(ctx, f) < 0 || avcodec_receive_packet(ctx, pkt) < 0) break;
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        }
    }
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return out;
}
