// The writer: inputs with bounded queues and pooled buffers, one encoding thread per profile
// stream (bit-rate variants of one input encode in parallel from the same buffers), delivery of
// packets to the sinks under the sink lock.
//
// Rate control (FFmpeg's mpegvideo rate control for the video codecs): the stream's bit rate is
// the target, the buffer window sets the rate-control buffer (bit rate x window), the maximum
// key-frame spacing sets the GOP length in frames, quality 0..100 bounds the quantiser (qmax from
// 31 at 0 down to 4 at 100) and the "_COMPLEXITYEX" property picks the motion search (0: none,
// 1-2: EPZS, 3 and up: EPZS with rate-distortion macroblock decisions). A clean point forces an
// intra frame.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wmInternal.h"
#include "wmStream.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Sample times, AvgTimePerFrame and the key-frame spacing are all in this unit, so 25 frames a
// second is a period of 400000.
constexpr int64_t kWriterSecond = 10000000;  // 100 ns
// Upper bound for the sample memory of one input, 512 MiB. BeginWriting shortens the queue of
// large pictures to stay under it.
constexpr size_t kMaxPoolBytes = size_t(512) << 20;

// ---- pooled buffers

class BufferPool;

// A sample buffer owned by its pool and never freed by its own count: when the last reference goes
// it returns to the pool, and ~BufferPool deletes it. The count starts at 0 because a free buffer
// has no holder; Take sets it to 1.
class Buffer final : public wmBufferAccess<INSSBuffer> {
public:
    Buffer(BufferPool* pool, uint32_t capacity) : pool_(pool), capacity_(capacity) {
        // Zeroed by writing: every page is mapped now, before the encoding threads run. Pages
        // first touched while writing would each cost a fault and a TLB shoot-down that stalls
        // the encoders.
        // (explicit_bzero: the compiler may not fold it into calloc, which maps nothing.)
        data_ = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
        if (data_) explicit_bzero(data_, capacity ? capacity : 1);
    }
    ~Buffer() override { std::free(data_); }
    long AddRef() override { return ++refs_; }
    long Release() override;
    uint8_t* Bytes() override { return data_; }
    uint32_t Capacity() const override { return capacity_; }
    // False when the allocation failed. The pool then keeps the object for deletion but does not
    // hand it out.
    bool ok() const { return data_ != nullptr; }

    std::atomic<long> refs_{0};
    BufferPool* pool_;
    uint8_t* data_ = nullptr;
    uint32_t capacity_;
};

// Buffers of one size, made at BeginWriting. The pool outlives the writer while buffers are out.
class BufferPool {
public:
    BufferPool(uint32_t capacity, size_t count) : capacity_(capacity) {
        for (size_t i = 0; i < count; ++i) {
            auto* b = new Buffer(this, capacity);
            all_.push_back(b);
            // A buffer without memory stays out of the free list, so under memory pressure the
            // pool is smaller rather than broken; all_ still owns it.
            if (b->ok()) free_.push_back(b);
        }
    }
    uint32_t Capacity() const { return capacity_; }
    // Hands out the most recently returned buffer, or null when all are out. The count and length
    // can be set plainly because a free buffer has no other holder. The length is not checked
    // against the capacity here; AllocateSample picks a pool that is large enough first.
    Buffer* Take(uint32_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return nullptr;
        Buffer* b = free_.back();
        free_.pop_back();
        b->refs_ = 1;
        b->length_ = length;
        ++out_;
        return b;
    }
    void Return(Buffer* b) {
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(b);
            // Decided under the lock, so just one side deletes the pool: either Close finds
            // nothing out, or the last Return finds closed_ set. The delete waits until the guard
            // is gone, because the mutex is a member of the pool.
            last = --out_ == 0 && closed_;
        }
        if (last) delete this;
    }
    // The writer lets go; the pool goes with the last buffer.
    void Close() {
        bool now;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            now = out_ == 0;
        }
        if (now) delete this;
    }

private:
    // Private, so the pool can only live on the heap and go through Close or Return.
    ~BufferPool() {
        for (Buffer* b : all_) delete b;
    }
    std::mutex mutex_;
    uint32_t capacity_;
    std::vector<Buffer*> all_;
    std::vector<Buffer*> free_;
    long out_ = 0;
    bool closed_ = false;
};

// Return may delete the pool and this buffer with it, so the count is kept in a local and no
// member is touched after the call.
long Buffer::Release() {
    long left = --refs_;
    if (left == 0) pool_->Return(this);
    return left;
}

// ---- inputs

class InputProps final : public wmObject<IWMInputMediaProps> {
public:
    // Works on a copy of the input's type: a change made here has no effect on the writer until it
    // is passed to SetInputProps.
    wm_result GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) override { return type_.Get(type, size); }
    wm_result SetMediaType(const WM_MEDIA_TYPE* type) override { return type_.Set(type); }
    wmMediaType type_;
};

// One queued sample: the buffer, its time in 100 ns units and the WM_SF flags given to
// WriteSample. The queue holds one buffer reference per stream of the input.
struct Slot {
    Buffer* buffer = nullptr;
    int64_t time = 0;
    uint32_t flags = 0;
};

// A single-producer style ring read by several streams. head and tails only grow, and an index
// modulo the ring size gives the slot, so head minus a tail is what that stream still has to
// encode. The mutex guards ring, head, tails and ended; streams, type and pool are settled before
// the threads start.
struct Input {
    wm_guid major = 0;
    wmMediaType type;
    std::vector<size_t> streams;  // indices into the writer's streams
    BufferPool* pool = nullptr;

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Slot> ring;
    uint64_t head = 0;
    std::vector<uint64_t> tails;  // one per stream of the input
    bool ended = false;
    std::atomic<uint64_t> dropped{0};
};

// What an input's media type says about its samples.
struct VideoLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    int bits = 0;
    bool bottom_up = false;
    bool swap_uv = false;
    uint32_t image_size = 0;
};

