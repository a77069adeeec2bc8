// A thin TCP/IPv4 client and server socket over POSIX sockets, with the platform's errors mapped to
// the system's status values, plus host-name and local-address lookups.
//
// Status values: 0 success; -11 would block (or host lookup to be tried again); -14 time-out;
// -15 connection reset (also a send to a peer that has gone); -18 connection aborted; -19 host not
// found; -20 not connected; -21 connection refused; -22 bad argument; -1 any other failure.
//
// Waits are given in milliseconds and honoured in whole seconds (wait_ms / 1000). A send never
// raises SIGPIPE: a peer that has gone is an error result. Ports are taken as their 16-bit pattern,
// so ports above 32767 pass as negative shorts.
//
// Threads: one thread uses a socket at a time; the static lookups may run on any thread.
#pragma once
#include <cstddef>  // yHeap.h needs size_t
#include <cstdint>

#include "yHeap.h"
#include "yString.h"

class ySocket;

// One socket of a Select call.
struct _ySocket_select {
    ySocket* socket;
    long event;   // wanted: kReadable or kWritable
    long result;  // the wanted event when it happened, else 0
};

class ySocket {
public:
    enum : long { kWritable = 2, kReadable = 4 };

    static ySocket* Factory();
    // Nothing to start on Linux; kept for the foundation's boot.
    static void Startup();
    static void Shutdown();
    // Stores the flags; nothing reads them.
    static void OSOptions(unsigned long flags);

    // Closes the handle.
    virtual ~ySocket();
    ySocket(const ySocket&) = delete;
    ySocket& operator=(const ySocket&) = delete;

    // A stream socket (IPv4, TCP), switched to non-blocking mode when blocking is false. A socket
    // made before is closed first. 0, or -1 when the platform gives no socket.
    virtual long Create(bool blocking) = 0;
    // host: a dotted address when it consists only of digits and dots, else a name whose first IPv4
    // address is used. On success the host text becomes the address text. 0 or a mapped error
    // (-11 while a non-blocking connect is in progress, -19 for a host that cannot be resolved).
    virtual long Connect(const char* host, short port, long ignored) = 0;
    virtual long Listen(long backlog) = 0;
    // A new socket for the next connection, with the peer's dotted address as its address text.
    virtual long Accept(ySocket** out) = 0;
    // Sends all of data; sent counts the bytes that went out. Whenever the socket cannot take more,
    // waits up to wait_ms / 1000 seconds for it to become writable: -14 when it did not.
    virtual long Send(void* data, long length, long* sent, long wait_ms) = 0;
    // Reads until length bytes arrived or the peer closed (both 0); received counts them.
    virtual long Receive(void* data, long length, long* received) = 0;
    // A new unconnected socket of the same implementation.
    virtual ySocket* CreateSocket() = 0;

    // Binds to port on all local addresses; with a dotted address only on that one (tests and local
    // services bind to 127.0.0.1).
    long Bind(short port, const char* address = nullptr);
    // Wait up to wait_ms / 1000 seconds for the socket to become readable or writable; ready (when
    // given) tells whether it did. 0 when ready, -14 on time-out, a mapped error on failure.
    long SelectRead(long wait_ms, bool* ready);
    long SelectWrite(long wait_ms, bool* ready);

    // Waits on every socket of the list (at most 64 sockets per event) for its wanted event; each
    // entry's result becomes its event when it happened, else 0. count (when given) is the number of
    // events that happened. 0, or -1 when the wait failed.
    static long Select(yHeap<_ySocket_select*>* list, long wait_ms, long* count);
    // Sets count to 0; does not wait.
    static long Poll(yHeap<_ySocket_select*>* list, long wait_ms, long* count);

    // The address text, or null when it is shorter than two characters.
    const char* Address() const;
    // The peer's IPv4 address of an accepted socket, in network byte order.
    unsigned long NumAddress() const { return num_address_; }
    // The handle; -1 when none.
    int Socket() const { return handle_; }

    // The first IPv4 address of host in dotted form. -22 for a null host; -11 when the lookup should
    // be tried again; -19 when the host is not found.
    static long DNSLookup(const char* host, yString& out);
    // The first IPv4 address of this machine's host name; on any failure out is empty and -1.
    static long GetLocalIPAddress(const char* ignored, yString& out);

    // The status value of a platform error number.
    static long MapError(int error);

protected:
    ySocket() = default;
    long wait_for(short events, long wait_ms, bool* ready);

    yString address_;
    uint32_t num_address_ = 0;
    int handle_ = -1;
};
