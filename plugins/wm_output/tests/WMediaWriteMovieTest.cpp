#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFolder.h"
#include "WMTestKit.h"
#include "WMediaWriteMovie.h"
#include "wmAsf.h"
#include "yString.h"

namespace {

class WMediaWriteMovieTest : public ::testing::Test {
protected:
    void SetUp() override { movie_ = new WMediaWriteMovie(); }
    void TearDown() override {
        if (movie_) movie_->Release();
    }
    static bool HasIndex(const std::string& path) {
        return wmAsfFind(wmtest::AsfTopObjects(path), kAsfSimpleIndexObject) != nullptr;
    }
    static std::string Url(foMovie* movie) {
        yRecord info;
        movie->GetInfoRecord(info);
        const char* url = info.AsCString("url");
        return url ? url : "";
    }

    TestFolder folder_;
    WMediaWriteMovie* movie_ = nullptr;
};

}  // namespace

TEST_F(WMediaWriteMovieTest, RecordsTheDefaultRowThatFFmpegReads) {
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "indexed" : "not indexed");
        if (!movie_) movie_ = new WMediaWriteMovie();
        std::string path = folder_.File(index ? "indexed.wmv" : "plain.wmv");
        ASSERT_EQ(wmtest::RecordDefault(movie_, path, index), 0);
        EXPECT_EQ(Url(movie_), path);
        EXPECT_EQ(movie_->AttributeCount(), 4);
        movie_->Release();
        movie_ = nullptr;

        auto p = wmtest::Probe(path);
        EXPECT_EQ(p["streams_stream_0_codec_name"], "wmv2");
        EXPECT_EQ(p["streams_stream_0_width"], "360");
        EXPECT_EQ(p["streams_stream_0_height"], "240");
        EXPECT_EQ(p["streams_stream_1_codec_name"], "wmav2");
        EXPECT_EQ(p["streams_stream_1_sample_rate"], "44100");
        EXPECT_EQ(p["streams_stream_1_channels"], "2");
        EXPECT_EQ(p["format_nb_streams"], "2");
        EXPECT_NEAR(std::stod(p["format_duration"]), 3.0, 1.0 / 30);
        EXPECT_EQ(p["format_tags_title"], "The Title");
        EXPECT_EQ(p["format_tags_artist"], "The Author");
        EXPECT_EQ(p["format_tags_copyright"], "The Copyright");
        EXPECT_EQ(p["format_tags_comment"], "The Description");
        EXPECT_EQ(HasIndex(path), index);
        EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");

        auto frames = wmtest::DecodeFrames(path);
        ASSERT_EQ(frames.size(), 90u);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(frames[i]), int(i));
        const uint8_t* red = &frames[10][(90 * 360 + 180) * 3];
        const uint8_t* blue = &frames[10][(180 * 360 + 180) * 3];
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[2], 60);
        EXPECT_LT(blue[0], 60);
        EXPECT_GT(blue[2], 200);
    }
}

TEST_F(WMediaWriteMovieTest, TwoRowsGiveTwoVideoStreamsFromOneInput) {
    std::string path = folder_.File("two.wmv");
    ASSERT_EQ(wmtest::RecordDefault(movie_, path, true, 2), 0);
    EXPECT_EQ(movie_->TrackCount(), 2) << "one stream per media type";
    auto p = wmtest::Probe(path);
    EXPECT_EQ(p["format_nb_streams"], "4");
    int videos = 0;
    for (int i = 0; i < 4; ++i) videos += p["streams_stream_" + std::to_string(i) + "_codec_name"] == "wmv2";
    EXPECT_EQ(videos, 2);
    EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -map 0 -f null - 2>&1"), "");
}

