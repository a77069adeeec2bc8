// The synchronous reader: FFmpeg's asf demuxer and decoders over our own I/O callbacks on a
// regular file, swscale to RGB32 / UYVY and swresample to 16-bit PCM.
//
// Paths come from documents: only a regular file we open ourselves is read (never a "scheme://"
// name, FIFO or device), the file must start with the ASF header object, FFmpeg may open nothing
// else (io_open refused), probing, streams and picture sizes are capped, and every blocking step
// runs under a deadline. Each consumer opens a reader of its own: GetNextSample skips the
// packets of the other streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cmath>
#include <mutex>

#include "wmAsf.h"
#include "wmInternal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The project's time unit: reader times and durations count 100-ns ticks, so 1.5 seconds is
// 15,000,000. FFmpeg's own values are rescaled to it in frame_time, GetAttributeByName and
// convert_audio, and back to microseconds in SetRange.
constexpr int64_t kSecond = 10000000;  // 100 ns
constexpr int kMaxDimension = 8192;
constexpr int kMaxStreams = 64;
// Deadlines are in microseconds, unlike kSecond, because they are added to now_us(). One open gets
// 10 seconds for both the header and the stream probing; a seek, or one search for the next packet
// of a stream, gets 5.
constexpr int64_t kOpenDeadline = 10'000'000;  // microseconds
constexpr int64_t kStepDeadline = 5'000'000;
constexpr int kReadIOBuffer = 64 * 1024;
const uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The order matters: open_container makes the first entry the output's current format, so audio
// comes out at 44100 Hz until SetOutputProps picks another. These are the rates on offer, whatever
// the rate in the file; convert_audio resamples to the chosen one.
const int kAudioRates[] = {44100, 48000, 32000, 22050};

// Steady clock, so that setting the system time neither cuts a deadline short nor stretches it.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A sample handed out; the reader keeps one reference and reuses the buffer once the caller let go.
class SampleBuffer final : public wmBufferAccess<wmObject<INSSBuffer>> {
public:
    uint8_t* Bytes() override { return bytes.data(); }
    // Counts the slack take_buffer adds, so it is larger than the sample: a 640x480 RGB32 picture
    // has a length of 1,228,800 and a capacity of at least 1,229,056.
    uint32_t Capacity() const override { return uint32_t(bytes.size()); }
    // Reads the reference count by taking a reference and dropping it again: Release answers the
    // count that is left, and 1 means only the pool in Output::buffers still holds the sample.
    // take_buffer may then overwrite it.
    bool Free() {  // only the reader's reference left
        AddRef();
        return Release() == 1;
    }
    std::vector<uint8_t> bytes;
};

// Carries a media type between the caller and the reader. It is detached from the output: changing
// it has no effect until it is handed to SetOutputProps, which accepts only this class.
class OutputProps final : public wmObject<IWMInputMediaProps> {
public:
    wm_result GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) override { return type_.Get(type, size); }
    wm_result SetMediaType(const WM_MEDIA_TYPE* type) override { return type_.Set(type); }
    wmMediaType type_;
};

