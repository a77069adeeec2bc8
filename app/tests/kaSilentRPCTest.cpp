#include "kaSilentRPC.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "HttpResponder.h"
#include "SilentRPCInbox.h"
#include "kaCurlXMLRPCTransport.h"
#include "yRecord.h"
#include "yString.h"
#include "yXMLRPC.h"

namespace {

yRecord Notification() {
    yRecord n;
    n.SetInt32('what', int32_t('whVC'));
    return n;
}

yRecord Request() {
    yRecord r;
    yXMLRPC rpc(r);
    rpc.SetMethod("GetVersions");
    rpc.AppendStringParam("corvane");
    rpc.AppendStringParam("2.6.4");
    return r;
}

// The reply a message carries (its first child) read as XML-RPC: faultCode, or 0 when no fault.
long FaultOf(const ReceivedMessage& m, yString* text = nullptr) {
    if (!m.new_values)
        return 99999;
    yString message;
    long code = 0;
    bool fault = yXMLRPC(*m.new_values).FaultInfo(message, code);
    if (text)
        *text = message;
    return fault ? code : 0;
}

bool ThreadNamed(const char* name) {
    DIR* d = opendir("/proc/self/task");
    bool found = false;
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    if (d)
        closedir(d);
    return found;
}

template <class Pred> bool WaitUntil(Pred pred, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(kaSilentRPCTest, TheAnswerReachesEveryObserverInACopyOfTheNotification) {
    const char* params[] = {"corvane", "2.7.0"};
    HttpResponder server(HttpResponder::kReply, VersionsBody(params, 2));
    RPCInbox first, second;
    kaSilentRPC call;
    server.Hold();   // the observers below are added while the call runs
    ASSERT_EQ(kaSilentRPC::Start(&call, server.URL().c_str(), first.ID(), Notification(), Request()), 0);
    call.AddObserver(second.ID());
    call.AddObserver(first.ID());   // listed once
    server.Release();
    ASSERT_TRUE(first.Wait(1));
    ASSERT_TRUE(second.Wait(1));
    EXPECT_FALSE(first.Wait(2, 200));
    for (RPCInbox* inbox : {&first, &second}) {
        ReceivedMessage& m = inbox->probe.Received()[0];
        EXPECT_EQ(m.what, uint32_t('whVC'));
        ASSERT_TRUE(m.new_values);
        EXPECT_EQ(FaultOf(m), 0);
        yString version;
        EXPECT_EQ(yXMLRPC(*m.new_values).GetStringParam(1, version), 0);
        EXPECT_STREQ(version.CString(), "2.7.0");
    }
    ASSERT_EQ(server.Requests().size(), 1u);
    std::string body = HttpBody(server.Requests()[0]);
    EXPECT_NE(body.find("<methodName>GetVersions</methodName>"), std::string::npos) << body;
    EXPECT_NE(body.find("<string>2.6.4</string>"), std::string::npos) << body;
    EXPECT_TRUE(WaitUntil([&] { return !call.IsRunning(); }));
    // A second start of the same call is refused.
    EXPECT_EQ(kaSilentRPC::Start(&call, server.URL().c_str(), first.ID(), Notification(), Request()), -1);
}

TEST(kaSilentRPCTest, FailuresAreAnsweredLocallyAsTransportFaults) {
    struct Case {
        const char* name;
        HttpResponder::Mode mode;
        std::string body;
        bool no_url;
        long code;   // 0: any non-zero status of the transport
    } cases[] = {
        {"no endpoint", HttpResponder::kReply, "", true, -1},
        {"malformed answer", HttpResponder::kReply, "<methodResponse><params>", false,
         kaXMLRPCTransport::kUnreadableResponse},
        {"not XML at all", HttpResponder::kReply, "hello", false, kaXMLRPCTransport::kUnreadableResponse},
        {"empty answer", HttpResponder::kEmpty, "", false, kaXMLRPCTransport::kEmptyResponse},
        {"closed without answer", HttpResponder::kClose, "", false, 0},
    };
    for (const Case& c : cases) {
        HttpResponder server(c.mode, c.body);
        RPCInbox inbox;
        kaSilentRPC call;
        ASSERT_EQ(kaSilentRPC::Start(&call, c.no_url ? "" : server.URL().c_str(), inbox.ID(), Notification(),
                                     Request()),
                  0)
            << c.name;
        ASSERT_TRUE(inbox.Wait(1)) << c.name;
        yString text;
        long code = FaultOf(inbox.probe.Received()[0], &text);
        if (c.code) {
            EXPECT_EQ(code, c.code) << c.name;
        } else {
            EXPECT_LT(code, 0) << c.name;
        }
        EXPECT_STREQ(text.CString(), "transport fault") << c.name;
        if (c.no_url) {
            EXPECT_EQ(server.Connections(), 0) << "nothing leaves the machine";
        }
    }
}

TEST(kaSilentRPCTest, AServerFaultIsPassedOnAsItCame) {
    HttpResponder server(HttpResponder::kReply, kFaultBody);
    RPCInbox inbox;
    kaSilentRPC call;
    ASSERT_EQ(kaSilentRPC::Start(&call, server.URL().c_str(), inbox.ID(), Notification(), Request()), 0);
    ASSERT_TRUE(inbox.Wait(1));
    yString text;
    EXPECT_EQ(FaultOf(inbox.probe.Received()[0], &text), 4);
    EXPECT_STREQ(text.CString(), "Too many parameters.");
}

// Aborted, not run to its end: the server trickles its answer until the client goes, so a call
// that is not stopped ends only at its 30 s time-out and answers that (-11315). A stopped call
// answers -1, which nothing else gives a call that has an endpoint and a thread: stopped while it
// waits for the answer's head (the transfer then ends as aborted, a receive failure of its own)
// as when it is stopped reading the body.
TEST(kaSilentRPCTest, ACallRunningAtQuitIsAbortedAndJoined) {
    struct Case {
        const char* name;
        bool head_held;   // the server has read the request and not yet answered
    } cases[] = {
        {"waiting for the answer", true},
        {"reading the body", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponder server(HttpResponder::kEndless);
        if (c.head_held)
            server.Hold();
        RPCInbox inbox;
        auto* call = new kaSilentRPC;
        ASSERT_EQ(kaSilentRPC::Start(call, server.URL().c_str(), inbox.ID(), Notification(), Request()), 0);
        ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }));
        if (!c.head_held)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the body trickles in
        EXPECT_TRUE(call->IsRunning());
        EXPECT_TRUE(ThreadNamed(kaSilentRPC::kThreadName));
        delete call;
        EXPECT_FALSE(ThreadNamed(kaSilentRPC::kThreadName));
        server.Release();
        // The aborted call answered with its own local fault before it ended.
        ASSERT_TRUE(inbox.Wait(1, 1000));
        yString text;
        EXPECT_EQ(FaultOf(inbox.probe.Received()[0], &text), -1) << "not the answer of an aborted call";
        EXPECT_STREQ(text.CString(), "transport fault");
    }
}

