// The engine's audio format and the float mixer.
//
// Devices and consumers carry 48 kHz stereo 16-bit PCM in blocks of 1600 sample frames (1/30 s,
// one audio tick). Sources render blocks in that format; the mix is float. Each source is added
// with a gain that ramps linearly across the block from the gain of the previous block to this
// one, so gain changes never click; the device's volume ramps the same way when the sum is
// written back to 16 bits (clipped at full scale).
//
// Levels are the peak of the last block in dBFS (full scale 32768 = 0 dB), floor -144 dB.
//
// Threads: a mixer is used by one thread (the audio ticker). It allocates only in its
// constructor.
#pragma once
#include <cstdint>
#include <vector>

inline constexpr int32_t kneAudioRate = 48000;
inline constexpr int32_t kneAudioChannels = 2;
inline constexpr int32_t kneAudioBits = 16;
inline constexpr int32_t kneAudioBlockFrames = kneAudioRate / 30;   // 1600
inline constexpr int32_t kneAudioBlockBytes = kneAudioBlockFrames * kneAudioChannels * 2;
inline constexpr double kneLevelFloorDB = -144.0;
// Largest source volume (linear): +12 dB.
inline constexpr float kneMaxSourceVolume = 4.0f;

class foMediaRecord;

// Per-channel linear gain.
struct neAudioGain {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const neAudioGain& o) const { return left == o.left && right == o.right; }
};

class neAudioMixer {
public:
    // 100 x 10^(dB / 20): 0 dB gives 100, -6 dB about 50; minus infinity gives 0.
    static double DBToLinear100(double db);
    // The inverse; levels at or below 0 give -144 dB (the floor of 24-bit audio).
    static double Linear100ToDB(double linear100);
    // Volume of a new source (linear, 1 unity).
    static float DefaultSourceVolumeLinear() { return 1.0f; }

    // A volume clamped into [0, max]; NaN gives 0, +infinity max.
    static float ClampVolume(float volume, float max);
    // Gain of volume, mute and pan (-1 left .. 1 right, balance: the far side is turned down).
    static neAudioGain GainFor(float volume, bool mute, float pan);
    // dBFS of a linear peak (1.0 = full scale); floor -144.
    static float PeakToDB(float peak);
    // The engine's audio description: 'audo', 48 kHz, 2 channels, 16 bits, a frame rate of
    // 48000 / frames (a buffer of it holds frames sample frames).
    static void MakeFormat(foMediaRecord& out, int32_t frames = kneAudioBlockFrames);
    // Whether a description is the engine's block format (any sample count).
    static bool IsBlockFormat(const foMediaRecord& format);

    explicit neAudioMixer(int32_t frames = kneAudioBlockFrames);
    int32_t Frames() const { return frames_; }
    // Clears the sum.
    void Begin();
    // Adds interleaved stereo 16-bit frames (Frames() of them) with the gain ramping from `from`
    // to `to`; the peaks of what was added (after gain), linear, per channel.
    void Add(const int16_t* block, neAudioGain from, neAudioGain to, float* peak_left, float* peak_right);
    // Writes the sum times a gain ramping from `from` to `to` as 16-bit frames, clipped; the
    // peaks written (linear).
    void Finish(int16_t* out, float from, float to, float* peak_left, float* peak_right) const;
    const float* Sum() const { return sum_.data(); }

private:
    int32_t frames_;
    std::vector<float> sum_;
};
