// The framework's side of a silent call in tests: an observer on a handler that the test thread
// drains, as the main loop would, and the bodies of XML-RPC answers.
#pragma once
#include <chrono>
#include <string>
#include <thread>

#include "observer_probe.h"
#include "yObserver.h"

class RPCInbox {
public:
    RPCInbox() { handler_.AddObserver(&probe); }
    ~RPCInbox() { probe.RemoveFromOwner(); }
    RPCInbox(const RPCInbox&) = delete;
    RPCInbox& operator=(const RPCInbox&) = delete;

    long ID() const { return probe.ObserverID(); }
    // Drains the handler on this thread until count messages came (false after ms).
    bool Wait(size_t count, int ms = 20000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (handler_.ObserveOneMessage() == 0) {
            }
            if (probe.Count() >= count)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ProbeObserver probe;

private:
    yObserverHandler handler_{"main"};
};

inline std::string VersionsBody(const char* const* params, int count) {
    std::string body = "<?xml version=\"1.0\"?>\n<methodResponse><params>";
    for (int i = 0; i < count; ++i)
        body += std::string("<param><value><string>") + params[i] + "</string></value></param>";
    return body + "</params></methodResponse>\n";
}

inline const char* kFaultBody =
    "<?xml version=\"1.0\"?>\n<methodResponse><fault><value><struct>"
    "<member><name>faultCode</name><value><int>4</int></value></member>"
    "<member><name>faultString</name><value><string>Too many parameters.</string></value></member>"
    "</struct></value></fault></methodResponse>\n";

inline std::string HttpBody(const std::string& request) {
    size_t head = request.find("\r\n\r\n");
    return head == std::string::npos ? "" : request.substr(head + 4);
}
