/*
 * Reads movies through FFmpeg and hands out BGRA pictures or 16-bit interleaved audio. Opening a
 * movie probes the input once and records a format for each usable track; a read stream then opens
 * its own container and decoder over the same shared input. Seeking only notes a target, and the
 * next read does the work: video goes through locate, decode_next and convert, audio through
 * audio_seek, fill_fifo and the resampler. Times count from the track's first timestamp, in ticks
 * of the stream's timescale. Result codes are shared throughout: 0 for success, -12 for the end of
 * the track, -14 for an interrupted read, -22 for bad arguments.
 */
#include "QTReadMovie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "yString.h"
#include "yTrace.h"

namespace {

// Consecutive packets a decoder may refuse before the stream counts as broken.
constexpr int kMaxBadPackets = 200;
// A read this far (in seconds) ahead of the decoded frame decodes forward instead of seeking.
constexpr int kForwardSeconds = 2;
// Frames dropped after a seek while waiting for a key frame, before any frame is taken.
constexpr int kMaxFramesBeforeKey = 300;

// Frame rates a video track may have.
constexpr int kQTMinFrameSeconds = 60;
constexpr int kQTMaxFPS = 1000;

// FFmpeg writes an unknown rational as 0/1 or 0/0, and both fail here, so a value that passes can
// be divided by.
bool valid_rational(AVRational r) { return r.num > 0 && r.den > 0; }

// Clockwise degrees (0, 90, 180, 270) that put the stored picture upright.
int stream_rotation(const AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    // FFmpeg reports the angle counterclockwise, hence the minus sign. A matrix that cannot be
    // inverted gives NaN, which must be caught before lround.
    double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(degrees)) return 0;
    long quarter = std::lround(degrees / 90.0);
    // C++ keeps the sign in %, so 4 is added before the second one: -90 degrees gives quarter -1,
    // then 3, then 270.
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// A time base of 1/600 keeps its own 600 ticks, so its times stay exact. One such as 1001/30000
// has no whole number of ticks a second and is read in millionths instead.
int64_t read_timescale(AVRational tb) { return tb.num == 1 ? tb.den : 1'000'000; }

// The upper limit turns away a bare time base resolution posing as a rate, such as 90000/1.
bool plausible_rate(AVRational rate) {
    return valid_rational(rate) && av_cmp_q(rate, AVRational{kQTMaxFPS, 1}) <= 0;
}

// The frame rate of a video stream. When FFmpeg knows none (a recording without its trailer gives
// only the time base's resolution), the shortest step between the first frames' times decides.
// Reads packets: the caller seeks before reading frames.
AVRational frame_rate(AVFormatContext* format, const AVStream* stream) {
    if (plausible_rate(stream->avg_frame_rate)) return stream->avg_frame_rate;
    if (plausible_rate(stream->r_frame_rate)) return stream->r_frame_rate;
    std::vector<int64_t> times;
    AVPacket* packet = av_packet_alloc();
    // Both limits bound the probe: 200 packets of whatever stream, or 32 times of this one, so a
    // track with sparse packets cannot make it read the whole input.
    for (int read = 0; packet && read < 200 && times.size() < 32; ++read) {
        if (av_read_frame(format, packet) < 0) break;
        if (packet->stream_index == stream->index && packet->pts != AV_NOPTS_VALUE) times.push_back(packet->pts);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Packets arrive in decoding order, and reordered frames make their display times jump back
    // and forth, so neighbours mean something only after sorting.
    std::sort(times.begin(), times.end());
    int64_t step = 0;
    // Equal times are passed over, since a step of 0 would give no rate. Times 0, 3000, 6000, 6000
    // give a step of 3000.
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1] && (step == 0 || times[i] - times[i - 1] < step)) step = times[i] - times[i - 1];
    // The bound keeps numerator times step within 32 bits, the limit av_reduce is given below.
    if (step > 0 && step <= INT32_MAX / std::max(1, stream->time_base.num)) {
        AVRational rate;
        // The rate is one over the step in seconds: a step of 3000 at a time base of 1/90000 is
        // 90000/3000, reduced to 30/1.
        av_reduce(&rate.num, &rate.den, stream->time_base.den, int64_t(stream->time_base.num) * step, INT32_MAX);
        if (valid_rational(rate)) return rate;
    }
    // With nothing measured, a valid but implausible rate is still returned, so that OpenInput can
    // refuse the track and name the rate.
    if (valid_rational(stream->avg_frame_rate)) return stream->avg_frame_rate;
    if (valid_rational(stream->r_frame_rate)) return stream->r_frame_rate;
    return AVRational{25, 1};
}

}  // namespace

