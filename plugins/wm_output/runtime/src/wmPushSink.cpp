// The push sink: the live stream as one chunked HTTP POST (libcurl) to "http://host[:port]/point",
// on a thread of its own. Our own protocol, described in the plug-in's README:
//   POST /point  (Transfer-Encoding: chunked, Content-Type: video/x-ms-asf, Expect: 100-continue)
//     body: the ASF header, then data packets from one holding the start of a video key frame.
//   The receiver answers 100 (or nothing: the body starts after 1 s) and, when the stream ends,
//   200. 401 asks for credentials (Digest when offered, else Basic; one more try); 403, 404,
//   405, 415, 503 refuse; redirections are not followed.
//   DELETE /point when the push ends with auto-remove on.
//
// The writer copies packets into the sink's ring and signals the thread: it never waits on the
// network. A push that falls more than 2 s behind skips to the next key frame. Connect waits
// (bounded) until the receiver accepts or refuses; EndSession and Disconnect signal the thread
// and return at once. The sink's last release is its shutdown: it waits for the thread, so the
// DELETE is sent before the sink (and the program) goes; a body the receiver does not close
// within a second is cut, and the DELETE has its own time-out. Credentials go only to the configured host (no redirects), in request
// headers only: never in URLs, traces or error texts; their buffers are wiped after use.
#include <curl/curl.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>

#include "wmStream.h"

namespace {

constexpr size_t kPushRingPackets = 1024;
constexpr long kConnectMillis = 5000;
constexpr long kRemoveMillis = 5000;   // the DELETE, connection included
constexpr long kBodyEndMillis = 1000;  // at shutdown, for the receiver to close the body
constexpr long kStallSeconds = 15;
constexpr int64_t kLagMillis = 2000;
constexpr uint32_t kCredentialChars = 256;

// The host part: letters, digits, '-' and '.', then an optional ":port".
bool valid_host(const std::string& host) {
    size_t colon = host.find(':');
    std::string name = host.substr(0, colon);
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    if (colon == std::string::npos) return true;
    std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    long value = std::stol(port);
    return value > 0 && value <= 65535;
}

// The path: RFC 3986 path characters without '@' (and no '?' or '#'); %XX escapes.
bool valid_path(const std::string& path) {
    if (path.empty() || path.size() > 1024) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~/!$&'()*+,;=:", c)) continue;
        if (c == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2])))
            continue;
        return false;
    }
    return true;
}

std::string utf8_from_utf16(const char16_t* text, uint32_t capacity) {
    std::string out;
    for (uint32_t i = 0; i < capacity && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

wm_result result_for_status(long status) {
    switch (status) {
    case 401:
    case 403: return WM_E_ACCESS_DENIED;
    case 404: return WM_E_PUBLISHING_POINT_NOT_FOUND;
    case 503: return WM_E_SERVER_UNAVAILABLE;
    default: return WM_E_INCOMPATIBLE_PUSH_SERVER;  // 3xx (not followed), 405, 415 and the rest
    }
}

wm_result result_for_curl(CURLcode code, bool accepted) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return WM_E_SERVER_NOT_FOUND;
    case CURLE_COULDNT_CONNECT: return WM_E_PUSH_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return accepted ? WM_E_SERVER_UNAVAILABLE : WM_E_PUSH_CANNOT_CONNECT;
    default: return accepted ? WM_E_SERVER_UNAVAILABLE : WM_E_PUSH_CANNOT_CONNECT;
    }
}

// What the sink and its thread share.
struct Push {
    wmPacketRing ring{kPushRingPackets};
    std::mutex mutex;
    std::condition_variable cv;
    bool has_header = false;
    bool ending = false;    // EndSession: finish the body
    bool aborting = false;  // Disconnect: drop the connection
    bool writer_ended = false;
    bool finished = false;  // run() returned
    wm_result failed = WM_S_OK;  // the streaming muxer's failure: the body ends and the push fails
    // Connect's outcome.
    bool decided = false;
    wm_result outcome = WM_S_OK;

    std::string url;
    bool auto_destroy = true;
    IWMStatusCallback* callback = nullptr;  // one reference
    void* context = nullptr;

    // The thread's read position.
    bool header_sent = false, started = false, first = false;
    uint64_t next = 0;
    std::vector<uint8_t> header, packet;
    size_t at = 0;  // in packet (or header while it is being sent)
    bool in_header = false;
    bool accepted = false;
    std::string challenge;  // WWW-Authenticate values of the last answer
    uint64_t skipped = 0;

    ~Push() {
        if (callback) callback->Release();
    }
    void status(int32_t s, wm_result r) {
        IWMStatusCallback* cb;
        void* ctx;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cb = callback;
            ctx = context;
            if (cb) cb->AddRef();
        }
        if (cb) {
            cb->OnStatus(s, r, 0, nullptr, ctx);
            cb->Release();
        }
    }
    void decide(wm_result r) {
        std::lock_guard<std::mutex> lock(mutex);
        if (decided) return;
        decided = true;
        outcome = r;
        cv.notify_all();
    }
    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex);
        return aborting;
    }
    // Waits (at most millis) until run() returned.
    bool wait_finished(long millis) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(millis), [this] { return finished; });
    }
    void rewind() {
        header_sent = started = first = in_header = false;
        at = 0;
        packet.clear();
    }
    void run();
    size_t read(char* buffer, size_t size);
    CURLcode perform(const std::string& user, const std::string& password, long auth, long* status, bool remove);
};

