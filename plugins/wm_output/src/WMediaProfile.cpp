/*
 * Translates between the host's track records and the runtime's media types and profiles. For
 * writing, WMediaAddStreamsOfType walks the enabled tracks and WMediaAddProfileStream turns each
 * into a profile stream: it checks the limits, looks up a codec format, builds a media type from
 * it and applies the encoder settings. For the other direction, WMediaRecordFromMediaType fills a
 * record from a media type. Media types live in single heap blocks that the caller must release
 * with WMediaFreeMediaType.
 */
#include "WMediaProfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foColourSpace.h"
#include "wmRuntime.h"
#include "yBabel.h"

namespace {

wm_guid major_for(int32_t type) { return type == kfoVideo ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio; }

// One zeroed block holds the struct and, right behind it, the format bytes. The caller still has
// to set pbFormat and cbFormat. Gives null when memory runs out.
WM_MEDIA_TYPE* allocate(uint32_t format_size) {
    size_t total = sizeof(WM_MEDIA_TYPE) + format_size;
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(new (std::nothrow) uint8_t[total]());
    return type;
}

// Maps a host colour space to what the runtime needs to name it. The bits value ends up in
// biBitCount, from which WMediaBuildMediaType works out the image size.
struct UncompressedRow {
    int32_t colour_space;
    wm_guid subtype;
    uint16_t bits;
    uint32_t compression;
};
constexpr UncompressedRow kUncompressed[] = {
    {'rgb ', WMMEDIASUBTYPE_RGB32, 32, 0},      {'rgb2', WMMEDIASUBTYPE_RGB24, 24, 0},
    {'yuvs', WMMEDIASUBTYPE_YVYU, 16, 'YVYU'}, {'2vuy', WMMEDIASUBTYPE_UYVY, 16, 'UYVY'},
    {'YV12', WMMEDIASUBTYPE_YV12, 12, 'YV12'},
};

}  // namespace

// The array delete matches the byte array made in allocate, and the format goes with it, so
// pbFormat must not be freed separately. Null is allowed.
void WMediaFreeMediaType(WM_MEDIA_TYPE* type) { delete[] reinterpret_cast<uint8_t*>(type); }

// One bad track does not stop the others: the loop goes on, the return value keeps the first
// error, and why keeps the first refusal text. A non-zero result can therefore come with a count
// above 0. Type 0 is turned down before count is written.
long WMediaAddStreamsOfType(IWMProfileManager* manager, IWMProfile* profile, const yRecord& movie, int32_t type,
                            long* count, std::string* why) {
    if (type == 0) return -22;
    long result = 0;
    std::vector<uint16_t> numbers;
    for (unsigned long r = 0; r < movie.ChildCount(); ++r) {
        const yRecord* row = movie.Child(r);
        const char* tag = row->XMLTag();
        if (!tag || std::strcmp(tag, "stream") != 0 || !row->AsBool('mena', false)) continue;
        for (unsigned long t = 0; t < row->ChildCount(); ++t) {
            const yRecord* child = row->Child(t);
            const char* ttag = child->XMLTag();
            if (!ttag || std::strcmp(ttag, "track") != 0) continue;
            foMediaRecord track(*child);
            if (!track.IsEnabled() || track.Type() != type) continue;
            uint16_t number = 0;
            std::string refusal;
            long r1 = WMediaAddProfileStream(&number, track, manager, profile, &refusal);
            if (why && why->empty()) *why = refusal;
            if (r1 == 0) numbers.push_back(number);
            else if (result == 0) result = r1;
        }
    }
    // Streams of one type are alternatives at different bit rates, so two or more are put in a
    // mutual exclusion by bit rate. Two video tracks added as streams 1 and 2 form one group,
    // while a single audio track needs none. Only streams that were added successfully take part.
    if (numbers.size() >= 2) {
        wmHold<IWMMutualExclusion> exclusion;
        if (WM_FAILED(profile->CreateNewMutualExclusion(&exclusion)) || !exclusion) {
            if (result == 0) result = -1;
        } else {
            for (uint16_t n : numbers) exclusion->AddStream(n);
            exclusion->SetType(CLSID_WMMUTEX_Bitrate);
            if (WM_FAILED(profile->AddMutualExclusion(exclusion.p)) && result == 0) result = -1;
        }
    }
    if (count) *count = long(numbers.size());
    return result;
}

