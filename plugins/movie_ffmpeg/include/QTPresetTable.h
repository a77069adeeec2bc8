// The one table that turns a track's quality ('mqua', fo_quality) into encoder settings.
//
//   quality            H.264 CRF   VBV cap (max rate = buffer)   AAC
//   1 low                  28          1,500,000 bit/s            96,000 bit/s
//   0 default, 2 normal    23          4,000,000 bit/s           128,000 bit/s
//   3 high                 20          8,000,000 bit/s           160,000 bit/s
//   4 best                 18         16,000,000 bit/s           192,000 bit/s
//
// A preset's bit rate (SettingsBitRate) is the video cap plus the audio rate of its enabled tracks.
// Video is encoded with libx264 ("veryfast", tuned for zero latency), a key frame each second;
// audio with FFmpeg's AAC encoder.
#pragma once
#include <cstdint>

class yRecord;
class yString;

struct QTQuality {
    int crf;
    int64_t video_cap;   // bit/s, also the VBV buffer size in bits
    int64_t audio_rate;  // bit/s
};

// The row for a quality; values outside 1..4 give the default row.
QTQuality QTQualityFor(int32_t quality);

// Codec names a track may carry ('mcon'); none means the default of its type.
inline constexpr const char* kQTVideoCodec = "H.264";
inline constexpr const char* kQTAudioCodec = "AAC";
inline constexpr const char* kQTX264Preset = "veryfast";

// Every enabled track is video with no codec or "H.264", or audio with none or "AAC".
bool QTCanWrite(const yRecord& settings);
// The cap of each enabled video track plus the rate of each enabled audio track.
int64_t QTSettingsBitRate(const yRecord& settings);
// "H.264 1280x720 30 fps, CRF 23 up to 4000 kbit/s; AAC 48000 Hz 2 ch 128 kbit/s".
void QTSettingsSummary(const yRecord& settings, yString& out);