size_t Push::read(char* buffer, size_t size) {
    if (!accepted) {
        accepted = true;
        status(WMT_STARTED, WM_S_OK);  // before Connect returns
        decide(WM_S_OK);
    }
    for (;;) {
        // What is left of the current header or packet.
        const std::vector<uint8_t>& current = in_header ? header : packet;
        if (at < current.size()) {
            size_t n = std::min(size, current.size() - at);
            std::memcpy(buffer, current.data() + at, n);
            at += n;
            return n;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (aborting) return CURL_READFUNC_ABORT;
        if (!header_sent) {
            if (has_header) {
                lock.unlock();
                ring.Header(header);
                header_sent = in_header = true;
                at = 0;
                next = ring.Head();
                continue;
            }
        } else {
            in_header = false;
            if (!started) {
                uint64_t key;
                if (ring.NextKey(next, &key)) {
                    next = key;
                    started = first = true;
                } else {
                    next = std::max(next, ring.Head());
                }
            }
            if (started && next < ring.Head()) {
                lock.unlock();
                int64_t arrived = 0;
                if (!ring.Copy(next, packet, &arrived, first) || wmNowMillis() - arrived > kLagMillis) {
                    // Fallen behind the live stream: on at the next key frame.
                    ++skipped;
                    started = false;
                    next = ring.Head();
                    packet.clear();
                    at = 0;
                    continue;
                }
                ++next;
                first = false;
                at = 0;
                continue;
            }
        }
        if (ending || writer_ended) return 0;  // the end of the body
        cv.wait_for(lock, std::chrono::milliseconds(200));
    }
}

CURLcode Push::perform(const std::string& user, const std::string& password, long auth, long* status_code, bool remove) {
    CURL* curl = curl_easy_init();
    if (!curl) return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectMillis);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (!remove) {  // Disconnect cuts the stream; the removal runs to its own time-out
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                         +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<Push*>(p)->stopping() ? 1 : 0;
                         });
    }
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* p) -> size_t {
        auto* self = static_cast<Push*>(p);
        std::string line(data, n);
        if (line.size() > 17 && strncasecmp(line.c_str(), "WWW-Authenticate:", 17) == 0) self->challenge += line;
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) -> size_t { return n; });
    if (!user.empty() || !password.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, auth);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    curl_slist* headers = nullptr;
    if (remove) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRemoveMillis);
    } else {
        headers = curl_slist_append(headers, "Content-Type: video/x-ms-asf");
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        headers = curl_slist_append(headers, "Expect: 100-continue");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t n, void* p) -> size_t {
            return static_cast<Push*>(p)->read(buffer, size * n);
        });
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, +[](void* p, curl_off_t offset, int origin) -> int {
            if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
            static_cast<Push*>(p)->rewind();  // the body starts again with the header
            return CURL_SEEKFUNC_OK;
        });
    }
    challenge.clear();
    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status_code);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return code;
}

void Push::run() {
    status(WMT_CONNECTING, WM_S_OK);
    std::string user, password;
    long auth = 0;
    bool asked = false;
    wm_result result = WM_S_OK;
    for (;;) {
        long code = 0;
        CURLcode r = perform(user, password, auth, &code, false);
        if (r == CURLE_ABORTED_BY_CALLBACK || stopping()) break;
        if (code == 401 && !asked) {
            // Once: the credentials of the output, then one more try.
            asked = true;
            IWMCredentialCallback* credentials = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (callback) callback->QueryInterface(IID_IWMCredentialCallback, reinterpret_cast<void**>(&credentials));
            }
            if (credentials) {
                char16_t user16[kCredentialChars] = {}, password16[kCredentialChars] = {};
                uint32_t flags = WM_CREDENTIAL_ENCRYPT;
                wm_result got = credentials->AcquireCredentials(u"", u"", user16, kCredentialChars, password16,
                                                                kCredentialChars, WM_E_ACCESS_DENIED, &flags);
                credentials->Release();
                if (!WM_FAILED(got)) {
                    user = utf8_from_utf16(user16, kCredentialChars);
                    password = utf8_from_utf16(password16, kCredentialChars);
                }
                explicit_bzero(password16, sizeof password16);
                if (!WM_FAILED(got) && (!user.empty() || !password.empty())) {
                    bool digest = challenge.find("Digest") != std::string::npos ||
                                  challenge.find("digest") != std::string::npos;
                    auth = long(digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
                    rewind();
                    accepted = false;
                    continue;
                }
            }
        }
        if (r == CURLE_OK && code >= 200 && code < 300) result = WM_S_OK;
        else if (code >= 300) result = result_for_status(code);
        else result = result_for_curl(r, accepted);
        break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!WM_FAILED(result) && WM_FAILED(failed)) result = failed;
    }
    bool was_accepted = accepted;
    decide(WM_FAILED(result) ? result : WM_E_PUSH_CANNOT_CONNECT);  // an end before acceptance fails Connect
    if (WM_FAILED(result)) status(WMT_ERROR, result);
    if (was_accepted && auto_destroy) {
        long code = 0;
        perform(user, password, auth, &code, true);
    }
    wipe(password);
    wipe(user);
    if (!WM_FAILED(result)) status(WMT_STOPPED, WM_S_OK);
}

