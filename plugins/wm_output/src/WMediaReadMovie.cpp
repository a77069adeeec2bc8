/*
 * Opens Windows Media files through the runtime's synchronous reader and hands out their tracks as
 * streams of decoded pictures or PCM sound. The movie reads tracks from the file's profile; each
 * stream it creates opens the file again, so streams seek without disturbing each other. Setup
 * must succeed before a stream is used, since it chooses the runtime output and the frame rate or
 * channel count that the time arithmetic needs. After that a seek only records a position, a skip
 * count or a new range, and the next read acts on it and moves the counters the next seek compares
 * with.
 */
#include "WMediaReadMovie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "intel_ipp.h"
#include "wmRuntime.h"
#include "yString.h"

namespace {

constexpr int kAudioRate = 44100;

// The media type of an output properties object (null on failure); free with delete[].
WM_MEDIA_TYPE* media_type_of(IWMInputMediaProps* props) {
    uint32_t size = 0;
    // The call with a null type only asks for the size. A block smaller than the header is
    // refused, since the header fields are read from it next.
    if (!props || WM_FAILED(props->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return nullptr;
    auto* block = new uint8_t[size];
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block);
    if (WM_FAILED(props->GetMediaType(type, &size))) {
        delete[] block;
        return nullptr;
    }
    return type;
}

// Frees the block as the uint8_t array it was allocated as; a null type is fine, because delete[]
// ignores null.
struct TypeHold {
    WM_MEDIA_TYPE* t;
    ~TypeHold() { delete[] reinterpret_cast<uint8_t*>(t); }
};

// Null unless the major type, the format type and the format size all fit, so callers can use the
// result as the test for video. The pointer leads into the type's own format block and must not
// outlive it.
const WM_VIDEOINFOHEADER* video_info(const WM_MEDIA_TYPE* t) {
    return t && t->majortype == WMMEDIATYPE_Video && t->formattype == WMFORMAT_VideoInfo &&
                   t->cbFormat >= sizeof(WM_VIDEOINFOHEADER) && t->pbFormat
               ? reinterpret_cast<const WM_VIDEOINFOHEADER*>(t->pbFormat)
               : nullptr;
}

const WM_WAVEFORMATEX* audio_info(const WM_MEDIA_TYPE* t) {
    return t && t->majortype == WMMEDIATYPE_Audio && t->formattype == WMFORMAT_WaveFormatEx &&
                   t->cbFormat >= sizeof(WM_WAVEFORMATEX) && t->pbFormat
               ? reinterpret_cast<const WM_WAVEFORMATEX*>(t->pbFormat)
               : nullptr;
}

// 30 for 333,333, 29.97 for 333,667, else four decimals of 10^7 / d, truncated.
float fps_for_frame(int64_t d) {
    if (d == 333333) return 30.0f;
    if (d == 333667) return 29.97f;
    if (d <= 0) return 0.0f;
    return float(std::trunc(10000000.0 / double(d) * 10000.0) * 0.0001);
}

// The track's format from a profile stream: 0, or -1.
long track_format(IWMStreamConfig* config, foMediaRecord& out) {
    uint32_t size = 0;
    if (!config || WM_FAILED(config->GetMediaType(nullptr, &size)) || size < sizeof(WM_MEDIA_TYPE)) return -1;
    std::vector<uint8_t> block(size);
    auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    if (WM_FAILED(config->GetMediaType(t, &size))) return -1;
    if (const WM_VIDEOINFOHEADER* v = video_info(t)) {
        out.SetType(kfoVideo);
        out.SetIsSequence(true);
        out.SetWidth(v->bmiHeader.biWidth);
        // The sign of biHeight only tells the row order (negative is top row first), so the
        // picture height is its absolute value.
        out.SetHeight(std::abs(v->bmiHeader.biHeight));
        out.SetBytesPerRow(v->bmiHeader.biWidth * 4);
        out.SetTimescale(1000000);
        out.SetColourSpace('rgb ');
        // Without a frame duration the record's rate stays as it was; Setup treats a rate of 0 or
        // less as variable.
        if (v->AvgTimePerFrame) out.SetFPS(fps_for_frame(v->AvgTimePerFrame));
        return 0;
    }
    if (const WM_WAVEFORMATEX* a = audio_info(t)) {
        out.SetType(kfoAudio);
        out.SetIsSequence(true);
        out.SetTimescale(1000000);
        out.SetSampleRate(int32_t(a->nSamplesPerSec));
        out.SetChannels(a->nChannels);
        // Compressed formats may state 0 bits per sample; 16 stands in, the depth the read streams
        // deliver.
        out.SetBitsPerSample(a->wBitsPerSample ? a->wBitsPerSample : 16);
        return 0;
    }
    return -1;
}

}  // namespace

// The result is nulled before anything else can fail, so the caller finds null after every error.
// A reader that was created but could not open the file is released here; on success the caller
// owns the reference.
long WMediaOpenSyncReader(const char* path, IWMSyncReader** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!path) return -22;
    const wmRuntimeEntries* rt = wmRuntime();
    if (!rt) return -1;
    IWMSyncReader* reader = nullptr;
    if (WM_FAILED(rt->CreateSyncReader(nullptr, 0, &reader)) || !reader) return -1;
    if (WM_FAILED(reader->Open(path))) {
        reader->Release();
        return -1;
    }
    *out = reader;
    return 0;
}

