// Stream formats as the capture graph negotiates them (caMediaType), one delivered buffer
// (caSample), the builders of the preferred types a session sets on its receiver pins, and the
// conversion of a format to the media model's foMediaRecord.
//
// Values, no locks; one thread at a time.
#pragma once
#include <cstdint>

class foMediaRecord;

// Major types, format kinds and subtypes (four-character codes).
inline constexpr uint32_t kcaMajorVideo = 'vids';
inline constexpr uint32_t kcaMajorAudio = 'auds';
inline constexpr uint32_t kcaMajorStream = 'strm';  // an interleaved DV stream

inline constexpr uint32_t kcaFormatNone = 0;
inline constexpr uint32_t kcaFormatVideoInfo = 'vinf';
inline constexpr uint32_t kcaFormatVideoInfo2 = 'vin2';
inline constexpr uint32_t kcaFormatWaveFormatEx = 'wave';

inline constexpr uint32_t kcaSubRGB32 = 'RGB4';   // 32-bit BGRA in memory order B, G, R, A
inline constexpr uint32_t kcaSubARGB32 = 'ARGB';
inline constexpr uint32_t kcaSubRGB24 = 'RGB3';
inline constexpr uint32_t kcaSubRGB565 = 'R565';
inline constexpr uint32_t kcaSubRGB555 = 'R555';
inline constexpr uint32_t kcaSubYUY2 = 'YUY2';
inline constexpr uint32_t kcaSubUYVY = 'UYVY';
inline constexpr uint32_t kcaSubMJPG = 'MJPG';
inline constexpr uint32_t kcaSubDVSD = 'dvsd';
inline constexpr uint32_t kcaSubPCM = 'PCM ';

struct caVideoFormat {
    int32_t width = 0;
    int32_t height = 0;          // negative: top-down rows
    int16_t bitCount = 0;
    uint32_t compression = 0;    // 0 for uncompressed RGB, else the subtype's code
    uint32_t imageSize = 0;
    int64_t avgTimePerFrame = 0; // 100-ns units
    int32_t source[4] = {};      // left, top, right, bottom
    int32_t target[4] = {};
};

struct caWaveFormat {
    uint16_t formatTag = 0;      // 1: PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

struct caMediaType {
    uint32_t major = 0;
    uint32_t subtype = 0;
    uint32_t formatKind = kcaFormatNone;
    bool fixedSizeSamples = true;
    uint32_t sampleSize = 0;
    caVideoFormat video;         // valid for the VideoInfo kinds
    caWaveFormat wave;           // valid for WaveFormatEx

    bool IsAudio() const { return major == kcaMajorAudio; }

    // Preferred video type: VideoInfo, the subtype, a 40-byte header with the given size (a negative
    // height is top-down); RGB32 32 bits uncompressed, YUY2/UYVY 16 bits with their code as
    // compression; the image size also the sample size; rectangles (0, 0, width, height).
    static caMediaType Video(uint32_t subtype, int32_t width, int32_t height);
    // Preferred audio type: WaveFormatEx PCM, variable-size samples, block alignment
    // channels * bits / 8, average bytes per second rate * alignment, extra size 18, sample size the
    // sample rate.
    static caMediaType Audio(int32_t channels, int32_t sample_rate, int32_t bits_per_sample);
};

// One buffer handed to a receiver pin. Times are in 100-ns units from the session's start.
struct caSample {
    const uint8_t* data = nullptr;
    long length = 0;
    bool hasTime = false;
    int64_t start = 0;
    int64_t stop = 0;
    bool hasMediaTime = false;
    int64_t mediaStart = 0;
    int64_t mediaStop = 0;
    bool discontinuity = false;
    const caMediaType* newType = nullptr;  // set when the format changes with this sample
};

// The media record the engine sees for a format. Video: 'vido', size from the header (unset for
// other format kinds), frames per second from the frame time, colour space by subtype; a negative
// height is made positive unless keep_negative_height. Audio: 'audo', channels, bits, rate. Other
// major types leave the record unchanged.
void caMediaTypeToRecord(const caMediaType& type, foMediaRecord& record, bool keep_negative_height);
