#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QTNetworkOutput.h"
#include "QTPeerProgram.h"
#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "ScopedEnv.h"

namespace {

// A sample handed over never waits for the network: a write that waits lasts as long as the
// peer's time-out or the queue's (seconds in these tests), while one that does not takes
// milliseconds even on a busy machine under a sanitizer. The bound lies far from both; the
// figures themselves come from the Broadcast benchmark.
constexpr int64_t kWaitedMicros = 1'000'000;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitizers slow every lock and copy down, and real-time encoding falls behind.
constexpr bool kNetSanitized = true;
#else
constexpr bool kNetSanitized = false;
#endif

// An even port whose pair is free for UDP now.
int FreeUdpPair() {
    std::mt19937 random(static_cast<unsigned>(yThread::MicroClock()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = 30000 + 2 * static_cast<int>(random() % 10000);
        bool free = true;
        for (int k = 0; k < 2 && free; ++k) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port + k));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
        }
        if (free) return port;
    }
    return 0;
}

// A unicast output to 127.0.0.1 on the given data ports, added to destination.
void AddLoopbackUnicastOutput(yRecord& destination, int video_port, int audio_port) {
    yRecord* output = QTStreamOutput(3, "127.0.0.1");
    foOutputAccessor(output).SetVideoDataPort(video_port);
    foOutputAccessor(output).SetAudioDataPort(audio_port);
    destination.AddChild(output);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of a framecrc listing of that stream.
int CountPackets(const std::string& listing, int stream) {
    std::istringstream in(listing);
    std::string line;
    int count = 0;
    const std::string prefix = std::to_string(stream) + ",";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}

// ffmpeg's error output without the lines its RTSP listener writes while it looks for free ports
// of its own.
std::string ReceiverErrors(const std::string& path) {
    std::istringstream in(ReadText(path));
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find("bind failed: Address already in use") == std::string::npos) kept += line + "\n";
    return kept;
}

struct NetMovie {
    QTWriteMovie* movie = nullptr;
    foStream* video = nullptr;
    foStream* audio = nullptr;
    ~NetMovie() {
        if (video) video->Release();
        if (audio) audio->Release();
        if (movie) movie->Release();
    }
    long Create(int width, int height, int32_t quality = 0) {
        movie = new QTWriteMovie();
        yRecord settings;
        QTRecordingTracks(settings, width, height, 30, true, quality);
        long result = movie->CreateStreams(settings);
        movie->GetWriteStreamForType(kfoVideo, &video);
        movie->GetWriteStreamForType(kfoAudio, &audio);
        return result;
    }
};

class QTNetworkOutputTest : public ::testing::Test {
protected:
    // Announces 5 s to an ffmpeg RTSP listener over the transport; checks what it received.
    void AnnounceToFFmpeg(int32_t transport) {
        const int port = FreeTcpPort();
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";
        NetPeer receiver({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i", url, "-c", "copy", "-f",
                          "framecrc", "-"},
                         folder_.File("rx.txt"), folder_.File("rx.err"));
        ASSERT_TRUE(WaitForListener(port));
        NetMovie m;
        ASSERT_EQ(m.Create(320, 180), 0);
        yRecord destination;
        destination.AddChild(QTStreamOutput(transport, url));
        ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
        ASSERT_EQ(m.movie->BeginWriting(nullptr), 0);
        QTFeedResult fed = QTFeed(m.video, m.audio, 320, 180, 30, 0, 150, true, true);
        EXPECT_EQ(fed.first_error, 0);
        EXPECT_EQ(m.movie->FinishWriting(), 0);
        EXPECT_EQ(m.movie->Network()->Dropped(), 0);
        EXPECT_EQ(receiver.Wait(10), 0);
        const std::string listing = ReadText(folder_.File("rx.txt"));
        EXPECT_NE(listing.find("#codec_id 0: h264"), std::string::npos) << listing.substr(0, 400);
        EXPECT_NE(listing.find("#codec_id 1: aac"), std::string::npos) << listing.substr(0, 400);
        if (kNetSanitized) {
            EXPECT_GE(CountPackets(listing, 0), 90);
        } else {
            EXPECT_NEAR(CountPackets(listing, 0), 150, 2);
        }
        EXPECT_GT(CountPackets(listing, 1), 200);
        EXPECT_EQ(ReceiverErrors(folder_.File("rx.err")), "");
    }

