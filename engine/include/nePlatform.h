// What the machine offers the engine: buffer groups and the 3D and capture checks.
#pragma once
#include "neBuffer.h"

class nePlatform {
public:
    // A new video buffer group (one reference). Always 0.
    static long CreateVideoBufferGroup(neBufferGroup** out, long flags);
    // A new audio buffer group (an neAudioBufferGroup: 48 kHz 16-bit stereo blocks; its buffers
    // are audio output devices, summed on one card). The card is the ALSA PCM named by
    // CORVANE_AUDIO_DEVICE, else "default" (pcm_name overrides; "none" never opens a card); a card
    // that cannot open is the null back-end. Always 0.
    static long CreateAudioBufferGroup(neBufferGroup** out);
    static long CreateAudioBufferGroup(neBufferGroup** out, const char* pcm_name);
    // 0: compositing needs no GPU, so the minimum is always met.
    static long HasMinimum3DSystem();
    // Whether scenes on this video group are drawn in 3D (its device came up); false for
    // other groups and where EGL or GL 3.3 is missing (scenes are then the flat quad).
    static bool Is3DLive(neBufferGroup* group);
    // The capture modes need no GPU either: true.
    static bool GPU_RequiredCaptureModesAvailable();
    // Processors the render workers may use.
    static long ProcessorCount();
};