TEST_F(WMediaWriteMovieTest, BeginsOnceAndNeverAfterFinishing) {
    yRecord preset, destination("destination");
    wmtest::Movie(preset);
    wmtest::Archive(destination, folder_.File("once.wmv"), true);
    EXPECT_EQ(movie_->BeginWriting(nullptr), -1) << "no streams yet";
    ASSERT_EQ(movie_->CreateStreams(preset), 0);
    ASSERT_EQ(movie_->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    EXPECT_EQ(movie_->BeginWriting(nullptr), 0) << "while writing";
    wmtest::WriteStreams(movie_, 0, 9);
    EXPECT_EQ(movie_->FinishWriting(), 0);
    EXPECT_EQ(movie_->BeginWriting(nullptr), -1) << "after finishing";
    foStream* video = nullptr;
    ASSERT_EQ(movie_->GetWriteStreamForType(kfoVideo, &video), 0);
    fo_output_statistics stats;
    EXPECT_EQ(video->GetOutputStatistics(stats), 0);
    EXPECT_EQ(stats.kind, 2);
    EXPECT_GT(stats.bytes_written, 0);
    EXPECT_EQ(stats.current_bit_rate, 250000);
    video->Release();
    EXPECT_EQ(wmtest::DecodeFrames(folder_.File("once.wmv")).size(), 10u);
}

TEST_F(WMediaWriteMovieTest, ArchiveOutputsOpenReplaceAndFail) {
    yRecord preset;
    wmtest::Movie(preset);
    ASSERT_EQ(movie_->CreateStreams(preset), 0);
    struct Case {
        const char* what;
        int32_t type;
        bool enabled;
        std::string url;
        long result;
    } cases[] = {
        {"missing folder", 1, true, folder_.File("none/x.wmv"), -1001},
        {"not a folder", 1, true, "/dev/null/x.wmv", -1001},
        {"name too long", 1, true, folder_.File(std::string(300, 'n')), -1001},
        {"access denied", 1, true, "/sys/corvane.wmv", -1006},
        {"no url", 1, true, "", -1},
        {"disabled", 1, false, "", 0},
        {"type 3", 3, true, folder_.File("t3.wmv"), -1},
        {"first file", 1, true, folder_.File("a.wmv"), 0},
        {"second file", 1, true, folder_.File("b.wmv"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord record("output");
        foOutputAccessor output(&record);
        output.SetOutputType(c.type);
        output.SetOutputEnabled(c.enabled);
        if (!c.url.empty()) output.SetURL(c.url.c_str());
        EXPECT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), c.result);
    }
    EXPECT_EQ(Url(movie_), folder_.File("b.wmv"));
    EXPECT_EQ(movie_->CreateDiskFile(nullptr), -22);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    wmtest::WriteStreams(movie_, 0, 9);
    ASSERT_EQ(movie_->FinishWriting(), 0);
    EXPECT_EQ(ReadWholeFile(folder_.File("a.wmv")).size(), 0u) << "replaced before writing began";
    EXPECT_EQ(wmtest::DecodeFrames(folder_.File("b.wmv")).size(), 10u);
}

TEST_F(WMediaWriteMovieTest, AnArchiveAddedWhileWritingStartsAtTheNextFrame) {
    yRecord preset, destination("destination");
    wmtest::Movie(preset);
    std::string first = folder_.File("first.wmv"), second = folder_.File("second.wmv");
    wmtest::Archive(destination, first, true);
    ASSERT_EQ(movie_->CreateStreams(preset), 0);
    wmtest::Audio48k(movie_);
    ASSERT_EQ(movie_->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    long update = 1;
    wmtest::WriteStreams(movie_, 0, 59, [&](int n) {
        if (n != 29) return;
        yRecord record("output");
        foOutputAccessor output(&record);
        output.SetOutputType(fo_output_archive);
        output.SetOutputEnabled(true);
        output.SetURL(second.c_str());
        update = movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add);
    });
    EXPECT_EQ(update, 0);
    ASSERT_EQ(movie_->FinishWriting(), 0);
    // The first file was closed when the second replaced it (one archive sink per movie), with
    // what had been encoded by then; the second starts at the first frame written after the update.
    auto a = wmtest::DecodeFrames(first), b = wmtest::DecodeFrames(second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(a[i]), int(i));
    int start = wmtest::FrameNumber(b.front());
    EXPECT_EQ(start, 30);
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(b[i]), start + int(i));
    EXPECT_EQ(wmtest::FrameNumber(b.back()), 59);
    for (const std::string& path : {first, second})
        EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "") << path;
    EXPECT_EQ(Url(movie_), second);
}

