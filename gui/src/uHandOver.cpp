/*
 * Lets a newly started program pass its command line or a document to the one already running,
 * over a local socket. Acquire takes a file lock that settles which process receives; its holder
 * calls Listen, and the others call Send or SendCommandLine. A request is an 8-byte header with
 * kind and length, followed by the text. The receiver gathers it piece by piece in watch
 * callbacks, answers with a 32-bit code and then calls the target. Stop undoes Listen and Acquire
 * and also runs on destruction.
 */
#include "uHandOver.h"

#include "nws.h"
#include "yCmdLine.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "yTrace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// One accepted socket and what has arrived on it. While header_got is below 8 the header is still
// being read; after that, text grows until it holds length bytes. It is freed only by drop.
struct uHandOver::Connection {
    uHandOver* owner = nullptr;
    int fd = -1;
    uint32_t watch = 0, timer = 0;
    unsigned char header[8];
    size_t header_got = 0;
    uint32_t kind = 0, length = 0;
    std::string text;
};

namespace {

// The highest byte goes first, whatever the machine's own order: 0x01020304 is written as 1, 2, 3,
// 4, and get_kind reverses that.
void put_kind(unsigned char* out, uint32_t kind) {
    out[0] = (unsigned char)(kind >> 24);
    out[1] = (unsigned char)(kind >> 16);
    out[2] = (unsigned char)(kind >> 8);
    out[3] = (unsigned char)kind;
}

uint32_t get_kind(const unsigned char* in) {
    return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

// Keeps the limit in step with the platform's address structure, less one byte for the terminating
// zero.
static_assert(sizeof(sockaddr_un::sun_path) == uHandOver::kMaxSocketPath + 1, "a socket path's room");

// Why a socket's path does not fit its address, in words.
std::string too_long(const yString& path) {
    return "the hand-over socket's path " + std::string(path.CString() ? path.CString() : "") + " is " +
           std::to_string(path.Length()) + " bytes long, over the " + std::to_string(uHandOver::kMaxSocketPath) +
           " a socket's path can have (a shorter XDG_RUNTIME_DIR or TMPDIR mends it)";
}

bool make_address(const yString& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit as well: where the field has 108 bytes, a path of 107 is the
    // longest accepted.
    if (!path.CString() || path.Length() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.CString(), path.Length() + 1);
    return true;
}

}  // namespace

uHandOver::uHandOver(uHandOverTarget* target) : target_(target) {}

uHandOver::~uHandOver() { Stop(); }

// Without a folder name the temporary directory is used. A named folder has to belong to the
// effective user and be closed to group and others: mode 0700 passes, while 0750 leaves 050 after
// the mask and is refused.
long uHandOver::folder_path(const char* folder, yString& out) {
    if (!folder || !*folder) {
        yFileStream::GetTemporaryDirectory(out);
        return out.Length() ? 0 : -1;
    }
    struct stat st;
    // lstat looks at the name itself, so a symbolic link to a directory is refused too.
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
        yTraceNote("uHandOver -- \"%s\" is not a private folder of ours; refused\n", folder);
        return -1;
    }
    out = folder;
    if (out.CString()[out.Length() - 1] != '/') out += "/";
    return 0;
}

// Returns 0 when this process holds the lock, also on a repeated call, 1 when another holder has
// it, and -1 on an error.
long uHandOver::Acquire(const char* folder) {
    if (lock_fd_ >= 0) return 0;
    if (folder_path(folder, folder_) < 0) return -1;
    yString lock_path = folder_;
    lock_path += kLockName;
    int fd = open(lock_path.CString(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        yTraceNote("uHandOver::Acquire -- cannot open \"%s\" (%d)\n", lock_path.CString(), errno);
        return -1;
    }
    // Does not wait, so a second instance learns at once that it is second. The system drops the
    // lock when its holder ends, even after a crash, so a lock file left behind blocks nobody.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) return 1;
        yTraceNote("uHandOver::Acquire -- flock failed (%d)\n", e);
        return -1;
    }
    lock_fd_ = fd;
    socket_path_ = folder_;
    socket_path_ += kSocketName;
    return 0;
}

// Meaningful only after Acquire has returned 0, since that sets the path.
bool uHandOver::SocketPathFits(std::string* why) const {
    sockaddr_un addr;
    if (make_address(socket_path_, addr)) return true;
    if (why) *why = too_long(socket_path_);
    return false;
}

