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
// An external sink whose Present answers -1 (its monitor went) is let go: ActiveDisplay is 0 after
// and the view plays on.
//
// Threads: BorrowFrame and Present come from the render thread; Detach, ShowOn and Off from the
// owner's. The device's lock guards the display and sink pointers and is held only to copy or
// swap them: Present takes a reference to each and presents outside it, and sinks are opened,
// closed and released outside it, so closing never waits on the render thread, nor the render
// thread on a close.
#pragma once
#include <cstdint>
#include <mutex>

#include "neDisplay_XI.h"
#include "neNerva.h"
#include "neOutputDevice.h"
#include "yString.h"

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
    // Takes the sink out (active 0); closed by close_sink outside the lock.
    neXIDisplay* take_sink_locked();
    static void close_sink(neXIDisplay* display, neXIDisplay* sink);

    std::mutex lock_;
    neXIDisplay* display_;
    neXIDisplay* sink_ = nullptr;
    int32_t active_ = 0;
    neBuffer frame_;
    std::atomic<int64_t> presented_{0};
};
