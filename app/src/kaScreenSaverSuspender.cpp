/*
 * Holds off the screen saver by running xdg-screensaver for a window. Calls to Suspend are
 * counted: the first one runs the tool and the matching last Resume undoes it. One lock guards the
 * suspender's state and another the shared instance and window source; Suspend takes them in that
 * order.
 */
#include "kaScreenSaverSuspender.h"

#include <cstdio>
#include <cstdlib>

#include "kaShell.h"
#include "yTrace.h"

namespace {
std::mutex g_instance_lock;
kaScreenSaverSuspender* g_instance = nullptr;
kaScreenSaverSuspender::WindowSource g_window_source;
}  // namespace

kaScreenSaverSuspender* kaScreenSaverSuspender::Instance() {
    std::lock_guard<std::mutex> hold(g_instance_lock);
    if (!g_instance)
        g_instance = new kaScreenSaverSuspender;
    return g_instance;
}

void kaScreenSaverSuspender::DeleteInstance() {
    kaScreenSaverSuspender* s;
    {
        std::lock_guard<std::mutex> hold(g_instance_lock);
        s = g_instance;
        g_instance = nullptr;
    }
    // Deleted outside the instance lock, since the destructor takes lock_ and the reverse order
    // could deadlock with Suspend. Pointers from Instance are invalid afterwards.
    delete s;
}

void kaScreenSaverSuspender::SetWindowSource(WindowSource source) {
    std::lock_guard<std::mutex> hold(g_instance_lock);
    g_window_source = std::move(source);
}

kaScreenSaverSuspender::~kaScreenSaverSuspender() {
    std::lock_guard<std::mutex> hold(lock_);
    if (saved_)
        run_tool("resume", window_);
}

bool kaScreenSaverSuspender::Holding() const {
    std::lock_guard<std::mutex> hold(lock_);
    return saved_;
}

long kaScreenSaverSuspender::run_tool(const char* verb, unsigned long window) {
    char id[32];
    // The window is passed as hexadecimal text, so 60817415 becomes "0x3a00007".
    snprintf(id, sizeof id, "0x%lx", window);
    const char* argv[] = {"xdg-screensaver", verb, id, nullptr};
    long r = kaShell::RunTool(argv, true);
    if (r != 0)
        yTrace::Default()->TraceNote("kaScreenSaverSuspender -- xdg-screensaver %s %s gave %ld\n", verb, id, r);
    return r;
}

long kaScreenSaverSuspender::Suspend() {
    std::lock_guard<std::mutex> hold(lock_);
    // The count rises even if the call then fails, so each Suspend needs its Resume. Nested calls
    // do not retry the tool.
    if (count_.fetch_add(1) != 0)
        return 0;
    if (saved_)
        return -1;
    const char* display = getenv("DISPLAY");
    unsigned long window = 0;
    {
        std::lock_guard<std::mutex> source(g_instance_lock);
        // Called with both locks held, so the source must not call back into this class.
        if (g_window_source)
            window = g_window_source();
    }
    if (!display || !*display || window == 0)
        return 0;
    long r = run_tool("suspend", window);
    if (r == -1)  // the tool is not there: count only
        return 0;
    if (r != 0)
        return -1;
    saved_ = true;
    window_ = window;
    return 0;
}

long kaScreenSaverSuspender::Resume() {
    std::lock_guard<std::mutex> hold(lock_);
    long before = count_.load();
    if (before <= 0)
        return 0;  // unbalanced: nothing to resume
    if (count_.fetch_sub(1) != 1)
        return 0;
    if (!saved_)
        return 0;
    saved_ = false;
    // Uses the window stored by Suspend, as the source may name another by now.
    return run_tool("resume", window_) == 0 ? 0 : -1;
}