// An empty string means the track is acceptable. Any type other than video is judged by the audio
// limits.
std::string WMediaTrackRefusal(const foMediaRecord& track) {
    char text[160];
    if (track.Type() == kfoVideo) {
        int32_t w = track.Width(), h = track.Height();
        // The low bit marks an odd number, so 641x480 is refused while 640x480 passes.
        if (w < 2 || h < 2 || w > kWMMaxDimension || h > kWMMaxDimension || (w & 1) || (h & 1)) {
            std::snprintf(text, sizeof text, "the picture size %dx%d is not an even width and height from 2 to %d",
                          int(w), int(h), int(kWMMaxDimension));
            return text;
        }
        // Also catches nan: the frame duration and the encoder's time base come from the rate.
        const double fps = track.FPS();
        if (!(fps > 0.5 && fps <= 240.0)) {
            std::snprintf(text, sizeof text, "the frame rate %g is not above 0.5 and at most 240 a second", fps);
            return text;
        }
    } else {
        int32_t rate = track.SampleRate(), channels = track.Channels();
        if (channels < 1 || channels > 8) {
            std::snprintf(text, sizeof text, "%d audio channels are not 1 to 8", int(channels));
            return text;
        }
        if (rate < 8000 || rate > 192000) {
            std::snprintf(text, sizeof text, "the sample rate %d Hz is not from 8000 to 192000", int(rate));
            return text;
        }
    }
    return "";
}

// The limits are checked before a stream is created, so a refused track leaves the profile
// unchanged. The stream number is written as soon as it is known, before the later steps can fail,
// so it counts only when the return value is 0.
long WMediaAddProfileStream(uint16_t* number, const foMediaRecord& track, IWMProfileManager* manager,
                            IWMProfile* profile, std::string* why) {
    if (!profile) return -1;
    if (std::string refusal = WMediaTrackRefusal(track); !refusal.empty()) {
        if (why) *why = refusal;
        return -1;
    }
    bool video = track.Type() == kfoVideo;
    wm_guid major = major_for(track.Type());
    wmHold<IWMStreamConfig> config;
    if (WM_FAILED(profile->CreateNewStream(major, &config)) || !config) return -1;
    uint16_t n = 0;
    config->GetStreamNumber(&n);
    if (number) *number = n;
    long result = 0;
    uint32_t bit_rate = uint32_t(track.AsInt32(kWMBitRate, 200));
    WM_MEDIA_TYPE* codec_type = nullptr;
    uint32_t codec_index = 0;
    bool found = false;
    if (track.IsCompressed()) {
        found = WMediaFindCodecFormat(manager, track, &codec_type, &codec_index);
        if (!found && video && manager) {
            // No codec of that name here: the catalogue's default video codec.
            wmHold<IWMCodecInfo> info;
            wmHold<IWMStreamConfig> format;
            if (!WM_FAILED(manager->GetCodecInfo(&info)) && info &&
                !WM_FAILED(info->GetCodecFormat(WMMEDIATYPE_Video, 0, 0, &format)) && format) {
                codec_type = WMediaCopyMediaType(format.p);
                codec_index = 0;
                found = codec_type != nullptr;
            }
        }
    }
    // With a null codec_type the media type is built from the track alone, which is the normal
    // case for uncompressed tracks. A failed allocation also ends up as -1 here.
    WM_MEDIA_TYPE* type = WMediaBuildMediaType(track, bit_rate, codec_type);
    if (!type || WM_FAILED(config->SetMediaType(type))) result = -1;
    if (video) {
        // Settings missing from the track leave the configuration's own value alone. The interval
        // is stored in seconds and passed in units of 100 nanoseconds, so 6 becomes 60000000; the
        // 64-bit cast comes first to keep the product from overflowing.
        if (track.ExistsName(kWMKeyFrameInterval))
            config->SetMaxKeyFrameSpacing(int64_t(track.AsInt32(kWMKeyFrameInterval, 6)) * 10000000);
        if (track.ExistsName(kWMSmoothness)) config->SetQuality(uint32_t(track.AsDouble(kWMSmoothness, 70)));
    }
    // Seconds to milliseconds: 3 becomes 3000.
    if (track.ExistsName(kWMBufferDuration))
        config->SetBufferWindow(uint32_t(track.AsInt32(kWMBufferDuration, 3)) * 1000);
    if (track.IsCompressed()) config->SetBitrate(bit_rate);
    // codec_index means something only after a format was found. A codec without this property
    // keeps its default complexity, and that is not treated as an error.
    if (found && manager) {
        wmHold<IWMCodecInfo> info;
        if (!WM_FAILED(manager->GetCodecInfo(&info)) && info) {
            WMT_ATTR_DATATYPE kind;
            uint32_t value = 0, size = 4;
            if (!WM_FAILED(info->GetCodecProp(major, codec_index, "_COMPLEXITYEXLIVE", &kind,
                                              reinterpret_cast<uint8_t*>(&value), &size)))
                WMediaSetLiveComplexity(config.p, value);
        }
    }
    // Comes after all the settings above, so that the profile receives the finished configuration.
    if (WM_FAILED(profile->AddStream(config.p))) result = -1;
    // The built type holds its own copy of the codec's format bytes, so the two blocks are freed
    // independently. Either may be null.
    WMediaFreeMediaType(type);
    WMediaFreeMediaType(codec_type);
    return result;
}

