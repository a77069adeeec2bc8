// Test material shared by qtmovie_tool and the tests: the frame-number pattern (the number's 12
// bits as a 4 x 3 grid of large black and white blocks, first bit top left, which survives
// compression and scaling), a tone, and the recording helpers.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "foOutputAccessor.h"
#include "yThread.h"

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

// A new enabled streaming output record (type 2) of a transport: for 1 and 2 url is the server
// ("host:port" or "rtsp://host:port/path") and location the stream's name; for 3 url is the
// destination address.
inline yRecord* QTStreamOutput(int32_t transport, const std::string& url, const std::string& location = "") {
    yRecord* output = new yRecord("output");
    foOutputAccessor access(output);
    access.SetOutputType(2);
    access.SetOutputEnabled(true);
    access.SetStreamingTransport(transport);
    access.SetURL(url.c_str());
    if (!location.empty()) access.SetLocationOnServer(location.c_str());
    return output;
}

struct QTFeedResult {
    long first_error = 0;       // the first non-zero answer of a write
    long last_error = 0;        // the last answer
    int64_t worst_write_us = 0; // longest WriteSample call
    int frames = 0;             // frames handed over
};

// Hands numbered frames first..first+count-1 and the matching tone to the streams (either may be
// null), paced in real time when asked. Writes on after errors unless stop_on_error.
inline QTFeedResult QTFeed(foStream* video, foStream* audio, int width, int height, double fps, int first, int count,
                           bool realtime, bool stop_on_error) {
    QTFeedResult result;
    const int stride = video ? video->OutputFormat()->BytesPerRow() : 0;
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height);
    std::vector<int16_t> tone;
    const int64_t start = yThread::MicroClock();
    auto note = [&](long answer, int64_t took) {
        result.last_error = answer;
        if (answer != 0 && result.first_error == 0) result.first_error = answer;
        if (took > result.worst_write_us) result.worst_write_us = took;
    };
    for (int k = 0; k < count; ++k) {
        const int n = first + k;
        if (realtime) yThread::MicroSleepUntil(start + static_cast<int64_t>(k * 1e6 / fps));
        if (video) {
            QTDrawFrameNumber(picture.data(), width, height, stride, n);
            const int64_t time = static_cast<int64_t>(std::llround(n * video->Timescale() / fps));
            const int64_t before = yThread::MicroClock();
            long answer = realtime ? video->WriteSample(picture.data(), static_cast<int32_t>(picture.size()), time, 1, 0)
                                   : QTWriteWaiting(video, picture.data(), static_cast<int32_t>(picture.size()), time);
            note(answer, yThread::MicroClock() - before);
        }
        if (audio) {
            const int64_t from = static_cast<int64_t>(n * 48000 / fps);
            const int64_t to = static_cast<int64_t>((n + 1) * 48000 / fps);
            const int samples = static_cast<int>(to - from);
            tone.resize(static_cast<size_t>(samples) * 2);
            QTDrawTone(tone.data(), samples, 2, 48000, 1000.0, from);
            const int64_t before = yThread::MicroClock();
            long answer = realtime ? audio->WriteSample(tone.data(), samples * 4, from, 1, 0)
                                   : QTWriteWaiting(audio, tone.data(), samples * 4, from);
            note(answer, yThread::MicroClock() - before);
        }
        ++result.frames;
        if (stop_on_error && result.first_error != 0) break;
    }
    return result;
}
