// Lock order: abort_mutex_ is a leaf (taken around the transfer's handles only).
#include "kaCurlXMLRPCTransport.h"

#include <curl/curl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "yBabel.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yURLString.h"
#include "yXML.h"

namespace {

constexpr const char* kAgent = "Ostrel Software XMLRPC";

// curl_global_init must run before any handle is made; the constructor goes through this flag, so
// many transports still initialise curl once.
std::once_flag g_curl_once;
void curl_start() { curl_global_init(CURL_GLOBAL_DEFAULT); }

// The environment's proxy for a scheme, lower-case names first (as curl reads them).
const char* env_first(const char* lower, const char* upper) {
    const char* v = getenv(lower);
    if (v && *v)
        return v;
    v = getenv(upper);
    return (v && *v) ? v : "";
}

// A timeout is the one code that needs context: before a connection exists it counts as a failed
// connect, afterwards as a failed receive.
long status_for(CURLcode code, bool connected) {
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return kaXMLRPCTransport::kRequestNotOpened;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return kaXMLRPCTransport::kConnectFailed;
    case CURLE_SEND_ERROR:
        return kaXMLRPCTransport::kSendFailed;
    case CURLE_READ_ERROR:
    case CURLE_UPLOAD_FAILED:
        return kaXMLRPCTransport::kUploadFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? kaXMLRPCTransport::kReceiveFailed : kaXMLRPCTransport::kConnectFailed;
    default:
        return kaXMLRPCTransport::kReceiveFailed;
    }
}

// Bytes above 0x7F among the first n.
unsigned long count_high_bytes(const char* text, unsigned long n) {
    unsigned long high = 0, i = 0;
#ifdef __SSE2__
    // movemask gathers the top bit of 16 bytes into an integer, so its popcount is the number of
    // bytes above 0x7F. The loop below handles the last n % 16 bytes, or the whole text without
    // SSE2.
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        high += unsigned(__builtin_popcount(unsigned(_mm_movemask_epi8(v))));
    }
#endif
    for (; i < n; ++i)
        high += static_cast<unsigned char>(text[i]) >> 7;
    return high;
}

}  // namespace

// State of one attempt. It points into the transport's body_ and body_length_, so it has to be
// closed before either is deleted or reset.
struct kaCurlXMLRPCTransport::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    yBuffer* body = nullptr;             // the response, owned by the transport
    unsigned long* body_length = nullptr;
    unsigned long received = 0;          // bytes that came since the last pump
    bool over_cap = false;
    bool headers_done = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<kaCurlXMLRPCTransport::Transfer*>(user);
    size_t n = size * count;
    // The blank line ends a header block; an interim "100 Continue" block is followed by another.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        // With "100 Continue" followed by "200 OK", the first blank line sees 100 and is passed
        // over; the second sees 200 and lets pump return.
        if (code >= 200)
            t->headers_done = true;
    }
    return n;
}

}  // namespace

// Appends to the response, keeping one zero byte after it; refuses what would pass the cap.
static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<kaCurlXMLRPCTransport::Transfer*>(user);
    size_t n = size * count;
    t->headers_done = true;
    if (n == 0)
        return 0;
    unsigned long have = *t->body_length;
    // Returning less than n makes curl end the transfer with a write error, which status_for turns
    // into kReceiveFailed; over_cap only adds the reason to the trace.
    if (have + n > kaCurlXMLRPCTransport::kMaxResponse) {
        t->over_cap = true;
        return 0;
    }
    yBuffer& b = *t->body;
    if (have + n + 1 > b.Size()) {
        // Doubling keeps reallocations few. With 4000 bytes held in a 4096 buffer and 5000
        // arriving, 9001 are needed, so want goes 4096, 8192, 16384.
        unsigned long want = b.Size() ? b.Size() : 4096;
        while (want < have + n + 1)
            want *= 2;
        if (b.ResizeTo(want, yBuffer::kKeepContents) != 0)
            return 0;
    }
    char* p = static_cast<char*>(b.Data());
    memcpy(p + have, data, n);
    p[have + n] = 0;
    *t->body_length = have + n;
    t->received += n;
    return n;
}