// Checks a video type and derives its memory layout; false means the writer cannot read it. It is
// used both to accept a type in SetInputProps and to size buffers and set up scaling later, so the
// checks and the layout cannot drift apart.
bool video_layout(const wmMediaType& type, VideoLayout& out) {
    const WM_VIDEOINFOHEADER* vih = type.Video();
    if (!vih) return false;
    const WM_BITMAPINFOHEADER& bmi = vih->bmiHeader;
    out.width = bmi.biWidth;
    out.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    if (out.width <= 0 || out.height <= 0 || out.width > 8192 || out.height > 8192) return false;
    switch (type.Header().subtype) {
    // For RGB a positive height means the last row comes first in memory. The YUV formats below
    // are read top-down whatever the sign, so they leave bottom_up false.
    case WMMEDIASUBTYPE_RGB32: out.format = AV_PIX_FMT_BGRA; out.bits = 32; out.bottom_up = bmi.biHeight > 0; break;
    case WMMEDIASUBTYPE_RGB24: out.format = AV_PIX_FMT_BGR24; out.bits = 24; out.bottom_up = bmi.biHeight > 0; break;
    case WMMEDIASUBTYPE_YUY2: out.format = AV_PIX_FMT_YUYV422; out.bits = 16; break;
    case WMMEDIASUBTYPE_UYVY: out.format = AV_PIX_FMT_UYVY422; out.bits = 16; break;
    case WMMEDIASUBTYPE_YVYU: out.format = AV_PIX_FMT_YVYU422; out.bits = 16; break;
    // YV12 stores the V plane before the U plane, while FFmpeg's YUV420P expects U first; swap_uv
    // makes encode_video exchange the two pointers.
    case WMMEDIASUBTYPE_YV12: out.format = AV_PIX_FMT_YUV420P; out.bits = 12; out.swap_uv = true; break;
    default: return false;
    }
    // The chroma planes are half size in both directions, so an odd width or height would not
    // split evenly.
    if (out.format == AV_PIX_FMT_YUV420P && (out.width % 2 || out.height % 2)) return false;
    // Bytes of one picture with rows packed end to end. YV12 at 640x480: a row counts 640 x 12 / 8
    // = 960 bytes, times 480 gives 460800. encode_video refuses shorter samples, which keeps the
    // scaler inside the buffer.
    out.image_size = uint32_t(out.height) * uint32_t(out.width * out.bits / 8);
    return true;
}

// Accepts only 16-bit PCM with 1 to 8 channels at 8000 to 192000 Hz. The outputs are written only
// after the format check, so they mean nothing when the format itself is refused.
bool audio_layout(const wmMediaType& type, int& rate, int& channels) {
    const WM_WAVEFORMATEX* wfx = type.Audio();
    if (!wfx || type.Header().subtype != WMMEDIASUBTYPE_PCM || wfx->wBitsPerSample != 16) return false;
    rate = int(wfx->nSamplesPerSec);
    channels = wfx->nChannels;
    return rate >= 8000 && rate <= 192000 && channels >= 1 && channels <= 8;
}

// The uncompressed input type that feeds a profile stream.
void default_input_type(const wmStreamConfig& stream, wmMediaType& out) {
    // One zeroed block holds the media type with its format header directly behind it. It is sized
    // for the video header, and pbFormat points into it, so it has to stay alive until out.Set has
    // run.
    std::vector<uint8_t> block(sizeof(WM_MEDIA_TYPE) + sizeof(WM_VIDEOINFOHEADER));
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    type->majortype = stream.major_;
    type->pbFormat = reinterpret_cast<uint8_t*>(type + 1);
    if (stream.major_ == WMMEDIATYPE_Video) {
        auto* vih = reinterpret_cast<WM_VIDEOINFOHEADER*>(type + 1);
        // Starts from the profile's own header, so size and frame duration match the stream, then
        // overrides only what describes the pixel format. The sign of the height survives, and
        // with it the row order.
        if (const WM_VIDEOINFOHEADER* s = stream.type_.Video()) *vih = *s;
        vih->bmiHeader.biBitCount = 32;
        vih->bmiHeader.biCompression = 0;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biSizeImage = uint32_t(std::abs(vih->bmiHeader.biHeight)) * uint32_t(vih->bmiHeader.biWidth) * 4;
        type->subtype = WMMEDIASUBTYPE_RGB32;
        type->formattype = WMFORMAT_VideoInfo;
        type->cbFormat = sizeof(WM_VIDEOINFOHEADER);
        type->lSampleSize = vih->bmiHeader.biSizeImage;
    } else {
        auto* wfx = reinterpret_cast<WM_WAVEFORMATEX*>(type + 1);
        const WM_WAVEFORMATEX* s = stream.type_.Audio();
        wfx->wFormatTag = 1;
        wfx->nChannels = s ? s->nChannels : 2;
        wfx->nSamplesPerSec = s ? s->nSamplesPerSec : 44100;
        wfx->wBitsPerSample = 16;
        // Two bytes per channel: stereo gives 4, and at 44100 Hz the line below gives 176400 bytes
        // a second.
        wfx->nBlockAlign = uint16_t(wfx->nChannels * 2);
        wfx->nAvgBytesPerSec = wfx->nBlockAlign * wfx->nSamplesPerSec;
        type->subtype = WMMEDIASUBTYPE_PCM;
        type->formattype = WMFORMAT_WaveFormatEx;
        type->cbFormat = sizeof(WM_WAVEFORMATEX);
        type->bFixedSizeSamples = 1;
        type->lSampleSize = wfx->nBlockAlign;
    }
    out.Set(type);
}

class Writer;

// One profile stream: its encoder, converter and thread.
struct Stream {
    wmRef<wmStreamConfig> config;
    // input indexes the writer's inputs; consumer is this stream's place in that input's tails;
    // index is its place in the writer's streams and the stream number the sinks get.
    size_t input = 0;
    size_t consumer = 0;
    Writer* writer = nullptr;
    size_t index = 0;

    AVCodecContext* ctx = nullptr;
    AVCodecParameters* params = nullptr;
    AVPacket* packet = nullptr;
    // Video rotates through all three, so a new picture rarely meets one the encoder still refers
    // to. Audio uses only the first.
    AVFrame* frames[3] = {};
    int next_frame = 0;
    // video
    SwsContext* sws = nullptr;
    AVFrame* fitted = nullptr;  // the picture at its fitted size, when it does not fill the frame
    int fit_x = 0, fit_y = 0;   // where it lands in the encoded frame
    VideoLayout in_video;
    // Starts at the minimum so that the first picture passes the strictly increasing check in
    // encode_video.
    int64_t last_pts = INT64_MIN;
    // audio
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    int in_rate = 0, in_channels = 0;
    int frame_size = 0;
    uint8_t** converted = nullptr;
    int converted_capacity = 0;
    bool audio_started = false;
    int64_t next_audio_pts = 0;

    std::thread thread;
    std::atomic<uint64_t> samples{0}, bytes{0}, dropped{0};

