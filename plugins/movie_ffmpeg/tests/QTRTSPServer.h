// A scripted RTSP server on 127.0.0.1 for the broadcast tests: one connection, each request
// answered by the test's script; bounded in time (30 s at most) and stopped by its destructor.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "yThread.h"

struct QTRTSPRequest {
    std::string method, uri, head, body;
    // The header's value (name case-insensitive), or "".
    std::string Header(const std::string& name) const {
        std::string lower_head;
        for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n";
        for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        key += ":";
        size_t at = lower_head.find(key);
        if (at == std::string::npos) return "";
        size_t from = at + key.size();
        size_t end = head.find("\r\n", from);
        std::string value = head.substr(from, end - from);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        return value;
    }
};

// The answer a script gives: text sent as it is; close drops the connection; silent sends nothing.
struct QTRTSPAnswer {
    std::string text;
    bool close = false;          // after sending the text, hang up
    bool silent = false;
    bool stop_reading = false;  // after sending, read nothing more (a stalled receiver)
};

// What a server that takes the connection and never answers sends: nothing.
inline QTRTSPAnswer QTRTSPSilentAnswer(const QTRTSPRequest&) {
    QTRTSPAnswer silent;
    silent.silent = true;
    return silent;
}

// "RTSP/1.0 status reason" with the request's CSeq and the extra header lines.
inline QTRTSPAnswer QTRTSPReplyText(const QTRTSPRequest& request, int status, const std::string& reason,
                                    const std::string& extra = "") {
    return QTRTSPAnswer{"RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\nCSeq: " + request.Header("CSeq") +
                        "\r\n" + extra + "\r\n"};
}

// What a recording server answers: OPTIONS, ANNOUNCE, SETUP (interleaved echoed, or server ports),
// RECORD, TEARDOWN.
inline QTRTSPAnswer QTRTSPRecordingAnswer(const QTRTSPRequest& request) {
    if (request.method == "SETUP") {
        std::string transport = request.Header("Transport");
        if (transport.find("client_port") != std::string::npos) transport += ";server_port=40000-40001";
        return QTRTSPReplyText(request, 200, "OK", "Session: 12345678;timeout=60\r\nTransport: " + transport + "\r\n");
    }
    return QTRTSPReplyText(request, 200, "OK", request.method == "OPTIONS" ? "Public: ANNOUNCE, SETUP, RECORD, TEARDOWN\r\n" : "");
}

// A recording server with a session time-out of 2 s (the first keep-alive comes a second after
// SETUP) that, once recording, answers each keep-alive (OPTIONS) with keepalive_status
// ("454 Session Not Found") and keeps the connection, or hangs up at once.
inline std::function<QTRTSPAnswer(const QTRTSPRequest&)> QTRTSPKeepAliveAnswering(std::string keepalive_status,
                                                                                   std::string session,
                                                                                   bool hang_up = false) {
    auto recording = std::make_shared<bool>(false);
    return [=](const QTRTSPRequest& request) {
        if (*recording && request.method == "OPTIONS")
            return QTRTSPAnswer{"RTSP/1.0 " + keepalive_status + "\r\nCSeq: " + request.Header("CSeq") + "\r\n\r\n", hang_up};
        if (request.method == "RECORD") *recording = true;
        if (request.method != "SETUP") return QTRTSPRecordingAnswer(request);
        return QTRTSPReplyText(request, 200, "OK",
                               "Session: " + session + ";timeout=2\r\nTransport: " + request.Header("Transport") + "\r\n");
    };
}

class QTRTSPServer {
public:
    using Script = std::function<QTRTSPAnswer(const QTRTSPRequest&)>;

    explicit QTRTSPServer(Script script, int receive_buffer = 0) : script_(std::move(script)) {
        fd_ = ListenOnLoopback(&port_);
        if (fd_ >= 0 && receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~QTRTSPServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }
    std::vector<QTRTSPRequest> Requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    // Bytes of interleaved frames received.
    size_t FrameBytes() const { return frame_bytes_.load(); }
    // Text sent back for every interleaved frame received (a server that takes them for requests).
    void AnswerFrames(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        frame_answer_ = text;
    }

private:
    void run() {
        const int64_t end = yThread::MicroClock() + 30'000'000;
        int peer = -1;
        while (!stop_ && peer < 0 && yThread::MicroClock() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) peer = accept(fd_, nullptr, nullptr);
        }
        if (peer < 0) return;
        std::string held;
        bool reading = true;
        char chunk[65536];
        while (!stop_ && yThread::MicroClock() < end) {
            if (!reading) {
                usleep(20000);
                continue;
            }
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            held.append(chunk, static_cast<size_t>(n));
            for (;;) {
                if (!held.empty() && held[0] == '$') {
                    if (held.size() < 4) break;
                    size_t frame = 4 + ((static_cast<unsigned char>(held[2]) << 8) | static_cast<unsigned char>(held[3]));
                    if (held.size() < frame) break;
                    frame_bytes_ += frame;
                    held.erase(0, frame);
                    std::string answer;
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        answer = frame_answer_;
                    }
                    if (!answer.empty()) (void)!send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
                size_t end_of_head = held.find("\r\n\r\n");
                if (end_of_head == std::string::npos) break;
                QTRTSPRequest request;
                request.head = "\r\n" + held.substr(0, end_of_head + 2);
                size_t length = static_cast<size_t>(std::atol(request.Header("Content-Length").c_str()));
                if (held.size() < end_of_head + 4 + length) break;
                request.body = held.substr(end_of_head + 4, length);
                size_t sp = held.find(' ');
                request.method = held.substr(0, sp);
                request.uri = held.substr(sp + 1, held.find(' ', sp + 1) - sp - 1);
                held.erase(0, end_of_head + 4 + length);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    requests_.push_back(request);
                }
                QTRTSPAnswer answer = script_(request);
                if (!answer.silent) (void)!send(peer, answer.text.data(), answer.text.size(), MSG_NOSIGNAL);
                if (answer.close) {
                    close(peer);
                    return;
                }
                if (answer.stop_reading) reading = false;
            }
        }
        close(peer);
    }

    Script script_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> frame_bytes_{0};
    std::mutex lock_;
    std::vector<QTRTSPRequest> requests_;
    std::string frame_answer_;
    std::thread thread_;
};