class PushSink final : public wmObject<IWMWriterPushSink>, public wmStreamSink {
public:
    PushSink() : push_(std::make_shared<Push>()) {}

    wm_result LastError() override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        return push_->failed;
    }

    wm_result Advise(IWMStatusCallback* callback, void* context) override {
        if (!callback) return WM_E_POINTER;
        std::lock_guard<std::mutex> lock(push_->mutex);
        callback->AddRef();
        if (push_->callback) push_->callback->Release();
        push_->callback = callback;
        push_->context = context;
        return WM_S_OK;
    }
    wm_result Unadvise(IWMStatusCallback* callback, void*) override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        if (!callback || callback != push_->callback) return WM_E_INVALIDARG;
        push_->callback->Release();
        push_->callback = nullptr;
        return WM_S_OK;
    }

    wm_result Connect(const char* url, const char*, bool auto_destroy) override {
        if (!url) return WM_E_POINTER;
        if (started_) return WM_E_INVALID_REQUEST;
        std::string text = url;
        if (text.compare(0, 7, "http://") != 0) return WM_E_SERVER_NOT_FOUND;
        size_t slash = text.find('/', 7);
        std::string host = text.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
        std::string path = slash == std::string::npos ? std::string() : text.substr(slash);
        // Checked before connecting: nothing beyond a host name and a path reaches the network.
        if (!valid_host(host)) return WM_E_SERVER_NOT_FOUND;
        if (path.size() < 2 || !valid_path(path)) return WM_E_PUBLISHING_POINT_NOT_FOUND;
        push_->url = text;
        push_->auto_destroy = auto_destroy;
        started_ = true;
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        std::shared_ptr<Push> push = push_;
        thread_ = std::thread([push] {
            pthread_setname_np(pthread_self(), "wmrt-push");
            push->run();
            std::lock_guard<std::mutex> lock(push->mutex);
            push->finished = true;
            push->cv.notify_all();
        });
        // Bounded: name lookup and connection (5 s), two answers of the receiver.
        std::unique_lock<std::mutex> lock(push_->mutex);
        if (!push_->cv.wait_for(lock, std::chrono::milliseconds(3 * kConnectMillis), [&] { return push_->decided; })) {
            push_->aborting = true;
            push_->cv.notify_all();
            return WM_E_PUSH_CANNOT_CONNECT;
        }
        return push_->outcome;
    }

    wm_result EndSession() override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        push_->ending = true;
        push_->cv.notify_all();
        return WM_S_OK;
    }
    wm_result Disconnect() override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        push_->aborting = true;
        push_->cv.notify_all();
        return WM_S_OK;
    }

    void StreamHeader(const uint8_t* data, size_t size) override {
        push_->ring.SetHeader(data, size);
        std::lock_guard<std::mutex> lock(push_->mutex);
        push_->has_header = true;
        push_->cv.notify_all();
    }
    void StreamPacket(const uint8_t* data, size_t size, const uint8_t* start) override {
        push_->ring.Put(data, size, start);
        push_->cv.notify_all();
    }
    void StreamEnd() override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        push_->writer_ended = true;
        push_->cv.notify_all();
    }
    void StreamFailed(wm_result result) override {
        std::lock_guard<std::mutex> lock(push_->mutex);
        if (!WM_FAILED(push_->failed)) push_->failed = result;
        push_->writer_ended = true;
        push_->cv.notify_all();
    }

private:
    // The shutdown: the body ends (cut when the receiver does not close it within a second),
    // then the removal is sent, bounded by its time-out. The thread holds the shared state, so a
    // wait that still runs out leaves it safely behind.
    ~PushSink() override {
        {
            std::lock_guard<std::mutex> lock(push_->mutex);
            push_->ending = true;
            push_->cv.notify_all();
        }
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
        bool finished = push_->wait_finished(kBodyEndMillis);
        if (!finished) {
            {
                std::lock_guard<std::mutex> lock(push_->mutex);
                push_->aborting = true;
                push_->cv.notify_all();
            }
            finished = push_->wait_finished(kRemoveMillis + 2 * kBodyEndMillis);
        }
        if (finished) thread_.join();
        else thread_.detach();
    }
    std::shared_ptr<Push> push_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) wm_result WMCreateWriterPushSink(IWMWriterPushSink** out) {
    foRouteFFmpegLog();
    if (!out) return WM_E_POINTER;
    *out = new PushSink();
    return WM_S_OK;
}
