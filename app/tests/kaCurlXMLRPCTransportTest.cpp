#include "kaCurlXMLRPCTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "HttpResponder.h"
#include "ScopedEnv.h"
#include "SilentRPCInbox.h"
#include "yBuffer.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"
#include "yXMLRPC.h"

namespace {

const char* kReplyBody =
    "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><string>1.2.3</string></value>"
    "</param></params></methodResponse>\n";

yRecord MakeCall(const char* text) {
    yRecord call;
    yXMLRPC rpc(call);
    rpc.SetMethod("corvane.check");
    rpc.AppendStringParam(text);
    return call;
}

std::string Body(const std::string& request) {
    size_t head = request.find("\r\n\r\n");
    return head == std::string::npos ? "" : request.substr(head + 4);
}

// Call, read to the end, parse: the status of the first step that failed.
long RunCall(kaCurlXMLRPCTransport& t, const yRecord& call, yRecord* response) {
    long r = t.Call(call, true);
    if (r != 0)
        return r;
    while (!t.ReadResponseChunk()) {
    }
    return t.GetResponse(response);
}

kaCurlXMLRPCTransport::ProxySource FixedProxy(const std::string& proxy) {
    return [proxy](const char*) { return kaCurlXMLRPCTransport::Proxy{proxy.c_str(), ""}; };
}

}  // namespace

TEST(kaCurlXMLRPCTransportTest, AsciiRequestIsSentAsTheWriterMadeIt) {
    yRecord call = MakeCall("plain text");
    yBuffer plain;
    ASSERT_EQ(0, yXML::RecordToBuffer(&plain, call, 7, false, true));
    yBuffer escaped;
    ASSERT_EQ(0, kaCurlXMLRPCTransport::BuildBody(call, true, &escaped));
    EXPECT_EQ(std::string(static_cast<const char*>(plain.Data()), plain.Size()),
              std::string(static_cast<const char*>(escaped.Data()), escaped.Size()));
}

TEST(kaCurlXMLRPCTransportTest, CharactersAboveAsciiAreEscapedAsFourHexDigits) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"caf\xC3\xA9", "caf&amp;#x00E9;"},
        {"\xE2\x82\xAC 5", "&amp;#x20AC; 5"},
        {"\xF0\x9F\x8E\xA5", "&amp;#xD83C;&amp;#xDFA5;"},  // a surrogate pair, unit by unit
    };
    for (const Case& c : cases) {
        yBuffer body;
        ASSERT_EQ(0, kaCurlXMLRPCTransport::BuildBody(MakeCall(c.text), true, &body));
        std::string text(static_cast<const char*>(body.Data()), body.Size());
        EXPECT_NE(std::string::npos, text.find(std::string("<string>") + c.expected + "</string>")) << text;
        for (unsigned char ch : text)
            EXPECT_LT(ch, 0x80) << c.expected;
    }
}

TEST(kaCurlXMLRPCTransportTest, PostsToTheExplicitPortAndParsesTheAnswer) {
    HttpResponder server(HttpResponder::kReply, kReplyBody);
    kaCurlXMLRPCTransport t;
    t.SetURL(server.URL("service/check").c_str());
    yRecord response;
    ASSERT_EQ(0, RunCall(t, MakeCall("caf\xC3\xA9"), &response));

    yXMLRPC rpc(response);
    yString version;
    ASSERT_EQ(0, rpc.GetStringParam(0, version));
    EXPECT_STREQ("1.2.3", version.CString());

    auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    const std::string& r = requests[0];
    EXPECT_EQ(0u, r.find("POST /service/check HTTP/1.1\r\n")) << r;
    EXPECT_NE(std::string::npos, r.find("User-Agent: Ostrel Software XMLRPC\r\n"));
    EXPECT_NE(std::string::npos, r.find("Content-Type: text/xml\r\n"));
    EXPECT_EQ(std::string::npos, r.find("Expect:"));
    EXPECT_NE(std::string::npos, Body(r).find("caf&amp;#x00E9;"));
}

TEST(kaCurlXMLRPCTransportTest, EachFailureHasItsCode) {
    struct Case {
        const char* name;
        HttpResponder::Mode mode;
        const char* body;
        long expected;
    } cases[] = {
        {"fault", HttpResponder::kReply, kFaultBody, 0},
        {"malformed", HttpResponder::kReply, "<methodResponse><params>", kaXMLRPCTransport::kUnreadableResponse},
        {"not xml", HttpResponder::kReply, "hello", kaXMLRPCTransport::kUnreadableResponse},
        {"empty", HttpResponder::kEmpty, "", kaXMLRPCTransport::kEmptyResponse},
        {"closed unanswered", HttpResponder::kClose, "", kaXMLRPCTransport::kReceiveFailed},
        {"oversize", HttpResponder::kOversize, "", kaXMLRPCTransport::kReceiveFailed},
        {"endless", HttpResponder::kEndless, "", kaXMLRPCTransport::kReceiveFailed},
    };
    for (const Case& c : cases) {
        HttpResponder server(c.mode, c.body);
        kaCurlXMLRPCTransport t;
        t.SetProxySource(FixedProxy(""));
        t.SetTimeouts(2000, 400);
        t.SetURL(server.URL().c_str());
        yRecord response;
        EXPECT_EQ(c.expected, RunCall(t, MakeCall("x"), &response)) << c.name;
        if (c.expected == 0) {
            yXMLRPC rpc(response);
            EXPECT_TRUE(rpc.IsFault()) << c.name;
        }
        EXPECT_EQ(1, server.Connections()) << c.name << ": no proxy, one attempt";
    }
}

