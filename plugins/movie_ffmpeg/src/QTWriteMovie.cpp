/*
 * Takes raw pictures and sound from a caller, encodes them as H.264 and AAC, and sends the packets
 * to a fragmented QuickTime file, a streaming server or both. WriteSample copies or converts a
 * sample into a pooled slot on the caller's thread; the stream's own thread encodes it and hands
 * each packet to the movie's mux, which under mux_lock_ serves the network output first and then
 * the file. Tracks are made first, then outputs opened, then BeginWriting starts the threads; an
 * output may also be opened while writing. failure_ ends the whole recording, whereas
 * file_failure_ ends just the file while a broadcast goes on.
 */
#include "QTWriteMovie.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "QTFileSink.h"
#include "QTNetworkOutput.h"
#include "QTInput.h"
#include "QTPresetTable.h"
#include "QTThreadBody.h"
#include "QTReadMovie.h"
#include "foUtils.h"
#include "jigManager.h"
#include "yString.h"
#include "yThread.h"
#include "yTrace.h"

namespace {

// Pictures that may wait for the encoder: at 25 frames a second, 8 slots bridge about a third of a
// second before WriteSample starts dropping.
constexpr int kVideoSlots = 8;
// A slot holds at most a fifth of a second, so 32 hold up to 6.4 seconds; a short sample still
// takes a whole slot.
constexpr int kAudioSlots = 32;
constexpr int kAudioOutRate = 48000;

// Shared by all movies of the process, and atomic so that it can be changed while another thread
// opens an output.
std::atomic<int64_t> g_start_room{kQTStartRoom};

// The message key of a failure of the file, by the system's error behind it.
const char* file_failure_key(int av_error) {
    // An exhausted quota is told to the user as a full disk.
    if (av_error == AVERROR(ENOSPC) || av_error == AVERROR(EDQUOT)) return "output_disk_full";
    if (av_error == AVERROR(EFBIG)) return "output_file_size_limit";
    return "output_file_write_failed";
}

// "/a/b/name.mov" with n -> "/a/b/name n.mov".
std::string numbered(const std::string& path, int n) {
    // A dot counts as the start of an extension only after the last slash: "/a.b/name" with 2
    // gives "/a.b/name 2", not a number inside the folder's name.
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + " " + std::to_string(n) + path.substr(dot);
}

}  // namespace

// ---- QTWriteStream ----

QTWriteStream::QTWriteStream(QTWriteMovie* movie, const foMediaRecord& track)
    : movie_(movie), track_(track), input_(track), video_(track.Type() == kfoVideo) {
    // track_ describes what is written and input_ what the caller delivers. Until SetFormat says
    // otherwise the two have the same size, or the same rate and channels.
    if (video_) {
        // Consumers pace each stream by it: always frames per second x 100.
        track_.SetTimescaleBasedOnFPS();
        timescale_ = track_.Timescale();
        input_ = foMediaRecord(kfoVideo);
        input_.SetWidth(track_.Width());
        input_.SetHeight(track_.Height());
        input_.SetColourSpace('rgb ');
        input_.SetBytesPerRowBasedOnFormat();
    } else {
        // Zero means the track did not say, which CreateWriteStream lets through. The defaults
        // must be in before the timescale is taken from the sample rate.
        if (!track_.SampleRate()) track_.SetSampleRate(kAudioOutRate);
        if (!track_.Channels()) track_.SetChannels(2);
        track_.SetTimescale(track_.SampleRate());
        input_ = foMediaRecord(kfoAudio);
        input_.SetSampleRate(track_.SampleRate());
        input_.SetChannels(track_.Channels());
        input_.SetBitsPerSample(16);
        timescale_ = track_.SampleRate();
    }
    // Both kinds of stream need this, as input_ was made anew in either branch.
    input_.SetTimescale(timescale_);
}

// The thread has to be gone before the encoder is freed, since it encodes up to its last moment.
QTWriteStream::~QTWriteStream() {
    stop();
    release_encoder();
}

// Works on a stream that was opened halfway too: the FFmpeg free calls used here accept null.
// Those that take the address also clear the pointer; sws_ and fifo_ are cleared by hand. A view
// and its picture each hold their own reference to the pixels, so either may go first.
void QTWriteStream::release_encoder() {
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    for (Slot& slot : slots_) {
        av_frame_free(&slot.view);
        av_frame_free(&slot.picture);
    }
    av_frame_free(&source_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
}

int64_t QTWriteStream::Timescale() { return timescale_; }

// Answers 0 for a format that SetFormat would take and -22 otherwise. A zero colour space, row
// length or sample size means "not given" and passes; a zero picture size, sample rate or channel
// count does not.
long QTWriteStream::CanOutputFormat(const foMediaRecord& format, bool exact) {
    if (video_) {
        int32_t colour = format.ColourSpace();
        if (colour != 0 && colour != 'rgb ' && colour != 'rgba') return -22;
        int32_t w = format.Width(), h = format.Height();
        if (w < 1 || h < 1 || w > kQTMaxDimension || h > kQTMaxDimension) return -22;
        // Four bytes a pixel: a picture 1920 wide needs rows of at least 7680 bytes, and longer,
        // padded rows are fine.
        if (format.BytesPerRow() != 0 && format.BytesPerRow() < w * 4) return -22;
        return 0;
    }
    int32_t bits = format.BitsPerSample();
    if (bits != 0 && bits != 16) return -22;
    int32_t rate = format.SampleRate(), channels = format.Channels();
    // These are limits of the delivered sound, wider than those of the track: the resampler in
    // open_input bridges the two, so 192000 Hz may come in for a 48000 Hz track.
    if (rate < 8000 || rate > 192000 || channels < 1 || channels > 8) return -22;
    return 0;
}

// Refused once the thread runs, because open_input has by then sized the scaler, the resampler and
// the slots from input_.
long QTWriteStream::SetFormat(const foMediaRecord& format) {
    if (running_.load()) return -1;
    long result = CanOutputFormat(format, true);
    if (result != 0) return result;
    if (video_) {
        input_ = foMediaRecord(kfoVideo);
        input_.SetWidth(format.Width());
        input_.SetHeight(format.Height());
        input_.SetColourSpace(format.ColourSpace() ? format.ColourSpace() : 'rgb ');
        if (format.BytesPerRow())
            input_.SetBytesPerRow(format.BytesPerRow());
        else
            input_.SetBytesPerRowBasedOnFormat();
    } else {
        input_ = foMediaRecord(kfoAudio);
        input_.SetSampleRate(format.SampleRate());
        input_.SetChannels(format.Channels());
        input_.SetBitsPerSample(16);
    }
    // input_ was replaced by a fresh record above, so the stream's timescale has to be put in
    // again.
    input_.SetTimescale(timescale_);
    return 0;
}

// Called through open_encoders, either by BeginWriting or earlier when a streaming output is
// prepared, since the session description needs the encoder's parameters before any sample exists.
long QTWriteStream::open_codec(int index) {
    if (codec_) return 0;
    // The stream's place in the movie's list. mux uses it to name the track to the network output
    // and as the packet's stream index in the file.
    index_ = index;
    const QTQuality row = QTQualityFor(track_.Quality());
    const AVCodec* encoder = video_ ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) return -1;
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) return -1;
    // Parameter sets in the headers: the file's sample descriptions and the session description.
    codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The recorder's encoder may use the machine (as the ffmpeg program does); decoders are capped.
    codec_->thread_count = QTCodecThreads() == 1 ? 1 : 0;
    if (video_) {
        const float fps = track_.FPS();
        codec_->width = track_.Width();
        codec_->height = track_.Height();
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        // The same unit as the sample times, so encode_video can use a sample's time as the
        // picture's pts without converting it.
        codec_->time_base = AVRational{1, static_cast<int>(timescale_)};
        codec_->framerate = av_d2q(fps, 100000);
        // One second of pictures, rounded: 29.97 frames a second gives a key frame every 30. mux
        // starts a new file fragment at these key frames, so this also sets how much a cut-off
        // recording can lose.
        codec_->gop_size = std::max(1, static_cast<int>(std::lround(fps)));
        codec_->keyint_min = codec_->gop_size;
        // Without B-frames the packets leave in the order the pictures went in, and nothing after
        // the encoder has to reorder.
        codec_->max_b_frames = 0;
        codec_->rc_max_rate = row.video_cap;
        // A buffer as large as one second at the highest rate: the cap holds over about a second,
        // while a single key frame may be far above the average.
        codec_->rc_buffer_size = static_cast<int>(row.video_cap);
        av_opt_set(codec_->priv_data, "preset", kQTX264Preset, 0);
        av_opt_set(codec_->priv_data, "tune", "zerolatency", 0);
        av_opt_set_double(codec_->priv_data, "crf", row.crf, 0);
        // Key frames only on the one-second grid, so each fragment is one second.
        av_opt_set(codec_->priv_data, "x264-params", "scenecut=0", 0);
    } else {
        // Planar float, one block of samples per channel; encode_audio and the fifo are laid out
        // for it.
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = track_.SampleRate();
        av_channel_layout_default(&codec_->ch_layout, track_.Channels());
        codec_->bit_rate = row.audio_rate;
        // Times count samples, so audio_pts_ can simply grow by the frame size.
        codec_->time_base = AVRational{1, codec_->sample_rate};
    }
    int result = avcodec_open2(codec_, encoder, nullptr);
    if (result < 0) {
        yTrace::Default()->Trace(1, "QTWriteStream: encoder refused: %s\n", QTErrorText(result).c_str());
        return -1;
    }
    return 0;
}