// ---- QTReadMovie ----

long QTReadMovie::Open(const char* path, foMovie** out, std::string* why) {
    if (!out) return -22;
    *out = nullptr;
    std::shared_ptr<QTInput> input;
    if (QTInput::OpenFile(path, input, why) != 0) return -1;
    long result = OpenInput(input, out, why);
    // Only these two results lead to a second try; other codes go straight back to the caller.
    if (result == -1 || result == -2) {
        // A recording cut inside a fragment: FFmpeg refuses the torn box, so read up to it.
        std::shared_ptr<QTInput> whole = input->CutAt(input->WholeBoxesEnd());
        // The second try gets no text pointer, so if it fails too, the caller keeps the reason and
        // the code of the first.
        if (whole && OpenInput(whole, out) == 0) return 0;
    }
    return result;
}

// Builds the track list from a container that serves only this probe. The movie keeps the input
// itself, from which read streams later open containers of their own. On failure out stays null.
long QTReadMovie::OpenInput(std::shared_ptr<QTInput> input, foMovie** out, std::string* why) {
    if (!out) return -22;
    *out = nullptr;
    QTContainer container;
    long result = container.Open(input, why);
    if (result != 0) return result;
    // Each refusal after the movie object exists must pass through here, or the half-built movie
    // would leak.
    auto refuse = [why](QTReadMovie* movie, long code, const std::string& text) {
        if (why) *why = text;
        movie->Release();
        return code;
    };
    AVFormatContext* format = container.Format();
    QTReadMovie* movie = new QTReadMovie();
    movie->input_ = input;
    int32_t videos = 0, audios = 0, stills = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // An attached picture, such as cover art, is reported by FFmpeg as a video stream. It is
        // counted but never becomes a track.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            ++stills;
            continue;
        }
        // Checked before the time base is used for rescaling, which would otherwise divide by
        // zero.
        if (!valid_rational(stream->time_base))
            return refuse(movie, -2, "track " + std::to_string(i + 1) + " has no valid time scale");
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        foMediaRecord track;
        AVRational tb = stream->time_base;
        // A track without its own length borrows the container's, converted from FFmpeg's
        // microseconds to the track's time base. If neither is known the length is 0.
        int64_t duration = stream->duration;
        if (duration == AV_NOPTS_VALUE || duration <= 0)
            duration = format->duration > 0 ? av_rescale_q(format->duration, AV_TIME_BASE_Q, tb) : 0;
        track.SetCodecName(avcodec_get_name(par->codec_id));
        track.SetCompressed(true);
        track.SetEnabled(true);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A video track without a decoder refuses the whole movie, while an audio track
            // without one is merely left out further down.
            if (!decoder)
                return refuse(movie, kQTNoVideoCodec,
                              std::string("no decoder here reads its ") + avcodec_get_name(par->codec_id) + " video");
            if (par->width <= 0 || par->height <= 0) continue;
            // A broken time scale shows as an absurd rate (FFmpeg turns a zero scale into one a second).
            const AVRational fps = frame_rate(format, stream);
            // The limits are compared as fractions, so exactly 1/60 and exactly 1000 frames a
            // second still pass. The probe may have moved the read position, which does not matter
            // because no frame is decoded from this container.
            if (av_cmp_q(fps, AVRational{1, kQTMinFrameSeconds}) < 0 || av_cmp_q(fps, AVRational{kQTMaxFPS, 1}) > 0) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "track %u's time scale gives %g frames a second, outside one a minute to %d (a time "
                              "scale of 0?)",
                              i + 1, av_q2d(fps), kQTMaxFPS);
                return refuse(movie, -2, text);
            }
            int rotation = stream_rotation(stream);
            // A quarter turn swaps the sides: 1920x1080 stored with a rotation of 90 is announced
            // as 1080x1920.
            bool turned = rotation == 90 || rotation == 270;
            int width = turned ? par->height : par->width;
            int height = turned ? par->width : par->height;
            // The descriptor is null when the pixel format is unknown, and the track then counts
            // as having no alpha.
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
            bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
            int64_t timescale = read_timescale(tb);
            track.SetType(kfoVideo);
            track.SetWidth(width);
            track.SetHeight(height);
            track.SetColourSpace(alpha ? 'rgba' : 'rgb ');
            track.SetBytesPerRowBasedOnFormat();
            track.SetFPS(static_cast<float>(av_q2d(fps)));
            track.SetTimescale(timescale);
            track.SetDuration(static_cast<uint64_t>(av_rescale_q(duration, tb, AVRational{1, int(timescale)})));
            track.SetIsSequence(true);
            // The container's pixel aspect wins over the codec's when it is set.
            AVRational sar = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
            if (valid_rational(sar) && sar.num != sar.den) {
                // The stored width is stretched by the pixel aspect; turned pictures stretch their height.
                long shown_w = turned ? width : std::lround(width * av_q2d(sar));
                long shown_h = turned ? std::lround(height * av_q2d(sar)) : height;
                track.SetDisplayRect(yRect(shown_w, shown_h));
            }
            ++videos;
        } else {
            if (!decoder || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) continue;
            track.SetType(kfoAudio);
            track.SetSampleRate(par->sample_rate);
            // Eight is also the most channels CanOutputFormat accepts.
            track.SetChannels(std::min(par->ch_layout.nb_channels, 8));
            track.SetBitsPerSample(16);
            // One tick is one sample frame, so audio times and sample numbers are the same thing.
            track.SetTimescale(par->sample_rate);
            track.SetDuration(static_cast<uint64_t>(av_rescale_q(duration, tb, AVRational{1, par->sample_rate})));
            ++audios;
        }
        // The FFmpeg stream index is kept because skipped streams shift the numbering: if stream 0
        // is a data track, the video in stream 1 becomes track 0.
        movie->tracks_.push_back(Track{static_cast<int>(i), track});
    }
    if (movie->tracks_.empty()) return refuse(movie, -1, "it holds no video or audio track this plug-in reads");
    movie->info_.SetInt32('mvid', videos);
    movie->info_.SetInt32('maut', audios);
    movie->info_.SetInt32('mvit', stills);
    movie->info_.SetInt64('tmsc', 1'000'000);
    // FFmpeg gives this duration in millionths of a second, which matches the scale stored just
    // above.
    movie->info_.SetUInt64('dura', format->duration > 0 ? static_cast<uint64_t>(format->duration) : 0);
    *out = movie;
    return 0;
}

