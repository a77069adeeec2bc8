// Capture renderers: cameras and microphones (libcapt.so's devices) as engine sources.
//
// The capture mold offers one description per device ('type' "capture", 'medt' 2 video, 3 audio,
// 4 video with audio; 'name'; 'url.' and 'runi' the device's unique id; "guid" its path; "format"
// "video" or "audio") and makes, for each asset, one capture session and a renderer per stream:
// stream 0 of a video device is its picture (neCaptureVideoRenderer, the newest presented frame),
// every other stream is sound (neCaptureAudioRenderer, the engine's 48 kHz blocks).
//
// Threads: the session's sources deliver on their own threads (frames through the presenter,
// samples through the tick action); renderers draw on render threads; Sleep, Wake, ChangeQuality
// and destruction come from the application's threads. The device's control mutex serialises the
// session calls and is never taken on a per-frame path. The newest frame sits behind a small
// mutex held only to swap or reference a pointer; the audio ring is lock-free (one writer, any
// number of readers, each with its own position).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "neRenderer.h"
#include "neRendererFactory.h"
#include "yRecord.h"
#include "yString.h"

class caAudioConverter;
class caFrameBuffer;
class caSession;
class neCaptureClient;
class yRecord;

// Type codes (slot 16).
enum : uint32_t {
    kneRendererCaptureVideo = 'Hcpv',
    kneRendererCaptureAudio = 'Hcpa',
};

// Audio of a capture device in the engine's format (48 kHz stereo 16-bit), written by the capture
// thread and read block by block by any number of renderers.
class neCaptureAudioRing {
public:
    static constexpr int64_t kFrames = 16 * 1600;   // 16 blocks (0.53 s)
    neCaptureAudioRing();
    // Capture thread: interleaved frames of 1 or 2 channels (more: the first two are taken).
    void Write(const int16_t* frames, long count, int channels);
    int64_t WritePosition() const { return write_.load(std::memory_order_acquire); }
    // Reader: count stereo frames from position into out. False when the writer may have
    // overwritten them meanwhile (out then holds nothing usable).
    bool Read(int64_t position, int16_t* out, long count) const;

private:
    std::unique_ptr<std::atomic<uint32_t>[]> data_;   // L | R << 16 per frame
    std::atomic<int64_t> write_{0};
    std::atomic<int64_t> claim_{0};   // end of the frames the running Write may have written
};

// What the renderers of one asset share: the session, its device index and streams, the newest
// frame and the audio ring. Made by the mold; the renderers and their duplicates hold it.
class neCaptureDevice {
public:
    ~neCaptureDevice();
    // Opens the device the description names and starts it. 0, or the session's error (-1, -2002,
    // -2003) with *out null.
    static long Open(const yRecord& description, const yRecord* settings, std::shared_ptr<neCaptureDevice>* out);

    long StreamCount() const { return streams_; }
    bool HasVideo() const { return video_; }
    const char* Name() const { return name_.CString(); }
    caSession* Session() const { return session_; }
    long DeviceIndex() const { return index_; }

    // The newest frame with a reference for the caller (Release it), or null before the first.
    caFrameBuffer* NewestFrame();
    neCaptureAudioRing& Audio() { return ring_; }

    // Renderers awake on the device; the session runs while there is one.
    void Wake();
    void Sleep();
    // 'caQU' of settings to the session (SetQuality). The session's result.
    long ChangeQuality(const yRecord& settings);
    int32_t Quality() const { return quality_.load(std::memory_order_relaxed); }
    bool IsRunning();

    // Counters (tests).
    uint64_t Frames() const { return frames_.load(std::memory_order_relaxed); }
    uint64_t AudioBlocks() const { return blocks_.load(std::memory_order_relaxed); }
    uint64_t AudioDropped() const { return audio_dropped_.load(std::memory_order_relaxed); }

private:
    friend class neCaptureClient;
    neCaptureDevice() = default;
    void receive_surface(caFrameBuffer* buffer);
    long tick_audio(const void* data, long frames, int32_t rate, int32_t channels, int32_t bits);

    yString name_;
    caSession* session_ = nullptr;
    neCaptureClient* client_ = nullptr;
    long index_ = -1;
    long streams_ = 0;
    bool video_ = false;
    std::mutex control_;   // session calls, awake count
    long awake_ = 0;
    std::atomic<int32_t> quality_{1};