// open_file_locked calls this in list order, the order in which open_codec got its indexes, so the
// muxer's stream numbers equal index_. The encoder must be open, as its parameters are copied
// here.
long QTWriteStream::add_to_file(AVFormatContext* format) {
    stream_ = avformat_new_stream(format, nullptr);
    if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) return -1;
    // Only a wish: writing the header may choose another time base, which is why mux rescales each
    // packet to the stream's own.
    stream_->time_base = codec_->time_base;
    return 0;
}

// Builds everything between the caller's sample and the encoder. It runs before start(), so the
// slots and the queue are set up here without a lock.
long QTWriteStream::open_input() {
    // A track made after the encoders were opened has none, and BeginWriting fails here: all
    // tracks must exist before a streaming output is prepared.
    if (!codec_) return -1;
    int result;
    // Pooled frames and queue: allocated here, before the first sample.
    if (video_) {
        // A picture of another shape is fitted whole and centred, never stretched: black bars
        // above and below or at the sides. Even sizes and offsets keep the chroma planes aligned.
        const int64_t in_w = input_.Width(), in_h = input_.Height(), out_w = codec_->width, out_h = codec_->height;
        int fit_w = int(out_w), fit_h = int(out_h);
        // Cross-multiplied to compare shapes without fractions; 64 bits hold the products.
        // Example: 1920x1080 into 1280x1024 compares 1966080 with 1382400, so the sample is the
        // wider one, the full width is kept and the height becomes 1384320 / 3840 = 360, times 2 =
        // 720.
        if (in_w * out_h > in_h * out_w)
            fit_h = std::min<int>(fit_h, std::max(2, int((in_h * out_w + in_w) / (2 * in_w)) * 2));
        else
            fit_w = std::min<int>(fit_w, std::max(2, int((in_w * out_h + in_h) / (2 * in_h)) * 2));
        // Half the spare room, rounded down to an even number: 1024 - 720 = 304 rows to spare give
        // 304 / 4 * 2 = 152 above the picture.
        fit_x_ = (int(out_w) - fit_w) / 4 * 2;
        fit_y_ = (int(out_h) - fit_h) / 4 * 2;
        fit_w_ = fit_w;
        fit_h_ = fit_h;
        // One pass from the sample to the encoder's picture, on swscale's slice threads.
        sws_ = sws_alloc_context();
        source_ = av_frame_alloc();
        if (!sws_ || !source_) return -1;
        av_opt_set_int(sws_, "srcw", input_.Width(), 0);
        av_opt_set_int(sws_, "srch", input_.Height(), 0);
        av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(sws_, "dstw", fit_w, 0);
        av_opt_set_int(sws_, "dsth", fit_h, 0);
        av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(sws_, "threads", QTCodecThreads(), 0);
        if (sws_init_context(sws_, nullptr, nullptr) < 0) return -1;
        // The pictures are made and written once here (black where the sample does not land), so
        // the first samples meet no fresh pages.
        slots_.resize(kVideoSlots);
        for (Slot& slot : slots_)
            if (make_picture(slot) != 0) return -1;
    } else {
        frame_->format = codec_->sample_fmt;
        // An encoder that reports no frame size takes any; 1024 samples are used then. drain_audio
        // reads its step from this field.
        frame_->nb_samples = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        frame_->sample_rate = codec_->sample_rate;
        if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0) return -1;
        if (av_frame_get_buffer(frame_, 0) < 0) return -1;
        AVChannelLayout in_layout;
        av_channel_layout_default(&in_layout, input_.Channels());
        // From interleaved 16-bit sound in the caller's rate and channels to the encoder's planar
        // float, rate and channels in one step.
        result = swr_alloc_set_opts2(&swr_, &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate, &in_layout,
                                     AV_SAMPLE_FMT_S16, input_.SampleRate(), 0, nullptr);
        // Released before the result is looked at, so that both outcomes free it.
        av_channel_layout_uninit(&in_layout);
        if (result < 0 || swr_init(swr_) < 0) return -1;
        // One second of room to begin with; av_audio_fifo_write enlarges it when needed.
        fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, codec_->ch_layout.nb_channels, codec_->sample_rate);
        if (!fifo_) return -1;
        // A slot holds a fifth of a second; longer samples take several.
        const size_t slot_bytes = static_cast<size_t>(input_.SampleRate() / 5) * input_.Channels() * 2;
        slots_.resize(kAudioSlots);
        for (Slot& slot : slots_) slot.data.resize(slot_bytes);
        // One second of converted sound. A slot brings a fifth of that at most, which leaves ample
        // room for what the resampler still held.
        staging_.resize(static_cast<size_t>(codec_->sample_rate) * codec_->ch_layout.nb_channels * sizeof(float));
    }
    free_.clear();
    // Filled from the highest index down, as WriteSample takes from the back: slot 0 goes out
    // first, and a slot just given back is used again before the others.
    for (int i = static_cast<int>(slots_.size()) - 1; i >= 0; --i) free_.push_back(i);
    // A ring with one place per slot. A slot is queued at most once at a time, so it cannot
    // overflow and WriteSample need not check.
    ready_.assign(slots_.size(), -1);
    ready_head_ = ready_count_ = 0;
    return 0;
}

// Called for each slot in open_input, and again by convert after the picture got new buffers. The
// second time the picture exists and only the view is rebuilt.
long QTWriteStream::make_picture(Slot& slot) {
    // The old view points into buffers the picture may no longer have.
    av_frame_free(&slot.view);
    if (!slot.picture) {
        slot.picture = av_frame_alloc();
        if (!slot.picture) return -1;
        slot.picture->format = codec_->pix_fmt;
        slot.picture->width = codec_->width;
        slot.picture->height = codec_->height;
        if (av_frame_get_buffer(slot.picture, 0) < 0) return -1;
        // Black, limited range.
        for (int p = 0; p < 3; ++p) {
            // Chroma planes have half the rows, rounded up: 540 for a picture of 1080.
            const int h = p ? (codec_->height + 1) >> 1 : codec_->height;
            std::memset(slot.picture->data[p], p ? 128 : 16, size_t(slot.picture->linesize[p]) * size_t(h));
        }
    }
    // Without bars there is no view, and convert scales straight into the picture. Other code
    // takes a null view to mean exactly this.
    if (fit_w_ == codec_->width && fit_h_ == codec_->height) return 0;
    slot.view = av_frame_alloc();
    // The view shares the picture's pixels and adds one reference to each buffer, which convert
    // counts on when it looks for foreign references.
    if (!slot.view || av_frame_ref(slot.view, slot.picture) < 0) return -1;
    slot.view->width = fit_w_;
    slot.view->height = fit_h_;
    for (int p = 0; p < 3; ++p) {
        const int shift = p ? 1 : 0;
        // Moves the plane's start to where the sample lands, so the scaler can write as if the
        // view were a picture of its own. With fit_y_ 152, luma starts at row 152 and chroma at
        // row 76.
        slot.view->data[p] += ptrdiff_t(fit_y_ >> shift) * slot.view->linesize[p] + (fit_x_ >> shift);
    }
    return 0;
}

