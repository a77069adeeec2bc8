// The pull server over a live writer: ffprobe / ffmpeg and libcurl clients on 127.0.0.1, the
// client cap, a client that never reads, bad requests, and the request parser.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "TestFolder.h"
#include "WMLoopback.h"
#include "WMTestKit.h"
#include "wmAsf.h"
#include "wmHttp.h"
#include "wmrt.h"

namespace {

class wmNetworkSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_.Create(600000);
        writer_ = live_.writer;
        ASSERT_EQ(WMCreateWriterNetworkSink(&sink_), WM_S_OK);
        sink_->SetNetworkAddress("127.0.0.1");
    }
    void TearDown() override {
        feed_.reset();
        live_.Destroy();
        writer_ = nullptr;
        if (sink_) {
            sink_->Close();
            sink_->Release();
        }
    }
    // Opens on a free port, adds the sink and starts the live feed.
    void Start(uint32_t max_clients = 0, IWMWriterSink* also = nullptr) {
        port_ = 0;
        ASSERT_EQ(sink_->Open(&port_), WM_S_OK);
        ASSERT_NE(port_, 0u);
        if (max_clients) {
            ASSERT_EQ(sink_->SetMaximumClients(max_clients), WM_S_OK);
        }
        ASSERT_EQ(writer_->AddSink(sink_), WM_S_OK);
        if (also) {
            ASSERT_EQ(writer_->AddSink(also), WM_S_OK);
        }
        ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
        feed_ = std::make_unique<wmtest::LiveFeed>(writer_);
        ASSERT_TRUE(feed_->WaitFrames(15));
    }
    std::string Url(const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    uint32_t Clients() {
        uint32_t n = 0;
        sink_->GetClientCount(&n);
        return n;
    }
    bool WaitClients(uint32_t n) {
        for (int i = 0; i < 500 && Clients() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Clients() == n;
    }

    wmtest::LiveWriter live_;
    IWMWriter* writer_ = nullptr;
    IWMWriterNetworkSink* sink_ = nullptr;
    uint32_t port_ = 0;
    std::unique_ptr<wmtest::LiveFeed> feed_;
    TestFolder folder_;
};

// A libcurl client reading for at most millis: status code and the bytes it got.
struct Pull {
    long status = 0;
    std::string body;
};
Pull CurlGet(const std::string& url, long millis, size_t keep = 0) {
    Pull out;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    struct Sink {
        std::string* body;
        size_t keep;
    } sink{&out.body, keep};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto* s = static_cast<Sink*>(user);
        if (s->keep == 0 || s->body->size() < s->keep) s->body->append(data, n);
        return n;
    });
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    return out;
}

// What the server answers first (its status line), waiting at most millis.
std::string FirstLine(int fd, int millis) {
    std::string in;
    char buffer[256];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (in.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
    }
    return in.substr(0, in.find("\r\n"));
}

// The frame numbers ffmpeg decodes from a source (RGB24 360 x 240).
std::vector<int> Numbers(const std::string& input, const char* limit = "") {
    std::string raw = wmtest::Run("timeout 30 ffmpeg -v error " + std::string(limit) + " -i '" + input +
                                  "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    std::vector<int> out;
    size_t size = 360 * 240 * 3;
    for (size_t at = 0; at + size <= raw.size(); at += size)
        out.push_back(wmtest::FrameNumber(std::vector<uint8_t>(raw.begin() + long(at), raw.begin() + long(at + size))));
    return out;
}

::testing::AssertionResult Consecutive(const std::vector<int>& n) {
    for (size_t i = 1; i < n.size(); ++i)
        if (n[i] != ((n[i - 1] + 1) & 255)) {
            std::string list;
            for (size_t j = i > 5 ? i - 5 : 0; j < n.size() && j < i + 5; ++j) list += std::to_string(n[j]) + " ";
            return ::testing::AssertionFailure() << "at " << i << " of " << n.size() << ": " << list;
        }
    return ::testing::AssertionSuccess();
}

constexpr const char* kMmshPlay =
    "GET / HTTP/1.0\r\nPragma: xClientGUID={3300AD50-2C39-46c0-AE0A-132CB9D6A4F8}\r\nPragma: xPlayStrm=1\r\n\r\n";

// A join in MMS-over-HTTP framing: the header and the first packets it gets, up to count of them
// within 5 s.
struct Join {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> packets;
};
Join JoinOnce(uint32_t port, size_t count) {
    Join out;
    int fd = WMLoopbackConnect(port, kMmshPlay);
    if (fd < 0) return out;
    std::string in;
    size_t at = std::string::npos;  // the next chunk
    char buffer[65536];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.packets.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
        if (at == std::string::npos) {
            size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            at = end + 4;
        }
        while (out.packets.size() < count && in.size() - at >= 4) {
            size_t total = size_t(uint8_t(in[at + 2]) | (uint8_t(in[at + 3]) << 8)) + 4;
            if (in[at] != '$' || total < 12 || in.size() - at < total) break;
            std::vector<uint8_t> payload(in.begin() + long(at + 12), in.begin() + long(at + total));
            if (in[at + 1] == 'H') out.header = std::move(payload);
            else if (in[at + 1] == 'D') out.packets.push_back(std::move(payload));
            at += total;
        }
    }
    close(fd);
    return out;
}

}  // namespace

