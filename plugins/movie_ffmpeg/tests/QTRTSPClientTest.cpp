/*
 * Checks the RTSP client and its reply parser by return codes and by what reaches the other end.
 * The parser and the Digest calculation are fed fixed text directly. Tests that need a
 * conversation start a QTRTSPServer, whose script runs on the server's own thread and picks the
 * answer to each request, and point a client at its port. AnnounceOnce takes the client from
 * connecting to recording, stopping at the first failure, so a whole refused announce comes down
 * to one number. The server keeps the requests it has read, and the tests read them back to check
 * order, headers and credentials.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QTRTSPClient.h"
#include "foMovie.h"
#include "QTRTSPServer.h"

namespace {

// The defaults give no credentials and a time-out of 2 s. A test whose server never completes an
// answer passes a shorter one, as that wait is spent in full.
QTRTSPClient::Settings ClientSettings(int port, const std::string& user = "", const std::string& password = "",
                                      int timeout_ms = 2000) {
    QTRTSPClient::Settings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";
    s.user = user;
    s.password = password;
    s.timeout_ms = timeout_ms;
    return s;
}

// The whole announce of one stream: 0 or the first error.
long AnnounceOnce(QTRTSPClient& client) {
    // Each step runs only when the one before gave 0, so the number returned belongs to the first
    // step that failed and nothing is sent after it. On 0 the client is left connected and
    // recording, ready for a keep-alive or a teardown.
    long result = client.Connect();
    if (result == 0) result = client.Announce("v=0\r\n");
    std::string answer;
    if (result == 0) result = client.Setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record", &answer);
    if (result == 0) result = client.Record();
    return result;
}

// Checks a Digest answer against the password, as a server does.
bool DigestMatches(const QTRTSPRequest& request, const std::string& password) {
    const std::string header = request.Header("Authorization");
    // Finds one parameter of the header, quoted or not; a missing one gives "". The name must
    // follow a space or a comma, otherwise looking for nonce would also hit the end of cnonce.
    auto param = [&](const std::string& name) {
        size_t at = header.find(" " + name + "=");
        if (at == std::string::npos) at = header.find("," + name + "=");
        if (at == std::string::npos) return std::string();
        // Skips the separator, the name and the equals sign: for " qop=auth" that is 3 + 2 = 5
        // characters, which lands on the "a".
        at += name.size() + 2;
        if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
        // For the last parameter no comma or space follows; the count is then huge and substr
        // stops at the end of the header.
        return header.substr(at, header.find_first_of(", ", at) - at);
    };
    // The uri in the answer must be the one on the request line, so a response computed for
    // another address does not pass.
    if (header.compare(0, 7, "Digest ") != 0 || param("uri") != request.uri) return false;
    // The user name, realm and nonce are taken from the client's own header; only the password
    // comes from the test. The hash is the client's own function, so this shows that the fields
    // sent agree with the response, not that the hash itself is right.
    return param("response") == QTRTSPClient::DigestResponse(param("username"), param("realm"), password,
                                                             request.method, param("uri"), param("nonce"),
                                                             param("qop"), param("nc"), param("cnonce"));
}

}  // namespace

// Compares the hash with a fixed published value. The scripted server recomputes answers with this
// same function, so an error in it would cancel out there and show only here.
TEST(QTRTSPClientTest, DigestAnswerOfTheKnownExample) {
    EXPECT_EQ(QTRTSPClient::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
}

TEST(QTRTSPClientTest, ParserTakesRepliesInPiecesAndSkipsInterleavedFrames) {
    // A frame on channel 1 with length 0x0003 comes before the reply. The explicit size 7 (4 bytes
    // of header, 3 of data) keeps the zero byte, which would otherwise end the string. The literal
    // is split before "abc" because a, b and c are hex digits and would be read as part of the
    // \x03 escape.
    const std::string reply = std::string("$\x01\x00\x03" "abc", 7) +
                              "RTSP/1.0 200 OK\r\nCSeq: 7\r\nX-Note: a\r\n folded\r\nContent-Length: 5\r\n\r\nhelloRTSP/1.0 404 Gone\r\n\r\n";
    QTRTSPReplyParser parser;
    QTRTSPReplyParser::Result state = QTRTSPReplyParser::kMore;
    // Feeding single bytes makes the loop stop exactly at the end of the first reply, so fed is
    // then the offset of the second one.
    size_t fed = 0;
    while (state == QTRTSPReplyParser::kMore && fed < reply.size()) state = parser.Feed(&reply[fed++], 1);
    ASSERT_EQ(state, QTRTSPReplyParser::kDone);
    EXPECT_EQ(parser.Reply().status, 200);
    EXPECT_EQ(parser.Reply().body, "hello");
    // The lookup ignores case, and the folded line is joined to the value with one space.
    EXPECT_EQ(*parser.Reply().Header("x-note"), "a folded");
    // Next readies the parser for another reply. The rest goes in as one piece, and with no
    // Content-Length the reply is complete at its blank line.
    parser.Next();
    state = parser.Feed(reply.data() + fed, reply.size() - fed);
    ASSERT_EQ(state, QTRTSPReplyParser::kDone);
    EXPECT_EQ(parser.Reply().status, 404);
    EXPECT_EQ(parser.Reply().reason, "Gone");
}

TEST(QTRTSPClientTest, ParserRefusesHostileReplies) {
    struct Case {
        const char* name;
        std::string text;
    };
    // 101 headers of about ten bytes each: line length and total size stay small, so only the
    // count can be refused.
    std::string many = "RTSP/1.0 200 OK\r\n";
    for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
    // 99 lines of 705 bytes plus the 17 of the status line make 69812 bytes, above 65536. Each
    // line is short and the count is below that of the previous case, so only the total can be
    // refused. No blank line follows: the error has to come before the head ends.
    std::string big = "RTSP/1.0 200 OK\r\n";
    for (int i = 0; i < 99; ++i) big += "Y: " + std::string(700, 'c') + "\r\n";
    const Case cases[] = {
        {"long line", "RTSP/1.0 200 OK\r\nX: " + std::string(9000, 'a')},
        {"head over 64 KiB", big},
        {"101 headers", many + "\r\n"},
        {"body too long", "RTSP/1.0 200 OK\r\nContent-Length: 10000000\r\n\r\n"},
        {"length not a number", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n"},
        {"not RTSP", "HTTP/1.1 200 OK\r\n\r\n"},
        {"status letters", "RTSP/1.0 2x0 OK\r\n\r\n"},
        {"header without colon", "RTSP/1.0 200 OK\r\nnonsense\r\n\r\n"},
    };
    // Each text gets a fresh parser and a single Feed. The oversized body is never supplied, so
    // its declared length alone must cause the error.
    for (const Case& c : cases) {
        QTRTSPReplyParser parser;
        EXPECT_EQ(parser.Feed(c.text.data(), c.text.size()), QTRTSPReplyParser::kError) << c.name;
    }
    // The reason is cleaned and bounded.
    QTRTSPReplyParser parser;
    // The control byte is dropped from the reason, and the rest is cut to 255 characters: "Not
    // Enough " takes 11 and 244 of the 400 letters remain.
    std::string reply = "RTSP/1.0 453 Not\x01 Enough " + std::string(400, 'B') + "\r\n\r\n";
    ASSERT_EQ(parser.Feed(reply.data(), reply.size()), QTRTSPReplyParser::kDone);
    EXPECT_EQ(parser.Reply().reason.size(), 255u);
    EXPECT_EQ(parser.Reply().reason.compare(0, 17, "Not Enough BBBBBB"), 0);
}

TEST(QTRTSPClientTest, ConnectionFailures) {
    int port = 0;
    int fd = ListenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing listens there now
    QTRTSPClient refused(ClientSettings(port));
    EXPECT_EQ(refused.Connect(), -21);
    QTRTSPClient::Settings unresolvable = ClientSettings(554);
    unresolvable.host = "no-such-host.invalid";
    QTRTSPClient nameless(unresolvable);
    EXPECT_EQ(nameless.Connect(), -19);
}

// A server that takes the connection and never answers is waited for until the time-out, unless
// the owner gives the wait up: the request then ends soon after, in kfoOutputCancelled.
TEST(QTRTSPClientTest, AWaitOnASilentServerIsGivenUpWhenCancelled) {
    QTRTSPServer server(QTRTSPSilentAnswer);
    ASSERT_NE(0, server.Port());
    // The flag is shared by the test, the thread and both clients' settings.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QTRTSPClient::Settings settings = ClientSettings(server.Port());
    settings.timeout_ms = 60000;   // beyond the scripted server's 30 s: only the cancel ends it
    settings.cancel = cancel;
    QTRTSPClient client(settings);
    ASSERT_EQ(0, client.Connect());
    // Cancels only once the server has recorded the request, so the client is already past sending
    // it. After about 10 s it cancels anyway, so that a lost request cannot hold Options for the
    // full minute; the check on Requests then tells the two apart. The thread uses locals by
    // reference and must be joined before they go.
    std::thread giver([&] {
        for (int i = 0; i < 5000 && server.Requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cancel->store(true);
    });
    const long result = client.Options();
    giver.join();
    EXPECT_FALSE(server.Requests().empty()) << "the request never reached the server";
    EXPECT_EQ(kfoOutputCancelled, result);
    // A client whose flag is set before it waits gives up at its first wait (the connection's, or
    // the answer's when the connection was made at once).
    QTRTSPClient late(settings);
    const long connected = late.Connect();
    EXPECT_EQ(kfoOutputCancelled, connected == 0 ? late.Options() : connected);
}

TEST(QTRTSPClientTest, CredentialsOnlyAfterAChallengeDigestFirst) {
    struct Case {
        const char* name;
        std::string challenge;  // WWW-Authenticate lines
        std::string password;   // the one the client gives
        long expected;
        const char* scheme;     // of the answer
    };
    const std::string digest = "WWW-Authenticate: Digest realm=\"corvane\", nonce=\"abc123\", qop=\"auth\"\r\n";
    const std::string basic = "WWW-Authenticate: Basic realm=\"corvane\"\r\n";
    const std::string sha = "WWW-Authenticate: Digest realm=\"corvane\", nonce=\"n\", algorithm=SHA-256\r\n";
    // With both schemes offered, Digest must be chosen. In the last case the server would accept
    // Basic with this password, so -1102 shows that the client did not fall back to it beside a
    // Digest it cannot answer.
    const Case cases[] = {
        {"digest", digest + basic, "secret", 0, "Digest"},
        {"basic alone", basic, "secret", 0, "Basic"},
        {"wrong password", digest, "wrong", -1102, "Digest"},
        {"basic beside an unknown scheme", sha + basic, "secret", -1102, ""},
    };
    for (const Case& c : cases) {
        QTRTSPServer server([&](const QTRTSPRequest& request) {
            const std::string auth = request.Header("Authorization");
            // A request without credentials stays refused, so the first one always draws the
            // challenge.
            bool good = false;
            if (auth.compare(0, 7, "Digest ") == 0) good = DigestMatches(request, "secret");
            // "alice:secret"
            if (auth.compare(0, 6, "Basic ") == 0) good = auth == "Basic YWxpY2U6c2VjcmV0";
            if (!good) return QTRTSPReplyText(request, 401, "Unauthorized", c.challenge);
            return QTRTSPRecordingAnswer(request);
        });
        QTRTSPClient client(ClientSettings(server.Port(), "alice", c.password));
        EXPECT_EQ(AnnounceOnce(client), c.expected) << c.name;
        std::vector<QTRTSPRequest> requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].Header("Authorization"), "") << c.name << ": no credentials before a challenge";
        for (const QTRTSPRequest& r : requests) {
            EXPECT_EQ(r.head.find("secret"), std::string::npos) << c.name;
            EXPECT_EQ(r.uri.find('@'), std::string::npos) << c.name;
            const std::string auth = r.Header("Authorization");
            if (!auth.empty()) {
                EXPECT_EQ(auth.compare(0, std::strlen(c.scheme), c.scheme), 0) << c.name;
            }
        }
    }
}

TEST(QTRTSPClientTest, RefusalsAndBrokenServers) {
    struct Case {
        const char* name;
        QTRTSPServer::Script script;
        long expected;
        // 0 when the server gives no status to compare; the status and reason checks are then
        // skipped.
        int status;
        const char* reason;
    };
    auto refusing = [](int status, const char* reason) {
        // Captures by value, because the script is called after refusing has returned and its
        // parameters are gone.
        return [=](const QTRTSPRequest& request) {
            if (request.method == "ANNOUNCE") return QTRTSPReplyText(request, status, reason);
            return QTRTSPRecordingAnswer(request);
        };
    };
    // 403 and 412 have codes of their own, and the other refusals here share -1108. An answer that
    // is malformed, cut off or belongs to something else gives -1107, and one that does not
    // complete in time gives -14.
    const Case cases[] = {
        {"forbidden", refusing(403, "Forbidden"), -1110, 403, "Forbidden"},
        {"precondition", refusing(412, "Precondition Failed"), -1101, 412, "Precondition Failed"},
        {"bandwidth", refusing(453, "Not Enough Bandwidth"), -1108, 453, "Not Enough Bandwidth"},
        {"redirect not followed", refusing(301, "Moved"), -1108, 301, "Moved"},
        {"garbage", [](const QTRTSPRequest&) { return QTRTSPAnswer{"HELLO THERE\r\n\r\n"}; }, -1107, 0, ""},
        {"closed", [](const QTRTSPRequest&) { return QTRTSPAnswer{"", true}; }, -1107, 0, ""},
        {"silence", [](const QTRTSPRequest&) { return QTRTSPAnswer{"", false, true}; }, -14, 0, ""},
        {"dribble",
         [](const QTRTSPRequest& request) {
             // A head that never ends, arriving slowly.
             QTRTSPAnswer a = QTRTSPReplyText(request, 200, "OK");
             // The text stops inside a header line and the connection stays open. Bytes have
             // arrived, yet the wait must still end by the time-out, as with silence.
             a.text = "RTSP/1.0 200 OK\r\nCSeq: " + request.Header("CSeq") + "\r\nX: ";
             return a;
         },
         -14, 0, ""},
        {"wrong CSeq",
         [](const QTRTSPRequest& request) {
             QTRTSPAnswer a;
             a.text = "RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n";
             return a;
         },
         -1107, 0, ""},
        {"other session",
         [](const QTRTSPRequest& request) {
             // SETUP handed out session 12345678, so the first steps succeed and only the answer
             // to RECORD is rejected.
             if (request.method == "RECORD") return QTRTSPReplyText(request, 200, "OK", "Session: 999\r\n");
             return QTRTSPRecordingAnswer(request);
         },
         -1107, 0, ""},
    };
    for (const Case& c : cases) {
        QTRTSPServer server(c.script);
        QTRTSPClient client(ClientSettings(server.Port(), "", "", 500));
        const int64_t start = yThread::MicroClock();
        EXPECT_EQ(AnnounceOnce(client), c.expected) << c.name;
        // In microseconds: 3 s leaves room for the 500 ms time-out, but not for a wait that starts
        // again and again.
        EXPECT_LT(yThread::MicroClock() - start, 3'000'000) << c.name;
        if (c.status) {
            EXPECT_EQ(client.LastStatus(), c.status) << c.name;
            EXPECT_EQ(client.LastReason(), c.reason) << c.name;
        }
        // A redirect is never followed to another host.
        EXPECT_LE(server.Requests().size(), 5u) << c.name;
    }
}

TEST(QTRTSPClientTest, SessionTimeoutAndTeardown) {
    QTRTSPServer server(QTRTSPRecordingAnswer);
    QTRTSPClient client(ClientSettings(server.Port()));
    ASSERT_EQ(AnnounceOnce(client), 0);
    // Taken from the ";timeout=60" that the server adds to the Session header of its SETUP answer.
    EXPECT_EQ(client.SessionTimeout(), 60);
    EXPECT_EQ(client.SendKeepAlive(), 0);
    client.Teardown(1000);
    std::vector<QTRTSPRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    const char* methods[] = {"ANNOUNCE", "SETUP", "RECORD", "OPTIONS", "TEARDOWN"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(requests[i].method, methods[i]);
    // The address of stream 0 is the announced url with "/streamid=0" added.
    EXPECT_EQ(requests[1].uri, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live.sdp/streamid=0");
    for (size_t i = 0; i < requests.size(); ++i) {
        // Numbers start at 1 and rise by one with each request, the keep-alive included.
        EXPECT_EQ(requests[i].Header("CSeq"), std::to_string(i + 1));
        // The session is known only from the SETUP answer, so it is checked from RECORD on. The id
        // must come back without its timeout parameter.
        if (i >= 2) {
            EXPECT_EQ(requests[i].Header("Session"), "12345678");
        }
    }
}

TEST(QTRTSPClientTest, SetupAnswerMustGiveTheTransportAsked) {
    const std::string tcp = "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record";
    const std::string udp = "RTP/AVP/UDP;unicast;client_port=20000-20001;mode=record";
    struct Case {
        const char* name;
        std::string asked;
        const char* answer;  // the Transport header's value; null: no header
        long expected;
    };
    // The server may pick other channels, and RTP/AVP with no lower transport means UDP, in any
    // letter case. An answer that changes the kind of transport, turns to multicast or leaves the
    // header out is an error even though its status is 200.
    const Case cases[] = {
        {"interleaved echoed", tcp, "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record", 0},
        {"interleaved on other channels", tcp, "RTP/AVP/TCP;unicast;interleaved=4-5", 0},
        {"interleaved answered with UDP", tcp, "RTP/AVP;unicast;client_port=20000-20001;server_port=40000-40001", -1107},
        {"interleaved answered with explicit UDP", tcp, "RTP/AVP/UDP;unicast;server_port=40000-40001", -1107},
        {"interleaved answered without Transport", tcp, nullptr, -1107},
        {"UDP echoed with server ports", udp, "RTP/AVP/UDP;unicast;client_port=20000-20001;server_port=40000-40001", 0},
        {"UDP named plain RTP/AVP", udp, "rtp/avp;unicast;client_port=20000-20001;server_port=40000-40001", 0},
        {"UDP answered interleaved", udp, "RTP/AVP/TCP;unicast;interleaved=0-1", -1107},
        {"UDP answered multicast", udp, "RTP/AVP;multicast;destination=224.2.0.1;port=5000-5001", -1107},
        {"UDP answered without Transport", udp, nullptr, -1107},
        {"not RTP at all", tcp, "RAW/RAW/TCP;unicast;interleaved=0-1", -1107},
    };
    for (const Case& c : cases) {
        QTRTSPServer server([&](const QTRTSPRequest& request) {
            if (request.method != "SETUP") return QTRTSPRecordingAnswer(request);
            std::string extra = "Session: 12345678\r\n";
            if (c.answer) extra += std::string("Transport: ") + c.answer + "\r\n";
            return QTRTSPReplyText(request, 200, "OK", extra);
        });
        QTRTSPClient client(ClientSettings(server.Port(), "", "", 1000));
        ASSERT_EQ(client.Connect(), 0) << c.name;
        ASSERT_EQ(client.Announce("v=0\r\n"), 0) << c.name;
        std::string answer;
        EXPECT_EQ(client.Setup(0, c.asked, &answer), c.expected) << c.name;
        if (c.expected == 0) {
            // The caller gets the header's value as the server wrote it, lower case included.
            // Every case expecting 0 has a non-null answer.
            EXPECT_EQ(answer, c.answer) << c.name;
        }
    }
}

TEST(QTRTSPClientTest, ErrorAnswersAfterRecordEndTheSession) {
    struct Case {
        const char* name;
        const char* keepalive_status;  // the answer to the keep-alive
        const char* frame_answer;      // sent back for every interleaved frame ("": nothing)
        long expected;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"keep-alive answered", "200 OK", "", 0, 200, "OK"},
        {"session lost", "454 Session Not Found", "", -1108, 454, "Session Not Found"},
        {"forbidden later", "403 Forbidden", "", -1110, 403, "Forbidden"},
        // A server that takes the media for requests: no CSeq of ours in its answers.
        {"every frame refused", "200 OK", "RTSP/1.0 400 Bad Request\r\n\r\n", -1108, 400, "Bad Request"},
        {"every frame refused with a CSeq", "200 OK", "RTSP/1.0 400 Bad Request\r\nCSeq: 0\r\n\r\n", -1108, 400,
         "Bad Request"},
    };
    for (const Case& c : cases) {
        // Read and written only by the script, on the server's thread. It is declared before the
        // server, whose destructor joins that thread while the flag still exists.
        bool recording = false;
        QTRTSPServer server([&](const QTRTSPRequest& request) {
            if (recording && request.method == "OPTIONS") {
                QTRTSPAnswer answer = QTRTSPReplyText(request, 200, "OK");
                answer.text = std::string("RTSP/1.0 ") + c.keepalive_status + "\r\nCSeq: " + request.Header("CSeq") +
                              "\r\nSession: 12345678\r\n\r\n";
                return answer;
            }
            if (request.method == "RECORD") recording = true;
            return QTRTSPRecordingAnswer(request);
        });
        server.AnswerFrames(c.frame_answer);
        QTRTSPClient client(ClientSettings(server.Port()));
        ASSERT_EQ(AnnounceOnce(client), 0) << c.name;
        // Channel 0, length 0x0004, four bytes of data. It is written straight to the client's
        // socket, so the server sees a complete frame ahead of the keep-alive.
        const char frame[] = {'$', 0, 0, 4, 1, 2, 3, 4};
        ASSERT_EQ(send(client.Socket(), frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
        // 0 means only that the request was sent; a refusal comes out later, through PollReplies.
        // The server works in order, so any answer to the frame arrives before this one's.
        ASSERT_EQ(client.SendKeepAlive(), 0) << c.name;
        // Until the keep-alive's answer (after any frame's) was taken, for 5 s at most.
        long result = 0;
        const int64_t end = yThread::MicroClock() + 5'000'000;
        // Ends on an error, when the answer has been taken, or at the deadline. For the refused
        // frames the 400 must end it, although a 200 to the keep-alive follows; CSeq 0 matches no
        // request, as numbering starts at 1.
        while (result == 0 && client.KeepAlivePending() && yThread::MicroClock() < end) {
            pollfd p{client.Socket(), POLLIN, 0};
            poll(&p, 1, 50);
            result = client.PollReplies();
        }
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(client.LastStatus(), c.status) << c.name;
        EXPECT_EQ(client.LastReason(), c.reason) << c.name;
    }
}
