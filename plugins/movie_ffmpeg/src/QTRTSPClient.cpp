/*
 * RTSP client for publishing a stream: it sends requests over one TCP connection, answers a login
 * challenge and reads the replies. Each request goes through request(), which numbers it, sends it
 * with send_all, waits in read_reply and repeats it once with credentials after a 401.
 * QTRTSPReplyParser collects received bytes until a reply is complete and skips media frames mixed
 * in between. Connect comes first, then Options, Announce, Setup per stream and Record. While
 * media flows, SendKeepAlive and PollReplies work without waiting for answers, and Teardown ends
 * the session. Session id, login state and the sequence number are shared by all requests.
 */
#include "QTRTSPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "QTSessionDescription.h"
#include "foMovie.h"
#include "yBase64.h"
#include "yMD5.h"
#include "yThread.h"

namespace {

int64_t now_us() { return yThread::MicroClock(); }

int remaining_ms(int64_t deadline_us) {
    int64_t left = deadline_us - now_us();
    if (left <= 0) return 0;
    // Rounded up, so that 1 microsecond left becomes 1 ms; rounding down would give poll a zero
    // time-out and make its callers spin until the deadline.
    return static_cast<int>((left + 999) / 1000);
}

std::string trim(const std::string& text) {
    // Only spaces and tabs count as blank, and text made of nothing else comes back empty.
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

std::string md5_hex(const std::string& text) {
    char hex[33];
    md5_make_hash_return_hex(text.data(), static_cast<unsigned int>(text.size()), hex);
    return hex;
}

void wipe(std::string& text) {
    // The bytes are overwritten before clear(), which by itself only sets the length.
    // explicit_bzero is used because an ordinary memset may be optimized away.
    if (!text.empty()) explicit_bzero(&text[0], text.size());
    text.clear();
}

// One challenge: its scheme and parameters.
struct Challenge {
    std::string scheme;
    std::vector<std::pair<std::string, std::string>> params;
    const std::string* Param(const char* name) const {
        for (const auto& p : params)
            if (strcasecmp(p.first.c_str(), name) == 0) return &p.second;
        return nullptr;
    }
};

// Reads the scheme up to the first space or comma, then name=value pairs. From Digest realm="a,
// b", nonce="c1" it makes the scheme Digest with realm set to a, b and nonce set to c1.
Challenge parse_challenge(const std::string& value) {
    Challenge c;
    size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    while (i < value.size() && value[i] != ' ' && value[i] != ',') c.scheme += value[i++];
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
        std::string key, val;
        while (i < value.size() && value[i] != '=' && value[i] != ',' && value[i] != ' ') key += value[i++];
        while (i < value.size() && value[i] == ' ') ++i;
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && value[i] == ' ') ++i;
            if (i < value.size() && value[i] == '"') {
                ++i;
                // Inside quotes commas and spaces belong to the value, and a backslash makes the
                // next character literal.
                while (i < value.size() && value[i] != '"') {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    val += value[i++];
                }
                ++i;
            } else {
                while (i < value.size() && value[i] != ',' && value[i] != ' ') val += value[i++];
            }
        }
        if (!key.empty()) c.params.emplace_back(key, val);
    }
    return c;
}

// Tells whether text can go between quotes in a header unchanged. Control characters are refused
// as well, since a line end inside a value would start a new header line.
bool quotable(const std::string& text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\') return false;
    return true;
}

