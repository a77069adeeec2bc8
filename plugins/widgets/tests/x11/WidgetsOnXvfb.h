// The widget plug-in on the fixture's Xvfb: the window system on X11, a test application with the
// framework's container views and the plug-in loaded from a copy in its own folder.
#pragma once
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <memory>

#include "../WidgetTestSupport.h"
#include "XvfbDisplay.h"

inline void StartWidgetsOnXvfb(Display** peer, std::unique_ptr<uwtest::TestApp>& app, PluginFolder& plugins) {
    ASSERT_NO_FATAL_FAILURE(StartOnXvfb(peer));
    ASSERT_NO_FATAL_FAILURE(uwtest::StartTestApp(app, plugins));
}

// True once the window is mapped and viewable on the peer's server.
inline bool Viewable(Display* peer, unsigned long xid) {
    XWindowAttributes wa;
    return XGetWindowAttributes(peer, xid, &wa) && wa.map_state == IsViewable;
}

// Runs the loop and the open windows' handlers (the loop alone when none is open) until the
// condition holds; bounded (ten seconds).
inline bool PumpOnXvfbUntil(Display* peer, std::initializer_list<uwtest::WidgetWindow*> windows,
                            const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        bool any = false;
        for (uwtest::WidgetWindow* w : windows) {
            if (!w) continue;
            w->Settle();
            any = true;
        }
        if (!any) {
            nws::Msg m;
            while (nws::PeekMessage(m, true)) {
                nws::TranslateMessage(m);
                nws::DispatchMessage(m);
            }
        }
        if (done()) return true;
        XSync(peer, False);
        usleep(2000);
    }
    return false;
}
