/*
 * Splits raw DV frames, one per Push, into the video packet and the first pair of sound channels,
 * using FFmpeg's dv demuxer fed from memory. Push points the read callback at the caller's bytes,
 * pulls the packets and requires that the demuxer consumed exactly that frame. The demuxer is kept
 * between frames and rebuilt when the DV profile changes or it loses step. The video and audio
 * pointers handed out refer to the object's own storage and hold only until the next Push.
 */
#include "caDVDemux.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/dv_profile.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "caAvInput.h"
#include "yTrace.h"

namespace {
constexpr int kIoBuffer = 4096;
constexpr size_t kMaxAudioFrames = 4096;  // a frame carries at most 1944 frames of sound per pair
}  // namespace

caDVDemux::caDVDemux() {
    packet_ = av_packet_alloc();
    video_ = av_packet_alloc();
    // Room for both channels at the cap Push applies, so its later resize does not reallocate.
    audio_.reserve(kMaxAudioFrames * 2);
}

caDVDemux::~caDVDemux() {
    close();
    av_packet_free(&packet_);
    av_packet_free(&video_);
}

size_t caDVDemux::FrameBytes(const uint8_t* data, size_t size) {
    // FFmpeg's profile detection needs the first six 80-byte DIF blocks.
    if (!data || size < 80 * 6) return 0;
    const AVDVProfile* p = av_dv_frame_profile(nullptr, data, (unsigned)(size > kMaxFrameBytes ? kMaxFrameBytes : size));
    return p ? (size_t)p->frame_size : 0;
}

void caDVDemux::Reset() {
    close();
    profile_ = nullptr;
    rate_ = 0;
}

int caDVDemux::read_packet(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<caDVDemux*>(opaque);
    const size_t left = self->cur_size_ - self->cur_pos_;
    // Reports the end of data at the end of the frame. With 1000 bytes left and 4096 asked for,
    // 1000 are returned, and the next call gives AVERROR_EOF.
    if (left == 0) return AVERROR_EOF;
    const size_t n = (size_t)size < left ? (size_t)size : left;
    std::memcpy(buf, self->cur_ + self->cur_pos_, n);
    self->cur_pos_ += n;
    return (int)n;
}

long caDVDemux::open() {
    return caAvInputOpen(fmt_, io_, kIoBuffer, this, &caDVDemux::read_packet, "dv");
}

void caDVDemux::close() {
    caAvInputClose(fmt_, io_);
}

long caDVDemux::Push(const uint8_t* data, size_t size, caDVFrame& out) {
    out = caDVFrame();
    av_packet_unref(video_);
    if (!packet_ || !video_) return -1;
    if (!data || size < 80 * 6 || size > kMaxFrameBytes) {
        ++refused_;
        return -1;
    }
    // The previous profile is passed as a hint, and the size must then match the detected profile
    // exactly.
    const AVDVProfile* p = av_dv_frame_profile(profile_, data, (unsigned)size);
    if (!p || (size_t)p->frame_size != size) {  // not DV, cut or oversized
        ++refused_;
        return -1;
    }
    // Also true for the first frame and after a failure or Reset, so formatChanged is set then
    // too.
    if (p != profile_ || !fmt_) {
        // Another system: a new demuxer for it.
        close();
        profile_ = p;
        out.formatChanged = true;
    }
    cur_ = data;
    cur_size_ = size;
    cur_pos_ = 0;
    if (!fmt_ && open() != 0) {
        yTraceNote("caDVDemux::Push() - the dv demuxer refused a %zu-byte frame\n", size);
        profile_ = nullptr;
        ++refused_;
        return -1;
    }
    // The previous Push ran the reader to its end. Unless these marks are cleared, the kept
    // demuxer could go on reporting the end of data.
    io_->eof_reached = 0;
    io_->error = 0;
    audio_.clear();
    int32_t rate = 0;
    // The video packet, then the sound packets stashed from the same frame; the next read finds
    // the reader empty.
    for (int guard = 0; guard < 8; ++guard) {
        if (av_read_frame(fmt_, packet_) < 0) break;
        const AVStream* st = fmt_->streams[packet_->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video_->data) {
            // Moving the reference keeps the video data alive while packet_ is reused for the
            // sound.
            av_packet_move_ref(video_, packet_);
            continue;
        }
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && rate == 0 && packet_->size > 0) {
            // The first audio stream is the first stereo pair.
            bool first = true;
            for (unsigned i = 0; i < fmt_->nb_streams && (int)i < packet_->stream_index; ++i)
                if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) first = false;
            const int channels = st->codecpar->ch_layout.nb_channels;
            if (first && channels > 0 && st->codecpar->sample_rate > 0) {
                // Samples are 16-bit, so 6408 bytes of stereo are 1602 frames.
                const size_t frames = (size_t)packet_->size / (2 * (size_t)channels);
                const size_t n = frames < kMaxAudioFrames ? frames : kMaxAudioFrames;
                const int16_t* s = reinterpret_cast<const int16_t*>(packet_->data);
                audio_.resize(n * 2);
                for (size_t k = 0; k < n; ++k) {
                    audio_[k * 2] = s[k * channels];
                    // Mono is copied to both sides; of more than two channels the first two are
                    // kept.
                    audio_[k * 2 + 1] = s[k * channels + (channels > 1 ? 1 : 0)];
                }
                rate = st->codecpar->sample_rate;
            }
        }
        av_packet_unref(packet_);
    }
    av_packet_unref(packet_);
    // Unread bytes mean the demuxer's frame boundary no longer matches the caller's, and the next
    // frame would be misread.
    if (cur_pos_ != cur_size_ || !video_->data) {
        // The demuxer lost its step: start afresh with the next frame.
        close();
        profile_ = nullptr;
        av_packet_unref(video_);
        ++refused_;
        return -1;
    }
    // A frame without sound leaves rate_ alone. The first rate found does not by itself count as a
    // format change; a later different one does.
    if (rate != 0 && rate != rate_) {
        if (rate_ != 0) out.formatChanged = true;
        rate_ = rate;
    }
    out.video = video_->data;
    out.videoBytes = video_->size;
    out.width = p->width;
    out.height = p->height;
    // The profile's time base is the length of one frame, so it is inverted: 1001/30000 s becomes
    // 30000/1001 frames per second.
    out.fpsNum = p->time_base.den;
    out.fpsDen = p->time_base.num;
    if (rate != 0) {
        out.audio = audio_.data();
        out.audioFrames = (long)(audio_.size() / 2);
        out.rate = rate;
    }
    return 0;
}
