#include <gtest/gtest.h>

#include <string>

#include "QTNetworkOutput.h"
#include "QTSessionDescription.h"
#include "QTTestMedia.h"

namespace {

// A small movie with H.264 and AAC tracks.
QTWriteMovie* SmallMovie() {
    QTWriteMovie* movie = new QTWriteMovie();
    yRecord settings;
    QTRecordingTracks(settings, 64, 48, 30, true);
    EXPECT_EQ(movie->CreateStreams(settings), 0);
    return movie;
}

// The session description a streaming output of the movie gives, through "foXINetworkPush".
std::string DescribeOutput(yRecord* output, const yRecord* annotations = nullptr) {
    QTWriteMovie* movie = SmallMovie();
    foOutputAccessor access(output);
    std::string text;
    if (movie->OpenOutput(access, annotations, nullptr) == 0) {
        void* out = nullptr;
        if (movie->QueryInterface(foXINetworkPush::XID(), &out) == 0) {
            auto* push = static_cast<foXINetworkPush*>(out);
            yString sdp;
            if (push->SessionDescription(sdp) == 0) text = sdp.CString();
            push->Release();
        }
    }
    movie->Release();
    return text;
}

yRecord* Multicast(const char* video, const char* audio, int ttl) {
    yRecord* output = QTStreamOutput(4, "");
    foOutputAccessor access(output);
    access.SetMulticastVideoAddress(video);
    access.SetMulticastAudioAddress(audio);
    access.SetMulticastTTL(ttl);
    return output;
}

}  // namespace

TEST(QTSessionDescriptionTest, StreamURLIsOneNormalisedAddress) {
    struct Case {
        const char* url;
        const char* location;
        long result;
        const char* expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "corvane.sdp", 0, "rtsp://127.0.0.1/corvane.sdp"},
        {"rtsp://127.0.0.1:8554", "live.sdp", 0, "rtsp://127.0.0.1:8554/live.sdp"},
        {"RTSP://host:8554//", "//live.sdp", 0, "rtsp://host:8554/live.sdp"},
        {"host/app/", "live", 0, "rtsp://host/app/live"},
        {"rtsp://127.0.0.1:8554/live.sdp", "", 0, "rtsp://127.0.0.1:8554/live.sdp"},
        {"rtsp://alice:pw@host", "live", -1107, ""},
        {"alice@host", "live", -1107, ""},
        {"http://host", "live", -1107, ""},
        {"host", "li\nve", -1107, ""},
        {"host", "li ve", -1107, ""},
        {"", "live", -1107, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(QTNetworkTarget::StreamURL(c.url, c.location, out), c.result) << c.url << " " << c.location;
        if (c.result == 0) {
            EXPECT_EQ(out, c.expected);
        }
    }
    std::string out;
    EXPECT_EQ(QTNetworkTarget::StreamURL(("host/" + std::string(4100, 'a')).c_str(), "", out), -1107);
}