// Builds the type block and its video header in one allocation, the header directly behind the
// WM_MEDIA_TYPE, with pbFormat pointing at it. Used both for the decoded formats and, with a
// compressed subtype, for the streams in GetProfile.
wmMediaType video_type(wm_guid subtype, int width, int height, int64_t frame, bool top_first) {
    std::vector<uint8_t> block(sizeof(WM_MEDIA_TYPE) + sizeof(WM_VIDEOINFOHEADER));
    auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(t + 1);
    // Compressed subtypes fall through to 24 bits as well; for them lSampleSize is 0 and the
    // samples are marked as not of fixed size.
    int bits = subtype == WMMEDIASUBTYPE_UYVY ? 16 : subtype == WMMEDIASUBTYPE_RGB32 ? 32 : 24;
    t->majortype = WMMEDIATYPE_Video;
    t->subtype = subtype;
    t->formattype = WMFORMAT_VideoInfo;
    t->cbFormat = sizeof(WM_VIDEOINFOHEADER);
    t->pbFormat = reinterpret_cast<uint8_t*>(vih);
    vih->rcSource = vih->rcTarget = WM_RECT{0, 0, width, height};
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader.biSize = sizeof(WM_BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    // The sign of the height carries the row order: negative means the top row comes first,
    // positive the bottom row. convert_video reads it back to choose the direction it writes in.
    vih->bmiHeader.biHeight = top_first ? -height : height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = uint16_t(bits);
    bool rgb = subtype == WMMEDIASUBTYPE_RGB32 || subtype == WMMEDIASUBTYPE_RGB24;
    vih->bmiHeader.biCompression = rgb ? 0 : subtype;
    // For example 640x480 gives 1,228,800 bytes at 32 bits and 614,400 at 16. The factors are
    // unsigned 32-bit: with both sides at most kMaxDimension, 8192 * 8192 * 32 is 2^31 and still
    // fits.
    vih->bmiHeader.biSizeImage = uint32_t(width) * uint32_t(height) * uint32_t(bits) / 8;
    t->bFixedSizeSamples = rgb || subtype == WMMEDIASUBTYPE_UYVY;
    t->lSampleSize = rgb || subtype == WMMEDIASUBTYPE_UYVY ? vih->bmiHeader.biSizeImage : 0;
    wmMediaType out;
    out.Set(t);
    return out;
}

// The audio counterpart of video_type, with the wave header behind the type block. Byte rate and
// block size are passed in because for compressed streams they come from the file and cannot be
// derived from rate, channels and bits.
wmMediaType audio_type(wm_guid subtype, int rate, int channels, int bits, uint32_t bytes_per_second,
                       uint16_t block_align) {
    std::vector<uint8_t> block(sizeof(WM_MEDIA_TYPE) + sizeof(WM_WAVEFORMATEX));
    auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    auto* wfx = reinterpret_cast<WM_WAVEFORMATEX*>(t + 1);
    t->majortype = WMMEDIATYPE_Audio;
    t->subtype = subtype;
    t->formattype = WMFORMAT_WaveFormatEx;
    t->cbFormat = sizeof(WM_WAVEFORMATEX);
    t->pbFormat = reinterpret_cast<uint8_t*>(wfx);
    // The format tag is the low 16 bits of the subtype, so a subtype passed here must carry its
    // tag there.
    wfx->wFormatTag = uint16_t(subtype);
    wfx->nChannels = uint16_t(channels);
    wfx->nSamplesPerSec = uint32_t(rate);
    wfx->wBitsPerSample = uint16_t(bits);
    wfx->nBlockAlign = block_align;
    wfx->nAvgBytesPerSec = bytes_per_second;
    t->bFixedSizeSamples = subtype == WMMEDIASUBTYPE_PCM;
    t->lSampleSize = subtype == WMMEDIASUBTYPE_PCM ? block_align : 0;
    wmMediaType out;
    out.Set(t);
    return out;
}

// Names the subtype by the codec FFmpeg recognised, and falls back to the tag stored in the file
// for the codecs not listed, so that GetProfile still reports something for them.
wm_guid subtype_for_codec(AVCodecID id, wm_guid tag) {
    switch (id) {
    case AV_CODEC_ID_WMV2: return WMMEDIASUBTYPE_WMV2;
    case AV_CODEC_ID_WMV1: return WMMEDIASUBTYPE_WMV1;
    case AV_CODEC_ID_WMV3: return WMMEDIASUBTYPE_WMV3;
    case AV_CODEC_ID_WMAV2: return WMMEDIASUBTYPE_WMAudioV8;
    default: return tag;
    }
}

// Zero-terminated UTF-16 (little-endian bytes) of a UTF-8 text; bad bytes become U+FFFD.
std::vector<uint8_t> utf16_from_utf8(const char* text) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow: 0xC0 and up one, 0xE0 and up
        // two, 0xF0 and up three. Below 0xC0 there are none, so a byte from 0x80 to 0xBF standing
        // here is a stray one and becomes U+FFFD.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && more == 0) c = 0xFFFD;
        else if (more) c &= 0x3F >> more;
        for (int i = 0; i < more; ++i) {
            // The terminating zero fails this test too, so a sequence cut off at the end of the
            // text never reads past it. The byte that does not fit is not consumed; the outer loop
            // takes it as the start of the next character.
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        // Characters beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000 && c < 0x110000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c < 0x110000 ? c : 0xFFFD);
        }
    }
    put(0);
    return out;
}

// One decodable stream of the file with its chosen format and its decoding state. stream points
// into the format context, so an Output must be gone before that context is closed. The decoder
// and both converters are created on first use and owned here.
struct Output {
    AVStream* stream = nullptr;
    bool video = false;
    uint16_t number = 0;
    // Stays 0 when the file gives no usable rate; next_sample then gives each picture a thirtieth
    // of a second.
    int64_t frame = 0;  // video: 100 ns per frame (0: not given)
    std::vector<wmMediaType> formats;
    wmMediaType current;
    AVCodecContext* decoder = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    // The input the resampler was built for. convert_audio compares each frame with it and
    // rebuilds the resampler when they differ.
    int swr_in_rate = 0, swr_in_channels = 0, swr_in_format = -1;
    int64_t skip_until = INT64_MIN;  // 100 ns: drop what ends before (after SetRange)
    // draining: the file has no more packets and the decoder was told so, but it may still hold
    // frames. ended: those are out too. SetRange clears both, so reading can go on after the end
    // was reached.
    bool draining = false, ended = false;
    // The pool of samples: it grows only when the caller still holds all earlier ones, and is
    // never trimmed while the output exists.
    std::vector<wmRef<SampleBuffer>> buffers;

    ~Output() {
        avcodec_free_context(&decoder);
        sws_freeContext(sws);
        swr_free(&swr);
    }
};

// One open file. The public methods take mutex_ and the private ones expect it to be held already;
// the mutex is not recursive, so a private method must not call a public one. All outputs share
// one demuxer position, so reading one stream moves the file on for the others as well.
class SyncReader final : public wmObject<IWMSyncReader> {
public:
    ~SyncReader() override { close(); }

