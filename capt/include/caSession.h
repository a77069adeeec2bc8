// A capture session: one or more capture devices started and stopped together, each on its own
// thread. A camera's video reaches the engine through a caFramePresenter (stream 0); audio, a
// camera's interleaved audio and the video of a DV device taken as samples reach it through the
// pins of a caReceiverFilter (the other streams). caDevices::CreateSession makes the Linux
// implementation.
//
// Threads: the session is used from one thread; sources deliver on their own threads.
#pragma once
#include <cstdint>

#include "xIUnknown.h"

class yRecord;
class foMediaRecord;
class caTickAction;
class caSurfaceReceiver;

// Session error codes (range -2000 .. -1000, "capt errors").
inline constexpr long kcaErrNoSystemResources = -2002;  // a DV device's stream found the bus full
inline constexpr long kcaErrDVRender = -2003;           // a DV device's interleaved stream could not be split

// The engine implements this on its client object; the device is opaque here (buffers are CPU
// memory) and only kept and compared.
class caXIDirect3D : public xIUnknown {
public:
    static const char* XID() { return "caXIDirect3D"; }
    virtual long GetDevice(void** out) = 0;
};

// A client object answering caXIDirect3D with the device it holds (the engine's client object and
// test clients derive from it). Count starts at 1.
class caDirect3DClient : public xCUnknown, public caXIDirect3D {
public:
    explicit caDirect3DClient(void* device) : device_(device) {}
    XCUNKNOWN_FORWARD
    long Concrete_QueryInterface(const char* interface_name, void** out) override {
        if (CompareInterfaceName(interface_name, caXIDirect3D::XID()))
            return GetInterface(static_cast<caXIDirect3D*>(this), out);
        return xCUnknown::Concrete_QueryInterface(interface_name, out);
    }
    long GetDevice(void** out) override {
        if (!out) return -22;
        *out = device_;
        return 0;
    }

protected:
    void* device_;
};

class caXIDirect3DSession : public xIUnknown {
public:
    static const char* XID() { return "caXIDirect3DSession"; }
    virtual void SetSurfaceReceiver(caSurfaceReceiver* receiver, long device) = 0;
    virtual void ReleaseSurfaces(long device) = 0;
    virtual void ChangeDevice(long device, void* render_device) = 0;
};

class caSession : public xCUnknown, public xIUnknown {
public:
    // Settings: "format" ("video" or "audio"), "guid" (a device path looked for first), 'caQU'.
    // -22 null name or index; -1 bad format, unknown device or failing open (no entry is added
    // then); -2003. *index gets the number of devices held before this one.
    virtual long Initialize(yRecord* settings, const char* device_name, xCUnknown* client, long* device_index) = 0;
    virtual long Reserved1(int32_t) { return 0; }
    virtual void SetTickAction(caTickAction* action, long device, long stream) = 0;
    virtual long PrepareToStart() = 0;
    // Starts every source from one start time; bounded at 5 s. 0, -1, or -2002.
    virtual long Start() = 0;
    virtual long Stop() = 0;
    virtual long Reserved2() { return 0; }
    virtual long Reserved3() { return 0; }
    virtual long SetQuality(long device, yRecord* settings, long unused) = 0;
    virtual long SetStreamEnabled(long device, long stream, bool enabled) = 0;
    virtual bool StreamEnabled(long device, long stream) = 0;
    virtual long StreamFormat(long device, foMediaRecord* out, long stream) = 0;
    virtual long Reserved4(long, long, long) { return -1; }
    virtual long Reserved5(long, long, long) { return -1; }
    virtual long Reserved6(long, long) { return -1; }
    virtual long FillSourceRecord(yRecord* record) = 0;
    virtual bool IsRunning() = 0;
    virtual long StreamCount(long device) = 0;
    // Settings pages: true when a device has a control ("caXIDeviceControls"); showing goes
    // through the process's caXIPropertyPageHost, one window per device (-1, traced, without one).
    virtual bool HasPropertyPages() = 0;
    virtual long ShowPropertyPages() = 0;
    // The name of a device (null for a bad index).
    virtual const char* DeviceName(long device) { return nullptr; }

    XCUNKNOWN_FORWARD
};
