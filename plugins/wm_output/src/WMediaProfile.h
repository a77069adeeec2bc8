// From the system's encoder presets (movie records of media records) to the runtime's profiles
// and media types, and back.
//
// Movie record of "Windows Media": root "movie" with "wm_video_enabled", "wm_audio_enabled",
// "wm_video_codec", "wm_audio_codec", "last_selected_row"; children "stream" (one bit-rate row
// each, used when enabled) with children "track" (media records, 'vido' or 'audo') carrying
// "wm_bit_rate" (b/s), "wm_bufferduration" (s), "wm_video_keyframeinterval" (s),
// "wm_video_smoothness" (0..100) and "wm_video_decompress_comp".
//
// Media types built here are one allocation (header + format block); free them with
// WMediaFreeMediaType.
#pragma once
#include <cstdint>
#include <string>

#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "wmrt.h"

inline constexpr int32_t kWMMaxDimension = 8192;
inline constexpr const char* kWMBitRate = "wm_bit_rate";
inline constexpr const char* kWMBufferDuration = "wm_bufferduration";
inline constexpr const char* kWMKeyFrameInterval = "wm_video_keyframeinterval";
inline constexpr const char* kWMSmoothness = "wm_video_smoothness";
inline constexpr const char* kWMDecompressComp = "wm_video_decompress_comp";
inline constexpr const char* kWMVideoEnabled = "wm_video_enabled";
inline constexpr const char* kWMAudioEnabled = "wm_audio_enabled";
inline constexpr const char* kWMVideoCodec = "wm_video_codec";
inline constexpr const char* kWMAudioCodec = "wm_audio_codec";
inline constexpr const char* kWMLastSelectedRow = "last_selected_row";

// The streams of one media type of every enabled row: 0, or the first failure of a track (the
// remaining tracks are still added); -22 for type 0. Two or more streams go into one bit-rate
// mutual exclusion. count (when given) gets the number added.
// why (when given and still empty) gets the reason of the first track refused.
long WMediaAddStreamsOfType(IWMProfileManager* manager, IWMProfile* profile, const yRecord& movie, int32_t type,
                            long* count, std::string* why = nullptr);
// One profile stream for a track: 0 or -1 (the remaining settings are applied all the same).
// A compressed video track whose codec is not in the catalogue gets the catalogue's first video
// codec. A track the writer cannot encode (WMediaTrackRefusal) adds no stream: -1, its reason in why.
long WMediaAddProfileStream(uint16_t* number, const foMediaRecord& track, IWMProfileManager* manager,
                            IWMProfile* profile, std::string* why = nullptr);
// Why the writer cannot encode the track, "" when it can: a picture size that is not even or out of
// 2..kWMMaxDimension, a frame rate that is not a number above 0.5 and at most 240 a second, channels
// out of 1..8, a sample rate out of 8000..192000 Hz.
std::string WMediaTrackRefusal(const foMediaRecord& track);
// Looks the track's codec name up; true when a format matched (audio: bit rate, channels, rate and
// bits; video: the first format), which is handed out (caller frees). codec_index gets the index of
// a codec whose name matched, even without a format.
bool WMediaFindCodecFormat(IWMProfileManager* manager, const foMediaRecord& track, WM_MEDIA_TYPE** type_out,
                           uint32_t* codec_index);
// The index of the first codec of the major type named exactly name (UTF-8); false when none.
bool WMediaFindCodecIndex(IWMCodecInfo* info, wm_guid major, const char* name, uint32_t* index);
WM_MEDIA_TYPE* WMediaBuildMediaType(const foMediaRecord& track, uint32_t bit_rate, const WM_MEDIA_TYPE* codec_type);
void WMediaFillUncompressedFormat(WM_MEDIA_TYPE* type, const foMediaRecord& track);
void WMediaRecordFromMediaType(const WM_MEDIA_TYPE* type, foMediaRecord& out);
long WMediaInputFormat(IWMWriter* writer, foMediaRecord& out, uint32_t input);
void WMediaSetLiveComplexity(IWMStreamConfig* config, uint32_t value);
void WMediaFreeMediaType(WM_MEDIA_TYPE* type);

// Size first, then the type; null when either read fails.
template <class Props>
WM_MEDIA_TYPE* WMediaCopyMediaType(Props* props) {
    uint32_t size = 0;
    if (!props || WM_FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return nullptr;
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(new (std::nothrow) uint8_t[size]);
    if (!type) return nullptr;
    if (WM_FAILED(props->GetMediaType(type, &size))) {
        WMediaFreeMediaType(type);
        return nullptr;
    }
    return type;
}

// "Title", "Author", "Copyright", "Description" from the annotations; count grows by each one added.
void WMediaSetAnnotations(IWMWriter* writer, const foOutputAnnotations& annotations, long& count);
// Skips a null value; else adds it as a UTF-16 string for the whole file. True when added.
bool WMediaSetHeaderAttribute(IWMWriter* writer, const char* name, const char* utf8_value);
