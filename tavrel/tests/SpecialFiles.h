// What readers and writers of user-named files meet besides regular files: FIFOs, folders,
// devices and links to them, made inside a test's own folder, and a way to run a reader that may
// block (before a fault is mended) without hanging the test.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFolder.h"

// Runs fn in a forked child and gives its exit status (fn's result, 0 to 255), or kTimedOut when it
// did not end within ms (the child is killed then).
constexpr int kTimedOut = -1000;
inline int RunInChildWithin(int ms, const std::function<int()>& fn) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(fn() & 255);
    int pidfd = int(syscall(SYS_pidfd_open, child, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ended = poll(&p, 1, ms) == 1;
        close(pidfd);
    }
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return kTimedOut;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A null-device twin at path (root only): a character device with /dev/null's numbers, inside the
// test's folder, so no device of the machine is ever aimed at. False when it cannot be made.
inline bool MakeNullDeviceTwin(const std::string& path) {
    return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Names in folder for every kind a reader must refuse: a FIFO, a folder, /dev/zero and a link to
// each. Each entry: a name for messages and the path.
struct SpecialName {
    std::string name;
    std::string path;
};
inline std::vector<SpecialName> NamesThatAreNoRegularFiles(const TestFolder& folder) {
    const std::string fifo = folder.File("fifo"), dir = folder.File("folder");
    mkfifo(fifo.c_str(), 0600);
    mkdir(dir.c_str(), 0700);
    symlink(fifo.c_str(), folder.File("link-to-fifo").c_str());
    symlink(dir.c_str(), folder.File("link-to-folder").c_str());
    symlink("/dev/zero", folder.File("link-to-zero").c_str());
    return {{"FIFO", fifo},
            {"folder", dir},
            {"/dev/zero", "/dev/zero"},
            {"link to a FIFO", folder.File("link-to-fifo")},
            {"link to a folder", folder.File("link-to-folder")},
            {"link to /dev/zero", folder.File("link-to-zero")}};
}

// Kind and inode of what stands at path (not following a link), to show it was left alone.
inline std::pair<unsigned, unsigned long> KindAndInode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {0, 0};
    return {unsigned(st.st_mode & S_IFMT), (unsigned long)st.st_ino};
}
