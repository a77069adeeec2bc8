// The RTSP control connection of an announced broadcast: OPTIONS, ANNOUNCE (the SDP), SETUP per
// stream, RECORD, keep-alives and TEARDOWN, over one TCP connection to the configured server.
//
// Credentials go only in an Authorization header after a 401 from that server: Digest (MD5, qop
// "auth" when offered) when offered, Basic only when no other scheme is; never in URLs, traces or
// error texts; buffers holding them are wiped. Redirects are not followed.
//
// Replies are outside input: lines at most 8 KiB, a header block at most 64 KiB and 100 headers, a
// body at most 64 KiB (Content-Length); a reply must arrive whole within the time-out; CSeq must
// match the request and Session the one SETUP gave.
//
// Results: 0; -19 name not resolved, -21 refused, -14 no answer in time, -20 unreachable, -1102
// refused credentials (401, also after ours), -1110 403, -1101 412, -1107 a broken reply, -1108
// any other status (its code and reason in LastStatus / LastReason), -1202 connection closed or
// reset. One thread uses a client at a time.
#pragma once
#include <atomic>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct QTRTSPReply {
    int status = 0;
    std::string reason;  // controls removed, at most 255 bytes
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (case-insensitive), or null.
    const std::string* Header(const char* name) const;
};

// Parses one reply at a time from bytes as they arrive. Interleaved '$' frames between replies
// are skipped.
class QTRTSPReplyParser {
public:
    static constexpr size_t kMaxLine = 8 * 1024;
    static constexpr size_t kMaxHead = 64 * 1024;
    static constexpr size_t kMaxHeaders = 100;
    static constexpr size_t kMaxBody = 64 * 1024;

    enum Result { kMore, kDone, kError };
    // Takes more bytes. kDone: Reply() is whole (bytes after it stay for the next reply); kError:
    // the reply breaks the limits or the syntax.
    Result Feed(const char* data, size_t size);
    // Looks again at what is held (after Next).
    Result Resume();
    const QTRTSPReply& Reply() const { return reply_; }
    // Drops the finished reply and keeps what followed it.
    void Next();
    size_t Held() const { return buffer_.size(); }

private:
    Result parse();
    std::string buffer_;
    size_t scanned_ = 0;     // how far the search for the header end got
    size_t head_end_ = 0;    // bytes of the head (0 until found)
    size_t body_size_ = 0;
    size_t consumed_ = 0;
    bool done_ = false;
    QTRTSPReply reply_;
};

class QTRTSPClient {
public:
    struct Settings {
        std::string host;  // no brackets
        int port = 554;
        std::string url;   // "rtsp://host[:port]/path"
        std::string user, password;
        int timeout_ms = 10000;
        // Set from another thread: every wait on the server ends soon with kfoOutputCancelled.
        std::shared_ptr<const std::atomic<bool>> cancel;
    };
    explicit QTRTSPClient(const Settings& settings);
    ~QTRTSPClient();
    QTRTSPClient(const QTRTSPClient&) = delete;
    QTRTSPClient& operator=(const QTRTSPClient&) = delete;

    long Connect();
    long Options();
    long Announce(const std::string& sdp);
    // SETUP of the stream whose control is "streamid=N"; transport: the Transport header asked.
    // The server's Transport answer goes to *answer; -1107 when it has none or names another lower
    // transport (TCP, UDP) or another delivery (unicast, multicast) than was asked.
    long Setup(int stream, const std::string& transport, std::string* answer);
    long Record();
    // OPTIONS with the session; the reply is read later by PollReplies (no waiting).
    long SendKeepAlive();
    // Reads what the server sent, without waiting: replies are checked and dropped, interleaved
    // frames skipped. 0, -1202 when the server closed or sent a broken reply; a refusal (status 300
    // or more, to any request or to none) ends it with StatusCode of it, the status and reason in
    // LastStatus / LastReason.
    long PollReplies();
    // TEARDOWN, waiting at most wait_ms for the reply; the connection is closed after.
    void Teardown(int wait_ms);
    void Close();

    int Socket() const { return fd_; }
    // Session time-out in seconds that SETUP gave (60 when it named none).
    int SessionTimeout() const { return session_timeout_; }
    // True from SendKeepAlive until its answer was read.
    bool KeepAlivePending() const { return pending_keepalive_ != 0; }
    int LastStatus() const { return last_status_; }
    const std::string& LastReason() const { return last_reason_; }
    // The address connected to, numeric.
    const std::string& PeerAddress() const { return peer_; }

    // The Digest answer (RFC 2617, MD5): with qop "auth" when qop is not empty.
    static std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                                      const std::string& method, const std::string& uri, const std::string& nonce,
                                      const std::string& qop, const std::string& nc, const std::string& cnonce);
    // Maps a status to our code (0 for 2xx).
    static long StatusCode(int status);

private:
    long request(const char* method, const std::string& uri, const std::string& extra, const std::string& body,
                 QTRTSPReply* reply_out);
    long send_all(const std::string& bytes, int64_t deadline_us);
    long read_reply(int seq, int64_t deadline_us, QTRTSPReply& out);
    // poll() of one descriptor until the deadline, in short slices that look at the cancel flag:
    // its answer, or -2 once cancelled.
    int wait_ready(int fd, short events, int64_t deadline_us);
    bool cancelled() const { return settings_.cancel && settings_.cancel->load(std::memory_order_acquire); }
    bool choose_auth(const QTRTSPReply& reply);
    std::string authorization(const char* method, const std::string& uri);
    // The request line, CSeq, the session and the authorization, without the closing blank line.
    std::string head(const char* method, const std::string& uri, int seq, bool user_agent);

    Settings settings_;
    int fd_ = -1;
    int seq_ = 0;
    std::string session_;
    int session_timeout_ = 60;
    int last_status_ = 0;
    std::string last_reason_;
    std::string peer_;
    QTRTSPReplyParser parser_;
    // Authentication chosen after a 401: 0 none, 1 Basic, 2 Digest.
    int auth_ = 0;
    std::string realm_, nonce_, opaque_;
    bool qop_auth_ = false;
    unsigned nc_ = 0;
    int pending_keepalive_ = 0;
};