TEST(QTSessionDescriptionTest, SettingsCheckedBeforeAnythingOpens) {
    struct Case {
        const char* name;
        yRecord* output;
        long expected;
    };
    auto ports = [](yRecord* output, int video, int audio) {
        foOutputAccessor(output).SetVideoDataPort(video);
        foOutputAccessor(output).SetAudioDataPort(audio);
        return output;
    };
    const Case cases[] = {
        {"announce", QTStreamOutput(1, "rtsp://127.0.0.1:8554", "live.sdp"), 0},
        {"announce with user information", QTStreamOutput(2, "bob:pw@127.0.0.1", "live.sdp"), -1107},
        {"transport 0", QTStreamOutput(0, "127.0.0.1"), -1107},
        {"transport 5", QTStreamOutput(5, "127.0.0.1"), -1107},
        {"unicast", QTStreamOutput(3, "127.0.0.1"), 0},
        {"unicast v6", QTStreamOutput(3, "::1"), 0},
        {"unicast with a port", QTStreamOutput(3, "127.0.0.1:5000"), -1107},
        {"unicast URL", QTStreamOutput(3, "rtp://127.0.0.1"), -1107},
        {"port 0", ports(QTStreamOutput(3, "127.0.0.1"), 0, 5432), -1107},
        {"port 65535 leaves no RTCP port", ports(QTStreamOutput(3, "127.0.0.1"), 65535, 5432), -1107},
        {"pairs overlap", ports(QTStreamOutput(3, "127.0.0.1"), 5433, 5432), -1107},
        {"same ports", ports(QTStreamOutput(3, "127.0.0.1"), 5432, 5432), -1107},
        {"multicast", Multicast("239.1.2.3", "239.1.2.4", 4), 0},
        {"multicast same ports on two groups", ports(Multicast("239.1.2.3", "239.1.2.4", 4), 5000, 5000), 0},
        {"multicast v6", Multicast("ff0e::1", "ff0e::2", 1), 0},
        {"local network control block", Multicast("224.0.0.5", "239.1.2.4", 4), -1107},
        {"not a group", Multicast("10.1.2.3", "239.1.2.4", 4), -1107},
        {"no group", Multicast("", "239.1.2.4", 4), -1107},
        {"TTL 256", Multicast("239.1.2.3", "239.1.2.4", 256), -1107},
        {"TTL -1", Multicast("239.1.2.3", "239.1.2.4", -1), -1107},
    };
    for (const Case& c : cases) {
        QTNetworkTarget target;
        EXPECT_EQ(QTNetworkTarget::FromOutput(foOutputAccessor(c.output), target), c.expected) << c.name;
        delete c.output;
    }
    // A time-out of 0 is 10 s.
    yRecord* output = QTStreamOutput(1, "127.0.0.1", "x");
    QTNetworkTarget target;
    ASSERT_EQ(QTNetworkTarget::FromOutput(foOutputAccessor(output), target), 0);
    EXPECT_EQ(target.timeout_ms, 10000);
    EXPECT_EQ(target.rtsp_port, 554);
    delete output;
}

TEST(QTSessionDescriptionTest, UnicastAndMulticastDescriptionsWithNothingSent) {
    yRecord* unicast = QTStreamOutput(3, "127.0.0.1");
    const std::string sdp = DescribeOutput(unicast);
    delete unicast;
    // Parameter sets and the AAC configuration come from encoders opened for the description.
    EXPECT_NE(sdp.find("m=video 5434 RTP/AVP 96"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("sprop-parameter-sets="), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=audio 5432 RTP/AVP 97"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("MPEG4-GENERIC/48000/2"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("config="), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=control"), std::string::npos) << sdp;

    yRecord* multicast = Multicast("239.1.2.3", "239.1.2.4", 7);
    const std::string group_sdp = DescribeOutput(multicast);
    delete multicast;
    EXPECT_NE(group_sdp.find("c=IN IP4 239.1.2.3/7"), std::string::npos) << group_sdp;
    EXPECT_NE(group_sdp.find("c=IN IP4 239.1.2.4/7"), std::string::npos) << group_sdp;
}

TEST(QTSessionDescriptionTest, TitleCannotAddLines) {
    yRecord annotations;
    annotations.SetCString('mMTi', "Show\r\nm=video 1 RTP/AVP 96\r\nc=IN IP4 10.0.0.1");
    yRecord* unicast = QTStreamOutput(3, "127.0.0.1");
    const std::string sdp = DescribeOutput(unicast, &annotations);
    delete unicast;
    EXPECT_NE(sdp.find("s=Showm=video 1 RTP/AVP 96c=IN IP4 10.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("\nm=video 1 "), std::string::npos);
    EXPECT_EQ(QTSessionDescription::Clean("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9");
}

TEST(QTSessionDescriptionTest, NoDescriptionWithoutAStreamingOutput) {
    QTWriteMovie* movie = SmallMovie();
    void* out = nullptr;
    ASSERT_EQ(movie->QueryInterface(foXINetworkPush::XID(), &out), 0);
    auto* push = static_cast<foXINetworkPush*>(out);
    yString described;
    EXPECT_EQ(push->SessionDescription(described), -1);
    EXPECT_TRUE(described.IsEmpty());
    push->Release();
    std::string text;
    EXPECT_EQ(movie->SessionDescription(text), -1);
    movie->Release();
}
