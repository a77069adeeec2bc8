// kaXMLRPCTransport: one XML-RPC call posted over HTTP. A transport serves one call on one thread
// (the update check's); only Abort may come from another thread. The caller calls Call, then
// ReadResponseChunk until it answers true, then GetResponse.
#pragma once
#include "yString.h"

class yRecord;

class kaXMLRPCTransport {
public:
    // Status codes (the application's error range).
    enum : long {
        kNotAttempted = -11301,
        kUnreadableResponse = -11309,
        kNoSession = -11310,
        kEmptyResponse = -11311,
        kRequestNotOpened = -11312,
        kSendFailed = -11313,
        kUploadFailed = -11314,
        kReceiveFailed = -11315,   // also a time-out, an abort or a response over the cap
        kSessionFailed = -11316,
        kConnectFailed = -11317,   // also a host or proxy that cannot be looked up
        kBodyFailed = -11318,
    };

    kaXMLRPCTransport() = default;
    kaXMLRPCTransport(const kaXMLRPCTransport&) = delete;
    kaXMLRPCTransport& operator=(const kaXMLRPCTransport&) = delete;
    virtual ~kaXMLRPCTransport() = default;

    // Posts the request (its XML text; with escape, characters above U+007F as "&amp;#xHHHH;").
    // 0 when a response began to arrive, else a status code of the last strategy tried.
    virtual long Call(const yRecord& request, bool escape) = 0;
    // Reads what has arrived of the response body; true when the response is complete or reading
    // failed, false when it should be called again.
    virtual bool ReadResponseChunk() = 0;
    // Answers -1 and does nothing.
    virtual long Reserved3() = 0;
    // Parses the body once and copies the parsed record into out; the last status.
    virtual long GetResponse(yRecord* out) = 0;
    virtual void Reserved5(long) = 0;
    virtual void Reserved6(long) = 0;

    // The endpoint: an http or https URL naming host, port (80 or 443 by default) and path.
    void SetURL(const char* url) { url_ = url; }
    const char* URL() const { return url_.CString(); }

protected:
    yString url_;
};
