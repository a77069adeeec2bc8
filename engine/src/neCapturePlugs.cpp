/*
 * Lets a caller find out whether a capture device has adjustable controls and open a settings
 * window for them. Everything goes through the device's session: Controls asks it for the control
 * interface, HasSettings only tests that, and ShowSettings needs both controls and a window host.
 */
#include "neCapturePlugs.h"

#include "caDeviceControls.h"
#include "caSession.h"
#include "caXIPropertyPageHost.h"
#include "neCaptureRenderers.h"
#include "yTrace.h"

long neCapturePlugs::Concrete_QueryInterface(const char* interface_name, void** out) {
    if (CompareInterfaceName(interface_name, neXICapturePlugs::XID()))
        return GetInterface(static_cast<neXICapturePlugs*>(this), out);
    return xCUnknown::Concrete_QueryInterface(interface_name, out);
}

long neCapturePlugs::Controls(caXIDeviceControls** out, long* device) {
    if (!out) return -22;
    *out = nullptr;
    caSession* session = device_ ? device_->Session() : nullptr;
    if (!session) return -1;
    void* raw = nullptr;
    if (session->QueryInterface(caXIDeviceControls::XID(), &raw) != 0 || !raw) return -1;
    auto* controls = static_cast<caXIDeviceControls*>(static_cast<xIUnknown*>(raw));
    // A session can offer the interface while this device has nothing to adjust; the reference is
    // then given back. On success the caller owns it.
    if (controls->Count(device_->DeviceIndex()) <= 0) {
        controls->Release();
        return -1;
    }
    *out = controls;
    if (device) *device = device_->DeviceIndex();
    return 0;
}

bool neCapturePlugs::HasSettings() {
    caXIDeviceControls* controls = nullptr;
    if (Controls(&controls, nullptr) != 0) return false;
    controls->Release();
    return true;
}

long neCapturePlugs::ShowSettings(long parent_window, long observer) {
    caXIPropertyPageHost* host = caGetPropertyPageHost();
    if (!host) {
        yTraceNote("neCapturePlugs::ShowSettings() - no settings window host for %s\n", device_->Name());
        return -1;
    }
    // This fails without a device or session, so the calls below have both.
    if (!HasSettings()) return -1;
    return host->ShowDeviceSettings(device_->Session(), device_->DeviceIndex(), device_->Name(), parent_window, observer);
}
