// The display interfaces between the engine's on-screen video device and the GUI: "neXIDisplay"
// (a video view, or a full-screen sink it opened) and "neXIExternalDisplay" (the live device's
// external monitor). Only xIUnknown is needed to implement them; nothing of the engine is linked.
#pragma once
#include <cstdint>

#include "xIUnknown.h"
#include "yString.h"

struct neMonitorInfo {
    int32_t id = 0;        // 1.. (0 means "off" to the callers)
    char name[64] = {};
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Slots after the common ones: 4 Present, 5 Monitor, 6 OpenFullscreenSink, 7 CloseFullscreenSink.
class neXIDisplay : public xIUnknown {
public:
    static const char* XID() { return "neXIDisplay"; }
    // Copies the frame (alpha ignored) for the next paint. Never blocks. 0; -1 when the view is gone
    // (or the sink's monitor went) or the geometry is bad.
    virtual long Present(const uint32_t* xrgb, int32_t width, int32_t height, int32_t stride_bytes) = 0;
    // The monitor at index (0..); -1 past the last.
    virtual long Monitor(long index, neMonitorInfo* out) = 0;
    // A sink covering monitor id (one reference in *out); -1 for an unknown monitor.
    virtual long OpenFullscreenSink(int32_t monitor_id, neXIDisplay** out) = 0;
    // Closes a sink opened here (the caller still releases its reference).
    virtual void CloseFullscreenSink(neXIDisplay* sink) = 0;
};

// Slots after the common ones: 4 EnumerateDisplays, 5 ShowOn, 6 Off, 7 ActiveDisplay.
class neXIExternalDisplay : public xIUnknown {
public:
    static const char* XID() { return "neXIExternalDisplay"; }
    // The display at index: its name and id. 0; -1 past the last.
    virtual long EnumerateDisplays(long index, yString& name, int32_t* id) = 0;
    // Shows the live output full screen on display id (another one closes first). 0, -1 unknown id.
    virtual long ShowOn(int32_t id) = 0;
    // Switches the external display off. 0.
    virtual long Off() = 0;
    // The id shown now, 0 when off.
    virtual int32_t ActiveDisplay() = 0;
};
