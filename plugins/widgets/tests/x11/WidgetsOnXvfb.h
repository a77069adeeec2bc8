// The widget plug-in on the fixture's Xvfb: the window system on X11, a test application with the
// framework's container views and the plug-in loaded from a copy in its own folder.
#pragma once
#include <memory>

#include "../WidgetTestSupport.h"
#include "XvfbDisplay.h"

inline void StartWidgetsOnXvfb(Display** peer, std::unique_ptr<uwtest::TestApp>& app, PluginFolder& plugins) {
    ASSERT_NO_FATAL_FAILURE(StartOnXvfb(peer));
    Element("view");
    grGrell::string_defines();
    app = std::make_unique<uwtest::TestApp>();
    ASSERT_EQ(app->Resources().SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    uPhoenix& p = app->Phoenix();
    p.RegisterView("uView", uView::Factory);
    p.RegisterView("uFlow", uFlow::Factory);
    p.RegisterView("uSplitter", uSplitter::Factory);
    p.RegisterSash("uSash", uSash::Factory);
    plugins.Copy("urvo_widgets.so");
    ASSERT_EQ(app->LoadUrvoPlugins(plugins.Path().c_str()), 0);
}
