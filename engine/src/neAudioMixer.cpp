#include "neAudioMixer.h"

#include <algorithm>
#include <cmath>

#include "foMediaRecord.h"

double neAudioMixer::DBToLinear100(double db) {
    if (std::isnan(db)) return 0.0;
    return 100.0 * std::pow(10.0, db / 20.0);
}

double neAudioMixer::Linear100ToDB(double linear100) {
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

bool neAudioMixer::IsBlockFormat(const foMediaRecord& f) {
    return f.Type() == kfoAudio && f.SampleRate() == kneAudioRate && f.Channels() == kneAudioChannels &&
           f.BitsPerSample() == kneAudioBits;
}

neAudioMixer::neAudioMixer(int32_t frames) : frames_(frames < 1 ? 1 : frames), sum_(size_t(frames_) * 2, 0.0f) {}

void neAudioMixer::Begin() { std::fill(sum_.begin(), sum_.end(), 0.0f); }

void neAudioMixer::Add(const int16_t* block, neAudioGain from, neAudioGain to, float* peak_left, float* peak_right) {
    float pl = 0, pr = 0;
    if (block && !(from.left == 0 && from.right == 0 && to.left == 0 && to.right == 0)) {
        const float n = float(frames_);
        const float dl = (to.left - from.left) / n, dr = (to.right - from.right) / n;
        constexpr float k = 1.0f / 32768.0f;
        float* s = sum_.data();
        for (int32_t i = 0; i < frames_; ++i) {
            const float gl = from.left + dl * float(i + 1), gr = from.right + dr * float(i + 1);
            const float l = float(block[2 * i]) * k * gl, r = float(block[2 * i + 1]) * k * gr;
            s[2 * i] += l;
            s[2 * i + 1] += r;
            pl = std::max(pl, std::fabs(l));
            pr = std::max(pr, std::fabs(r));
        }
    }
    if (peak_left) *peak_left = pl;
    if (peak_right) *peak_right = pr;
}

void neAudioMixer::Finish(int16_t* out, float from, float to, float* peak_left, float* peak_right) const {
    float pl = 0, pr = 0;
    const float n = float(frames_);
    const float d = (to - from) / n;
    const float* s = sum_.data();
    for (int32_t i = 0; i < frames_; ++i) {
        const float g = (from + d * float(i + 1)) * 32768.0f;
        float l = std::clamp(s[2 * i] * g, -32768.0f, 32767.0f), r = std::clamp(s[2 * i + 1] * g, -32768.0f, 32767.0f);
        const int16_t li = int16_t(std::lrint(l)), ri = int16_t(std::lrint(r));
        out[2 * i] = li;
        out[2 * i + 1] = ri;
        pl = std::max(pl, std::fabs(float(li)));
        pr = std::max(pr, std::fabs(float(ri)));
    }
    if (peak_left) *peak_left = pl / 32768.0f;
    if (peak_right) *peak_right = pr / 32768.0f;
}
