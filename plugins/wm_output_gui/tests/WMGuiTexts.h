// The one localised text the encoder panel's tests read: the total's format.
#pragma once
#include <cstring>

namespace wmguitest {

inline const char* Localize(const char* key) {
    return std::strcmp(key, "wmv_total_bitrate_fmt") == 0 ? "Total %ld kbit/s" : key;
}

}  // namespace wmguitest