// The flags are set before the thread exists: run reads stopping_ at once, and running_ is what
// lets WriteSample through.
long QTWriteStream::start() {
    stopping_ = false;
    running_.store(true);
    thread_ = QTStartThread(video_ ? "qt video" : "qt audio", this, &QTWriteStream::run, 3);
    if (!thread_) {
        running_.store(false);
        return -1;
    }
    return 0;
}

// Waits until the thread has encoded all that is queued and flushed the encoder, so the caller
// must not hold mux_lock_. A second call, or one without a start, does nothing.
void QTWriteStream::stop() {
    if (!thread_) return;
    {
        // Set under the queue's lock, so that it cannot slip in between run's check of its
        // condition and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> hold(queue_lock_);
        stopping_ = true;
    }
    queue_signal_.notify_all();
    thread_->WaitForExit();
    delete thread_;
    thread_ = nullptr;
    running_.store(false);
}

// Per sample: a slot filled between the queue lock's two short holds (video converted straight
// from the caller's frame into the encoder's picture); no waiting.
long QTWriteStream::WriteSample(const void* data, int32_t size, int64_t time, int32_t sample_count, int64_t duration) {
    // A recording that has ended answers with its own code before anything else is checked, so
    // callers learn why and not just that writing stopped.
    if (long failure = movie_->Failure()) return failure;
    if (!running_.load(std::memory_order_acquire)) return -1;
    if (!data || size <= 0) return -22;
    const int64_t started = yThread::MicroClock();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (video_) {
        const size_t frame_bytes = static_cast<size_t>(input_.BytesPerRow()) * input_.Height();
        // A buffer may be longer than the picture and its tail is ignored; a shorter one would be
        // read past its end by the scaler.
        if (static_cast<size_t>(size) < frame_bytes) return -22;
        size = static_cast<int32_t>(frame_bytes);
    }
    const int32_t frame_bytes = video_ ? size : input_.Channels() * 2;
    // For 16-bit stereo a frame is 4 bytes, so 4099 bytes become 4096. For video a frame is the
    // whole picture, and the loop below runs once.
    size -= size % frame_bytes;  // whole sample frames only
    if (size <= 0) return -22;
    long result = 0;
    // From here on the way out leads through EndStreamWrite, so the loop leaves with break and not
    // with return.
    movie_->BeginStreamWrite();
    while (size > 0) {
        int index;
        {
            std::lock_guard<std::mutex> hold(queue_lock_);
            if (free_.empty()) {
                index = -1;
            } else {
                index = free_.back();
                free_.pop_back();
            }
        }
        if (index < 0) {
            // No slot is free, so the encoder is behind. The sample, or what is left of a long
            // one, is dropped and counted once rather than making the caller wait.
            dropped_.fetch_add(1);
            break;
        }
        // Between leaving free_ and entering ready_ the slot belongs to this call alone, so it is
        // filled without the lock and the encoding thread is not held up.
        Slot& slot = slots_[static_cast<size_t>(index)];
        int32_t take = size;
        if (video_) {
            if (convert(slot, bytes) != 0) {
                // A slot that was not filled goes back to the pool, otherwise the pool would
                // shrink with each failure.
                std::lock_guard<std::mutex> hold(queue_lock_);
                free_.push_back(index);
                result = -1;
                break;
            }
        } else {
            // A second of stereo at 48000 Hz is 192000 bytes and goes into five slots of 38400.
            take = std::min<int32_t>(size, static_cast<int32_t>(slot.data.size()) / frame_bytes * frame_bytes);
            std::memcpy(slot.data.data(), bytes, static_cast<size_t>(take));
        }
        slot.size = take;
        slot.time = time;
        {
            std::lock_guard<std::mutex> hold(queue_lock_);
            // Behind the newest entry, wrapping round: with head 30 and 3 waiting of 32, the place
            // is 33 % 32 = 1. Samples are encoded in the order they came.
            ready_[(ready_head_ + ready_count_) % ready_.size()] = index;
            ++ready_count_;
        }
        queue_signal_.notify_one();
        // Counts slots, so one long sound sample may add several.
        written_.fetch_add(1);
        bytes += take;
        size -= take;
        // The next slot of the same sample starts where this one ends: 38400 bytes of stereo move
        // the time on by 9600 samples.
        if (!video_) time += take / frame_bytes;
    }
    // A failed streaming output is every stream's answer until it is closed; the file writes on.
    if (QTNetworkOutput* net = movie_->net_.get()) result = net->Failure();
    // So is a failed file, while the broadcast beside it goes on.
    if (result == 0) result = movie_->file_failure_.load();
    movie_->EndStreamWrite();
    // The time the caller was held, copying or converting included; encoding happens elsewhere and
    // does not count.
    last_write_us_.store(yThread::MicroClock() - started);
    return result;
}

// The stream's thread. It leaves only when it is stopping and the queue is empty, so samples
// accepted before stop() are still encoded. After a failure it goes on taking slots and giving
// them back unencoded, which lets the queue run dry.
void QTWriteStream::run() {
    for (;;) {
        int index;
        {
            std::unique_lock<std::mutex> hold(queue_lock_);
            queue_signal_.wait(hold, [&] { return ready_count_ > 0 || stopping_; });
            if (ready_count_ == 0) break;
            index = ready_[ready_head_];
            ready_head_ = (ready_head_ + 1) % ready_.size();
            --ready_count_;
        }
        if (!movie_->Failure()) {
            long result = video_ ? encode_video(slots_[static_cast<size_t>(index)])
                                 : encode_audio(slots_[static_cast<size_t>(index)]);
            // When mux has already recorded what went wrong, that cause stands; this names the
            // encoder only if nobody else has spoken.
            if (result != 0 && !movie_->Failure()) movie_->fail(result, "encoding", 0);
        }
        {
            std::lock_guard<std::mutex> hold(queue_lock_);
            free_.push_back(index);
        }
    }
    // Drained: the encoder gives what it still holds.
    if (!movie_->Failure() && codec_) {
        // The rest of the sound has to go in before send(nullptr): after that the encoder takes no
        // more frames.
        if (!video_) drain_audio(true);
        send(nullptr);
    }
}

