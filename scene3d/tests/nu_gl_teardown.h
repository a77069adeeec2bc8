// Ends the GL driver's threads before a test program exits. llvmpipe keeps a raster thread per core
// for as long as its display lives; LeakSanitizer's exit check stops and inspects every thread, and
// under load on two cores its tracer crashed on them after all tests had passed. Included by one
// file of each test program that makes GL devices.
#pragma once
#include <gtest/gtest.h>

#include "nuRenderDevice.h"

class nuGLTeardown : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_EQ(nuRenderDevice::ShutdownGL(), 0) << "a GL device outlived the tests"; }
};

inline const ::testing::Environment* const kGLTeardown = ::testing::AddGlobalTestEnvironment(new nuGLTeardown);
