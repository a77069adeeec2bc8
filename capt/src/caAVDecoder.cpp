/*
 * Decodes single MJPEG, DV or MPEG-2 pictures with libavcodec and converts them to BGRA with
 * libswscale. Open must succeed before Decode; Decode leaves its picture in frame_, which Time and
 * ToBGRA then read. The codec context, frame and packet last from Open to Close, while the scaler
 * is made by the first ToBGRA and replaced when the picture sizes or format change.
 */
#include "caAVDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "foFFmpegLog.h"
#include "yTrace.h"

caAVDecoder::~caAVDecoder() { Close(); }

// The FFmpeg free functions accept null and reset the pointer they are given, so this may run
// twice or on a half-built decoder, as Open does when it fails.
void caAVDecoder::Close() {
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
}

long caAVDecoder::Open(Kind kind, int lowres) {
    foRouteFFmpegLog();
    Close();
    const AVCodec* codec = avcodec_find_decoder(kind == kMJPEG ? AV_CODEC_ID_MJPEG
                                                 : kind == kDV  ? AV_CODEC_ID_DVVIDEO
                                                                : AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) return -1;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) {
        Close();
        return -1;
    }
    // Each lowres step halves both dimensions. With a codec maximum of 3, a request of 5 becomes 3
    // and -1 becomes 0.
    lowres_ = lowres < 0 ? 0 : lowres > codec->max_lowres ? codec->max_lowres : lowres;
    // libavcodec's MPEG-2 decoder overruns its buffers at lowres 2 on 1440 x 1080 pictures: MPEG-2
    // is always decoded whole and scaled by ToBGRA.
    if (kind == kMPEG2) lowres_ = 0;
    ctx_->lowres = lowres_;
    // Frame threading would hold pictures back, while Decode expects the picture of the packet it
    // has just sent.
    ctx_->thread_count = 1;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
        yTraceNote("caAVDecoder::Open() - %s decoder refused\n", codec->name);
        Close();
        return -1;
    }
    return 0;
}

// Per frame: the packet wraps the caller's bytes (no copy); the decoder's frame pool is reused.
long caAVDecoder::Decode(const uint8_t* data, long length, int& width, int& height) {
    return Decode(data, length, AV_NOPTS_VALUE, width, height);
}

long caAVDecoder::Decode(const uint8_t* data, long length, int64_t time, int& width, int& height) {
    if (!ctx_ || !data || length <= 0) return -1;
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = (int)length;
    packet_->pts = time;
    int r = avcodec_send_packet(ctx_, packet_);
    // Detached before any return, so packet_ does not keep a pointer to bytes the caller may
    // reuse.
    packet_->data = nullptr;
    packet_->size = 0;
    packet_->pts = AV_NOPTS_VALUE;
    if (r < 0) return -1;
    av_frame_unref(frame_);
    r = avcodec_receive_frame(ctx_, frame_);
    // Also taken when the decoder wants more input. frame_ is empty then, and ToBGRA refuses it by
    // its zero width.
    if (r < 0) return -1;
    width = frame_->width;
    height = frame_->height;
    return 0;
}

int64_t caAVDecoder::Time() const { return frame_ ? frame_->pts : AV_NOPTS_VALUE; }

namespace {

// JPEG's full-range formats as their plain twins (swscale takes the range separately).
AVPixelFormat plain_format(AVPixelFormat f, bool& full_range) {
    full_range = true;
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    default: full_range = false; return f;
    }
}

}  // namespace

long caAVDecoder::ToBGRA(uint8_t* dst, long dst_stride, int width, int height) {
    if (!frame_ || frame_->width <= 0) return -1;
    bool full_range = false;
    const AVPixelFormat format = plain_format((AVPixelFormat)frame_->format, full_range);
    SwsContext* before = sws_;
    const int key[5] = {frame_->width, frame_->height, (int)format, width, height};
    if (!sws_ || std::memcmp(key, sws_key_, sizeof key) != 0) {
        sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, format, width, height, AV_PIX_FMT_BGRA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) return -1;
        std::memcpy(sws_key_, key, sizeof key);
    }
    // A plain YUV format can still be full range, marked only in color_range, so either sign
    // counts.
    full_range = full_range || frame_->color_range == AVCOL_RANGE_JPEG;
    if (sws_ != before || full_range != full_range_) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // BT.601 coefficients serve whatever matrix the frame names. The source range varies, the
        // BGRA side is full range, and the last three values are neutral brightness, contrast and
        // saturation (1 << 16 is 1.0).
        sws_setColorspaceDetails(sws_, coefficients, full_range ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
        full_range_ = full_range;
    }
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {(int)dst_stride, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    return 0;
}