    std::mutex frame_lock_;   // swapping and referencing newest_ only
    caFrameBuffer* newest_ = nullptr;

    // Capture thread only.
    caAudioConverter* converter_ = nullptr;
    int32_t converter_rate_ = 0;
    int32_t converter_channels_ = 0;
    std::vector<int16_t> converted_;
    neCaptureAudioRing ring_;

    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> blocks_{0};
    std::atomic<uint64_t> audio_dropped_{0};
};

// What both stream renderers share: the device, one wake held while awake, the live duration,
// the quality (slot 23) and its export and import.
class neCaptureStreamRenderer : public neRenderer {
public:
    int64_t Duration() override;
    void Sleep() override;
    void Wake() override;
    long ChangeQuality(const yRecord& capture_settings) override;
    long ExportSettings(yRecord& out) override;
    long ImportSettings(const yRecord& in) override;
    // Answers "neXICapturePlugs" (the device's settings) with a new plugs object.
    long Concrete_QueryInterface(const char* interface_name, void** out) override;
    neCaptureDevice& Device() { return *device_; }

protected:
    neCaptureStreamRenderer(uint32_t type_code, std::shared_ptr<neCaptureDevice> device);
    ~neCaptureStreamRenderer() override;
    std::shared_ptr<neCaptureDevice> device_;

private:
    std::atomic<bool> awake_{true};
};

// Stream 0 of a video device: draws the newest frame (opaque BGRA) and never waits for one. The
// presenter's buffers are shared frames (neSharedFrame) the renderer lends to the pass's buffer
// instead of copying them; a buffer that already shows the frame's sequence is left as it is.
class neCaptureVideoRenderer : public neCaptureStreamRenderer {
public:
    explicit neCaptureVideoRenderer(std::shared_ptr<neCaptureDevice> device);
    neRenderer* Duplicate() override;
    long GetFormat(foMediaRecord& out) override;
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;
};

// A sound stream: the engine's 48 kHz blocks from the device's ring, two blocks behind the
// capture; silence until two blocks are there and after an underrun (then it starts again two
// blocks behind). A reader that fell more than four blocks behind skips ahead.
class neCaptureAudioRenderer : public neCaptureStreamRenderer {
public:
    explicit neCaptureAudioRenderer(std::shared_ptr<neCaptureDevice> device);
    neRenderer* Duplicate() override;
    long RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& settings) override;

    // Blocks handed out with captured sound, blocks of silence, and position resyncs (tests).
    uint64_t SoundBlocks() const { return sound_.load(std::memory_order_relaxed); }
    uint64_t SilentBlocks() const { return silent_.load(std::memory_order_relaxed); }
    // Frames between the capture's write position and this reader's after the last block.
    int64_t Latency() const { return latency_.load(std::memory_order_relaxed); }

    static constexpr int64_t kLatencyBlocks = 2;

private:
    int64_t position_ = -1;   // render thread only
    bool primed_ = false;
    std::atomic<uint64_t> sound_{0};
    std::atomic<uint64_t> silent_{0};
    std::atomic<int64_t> latency_{0};
};

// The capture mold: makes the renderers of "capture" descriptions and offers the devices
// ("neXIOfferedAssets"). The factory's built-in mold hands those kinds and the offers to it.
class neCaptureMold : public neXIFactoryMold, public neXIOfferedAssets, public xCUnknown {
public:
    neCaptureMold() = default;
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;

    // Takes 'type' "capture" (or 'medt' 2, 3, 4 without a type): opens the device and makes one
    // renderer per stream. 0; -1, -2002 or -2003 when the device cannot be opened or started.
    long CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup* group,
                        const yRecord* factory_info, bool* taken, void* reserved) override;
    void ResetTypeEnumeration() override { next_ = 0; }
    long NextRendererType(yRecord& out) override;

    long RefreshDescriptions() override;
    long OfferedDescriptions(yRecord& out) override;

    static bool IsCaptureDescription(const yRecord& source);

private:
    std::mutex lock_;
    bool listed_ = false;
    std::vector<std::unique_ptr<yRecord>> offered_;
    long next_ = 0;
};

// A new capture mold (one reference).
neCaptureMold* neMakeCaptureMold();
