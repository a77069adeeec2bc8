// A loopback client for the pull server's tests and benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Connects to 127.0.0.1:port (with a receive buffer of that size when given) and sends text:
// the socket, or -1.
inline int WMLoopbackConnect(uint32_t port, const std::string& text, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (!text.empty() && send(fd, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))) {
        close(fd);
        return -1;
    }
    return fd;
}