TEST_F(wmNetworkSinkTest, HttpAndMmshClientsFindTheStreams) {
    Start();
    for (const char* scheme : {"http", "mmsh"}) {
        SCOPED_TRACE(scheme);
        std::string out = wmtest::Run("timeout 20 ffprobe -v error -analyzeduration 2000000 -show_entries "
                                      "stream=codec_name -of csv=p=0 '" + Url(scheme) + "'");
        EXPECT_NE(out.find("wmv2"), std::string::npos) << out;
        EXPECT_NE(out.find("wmav2"), std::string::npos) << out;
    }
    // ffmpeg reading 3 s decodes consecutive frame numbers, starting at a key frame.
    std::vector<int> numbers = Numbers(Url(), "-t 3");
    EXPECT_GE(numbers.size(), 60u);
    EXPECT_TRUE(Consecutive(numbers));
    EXPECT_TRUE(WaitClients(0));
}

TEST_F(wmNetworkSinkTest, CapsClientsAndAnswers503Beyond) {
    Start(5);
    std::vector<std::future<Pull>> readers;
    for (int i = 0; i < 5; ++i) readers.push_back(std::async(std::launch::async, [&] { return CurlGet(Url(), 2500, 1); }));
    ASSERT_TRUE(WaitClients(5));
    Pull sixth = CurlGet(Url(), 2000);
    EXPECT_EQ(sixth.status, 503);
    for (auto& r : readers) {
        Pull p = r.get();
        EXPECT_EQ(p.status, 200);
        EXPECT_FALSE(p.body.empty());
    }
    EXPECT_TRUE(WaitClients(0));
    uint64_t dropped = 9;
    sink_->GetDroppedClientCount(&dropped);
    EXPECT_EQ(dropped, 0u);
}

TEST_F(wmNetworkSinkTest, ClientThatNeverReadsIsDroppedAlone) {
    std::string path = folder_.File("beside.wmv");
    IWMWriterFileSink* file = nullptr;
    ASSERT_EQ(WMCreateWriterFileSink(&file), WM_S_OK);
    ASSERT_EQ(file->Open(path.c_str()), WM_S_OK);
    Start(0, file);
    int stuck = WMLoopbackConnect(port_, "GET / HTTP/1.0\r\n\r\n", 4096);
    ASSERT_GE(stuck, 0);
    auto reader = std::async(std::launch::async, [&] { return CurlGet(Url(), 7000); });
    uint64_t dropped = 0;
    for (int i = 0; i < 800 && dropped == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sink_->GetDroppedClientCount(&dropped);
    }
    EXPECT_EQ(dropped, 1u);
    Pull got = reader.get();
    close(stuck);
    feed_->Stop();
    ASSERT_EQ(writer_->EndWriting(), WM_S_OK);
    file->Close();
    file->Release();
    // The reader got every packet from its start: its frames follow one another.
    folder_.WriteFile("pulled.asf", got.body);
    std::vector<int> pulled = Numbers(folder_.File("pulled.asf"));
    EXPECT_GE(pulled.size(), 60u);
    EXPECT_TRUE(Consecutive(pulled));
    // And the file every frame.
    std::vector<int> recorded = Numbers(path);
    EXPECT_EQ(int(recorded.size()), feed_->Frames());
    EXPECT_TRUE(Consecutive(recorded));
    EXPECT_EQ(recorded.empty() ? -1 : recorded[0], 0);
}

TEST_F(wmNetworkSinkTest, BadAndSlowRequestsGet400) {
    Start();
    struct Case {
        std::string request;
        const char* answer;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"POST / HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET / HTTP/1.0\r\nNo colon\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET / HTTP/1.0\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET / HTTP/1.0\r\n", "HTTP/1.0 400 Bad Request"},  // never finished: 400 after 5 s
    };
    std::vector<std::future<std::string>> answers;
    for (const Case& c : cases)
        answers.push_back(std::async(std::launch::async, [&, request = c.request] {
            int fd = WMLoopbackConnect(port_, request);
            std::string line = fd >= 0 ? FirstLine(fd, 8000) : "";
            if (fd >= 0) close(fd);
            return line;
        }));
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].get(), cases[i].answer) << i;
}

