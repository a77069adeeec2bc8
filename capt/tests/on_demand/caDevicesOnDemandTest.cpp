// A program linked with the core library alone: the devices' library (and FFmpeg, ALSA capture
// and FireWire behind it) is loaded by the first device call, not at start, and works once loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
}

#include "caDevices.h"
#include "caSession.h"

namespace {

bool devices_loaded() {
    void* handle = dlopen("libcapt.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

bool codec_library_loaded() {
    const std::string name = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace

TEST(caDevicesTest, DevicesAreLoadedOnFirstUseOnly) {
    ASSERT_FALSE(devices_loaded());
    ASSERT_FALSE(codec_library_loaded());
    // Stopping a watch that never started loads nothing.
    EXPECT_EQ(caDevices::StopDeviceWatch(), 0);
    EXPECT_FALSE(devices_loaded());

    setenv("CORVANE_TEST_CAPTURE", "1", 1);
    caDevIterator* it = caDevices::CreateDeviceIterator();
    ASSERT_NE(it, nullptr);
    EXPECT_FALSE(devices_loaded());
    it->Enumerate();   // the first listing loads them
    EXPECT_TRUE(devices_loaded());
    EXPECT_TRUE(codec_library_loaded());
    std::vector<std::string> names;
    caDevIterator::ca_dev d;
    while (it->Next(d)) names.emplace_back(d.name.CString());
    it->Release();
    EXPECT_NE(std::find(names.begin(), names.end(), "Test Pattern"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Test Tone"), names.end());

    caSession* session = nullptr;
    EXPECT_EQ(caDevices::CreateSession(&session, nullptr), 0);
    ASSERT_NE(session, nullptr);
    session->Release();
}
