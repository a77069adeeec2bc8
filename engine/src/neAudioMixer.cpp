/*
 * Mixes 16-bit stereo blocks in floating point and turns the sum back into 16-bit samples, with
 * helpers for volume, pan and decibels. For each block call Begin, then Add once per source, then
 * Finish. The sum is not limited until Finish, so sources may together exceed full scale in
 * between. Finish leaves the sum unchanged, so one mix can serve several outputs at different
 * volumes.
 */
#include "neAudioMixer.h"

#include <algorithm>
#include <cmath>

#include "foMediaRecord.h"

// 0 dB gives 100 and -20 dB gives 10.
double neAudioMixer::DBToLinear100(double db) {
    if (std::isnan(db)) return 0.0;
    return 100.0 * std::pow(10.0, db / 20.0);
}

double neAudioMixer::Linear100ToDB(double linear100) {
    // Written as a negation so that NaN also ends at the floor.
    if (!(linear100 > 0.0)) return kneLevelFloorDB;
    return std::max(kneLevelFloorDB, 20.0 * std::log10(linear100 / 100.0));
}

float neAudioMixer::ClampVolume(float volume, float max) {
    if (std::isnan(volume) || volume < 0.0f) return 0.0f;
    return volume > max ? max : volume;
}

neAudioGain neAudioMixer::GainFor(float volume, bool mute, float pan) {
    if (mute) return {0.0f, 0.0f};
    const float v = ClampVolume(volume, kneMaxSourceVolume);
    float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    // Pan only lowers the opposite side: 0.5 halves the left and leaves the right at full volume.
    return {v * (p > 0 ? 1.0f - p : 1.0f), v * (p < 0 ? 1.0f + p : 1.0f)};
}

float neAudioMixer::PeakToDB(float peak) {
    if (!(peak > 0.0f)) return float(kneLevelFloorDB);
    return float(std::max(kneLevelFloorDB, 20.0 * std::log10(double(peak))));
}

void neAudioMixer::MakeFormat(foMediaRecord& out, int32_t frames) {
    out.MakeEmpty();
    out.SetType(kfoAudio);
    out.SetSampleRate(kneAudioRate);
    out.SetChannels(kneAudioChannels);
    out.SetBitsPerSample(kneAudioBits);
    out.SetFPS(float(kneAudioRate) / float(frames > 0 ? frames : kneAudioBlockFrames));
}

// The frame rate is not compared, so a match says nothing about block length.
bool neAudioMixer::IsBlockFormat(const foMediaRecord& f) {
    return f.Type() == kfoAudio && f.SampleRate() == kneAudioRate && f.Channels() == kneAudioChannels &&
           f.BitsPerSample() == kneAudioBits;
}

// At least one frame, as the ramps divide by frames_. The sum's size reads frames_, which must
// therefore be declared first.
neAudioMixer::neAudioMixer(int32_t frames) : frames_(frames < 1 ? 1 : frames), sum_(size_t(frames_) * 2, 0.0f) {}

void neAudioMixer::Begin() { std::fill(sum_.begin(), sum_.end(), 0.0f); }

void neAudioMixer::Add(const int16_t* block, neAudioGain from, neAudioGain to, float* peak_left, float* peak_right) {
    float pl = 0, pr = 0;
    // Skipped only when both ends of the ramp are silent; a fade to zero must still be mixed.
    if (block && !(from.left == 0 && from.right == 0 && to.left == 0 && to.right == 0)) {
        const float n = float(frames_);
        constexpr float k = 1.0f / 32768.0f;
        const float fl = from.left * k, fr = from.right * k;
        const float dl = (to.left - from.left) * k / n, dr = (to.right - from.right) * k / n;
        float* s = sum_.data();
        int32_t ml = 0, mr = 0;
        for (int32_t i = 0; i < frames_; ++i) {
            const int32_t l = block[2 * i], r = block[2 * i + 1];
            s[2 * i] += float(l) * (fl + dl * float(i + 1));
            s[2 * i + 1] += float(r) * (fr + dr * float(i + 1));
            // Taken in 32 bits, where -32768 has a positive counterpart.
            const int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
            ml = ml > al ? ml : al;
            mr = mr > ar ? mr : ar;
        }
        // The peak after gain: exact for a steady gain, the bound of the block while it ramps.
        pl = float(ml) * std::max(std::fabs(fl), std::fabs(fl + dl * n));
        pr = float(mr) * std::max(std::fabs(fr), std::fabs(fr + dr * n));
    }
    if (peak_left) *peak_left = pl;
    if (peak_right) *peak_right = pr;
}

void neAudioMixer::Finish(int16_t* out, float from, float to, float* peak_left, float* peak_right) const {
    const float d = (to - from) * 32768.0f / float(frames_);
    const float g0 = from * 32768.0f;
    const float* s = sum_.data();
    int32_t ml = 0, mr = 0;
    for (int32_t i = 0; i < frames_; ++i) {
        const float g = g0 + d * float(i + 1);
        float l = s[2 * i] * g, r = s[2 * i + 1] * g;
        // Clipped before rounding: a sum of 1.5 at gain 1 is 49152 and becomes 32767. Adding 0.5
        // then truncates back to 32767, so the cast cannot overflow.
        l = l < -32768.0f ? -32768.0f : (l > 32767.0f ? 32767.0f : l);
        r = r < -32768.0f ? -32768.0f : (r > 32767.0f ? 32767.0f : r);
        const int32_t ql = int32_t(l < 0 ? l - 0.5f : l + 0.5f), qr = int32_t(r < 0 ? r - 0.5f : r + 0.5f);
        out[2 * i] = int16_t(ql);
        out[2 * i + 1] = int16_t(qr);
        const int32_t al = ql < 0 ? -ql : ql, ar = qr < 0 ? -qr : qr;
        ml = ml > al ? ml : al;
        mr = mr > ar ? mr : ar;
    }
    if (peak_left) *peak_left = float(ml) / 32768.0f;
    if (peak_right) *peak_right = float(mr) / 32768.0f;
}
