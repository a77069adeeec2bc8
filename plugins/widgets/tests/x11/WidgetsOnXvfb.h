// The widget plug-in on the fixture's Xvfb: the window system on X11, a test application with the
// framework's container views and the plug-in loaded from a copy in its own folder.
#pragma once
#include <memory>

#include "../WidgetTestSupport.h"
#include "XvfbDisplay.h"

inline void StartWidgetsOnXvfb(Display** peer, std::unique_ptr<uwtest::TestApp>& app, PluginFolder& plugins) {
    ASSERT_NO_FATAL_FAILURE(StartOnXvfb(peer));
    ASSERT_NO_FATAL_FAILURE(uwtest::StartTestApp(app, plugins));
}
