/*
 * Turns an MPEG transport stream, pulled in chunks from a reader callback, into video packets and
 * decoded sound with times in microseconds. Next drives it: av_read_frame fetches bytes through
 * read_packet, video goes out still compressed, and sound passes through decode_audio first. Next
 * answers 1 with a packet, 0 once the reader has ended, and -1 on a failure or after dropping the
 * demuxer. The data it hands out lies in buffers that the following call reuses. The clock at the
 * end stands apart and maps stream times onto the arrival clock.
 */
#include "caHDVDemux.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "caAvInput.h"
#include "yTrace.h"

namespace {

constexpr int kTsIoBuffer = 188 * 64;
constexpr int64_t kProbeBytes = 1 << 20;  // the tables come around every 100 ms or so

// A missing time stays missing instead of being scaled. With a 1/90000 time base, pts 180000
// becomes 2000000.
int64_t to_us(int64_t pts, AVRational time_base) {
    return pts == AV_NOPTS_VALUE ? caHDVPacket::kNoTime : av_rescale_q(pts, time_base, AVRational{1, 1000000});
}

// Clamps before the cast, since converting an out-of-range float to int is undefined: 1.5 scales
// to 49150.5 and is held at 32767.
int16_t from_float(float v) {
    const float s = v * 32767.0f;
    return (int16_t)(s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : (int)s);
}

// Appends the frame's first two channels (one, doubled, for mono) as interleaved 16-bit pairs,
// while out holds fewer than max values.
template <typename T, typename To16>
void append_pair(const AVFrame* f, bool planar, std::vector<int16_t>& out, size_t max, To16 to16) {
    const int channels = f->ch_layout.nb_channels;
    const int right = channels > 1 ? 1 : 0;
    const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
    const T* r = planar ? reinterpret_cast<const T*>(f->extended_data[right]) : l + right;
    // Packed channels share one array, so with four of them sample k=2 is read at values 8 and 9.
    const int step = planar ? 1 : channels;
    for (int k = 0; k < f->nb_samples && out.size() < max; ++k) {
        out.push_back(to16(l[k * step]));
        out.push_back(to16(r[k * step]));
    }
}

// The same for any sample format we take (the format picked once a frame); others add nothing.
void append_stereo16(const AVFrame* f, std::vector<int16_t>& out, size_t max) {
    const auto s16 = [](int16_t v) { return v; };
    // Keeps the high half: 0x12345678 becomes 0x1234.
    const auto s32 = [](int32_t v) { return (int16_t)(v >> 16); };
    switch ((AVSampleFormat)f->format) {
    case AV_SAMPLE_FMT_S16: append_pair<int16_t>(f, false, out, max, s16); break;
    case AV_SAMPLE_FMT_S16P: append_pair<int16_t>(f, true, out, max, s16); break;
    case AV_SAMPLE_FMT_S32: append_pair<int32_t>(f, false, out, max, s32); break;
    case AV_SAMPLE_FMT_S32P: append_pair<int32_t>(f, true, out, max, s32); break;
    case AV_SAMPLE_FMT_FLT: append_pair<float>(f, false, out, max, from_float); break;
    case AV_SAMPLE_FMT_FLTP: append_pair<float>(f, true, out, max, from_float); break;
    default: break;
    }
}

}  // namespace

caHDVDemux::caHDVDemux(Reader reader, void* opaque) : reader_(reader), opaque_(opaque) {
    packet_ = av_packet_alloc();
    audio_frame_ = av_frame_alloc();
    // Matches the cap decode_audio passes on, so filling audio_ needs no reallocation.
    audio_.reserve(kMaxAudioFrames * 2);
}

caHDVDemux::~caHDVDemux() {
    close();
    av_packet_free(&packet_);
    av_frame_free(&audio_frame_);
}

// Also clears what close leaves alone: the end mark, the known rate and the unread rest of the
// last chunk.
void caHDVDemux::Reset() {
    close();
    rate_ = 0;
    ended_ = false;
    cur_ = nullptr;
    cur_size_ = cur_pos_ = 0;
}