// One frame may yield no packet or several, so packets are fetched until the encoder asks for more
// input. A null frame starts the flush, and the loop then runs to the end of the stream.
long QTWriteStream::send(AVFrame* frame) {
    int result = avcodec_send_frame(codec_, frame);
    if (result < 0 && result != AVERROR_EOF) return -1;
    for (;;) {
        result = avcodec_receive_packet(codec_, packet_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
        if (result < 0) return -1;
        long muxed = movie_->mux(this, packet_);
        // packet_ is used for each packet in turn, so it is emptied before the result is looked
        // at, also when muxing failed.
        av_packet_unref(packet_);
        if (muxed != 0) return muxed;
    }
}

long QTWriteStream::convert(Slot& slot, const uint8_t* bytes) {
    // The encoder gives its reference back when it has copied the picture; one that keeps it
    // gets a picture of its own, never one written under it.
    bool shared = false;
    // The picture holds one reference and its view, if there is one, a second. Anything above that
    // is the encoder still reading the pixels.
    for (AVBufferRef* buf : slot.picture->buf)
        if (buf && av_buffer_get_ref_count(buf) > (slot.view ? 2 : 1)) shared = true;
    if (shared) {
        av_frame_free(&slot.view);
        // With the view gone, the picture gets fresh buffers as a copy of the old, bars included,
        // and make_picture then builds a view into them.
        if (av_frame_make_writable(slot.picture) < 0 || make_picture(slot) != 0) return -1;
    }
    // The caller's frame, borrowed for the call.
    av_frame_unref(source_);
    source_->format = AV_PIX_FMT_BGRA;
    source_->width = input_.Width();
    source_->height = input_.Height();
    source_->linesize[0] = input_.BytesPerRow();
    source_->data[0] = const_cast<uint8_t*>(bytes);
    // Wraps the caller's memory in a buffer whose release does nothing: FFmpeg can reference the
    // frame without copying it, and the memory stays the caller's.
    source_->buf[0] = av_buffer_create(source_->data[0], size_t(source_->linesize[0]) * size_t(source_->height),
                                       [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!source_->buf[0]) return -1;
    const int result = sws_scale_frame(sws_, slot.view ? slot.view : slot.picture, source_);
    // Dropped before returning, as the caller may reuse its memory as soon as WriteSample is done.
    av_frame_unref(source_);
    if (result < 0) return -1;
    if (slot.view && fit_x_ + fit_w_ < codec_->width) {
        // swscale writes rows in whole vector widths, past the fitted width: the bar at the right
        // is painted again.
        for (int p = 0; p < 3; ++p) {
            const int shift = p ? 1 : 0;
            // For 1440x1080 in 1920x1080 the sample covers columns 240 to 1679: luma is repainted
            // from 1680 for 240 columns, chroma from 840 for 120. Only the rows of the sample are
            // touched, since the scaler wrote no others.
            const int x = (fit_x_ + fit_w_) >> shift, w = ((codec_->width + shift) >> shift) - x;
            const int y0 = fit_y_ >> shift, h = (fit_h_ + shift) >> shift;
            for (int y = y0; y < y0 + h; ++y)
                std::memset(slot.picture->data[p] + ptrdiff_t(y) * slot.picture->linesize[p] + x, p ? 128 : 16, size_t(w));
        }
    }
    return 0;
}

// Times must rise strictly from picture to picture; one that repeats or goes back is counted as
// dropped and is no error.
long QTWriteStream::encode_video(Slot& slot) {
    if (slot.time <= last_pts_) {
        dropped_.fetch_add(1);  // a time that does not move on cannot be written
        return 0;
    }
    slot.picture->pts = slot.time;
    // Takes the request and clears it in one step, so several requests before a picture make one
    // key frame. The type is set on every picture because slots are reused and would otherwise
    // keep an old request.
    slot.picture->pict_type = key_wanted_.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    last_pts_ = slot.time;
    encoded_.fetch_add(1);
    return send(slot.picture);
}

// Resamples a slot, puts the result into the fifo and lets drain_audio cut it into encoder frames,
// whose size seldom matches the caller's samples.
long QTWriteStream::encode_audio(const Slot& slot) {
    const int channels = input_.Channels();
    const int in_samples = slot.size / (channels * 2);
    // Only the first slot's time counts; from then on the time is the number of samples encoded. A
    // start at 44100 with 44100 Hz input becomes 48000 on a 48000 Hz track, and a negative start
    // becomes 0.
    if (audio_pts_ < 0) audio_pts_ = av_rescale(std::max<int64_t>(0, slot.time), codec_->sample_rate, input_.SampleRate());
    const uint8_t* in[1] = {slot.data.data()};
    int room = swr_get_out_samples(swr_, in_samples);
    const int out_channels = codec_->ch_layout.nb_channels;
    const size_t plane = staging_.size() / out_channels;
    // Never more than staging_ holds per channel. What does not fit stays inside the resampler and
    // comes out with the next call.
    room = std::min<int>(room, static_cast<int>(plane / sizeof(float)));
    uint8_t* out[8];
    // One pointer per channel, each to its own equal part of staging_.
    for (int c = 0; c < out_channels && c < 8; ++c) out[c] = staging_.data() + plane * c;
    int got = swr_convert(swr_, out, room, in, in_samples);
    if (got < 0) return -1;
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), got) < got) return -1;
    return drain_audio(false);
}

// Sends whole frames and keeps the remainder for the next call. With frames of 1024 and 2500
// samples waiting, two go out and 452 stay; with last set, these go out as well, filled up with
// 572 samples of silence.
long QTWriteStream::drain_audio(bool last) {
    const int frame_size = frame_->nb_samples;
    while (av_audio_fifo_size(fifo_) >= frame_size || (last && av_audio_fifo_size(fifo_) > 0)) {
        // The encoder may still hold the previous frame's buffer; this gives the frame a new one
        // in that case.
        if (av_frame_make_writable(frame_) < 0) return -1;
        int count = std::min(frame_size, av_audio_fifo_size(fifo_));
        if (count < frame_size)
            av_samples_set_silence(frame_->extended_data, count, frame_size - count, frame_->ch_layout.nb_channels,
                                   static_cast<AVSampleFormat>(frame_->format));
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), count);
        frame_->pts = audio_pts_;
        audio_pts_ += frame_size;
        encoded_.fetch_add(1);
        long result = send(frame_);
        if (result != 0) return result;
    }
    return 0;
}

// Slots taken from the pool and not yet given back by the encoder.
long QTWriteStream::GetInFlightWriteBufferCount(long* count, bool* exact) {
    if (count) {
        std::lock_guard<std::mutex> hold(queue_lock_);
        *count = static_cast<long>(slots_.size() - free_.size());
    }
    if (exact) *exact = true;
    return 0;
}

long QTWriteStream::GetLastStatistics(fo_perf_stats& out) {
    out.samples_written = written_.load();
    out.samples_dropped = dropped_.load();
    out.last_write_microseconds = last_write_us_.load();
    return 0;
}

// The bytes are encoded packets, counted whether or not a file takes them. The bit rate is the
// quality row's figure, a cap for video, and is not measured.
long QTWriteStream::GetOutputStatistics(fo_output_statistics& out) {
    out.kind = 1;
    out.bytes_written = muxed_bytes_.load();
    const QTQuality row = QTQualityFor(track_.Quality());
    out.current_bit_rate = static_cast<int32_t>(video_ ? row.video_cap : row.audio_rate);
    return 0;
}

// ---- QTWriteMovie ----

QTWriteMovie::QTWriteMovie() {
    info_.SetInt32('mvid', 0);
    info_.SetInt32('maut', 0);
}

// A recording left running is finished first, which joins the streams' threads; the network
// output, the format and the descriptor they use can be released only after that.
QTWriteMovie::~QTWriteMovie() {
    if (began_ && !finished_) finish();
    if (net_) net_->Close();
    finish_closing();
    net_.reset();
    pending_net_.reset();
    // The streams' threads are gone once finish ran; the base releases the streams.
    free_format_locked();
    close_file();
    delete gui_plugin_;
}

uint32_t QTWriteMovie::FormatID() { return kQTFormatID; }
const char* QTWriteMovie::FormatName() { return kQTFormatName; }

bool QTWriteMovie::ExtensionAt(long index, yString& out) {
    if (index != 0) return false;
    out = "mov";
    return true;
}

// Gives a copy of info_ with fresh track counts and, where there is one, a reason for trouble. A
// failure of the recording or its file comes before one of the broadcast, and the function returns
// without looking at the latter.
bool QTWriteMovie::GetInfoRecord(yRecord& out) {
    int32_t video = 0, audio = 0;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next())
        (static_cast<QTWriteStream*>(stream)->IsVideo() ? video : audio)++;
    info_.SetInt32('mvid', video);
    info_.SetInt32('maut', audio);
    out.Copy(info_, true, true);
    if (!refusal_.empty()) out.SetCString("writer_refusal", refusal_.c_str());
    // What ended the file; else the streaming server's answer when it refused the stream while it
    // ran, or what ended that.
    if (const std::string key = FailureKey(); !key.empty()) {
        out.SetCString("output:failure", key.c_str());
        if (const std::string moved_to = MovedTo(); !moved_to.empty()) out.SetCString("output:moved_to", moved_to.c_str());
        return true;
    }
    // Stream threads use net_ under this lock, and outputs are opened and closed under it.
    std::lock_guard<std::mutex> hold(mux_lock_);
    if (net_ && net_->FailureStatus() != 0) {
        out.SetInt32("rtsp:error_code", net_->FailureStatus());
        out.SetCString("rtsp:error_message", net_->FailureReason().c_str());
    } else if (net_ && net_->Failure() == -1202) {
        out.SetCString("output:failure", "output_connection_closed_by_server");
    } else if (net_ && net_->Failure() == -1204) {
        out.SetCString("output:failure", "output_receiver_stalled");
    }
    return true;
}

long QTWriteMovie::TrackFormat(long track_index, foMediaRecord& out) {
    yListIterator<foStream*> it(streams_);
    long i = 0;
    for (foStream* stream = it.Init(); stream; stream = it.Next(), ++i)
        if (i == track_index) {
            out = *stream->TrackFormat();
            return 0;
        }
    return -1;
}