kaCurlXMLRPCTransport::kaCurlXMLRPCTransport() { std::call_once(g_curl_once, curl_start); }

kaCurlXMLRPCTransport::~kaCurlXMLRPCTransport() {
    // Goes first because the transfer still points at body_.
    close_transfer();
    delete response_;
    delete body_;
}

void kaCurlXMLRPCTransport::SetTimeouts(long connect_ms, long total_ms) {
    connect_ms_ = connect_ms;
    total_ms_ = total_ms;
}

void kaCurlXMLRPCTransport::SetProxySource(ProxySource source) {
    proxy_source_ = std::move(source);
    proxy_read_ = false;
}

// Looks the proxy up on first use and keeps the answer until SetProxySource clears the flag.
const kaCurlXMLRPCTransport::Proxy& kaCurlXMLRPCTransport::user_proxy(const char* scheme) {
    if (!proxy_read_) {
        if (proxy_source_) {
            proxy_ = proxy_source_(scheme);
        } else {
            bool https = strcmp(scheme, "https") == 0;
            proxy_.proxy = https ? env_first("https_proxy", "HTTPS_PROXY") : env_first("http_proxy", "HTTP_PROXY");
            proxy_.bypass = env_first("no_proxy", "NO_PROXY");
        }
        proxy_read_ = true;
    }
    return proxy_;
}

void kaCurlXMLRPCTransport::Abort() {
    // The flag is set before the wakeup, so a pump roused from its poll finds it on the next turn.
    // The lock keeps close_transfer from freeing the multi handle during the wakeup.
    abort_.store(true);
    std::lock_guard<std::mutex> hold(abort_mutex_);
    if (transfer_ && transfer_->multi)
        curl_multi_wakeup(transfer_->multi);
}

void kaCurlXMLRPCTransport::close_transfer() {
    Transfer* t;
    {
        // Detaching the pointer under the lock means Abort sees either a live transfer or none;
        // the freeing can then happen outside it.
        std::lock_guard<std::mutex> hold(abort_mutex_);
        t = transfer_;
        transfer_ = nullptr;
    }
    if (!t)
        return;
    // curl wants the easy handle removed from the multi before either is cleaned up, and the
    // header list must outlive the easy handle that uses it.
    if (t->multi && t->easy)
        curl_multi_remove_handle(t->multi, t->easy);
    if (t->easy)
        curl_easy_cleanup(t->easy);
    if (t->multi)
        curl_multi_cleanup(t->multi);
    curl_slist_free_all(t->headers);
    delete t;
}

