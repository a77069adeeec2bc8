// "uwAudioMeter_XI": what an audio meter widget answers. The widget plug-in implements it; the
// application's level watch lists drive it. Both operations may be called from any thread (a
// window thread's ticker): the value is stored atomically and the widget invalidated.
#pragma once
#include "xIUnknown.h"

inline constexpr char kuwAudioMeter_XI[] = "uwAudioMeter_XI";

class uwAudioMeter_XI : public xIUnknown {
public:
    static const char* XID() { return kuwAudioMeter_XI; }
    // Value 1.0 (silence); the held peak cleared.
    virtual void Reset() = 0;
    // From 0.0 (full scale) to 1.0 (silence), clamped.
    virtual void SetValue(double value) = 0;
};