// The lower transport of a Transport value's first specification: "tcp", "udp", or "" when it is
// not RTP's; *multicast tells whether it names multicast delivery.
std::string lower_transport(const std::string& value, bool* multicast) {
    // A server may list alternatives separated by commas; the first one counts.
    const std::string spec = value.substr(0, value.find(','));
    std::vector<std::string> parts;
    // Runs at least once even for an empty value, so parts[0] below exists in every case.
    for (size_t at = 0; at <= spec.size();) {
        size_t end = spec.find(';', at);
        if (end == std::string::npos) end = spec.size();
        parts.push_back(trim(spec.substr(at, end - at)));
        at = end + 1;
    }
    *multicast = false;
    for (size_t i = 1; i < parts.size(); ++i)
        if (strcasecmp(parts[i].c_str(), "multicast") == 0) *multicast = true;
    const std::string& protocol = parts[0];
    // Plain RTP/AVP means UDP by default, so an answer that leaves out the suffix still matches a
    // request for UDP.
    if (strcasecmp(protocol.c_str(), "RTP/AVP") == 0 || strcasecmp(protocol.c_str(), "RTP/AVP/UDP") == 0) return "udp";
    if (strcasecmp(protocol.c_str(), "RTP/AVP/TCP") == 0) return "tcp";
    return std::string();
}

}  // namespace

// ---- QTRTSPReply / QTRTSPReplyParser ----

const std::string* QTRTSPReply::Header(const char* name) const {
    // Names are compared without regard to case, and the first header of that name wins.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0) return &h.second;
    return nullptr;
}

QTRTSPReplyParser::Result QTRTSPReplyParser::Feed(const char* data, size_t size) {
    // A finished reply must be taken and released with Next() first; bytes offered before that are
    // not added. Callers therefore feed only after the parser has asked for more.
    if (done_) return kDone;
    buffer_.append(data, size);
    return parse();
}

QTRTSPReplyParser::Result QTRTSPReplyParser::Resume() { return done_ ? kDone : parse(); }

void QTRTSPReplyParser::Next() {
    if (!done_) return;
    // Only the finished reply is cut off. Bytes behind it may hold the next one, which Resume()
    // then parses without another read.
    buffer_.erase(0, consumed_);
    scanned_ = head_end_ = body_size_ = consumed_ = 0;
    done_ = false;
    reply_ = QTRTSPReply();
}