// ---- the movie

WMediaReadMovie::WMediaReadMovie(IWMSyncReader* reader, const yRecord& info) : reader_(reader) {
    info_.Copy(info, true, true);
    // A movie without a profile remains usable as an object: it counts 0 tracks, and TrackFormat
    // and CreateReadStream return -1.
    if (reader_ && WM_FAILED(reader_->GetProfile(&profile_))) profile_ = nullptr;
    long videos = 0, audios = 0;
    uint32_t count = 0;
    if (profile_ && !WM_FAILED(profile_->GetStreamCount(&count)))
        for (uint32_t i = 0; i < count; ++i) {
            wmHold<IWMStreamConfig> config;
            wm_guid major = 0;
            // A stream that cannot be read is left out of these totals, while TrackCount still
            // includes it.
            if (WM_FAILED(profile_->GetStream(i, &config)) || WM_FAILED(config->GetStreamType(&major))) continue;
            if (major == WMMEDIATYPE_Video) ++videos;
            else if (major == WMMEDIATYPE_Audio) ++audios;
        }
    if (videos) info_.SetInt32("video_tracks", int32_t(videos));
    if (audios) info_.SetInt32("audio_tracks", int32_t(audios));
}

WMediaReadMovie::~WMediaReadMovie() {
    if (profile_) profile_->Release();
    if (reader_) reader_->Release();
}

long WMediaReadMovie::TrackCount() {
    uint32_t count = 0;
    if (!profile_ || WM_FAILED(profile_->GetStreamCount(&count))) return 0;
    return long(count);
}

long WMediaReadMovie::TrackFormat(long index, foMediaRecord& out) {
    if (!profile_ || index < 0) return -1;
    wmHold<IWMStreamConfig> config;
    if (WM_FAILED(profile_->GetStream(uint32_t(index), &config)) || !config) return -1;
    if (track_format(config.p, out) != 0) return -1;
    // The file's length (100 ns units) in the track's microseconds: a video track without it reads
    // as a still picture.
    WMT_ATTR_DATATYPE type;
    uint64_t duration = 0;
    uint32_t length = 8;
    if (reader_ &&
        !WM_FAILED(reader_->GetAttributeByName(0, "Duration", &type, reinterpret_cast<uint8_t*>(&duration), &length)) &&
        length == 8)
        out.SetDuration(duration / 10);
    return 0;
}

