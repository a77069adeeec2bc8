// Reference-counted interface objects asked for by interface name.
//
// An interface class derives from xIUnknown and names itself with a static XID(). An implementation
// derives from the interfaces it offers and from xCUnknown; its QueryInterface, AddRef and Release
// forward to Concrete_QueryInterface, Concrete_AddRef and Concrete_Release (XCUNKNOWN_FORWARD does
// that), and its Concrete_QueryInterface hands out each interface it answers with GetInterface and
// passes any other name to the base, which answers -1.
//
// Threads: reference counts change with interlocked operations, so an object may be added to and
// released from any thread. The last Release deletes the object.
#pragma once
#include "yAtomic.h"

class xIUnknown {
public:
    virtual ~xIUnknown() = default;
    // 0 and the interface (with a reference added) in *out, or -1 and null for a name not answered.
    virtual long QueryInterface(const char* interface_name, void** out) = 0;
    // The new count.
    virtual long AddRef() = 0;
    virtual long Release() = 0;

    static const char* XID() { return "xIUnknown"; }
};

class xCUnknown {
public:
    xCUnknown() : count_(1) {}
    virtual ~xCUnknown() = default;
    xCUnknown(const xCUnknown&) = delete;
    xCUnknown& operator=(const xCUnknown&) = delete;

    // When out is not null, stores iface there and adds a reference; always 0.
    virtual long GetInterface(xIUnknown* iface, void** out);
    // The base answers no name: *out null (when given), -1.
    virtual long Concrete_QueryInterface(const char* interface_name, void** out);

    long Concrete_AddRef();
    // At 0 the object deletes itself; the new count.
    long Concrete_Release();
    // Byte-for-byte equality; false when either is null.
    static bool CompareInterfaceName(const char* a, const char* b);

private:
    yAtomic count_;
};

// The three forwarders of an interface object that derives from xCUnknown.
#define XCUNKNOWN_FORWARD                                                                       \
    long QueryInterface(const char* interface_name, void** out) override {                     \
        return Concrete_QueryInterface(interface_name, out);                                   \
    }                                                                                           \
    long AddRef() override { return Concrete_AddRef(); }                                       \
    long Release() override { return Concrete_Release(); }
