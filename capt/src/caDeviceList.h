// The machine's capture devices, as caDevIterator lists them and sessions look them up.
#pragma once
#include <string>
#include <vector>

#include "caDevices.h"

// Video devices, then audio, each sorted by path.
std::vector<caDevIterator::ca_dev> caListDevices();
// The device root ("/dev" unless set for tests).
std::string caDeviceRoot();
// text cut to at most max bytes, never inside a UTF-8 sequence.
std::string caCutText(const std::string& text, size_t max);
