/*
 * Brings live cameras and sound devices into the engine as renderers. neCaptureMold lists devices
 * and, for a capture record, opens one neCaptureDevice shared by the renderers it makes. Capture
 * threads push into that device through neCaptureClient: the newest picture replaces the one
 * before, and sound goes into a ring, through a converter if needed. Renderers pull from there at
 * their own pace, so a slow render misses pictures rather than queueing them. Wakes are counted,
 * and the session stops when the last renderer sleeps. The device stops the session before it
 * frees what the threads use.
 */
#include "neCaptureRenderers.h"

#include "neCapturePlugs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "caAudioConverter.h"
#include "caDevices.h"
#include "caFramePresenter.h"
#include "caReceiver.h"
#include "caSession.h"
#include "foMediaRecord.h"
#include "neAudioMixer.h"
#include "neBuffer.h"
#include "yTrace.h"

namespace {
// A live source has no end: long enough for any show, small enough for time sums.
constexpr int64_t kLiveDuration = int64_t(1) << 50;
constexpr int32_t kMediaVideo = 2, kMediaAudio = 3, kMediaBoth = 4;
// The opaque render device handed to the presenter (buffers are CPU memory).
char g_render_device;

// Calls are nested in Open so that the caller's settings win, then the description, then 1.
int32_t quality_of(const yRecord* settings, int32_t def) {
    return settings ? settings->AsInt32('caQU', def) : def;
}

// A presenter buffer's memory: a shared frame the video renderers lend to their buffers. Captured
// frames are BGRA with alpha 255, so the frame is opaque and premultiplied as it is written.
class neCaptureFrameMemory : public caFrameMemory {
public:
    explicit neCaptureFrameMemory(neSharedFrame* frame)
        : frame_(frame), data_(reinterpret_cast<uint8_t*>(frame->MutablePixels())) {
        frame_->SetOpaque(true);
    }
    ~neCaptureFrameMemory() override { frame_->Release(); }
    uint8_t* Data() override { return data_; }
    // A neBuffer that borrows the frame adds a reference, and this is how the presenter learns not
    // to write into it.
    bool InUse() const override { return frame_->Shared(); }
    neSharedFrame* Frame() const { return frame_; }

private:
    neSharedFrame* frame_;   // one reference
    uint8_t* data_;
};
}  // namespace

// The session's client object: the presenter's device, the surface receiver and the tick action.
class neCaptureClient : public caDirect3DClient, public caSurfaceReceiver, public caTickAction {
public:
    explicit neCaptureClient(neCaptureDevice* device) : caDirect3DClient(&g_render_device), device_(device) {}
    void ReceiveSurface(caFrameBuffer* buffer, int64_t) override { device_->receive_surface(buffer); }
    caFrameMemory* MakeFrameMemory(int32_t width, int32_t height) override {
        neSharedFrame* f = neSharedFrame::Make(width, height);
        if (!f) return nullptr;
        auto* m = new (std::nothrow) neCaptureFrameMemory(f);
        if (!m) f->Release();
        return m;
    }
    long Tick(long kind, int64_t, const void* data, long, long frames, long, double, long,
              const foMediaRecord& record) override {
        if (kind != 2) return 0;   // video samples (a DV device taken as samples) are not used
        return device_->tick_audio(data, frames, record.SampleRate(), record.Channels(), record.BitsPerSample());
    }

private:
    // Not counted: the device owns the client and stops the session before it goes, so calls do
    // not outlive the pointer.
    neCaptureDevice* device_;
};

// ---------------------------------------------------------------- audio ring

neCaptureAudioRing::neCaptureAudioRing() : data_(new std::atomic<uint32_t>[size_t(kFrames)]) {
    for (int64_t i = 0; i < kFrames; ++i) data_[size_t(i)].store(0, std::memory_order_relaxed);
}

