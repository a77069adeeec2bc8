// ySocket over POSIX sockets and poll.
#include "ySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "yThread.h"

namespace {

unsigned long g_os_options = 0;

// A wait of wait_ms honoured in whole seconds, as poll's time-out; a negative wait does not wait.
int whole_seconds_ms(long wait_ms) {
    if (wait_ms <= 0) return 0;
    // Part seconds are dropped: 2500 becomes 2000, and anything below 1000 becomes 0, a check
    // without waiting.
    long seconds = wait_ms / 1000;
    if (seconds > 2000000) seconds = 2000000;  // keeps the milliseconds within int
    return static_cast<int>(seconds * 1000);
}

// poll, resumed after signals until the deadline; poll's result.
int poll_until(pollfd* fds, nfds_t n, int timeout_ms) {
    // Fixed once, in microseconds, so that repeated signals cannot stretch the wait. Once it has
    // passed, the retry polls with time-out 0 and still sees events that are ready.
    const int64_t deadline = yThread::MicroClock() + static_cast<int64_t>(timeout_ms) * 1000;
    for (;;) {
        int rc = poll(fds, n, timeout_ms);
        if (rc >= 0 || errno != EINTR) return rc;
        int64_t left = deadline - yThread::MicroClock();
        timeout_ms = left > 0 ? static_cast<int>(left / 1000) : 0;
    }
}

bool only_digits_and_dots(const char* text) {
    for (; *text; ++text)
        if ((*text < '0' || *text > '9') && *text != '.') return false;
    return true;
}

// The first IPv4 address of host; 0 or a lookup status (-11 try again, -19 not found).
long lookup(const char* host, in_addr* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (found) freeaddrinfo(found);
        return rc == EAI_AGAIN ? -11 : -19;
    }
    *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    // The address was copied out above; found->ai_addr is gone after this.
    freeaddrinfo(found);
    return 0;
}

bool set_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Owns one descriptor in handle_, or -1 for none. The base class destructor closes it, which is
// why this one has nothing to do.
class ySocketPosix final : public ySocket {
public:
    ~ySocketPosix() override = default;

    long Create(bool blocking) override {
        // Calling Create again drops the earlier connection instead of leaking its descriptor.
        close_handle();
        handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (handle_ < 0) {
            handle_ = -1;
            return -1;
        }
        if (!blocking && !set_non_blocking(handle_)) {
            close_handle();
            return -1;
        }
        return 0;
    }

    long Connect(const char* host, short port, long) override {
        if (!host) return -22;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Ports above 32767 arrive as negative shorts, and the cast restores them: -15536 becomes
        // 50000.
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (only_digits_and_dots(host)) {
            if (inet_aton(host, &to.sin_addr) == 0) return -19;
        } else if (long err = lookup(host, &to.sin_addr); err != 0) {
            return err;
        }
        // A non-blocking socket usually reports EINPROGRESS here, which comes back as -11: the
        // connection is under way, and SelectWrite can wait for its outcome.
        if (connect(handle_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return MapError(errno);
        address_ = host;
        return 0;
    }

    long Listen(long backlog) override {
        if (listen(handle_, static_cast<int>(backlog)) != 0) return MapError(errno);
        return 0;
    }

    long Accept(ySocket** out) override {
        if (!out) return -22;
        *out = nullptr;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        // An accepted socket keeps the listening socket's blocking mode.
        int flags = fcntl(handle_, F_GETFL);
        // Linux does not pass O_NONBLOCK on to accepted sockets, so the flag is read from the
        // listener and requested explicitly.
        int extra = flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0;
        int fd = accept4(handle_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | extra);
        if (fd < 0) return MapError(errno);
        auto* accepted = static_cast<ySocketPosix*>(CreateSocket());
        if (!accepted) {
            // No object owns fd yet, so it must be closed by hand; from the handle_ assignment on,
            // the accepted socket closes it.
            close(fd);
            return -1;
        }
        accepted->handle_ = fd;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        accepted->address_ = text;
        // Kept in network byte order, as accept4 delivered it.
        accepted->num_address_ = from.sin_addr.s_addr;
        *out = accepted;
        return 0;
    }

    // Sends all length bytes or returns an error, with sent telling how many went out before it.
    // The time limit starts afresh at each stall, so wait_ms bounds one stall and not the whole
    // call.
    long Send(void* data, long length, long* sent, long wait_ms) override {
        if (sent) *sent = 0;
        if (length <= 0) return length < 0 ? -22 : 0;
        if (!data) return -22;
        const char* bytes = static_cast<const char*>(data);
        long done = 0;
        while (done < length) {
            // MSG_DONTWAIT makes even a blocking socket return at once, leaving the waiting to
            // wait_for and its limit. MSG_NOSIGNAL turns a broken connection into EPIPE, and so
            // -15, instead of a signal that would end the process.
            ssize_t n = send(handle_, bytes + done, static_cast<size_t>(length - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += n;
                if (sent) *sent = done;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket takes no more for now: wait for room, and report a stall as a time-out.
                bool ready = false;
                // With wait_ms below 1000 this does not wait, and a full socket gives -14 straight
                // away.
                if (long err = wait_for(POLLOUT, wait_ms, &ready); err != 0) return err;
                continue;
            }
            return n == 0 ? -1 : MapError(errno);
        }
        return 0;
    }

    // Collects exactly length bytes unless the peer closes or an error occurs. An early close
    // still returns 0, so callers must compare received with length. A non-blocking socket that
    // runs dry returns -11, with received counting the bytes already stored in data.
    long Receive(void* data, long length, long* received) override {
        if (received) *received = 0;
        if (length <= 0) return length < 0 ? -22 : 0;
        if (!data) return -22;
        char* bytes = static_cast<char*>(data);
        long done = 0;
        while (done < length) {
            ssize_t n = recv(handle_, bytes + done, static_cast<size_t>(length - done), 0);
            if (n == 0) break;  // the peer closed
            if (n < 0) {
                if (errno == EINTR) continue;
                return MapError(errno);
            }
            done += n;
            if (received) *received = done;
        }
        return 0;
    }

    ySocket* CreateSocket() override { return new (std::nothrow) ySocketPosix(); }

    void close_handle() {
        if (handle_ >= 0) close(handle_);
        handle_ = -1;
    }
};

}  // namespace

ySocket* ySocket::Factory() { return new (std::nothrow) ySocketPosix(); }

void ySocket::Startup() {}
void ySocket::Shutdown() {}
void ySocket::OSOptions(unsigned long flags) { g_os_options = flags; }

ySocket::~ySocket() {
    if (handle_ >= 0) close(handle_);
}

// Turns errno into the status codes callers see. -11 joins "would block" with "still connecting",
// both meaning try again later; codes without a case of their own become -1.
long ySocket::MapError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names have the same number, a second case label would not compile.
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
        case EALREADY:
            return -11;
        case ECONNABORTED:
            return -18;
        case ECONNRESET:
        case EPIPE:
            return -15;
        case ENOTCONN:
            return -20;
        case ECONNREFUSED:
            return -21;
        default:
            return -1;
    }
}

