/*
 * Plays 16-bit stereo blocks through ALSA, or swallows them when no sound device can be had. An
 * output device scales its block by its volume, updates its level readings and pushes a copy into
 * its own ring without taking the card's lock. The card's thread sleeps on a push counter, takes
 * at most one block from each attached ring, sums and clips them, resamples slightly to follow the
 * card's clock and writes the result to the backend. The lock guards the device table and the
 * backend, and the thread holds it through the write. A card must outlive its attached devices.
 */
#include "neAudioDevice.h"

#include <alsa/asoundlib.h>

#include <errno.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yTrace.h"

// One device's blocks on their way to the card writer: single producer (the device's ticker),
// single consumer (the writer thread).
struct neAudioRing {
    // Head and tail count up freely and a slot is the count modulo 8. Because 8 divides 2^32,
    // slots and head minus tail stay right when a counter wraps, so keep this a power of two.
    static constexpr uint32_t kBlocks = 8;
    std::vector<int16_t> data = std::vector<int16_t>(size_t(kBlocks) * kneAudioBlockFrames * 2);
    std::atomic<uint32_t> head{0}, tail{0};   // written, read (counts of blocks)

    bool push(const int16_t* block) {
        const uint32_t h = head.load(std::memory_order_relaxed);
        // Head 10 and tail 2 mean eight blocks are waiting, so the new one is refused and nothing
        // queued is overwritten. The acquire pairs with the release in pop: a slot is reused only
        // after the reader has left it.
        if (h - tail.load(std::memory_order_acquire) >= kBlocks) return false;
        std::memcpy(&data[size_t(h % kBlocks) * kneAudioBlockFrames * 2], block, kneAudioBlockBytes);
        head.store(h + 1, std::memory_order_release);
        return true;
    }
    // Returns the oldest block in place, or null when empty. The pointer is good until pop, which
    // lets the producer write over that slot.
    const int16_t* front() const {
        const uint32_t t = tail.load(std::memory_order_relaxed);
        if (head.load(std::memory_order_acquire) == t) return nullptr;
        return &data[size_t(t % kBlocks) * kneAudioBlockFrames * 2];
    }
    // Call only after front has returned a block; on an empty ring tail would pass head and fill
    // would wrap to a huge number.
    void pop() { tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    uint32_t fill() const { return head.load(std::memory_order_acquire) - tail.load(std::memory_order_acquire); }
};

namespace {

// Owns the PCM handle and closes it on destruction. Writes block while the card's buffer is full,
// which is what paces the card's thread.
class AlsaBackend : public neAudioBackend {
public:
    AlsaBackend(snd_pcm_t* pcm, std::string name) : pcm_(pcm), name_("alsa:" + name) {}
    ~AlsaBackend() override { snd_pcm_close(pcm_); }
    const char* Name() const override { return name_.c_str(); }
    long Write(const int16_t* frames, long count) override {
        long done = 0;
        while (done < count) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames + done * 2, snd_pcm_uframes_t(count - done));
            if (n < 0) return long(n);
            done += n;
        }
        return done;
    }
    long Recover(long error) override {
        // These are the errors snd_pcm_recover handles: underrun, suspend and interrupted call.
        // Any other comes back unchanged, and the card's thread takes a nonzero result as a failed
        // recovery.
        if (error != -EPIPE && error != -ESTRPIPE && error != -EINTR) return error;
        return snd_pcm_recover(pcm_, int(error), 1) < 0 ? -ENODEV : 0;
    }

private:
    snd_pcm_t* pcm_;
    std::string name_;
};

// Accepts a block at once. Being unpaced, it gets no drift correction, and the thread is held back
// only by its wait for the next push.
class NullBackend : public neAudioBackend {
public:
    const char* Name() const override { return "null"; }
    long Write(const int16_t*, long count) override { return count; }
    long Recover(long) override { return 0; }
    bool IsPaced() const override { return false; }
};

std::mutex g_maker_lock;
neAudioCard::BackendMaker g_maker;

}  // namespace

namespace {

// ALSA prints its own errors on stderr, several lines for one missing card; they go to the trace.
void alsa_error_to_trace(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    yTrace::Default()->TraceNote("ALSA %s:%d (%s) %s%s%s\n", file ? file : "", line, function ? function : "", text,
                                 err ? ": " : "", err ? snd_strerror(err) : "");
}

std::once_flag g_alsa_errors_routed;
std::once_flag g_no_device_told;

}  // namespace

void neRouteAlsaErrorsToTrace() {
    std::call_once(g_alsa_errors_routed, [] { snd_lib_error_set_handler(alsa_error_to_trace); });
}