// Serialises the request into out, sized to the exact text without a trailing zero. Plain ASCII,
// or escape being false, skips the conversion.
long kaCurlXMLRPCTransport::BuildBody(const yRecord& request, bool escape, yBuffer* out) {
    yBuffer text;
    if (yXML::RecordToBuffer(&text, request, 7, false, true) != 0)
        return kBodyFailed;
    const char* in = static_cast<const char*>(text.Data());
    // The buffer may be larger than the text, so the length stops at the first zero, or at the
    // buffer's end if there is none.
    unsigned long n = in ? strnlen(in, text.Size()) : 0;
    unsigned long high = count_high_bytes(in, n);
    if (!escape || high == 0) {
        out->CopyAndOwn(text);
        if (n < out->Size())
            out->ResizeTo(n, yBuffer::kKeepContents);
        return 0;
    }
    // Each UTF-16 unit above 0x7F becomes "&amp;#xHHHH;" (12 bytes); a unit takes at least one
    // byte above 0x7F, so n + 11 x high bounds the result. The text is widened in pieces cut
    // before a continuation byte, so a large body never has a wide copy of itself.
    if (out->ResizeTo(n + 11 * high) != 0)
        return kBodyFailed;
    char* p = static_cast<char*>(out->Data());
    yBuffer wide;
    constexpr unsigned long kPiece = 64 * 1024;
    for (unsigned long at = 0; at < n;) {
        unsigned long end = at + kPiece < n ? at + kPiece : n;
        // Backs up to a lead byte so that no character is split between pieces. The end > at + 1
        // test guarantees progress even through a long run of continuation bytes.
        while (end < n && end > at + 1 && (static_cast<unsigned char>(in[end]) & 0xC0) == 0x80)
            --end;
        if (yBabel::ConvertToWide(wide, in + at, long(end - at), yBabel::kUTF8) != 0)
            return kBodyFailed;
        for (const char16_t* u = static_cast<const char16_t*>(wide.Data()); *u; ++u) {
            if (*u <= 0x7F) {
                *p++ = char(*u);
            } else {
                char piece[16];
                // U+00E9 becomes "&amp;#x00E9;". Its two UTF-8 bytes reserved 2 + 11 * 2 = 24
                // bytes, of which 12 are used; the copy leaves out snprintf's zero.
                snprintf(piece, sizeof piece, "&amp;#x%04hX;", (unsigned short)*u);
                memcpy(p, piece, 12);
                p += 12;
            }
        }
        at = end;
    }
    out->ResizeTo(p - static_cast<char*>(out->Data()), yBuffer::kKeepContents);
    return 0;
}

// Returns once the response headers are in; the caller then repeats ReadResponseChunk until it
// returns true, and takes the result from GetResponse.
long kaCurlXMLRPCTransport::Call(const yRecord& request, bool escape) {
    // Kept in a member because curl does not copy POSTFIELDS, and the transfer can still be
    // running after Call returns.
    yBuffer& body = request_body_;
    long r = BuildBody(request, escape, &body);
    if (r != 0) {
        last_status_ = r;
        return r;
    }
    yString scheme;
    yURLString::Get(url_.CString(), &scheme, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Must come before attempt, which reads the cached proxy_ directly.
    const Proxy& proxy = user_proxy(scheme.CString());
    // Strategy 2 uses the proxy if there is one, 0 goes direct. HTTP error statuses do not cause a
    // second attempt, since curl reports those transfers as successful.
    r = attempt(2, body);
    // Without a proxy the first attempt was already direct.
    if (r != 0 && !abort_.load() && !proxy.proxy.IsEmpty())
        r = attempt(0, body);
    return r;
}

long kaCurlXMLRPCTransport::attempt(int strategy, const yBuffer& body) {
    // The old transfer goes first, as it holds pointers to the body and length reset below.
    close_transfer();
    delete response_;
    response_ = nullptr;
    delete body_;
    body_ = nullptr;
    body_length_ = 0;

    yString scheme, host, path;
    long port = -1;
    if (yURLString::Get(url_.CString(), &scheme, &host, &path, &port, nullptr, nullptr) != 0 ||
        (strcmp(scheme.CString(), "http") != 0 && strcmp(scheme.CString(), "https") != 0)) {
        yTrace::Default()->TraceNote("kaCurlXMLRPCTransport::Call -- not an http or https URL\n");
        last_status_ = kRequestNotOpened;
        return last_status_;
    }

    auto* t = new Transfer;
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    body_ = new yBuffer;
    t->body = body_;
    t->body_length = &body_length_;
    {
        // Publishing the transfer before the handles are checked lets Abort reach it and leaves a
        // half-made one for close_transfer to free.
        std::lock_guard<std::mutex> hold(abort_mutex_);
        transfer_ = t;
    }
    if (!t->multi || !t->easy) {
        last_status_ = kSessionFailed;
        return last_status_;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url_.CString());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed, so its own response is what the caller gets.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kAgent);
    // Keeps curl from using signals for timeouts, which is unsuitable in a multithreaded process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms_);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total_ms_);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    const Proxy& proxy = proxy_;
    if (strategy == 2 && !proxy.proxy.IsEmpty()) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.CString());
        if (!proxy.bypass.IsEmpty())
            curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.bypass.CString());
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }
    t->headers = curl_slist_append(t->headers, "Content-Type: text/xml");
    // An empty value removes the header, so curl does not hold back a larger body waiting for "100
    // Continue".
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size is given explicitly because the body has no terminating zero for curl to measure
    // by.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.Size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.Size() ? static_cast<const char*>(body.Data()) : "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    if (curl_multi_add_handle(t->multi, e) != CURLM_OK) {
        last_status_ = kRequestNotOpened;
        return last_status_;
    }
    last_status_ = 0;
    long r = pump(true);
    if (r != 0)
        last_status_ = r;
    return r;
}

