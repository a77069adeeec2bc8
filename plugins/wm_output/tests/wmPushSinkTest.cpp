// The push sink over a live writer, to in-test receivers on 127.0.0.1 and to `ffmpeg -listen 1`.
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PushReceiver.h"
#include "TestFolder.h"
#include "WMTestKit.h"
#include "WMediaNetworkCallback.h"
#include "foOutputAccessor.h"
#include "wmrt.h"

namespace {

// The time-outs the runtime hands to libcurl, per transfer: this program's curl_easy_setopt
// stands in front of libcurl's (exported for the runtime's calls), notes the options below and
// passes every option on unchanged.
struct CurlTransfer {
    // The handle serves only as a key to compare with; one handle can own several entries, one for
    // each time its URL was set.
    CURL* handle = nullptr;
    std::string request;  // CURLOPT_CUSTOMREQUEST, "" when none
    // Minus one marks an option that was never set, distinct from 0, which tells libcurl to put no
    // limit on the transfer.
    long timeout_ms = -1;
    long connect_timeout_ms = -1;
};
// Guards curl_log, since options are noted on whichever thread the runtime calls libcurl from
// while a test reads the log on its own.
std::mutex curl_log_lock;
std::vector<CurlTransfer> curl_log;

// Setting the URL opens a new entry; each later option goes to the newest entry of the same
// handle. An option set on a handle before its URL finds no entry of that transfer, so the URL has
// to come first for the log to be right.
void NoteCurlOption(CURL* handle, CURLoption option, long number, const char* text) {
    std::lock_guard<std::mutex> hold(curl_log_lock);
    if (option == CURLOPT_URL) {  // the first option of every transfer the runtime makes
        curl_log.push_back(CurlTransfer{handle, "", -1, -1});
        return;
    }
    // Searched from the newest end because a handle can be reused, or a new one can get the
    // address of a freed one. The return after the first match leaves the older transfers as they
    // were.
    for (auto t = curl_log.rbegin(); t != curl_log.rend(); ++t) {
        if (t->handle != handle) continue;
        // A null text is how libcurl is told to drop a custom request, so it is noted as none.
        if (option == CURLOPT_CUSTOMREQUEST) t->request = text ? text : "";
        if (option == CURLOPT_TIMEOUT_MS) t->timeout_ms = number;
        if (option == CURLOPT_CONNECTTIMEOUT_MS) t->connect_timeout_ms = number;
        return;
    }
}

// Hands out a copy, so the caller can walk it without the lock while other transfers are still
// being noted.
std::vector<CurlTransfer> CurlTransfers() {
    std::lock_guard<std::mutex> hold(curl_log_lock);
    return curl_log;
}

}  // namespace

// The brackets around the name keep a function-like macro of the same name in curl.h from
// expanding here. C linkage and default visibility give the symbol the name and reach that the
// runtime's calls bind to.
extern "C" __attribute__((visibility("default"))) CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
    // RTLD_NEXT finds the next definition after this program's own; a plain call by name would
    // come back here without end. The static is set up once, even when several threads make the
    // first call together.
    static SetOpt real = reinterpret_cast<SetOpt>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    va_list args;
    va_start(args, option);
    CURLcode result;
    // The option number tells which type the caller passed, and va_arg must read just that type.
    // Long options lie below 10000, pointers and functions from 10000, curl_off_t from 30000 and
    // blobs from 40000. CURLOPT_TIMEOUT_MS is 155 and is read as a long; CURLOPT_URL is 10002 and
    // falls through to the pointer branch.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        long number = va_arg(args, long);
        NoteCurlOption(handle, option, number, nullptr);
        result = real(handle, option, number);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        // Kept apart from the long case because curl_off_t has 64 bits even on platforms where
        // long has 32.
        curl_off_t number = va_arg(args, curl_off_t);
        result = real(handle, option, number);
    } else {  // objects, texts and functions: one pointer
        void* pointer = va_arg(args, void*);
        // Only these two are noted as text: other values in this branch may be functions, lists or
        // structures, which must not be read as a string.
        if (option == CURLOPT_URL || option == CURLOPT_CUSTOMREQUEST)
            NoteCurlOption(handle, option, 0, static_cast<const char*>(pointer));
        result = real(handle, option, pointer);
    }
    va_end(args);
    return result;
}

