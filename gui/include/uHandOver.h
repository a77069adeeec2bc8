// uHandOver: one running instance per user. The running instance holds an exclusive flock on
// "corvane.lock" and listens on the Unix socket "corvane.sock", both in the private temporary folder;
// a second instance hands its command line over through the socket and exits.
//
// Request: the four-character kind ('cmdl' a command line, 'exec' an open command), a 32-bit length
// (host order), then at most kMaxText bytes of UTF-8 text. The peer must run under our uid, else it
// is closed unread; a request must arrive whole within kReadLimitMs. Reply: kHandled, or kRefused for
// a text over kMaxText. The reply goes out before the target is called, so a dialog the target shows
// never keeps the sender waiting.
//
// 'cmdl': yCmdLine::Parse (program name first, skipped) to OpenCommandLine. 'exec': OpenCommandPath
// to OpenDocument; any other command is only acknowledged.
//
// Threads: Acquire from any thread; Listen, Stop and everything the listener does on the main thread
// of the window system (a loop watch per socket, a thread timer per connection). Send from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "yString.h"

class yRecord;

// What the running instance does with a hand-over (the application, through the window manager).
class uHandOverTarget {
public:
    virtual ~uHandOverTarget() = default;
    virtual long OpenCommandLine(yRecord* command_line) = 0;
    virtual long OpenDocument(const char* path) = 0;
};

class uHandOver {
public:
    static constexpr uint32_t kKindCommandLine = 'cmdl';
    static constexpr uint32_t kKindExec = 'exec';
    static constexpr uint32_t kHandled = 0x424D5144;
    static constexpr uint32_t kRefused = 0x52454655;
    static constexpr uint32_t kMaxText = 1024;
    static constexpr int kReadLimitMs = 2000;
    static constexpr int kMaxConnections = 8;
    static constexpr const char* kLockName = "corvane.lock";
    static constexpr const char* kSocketName = "corvane.sock";
    // The longest path a Unix socket's address holds (its terminating NUL aside).
    static constexpr size_t kMaxSocketPath = 107;

    explicit uHandOver(uHandOverTarget* target);
    ~uHandOver();
    uHandOver(const uHandOver&) = delete;
    uHandOver& operator=(const uHandOver&) = delete;

    // Takes the lock in folder (null: the private temporary folder; a given folder must be ours and
    // private). 0 when this process is the running instance, 1 when another one holds the lock, -1 on
    // an error (trace line).
    long Acquire(const char* folder = nullptr);
    // After Acquire answered 0, on the main thread of a running window system: replaces a stale
    // socket and listens. 0 or -1.
    long Listen();
    // Stops listening, drops open connections, removes the socket and releases the lock.
    void Stop();
    bool IsListening() const { return listen_fd_ >= 0; }
    // After Acquire answered 0: whether the socket's path fits a socket address (at most
    // kMaxSocketPath bytes); when it does not, Listen cannot listen and why says so in words.
    bool SocketPathFits(std::string* why = nullptr) const;
    // A new target (not owned) for what arrives from now on.
    void SetTarget(uHandOverTarget* target) { target_ = target; }
    const char* SocketPath() const { return socket_path_.CString(); }

    // The path of an 'exec' command: "[open(" + path + ")]" (the closing ")]" is removed when present),
    // at least 8 characters; false for anything else and for an empty path.
    static bool OpenCommandPath(const char* command, std::string& path);

    // Sends a request of kind with text (length bytes) to the instance listening in folder (null: the
    // private temporary folder) and waits at most timeout_ms for the reply. 0 with *reply set; 1 when
    // the instance closed or did not answer in time; -1 when none listens. Unless 0, why (when given)
    // tells in words what went wrong.
    static long Send(uint32_t kind, const char* text, size_t length, uint32_t* reply, const char* folder = nullptr,
                     int timeout_ms = kReadLimitMs, std::string* why = nullptr);
    // The command line of argv as one text (arguments with blanks or tabs in double quotes), sent as
    // 'cmdl'.
    static long SendCommandLine(int argc, const char* const* argv, uint32_t* reply, const char* folder = nullptr,
                                std::string* why = nullptr);
    static std::string JoinCommandLine(int argc, const char* const* argv);

private:
    struct Connection;
    static void on_listen(int fd, short revents, void* user);
    static void on_connection(int fd, short revents, void* user);
    static void on_deadline(uint32_t id, void* user);
    static long folder_path(const char* folder, yString& out);
    void accept_one();
    void drop(Connection* c);
    void finish(Connection* c);

    uHandOverTarget* target_;
    yString folder_, socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    uint32_t listen_watch_ = 0;
    std::vector<Connection*> connections_;
};