// The property is a 16-bit word while the codec reports 32 bits, so only the low half is passed
// on: 0x00010003 would be set as 3.
void WMediaSetLiveComplexity(IWMStreamConfig* config, uint32_t value) {
    if (!config) return;
    uint16_t word = uint16_t(value & 0xFFFF);
    config->SetProperty("_COMPLEXITYEX", WMT_TYPE_WORD, reinterpret_cast<const uint8_t*>(&word), 2);
}

// Compares names exactly, including case, and stops at the first match. A codec whose name cannot
// be read is skipped instead of ending the search.
bool WMediaFindCodecIndex(IWMCodecInfo* info, wm_guid major, const char* name, uint32_t* index) {
    if (!info || !name) return false;
    uint32_t codecs = 0;
    info->GetCodecInfoCount(major, &codecs);
    for (uint32_t c = 0; c < codecs; ++c) {
        uint32_t length = 0;
        // The first call, with a null buffer, only asks for the length. The upper bound keeps an
        // absurd length from causing a huge allocation.
        if (WM_FAILED(info->GetCodecName(major, c, nullptr, &length)) || length == 0 || length > 4096) continue;
        std::string text(length, '\0');
        if (WM_FAILED(info->GetCodecName(major, c, text.data(), &length))) continue;
        if (std::strcmp(text.c_str(), name) == 0) {
            if (index) *index = c;
            return true;
        }
    }
    return false;
}

