// DV fixtures made by the ffmpeg program (testsrc picture, sine tone; its dv muxer writes 48 kHz
// only), and a file cut into its whole frames.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "caDVDemux.h"

// kWide is the NTSC picture size and rate with a 16:9 aspect; the pixels are as many as in kNTSC.
enum class DVSystem { kNTSC, kPAL, kWide };

// Returns false when ffmpeg is absent or fails, since the shell's exit status is then not 0. An
// existing file at path is overwritten, and seconds is passed on with two decimals.
inline bool MakeDVFixture(const std::string& path, DVSystem system, double seconds, int tone_hz = 1000) {
    const char* video = system == DVSystem::kPAL ? "testsrc=size=720x576:rate=25" : "testsrc=size=720x480:rate=30000/1001";
    const char* pix = system == DVSystem::kPAL ? "yuv420p" : "yuv411p";
    const char* aspect = system == DVSystem::kWide ? "16:9" : "4:3";
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -v error -y -f lavfi -i %s -f lavfi -i sine=frequency=%d:sample_rate=48000 -t %.2f "
                  "-c:v dvvideo -pix_fmt %s -aspect %s -c:a pcm_s16le -ac 2 -ar 48000 -f dv '%s'",
                  video, tone_hz, seconds, pix, aspect, path.c_str());
    return std::system(command) == 0;
}

// Each frame's length is asked for at its own start. A file that can't be opened gives an empty
// list.
inline std::vector<std::vector<uint8_t>> ReadDVFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < all.size();) {
        const size_t n = caDVDemux::FrameBytes(all.data() + at, all.size() - at);
        // Stops at data that is no frame, which would otherwise loop for ever on n = 0, and at a
        // cut-off tail: with 120000-byte frames, 250000 bytes give two frames.
        if (n == 0 || at + n > all.size()) break;
        frames.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + n));
        at += n;
    }
    return frames;
}
