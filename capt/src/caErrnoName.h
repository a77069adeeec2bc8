// The symbolic name of an errno value ("EBUSY"), for the library's own trace notes.
#pragma once

#include <cstring>

namespace {

inline const char* errno_name(int e) {
    const char* n = strerrorname_np(e);
    return n ? n : "<Unknown error>";
}

}  // namespace
