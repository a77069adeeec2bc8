/*
 * Creates buffer groups and answers questions about the machine and the state of 3D.
 */
#include "nePlatform.h"

#include "neAudioDevice.h"
#include "neNuvAssets.h"

#include <unistd.h>

long nePlatform::CreateVideoBufferGroup(neBufferGroup** out, long) {
    // The caller owns the new group; with a null out nothing is created and the result is still 0.
    if (out) *out = new neBufferGroup(neBufferGroup::kVideo);
    return 0;
}

long nePlatform::CreateAudioBufferGroup(neBufferGroup** out) { return CreateAudioBufferGroup(out, nullptr); }

long nePlatform::CreateAudioBufferGroup(neBufferGroup** out, const char* pcm_name) {
    if (out) *out = new neAudioBufferGroup(pcm_name);
    return 0;
}

long nePlatform::HasMinimum3DSystem() { return 0; }

bool nePlatform::Is3DLive(neBufferGroup* group) {
    void* iface = nullptr;
    if (!group || group->QueryInterface(neXINuvAssets::XID(), &iface) != 0 || !iface) return false;
    // The void pointer came from neXINuvAssets, so it is cast back to that type before going down
    // to neNuvAssets.
    auto* n = static_cast<neNuvAssets*>(static_cast<neXINuvAssets*>(iface));
    const bool live = n->Is3DLive();
    n->Release();
    return live;
}

bool nePlatform::GPU_RequiredCaptureModesAvailable() { return true; }

long nePlatform::ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes one processor.
    return n < 1 ? 1 : n;
}
