// HDV-like fixtures made by the ffmpeg program: an MPEG-2 transport stream (mpeg2video, closed
// GOPs, 29.97 fps) of test-pattern frames with their numbers burnt in (drawn by
// caDrawTestPattern, piped to ffmpeg) and a sine tone as MPEG-1 layer II sound at 48 kHz; and the
// file cut into runs of 64 transport packets, as a camera hands them out.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "caConvert.h"

// Upward crossings of the left channel, as a frequency. A crossing counts once the signal has been
// below -1000 and then rises above 1000: the coder's noise near zero makes no extra ones.
inline double ToneHzPastDeadBand(const std::vector<int16_t>& stereo, int rate) {
    long crossings = 0, first = -1, last = -1;
    bool low = false;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        if (stereo[i] < -1000) low = true;
        if (low && stereo[i] > 1000) {
            low = false;
            if (first < 0) first = (long)(i / 2);
            last = (long)(i / 2);
            ++crossings;
        }
    }
    return crossings > 1 ? (double)(crossings - 1) * rate / (double)(last - first) : 0;
}

inline bool MakeHDVFixture(const std::string& path, int frames, int width, int height, int tone_hz = 1000) {
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s %dx%d -r 30000/1001 -i - "
                  "-f lavfi -i sine=frequency=%d:sample_rate=48000 -t %.4f -threads 1 -c:v mpeg2video -q:v 2 -g 6 -bf 2 "
                  "-flags +cgop -sc_threshold 1000000000 -pix_fmt yuv420p -aspect 16:9 -c:a mp2 -b:a 192k -ac 2 -ar 48000 "
                  "-muxdelay 0 -muxpreload 0 -f mpegts '%s'",
                  width, height, tone_hz, frames * 1001.0 / 30000.0, path.c_str());
    FILE* pipe = popen(command, "w");
    if (!pipe) return false;
    std::vector<uint8_t> bgra((size_t)width * height * 4);
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
        caDrawTestPattern(bgra.data(), width * 4L, width, height, n);
        ok = std::fwrite(bgra.data(), 1, bgra.size(), pipe) == bgra.size();
    }
    return pclose(pipe) == 0 && ok;
}

// The file in runs of 64 packets of 188 bytes (the last run shorter).
inline std::vector<std::vector<uint8_t>> ReadTSRuns(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> runs;
    for (size_t at = 0; at < all.size(); at += 64 * 188) {
        const size_t n = std::min<size_t>(64 * 188, all.size() - at);
        runs.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + n));
    }
    return runs;
}
