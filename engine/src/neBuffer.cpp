/*
 * Holds one picture or one stretch of sound in memory that renderers draw into and others read.
 * SetFormat checks a format, sizes the memory and resets the marks that say who drew the buffer;
 * LockPixels then hands it out for drawing. A video buffer can instead borrow a reference-counted
 * shared frame, and locking, clearing, reformatting or asking for mutable pixels ends that loan
 * first, so a write lands in the buffer's own memory. The pool recycles such frames by size. The
 * group makes buffers and video output devices, and the format helpers do the size sums.
 */
#include "neBuffer.h"
#include "neNuvAssets.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "neDisplayDevice.h"
#include "neOutputDevice.h"

namespace {
constexpr int64_t kMaxAudioBytes = int64_t(64) << 20;
}

neBuffer::neBuffer() : foMediaRecord(kfoVideo) {}

neBuffer::~neBuffer() {
    end_borrow();
    std::free(data_);
}

void neBuffer::end_borrow() {
    if (!borrowed_) return;
    borrowed_->Release();
    borrowed_ = nullptr;
}

uint32_t* neBuffer::MutablePixels() {
    end_borrow();
    return reinterpret_cast<uint32_t*>(data_);
}

// Takes a frame only if its size and row length match, since readers go on using this buffer's own
// format for the borrowed pixels. A refusal (-22) leaves an earlier loan in place.
long neBuffer::Borrow(neSharedFrame* frame) {
    if (!frame || !IsVideo() || frame->Width() != Width() || frame->Height() != Height() ||
        frame->RowWords() * 4 != BytesPerRow())
        return -22;
    // The new reference is taken before the old loan ends. With the same frame lent twice, the
    // other order could drop its last reference and delete it before it is borrowed again.
    frame->AddRef();
    end_borrow();
    borrowed_ = frame;
    SetStraightAlpha(false);
    opaque_.store(frame->IsOpaque(), std::memory_order_relaxed);
    writes_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

neSharedFrame* neSharedFrame::Make(int32_t width, int32_t height) {
    foMediaRecord f;
    if (neUtils::MakeVideoFormat(width, height, knePremultipliedARGB, f) != 0) return nullptr;
    auto* frame = new neSharedFrame();
    if (frame->picture_.SetFormat(f) != 0) {
        delete frame;
        return nullptr;
    }
    return frame;
}

void neSharedFrame::Release() {
    // acq_rel lets the thread that drops the last reference see the other holders' writes before
    // it deletes the frame.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

neFramePool::~neFramePool() {
    for (neSharedFrame* f : frames_) f->Release();
}

// Returns a frame that nobody else holds, without adding a reference: the pool keeps its own, so a
// caller that keeps the frame needs AddRef. Frames of another size met on the way leave the pool,
// but live on while someone still holds them.
neSharedFrame* neFramePool::Take(int32_t width, int32_t height) {
    for (size_t i = 0; i < frames_.size();) {
        neSharedFrame* f = frames_[i];
        if (f->Width() != width || f->Height() != height) {
            f->Release();
            frames_.erase(frames_.begin() + long(i));
            continue;
        }
        if (!f->Shared()) return f;
        ++i;
    }
    neSharedFrame* f = neSharedFrame::Make(width, height);
    if (f) frames_.push_back(f);
    return f;
}

namespace {
// Zeroed memory whose pages are all in place: frames are first written in a render pass, where a
// page fault per 4 KB of a new frame costs whole ticks. Frames of 2 MB and more ask for huge
// pages (fewer faults and TLB misses) where the system gives them on request.
void* allocate_touched(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    void* p = nullptr;
    if (bytes >= kHuge) {
        // The size is rounded up to whole huge pages: a 1920 by 1080 frame of 8,294,400 bytes gets
        // 8,388,608, four pages of 2 MB. Memory from posix_memalign is released with free, as
        // malloc's is, so the destructor needs no separate case for it.
        if (posix_memalign(&p, kHuge, (bytes + kHuge - 1) / kHuge * kHuge) != 0) return nullptr;
        madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes);
        if (!p) return nullptr;
    }
    std::memset(p, 0, bytes);
    return p;
}
}  // namespace

long neBuffer::SetFormat(const foMediaRecord& format) {
    int64_t bytes = 0;
    foMediaRecord f(format);
    if (f.Type() == kfoVideo) {
        if (f.Width() < 1 || f.Height() < 1 || f.Width() > kneMaxFrameSide || f.Height() > kneMaxFrameSide)
            return -22;
        if (f.BytesPerRow() < f.Width() * 4) f.SetBytesPerRow(f.Width() * 4);
        if (f.BytesPerRow() % 4 != 0 || f.BytesPerRow() > kneMaxFrameSide * 16) return -22;
        if (!f.ColourSpace()) f.SetColourSpace(knePremultipliedARGB);
        bytes = neUtils::CalculateBufferSize(f, 1);
    } else if (f.Type() == kfoAudio) {
        // One frame's worth of samples: rate / fps (1/30 s without a frame rate).
        const int32_t rate = f.SampleRate() > 0 ? f.SampleRate() : 48000;
        const float fps = f.FPS() >= 1.0f && f.FPS() <= 1000.0f ? f.FPS() : 30.0f;
        if (f.SampleRate() <= 0) f.SetSampleRate(rate);
        if (f.Channels() <= 0) f.SetChannels(2);
        if (f.BitsPerSample() <= 0) f.SetBitsPerSample(16);
        // At 48000 Hz and 30 fps this is 1600 samples, or 6400 bytes for 16-bit stereo; a fraction
        // of a sample is cut off.
        bytes = neUtils::CalculateBufferSize(f, int64_t(double(rate) / fps));
        if (bytes <= 0 || bytes > kMaxAudioBytes) return -22;
    } else {
        return -22;
    }
    if (bytes <= 0) return -22;
    end_borrow();
    // Only an exact match in size reuses the memory. Otherwise the new block is allocated before
    // the old one is freed, so a failed allocation leaves the old format and memory in place.
    if (bytes != capacity_) {
        void* p = allocate_touched(static_cast<size_t>(bytes));
        if (!p) return -22;
        std::free(data_);
        data_ = static_cast<uint8_t*>(p);
        capacity_ = bytes;
    } else {
        std::memset(data_, 0, static_cast<size_t>(bytes));
    }
    Copy(f, false, false);
    data_size_ = 0;
    sample_.store(-1, std::memory_order_relaxed);
    renderer_id_.store(0, std::memory_order_relaxed);
    writes_.store(0, std::memory_order_relaxed);
    return 0;
}

long neBuffer::LockPixels(void** pixels) {
    end_borrow();
    if (pixels) *pixels = data_;
    if (!data_) return -1;
    // The caller may write any alpha, so the opaque mark is dropped; a renderer that knows its
    // pixels are opaque sets it again after locking.
    opaque_.store(false, std::memory_order_relaxed);
    writes_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void neBuffer::SetDataSize(int64_t n) { data_size_ = n < 0 ? 0 : (n > capacity_ ? capacity_ : n); }

void neBuffer::Clear() {
    end_borrow();
    if (data_) std::memset(data_, 0, static_cast<size_t>(capacity_));
    writes_.fetch_add(1, std::memory_order_relaxed);
}

neBufferGroup::neBufferGroup(Kind kind) : kind_(kind) {}

neBufferGroup::~neBufferGroup() {
    if (nuv_) nuv_->Release();
}

long neBufferGroup::Concrete_QueryInterface(const char* name, void** out) {
    if (kind_ == kVideo &&
        (CompareInterfaceName(name, neXINuvAssets::XID()) || CompareInterfaceName(name, neXID3DResetManager::XID()))) {
        neNuvAssets* n = nullptr;
        {
            std::lock_guard<std::mutex> lock(nuv_mutex_);
            // Made on the first request and kept until the group goes, so later requests reach the
            // same object.
            if (!nuv_) nuv_ = new neNuvAssets();
            n = nuv_;
        }
        return n->QueryInterface(name, out);
    }
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long neBufferGroup::NewBuffer(const foMediaRecord& format, neBuffer** out) {
    if (!out) return -22;
    *out = nullptr;
    auto* b = new neBuffer();
    if (b->SetFormat(format) != 0) {
        delete b;
        return -22;
    }
    *out = b;
    return 0;
}

long neBufferGroup::MakeVideoOutputDevice(neXIDisplay* display, const foMediaRecord& format, long flags,
                                          neOutputDevice** out) {
    if (!out) return -22;
    *out = nullptr;
    if (kind_ != kVideo) return -1;
    neOutputDevice* made = nullptr;
    if (display) {
        auto* d = new neDisplayVideoDevice(display, format);
        if (!d->IsUsable()) {
            d->Release();
            return -22;
        }
        made = d;
    } else {
        auto* d = new neOffscreenVideoDevice(format);
        if (!d->IsUsable()) {
            d->Release();
            return -22;
        }
        made = d;
    }
    made->SetMode(int32_t(flags & 2));
    *out = made;
    return 0;
}

int64_t neUtils::CalculateBufferSize(const foMediaRecord& format, int64_t samples) {
    if (samples < 0) return 0;
    if (format.Type() == kfoVideo) {
        int64_t w = format.Width(), h = format.Height();
        if (w < 1 || h < 1 || w > kneMaxFrameSide || h > kneMaxFrameSide) return 0;
        int64_t row = format.BytesPerRow() >= w * 4 ? format.BytesPerRow() : w * 4;
        return row * h * samples;
    }
    if (format.Type() == kfoAudio) {
        int64_t ch = format.Channels(), bits = format.BitsPerSample();
        if (ch < 1 || ch > 64 || bits < 8 || bits > 64) return 0;
        return ch * (bits / 8) * samples;
    }
    return 0;
}

long neUtils::MakeVideoFormat(int32_t width, int32_t height, int32_t colour_space, foMediaRecord& out) {
    if (width < 1 || height < 1 || width > kneMaxFrameSide || height > kneMaxFrameSide) return -22;
    out.MakeEmpty();
    out.SetType(kfoVideo);
    out.SetWidth(width);
    out.SetHeight(height);
    out.SetBytesPerRow(width * 4);
    out.SetColourSpace(colour_space ? colour_space : knePremultipliedARGB);
    // The right and bottom edges are the last pixels inside: 1920 by 1080 gives 1919 and 1079.
    out.SetDisplayRect(yRect(0, 0, width - 1, height - 1));
    return 0;
}
