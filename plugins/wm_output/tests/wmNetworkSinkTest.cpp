// The pull server over a live writer: ffprobe / ffmpeg and libcurl clients on 127.0.0.1, the
// client cap, a client that never reads, bad requests, and the request parser.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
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
    // Opens on a free port, adds the sink and starts the live feed, which runs until the test ends
    // (the bound only stops a test that hangs), so that it outlasts every reader.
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
        feed_ = std::make_unique<wmtest::LiveFeed>(writer_, 600);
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
    // Late joins: count shell commands, each made from the URL it reads (http and mmsh in turn),
    // started spacing_ms apart in waves of wave (the next wave starts once the last has ended); what
    // each printed.
    std::vector<std::string> LateJoins(int count, int wave, int spacing_ms,
                                       const std::function<std::string(const std::string& url)>& command) {
        std::vector<std::string> out;
        while (int(out.size()) < count) {
            std::vector<std::future<std::string>> running;
            for (int i = int(out.size()); i < count && int(running.size()) < wave; ++i) {
                running.push_back(std::async(std::launch::async, [c = command(Url(i % 2 ? "mmsh" : "http"))] {
                    return wmtest::Run(c);
                }));
                std::this_thread::sleep_for(std::chrono::milliseconds(spacing_ms));
            }
            for (auto& r : running) out.push_back(r.get());
        }
        return out;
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
    auto ask = [&](const std::string& request) {
        int fd = WMLoopbackConnect(port_, request);
        std::string line = fd >= 0 ? FirstLine(fd, 8000) : "";
        if (fd >= 0) close(fd);
        return line;
    };
    // The unfinished request waits out its time-out beside the others, which go one at a
    // time: the server keeps only a few pending requests per address and drops the oldest.
    const size_t last = std::size(cases) - 1;
    auto slow = std::async(std::launch::async, ask, cases[last].request);
    for (size_t i = 0; i < last; ++i) EXPECT_EQ(ask(cases[i].request), cases[i].answer) << i;
    EXPECT_EQ(slow.get(), cases[last].answer) << last;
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
        // Bare LF line ends, alone or mixed with CRLF.
        {"GET / HTTP/1.0\n\n", 1, false, false},
        {"GET / HTTP/1.1\r\nPragma: xPlayStrm=1\nPragma: xClientGUID={1}\n\r\n", 1, true, true},
        {"GET / HTTP/1.0\nHost: x\n", 0, false, false},
        // What came so far can still begin a request: wait; it cannot: refuse at once.
        {"GE", 0, false, false},
        {"GET /a HTT", 0, false, false},
        {"GET / HTTP/1.0\r", 0, false, false},
        {"GET / HTTP/1.0\r\nX-Long", 0, false, false},
        {"POST", -1, false, false},
        {"GET a", -1, false, false},
        {"GET / HTTP/2", -1, false, false},
        {"GET / HTTP/1.0\rX", -1, false, false},
        {"GET / HTTP/1.0\r\nBad name", -1, false, false},
        {"GET / HTTP/1.0\r\nX: \x01", -1, false, false},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), -1, false, false},  // a TLS hello
        {std::string("\x00\xff\x10", 3), -1, false, false},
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

// Twenty late joins of ffprobe, over http and mmsh, spread over key frames, each decode frames
// from its first packet on.
TEST_F(wmNetworkSinkTest, LateJoinsOfFFprobeDecodeFrames) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    const std::vector<std::string> probes = LateJoins(20, 20, 60, [](const std::string& url) {
        return "timeout 20 ffprobe -v error -analyzeduration 500000 -select_streams v:0 -count_frames "
               "-read_intervals %+#10 -show_entries stream=nb_read_frames -of csv=p=0 '" + url + "' 2>&1";
    });
    for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i], "10\n") << i;
}