// The index counts the movie's own tracks, not FFmpeg's streams. Each stream returned has its own
// demuxer and decoder state, so reading one track does not move another.
long QTReadMovie::CreateReadStream(long track_index, foStream** out) {
    if (!out) return -22;
    *out = nullptr;
    if (track_index < 0 || track_index >= TrackCount()) return -1;
    const Track& track = tracks_[static_cast<size_t>(track_index)];
    QTReadStream* stream = nullptr;
    long result = QTReadStream::Create(input_, track.stream_index, track.format, &stream);
    if (result != 0) return result;
    *out = stream;
    return 0;
}

long QTReadMovie::TrackFormat(long track_index, foMediaRecord& out) {
    if (track_index < 0 || track_index >= TrackCount()) return -1;
    out = tracks_[static_cast<size_t>(track_index)].format;
    return 0;
}

bool QTReadMovie::GetInfoRecord(yRecord& out) {
    out.Copy(info_, true, true);
    return true;
}

bool QTReadMovie::ExtensionAt(long index, yString& out) {
    // One extension is offered, so a caller counting up from 0 gets false at 1.
    if (index != 0) return false;
    out = "mov";
    return true;
}

// ---- QTReadStream ----

long QTReadStream::Create(std::shared_ptr<QTInput> input, int stream_index, const foMediaRecord& track,
                          QTReadStream** out) {
    QTReadStream* stream = new QTReadStream();
    long result = stream->open(std::move(input), stream_index, track);
    if (result != 0) {
        // open may have stopped at any step, so the destructor has to cope with a partly built
        // stream. The out pointer is left untouched on failure.
        stream->Release();
        return result;
    }
    *out = stream;
    return 0;
}