// Three numberings meet here: index is the position in the profile, the stream number comes from
// that stream's configuration and is used to fetch samples, and the output number, asked of the
// new reader, is used to choose formats.
long WMediaReadMovie::CreateReadStream(long index, foStream** out) {
    if (!out) return -22;
    *out = nullptr;
    if (!profile_ || index < 0) return -1;
    wmHold<IWMStreamConfig> config;
    uint16_t number = 0;
    if (WM_FAILED(profile_->GetStream(uint32_t(index), &config)) || !config || WM_FAILED(config->GetStreamNumber(&number)))
        return -1;
    foMediaRecord format;
    if (track_format(config.p, format) != 0) return -1;
    IWMSyncReader* reader = nullptr;
    if (long r = WMediaOpenSyncReader(info_.AsCString("url"), &reader); r != 0) return r;
    uint32_t output = 0;
    IWMInputMediaProps* props = nullptr;
    if (WM_FAILED(reader->GetOutputNumberForStream(number, &output)) || WM_FAILED(reader->GetOutputProps(output, &props))) {
        reader->Release();
        return -1;
    }
    // The stream takes over the reader and the properties, and its destructor releases them. Up to
    // this point a failure must release the reader here; afterwards releasing the stream is
    // enough.
    auto* stream = new WMediaReadStream(reader, props, output, number, format);
    if (stream->Setup() != 0) {
        stream->Release();
        return -1;
    }
    *out = stream;
    return 0;
}

bool WMediaReadMovie::GetInfoRecord(yRecord& out) {
    out.Copy(info_, true, true);
    return true;
}

bool WMediaReadMovie::ExtensionAt(long index, yString& out) {
    if (index == 0) out = "wmv";
    else if (index == 1) out = "asf";
    else return false;
    return true;
}

// ---- the stream

WMediaReadStream::WMediaReadStream(IWMSyncReader* reader, IWMInputMediaProps* props, uint32_t output, uint16_t stream,
                                   const foMediaRecord& format)
    : reader_(reader), props_(props), output_(output), stream_(stream), stream_format_(format), read_format_(format) {}

WMediaReadStream::~WMediaReadStream() {
    if (props_) props_->Release();
    if (reader_) reader_->Release();
}

long WMediaReadStream::Setup() {
    WMT_ATTR_DATATYPE type;
    uint64_t duration = 0;
    uint32_t length = 8;
    if (!WM_FAILED(reader_->GetAttributeByName(0, "Duration", &type, reinterpret_cast<uint8_t*>(&duration), &length)) &&
        length == 8)
        duration_ = int64_t(duration / 10);
    if (video()) {
        // The output is set before the properties are examined, because use_output replaces props_
        // with what the runtime now reports.
        if (set_output('rgb ', read_format_.Width(), read_format_.Height()) != 0) return -1;
        double fps = stream_format_.FPS();
        TypeHold current{media_type_of(props_)};
        const WM_VIDEOINFOHEADER* v = video_info(current.t);
        // Without a constant frame duration, frame numbers are counted on a nominal 30 fps grid,
        // so that frame_of never works with a zero rate.
        if (fps <= 0 || (v && v->AvgTimePerFrame == 0)) {
            variable_rate_ = true;
            fps = 30.0;
        }
        frames_per_us_ = fps / 1000000.0;
        wmHold<IWMInputMediaProps> uyvy;
        // Only finds out whether UYVY is offered, for CanOutputFormat; the output stays RGB until
        // SetFormat changes it.
        uyvy.p = find_output([](const WM_MEDIA_TYPE* t) { return t->subtype == WMMEDIASUBTYPE_UYVY; });
        uyvy_ = bool(uyvy);
        return 0;
    }
    // Audio at 44.1 kHz: a stream without that output is not read at wrong times.
    wmHold<IWMInputMediaProps> f;
    f.p = find_output([](const WM_MEDIA_TYPE* t) {
        const WM_WAVEFORMATEX* a = audio_info(t);
        return a && a->nSamplesPerSec == kAudioRate && a->wBitsPerSample == 16 && t->subtype == WMMEDIASUBTYPE_PCM;
    });
    if (!f || use_output(f.p) != 0) return -1;
    TypeHold t{media_type_of(props_)};
    // The channel count is taken from the output actually in force, not from the track, since all
    // conversions between bytes and time depend on it.
    channels_ = audio_info(t.t) ? audio_info(t.t)->nChannels : 2;
    read_format_.SetSampleRate(kAudioRate);
    read_format_.SetBitsPerSample(16);
    read_format_.SetChannels(channels_);
    return 0;
}

