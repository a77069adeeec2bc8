#include "nePlatform.h"

#include "neAudioDevice.h"

#include <unistd.h>

long nePlatform::CreateVideoBufferGroup(neBufferGroup** out, long) {
    if (out) *out = new neBufferGroup(neBufferGroup::kVideo);
    return 0;
}

long nePlatform::CreateAudioBufferGroup(neBufferGroup** out) { return CreateAudioBufferGroup(out, nullptr); }

long nePlatform::CreateAudioBufferGroup(neBufferGroup** out, const char* pcm_name) {
    if (out) *out = new neAudioBufferGroup(pcm_name);
    return 0;
}

long nePlatform::HasMinimum3DSystem() { return 0; }

bool nePlatform::GPU_RequiredCaptureModesAvailable() { return true; }

long nePlatform::ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n;
}