TEST_F(WMediaWriteMovieTest, AFullDiskFailsTheWriteThatMetItAndTheFinish) {
    std::string path = folder_.File("full.wmv");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto* movie = new WMediaWriteMovie();
        yRecord preset, destination("destination");
        wmtest::Movie(preset);
        wmtest::Archive(destination, path, true);
        int code = 0;
        if (movie->CreateStreams(preset) || movie->BeginWritingFromDestination(destination, nullptr, nullptr) ||
            movie->BeginWriting(nullptr))
            _exit(10);
        wmtest::Written w = wmtest::WriteStreams(movie, 0, 149);
        if (w.video_error != -1 && w.audio_error != -1) code |= 1;  // no write failed
        if (movie->FinishWriting() != -1) code |= 2;
        movie->Release();
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no write failed, 2: FinishWriting succeeded, 10: no start";
}

TEST_F(WMediaWriteMovieTest, AnswersTheFormatsConstants) {
    yString ext;
    EXPECT_TRUE(movie_->ExtensionAt(0, ext));
    EXPECT_STREQ(ext.CString(), "wmv");
    EXPECT_TRUE(movie_->ExtensionAt(1, ext));
    EXPECT_STREQ(ext.CString(), "asf");
    EXPECT_FALSE(movie_->ExtensionAt(2, ext));
    EXPECT_FALSE(movie_->ExtensionAt(-1, ext));
    foMediaRecord record;
    record.SetWidth(5);
    EXPECT_EQ(movie_->TrackFormat(0, record), 0);
    EXPECT_EQ(record.Width(), 5);
    EXPECT_EQ(movie_->FormatID(), 1u);
    EXPECT_STREQ(movie_->FormatName(), "Windows Media");
    foStream* s = nullptr;
    EXPECT_EQ(movie_->GetWriteStreamForType(kfoVideo, nullptr), -22);
    EXPECT_EQ(movie_->GetWriteStreamForType(kfoVideo, &s), -1);
    void* iface = nullptr;
    ASSERT_EQ(movie_->QueryInterface("foXINetworkSource", &iface), 0);
    ASSERT_NE(iface, nullptr);
    static_cast<foXINetworkSource*>(iface)->Release();
    struct Case {
        uint32_t result;
        long code;
    } cases[] = {{0x80070005, -1201}, {0xC00D2EE6, -1202}, {0xC00D001C, -1203}, {0xC00D0028, -1204},
                 {0xC00D2F0C, -1205}, {0xC00D2F0B, -1206}, {0xC00D0035, -1207}, {0x80004005, -1}, {0, -1}};
    for (const Case& c : cases) EXPECT_EQ(WMediaErrorFromResult(wm_result(c.result)), c.code) << std::hex << c.result;
}

TEST_F(WMediaWriteMovieTest, CreateWriteStreamAddsOneInputPerRecord) {
    foMediaRecord video(*std::unique_ptr<yRecord>(wmtest::VideoTrack()));
    foStream* stream = nullptr;
    EXPECT_EQ(movie_->CreateWriteStream(video, nullptr), -22);
    ASSERT_EQ(movie_->CreateWriteStream(video, &stream), 0);
    EXPECT_EQ(movie_->TrackCount(), 1);
    EXPECT_EQ(stream->Timescale(), 3000) << "frames per second x 100";
    EXPECT_EQ(stream->OutputFormat()->Timescale(), 3000);
    yRecord destination("destination");
    std::string path = folder_.File("single.wmv");
    wmtest::Archive(destination, path, false);
    ASSERT_EQ(movie_->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    stream->Release();
    wmtest::WriteStreams(movie_, 0, 14);
    ASSERT_EQ(movie_->FinishWriting(), 0);
    EXPECT_EQ(wmtest::DecodeFrames(path).size(), 15u);
}