// Each format that does not match is released before the next is fetched; the match is returned
// with its reference, which the caller must release. The type passed to wanted lives only for that
// call.
IWMInputMediaProps* WMediaReadStream::find_output(const std::function<bool(const WM_MEDIA_TYPE*)>& wanted) {
    uint32_t count = 0;
    reader_->GetOutputFormatCount(output_, &count);
    for (uint32_t i = 0; i < count; ++i) {
        IWMInputMediaProps* f = nullptr;
        if (WM_FAILED(reader_->GetOutputFormat(output_, i, &f)) || !f) continue;
        TypeHold t{media_type_of(f)};
        if (t.t && wanted(t.t)) return f;
        f->Release();
    }
    return nullptr;
}

// If the runtime refuses the format, the old properties stay in place. If it accepts, they are
// dropped and fetched anew, and props_ is null should that fetch fail.
long WMediaReadStream::use_output(IWMInputMediaProps* format) {
    if (WM_FAILED(reader_->SetOutputProps(output_, format))) return -1;
    if (props_) props_->Release();
    props_ = nullptr;
    reader_->GetOutputProps(output_, &props_);
    return 0;
}

long WMediaReadStream::set_output(int32_t colour_space, int32_t width, int32_t height) {
    // Any other colour space maps to 0 and is refused before the runtime is asked.
    wm_guid wanted = colour_space == '2vuy' ? WMMEDIASUBTYPE_UYVY : colour_space == 'rgb ' ? WMMEDIASUBTYPE_RGB32 : 0;
    if (!wanted || width <= 0 || height <= 0) return -1;
    wmHold<IWMInputMediaProps> f;
    f.p = find_output([wanted](const WM_MEDIA_TYPE* t) { return video_info(t) && t->subtype == wanted; });
    if (!f) return -1;
    // Rows top first, in the read format's size (a picture of another size is scaled).
    TypeHold t{media_type_of(f.p)};
    auto* v = reinterpret_cast<WM_VIDEOINFOHEADER*>(t.t->pbFormat);
    v->bmiHeader.biWidth = width;
    // For RGB a negative height asks for the top row first, where a positive one means bottom row
    // first. UYVY is top row first with a positive height.
    v->bmiHeader.biHeight = wanted == WMMEDIASUBTYPE_RGB32 ? -height : height;
    if (WM_FAILED(f->SetMediaType(t.t))) return -1;
    return use_output(f.p);
}

// The frame of a time in microseconds; times given in whole microseconds (frame n at n x 10^6 /
// fps, truncated) fall a fraction short of their frame, hence the microsecond added.
int64_t WMediaReadStream::frame_of(int64_t time) const { return int64_t(double(time + 1) * frames_per_us_); }

// For audio the "sample" is a time in microseconds, matching SampleForTime, which returns audio
// times unchanged.
int64_t WMediaReadStream::CurrentSample() { return video() ? current_frame_ : position_; }

int64_t WMediaReadStream::CurrentTime() {
    if (video()) return last_sample_time_;
    // 88,200 is the bytes per second of one 16-bit channel at 44.1 kHz. In stereo, 176,400 bytes
    // delivered move the time on by 1,000,000.
    return position_ + delivered_bytes_ * 1000000 / (int64_t(channels_) * 88200);
}

int64_t WMediaReadStream::SampleForTime(int64_t time) {
    if (!video()) return time;
    // The picture last read may be stamped later than the position asked for. A time between the
    // two still belongs to that picture, so its number is returned instead of the computed one.
    if (time > position_ && time < last_sample_time_) return current_frame_;
    return frame_of(time);
}