long uHandOver::Listen() {
    if (lock_fd_ < 0) return -1;
    if (listen_fd_ >= 0) return 0;
    sockaddr_un addr;
    if (!make_address(socket_path_, addr)) {
        yTraceNote("uHandOver::Listen -- socket path too long: \"%s\"\n", socket_path_.CString());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only the lock's holder gets here, so whatever is at the path is stale.
    unlink(socket_path_.CString());
    // The mask makes the socket closed to group and others from the moment bind creates it. It
    // applies to the whole process, so it is put back straight after.
    mode_t old_mask = umask(077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || listen(fd, kMaxConnections) != 0) {
        yTraceNote("uHandOver::Listen -- cannot listen on \"%s\" (%d)\n", socket_path_.CString(), errno);
        close(fd);
        return -1;
    }
    listen_watch_ = nws::AddWatch(fd, POLLIN, on_listen, this);
    if (!listen_watch_) {
        close(fd);
        unlink(socket_path_.CString());
        return -1;
    }
    // Stored only when everything has worked, so Stop never undoes a half-finished Listen.
    listen_fd_ = fd;
    return 0;
}

void uHandOver::Stop() {
    while (!connections_.empty()) drop(connections_.back());
    // The lock is released last: while it is held no other process can have put its own socket at
    // the path, so the unlink removes ours.
    if (listen_fd_ >= 0) {
        nws::RemoveWatch(listen_watch_);
        listen_watch_ = 0;
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(socket_path_.CString());
    }
    if (lock_fd_ >= 0) {
        close(lock_fd_);   // releases the lock
        lock_fd_ = -1;
    }
}

void uHandOver::on_listen(int, short, void* user) { static_cast<uHandOver*>(user)->accept_one(); }

void uHandOver::accept_one() {
    // Takes every waiting peer in one call; the socket does not block, so accept4 fails once none
    // is left.
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred;
        socklen_t len = sizeof cred;
        // The system supplies the peer's user id, so the check does not depend on anything the
        // peer sends.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            yTraceNote("uHandOver -- a peer of another user; closed unread\n");
            close(fd);
            continue;
        }
        if (int(connections_.size()) >= kMaxConnections) {
            yTraceNote("uHandOver -- too many hand-overs at once; closed\n");
            close(fd);
            continue;
        }
        Connection* c = new Connection;
        c->owner = this;
        c->fd = fd;
        c->watch = nws::AddWatch(fd, POLLIN, on_connection, c);
        // The limit covers the whole request; it is not restarted when bytes arrive.
        c->timer = nws::SetThreadTimer(kReadLimitMs, on_deadline, c);
        connections_.push_back(c);
        // The connection is already in the list, so drop can undo it in the usual way; it skips a
        // watch or timer that was never made.
        if (!c->watch || !c->timer) drop(c);
    }
}

// The pointer is dead after this call, so callers must return or stop using it. The watch is
// removed before the descriptor is closed, as its number may be given out again.
void uHandOver::drop(Connection* c) {
    for (size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i] == c) connections_.erase(connections_.begin() + long(i));
    if (c->watch) nws::RemoveWatch(c->watch);
    if (c->timer) nws::KillThreadTimer(c->timer);
    close(c->fd);
    delete c;
}

void uHandOver::on_deadline(uint32_t, void* user) {
    Connection* c = static_cast<Connection*>(user);
    yTraceNote("uHandOver -- a hand-over did not arrive within %d ms; closed\n", kReadLimitMs);
    c->owner->drop(c);
}

void uHandOver::on_connection(int, short, void* user) {
    Connection* c = static_cast<Connection*>(user);
    uHandOver* self = c->owner;
    for (;;) {
        unsigned char buffer[512];
        // Asks for no more than the current part still lacks, so header and text never mix. A
        // header arriving as 3 and then 5 bytes is joined by header_got. With a length of 0 the
        // next pass wants nothing and the request is complete.
        size_t want = c->header_got < 8 ? 8 - c->header_got : std::min(sizeof buffer, c->length - c->text.size());
        if (want == 0) break;
        ssize_t n = recv(c->fd, c->header_got < 8 ? c->header + c->header_got : buffer, want, 0);
        // Nothing more for now: the progress stays in the connection, and the next watch call goes
        // on from there.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {   // closed before the request was whole
            self->drop(c);
            return;
        }
        if (c->header_got < 8) {
            c->header_got += size_t(n);
            if (c->header_got < 8) continue;
            c->kind = get_kind(c->header);
            // Copied in the machine's own byte order, unlike the kind; both ends run on the same
            // machine.
            std::memcpy(&c->length, c->header + 4, 4);
            // Tested before the reserve below, so a length over the limit never leads to an
            // allocation.
            if (c->length > kMaxText) {
                yTraceNote("uHandOver -- a hand-over of %u bytes; refused\n", c->length);
                uint32_t refused = kRefused;
                (void)!send(c->fd, &refused, sizeof refused, MSG_NOSIGNAL);
                self->drop(c);
                return;
            }
            c->text.reserve(c->length);
        } else {
            c->text.append(reinterpret_cast<const char*>(buffer), size_t(n));
        }
    }
    self->finish(c);
}

