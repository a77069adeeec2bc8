// Windows Media files as media sources: the read movie (tracks from the file's profile) and its
// read streams, each over a synchronous reader of its own on the file. Frames come as 32-bit RGB
// (top row first) or UYVY in the read format's size; audio as 16-bit PCM at 44.1 kHz. Times are
// microseconds.
//
// Threads: a read stream belongs to one thread at a time (the engine's reader of its track).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "wmrt.h"
#include "yRecord.h"

// The runtime's synchronous reader opened on path: -22 without a path, -1 when it cannot open it.
long WMediaOpenSyncReader(const char* path, IWMSyncReader** out);

class WMediaReadMovie final : public foMovie {
public:
    // Takes the caller's reference to the reader.
    WMediaReadMovie(IWMSyncReader* reader, const yRecord& info);
    ~WMediaReadMovie() override;

    long CreateReadStream(long track_index, foStream** out) override;
    long TrackCount() override;
    long TrackFormat(long index, foMediaRecord& out) override;
    uint32_t FormatID() override { return 1; }
    const char* FormatName() override { return "Windows Media"; }
    bool GetInfoRecord(yRecord& out) override;
    bool ExtensionAt(long index, yString& out) override;

private:
    IWMSyncReader* reader_;
    IWMProfile* profile_ = nullptr;
    yRecord info_;
};

class WMediaReadStream final : public foStream {
public:
    // Takes the caller's references to the reader and the output properties.
    WMediaReadStream(IWMSyncReader* reader, IWMInputMediaProps* props, uint32_t output, uint16_t stream,
                     const foMediaRecord& format);
    ~WMediaReadStream() override;
    // After construction: 0, or -1 when the output cannot deliver the track's format.
    long Setup();

    int64_t Timescale() override { return 1000000; }
    int64_t Duration() override { return duration_; }
    int64_t CurrentSample() override;
    // The time of what the last read gave: a video frame's time, or where audio goes on.
    int64_t CurrentTime() override;
    int64_t SampleForTime(int64_t time) override;
    int32_t ID() override { return int32_t(output_); }
    long SetFormat(const foMediaRecord& format) override;
    long SeekToTime(int64_t time) override;
    long ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long flags) override;
    foMediaRecord* OutputFormat() override { return &read_format_; }
    foMediaRecord* TrackFormat() override { return &stream_format_; }
    long CanOutputFormat(const foMediaRecord& format, bool exact) override;

    // For tests: how often the runtime was repositioned.
    long RangeCount() const { return ranges_; }

private:
    bool video() const { return stream_format_.Type() == kfoVideo; }
    int64_t frame_of(int64_t time) const;
    // The runtime output set to the colour space in the given size: 0, or -1 when not offered.
    long set_output(int32_t colour_space, int32_t width, int32_t height);
    // The first of the output's formats that is wanted (one reference), or null.
    IWMInputMediaProps* find_output(const std::function<bool(const WM_MEDIA_TYPE*)>& wanted);
    // The format becomes the output's; the current properties are read again.
    long use_output(IWMInputMediaProps* format);
    long set_range(int64_t micros);
    long read_video(uint8_t* buffer, unsigned long capacity, unsigned long* out_size);
    long read_audio(uint8_t* buffer, unsigned long capacity, unsigned long* out_size);

    IWMSyncReader* reader_;
    IWMInputMediaProps* props_;
    uint32_t output_;
    uint16_t stream_;
    int64_t duration_ = 0;
    foMediaRecord stream_format_;
    foMediaRecord read_format_;
    bool uyvy_ = false;
    int64_t position_ = 0;
    int64_t delivered_bytes_ = 0;  // audio: bytes handed out since the position was set
    double frames_per_us_ = 0;
    int64_t current_frame_ = -1;
    long skip_ = 0;
    std::vector<uint8_t> leftover_;
    size_t leftover_at_ = 0, leftover_count_ = 0;
    bool variable_rate_ = false;
    int64_t last_sample_time_ = 0;
    int32_t channels_ = 2;
    long ranges_ = 0;
};
