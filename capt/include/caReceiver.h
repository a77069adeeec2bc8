// The sample receiver: every stream the engine takes as samples (audio of any device, a camera's
// interleaved audio, the video of a DV device delivered without the presenter) ends in one input
// pin of a caReceiverFilter, which hands each sample to the engine's caTickAction.
//
// Threads: Receive runs on the source's capture thread; SetTickAction and SetPassSamples on the
// session's thread (both atomics). The filter lock guards the pin list and the stored media type:
// Receive takes it only when a sample brings a new format.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "caMediaType.h"
#include "foMediaRecord.h"

class caTickAction {
public:
    virtual ~caTickAction();
    // One sample: kind 1 video, 2 audio; arrival in microseconds of yTime::MicroNow; frames 1 for
    // video, audio frames for audio; timescale 1,000,000; flags 4 when audio continues the
    // previous sample without a gap. Non-zero refuses the sample.
    virtual long Tick(long kind, int64_t arrival, const void* data, long length, long frames, long timescale,
                      double media_time, long flags, const foMediaRecord& record) = 0;
};

class caReceiverFilter;

class caReceiverPin {
public:
    explicit caReceiverPin(caReceiverFilter* filter);
    caReceiverPin(const caReceiverPin&) = delete;
    caReceiverPin& operator=(const caReceiverPin&) = delete;

    const char* Name() const { return "Input"; }

    // 0 accepted, 1 refused (another major type or subtype than the preferred one), -22 null.
    long CheckMediaType(const caMediaType* type) const;
    // Position 0: a copy of the preferred type (0); -22 without one or for a negative position;
    // 1 (no more items) beyond.
    long GetMediaType(long position, caMediaType* out) const;
    // Connects with a type the check accepts: it becomes the connection type. -1 refused, -22 null,
    // -1 (traced) for audio with 0 channels or under 8 bits.
    long Connect(const caMediaType* type);
    void Disconnect();
    bool IsConnected() const;
    caMediaType ConnectionType() const;

    // Hands a sample on (see the README for the rules); 0, or -1 when the filter is stopped, the
    // format is unusable or the tick action refused it. Allocates nothing unless the format
    // changes.
    long Receive(const caSample& sample);

    void SetPreferredType(const caMediaType* type);
    void SetTickAction(caTickAction* action) { tick_.store(action, std::memory_order_release); }
    caTickAction* TickAction() const { return tick_.load(std::memory_order_acquire); }
    void SetPassSamples(bool pass) { pass_.store(pass, std::memory_order_release); }
    bool PassSamples() const { return pass_.load(std::memory_order_acquire); }
    // A copy of the stream's record (under the filter lock).
    foMediaRecord StreamRecord() const;
    // The start and stop time of the last sample handed on.
    int64_t LastStart() const { return last_start_; }
    int64_t LastStop() const { return last_stop_; }

private:
    static bool usable(const caMediaType& type);
    void store_type(const caMediaType& type);   // filter lock held

    caReceiverFilter* filter_;
    std::atomic<caTickAction*> tick_{nullptr};
    std::unique_ptr<caMediaType> preferred_;
    caMediaType type_;
    bool has_type_ = false;
    bool connected_ = false;
    int64_t last_start_ = 0;
    int64_t last_stop_ = 0;
    std::atomic<bool> pass_{true};
    int64_t position_ = 0;  // running audio frame position
    foMediaRecord record_;
};

class caReceiverFilter {
public:
    caReceiverFilter();
    ~caReceiverFilter();
    caReceiverFilter(const caReceiverFilter&) = delete;
    caReceiverFilter& operator=(const caReceiverFilter&) = delete;

    static const char* DebugName() { return "Receive"; }
    // "{949548B7-2155-472A-9B55-D427FB27DA85}"
    static const char* ClassID();

    caReceiverPin* GetPin(long index);
    long GetPinCount() const;
    // A new pin at the end; its index.
    long AddPin();

    // Samples are taken only while running.
    void SetRunning(bool running) { running_.store(running, std::memory_order_release); }
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    std::recursive_mutex& Lock() const { return lock_; }

private:
    mutable std::recursive_mutex lock_;
    std::vector<std::unique_ptr<caReceiverPin>> pins_;
    std::atomic<bool> running_{false};
};