// Works in two stages over buffer_. While head_end_ is 0 it looks for the end of the head and
// parses it; after that it waits for the body, so later calls do not parse the head again.
QTRTSPReplyParser::Result QTRTSPReplyParser::parse() {
    if (head_end_ == 0) {
        // Between replies: line ends and interleaved frames.
        for (;;) {
            size_t skip = 0;
            while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
            if (skip) {
                buffer_.erase(0, skip);
                scanned_ = 0;
            }
            if (buffer_.empty() || buffer_[0] != '$') break;
            if (buffer_.size() < 4) return kMore;
            // A media frame is a dollar sign, a channel byte and a length of two bytes, high byte
            // first. Length bytes 0x00 and 0x1C mean 4 + 28 = 32 bytes to skip. Without this,
            // frames sent by the server would be read as a broken reply.
            size_t frame = 4 + ((static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]));
            if (buffer_.size() < frame) return kMore;
            buffer_.erase(0, frame);
            scanned_ = 0;
        }
        // The search resumes a few bytes back, because the blank line that ends the head may have
        // been split between two reads.
        size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
        size_t end = std::string::npos, gap = 0;
        for (size_t i = from; i < buffer_.size(); ++i) {
            if (buffer_[i] != '\n') continue;
            // Lines may end in LF alone or in CR LF. end is the last header line's own newline,
            // and gap counts from there through the blank line: 2 or 3 characters.
            if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') { end = i; gap = 2; break; }
            if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') { end = i; gap = 3; break; }
        }
        if (end == std::string::npos) {
            scanned_ = buffer_.size();
            if (buffer_.size() > kMaxHead) return kError;
            size_t last_newline = buffer_.rfind('\n');
            // Length of the line still arriving. A peer that sends no newline is turned away here
            // before the buffer can grow on.
            size_t line = last_newline == std::string::npos ? buffer_.size() : buffer_.size() - last_newline - 1;
            return line > kMaxLine ? kError : kMore;
        }
        if (end + gap > kMaxHead) return kError;
        head_end_ = end + gap;
        // The head, line by line.
        reply_ = QTRTSPReply();
        size_t at = 0;
        bool first = true;
        while (at < end + 1) {
            size_t nl = buffer_.find('\n', at);
            std::string line = buffer_.substr(at, nl - at);
            at = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > kMaxLine) return kError;
            if (first) {
                first = false;
                // In "RTSP/1.0 200 OK" the blank is at index 8, the status at 9 to 11, and the
                // reason starts at 13. The length check comes before the indexed reads that rely
                // on it.
                if (line.compare(0, 7, "RTSP/1.") != 0 || line.size() < 12 || line[8] != ' ') return kError;
                for (int d = 9; d < 12; ++d)
                    if (line[d] < '0' || line[d] > '9') return kError;
                reply_.status = std::atoi(line.substr(9, 3).c_str());
                if (reply_.status < 100 || reply_.status > 599) return kError;
                if (line.size() > 12 && line[12] != ' ') return kError;
                reply_.reason = QTSessionDescription::Clean(line.size() > 13 ? line.c_str() + 13 : "", 255);
                continue;
            }
            if (line.empty()) continue;
            // A line starting with a blank continues the header above it, so it is joined to that
            // value with one space. As the first header line it has nothing to continue.
            if (line[0] == ' ' || line[0] == '\t') {
                if (reply_.headers.empty()) return kError;
                std::string& value = reply_.headers.back().second;
                if (value.size() + line.size() > kMaxLine) return kError;
                value += " " + trim(line);
                continue;
            }
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0) return kError;
            if (reply_.headers.size() >= kMaxHeaders) return kError;
            reply_.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        if (first) return kError;
        body_size_ = 0;
        if (const std::string* length = reply_.Header("Content-Length")) {
            // At most six digits, so the conversion cannot overflow; the real limit is kMaxBody. A
            // reply without the header has no body.
            if (length->empty() || length->size() > 6) return kError;
            for (char c : *length)
                if (c < '0' || c > '9') return kError;
            body_size_ = static_cast<size_t>(std::atol(length->c_str()));
            if (body_size_ > kMaxBody) return kError;
        }
    }
    // More data is needed until the whole body is in; head_end_ stays set meanwhile.
    if (buffer_.size() < head_end_ + body_size_) return kMore;
    reply_.body = buffer_.substr(head_end_, body_size_);
    // Marks where this reply ends, for Next() to cut there.
    consumed_ = head_end_ + body_size_;
    done_ = true;
    return kDone;
}

// ---- QTRTSPClient ----

QTRTSPClient::QTRTSPClient(const Settings& settings) : settings_(settings) {}

QTRTSPClient::~QTRTSPClient() {
    Close();
    wipe(settings_.password);
}

// Closes the socket only. The session id and login state stay, and a second call does nothing.
void QTRTSPClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Turns a status into this client's result: 0 for 2xx, codes of their own for 401, 403 and 412,
// and -1108 for all others, redirects included.
long QTRTSPClient::StatusCode(int status) {
    if (status >= 200 && status < 300) return 0;
    switch (status) {
        case 401: return -1102;
        case 403: return -1110;
        case 412: return -1101;
        default: return -1108;
    }
}

std::string QTRTSPClient::DigestResponse(const std::string& user, const std::string& realm,
                                         const std::string& password, const std::string& method,
                                         const std::string& uri, const std::string& nonce, const std::string& qop,
                                         const std::string& nc, const std::string& cnonce) {
    // HA1 hashes user, realm and password, HA2 the method and URI. Without qop the answer hashes
    // HA1, nonce and HA2; with it the counter, client nonce and qop go in between. The clear text
    // and HA1 are wiped, because HA1 can stand in for the password within that realm.
    std::string a1 = user + ":" + realm + ":" + password;
    std::string ha1 = md5_hex(a1);
    wipe(a1);
    const std::string ha2 = md5_hex(method + ":" + uri);
    std::string response = qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                                        : md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    wipe(ha1);
    return response;
}