long WMediaReadStream::CanOutputFormat(const foMediaRecord& format, bool) {
    if (!video() || format.Type() == kfoAudio) return -1;
    // A width or height of 0 makes no demand; any other value must equal the track's own size.
    if ((format.Width() && format.Width() != stream_format_.Width()) ||
        (format.Height() && format.Height() != stream_format_.Height()))
        return -1;
    int32_t cs = format.ColourSpace();
    if (cs == '2vuy') return uyvy_ ? 0 : -1;
    return cs == 'rgb ' ? 0 : -1;
}

// Returns 0 even when the runtime refuses the format. The read format is then unchanged, so
// OutputFormat tells what reads will really deliver. A change of row length alone needs no new
// runtime output, because read_video applies it while copying.
long WMediaReadStream::SetFormat(const foMediaRecord& format) {
    if (!video() || format.Type() == kfoAudio) return 0;
    int32_t cs = format.ColourSpace();
    bool same_size = format.Width() == read_format_.Width() && format.Height() == read_format_.Height();
    if (same_size && cs == read_format_.ColourSpace() && format.BytesPerRow() == read_format_.BytesPerRow()) return 0;
    // The runtime delivers the read format's colour space and size, so a read never holds more
    // than the format says.
    if (!same_size || cs != read_format_.ColourSpace())
        if (set_output(cs, format.Width(), format.Height()) != 0) return 0;
    read_format_ = format;
    return 0;
}

long WMediaReadStream::set_range(int64_t micros) {
    ++ranges_;
    // The runtime counts in 100 ns units, hence the factor 10; a length of 0 means up to the end
    // of the file.
    return WM_FAILED(reader_->SetRange(micros * 10, 0)) ? -1 : 0;
}

long WMediaReadStream::SeekToTime(int64_t time) {
    if (!video()) {
        // The time at which the last read ended, from the bytes handed out since position_ was
        // set. It must be computed before position_ and delivered_bytes_ are reset below.
        int64_t delivered = position_ + delivered_bytes_ * 1000000 / (int64_t(channels_) * 88200);
        if (std::llabs(time - delivered) <= 1) {  // going on where the last read ended
            position_ = time;
            delivered_bytes_ = 0;
            return 0;
        }
        // The distance in bytes, cut to whole sample frames so that channels stay aligned: 20,005
        // µs ahead in stereo is 882 frames, or 3,528 bytes. A short step forward is then taken
        // inside the kept bytes; going back, or past them, drops them and repositions the runtime.
        int64_t distance = int64_t(std::trunc(double(kAudioRate) / 1000000.0 * double(time - delivered))) * channels_ * 2;
        position_ = time;
        delivered_bytes_ = 0;
        if (distance > 0 && size_t(distance) < leftover_count_) {
            leftover_at_ += size_t(distance);
            leftover_count_ -= size_t(distance);
            return 0;
        }
        leftover_count_ = 0;
        return set_range(time);
    }
    position_ = time;
    // The number of frames lying between the last one read and the one wanted. With frame 10 read
    // and 13 wanted, d is 2. A fresh stream has current_frame_ at -1, so a seek to 0 gives 0 and
    // needs no repositioning.
    int64_t d = frame_of(time) - current_frame_ - 1;
    if (d == 0) return 0;
    // Up to five frames are read and discarded by the next read_video instead of repositioning.
    // Asking for the same frame again gives -1 and does reposition.
    if (d > 0 && d <= 5) {
        skip_ = long(d);
        return 0;
    }
    skip_ = 0;
    // Forgets the old count, so that the next read takes its frame number from position_, even
    // after a step backwards.
    current_frame_ = -1;
    return set_range(time);
}

long WMediaReadStream::ReadSample(void* buffer, unsigned long capacity, unsigned long* out_size, long) {
    if (!out_size) return -22;
    *out_size = 0;
    if (!buffer) return -22;
    return video() ? read_video(static_cast<uint8_t*>(buffer), capacity, out_size)
                   : read_audio(static_cast<uint8_t*>(buffer), capacity, out_size);
}