// Built for one writing thread, which may therefore read write_ relaxed. Each stereo frame is
// packed in one word, left in the low half: left 1 and right 2 give 0x00020001, so a reader cannot
// get halves of two frames. Mono goes to both sides; channels past the second are ignored.
void neCaptureAudioRing::Write(const int16_t* frames, long count, int channels) {
    if (!frames || count <= 0 || channels < 1) return;
    int64_t w = write_.load(std::memory_order_relaxed);
    // Claimed before any slot is written over; each frame's release store carries the claim to a
    // reader that reads the frame.
    claim_.store(w + count, std::memory_order_relaxed);
    for (long i = 0; i < count; ++i, ++w) {
        const int16_t* f = frames + size_t(i) * size_t(channels);
        const uint16_t l = uint16_t(f[0]);
        const uint16_t r = uint16_t(channels > 1 ? f[1] : f[0]);
        data_[size_t(w % kFrames)].store(uint32_t(l) | uint32_t(r) << 16, std::memory_order_release);
    }
    // Published last: a reader that sees the new position also sees the frames before it.
    write_.store(w, std::memory_order_release);
}

// Copies frames without a lock and checks afterwards that the writer has not lapped them. False
// means the range was not written yet, was already overwritten, or was overwritten during the
// copy; in that last case out holds mixed frames that the caller must not use.
bool neCaptureAudioRing::Read(int64_t position, int16_t* out, long count) const {
    const int64_t w = write_.load(std::memory_order_acquire);
    if (position < 0 || count < 0 || position + count > w || w - position > kFrames) return false;
    for (long i = 0; i < count; ++i) {
        const uint32_t v = data_[size_t((position + i) % kFrames)].load(std::memory_order_acquire);
        out[2 * i] = int16_t(uint16_t(v));
        out[2 * i + 1] = int16_t(uint16_t(v >> 16));
    }
    // Still unwritten over when the copy ended? A frame of a later lap read above was stored after
    // its claim, so the claim seen here covers it, also while that Write is still running.
    return claim_.load(std::memory_order_relaxed) - position <= kFrames;
}

// ---------------------------------------------------------------- device

long neCaptureDevice::Open(const yRecord& description, const yRecord* settings, std::shared_ptr<neCaptureDevice>* out) {
    if (!out) return -22;
    out->reset();
    const int32_t medt = description.AsInt32('medt', 0);
    const char* format = description.AsCString("format", nullptr);
    if (!format) format = medt == kMediaAudio ? "audio" : "video";
    const char* name = description.AsCString('name', "");

    // From here on each early return drops this pointer, and the destructor tears down whatever
    // has been set up so far.
    std::shared_ptr<neCaptureDevice> d(new neCaptureDevice());
    d->name_.SetString(name);
    d->quality_.store(quality_of(settings, quality_of(&description, 1)), std::memory_order_relaxed);
    if (caDevices::CreateSession(&d->session_, nullptr) != 0 || !d->session_) return -1;
    d->client_ = new neCaptureClient(d.get());

    yRecord s;
    s.SetCString("format", format);
    if (const char* guid = description.AsCString("guid", nullptr)) s.SetCString("guid", guid);
    s.SetInt32('caQU', d->quality_.load(std::memory_order_relaxed));
    long err = d->session_->Initialize(&s, name, d->client_, &d->index_);
    if (err != 0) {
        yTraceNote("neCaptureDevice::Open() - Initialize \"%s\" failed %ld\n", name, err);
        return err < 0 ? err : -1;
    }
    d->video_ = std::strcmp(format, "video") == 0;
    d->streams_ = d->session_->StreamCount(d->index_);
    // For a video device stream 0 is the picture, so ticks are asked for from stream 1 on; an
    // audio device has sound from stream 0.
    for (long k = d->video_ ? 1 : 0; k < d->streams_; ++k) d->session_->SetTickAction(d->client_, d->index_, k);
    if (d->video_) {
        void* iface = nullptr;
        if (d->session_->QueryInterface(caXIDirect3DSession::XID(), &iface) == 0 && iface) {
            auto* d3d = static_cast<caXIDirect3DSession*>(iface);
            d3d->SetSurfaceReceiver(d->client_, d->index_);
            d3d->Release();
        }
    }
    // Receiver and tick actions are in place before the start, so the first picture and block are
    // not lost.
    if ((err = d->session_->PrepareToStart()) != 0) return err < 0 ? err : -1;
    if ((err = d->session_->Start()) != 0) {
        yTraceNote("neCaptureDevice::Open() - Start \"%s\" failed %ld\n", name, err);
        return err < 0 ? err : -1;
    }
    *out = std::move(d);
    return 0;
}

neCaptureDevice::~neCaptureDevice() {
    if (session_) {
        session_->Stop();   // joins the capture threads: nothing calls the client afterwards
        session_->Release();
    }
    // Client, last picture and converter are used by the capture threads, so they go only after
    // Stop has joined them.
    if (client_) client_->Concrete_Release();
    if (newest_) newest_->Release();
    delete converter_;
}