int QTRTSPClient::wait_ready(int fd, short events, int64_t deadline_us) {
    // A silent server is waited for until the output's time-out: the owner may give it up sooner.
    constexpr int kSliceMs = 50;
    for (;;) {
        // Returns -2 when cancelled, 0 when the time is up, and otherwise what poll gave: positive
        // when ready, -1 with errno set. Callers have to retry on EINTR themselves.
        if (cancelled()) return -2;
        const int left = remaining_ms(deadline_us);
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, settings_.cancel ? std::min(left, kSliceMs) : left);
        // A wait that can be cancelled goes in slices: 120 ms left is spent as 50, 50 and 20, with
        // a look at the flag each time. The last slice, or a wait without a flag, returns poll's
        // result as it is.
        if (ready != 0 || left <= kSliceMs || !settings_.cancel) return cancelled() ? -2 : ready;
    }
}

// Tries the addresses of the host in turn until one accepts, dropping any earlier connection
// first.
long QTRTSPClient::Connect() {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(settings_.port);
    if (getaddrinfo(settings_.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -19;
    // One deadline covers all addresses together. It starts after the name lookup, whose duration
    // it does not limit.
    const int64_t deadline = now_us() + int64_t(settings_.timeout_ms) * 1000;
    long result = -20;
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                int ready;
                do ready = wait_ready(fd, POLLOUT, deadline);
                while (ready == -1 && errno == EINTR);
                if (ready == -2) {
                    ::close(fd);
                    freeaddrinfo(found);
                    return kfoOutputCancelled;
                }
                if (ready == 0) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t len = sizeof error;
                    // A writable socket only means that the attempt has ended; SO_ERROR tells
                    // whether it succeeded.
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                }
            }
        }
        if (error == 0) {
            fd_ = fd;
            char text[INET6_ADDRSTRLEN] = "";
            if (a->ai_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
            // The numeric address actually reached, which QTNetworkOutput uses to aim its UDP
            // sockets at the same machine.
            peer_ = text;
            int on = 1;
            // Without this, small requests and media frames could be held back to be joined with
            // later ones.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            result = 0;
            break;
        }
        ::close(fd);
        // The result of the last address tried is what the caller sees: -21 refused, -14 timed
        // out, -20 anything else.
        if (error == ECONNREFUSED) result = -21;
        else if (error == ETIMEDOUT) result = -14;
        else result = -20;
        if (remaining_ms(deadline) == 0) break;
    }
    freeaddrinfo(found);
    return result;
}

// Sends everything or fails: -14 at the deadline, -1107 when the connection breaks. On failure
// part of the request may already be out.
long QTRTSPClient::send_all(const std::string& bytes, int64_t deadline_us) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = wait_ready(fd_, POLLOUT, deadline_us);
            if (ready == -2) return kfoOutputCancelled;
            if (ready == 0) return -14;
            continue;
        }
        return -1107;
    }
    return 0;
}

// Reads until the reply numbered seq arrives. It begins with what the parser still holds, as an
// earlier read may have brought more than one reply.
long QTRTSPClient::read_reply(int seq, int64_t deadline_us, QTRTSPReply& out) {
    char chunk[4096];
    QTRTSPReplyParser::Result state = parser_.Resume();
    for (;;) {
        if (state == QTRTSPReplyParser::kError) return -1107;
        if (state == QTRTSPReplyParser::kDone) {
            const QTRTSPReply& reply = parser_.Reply();
            const std::string* cseq = reply.Header("CSeq");
            int got = cseq ? std::atoi(cseq->c_str()) : -1;
            // The answer to a keep-alive may come before the awaited one: with keep-alive 7 open
            // and a TEARDOWN numbered 8, reply 7 is dropped and the wait goes on. Any other number
            // is an error, as is a reply without CSeq.
            if (got > 0 && got == pending_keepalive_ && got != seq) {
                pending_keepalive_ = 0;
                parser_.Next();
                state = parser_.Resume();
                continue;
            }
            if (got != seq) return -1107;
            if (const std::string* session = reply.Header("Session")) {
                std::string id = trim(session->substr(0, session->find(';')));
                // A reply may leave out the session, but once one is known it must not name
                // another.
                if (!session_.empty() && id != session_) return -1107;
            }
            // Copied before Next(), which clears the reply that the reference points to.
            out = reply;
            parser_.Next();
            return 0;
        }
        const int ready = wait_ready(fd_, POLLIN, deadline_us);
        if (ready == -2) return kfoOutputCancelled;
        if (ready == 0) return -14;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1107;
        }
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return -1107;
        state = parser_.Feed(chunk, static_cast<size_t>(n));
    }
}

