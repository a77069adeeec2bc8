// A program run beside a test (an ffmpeg receiver, a listener), and the loopback port helpers the
// network tests share.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "yThread.h"

// A program running beside the test, its output and errors in files; killed if still running when
// the object goes.
class NetPeer {
public:
    NetPeer(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~NetPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;
    // Its exit status, waiting at most seconds; -1 when it had to be killed.
    int Wait(double seconds) {
        const int64_t end = yThread::MicroClock() + static_cast<int64_t>(seconds * 1e6);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (yThread::MicroClock() > end) break;
            usleep(20000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// A TCP port nothing listens on now.
inline int FreeTcpPort() {
    int port = 0;
    int fd = ListenOnLoopback(&port);
    if (fd >= 0) close(fd);
    return port;
}

// Waits until something listens on the TCP port (read from /proc, so the listener's one
// connection is not taken). False after 10 s.
inline bool WaitForListener(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (int i = 0; i < 500; ++i) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line))
            if (line.find(std::string("0100007F") + hex) != std::string::npos && line.find(" 0A ") != std::string::npos)
                return true;
        usleep(20000);
    }
    return false;
}