// Keeps only the newest picture. The old one is released after the lock is dropped, since the
// release may free memory and the renderers take the same lock.
void neCaptureDevice::receive_surface(caFrameBuffer* buffer) {
    buffer->AddRef();
    caFrameBuffer* old;
    {
        std::lock_guard<std::mutex> g(frame_lock_);
        old = newest_;
        newest_ = buffer;
    }
    if (old) old->Release();
    frames_.fetch_add(1, std::memory_order_relaxed);
}

// The reference is added under the lock; otherwise receive_surface could release the frame between
// the read and the AddRef. The caller must release the result, which is null before the first
// picture.
caFrameBuffer* neCaptureDevice::NewestFrame() {
    std::lock_guard<std::mutex> g(frame_lock_);
    if (newest_) newest_->AddRef();
    return newest_;
}

// Returns 0 also for a block it cannot use: that block is only counted in audio_dropped_. Only
// 16-bit sound is accepted.
long neCaptureDevice::tick_audio(const void* data, long frames, int32_t rate, int32_t channels, int32_t bits) {
    if (!data || frames <= 0 || bits != 16 || channels < 1 || rate <= 0) {
        audio_dropped_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (rate == kneAudioRate) {
        ring_.Write(static_cast<const int16_t*>(data), frames, channels);
        blocks_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // The converter is kept between blocks, as it may hold back input; it is replaced only when
    // rate or channel count changes, and an attempt that failed is made again with the next block.
    if (!converter_ || rate != converter_rate_ || channels != converter_channels_) {
        // A new format: the only allocations of this path.
        delete converter_;
        converter_ = caAudioConverter::Factory();
        caAudioFormat in{rate, channels, 16}, out{kneAudioRate, channels, 16};
        if (!converter_ || converter_->Init(in, out) != 0) {
            yTraceNote("neCaptureDevice - no converter from %d Hz for \"%s\"\n", int(rate), name_.CString());
            delete converter_;
            converter_ = nullptr;
            converter_rate_ = 0;
            audio_dropped_.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        converter_rate_ = rate;
        converter_channels_ = channels;
    }
    // Room for the block at the new rate, twice over (held input may come out with it).
    const size_t need = (size_t(frames) * kneAudioRate / size_t(rate) + 64) * 2 * size_t(channels);
    // A block of 441 frames at 44100 Hz lasts 10 ms and needs kneAudioRate / 100 frames; 64 more
    // and the doubling leave slack. The vector only grows, so a steady format stops allocating.
    if (converted_.size() < need) converted_.resize(need);
    unsigned long made = 0;
    if (converter_->Convert(const_cast<void*>(data), converted_.data(), (unsigned long)(frames * channels * 2), 0,
                            (unsigned long)(converted_.size() * 2), &made) != 0) {
        audio_dropped_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    ring_.Write(converted_.data(), long(made), channels);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Two renderers make two wakes, and only the first may start the session. Open starts it without
// counting a wake, so the first renderer made normally finds it running and merely counts.
void neCaptureDevice::Wake() {
    std::lock_guard<std::mutex> g(control_);
    if (awake_++ == 0 && session_ && !session_->IsRunning()) session_->Start();
}

void neCaptureDevice::Sleep() {
    std::lock_guard<std::mutex> g(control_);
    // The test for > 0 keeps a surplus Sleep from driving the count negative, which would make a
    // later Wake skip the start.
    if (awake_ > 0 && --awake_ == 0 && session_) session_->Stop();
}

bool neCaptureDevice::IsRunning() {
    std::lock_guard<std::mutex> g(control_);
    return session_ && session_->IsRunning();
}

long neCaptureDevice::ChangeQuality(const yRecord& settings) {
    std::lock_guard<std::mutex> g(control_);
    const int32_t q = settings.AsInt32('caQU', quality_.load(std::memory_order_relaxed));
    quality_.store(q, std::memory_order_relaxed);
    yRecord s;
    s.SetInt32('caQU', q);
    const long err = session_ ? session_->SetQuality(index_, &s, 0) : -1;
    if (err != 0) yTraceNote("neCaptureDevice::ChangeQuality() - \"%s\" %ld\n", name_.CString(), err);
    return err;
}

// ---------------------------------------------------------------- renderers

neCaptureStreamRenderer::neCaptureStreamRenderer(uint32_t type_code, std::shared_ptr<neCaptureDevice> device)
    : neRenderer(type_code), device_(std::move(device)) {
    device_->Wake();
}

neCaptureStreamRenderer::~neCaptureStreamRenderer() { Sleep(); }

int64_t neCaptureStreamRenderer::Duration() { return kLiveDuration; }

void neCaptureStreamRenderer::Sleep() {
    // exchange makes repeated calls count once, so a renderer put to sleep and then destroyed does
    // not take two from the device.
    if (awake_.exchange(false)) device_->Sleep();
}

void neCaptureStreamRenderer::Wake() {
    if (!awake_.exchange(true)) device_->Wake();
}

long neCaptureStreamRenderer::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, kneXICapturePlugs)) {
        auto* plugs = new (std::nothrow) neCapturePlugs(device_);
        if (out) *out = plugs ? static_cast<neXICapturePlugs*>(plugs) : nullptr;
        if (!out && plugs) plugs->Release();
        return plugs ? 0 : -1;
    }
    return neRenderer::Concrete_QueryInterface(interface_name, out);
}

long neCaptureStreamRenderer::ChangeQuality(const yRecord& s) { return device_->ChangeQuality(s); }

long neCaptureStreamRenderer::ExportSettings(yRecord& out) {
    out.SetInt32('caQU', device_->Quality());
    return 0;
}

long neCaptureStreamRenderer::ImportSettings(const yRecord& in) {
    if (in.AsInt32('caQU', INT32_MIN) == INT32_MIN) return -1;
    return device_->ChangeQuality(in) == 0 ? 0 : -1;
}

neCaptureVideoRenderer::neCaptureVideoRenderer(std::shared_ptr<neCaptureDevice> device)
    : neCaptureStreamRenderer(kneRendererCaptureVideo, std::move(device)) {
    foMediaRecord f;
    // Used until the device can tell its size; the first picture of another size corrects it in
    // RenderToBuffer.
    int32_t w = 720, h = 480;
    if (device_->Session()->StreamFormat(device_->DeviceIndex(), &f, 0) == 0 && f.Width() > 0 && f.Height() > 0) {
        w = f.Width();
        h = f.Height();
    }
    neUtils::MakeVideoFormat(w, h, knePremultipliedARGB, format_);
}

neRenderer* neCaptureVideoRenderer::Duplicate() { return new neCaptureVideoRenderer(device_); }

long neCaptureVideoRenderer::GetFormat(foMediaRecord& out) {
    // RenderToBuffer may replace format_ when the picture size changes.
    Lock();
    out.Copy(format_, false, false);
    Unlock();
    return 0;
}

long neCaptureVideoRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings&) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (!b) return -1;
    caFrameBuffer* frame = device_->NewestFrame();
    if (!frame) {
        // Nothing captured yet: black, once.
        if (b->RendererID() == RendererID() && b->SampleNumber() == -1) return 0;
        void* p = nullptr;
        if (b->LockPixels(&p) != 0 || !p) return -1;
        for (int32_t y = 0; y < b->Height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + int64_t(y) * b->BytesPerRow());
            std::fill(row, row + b->Width(), 0xFF000000u);
        }
        b->SetStraightAlpha(false);
        b->SetRendererID(RendererID());
        b->SetSampleNumber(-1);
        return 0;
    }
    long result = 0;
    if (frame->Width() != b->Width() || frame->Height() != b->Height()) {
        // A new size (a quality change): the next pass sizes its buffer from it.
        int32_t w = 0, h = 0;
        VideoSize(&w, &h);
        if (w != frame->Width() || h != frame->Height()) {
            Lock();
            neUtils::MakeVideoFormat(frame->Width(), frame->Height(), knePremultipliedARGB, format_);
            Unlock();
        }
        // This buffer still has the old size, so nothing is drawn; GetFormat now reports the new
        // one. After a change from 720 by 480 to 1280 by 720 one pass fails and the next, with a
        // buffer of the new size, can draw.
        result = -1;
    } else if (b->RendererID() != RendererID() || b->SampleNumber() != frame->Sequence()) {
        // The frame is lent (its buffer is not written again while b shows it); a buffer with
        // other rows gets a copy.
        auto* memory = dynamic_cast<neCaptureFrameMemory*>(frame->Memory());
        void* p = nullptr;
        // Borrow refuses a frame whose row length differs from the buffer's. The number from
        // Sequence marks which picture b shows, so the same picture is not lent or copied twice.
        if (memory && b->Borrow(memory->Frame()) == 0) {
            b->SetRendererID(RendererID());
            b->SetSampleNumber(frame->Sequence());
        } else if (b->LockPixels(&p) != 0 || !p) {
            result = -1;
        } else {
            const size_t bytes = size_t(frame->Width()) * 4;
            for (int32_t y = 0; y < frame->Height(); ++y)
                std::memcpy(static_cast<uint8_t*>(p) + int64_t(y) * b->BytesPerRow(),
                            frame->Data() + int64_t(y) * frame->BytesPerRow(), bytes);
            b->SetStraightAlpha(false);
            // LockPixels dropped the mark, and captured alpha is 255 throughout.
            b->SetOpaque(true);
            b->SetRendererID(RendererID());
            b->SetSampleNumber(frame->Sequence());
        }
    }
    // Drops the reference from NewestFrame. A lent picture stays, as Borrow took its own on the
    // shared frame.
    frame->Release();
    return result;
}

