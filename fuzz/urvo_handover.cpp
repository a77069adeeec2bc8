// A second copy's hand-over on any bytes, as the first copy meets it: written raw to the local
// socket the lock holder listens on (header and text alike), read by the listener in the window
// system's loop, then parsed as a command line (yCmdLine) or checked by the open rule, and walked
// as the program's target walks it. Every connection is answered or closed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzFiles.h"
#include "nws.h"
#include "uHandOver.h"
#include "yCmdLine.h"
#include "yRecord.h"

namespace {

struct Target : uHandOverTarget {
    long OpenCommandLine(yRecord* args) override {
        for (long i = 0; args && yCmdLine::Arg_IdxAsCString(*args, i, nullptr); ++i) std::strlen(yCmdLine::Arg_IdxAsCString(*args, i, ""));
        return 0;
    }
    long OpenDocument(const char* path) override { return path && *path ? 0 : -1; }
};

Target g_target;
uHandOver* g_over = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = FuzzFolder("urvo_handover");
    if (nws::Startup(nws::BackendKind::kHeadless, "fuzz") != 0) std::abort();
    g_over = new uHandOver(&g_target);
    if (g_over->Acquire(folder.c_str()) != 0 || g_over->Listen() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, g_over->SocketPath(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    if (size && ::send(fd, data, size, MSG_NOSIGNAL) != ssize_t(size)) std::abort();
    ::shutdown(fd, SHUT_WR);
    // The listener answers or closes as soon as the request is whole or cut short.
    for (int round = 0;; ++round) {
        nws::test::RunUntilIdle();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1) == 1) break;
        if (round > 5000) std::abort();   // neither answered nor closed
    }
    ::close(fd);
    nws::test::RunUntilIdle();
    return 0;
}
