// The Xvfb the ctest fixture started: its display, and the window system started on it with a
// second connection for the test to act as another program. Without the fixture the tests fail,
// never skip.
#pragma once
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "nws.h"

// Runs xdotool on the test's display; true when it succeeded.
inline bool xdotool(const std::string& args) {
    return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string XvfbDisplay() {
    const char* file = std::getenv("NWS_XVFB_DISPLAY_FILE");
    if (!file) return "";
    std::ifstream in(file);
    std::string display;
    std::getline(in, display);
    return display;
}

// The X11 back-end on the fixture's display (forced, never headless) and the peer connection.
inline void StartOnXvfb(Display** peer) {
    const std::string display = XvfbDisplay();
    ASSERT_FALSE(display.empty()) << "no Xvfb from the ctest fixture";
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_EQ(nws::Startup(nws::BackendKind::kX11, "test"), 0);
    ASSERT_EQ(nws::RunningBackend(), nws::BackendKind::kX11);
    *peer = XOpenDisplay(display.c_str());
    ASSERT_NE(*peer, nullptr);
}