QTReadStream::~QTReadStream() {
    // FFmpeg's free calls accept null pointers, which matters when open returned before everything
    // was allocated.
    av_frame_free(&current_);
    av_frame_free(&ahead_);
    av_frame_free(&scratch_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    sws_freeContext(sws_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
}

long QTReadStream::open_container(std::shared_ptr<QTInput> input) {
    // Shared by the first open and by restart_container, so the discard settings below are applied
    // again to a fresh container. stream_index_ must be set beforehand.
    long result = container_.Open(std::move(input));
    if (result != 0) return result;
    AVFormatContext* format = container_.Format();
    if (stream_index_ < 0 || static_cast<unsigned>(stream_index_) >= format->nb_streams) return -1;
    // Tells the demuxer to skip the other tracks' packets. decode_next still checks the index,
    // because not every demuxer heeds this.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream_index_) format->streams[i]->discard = AVDISCARD_ALL;
    return 0;
}

// Must follow every jump in the container. Flushing lets a drained decoder take packets again, and
// clearing the flags keeps frames from the old position from being delivered.
void QTReadStream::restart_decoding() {
    avcodec_flush_buffers(codec_);
    draining_ = false;
    eof_ = false;
    have_current_ = false;
    have_ahead_ = false;
}

long QTReadStream::open(std::shared_ptr<QTInput> input, int stream_index, const foMediaRecord& track) {
    stream_index_ = stream_index;
    long result = open_container(std::move(input));
    if (result != 0) return result;
    AVStream* stream = container_.Format()->streams[stream_index];
    track_ = track;
    output_ = track;
    is_video_ = track.Type() == kfoVideo;
    if (!valid_rational(stream->time_base)) return -2;
    tb_num_ = stream->time_base.num;
    tb_den_ = stream->time_base.den;
    // Subtracted from each timestamp so the track starts at 0: with a start of 1200, a frame
    // stamped 1260 is at 60.
    start_pts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return is_video_ ? kQTNoVideoCodec : -1;
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    current_ = av_frame_alloc();
    ahead_ = av_frame_alloc();
    scratch_ = av_frame_alloc();
    if (!codec_ || !packet_ || !current_ || !ahead_ || !scratch_) return -1;
    if (avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return -1;
    // Gives the decoder the unit of the packet timestamps it is fed.
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = QTCodecThreads();
    codec_->max_pixels = kQTMaxPixels;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) return is_video_ ? kQTNoVideoCodec : -1;
    if (is_video_) {
        timescale_ = read_timescale(stream->time_base);
        AVRational fps = frame_rate(container_.Format(), stream);
        fps_num_ = fps.num;
        fps_den_ = fps.den;
        // Rounded to whole ticks: 600 ticks at 30000/1001 frames a second is 20.02, so 20. The
        // floor of 1 covers rates faster than the timescale.
        frame_duration_ = std::max<int64_t>(1, av_rescale_rnd(timescale_, fps.den, fps.num, AV_ROUND_NEAR_INF));
        rotation_ = stream_rotation(stream);
    } else {
        out_rate_ = track.SampleRate();
        out_channels_ = track.Channels();
        timescale_ = out_rate_;
        // One second is just the starting size; the fifo grows when more is written.
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, out_channels_, out_rate_);
        if (!fifo_) return -1;
        output_.SetBitsPerSample(16);
    }
    // The first read thus seeks to the start, which also undoes the packets frame_rate may have
    // consumed above.
    seek_pending_ = true;
    seek_target_ = 0;
    return 0;
}

int64_t QTReadStream::Timescale() { return timescale_; }

int64_t QTReadStream::Duration() {
    if (is_video_) return static_cast<int64_t>(track_.Duration());
    // The track's length counts samples at its own rate: 96000 at 48000 Hz becomes 88200 when the
    // output is 44100 Hz.
    return av_rescale(static_cast<int64_t>(track_.Duration()), out_rate_, std::max(1, track_.SampleRate()));
}

// current_time_ is the start of what was last read, so a seek shows here only after the next read.
int64_t QTReadStream::CurrentSample() { return SampleForTime(current_time_); }

int64_t QTReadStream::SampleForTime(int64_t time) {
    if (!is_video_) return time;
    if (time <= 0) return 0;
    // Frames start at multiples of the frame duration; a time inside a frame belongs to it.
    return av_rescale_rnd(time, fps_num_, fps_den_ * timescale_, AV_ROUND_DOWN);
}

long QTReadStream::GetNextSampleTime(int64_t time, int64_t* out) {
    if (!out) return -22;
    if (!is_video_) {
        *out = time + 1;
        return 0;
    }
    int64_t next = SampleForTime(time) + 1;
    *out = av_rescale_rnd(next, fps_den_ * timescale_, fps_num_, AV_ROUND_UP);
    return 0;
}

// A field left at 0 means the track's own value, so an empty format is checked as the track's own
// format.
long QTReadStream::CanOutputFormat(const foMediaRecord& format, bool exact) {
    if (is_video_) {
        int32_t w = format.Width() ? format.Width() : track_.Width();
        int32_t h = format.Height() ? format.Height() : track_.Height();
        if (w < 1 || h < 1 || w > kQTMaxDimension || h > kQTMaxDimension) return -22;
        int32_t colour = format.ColourSpace();
        if (colour != 0 && colour != 'rgb ' && colour != 'rgba') return -22;
        int32_t bpr = format.BytesPerRow();
        // Pictures are written with four bytes a pixel, so a shorter row would overlap the next;
        // longer rows are allowed as padding.
        if (bpr != 0 && bpr < w * 4) return -22;
        return 0;
    }
    int32_t rate = format.SampleRate() ? format.SampleRate() : track_.SampleRate();
    int32_t channels = format.Channels() ? format.Channels() : track_.Channels();
    if (rate < 1000 || rate > 384000 || channels < 1 || channels > 8) return -22;
    int32_t bits = format.BitsPerSample();
    if (bits != 0 && bits != 16) return -22;
    return 0;
}

long QTReadStream::SetFormat(const foMediaRecord& format) {
    long result = CanOutputFormat(format, true);
    if (result != 0) return result;
    if (is_video_) {
        // Starts from the track's format each time, so nothing from an earlier SetFormat lingers.
        // No seek is needed for video, since convert reads the output format at each picture.
        output_ = track_;
        output_.SetWidth(format.Width() ? format.Width() : track_.Width());
        output_.SetHeight(format.Height() ? format.Height() : track_.Height());
        if (format.ColourSpace()) output_.SetColourSpace(format.ColourSpace());
        if (format.BytesPerRow())
            output_.SetBytesPerRow(format.BytesPerRow());
        else
            output_.SetBytesPerRowBasedOnFormat();
        return 0;
    }
    int32_t rate = format.SampleRate() ? format.SampleRate() : track_.SampleRate();
    int32_t channels = format.Channels() ? format.Channels() : track_.Channels();
    // Samples already in the fifo and the resampler have the old rate or channel count, so both
    // are dropped and the position is decoded again. The resampler is rebuilt at the next decoded
    // frame.
    if (rate != out_rate_ || channels != out_channels_) {
        // Computed while out_rate_ still holds the old rate: 48000 at 48000 Hz becomes 44100 at
        // 44100 Hz.
        int64_t position = av_rescale(current_time_, rate, out_rate_);
        out_rate_ = rate;
        out_channels_ = channels;
        timescale_ = rate;
        if (fifo_) av_audio_fifo_free(fifo_);
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, out_channels_, out_rate_);
        if (!fifo_) return -1;
        swr_free(&swr_);
        seek_pending_ = true;
        seek_target_ = position;
    }
    output_ = track_;
    output_.SetSampleRate(rate);
    output_.SetChannels(channels);
    output_.SetBitsPerSample(16);
    output_.SetTimescale(rate);
    return 0;
}