    TestFolder folder_;
};

}  // namespace

TEST_F(QTNetworkOutputTest, AnnouncedToFFmpegInterleaved) { AnnounceToFFmpeg(1); }

TEST_F(QTNetworkOutputTest, AnnouncedToFFmpegOverUDP) { AnnounceToFFmpeg(2); }

TEST_F(QTNetworkOutputTest, UnicastDescribedBySDPReadByFFprobeAndDecoded) {
    const int video_port = FreeUdpPair(), audio_port = FreeUdpPair();
    ASSERT_GT(video_port, 0);
    ASSERT_NE(video_port, audio_port);
    NetMovie m;
    ASSERT_EQ(m.Create(320, 180), 0);
    yRecord destination;
    AddLoopbackUnicastOutput(destination, video_port, audio_port);
    ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    std::string sdp;
    ASSERT_EQ(m.movie->SessionDescription(sdp), 0);
    folder_.WriteFile("unicast.sdp", sdp);
    ASSERT_EQ(m.movie->BeginWriting(nullptr), 0);
    QTFeedResult fed;
    std::thread feeder([&] { fed = QTFeed(m.video, m.audio, 320, 180, 30, 0, 300, true, true); });
    std::string probed;
    RunProgram({"ffprobe", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-show_entries", "stream=codec_name",
                "-of", "csv=p=0", folder_.File("unicast.sdp")},
               &probed);
    NetPeer decoder({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                     folder_.File("unicast.sdp"), "-t", "2", "-f", "framecrc", "-"},
                    folder_.File("dec.txt"), folder_.File("dec.err"));
    const int decoded = decoder.Wait(9);
    feeder.join();
    EXPECT_EQ(fed.first_error, 0);
    EXPECT_EQ(m.movie->FinishWriting(), 0);
    EXPECT_EQ(probed, "h264\naac\n");
    EXPECT_EQ(decoded, 0);
    EXPECT_GE(CountPackets(ReadText(folder_.File("dec.txt")), 0), 30);
    EXPECT_EQ(ReadText(folder_.File("dec.err")), "");
}

TEST_F(QTNetworkOutputTest, MulticastInsideANetworkNamespace) {
    if (RunProgram({"unshare", "-n", "true"}) != 0) GTEST_SKIP() << "network namespaces are refused here: multicast row skipped";
    // Loopback up and a route for the groups, then the tool sends and ffmpeg decodes through its SDP.
    // ffmpeg copies from the first key frame it sees (one a second) for 45 frames: a count of time
    // would depend on where in the stream it joined.
    const std::string sdp = folder_.File("multicast.sdp");
    const std::string script =
        "ip link set lo up && ip route add 224.0.0.0/4 dev lo && "
        "{ " + std::string(QT_TOOL_PATH) + " rtp --video-group 239.255.12.1 --audio-group 239.255.12.2 --ttl 1 "
        "--width 320 --height 180 --seconds 6 --sdp " + sdp + " > " + folder_.File("tool.txt") + " & } && "
        "for i in $(seq 50); do [ -s " + sdp + " ] && break; sleep 0.1; done && "
        "ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " + sdp +
        " -frames:v 45 -c copy -f framecrc " + folder_.File("rx.txt") + " && wait";
    std::string out;
    EXPECT_EQ(RunProgram({"timeout", "30", "unshare", "-n", "sh", "-c", script}, &out), 0);
    const std::string listing = ReadText(folder_.File("rx.txt"));
    EXPECT_NE(listing.find("#codec_id 0: h264"), std::string::npos) << listing.substr(0, 300);
    EXPECT_NE(listing.find("#codec_id 1: aac"), std::string::npos);
    EXPECT_GE(CountPackets(listing, 0), 30);
    EXPECT_NE(ReadText(sdp).find("c=IN IP4 239.255.12.1/1"), std::string::npos);
    EXPECT_NE(ReadText(folder_.File("tool.txt")).find("finish 0"), std::string::npos);
}