neCaptureAudioRenderer::neCaptureAudioRenderer(std::shared_ptr<neCaptureDevice> device)
    : neCaptureStreamRenderer(kneRendererCaptureAudio, std::move(device)) {
    neAudioMixer::MakeFormat(format_);
    SetHasAudio(true);
}

neRenderer* neCaptureAudioRenderer::Duplicate() { return new neCaptureAudioRenderer(device_); }

long neCaptureAudioRenderer::RenderToBuffer(const neRenderPlug* plugs, long count, const neRenderSettings& s) {
    neBuffer* b = count > 0 && plugs ? plugs[0].buffer : nullptr;
    if (!b || b->Type() != kfoAudio) return -1;
    void* p = nullptr;
    if (b->LockPixels(&p) != 0 || !p || b->Capacity() < kneAudioBlockBytes) return -1;
    auto* out = static_cast<int16_t*>(p);
    constexpr int64_t block = kneAudioBlockFrames;
    const neCaptureAudioRing& ring = device_->Audio();
    const int64_t w = ring.WritePosition();
    // Start two blocks behind the capture; after an underrun wait (silent) until two blocks are
    // there again, so nothing is played twice; skip ahead when far behind.
    if (position_ < 0) position_ = std::max<int64_t>(0, w - kLatencyBlocks * block);
    // With two blocks of latency, a writer at block 15 and a reader at block 10 are five apart,
    // more than the four allowed, so reading jumps to block 13.
    if (w - position_ > (kLatencyBlocks + 2) * block) position_ = w - kLatencyBlocks * block;
    if (!primed_ && w - position_ >= kLatencyBlocks * block) primed_ = true;
    // Once primed, one whole block is enough to go on; the two-block wait applies at the start and
    // after a gap.
    const bool sound = primed_ && w - position_ >= block && ring.Read(position_, out, block);
    if (sound) {
        position_ += block;
        sound_.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Also wipes frames left by a Read that was overtaken. position_ does not move, so the
        // sound not yet played is kept for later.
        std::memset(out, 0, size_t(kneAudioBlockBytes));
        primed_ = false;
        silent_.fetch_add(1, std::memory_order_relaxed);
    }
    latency_.store(position_ >= 0 ? ring.WritePosition() - position_ : 0, std::memory_order_relaxed);
    b->SetSampleNumber(s.sample_number);
    b->SetDataSize(kneAudioBlockBytes);
    return 0;
}