    // The thread has to be joined before this runs, since it uses everything freed here and
    // destroying a joinable std::thread ends the process. The FFmpeg calls accept null, so a
    // stream that was opened only halfway is released the same way.
    ~Stream() {
        avcodec_free_context(&ctx);
        avcodec_parameters_free(&params);
        av_packet_free(&packet);
        for (AVFrame*& f : frames) av_frame_free(&f);
        av_frame_free(&fitted);
        sws_freeContext(sws);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        // The samples sit in one allocation reached through the first pointer; the pointer array
        // is a second allocation and goes after it.
        if (converted) av_freep(&converted[0]);
        av_freep(&converted);
    }
};

class Writer final : public wmObject<IWMWriter> {
public:
    ~Writer() override {
        // Stops and joins the encoding threads before streams and inputs are destroyed. Pools are
        // closed rather than deleted, because a caller may still hold buffers.
        if (state_ == kWriting) EndWriting();
        for (auto& in : inputs_)
            if (in->pool) in->pool->Close();
    }

    wm_result SetProfile(IWMProfile* profile) override {
        auto* p = dynamic_cast<wmProfile*>(profile);
        if (!p) return WM_E_POINTER;
        if (state_ != kIdle) return WM_E_INVALID_REQUEST;
        streams_.clear();
        inputs_.clear();
        for (auto& s : p->streams_) {
            auto stream = std::make_unique<Stream>();
            // The writer keeps a clone of the stream configuration, separate from the profile's
            // object.
            stream->config.reset(s->Clone());
            stream->index = streams_.size();
            stream->writer = this;
            streams_.push_back(std::move(stream));
        }
        // One input per bit-rate exclusion, one per stream outside them, by first stream.
        std::vector<int> group(streams_.size(), -1);
        for (size_t e = 0; e < p->exclusions_.size(); ++e) {
            if (p->exclusions_[e]->type_ != CLSID_WMMUTEX_Bitrate) continue;
            for (uint16_t n : p->exclusions_[e]->streams_)
                for (size_t i = 0; i < streams_.size(); ++i)
                    if (streams_[i]->config->number_ == n && group[i] < 0) group[i] = int(e);
        }
        std::vector<int> input_of_group(p->exclusions_.size(), -1);
        for (size_t i = 0; i < streams_.size(); ++i) {
            int in = group[i] >= 0 ? input_of_group[group[i]] : -1;
            if (in < 0) {
                in = int(inputs_.size());
                auto input = std::make_unique<Input>();
                input->major = streams_[i]->config->major_;
                // The default comes from the first stream of the group; its other streams receive
                // the same samples and scale them to their own size.
                default_input_type(*streams_[i]->config, input->type);
                inputs_.push_back(std::move(input));
                if (group[i] >= 0) input_of_group[group[i]] = in;
            }
            streams_[i]->input = size_t(in);
            streams_[i]->consumer = inputs_[in]->streams.size();
            inputs_[in]->streams.push_back(i);
        }
        has_profile_ = true;
        return WM_S_OK;
    }

    wm_result GetInputCount(uint32_t* count) override {
        if (!count) return WM_E_POINTER;
        if (!has_profile_) return WM_E_INVALID_REQUEST;
        *count = uint32_t(inputs_.size());
        return WM_S_OK;
    }

    wm_result GetInputProps(uint32_t input, IWMInputMediaProps** out) override {
        if (!out) return WM_E_POINTER;
        *out = nullptr;
        if (input >= inputs_.size()) return WM_E_INVALIDARG;
        auto* props = new InputProps();
        props->type_ = inputs_[input]->type;
        *out = props;
        return WM_S_OK;
    }

    // Replaces the input's sample format while the writer is idle. The major type cannot change,
    // and the type must pass the same layout checks the encoder setup uses. The picture size may
    // differ from the stream's, since encode_video scales and fits it.
    wm_result SetInputProps(uint32_t input, IWMInputMediaProps* props) override {
        auto* p = dynamic_cast<InputProps*>(props);
        if (!p) return WM_E_POINTER;
        if (input >= inputs_.size()) return WM_E_INVALIDARG;
        if (state_ != kIdle) return WM_E_INVALID_REQUEST;
        Input& in = *inputs_[input];
        if (p->type_.Empty() || p->type_.Header().majortype != in.major) return WM_E_INVALID_INPUT_FORMAT;
        VideoLayout v;
        int rate, channels;
        if (in.major == WMMEDIATYPE_Video ? !video_layout(p->type_, v) : !audio_layout(p->type_, rate, channels))
            return WM_E_INVALID_INPUT_FORMAT;
        in.type = p->type_;
        return WM_S_OK;
    }

    wm_result AddAttribute(uint16_t stream, const char* name, WMT_ATTR_DATATYPE type, const uint8_t* value,
                           uint32_t length) override {
        if (!name || (!value && length)) return WM_E_POINTER;
        // Only attributes for the whole output (stream 0) are taken, as UTF-16 text, hence the
        // even length.
        if (stream != 0 || type != WMT_TYPE_STRING || length % 2 || length > 65536) return WM_E_INVALIDARG;
        const char* key = nullptr;
        if (!std::strcmp(name, "Title")) key = "title";
        else if (!std::strcmp(name, "Author")) key = "author";
        else if (!std::strcmp(name, "Copyright")) key = "copyright";
        else if (!std::strcmp(name, "Description")) key = "comment";
        if (!key) return WM_E_INVALIDARG;
        // metadata_ is read when a sink or the streaming muxer begins, which can happen on another
        // caller's AddSink, so it shares the sinks' lock. A value set after that point only
        // reaches later starts.
        std::lock_guard<std::mutex> lock(sinks_mutex_);
        metadata_[key] = utf8_from_utf16(value, length);
        return WM_S_OK;
    }

