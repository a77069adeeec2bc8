// kaCurlXMLRPCTransport: the XML-RPC transport over libcurl.
//
// Strategies, in order, until one answers 0: the user's proxy (2), then direct (0). Without a
// user proxy strategy 2 is a direct attempt and direct is not tried a second time. Automatic
// proxy discovery is not offered (anyone on the network could answer it).
// http and https only, certificates checked, no redirects, agent "Ostrel Software XMLRPC",
// "Content-Type: text/xml", no "Expect". Time-outs: 10 s to connect, 30 s for the whole call
// (SetTimeouts). Responses are capped at 1 MiB. Abort may be called from any thread and ends a
// call under way within a few milliseconds; the call then answers kReceiveFailed.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include "kaXMLRPCTransport.h"
#include "yBuffer.h"

class yRecord;

class kaCurlXMLRPCTransport : public kaXMLRPCTransport {
public:
    static constexpr unsigned long kMaxResponse = 1024 * 1024;

    // The user's proxy: "host:port" (or a URL) and a bypass list ("" for none). The default
    // source reads https_proxy/http_proxy (as the endpoint's scheme asks) and no_proxy from the
    // environment, lower-case first.
    struct Proxy {
        yString proxy;
        yString bypass;
    };
    using ProxySource = std::function<Proxy(const char* scheme)>;

    kaCurlXMLRPCTransport();
    ~kaCurlXMLRPCTransport() override;

    long Call(const yRecord& request, bool escape) override;
    bool ReadResponseChunk() override;
    long Reserved3() override { return -1; }
    long GetResponse(yRecord* out) override;
    void Reserved5(long) override {}
    void Reserved6(long) override {}

    // Ends a call under way (or the next one) from any thread.
    void Abort();
    void SetTimeouts(long connect_ms, long total_ms);
    void SetProxySource(ProxySource source);

    long LastStatus() const { return last_status_; }
    // The body of a request as it is sent: the XML text, escaped as Call describes.
    static long BuildBody(const yRecord& request, bool escape, yBuffer* out);

    struct Transfer;  // one attempt's handles; opaque

private:

    long attempt(int strategy, const yBuffer& body);
    long pump(bool until_headers);
    void close_transfer();
    const Proxy& user_proxy(const char* scheme);

    std::mutex abort_mutex_;           // guards transfer_ against Abort; a leaf
    Transfer* transfer_ = nullptr;
    unsigned long body_length_ = 0;
    yRecord* response_ = nullptr;
    yBuffer request_body_;             // sent from here, without a copy
    yBuffer* body_ = nullptr;          // zero-terminated; made on the first chunk
    long last_status_ = kNotAttempted;
    long connect_ms_ = 10000;
    long total_ms_ = 30000;
    std::atomic<bool> abort_{false};
    ProxySource proxy_source_;
    bool proxy_read_ = false;
    Proxy proxy_;
};
