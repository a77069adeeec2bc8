// The on-screen video device and the display interfaces it talks through.
//
// "neXIDisplay" is what a video view answers (the GUI adapts the window system's video sink):
// present an opaque XRGB frame without blocking, list the monitors, open and close full-screen
// sinks. The engine makes no window-system calls of its own.
//
// neDisplayVideoDevice (made by a video buffer group for a display) presents the composite as it
// is: premultiplied ARGB over black is opaque, so its words are XRGB. It follows SetFormat, shows
// nothing while suspended, and after Detach (it then lets its display go) presents are no-ops.
// It answers "neXIExternalDisplay": the same frames also go to a full-screen sink on a monitor.
//
// Threads: BorrowFrame and Present come from the render thread; Detach, ShowOn and Off from the
// owner's. The device's lock guards the display and sink pointers; Present holds it only around
// the sinks' own non-blocking Present calls.
#pragma once
#include <cstdint>
#include <mutex>

#include "neNerva.h"
#include "neOutputDevice.h"
#include "yString.h"

struct neMonitorInfo {
    int32_t id = 0;        // 1.. (0 means "off" to the callers)
    char name[64] = {};
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Slots after the common ones: 4 Present, 5 Monitor, 6 OpenFullscreenSink, 7 CloseFullscreenSink.
class neXIDisplay : public xIUnknown {
public:
    static const char* XID() { return kneXIDisplay; }
    // Copies the frame (alpha ignored) for the next paint. Never blocks. 0; -1 when the view is gone.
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
    static const char* XID() { return kneXIExternalDisplay; }
    // The display at index: its name and id. 0; -1 past the last.
    virtual long EnumerateDisplays(long index, yString& name, int32_t* id) = 0;
    // Shows the live output full screen on display id (another one closes first). 0, -1 unknown id.
    virtual long ShowOn(int32_t id) = 0;
    // Switches the external display off. 0.
    virtual long Off() = 0;
    // The id shown now, 0 when off.
    virtual int32_t ActiveDisplay() = 0;
};

class neDisplayVideoDevice : public neOutputDevice, public neXIExternalDisplay {
public:
    // Over a display (one reference taken); a checked video format (IsUsable after making).
    neDisplayVideoDevice(neXIDisplay* display, const foMediaRecord& format);
    bool IsUsable() const { return frame_.Capacity() > 0; }
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* name, void** out) override;

    neBuffer* BorrowFrame() override;
    long Present(neBuffer* frame) override;
    long SetFormat(const foMediaRecord& format) override;
    // Closes any external sink and lets the display go.
    void Detach() override;
    bool NeedsThreeInFlight() const override { return false; }

    // neXIExternalDisplay
    long EnumerateDisplays(long index, yString& name, int32_t* id) override;
    long ShowOn(int32_t id) override;
    long Off() override;
    int32_t ActiveDisplay() override;

    // Frames handed to the display.
    int64_t PresentedCount() const { return presented_.load(std::memory_order_relaxed); }

protected:
    ~neDisplayVideoDevice() override;

private:
    void close_sink_locked();

    std::mutex lock_;
    neXIDisplay* display_;
    neXIDisplay* sink_ = nullptr;
    int32_t active_ = 0;
    neBuffer frame_;
    std::atomic<int64_t> presented_{0};
};
