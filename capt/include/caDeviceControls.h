// The settings a capture device offers, as its driver gives them: V4L2 controls (read on a second
// descriptor, fine while the device streams), the capture elements of an ALSA card's mixer, and the
// test devices' own. Values stay in the device; nothing is stored here beyond the descriptions.
//
// caXIDeviceControls is asked of a capture session ("caXIDeviceControls"); its operations take the
// session's device index. caDeviceControls is one device's set.
//
// Threads: any thread; each device's set has one lock (a leaf) around its descriptions and driver
// calls, never taken on a capture thread.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xIUnknown.h"


// Control types (V4L2's numbers).
enum caControlType : int32_t {
    kcaControlInteger = 1,
    kcaControlBoolean = 2,
    kcaControlMenu = 3,
    kcaControlButton = 4,
    kcaControlInteger64 = 5,
    kcaControlString = 7,
    kcaControlBitmask = 8,
    kcaControlIntegerMenu = 9,
};

// Control flags.
enum : uint32_t {
    kcaControlReadOnly = 1,
    kcaControlInactive = 2,   // shown ghosted: another setting makes it moot
    kcaControlBusy = 4,       // the driver cannot change it now
    kcaControlVolatile = 8,   // the device changes it by itself: read it again now and then
    kcaControlWriteOnly = 16,
    kcaControlUpdate = 32,    // changing it may change other controls: read them all again
};

struct caControlInfo {
    uint32_t id = 0;
    std::string section;  // the control class ("User Controls", "Camera Controls", "Capture")
    std::string name;
    int32_t type = kcaControlInteger;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    uint32_t flags = 0;
    std::string unit;     // "dB" for mixer volumes in dB (values in 1/100 dB)
};

struct caMenuItem {
    int64_t index = 0;
    std::string name;     // menus
    int64_t value = 0;    // integer menus
};

class caXIDeviceControls : public xIUnknown {
public:
    static const char* XID() { return "caXIDeviceControls"; }
    // Controls of a device (0 when it has none or there is no such device).
    virtual long Count(long device) = 0;
    // 0 and out, -22 for a bad index.
    virtual long Describe(long device, long index, caControlInfo& out) = 0;
    virtual long MenuItems(long device, uint32_t id, std::vector<caMenuItem>& out) = 0;
    // The device's value now. 0, -22 unknown control, or the driver's -errno.
    virtual long Get(long device, uint32_t id, int64_t& value) = 0;
    virtual long GetText(long device, uint32_t id, std::string& value) = 0;
    // Clamped to the range and put on the step; *taken gets the value read back. 0, -22, -13 a
    // read-only control, or the driver's -errno (-16 EBUSY, -13 EACCES, -34 ERANGE).
    virtual long Set(long device, uint32_t id, int64_t value, int64_t* taken) = 0;
    // Every writable control back to its default. 0 or the first failure's code.
    virtual long Defaults(long device) = 0;
    // Reads the descriptions again (flags change: inactive, busy). 0, or -19 when the device is gone.
    virtual long Refresh(long device) = 0;
};

// One device's controls.
class caDeviceControls {
public:
    virtual ~caDeviceControls();
    // The set for a device path as caDevIterator lists it ("/dev/video0", "hw:CARD=x,DEV=0",
    // "test:pattern", "test:tone"); null for devices without controls (FireWire cameras).
    static std::unique_ptr<caDeviceControls> Make(const std::string& path, long kind);

    long Count();
    long Describe(long index, caControlInfo& out);
    long MenuItems(uint32_t id, std::vector<caMenuItem>& out);
    long Get(uint32_t id, int64_t& value);
    long GetText(uint32_t id, std::string& value);
    long Set(uint32_t id, int64_t value, int64_t* taken);
    long Defaults();
    long Refresh();

    static constexpr size_t kMaxControls = 1024;
    static constexpr size_t kMaxMenuItems = 256;

protected:
    caDeviceControls() = default;
    // Under the lock.
    virtual long load(std::vector<caControlInfo>& out) = 0;
    virtual long load_menu(const caControlInfo& c, std::vector<caMenuItem>& out) = 0;
    virtual long read(const caControlInfo& c, int64_t& value) = 0;
    virtual long read_text(const caControlInfo& c, std::string& value) { return -22; }
    virtual long write(const caControlInfo& c, int64_t value) = 0;

private:
    const caControlInfo* find(uint32_t id) const;
    long ensure();
    std::mutex lock_;
    bool loaded_ = false;
    std::vector<caControlInfo> controls_;
};

// A driver text of a fixed field: up to the first NUL or the field's end, cut on a character
// boundary.
std::string caDriverText(const void* field, size_t size);

// The test devices' settings (process-wide, read by their sources each frame).
struct caTestSettings {
    static int32_t Brightness();  // -128 .. 127, added to every colour
    static int32_t Pattern();     // 0 colour bars, 1 flat grey
    static int32_t ToneFrequency();  // Hz
    static int32_t ToneLevel();      // percent of full scale
    static void Reset();
};