TEST_F(QTNetworkOutputTest, BroadcastAddedToARunningRecordingStartsOnAKeyFrame) {
    const int port = FreeTcpPort();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp";
    NetPeer receiver({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i", url, "-c", "copy", "-f",
                      "matroska", folder_.File("rx.mkv")},
                     folder_.File("rx.out"), folder_.File("rx.err"));
    ASSERT_TRUE(WaitForListener(port));
    NetMovie m;
    ASSERT_EQ(m.Create(320, 180), 0);
    yRecord destination;
    destination.AddChild(QTFileOutput(folder_.File("recording.mov")));
    ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(m.movie->BeginWriting(nullptr), 0);
    QTFeedResult fed = QTFeed(m.video, m.audio, 320, 180, 30, 0, 50, true, true);
    EXPECT_EQ(fed.first_error, 0);
    // Added while the tick writes on: the samples never wait for the connection.
    yRecord* broadcast = QTStreamOutput(1, url);
    foOutputAccessor access(broadcast);
    QTFeedResult during;
    std::thread feeder([&] { during = QTFeed(m.video, m.audio, 320, 180, 30, 50, 20, true, true); });
    EXPECT_EQ(m.movie->UpdateOutput(access, nullptr, nullptr, 1), 0);
    // The pictures handed over by the time the broadcast began.
    fo_perf_stats joined;
    m.video->GetLastStatistics(joined);
    feeder.join();
    EXPECT_EQ(during.first_error, 0);
    EXPECT_LT(during.worst_write_us, kWaitedMicros) << "a write waited for the connection";
    fed = QTFeed(m.video, m.audio, 320, 180, 30, 70, 90, true, true);
    EXPECT_EQ(fed.first_error, 0);
    EXPECT_TRUE(m.movie->IsOutputActive(2));
    // The broadcast ends; the recording goes on, then finishes.
    access.SetOutputEnabled(false);
    EXPECT_EQ(m.movie->UpdateOutput(access, nullptr, nullptr, 2), 0);
    delete broadcast;
    EXPECT_EQ(receiver.Wait(10), 0);
    fed = QTFeed(m.video, m.audio, 320, 180, 30, 160, 20, true, true);
    EXPECT_EQ(fed.first_error, 0);
    EXPECT_EQ(m.movie->FinishWriting(), 0);
    EXPECT_EQ(ReceiverErrors(folder_.File("rx.err")), "");
    // The recording is whole: every frame, in order.
    EXPECT_EQ(std::atoi(Probe(folder_.File("recording.mov"), "v:0", "stream=nb_read_frames", true).c_str()), 180);
    ReadTrack recorded = OpenForReading(folder_.File("recording.mov"));
    ASSERT_TRUE(recorded.stream);
    std::vector<uint8_t> buffer;
    int n = 0;
    for (int got; (got = FrameNumber(recorded.stream.get(), buffer)) >= 0; ++n) ASSERT_EQ(got, n);
    EXPECT_EQ(n, 180);
    // The receiver's first picture is a key frame asked for when the broadcast began: within a
    // frame of it (or one still queued then), not at the next of the one-second grid.
    ReadTrack received = OpenForReading(folder_.File("rx.mkv"));
    ASSERT_TRUE(received.stream);
    const int first = FrameNumber(received.stream.get(), buffer);
    EXPECT_GE(first, 40);
    EXPECT_LE(first, joined.samples_written + joined.samples_dropped + 1) << first;
}