namespace {

constexpr const char* kUser = "anna";
constexpr const char* kPassword = "pa55-w0rd-\xC3\xA9";  // UTF-8, never to be seen in any output

// Each test gets a live writer, an unconnected sink and a callback that holds the credentials. A
// test first connects the sink, then calls Run to attach it to the writer and start the feed. What
// the sink reports comes back through the callback and is read with Status.
class wmPushSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_.Create(300000);
        writer_ = live_.writer;
        ASSERT_EQ(WMCreateWriterPushSink(&sink_), WM_S_OK);
        // The callback is filled before the sink learns of it, so the credentials are in place
        // whenever a later Connect asks for them.
        Credentials(kUser, kPassword);
        sink_->Advise(callback_, nullptr);
    }
    // The order matters: the feed writes to the writer, so it goes first, then the writer, then
    // the sink, and last the callback the sink was advised of. A test that has released the sink
    // itself leaves sink_ null, and that step is skipped.
    void TearDown() override {
        feed_.reset();
        live_.Destroy();
        // Only borrowed from live_, so it is cleared and not released.
        writer_ = nullptr;
        if (sink_) {
            sink_->Disconnect();
            sink_->Release();
        }
        callback_->Release();
    }
    // Credentials reach the callback the way the settings of an output do, through an accessor
    // over a record. Both are locals, needed only for the Refresh call.
    void Credentials(const char* user, const char* password) {
        yRecord record("output");
        foOutputAccessor output(&record);
        output.SetUsername(user);
        output.SetPassword(password);
        callback_->Refresh(output);
    }
    // The writer starts with the sink and feeds it live.
    void Run() {
        // The sink is added before writing begins, so it sees the stream from its first sample;
        // the feed comes last because it needs a writer that has begun.
        ASSERT_EQ(writer_->AddSink(sink_), WM_S_OK);
        ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
        feed_ = std::make_unique<wmtest::LiveFeed>(writer_);
    }
    // Callers that only poll for a status leave the result out.
    int32_t Status(wm_result* result = nullptr) {
        int32_t status;
        callback_->LastStatus(&status, result);
        return status;
    }

    wmtest::LiveWriter live_;
    IWMWriter* writer_ = nullptr;
    IWMWriterPushSink* sink_ = nullptr;
    // Made with new and given up by the Release in TearDown, so a test that runs TearDown itself
    // must put a new callback here before the next SetUp.
    WMediaNetworkCallback* callback_ = new WMediaNetworkCallback();
    std::unique_ptr<wmtest::LiveFeed> feed_;
    TestFolder folder_;
};

// Standard error goes to a file while the object lives; Text() reads it back.
struct CaptureStderr {
    std::string path;
    int saved;
    // Text still buffered is flushed to the old target first. Swapping descriptor 2 itself, not
    // just the stream, also catches what libraries and child processes write straight to it.
    explicit CaptureStderr(const std::string& p) : path(p) {
        fflush(stderr);
        saved = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        // Descriptor 2 now refers to the file too, so the extra descriptor can go without ending
        // the capture.
        close(fd);
    }
    ~CaptureStderr() { Restore(); }
    // Can be called more than once: the first call puts the old descriptor back and sets saved to
    // -1, and the destructor's call then does nothing. The flush has to come before dup2, or
    // buffered text would miss the file.
    void Restore() {
        if (saved < 0) return;
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }
};

bool Holds(const std::string& text, const std::string& secret) { return text.find(secret) != std::string::npos; }

}  // namespace