TEST(kaCurlXMLRPCTransportTest, RefusedEndpointsAndConnections) {
    int closed_port;
    {
        HttpResponder gone;
        closed_port = gone.Port();
    }
    struct Case {
        std::string url;
        long expected;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/RPC2", kaXMLRPCTransport::kConnectFailed},
        {"ftp://127.0.0.1/RPC2", kaXMLRPCTransport::kRequestNotOpened},
        {"file:///etc/passwd", kaXMLRPCTransport::kRequestNotOpened},
        {"not a url", kaXMLRPCTransport::kRequestNotOpened},
    };
    for (const Case& c : cases) {
        kaCurlXMLRPCTransport t;
        t.SetProxySource(FixedProxy(""));
        t.SetURL(c.url.c_str());
        EXPECT_EQ(c.expected, t.Call(MakeCall("x"), true)) << c.url;
        yRecord response;
        EXPECT_EQ(kaXMLRPCTransport::kEmptyResponse, t.GetResponse(&response)) << c.url;
    }
}

TEST(kaCurlXMLRPCTransportTest, RedirectsAreNotFollowed) {
    HttpResponder target(HttpResponder::kReply, kReplyBody);
    std::string redirect = "HTTP/1.1 302 Found\r\nLocation: " + target.URL() + "\r\nContent-Length: 0\r\n\r\n";
    HttpResponder server(HttpResponder::kRaw, redirect);
    kaCurlXMLRPCTransport t;
    t.SetProxySource(FixedProxy(""));
    t.SetURL(server.URL().c_str());
    yRecord response;
    EXPECT_EQ(kaXMLRPCTransport::kEmptyResponse, RunCall(t, MakeCall("x"), &response));
    EXPECT_EQ(0, target.Connections());
}

TEST(kaCurlXMLRPCTransportTest, UserProxyCarriesTheCall) {
    HttpResponder proxy(HttpResponder::kReply, kReplyBody);
    kaCurlXMLRPCTransport t;
    t.SetProxySource(FixedProxy("127.0.0.1:" + std::to_string(proxy.Port())));
    t.SetURL("http://updates.invalid:8080/RPC2");  // never looked up: the proxy answers
    yRecord response;
    ASSERT_EQ(0, RunCall(t, MakeCall("x"), &response));
    auto requests = proxy.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0].find("POST http://updates.invalid:8080/RPC2 HTTP/1.1\r\n")) << requests[0];
}

TEST(kaCurlXMLRPCTransportTest, DeadProxyFallsBackToDirect) {
    int dead_port;
    {
        HttpResponder gone;
        dead_port = gone.Port();
    }
    HttpResponder server(HttpResponder::kReply, kReplyBody);
    kaCurlXMLRPCTransport t;
    t.SetProxySource(FixedProxy("127.0.0.1:" + std::to_string(dead_port)));
    t.SetURL(server.URL().c_str());
    yRecord response;
    ASSERT_EQ(0, RunCall(t, MakeCall("x"), &response));
    yXMLRPC rpc(response);
    yString version;
    EXPECT_EQ(0, rpc.GetStringParam(0, version));
    EXPECT_EQ(1, server.Connections());
}

TEST(kaCurlXMLRPCTransportTest, EnvironmentProxyIsTheDefaultSource) {
    HttpResponder proxy(HttpResponder::kReply, kReplyBody);
    std::string address = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ScopedEnv env;
    env.Set("http_proxy", address);
    kaCurlXMLRPCTransport t;
    t.SetURL("http://updates.invalid/RPC2");
    yRecord response;
    long r = RunCall(t, MakeCall("x"), &response);
    EXPECT_EQ(0, r);
    EXPECT_EQ(1, proxy.Connections());
}

TEST(kaCurlXMLRPCTransportTest, AbortFromAnotherThreadEndsTheCall) {
    HttpResponder server(HttpResponder::kEndless);
    kaCurlXMLRPCTransport t;
    t.SetProxySource(FixedProxy(""));
    t.SetTimeouts(10000, 30000);
    t.SetURL(server.URL().c_str());
    ASSERT_EQ(0, t.Call(MakeCall("x"), true));
    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&t] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        t.Abort();
    });
    while (!t.ReadResponseChunk()) {
    }
    stopper.join();
    auto waited = std::chrono::steady_clock::now() - start;
    // Far below the 30 s time-out: the abort ended it.
    EXPECT_LT(waited, std::chrono::seconds(5));
    yRecord response;
    EXPECT_EQ(kaXMLRPCTransport::kReceiveFailed, t.GetResponse(&response));
}