// Always succeeds; a seek that fails is reported by the next ReadSample. Of several seeks in a row
// only the last is carried out.
long QTReadStream::SeekToTime(int64_t time) {
    seek_pending_ = true;
    seek_target_ = std::max<int64_t>(0, time);
    return 0;
}

// Gives a frame's time from the track's start in the wanted scale. The decoder's best guess comes
// first, then the plain timestamp, and a frame with neither counts as time 0.
int64_t QTReadStream::relative(const AVFrame* frame, int64_t scale) const {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) return 0;
    int64_t stream_time = pts - start_pts_;
    // The common case of equal units skips the rescaling.
    if (tb_num_ == 1 && tb_den_ == scale) return stream_time;
    return av_rescale_q(stream_time, AVRational{int(tb_num_), int(tb_den_)}, AVRational{1, int(scale)});
}

// Asks the decoder for a frame first and feeds it a packet only when it wants more input, so
// packets are not pushed into a full decoder. One packet may yield no frame or several, which is
// why this loops.
long QTReadStream::decode_next(AVFrame* out) {
    AVFormatContext* format = container_.Format();
    int bad = 0;
    for (;;) {
        int result = avcodec_receive_frame(codec_, out);
        if (result == 0) {
            ++decoded_;
            return 0;
        }
        if (result == AVERROR_EOF) {
            eof_ = true;
            return -12;
        }
        if (result != AVERROR(EAGAIN)) {
            if (++bad > kMaxBadPackets) return -1;
            continue;
        }
        // Nothing more can be fed once draining has begun, so a decoder still asking for input has
        // reached its end.
        if (draining_) {
            eof_ = true;
            return -12;
        }
        result = av_read_frame(format, packet_);
        if (result < 0) {
            // FFmpeg gives this code when an interrupt stops the read. It is not the end of the
            // file, so the decoder is not drained.
            if (result == AVERROR_EXIT) return -14;
            // The end, or a file cut short: give what the decoder still holds.
            draining_ = true;
            // A null packet switches the decoder to draining: it gives out the frames it held back
            // for reordering and then reports the end.
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index != stream_index_) {
            av_packet_unref(packet_);
            continue;
        }
        result = avcodec_send_packet(codec_, packet_);
        // The decoder holds its own reference to the data, so the packet can be reused at once.
        av_packet_unref(packet_);
        if (result < 0 && result != AVERROR(EAGAIN)) {
            if (++bad > kMaxBadPackets) return -1;
        } else {
            // An accepted packet clears the count, so scattered damage in a long recording does
            // not add up to a failure.
            bad = 0;
        }
    }
}