// ---------------------------------------------------------------- mold

long neCaptureMold::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, neXIFactoryMold::XID()))
        return GetInterface(static_cast<neXIFactoryMold*>(this), out);
    if (CompareInterfaceName(interface_name, neXIOfferedAssets::XID()))
        return GetInterface(static_cast<neXIOfferedAssets*>(this), out);
    return xCUnknown::Concrete_QueryInterface(interface_name, out);
}

bool neCaptureMold::IsCaptureDescription(const yRecord& source) {
    const char* type = source.AsCString('type', nullptr);
    // A type, when present, decides alone: a record of type "color" with medt 2 is not a capture
    // source.
    if (type) return std::strcmp(type, "capture") == 0;
    const int32_t m = source.AsInt32('medt', 0);
    return m == kMediaVideo || m == kMediaAudio || m == kMediaBoth;
}

long neCaptureMold::CreateRenderer(const yRecord& source, std::vector<neRenderer*>* list, neBufferGroup*,
                                   const yRecord* factory_info, bool* taken, void*) {
    // -1 with taken untouched leaves the record to other makers. Once it is recognised taken is
    // set, even if the device then fails to open.
    if (!IsCaptureDescription(source)) return -1;
    if (taken) *taken = true;
    if (!list) return -22;
    std::shared_ptr<neCaptureDevice> device;
    const long err = neCaptureDevice::Open(source, factory_info, &device);
    if (err != 0) return err;
    const int32_t medt = source.AsInt32('medt', 0);
    // A camera with one sound stream and medt 4 gives a video and an audio renderer. Each holds
    // the shared device; if none is made, the device closes on return.
    for (long k = 0; k < device->StreamCount(); ++k) {
        if (k == 0 && device->HasVideo()) list->push_back(new neCaptureVideoRenderer(device));
        // A video-only asset (2) takes no sound; an audio asset (3) only the first sound stream.
        else if (medt != kMediaVideo && !(medt == kMediaAudio && k > 0)) list->push_back(new neCaptureAudioRenderer(device));
    }
    return 0;
}

