// Audio of an event: linear volume (1 unity), mute and pan (-1 left .. 1 right), changed through
// a bound accessor; and the mixer's level conversions.
#pragma once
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

class neAudioMixer {
public:
    // 100 x 10^(dB / 20): 0 dB gives 100, -6 dB about 50; minus infinity gives 0.
    static double DBToLinear100(double db);
    // The inverse; levels at or below 0 give -144 dB (the floor of 24-bit audio).
    static double Linear100ToDB(double linear100);
    // Volume of a new source (linear, 1 unity).
    static float DefaultSourceVolumeLinear() { return 1.0f; }
};
