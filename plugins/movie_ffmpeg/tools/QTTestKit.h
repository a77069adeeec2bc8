// Test material shared by qtmovie_tool and the tests: the frame-number pattern (the number's 12
// bits as a 4 x 3 grid of large black and white blocks, first bit top left, which survives
// compression and scaling), a tone, and the recording helpers.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"

inline constexpr int kQTPatternColumns = 4;
inline constexpr int kQTPatternRows = 3;

// BGRA; every pixel gets the given alpha.
inline void QTDrawFrameNumber(uint8_t* bgra, int width, int height, int stride, int number, uint8_t alpha = 255) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgra + static_cast<size_t>(y) * stride;
        int r = y * kQTPatternRows / height;
        for (int x = 0; x < width; ++x) {
            int c = x * kQTPatternColumns / width;
            int bit = r * kQTPatternColumns + c;
            uint8_t v = ((number >> bit) & 1) ? 255 : 0;
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = alpha;
        }
    }
}

// The number drawn in a BGRA frame, or -1 when a block is neither black nor white.
inline int QTReadFrameNumber(const uint8_t* bgra, int width, int height, int stride) {
    int number = 0;
    for (int r = 0; r < kQTPatternRows; ++r)
        for (int c = 0; c < kQTPatternColumns; ++c) {
            int cx = (2 * c + 1) * width / (2 * kQTPatternColumns);
            int cy = (2 * r + 1) * height / (2 * kQTPatternRows);
            int sum = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const uint8_t* p = bgra + static_cast<size_t>(cy + dy) * stride + (cx + dx) * 4;
                    sum += (p[0] + p[1] + p[2]) / 3;
                    ++n;
                }
            int v = sum / n;
            if (v > 64 && v < 192) return -1;
            if (v >= 192) number |= 1 << (r * kQTPatternColumns + c);
        }
    return number;
}

// A tone of the given frequency as 16-bit interleaved PCM, starting at sample index first.
inline void QTDrawTone(int16_t* out, int samples, int channels, int rate, double frequency, int64_t first) {
    for (int i = 0; i < samples; ++i) {
        double v = std::sin(2.0 * M_PI * frequency * static_cast<double>(first + i) / rate) * 0.5;
        for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v * 32767);
    }
}

// Writes a sample, waiting for room rather than dropping it: the result of the write taken.
inline long QTWriteWaiting(foStream* stream, const void* data, int32_t size, int64_t time) {
    for (;;) {
        fo_perf_stats before, after;
        stream->GetLastStatistics(before);
        long result = stream->WriteSample(data, size, time, 1, 0);
        stream->GetLastStatistics(after);
        if (result != 0 || after.samples_dropped == before.samples_dropped) return result;
        usleep(1000);
    }
}

// A new enabled output record (type 1, archive file) writing to path.
inline yRecord* QTFileOutput(const std::string& path, bool numbered = false) {
    yRecord* output = new yRecord("output");
    foOutputAccessor access(output);
    access.SetOutputType(1);
    access.SetOutputEnabled(true);
    access.SetURL(path.c_str());
    access.SetAutoIncrementFileName(numbered);
    return output;
}

// Preset tracks of a recording: H.264 video at the size and rate, and (when audio) AAC at 48 kHz stereo.
inline void QTRecordingTracks(yRecord& settings, int width, int height, float fps, bool audio, int32_t quality = 0) {
    foMediaRecord video(kfoVideo);
    video.SetEnabled(true);
    video.SetWidth(width);
    video.SetHeight(height);
    video.SetFPS(fps);
    video.SetQuality(quality);
    video.SetCodecName("H.264");
    settings.AddChild(new yRecord(video));
    if (!audio) return;
    foMediaRecord sound(kfoAudio);
    sound.SetEnabled(true);
    sound.SetSampleRate(48000);
    sound.SetChannels(2);
    sound.SetCodecName("AAC");
    settings.AddChild(new yRecord(sound));
}