bool QTRTSPClient::choose_auth(const QTRTSPReply& reply) {
    // Picks the login scheme from a 401 and stores what Digest needs. The first usable Digest
    // challenge wins, wherever Basic stands in the list. False means there is nothing to answer
    // with.
    auth_ = 0;
    if (settings_.user.empty() || !quotable(settings_.user)) return false;
    bool basic = false, other = false;
    for (const auto& h : reply.headers) {
        if (strcasecmp(h.first.c_str(), "WWW-Authenticate") != 0) continue;
        Challenge c = parse_challenge(h.second);
        if (strcasecmp(c.scheme.c_str(), "Digest") == 0) {
            const std::string* algorithm = c.Param("algorithm");
            const std::string* nonce = c.Param("nonce");
            // Only MD5 is computed here, which is also the meaning of a missing algorithm; a
            // Digest asking for another one counts as an unsupported scheme.
            if (nonce && quotable(*nonce) && (!algorithm || strcasecmp(algorithm->c_str(), "MD5") == 0)) {
                const std::string* realm = c.Param("realm");
                const std::string* opaque = c.Param("opaque");
                const std::string* qop = c.Param("qop");
                realm_ = realm ? *realm : "";
                nonce_ = *nonce;
                opaque_ = opaque && quotable(*opaque) ? *opaque : "";
                qop_auth_ = false;
                if (qop) {
                    // Commas are put around the list so that whole words are compared: "auth-int,
                    // auth" becomes ",auth-int,,auth," and matches, while "auth-int" alone does
                    // not.
                    std::string list = "," + *qop + ",";
                    for (char& ch : list)
                        if (ch == ' ') ch = ',';
                    qop_auth_ = list.find(",auth,") != std::string::npos;
                }
                if (!quotable(realm_)) return false;
                // The counter belongs to the nonce, so it starts over with a new one; the first
                // request then carries 00000001.
                nc_ = 0;
                auth_ = 2;
                return true;
            }
            other = true;
        } else if (strcasecmp(c.scheme.c_str(), "Basic") == 0) {
            basic = true;
        } else if (!c.scheme.empty()) {
            other = true;
        }
    }
    // Basic sends the password in readable form, so it is used only when the server offered
    // nothing else.
    if (basic && !other) {
        auth_ = 1;
        return true;
    }
    return false;
}

