// A one-thread HTTP responder on 127.0.0.1 (ephemeral port) for transport tests. It serves one
// connection at a time, records each request, and answers as its mode says. Stops by itself
// when destroyed; every wait is bounded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

class HttpResponder {
public:
    enum Mode { kReply, kEmpty, kClose, kEndless, kOversize, kRaw };  // kRaw: the body is the whole answer

    explicit HttpResponder(Mode mode = kReply, std::string body = "") : mode_(mode), body_(std::move(body)) {
        fd_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] { run(); });
    }
    ~HttpResponder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    int Port() const { return port_; }
    std::string URL(const std::string& path = "RPC2") const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // Requests seen so far (head and body).
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    int Connections() const { return connections_.load(); }
    // While held, a request is read and recorded but answered only on Release (or after 5 s).
    void Hold() { held_ = true; }
    void Release() { held_ = false; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            ++connections_;
            serve(c);
            close(c);
        }
    }

    // Reads until the head and Content-Length bytes of body came; at most 16 MiB, 5 s.
    std::string read_request(int c) {
        std::string in;
        size_t head = std::string::npos, want = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buf[65536];
        while (!stop_ && std::chrono::steady_clock::now() < until && in.size() < (16u << 20)) {
            if (head == std::string::npos) {
                head = in.find("\r\n\r\n");
                size_t cl = in.find("Content-Length:");
                if (head != std::string::npos && cl != std::string::npos && cl < head)
                    want = std::stoul(in.substr(cl + 15));
            }
            if (head != std::string::npos && in.size() >= head + 4 + want)
                break;
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, size_t(n));
        }
        return in;
    }

    void send_all(int c, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += size_t(n);
        }
    }

    void serve(int c) {
        std::string request = read_request(c);
        {
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(request);
        }
        for (int i = 0; i < 2500 && held_ && !stop_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        switch (mode_) {
        case kClose:
            return;
        case kRaw:
            send_all(c, body_);
            return;
        case kReply:
        case kEmpty: {
            std::string body = mode_ == kEmpty ? "" : body_;
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
            return;
        }
        case kOversize: {
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<a>");
            std::string block(64 * 1024, 'x');
            for (int i = 0; i < 40 && !stop_; ++i)  // 2.5 MiB
                send_all(c, block);
            return;
        }
        case kEndless:
            send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<a>");
            // A byte every 20 ms until the client goes or the responder is destroyed (at most
            // 120 s): the client ends the transfer, never the server, so a call that is not
            // aborted runs to its own time-out.
            for (int i = 0; i < 6000 && !stop_; ++i) {
                if (send(c, "x", 1, MSG_NOSIGNAL) <= 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return;
        }
    }

    Mode mode_;
    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};
