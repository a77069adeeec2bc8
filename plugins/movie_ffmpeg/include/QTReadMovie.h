// Reading movies through FFmpeg: QTReadMovie (the tracks of one file) and QTReadStream (one track,
// decoded on the calling thread).
//
// Tracks are the file's video streams (attached cover pictures aside) and audio streams, in file
// order. Times of a read stream start at 0 at the track's first frame. A video track's timescale is
// its time base's denominator when the numerator is 1, else 1,000,000; an audio track's is the
// sample rate it is read at (SetFormat).
//
// Video: ReadSample gives one frame in the read format, BGRA byte order, top row first: 'rgb '
// (alpha 255) or, for a pixel format with alpha, 'rgba' (straight alpha); rotation metadata is
// applied; SetFormat may ask another width, height and bytes per row (scaled). Frame-accurate:
// after SeekToTime(t), ReadSample gives the frame shown at t (the last frame starting at or before
// t; the first frame before it, the last frame past the end), then each following frame in turn,
// and -12 after the last.
// Audio: 16-bit interleaved PCM at the rate and channel count SetFormat asks (default the track's);
// ReadSample fills as many whole sample frames as fit, -12 at the end.
//
// Threads: a movie may be shared; each stream is used by one thread at a time and owns its own
// container, decoder and buffers, so streams of one movie run on different threads freely.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QTInput.h"
#include "foMediaRecord.h"
#include "foMovie.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVAudioFifo;
}

// The format's number and name.
inline constexpr uint32_t kQTFormatID = 2;
inline constexpr const char* kQTFormatName = "QuickTime";
// A file whose video has no decoder here.
inline constexpr long kQTNoVideoCodec = -1007;

class QTReadMovie final : public foMovie {
public:
    // 0 and a movie; -1 when FFmpeg cannot open the file (the next plug-in may);
    // -1007 when a video track has no decoder; -2 for a file that breaks the limits. why, when
    // given, gets the reason of a refusal in words.
    static long Open(const char* path, foMovie** out, std::string* why = nullptr);
    static long OpenInput(std::shared_ptr<QTInput> input, foMovie** out, std::string* why = nullptr);

    long CreateReadStream(long track_index, foStream** out) override;
    long TrackCount() override { return static_cast<long>(tracks_.size()); }
    long TrackFormat(long track_index, foMediaRecord& out) override;
    uint32_t FormatID() override { return kQTFormatID; }
    const char* FormatName() override { return kQTFormatName; }
    // 'mvid', 'maut', 'mvit' (attached pictures), 'dura' in microseconds with 'tmsc' 1,000,000.
    bool GetInfoRecord(yRecord& out) override;
    bool ExtensionAt(long index, yString& out) override;

private:
    struct Track {
        int stream_index;
        foMediaRecord format;
    };
    QTReadMovie() = default;
    std::shared_ptr<QTInput> input_;
    std::vector<Track> tracks_;
    yRecord info_;
};

class QTReadStream final : public foStream {
public:
    // Opens its own container and decoder for stream_index; 0 or an error.
    static long Create(std::shared_ptr<QTInput> input, int stream_index, const foMediaRecord& track,
                       QTReadStream** out);
    ~QTReadStream() override;

    int64_t Timescale() override;
    int64_t Duration() override;
    int64_t CurrentTime() override { return current_time_; }
    int64_t CurrentSample() override;
    int64_t SampleForTime(int64_t time) override;
    int32_t ID() override { return stream_index_; }
    // Video: width, height (0: the track's), bytes per row (0: width x 4 rounded up to 32 bytes);
    // audio: sample rate, channels (1 to 8; 0: the track's). -22 for values out of range.
    long SetFormat(const foMediaRecord& format) override;
    long SeekToTime(int64_t time) override;
    long GetNextSampleTime(int64_t time, int64_t* out) override;
    // One frame (video) or as many sample frames as fit (audio). -22 when the buffer is too small
    // for a frame; -12 at the end; -1 on a decoding failure.
    long ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long flags) override;
    foMediaRecord* OutputFormat() override { return &output_; }
    foMediaRecord* TrackFormat() override { return &track_; }
    long CanOutputFormat(const foMediaRecord& format, bool exact) override;

    // Decoded frames since creation (seeks included): lets tests see that near reads decode forward.
    int64_t DecodedFrames() const { return decoded_; }

private:
    QTReadStream() = default;
    long open(std::shared_ptr<QTInput> input, int stream_index, const foMediaRecord& track);
    // Opens the container with every other stream discarded.
    long open_container(std::shared_ptr<QTInput> input);
    // The decoder forgets what it held: after any jump of the container.
    void restart_decoding();
    // Video.
    long decode_next(AVFrame* out);
    long locate(int64_t time);
    long seek_container(int64_t time);
    long restart_container();
    long convert(const AVFrame* frame, uint8_t* out, unsigned long capacity, unsigned long* out_size);
    int64_t relative(const AVFrame* frame, int64_t scale) const;
    // Audio.
    long fill_fifo(int wanted);
    long audio_seek(int64_t time);
    long reset_resampler();

    QTContainer container_;
    int stream_index_ = -1;
    bool is_video_ = true;
    foMediaRecord track_;
    foMediaRecord output_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* current_ = nullptr;  // the frame ReadSample gives next (video)
    AVFrame* ahead_ = nullptr;    // the decoded frame after it, when known
    AVFrame* scratch_ = nullptr;
    bool have_current_ = false;
    bool have_ahead_ = false;
    bool current_given_ = false;  // current_ was handed out: the next read moves on
    bool draining_ = false;       // the container ended; the decoder is being drained
    bool eof_ = false;
    bool seek_pending_ = false;
    int64_t seek_target_ = 0;
    int64_t start_pts_ = 0;       // stream time of time 0
    int64_t timescale_ = 1;       // of the read times
    int64_t tb_num_ = 1, tb_den_ = 1;
    int64_t frame_duration_ = 0;  // in read time units
    int64_t fps_num_ = 25, fps_den_ = 1;
    int64_t current_time_ = 0;
    int64_t decoded_ = 0;
    int rotation_ = 0;            // 0, 90, 180, 270 clockwise
    SwsContext* sws_ = nullptr;
    int sws_colour_ = -1;  // the colour description sws_ was set up for
    std::vector<uint8_t> rotate_buffer_;
    // Audio.
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    int64_t fifo_time_ = 0;       // output sample time of the fifo's first sample
    int out_rate_ = 0, out_channels_ = 0;
};