long QTWriteMovie::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, foXIExportGUI::XID())) {
        // The panels' plug-in beside this one, by full path only; without it, the answer without panels.
        if (!gui_plugin_) {
            Dl_info info{};
            std::string path;
            // Asks the loader which library holds one of this plug-in's own functions; that gives
            // the path the panels' plug-in is looked for beside.
            if (dladdr(reinterpret_cast<void*>(&QTExportGUI::VideosFolder), &info) && info.dli_fname) {
                // Links are resolved, so the search takes place in the folder of the real file.
                if (char* real = realpath(info.dli_fname, nullptr)) {
                    path = real;
                    std::free(real);
                }
            }
            size_t slash = path.rfind('/');
            if (slash != std::string::npos) {
                path = path.substr(0, slash) + "/movie_ffmpeg_gui.so";
                auto* plugin = new jigPlugin();
                // Kept only when it opened. After a failure gui_plugin_ stays null, and the next
                // query tries again.
                if (plugin->Open(path.c_str()) == 0) gui_plugin_ = plugin;
                else delete plugin;
            }
        }
        if (gui_plugin_ && gui_plugin_->QueryInterface(interface_name, out) == 0) return 0;
        auto* gui = new QTExportGUI();
        // A null out only asks whether the interface is there; the object made for the answer is
        // let go again. The same holds for the network push below.
        if (out)
            *out = static_cast<foXIExportGUI*>(gui);
        else
            gui->Release();
        return 0;
    }
    if (CompareInterfaceName(interface_name, foXINetworkPush::XID())) {
        // Answered before the outputs are set up, so a caller learns first whether to open one;
        // the description itself needs a streaming output.
        auto* push = new QTNetworkPush(this);
        if (out)
            *out = static_cast<foXINetworkPush*>(push);
        else
            push->Release();
        return 0;
    }
    return foBaseWriteMovie::Concrete_QueryInterface(interface_name, out);
}

long QTWriteMovie::CreateWriteStream(const foMediaRecord& format, foStream** out) {
    if (!out) return -22;
    *out = nullptr;
    // Keeps the reason for GetInfoRecord, which reports it as writer_refusal, because the caller
    // gets no more than -1 here.
    auto refuse = [this](const std::string& why) {
        refusal_ = why;
        yTrace::Default()->Trace(1, "QTWriteMovie: track refused: %s\n", why.c_str());
        return -1L;
    };
    if (began_) return refuse("the recording has begun");
    const char* codec = format.CodecName();
    if (format.Type() == kfoVideo) {
        if (codec && *codec && std::strcmp(codec, kQTVideoCodec) != 0)
            return refuse(std::string("the video codec ") + codec + " is not " + kQTVideoCodec);
        int32_t w = format.Width(), h = format.Height();
        // Odd sizes are refused because the encoder's chroma planes have half the width and
        // height.
        if (w < 2 || h < 2 || w > kQTMaxDimension || h > kQTMaxDimension || (w & 1) || (h & 1))
            return refuse("the picture size " + std::to_string(w) + "x" + std::to_string(h) +
                          " is not an even width and height from 2 to " + std::to_string(kQTMaxDimension));
        // Written as a negation so that a rate that is not a number, for which both comparisons
        // are false, is refused too.
        if (!(format.FPS() > 0.5f && format.FPS() <= 240.0f)) {
            char text[120];
            std::snprintf(text, sizeof text, "the frame rate %g is not above 0.5 and at most 240 a second",
                          double(format.FPS()));
            return refuse(text);
        }
        if (has_video_) return refuse("a movie holds one video track");
        // Set only after all checks, so a refused video track does not block a later, valid one.
        // mux also goes by it when it decides where a fragment may start.
        has_video_ = true;
    } else if (format.Type() == kfoAudio) {
        if (codec && *codec && std::strcmp(codec, kQTAudioCodec) != 0)
            return refuse(std::string("the audio codec ") + codec + " is not " + kQTAudioCodec);
        int32_t rate = format.SampleRate(), channels = format.Channels();
        // Zero passes, for channels as well: the stream's constructor fills in 48000 Hz and
        // stereo.
        if (rate && (rate < 8000 || rate > 96000))
            return refuse("the sample rate " + std::to_string(rate) + " Hz is not from 8000 to 96000");
        if (channels && (channels < 1 || channels > 8))
            return refuse(std::to_string(channels) + " audio channels are not 1 to 8");
    } else {
        return refuse("a track of neither video nor audio");
    }
    auto* stream = new QTWriteStream(this, format);
    // The movie keeps every stream it made, also those made one by one (the session description
    // writer does so): its reference is the list's, the caller's the one returned.
    stream->AddRef();
    streams_.Append(stream);
    *out = stream;
    return 0;
}

// Runs once, for whichever comes first: preparing a streaming output or BeginWriting.
long QTWriteMovie::open_encoders() {
    if (encoders_open_) return 0;
    if (StreamCount() == 0) return -1;
    QTSetUpFFmpeg();
    int index = 0;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next(), ++index)
        if (static_cast<QTWriteStream*>(stream)->open_codec(index) != 0) return -1;
    encoders_open_ = true;
    return 0;
}

// Only leaves a request; the video thread honours it with the next picture it encodes. Needed
// whenever a receiver or a file joins midway, as decoding can begin only at a key frame.
void QTWriteMovie::want_key_frame() {
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next()) {
        auto* write = static_cast<QTWriteStream*>(stream);
        if (write->IsVideo()) write->key_wanted_.store(true);
    }
}

// Reads the target, opens the encoders for their parameters and announces the session to the
// server. out is set only on success, so a failure leaves the movie without a half-made output.
long QTWriteMovie::prepare_network(foOutputAccessor& output, const yRecord* annotations, yRecord* result,
                                   std::unique_ptr<QTNetworkOutput>& out) {
    QTNetworkTarget target;
    std::string why;
    long code = QTNetworkTarget::FromOutput(output, target, &why);
    if (code != 0) {
        yTrace::Default()->Trace(1, "QTWriteMovie: streaming output refused: %s\n", why.c_str());
        return code;
    }
    if (open_encoders() != 0) return -1;
    std::vector<const AVCodecContext*> encoders;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next())
        encoders.push_back(static_cast<QTWriteStream*>(stream)->Codec());
    auto prepared = std::make_unique<QTNetworkOutput>(target);
    target.Wipe();
    // Shared with CancelOutput, which sets it from another thread through connect_cancel_.
    // connect_lock_ guards only that pointer and is not held during Announce, otherwise a cancel
    // would wait for the very server it is meant to give up on.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> hold(connect_lock_);
        connect_cancel_ = cancel;
    }
    code = prepared->Prepare(encoders, annotations);
    if (code == 0) code = prepared->Announce(result, cancel);
    {
        std::lock_guard<std::mutex> hold(connect_lock_);
        connect_cancel_.reset();
    }
    if (code == 0 && cancel->load()) {
        // Given up just as the server answered: the session it opened ends here.
        prepared->Close();
        code = kfoOutputCancelled;
    }
    if (code != 0) return code;
    out = std::move(prepared);
    return 0;
}