TEST(kaSilentRPCTest, ObserversAddedWhileTheCallRunsAreToldToo) {
    HttpResponder server(HttpResponder::kEndless);
    RPCInbox first;
    std::vector<std::unique_ptr<RPCInbox>> late;
    for (int i = 0; i < 8; ++i)
        late.push_back(std::make_unique<RPCInbox>());
    kaSilentRPC call;
    ASSERT_EQ(kaSilentRPC::Start(&call, server.URL().c_str(), first.ID(), Notification(), Request()), 0);
    for (auto& inbox : late)
        call.AddObserver(inbox->ID());
    call.Stop();
    EXPECT_FALSE(call.IsRunning());
    ASSERT_TRUE(first.Wait(1, 1000));
    EXPECT_EQ(FaultOf(first.probe.Received()[0]), -1) << "not the answer of a stopped call";
    for (auto& inbox : late)
        EXPECT_TRUE(inbox->Wait(1, 1000));
}

TEST(kaSilentRPCTest, DeletingACallThatNeverStartedOrHasEndedDoesNotWait) {
    delete new kaSilentRPC;
    const char* params[] = {"corvane", "2.7.0"};
    HttpResponder server(HttpResponder::kReply, VersionsBody(params, 2));
    RPCInbox inbox;
    auto* call = new kaSilentRPC;
    ASSERT_EQ(kaSilentRPC::Start(call, server.URL().c_str(), inbox.ID(), Notification(), Request()), 0);
    ASSERT_TRUE(inbox.Wait(1));
    delete call;
}