long QTReadStream::seek_container(int64_t time) {
    AVFormatContext* format = container_.Format();
    int64_t ts = start_pts_;
    if (time > 0) ts += av_rescale_q(time, AVRational{1, int(timescale_)}, AVRational{int(tb_num_), int(tb_den_)});
    // The upper bound equals the target, asking for a point at or before it. If that fails the
    // older seek call is tried, and then a jump to the first byte, from which the caller decodes
    // forward.
    int result = avformat_seek_file(format, stream_index_, INT64_MIN, ts, ts, 0);
    if (result < 0) result = av_seek_frame(format, stream_index_, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = avformat_seek_file(format, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    if (result < 0) return result == AVERROR_EXIT ? -14 : -1;
    restart_decoding();
    return 0;
}

long QTReadStream::restart_container() {
    // The container is opened again: a clean start whatever its demuxer makes of seeks.
    std::shared_ptr<QTInput> input = container_.input_;
    container_.Close();
    long result = open_container(input);
    if (result != 0) return result;
    container_.Arm(kQTStepDeadlineMicros);
    restart_decoding();
    return 0;
}

// Leaves in current_ the last frame at or before the time, and in ahead_ the one after it if there
// is one. A time past the end therefore gives the last frame, not an error.
long QTReadStream::locate(int64_t time) {
    bool forward = have_current_ && time >= relative(current_, timescale_) &&
                   time - relative(current_, timescale_) <= kForwardSeconds * timescale_;
    if (!forward) {
        // Seek to a key frame before the time; when the demuxer lands after it, back off further,
        // and in the end start again from the first byte.
        int64_t back = 0;
        // The distance backed off grows as 0, 1, 4 and 16 seconds. For a time of 10 seconds the
        // targets are 10, 9, 6 and 0, and then the container is reopened.
        for (int attempt = 0;; ++attempt) {
            const bool restart = attempt == 4;
            int64_t target = restart ? 0 : std::max<int64_t>(0, time - back);
            long result = restart ? restart_container() : seek_container(target);
            if (result != 0) return result;
            // Frames before the first key frame after a seek are not whole pictures.
            long decode = 0;
            for (int dropped = 0;; ++dropped) {
                decode = decode_next(current_);
                if (decode != 0 || current_->key_frame || dropped >= kMaxFramesBeforeKey) break;
            }
            // Before the restart a failed decode just means backing off further, for example when
            // the seek landed at the very end. After it there is nothing left to try.
            if (decode != 0 && restart) return decode;
            if (decode == 0) {
                have_current_ = true;
                // After a restart the first frame is taken even if it is later than the time,
                // because no earlier one can be had.
                if (relative(current_, timescale_) <= time || restart) break;
            }
            if (target == 0) attempt = 3;  // the start itself landed late: restart next
            back = back == 0 ? timescale_ : back * 4;
        }
    }
    for (;;) {
        if (!have_ahead_) {
            long result = decode_next(ahead_);
            if (result == -12) break;  // the current frame is the last
            if (result != 0) return result;
            have_ahead_ = true;
        }
        // For a time of 30 with frames at 0, 20 and 40, frame 20 moves into current_ and frame 40
        // stays in ahead_ for the next read.
        if (relative(ahead_, timescale_) > time) break;
        // Swapping the pointers avoids copying pictures; the older frame is overwritten by the
        // next decode.
        std::swap(current_, ahead_);
        have_ahead_ = false;
    }
    // If convert then refuses the buffer, this stays false and the next read offers the same frame
    // again instead of moving on.
    current_given_ = false;
    return 0;
}

// Scales and converts in the stored orientation, then turns the result into the caller's buffer.
// Without rotation the scaler writes straight to the buffer, with the caller's row length.
long QTReadStream::convert(const AVFrame* frame, uint8_t* out, unsigned long capacity, unsigned long* out_size) {
    const int width = output_.Width(), height = output_.Height();
    const int bpr = output_.BytesPerRow();
    const unsigned long needed = static_cast<unsigned long>(bpr) * static_cast<unsigned long>(height);
    if (capacity < needed) return -22;
    if (frame->width <= 0 || frame->height <= 0) return -1;
    const bool turned = rotation_ == 90 || rotation_ == 270;
    // The scaler's target has its sides swapped for a quarter turn: an output of 1080x1920 is
    // first scaled to 1920x1080.
    const int upright_w = turned ? height : width, upright_h = turned ? width : height;
    SwsContext* previous = sws_;
    // Returns the same context while sizes and formats stay the same, and a new one when the
    // picture changes in mid-stream.
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                upright_w, upright_h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return -1;
    // Packs the colour space and the range flag into one number, so a change in either is noticed.
    // A new context needs its colours set even if this number is unchanged.
    const int colour = frame->colorspace * 2 + (frame->color_range == AVCOL_RANGE_JPEG);
    if (sws_ != previous || colour != sws_colour_) {
        // Only when the picture's colour description changes: the tables are rebuilt by this call.
        const int* coefficients =
            sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        // The output is full range. Brightness 0 and 1 << 16 for contrast and saturation, which is
        // 1.0 in 16.16 fixed point, leave the picture as it is.
        sws_setColorspaceDetails(sws_, coefficients, frame->color_range == AVCOL_RANGE_JPEG, coefficients, 1, 0,
                                 1 << 16, 1 << 16);
        sws_colour_ = colour;
    }
    uint8_t* target = out;
    int target_stride = bpr;
    if (rotation_ != 0) {
        rotate_buffer_.resize(static_cast<size_t>(upright_w) * upright_h * 4);
        target = rotate_buffer_.data();
        target_stride = upright_w * 4;
    }
    uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
    int strides[4] = {target_stride, 0, 0, 0};
    if (sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides) != upright_h) return -1;
    if (rotation_ != 0) {
        const auto* src = reinterpret_cast<const uint32_t*>(rotate_buffer_.data());
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * bpr);
            for (int x = 0; x < width; ++x) {
                int sx, sy;  // the stored pixel shown at (x, y)
                // Clockwise by a quarter: the output's top left pixel, x = 0 and y = 0, comes from
                // the bottom left of the stored picture.
                if (rotation_ == 90) {
                    sx = y;
                    sy = upright_h - 1 - x;
                } else if (rotation_ == 180) {
                    sx = upright_w - 1 - x;
                    sy = upright_h - 1 - y;
                } else {
                    // The opposite quarter turn: the output's top left pixel comes from the top
                    // right of the stored picture.
                    sx = upright_w - 1 - y;
                    sy = x;
                }
                row[x] = src[static_cast<size_t>(sy) * upright_w + sx];
            }
        }
    }
    *out_size = needed;
    return 0;
}