std::unique_ptr<neAudioBackend> neOpenAlsaBackend(const char* pcm_name, std::string* error) {
    neRouteAlsaErrorsToTrace();
    snd_pcm_t* pcm = nullptr;
    const char* name = pcm_name && *pcm_name ? pcm_name : "default";
    int r = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    // Soft resampling is allowed and the requested latency is 100000 microseconds, a tenth of a
    // second. Mode 0 in the open above keeps writes blocking.
    if (r >= 0) r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kneAudioChannels,
                                       kneAudioRate, 1, 100000);
    if (r < 0) {
        if (error) *error = snd_strerror(r);
        // When only the parameters failed, the handle is open and no backend owns it yet.
        if (pcm) snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaBackend>(pcm, name);
}

std::unique_ptr<neAudioBackend> neMakeNullBackend() { return std::make_unique<NullBackend>(); }

// ---------------------------------------------------------------------------------------------

void neAudioCard::SetBackendMaker(BackendMaker maker) {
    std::lock_guard<std::mutex> g(g_maker_lock);
    // Each card reads this once, while being constructed, so a change leaves existing cards alone.
    // An empty maker brings back ALSA.
    g_maker = std::move(maker);
}

const char* neAudioCard::DefaultPCMName() {
    const char* e = std::getenv("CORVANE_AUDIO_DEVICE");
    return e && *e ? e : "default";
}

// A null name takes the environment's choice. The name "none" asks for silence: it skips the
// maker, ALSA and the warnings.
neAudioCard::neAudioCard(const char* pcm_name) : pcm_(pcm_name ? pcm_name : DefaultPCMName()) {
    BackendMaker maker;
    {
        std::lock_guard<std::mutex> g(g_maker_lock);
        // Copied so that the maker runs without the lock and may itself call SetBackendMaker.
        maker = g_maker;
    }
    std::string error;
    if (pcm_ == "none") backend_ = nullptr;
    else if (maker) backend_ = maker(pcm_.c_str());
    else backend_ = neOpenAlsaBackend(pcm_.c_str(), &error);
    if (!backend_) {
        if (pcm_ != "none") {
            const char* why = error.empty() ? "refused" : error.c_str();
            yTrace::Default()->TraceNote("neAudioCard -- cannot open \"%s\" (%s): null audio\n", pcm_.c_str(), why);
            // Told once a process, in one line; the trace keeps ALSA's own account.
            std::call_once(g_no_device_told, [&] {
                std::fprintf(stderr, "%s: no sound device (\"%s\": %s): output audio is off\n",
                             program_invocation_short_name, pcm_.c_str(), why);
            });
        }
        backend_ = neMakeNullBackend();
    }
    // Started last, because run uses backend_ without checking it.
    thread_ = std::thread([this] { run(); });
}

neAudioCard::~neAudioCard() {
    stop_.store(true);
    pushed_.fetch_add(1);
    pushed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Each counter is loaded on its own, so the set is not a snapshot of one instant while the thread
// runs.
neAudioCard::Counters neAudioCard::GetCounters() const {
    Counters c;
    c.blocks = blocks_.load();
    c.frames = frames_.load();
    c.underruns = underruns_.load();
    c.overruns = overruns_.load();
    c.recoveries = recoveries_.load();
    c.fallbacks = fallbacks_.load();
    return c;
}

// Returns a copy made under the lock, because fall_back can destroy the backend that owns the
// text.
std::string neAudioCard::BackendName() const {
    std::lock_guard<std::mutex> g(lock_);
    return backend_->Name();
}

bool neAudioCard::IsNull() const {
    std::lock_guard<std::mutex> g(lock_);
    return !backend_->IsPaced() && std::strcmp(backend_->Name(), "null") == 0;
}

// A device already in the table takes no second slot. With no slot free, attached_ is not set, and
// finish_block pushes only when it is.
void neAudioCard::Attach(neAudioOutputDevice* device) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto*& d : devices_)
        if (d == device) return;
    for (auto*& d : devices_)
        if (!d) {
            d = device;
            device->attached_.store(true);
            return;
        }
}

// The thread holds the same lock while it works on a block, so this may wait for a write. Once it
// returns, the thread no longer touches the device or its ring.
void neAudioCard::Detach(neAudioOutputDevice* device) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto*& d : devices_)
        if (d == device) {
            d = nullptr;
            device->attached_.store(false);
        }
}

