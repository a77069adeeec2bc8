// Loopback only (127.0.0.1): a handful of sockets per test, no wait longer than one second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ySocket.h"

namespace {

using Socket = std::unique_ptr<ySocket>;

// A listening socket on 127.0.0.1 at a port the system picks.
struct Listener {
    Socket socket{ySocket::Factory()};
    short port = 0;

    // A receive buffer of 0 keeps the system's default size. The size is set before Listen because
    // accepted sockets inherit it from the listening one.
    explicit Listener(bool blocking = true, int receive_buffer = 0) {
        EXPECT_EQ(socket->Create(blocking), 0);
        if (receive_buffer)
            setsockopt(socket->Socket(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        EXPECT_EQ(socket->Bind(0, "127.0.0.1"), 0);
        EXPECT_EQ(socket->Listen(4), 0);
        sockaddr_in at{};
        socklen_t size = sizeof at;
        getsockname(socket->Socket(), reinterpret_cast<sockaddr*>(&at), &size);
        // Ports above 32767 turn negative in a short: 50000 is held as -15536. The 16 bits are
        // unchanged, so the same port comes back when they are read as unsigned.
        port = static_cast<short>(ntohs(at.sin_port));
    }
};

// A connected pair: client and the server's accepted end.
struct Pair {
    // Declared first, so it is constructed and listening before the constructor body connects the
    // client.
    Listener listener;
    Socket client{ySocket::Factory()};
    Socket server;

    explicit Pair(int buffer = 0) : listener(true, buffer) {
        EXPECT_EQ(client->Create(true), 0);
        if (buffer) setsockopt(client->Socket(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        // A blocking connect can finish before Accept is called, because the system completes the
        // handshake for a listening socket. That lets one thread play both ends.
        EXPECT_EQ(client->Connect("127.0.0.1", listener.port, 0), 0);
        ySocket* accepted = nullptr;
        EXPECT_EQ(listener.socket->Accept(&accepted), 0);
        // The caller owns the socket that Accept hands out, so it goes straight into the smart
        // pointer.
        server.reset(accepted);
    }
};

}  // namespace

TEST(ySocketTest, ConnectToAClosedPortIsRefused) {
    short port;
    {
        Listener gone;
        // The port is noted before the listener is destroyed at the end of this scope, which
        // leaves a port number that was just in use but has no listener.
        port = gone.port;
    }
    Socket s(ySocket::Factory());
    ASSERT_EQ(s->Create(true), 0);
    EXPECT_EQ(s->Connect("127.0.0.1", port, 0), -21);
    EXPECT_EQ(s->Address(), nullptr);
}

TEST(ySocketTest, ConnectAndAcceptKnowTheirAddresses) {
    Pair pair;
    EXPECT_STREQ(pair.client->Address(), "127.0.0.1");
    ASSERT_NE(pair.server, nullptr);
    EXPECT_STREQ(pair.server->Address(), "127.0.0.1");
    // The numeric address is in network byte order, hence htonl on the expected value.
    EXPECT_EQ(pair.server->NumAddress(), htonl(INADDR_LOOPBACK));
    EXPECT_GE(pair.server->Socket(), 0);

    Socket never(ySocket::Factory());
    EXPECT_EQ(never->Address(), nullptr);
    // Before Create there is no descriptor, and -1 stands for that.
    EXPECT_EQ(never->Socket(), -1);
    ASSERT_EQ(never->Create(true), 0);
    EXPECT_EQ(never->Address(), nullptr);
}

// Two kinds of failure are kept apart: -22 for a null pointer or an unusable bind address, -19 for
// a host name that cannot be resolved, the empty one included.
TEST(ySocketTest, BadHostsAndArguments) {
    Socket s(ySocket::Factory());
    ASSERT_EQ(s->Create(true), 0);
    EXPECT_EQ(s->Connect(nullptr, 80, 0), -22);
    EXPECT_EQ(s->Connect("999.1.1.1", 80, 0), -19);
    EXPECT_EQ(s->Connect("", 80, 0), -19);
    EXPECT_EQ(s->Bind(0, "not.an.address"), -22);
    EXPECT_EQ(s->Accept(nullptr), -22);
    yString out;
    EXPECT_EQ(ySocket::DNSLookup(nullptr, out), -22);
    EXPECT_EQ(ySocket::DNSLookup("127.0.0.1", out), 0);
    EXPECT_STREQ(out.CString(), "127.0.0.1");
}

TEST(ySocketTest, ReceiveEndsWhenThePeerCloses) {
    Pair pair;
    char data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<char>('a' + i % 26);
    long sent = -1;
    EXPECT_EQ(pair.client->Send(data, 40, &sent, 1000), 0);
    EXPECT_EQ(sent, 40);
    pair.client.reset();

    char in[100] = {0};
    long received = -1;
    // Asks for 100 bytes when 40 were sent. The close ends the call with status 0 and a short
    // count, so callers must look at the count; a later call gives status 0 with a count of 0.
    EXPECT_EQ(pair.server->Receive(in, 100, &received), 0);
    EXPECT_EQ(received, 40);
    EXPECT_EQ(std::memcmp(in, data, 40), 0);
    // Nothing more: the peer is gone.
    EXPECT_EQ(pair.server->Receive(in, 100, &received), 0);
    EXPECT_EQ(received, 0);
}

TEST(ySocketTest, SendToAClosedPeerIsAnErrorNotASignal) {
    Pair pair;
    pair.server.reset();
    std::vector<char> data(1024, 'x');
    long result = 0;
    // The first sends after the close may still succeed, since the peer's reset takes time to
    // arrive. The loop retries for about half a second at most and stops at the first error. A
    // SIGPIPE raised by a send would end the whole test program.
    for (int i = 0; i < 100 && result == 0; ++i) {
        long sent = 0;
        result = pair.client->Send(data.data(), static_cast<long>(data.size()), &sent, 0);
        if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(result == -15 || result == -18) << result;
}

TEST(ySocketTest, SendAndReceiveArguments) {
    Pair pair;
    long sent = -1, received = -1;
    // A null buffer is accepted when the length is 0, but refused with -22 when there are bytes to
    // send.
    EXPECT_EQ(pair.client->Send(nullptr, 0, &sent, 0), 0);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(pair.client->Send(nullptr, 4, &sent, 0), -22);
    EXPECT_EQ(pair.client->Send(const_cast<char*>("x"), -1, &sent, 0), -22);
    EXPECT_EQ(pair.server->Receive(nullptr, 0, &received), 0);
    EXPECT_EQ(received, 0);
}

TEST(ySocketTest, SelectReadWaitsForData) {
    Pair pair;
    // Starts as true so that the check after the time-out proves the flag was written.
    bool ready = true;
    EXPECT_EQ(pair.server->SelectRead(0, &ready), -14);
    EXPECT_FALSE(ready);
    long sent = 0;
    ASSERT_EQ(pair.client->Send(const_cast<char*>("ping"), 4, &sent, 0), 0);
    EXPECT_EQ(pair.server->SelectRead(1000, &ready), 0);
    EXPECT_TRUE(ready);
    EXPECT_EQ(pair.client->SelectWrite(0, &ready), 0);
    EXPECT_TRUE(ready);
    EXPECT_EQ(pair.client->SelectWrite(0, nullptr), 0);
}

// A peer that reads nothing: the sender's buffers fill up.
TEST(ySocketTest, FullSocketReportsTimeOuts) {
    // Small buffers at both ends make the connection fill up long before the 8 MiB below are
    // taken.
    Pair pair(4096);
    std::vector<char> data(8 << 20, 'y');
    long sent = 0;
    // A time-out can follow a partial send: the status is -14 while the count tells how many bytes
    // were accepted, so a caller must resume from there.
    EXPECT_EQ(pair.client->Send(data.data(), static_cast<long>(data.size()), &sent, 0), -14);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<long>(data.size()));

    bool ready = true;
    EXPECT_EQ(pair.client->SelectWrite(0, &ready), -14);
    EXPECT_FALSE(ready);

    // A one-second wait is honoured before the time-out is reported.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(pair.client->Send(data.data(), 1 << 20, &sent, 1000), -14);
    // Allows 100 ms less than the requested second, as slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
}

TEST(ySocketTest, NonBlockingSocketsSayWouldBlock) {
    Listener listener(false);
    // A non-null marker, never dereferenced, which shows that a failed Accept resets the pointer.
    ySocket* none = reinterpret_cast<ySocket*>(1);
    EXPECT_EQ(listener.socket->Accept(&none), -11);
    EXPECT_EQ(none, nullptr);

    Socket client(ySocket::Factory());
    ASSERT_EQ(client->Create(false), 0);
    long connected = client->Connect("127.0.0.1", listener.port, 0);
    // A non-blocking connect may finish at once on loopback or still be under way, which is
    // reported as -11. Waiting for writability covers both cases.
    EXPECT_TRUE(connected == 0 || connected == -11) << connected;
    bool ready = false;
    EXPECT_EQ(client->SelectWrite(1000, &ready), 0);
    EXPECT_TRUE(ready);

    ySocket* accepted = nullptr;
    ASSERT_EQ(listener.socket->SelectRead(1000, &ready), 0);
    ASSERT_EQ(listener.socket->Accept(&accepted), 0);
    Socket server(accepted);
    char in[8];
    long received = -1;
    EXPECT_EQ(server->Receive(in, 8, &received), -11);  // keeps the listener's mode
    EXPECT_EQ(received, 0);
}

TEST(ySocketTest, SelectOverSeveralSockets) {
    Pair quiet, talking;
    long sent = 0;
    ASSERT_EQ(talking.client->Send(const_cast<char*>("hello"), 5, &sent, 0), 0);
    // Waits until the data has arrived, because the Select below has a timeout of 0 and would
    // otherwise race with delivery.
    ASSERT_EQ(talking.server->SelectRead(1000, nullptr), 0);

    // The 99 is a filler that Select must overwrite, with 0 for an entry that is not ready.
    _ySocket_select read_quiet{quiet.server.get(), ySocket::kReadable, 99};
    _ySocket_select read_talking{talking.server.get(), ySocket::kReadable, 99};
    _ySocket_select read_talking_again{talking.server.get(), ySocket::kReadable, 99};
    _ySocket_select write_client{quiet.client.get(), ySocket::kWritable, 99};
    // The list holds pointers, so results are written into the local entries, which must outlive
    // the call.
    yHeap<_ySocket_select*> list;
    for (auto* e : {&read_quiet, &read_talking, &read_talking_again, &write_client}) list.Add(e);

    long count = -1;
    EXPECT_EQ(ySocket::Select(&list, 0, &count), 0);
    // Three entries are ready but the count is 2: the two that share a socket and direction count
    // once, though both receive their result.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read_quiet.result, 0);
    EXPECT_EQ(read_talking.result, ySocket::kReadable);
    EXPECT_EQ(read_talking_again.result, ySocket::kReadable);
    EXPECT_EQ(write_client.result, ySocket::kWritable);

    // A time-out leaves no stale results behind.
    yHeap<_ySocket_select*> quiet_list;
    read_quiet.result = 99;
    quiet_list.Add(&read_quiet);
    // Nothing being ready gives status 0 with a count of 0 here, unlike SelectRead, which reports
    // -14.
    EXPECT_EQ(ySocket::Select(&quiet_list, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(read_quiet.result, 0);

    EXPECT_EQ(ySocket::Poll(&list, 1000, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(ySocketTest, PlatformErrorsMapToStatusValues) {
    struct Case {
        int error;
        long status;
    } cases[] = {{EWOULDBLOCK, -11}, {EINPROGRESS, -11}, {ECONNABORTED, -18}, {ECONNRESET, -15}, {EPIPE, -15},
                 {ENOTCONN, -20},    {ECONNREFUSED, -21}, {EBADF, -1},        {0, -1}};
    // Several errors share a status, so the original cannot be recovered from it: a reset and a
    // broken pipe both give -15. EBADF and 0 both come out as the general -1.
    for (const Case& c : cases) EXPECT_EQ(ySocket::MapError(c.error), c.status) << c.error;
}