long neCaptureMold::NextRendererType(yRecord& out) {
    if (next_ > 0) return -1;
    out.SetCString('name', "capture renderer");
    out.SetCString('type', "capture");
    ++next_;
    return 0;
}

// Builds the list aside and swaps it in under the lock, so readers do not wait while devices are
// enumerated and probed. Returns the number of devices, or -1 with the old list kept.
long neCaptureMold::RefreshDescriptions() {
    std::vector<std::unique_ptr<yRecord>> fresh;
    caDevIterator* it = caDevices::CreateDeviceIterator();
    if (!it) return -1;
    it->Enumerate();
    caDevIterator::ca_dev dev;
    while (it->Next(dev)) {
        auto r = std::make_unique<yRecord>("asset");
        yString unique;
        dev.get_unique_id(unique);
        int32_t medt = dev.kind == 1 ? kMediaAudio : kMediaVideo;
        if (dev.kind == 0) {
            // A camera with interleaved sound gives two streams: ask a session (not started).
            caSession* s = nullptr;
            if (caDevices::CreateSession(&s, nullptr) == 0 && s) {
                auto* client = new caDirect3DClient(&g_render_device);
                yRecord settings;
                settings.SetCString("format", "video");
                settings.SetCString("guid", dev.path.CString());
                long index = 0;
                // The session is only initialised to count its streams, then released before the
                // client it was given.
                if (s->Initialize(&settings, dev.name.CString(), client, &index) == 0 && s->StreamCount(index) > 1)
                    medt = kMediaBoth;
                s->Release();
                client->Concrete_Release();
            }
        }
        r->SetCString('type', "capture");
        r->SetInt32('medt', medt);
        r->SetCString('name', dev.name.CString());
        r->SetCString('url.', unique.CString());
        r->SetCString('runi', unique.CString());
        // Open hands this path to the session to find the same device again; 'runi' and 'url.'
        // carry the unique ID instead.
        r->SetCString("guid", dev.path.CString());
        r->SetCString("format", dev.kind == 1 ? "audio" : "video");
        fresh.push_back(std::move(r));
    }
    it->Release();
    std::lock_guard<std::mutex> g(lock_);
    offered_ = std::move(fresh);
    listed_ = true;
    return long(offered_.size());
}

long neCaptureMold::OfferedDescriptions(yRecord& out) {
    bool listed;
    {
        std::lock_guard<std::mutex> g(lock_);
        listed = listed_;
    }
    // Called without the lock, because RefreshDescriptions takes the same one and a std::mutex
    // cannot be locked twice by one thread.
    if (!listed) RefreshDescriptions();
    std::lock_guard<std::mutex> g(lock_);
    long n = 0;
    for (const auto& d : offered_) {
        auto* c = new yRecord();
        c->Copy(*d, true, false);
        if (out.AddChild(c) < 0) {
            delete c;
            continue;
        }
        ++n;
    }
    return n;
}

neCaptureMold* neMakeCaptureMold() { return new neCaptureMold(); }
