// The devices' entry points as libcapt.so hands them to the core library's caDevices, which loads
// it on first use.
#pragma once
#include <vector>

#include "caDevices.h"

struct caDeviceApi {
    std::vector<caDevIterator::ca_dev> (*list_devices)();
    long (*create_session)(caSession** out, const char* unused);
    long (*start_watch)(long observer_id);
    long (*stop_watch)();
};

// Defined in libcapt.so, found by name.
extern "C" const caDeviceApi* caDeviceEntry();

// The arrival watch (caDevices::StartDeviceWatch / StopDeviceWatch behind the entry).
long caStartWatch(long observer_id);
long caStopWatch();
