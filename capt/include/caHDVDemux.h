// Splits an HDV camera's MPEG-2 transport stream into its video packets and its sound, through
// FFmpeg's "mpegts" demuxer reading from our own reader (a pull: the reader waits for the camera's
// next run of transport packets; never a file or an FFmpeg protocol). The video stays compressed
// (the caller decodes it with caAVDecoder::kMPEG2); the sound is decoded here into its first stereo
// pair, 16-bit at the stream's own rate.
//
// The demuxer recovers from lost, cut and garbled packets itself; when it reads kMaxIdleBytes
// without handing anything on (a stream of garbage) it is made again, so its state stays bounded.
// One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;

// What Next hands on: a video packet or a block of sound. Times are microseconds of the stream's
// own clock (kNoTime when the packet has none).
struct caHDVPacket {
    static constexpr int64_t kNoTime = INT64_MIN;
    bool isVideo = false;
    const uint8_t* video = nullptr;  // one whole picture (valid to the next Next)
    long videoBytes = 0;
    int64_t time = kNoTime;          // video: presentation time; sound: its first sample's
    const int16_t* audio = nullptr;  // interleaved stereo, audioFrames frames
    long audioFrames = 0;
    int32_t rate = 0;
    bool formatChanged = false;      // sound: the first block, or another rate than before
};

class caHDVDemux {
public:
    // Hands out the next bytes of the stream: 1 with *data, *size valid to the next call, -1 when
    // the stream ends (the camera is gone or the source stops).
    using Reader = int (*)(void* opaque, const uint8_t** data, size_t* size);

    caHDVDemux(Reader reader, void* opaque);
    ~caHDVDemux();
    caHDVDemux(const caHDVDemux&) = delete;
    caHDVDemux& operator=(const caHDVDemux&) = delete;

    // Reads until the next video packet or block of sound. 1 with out filled; 0 the reader ended;
    // -1 the demuxer failed and was dropped (the next call starts afresh).
    long Next(caHDVPacket& out);
    // Forgets the stream (the next Next starts a new demuxer; the reader is asked again).
    void Reset();

    static constexpr size_t kMaxIdleBytes = 16u << 20;
    static constexpr size_t kMaxAudioFrames = 8192;

    // Times the demuxer was made again after garbage (tests).
    uint64_t Restarts() const { return restarts_; }

private:
    static int read_packet(void* opaque, uint8_t* buf, int size);
    long open();
    void close();
    long decode_audio(caHDVPacket& out);

    Reader reader_;
    void* opaque_;
    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;  // also the video packet handed on, to the next Next
    AVCodecContext* audio_ctx_ = nullptr;
    AVFrame* audio_frame_ = nullptr;
    int video_index_ = -1;
    int audio_index_ = -1;
    int audio_codec_ = 0;
    int32_t rate_ = 0;
    const uint8_t* cur_ = nullptr;  // the reader's current run
    size_t cur_size_ = 0;
    size_t cur_pos_ = 0;
    size_t idle_bytes_ = 0;         // read since the last packet handed on
    bool ended_ = false;
    std::vector<int16_t> audio_;
    uint64_t restarts_ = 0;
};

// Maps the stream times of a transport stream's video and sound onto the arrival clock with one
// shared offset, so lip sync holds. A stream whose time jumps (backwards, or more than 1.5 s away
// from its arrival: a loop, a new tape, a splice) takes the other stream's new offset when that
// fits, else sets a new one.
class caTSClock {
public:
    // stream 0 video (display order), 1 sound. *jumped tells that the time was re-anchored.
    int64_t Map(int stream, int64_t time_us, int64_t now_us, bool* jumped = nullptr);
    void Reset();

private:
    static constexpr int64_t kNone = INT64_MIN;
    int64_t offset_ = kNone;
    int64_t stream_offset_[2] = {kNone, kNone};
    int64_t last_[2] = {kNone, kNone};
};