long WMediaReadStream::read_video(uint8_t* buffer, unsigned long capacity, unsigned long* out_size) {
    long n = skip_ + 1;
    skip_ = 0;
    INSSBuffer* sample = nullptr;
    int64_t time = 0;
    // ASF times are whole milliseconds: a frame has reached the position within half a frame.
    int64_t half = frames_per_us_ > 0 ? int64_t(0.5 / frames_per_us_) : 0;
    for (long i = 0; i < n; ++i) {
        if (sample) sample->Release();
        sample = nullptr;
        int64_t t100 = 0;
        if (WM_FAILED(reader_->GetNextSample(stream_, &sample, &t100, nullptr, nullptr, nullptr, nullptr)) || !sample)
            return -1;
        time = t100 / 10;
        if (time + half > position_) break;
    }
    last_sample_time_ = time;
    // Reads without a seek between them go on frame by frame.
    current_frame_ = std::max(frame_of(position_), current_frame_ + 1);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    sample->GetBuffer(&data);
    sample->GetLength(&length);
    int32_t width = read_format_.Width(), height = read_format_.Height();
    int32_t bits = read_format_.ColourSpace() == '2vuy' ? 16 : 32;
    int32_t packed = width * bits / 8;
    int32_t row = read_format_.BytesPerRow() > 0 ? read_format_.BytesPerRow() : packed;
    uint64_t needed = uint64_t(row) * uint64_t(height);
    long result = 0;
    // Refuses a row length too short for the pixels, a caller's buffer too small for all rows, and
    // a sample holding less than the picture. The products are 64-bit so that large sizes do not
    // wrap. The frame has been consumed by then, and *out_size stays 0.
    if (row < packed || needed > capacity || uint64_t(packed) * uint64_t(height) > length) {
        result = -22;
    } else if (row == packed) {
        my_ippsCopy_8u(data, buffer, int(needed));
        *out_size = static_cast<unsigned long>(needed);
    } else {
        // Copies units of 4 bytes. One unit is one RGB pixel but two UYVY pixels, so 640 UYVY
        // pixels are 320 units, or 1,280 bytes. Padding at the end of the caller's rows is not
        // written.
        my_ippiCopy_8u_C4R(data, packed, buffer, row, IppiSize{width / (32 / bits), height});
        *out_size = static_cast<unsigned long>(needed);
    }
    sample->Release();
    return result;
}

long WMediaReadStream::read_audio(uint8_t* buffer, unsigned long capacity, unsigned long* out_size) {
    size_t done = std::min<size_t>(leftover_count_, capacity);
    if (done) std::memcpy(buffer, leftover_.data() + leftover_at_, done);  // none kept: data() may be null
    leftover_at_ += done;
    leftover_count_ -= done;
    long result = 0;
    // Entered only once the kept bytes are used up, because otherwise the buffer would already be
    // full.
    while (done < capacity) {
        INSSBuffer* sample = nullptr;
        if (WM_FAILED(reader_->GetNextSample(stream_, &sample, nullptr, nullptr, nullptr, nullptr, nullptr)) || !sample) {
            // The end of the stream arrives here too: the result is -1, but *out_size still
            // reports the bytes copied before it, so a caller must look at both.
            result = -1;
            break;
        }
        uint8_t* data = nullptr;
        uint32_t length = 0;
        sample->GetBuffer(&data);
        sample->GetLength(&length);
        size_t take = std::min<size_t>(length, capacity - done);
        std::memcpy(buffer + done, data, take);
        done += take;
        // What does not fit is kept for the next read. With 10,000 bytes asked and samples of
        // 8,192, the second sample gives 1,808 and leaves 6,384. Overwriting leftover_ from its
        // start loses nothing, as it is empty by now.
        if (take < length) {
            if (leftover_.size() < length - take) leftover_.resize(length - take);
            std::memcpy(leftover_.data(), data + take, length - take);
            leftover_at_ = 0;
            leftover_count_ = length - take;
        }
        sample->Release();
    }
    *out_size = static_cast<unsigned long>(done);
    // Counted after a failure as well, so that CurrentTime and the next SeekToTime start from
    // where the sound really stopped.
    delivered_bytes_ += int64_t(done);
    return result;
}
