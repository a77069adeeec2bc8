// An in-test push receiver on 127.0.0.1 (ephemeral port): takes one connection at a time, asks
// for Digest or Basic credentials when told, answers a chosen status or redirection, reads the
// chunked stream into memory and can fail in the middle of it. Every wait is bounded; it stops
// when destroyed.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "yBase64.h"
#include "yMD5.h"

#include "LoopbackListener.h"

// One thread accepts and serves connections in turn, while the test's thread sets the behaviour
// and watches the results. lock_ guards the strings and the request list that both sides touch;
// the switches and counters are atomics. Requests and body bytes pile up over all connections and
// are never cleared, so a test that reconnects sees the sum of its attempts.
class PushReceiver {
public:
    enum Auth { kNone, kBasic, kDigest };
    struct Request {
        std::string method, path;
        std::map<std::string, std::string> headers;  // lower-case names
    };

    explicit PushReceiver(Auth auth = kNone, std::string user = "", std::string password = "")
        : auth_(auth), user_(std::move(user)), password_(std::move(password)) {
        fd_ = ListenOnLoopback(&port_);
        // Started last, when the socket and the port are set, since run() uses fd_ at once.
        thread_ = std::thread([this] { run(); });
    }
    ~PushReceiver() {
        // The loops in run, fill and linger test stop_, so the join is short even in the middle of
        // a connection. The socket is closed after it, because the thread polls fd_ until then.
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    // Answers every POST with this status (0: accepts the stream).
    void AnswerWith(int status, std::string location = "") {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = status;
        location_ = std::move(location);
    }
    // After this many body bytes: 503 and the connection closed.
    void FailAfter(size_t bytes) { fail_after_ = bytes; }
    // A receiver gone silent: the end of a body and a DELETE get no answer; their connection is
    // held until the sender closes it (at most 10 s).
    void Mute() { mute_ = true; }
    // A receiver that takes its time: the end of a body and a DELETE are answered after millis.
    void AnswerEndsAfter(int millis) { end_delay_ = millis; }

    int Port() const { return port_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // A copy, since the server thread may be appending to the body meanwhile.
    std::string Body() {
        std::lock_guard<std::mutex> hold(lock_);
        return body_;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    int Connections() const { return connections_.load(); }
    // True once the zero-size chunk has come, even if its answer is delayed or withheld.
    bool StreamEnded() const { return ended_.load(); }
    // Waits (bounded) until the body holds n bytes.
    bool WaitBody(size_t n, int millis = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (std::chrono::steady_clock::now() < until) {
            if (Body().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Refused requests and DELETEs count too: a push that is challenged once and then accepted
    // makes two.
    bool WaitRequests(size_t n, int millis = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (std::chrono::steady_clock::now() < until) {
            if (Requests().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static std::string Md5(const std::string& text) {
        // 32 hex digits and the terminator.
        char hex[33];
        md5_make_hash_return_hex(text.data(), unsigned(text.size()), hex);
        return hex;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short time-out lets the loop look at stop_ while nobody connects.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            serve(c);
            close(c);
        }
    }

    // Bytes from c into in until pred holds (bounded: 10 s, 64 MB); false at the end or time-out.
    template <class Pred>
    bool fill(int c, std::string& in, Pred pred) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[65536];
        // The test comes before any read: bytes left in the buffer by an earlier call may already
        // be enough, and waiting for more would then stall.
        while (!pred()) {
            // The size is checked between reads, so the buffer may pass 64 MB by up to one read.
            if (stop_ || std::chrono::steady_clock::now() > until || in.size() > (64u << 20)) return false;
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, size_t(n));
        }
        return true;
    }

    static void say(int c, const std::string& text) {
        // The sender may have gone already; MSG_NOSIGNAL turns that into an error return instead
        // of a SIGPIPE that would end the test program.
        ssize_t r = send(c, text.data(), text.size(), MSG_NOSIGNAL);
        (void)r;
    }

    // Takes both forms of a credential field: username="joe" gives joe, and nc=00000001, gives
    // 00000001. A missing field gives an empty string.
    static std::string param(const std::string& header, const std::string& name) {
        size_t at = header.find(name + "=");
        if (at == std::string::npos) return "";
        at += name.size() + 1;
        if (at < header.size() && header[at] == '"') {
            size_t end = header.find('"', at + 1);
            return header.substr(at + 1, end - at - 1);
        }
        size_t end = header.find_first_of(", ", at);
        return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    bool authorised(const Request& r) {
        if (auth_ == kNone) return true;
        auto it = r.headers.find("authorization");
        if (it == r.headers.end()) return false;
        const std::string& value = it->second;
        if (auth_ == kBasic) {
            if (value.compare(0, 6, "Basic ") != 0) return false;
            std::string out(size_t(Base64decode_len(value.c_str() + 6)), '\0');
            int n = Base64decode(out.data(), value.c_str() + 6);
            // n is the decoded length; the buffer may be longer, so just its first n bytes are
            // compared.
            return n > 0 && out.substr(0, size_t(n)) == user_ + ":" + password_;
        }
        if (value.compare(0, 7, "Digest ") != 0 || param(value, "username") != user_ || param(value, "nonce") != kNonce)
            return false;
        // The digest is worked out again from the known password and the fields the sender chose,
        // then compared with its response. The method comes from the request line, so a response
        // made for another method does not match.
        std::string ha1 = Md5(user_ + ":" + kRealm + ":" + password_);
        std::string ha2 = Md5(r.method + ":" + param(value, "uri"));
        std::string qop = param(value, "qop");
        // A sender that leaves out qop uses the shorter form, without nc and cnonce.
        std::string expected = qop.empty() ? Md5(ha1 + ":" + kNonce + ":" + ha2)
                                           : Md5(ha1 + ":" + kNonce + ":" + param(value, "nc") + ":" +
                                                 param(value, "cnonce") + ":" + qop + ":" + ha2);
        return param(value, "response") == expected;
    }

    void serve(int c) {
        // Lives across the rounds: a read may bring the start of the body, or of the next request,
        // together with a head.
        std::string in;
        for (int round = 0; round < 4; ++round) {  // keep-alive: a few requests per connection
            if (!fill(c, in, [&] { return in.find("\r\n\r\n") != std::string::npos; })) return;
            size_t end = in.find("\r\n\r\n");
            Request r;
            std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            size_t eol = head.find("\r\n");
            std::string line = head.substr(0, eol);
            r.method = line.substr(0, line.find(' '));
            // Between the first and the last space: "POST /point HTTP/1.1" has them at 4 and 11,
            // which gives the 6 characters "/point".
            r.path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
            // at stands on the line break before a header, hence the + 2. The last header has no
            // break after it, as the head was cut at the empty line; next is then npos and ends
            // the loop.
            for (size_t at = eol; at != std::string::npos && at < head.size();) {
                size_t next = head.find("\r\n", at + 2);
                std::string h = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                size_t colon = h.find(':');
                if (colon != std::string::npos) {
                    std::string name = h.substr(0, colon);
                    // Header names are case-insensitive in HTTP, and the lookups below use lower
                    // case. The cast matters because tolower is undefined for negative values.
                    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                    size_t v = h.find_first_not_of(' ', colon + 1);
                    // A repeated header keeps its last value.
                    r.headers[name] = v == std::string::npos ? "" : h.substr(v);
                }
                at = next;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Recorded before any answer is chosen, so tests also see the requests that get a
                // 401, a 404 or no answer.
                requests_.push_back(r);
            }
            bool chunked = r.headers.count("transfer-encoding") != 0;
            // Comes before the credentials and path checks: a DELETE is answered alike in every
            // Auth mode.
            if (r.method == "DELETE") {
                if (mute_) return hold_open(c);
                linger();
                say(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            if (!authorised(r)) {
                // In kDigest mode both schemes are offered but authorised() takes Digest alone, so
                // a sender that picks Basic is challenged again.
                std::string challenge = auth_ == kDigest
                                            ? "WWW-Authenticate: Digest realm=\"" + std::string(kRealm) + "\", nonce=\"" +
                                                  kNonce + "\", qop=\"auth\", algorithm=MD5\r\nWWW-Authenticate: Basic realm=\"" +
                                                  kRealm + "\"\r\n"
                                            : "WWW-Authenticate: Basic realm=\"" + std::string(kRealm) + "\"\r\n";
                // The connection closes: a body (or its last chunk) may be on its way.
                say(c, "HTTP/1.1 401 Unauthorized\r\n" + challenge + "Content-Length: 0\r\nConnection: close\r\n\r\n");
                // Chunks still arriving would otherwise be read as the head of the next request.
                if (chunked) return;
                continue;
            }
            if (r.path != "/point") {
                say(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            std::string location;
            {
                std::lock_guard<std::mutex> hold(lock_);
                location = location_;
            }
            // Answered without reading the body; with a 302 and a location set, the sender gets
            // its redirection here.
            if (answer_ != 0) {
                std::string extra = location.empty() ? "" : "Location: " + location + "\r\n";
                say(c, "HTTP/1.1 " + std::to_string(answer_) + " Answer\r\n" + extra +
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // A sender that asked for this may hold its body back until the 100 arrives.
            if (r.headers.count("expect")) say(c, "HTTP/1.1 100 Continue\r\n\r\n");
            read_chunks(c, in);
            return;
        }
    }

    void read_chunks(int c, std::string& in) {
        for (;;) {
            if (!fill(c, in, [&] { return in.find("\r\n") != std::string::npos; })) return;
            size_t eol = in.find("\r\n");
            // The size is hexadecimal, and stoul stops at the first other character: "1a" gives
            // 26, and so does "1a;x".
            size_t size = std::stoul(in.substr(0, eol), nullptr, 16);
            in.erase(0, eol + 2);
            // The 2 is the line break after the data: for a chunk of 5 bytes it waits for 7, keeps
            // 5 and erases 7. After the zero-size chunk it is the empty line that ends the body.
            if (!fill(c, in, [&] { return in.size() >= size + 2; })) return;
            {
                std::lock_guard<std::mutex> hold(lock_);
                body_.append(in, 0, size);
                // Checked after a whole chunk is stored: with a limit of 1000 and chunks of 600
                // the failure comes at 1200. As body_ is kept, a new connection fails at its first
                // chunk while the limit stands.
                if (fail_after_ && body_.size() >= fail_after_) {
                    say(c, "HTTP/1.1 503 Gone\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
            }
            in.erase(0, size + 2);
            if (size == 0) {
                // Set before the mute and delay steps, so a test can tell that the end arrived
                // though the sender has no answer yet.
                ended_ = true;
                if (mute_) return hold_open(c);
                linger();
                say(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                return;
            }
        }
    }

    void linger() {
        // Sleeps in steps of 10 ms so that the destructor need not wait out a long delay.
        for (int waited = 0; waited < end_delay_ && !stop_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Until the sender closes c (bounded by fill's 10 s).
    void hold_open(int c) {
        std::string ignored;
        // The predicate never holds, so what arrives is thrown away and fill returns on close,
        // time-out, its size limit or stop_.
        fill(c, ignored, [] { return false; });
    }

    static constexpr const char* kRealm = "receiver";
    // Fixed, so a response can be checked without keeping state for each connection.
    static constexpr const char* kNonce = "5eb1c0d2e3f4";
    // These three, like fd_ and port_, are set before the thread starts and not changed while it
    // runs, so they are read without the lock.
    Auth auth_;
    std::string user_, password_;
    std::atomic<int> answer_{0};
    std::string location_;
    // 0 means no failure.
    std::atomic<size_t> fail_after_{0};
    std::atomic<bool> mute_{false};
    std::atomic<int> end_delay_{0};
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> connections_{0};
    // Guards location_, body_ and requests_.
    std::mutex lock_;
    std::string body_;
    std::vector<Request> requests_;
    std::thread thread_;
};
