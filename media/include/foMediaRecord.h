// The description of one medium (a track, a stream format, a sample buffer size): a record whose
// variables carry type, frame size, pixel format, bytes per row, audio format, timing, codec name
// and flags. Eight integer fields are also cached beside the record; a cached value of 0 means
// "not cached" and the reader falls back to the record variable.
//
// The cache is as fresh as the last Copy, constructor or cached setter: a change made through the
// plain yRecord setters is not seen by a cached reader whose cached value is non-zero.
//
// A media record is a value, owned by whoever holds it; no locks (one thread at a time).
#pragma once
#include <cstdint>

#include "yRecord.h"
#include "yRect.h"

// Media types ('type').
inline constexpr int32_t kfoVideo = 'vido';
inline constexpr int32_t kfoAudio = 'audo';

// Stored as int32 under 'mqua'.
enum fo_quality : int32_t {
    fo_quality_default = 0,
    fo_quality_low = 1,
    fo_quality_normal = 2,
    fo_quality_high = 3,
    fo_quality_best = 4,
};

class foMediaRecord : public yRecord {
public:
    foMediaRecord();
    explicit foMediaRecord(int32_t type);
    // Copies the record with its children and id, then reads the cache from it.
    explicit foMediaRecord(const yRecord& source);
    foMediaRecord(const foMediaRecord& source);
    foMediaRecord& operator=(const foMediaRecord& source);
    ~foMediaRecord() override;

    // The record copy, then the eight cached keys read from source (a missing key gives 0).
    long Copy(const yRecord& source, bool with_children, bool with_id) override;

    // Cached fields: the setter stores both cache and variable; the reader gives the cached
    // value when non-zero, else the variable (0 when absent).
    void SetType(int32_t type);
    int32_t Type() const;
    void SetWidth(int32_t width);
    int32_t Width() const;
    void SetHeight(int32_t height);
    int32_t Height() const;
    void SetColourSpace(int32_t colour_space);
    int32_t ColourSpace() const;
    void SetBytesPerRow(int32_t bytes_per_row);
    int32_t BytesPerRow() const;
    void SetBitsPerSample(int32_t bits);
    int32_t BitsPerSample() const;
    // Changes nothing (not even the variable) when the value equals the cached one.
    void SetChannels(int32_t channels);
    int32_t Channels() const;
    void SetSampleRate(int32_t rate);
    int32_t SampleRate() const;

    // Plain fields (record variable only); readers default to false, 0, an empty rectangle, null.
    void SetCompressed(bool compressed);
    bool IsCompressed() const;
    void SetTimescale(int64_t timescale);
    int64_t Timescale() const;
    void SetDuration(uint64_t duration);
    uint64_t Duration() const;
    void SetTime(uint64_t time);
    uint64_t Time() const;
    void SetQuality(int32_t quality);
    int32_t Quality() const;
    void SetFPS(float fps);
    float FPS() const;
    void SetDisplayRect(const yRect& rect);
    yRect DisplayRect() const;
    void SetCodecName(const char* name);
    const char* CodecName() const;
    void SetIsSequence(bool value);
    bool IsSequence() const;
    void SetIsLiveSequence(bool value);
    bool IsLiveSequence() const;
    void SetKeyFramedSequence(bool value);
    bool IsKeyFramedSequence() const;
    void SetEnabled(bool value);
    bool IsEnabled() const;

    // (width * bits per pixel / 8 + 31) rounded down to a multiple of 32, stored as bytes per row.
    void SetBytesPerRowBasedOnFormat();
    // 'tmsc' = fps * 100, truncated toward zero.
    void SetTimescaleBasedOnFPS();

    // The first child of parent whose 'type' is type, copied into out (record and cache);
    // 0, or -1 (out untouched) when none.
    static long FindFirstByType(const yRecord& parent, int32_t type, foMediaRecord& out);
    // The same search handing out the child itself; -1 when none or out is null.
    static long FindFirstByType(const yRecord& parent, int32_t type, yRecord** out);

    // Registers the media model's key names ('momp' "compressed", 'type' "type", ... and the
    // multicast keys of the output settings) with the identifier registry, in the module's order.
    // Called by the media module's start; safe to call more than once. 0, or -1 when a name or
    // id is already paired otherwise (the rest are still registered).
    static long RegisterVariableNames();

private:
    void refresh_cache(const yRecord& source);
    int32_t cached(int index, uint32_t id) const;
    void set_cached(int index, uint32_t id, int32_t value);

    enum { kWidth, kHeight, kType, kColourSpace, kBytesPerRow, kBitsPerSample, kChannels, kSampleRate, kCached };
    int32_t cache_[kCached] = {};
};