TEST_F(wmPushSinkTest, RightCredentialsDeliverAStreamFFprobeReads) {
    for (PushReceiver::Auth auth : {PushReceiver::kDigest, PushReceiver::kBasic}) {
        SCOPED_TRACE(auth == PushReceiver::kDigest ? "digest" : "basic");
        if (auth == PushReceiver::kBasic) {
            // The second scheme needs an unused sink and writer, so the fixture is rebuilt by
            // hand. TearDown has released the callback, and SetUp advises the new sink of
            // callback_, so the new one is made in between.
            TearDown();
            callback_ = new WMediaNetworkCallback();
            SetUp();
        }
        PushReceiver receiver(auth, kUser, kPassword);
        CaptureStderr err(folder_.File("stderr.txt"));
        ASSERT_EQ(sink_->Connect(("http://" + receiver.Host() + "/point").c_str(), nullptr, true), WM_S_OK);
        Run();
        ASSERT_TRUE(receiver.WaitBody(60000));
        feed_->Stop();
        sink_->EndSession();
        // 401, the stream, then the publishing point's removal.
        std::vector<PushReceiver::Request> requests;
        // The removal may arrive after EndSession has returned, so the requests are polled, up to
        // 1000 times 10 ms, until a DELETE is the last one.
        for (int i = 0; i < 1000 && (requests.empty() || requests.back().method != "DELETE"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            requests = receiver.Requests();
        }
        // Ends the capture, so that the file is complete when it is searched for the password
        // below.
        err.Restore();
        // The first request goes out without credentials; they follow only once the receiver has
        // asked for them.
        EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
        ASSERT_GE(requests.size(), 3u);
        // With the DELETE last, the request before it is the stream's. For an unauthorized POST,
        // an authorized POST and a DELETE that is index 1, and three requests at least make sure
        // it is not the first one.
        std::string authorization = requests[requests.size() - 2].headers["authorization"];  // the stream's
        // The lengths 7 and 6 are those of the two scheme names with their space.
        EXPECT_EQ(authorization.compare(0, auth == PushReceiver::kDigest ? 7 : 6,
                                        auth == PushReceiver::kDigest ? "Digest " : "Basic "),
                  0)
            << authorization;
        EXPECT_EQ(requests.back().method, "DELETE");
        EXPECT_EQ(requests.back().path, "/point");
        for (const auto& r : requests) EXPECT_FALSE(Holds(r.path, kPassword));
        // Basic is left out because it does carry the password, in base64, where a search for the
        // plain text would prove nothing. Digest sends only a hash.
        if (auth == PushReceiver::kDigest) {
            EXPECT_FALSE(Holds(authorization, kPassword));
        }
        EXPECT_FALSE(Holds(ReadWholeFile(err.path), kPassword));
        std::string path = folder_.File("pushed.asf");
        folder_.WriteFile("pushed.asf", receiver.Body());
        // Prints one bare codec name per line in stream order, so this also checks that the video
        // stream comes before the audio stream.
        std::string out = wmtest::Run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'");
        EXPECT_EQ(out, "wmv2\nwmav2\n");
    }
}

TEST_F(wmPushSinkTest, RefusalsAndFailuresMapToResults) {
    PushReceiver denied(PushReceiver::kDigest, kUser, "another");
    PushReceiver unavailable;
    unavailable.AnswerWith(503);
    PushReceiver plain;
    int closed_port;
    {
        PushReceiver gone;
        // The port outlives its receiver: when the block closes nothing listens there any more,
        // and a connection is refused.
        closed_port = gone.Port();
    }
    // One URL for each way to fail: wrong password, unknown path, a 503 answer, a port without a
    // listener and a name that cannot be resolved, since the .invalid domain is reserved for that.
    struct Case {
        std::string url;
        wm_result result;
    } cases[] = {
        {"http://" + denied.Host() + "/point", WM_E_ACCESS_DENIED},
        {"http://" + plain.Host() + "/elsewhere", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + unavailable.Host() + "/point", WM_E_SERVER_UNAVAILABLE},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/point", WM_E_PUSH_CANNOT_CONNECT},
        {"http://receiver.invalid/point", WM_E_SERVER_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        IWMWriterPushSink* sink = nullptr;
        ASSERT_EQ(WMCreateWriterPushSink(&sink), WM_S_OK);
        sink->Advise(callback_, nullptr);
        EXPECT_EQ(sink->Connect(c.url.c_str(), nullptr, true), c.result);
        wm_result result = 0;
        // Waits up to 200 times 5 ms, as the error status may come in after Connect has returned
        // its result.
        for (int i = 0; i < 200 && Status() != WMT_ERROR; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Status(&result), WMT_ERROR);
        EXPECT_EQ(result, c.result);
        sink->Release();
        // The callback is shared by all cases, and an error left over from this one would end the
        // next case's wait at once.
        callback_->Reset();
    }
    // Wrong credentials are tried once (libcurl's Digest asks for a challenge of its own first).
    size_t with_credentials = 0;
    // Adds 1 for a request that carries the header and 0 for one that doesn't; a second try with
    // the refused password would make it 2.
    for (const auto& r : denied.Requests()) with_credentials += r.headers.count("authorization");
    EXPECT_EQ(with_credentials, 1u);
}

TEST_F(wmPushSinkTest, BadHostsAndLocationsFailUnconnected) {
    PushReceiver receiver;
    std::string host = receiver.Host();
    // A fault in the scheme or before the first slash after it counts as a bad server, one after
    // that slash as a bad publishing point. So "?x/point" behind the host is a server fault, while
    // "/point?x=1" is a fault of the point, and so is a bare "/". Most URLs name a live receiver,
    // so an attempt to connect would show in its count.
    struct Case {
        std::string url;
        wm_result result;
    } cases[] = {
        {"http://user@" + host + "/point", WM_E_SERVER_NOT_FOUND},
        {"http://bad host/point", WM_E_SERVER_NOT_FOUND},
        {"http://host\x01/point", WM_E_SERVER_NOT_FOUND},
        {"http://" + host + "?x/point", WM_E_SERVER_NOT_FOUND},
        {"http://127.0.0.1:99999/point", WM_E_SERVER_NOT_FOUND},
        {"ftp://" + host + "/point", WM_E_SERVER_NOT_FOUND},
        {"http://" + host + "/po int", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + host + "/point?x=1", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + host + "/point#frag", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + host + "/a@b", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + host + "/line\r\nX: y", WM_E_PUBLISHING_POINT_NOT_FOUND},
        {"http://" + host + "/", WM_E_PUBLISHING_POINT_NOT_FOUND},
    };
    for (const Case& c : cases) {
        IWMWriterPushSink* sink = nullptr;
        ASSERT_EQ(WMCreateWriterPushSink(&sink), WM_S_OK);
        EXPECT_EQ(sink->Connect(c.url.c_str(), nullptr, true), c.result) << c.url;
        sink->Release();
    }
    // Gives a stray connection time to arrive before the count is trusted to be 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.Connections(), 0);
}

TEST_F(wmPushSinkTest, RedirectionIsNotFollowed) {
    PushReceiver other(PushReceiver::kBasic, kUser, kPassword);
    PushReceiver first(PushReceiver::kBasic, kUser, kPassword);
    // The target takes the same credentials, so a client that followed the redirection would get
    // through and be counted there.
    first.AnswerWith(302, "http://" + other.Host() + "/point");
    EXPECT_EQ(sink_->Connect(("http://" + first.Host() + "/point").c_str(), nullptr, true),
              WM_E_INCOMPATIBLE_PUSH_SERVER);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(other.Connections(), 0);  // the credentials never went there
}

TEST_F(wmPushSinkTest, ReceiverFailingMidStreamReportsItsCode) {
    PushReceiver receiver;
    receiver.FailAfter(20000);
    ASSERT_EQ(sink_->Connect(("http://" + receiver.Host() + "/point").c_str(), nullptr, false), WM_S_OK);
    // Checked without polling: the started status is in by the time Connect returns.
    EXPECT_EQ(Status(), WMT_STARTED);
    Run();
    wm_result result = 0;
    // The failure comes only once enough of the stream has been sent, so the wait is longer here,
    // up to 10 s.
    for (int i = 0; i < 1000 && Status() != WMT_ERROR; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Status(&result), WMT_ERROR);
    EXPECT_EQ(result, WM_E_SERVER_UNAVAILABLE);
    // The writer goes on: the push sink's failure is not the recording's.
    INSSBuffer* buffer = nullptr;
    EXPECT_EQ(writer_->AllocateSample(16, &buffer), WM_S_OK);
    if (buffer) buffer->Release();
}

TEST_F(wmPushSinkTest, FFmpegAsReceiverDecodesThePush) {
    // A free port for ffmpeg to listen on.
    int port;
    {
        // Borrows a receiver only to be given a free port; it is closed at the end of the block so
        // that ffmpeg can bind the port.
        PushReceiver probe;
        port = probe.Port();
    }
    std::string out = folder_.File("listened.rgb");
    // ffmpeg ends by itself after 45 decoded frames, and timeout ends it when the stream never
    // gets that far.
    std::string command = "timeout 30 ffmpeg -v error -listen 1 -i http://127.0.0.1:" + std::to_string(port) +
                          "/point -map 0:v:0 -frames:v 45 -f rawvideo -pix_fmt rgb24 -y '" + out + "' 2>&1";
    // Run blocks until the command ends, hence the thread. It uses command by reference, which
    // holds because join is declared later and so is destroyed, and waits, before command is.
    std::thread ffmpeg([&] { wmtest::Run(command); });
    // A failed assertion below still waits for ffmpeg (at most its 30 s) instead of aborting.
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{ffmpeg};
    // Until ffmpeg listens (polled without connecting: it takes one connection only): a socket of
    // 127.0.0.1:port in the listening state ("0A").
    bool listening = false;
    char hex[8];
    snprintf(hex, sizeof hex, "%04X", port);
    const std::string entry = std::string(" 0100007F:") + hex + " 00000000:0000 0A ";
    for (int i = 0; i < 500 && !listening; ++i) {
        listening = ReadWholeFile("/proc/net/tcp").find(entry) != std::string::npos;
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listening);
    // Auto-remove is off, as ffmpeg takes a single connection and the stream uses it.
    ASSERT_EQ(sink_->Connect(("http://127.0.0.1:" + std::to_string(port) + "/point").c_str(), nullptr, false), WM_S_OK);
    Run();
    // The feed has to run on until ffmpeg has its 45 frames, so it is stopped only after the join.
    ffmpeg.join();
    feed_->Stop();
    sink_->EndSession();
    std::string raw = ReadWholeFile(out);
    // One rgb24 frame is 259200 bytes; the loop below steps by that and leaves out an incomplete
    // frame at the end.
    size_t size = 360 * 240 * 3;
    ASSERT_GE(raw.size(), 45 * size);
    int previous = -1;
    for (size_t at = 0; at + size <= raw.size(); at += size) {
        int n = wmtest::FrameNumber(std::vector<uint8_t>(raw.begin() + long(at), raw.begin() + long(at + size)));
        // The number of the first frame is left open, but from there each frame must follow the
        // last, so a lost or repeated one shows.
        if (previous >= 0) {
            EXPECT_EQ(n, previous + 1);
        }
        previous = n;
    }
}

namespace {

// The DELETE must be the very last request; one followed by anything else doesn't count.
bool EndsWithRemoval(const std::vector<PushReceiver::Request>& requests) {
    return !requests.empty() && requests.back().method == "DELETE" && requests.back().path == "/point";
}

}  // namespace

// However the push stops, the removal has reached the receiver when the sink's last release
// returns (the shutdown), and only with auto-remove on.
TEST_F(wmPushSinkTest, EveryStopSendsTheRemovalBeforeTheSinkGoes) {
    // kReleaseOnly takes the sink off the writer and calls neither EndSession nor Disconnect;
    // kWriterEnds destroys the writer with the sink still attached.
    enum Stop { kEndSession, kDisconnect, kEndAndDisconnect, kWriterEnds, kReleaseOnly, kNoAutoRemove };
    for (Stop stop : {kEndSession, kDisconnect, kEndAndDisconnect, kWriterEnds, kReleaseOnly, kNoAutoRemove}) {
        SCOPED_TRACE(int(stop));
        PushReceiver receiver;
        wmtest::LiveWriter live;
        live.Create(300000);
        IWMWriterPushSink* sink = nullptr;
        ASSERT_EQ(WMCreateWriterPushSink(&sink), WM_S_OK);
        ASSERT_EQ(sink->Connect(("http://" + receiver.Host() + "/point").c_str(), nullptr, stop != kNoAutoRemove),
                  WM_S_OK);
        ASSERT_EQ(live.writer->AddSink(sink), WM_S_OK);
        ASSERT_EQ(live.writer->BeginWriting(), WM_S_OK);
        {
            // The feed lives only in this block, so no sample is being written when the sink is
            // removed or the writer destroyed.
            wmtest::LiveFeed feed(live.writer);
            EXPECT_TRUE(receiver.WaitBody(20000));
        }
        if (stop == kWriterEnds) {
            live.Destroy();
        } else {
            live.writer->RemoveSink(sink);
            // kEndAndDisconnect passes both conditions and so runs the two calls in this order.
            if (stop == kEndSession || stop == kEndAndDisconnect) sink->EndSession();
            if (stop == kDisconnect || stop == kEndAndDisconnect) sink->Disconnect();
        }
        sink->Release();
        std::vector<PushReceiver::Request> requests = receiver.Requests();  // at once: no waiting
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(EndsWithRemoval(requests), stop != kNoAutoRemove) << requests.back().method;
        // Reached after kWriterEnds as well, so Destroy has to bear a second call.
        live.Destroy();
    }
}

// A receiver that answers neither the end of the body nor the DELETE holds the shutdown for the
// second given to the body and the DELETE's own time-out, no longer: the removal is sent with a
// time-out of 5 s at most, connection included.
TEST_F(wmPushSinkTest, ASilentReceiverHoldsTheShutdownOnlyUntilItsTimeOuts) {
    {
        // The log belongs to the whole program, and removals noted by earlier tests would spoil
        // the count of one below.
        std::lock_guard<std::mutex> hold(curl_log_lock);
        curl_log.clear();
    }
    PushReceiver receiver;
    receiver.Mute();
    ASSERT_EQ(sink_->Connect(("http://" + receiver.Host() + "/point").c_str(), nullptr, true), WM_S_OK);
    Run();
    ASSERT_TRUE(receiver.WaitBody(20000));
    feed_->Stop();
    // Drops the writer's hold on the sink, so that the Release below is the last one and runs the
    // shutdown.
    writer_->RemoveSink(sink_);
    sink_->EndSession();
    sink_->Release();   // a shutdown that waited on the receiver would wait for ever
    // Keeps TearDown from releasing the sink a second time.
    sink_ = nullptr;
    EXPECT_TRUE(EndsWithRemoval(receiver.Requests()));
    std::vector<CurlTransfer> removals;
    for (const CurlTransfer& t : CurlTransfers())
        if (t.request == "DELETE") removals.push_back(t);
    ASSERT_EQ(removals.size(), 1u) << "one removal handed to libcurl";
    // Also fails for -1, the mark of a time-out that was never set.
    EXPECT_GT(removals[0].timeout_ms, 0) << "the removal has a time-out of its own (0 is none)";
    EXPECT_LE(removals[0].timeout_ms, 5000) << "the removal's time-out, connection included";
    EXPECT_GT(removals[0].connect_timeout_ms, 0);
    EXPECT_LE(removals[0].connect_timeout_ms, 5000);
}

// The end of `asf_record --push`: the removal arrives before the program exits, every time.
TEST_F(wmPushSinkTest, AsfRecordPushEndsWithTheRemoval) {
    constexpr int kRuns = 3;
    // Held by pointer, so that a growing vector doesn't move receivers that are already serving.
    std::vector<std::unique_ptr<PushReceiver>> receivers;
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < kRuns; ++i) {
        receivers.push_back(std::make_unique<PushReceiver>());
        receivers.back()->AnswerEndsAfter(300);  // as a server closing its files would
        // The program's own output is thrown away and only its exit status is echoed, so a good
        // run yields "0" and a newline; timeout would yield 124.
        std::string command = std::string("timeout 30 '") + ASF_RECORD_PATH + "' --preset '" + ASF_RECORD_PRESET +
                              "' --seconds 1.5 --push http://" + receivers.back()->Host() +
                              "/point >/dev/null 2>&1; echo $?";
        // The command is captured by value because the string ends with this pass of the loop
        // while the thread still needs it.
        runs.push_back(std::async(std::launch::async, [command] { return wmtest::Run(command); }));
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        // Waits for the program's exit; the requests are then read at once, so a removal that came
        // later would be missed.
        EXPECT_EQ(runs[size_t(i)].get(), "0\n");
        std::vector<PushReceiver::Request> requests = receivers[size_t(i)]->Requests();
        EXPECT_GT(receivers[size_t(i)]->Body().size(), 1000u);
        EXPECT_TRUE(EndsWithRemoval(requests)) << (requests.empty() ? "none" : requests.back().method);
    }
}