    // The order matters: encoders are opened first because the sinks are told their parameters and
    // time bases, then queues and pools are made, then the sinks begin, and the threads start last
    // so that no packet arrives before a sink has begun. A sink that fails to begin does not fail
    // this call; the error is noted and the next WriteSample returns it.
    wm_result BeginWriting() override {
        if (state_ != kIdle || !has_profile_ || streams_.empty()) return WM_E_INVALID_REQUEST;
        for (auto& s : streams_) {
            wm_result r = open_stream(*s);
            if (r != WM_S_OK) return r;
        }
        for (auto& in : inputs_) {
            int64_t frame = kWriterSecond / 25;
            uint32_t capacity;
            if (in->major == WMMEDIATYPE_Video) {
                VideoLayout v;
                video_layout(in->type, v);
                capacity = v.image_size;
                if (const WM_VIDEOINFOHEADER* vih = in->type.Video(); vih && vih->AvgTimePerFrame > 0)
                    frame = vih->AvgTimePerFrame;
            } else {
                const WM_WAVEFORMATEX* wfx = in->type.Audio();
                // A quarter of a second of audio, at least 16 KB: 44100 Hz stereo gives 44100
                // bytes, 8000 Hz mono gives 16384. open_stream sizes the conversion buffer with
                // the same formula, so the two must change together.
                capacity = std::max<uint32_t>(wfx->nAvgBytesPerSec / 4, 16384);
                // Audio has no frame period; 20 ms per sample is assumed, which gives a queue of
                // 50.
                frame = kWriterSecond / 50;
            }
            // A second of samples may wait; each stream holds one more while it encodes.
            size_t ring = size_t(std::clamp<int64_t>((kWriterSecond + frame - 1) / frame, 2, 240));
            // Large frames at high rates: the pool stays under kMaxPoolBytes (a shorter queue).
            size_t fit = kMaxPoolBytes / std::max<uint32_t>(capacity, 1);
            // Two buffers are set aside from the limit because the pool has two more than the
            // ring. Example: 3840x2160 RGB32 takes 33177600 bytes, 16 of which fit in 512 MiB, so
            // the ring holds at most 14 and the pool 16.
            ring = fit > 4 ? std::min(ring, fit - 2) : 2;
            in->ring.assign(ring, Slot{});
            in->tails.assign(in->streams.size(), 0);
            in->pool = new BufferPool(capacity, ring + 2);
        }
        {
            std::lock_guard<std::mutex> lock(sinks_mutex_);
            for (auto& sink : sinks_)
                if (dynamic_cast<wmSinkImpl*>(sink.get())) begin_sink(sink, false);
            if (!streamers_.empty()) start_mux();
        }
        state_ = kWriting;
        // Each thread gets the plain Stream pointer; streams_ must not change until EndWriting has
        // joined, which the kIdle check in SetProfile ensures.
        for (auto& s : streams_) s->thread = std::thread([this, st = s.get()] { run(*st); });
        return WM_S_OK;
    }

    // Lets the threads encode what is queued, then closes the sinks. Joining comes first because
    // the threads deliver their last packets while flushing. Returns the first error noted during
    // the whole run. The ended state is final: nothing sets the writer back to idle.
    wm_result EndWriting() override {
        if (state_ != kWriting) return WM_E_INVALID_REQUEST;
        for (auto& in : inputs_) {
            std::lock_guard<std::mutex> lock(in->mutex);
            // Set under the lock, so a thread that has just tested the condition cannot miss the
            // wake-up and wait forever.
            in->ended = true;
            in->cv.notify_all();
        }
        for (auto& s : streams_)
            if (s->thread.joinable()) s->thread.join();
        state_ = kEnded;
        std::lock_guard<std::mutex> lock(sinks_mutex_);
        for (auto& sink : sinks_) {
            auto* impl = dynamic_cast<wmSinkImpl*>(sink.get());
            if (!impl) continue;
            wm_result r = impl->End();
            if (WM_FAILED(r)) note_error(r);
        }
        if (mux_)
            if (wm_result e = mux_->End(); WM_FAILED(e)) fail_streaming(e);
        for (wmStreamSink* s : streamers_) s->StreamEnd();
        return error_.load();
    }

    // Gives the caller a buffer from the tightest fitting pool, with one reference.
    // WM_E_INVALIDARG means no pool is large enough; WM_S_FALSE means the fitting buffers are all
    // in use, and the caller may try again later.
    wm_result AllocateSample(uint32_t size, INSSBuffer** out) override {
        if (!out) return WM_E_POINTER;
        *out = nullptr;
        if (state_ != kWriting) return WM_E_INVALID_REQUEST;
        // The smallest buffers that fit.
        uint32_t best = 0;
        for (auto& in : inputs_)
            if (in->pool->Capacity() >= size && (!best || in->pool->Capacity() < best)) best = in->pool->Capacity();
        if (!best) return WM_E_INVALIDARG;
        // Several inputs can have pools of the same capacity, so each of these is tried. Larger
        // pools are left alone, which keeps small samples from using up picture buffers.
        for (auto& in : inputs_) {
            if (in->pool->Capacity() != best) continue;
            if (Buffer* b = in->pool->Take(size)) {
                *out = b;
                return WM_S_OK;
            }
        }
        return WM_S_FALSE;
    }

    // Queues one buffer for all streams of the input without copying or waiting. WM_S_FALSE means
    // the queue was full and the sample was dropped. The caller keeps its own reference in either
    // case and releases it itself.
    wm_result WriteSample(uint32_t input, int64_t time, uint32_t flags, INSSBuffer* sample) override {
        // Only buffers made by AllocateSample are accepted; the cast gives null for anything else.
        auto* b = dynamic_cast<Buffer*>(sample);
        if (!b) return WM_E_POINTER;
        if (input >= inputs_.size()) return WM_E_INVALIDARG;
        if (state_ != kWriting) return WM_E_INVALID_REQUEST;
        if (wm_result e = error_.load(); WM_FAILED(e)) return e;
        Input& in = *inputs_[input];
        {
            std::lock_guard<std::mutex> lock(in.mutex);
            // The slowest stream decides how much room is left, because a slot may be reused only
            // after all streams have passed it.
            uint64_t oldest = *std::min_element(in.tails.begin(), in.tails.end());
            // Full by count or by time. With the oldest unfinished sample at 2.0 s, one at 3.0 s
            // is dropped even if slots are free, which bounds the delay to a second when samples
            // come less often than declared.
            bool full = in.head - oldest >= in.ring.size() ||
                        (in.head > oldest && time - in.ring[oldest % in.ring.size()].time >= kWriterSecond);
            if (full) {
                ++in.dropped;
                return WM_S_FALSE;
            }
            // One reference per stream, each released in run after encoding. They are taken before
            // the slot is published, so a fast stream cannot bring the count to zero while others
            // still need the buffer.
            b->refs_ += long(in.streams.size());
            int64_t last = last_time_.load();
            // Atomic maximum: inputs are locked separately and may write at once. A failed
            // exchange reloads last, so the loop ends once the stored time is at least this one.
            while (time > last && !last_time_.compare_exchange_weak(last, time)) {
            }
            in.ring[in.head % in.ring.size()] = Slot{b, time, flags};
            ++in.head;
        }
        // All are woken because every stream of the input waits on the same condition.
        in.cv.notify_all();
        return WM_S_OK;
    }

