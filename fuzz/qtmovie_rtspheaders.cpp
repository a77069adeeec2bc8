// What the RTSP client does with a hostile server's replies, as an announced broadcast meets them:
// the client connects to a server on 127.0.0.1 that has already sent the input and closed its
// side, then runs the broadcast's steps (OPTIONS, ANNOUNCE, SETUP per stream, RECORD, keep-alives
// read back, TEARDOWN) as the network output does. Challenges after a 401 (Basic, Digest), CSeq
// matching, keep-alive answers, Session and its time-out, and the Transport answered are all
// taken from the input. Nothing may overrun, hang or keep what the limits refuse.
//
// Input: one byte of choices (bit 0: credentials set; bits 1-2: the transport asked; bit 3: a
// second stream; bits 4-5: keep-alive rounds), then the server's bytes.
// Seeds: fuzz/corpus/qtmovie_rtspheaders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QTRTSPClient.h"

namespace {

int g_listener = -1;
int g_port = 0;

const char* const kTransports[] = {
    "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record",
    "RTP/AVP/UDP;unicast;client_port=5000-5001;mode=record",
    "RTP/AVP;multicast;client_port=5000-5001;mode=record",
    "RTP/AVP/TCP;unicast;interleaved=2-3;mode=record",
};

void Check(const QTRTSPClient& client) {
    if (client.LastReason().size() > 255) __builtin_trap();
    if (client.SessionTimeout() < 2 || client.SessionTimeout() > 3600) __builtin_trap();
    if (client.LastStatus() != 0 && (client.LastStatus() < 100 || client.LastStatus() > 599)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(g_listener, 4) != 0 || ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    g_port = ntohs(addr.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Within what the loopback connection holds unread, so the whole input is there at once.
    if (size < 1 || size > 96 * 1024) return 0;
    const uint8_t choices = data[0];
    QTRTSPClient::Settings settings;
    settings.host = "127.0.0.1";
    settings.port = g_port;
    settings.url = "rtsp://127.0.0.1:" + std::to_string(g_port) + "/live.sdp";
    if (choices & 1) {
        settings.user = "user";
        settings.password = "secret";
    }
    settings.timeout_ms = 5000;   // never reached: the server's side is closed
    QTRTSPClient client(settings);
    if (client.Connect() != 0) std::abort();
    const int server = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (server < 0) std::abort();
    const int room = 256 * 1024;
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (size > 1 && ::send(server, data + 1, size - 1, MSG_NOSIGNAL) != ssize_t(size - 1)) std::abort();
    ::shutdown(server, SHUT_WR);

    // The network output's steps: a refused OPTIONS does not stop it, anything else does.
    long code = client.Options();
    Check(client);
    if (code == -1108) code = 0;
    if (code == 0) code = client.Announce("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=fuzz\r\nt=0 0\r\n");
    const int streams = choices & 8 ? 2 : 1;
    for (int i = 0; code == 0 && i < streams; ++i) {
        std::string answer;
        code = client.Setup(i, kTransports[(choices >> 1) & 3], &answer);
        Check(client);
        if (code == 0 && answer.size() > QTRTSPReplyParser::kMaxLine) __builtin_trap();
    }
    if (code == 0) code = client.Record();
    for (int round = 0; code == 0 && round < ((choices >> 4) & 3); ++round) {
        code = client.PollReplies();
        if (code == 0) code = client.SendKeepAlive();
        Check(client);
    }
    if (code == 0) code = client.PollReplies();
    Check(client);
    if (code == 0) client.Teardown(0);
    client.Close();
    const linger reset{1, 0};   // no TIME_WAIT left behind by a run of connections
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(server);
    return 0;
}
