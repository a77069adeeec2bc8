// A text key in the current language; the key itself when it has no translation.
#pragma once

#include "uPatois.h"

namespace {

inline const char* lookup(const char* key) {
    uPatois* p = uPatois::Default();
    const char* t = p && key && *key ? p->Lookup(key) : nullptr;
    return t ? t : (key ? key : "");
}

}  // namespace