long ySocket::Bind(short port, const char* address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    // A null address keeps INADDR_ANY, which listens on all interfaces.
    if (address && inet_aton(address, &at.sin_addr) == 0) return -22;
    if (bind(handle_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return MapError(errno);
    return 0;
}

// Returns 0 when the event is there, -14 on time-out and a mapped error otherwise. poll also wakes
// for errors and hang-ups, so ready means the next call will not block, not that it will succeed.
long ySocket::wait_for(short events, long wait_ms, bool* ready) {
    if (ready) *ready = false;
    if (handle_ < 0) return -1;
    pollfd fd{handle_, events, 0};
    int rc = poll_until(&fd, 1, whole_seconds_ms(wait_ms));
    if (rc < 0) return MapError(errno);
    if (rc == 0) return -14;
    if (ready) *ready = true;
    return 0;
}

long ySocket::SelectRead(long wait_ms, bool* ready) { return wait_for(POLLIN, wait_ms, ready); }

long ySocket::SelectWrite(long wait_ms, bool* ready) { return wait_for(POLLOUT, wait_ms, ready); }

// Polls all usable entries at once, then writes a result into each non-null entry. Entries with
// the same handle and event share one poll slot, yet each gets its own result.
long ySocket::Select(yHeap<_ySocket_select*>* list, long wait_ms, long* count) {
    if (count) *count = 0;
    if (!list) return -22;
    constexpr size_t kMaxPerSet = 64;
    std::vector<pollfd> fds;
    size_t readers = 0, writers = 0;
    auto add = [&](int handle, short events, size_t& in_set) {
        for (const pollfd& f : fds)
            if (f.fd == handle && f.events == events) return;
        // Readers and writers each have 64 slots. A 65th distinct reader is not polled and ends
        // with result 0, while writers still find room.
        if (in_set == kMaxPerSet) return;
        fds.push_back(pollfd{handle, events, 0});
        ++in_set;
    };
    for (long i = 0; i < list->Count(); ++i) {
        _ySocket_select* e = (*list)[i];
        if (!e || !e->socket || e->socket->handle_ < 0) continue;
        if (e->event == kReadable) add(e->socket->handle_, POLLIN, readers);
        else if (e->event == kWritable) add(e->socket->handle_, POLLOUT, writers);
    }
    // With no usable entries this simply sleeps for the time-out.
    int rc = poll_until(fds.data(), fds.size(), whole_seconds_ms(wait_ms));
    if (rc < 0) return -1;
    // Every entry gets a fresh result, also after a time-out.
    for (long i = 0; i < list->Count(); ++i) {
        _ySocket_select* e = (*list)[i];
        if (!e) continue;
        e->result = 0;
        if (rc == 0 || !e->socket) continue;
        short events = e->event == kReadable ? POLLIN : e->event == kWritable ? POLLOUT : 0;
        for (const pollfd& f : fds)
            if (events && f.fd == e->socket->handle_ && f.events == events && f.revents) e->result = e->event;
    }
    // Counts poll slots, not entries: two entries sharing a slot add one.
    if (count) *count = rc;
    return 0;
}

long ySocket::Poll(yHeap<_ySocket_select*>*, long, long* count) {
    if (count) *count = 0;
    return 0;
}

const char* ySocket::Address() const {
    if (address_.Length() < 2) return nullptr;
    return address_.CString();
}

long ySocket::DNSLookup(const char* host, yString& out) {
    if (!host) return -22;
    in_addr address{};
    if (long err = lookup(host, &address); err != 0) return err;
    char text[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, &address, text, sizeof text) || std::strlen(text) > 19) return -1;
    out = text;
    return 0;
}

long ySocket::GetLocalIPAddress(const char*, yString& out) {
    out = "";
    // Zero-filled and offered one byte short, so the name stays terminated even if gethostname
    // cuts it.
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0) return -1;
    yString address;
    if (DNSLookup(name, address) != 0) return -1;
    out = address;
    return 0;
}
