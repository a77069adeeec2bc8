// GL for test programs: no driver thread may be alive when the program exits. LeakSanitizer's
// exit check stops and inspects every thread; with llvmpipe's threads alive (a raster thread and
// a compute-pool thread per core, the shader-cache queue) its tracer crashed under load on two
// cores after all tests had passed. Included by the GL helpers of each test program.
//  - Under the sanitizers the driver starts no threads: llvmpipe rasterises on the calling thread
//    and the shader cache is off (set before main, so before any display comes up).
//  - Otherwise a global test environment ends them: nuRenderDevice::ShutdownGL terminates the
//    display once the tests are done. Not under AddressSanitizer: terminating the display after a
//    draw leaves two 56-byte blocks of Mesa's swrast driver (swrast_dri.so) unreachable, which the
//    leak check would report as ours.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "nuRenderDevice.h"

inline const bool kTestGLEnvironment = [] {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    setenv("LP_NUM_THREADS", "0", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#endif
    return true;
}();

#if !defined(__SANITIZE_ADDRESS__)
class nuGLTeardown : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(nuRenderDevice::ShutdownGL(), 0) << "a GL device outlived the tests"; }
};

inline const ::testing::Environment* const kGLTeardown = ::testing::AddGlobalTestEnvironment(new nuGLTeardown);
#endif