// After this call swr_ is either ready for use or null, and fill_fifo relies on that to know when
// to build it.
long QTReadStream::reset_resampler() {
    swr_free(&swr_);
    AVChannelLayout in_layout;
    // Some tracks give a channel count without saying which speaker each one is; the usual layout
    // for that count is assumed.
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec_->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in_layout, std::max(1, codec_->ch_layout.nb_channels));
    else if (av_channel_layout_copy(&in_layout, &codec_->ch_layout) < 0)
        return -1;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, out_channels_);
    int result = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, out_rate_, &in_layout,
                                     codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (result < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return -1;
    }
    return 0;
}

// Decodes and resamples until the fifo holds wanted sample frames or the track ends.
long QTReadStream::fill_fifo(int wanted) {
    // Ending short is not an error: 0 comes back with fewer samples in the fifo, and callers look
    // at its size.
    while (av_audio_fifo_size(fifo_) < wanted && !eof_) {
        long result = decode_next(scratch_);
        uint8_t* staging = nullptr;
        if (result == -12) {
            if (!swr_) break;
            // The resampler holds back a few samples for its filter. Converting with no input
            // pushes them out, so the track's tail is not lost.
            int pending = swr_get_out_samples(swr_, 0);
            if (pending <= 0) break;
            rotate_buffer_.resize(static_cast<size_t>(pending) * out_channels_ * 2);
            staging = rotate_buffer_.data();
            int got = swr_convert(swr_, &staging, pending, nullptr, 0);
            if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(&staging), got);
            break;
        }
        if (result != 0) return result;
        // The resampler is set up from the decoder's rate and format, so a frame that differs from
        // them would be misread and is left out.
        if (scratch_->sample_rate != codec_->sample_rate || scratch_->format != codec_->sample_fmt) continue;
        if (!swr_ && reset_resampler() != 0) return -1;
        // An upper bound, including samples held from earlier calls; the true number comes from
        // swr_convert.
        int room = swr_get_out_samples(swr_, scratch_->nb_samples);
        if (room <= 0) continue;
        // Two bytes for each 16-bit sample. Video uses the same buffer for turning pictures, but a
        // stream is one kind or the other.
        rotate_buffer_.resize(std::max(rotate_buffer_.size(), static_cast<size_t>(room) * out_channels_ * 2));
        staging = rotate_buffer_.data();
        int got = swr_convert(swr_, &staging, room, const_cast<const uint8_t**>(scratch_->extended_data),
                              scratch_->nb_samples);
        if (got < 0) return -1;
        // For audio have_current_ means that fifo_time_ is set. Later frames follow on by sample
        // count, so a fifo emptied while audio_seek drops samples does not reset the time.
        if (av_audio_fifo_size(fifo_) == 0 && got > 0 && !have_current_) {
            // The first samples after a seek: their time.
            fifo_time_ = std::max<int64_t>(0, relative(scratch_, out_rate_));
            have_current_ = true;
        }
        if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(&staging), got) < got) return -1;
    }
    return 0;
}

