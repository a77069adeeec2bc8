// Where a capture device's settings pages are shown: the application installs one host for the
// process (its settings window); caSession::ShowPropertyPages and the engine's capture plugs call
// it. Without a host there are no pages to show (-1, traced).
//
// Threads: Set/Get from any thread (an atomic); the host's ShowDeviceSettings is called on the
// caller's thread and returns at once (the window runs on its own thread).
#pragma once

class caSession;

class caXIPropertyPageHost {
public:
    static const char* XID() { return "caXIPropertyPageHost"; }
    virtual ~caXIPropertyPageHost();
    // Shows (or brings to the front) the settings of the session's device: its controls come from
    // the session's "caXIDeviceControls"; the host keeps a reference to the session while it shows
    // them. parent_window and observer may be 0. 0, or -1 when nothing could be shown.
    virtual long ShowDeviceSettings(caSession* session, long device, const char* device_name, long parent_window,
                                    long observer) = 0;
};

// The process's host (null removes it). The host must outlive its installation.
void caSetPropertyPageHost(caXIPropertyPageHost* host);
caXIPropertyPageHost* caGetPropertyPageHost();