// Builds the login line for one request, or empty text while no scheme is chosen. Digest hashes in
// the method and URI, so the line cannot be reused for another request.
std::string QTRTSPClient::authorization(const char* method, const std::string& uri) {
    if (auth_ == 1) {
        std::string pair = settings_.user + ":" + settings_.password;
        std::vector<char> encoded(static_cast<size_t>(Base64encode_len(static_cast<int>(pair.size()))));
        Base64encode(encoded.data(), pair.data(), static_cast<int>(pair.size()));
        std::string header = std::string("Authorization: Basic ") + encoded.data() + "\r\n";
        wipe(pair);
        explicit_bzero(encoded.data(), encoded.size());
        return header;
    }
    if (auth_ == 2) {
        std::string nc, cnonce;
        if (qop_auth_) {
            char text[16];
            // Counts up for each request under the same nonce, as eight hex digits.
            std::snprintf(text, sizeof text, "%08x", ++nc_);
            nc = text;
            uint8_t random[8] = {};
            // If the system gives no random bytes, the client nonce is made from the clock,
            // shifted differently for each byte.
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<uint8_t>(now_us() >> (i * 3));
            char hex[17];
            // Each step writes two digits and a terminator that the next step overwrites; 8 bytes
            // make 16 digits, plus the last terminator.
            for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
            cnonce = hex;
        }
        const std::string response = DigestResponse(settings_.user, realm_, settings_.password, method, uri, nonce_,
                                                    qop_auth_ ? "auth" : "", nc, cnonce);
        std::string header = "Authorization: Digest username=\"" + settings_.user + "\", realm=\"" + realm_ +
                             "\", nonce=\"" + nonce_ + "\", uri=\"" + uri + "\", response=\"" + response + "\"";
        if (!opaque_.empty()) header += ", opaque=\"" + opaque_ + "\"";
        header += ", algorithm=MD5";
        if (qop_auth_) header += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
        return header + "\r\n";
    }
    return std::string();
}

// The lines each request shares, without the blank line that ends the head: callers add their own
// headers first. The session appears once SETUP has brought one.
std::string QTRTSPClient::head(const char* method, const std::string& uri, int seq, bool user_agent) {
    std::string bytes = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(seq) + "\r\n";
    if (user_agent) bytes += "User-Agent: corvane\r\n";
    if (!session_.empty()) bytes += "Session: " + session_ + "\r\n";
    return bytes + authorization(method, uri);
}

// One exchange with the server. A negative result comes from the connection or from StatusCode,
// and last_status_ tells the server's own answer in the second case.
long QTRTSPClient::request(const char* method, const std::string& uri, const std::string& extra,
                           const std::string& body, QTRTSPReply* reply_out) {
    if (fd_ < 0) return -1202;
    QTRTSPReply reply;
    bool retried = false;
    for (;;) {
        // A repeat is a new request with its own number, and its head is built again because it
        // now carries the login.
        const int seq = ++seq_;
        std::string bytes = head(method, uri, seq, true);
        bytes += extra;
        if (!body.empty())
            bytes += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        bytes += "\r\n" + body;
        const int64_t deadline = now_us() + int64_t(settings_.timeout_ms) * 1000;
        long result = send_all(bytes, deadline);
        // The text may contain credentials, so it is overwritten whether or not it was sent.
        wipe(bytes);
        if (result == 0) result = read_reply(seq, deadline, reply);
        if (result != 0) return result;
        last_status_ = reply.status;
        last_reason_ = reply.reason;
        // Repeats at most once, and only if no login was in use yet. A 401 that answers
        // credentials is final, so a wrong password does not loop.
        if (reply.status == 401 && !retried && auth_ == 0 && choose_auth(reply)) {
            retried = true;
            continue;
        }
        break;
    }
    if (reply_out) *reply_out = reply;
    return StatusCode(reply.status);
}

long QTRTSPClient::Options() { return request("OPTIONS", settings_.url, "", "", nullptr); }

long QTRTSPClient::Announce(const std::string& sdp) { return request("ANNOUNCE", settings_.url, "", sdp, nullptr); }

