/*
 * Reads and writes motion and audio settings kept as variables on an event. Bind stores the
 * accessor first; getters then read through it with a default for a missing value, and the volume
 * and pan setters check their number before writing.
 */
#include <algorithm>
#include <cmath>

#include "neAudioSettings.h"
#include "neKeys.h"
#include "neMotionSettings.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yVariable.h"

long neMotionSettings::Bind(const neEventAccessor& event) {
    event_ = event;
    return event_.IsValid() ? 0 : -1;
}

long neMotionSettings::GetBuildInOut(yRect& out) const {
    // Zeroed before the validity check, so out is defined even when -1 is returned; it doubles as
    // the default for AsRect.
    out = yRect(0, 0, 0, 0);
    if (!event_.IsValid())
        return -1;
    yVariable v;
    if (event_.GetVariable(kneBuildInOut, v))
        out = v.AsRect(out);
    return 0;
}

long neMotionSettings::SetBuildInOut(const yRect& value) {
    yVariable v;
    v.SetRect(kneBuildInOut, value);
    return event_.PutVariable(v, 0);
}

long neMotionSettings::Convert_XML_2_to_3(yRecord* root) {
    if (!root)
        return -22;
    return neTheater::WalkTree(*root, nullptr, nullptr, neTheater::kMaxEventDepth) == 0 ? 0 : -1;
}

long neAudioSettings::Bind(const neEventAccessor& event) {
    event_ = event;
    return event_.IsValid() ? 0 : -1;
}

float neAudioSettings::Volume() const { return event_.AsFloat(kneAudioVolume, neAudioMixer::DefaultSourceVolumeLinear()); }

long neAudioSettings::SetVolume(float linear) {
    // Zero is allowed and there is no upper limit.
    if (!std::isfinite(linear) || linear < 0)
        return -22;
    return event_.SetFloat(kneAudioVolume, linear);
}

bool neAudioSettings::IsMuted() const { return event_.AsBool(kneAudioMute, false); }
long neAudioSettings::SetMute(bool mute) { return event_.SetBool(kneAudioMute, mute); }
float neAudioSettings::Pan() const { return event_.AsFloat(kneAudioPan, 0.0f); }

long neAudioSettings::SetPan(float pan) {
    // NaN would pass through the clamp below, since both comparisons are false for it. Finite
    // values are clamped: 1.5 is stored as 1.
    if (!std::isfinite(pan))
        return -22;
    return event_.SetFloat(kneAudioPan, pan < -1 ? -1 : pan > 1 ? 1 : pan);
}
