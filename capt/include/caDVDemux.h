// Splits whole DV frames into their video and sound through FFmpeg's "dv" demuxer, reading from
// our own reader (one frame at a time, never the file system). Used by FireWire cameras, V4L2 'dvsd'
// nodes and the test camera.
//
// Sound: the first stereo pair, 16-bit at the stream's own rate (32, 44.1 or 48 kHz), as the frame
// carries it. A frame of another system (NTSC after PAL) or another sound rate is a new format:
// the demuxer is made again and the frame is flagged. Cut, oversized and unreadable frames are
// refused. Per frame only FFmpeg's packet copy allocates. One thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVDVProfile;

struct caDVFrame {
    const uint8_t* video = nullptr;  // the DV frame as the demuxer hands it on (valid to the next Push)
    long videoBytes = 0;
    int width = 0;                   // full size of the system: 720 x 480 or 720 x 576
    int height = 0;
    int fpsNum = 0;                  // 30000/1001 or 25/1
    int fpsDen = 1;
    const int16_t* audio = nullptr;  // interleaved stereo, audioFrames frames
    long audioFrames = 0;
    int32_t rate = 0;                // sound rate; 0 when the frame carries no sound
    bool formatChanged = false;      // the first frame, or another system or sound rate than before
};

class caDVDemux {
public:
    caDVDemux();
    ~caDVDemux();
    caDVDemux(const caDVDemux&) = delete;
    caDVDemux& operator=(const caDVDemux&) = delete;

    // Splits one whole frame. 0 with out filled; -1 for a frame that is cut, oversized or not DV
    // (out then has no video). Frames are at most kMaxFrameBytes.
    long Push(const uint8_t* data, size_t size, caDVFrame& out);
    // The frame size of the system a DV frame header announces, 0 when it is not a DV header.
    static size_t FrameBytes(const uint8_t* data, size_t size);
    // Forgets the current format (the next frame is a new one).
    void Reset();

    static constexpr size_t kMaxFrameBytes = 576000;  // DVCPRO HD, the largest DV frame

    // Frames refused (tests).
    uint64_t Refused() const { return refused_; }

private:
    static int read_packet(void* opaque, uint8_t* buf, int size);
    long open();
    void close();

    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* video_ = nullptr;
    const AVDVProfile* profile_ = nullptr;
    int32_t rate_ = 0;
    const uint8_t* cur_ = nullptr;  // the frame being read
    size_t cur_size_ = 0;
    size_t cur_pos_ = 0;
    std::vector<int16_t> audio_;
    uint64_t refused_ = 0;
};