    wm_result Open(const char* path) override {
        if (!path) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // A reader holds one file at a time; Close has to come before another Open.
        if (fmt_) return WM_E_INVALID_REQUEST;
        if (!*path || std::strstr(path, "://")) return WM_E_INVALID_NAME;
        // O_NONBLOCK: a FIFO must not block the open; it is refused below.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return WMResultFromErrno(errno);
        struct stat st;
        // The check is made on the descriptor, not on the path, so it holds for the very file that
        // is read from here on, even if the path is replaced meanwhile.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return WM_E_INVALID_DATA;
        }
        fd_ = fd;
        // The size is fixed here. When the file is still growing, read_cb ends at this point and
        // what is appended later is not seen.
        size_ = st.st_size;
        offset_ = 0;
        uint8_t guid[16];
        // pread leaves the descriptor's position alone, and offset_ stays 0, so the demuxer still
        // starts at the first byte.
        if (pread(fd_, guid, 16, 0) != 16 || std::memcmp(guid, kAsfHeaderGuid, 16) != 0) {
            close();
            return WM_E_INVALID_DATA;
        }
        wm_result r = open_container();
        // open_container may fail with fmt_ and some outputs already set; close copes with each of
        // these states and leaves the reader ready for another Open.
        if (WM_FAILED(r)) close();
        return r;
    }

    wm_result Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        close();
        return WM_S_OK;
    }

    // Describes the streams as stored in the file, with their compressed subtypes, not the decoded
    // formats on offer. The profile is built anew on each call.
    wm_result GetProfile(IWMProfile** out) override {
        if (!out) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = nullptr;
        if (!fmt_) return WM_E_INVALID_REQUEST;
        auto* profile = new wmProfile();
        for (auto& o : outputs_) {
            auto* config = new wmStreamConfig(o->video ? WMMEDIATYPE_Video : WMMEDIATYPE_Audio);
            config->number_ = o->number;
            // FFmpeg's bit rate is a signed 64-bit number; clamping it keeps an odd value from
            // wrapping in the 32-bit field.
            config->bitrate_ = uint32_t(std::clamp<int64_t>(o->stream->codecpar->bit_rate, 0, UINT32_MAX));
            const AVCodecParameters* p = o->stream->codecpar;
            wm_guid sub = subtype_for_codec(p->codec_id, p->codec_tag);
            if (o->video) {
                config->type_ = video_type(sub, p->width, p->height, o->frame, false);
            } else {
                int bits = p->bits_per_coded_sample;
                config->type_ = audio_type(sub, p->sample_rate, p->ch_layout.nb_channels, bits,
                                           uint32_t(p->bit_rate / 8), uint16_t(p->block_align));
            }
            profile->streams_.emplace_back(config);
        }
        *out = profile;
        return WM_S_OK;
    }

    // Answers file-wide attributes only, hence stream 0. With value null the call just tells the
    // type and the bytes needed in length, so a caller asks twice: first for the size, then for
    // the data.
    wm_result GetAttributeByName(uint16_t stream, const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value,
                                 uint32_t* length) override {
        if (!name || !type || !length) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fmt_) return WM_E_INVALID_REQUEST;
        if (stream != 0) return WM_E_INVALIDARG;
        static const char* const kTags[][2] = {
            {"Title", "title"}, {"Author", "author"}, {"Copyright", "copyright"}, {"Description", "comment"}};
        for (const auto& tag : kTags) {
            if (std::strcmp(name, tag[0]) != 0) continue;
            const AVDictionaryEntry* e = av_dict_get(fmt_->metadata, tag[1], nullptr, 0);
            // Of the keys in the table only author starts with an 'a', so this second try under
            // the name artist is made for Author alone.
            if (!e && tag[1][0] == 'a') e = av_dict_get(fmt_->metadata, "artist", nullptr, 0);
            if (!e) return WM_E_INVALIDARG;
            // The length counts bytes and includes the terminator: the title Abc needs 8.
            std::vector<uint8_t> wide = utf16_from_utf8(e->value);
            *type = WMT_TYPE_STRING;
            if (value && *length < wide.size()) return WM_E_BUFFER_TOO_SMALL;
            if (value) std::memcpy(value, wide.data(), wide.size());
            *length = uint32_t(wide.size());
            return WM_S_OK;
        }
        if (std::strcmp(name, "Duration") != 0 || fmt_->duration == AV_NOPTS_VALUE) return WM_E_INVALIDARG;
        *type = WMT_TYPE_QWORD;
        if (!value) {
            *length = 8;
            return WM_S_OK;
        }
        if (*length < 8) return WM_E_BUFFER_TOO_SMALL;
        // FFmpeg keeps the duration in microseconds: 60,000,000 becomes 600,000,000 ticks. For a
        // recording without a finished header it is the value time_unfinished_file put there.
        uint64_t d = uint64_t(av_rescale(fmt_->duration, kSecond, AV_TIME_BASE));
        std::memcpy(value, &d, 8);
        *length = 8;
        return WM_S_OK;
    }

    wm_result GetOutputCount(uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *count = uint32_t(outputs_.size());
        return WM_S_OK;
    }

    // Outputs are counted from 0 and streams from 1, so callers should convert with this method
    // and GetStreamNumberForOutput rather than mix the two.
    wm_result GetOutputNumberForStream(uint16_t stream, uint32_t* output) override {
        if (!output) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < outputs_.size(); ++i)
            if (outputs_[i]->number == stream) {
                *output = uint32_t(i);
                return WM_S_OK;
            }
        return WM_E_INVALIDARG;
    }

    wm_result GetStreamNumberForOutput(uint32_t output, uint16_t* stream) override {
        if (!stream) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (output >= outputs_.size()) return WM_E_INVALIDARG;
        *stream = outputs_[output]->number;
        return WM_S_OK;
    }

    wm_result GetOutputProps(uint32_t output, IWMInputMediaProps** out) override {
        if (!out) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = nullptr;
        if (output >= outputs_.size()) return WM_E_INVALIDARG;
        auto* props = new OutputProps();
        props->type_ = outputs_[output]->current;
        *out = props;
        return WM_S_OK;
    }

    wm_result SetOutputProps(uint32_t output, IWMInputMediaProps* props) override {
        // The cast also gives null for an object of another class, so only properties that came
        // from GetOutputProps or GetOutputFormat pass, and the others are answered like a null
        // pointer.
        auto* p = dynamic_cast<OutputProps*>(props);
        if (!p) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (output >= outputs_.size() || p->type_.Empty()) return WM_E_INVALIDARG;
        Output& o = *outputs_[output];
        const WM_MEDIA_TYPE& want = p->type_.Header();
        // The wanted type has to match one of the offered formats by major type and subtype. For
        // video the size and row order may then be chosen freely within the limits; for audio the
        // rate and channel count must match as well.
        for (const wmMediaType& f : o.formats) {
            const WM_MEDIA_TYPE& have = f.Header();
            if (have.majortype != want.majortype || have.subtype != want.subtype) continue;
            if (o.video) {
                const WM_VIDEOINFOHEADER* v = p->type_.Video();
                // biHeight may be negative (top row first) but not 0. UYVY stores pixels in pairs
                // that share their colour, so its width has to be even.
                if (!v || v->bmiHeader.biWidth <= 0 || v->bmiHeader.biWidth > kMaxDimension ||
                    v->bmiHeader.biHeight == 0 || std::abs(v->bmiHeader.biHeight) > kMaxDimension ||
                    (want.subtype == WMMEDIASUBTYPE_UYVY && v->bmiHeader.biWidth % 2))
                    return WM_E_INVALID_INPUT_FORMAT;
                // The type is rebuilt from the checked width and height alone, so that image size,
                // bit count and frame time agree with them whatever else the caller's header held.
                // convert_video sizes its buffer from this type.
                o.current = video_type(want.subtype, v->bmiHeader.biWidth, std::abs(v->bmiHeader.biHeight), o.frame,
                                       v->bmiHeader.biHeight < 0);
                // The scaler was made for the old format; without one, convert_video creates a new
                // one for the next picture.
                sws_freeContext(o.sws);
                o.sws = nullptr;
                return WM_S_OK;
            }
            const WM_WAVEFORMATEX* w = p->type_.Audio();
            const WM_WAVEFORMATEX* h = f.Audio();
            // A mismatch goes on to the next format instead of failing: the PCM formats share one
            // subtype and differ only in their rate.
            if (!w || !h || w->nSamplesPerSec != h->nSamplesPerSec || w->nChannels != h->nChannels) continue;
            o.current = f;
            // Needed because convert_audio compares only the input side. A resampler left in place
            // would go on producing the old rate.
            swr_free(&o.swr);
            return WM_S_OK;
        }
        return WM_E_INVALID_INPUT_FORMAT;
    }

    wm_result GetOutputFormatCount(uint32_t output, uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (output >= outputs_.size()) return WM_E_INVALIDARG;
        *count = uint32_t(outputs_[output]->formats.size());
        return WM_S_OK;
    }

    wm_result GetOutputFormat(uint32_t output, uint32_t format, IWMInputMediaProps** out) override {
        if (!out) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = nullptr;
        if (output >= outputs_.size() || format >= outputs_[output]->formats.size()) return WM_E_INVALIDARG;
        auto* props = new OutputProps();
        props->type_ = outputs_[output]->formats[format];
        *out = props;
        return WM_S_OK;
    }

    // Moves all outputs to start (100 ns). The seek lands at or before it, since decoding has to
    // begin at a key frame, and skip_until then makes next_sample and convert_audio drop what lies
    // before start.
    wm_result SetRange(int64_t start, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fmt_) return WM_E_INVALID_REQUEST;
        if (start < 0) start = 0;
        // 15,000,000 ticks become 1,500,000 microseconds. The container's own start time is added
        // because callers count from 0 while the file's timestamps may begin later.
        int64_t target = av_rescale(start, AV_TIME_BASE, kSecond) + (fmt_->start_time == AV_NOPTS_VALUE ? 0 : fmt_->start_time);
        deadline_ = now_us() + kStepDeadline;
        int r = av_seek_frame(fmt_, -1, target, AVSEEK_FLAG_BACKWARD);
        // Second try for files where no key frame is found: any packet will do as the place to
        // start.
        if (r < 0) r = av_seek_frame(fmt_, -1, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        deadline_ = 0;
        if (r < 0) return WM_E_FAIL;
        for (auto& o : outputs_) {
            // The decoder may hold pictures and references from the old position, and after the
            // end it takes no packets until it is flushed.
            if (o->decoder) avcodec_flush_buffers(o->decoder);
            // The resampler keeps a few samples back between frames; freeing it keeps those of the
            // old position out of the new one.
            if (o->swr) swr_free(&o->swr);
            o->skip_until = start;
            o->draining = o->ended = false;
        }
        return WM_S_OK;
    }

    // Decodes the next sample of one stream. The sample carries a reference for the caller; until
    // that is released its buffer is not reused. At the end of the stream the answer is
    // WM_E_NO_MORE_SAMPLES and sample stays null.
    wm_result GetNextSample(uint16_t stream, INSSBuffer** sample, int64_t* time, int64_t* duration, uint32_t* flags,
                            uint32_t* output_out, uint16_t* stream_out) override {
        if (!sample) return WM_E_POINTER;
        *sample = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fmt_) return WM_E_INVALID_REQUEST;
        size_t index = outputs_.size();
        for (size_t i = 0; i < outputs_.size(); ++i)
            if (outputs_[i]->number == stream) index = i;
        if (index == outputs_.size()) return WM_E_INVALIDARG;
        Output& o = *outputs_[index];
        // The decoder is opened on the first request, so a reader used only for its profile or
        // attributes never opens one.
        if (!o.decoder && open_decoder(o) != WM_S_OK) return WM_E_FAIL;
        int64_t t = 0, d = 0;
        SampleBuffer* buffer = nullptr;
        wm_result r = next_sample(o, buffer, t, d);
        if (WM_FAILED(r)) return r;
        buffer->AddRef();
        *sample = buffer;
        if (time) *time = t;
        if (duration) *duration = d;
        // What is handed out is decoded and stands on its own, so each sample can be a starting
        // point.
        if (flags) *flags = WM_SF_CLEANPOINT;
        if (output_out) *output_out = uint32_t(index);
        if (stream_out) *stream_out = o.number;
        return WM_S_OK;
    }

    // For the C callbacks.
    int fd_ = -1;
    int64_t size_ = 0;
    // The read position of the FFmpeg callbacks, kept here because pread does not use the
    // descriptor's own.
    int64_t offset_ = 0;
    // When the running step must stop, in now_us() time; 0 means that no limit is set.
    int64_t deadline_ = 0;