// For video, the first format that can be copied is enough, since WMediaBuildMediaType overwrites
// size, rate and timing. Audio needs an exact match. On true, *type_out belongs to the caller.
// codec_index is written once the name matches, even if no format fits and the result is false.
bool WMediaFindCodecFormat(IWMProfileManager* manager, const foMediaRecord& track, WM_MEDIA_TYPE** type_out,
                           uint32_t* codec_index) {
    if (type_out) *type_out = nullptr;
    wm_guid major = major_for(track.Type());
    uint32_t bit_rate = uint32_t(track.AsInt32(kWMBitRate, 0));
    const char* wanted = track.CodecName();
    wmHold<IWMCodecInfo> info;
    if (!manager || WM_FAILED(manager->GetCodecInfo(&info)) || !info) return false;
    uint32_t c = 0;
    if (!WMediaFindCodecIndex(info.p, major, wanted, &c)) return false;
    if (codec_index) *codec_index = c;
    bool found = false;
    uint32_t formats = 0;
    info->GetCodecFormatCount(major, c, &formats);
    for (uint32_t f = 0; f < formats && !found; ++f) {
        wmHold<IWMStreamConfig> format;
        if (WM_FAILED(info->GetCodecFormat(major, c, f, &format)) || !format) continue;
        WM_MEDIA_TYPE* type = WMediaCopyMediaType(format.p);
        if (!type) continue;
        if (major == WMMEDIATYPE_Video) {
            found = true;
        } else {
            uint32_t rate = 0;
            format->GetBitrate(&rate);
            // Both the format kind and its size are checked before the cast, so a short or foreign
            // format block is never read as a wave format.
            const auto* wfx = type->formattype == WMFORMAT_WaveFormatEx && type->cbFormat >= sizeof(WM_WAVEFORMATEX)
                                  ? reinterpret_cast<const WM_WAVEFORMATEX*>(type->pbFormat)
                                  : nullptr;
            // All four values must be equal, with no nearest match: a track asking for 64000 bits
            // a second, 2 channels, 44100 Hz and 16 bits does not accept a format of 64040 bits a
            // second.
            found = wfx && rate == bit_rate && wfx->nChannels == track.Channels() &&
                    int32_t(wfx->nSamplesPerSec) == track.SampleRate() &&
                    wfx->wBitsPerSample == track.BitsPerSample();
        }
        // Ownership moves to the caller only on a match with somewhere to put it; otherwise the
        // copy is freed, also when a match was found but type_out is null.
        if (found && type_out) *type_out = type;
        else WMediaFreeMediaType(type);
    }
    return found;
}