// Twenty late joins of VLC as an unprivileged user (VLC refuses to run as root), five at a time:
// each shows a first picture and never finds a packet's payload lengths inconsistent.
TEST_F(wmNetworkSinkTest, LateJoinsOfVlcShowAFirstPicture) {
    if (wmtest::Run("command -v cvlc").empty()) GTEST_SKIP() << "cvlc is not installed";
    // VLC keeps its settings under HOME: a folder the unprivileged user may write.
    const std::string home = folder_.File("vlc-home");
    ASSERT_EQ(chmod(folder_.Path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    ASSERT_EQ(chmod(home.c_str(), 0777), 0);
    const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string player = "cvlc -I dummy --no-dbus --vout=dummy --aout=dummy --run-time=2 --play-and-exit -vv ";
    const std::string as_user = geteuid() == 0 ? drop : "";
    Start();
    // Four waves of five; each player starts in a few seconds on a busy machine and plays for 2 s.
    const std::vector<std::string> logs = LateJoins(20, 5, 170, [&](const std::string& url) {
        return "HOME='" + home + "' timeout 25 " + as_user + player + "'" + url + "' 2>&1";
    });
    for (size_t i = 0; i < logs.size(); ++i) {
        const std::string& log = logs[i];
        SCOPED_TRACE("join " + std::to_string(i));
        EXPECT_NE(log.find("Received first picture"), std::string::npos)
            << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_EQ(log.find("payload length problem"), std::string::npos);
    }
    EXPECT_TRUE(WaitClients(0));
}


namespace {

// A loopback client bound to the source address 127.0.0.0 + host (all of 127/8 is this machine's),
// connecting without waiting: the socket or -1.
int ConnectFrom(uint32_t host, uint32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | host);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Peers that each send a request one byte a second and connect again whenever the server closes
// them, from a few source addresses, on one thread.
class SlowPeers {
public:
    SlowPeers(uint32_t port, int count, int addresses) : port_(port) {
        for (int i = 0; i < count; ++i) peers_.push_back({-1, uint32_t(0x000101 + i % addresses), 0, 0});
        thread_ = std::thread([this] { run(); });
    }
    ~SlowPeers() {
        stop_ = true;
        thread_.join();
        for (Peer& p : peers_)
            if (p.fd >= 0) close(p.fd);
    }
    int Reconnects() const { return reconnects_.load(); }
    // Connections open at the same time (connected or connecting).
    int Open() const { return open_.load(); }

private:
    struct Peer {
        int fd;
        uint32_t host;
        size_t sent;
        int64_t next;
    };
    void run() {
        static const char kRequest[] = "GET / HTTP/1.1\r\nHost: slow.example\r\nUser-Agent: slow\r\n";
        std::vector<pollfd> fds;
        while (!stop_) {
            int64_t now = wmNow();
            int open = 0;
            for (Peer& p : peers_) {
                if (p.fd < 0) {
                    p.fd = ConnectFrom(p.host, port_);
                    p.sent = 0;
                    p.next = now;
                }
                open += p.fd >= 0;
                if (p.fd >= 0 && now >= p.next && p.sent + 1 < sizeof kRequest) {
                    if (send(p.fd, kRequest + p.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                        ++p.sent;
                        p.next = now + 1000;
                    }
                }
            }
            open_ = open;
            fds.clear();
            for (Peer& p : peers_) fds.push_back({p.fd, POLLIN, 0});
            poll(fds.data(), nfds_t(fds.size()), 20);
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[512];
                if (recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
                close(peers_[i].fd);  // closed by the server: again, at once
                peers_[i].fd = -1;
                ++reconnects_;
            }
        }
    }
    static int64_t wmNow() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    uint32_t port_;
    std::vector<Peer> peers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reconnects_{0};
    std::atomic<int> open_{0};
    std::thread thread_;
};

// A viewer from 127.0.0.0 + host: what it got within millis (status line and body bytes).
struct Viewed {
    std::string status;
    size_t bytes = 0;
};
Viewed View(uint32_t host, uint32_t port, const std::string& request, size_t enough, int millis,
            bool half_close = false) {
    Viewed out;
    int fd = ConnectFrom(host, port);
    if (fd < 0) return out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, millis) != 1 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        close(fd);
        return out;
    }
    if (half_close) shutdown(fd, SHUT_WR);
    std::string in;
    char buffer[65536];
    while (in.size() < enough && std::chrono::steady_clock::now() < until) {
        pollfd r{fd, POLLIN, 0};
        if (poll(&r, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
    }
    close(fd);
    out.status = in.substr(0, in.find("\r\n"));
    size_t body = in.find("\r\n\r\n");
    out.bytes = body == std::string::npos ? 0 : in.size() - body - 4;
    return out;
}

}  // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kViewerMillis = 10000;  // the server runs several times slower (closed at once before the mend)
#else
constexpr int kViewerMillis = 2000;
#endif

// Two hundred peers sending their requests a byte a second from forty addresses, connecting again
// whenever closed, beside ten viewers: every viewer gets the header and a packet within 2 s. The
// pending table drops the oldest connection of an address over its share, or of the address
// holding most when full, never the newest.
TEST_F(wmNetworkSinkTest, SlowPeersDoNotLockViewersOut) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    SlowPeers slow(port_, 200, 40);
    for (int i = 0; i < 200 && slow.Reconnects() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(slow.Reconnects(), 200);  // the table is full and turning over
    std::vector<std::future<Viewed>> viewers;
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t host = 0x000201 + i;  // addresses of their own
        viewers.push_back(std::async(std::launch::async, [this, host] {
            return View(host, port_, "GET / HTTP/1.0\r\n\r\n", 4096, kViewerMillis);
        }));
    }
    for (size_t i = 0; i < viewers.size(); ++i) {
        Viewed v = viewers[i].get();
        EXPECT_EQ(v.status, "HTTP/1.0 200 OK") << i;
        EXPECT_GE(v.bytes, 4096u) << i;
    }
}

// Requests that can never be valid get 400 at once (not at the 5 s deadline); bare LF line ends
// are a valid request; a client that half-closes after its request gets the stream, every time.
TEST_F(wmNetworkSinkTest, HopelessRequestsGet400AtOnceAndHalfClosedClientsTheStream) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    struct Case {
        std::string request;
        const char* status;
        bool half_close;
    } cases[] = {
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "HTTP/1.0 400 Bad Request", false},
        {std::string("\x00\x01\x02\xff", 4), "HTTP/1.0 400 Bad Request", false},
        {"PUT / HTTP/1.0", "HTTP/1.0 400 Bad Request", false},
        {"GET / HTTP/1.0\n\n", "HTTP/1.0 200 OK", false},
        {"GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.0 200 OK", false},
    };
    for (const Case& c : cases) {
        Viewed v = View(1, port_, c.request, 4096, 2000, c.half_close);
        EXPECT_EQ(v.status, c.status) << c.request.substr(0, 20);
        if (std::string(c.status).find("200") != std::string::npos) {
            EXPECT_GE(v.bytes, 4096u) << c.request;
        }
    }
    std::vector<std::future<Viewed>> halves;
    for (int i = 0; i < 10; ++i) {
        halves.push_back(std::async(std::launch::async, [this] {
            return View(1, port_, "GET / HTTP/1.0\r\n\r\n", 4096, 3000, true);
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t i = 0; i < halves.size(); ++i) {
        Viewed v = halves[i].get();
        EXPECT_EQ(v.status, "HTTP/1.0 200 OK") << i;
        EXPECT_GE(v.bytes, 4096u) << i;
    }
}

namespace {

// One sample into input 0 (a bottom-up frame) or 1 (1/30 s of tone) of a writer, written again
// while the writer is a second behind.
wm_result WriteInput(IWMWriter* writer, uint32_t input, int n, int64_t time, bool clean) {
    std::vector<uint8_t> frame;
    std::vector<int16_t> tone;
    const void* data;
    uint32_t size;
    if (input == 0) {
        wmtest::Frame(frame, n);
        data = frame.data();
        size = uint32_t(frame.size());
    } else {
        wmtest::Tone(tone, 44100, int64_t(n) * 1470, 1470);
        data = tone.data();
        size = uint32_t(tone.size() * 2);
    }
    wm_result r = WM_S_FALSE;
    for (int attempt = 0; attempt < 2000 && r == WM_S_FALSE; ++attempt) {
        INSSBuffer* buffer = nullptr;
        r = writer->AllocateSample(size, &buffer);
        if (r == WM_S_OK) {
            uint8_t* out = nullptr;
            buffer->GetBuffer(&out);
            std::memcpy(out, data, size);
            buffer->SetLength(size);
            r = writer->WriteSample(input, time, clean ? WM_SF_CLEANPOINT : 0, buffer);
            buffer->Release();
        }
        if (r == WM_S_FALSE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r;
}

}  // namespace

// A frame whose time an ASF stream cannot carry (70 years on) fails the streaming muxer: the
// pull sink reports the failure and its viewers see the stream end, while the writer goes on.
// Video alone: the muxer writes each frame as it comes, not once the audio has caught up.
TEST_F(wmNetworkSinkTest, StreamingMuxerFailureEndsTheStreamAndIsReported) {
    live_.Destroy();
    ASSERT_EQ(WMCreateProfileManager(&live_.manager), WM_S_OK);
    ASSERT_EQ(live_.manager->CreateEmptyProfile(WMT_VER_9_0, &live_.profile), WM_S_OK);
    ASSERT_EQ(WMCreateWriter(nullptr, &live_.writer), WM_S_OK);
    wmtest::AddProfileStream(live_.manager, live_.profile, true, 600000);
    ASSERT_EQ(live_.writer->SetProfile(live_.profile), WM_S_OK);
    writer_ = live_.writer;
    port_ = 0;
    ASSERT_EQ(sink_->Open(&port_), WM_S_OK);
    ASSERT_EQ(writer_->AddSink(sink_), WM_S_OK);
    ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
    const int64_t far = int64_t(70) * 365 * 24 * 3600 * 10000000;
    int n = 0;
    auto write = [&](int64_t offset) {
        int64_t time = offset + int64_t(n) * 10000000 / 30;
        EXPECT_EQ(WriteInput(writer_, 0, n, time, n % 30 == 0), WM_S_OK) << n;
        ++n;
    };
    for (; n < 30;) write(0);
    int viewer = WMLoopbackConnect(port_, "GET / HTTP/1.0\r\n\r\n");
    ASSERT_GE(viewer, 0);
    EXPECT_EQ(FirstLine(viewer, 5000), "HTTP/1.0 200 OK");
    for (; n < 60;) write(0);
    EXPECT_EQ(sink_->LastError(), WM_S_OK);
    for (; n < 120 && sink_->LastError() == WM_S_OK;) {
        write(far);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(sink_->LastError(), WM_E_FAIL);
    // The viewer's stream ends: the server closes it.
    bool closed = false;
    char buffer[65536];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed && std::chrono::steady_clock::now() < until) {
        pollfd p{viewer, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) closed = recv(viewer, buffer, sizeof buffer, 0) <= 0;
    }
    close(viewer);
    EXPECT_TRUE(closed);
    EXPECT_EQ(writer_->EndWriting(), WM_S_OK);
}

namespace {

// count viewers from 127.0.0.0 + host that each send a GET and, with read, take what comes;
// each connects again at once whenever the server closes it (a 503 or a drop), on one thread.
class Holders {
public:
    Holders(uint32_t port, uint32_t host, int count, bool read) : port_(port), host_(host), read_(read) {
        fds_.assign(size_t(count), -1);
        thread_ = std::thread([this] { run(); });
    }
    ~Holders() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }

private:
    void run() {
        std::vector<pollfd> polled;
        std::vector<bool> sent(fds_.size(), false);
        char buffer[65536];
        while (!stop_) {
            polled.clear();
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = ConnectFrom(host_, port_);
                    sent[i] = false;
                }
                polled.push_back({fds_[i], short(sent[i] ? POLLIN : POLLOUT), 0});
            }
            poll(polled.data(), nfds_t(polled.size()), 20);
            for (size_t i = 0; i < polled.size(); ++i) {
                int fd = fds_[i];
                if (fd < 0) continue;
                if (!sent[i] && (polled[i].revents & POLLOUT)) {
                    sent[i] = send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL) == 18;
                    continue;
                }
                if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = read_ || (polled[i].revents & (POLLHUP | POLLERR)) ? recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)
                                                                                : 1;
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(fd);
                    fds_[i] = -1;
                } else if (!read_) {
                    // Never reads: only a close by the server counts.
                    char peek;
                    if (recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                        close(fd);
                        fds_[i] = -1;
                    }
                }
            }
        }
    }
    uint32_t port_, host_;
    bool read_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// One address holding every slot of the server (60 viewers against a cap of 50), reading or not and
// connecting again whenever closed, leaves room for viewers from other addresses: each gets the
// header and packets, taking the slot of one of the address's newest viewers.
TEST_F(wmNetworkSinkTest, OneAddressCannotHoldEverySlot) {
    live_.Destroy();
    live_.Create(600000, 2000000);
    writer_ = live_.writer;
    Start();
    uint32_t share = 0;
    sink_->GetMaximumClientsPerAddress(&share);
    EXPECT_EQ(share, 4u);
    for (uint32_t n : {0u, 51u}) EXPECT_EQ(sink_->SetMaximumClientsPerAddress(n), WM_E_INVALIDARG) << n;
    for (bool read : {true, false}) {
        SCOPED_TRACE(read ? "viewers that read" : "viewers that never read");
        // The viewers of the round before have closed; the server learns it at its next send to them.
        ASSERT_TRUE(WaitClients(0));
        Holders holders(port_, 2, 60, read);
        ASSERT_TRUE(WaitClients(50));
        std::vector<std::future<Viewed>> viewers;
        for (uint32_t i = 0; i < 18; ++i)
            viewers.push_back(std::async(std::launch::async, [this, read] {
                return View(read ? 3 : 4, port_, "GET / HTTP/1.0\r\n\r\n", 4096, kViewerMillis);
            }));
        for (size_t i = 0; i < viewers.size(); ++i) {
            Viewed v = viewers[i].get();
            EXPECT_EQ(v.status, "HTTP/1.0 200 OK") << i;
            EXPECT_GE(v.bytes, 4096u) << i;
        }
    }
}