private:
    // FFmpeg's read callback. It may return fewer bytes than asked for, but the end must be told
    // as AVERROR_EOF and not as 0.
    static int read_cb(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<SyncReader*>(opaque);
        if (self->offset_ >= self->size_) return AVERROR_EOF;
        size = int(std::min<int64_t>(size, self->size_ - self->offset_));
        for (;;) {
            ssize_t got = pread(self->fd_, buf, size_t(size), off_t(self->offset_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return AVERROR(EIO);
            if (got == 0) return AVERROR_EOF;
            self->offset_ += got;
            return int(got);
        }
    }
    static int64_t seek_cb(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<SyncReader*>(opaque);
        // AVSEEK_FORCE is a hint that may be added to whence and is masked out. AVSEEK_SIZE asks
        // for the size and moves nothing.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return self->size_;
        case SEEK_SET: break;
        case SEEK_CUR: offset += self->offset_; break;
        case SEEK_END: offset += self->size_; break;
        default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        // A position beyond the end is accepted; read_cb then answers end of file.
        self->offset_ = offset;
        return offset;
    }
    // FFmpeg polls this during long work; a nonzero answer makes it give up with AVERROR_EXIT.
    static int interrupt_cb(void* opaque) {
        auto* self = static_cast<SyncReader*>(opaque);
        return self->deadline_ != 0 && now_us() > self->deadline_;
    }
    static int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

    // Opens the demuxer over the callbacks, checks the streams and builds one Output for each
    // audio or video stream. Once fmt_ is set, cleaning up after a failure is left to close, which
    // Open calls.
    wm_result open_container() {
        const AVInputFormat* asf = av_find_input_format("asf");
        AVFormatContext* ctx = avformat_alloc_context();
        auto* buffer = static_cast<uint8_t*>(av_malloc(kReadIOBuffer));
        AVIOContext* pb = buffer && ctx ? avio_alloc_context(buffer, kReadIOBuffer, 0, this, read_cb, nullptr, seek_cb) : nullptr;
        if (!asf || !pb) {
            av_free(buffer);
            avformat_free_context(ctx);
            return WM_E_OUTOFMEMORY;
        }
        ctx->pb = pb;
        // Tells FFmpeg that pb is ours: closing the context does not free it, so close and the
        // failure path below do.
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->io_open = refuse_open;
        ctx->interrupt_callback = {interrupt_cb, this};
        ctx->max_streams = kMaxStreams;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set_int(&options, "probesize", 5'000'000, 0);
        av_dict_set_int(&options, "analyzeduration", 5'000'000, 0);
        deadline_ = now_us() + kOpenDeadline;
        // The format is given, so no other demuxer is probed for. On failure this call frees ctx
        // itself and only pb is left to free.
        int r = avformat_open_input(&ctx, "", asf, &options);
        av_dict_free(&options);
        if (r < 0) {
            // Freed through pb and not through the local pointer, because FFmpeg may have replaced
            // the buffer with one of another size.
            av_freep(&pb->buffer);
            avio_context_free(&pb);
            deadline_ = 0;
            return WM_E_INVALID_DATA;
        }
        fmt_ = ctx;
        if (ctx->nb_streams == 0 || ctx->nb_streams > unsigned(kMaxStreams)) return WM_E_INVALID_DATA;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVCodecParameters* p = ctx->streams[i]->codecpar;
            // Checked before avformat_find_stream_info, since that may decode pictures and would
            // allocate them at the size the header claims.
            if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
                (p->width <= 0 || p->height <= 0 || p->width > kMaxDimension || p->height > kMaxDimension))
                return WM_E_INVALID_DATA;
        }
        r = avformat_find_stream_info(ctx, nullptr);
        deadline_ = 0;
        if (r < 0) return WM_E_INVALID_DATA;
        // Has to come after the probing, which sets durations itself.
        time_unfinished_file();
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            AVStream* st = ctx->streams[i];
            const AVCodecParameters* p = st->codecpar;
            if (p->codec_type != AVMEDIA_TYPE_VIDEO && p->codec_type != AVMEDIA_TYPE_AUDIO) {
                st->discard = AVDISCARD_ALL;
                continue;
            }
            auto o = std::make_unique<Output>();
            o->stream = st;
            o->video = p->codec_type == AVMEDIA_TYPE_VIDEO;
            // Numbers run from 1 over the streams that are kept, not over those in the file: with
            // a data stream first, then video and audio, video is 1 and audio is 2.
            o->number = uint16_t(outputs_.size() + 1);
            if (o->video) {
                AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
                // A rate of 1000 or more is not taken for a frame rate and leaves frame at 0.
                // 30000/1001 gives 333,667 ticks, 25 gives 400,000.
                if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000)
                    o->frame = int64_t(std::llround(double(kSecond) * rate.den / rate.num));
                o->formats.push_back(video_type(WMMEDIASUBTYPE_RGB32, p->width, p->height, o->frame, false));
                o->formats.push_back(video_type(WMMEDIASUBTYPE_RGB24, p->width, p->height, o->frame, false));
                if (p->width % 2 == 0) o->formats.push_back(video_type(WMMEDIASUBTYPE_UYVY, p->width, p->height, o->frame, false));
            } else {
                int channels = p->ch_layout.nb_channels;
                // Audio outside these limits still becomes an output, so it keeps its number and
                // shows in the profile, but it has no formats and open_decoder refuses it.
                if (channels >= 1 && channels <= 8 && p->sample_rate > 0)
                    for (int rate : kAudioRates)
                        o->formats.push_back(audio_type(WMMEDIASUBTYPE_PCM, rate, channels, 16, uint32_t(rate * channels * 2),
                                                        uint16_t(channels * 2)));
            }
            if (!o->formats.empty()) o->current = o->formats[0];
            outputs_.push_back(std::move(o));
        }
        return outputs_.empty() ? WM_E_INVALID_DATA : WM_S_OK;
    }

    // A recording that never ended (a crash, a power cut, a full disk) keeps the header written
    // at its start: no file size, no packet, no duration, which the demuxer takes as a length of
    // 0 and the program as a still picture. Such a file is what its packets hold: its length runs
    // to the last whole packet, as a reader of the packets finds.
    void time_unfinished_file() {
        const int fd = fd_;
        const uint64_t size = uint64_t(size_);
        auto read = [fd, size](uint64_t offset, void* buffer, size_t length) {
            // Written as a subtraction so that a huge offset or length from a damaged file cannot
            // wrap around and pass. A short read counts as a failure.
            return offset <= size && length <= size - offset &&
                   pread(fd, buffer, length, off_t(offset)) == ssize_t(length);
        };
        wmAsfLayout layout;
        // Leaves the demuxer's figures alone when the layout cannot be found or the header was
        // finished.
        if (!wmAsfFindLayout(read, size, layout) || wmAsfHeaderFinished(layout, size)) return;
        // A data object whose size was written is followed by an index: its packets end there.
        uint64_t end = size;
        // The declared size counts from data_at, so it is used only if it covers more than the
        // head before the packets and fits into the file. Otherwise the packets are taken to run
        // to the end of the file.
        if (layout.declared_data_size > layout.packets_at - layout.data_at &&
            layout.declared_data_size <= size - layout.data_at)
            end = layout.data_at + layout.declared_data_size;
        wmAsfHeld held;
        if (!wmAsfPacketsHeld(read, layout, end, held) || held.last_ms <= held.first_ms) return;
        // The length is the span between the first and last time held: packets from 3,000 to
        // 63,000 ms give 60,000 ms, which is 60,000,000 in fmt_->duration.
        const int64_t ms = int64_t(std::min<uint64_t>(held.last_ms - held.first_ms, UINT32_MAX));
        fmt_->duration = av_rescale(ms, AV_TIME_BASE, 1000);
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            AVStream* st = fmt_->streams[i];
            if (st->time_base.num > 0 && st->time_base.den > 0)
                st->duration = av_rescale_q(ms, AVRational{1, 1000}, st->time_base);
        }
    }

    // Frees everything and may be called in any state, also twice. Expects mutex_ to be held,
    // except in the destructor.
    void close() {
        // First, because the outputs point to streams owned by fmt_.
        outputs_.clear();
        if (fmt_) {
            // Fetched before the close, which frees the context and sets fmt_ to null.
            AVIOContext* pb = fmt_->pb;
            avformat_close_input(&fmt_);
            if (pb) {
                av_freep(&pb->buffer);
                avio_context_free(&pb);
            }
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    // Opens the decoder for one output. packet_ and frame_ are made here once and shared by all
    // outputs, which works because each call finishes with them while holding the lock.
    wm_result open_decoder(Output& o) {
        const AVCodec* codec = avcodec_find_decoder(o.stream->codecpar->codec_id);
        if (!codec || o.formats.empty()) return WM_E_NO_CODEC;
        o.decoder = avcodec_alloc_context3(codec);
        if (!o.decoder) return WM_E_OUTOFMEMORY;
        o.decoder->thread_count = 1;
        if (avcodec_parameters_to_context(o.decoder, o.stream->codecpar) < 0 || avcodec_open2(o.decoder, codec, nullptr) < 0) {
            avcodec_free_context(&o.decoder);
            return WM_E_NO_CODEC;
        }
        if (!packet_) packet_ = av_packet_alloc();
        if (!frame_) frame_ = av_frame_alloc();
        return packet_ && frame_ ? WM_S_OK : WM_E_OUTOFMEMORY;
    }

    // swscale's vector code writes a little past the last row: room for it behind the sample.
    static constexpr size_t kSlack = 256;

    // Gives a sample of size bytes, reusing a free one where possible. A buffer only grows, so
    // after the first few samples there is normally no allocation. The pool keeps the reference;
    // the returned pointer is borrowed, and GetNextSample adds the caller's.
    SampleBuffer* take_buffer(Output& o, size_t size) {
        size += kSlack;
        for (auto& b : o.buffers)
            if (b->Free()) {
                if (b->bytes.size() < size) b->bytes.resize(size);
                b->length_ = uint32_t(size - kSlack);
                return b.get();
            }
        auto* b = new SampleBuffer();
        b->bytes.resize(size);
        b->length_ = uint32_t(size - kSlack);
        o.buffers.emplace_back(b);
        return b;
    }
    // The frame's time counted from the start of its stream. With a time base of 1/1000, a pts of
    // 3,500 and a start of 3,000 give 5,000,000 ticks. A frame without any timestamp gets 0.
    int64_t frame_time(const Output& o, const AVFrame* f) const {
        int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = f->pts;
        if (pts == AV_NOPTS_VALUE) return 0;
        int64_t start = o.stream->start_time == AV_NOPTS_VALUE ? 0 : o.stream->start_time;
        return av_rescale_q(pts - start, o.stream->time_base, AVRational{1, int(kSecond)});
    }

    // A decoded frame of the output's stream into frame_: 0, or an error / the end.
    wm_result decode(Output& o) {
        for (;;) {
            // Frames are fetched before a packet is sent: one packet may yield several frames or
            // none, and the decoder has to be emptied before it takes more.
            int r = avcodec_receive_frame(o.decoder, frame_);
            if (r == 0) return WM_S_OK;
            if (r == AVERROR_EOF) {
                o.ended = true;
                return WM_E_NO_MORE_SAMPLES;
            }
            if (r != AVERROR(EAGAIN)) return WM_E_FAIL;
            if (o.draining) return WM_E_NO_MORE_SAMPLES;
            deadline_ = now_us() + kStepDeadline;
            for (;;) {
                r = av_read_frame(fmt_, packet_);
                // Packets of other streams are dropped here, so they are gone for the other
                // outputs of this reader until SetRange seeks back.
                if (r < 0 || packet_->stream_index == o.stream->index) break;
                av_packet_unref(packet_);
            }
            deadline_ = 0;
            if (r < 0) {
                if (r != AVERROR_EOF) {
                    // A truncated or broken file ends here: what was decoded is kept.
                    if (fmt_->pb && fmt_->pb->error < 0 && r != AVERROR_EXIT) return WM_E_INVALID_DATA;
                }
                o.draining = true;
                // A null packet starts the draining: the decoder now gives out the frames it held
                // back for reordering or delay, and then AVERROR_EOF.
                avcodec_send_packet(o.decoder, nullptr);
                continue;
            }
            r = avcodec_send_packet(o.decoder, packet_);
            av_packet_unref(packet_);
            // A packet with damaged content is passed over and the next one tried, so a bad spot
            // does not end the playback.
            if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return WM_E_FAIL;
        }
    }

    wm_result next_sample(Output& o, SampleBuffer*& out, int64_t& time, int64_t& duration) {
        if (o.ended) return WM_E_NO_MORE_SAMPLES;
        for (;;) {
            wm_result r = decode(o);
            if (WM_FAILED(r)) return r;
            time = frame_time(o, frame_);
            if (o.video) {
                duration = o.frame ? o.frame : kSecond / 30;
                // After a seek a picture is dropped unless more than half of it lies behind the
                // start. At 25 pictures a second and a start of 10,000,000, the one at 9,600,000
                // is dropped and one at 9,900,000 is kept.
                if (o.skip_until != INT64_MIN && time + duration / 2 <= o.skip_until) {
                    av_frame_unref(frame_);
                    continue;
                }
                // The first picture kept ends the skipping, so later ones are not compared any
                // more.
                o.skip_until = INT64_MIN;
                r = convert_video(o, out);
            } else {
                r = convert_audio(o, out, time, duration);
                if (r == WM_S_FALSE) continue;  // all of it before the range's start
            }
            av_frame_unref(frame_);
            return r;
        }
    }

    wm_result convert_video(Output& o, SampleBuffer*& out) {
        const WM_VIDEOINFOHEADER* vih = o.current.Video();
        int width = vih->bmiHeader.biWidth, height = std::abs(vih->bmiHeader.biHeight);
        bool top_first = vih->bmiHeader.biHeight < 0;
        wm_guid sub = o.current.Header().subtype;
        AVPixelFormat to = sub == WMMEDIASUBTYPE_UYVY ? AV_PIX_FMT_UYVY422 : sub == WMMEDIASUBTYPE_RGB24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
        // The check in open_container saw only the header; a decoded frame can have another size.
        if (frame_->width <= 0 || frame_->height <= 0 || frame_->width > kMaxDimension || frame_->height > kMaxDimension)
            return WM_E_INVALID_DATA;
        // A picture whose size changed inside the file is scaled to the output's size.
        o.sws = sws_getCachedContext(o.sws, frame_->width, frame_->height, AVPixelFormat(frame_->format), width, height,
                                     to, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!o.sws) return WM_E_FAIL;
        // 640 pixels of RGB32 make a row of 2,560 bytes. Rows follow each other without padding,
        // as biSizeImage in video_type assumes.
        int row = width * vih->bmiHeader.biBitCount / 8;
        out = take_buffer(o, size_t(row) * size_t(height));
        uint8_t* dst[4] = {out->bytes.data()};
        int stride[4] = {row};
        // Writing starts at the last row in memory and goes backwards, which flips the picture
        // without a second pass. UYVY is written top row first whatever the sign of the height.
        if (sub != WMMEDIASUBTYPE_UYVY && !top_first) {  // bottom row first
            dst[0] = out->bytes.data() + size_t(row) * size_t(height - 1);
            stride[0] = -row;
        }
        sws_scale(o.sws, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
        return WM_S_OK;
    }

    // Resamples one decoded frame to the chosen rate and 16 bits. WM_S_FALSE means that nothing is
    // left to hand out, and next_sample goes on to the next frame.
    wm_result convert_audio(Output& o, SampleBuffer*& out, int64_t& time, int64_t& duration) {
        const WM_WAVEFORMATEX* wfx = o.current.Audio();
        int rate = int(wfx->nSamplesPerSec), channels = wfx->nChannels;
        if (!o.swr || o.swr_in_rate != frame_->sample_rate || o.swr_in_channels != frame_->ch_layout.nb_channels ||
            o.swr_in_format != frame_->format) {
            swr_free(&o.swr);
            AVChannelLayout out_layout;
            av_channel_layout_default(&out_layout, channels);
            if (frame_->sample_rate <= 0 ||
                swr_alloc_set_opts2(&o.swr, &out_layout, AV_SAMPLE_FMT_S16, rate, &frame_->ch_layout,
                                    AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
                swr_init(o.swr) < 0) {
                swr_free(&o.swr);
                return WM_E_FAIL;
            }
            o.swr_in_rate = frame_->sample_rate;
            o.swr_in_channels = frame_->ch_layout.nb_channels;
            o.swr_in_format = frame_->format;
        }
        // An upper bound that includes what the resampler still holds from earlier frames; got,
        // below, is the real count.
        int capacity = swr_get_out_samples(o.swr, frame_->nb_samples);
        if (capacity <= 0) return WM_S_FALSE;
        int block = channels * 2;
        out = take_buffer(o, size_t(capacity) * size_t(block));
        uint8_t* dst[1] = {out->bytes.data()};
        int got = swr_convert(o.swr, dst, capacity, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        if (got <= 0) return WM_S_FALSE;
        size_t bytes = size_t(got) * size_t(block);
        duration = av_rescale(got, kSecond, rate);
        if (o.skip_until != INT64_MIN) {
            // Decoded from before the range's start: drop the samples up to it.
            if (time + duration <= o.skip_until) return WM_S_FALSE;
            // Cuts the head off the sample the start falls into. At 44100 Hz, a sample at
            // 9,800,000 and a start of 10,000,000 drop 882 of 2,048 frames; 1,166 stay, lasting
            // 264,399 ticks.
            int64_t drop = std::max<int64_t>(0, av_rescale(o.skip_until - time, rate, kSecond));
            drop = std::min<int64_t>(drop, got);
            // The regions may overlap, hence memmove. Counting in whole blocks keeps the channels
            // in step.
            std::memmove(out->bytes.data(), out->bytes.data() + size_t(drop) * size_t(block), bytes - size_t(drop) * size_t(block));
            bytes -= size_t(drop) * size_t(block);
            time = o.skip_until;
            duration = av_rescale(int64_t(bytes / size_t(block)), kSecond, rate);
            o.skip_until = INT64_MIN;
            if (bytes == 0) return WM_S_FALSE;
        }
        // take_buffer set the length to the full capacity asked for; this is what was really
        // filled.
        out->length_ = uint32_t(bytes);
        return WM_S_OK;
    }

    // Guards all the state of the reader, the fields used by the callbacks included: FFmpeg calls
    // those on the thread that is inside a locked method.
    std::mutex mutex_;
    AVFormatContext* fmt_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace

// The library's exported way to get a reader. It comes back without a file, and Open has to
// succeed before samples can be read. The first two parameters are not used.
extern "C" __attribute__((visibility("default"))) wm_result WMCreateSyncReader(void*, uint32_t, IWMSyncReader** out) {
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new SyncReader();
    return WM_S_OK;
}
