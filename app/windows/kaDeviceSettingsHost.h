// The process's capture device settings windows (caXIPropertyPageHost): one window per device;
// asked again for an open one, it comes to the front.
//
// Start-up calls Install once the window maker exists (it loads the window's description, made in
// memory, into the maker's store and installs the host for caSession::ShowPropertyPages and the
// engine's "neXICapturePlugs"); shut-down calls Uninstall before the maker goes.
//
// Threads: ShowDeviceSettings from any thread holding no view-table lock; the open-window list is
// under one leaf mutex.
#pragma once
#include <map>
#include <mutex>
#include <utility>

#include "caXIPropertyPageHost.h"

class uPurse;
class uWindowMaker;

class kaDeviceSettingsHost : public caXIPropertyPageHost {
public:
    // 0, or -1 when the description cannot be loaded.
    static long Install(uWindowMaker& maker, uPurse& purse);
    static void Uninstall();
    static kaDeviceSettingsHost* Instance();
    // The window's description as Install loads it.
    static const char* Description();

    long ShowDeviceSettings(caSession* session, long device, const char* device_name, long parent_window,
                            long observer) override;
    // Windows open now; the window id of one device's (0 when none).
    long OpenCount();
    long WindowFor(caSession* session, long device);

private:
    kaDeviceSettingsHost(uWindowMaker& maker, uPurse& purse) : maker_(maker), purse_(purse) {}
    void closed(caSession* session, long device);

    uWindowMaker& maker_;
    uPurse& purse_;
    std::mutex lock_;  // leaf
    std::map<std::pair<caSession*, long>, long> open_;
};
