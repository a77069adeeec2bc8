// 3D helpers for engine tests: llvmpipe forced before the first device, the group's
// "neXINuvAssets", solid pictures and the rsrc/3d scenes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "neBuffer.h"
#include "neNuvAssets.h"
#include "nuScene.h"
#include "../../scene3d/tests/nu_gl_teardown.h"

inline void UseSoftwareGL() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(__SANITIZE_THREAD__)
    // llvmpipe's raster threads wait on futexes the thread checker cannot see.
    setenv("LP_NUM_THREADS", "0", 0);
#endif
}

// The group's 3D assets (one reference), null with the test failed when the group has none.
inline neNuvAssets* NuvAssetsOf(neBufferGroup* group) {
    UseSoftwareGL();
    void* iface = nullptr;
    if (group->QueryInterface(neXINuvAssets::XID(), &iface) != 0 || !iface) {
        ADD_FAILURE() << "no neXINuvAssets";
        return nullptr;
    }
    return static_cast<neNuvAssets*>(static_cast<neXINuvAssets*>(iface));
}

inline std::string Scene3D(const char* name) { return std::string(NERVA_RSRC "/3d/") + name; }
