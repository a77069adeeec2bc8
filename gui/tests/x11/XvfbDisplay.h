// The display of the Xvfb the ctest fixture started ("" when there is none: the tests then fail,
// never skip).
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

inline std::string XvfbDisplay() {
    const char* file = std::getenv("NWS_XVFB_DISPLAY_FILE");
    if (!file) return "";
    std::ifstream in(file);
    std::string display;
    std::getline(in, display);
    return display;
}