// Starts from the codec's format if there is one, otherwise from zeroed memory, and then writes
// the track's values over it for video. The result is one block owned by the caller, or null when
// memory runs out.
WM_MEDIA_TYPE* WMediaBuildMediaType(const foMediaRecord& track, uint32_t bit_rate, const WM_MEDIA_TYPE* codec_type) {
    bool video = track.Type() == kfoVideo;
    uint32_t format_size = video ? sizeof(WM_VIDEOINFOHEADER) : sizeof(WM_WAVEFORMATEX);
    // A codec format may carry extra bytes behind the standard header, so its own size is kept.
    // For video it is raised to at least the full header, because the fields below are written in
    // any case.
    if (codec_type) format_size = codec_type->cbFormat;
    if (video && format_size < sizeof(WM_VIDEOINFOHEADER)) format_size = sizeof(WM_VIDEOINFOHEADER);
    WM_MEDIA_TYPE* type = allocate(format_size);
    if (!type) return nullptr;
    if (codec_type) {
        *type = *codec_type;
        if (codec_type->pbFormat)
            std::memcpy(type + 1, codec_type->pbFormat, std::min(codec_type->cbFormat, format_size));
    } else {
        type->majortype = major_for(track.Type());
        type->pUnk = nullptr;
    }
    // The struct copy above brought along the codec's pbFormat, which points into the other block.
    // It must point into this block before WMediaFillUncompressedFormat or the video code writes
    // through it.
    type->cbFormat = format_size;
    type->pbFormat = reinterpret_cast<uint8_t*>(type + 1);
    // An audio type copied from a codec is left exactly as it was, since it was chosen for
    // matching the track already.
    if (!video) {
        if (!codec_type) WMediaFillUncompressedFormat(type, track);
        return type;
    }
    if (!codec_type) WMediaFillUncompressedFormat(type, track);
    type->lSampleSize = 0;
    type->bTemporalCompression = 1;
    type->bFixedSizeSamples = 0;
    type->formattype = WMFORMAT_VideoInfo;
    auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(type->pbFormat);
    int32_t width = track.Width(), height = track.Height();
    vih->rcSource = vih->rcTarget = WM_RECT{0, 0, width, height};
    vih->dwBitRate = bit_rate;
    vih->dwBitErrorRate = 0;
    double fps = track.FPS();
    // Frame duration in units of 100 nanoseconds: 25 frames a second give 400000. The fraction is
    // cut off.
    vih->AvgTimePerFrame = fps > 0 ? int64_t(10000000.0 / fps) : 0;
    WM_BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(WM_BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    // Relies on biBitCount from the codec format or the fill step. For 640x480 at 24 bits a row
    // has 24 * 640 / 8 = 1920 bytes and the picture 921600.
    bmi.biSizeImage = uint32_t(height) * uint32_t((bmi.biBitCount * width) / 8);
    bmi.biXPelsPerMeter = bmi.biYPelsPerMeter = 0;
    bmi.biClrUsed = bmi.biClrImportant = 0;
    // Uncompressed pictures all have the same size; compressed ones vary, so theirs stays 0.
    if (!track.IsCompressed()) type->lSampleSize = bmi.biSizeImage;
    return type;
}

// The caller must have set pbFormat to a block large enough for the header of the track's type, as
// it is written without a check.
void WMediaFillUncompressedFormat(WM_MEDIA_TYPE* type, const foMediaRecord& track) {
    if (!type) return;
    if (track.Type() != kfoVideo) {
        type->subtype = WMMEDIASUBTYPE_PCM;
        type->bFixedSizeSamples = 1;
        type->bTemporalCompression = 0;
        type->formattype = WMFORMAT_WaveFormatEx;
        auto* wfx = reinterpret_cast<WM_WAVEFORMATEX*>(type->pbFormat);
        wfx->wFormatTag = 1;
        wfx->nChannels = uint16_t(track.Channels());
        wfx->nSamplesPerSec = uint32_t(track.SampleRate());
        wfx->wBitsPerSample = uint16_t(track.BitsPerSample());
        // The block size has to be set before the byte rate that uses it: 16 bits and 2 channels
        // give 4 bytes a block, and at 48000 Hz 192000 bytes a second.
        wfx->nBlockAlign = uint16_t((wfx->wBitsPerSample / 8) * wfx->nChannels);
        wfx->nAvgBytesPerSec = uint32_t(wfx->nBlockAlign) * wfx->nSamplesPerSec;
        wfx->cbSize = 0;
        type->lSampleSize = wfx->nBlockAlign;
        return;
    }
    type->lSampleSize = 0;
    type->formattype = WMFORMAT_VideoInfo;
    type->bTemporalCompression = 1;
    type->bFixedSizeSamples = 0;
    auto& bmi = reinterpret_cast<WM_VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    bmi.biPlanes = 1;
    // Reached for a compressed track when no codec format could be obtained; the type then names
    // WMV3 by itself.
    if (track.IsCompressed()) {
        type->subtype = WMMEDIASUBTYPE_WMV3;
        bmi.biCompression = 'WMV3';
        bmi.biBitCount = 32;
        return;
    }
    for (const UncompressedRow& row : kUncompressed)
        if (row.colour_space == track.ColourSpace()) {
            type->subtype = row.subtype;
            bmi.biBitCount = row.bits;
            bmi.biCompression = row.compression;
            return;
        }
    type->subtype = 0;  // refused by the runtime when set
}

// Writes only what the media type states, so other fields of the record keep their values. A null
// type, or one that is neither video nor audio, changes nothing. The format block is read only if
// it is large enough for its header.
void WMediaRecordFromMediaType(const WM_MEDIA_TYPE* type, foMediaRecord& out) {
    if (!type) return;
    if (type->majortype == WMMEDIATYPE_Video) {
        out.SetType(kfoVideo);
        if (type->formattype == WMFORMAT_VideoInfo && type->pbFormat && type->cbFormat >= sizeof(WM_VIDEOINFOHEADER)) {
            const auto* vih = reinterpret_cast<const WM_VIDEOINFOHEADER*>(type->pbFormat);
            out.SetWidth(vih->bmiHeader.biWidth);
            // In a bitmap header the sign of the height gives the row order, so -480 still means
            // 480 rows.
            out.SetHeight(std::abs(vih->bmiHeader.biHeight));
            // A duration of 0 means the rate is unknown and would divide by zero. Otherwise 400000
            // gives 25 frames a second, and the timescale is set second because it is derived from
            // that rate.
            if (vih->AvgTimePerFrame > 0) {
                out.SetFPS(float(10000000.0 / double(vih->AvgTimePerFrame)));
                out.SetTimescaleBasedOnFPS();
            }
        }
        switch (type->subtype) {
        case WMMEDIASUBTYPE_RGB32: out.SetColourSpace('rgb '); break;
        case WMMEDIASUBTYPE_RGB24: out.SetColourSpace('rgb2'); break;
        case WMMEDIASUBTYPE_YUY2: out.SetColourSpace('yuvs'); break;
        case WMMEDIASUBTYPE_UYVY: out.SetColourSpace('2vuy'); break;
        case WMMEDIASUBTYPE_RGB555:
        case WMMEDIASUBTYPE_RGB565: out.SetColourSpace('rgb6'); break;
        default: break;
        }
    } else if (type->majortype == WMMEDIATYPE_Audio) {
        out.SetType(kfoAudio);
        if (type->pbFormat && type->cbFormat >= sizeof(WM_WAVEFORMATEX)) {
            const auto* wfx = reinterpret_cast<const WM_WAVEFORMATEX*>(type->pbFormat);
            out.SetChannels(wfx->nChannels);
            out.SetBitsPerSample(wfx->wBitsPerSample);
            out.SetSampleRate(int32_t(wfx->nSamplesPerSec));
            // With the sample rate as timescale, one tick is one audio sample.
            out.SetTimescale(wfx->nSamplesPerSec);
        }
    }
}

// Describes the format the writer currently has for the given input. The media type is a temporary
// copy, freed after the record is filled; on -1 the record is untouched.
long WMediaInputFormat(IWMWriter* writer, foMediaRecord& out, uint32_t input) {
    if (!writer) return -1;
    wmHold<IWMInputMediaProps> props;
    if (WM_FAILED(writer->GetInputProps(input, &props)) || !props) return -1;
    WM_MEDIA_TYPE* type = WMediaCopyMediaType(props.p);
    if (!type) return -1;
    WMediaRecordFromMediaType(type, out);
    WMediaFreeMediaType(type);
    return 0;
}

// Adds to count without clearing it, one for each attribute the writer accepted. Absent texts and
// failed attributes add 0 and do not stop the rest.
void WMediaSetAnnotations(IWMWriter* writer, const foOutputAnnotations& annotations, long& count) {
    if (!writer) return;
    count += WMediaSetHeaderAttribute(writer, "Title", annotations.Title());
    count += WMediaSetHeaderAttribute(writer, "Author", annotations.Author());
    count += WMediaSetHeaderAttribute(writer, "Copyright", annotations.Copyright());
    count += WMediaSetHeaderAttribute(writer, "Description", annotations.Info());
}

bool WMediaSetHeaderAttribute(IWMWriter* writer, const char* name, const char* utf8_value) {
    if (!writer || !utf8_value) return false;
    yWideStr wide(utf8_value);
    std::u16string text(wide.WString());
    // The size is in bytes and includes the terminator, so a text of 2 UTF-16 units is passed as 6
    // bytes.
    return !WM_FAILED(writer->AddAttribute(0, name, WMT_TYPE_STRING, reinterpret_cast<const uint8_t*>(text.c_str()),
                                           uint32_t((text.size() + 1) * 2)));
}
