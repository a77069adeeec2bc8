// Audio of an event: linear volume (1 unity), mute and pan (-1 left .. 1 right), changed through
// a bound accessor. The mixer and its level conversions are in neAudioMixer.h.
#pragma once
#include "neAudioMixer.h"
#include "neEventAccessor.h"

class neAudioSettings {
public:
    long Bind(const neEventAccessor& event);
    bool IsBound() const { return event_.IsValid(); }
    float Volume() const;
    // Negative or non-finite volumes are refused (-22).
    long SetVolume(float linear);
    bool IsMuted() const;
    long SetMute(bool mute);
    float Pan() const;
    long SetPan(float pan);

private:
    neEventAccessor event_;
};
