// "neXICapturePlugs": a capture device's settings, asked of either renderer of a capture asset.
// HasSettings says whether the device has a control; ShowSettings opens (or raises) its settings
// window through the process's caXIPropertyPageHost; Controls hands out the session's
// caXIDeviceControls and the device's index for callers that show the controls themselves.
//
// Threads: any; the object holds the device (and so its session) while it lives. The controls
// have their own lock; nothing here touches a render path.
#pragma once
#include <memory>

#include "neNerva.h"
#include "xIUnknown.h"

class caXIDeviceControls;
class neCaptureDevice;

class neXICapturePlugs : public xIUnknown {
public:
    static const char* XID() { return kneXICapturePlugs; }
    virtual bool HasSettings() = 0;
    // 0 shown; -1 without a settings host in the process or without controls.
    virtual long ShowSettings(long parent_window, long observer) = 0;
    // *out gets the controls with a reference (release it) and *device the index to pass them;
    // -1 (out null) when the device has none.
    virtual long Controls(caXIDeviceControls** out, long* device) = 0;
};

class neCapturePlugs : public xCUnknown, public neXICapturePlugs {
public:
    explicit neCapturePlugs(std::shared_ptr<neCaptureDevice> device) : device_(std::move(device)) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override;
    bool HasSettings() override;
    long ShowSettings(long parent_window, long observer) override;
    long Controls(caXIDeviceControls** out, long* device) override;

private:
    std::shared_ptr<neCaptureDevice> device_;
};