bool neAudioCard::Push(neAudioOutputDevice* device, const int16_t* block) {
    if (!device->ring_->push(block)) {
        // A full ring loses the new block; the producer is not made to wait.
        overruns_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Bumped after the block is in the ring, so the thread it wakes finds the block there.
    pushed_.fetch_add(1, std::memory_order_release);
    pushed_.notify_one();
    return true;
}

// The caller holds lock_. The name is traced before the swap because it belongs to the backend
// about to be destroyed.
void neAudioCard::fall_back(long error) {
    yTrace::Default()->TraceNote("neAudioCard -- %s went away (%s): null audio\n", backend_->Name(),
                                 snd_strerror(int(error)));
    backend_ = neMakeNullBackend();
    fallbacks_.fetch_add(1);
}

void neAudioCard::run() {
    std::vector<int32_t> sum(size_t(kneAudioBlockFrames) * 2);
    // Resampling can yield more frames than it takes: at the lowest ratio, 0.998, 1000 frames
    // become about 1002. The 64 spare frames hold the excess.
    std::vector<int16_t> out(size_t(kneAudioBlockFrames + 64) * 2);
    int16_t last[2] = {0, 0};   // the frame before the block, for interpolation across blocks
    double phase = 0.0;         // position of the next output frame, in input frames from last
    constexpr uint32_t kTargetFill = 2;
    for (;;) {
        // The count first, then the stop flag: a stop that lands after this load has moved the
        // count, so the wait below returns at once; checked in the other order, the thread could
        // miss the stop and wait on the count the stop left behind, for good.
        const uint32_t seen = pushed_.load(std::memory_order_acquire);
        if (stop_.load()) break;
        std::unique_lock<std::mutex> g(lock_);
        bool any = false;
        uint32_t fill = 0;
        std::fill(sum.begin(), sum.end(), 0);
        for (neAudioOutputDevice* d : devices_) {
            if (!d) continue;
            const int16_t* b = d->ring_->front();
            if (!b) continue;
            // Read before pop, so it includes the block being taken. The fullest ring steers the
            // ratio.
            fill = std::max(fill, d->ring_->fill());
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += b[i];
            d->ring_->pop();
            any = true;
        }
        if (!any) {
            // Released before sleeping, or Attach and Detach would hang while nothing plays.
            g.unlock();
            pushed_.wait(seen, std::memory_order_acquire);
            continue;
        }
        // A tiny ratio steered by the fill absorbs drift between the master clock and the card.
        double ratio = 1.0;
        // Fill 2 gives ratio 1. Fill 4 gives 1.001, which makes fewer output frames per block and
        // so drains the ring; at fill 8 the step of 0.003 is held to 0.002.
        if (backend_->IsPaced())
            ratio = 1.0 + std::clamp((double(fill) - kTargetFill) * 0.0005, -0.002, 0.002);
        ratio_.store(ratio, std::memory_order_relaxed);
        long n = 0;
        auto in = [&](long i, int c) -> int32_t { return i < 0 ? last[c] : std::clamp(sum[size_t(i) * 2 + c], -32768, 32767); };
        if (ratio == 1.0 && phase == 0.0) {
            for (size_t i = 0; i < sum.size(); ++i) out[i] = int16_t(std::clamp(sum[i], -32768, 32767));
            n = kneAudioBlockFrames;
        } else {
            // Linear interpolation; position p in [0, frames) counts from the carried frame (-1).
            while (phase < double(kneAudioBlockFrames) && n < kneAudioBlockFrames + 64) {
                // Phase 2.25 gives i = 1 and f = 0.25: three quarters of frame 1 plus one quarter
                // of frame 2. A phase below 1 starts from the carried frame.
                const long i = long(std::floor(phase)) - 1;
                const double f = phase - std::floor(phase);
                for (int c = 0; c < 2; ++c)
                    out[size_t(n) * 2 + c] = int16_t(std::lrint(in(i, c) * (1.0 - f) + in(i + 1, c) * f));
                ++n;
                phase += ratio;
            }
            // The remainder carries over, so output frames keep their spacing across the block
            // boundary.
            phase -= double(kneAudioBlockFrames);
        }
        last[0] = int16_t(in(kneAudioBlockFrames - 1, 0));
        last[1] = int16_t(in(kneAudioBlockFrames - 1, 1));
        long w = backend_->Write(out.data(), n);
        if (w < 0) {
            if (w == -EPIPE) underruns_.fetch_add(1);
            // A recovered backend is offered the same block once more. If the error cannot be
            // recovered from, the null backend takes over and later blocks still drain.
            if (backend_->Recover(w) == 0) {
                recoveries_.fetch_add(1);
                w = backend_->Write(out.data(), n);
            }
            if (w < 0 && backend_->Recover(w) != 0) fall_back(w);
        }
        blocks_.fetch_add(1, std::memory_order_relaxed);
        frames_.fetch_add(n, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------------------------

neAudioOutputDevice::neAudioOutputDevice(neAudioCard* card) : card_(card), ring_(std::make_unique<neAudioRing>()) {
    foMediaRecord f;
    neAudioMixer::MakeFormat(f);
    block_.SetFormat(f);
    Copy(block_, false, false);
    // Attached last: from here on the card's thread may read ring_.
    if (card_) card_->Attach(this);
}

neAudioOutputDevice::~neAudioOutputDevice() {
    if (card_) card_->Detach(this);
}

long neAudioOutputDevice::Concrete_QueryInterface(const char* name, void** out) {
    if (xCUnknown::CompareInterfaceName(name, kneXIVolume)) return GetInterface(static_cast<neXIVolume*>(this), out);
    if (xCUnknown::CompareInterfaceName(name, kneXIAudioLevels))
        return GetInterface(static_cast<neXIAudioLevels*>(this), out);
    // Naming one base gives the same pointer for each such query, whichever interface the caller
    // started from.
    if (xCUnknown::CompareInterfaceName(name, "xIUnknown"))
        return GetInterface(static_cast<neOutputDevice*>(this), out);
    return xCUnknown::Concrete_QueryInterface(name, out);
}

long neAudioOutputDevice::SetFormat(const foMediaRecord& format) {
    return neAudioMixer::IsBlockFormat(format) ? 0 : -22;
}

// There is one block per device, lent out again and again; Present accepts no other buffer.
neBuffer* neAudioOutputDevice::BorrowFrame() { return detached_ ? nullptr : &block_; }

void neAudioOutputDevice::Detach() {
    neOutputDevice::Detach();
    if (card_) card_->Detach(this);
}

long neAudioOutputDevice::SetVolume(float volume) {
    volume_.store(neAudioMixer::ClampVolume(volume, 1.0f), std::memory_order_relaxed);
    return 0;
}

long neAudioOutputDevice::SetMute(bool mute) {
    mute_.store(mute, std::memory_order_relaxed);
    return 0;
}

long neAudioOutputDevice::Levels(float* left_db, float* right_db, long) {
    if (left_db) *left_db = level_l_.load(std::memory_order_relaxed);
    if (right_db) *right_db = level_r_.load(std::memory_order_relaxed);
    return 0;
}

long neAudioOutputDevice::SourceLevels(int32_t source_id, float* left_db, float* right_db) {
    const int64_t now = presented_.load(std::memory_order_acquire);
    for (const SourceLevel& s : sources_) {
        // Id 0 marks a free slot, so it is never looked up as a source.
        if (s.id.load(std::memory_order_acquire) != source_id || source_id == 0) continue;
        // A level holds only for the block last presented. A source last set for block 41 reads as
        // the floor once 42 is out, while an unknown source returns -1.
        const bool current = s.block.load(std::memory_order_acquire) == now;
        if (left_db) *left_db = current ? s.left.load(std::memory_order_relaxed) : float(kneLevelFloorDB);
        if (right_db) *right_db = current ? s.right.load(std::memory_order_relaxed) : float(kneLevelFloorDB);
        return 0;
    }
    return -1;
}

void neAudioOutputDevice::SetSourceLevel(int32_t source_id, float peak_left, float peak_right) {
    if (source_id == 0) return;
    // The block being made is the next one presented.
    const int64_t block = presented_.load(std::memory_order_relaxed) + 1;
    SourceLevel* slot = nullptr;
    // The search goes on past a free slot, since the source may already own a later one. If no
    // slot is free or stale, the level is dropped.
    for (SourceLevel& s : sources_) {
        const int32_t id = s.id.load(std::memory_order_relaxed);
        if (id == source_id) {
            slot = &s;
            break;
        }
        if (!slot && (id == 0 || s.block.load(std::memory_order_relaxed) < block - 300)) slot = &s;   // free or unheard for 10 s
    }
    if (!slot) return;
    slot->left.store(neAudioMixer::PeakToDB(peak_left), std::memory_order_relaxed);
    slot->right.store(neAudioMixer::PeakToDB(peak_right), std::memory_order_relaxed);
    slot->block.store(block, std::memory_order_release);
    // Stored last with release, so a reader that finds a new id also sees the levels and block
    // number stored before it.
    slot->id.store(source_id, std::memory_order_release);
}

long neAudioOutputDevice::Present(neBuffer* frame) {
    if (frame != &block_) return -22;
    if (detached_) return 0;
    // The block holds finished samples: the device volume ramps over them in place.
    const float target = mute_.load(std::memory_order_relaxed) ? 0.0f : volume_.load(std::memory_order_relaxed);
    if (last_gain_ < 0) last_gain_ = target;   // the first block starts at its gain
    int16_t* s = reinterpret_cast<int16_t*>(block_.MutablePixels());
    // Frame i gets step i + 1, so the last frame lands exactly on the target and the next block
    // continues without a jump. SetVolume caps the volume at 1, so the scaled samples still fit 16
    // bits.
    const float d = (target - last_gain_) / float(kneAudioBlockFrames);
    float pl = 0, pr = 0;
    for (int32_t i = 0; i < kneAudioBlockFrames; ++i) {
        const float g = last_gain_ + d * float(i + 1);
        s[2 * i] = int16_t(std::lrint(float(s[2 * i]) * g));
        s[2 * i + 1] = int16_t(std::lrint(float(s[2 * i + 1]) * g));
        pl = std::max(pl, std::fabs(float(s[2 * i])));
        pr = std::max(pr, std::fabs(float(s[2 * i + 1])));
    }
    last_gain_ = target;
    level_l_.store(neAudioMixer::PeakToDB(pl / 32768.0f), std::memory_order_relaxed);
    level_r_.store(neAudioMixer::PeakToDB(pr / 32768.0f), std::memory_order_relaxed);
    return finish_block();
}

long neAudioOutputDevice::PresentMix(const neAudioMixer& mix, bool feed) {
    if (detached_ || mix.Frames() != kneAudioBlockFrames) return detached_ ? 0 : -22;
    const float target = mute_.load(std::memory_order_relaxed) ? 0.0f : volume_.load(std::memory_order_relaxed);
    if (last_gain_ < 0) last_gain_ = target;
    float pl = 0, pr = 0;
    // Volume is applied to the float sum before clipping, so a low volume can bring a loud mix
    // back into range.
    mix.Finish(reinterpret_cast<int16_t*>(block_.MutablePixels()), last_gain_, target, &pl, &pr);
    last_gain_ = target;
    level_l_.store(neAudioMixer::PeakToDB(pl), std::memory_order_relaxed);
    level_r_.store(neAudioMixer::PeakToDB(pr), std::memory_order_relaxed);
    block_.SetDataSize(kneAudioBlockBytes);
    if (feed) FeedConsumers(block_);
    return finish_block();
}

// The block number advances even when no card takes the block, because source levels are matched
// against it. A full ring is no error here; the block is just not counted in queued_.
long neAudioOutputDevice::finish_block() {
    presented_.fetch_add(1, std::memory_order_release);
    // Suspended: mixed and recorded, only the card hears nothing.
    if (card_ && !suspended_ && attached_.load(std::memory_order_relaxed) &&
        card_->Push(this, reinterpret_cast<const int16_t*>(block_.Pixels())))
        queued_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// ---------------------------------------------------------------------------------------------

neAudioDeviceBuffer::neAudioDeviceBuffer(neAudioOutputDevice* device) : device_(device) {}

neAudioDeviceBuffer::~neAudioDeviceBuffer() {
    if (device_) {
        // Release need not destroy the device if others hold it, so Detach takes it off the card
        // at once.
        device_->Detach();
        device_->Release();
    }
}

neAudioBufferGroup::neAudioBufferGroup(const char* pcm_name) : neBufferGroup(kAudio), card_(pcm_name) {}

long neAudioBufferGroup::MakeAudioOutputDevice(neAudioOutputDevice** out) {
    if (!out) return -22;
    *out = new neAudioOutputDevice(&card_);
    return 0;
}

long neAudioBufferGroup::NewBuffer(const foMediaRecord& format, neBuffer** out) {
    if (!out) return -22;
    *out = nullptr;
    if (format.Type() != kfoAudio) return neBufferGroup::NewBuffer(format, out);
    neAudioOutputDevice* d = nullptr;
    MakeAudioOutputDevice(&d);
    auto* b = new neAudioDeviceBuffer(d);
    // The caller's format only selects audio; the buffer gets the mixer's fixed format.
    foMediaRecord f;
    neAudioMixer::MakeFormat(f);
    if (b->SetFormat(f) != 0) {
        // Deleting the buffer also detaches and releases the device.
        delete b;
        return -22;
    }
    *out = b;
    return 0;
}
