// Profiles, stream configurations, mutual exclusions, the codec catalogue and the profile manager.
#include <cerrno>
#include <cstdio>
#include <vector>
#include <mutex>

#include "wmInternal.h"

// Implements the objects a caller uses to describe media streams: media types, stream
// configurations, mutual exclusions and the profiles that hold them, plus a catalogue of codec
// formats. WMCreateProfileManager hands out a manager, which creates empty profiles and codec info
// objects. Codec info returns clones of catalogue entries, which a caller can adjust and pass to
// AddStream. A profile keeps its own copies of what is added, so later edits to the caller's
// object do not reach it. The catalogue is one process-wide list, built on first use. Results
// travel as wm_result codes, and this first function maps errno values onto them.
WMRT_API wm_result WMResultFromErrno(int error) {
    switch (error) {
    case 0: return WM_S_OK;
    case ENOENT:
    case ENOTDIR: return WM_E_PATH_NOT_FOUND;
    case EINVAL:
    case ENAMETOOLONG: return WM_E_INVALID_NAME;
    case EACCES:
    case EPERM:
    case EROFS: return WM_E_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return WM_E_DISK_FULL;
    case EFBIG: return WM_E_FILE_TOO_LARGE;
    case ENOMEM: return WM_E_OUTOFMEMORY;
    default: return WM_E_WRITE_FAULT;
    }
}

// ---- media types

wm_result wmMediaType::Set(const WM_MEDIA_TYPE* type) {
    if (!type) return WM_E_POINTER;
    // The length is bounded before it enters the allocation size below. A null format pointer is
    // accepted only when the length is zero.
    if (type->cbFormat > kMaxFormat || (type->cbFormat && !type->pbFormat)) return WM_E_INVALIDARG;
    // Header and format bytes live in one block, with the format directly behind the header, so
    // Get can copy the whole type out in one step.
    std::vector<uint8_t> bytes(sizeof(WM_MEDIA_TYPE) + type->cbFormat);
    WM_MEDIA_TYPE header = *type;
    // Both pointers belong to the caller and may dangle later, so they are not stored; Get
    // rebuilds pbFormat for each copy.
    header.pUnk = nullptr;
    header.pbFormat = nullptr;
    std::memcpy(bytes.data(), &header, sizeof header);
    if (type->cbFormat) std::memcpy(bytes.data() + sizeof header, type->pbFormat, type->cbFormat);
    // Swapping only after the copy is complete keeps the earlier type intact on any failure, and
    // lets the source point into the block being replaced.
    bytes_.swap(bytes);
    return WM_S_OK;
}

// Meant to be called twice: with a null type it reports the bytes needed, then with a buffer of at
// least that size it fills it. An unset type gives WM_E_INVALID_REQUEST in both cases.
wm_result wmMediaType::Get(WM_MEDIA_TYPE* type, uint32_t* size) const {
    if (!size) return WM_E_POINTER;
    if (Empty()) return WM_E_INVALID_REQUEST;
    uint32_t need = uint32_t(bytes_.size());
    if (!type) {
        *size = need;
        return WM_S_OK;
    }
    if (*size < need) return WM_E_INVALIDARG;
    std::memcpy(type, bytes_.data(), need);
    // The stored pointer is null, so it is aimed at the bytes behind the header in the caller's
    // own buffer. Moving that buffer elsewhere makes the pointer stale.
    type->pbFormat = type->cbFormat ? reinterpret_cast<uint8_t*>(type + 1) : nullptr;
    *size = need;
    return WM_S_OK;
}

