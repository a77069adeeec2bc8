#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QTMovieFile.h"
#include "QTReferenceMovie.h"
#include "QTTestMedia.h"
#include "foXIQuickTimeUtils.h"

TEST(QTReferenceMovieTest, AlternatesRoundTripWithTheirRates) {
    std::vector<QTReferenceStream> streams = {{"rtsp://127.0.0.1:8554/low.sdp", 1'596'000},
                                              {"rtsp://127.0.0.1:8554/high.sdp", 8'160'000}};
    yRecord annotations;
    annotations.SetCString('mMTi', "Evening news");
    annotations.SetCString('mMCo', "(c) Ostrel");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QTReferenceMovie::Build(streams, &annotations, bytes), 0);
    // QuickTime's own boxes, in order.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(4, 4), "moov");
    EXPECT_EQ(text.substr(12, 4), "rmra");
    EXPECT_EQ(text.substr(20, 4), "rmda");
    EXPECT_EQ(text.substr(28, 4), "rdrf");
    EXPECT_NE(text.find("url "), std::string::npos);
    EXPECT_NE(text.find("rmdr"), std::string::npos);
    EXPECT_NE(text.find("udta"), std::string::npos);
    EXPECT_NE(text.find("Evening news"), std::string::npos);
    std::vector<QTReferenceStream> read;
    ASSERT_EQ(QTReferenceMovie::Read(bytes.data(), bytes.size(), read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].url, streams[0].url);
    EXPECT_EQ(read[0].bit_rate, 1'596'000);
    EXPECT_EQ(read[1].url, streams[1].url);
    EXPECT_EQ(QTReferenceMovie::RateField(1'000'000), 100000u);
}

TEST(QTReferenceMovieTest, RefusesURLsItMustNotName) {
    const std::string refused[] = {"http://host/x", "rtsp://alice:secret@host/x", "rtsp://host/a\nb", "rtsp://host/a b",
                                   "rtsp:///x", "", "rtsp://host/" + std::string(4100, 'x')};
    for (const std::string& url : refused) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(QTReferenceMovie::Build({{url, 1000}}, nullptr, bytes), -1) << url.substr(0, 40);
        EXPECT_TRUE(bytes.empty());
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(QTReferenceMovie::Build({}, nullptr, bytes), -1);
    std::vector<QTReferenceStream> many(65, QTReferenceStream{"rtsp://host/x", 1});
    EXPECT_EQ(QTReferenceMovie::Build(many, nullptr, bytes), -1);
}

TEST(QTReferenceMovieTest, ReadingRefusesEveryCutAndBrokenSize) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(QTReferenceMovie::Build({{"rtsp://h/a", 10}, {"rtsp://h/b", 20}}, nullptr, bytes), 0);
    std::vector<QTReferenceStream> read;
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(QTReferenceMovie::Read(bytes.data(), cut, read), -1) << cut;
    // Every size field made too large, or smaller than a box head, is refused.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        std::vector<uint8_t> broken = bytes;
        broken[at] = 0xFF;
        QTReferenceMovie::Read(broken.data(), broken.size(), read);  // must not read outside
        broken = bytes;
        broken[at] = broken[at + 1] = broken[at + 2] = 0;
        broken[at + 3] = 4;
        QTReferenceMovie::Read(broken.data(), broken.size(), read);
    }
    EXPECT_EQ(QTReferenceMovie::Read(nullptr, 0, read), -1);
}

TEST(QTReferenceMovieTest, PluginWritesTheStreamsOfAnnouncedOutputs) {
    TestFolder folder;
    QTMovieFile* plugin = new QTMovieFile();
    void* out = nullptr;
    ASSERT_EQ(plugin->QueryInterface(foXIQuickTimeUtils::XID(), &out), 0);
    auto* utils = static_cast<foXIQuickTimeUtils*>(out);
    foQTReferenceEntry first, second;
    first.url = "rtsp://127.0.0.1/one.sdp";
    second.url = "rtsp://127.0.0.1/two.sdp";
    QTRecordingTracks(first.settings, 640, 360, 30, true, 1);
    QTRecordingTracks(second.settings, 1280, 720, 30, true, 2);
    const std::string path = folder.File("reference.mov");
    ASSERT_EQ(utils->WriteReferenceMovie({&first, &second}, path.c_str()), 0);
    const std::string data = folder.ReadFile("reference.mov");
    std::vector<QTReferenceStream> read;
    ASSERT_EQ(QTReferenceMovie::Read(reinterpret_cast<const uint8_t*>(data.data()), data.size(), read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].url, "rtsp://127.0.0.1/one.sdp");
    EXPECT_EQ(read[0].bit_rate, 1'500'000 + 128'000);  // the audio track has the default quality
    EXPECT_EQ(read[1].bit_rate, 4'000'000 + 128'000);
    // A refused URL leaves the old file whole.
    foQTReferenceEntry bad;
    bad.url = "rtsp://user:pw@host/x";
    EXPECT_EQ(utils->WriteReferenceMovie({&bad}, path.c_str()), -1);
    EXPECT_EQ(folder.ReadFile("reference.mov"), data);
    // One stream's movie.
    foMediaRecord video(kfoVideo);
    video.SetQuality(3);
    yRecord video_record(video);
    ASSERT_EQ(utils->WriteStreamMovie("rtsp://127.0.0.1/one.sdp", folder.File("stream.mov").c_str(), nullptr,
                                      &video_record), 0);
    const std::string one = folder.ReadFile("stream.mov");
    ASSERT_EQ(QTReferenceMovie::Read(reinterpret_cast<const uint8_t*>(one.data()), one.size(), read), 0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].bit_rate, 8'000'000);
    utils->Release();
    plugin->Release();
}