    // Can be called before or during writing. The sinks' lock is held throughout, so a sink added
    // while writing is fully begun before it sees a packet, and the encoding threads wait in
    // Deliver meanwhile.
    wm_result AddSink(IWMWriterSink* sink) override {
        auto* streamer = dynamic_cast<wmStreamSink*>(sink);
        if (!sink || (!dynamic_cast<wmSinkImpl*>(sink) && !streamer)) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(sinks_mutex_);
        for (auto& s : sinks_)
            if (s.get() == sink) return WM_E_INVALIDARG;
        sink->AddRef();
        sinks_.emplace_back(sink);
        if (streamer) {
            // Streaming sinks share the writer's one streaming muxer.
            streamers_.push_back(streamer);
            if (state_ == kWriting) {
                // The first streaming sink starts the muxer, which sends its header itself. A
                // later one missed that header, so the stored bytes are replayed to it before
                // packets follow.
                if (!mux_) start_mux();
                else if (!mux_->HeaderBytes().empty())
                    streamer->StreamHeader(mux_->HeaderBytes().data(), mux_->HeaderBytes().size());
            }
            return WM_S_OK;
        }
        if (state_ == kWriting) {
            // true tells the sink that it joins in the middle of the streams, where BeginWriting
            // passes false.
            wm_result r = begin_sink(sinks_.back(), true);
            if (WM_FAILED(r)) {
                // Still the last element, since the lock has been held since it was added.
                sinks_.pop_back();
                return r;
            }
        }
        return WM_S_OK;
    }

    wm_result RemoveSink(IWMWriterSink* sink) override {
        // Declared outside the locked block, so if this is the last reference the sink is
        // destroyed after the lock is released.
        wmRef<IWMWriterSink> removed;
        {
            std::lock_guard<std::mutex> lock(sinks_mutex_);
            for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
                if (it->get() == sink) {
                    removed = *it;
                    sinks_.erase(it);
                    break;
                }
            auto* streamer = dynamic_cast<wmStreamSink*>(sink);
            if (removed && streamer) {
                streamers_.erase(std::remove(streamers_.begin(), streamers_.end(), streamer), streamers_.end());
                streamer->StreamEnd();
                return WM_S_OK;
            }
        }
        if (!removed) return WM_E_INVALIDARG;
        // Runs without the lock, so finishing one sink does not hold up delivery to the others.
        // The sink has already left the list, so Deliver can no longer reach it.
        if (state_ == kWriting) dynamic_cast<wmSinkImpl*>(removed.get())->End();
        return WM_S_OK;
    }

    wm_result SetLiveSource(bool live) override {
        live_ = live;
        return WM_S_OK;
    }

    wm_result GetStatistics(uint16_t number, WM_WRITER_STATISTICS* out) override {
        if (!out) return WM_E_POINTER;
        for (auto& s : streams_)
            if (s->config->number_ == number) {
                out->qwSampleCount = s->samples;
                out->qwByteCount = s->bytes;
                // Samples refused at the input count for each stream it feeds, on top of those the
                // stream dropped itself. The bit rate below is the configured one, not a
                // measurement.
                out->qwDroppedSampleCount = s->dropped + inputs_[s->input]->dropped;
                out->dwCurrentBitrate = s->config->bitrate_;
                return WM_S_OK;
            }
        return WM_E_INVALIDARG;
    }

    // From the encoding threads.
    void Deliver(Stream& s, const AVPacket* packet) {
        s.bytes += uint64_t(packet->size);
        ++s.samples;
        std::lock_guard<std::mutex> lock(sinks_mutex_);
        for (auto& sink : sinks_) {
            auto* impl = dynamic_cast<wmSinkImpl*>(sink.get());
            if (!impl) continue;
            impl->Packet(int(s.index), packet);
            // A failed file fails the writer only when nothing streams: a broadcast beside it goes
            // on, and the sink's owner reads the failure from the sink.
            if (wm_result e = impl->Error(); WM_FAILED(e) && streamers_.empty()) note_error(e);
        }
        // A streaming failure is the streaming sinks' own (each reports it), never the writer's.
        if (mux_)
            if (wm_result e = mux_->Packet(int(s.index), packet); WM_FAILED(e)) fail_streaming(e);
    }

private:
    enum State { kIdle, kWriting, kEnded };

