// The pull-server control a Windows Media writer movie answers (asked for as "foXINetworkSource"):
// a network sink on a port of this machine, its clients and its sync tolerance.
// Results: 0 success, -1 failure.
#pragma once
#include <cstdint>

#include "xIUnknown.h"

class foXINetworkSource : public xIUnknown {
public:
    // Opens a pull server on *port (0: a free port, written back) and adds it to the writer.
    virtual long Open(uint32_t* port) = 0;
    virtual long Close() = 0;
    // Drops every client; the server keeps listening.
    virtual long Disconnect() = 0;
    virtual long GetClientCount(uint32_t* count) = 0;
    virtual void SetSyncTolerance(uint32_t milliseconds) = 0;

    static const char* XID() { return "foXINetworkSource"; }
};
