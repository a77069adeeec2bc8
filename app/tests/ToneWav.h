// Test sound files: a one-second 16-bit PCM WAV of a 1 kHz sine at a given peak (0: silence).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ASSERT_NE returns only from this function, so a caller runs on after a failed open unless it
// checks for the failure itself.
inline void WriteToneWav(const std::string& path, int16_t peak, uint32_t rate = 48000, uint16_t channels = 2) {
    const uint32_t frames = rate, frame_bytes = 2u * channels, bytes = frames * frame_bytes;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    // Values go out in the host's byte order, which matches RIFF only on a little-endian machine.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk, 8 for the data
    // header, then the samples, so the defaults give 36 + 192000 = 192036.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * frame_bytes);
    u16(uint16_t(frame_bytes));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = int16_t(std::lround(peak * std::sin(2 * M_PI * 1000.0 * i / rate)));
        for (uint16_t c = 0; c < channels; ++c) samples[size_t(i) * channels + c] = s;
    }
    std::fwrite(samples.data(), 2, samples.size(), f);
    std::fclose(f);
}