const WM_VIDEOINFOHEADER* wmMediaType::Video() const {
    // The size test makes sure a whole video header is present before the cast, so callers need
    // only check for null.
    if (Empty() || Header().formattype != WMFORMAT_VideoInfo || FormatSize() < sizeof(WM_VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const WM_VIDEOINFOHEADER*>(Format());
}

const WM_WAVEFORMATEX* wmMediaType::Audio() const {
    // The size is a lower bound: codec bytes may follow the structure, as they do in the types
    // audio_format builds.
    if (Empty() || Header().formattype != WMFORMAT_WaveFormatEx || FormatSize() < sizeof(WM_WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WM_WAVEFORMATEX*>(Format());
}

// ---- stream configurations

#define WM_GET(member)               \
    if (!out) return WM_E_POINTER;   \
    *out = member;                   \
    return WM_S_OK;

// WM_GET supplies the whole body of each getter, including the null check and the final return, so
// nothing placed after it would run.
wm_result wmStreamConfig::GetStreamType(wm_guid* out) { WM_GET(major_) }
wm_result wmStreamConfig::GetStreamNumber(uint16_t* out) { WM_GET(number_) }
wm_result wmStreamConfig::GetBitrate(uint32_t* out) { WM_GET(bitrate_) }
wm_result wmStreamConfig::GetBufferWindow(uint32_t* out) { WM_GET(buffer_window_) }
wm_result wmStreamConfig::GetMaxKeyFrameSpacing(int64_t* out) { WM_GET(key_spacing_) }
wm_result wmStreamConfig::GetQuality(uint32_t* out) { WM_GET(quality_) }
#undef WM_GET

wm_result wmStreamConfig::SetStreamNumber(uint16_t number) {
    // Valid stream numbers are 1 to 63; CreateNewStream relies on the same ceiling.
    if (number < 1 || number > 63) return WM_E_INVALIDARG;
    number_ = number;
    return WM_S_OK;
}
wm_result wmStreamConfig::SetBitrate(uint32_t bits) {
    bitrate_ = bits;
    return WM_S_OK;
}
wm_result wmStreamConfig::SetBufferWindow(uint32_t ms) {
    buffer_window_ = ms;
    return WM_S_OK;
}
wm_result wmStreamConfig::SetMaxKeyFrameSpacing(int64_t spacing) {
    // Zero is accepted; only negative spacings are refused.
    if (spacing < 0) return WM_E_INVALIDARG;
    key_spacing_ = spacing;
    return WM_S_OK;
}
wm_result wmStreamConfig::SetQuality(uint32_t quality) {
    if (quality > 100) return WM_E_INVALIDARG;
    quality_ = quality;
    return WM_S_OK;
}

wm_result wmStreamConfig::SetMediaType(const WM_MEDIA_TYPE* type) {
    if (!type) return WM_E_POINTER;
    // The type must match the major type of this configuration, so a video configuration cannot be
    // turned into an audio one. A refusal leaves the previous type in place.
    if (type->majortype != major_ || type->subtype == 0) return WM_E_INVALIDARG;
    return type_.Set(type);
}

wm_result wmStreamConfig::SetProperty(const char* name, WMT_ATTR_DATATYPE type, const uint8_t* value,
                                      uint32_t size) {
    // A null value is allowed only for an empty property, and values stop at 1024 bytes.
    if (!name || (!value && size) || size > 1024) return WM_E_INVALIDARG;
    // Only WORD and DWORD have their length tied to the type; other types pass with any length up
    // to the limit.
    if (type == WMT_TYPE_WORD && size != 2) return WM_E_INVALIDARG;
    if (type == WMT_TYPE_DWORD && size != 4) return WM_E_INVALIDARG;
    // Setting a name again replaces both its type and its bytes.
    properties_[name] = {type, std::vector<uint8_t>(value, value + size)};
    return WM_S_OK;
}

wm_result wmStreamConfig::GetProperty(const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value, uint32_t* size) {
    // The value pointer is optional, and without it the call reports only type and length. With
    // it, size must hold the buffer's capacity on entry, and a buffer that is too small leaves
    // type and size unwritten.
    if (!name || !type || !size) return WM_E_POINTER;
    auto it = properties_.find(name);
    if (it == properties_.end()) return WM_E_INVALIDARG;
    const auto& bytes = it->second.second;
    if (value) {
        if (*size < bytes.size()) return WM_E_INVALIDARG;
        std::memcpy(value, bytes.data(), bytes.size());
    }
    *type = it->second.first;
    *size = uint32_t(bytes.size());
    return WM_S_OK;
}

// ---- mutual exclusions

wm_result wmMutualExclusion::AddStream(uint16_t number) {
    // A number may appear once per exclusion. Whether the stream exists is checked later, in
    // AddMutualExclusion.
    for (uint16_t n : streams_)
        if (n == number) return WM_E_INVALIDARG;
    streams_.push_back(number);
    return WM_S_OK;
}
wm_result wmMutualExclusion::GetStreams(uint16_t* numbers, uint16_t* count) {
    if (!count) return WM_E_POINTER;
    if (numbers) {
        // On entry count is the capacity in stream numbers, not bytes; on success it becomes the
        // number of entries.
        if (*count < streams_.size()) return WM_E_INVALIDARG;
        std::copy(streams_.begin(), streams_.end(), numbers);
    }
    *count = uint16_t(streams_.size());
    return WM_S_OK;
}
wm_result wmMutualExclusion::SetType(wm_guid type) {
    type_ = type;
    return WM_S_OK;
}
wm_result wmMutualExclusion::GetType(wm_guid* type) {
    if (!type) return WM_E_POINTER;
    *type = type_;
    return WM_S_OK;
}

// ---- profiles

wm_result wmProfile::CreateNewStream(wm_guid major, IWMStreamConfig** out) {
    if (!out) return WM_E_POINTER;
    *out = nullptr;
    if (major != WMMEDIATYPE_Video && major != WMMEDIATYPE_Audio) return WM_E_INVALIDARG;
    uint16_t highest = 0;
    // The new number is one past the highest in use, and gaps are not refilled: streams 1 and 5
    // give 6. Once 63 is taken the call fails even if lower numbers are free.
    for (auto& s : streams_) highest = std::max(highest, s->number_);
    if (highest >= 63) return WM_E_INVALID_PROFILE;
    auto* config = new wmStreamConfig(major);
    // The configuration is not yet part of the profile. Two calls without an AddStream between
    // them therefore return the same number, and the second AddStream would be refused unless it
    // is renumbered.
    config->number_ = uint16_t(highest + 1);
    *out = config;
    return WM_S_OK;
}

wm_result wmProfile::AddStream(IWMStreamConfig* config) {
    // The cast gives null both for a null argument and for an object of another implementation, so
    // both return WM_E_POINTER.
    auto* c = dynamic_cast<wmStreamConfig*>(config);
    if (!c) return WM_E_POINTER;
    // A stream needs a number and a media type before it can join; one fresh from CreateNewStream
    // has only the number.
    if (c->number_ < 1 || c->type_.Empty()) return WM_E_INVALID_PROFILE;
    for (auto& s : streams_)
        if (s->number_ == c->number_) return WM_E_INVALID_PROFILE;
    // The profile holds the clone, and the caller's reference to its own object is left as it was.
    streams_.emplace_back(c->Clone());
    return WM_S_OK;
}

wm_result wmProfile::GetStreamCount(uint32_t* count) {
    if (!count) return WM_E_POINTER;
    *count = uint32_t(streams_.size());
    return WM_S_OK;
}

wm_result wmProfile::GetStream(uint32_t index, IWMStreamConfig** out) {
    if (!out) return WM_E_POINTER;
    *out = nullptr;
    if (index >= streams_.size()) return WM_E_INVALIDARG;
    // The caller gets the profile's own object rather than a clone, so changes made through it do
    // change the profile. The added reference is the caller's to release.
    streams_[index]->AddRef();
    *out = streams_[index].get();
    return WM_S_OK;
}

wm_result wmProfile::CreateNewMutualExclusion(IWMMutualExclusion** out) {
    if (!out) return WM_E_POINTER;
    *out = new wmMutualExclusion();
    return WM_S_OK;
}

wm_result wmProfile::AddMutualExclusion(IWMMutualExclusion* exclusion) {
    auto* e = dynamic_cast<wmMutualExclusion*>(exclusion);
    if (!e) return WM_E_POINTER;
    // Each listed stream must already be in the profile, so streams have to be added before the
    // exclusions that name them. An empty list passes.
    for (uint16_t n : e->streams_) {
        bool known = false;
        for (auto& s : streams_) known |= s->number_ == n;
        if (!known) return WM_E_INVALID_PROFILE;
    }
    auto* copy = new wmMutualExclusion();
    copy->type_ = e->type_;
    copy->streams_ = e->streams_;
    exclusions_.emplace_back(copy);
    return WM_S_OK;
}

wm_result wmProfile::GetMutualExclusionCount(uint32_t* count) {
    if (!count) return WM_E_POINTER;
    *count = uint32_t(exclusions_.size());
    return WM_S_OK;
}

wm_result wmProfile::GetMutualExclusion(uint32_t index, IWMMutualExclusion** out) {
    if (!out) return WM_E_POINTER;
    *out = nullptr;
    if (index >= exclusions_.size()) return WM_E_INVALIDARG;
    // As with GetStream, this is the stored object with a reference added for the caller.
    exclusions_[index]->AddRef();
    *out = exclusions_[index].get();
    return WM_S_OK;
}

// ---- codec catalogue

namespace {

// One encoder setting to try: sample rate in Hz, channel count and bit rate in bits per second.
struct AudioRow {
    uint32_t rate, channels, bitrate;
};
// Windows Media Audio 2 formats offered, in catalogue order. 96024 b/s, 44.1 kHz stereo is the
// settings window's default row.
constexpr AudioRow kAudioRows[] = {
    {44100, 2, 96024},  {44100, 2, 32000},  {44100, 2, 48000},  {44100, 2, 64000},  {44100, 2, 80000},
    {44100, 2, 128000}, {44100, 2, 160000}, {44100, 2, 192000}, {48000, 2, 64000},  {48000, 2, 96000},
    {48000, 2, 128000}, {48000, 2, 192000}, {44100, 1, 32000},  {44100, 1, 48000},  {32000, 2, 32000},
    {32000, 2, 48000},  {32000, 1, 32000},  {22050, 2, 32000},  {22050, 2, 48000},  {22050, 1, 32000},
};

// Builds a template video format in a zero-filled scratch block. Fields not set here, such as the
// picture size, stay zero. SetMediaType copies the block, so it may go away on return.
wmStreamConfig* video_format(wm_guid subtype) {
    std::vector<uint8_t> block(sizeof(WM_MEDIA_TYPE) + sizeof(WM_VIDEOINFOHEADER));
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(type + 1);
    type->majortype = WMMEDIATYPE_Video;
    type->subtype = subtype;
    type->bTemporalCompression = 1;
    type->formattype = WMFORMAT_VideoInfo;
    type->cbFormat = sizeof(WM_VIDEOINFOHEADER);
    type->pbFormat = reinterpret_cast<uint8_t*>(vih);
    vih->bmiHeader.biSize = sizeof(WM_BITMAPINFOHEADER);
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = subtype;
    auto* config = new wmStreamConfig(WMMEDIATYPE_Video);
    config->SetMediaType(type);
    return config;
}

// The block alignment and extra data the encoder reports for one row; null when it refuses.
wmStreamConfig* audio_format(const AudioRow& row) {
    // The encoder is opened only to learn its parameters; no audio is encoded here.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    ctx->sample_rate = int(row.rate);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&ctx->ch_layout, int(row.channels));
    ctx->bit_rate = row.bitrate;
    wmStreamConfig* config = nullptr;
    // The block alignment and extra data are read only after the open succeeds, because the
    // encoder fills them in at that point.
    if (avcodec_open2(ctx, codec, nullptr) == 0 && ctx->block_align > 0) {
        uint32_t extra = uint32_t(std::max(ctx->extradata_size, 0));
        std::vector<uint8_t> block(sizeof(WM_MEDIA_TYPE) + sizeof(WM_WAVEFORMATEX) + extra);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        auto* wfx = reinterpret_cast<WM_WAVEFORMATEX*>(type + 1);
        type->majortype = WMMEDIATYPE_Audio;
        type->subtype = WMMEDIASUBTYPE_WMAudioV8;
        type->bFixedSizeSamples = 1;
        type->lSampleSize = uint32_t(ctx->block_align);
        type->formattype = WMFORMAT_WaveFormatEx;
        // The format length covers the extra data too; without it Set would copy the structure and
        // drop those bytes.
        type->cbFormat = uint32_t(sizeof(WM_WAVEFORMATEX) + extra);
        type->pbFormat = reinterpret_cast<uint8_t*>(wfx);
        wfx->wFormatTag = uint16_t(WMMEDIASUBTYPE_WMAudioV8);
        wfx->nChannels = uint16_t(row.channels);
        wfx->nSamplesPerSec = row.rate;
        // Bits become bytes: the 96024 b/s row gives 12003 bytes per second.
        wfx->nAvgBytesPerSec = row.bitrate / 8;
        wfx->nBlockAlign = uint16_t(ctx->block_align);
        wfx->wBitsPerSample = 16;
        wfx->cbSize = uint16_t(extra);
        if (extra) std::memcpy(wfx + 1, ctx->extradata, extra);
        config = new wmStreamConfig(WMMEDIATYPE_Audio);
        config->SetMediaType(type);
        config->bitrate_ = row.bitrate;
    }
    // Reached whether or not the open succeeded. The extra data belongs to the context, so it has
    // to be copied before this.
    avcodec_free_context(&ctx);
    return config;
}

}  // namespace

// Builds the list once, even when several threads ask first at the same moment; the others wait.
// It is not changed afterwards, so pointers returned by find_codec stay valid.
const std::vector<wmCodec>& wmCatalogue() {
    static std::vector<wmCodec> catalogue;
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);  // encoder chatter stays out of the program's output
        wmCodec wmv8{WMMEDIATYPE_Video, "Windows Media Video 8", AV_CODEC_ID_WMV2, WMMEDIASUBTYPE_WMV2, {}};
        wmv8.formats.emplace_back(video_format(WMMEDIASUBTYPE_WMV2));
        wmCodec wmv7{WMMEDIATYPE_Video, "Windows Media Video 7", AV_CODEC_ID_WMV1, WMMEDIASUBTYPE_WMV1, {}};
        wmv7.formats.emplace_back(video_format(WMMEDIASUBTYPE_WMV1));
        wmCodec wma2{WMMEDIATYPE_Audio, "Windows Media Audio 2", AV_CODEC_ID_WMAV2, WMMEDIASUBTYPE_WMAudioV8, {}};
        // Rows the encoder refuses are left out, so a format index counts accepted rows and need
        // not match the position in kAudioRows.
        for (const AudioRow& row : kAudioRows)
            if (wmStreamConfig* f = audio_format(row)) wma2.formats.emplace_back(f);
        // This order sets the codec indexes callers see: video 0 is version 8 and video 1 is
        // version 7.
        catalogue.push_back(std::move(wmv8));
        catalogue.push_back(std::move(wmv7));
        catalogue.push_back(std::move(wma2));
    });
    return catalogue;
}

AVCodecID wmCodecForSubtype(wm_guid subtype) {
    switch (subtype) {
    case WMMEDIASUBTYPE_WMV2: return AV_CODEC_ID_WMV2;
    case WMMEDIASUBTYPE_WMV1: return AV_CODEC_ID_WMV1;
    case WMMEDIASUBTYPE_WMAudioV8: return AV_CODEC_ID_WMAV2;
    // PCM can be looked up here although the catalogue does not offer it.
    case WMMEDIASUBTYPE_PCM: return AV_CODEC_ID_PCM_S16LE;
    default: return AV_CODEC_ID_NONE;
    }
}

namespace {

// The index-th codec of a major type, or null.
const wmCodec* find_codec(wm_guid major, uint32_t index) {
    // The index drops only on codecs of the wanted major type, because the comparison comes first.
    // For video index 1, the first video codec lowers it to 0 and the second is returned.
    for (const wmCodec& c : wmCatalogue())
        if (c.major == major && index-- == 0) return &c;
    return nullptr;
}

// Answers queries from the shared catalogue and keeps no state of its own. Formats go out as
// clones, so a caller's edits cannot alter the catalogue.
class CodecInfo final : public wmObject<IWMCodecInfo> {
public:
    wm_result GetCodecInfoCount(wm_guid major, uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        *count = 0;
        for (const wmCodec& c : wmCatalogue()) *count += c.major == major;
        return WM_S_OK;
    }
    wm_result GetCodecName(wm_guid major, uint32_t index, char* name, uint32_t* length) override {
        if (!length) return WM_E_POINTER;
        const wmCodec* c = find_codec(major, index);
        if (!c) return WM_E_INVALIDARG;
        // Lengths include the terminating zero: "Windows Media Video 8" needs 22 bytes.
        uint32_t need = uint32_t(std::strlen(c->name) + 1);
        if (name) {
            if (*length < need) return WM_E_INVALIDARG;
            std::memcpy(name, c->name, need);
        }
        *length = need;
        return WM_S_OK;
    }
    wm_result GetCodecFormatCount(wm_guid major, uint32_t index, uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        const wmCodec* c = find_codec(major, index);
        if (!c) return WM_E_INVALIDARG;
        *count = uint32_t(c->formats.size());
        return WM_S_OK;
    }
    wm_result GetCodecFormat(wm_guid major, uint32_t index, uint32_t format, IWMStreamConfig** out) override {
        if (!out) return WM_E_POINTER;
        *out = nullptr;
        const wmCodec* c = find_codec(major, index);
        if (!c || format >= c->formats.size()) return WM_E_INVALIDARG;
        *out = c->formats[format]->Clone();
        return WM_S_OK;
    }
    wm_result GetCodecProp(wm_guid major, uint32_t index, const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value,
                           uint32_t* size) override {
        if (!name || !type || !size) return WM_E_POINTER;
        const wmCodec* c = find_codec(major, index);
        if (!c) return WM_E_INVALIDARG;
        // One property is known, and only for video codecs; anything else is an invalid argument.
        if (major != WMMEDIATYPE_Video || std::strcmp(name, "_COMPLEXITYEXLIVE") != 0) return WM_E_INVALIDARG;
        // Complexity for live encoding: the encoders' default motion search.
        const uint32_t live = 2;
        *type = WMT_TYPE_DWORD;
        if (value) {
            if (*size < 4) return WM_E_INVALIDARG;
            std::memcpy(value, &live, 4);
        }
        *size = 4;
        return WM_S_OK;
    }
    wm_result GetCodecFormatDesc(wm_guid major, uint32_t index, uint32_t format, IWMStreamConfig** out,
                                 char* description, uint32_t* length) override {
        if (!length) return WM_E_POINTER;
        const wmCodec* c = find_codec(major, index);
        if (!c || format >= c->formats.size()) return WM_E_INVALIDARG;
        char text[96];
        format_description(*c->formats[format], text, sizeof text);
        const uint32_t need = uint32_t(std::strlen(text) + 1);
        if (description) {
            if (*length < need) return WM_E_INVALIDARG;
            std::memcpy(description, text, need);
        }
        *length = need;
        // Cloning comes last, so a call that fails on a short buffer leaves no object behind for
        // the caller to release.
        if (out) *out = c->formats[format]->Clone();
        return WM_S_OK;
    }
    wm_result SetCodecEnumerationSetting(wm_guid major, uint32_t index, const char* name, WMT_ATTR_DATATYPE type,
                                         const uint8_t* value, uint32_t size) override {
        if (!name || !value) return WM_E_POINTER;
        // Both settings recognised below carry a four-byte value, the boolean included.
        if (!find_codec(major, index) || size != 4) return WM_E_INVALIDARG;
        uint32_t v = 0;
        std::memcpy(&v, value, 4);
        // Nothing is stored. The call only confirms the supported choices, which are variable bit
        // rate off and a single pass, and refuses the rest.
        if (std::strcmp(name, "_VBRENABLED") == 0 && type == WMT_TYPE_BOOL && v == 0) return WM_S_OK;
        if (std::strcmp(name, "_PASSESUSED") == 0 && type == WMT_TYPE_DWORD && v == 1) return WM_S_OK;
        return WM_E_INVALIDARG;
    }

private:
    // Audio: "<kb/s> kbps, <kHz> kHz, mono|stereo"; video: "<kb/s> kbps".
    static void format_description(wmStreamConfig& config, char* out, size_t size) {
        uint32_t rate = 0;
        config.GetBitrate(&rate);
        uint32_t need = 0;
        // The first call asks for the size. If no type is set, need stays 0 and the text falls
        // back to the bit rate alone.
        config.GetMediaType(nullptr, &need);
        std::vector<uint8_t> block(need);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        if (need && config.GetMediaType(type, &need) == WM_S_OK && type->formattype == WMFORMAT_WaveFormatEx &&
            type->cbFormat >= sizeof(WM_WAVEFORMATEX)) {
            WM_WAVEFORMATEX wave;
            std::memcpy(&wave, type->pbFormat, sizeof wave);
            // The bit rate is rounded to the nearest thousand while the sample rate is cut off:
            // 96024 b/s at 44100 Hz in stereo reads "96 kbps, 44 kHz, stereo", and 22050 Hz reads
            // 22 kHz.
            std::snprintf(out, size, "%u kbps, %u kHz, %s", (rate + 500) / 1000, wave.nSamplesPerSec / 1000,
                          wave.nChannels == 1 ? "mono" : "stereo");
            return;
        }
        std::snprintf(out, size, "%u kbps", (rate + 500) / 1000);
    }
};

// Entry object for callers; it keeps no list of the profiles or codec info objects it creates.
class ProfileManager final : public wmObject<IWMProfileManager> {
public:
    wm_result CreateEmptyProfile(uint32_t version, IWMProfile** out) override {
        if (!out) return WM_E_POINTER;
        *out = nullptr;
        // Only version 9.0 is accepted; other values leave the output null.
        if (version != WMT_VER_9_0) return WM_E_INVALIDARG;
        *out = new wmProfile();
        return WM_S_OK;
    }
    wm_result GetCodecInfo(IWMCodecInfo** out) override {
        if (!out) return WM_E_POINTER;
        *out = new CodecInfo();
        return WM_S_OK;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wm_result WMCreateProfileManager(IWMProfileManager** out) {
    // Runs on every call, before the argument check, so it happens even when the call returns
    // WM_E_POINTER.
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new ProfileManager();
    return WM_S_OK;
}
