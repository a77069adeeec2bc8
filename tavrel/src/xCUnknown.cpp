/*
 * Supplies reference counting and a default interface lookup that finds nothing: handing out a
 * pointer takes a reference, and the release that reaches zero deletes the object.
 */
#include <cstring>

#include "xIUnknown.h"

long xCUnknown::GetInterface(xIUnknown* iface, void** out) {
    if (out) {
        *out = iface;
        if (iface) Concrete_AddRef();
    }
    return 0;
}

long xCUnknown::Concrete_QueryInterface(const char*, void** out) {
    if (out) *out = nullptr;
    return -1;
}

long xCUnknown::Concrete_AddRef() { return count_.Increment(); }

long xCUnknown::Concrete_Release() {
    // The count is kept in a local because the object's members are gone after the delete.
    long count = count_.Decrement();
    if (count == 0) delete this;
    return count;
}

bool xCUnknown::CompareInterfaceName(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}