    // Reads little-endian UTF-16 and stops at a zero unit or the end; a surrogate without its
    // partner becomes U+FFFD.
    static std::string utf8_from_utf16(const uint8_t* bytes, uint32_t length) {
        std::string out;
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            uint32_t c = bytes[i] | (bytes[i + 1] << 8);
            if (c == 0) break;
            // A pair gives one code point above U+FFFF: D83D DE00 becomes 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600, written as F0 9F 98 80. When the second unit is no low surrogate, i
            // stays put and that unit is decoded on its own.
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
                uint32_t lo = bytes[i + 2] | (bytes[i + 3] << 8);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                } else {
                    c = 0xFFFD;
                }
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;
            }
            if (c < 0x80) {
                out += char(c);
            } else if (c < 0x800) {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += char(0xE0 | (c >> 12));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    }

    void note_error(wm_result e) {
        wm_result expected = WM_S_OK;
        // Succeeds only while no error is stored, so the first failure is kept and those that
        // follow from it do not hide it.
        error_.compare_exchange_strong(expected, e);
    }

    // Under the sink lock: the streaming muxer starts; its header and packets go to every
    // streaming sink present at the time of the call.
    void start_mux() {
        // The callbacks walk streamers_ without locking. That works because Begin, Packet and End
        // of the muxer are called only with the sinks' lock held.
        mux_ = std::make_unique<wmStreamMux>(
            [this](const uint8_t* data, size_t size) {
                for (wmStreamSink* s : streamers_) s->StreamHeader(data, size);
            },
            [this](const uint8_t* data, size_t size, const uint8_t* start) {
                for (wmStreamSink* s : streamers_) s->StreamPacket(data, size, start);
            });
        std::vector<wmSinkStream> list;
        for (auto& s : streams_)
            list.push_back({s->params, s->ctx->time_base, s->config->major_ == WMMEDIATYPE_Video, s->config->bitrate_});
        // last_time_ is still INT64_MIN when nothing has been queued, as at BeginWriting.
        if (wm_result e = mux_->Begin(list, metadata_, last_time_.load()); WM_FAILED(e)) fail_streaming(e);
    }

    // Under the sink lock: the streaming muxer is gone; the sinks it fed end with its failure. A
    // streaming sink added later starts a new one.
    void fail_streaming(wm_result e) {
        // Called only after the muxer's own call has returned, so the object is not destroyed
        // while one of its methods is running.
        mux_.reset();
        for (wmStreamSink* s : streamers_) s->StreamFailed(e);
    }

    // Under the sink lock.
    wm_result begin_sink(wmRef<IWMWriterSink>& sink, bool at_clean_point) {
        // The list follows the order of streams_, so an entry's position equals the index Deliver
        // passes with each packet.
        std::vector<wmSinkStream> list;
        for (auto& s : streams_)
            list.push_back({s->params, s->ctx->time_base, s->config->major_ == WMMEDIATYPE_Video, s->config->bitrate_});
        wm_result r = dynamic_cast<wmSinkImpl*>(sink.get())->Begin(list, metadata_, at_clean_point, last_time_.load());
        if (WM_FAILED(r)) note_error(r);
        return r;
    }

    // Opens the encoder and the converter in front of it, and allocates all frames and buffers the
    // thread will use, so that a missing codec or an unusable format shows up in BeginWriting.
    // Whatever was made before a failure stays in the stream for its destructor.
    wm_result open_stream(Stream& s) {
        const wmStreamConfig& c = *s.config;
        const Input& in = *inputs_[s.input];
        AVCodecID id = wmCodecForSubtype(c.type_.Header().subtype);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
        if (!codec) return WM_E_NO_CODEC;
        s.ctx = avcodec_alloc_context3(codec);
        s.packet = av_packet_alloc();
        if (!s.ctx || !s.packet) return WM_E_OUTOFMEMORY;
        s.ctx->thread_count = 1;  // the writer's threads are the parallelism
        if (c.major_ == WMMEDIATYPE_Video) {
            const WM_VIDEOINFOHEADER* vih = c.type_.Video();
            if (!vih || !video_layout(in.type, s.in_video)) return WM_E_INVALID_PROFILE;
            int width = vih->bmiHeader.biWidth, height = std::abs(vih->bmiHeader.biHeight);
            if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || width % 2 || height % 2)
                return WM_E_INVALID_PROFILE;
            double fps = vih->AvgTimePerFrame > 0 ? double(kWriterSecond) / double(vih->AvgTimePerFrame) : 30.0;
            // The time base is the inverse of the frame rate, so one tick is one frame: with
            // AvgTimePerFrame 400000 it is 1/25, and a sample at 2 s gets pts 50.
            AVRational rate = av_d2q(fps, 100000);
            s.ctx->width = width;
            s.ctx->height = height;
            s.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
            s.ctx->framerate = rate;
            s.ctx->time_base = av_inv_q(rate);
            // The configured rate wins, then the one in the video header, then 250000.
            int64_t bitrate = c.bitrate_ ? c.bitrate_ : (vih->dwBitRate ? vih->dwBitRate : 250000);
            s.ctx->bit_rate = bitrate;
            // The window is in milliseconds: 1000000 bit/s with 3000 gives 3000000 bits. The cap
            // is there because the field is an int.
            s.ctx->rc_buffer_size = int(std::min<int64_t>(bitrate * c.buffer_window_ / 1000, INT32_MAX));
            s.ctx->rc_max_rate = bitrate;
            // A spacing of 80000000 (8 s) at 25 frames a second gives 200. A spacing of zero gives
            // 1, which makes every frame a key frame.
            s.ctx->gop_size = int(std::clamp<double>(std::floor(double(c.key_spacing_) * fps / kWriterSecond), 1, 10000));
            // Without B-frames packets leave in presentation order, so sinks need no reordering.
            s.ctx->max_b_frames = 0;
            s.ctx->qmin = 2;
            // Integer arithmetic: quality 50 gives 31 - 1350 / 100 = 18.
            s.ctx->qmax = 31 - int(c.quality_) * 27 / 100;
            uint16_t complexity = 2;
            auto prop = c.properties_.find("_COMPLEXITYEX");
            // A property of another size is ignored and the default of 2 stays; memcpy avoids any
            // alignment demand on the stored bytes.
            if (prop != c.properties_.end() && prop->second.second.size() == 2)
                std::memcpy(&complexity, prop->second.second.data(), 2);
            av_opt_set(s.ctx->priv_data, "motion_est", complexity == 0 ? "zero" : "epzs", 0);
            if (complexity >= 3) s.ctx->mb_decision = FF_MB_DECISION_RD;
            if (avcodec_open2(s.ctx, codec, nullptr) < 0) return WM_E_INVALID_PROFILE;
            const VideoLayout& v = s.in_video;
            // A picture of another shape is fitted whole and centred, never stretched: black bars
            // above and below or at the sides. Even sizes and offsets keep the chroma planes aligned.
            int fit_w = width, fit_h = height;
            // Cross-multiplied to compare shapes without rounding. A 1280x720 picture in a 640x480
            // frame is the wider one, so the width is filled and the height becomes (460800 +
            // 1280) / 2560 * 2 = 360. Halving, rounding and doubling keeps it even, and the bounds
            // keep it between 2 and the frame size.
            if (int64_t(v.width) * height > int64_t(v.height) * width)
                fit_h = std::min(height, std::max(2, int((int64_t(v.height) * width + v.width) / (2 * v.width)) * 2));
            else
                fit_w = std::min(width, std::max(2, int((int64_t(v.width) * height + v.height) / (2 * v.height)) * 2));
            // Half the spare space, rounded down to an even number: 120 spare rows put the picture
            // at 60, while 6 spare columns give 2 on the left and 4 on the right.
            s.fit_x = (width - fit_w) / 4 * 2;
            s.fit_y = (height - fit_h) / 4 * 2;
            // Only a picture that leaves bars needs the extra frame; otherwise the scaler writes
            // straight into the encoder's frame.
            if (fit_w != width || fit_h != height) {
                s.fitted = av_frame_alloc();
                if (!s.fitted) return WM_E_OUTOFMEMORY;
                s.fitted->format = AV_PIX_FMT_YUV420P;
                s.fitted->width = fit_w;
                s.fitted->height = fit_h;
                if (av_frame_get_buffer(s.fitted, 0) < 0) return WM_E_OUTOFMEMORY;
            }
            s.sws = sws_getContext(v.width, v.height, v.format, fit_w, fit_h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
            if (!s.sws) return WM_E_INVALID_INPUT_FORMAT;
            for (AVFrame*& f : s.frames) {
                f = av_frame_alloc();
                if (!f) return WM_E_OUTOFMEMORY;
                f->format = AV_PIX_FMT_YUV420P;
                f->width = width;
                f->height = height;
                if (av_frame_get_buffer(f, 0) < 0) return WM_E_OUTOFMEMORY;
            }
        } else {
            const WM_WAVEFORMATEX* wfx = c.type_.Audio();
            if (!wfx || wfx->nChannels < 1 || wfx->nChannels > 8 || wfx->nSamplesPerSec < 8000 ||
                wfx->nSamplesPerSec > 192000 || !audio_layout(in.type, s.in_rate, s.in_channels))
                return WM_E_INVALID_PROFILE;
            s.ctx->sample_rate = int(wfx->nSamplesPerSec);
            s.ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&s.ctx->ch_layout, wfx->nChannels);
            s.ctx->bit_rate = c.bitrate_ ? c.bitrate_ : int64_t(wfx->nAvgBytesPerSec) * 8;
            s.ctx->time_base = AVRational{1, s.ctx->sample_rate};
            if (avcodec_open2(s.ctx, codec, nullptr) < 0) return WM_E_INVALID_PROFILE;
            // Known only after the codec is open. Codecs that take frames of any length report 0,
            // and 1024 is used for those.
            s.frame_size = s.ctx->frame_size > 0 ? s.ctx->frame_size : 1024;
            AVChannelLayout in_layout;
            av_channel_layout_default(&in_layout, s.in_channels);
            if (swr_alloc_set_opts2(&s.swr, &s.ctx->ch_layout, s.ctx->sample_fmt, s.ctx->sample_rate, &in_layout,
                                    AV_SAMPLE_FMT_S16, s.in_rate, 0, nullptr) < 0 ||
                swr_init(s.swr) < 0)
                return WM_E_INVALID_INPUT_FORMAT;
            // A second of output plus one frame. push_audio leaves less than a frame behind, so
            // about a second of converted audio fits at once.
            s.fifo = av_audio_fifo_alloc(s.ctx->sample_fmt, wfx->nChannels, s.ctx->sample_rate + s.frame_size);
            // Room for the largest input buffer after conversion.
            const WM_WAVEFORMATEX* iw = in.type.Audio();
            // Same capacity as in BeginWriting, in sample frames. 44100 Hz stereo gives 44100 / 4
            // = 11025, which at 48000 Hz becomes 12000; the extra 256 leaves room for what the
            // resampler still holds from before.
            int in_max = int(std::max<uint32_t>(iw->nAvgBytesPerSec / 4, 16384) / iw->nBlockAlign);
            s.converted_capacity = int(av_rescale_rnd(in_max, s.ctx->sample_rate, s.in_rate, AV_ROUND_UP)) + 256;
            if (!s.fifo || av_samples_alloc_array_and_samples(&s.converted, nullptr, wfx->nChannels,
                                                              s.converted_capacity, s.ctx->sample_fmt, 0) < 0)
                return WM_E_OUTOFMEMORY;
            AVFrame*& f = s.frames[0];
            f = av_frame_alloc();
            if (!f) return WM_E_OUTOFMEMORY;
            f->format = s.ctx->sample_fmt;
            f->nb_samples = s.frame_size;
            f->sample_rate = s.ctx->sample_rate;
            av_channel_layout_copy(&f->ch_layout, &s.ctx->ch_layout);
            if (av_frame_get_buffer(f, 0) < 0) return WM_E_OUTOFMEMORY;
        }
        // Copied after the encoder is open, because opening fills in the codec's header data that
        // the sinks need.
        s.params = avcodec_parameters_alloc();
        if (!s.params || avcodec_parameters_from_context(s.params, s.ctx) < 0) return WM_E_OUTOFMEMORY;
        return WM_S_OK;
    }

    // The thread of one stream: take the next slot, encode it without the lock, release the
    // buffer, then move on. After an encoder error it keeps emptying the queue, so the buffers
    // still go back to the pool and EndWriting can join.
    void run(Stream& s) {
        Input& in = *inputs_[s.input];
        for (;;) {
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(in.mutex);
                in.cv.wait(lock, [&] { return in.tails[s.consumer] < in.head || in.ended; });
                // Nothing left after the wait means the input has ended. While samples remain the
                // loop goes on, so an ended input is still encoded to its last sample.
                if (in.tails[s.consumer] == in.head) break;
                // Copied out so that the lock is not held while encoding; WriteSample and the
                // other streams carry on.
                slot = in.ring[in.tails[s.consumer] % in.ring.size()];
            }
            if (s.config->major_ == WMMEDIATYPE_Video) encode_video(s, slot);
            else encode_audio(s, slot);
            slot.buffer->Release();
            std::lock_guard<std::mutex> lock(in.mutex);
            // Advanced only after encoding, so the sample in work still counts as queued in
            // WriteSample's limits.
            ++in.tails[s.consumer];
        }
        if (s.config->major_ == WMMEDIATYPE_Audio) flush_audio(s);
        // A null frame tells the encoder that the stream has ended and brings out the packets it
        // held back. The audio remainder has to be sent before it, since no frame is accepted
        // afterwards.
        send(s, nullptr);
    }

    // An encoder that fails fails the writer: the next write and EndWriting answer it.
    void send(Stream& s, AVFrame* frame) {
        if (int e = avcodec_send_frame(s.ctx, frame); e < 0 && e != AVERROR_EOF) {
            note_error(wmResultFromAVError(e));
            return;
        }
        for (;;) {
            int e = avcodec_receive_packet(s.ctx, s.packet);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
            if (e < 0) {
                note_error(wmResultFromAVError(e));
                return;
            }
            // One tick is one frame period, so a sink gets a usable duration even when the encoder
            // gives none.
            if (s.packet->duration == 0 && s.config->major_ == WMMEDIATYPE_Video) s.packet->duration = 1;
            Deliver(s, s.packet);
            av_packet_unref(s.packet);
        }
    }

    void encode_video(Stream& s, const Slot& slot) {
        const VideoLayout& v = s.in_video;
        uint32_t length = slot.buffer->length_;
        if (length < v.image_size) {
            ++s.dropped;
            return;
        }
        // Rounded to the nearest frame tick. At 25 frames a second, samples at 400000 and 500000
        // both give tick 1 and the second is dropped, since the encoder needs increasing times. A
        // missing sample leaves a gap and does not shift the later ones.
        int64_t pts = av_rescale_q_rnd(slot.time, AVRational{1, int(kWriterSecond)}, s.ctx->time_base,
                                       AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (pts <= s.last_pts) {  // two samples in one frame period
            ++s.dropped;
            return;
        }
        AVFrame* f = s.frames[s.next_frame];
        s.next_frame = (s.next_frame + 1) % 3;
        // If the encoder still holds a reference to this picture, it gets fresh memory here, so
        // the pixels being encoded are not overwritten.
        if (int e = av_frame_make_writable(f); e < 0) {
            note_error(wmResultFromAVError(e));
            return;
        }
        const uint8_t* src[4] = {};
        int stride[4] = {};
        uint8_t* data = slot.buffer->data_;
        if (v.format == AV_PIX_FMT_YUV420P) {
            // At 640x480 luma takes 307200 bytes and each chroma plane 76800. With swap_uv the
            // plane at 307200 goes to index 2 and the one at 384000 to index 1.
            int y = v.width * v.height, c = y / 4;
            src[0] = data;
            stride[0] = v.width;
            src[v.swap_uv ? 2 : 1] = data + y;
            src[v.swap_uv ? 1 : 2] = data + y + c;
            stride[1] = stride[2] = v.width / 2;
        } else {
            int row = v.width * v.bits / 8;
            // A bottom-up picture is flipped without a copy: reading starts at the last row in
            // memory and a negative stride walks back to the first.
            src[0] = v.bottom_up ? data + size_t(row) * (v.height - 1) : data;
            stride[0] = v.bottom_up ? -row : row;
        }
        if (!s.fitted) {
            sws_scale(s.sws, src, stride, 0, v.height, f->data, f->linesize);
        } else {
            sws_scale(s.sws, src, stride, 0, v.height, s.fitted->data, s.fitted->linesize);
            // Black bars (limited range) around the fitted picture.
            for (int p = 0; p < 3; ++p) {
                // Chroma planes have half the size and half the offsets; fit_x 240 in luma is 120
                // here. Because open_stream made all of them even, nothing is lost in the shift.
                const int shift = p ? 1 : 0;
                const int x = s.fit_x >> shift, y0 = s.fit_y >> shift;
                const int w = f->width >> shift, h = f->height >> shift;
                const int fw = s.fitted->width >> shift, fh = s.fitted->height >> shift;
                const uint8_t black = p ? 128 : 16;
                for (int y = 0; y < h; ++y) {
                    uint8_t* row = f->data[p] + ptrdiff_t(y) * f->linesize[p];
                    // Rows above and below the picture are black over their full width. The others
                    // are written as left bar, picture and right bar, where a bar of zero width
                    // writes nothing.
                    if (y < y0 || y >= y0 + fh) {
                        std::memset(row, black, size_t(w));
                        continue;
                    }
                    std::memset(row, black, size_t(x));
                    std::memcpy(row + x, s.fitted->data[p] + ptrdiff_t(y - y0) * s.fitted->linesize[p], size_t(fw));
                    std::memset(row + x + fw, black, size_t(w - x - fw));
                }
            }
        }
        f->pts = pts;
        s.last_pts = pts;
        // Set for each picture, because the frames are reused and an earlier intra request would
        // otherwise stick.
        f->pict_type = (slot.flags & WM_SF_CLEANPOINT) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        send(s, f);
    }

    // Converts one buffer to the encoder's rate, channels and sample format and queues the result.
    // Bytes that do not fill a whole sample frame at the end are ignored.
    void encode_audio(Stream& s, const Slot& slot) {
        int block = 2 * s.in_channels;
        int count = int(slot.buffer->length_ / uint32_t(block));
        if (!count) return;
        if (!s.audio_started) {
            s.audio_started = true;
            // Only the first sample's time is read: 1 s at 48000 Hz starts the count at 48000.
            // From there the time advances by the length of each frame sent to the encoder.
            s.next_audio_pts = av_rescale(slot.time, s.ctx->sample_rate, kWriterSecond);
        }
        const uint8_t* in[1] = {slot.buffer->data_};
        // An upper bound that includes what the resampler has buffered. A sample that might not
        // fit is dropped whole before conversion.
        if (swr_get_out_samples(s.swr, count) > s.converted_capacity) {
            ++s.dropped;
            return;
        }
        int got = swr_convert(s.swr, s.converted, s.converted_capacity, in, count);
        if (got > 0) push_audio(s, got);
    }

    // Cuts converted audio into the frame length the codec wants. Input buffers and codec frames
    // rarely have the same length, so the remainder waits in the FIFO for the next call or for
    // flush_audio.
    void push_audio(Stream& s, int got) {
        if (av_audio_fifo_space(s.fifo) < got) {
            ++s.dropped;
            return;
        }
        av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), got);
        while (av_audio_fifo_size(s.fifo) >= s.frame_size) encode_audio_frame(s, s.frame_size);
    }

    void encode_audio_frame(Stream& s, int samples) {
        AVFrame* f = s.frames[0];
        if (int e = av_frame_make_writable(f); e < 0) {
            note_error(wmResultFromAVError(e));
            return;
        }
        av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(f->data), samples);
        if (samples < s.frame_size)  // the codec takes whole frames: silence after the end
            av_samples_set_silence(f->data, samples, s.frame_size - samples, s.ctx->ch_layout.nb_channels,
                                   s.ctx->sample_fmt);
        // The frame goes out at full length even when padded: with 300 samples left of 1024, the
        // other 724 are silence.
        f->nb_samples = s.frame_size;
        f->pts = s.next_audio_pts;
        s.next_audio_pts += s.frame_size;
        send(s, f);
    }

    // Runs once the queue is empty. Null input makes the resampler give up its delayed samples;
    // push_audio sends the whole frames and the rest goes out as one padded frame. If no audio
    // ever arrived, there is no start time and nothing to send.
    void flush_audio(Stream& s) {
        if (!s.audio_started) return;
        int got = swr_convert(s.swr, s.converted, s.converted_capacity, nullptr, 0);
        if (got > 0) push_audio(s, got);
        if (int left = av_audio_fifo_size(s.fifo); left > 0) encode_audio_frame(s, left);
    }

    std::atomic<State> state_{kIdle};
    bool has_profile_ = false;
    bool live_ = false;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<std::unique_ptr<Input>> inputs_;
    // Guards sinks_, streamers_, mux_ and metadata_, and serialises the calls that deliver packets
    // to the sinks.
    std::mutex sinks_mutex_;
    std::vector<wmRef<IWMWriterSink>> sinks_;
    std::vector<wmStreamSink*> streamers_;  // the streaming sinks among sinks_
    std::unique_ptr<wmStreamMux> mux_;
    std::map<std::string, std::string> metadata_;
    // Written by encoding threads and sink calls, read by WriteSample without a lock.
    std::atomic<wm_result> error_{WM_S_OK};
    std::atomic<int64_t> last_time_{INT64_MIN};  // latest sample time queued
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wm_result WMCreateWriter(void*, IWMWriter** out) {
    // Done before a writer exists, so that messages from its encoders already take the routed
    // path.
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new Writer();
    return WM_S_OK;
}
