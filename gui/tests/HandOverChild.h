// Hand-over tests: forked children that hand a command line over, or talk to the listener under
// another uid.
#pragma once
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "uHandOver.h"

// Forks a child that hands the command line "corvane -f <document>" to the listener of folder and
// exits 0 when it was handled, 1 otherwise. The child's pid, -1 when no child could be made.
inline pid_t SendCommandLineFromChild(const char* document, const char* folder) {
    const pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"corvane", "-f", document};
        uint32_t reply = 0;
        const long r = uHandOver::SendCommandLine(3, argv, &reply, folder);
        _exit(r == 0 && reply == uHandOver::kHandled ? 0 : 1);
    }
    return child;
}

// The unprivileged user a forked child of a root process becomes.
constexpr uid_t kUnprivilegedID = 65534;

// In a forked child of a root process: becomes uid and gid kUnprivilegedID with no supplementary
// groups, keeping only the capabilities in caps (bits of CAP_* numbers below 32; 0 for none). False
// when that cannot be done.
inline bool BecomeUnprivileged(uint32_t caps) {
    if (caps) prctl(PR_SET_KEEPCAPS, 1);
    if (setgroups(0, nullptr) != 0 || setresgid(kUnprivilegedID, kUnprivilegedID, kUnprivilegedID) != 0 ||
        setresuid(kUnprivilegedID, kUnprivilegedID, kUnprivilegedID) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].permitted = data[0].effective = caps;
    return syscall(SYS_capset, &header, data) == 0 && geteuid() == kUnprivilegedID;
}

// In a forked child of a root process: becomes the unprivileged user, keeping only the capability
// that still passes the private folder's permissions, connects to socket_path and sends request raw
// (our sender refuses a folder that is not its user's). Exits 0 when the connection is closed
// without a reply, 2 to 5 otherwise.
[[noreturn]] inline void SendAsAnotherUserAndExit(const char* socket_path, const char* request, size_t length) {
    if (!BecomeUnprivileged(1u << CAP_DAC_OVERRIDE)) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    (void)!send(fd, request, length, MSG_NOSIGNAL);
    char reply[4];
    _exit(recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 5);
}