// Type 2 is the streaming output and type 1 the file, one of each at most. Both may be opened
// before BeginWriting or while writing.
long QTWriteMovie::OpenOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings) {
    if (output.OutputType() == 2) {
        if (net_ || finished_) return -1;
        // UpdateOutput may already have made the connection outside the output lock; then it is
        // taken over here and nothing is waited for.
        std::unique_ptr<QTNetworkOutput> prepared = std::move(pending_net_);
        if (!prepared) {
            long code = prepare_network(output, annotations, settings, prepared);
            if (code != 0) return code;
        }
        {
            std::lock_guard<std::mutex> hold(mux_lock_);
            net_ = std::move(prepared);
        }
        if (began_ && net_->Start() != 0) {
            std::unique_ptr<QTNetworkOutput> failed;
            {
                // Taken out of mux's reach under the lock but closed after it, so the streams'
                // threads are not held up meanwhile.
                std::lock_guard<std::mutex> hold(mux_lock_);
                failed = std::move(net_);
            }
            failed->Close();
            return -1;
        }
        if (began_) want_key_frame();
        return 0;
    }
    if (output.OutputType() != 1) return -1;
    if (fd_ >= 0 || finished_) return -1;
    const char* url = output.URL();
    if (!url || !*url || std::strstr(url, "://")) return -1;
    std::string path = url;
    // A document may name the user's movie folder before the account has one: asking for the
    // folder makes it.
    if (const size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
        struct stat folder;
        const std::string parent = path.substr(0, slash);
        // The order of the tests matters: VideosFolder() creates the folder, so it is asked only
        // once the parent is known to be missing.
        if (::stat(parent.c_str(), &folder) != 0 && errno == ENOENT && parent == QTExportGUI::VideosFolder())
            yTrace::Default()->Trace(1, "QTWriteMovie: made the movie folder %s\n", parent.c_str());
    }
    int fd = -1;
    if (output.AutoIncrementFileName()) {
        // O_EXCL creates the file or fails, so two recorders cannot get the same name. "a.mov" is
        // tried first, then "a 1.mov", "a 2.mov" and on; only an existing name leads to the next
        // try, any other error ends the search.
        for (int n = 0; n < 10000 && fd < 0; ++n) {
            std::string candidate = n == 0 ? path : numbered(path, n);
            fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) path = candidate;
            else if (errno != EEXIST) break;
        }
    } else {
        // Without numbering, an existing file of this name is emptied. A link as the last part of
        // the path is refused here as above.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    // -1006 stands for a place that may not be written to, -1001 for any other reason.
    if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS ? -1006 : -1001;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // A disk without room for the first seconds: the start fails now, in words, and leaves no
    // file, rather than a file that cannot hold a fragment and a failure a second later.
    struct statvfs disk;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // are 4096000 bytes. A file system that reports no size at all is let through.
    if (fstatvfs(fd, &disk) == 0 && disk.f_blocks > 0 &&
        int64_t(disk.f_bavail) * int64_t(disk.f_frsize) < g_start_room.load()) {
        yTrace::Default()->Trace(1, "QTWriteMovie: %s: the disk has %lld bytes free, below the %lld a recording needs\n",
                                 path.c_str(), (long long)(int64_t(disk.f_bavail) * int64_t(disk.f_frsize)),
                                 (long long)g_start_room.load());
        ::close(fd);
        ::unlink(path.c_str());
        if (settings) {
            settings->SetCString("output:failure", "output_disk_full");
            settings->SetCString("destination", path.c_str());
        }
        return kfoFileWriteFailed;
    }
    std::lock_guard<std::mutex> hold(mux_lock_);
    // A file that failed beside the broadcast is followed by this one: the writes answer for it.
    clear_file_failure_locked();
    fd_ = fd;
    path_ = path;
    // Device and inode identify the file itself, so that path_names_file_locked can later tell it
    // from another one at the same path.
    file_dev_ = st.st_dev;
    file_ino_ = st.st_ino;
    file_fragments_ = 0;
    // Before writing begins the descriptor is enough; BeginWriting writes the header once the
    // encoders are open.
    if (!began_) return 0;
    // Opened while writing: the file begins at the next key frame, asked for now.
    if (failure_.load() != 0 || open_file_locked(false) != 0) {
        file_open_ = false;
        free_format_locked();
        close_file_dropping_empty();
        return -1;
    }
    // Negative means the file's zero is not known yet: mux takes it from the first packet it lets
    // into the file.
    file_base_us_ = -1;
    want_key_frame();
    return 0;
}

long QTWriteMovie::CloseOutput(foOutputAccessor& output, foOutputAccessor& stored, yRecord* settings) {
    if (output.OutputType() == 2) {
        if (!net_) return -1;
        std::lock_guard<std::mutex> hold(mux_lock_);
        // Only moved aside under the lock, where mux no longer finds it. The closing, which may
        // wait for the server, is left to finish_closing.
        closing_net_ = std::move(net_);
        return 0;
    }
    if (output.OutputType() != 1) return -1;
    const std::string path = path_;
    long result;
    std::string key, moved_to;
    // With no broadcast running, the end of the file is the end of the recording, so the threads
    // stop as well.
    if (!net_ || !began_) {
        result = FinishWriting();
        key = FailureKey();
        moved_to = MovedTo();
    } else {
        // The broadcast goes on: only the file ends.
        std::lock_guard<std::mutex> hold(mux_lock_);
        if (!file_open_ && file_failure_.load() == 0) return -1;
        finish_file_locked();
        // Read before clear_file_failure_locked wipes the file's failure and its words.
        result = failure_.load() ? failure_.load() : file_failure_.load() ? -1 : 0;
        key = FailureKey();
        moved_to = MovedTo();
        // Its output closed, the file's failure is no answer of the writes any more.
        clear_file_failure_locked();
    }
    // The stop answers what ended the file, in words, with the file (and where it is now when it
    // was moved).
    if (result != 0 && settings && !key.empty()) {
        settings->SetCString("output:failure", key.c_str());
        if (!path.empty() && !settings->ExistsName("destination")) settings->SetCString("destination", path.c_str());
        if (!moved_to.empty()) settings->SetCString("output:moved_to", moved_to.c_str());
    }
    return result;
}

// Wraps the base's update so that slow work lies outside it: a new connection is made before, and
// a connection taken down is closed after.
long QTWriteMovie::UpdateOutput(foOutputAccessor& output, const yRecord* annotations, yRecord* settings,
                                int32_t kind) {
    // An update without a record of its own is taken to be about the file.
    const int32_t type = output.Record() ? output.OutputType() : 1;
    // The server is waited for outside the output lock, before writing began too: nothing that
    // asks the movie meanwhile (what it writes, whether an output is active) waits on it.
    if (kind == 1 && type == 2 && !finished_ && !net_ && !pending_net_) {
        std::unique_ptr<QTNetworkOutput> prepared;
        long code = prepare_network(output, annotations, settings, prepared);
        if (code != 0) return code;
        pending_net_ = std::move(prepared);
    }
    long result = foBaseWriteMovie::UpdateOutput(output, annotations, settings, kind);
    // Still here only when the update did not get as far as taking it over in OpenOutput; the
    // server's session is ended rather than left open.
    if (pending_net_) {
        pending_net_->Close();
        pending_net_.reset();
    }
    if (kind == 3 && type == 2 && result == 0 && net_) {
        net_->SetPaused(!output.OutputEnabled());
        // Sending again starts at a key frame: the next picture.
        if (output.OutputEnabled() && began_) want_key_frame();
    }
    finish_closing();
    return result;
}

// Only a streaming output waits for anything. Without a connection in progress there is no flag,
// and the call has no effect.
void QTWriteMovie::CancelOutput(int32_t output_kind) {
    if (output_kind != 2) return;
    std::lock_guard<std::mutex> hold(connect_lock_);
    if (connect_cancel_) connect_cancel_->store(true, std::memory_order_release);
}

// Called without mux_lock_, so the other output goes on being written while the server's goodbye
// is awaited.
void QTWriteMovie::finish_closing() {
    if (!closing_net_) return;
    closing_net_->Close();
    closing_net_.reset();
}

long QTWriteMovie::SessionDescription(std::string& out) {
    if (!net_) return -1;
    out = net_->SessionDescription();
    return out.empty() ? -1 : 0;
}

// Writes the movie header to fd_. The caller holds mux_lock_. With fatal set, a refused header
// ends the recording; a file opened while writing passes false, and OpenOutput cleans up instead.
long QTWriteMovie::open_file_locked(bool fatal) {
    free_format_locked();
    if (avformat_alloc_output_context2(&format_, nullptr, "mov", nullptr) < 0 || !format_) return -1;
    sink_ = std::make_unique<QTFileSink>(fd_);
    format_->pb = sink_->MakeContext();
    if (!format_->pb) return -1;
    int64_t video_timescale = 0;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next()) {
        auto* write = static_cast<QTWriteStream*>(stream);
        if (write->add_to_file(format_) != 0) return -1;
        if (write->IsVideo()) video_timescale = write->Timescale();
    }
    AVDictionary* options = nullptr;
    // frag_custom cuts a fragment only when write_fragment_locked asks for it; empty_moov puts a
    // header without samples at the front, so the file plays up to its last whole fragment;
    // default_base_moof makes each fragment's offsets count from its own start.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    // Keeps the track on the stream's own timescale, where the muxer would otherwise choose one.
    if (video_timescale > 0) av_dict_set_int(&options, "video_track_timescale", video_timescale, 0);
    int result = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (result >= 0) result = sink_->Commit(format_->pb);
    if (result < 0) {
        if (fatal) fail(-1, "movie header", result);
        return -1;
    }
    bytes_.store(sink_->Committed());
    fragment_packets_ = 0;
    fragment_video_packets_ = 0;
    file_open_ = true;
    return 0;
}

