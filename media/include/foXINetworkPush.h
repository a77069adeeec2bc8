// What a writing movie offers for network pushes (asked for as "foXINetworkPush" once the movie's
// outputs are set up): the session description of its streaming output.
#pragma once
#include "xIUnknown.h"
#include "yString.h"

class foXINetworkPush : public xIUnknown {
public:
    // The text of the session description (SDP) of the streaming output the movie set up. 0 or an
    // error (-1 when the movie has no such output).
    virtual long SessionDescription(yString& out) = 0;
    static const char* XID() { return "foXINetworkPush"; }
};