TEST_F(QTNetworkOutputTest, StalledReceiverDropsTimesOutAndTheRecordingWritesOn) {
    const std::string password = "PLANTED-s3cret-Pw";
    // Asks for credentials first, then stops reading once recording begins.
    QTRTSPServer server(
        [](const QTRTSPRequest& request) {
            if (request.Header("Authorization").empty())
                return QTRTSPReplyText(request, 401, "Unauthorized",
                                       "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n");
            QTRTSPAnswer answer = QTRTSPRecordingAnswer(request);
            answer.stop_reading = request.method == "RECORD";
            return answer;
        },
        4096);
    ScopedEnv env;
    env.Set("CORVANE_TRACE_STDERR", "1");
    testing::internal::CaptureStderr();
    // A failed assertion ends the test with standard error still captured: take it back then.
    struct Captured {
        bool taken = false;
        std::string Take() { return taken ? std::string() : (taken = true, testing::internal::GetCapturedStderr()); }
        ~Captured() { Take(); }
    } captured;
    const int width = 640, height = 360;
    NetMovie m;
    ASSERT_EQ(m.Create(width, height, 4), 0);
    yRecord destination;
    destination.AddChild(QTFileOutput(folder_.File("recording.mov")));
    yRecord* output = QTStreamOutput(1, "127.0.0.1:" + std::to_string(server.Port()), "live.sdp");
    foOutputAccessor(output).SetUsername("alice");
    foOutputAccessor(output).SetPassword(password.c_str());
    foOutputAccessor(output).SetMilliTimeout(3000);  // past the queue's 2 s, so drops come first
    destination.AddChild(output);
    yRecord details;
    ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, &details), 0);
    std::string sdp;
    ASSERT_EQ(m.movie->SessionDescription(sdp), 0);
    ASSERT_EQ(m.movie->BeginWriting(nullptr), 0);
    // Noise pictures: the encoder's highest rate, so the connection's buffers fill within seconds.
    std::mt19937 random(7);
    const int stride = m.video->OutputFormat()->BytesPerRow();
    std::vector<uint8_t> picture(static_cast<size_t>(stride) * height);
    std::vector<int16_t> tone(1600 * 2);
    std::vector<int64_t> took;
    long last = 0;
    int frames = 0;
    bool timed_out = false;
    const int64_t start = yThread::MicroClock();
    for (int n = 0; n < 600; ++n) {
        yThread::MicroSleepUntil(start + n * 1'000'000 / 30);
        for (size_t i = 0; i < picture.size(); i += 4) *reinterpret_cast<uint32_t*>(&picture[i]) = random();
        QTDrawFrameNumber(picture.data(), width, height / 2, stride, n);
        int64_t before = yThread::MicroClock();
        last = m.video->WriteSample(picture.data(), static_cast<int32_t>(picture.size()), n * 3000, 1, 0);
        took.push_back(yThread::MicroClock() - before);
        ++frames;
        QTDrawTone(tone.data(), 1600, 2, 48000, 1000.0, n * 1600);
        before = yThread::MicroClock();
        long audio = m.audio->WriteSample(tone.data(), 1600 * 4, n * 1600, 1, 0);
        took.push_back(yThread::MicroClock() - before);
        if (audio != last) {
            // The sender fails the output on its own thread: the failure can land between the
            // tick's two writes, and only the second one reports it.
            EXPECT_TRUE(last == 0 && audio == -1204) << "video " << last << ", audio " << audio;
            last = audio;
        }
        if (last == -1204) timed_out = true;
        if (timed_out && frames > 120) break;
    }
    EXPECT_TRUE(timed_out) << "last answer " << last;
    EXPECT_EQ(last, -1204);
    EXPECT_GT(m.movie->Network()->Dropped(), 0);
    // No write waited on the stalled peer: none lasted a time-out.
    EXPECT_EQ(0, std::count_if(took.begin(), took.end(), [](int64_t us) { return us >= kWaitedMicros; }))
        << "longest write " << *std::max_element(took.begin(), took.end()) << " us";
    EXPECT_EQ(m.movie->FinishWriting(), 0);
    const std::string errors = captured.Take();
    EXPECT_NE(errors.find("not keeping up"), std::string::npos) << errors;
    // The recording kept every frame the tick gave it (none dropped by the network).
    fo_perf_stats stats;
    m.video->GetLastStatistics(stats);
    EXPECT_EQ(std::atoi(Probe(folder_.File("recording.mov"), "v:0", "stream=nb_read_frames", true).c_str()),
              frames - stats.samples_dropped);
    // The password is in no trace, record, description or request in the clear.
    EXPECT_EQ(errors.find(password), std::string::npos);
    EXPECT_EQ(sdp.find(password), std::string::npos);
    EXPECT_EQ(details.AsCString("rtsp:error_message"), nullptr);
    for (const QTRTSPRequest& request : server.Requests()) {
        EXPECT_EQ(request.head.find(password), std::string::npos);
        EXPECT_EQ(request.body.find(password), std::string::npos);
    }
    EXPECT_EQ(server.Requests().back().method, "RECORD");
    EXPECT_NE(server.Requests()[1].Header("Authorization").find("Digest username=\"alice\""), std::string::npos);
}