// Sets up one stream. The first reply must bring a session id, which later requests repeat; answer
// receives the server's Transport line for its ports or channels.
long QTRTSPClient::Setup(int stream, const std::string& transport, std::string* answer) {
    QTRTSPReply reply;
    long result = request("SETUP", settings_.url + "/streamid=" + std::to_string(stream),
                          "Transport: " + transport + "\r\n", "", &reply);
    if (result != 0) return result;
    const std::string* session = reply.Header("Session");
    if (!session && session_.empty()) return -1107;
    if (session && session_.empty()) {
        session_ = trim(session->substr(0, session->find(';')));
        // The id is sent back in every later head, so characters that could break a header line
        // are refused.
        if (session_.empty() || !quotable(session_) || session_.size() > 256) return -1107;
        size_t t = session->find("timeout=");
        if (t != std::string::npos) {
            // The number starts 8 characters on, after "timeout=". From "abc;timeout=30" come the
            // id abc and 30 seconds. Values outside 2 to 3600 leave the present time-out as it is.
            int seconds = std::atoi(session->c_str() + t + 8);
            if (seconds >= 2 && seconds <= 3600) session_timeout_ = seconds;
        }
    }
    // The server must deliver what was asked: media sent any other way would reach nobody.
    const std::string* reply_transport = reply.Header("Transport");
    if (!reply_transport) return -1107;
    bool asked_multicast = false, answered_multicast = false;
    const std::string asked = lower_transport(transport, &asked_multicast);
    if (asked.empty() || lower_transport(*reply_transport, &answered_multicast) != asked ||
        answered_multicast != asked_multicast)
        return -1107;
    if (answer) *answer = *reply_transport;
    return 0;
}

// The range starts at zero and has no end, as a live stream does not know its length.
long QTRTSPClient::Record() { return request("RECORD", settings_.url, "Range: npt=0.000-\r\n", "", nullptr); }

// Sends an OPTIONS request and returns without waiting; its number is remembered so that
// PollReplies or read_reply can recognize the answer.
long QTRTSPClient::SendKeepAlive() {
    if (fd_ < 0) return -1202;
    const int seq = ++seq_;
    std::string bytes = head("OPTIONS", settings_.url, seq, false) + "\r\n";
    pending_keepalive_ = seq;
    // Small enough for the socket buffer; a stalled peer shows in the sender's own writes.
    long result = send_all(bytes, now_us() + 100 * 1000);
    wipe(bytes);
    return result == 0 ? 0 : -1202;
}

// Takes in whatever the server has sent, without blocking. Returns 0 when nothing is wrong, -1202
// when the connection is closed or unreadable, and the status code's result after a refusal.
long QTRTSPClient::PollReplies() {
    if (fd_ < 0) return -1202;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return -1202;
        // One read can hold several replies, so the parser is drained until it asks for more. That
        // also leaves it ready for the next Feed.
        for (auto state = parser_.Feed(chunk, static_cast<size_t>(n)); state != QTRTSPReplyParser::kMore;
             state = parser_.Resume()) {
            if (state == QTRTSPReplyParser::kError) return -1202;
            const QTRTSPReply& reply = parser_.Reply();
            const std::string* cseq = reply.Header("CSeq");
            if (cseq && pending_keepalive_ != 0 && std::atoi(cseq->c_str()) == pending_keepalive_) pending_keepalive_ = 0;
            // Kept before Next() clears the reply, so the caller can still report the server's
            // words.
            last_status_ = reply.status;
            last_reason_ = reply.reason;
            parser_.Next();
            // Whatever it answers, a refusal ends the session: the server takes nothing more.
            if (last_status_ >= 300) return StatusCode(last_status_);
        }
    }
    return 0;
}

// Ends the session as far as wait_ms allows. The answer is read but not judged, since the socket
// is closed either way, and without a session id there is nothing to end.
void QTRTSPClient::Teardown(int wait_ms) {
    if (fd_ >= 0 && !session_.empty()) {
        const int seq = ++seq_;
        std::string bytes = head("TEARDOWN", settings_.url, seq, false) + "\r\n";
        // Sending and waiting for the answer share this one deadline.
        const int64_t deadline = now_us() + int64_t(wait_ms) * 1000;
        if (send_all(bytes, deadline) == 0) {
            QTRTSPReply reply;
            read_reply(seq, deadline, reply);
        }
        wipe(bytes);
    }
    Close();
}
