#include "TestEvents.h"

#include <mutex>

namespace {
std::mutex g_lock;
}

std::vector<std::string>& TestEvents() {
    static std::vector<std::string> events;
    return events;
}

// Exported by the test program; the test plug-ins find it with dlsym.
extern "C" __attribute__((visibility("default"))) void jig_test_event(const char* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    TestEvents().push_back(text ? text : "");
}