void uHandOver::finish(Connection* c) {
    uint32_t kind = c->kind;
    // The text is taken out because drop frees the connection, and that happens before the target
    // runs, so nothing of the request is still open during what may be long work.
    std::string text = std::move(c->text);
    // Sent before the target is called, so it means received, not opened. A request of an unknown
    // kind gets the same answer and is then ignored.
    uint32_t handled = kHandled;
    (void)!send(c->fd, &handled, sizeof handled, MSG_NOSIGNAL);
    drop(c);
    if (!target_) return;
    if (kind == kKindCommandLine) {
        if (text.empty()) return;
        yRecord args;
        yCmdLine::Parse(args, text.c_str(), true);
        target_->OpenCommandLine(&args);
    } else if (kind == kKindExec) {
        std::string path;
        if (OpenCommandPath(text.c_str(), path)) target_->OpenDocument(path.c_str());
    }
}

// Takes the path out of an open command: "[open(/tmp/a.txt)]" gives /tmp/a.txt. The closing ")]"
// may be missing, so "[open(ab" gives ab, while "[open()]" leaves nothing and returns false. The
// output is written only on success.
bool uHandOver::OpenCommandPath(const char* command, std::string& path) {
    if (!command) return false;
    size_t n = std::strlen(command);
    if (n < 8 || std::strncmp(command, "[open(", 6) != 0) return false;
    std::string rest(command + 6, n - 6);
    if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ")]") == 0) rest.resize(rest.size() - 2);
    if (rest.empty()) return false;
    path = rest;
    return true;
}

// Returns 0 with the answer in reply, 1 when the connection was made but no whole answer came, and
// -1 when it never got that far. Reply stays untouched unless the result is 0.
long uHandOver::Send(uint32_t kind, const char* text, size_t length, uint32_t* reply, const char* folder,
                     int timeout_ms, std::string* why) {
    yString dir;
    if (folder_path(folder, dir) < 0) {
        if (why) *why = "the folder of the hand-over socket is not a private folder of ours";
        return -1;
    }
    yString path = dir;
    path += kSocketName;
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        if (why) *why = too_long(path);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why) *why = std::string("no socket could be made: ") + std::strerror(errno);
        return -1;
    }
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (why) *why = std::string("nothing listens on ") + path.CString() + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    std::string message(8, '\0');
    put_kind(reinterpret_cast<unsigned char*>(&message[0]), kind);
    uint32_t len = uint32_t(length);
    std::memcpy(&message[4], &len, 4);
    if (text && length) message.append(text, length);
    size_t sent = 0;
    while (sent < message.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an error result; otherwise a signal could
        // end the process. A call may take only part of the message, so the loop goes on from
        // sent.
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;   // refused early, closed, or out of time: the reply tells
        sent += size_t(n);
    }
    uint32_t answer = 0;
    size_t got = 0;
    // The socket's own limit starts anew with each recv, so this deadline keeps an answer that
    // trickles in from prolonging the loop. The steady clock ignores changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < sizeof answer && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = recv(fd, reinterpret_cast<char*>(&answer) + got, sizeof answer - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got < sizeof answer) {
        if (why) *why = "it did not answer within " + std::to_string(timeout_ms) + " ms";
        return 1;
    }
    if (reply) *reply = answer;
    return 0;
}

std::string uHandOver::JoinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        if (i) line += ' ';
        // An empty argument is quoted too, or it would vanish from the line: app, "my file" and an
        // empty one become app "my file" "".
        bool quote = !*a || std::strpbrk(a, " \t\n") != nullptr;
        if (quote) line += '"';
        line += a;
        if (quote) line += '"';
    }
    return line;
}

long uHandOver::SendCommandLine(int argc, const char* const* argv, uint32_t* reply, const char* folder,
                                std::string* why) {
    std::string line = JoinCommandLine(argc, argv);
    // Waits as long as the receiver allows a request to take, so both sides give up after the same
    // time.
    long r = Send(kKindCommandLine, line.data(), line.size(), reply, folder, kReadLimitMs, why);
    yTraceNote("Need to send to other app: '%s'\n", line.c_str());
    return r;
}