// FFmpeg may have replaced the buffer of the I/O context, so it is freed through the context's
// present pointer. The sink goes last because the context was made from it.
void QTWriteMovie::free_format_locked() {
    if (!format_) return;
    if (format_->pb) av_freep(&format_->pb->buffer);
    avio_context_free(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
    sink_.reset();
}

// Everything that can fail without threads is done first: encoders, conversion, the file's header,
// the network. Only then do the streams start.
long QTWriteMovie::BeginWriting(const yRecord* settings) {
    QTSetUpFFmpeg();
    if (began_ || finished_ || StreamCount() == 0) return -1;
    if (open_encoders() != 0) return -1;
    yListIterator<foStream*> it(streams_);
    for (foStream* stream = it.Init(); stream; stream = it.Next())
        if (static_cast<QTWriteStream*>(stream)->open_input() != 0) return -1;
    if (fd_ >= 0) {
        std::lock_guard<std::mutex> hold(mux_lock_);
        if (open_file_locked(true) != 0) return -1;
        // A file open from the start keeps the callers' times as they are; mux shifts packets only
        // when the base is above zero.
        file_base_us_ = 0;
    }
    if (net_ && net_->Start() != 0) return -1;
    // Set before the threads start, so that if one cannot, FinishWriting or the destructor still
    // goes through finish() and stops those already running.
    began_ = true;
    for (foStream* stream = it.Init(); stream; stream = it.Next())
        if (static_cast<QTWriteStream*>(stream)->start() != 0) {
            fail(-1, "thread", 0);
            return -1;
        }
    return 0;
}

// The listener is called from a stream's thread with mux_lock_ held. It must be quick and must not
// call anything that takes that lock, this function included.
void QTWriteMovie::SetFragmentListener(void (*listener)(void*, long), void* context) {
    std::lock_guard<std::mutex> hold(mux_lock_);
    listener_ = listener;
    listener_context_ = context;
}

// The first failure wins and later ones are ignored, so the words always belong to the code in
// failure_. From then on mux refuses packets and WriteSample answers with the code.
void QTWriteMovie::fail(long code, const char* what, int av_error, const char* key, const std::string& moved_to) {
    const std::string why = av_error ? QTErrorText(av_error) : std::string("failed");
    {
        // The failure shows only with its words: one who sees it and asks for them waits on this
        // lock until they are in, and does not read the empty words of a failure half told.
        std::lock_guard<std::mutex> hold(failure_lock_);
        long expected = 0;
        if (!failure_.compare_exchange_strong(expected, code)) return;
        failure_text_ = std::string(what) + ": " + why;
        // A failure of the file has words of its own; the encoder's has none.
        failure_key_ = key ? key : av_error ? file_failure_key(av_error) : "";
        moved_to_ = moved_to;
    }
    yTrace::Default()->Trace(1, "QTWriteMovie: recording of %s ended in %s: %s\n", path_.c_str(), what, why.c_str());
}

// The caller holds mux_lock_, which keeps net_ from changing while it is decided whether the
// recording ends or just its file.
void QTWriteMovie::fail_file_locked(const char* what, int av_error, const char* key, const std::string& moved_to) {
    if (!net_) {
        // Nothing else is written: the recording ends with its file.
        fail(-1, what, av_error, key, moved_to);
    } else {
        const std::string why = av_error ? QTErrorText(av_error) : std::string("failed");
        {
            std::lock_guard<std::mutex> hold(failure_lock_);
            if (failure_.load() != 0 || file_failure_.load() != 0) return;
            failure_text_ = std::string(what) + ": " + why;
            failure_key_ = key ? key : file_failure_key(av_error);
            moved_to_ = moved_to;
            // Its own code ("the file could not be written"): whoever hears it late, once the
            // file's output is closed, knows it for the file's and not the broadcast's.
            file_failure_.store(kfoFileWriteFailed);
        }
        yTrace::Default()->Trace(1, "QTWriteMovie: the file %s ended in %s: %s; the broadcast goes on\n", path_.c_str(),
                                 what, why.c_str());
    }
    end_failed_file_locked();
}

// Closes the file without a trailer. If at least one fragment was committed it stays and plays up
// to there; with none it is removed.
void QTWriteMovie::end_failed_file_locked() {
    if (!file_open_) return;
    file_open_ = false;
    bytes_.store(sink_->Committed());
    if (file_fragments_ == 0) close_file_dropping_empty();
    else close_file();
}

// Clears only what belongs to the file. Once the whole recording has failed, the words describe
// that failure and stay.
void QTWriteMovie::clear_file_failure_locked() {
    std::lock_guard<std::mutex> hold(failure_lock_);
    if (failure_.load() != 0 || file_failure_.load() == 0) return;
    file_failure_.store(0);
    failure_text_.clear();
    failure_key_.clear();
    moved_to_.clear();
}

void QTWriteMovie::SetStartRoom(int64_t bytes) { g_start_room.store(bytes); }
int64_t QTWriteMovie::StartRoom() { return g_start_room.load(); }

// A path alone proves nothing, since another file may have been put there; device and inode must
// match too. Without an open descriptor nothing can be missing, and the answer is yes.
bool QTWriteMovie::path_names_file_locked() {
    struct stat st;
    return fd_ < 0 || (::stat(path_.c_str(), &st) == 0 && st.st_dev == file_dev_ && st.st_ino == file_ino_);
}

QTWriteMovie::FilePlace QTWriteMovie::file_place_locked(std::string& now) {
    now.clear();
    if (path_names_file_locked()) return kFileThere;
    return foUtils::FileWhereabouts(fd_, now) > 0 ? kFileMoved : kFileRemoved;
}

long QTWriteMovie::flush_fragment() {
    // Once a fragment (a second): a file that no folder holds any more (it or its folder was
    // removed) is lost, and its recording ends now; one that was moved or renamed is not: it ends
    // whole where it is now, and says where.
    std::string now;
    switch (file_place_locked(now)) {
        case kFileRemoved:
            fail_file_locked("the file (no folder holds it any more)", 0, "output_file_removed");
            return -1;
        case kFileMoved:
            end_moved_file_locked(now);
            return -1;
        case kFileThere:
            break;
    }
    return write_fragment_locked();
}

// Packets still waiting are made a last fragment first, so the trailer does not leave them behind.
// A failure is recorded here or in write_fragment_locked, and callers only have to stop.
bool QTWriteMovie::write_trailer_locked() {
    if (fragment_packets_ > 0 && write_fragment_locked() != 0) return false;
    int result = av_write_trailer(format_);
    if (result >= 0) result = sink_->Commit(format_->pb);
    if (result < 0) {
        fail_file_locked("the trailer", result);
        return false;
    }
    return true;
}

void QTWriteMovie::end_moved_file_locked(const std::string& now) {
    // The open descriptor still leads to the file wherever it was moved, so it can be completed
    // there. Only then is the end reported, with the new place.
    if (!write_trailer_locked()) return;
    fail_file_locked("the file (moved or renamed while it recorded; it is whole where it is now)", 0,
                     "output_file_moved", now);
}

long QTWriteMovie::write_fragment_locked() {
    // A null packet makes the muxer write out what it has gathered as one fragment.
    int result = av_write_frame(format_, nullptr);
    if (result >= 0) result = sink_->Commit(format_->pb);
    if (result < 0) {
        fail_file_locked("a fragment", result);
        return -1;
    }
    bytes_.store(sink_->Committed());
    fragment_packets_ = 0;
    fragment_video_packets_ = 0;
    ++file_fragments_;
    // Counts fragments over all files of the recording, while file_fragments_ starts again at zero
    // with each file.
    long count = fragments_.fetch_add(1) + 1;
    if (listener_) listener_(listener_context_, count);
    return 0;
}

// Called by each stream's thread; mux_lock_ lets one packet through at a time and keeps the
// outputs from changing under it. The result is 0 when only the file has ended, so that the thread
// goes on feeding the broadcast.
long QTWriteMovie::mux(QTWriteStream* stream, AVPacket* packet) {
    std::lock_guard<std::mutex> hold(mux_lock_);
    if (long failure = failure_.load()) return failure;
    if (finished_) return -1;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    // With a padding of 1024 samples, a first packet at -1024 is moved to 0 and all later sound
    // with it.
    if (!stream->IsVideo() && stream->codec_->initial_padding > 0) {
        // The encoder's priming samples come first: without edit lists they are played, a few
        // milliseconds of near silence, rather than given a negative time the fragments cannot hold.
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += stream->codec_->initial_padding;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += stream->codec_->initial_padding;
    }
    // An encoder may leave the duration empty; one picture's length is put in, for example 2500 /
    // 25 = 100 units, and at least 1.
    if (packet->duration <= 0 && stream->IsVideo())
        packet->duration = std::max<int64_t>(1, std::llround(stream->timescale_ / std::max(0.5f, stream->track_.FPS())));
    stream->muxed_bytes_.fetch_add(packet->size);
    // Before the shift below, so the broadcast keeps its own times no matter when a file was
    // opened.
    if (net_) net_->Push(stream->index_, packet, key);
    if (!file_open_) return 0;
    // Microseconds are the common measure: sound counts in samples and video in its own timescale,
    // and the base has to hold for both.
    int64_t micros = av_rescale_q(packet->pts, stream->codec_->time_base, AVRational{1, 1'000'000});
    if (file_base_us_ < 0) {
        // A file opened while writing: its first packet is a key frame of video, its time 0.
        if (has_video_ && !(stream->IsVideo() && key)) return 0;
        file_base_us_ = micros;
    }
    if (file_base_us_ > 0) {
        // Sound older than the first key frame has no place in the file. With a base of 4000000
        // microseconds the shift is 192000 for sound at 48000 Hz and 10000 for video at a
        // timescale of 2500, so both start from the same moment.
        if (micros < file_base_us_) return 0;
        const int64_t shift = av_rescale_q(file_base_us_, AVRational{1, 1'000'000}, stream->codec_->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        micros -= file_base_us_;
    }
    // The cut comes before the key frame is written, so a fragment begins with a picture that can
    // be decoded on its own. Sound alone has no such points and is cut once a second has gathered.
    if (stream->IsVideo() && key && fragment_video_packets_ > 0) {
        if (flush_fragment() != 0) return failure_.load();
    } else if (!has_video_ && fragment_packets_ > 0 && micros - fragment_start_ >= 1'000'000) {
        if (flush_fragment() != 0) return failure_.load();
    }
    if (fragment_packets_ == 0) fragment_start_ = micros;
    packet->stream_index = stream->index_;
    // After the header the muxer's time base may differ from the encoder's.
    av_packet_rescale_ts(packet, stream->codec_->time_base, stream->stream_->time_base);
    int result = av_write_frame(format_, packet);
    if (result < 0) {
        fail_file_locked("a sample", result);
        return failure_.load();
    }
    ++fragment_packets_;
    if (stream->IsVideo()) ++fragment_video_packets_;
    return 0;
}

// Ends the file properly where it still can: last fragment, trailer, close. After a failure of the
// recording it is only closed, and a file that was moved or removed is reported as such.
void QTWriteMovie::finish_file_locked() {
    if (!file_open_) return;
    if (failure_.load()) {
        end_failed_file_locked();
        return;
    }
    std::string now;
    switch (file_place_locked(now)) {
        case kFileRemoved:
            fail_file_locked("the file (no folder holds it any more)", 0, "output_file_removed");
            return;
        case kFileMoved:
            end_moved_file_locked(now);
            return;
        case kFileThere:
            break;
    }
    if (!write_trailer_locked()) return;
    file_open_ = false;
    bytes_.store(sink_->Committed());
    // A write that the system had put off can fail as late as here, so the result counts. errno is
    // saved before another call can change it, and file_open_ is already false, so the report does
    // not close the file again.
    const int closed = fd_ >= 0 ? ::close(fd_) : 0;
    const int error = errno;
    fd_ = -1;
    if (closed != 0) fail_file_locked("closing the file", AVERROR(error));
}

// Removes a file without a fragment, but only while the path still names it; another file that has
// taken the name is left alone.
void QTWriteMovie::close_file_dropping_empty() {
    if (fd_ < 0) return;
    if (file_fragments_ == 0 && path_names_file_locked()) {
        // Nothing in it plays: no file is better than one that nothing can read.
        if (::unlink(path_.c_str()) == 0)
            yTrace::Default()->Trace(1, "QTWriteMovie: %s held no frame and was removed\n", path_.c_str());
    }
    close_file();
}

long QTWriteMovie::finish() {
    yListIterator<foStream*> it(streams_);
    // Done without mux_lock_: the threads drain their queues through mux, which takes that lock,
    // and waiting for them while holding it would never end.
    for (foStream* stream = it.Init(); stream; stream = it.Next()) static_cast<QTWriteStream*>(stream)->stop();
    {
        std::lock_guard<std::mutex> hold(mux_lock_);
        // Set only after the threads have drained, because mux turns packets away from then on.
        finished_ = true;
        finish_file_locked();
    }
    close_file();
    if (net_) net_->Close();
    finish_closing();
    // What ended the file, also when only the file ended.
    return failure_.load() ? failure_.load() : file_failure_.load();
}

// May be called again: the first result is kept and returned. If writing never began, the empty
// file is removed and the answer is -1.
long QTWriteMovie::FinishWriting() {
    if (finished_) return finish_result_;
    if (!began_) {
        // Nothing was written.
        {
            std::lock_guard<std::mutex> hold(mux_lock_);
            close_file_dropping_empty();
        }
        if (net_) net_->Close();
        finished_ = true;
        finish_result_ = -1;
        return finish_result_;
    }
    finish_result_ = finish();
    return finish_result_;
}

void QTWriteMovie::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- QTExportGUI ----

long QTExportGUI::SetDefaultOutput(yRecord& output, int32_t output_type) {
    foOutputAccessor access(&output);
    if (output_type == 2) {
        // Announced over TCP to a server on this machine: nothing leaves it until the user says so.
        access.SetOutputType(2);
        access.SetOutputEnabled(true);
        access.SetStreamingTransport(1);
        access.SetURL("127.0.0.1");
        access.SetLocationOnServer("corvane.sdp");
        access.SetMilliTimeout(10000);
        return 0;
    }
    if (output_type != 1) return -1;
    access.SetOutputType(1);
    access.SetOutputEnabled(true);
    access.SetURL((VideosFolder() + "/MyStream.mov").c_str());
    // With the name taken, the next recordings become "MyStream 1.mov", "MyStream 2.mov" and so
    // on.
    access.SetAutoIncrementFileName(true);
    return 0;
}

long QTExportGUI::SettingsSummary(const yRecord& settings, yString& out, fo_localizer) {
    QTSettingsSummary(settings, out);
    return 0;
}

namespace {
// The user's movie folder is made when missing (a new account has none): recordings go there.
std::string made(const std::string& folder) {
    // Makes one level only, and a folder that exists is no error. When it fails the name is
    // returned all the same, and opening a file in it will report the trouble.
    if (!folder.empty() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        yTrace::Default()->Trace(1, "QTExportGUI: cannot make %s (%s)\n", folder.c_str(), std::strerror(errno));
    return folder;
}
}  // namespace

// Looks up the folder in the desktop's user-dirs.dirs and falls back to Videos in the home folder.
// Each call may create the folder, so it is not a mere question.
std::string QTExportGUI::VideosFolder() {
    const char* home_env = std::getenv("HOME");
    std::string home = home_env && *home_env == '/' ? home_env : "";
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored, as if the variable were not set.
    std::string config = config_env && *config_env == '/' ? config_env : home + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_VIDEOS_DIR=\"";
        // Only a line that begins with the key counts, so comments are passed over; the first such
        // line decides, and if it is no use the default is taken.
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t end = line.find('"', key.size());
        if (end == std::string::npos) break;
        std::string value = line.substr(key.size(), end - key.size());
        // With a home of /home/user, "$HOME/Films" becomes /home/user/Films.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        // Trailing slashes are cut because OpenOutput compares this name with a parent path that
        // has none.
        if (!value.empty() && value[0] == '/') {
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            return made(value);
        }
        break;
    }
    return made(home + "/Videos");
}

// ---- QTNetworkPush ----

QTNetworkPush::QTNetworkPush(QTWriteMovie* movie) : movie_(movie) { movie_->AddRef(); }

// Gives back the reference taken in the constructor, which kept the movie alive as long as this
// object.
QTNetworkPush::~QTNetworkPush() { movie_->Release(); }

long QTNetworkPush::Concrete_QueryInterface(const char* name, void** out) {
    if (CompareInterfaceName(name, foXINetworkPush::XID())) return GetInterface(static_cast<foXINetworkPush*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

// out is changed only on success; without an open streaming output there is no description and the
// movie's -1 is passed on.
long QTNetworkPush::SessionDescription(yString& out) {
    std::string text;
    long result = movie_->SessionDescription(text);
    if (result == 0) out = text.c_str();
    return result;
}