// Pulls from the reader until the demuxer's buffer has something; the end of the stream is the
// only end. Garbage read for too long ends this demuxer (Next makes a new one).
int caHDVDemux::read_packet(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<caHDVDemux*>(opaque);
    // EOF makes av_read_frame return, so that Next can see the overrun and drop the demuxer.
    if (self->ended_ || self->idle_bytes_ > kMaxIdleBytes) return AVERROR_EOF;
    // A null or empty chunk is not an end; the reader is simply asked again, so any waiting is up
    // to the reader.
    while (self->cur_pos_ == self->cur_size_) {
        const uint8_t* data = nullptr;
        size_t n = 0;
        if (self->reader_(self->opaque_, &data, &n) < 0) {
            self->ended_ = true;
            self->cur_ = nullptr;
            self->cur_size_ = self->cur_pos_ = 0;
            return AVERROR_EOF;
        }
        self->cur_ = data;
        self->cur_size_ = data ? n : 0;
        self->cur_pos_ = 0;
    }
    const size_t left = self->cur_size_ - self->cur_pos_;
    // A chunk may outlast one call: with size 12032, a 20000-byte chunk goes out as 12032 and then
    // 7968.
    const size_t n = (size_t)size < left ? (size_t)size : left;
    std::memcpy(buf, self->cur_ + self->cur_pos_, n);
    self->cur_pos_ += n;
    self->idle_bytes_ += n;
    return (int)n;
}

long caHDVDemux::open() {
    idle_bytes_ = 0;
    if (caAvInputOpen(fmt_, io_, kTsIoBuffer, this, &caHDVDemux::read_packet, "mpegts", kProbeBytes) != 0) {
        close();
        return -1;
    }
    return 0;
}

// Leaves cur_ and its position alone, so a fresh demuxer goes on with the rest of the chunk at
// hand.
void caHDVDemux::close() {
    caAvInputClose(fmt_, io_);
    avcodec_free_context(&audio_ctx_);
    audio_codec_ = 0;
    video_index_ = audio_index_ = -1;
    idle_bytes_ = 0;
}

long caHDVDemux::Next(caHDVPacket& out) {
    out = caHDVPacket();
    if (!packet_ || !audio_frame_) return -1;
    av_packet_unref(packet_);  // the video packet handed on last time
    for (;;) {
        if (ended_) return 0;
        if (!fmt_ && open() != 0) {
            // Opening probes through read_packet, so the stream can end in there; that counts as
            // an end, not a failure.
            if (ended_) return 0;
            yTraceNote("caHDVDemux::Next() - the mpegts demuxer could not be made\n");
            return -1;
        }
        const int r = av_read_frame(fmt_, packet_);
        if (idle_bytes_ > kMaxIdleBytes && !ended_) {
            // Nothing but garbage for a long while: a fresh demuxer, so nothing piles up.
            av_packet_unref(packet_);
            yTraceNote("caHDVDemux::Next() - %zu bytes without a picture or sound; starting afresh\n", idle_bytes_);
            close();
            ++restarts_;
            return -1;
        }
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) {
            if (ended_) return 0;
            close();
            ++restarts_;
            return -1;
        }
        const int index = packet_->stream_index;
        const AVStream* st = fmt_->streams[index];
        const AVMediaType type = st->codecpar->codec_type;
        // The first video stream to deliver data is kept until close, and packets of other video
        // streams are dropped.
        if (type == AVMEDIA_TYPE_VIDEO && (video_index_ < 0 || video_index_ == index) && packet_->size > 0) {
            video_index_ = index;
            idle_bytes_ = 0;
            out.isVideo = true;
            // Points into packet_, which is therefore not released until the next call.
            out.video = packet_->data;
            out.videoBytes = packet_->size;
            out.time = to_us(packet_->pts, st->time_base);
            return 1;
        }
        if (type == AVMEDIA_TYPE_AUDIO && (audio_index_ < 0 || audio_index_ == index) && packet_->size > 0) {
            audio_index_ = index;
            out.time = to_us(packet_->pts, st->time_base);
            const long got = decode_audio(out);
            av_packet_unref(packet_);
            if (got > 0) {
                idle_bytes_ = 0;
                return 1;
            }
            // Clears the time set above, so nothing of a soundless packet reaches the caller.
            out = caHDVPacket();
            continue;
        }
        av_packet_unref(packet_);
    }
}

