// Sample buffers, the groups that make them, and the size rule they share.
//
// neBuffer: a media description (foMediaRecord: 'vido' width, height, bytes per row, colour space)
// that owns its pixel (or sample) memory. Video pixels are 32-bit ARGB words (0xAARRGGBB in the
// machine's byte order); colour space 'rgba' marks straight alpha, 'argb' premultiplied. The
// memory is made once, when the buffer is made or its format changes (SetFormat): never per frame.
// A renderer stamps the buffer with its RendererID and the sample number it drew; a later pass
// that finds the same stamp may skip drawing. Every LockPixels counts one write (WriteCount), so
// a reader can tell whether the content changed.
//
// A buffer may borrow a neSharedFrame instead of holding a copy of it (Borrow): its pixels are
// then the frame's, read only, until the next write, SetFormat or Borrow ends the borrow.
//
// Threads: a buffer is used by one thread at a time (the render thread that owns the pass); the
// renderer id, sample number and write count are atomics so that a watcher may read them.
//
// neBufferGroup: reference-counted maker of buffers and of video output devices (xIUnknown).
// It keeps no list of what it made: buffers belong to whoever asked for them.
#pragma once
#include <mutex>
#include <atomic>
#include <cstdint>
#include <vector>

#include "foMediaRecord.h"
#include "xIUnknown.h"

class neOutputDevice;
class neSharedFrame;
class neXIDisplay;

// Largest frame side the engine accepts: bigger formats are refused.
inline constexpr int32_t kneMaxFrameSide = 16384;

// Colour spaces of 32-bit video buffers.
inline constexpr int32_t kneStraightARGB = 'rgba';
inline constexpr int32_t knePremultipliedARGB = 'argb';

class neBuffer : public foMediaRecord {
public:
    // An empty buffer (no memory) until SetFormat.
    neBuffer();
    ~neBuffer() override;
    neBuffer(const neBuffer&) = delete;
    neBuffer& operator=(const neBuffer&) = delete;

    // Takes the description and (re)makes the memory when the byte size changed. Video: bytes per
    // row = width x 4 when the description has none; sides 1..kneMaxFrameSide. Audio: sample rate,
    // channels and bits (48 kHz, 2, 16 when missing), sample rate / fps samples (1/30 s without
    // a frame rate). Contents are cleared (transparent black, silence).
    // 0; -22 for a bad description (the buffer keeps its old format).
    long SetFormat(const foMediaRecord& format);
    bool IsVideo() const { return Type() == kfoVideo; }

    // The memory. Counts a write and ends a borrow. Null without memory.
    long LockPixels(void** pixels);
    void UnlockPixels() {}
    // Read access that counts no write (a borrowed frame's pixels while borrowing).
    const uint32_t* Pixels() const;
    // Write access to the buffer's own memory; ends a borrow (what it shows is then stale).
    uint32_t* MutablePixels();

    // Shows frame (one more reference on it, given up when the borrow ends) instead of a copy:
    // counts a write, takes the frame's opacity and premultiplied colour space. The frame must have
    // this buffer's width, height and bytes per row. 0; -22 for another format (nothing changes).
    long Borrow(neSharedFrame* frame);
    bool IsBorrowing() const { return borrowed_ != nullptr; }
    int64_t Capacity() const { return capacity_; }

    int32_t RendererID() const { return renderer_id_.load(std::memory_order_relaxed); }
    void SetRendererID(int32_t id) { renderer_id_.store(id, std::memory_order_relaxed); }
    int64_t SampleNumber() const { return sample_.load(std::memory_order_relaxed); }
    void SetSampleNumber(int64_t n) { sample_.store(n, std::memory_order_relaxed); }
    // Samples the buffer holds (video: 1).
    int32_t SampleCount() const { return sample_count_; }
    void SetSampleCount(int32_t n) { sample_count_ = n; }
    // Bytes of valid data (set by the writer, at most Capacity()).
    int64_t DataSize() const { return data_size_; }
    void SetDataSize(int64_t n);
    uint64_t WriteCount() const { return writes_.load(std::memory_order_relaxed); }

    // Whether the content is straight or premultiplied ARGB (colour space); the compositor turns a
    // straight buffer into premultiplied in place once per write and marks it.
    bool IsStraightAlpha() const { return ColourSpace() == kneStraightARGB; }
    void SetStraightAlpha(bool straight) { SetColourSpace(straight ? kneStraightARGB : knePremultipliedARGB); }
    // Whether the writer saw every pixel opaque (premultiplied content only); cleared by every
    // LockPixels, so a writer that does not know leaves it false.
    bool IsOpaque() const { return opaque_.load(std::memory_order_relaxed); }
    void SetOpaque(bool opaque) { opaque_.store(opaque, std::memory_order_relaxed); }

    // Fills with zeros (transparent black, silence).
    void Clear();