// Drives the transfer until the response headers came (until_headers), some body bytes came, or
// the transfer ended. 0, or the status of a failed transfer.
long kaCurlXMLRPCTransport::pump(bool until_headers) {
    Transfer* t = transfer_;
    if (!t)
        return kNoSession;
    // Counts afresh, so a call for body bytes waits for new ones instead of returning on those
    // already delivered.
    t->received = 0;
    while (!t->done) {
        if (abort_.load()) {
            t->done = true;
            // No curl call ends the transfer here; this code falls to the default in status_for
            // and comes out as kReceiveFailed.
            t->result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        curl_multi_perform(t->multi, &running);
        int left = 0;
        // The end of a transfer, good or bad, is reported only through this queue, so it is
        // drained after each perform.
        while (CURLMsg* m = curl_multi_info_read(t->multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                t->done = true;
                t->result = m->data.result;
            }
        }
        if (t->done || (until_headers ? t->headers_done : t->received > 0))
            break;
        // Sleeps for at most 100 ms; socket activity or the wakeup from Abort ends it sooner.
        curl_multi_poll(t->multi, nullptr, 0, 100, nullptr);
    }
    // Zero also covers a transfer still under way; callers tell the two apart by done.
    if (!t->done || t->result == CURLE_OK)
        return 0;
    // A connect time of zero means the connection was never made, which decides how a timeout is
    // classified.
    curl_off_t connected = 0;
    curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected);
    long r = status_for(t->result, connected > 0 || t->headers_done);
    yTrace::Default()->TraceNote("kaCurlXMLRPCTransport -- %s%s (%ld)\n",
                                 t->over_cap ? "response over the cap: " : "",
                                 t->error[0] ? t->error : curl_easy_strerror(t->result), r);
    return r;
}

// True means there is nothing more to read, whether through success, failure or the lack of a
// transfer; last_status_ tells which. False asks for another call.
bool kaCurlXMLRPCTransport::ReadResponseChunk() {
    Transfer* t = transfer_;
    if (!t)
        return true;
    if (!t->done) {
        long r = pump(false);
        if (r != 0) {
            last_status_ = r;
            return true;
        }
    }
    if (!t->done)
        return false;
    if (t->result == CURLE_OK)
        last_status_ = 0;
    return true;
}

// Parses on the first call and keeps the record for later ones until the next attempt. Call it
// after ReadResponseChunk has returned true, since a partial body would be parsed as it stands.
long kaCurlXMLRPCTransport::GetResponse(yRecord* out) {
    if (!body_ || body_length_ == 0)
        return kEmptyResponse;
    if (last_status_ == 0 && !response_) {
        const char* text = static_cast<const char*>(body_->Data());
        if (body_length_ + 1 < 4096)
            yTrace::Default()->TraceNote("kaCurlXMLRPCTransport response:\n%s\n", text);
        response_ = new yRecord;
        // The extra byte is the zero that on_body keeps after the text.
        if (yXML::ParseBuffer(255, response_, text, long(body_length_) + 1) != 0) {
            delete response_;
            response_ = nullptr;
            last_status_ = kUnreadableResponse;
        }
    }
    // The caller gets a copy; the transport keeps ownership of response_.
    if (response_ && out)
        out->Copy(*response_, true, true);
    return last_status_;
}
