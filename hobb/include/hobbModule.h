// The application framework's boot module 'HOBB' and the small system services of the
// application: capture preferences as device settings, and the Direct3D device reset.
//
// Threads: boot functions on the thread that runs yBoot; the reset on the main thread, holding the
// write locks of every listed document's theater, taken and let go in list order.
#pragma once
#include <cstdint>
#include <vector>

class hDocument;
class neBufferGroup;
class uPurse;
class yRecord;

enum : uint32_t {
    khobbModuleID = 'HOBB',
    khobbCaptureQuality = 'caQU',       // int32: 0 low, 1 reduced, 2 native
    khobbCaptureDeinterlace = 'caDE',   // int32: 0 none, 1 blend
};

void hobb_Startup();
void hobb_Shutdown();
// Module anchor for yBoot::Depends.
void hobb_Module();


// 'caQU' and 'caDE' from the advanced page of the preferences (bound as the binder does).
void CapturePrefsToDeviceSettings(yRecord* prefs, yRecord& out);

// The group's reset manager posts '_rSe' to the observer when the device is lost.
void RegisterForDeviceReset(neBufferGroup* group, long observer_id);

// Resets the device with every listed document's theater write-locked. An application-modal
// alert ("app_no_3d_header", "app_no_3d_body") through alert when the reset fails. The manager's
// result (-1 without a manager).
long HandleDeviceReset(neBufferGroup* group, const std::vector<hDocument*>& documents, uPurse* purse,
                       const yRecord* message, long (*alert)(uPurse*, const char*, const char*));