    // The output device behind this buffer (an audio group's buffers are devices), else null.
    virtual neOutputDevice* OutputDevice() { return nullptr; }

private:
    void end_borrow();
    uint8_t* data_ = nullptr;
    neSharedFrame* borrowed_ = nullptr;
    int64_t capacity_ = 0;
    int64_t data_size_ = 0;
    int32_t sample_count_ = 1;
    std::atomic<int32_t> renderer_id_{0};
    std::atomic<int64_t> sample_{-1};
    std::atomic<uint64_t> writes_{0};
    std::atomic<bool> opaque_{false};
};

// A premultiplied video frame a renderer lends to the passes that draw it rather than having it
// copied into each pass's buffer. Reference counted: whoever makes it holds one reference and
// every borrowing buffer one more. Its pixels are written only while nobody else holds it
// (!Shared()): a new frame goes into another frame (neFramePool), and a pass that borrowed the
// old one reads it unchanged until the pass borrows again.
class neSharedFrame {
public:
    // w x h words (rows of w), zeroed, one reference; null for a bad size.
    static neSharedFrame* Make(int32_t width, int32_t height);
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // The last release deletes the frame.
    void Release();
    // Whether another reference than the caller's exists (reads what the others did before
    // giving theirs up).
    bool Shared() const { return refs_.load(std::memory_order_acquire) > 1; }

    int32_t Width() const { return picture_.Width(); }
    int32_t Height() const { return picture_.Height(); }
    int32_t RowWords() const { return picture_.BytesPerRow() / 4; }
    const uint32_t* Pixels() const { return picture_.Pixels(); }
    // For the maker only, while !Shared().
    uint32_t* MutablePixels() { return picture_.MutablePixels(); }
    // Whether every pixel is opaque (set by the maker with the pixels).
    bool IsOpaque() const { return opaque_; }
    void SetOpaque(bool opaque) { opaque_ = opaque; }

private:
    neSharedFrame() = default;
    ~neSharedFrame() = default;
    std::atomic<int32_t> refs_{1};
    neBuffer picture_;
    bool opaque_ = false;
};

inline const uint32_t* neBuffer::Pixels() const {
    return borrowed_ ? borrowed_->Pixels() : reinterpret_cast<const uint32_t*>(data_);
}

// The frames one renderer lends, kept for reuse (nothing allocated per frame once as many frames
// exist as are lent at once). Not locked: its renderer guards it.
class neFramePool {
public:
    neFramePool() = default;
    neFramePool(const neFramePool&) = delete;
    neFramePool& operator=(const neFramePool&) = delete;
    ~neFramePool();
    // A frame of that size that nobody else holds (the pool keeps its reference: the caller adds
    // its own to keep it); frames of another size are dropped. Null for a bad size.
    neSharedFrame* Take(int32_t width, int32_t height);
    // Frames kept (for tests).
    long Count() const { return long(frames_.size()); }

private:
    std::vector<neSharedFrame*> frames_;
};

class neBufferGroup : public xIUnknown, public xCUnknown {
public:
    enum Kind : int32_t { kVideo = 'vido', kAudio = 'audo' };
    explicit neBufferGroup(Kind kind);
    XCUNKNOWN_FORWARD

    Kind GroupKind() const { return kind_; }
    // Operation 3: the group's status, 0 when usable.
    virtual long Status() const { return 0; }
    // A new buffer of that description (the caller owns it). 0, or -22 for a bad description.
    virtual long NewBuffer(const foMediaRecord& format, neBuffer** out);
    // A video output device of that format: over a display (a view's "neXIDisplay") the on-screen
    // device, without one the offscreen device, which keeps the last presented frame. flags & 2
    // is set as the device's mode bit 2. 0 and *out (one reference), -22 for a bad format, -1 for
    // an audio group.
    virtual long MakeVideoOutputDevice(neXIDisplay* display, const foMediaRecord& format, long flags,
                                       neOutputDevice** out);
    // A video group answers "neXINuvAssets" (neNuvAssets.h): its one 3D device and managers.
    long Concrete_QueryInterface(const char* name, void** out) override;

protected:
    ~neBufferGroup() override;

private:
    const Kind kind_;
    std::mutex nuv_mutex_;
    class neNuvAssets* nuv_ = nullptr;   // one reference, made at the first ask
};

class neUtils {
public:
    // Bytes that samples samples of the description take: video bytes per row x height per
    // sample (bytes per row from width x 4 when missing); audio channels x bits / 8 per sample.
    // 0 for an empty or bad description.
    static int64_t CalculateBufferSize(const foMediaRecord& format, int64_t samples);
    // A checked video description: 'vido', width, height, bytes per row = width x 4, colour space.
    // -22 (out untouched) when a side is below 1 or above kneMaxFrameSide.
    static long MakeVideoFormat(int32_t width, int32_t height, int32_t colour_space, foMediaRecord& out);
    // Copies straight ARGB rows into premultiplied ones in one pass (SSE2/AVX2, as the
    // compositor's kernels). True when every pixel is opaque.
    static bool PremultiplyCopy(uint32_t* dst, int32_t dst_row_words, const uint32_t* src, int32_t src_row_words,
                                int32_t width, int32_t height);
};
