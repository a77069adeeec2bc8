// Audio output: the interfaces windows ask for, the back-ends that reach a sound card, the card
// writer that sums a group's devices, and the audio output device a render session mixes into.
//
// Path of one block (1600 frames, 48 kHz stereo 16-bit):
//   audio ticker -> neRenderSession (mixes its sources, float) -> neAudioOutputDevice::PresentMix
//   (device volume, levels, consumer tap, then a lock-free ring unless suspended)
//   -> the group's card writer thread (sums every device ring of the group, steers a tiny
//   resampling ratio by the ring fill, writes to the back-end).
//
// Back-ends: ALSA (PCM name from CORVANE_AUDIO_DEVICE, else "default") and null (counts blocks).
// A card that cannot open, or vanishes while playing, is replaced by the null back-end with a
// trace line: recordings keep their sound. Underruns (and ALSA's suspend) are recovered and
// counted; blocks that find a device's ring full are counted as overruns.
//
// Threads: PresentMix / Present come from one ticker thread per device and use only atomics and
// the ring. The card writer thread is the ring's only reader. Registering devices and changing
// the back-end take the card's lock, which the tick path never takes. Volume, mute, levels and
// counters may be read and written from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "neAudioMixer.h"
#include "neBuffer.h"
#include "neNerva.h"
#include "neOutputDevice.h"

// "neXIVolume": the program's volume and mute, and levels by source id (level providers).
// Slots after the common ones: 4 SetVolume, 5 Volume, 6 SetMute, 7 SourceLevels, 8 IsMuted.
class neXIVolume : public xIUnknown {
public:
    static const char* XID() { return kneXIVolume; }
    // 0.0 .. 1.0 (clamped; NaN is 0).
    virtual long SetVolume(float volume) = 0;
    virtual float Volume() = 0;
    // Mute silences the device: the card and the recording.
    virtual long SetMute(bool mute) = 0;
    // Peak dBFS of the source's last block after its gain (-144 when it made no sound). 0, or -1
    // for a source the device has not heard.
    virtual long SourceLevels(int32_t source_id, float* left_db, float* right_db) = 0;
    virtual bool IsMuted() = 0;
};

// "neXIAudioLevels": the device's own levels (after its volume). Slot 4.
class neXIAudioLevels : public xIUnknown {
public:
    static const char* XID() { return kneXIAudioLevels; }
    // Peak dBFS of the last block, per channel; flags unused (callers pass 2). 0.
    virtual long Levels(float* left_db, float* right_db, long flags) = 0;
};

// Where a card writer's blocks go. Errors are negative errno values: -EPIPE underrun,
// -ESTRPIPE suspended, -ENODEV (or any other) the card is gone.
class neAudioBackend {
public:
    virtual ~neAudioBackend() = default;
    virtual const char* Name() const = 0;
    // Writes count interleaved stereo frames; frames written (may block to the card's pace), or
    // a negative error.
    virtual long Write(const int16_t* frames, long count) = 0;
    // After an error from Write: 0 when the card plays again, else negative.
    virtual long Recover(long error) = 0;
    // Whether writes are paced by a real clock (then the writer steers its ratio).
    virtual bool IsPaced() const { return true; }
};

// ALSA's error lines go to the trace instead of stderr (process-wide, installed once; the first
// ALSA open installs it).
void neRouteAlsaErrorsToTrace();
// The ALSA back-end on a PCM name; null (and a message in error when given) when it cannot open.
std::unique_ptr<neAudioBackend> neOpenAlsaBackend(const char* pcm_name, std::string* error = nullptr);
// The null back-end: takes every block at once and counts it.
std::unique_ptr<neAudioBackend> neMakeNullBackend();

class neAudioOutputDevice;

// The card writer of an audio buffer group: one thread, one back-end, the sum of the group's
// devices (program, shot editor).
class neAudioCard {
public:
    // Test seam: makes the back-end for a PCM name (null: the ALSA back-end). The maker may
    // return null to have the null back-end used.
    using BackendMaker = std::function<std::unique_ptr<neAudioBackend>(const char* pcm_name)>;
    static void SetBackendMaker(BackendMaker maker);
    // The PCM of the environment: CORVANE_AUDIO_DEVICE, else "default".
    static const char* DefaultPCMName();

    explicit neAudioCard(const char* pcm_name);
    ~neAudioCard();
    neAudioCard(const neAudioCard&) = delete;
    neAudioCard& operator=(const neAudioCard&) = delete;

    struct Counters {
        int64_t blocks = 0;        // blocks summed and written
        int64_t frames = 0;        // frames handed to the back-end
        int64_t underruns = 0;
        int64_t overruns = 0;      // device blocks that found their ring full
        int64_t recoveries = 0;
        int64_t fallbacks = 0;     // times the card was replaced by the null back-end
    };
    Counters GetCounters() const;
    // The back-end's name now ("alsa:<pcm>" or "null").
    std::string BackendName() const;
    bool IsNull() const;
    // The last resampling ratio (input frames per output frame), 1 on the null back-end.
    double Ratio() const { return ratio_.load(std::memory_order_relaxed); }

