// Shared pieces of the runtime: the reference-counted object base, stored media types, the codec
// catalogue and the writer's view of a sink.
#pragma once
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wmrt.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// FFmpeg's log goes to the trace at a bounded rate, never to the standard error: every entry
// point routes it before the runtime's first FFmpeg call.
#include "foFFmpegLog.h"

// Gives a muxer its own copy of an encoded packet. Muxers queue packets to interleave them and
// write them from whichever encoding thread delivers next; a buffer shared with the encoder would
// be freed by one thread after the other read it, ordered only by FFmpeg's reference count.
inline int wmCopyPacket(AVPacket* dst, const AVPacket* src) {
    av_packet_unref(dst);
    if (int e = av_new_packet(dst, src->size); e < 0) return e;
    if (src->size > 0) std::memcpy(dst->data, src->data, size_t(src->size));
    if (int e = av_packet_copy_props(dst, src); e < 0) {
        av_packet_unref(dst);
        return e;
    }
    return 0;
}

// An FFmpeg error as a result: out of memory, or a failure of the encoder or muxer.
inline wm_result wmResultFromAVError(int e) { return e == AVERROR(ENOMEM) ? WM_E_OUTOFMEMORY : WM_E_FAIL; }

template <class Interface>
class wmObject : public Interface {
public:
    long AddRef() override { return ++refs_; }
    long Release() override {
        long left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~wmObject() override = default;

private:
    std::atomic<long> refs_{1};
};

// Holds one reference; releases it when replaced or destroyed.
template <class T>
class wmRef {
public:
    wmRef() = default;
    explicit wmRef(T* adopted) : p_(adopted) {}
    wmRef(const wmRef& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    wmRef& operator=(const wmRef& o) {
        if (o.p_) o.p_->AddRef();
        reset(o.p_);
        return *this;
    }
    ~wmRef() { reset(); }
    void reset(T* adopted = nullptr) {
        if (p_) p_->Release();
        p_ = adopted;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// The INSSBuffer accessors over the derived class's bytes (Bytes(), Capacity()) and length_.
template <class Base>
class wmBufferAccess : public Base {
public:
    wm_result GetBuffer(uint8_t** out) override {
        if (!out) return WM_E_POINTER;
        *out = Bytes();
        return WM_S_OK;
    }
    wm_result GetMaxLength(uint32_t* out) override {
        if (!out) return WM_E_POINTER;
        *out = Capacity();
        return WM_S_OK;
    }
    wm_result GetLength(uint32_t* out) override {
        if (!out) return WM_E_POINTER;
        *out = length_;
        return WM_S_OK;
    }
    wm_result SetLength(uint32_t length) override {
        if (length > Capacity()) return WM_E_INVALIDARG;
        length_ = length;
        return WM_S_OK;
    }
    virtual uint8_t* Bytes() = 0;
    virtual uint32_t Capacity() const = 0;
    uint32_t length_ = 0;
};

// A media type kept as header + format block in one byte array.
class wmMediaType {
public:
    static constexpr uint32_t kMaxFormat = 64 * 1024;
    // Copies a caller's type (format bytes from pbFormat). E_POINTER / E_INVALIDARG when malformed.
    wm_result Set(const WM_MEDIA_TYPE* type);
    // The two-call read: a null type gives the size; a block shorter than the size is refused.
    wm_result Get(WM_MEDIA_TYPE* type, uint32_t* size) const;
    bool Empty() const { return bytes_.empty(); }
    const WM_MEDIA_TYPE& Header() const { return *reinterpret_cast<const WM_MEDIA_TYPE*>(bytes_.data()); }
    const uint8_t* Format() const { return bytes_.data() + sizeof(WM_MEDIA_TYPE); }
    uint32_t FormatSize() const { return Empty() ? 0 : Header().cbFormat; }
    const WM_VIDEOINFOHEADER* Video() const;
    const WM_WAVEFORMATEX* Audio() const;

private:
    std::vector<uint8_t> bytes_;
};

// One stream configuration: a profile's stream or a codec's format.
class wmStreamConfig final : public wmObject<IWMStreamConfig> {
public:
    explicit wmStreamConfig(wm_guid major) : major_(major) {}
    wmStreamConfig* Clone() const { return new wmStreamConfig(*this); }

    wm_result GetStreamType(wm_guid* major) override;
    wm_result GetStreamNumber(uint16_t* number) override;
    wm_result SetStreamNumber(uint16_t number) override;
    wm_result GetBitrate(uint32_t* bits) override;
    wm_result SetBitrate(uint32_t bits) override;
    wm_result GetBufferWindow(uint32_t* ms) override;
    wm_result SetBufferWindow(uint32_t ms) override;
    wm_result GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size) override { return type_.Get(type, size); }
    wm_result SetMediaType(const WM_MEDIA_TYPE* type) override;
    wm_result GetMaxKeyFrameSpacing(int64_t* spacing) override;
    wm_result SetMaxKeyFrameSpacing(int64_t spacing) override;
    wm_result GetQuality(uint32_t* quality) override;
    wm_result SetQuality(uint32_t quality) override;
    wm_result SetProperty(const char* name, WMT_ATTR_DATATYPE type, const uint8_t* value, uint32_t size) override;
    wm_result GetProperty(const char* name, WMT_ATTR_DATATYPE* type, uint8_t* value, uint32_t* size) override;

    wm_guid major_;
    uint16_t number_ = 0;
    uint32_t bitrate_ = 0;
    uint32_t buffer_window_ = 3000;             // ms
    int64_t key_spacing_ = 30000000;            // 100 ns
    uint32_t quality_ = 75;
    wmMediaType type_;
    std::map<std::string, std::pair<WMT_ATTR_DATATYPE, std::vector<uint8_t>>> properties_;

private:
    wmStreamConfig(const wmStreamConfig& o)
        : major_(o.major_), number_(o.number_), bitrate_(o.bitrate_), buffer_window_(o.buffer_window_),
          key_spacing_(o.key_spacing_), quality_(o.quality_), type_(o.type_), properties_(o.properties_) {}
};

class wmMutualExclusion final : public wmObject<IWMMutualExclusion> {
public:
    wm_result AddStream(uint16_t number) override;
    wm_result GetStreams(uint16_t* numbers, uint16_t* count) override;
    wm_result SetType(wm_guid type) override;
    wm_result GetType(wm_guid* type) override;
    wm_guid type_ = 0;
    std::vector<uint16_t> streams_;
};

class wmProfile final : public wmObject<IWMProfile> {
public:
    wm_result CreateNewStream(wm_guid major, IWMStreamConfig** out) override;
    wm_result AddStream(IWMStreamConfig* config) override;
    wm_result GetStreamCount(uint32_t* count) override;
    wm_result GetStream(uint32_t index, IWMStreamConfig** out) override;
    wm_result CreateNewMutualExclusion(IWMMutualExclusion** out) override;
    wm_result AddMutualExclusion(IWMMutualExclusion* exclusion) override;
    wm_result GetMutualExclusionCount(uint32_t* count) override;
    wm_result GetMutualExclusion(uint32_t index, IWMMutualExclusion** out) override;

    std::vector<wmRef<wmStreamConfig>> streams_;
    std::vector<wmRef<wmMutualExclusion>> exclusions_;
};

// The codec catalogue (built once per process, read-only afterwards).
struct wmCodec {
    wm_guid major;
    const char* name;
    AVCodecID id;
    wm_guid subtype;
    std::vector<wmRef<wmStreamConfig>> formats;
};
const std::vector<wmCodec>& wmCatalogue();
// The FFmpeg codec of a stream subtype; AV_CODEC_ID_NONE when the runtime cannot encode it.
AVCodecID wmCodecForSubtype(wm_guid subtype);

// What a sink receives of one stream when writing begins.
struct wmSinkStream {
    const AVCodecParameters* params;
    AVRational time_base;  // of the packets
    bool video;
    uint32_t bitrate;
};

// The writer's side of a sink. Calls come from the writer under its sink lock.
class wmSinkImpl {
public:
    virtual ~wmSinkImpl() = default;
    // Writing begins (or, with at_clean_point, the sink joins while writing and starts at the
    // first clean point of a sample written after the join: one later than after, 100-ns units).
    virtual wm_result Begin(const std::vector<wmSinkStream>& streams,
                            const std::map<std::string, std::string>& metadata, bool at_clean_point,
                            int64_t after) = 0;
    virtual void Packet(int stream, const AVPacket* packet) = 0;
    // Writing ended: flush and finish. Safe to call more than once.
    virtual wm_result End() = 0;
    virtual wm_result Error() = 0;
};

// The re-timing every muxer of the writer's packets shares (the file sink and the streaming
// muxer): output starts at the first video key frame (any key packet when there is no video) of
// a sample later than `after`, whose time becomes the output's 0; each stream then starts at a
// key packet of its own; packets before the output's 0 are left out.
class wmRetime {
public:
    // at_key: wait for that first key frame (else the output's 0 is the writer's 0).
    void Begin(const std::vector<wmSinkStream>& streams, bool at_key, int64_t after);
    // Copies packet into out (to: the muxer stream's time base): 1 when out is to be written, 0
    // when the packet is left out, or FFmpeg's error.
    int Take(int stream, const AVPacket* packet, AVRational to, AVPacket* out);

private:
    struct In {
        AVRational time_base;
        bool video;
        bool need_key;
    };
    std::vector<In> in_;
    bool has_video_ = false;
    bool waiting_ = false;
    int64_t after_ = 0;
    int64_t base_ = 0;  // 100 ns: writer time that becomes the output's time 0
};
