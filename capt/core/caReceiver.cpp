// Lock: the filter's recursive lock guards the pin list and each pin's stored type and record.
#include "caReceiver.h"

#include "yTime.h"
#include "yTrace.h"

caTickAction::~caTickAction() = default;

caReceiverFilter::caReceiverFilter() { pins_.push_back(std::make_unique<caReceiverPin>(this)); }

caReceiverFilter::~caReceiverFilter() = default;

const char* caReceiverFilter::ClassID() { return "{949548B7-2155-472A-9B55-D427FB27DA85}"; }

// The filter owns the pin, so the pointer is good for the filter's life. AddPin may move the
// list's storage, but not the pins themselves.
caReceiverPin* caReceiverFilter::GetPin(long index) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return index >= 0 && (size_t)index < pins_.size() ? pins_[(size_t)index].get() : nullptr;
}

long caReceiverFilter::GetPinCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return (long)pins_.size();
}

long caReceiverFilter::AddPin() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pins_.push_back(std::make_unique<caReceiverPin>(this));
    return (long)pins_.size() - 1;
}

caReceiverPin::caReceiverPin(caReceiverFilter* filter) : filter_(filter) {}

// Returns 0 for a match and 1 for a mismatch. Only major type and subtype count; size, rate and
// channels may differ from the preferred type. With no preference, any type passes.
long caReceiverPin::CheckMediaType(const caMediaType* type) const {
    if (!type) return -22;
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    if (!preferred_) return 0;
    return type->major == preferred_->major && type->subtype == preferred_->subtype ? 0 : 1;
}

// The list has at most one entry: position 0 is the preferred type, and 1 is returned for
// positions past it.
long caReceiverPin::GetMediaType(long position, caMediaType* out) const {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    if (!preferred_ || position < 0 || !out) return -22;
    if (position > 0) return 1;
    *out = *preferred_;
    return 0;
}

void caReceiverPin::SetPreferredType(const caMediaType* type) {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    preferred_ = type ? std::make_unique<caMediaType>(*type) : nullptr;
}

// Guards the division in Receive: no channels, or 1 channel of 7 bits (7 / 8 is 0), would make a
// frame 0 bytes long.
bool caReceiverPin::usable(const caMediaType& type) {
    if (type.major != kcaMajorAudio) return true;
    if (type.wave.channels == 0 || type.wave.bitsPerSample < 8) {
        yTraceNote("caReceiverPin -- refused audio type with %u channels, %u bits\n", (unsigned)type.wave.channels,
                   (unsigned)type.wave.bitsPerSample);
        return false;
    }
    return true;
}

// Called with the filter's lock held. The record is emptied and rebuilt so that no field of the
// former type lingers, and a negative height is kept as it is.
void caReceiverPin::store_type(const caMediaType& type) {
    type_ = type;
    has_type_ = true;
    record_.MakeEmpty();
    record_ = foMediaRecord();
    caMediaTypeToRecord(type_, record_, true);
}

long caReceiverPin::Connect(const caMediaType* type) {
    if (!type) return -22;
    // Both checks come before any change, so a refused type leaves an existing connection as it
    // was.
    if (CheckMediaType(type) != 0 || !usable(*type)) return -1;
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    connected_ = true;
    store_type(*type);
    // Zero makes Receive take the audio position from the next sample's start time.
    position_ = 0;
    return 0;
}

// Leaves type_ and record_ in place: StreamRecord still gives the last record, while
// ConnectionType gives an empty type.
void caReceiverPin::Disconnect() {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    connected_ = false;
    has_type_ = false;
}

bool caReceiverPin::IsConnected() const {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    return connected_;
}

caMediaType caReceiverPin::ConnectionType() const {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    return connected_ ? type_ : caMediaType();
}

foMediaRecord caReceiverPin::StreamRecord() const {
    std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
    return record_;
}

// Capture thread. Allocates only when a sample brings a new format.
long caReceiverPin::Receive(const caSample& sample) {
    const int64_t arrival = yTime::MicroNow() - 1000;
    if (!filter_->IsRunning()) return -1;
    if (sample.newType) {
        if (!usable(*sample.newType)) return -1;
        std::lock_guard<std::recursive_mutex> guard(filter_->Lock());
        // Stored before the tick and pass checks below, so a format change is not lost while
        // nothing is being delivered.
        store_type(*sample.newType);
    } else if (!has_type_) {
        return -1;  // not connected
    }
    caTickAction* tick = tick_.load(std::memory_order_acquire);
    // With nobody listening the sample still counts as taken, hence 0 and not an error.
    if (!tick || !pass_.load(std::memory_order_acquire)) return 0;

    long kind, frames, flags = 0;
    double media_time;
    if (type_.major != kcaMajorAudio) {
        kind = 1;
        frames = 1;
        media_time = sample.hasMediaTime ? (double)sample.mediaStart : 0.0;
    } else {
        if (!usable(type_)) return -1;
        kind = 2;
        // Whole frames only: 4800 bytes of 16-bit stereo are 4800 / 4 = 1200 frames.
        frames = sample.length / (type_.wave.channels * type_.wave.bitsPerSample / 8);
        if (position_ == 0 || sample.discontinuity) {
            // The start time is in 100 ns units: 20000000 at 48000 Hz is about frame 96000. Later
            // blocks ignore their start times and count on by frames, so jitter in the stamps
            // makes no gaps; a discontinuity returns here.
            position_ = (int64_t)((double)type_.wave.samplesPerSec * 1e-7 * (double)sample.start);
        } else {
            flags = 4;
        }
        media_time = (double)position_;
        position_ += frames;
    }
    // Any nonzero answer becomes -1, and last_start_ and last_stop_ then keep the times of the
    // last sample that was accepted. The audio position has already moved on.
    if (tick->Tick(kind, arrival, sample.data, sample.length, frames, 1000000, media_time, flags, record_) != 0)
        return -1;
    last_start_ = sample.start;
    last_stop_ = sample.stop;
    return 0;
}