// The packet's sound as 16-bit stereo (the first pair; mono doubled).
long caHDVDemux::decode_audio(caHDVPacket& out) {
    const AVCodecParameters* par = fmt_->streams[audio_index_]->codecpar;
    // A refused codec leaves audio_ctx_ null, so the next sound packet tries again.
    if (!audio_ctx_ || audio_codec_ != (int)par->codec_id) {
        avcodec_free_context(&audio_ctx_);
        audio_codec_ = (int)par->codec_id;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return 0;
        audio_ctx_ = avcodec_alloc_context3(codec);
        if (!audio_ctx_ || avcodec_parameters_to_context(audio_ctx_, par) < 0 || avcodec_open2(audio_ctx_, codec, nullptr) < 0) {
            yTraceNote("caHDVDemux - the %s decoder refused the stream's sound\n", codec->name);
            avcodec_free_context(&audio_ctx_);
            return 0;
        }
    }
    if (avcodec_send_packet(audio_ctx_, packet_) < 0) return 0;
    audio_.clear();
    int32_t rate = 0;
    while (avcodec_receive_frame(audio_ctx_, audio_frame_) == 0) {
        const AVFrame* f = audio_frame_;
        const int channels = f->ch_layout.nb_channels;
        // One buffer carries one rate: the first usable frame sets it, and frames at another rate
        // are left out.
        if (channels > 0 && f->sample_rate > 0 && (rate == 0 || rate == f->sample_rate)) {
            rate = f->sample_rate;
            append_stereo16(f, audio_, kMaxAudioFrames * 2);
        }
        av_frame_unref(audio_frame_);
    }
    if (audio_.empty()) return 0;
    out.audio = audio_.data();
    out.audioFrames = (long)(audio_.size() / 2);
    out.rate = rate;
    // rate_ outlives close, so a restart at the same rate reports no change.
    out.formatChanged = rate != rate_;
    rate_ = rate;
    return 1;
}

// Adds an offset that puts stream times near their arrival. If the first video time 5000000
// arrives at 8000000, the offset is 3000000, and audio at 5040000 takes the same offset and maps
// to 8040000, keeping the two in step. If video then restarts at 100000 when now is 9000000, the
// old offset gives 3100000, too far off, so the offset becomes 8900000.
int64_t caTSClock::Map(int stream, int64_t time_us, int64_t now_us, bool* jumped) {
    if (jumped) *jumped = false;
    // Without a stamp the arrival time stands in, and the stream's offset and last time stay as
    // they were.
    if (time_us == kNone) return now_us;
    stream = stream ? 1 : 0;
    constexpr int64_t kFar = 1500000;  // away from the arrival clock
    constexpr int64_t kBack = 100000;  // backwards
    const int64_t last = last_[stream];
    auto fits = [&](int64_t offset) {
        const int64_t m = time_us + offset;
        return m - now_us <= kFar && now_us - m <= kFar && (last == kNone || m >= last - kBack);
    };
    int64_t& own = stream_offset_[stream];
    if (own == kNone || !fits(own)) {
        // When the other stream has already moved to a new offset, this one joins it rather than
        // making its own.
        if (offset_ != kNone && fits(offset_)) {
            own = offset_;
        } else {
            offset_ = now_us - time_us;
            own = offset_;
        }
        // A stream's first mapped time is no jump.
        if (jumped && last != kNone) *jumped = true;
    }
    last_[stream] = time_us + own;
    return last_[stream];
}

void caTSClock::Reset() {
    offset_ = kNone;
    stream_offset_[0] = stream_offset_[1] = kNone;
    last_[0] = last_[1] = kNone;
}
