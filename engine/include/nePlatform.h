// What the machine offers the engine: buffer groups and the 3D and capture checks.
#pragma once
#include "neBuffer.h"

class nePlatform {
public:
    // A new video buffer group (one reference). Always 0.
    static long CreateVideoBufferGroup(neBufferGroup** out, long flags);
    // A new audio buffer group (48 kHz, 16-bit stereo buffers by default). Always 0.
    static long CreateAudioBufferGroup(neBufferGroup** out);
    // 0: compositing needs no GPU, so the minimum is always met.
    static long HasMinimum3DSystem();
    // The capture modes need no GPU either: true.
    static bool GPU_RequiredCaptureModesAvailable();
    // Processors the render workers may use.
    static long ProcessorCount();
};