    // Devices join and leave (not from the tick path).
    void Attach(neAudioOutputDevice* device);
    void Detach(neAudioOutputDevice* device);
    // From a device's ticker: one block into the device's ring. False (counted) when full.
    bool Push(neAudioOutputDevice* device, const int16_t* block);

private:
    struct Ring;
    void run();
    void fall_back(long error);

    static constexpr int kMaxDevices = 8;
    mutable std::mutex lock_;
    std::unique_ptr<neAudioBackend> backend_;
    std::string pcm_;
    neAudioOutputDevice* devices_[kMaxDevices] = {};
    std::atomic<uint32_t> pushed_{0};
    std::atomic<bool> stop_{false};
    std::atomic<double> ratio_{1.0};
    std::atomic<int64_t> blocks_{0}, frames_{0}, underruns_{0}, overruns_{0}, recoveries_{0}, fallbacks_{0};
    std::thread thread_;
};

// An audio output device: a render session mixes into it once a tick.
class neAudioOutputDevice : public neOutputDevice, public neXIVolume, public neXIAudioLevels {
public:
    // Over a card (null: the device only mixes and feeds consumers, like a suspended one).
    explicit neAudioOutputDevice(neAudioCard* card);
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    // The device's block (1600 frames); null after Detach.
    neBuffer* BorrowFrame() override;
    // A block written straight into BorrowFrame's buffer: the volume is applied in place, then as
    // PresentMix.
    long Present(neBuffer* frame) override;
    // The session's mix: written with the device volume, levels taken, handed to the consumers
    // when feed is set (a 0x200 pass), and queued for the card unless suspended or detached.
    long PresentMix(const neAudioMixer& mix, bool feed);
    // Only the block format (48 kHz stereo 16-bit). 0, or -22.
    long SetFormat(const foMediaRecord& format) override;
    void Detach() override;

    // neXIVolume
    long SetVolume(float volume) override;
    float Volume() override { return volume_.load(std::memory_order_relaxed); }
    long SetMute(bool mute) override;
    long SourceLevels(int32_t source_id, float* left_db, float* right_db) override;
    bool IsMuted() override { return mute_.load(std::memory_order_relaxed); }
    // neXIAudioLevels
    long Levels(float* left_db, float* right_db, long flags) override;

    // The session's per-source levels of the block about to be presented (linear peaks after
    // gain); sources not set for a block read -144 once it is presented.
    void SetSourceLevel(int32_t source_id, float peak_left, float peak_right);

    // Blocks presented (mixed), and blocks queued for the card.
    int64_t PresentedCount() const { return presented_.load(std::memory_order_relaxed); }
    int64_t QueuedCount() const { return queued_.load(std::memory_order_relaxed); }
    // The last block presented (after volume); for tests.
    const neBuffer& LastBlock() const { return block_; }

protected:
    ~neAudioOutputDevice() override;

private:
    friend class neAudioCard;
    long finish_block();

    neAudioCard* card_;
    neBuffer block_;
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> mute_{false};
    float last_gain_ = -1.0f;   // gain of the last block (ramp start); -1 before the first
    std::atomic<float> level_l_{float(kneLevelFloorDB)}, level_r_{float(kneLevelFloorDB)};
    struct SourceLevel {
        std::atomic<int32_t> id{0};
        std::atomic<float> left{float(kneLevelFloorDB)}, right{float(kneLevelFloorDB)};
        std::atomic<int64_t> block{-1};
    };
    static constexpr int kMaxSources = 64;
    SourceLevel sources_[kMaxSources];
    std::atomic<int64_t> presented_{0}, queued_{0};
    std::atomic<bool> attached_{false};
    std::unique_ptr<struct neAudioRing> ring_;
};

// A buffer handed out by an audio group: one block, and the audio output device that stands
// behind it (the shot editor's audio ticker renders into that device).
class neAudioDeviceBuffer : public neBuffer {
public:
    explicit neAudioDeviceBuffer(neAudioOutputDevice* device);   // takes one reference
    ~neAudioDeviceBuffer() override;
    neOutputDevice* OutputDevice() override { return device_; }

private:
    neAudioOutputDevice* device_;
};

// The audio buffer group: its card, and the devices it makes.
class neAudioBufferGroup : public neBufferGroup {
public:
    // pcm_name null: neAudioCard::DefaultPCMName().
    explicit neAudioBufferGroup(const char* pcm_name = nullptr);
    neAudioCard& Card() { return card_; }
    // New buffers of an audio description are neAudioDeviceBuffers (one block, a device each).
    long NewBuffer(const foMediaRecord& format, neBuffer** out) override;
    // A device of the group (one reference): mixed into the group's card.
    long MakeAudioOutputDevice(neAudioOutputDevice** out);

protected:
    ~neAudioBufferGroup() override = default;

private:
    neAudioCard card_;
};