long QTReadStream::audio_seek(int64_t time) {
    // Audio frames are all key frames: the decoder starts anywhere.
    AVFormatContext* format = container_.Format();
    int64_t ts = start_pts_ + av_rescale_q(time, AVRational{1, out_rate_}, AVRational{int(tb_num_), int(tb_den_)});
    int result = avformat_seek_file(format, stream_index_, INT64_MIN, ts, ts, 0);
    if (result < 0) result = av_seek_frame(format, stream_index_, ts, AVSEEK_FLAG_BACKWARD);
    if (result < 0 && time == 0) result = avformat_seek_file(format, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    if (result < 0) return result == AVERROR_EXIT ? -14 : -1;
    restart_decoding();
    // Its held-back samples belong to the old position and would otherwise sound at the new one.
    swr_free(&swr_);
    av_audio_fifo_reset(fifo_);
    fifo_time_ = time;
    // Drop what lies before the time.
    for (;;) {
        long fill = fill_fifo(1);
        if (fill != 0) return fill;
        int size = av_audio_fifo_size(fifo_);
        if (size == 0) break;
        if (fifo_time_ >= time) break;
        // For a time of 1000 and a frame of 1024 samples at 512, 488 are dropped and 536 remain,
        // starting at 1000. A frame that ends before the time is dropped whole and the loop
        // decodes the next.
        int drop = static_cast<int>(std::min<int64_t>(size, time - fifo_time_));
        av_audio_fifo_drain(fifo_, drop);
        fifo_time_ += drop;
    }
    return 0;
}

// One call gives one picture, or as many whole audio sample frames as fit. out_size is 0 unless
// the read succeeds.
long QTReadStream::ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long flags) {
    if (!buffer || !out_size) return -22;
    *out_size = 0;
    container_.Arm(kQTStepDeadlineMicros);
    long result = 0;
    if (!is_video_) {
        const unsigned long frame_bytes = static_cast<unsigned long>(out_channels_) * 2;
        // Bytes that do not make a whole sample frame are left unused: 4098 bytes of stereo hold
        // 1024. The cap keeps the count within an int.
        int wanted = static_cast<int>(std::min<unsigned long>(capacity / frame_bytes, 1 << 24));
        if (wanted <= 0) return -22;
        if (seek_pending_) {
            // Cleared before the seek runs, so a seek that fails is reported once and not repeated
            // by the next read.
            seek_pending_ = false;
            result = audio_seek(seek_target_);
        }
        if (result == 0) result = fill_fifo(wanted);
        if (result != 0) return result;
        int count = std::min(wanted, av_audio_fifo_size(fifo_));
        // An empty fifo after filling means the track has ended.
        if (count <= 0) return -12;
        void* planes[1] = {buffer};
        count = av_audio_fifo_read(fifo_, planes, count);
        // Taken before fifo_time_ moves on, so it names the first sample of the block just
        // delivered.
        current_time_ = fifo_time_;
        fifo_time_ += count;
        *out_size = static_cast<unsigned long>(count) * frame_bytes;
        return 0;
    }
    if (seek_pending_) {
        seek_pending_ = false;
        result = locate(seek_target_);
        if (result != 0) return result;
    } else if (!have_current_) {
        result = locate(0);
        if (result != 0) return result;
    } else if (current_given_) {
        // locate usually leaves the following frame decoded already, and it must be used before
        // decoding another or it would be skipped. At the end current_ stays in place and -12 is
        // returned.
        if (!have_ahead_) {
            result = decode_next(ahead_);
            if (result != 0) return result;
        }
        std::swap(current_, ahead_);
        have_ahead_ = false;
    }
    result = convert(current_, static_cast<uint8_t*>(buffer), capacity, out_size);
    if (result != 0) return result;
    // Set only once the picture has been delivered, so a failed read leaves the reported position
    // where it was.
    current_time_ = relative(current_, timescale_);
    current_given_ = true;
    return 0;
}