TEST_F(wmNetworkSinkTest, PortInUseAndCapRange) {
    uint32_t port = 0;
    ASSERT_EQ(sink_->Open(&port), WM_S_OK);
    IWMWriterNetworkSink* second = nullptr;
    ASSERT_EQ(WMCreateWriterNetworkSink(&second), WM_S_OK);
    second->SetNetworkAddress("127.0.0.1");
    uint32_t same = port;
    EXPECT_EQ(second->Open(&same), WM_E_PORT_IN_USE);
    second->Release();
    uint32_t max = 0;
    sink_->GetMaximumClients(&max);
    EXPECT_EQ(max, 50u);
    for (uint32_t n : {4u, 51u, 0u}) EXPECT_EQ(sink_->SetMaximumClients(n), WM_E_INVALIDARG) << n;
    for (uint32_t n : {5u, 50u}) {
        EXPECT_EQ(sink_->SetMaximumClients(n), WM_S_OK);
        sink_->GetMaximumClients(&max);
        EXPECT_EQ(max, n);
    }
}

TEST(wmHttpRequestTest, ParsesBoundedRequests) {
    struct Case {
        std::string text;
        int result;
        bool mmsh, play;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1, false, false},
        {"GET / HTTP/1.0\r\nPragma: no-cache\r\n\r\n", 1, false, false},
        {"GET / HTTP/1.0\r\nPragma: xClientGUID={1}\r\n\r\n", 1, true, false},
        {"GET / HTTP/1.0\r\nPragma: xClientGUID={1}\r\nPragma: xPlayStrm=1\r\n\r\n", 1, true, true},
        {"GET / HTTP/1.0\r\nHost: x\r\n", 0, false, false},
        {"GET / HTTP/2\r\n\r\n", -1, false, false},
        {"GET x HTTP/1.0\r\n\r\n", -1, false, false},
        {"GET /a b HTTP/1.0\r\n\r\n", -1, false, false},
        {"GET / HTTP/1.0\r\nBad\x01: x\r\n\r\n", -1, false, false},
        {"GET / HTTP/1.0\r\nX: \x7f\r\n\r\n", -1, false, false},
        {std::string(9000, 'G'), -1, false, false},
    };
    for (const Case& c : cases) {
        wmHttpRequest r;
        EXPECT_EQ(wmParseHttpRequest(c.text.data(), c.text.size(), r), c.result) << c.text.substr(0, 60);
        EXPECT_EQ(r.mmsh, c.mmsh) << c.text.substr(0, 60);
        EXPECT_EQ(r.play, c.play) << c.text.substr(0, 60);
    }
    std::string many = "GET / HTTP/1.0\r\n";
    for (int i = 0; i < 65; ++i) many += "A: b\r\n";
    many += "\r\n";
    wmHttpRequest r;
    EXPECT_EQ(wmParseHttpRequest(many.data(), many.size(), r), -1);
}

// A late viewer's first packet (and those after it) parse with lengths that fill the packet, and
// name only the streams the header declares: the pieces of the frame before the key frame are
// left out, not relabelled. Key frames every 0.2 s: the joins start at several of them.
TEST_F(wmNetworkSinkTest, EveryJoinStartsWithAPacketOfDeclaredStreams) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    std::vector<std::future<Join>> joins;
    for (int i = 0; i < 20; ++i) {
        joins.push_back(std::async(std::launch::async, [this] { return JoinOnce(port_, 3); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Join join = joins[size_t(i)].get();
        ASSERT_EQ(join.packets.size(), 3u);
        std::vector<int> declared;
        ASSERT_TRUE(wmAsfDeclaredStreams(join.header.data(), join.header.size(), declared));
        ASSERT_EQ(declared, (std::vector<int>{1, 2}));
        for (size_t k = 0; k < join.packets.size(); ++k) {
            const std::vector<uint8_t>& bytes = join.packets[k];
            EXPECT_EQ(bytes.size(), join.packets[0].size());
            wmAsfPacket packet;
            ASSERT_TRUE(wmAsfParsePacket(bytes.data(), bytes.size(), packet)) << "packet " << k;
            bool key_start = false;
            for (const wmAsfPayload& p : packet.payloads) {
                EXPECT_TRUE(std::count(declared.begin(), declared.end(), p.stream)) << "stream " << int(p.stream);
                key_start |= p.stream == 1 && p.key && p.offset == 0;
            }
            if (k == 0) {
                EXPECT_TRUE(key_start);
            }
        }
    }
}

// Twenty late joins of ffprobe, over http and mmsh, five at a time, each decode frames from its
// first packet on.
TEST_F(wmNetworkSinkTest, LateJoinsOfFFprobeDecodeFrames) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<std::future<std::string>> probes;
        for (int i = 0; i < 5; ++i) {
            std::string url = Url(i % 2 ? "mmsh" : "http");
            probes.push_back(std::async(std::launch::async, [url] {
                return wmtest::Run("timeout 20 ffprobe -v error -analyzeduration 500000 -select_streams v:0 "
                                   "-count_frames -read_intervals %+#10 -show_entries stream=nb_read_frames "
                                   "-of csv=p=0 '" + url + "' 2>&1");
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // joins spread over key frames
        }
        for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i].get(), "10\n") << wave << " " << i;
    }
}