TEST_F(QTNetworkOutputTest, OpeningFailuresReachTheErrorRecord) {
    struct Case {
        const char* name;
        QTRTSPServer::Script script;  // null: nothing listens
        long expected;
        int32_t status;       // the server's answer in the record (0: none)
        const char* message;
    };
    const Case cases[] = {
        {"closed port", nullptr, -21, 0, ""},
        {"bandwidth",
         [](const QTRTSPRequest& r) {
             return r.method == "ANNOUNCE" ? QTRTSPReplyText(r, 453, "Not Enough Bandwidth") : QTRTSPRecordingAnswer(r);
         },
         -1108, 453, "Not Enough Bandwidth"},
        // The server's answer is kept for every refusal, not only for statuses without a code of their own.
        {"forbidden",
         [](const QTRTSPRequest& r) {
             return r.method == "SETUP" ? QTRTSPReplyText(r, 403, "Forbidden") : QTRTSPRecordingAnswer(r);
         },
         -1110, 403, "Forbidden"},
        {"credentials refused",
         [](const QTRTSPRequest& r) {
             return r.method == "ANNOUNCE" ? QTRTSPReplyText(r, 401, "Unauthorized") : QTRTSPRecordingAnswer(r);
         },
         -1102, 401, "Unauthorized"},
        // A SETUP answer the stream cannot use: the server said 200, there is no refusal to keep.
        {"UDP answer to interleaved",
         [](const QTRTSPRequest& r) {
             return r.method == "SETUP" ? QTRTSPReplyText(r, 200, "OK",
                                                          "Session: 1\r\nTransport: RTP/AVP;unicast;server_port=4000-4001\r\n")
                                        : QTRTSPRecordingAnswer(r);
         },
         -1107, 0, ""},
        {"silence", [](const QTRTSPRequest&) { return QTRTSPAnswer{"", false, true}; }, -14, 0, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QTRTSPServer> server;
        int port = FreeTcpPort();
        if (c.script) {
            server = std::make_unique<QTRTSPServer>(c.script);
            port = server->Port();
        }
        NetMovie m;
        ASSERT_EQ(m.Create(64, 48), 0);
        yRecord* output = QTStreamOutput(1, "127.0.0.1:" + std::to_string(port), "live.sdp");
        foOutputAccessor access(output);
        access.SetMilliTimeout(500);
        yRecord details;
        EXPECT_EQ(m.movie->OpenOutput(access, nullptr, &details), c.expected) << c.name;
        EXPECT_EQ(details.AsInt32("rtsp:error_code"), c.status) << c.name;
        if (c.status) {
            EXPECT_STREQ(details.AsCString("rtsp:error_message"), c.message) << c.name;
        }
        EXPECT_EQ(m.movie->Network(), nullptr);
        delete output;
    }
}

namespace {

// The NAL unit types of an H.264 RTP payload (single unit, STAP-A or the start of an FU-A).
std::vector<int> PayloadNalTypes(const uint8_t* payload, size_t size) {
    std::vector<int> types;
    if (size < 1) return types;
    const int type = payload[0] & 0x1f;
    if (type == 28 && size >= 2) {
        if (payload[1] & 0x80) types.push_back(payload[1] & 0x1f);  // a unit's first fragment
    } else if (type == 24) {
        for (size_t at = 1; at + 2 < size;) {
            const size_t unit = (size_t(payload[at]) << 8) | payload[at + 1];
            if (unit == 0 || at + 2 + unit > size) break;
            types.push_back(payload[at + 2] & 0x1f);
            at += 2 + unit;
        }
    } else {
        types.push_back(type);
    }
    return types;
}

}  // namespace

TEST_F(QTNetworkOutputTest, DisablingPausesAndEnablingResumesAtAKeyFrame) {
    const int video_port = FreeUdpPair(), audio_port = FreeUdpPair();
    ASSERT_GT(video_port, 0);
    ASSERT_GT(audio_port, 0);
    ASSERT_NE(video_port, audio_port);
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(video_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // RTP packets of payload type 96 that arrive within the time; the NAL types of the first.
    auto receive = [&](int64_t micros, std::vector<int>* first_types) {
        int count = 0;
        const int64_t end = yThread::MicroClock() + micros;
        uint8_t packet[2048];
        while (yThread::MicroClock() < end) {
            pollfd p{receiver, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(receiver, packet, sizeof packet, 0);
            if (n < 12 || (packet[1] & 0x7f) != 96) continue;
            const size_t header = 12 + 4 * (packet[0] & 0x0f);
            if (count++ == 0 && first_types && size_t(n) > header)
                *first_types = PayloadNalTypes(packet + header, size_t(n) - header);
        }
        return count;
    };
    NetMovie m;
    ASSERT_EQ(m.Create(160, 90), 0);
    yRecord destination;
    AddLoopbackUnicastOutput(destination, video_port, audio_port);
    ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(m.movie->BeginWriting(nullptr), 0);
    QTFeedResult fed;
    std::thread feeder([&] { fed = QTFeed(m.video, m.audio, 160, 90, 30, 0, 180, true, true); });
    std::vector<int> first;
    EXPECT_GT(receive(1'000'000, &first), 10);
    EXPECT_NE(std::find(first.begin(), first.end(), 5), first.end()) << "the stream opens on an IDR picture";
    yRecord switched;
    foOutputAccessor access(&switched);
    access.SetOutputType(2);
    access.SetOutputEnabled(false);
    ASSERT_EQ(m.movie->UpdateOutput(access, nullptr, nullptr, 3), 0);
    EXPECT_FALSE(m.movie->IsOutputActive(2));
    receive(200'000, nullptr);  // what was on its way
    EXPECT_EQ(receive(1'200'000, nullptr), 0);
    access.SetOutputEnabled(true);
    ASSERT_EQ(m.movie->UpdateOutput(access, nullptr, nullptr, 3), 0);
    first.clear();
    EXPECT_GT(receive(1'500'000, &first), 5);
    EXPECT_NE(std::find(first.begin(), first.end(), 5), first.end()) << "sending resumes at a key frame";
    feeder.join();
    EXPECT_EQ(fed.first_error, 0);
    EXPECT_EQ(m.movie->FinishWriting(), 0);
    close(receiver);
}

TEST_F(QTNetworkOutputTest, ServerRefusalWhileRecordingFailsTheBroadcastAndTheFileWritesOn) {
    struct Case {
        const char* name;
        const char* keepalive_status;  // the answer to a keep-alive once recording
        const char* frame_answer;      // sent back for every interleaved frame
        int status;
        const char* reason;
    };
    const Case cases[] = {
        // A server that takes every media packet for a request it cannot read.
        {"every packet refused", "200 OK", "RTSP/1.0 400 Bad Request\r\n\r\n", 400, "Bad Request"},
        // A session the server forgot: the keep-alive (every second with this time-out) is refused.
        {"session lost", "454 Session Not Found", "", 454, "Session Not Found"},
    };
    for (const Case& c : cases) {
        QTRTSPServer server(QTRTSPKeepAliveAnswering(c.keepalive_status, "77"));
        server.AnswerFrames(c.frame_answer);
        NetMovie m;
        ASSERT_EQ(m.Create(160, 90), 0);
        yRecord destination;
        destination.AddChild(QTFileOutput(folder_.File("kept.mov")));
        destination.AddChild(QTStreamOutput(1, "127.0.0.1:" + std::to_string(server.Port()), "live.sdp"));
        ASSERT_EQ(m.movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0) << c.name;
        ASSERT_EQ(m.movie->BeginWriting(nullptr), 0) << c.name;
        // Real time, until the refusal shows (within 5 s) and a second more.
        QTFeedResult fed = QTFeed(m.video, m.audio, 160, 90, 30, 0, 150, true, true);
        EXPECT_EQ(fed.first_error, -1202) << c.name;
        ASSERT_NE(m.movie->Network(), nullptr);
        EXPECT_EQ(m.movie->Network()->FailureStatus(), c.status) << c.name;
        EXPECT_EQ(m.movie->Network()->FailureReason(), c.reason) << c.name;
        const QTFeedResult more = QTFeed(m.video, m.audio, 160, 90, 30, fed.frames, 30, true, false);
        EXPECT_EQ(more.last_error, -1202) << c.name << ": the answer until the output is closed";
        EXPECT_EQ(m.movie->FinishWriting(), 0) << c.name;
        fo_perf_stats stats;
        m.video->GetLastStatistics(stats);
        EXPECT_EQ(std::atoi(Probe(folder_.File("kept.mov"), "v:0", "stream=nb_read_frames", true).c_str()),
                  fed.frames + more.frames - static_cast<int>(stats.samples_dropped))
            << c.name;
    }
}

// qtmovie_tool broadcast without a file: a server that refuses the stream while recording (and
// keeps the connection) is reported in its own words, not as a server that closed.
TEST_F(QTNetworkOutputTest, ToolGivesTheServersAnswerWhenItRefusesWhileRecording) {
    struct Case {
        const char* name;
        const char* keepalive_status;  // the answer to a keep-alive once recording
        bool hang_up;                  // the server hangs up right after that answer
        const char* frame_answer;      // sent back for every interleaved frame
        const char* told;              // on standard error
    };
    const Case cases[] = {
        {"session lost", "454 Session Not Found", false, "", "qtmovie_tool: the server answered 454 Session Not Found (-1202)"},
        {"session lost, then hung up", "454 Session Not Found", true, "",
         "qtmovie_tool: the server answered 454 Session Not Found (-1202)"},
        {"every packet refused", "200 OK", false, "RTSP/1.0 400 Bad Request\r\n\r\n",
         "qtmovie_tool: the server answered 400 Bad Request (-1202)"},
    };
    for (const Case& c : cases) {
        QTRTSPServer server(QTRTSPKeepAliveAnswering(c.keepalive_status, "9", c.hang_up));
        server.AnswerFrames(c.frame_answer);
        std::string out;
        const int status = RunProgram({"sh", "-c",
                                       std::string(QT_TOOL_PATH) + " broadcast --seconds 4 --width 160 --height 90 "
                                       "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live.sdp 2>&1"},
                                      &out);
        EXPECT_EQ(status, 1) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.find("closed the connection"), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("finish -1202"), std::string::npos) << c.name << "\n" << out;
    }
}

// A refused announce is traced as a whole line: what any thread writes next starts a line of its own.
TEST_F(QTNetworkOutputTest, RefusedAnnounceTracesAWholeLine) {
    QTRTSPServer server([](const QTRTSPRequest& r) {
        return r.method == "ANNOUNCE" ? QTRTSPReplyText(r, 403, "Forbidden") : QTRTSPRecordingAnswer(r);
    });
    std::string out;
    EXPECT_EQ(RunProgram({"sh", "-c",
                          "CORVANE_TRACE_STDERR=1 " + std::string(QT_TOOL_PATH) +
                              " broadcast --seconds 1 --width 160 --height 90 rtsp://127.0.0.1:" +
                              std::to_string(server.Port()) + "/live.sdp 2>&1"},
                         &out),
              1);
    EXPECT_NE(out.find("QTNetworkOutput: announcing to rtsp://127.0.0.1:" + std::to_string(server.Port()) +
                       "/live.sdp failed: -1110\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nqtmovie_tool: cannot start"), std::string::npos) << out;
}

// qtmovie_tool broadcast --record: a broadcast that fails a second into the run is reported, the
// file records on to the end and the tool's status is the broadcast's.
TEST_F(QTNetworkOutputTest, ToolRecordsOnWhenTheBroadcastFails) {
    struct Case {
        const char* name;
        bool close;           // the server closes the connection at the first keep-alive, else refuses it
        const char* told;     // on standard error
    };
    const Case cases[] = {
        {"server gone", true, "broadcast failed: the server closed the connection or is unavailable (-1202)"},
        {"session lost", false, "broadcast failed: the server answered 454 Session Not Found"},
    };
    for (const Case& c : cases) {
        bool recording = false;
        QTRTSPServer server([&](const QTRTSPRequest& request) {
            if (recording && request.method == "OPTIONS") {
                if (c.close) return QTRTSPAnswer{"", true};
                return QTRTSPReplyText(request, 454, "Session Not Found");
            }
            if (request.method == "RECORD") recording = true;
            if (request.method != "SETUP") return QTRTSPRecordingAnswer(request);
            return QTRTSPReplyText(request, 200, "OK",
                                   "Session: 9;timeout=2\r\nTransport: " + request.Header("Transport") + "\r\n");
        });
        const std::string path = folder_.File(std::string(c.close ? "gone" : "lost") + ".mov");
        std::string out;
        const int status = RunProgram({"sh", "-c",
                                       std::string(QT_TOOL_PATH) + " broadcast --seconds 3 --width 160 --height 90 "
                                       "--record " + path + " rtsp://127.0.0.1:" + std::to_string(server.Port()) +
                                       "/live.sdp 2>&1"},
                                      &out);
        EXPECT_EQ(status, 1) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("finish -1202"), std::string::npos) << c.name << "\n" << out;
        EXPECT_NEAR(std::atoi(Probe(path, "v:0", "stream=nb_read_frames", true).c_str()), 90, 3) << c.name << "\n" << out;
    }
}
