// Decodes compressed capture frames (MJPEG, DV video, HDV's MPEG-2 video) with libavcodec and converts them once to
// BGRA. Made by the source's Open; Decode allocates nothing after the first frame of a size.
// One thread at a time.
#pragma once
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class caAVDecoder {
public:
    enum Kind { kMJPEG, kDV, kMPEG2 };
    caAVDecoder() = default;
    ~caAVDecoder();
    caAVDecoder(const caAVDecoder&) = delete;
    caAVDecoder& operator=(const caAVDecoder&) = delete;

    // lowres: 0 full size, 1 half, 2 quarter (DV; MPEG-2 is always decoded at full size). 0, or -1
    // when the decoder cannot be made.
    long Open(Kind kind, int lowres);
    void Close();
    // Decodes one whole frame. 0 with the decoded size in width and height; -1 for a bad frame or
    // none out yet (MPEG-2 hands its pictures on in display order, one packet late).
    long Decode(const uint8_t* data, long length, int& width, int& height);
    // The same with the packet's time, which the picture that comes out carries (Time()).
    long Decode(const uint8_t* data, long length, int64_t time, int& width, int& height);
    // The time of the last decoded picture (INT64_MIN when it has none).
    int64_t Time() const;
    // Converts the last decoded frame to BGRA at its own size (or scaled to width x height).
    long ToBGRA(uint8_t* dst, long dst_stride, int width, int height);
    // The decoded size a frame of this kind will have (DV: 720 x 480 >> lowres for NTSC).
    int Lowres() const { return lowres_; }

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int lowres_ = 0;
    bool full_range_ = false;
    int sws_key_[5] = {};  // source size and format, target size of sws_
};
