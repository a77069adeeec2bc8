#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QTTestMedia.h"

namespace {

struct VideoCase {
    const char* name;
    const char* file;
    double fps;
    int frames;
    std::vector<std::string> args;  // ffmpeg output arguments; empty: our own writer
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class QTReadStreamTest : public ::testing::TestWithParam<VideoCase> {
protected:
    // The case's fixture opened at its video track (the test stops when that fails).
    void OpenFixture() {
        std::string path = Make(GetParam());
        ASSERT_FALSE(path.empty());
        read_ = OpenForReading(path);
        ASSERT_TRUE(read_.stream);
    }
    std::string Make(const VideoCase& c) {
        if (c.args.empty()) {
            std::string path = folder_.File(c.file);
            return RecordWithWriter(path, 160, 120, static_cast<float>(c.fps), c.frames, 0) == 0 ? path : "";
        }
        return FFmpegFixture(folder_, c.file, 160, 120, c.fps, c.frames, c.args);
    }
    TestFolder folder_;
    ReadTrack read_;
};

// Frame n starts at n / fps; a time inside a frame shows that frame.
int64_t TimeOf(double frame, double fps, int64_t timescale) {
    return static_cast<int64_t>(frame / fps * static_cast<double>(timescale) + 0.5);
}

}  // namespace

TEST_P(QTReadStreamTest, ReadsTheExactFrameAtEachTime) {
    const VideoCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenFixture());
    foStream* stream = read_.stream.get();
    const int64_t scale = stream->Timescale();
    ASSERT_GT(scale, 0);
    std::vector<uint8_t> buffer;

    // First read without a seek: frame 0, then each frame in turn.
    EXPECT_EQ(FrameNumber(stream, buffer), 0);
    EXPECT_EQ(stream->CurrentTime(), 0);
    EXPECT_EQ(FrameNumber(stream, buffer), 1);

    struct At {
        double frame;  // time as a frame position
        int expected;
    };
    const int last = c.frames - 1;
    const At reads[] = {{17, 17}, {17.5, 17}, {0, 0}, {static_cast<double>(last), last}, {20, 20},
                        {3, 3},  // backwards
                        {static_cast<double>(last) + 50, last}};  // past the end
    for (const At& at : reads) {
        ASSERT_EQ(stream->SeekToTime(TimeOf(at.frame, c.fps, scale)), 0);
        EXPECT_EQ(FrameNumber(stream, buffer), at.expected) << c.name << " at frame " << at.frame;
        EXPECT_EQ(stream->CurrentSample(), at.expected) << c.name;
    }
    // After a seek, reading goes on frame by frame; after the last frame, the end.
    stream->SeekToTime(TimeOf(17, c.fps, scale));
    EXPECT_EQ(FrameNumber(stream, buffer), 17);
    EXPECT_EQ(FrameNumber(stream, buffer), 18);
    stream->SeekToTime(TimeOf(last, c.fps, scale));
    EXPECT_EQ(FrameNumber(stream, buffer), last);
    unsigned long size = 0;
    EXPECT_EQ(stream->ReadSample(buffer.data(), buffer.size(), &size, 0), -12);
    // A buffer too small for a frame is refused.
    stream->SeekToTime(0);
    EXPECT_EQ(stream->ReadSample(buffer.data(), 16, &size, 0), -22);
}

TEST_P(QTReadStreamTest, NearReadsDecodeForwardWithoutSeeking) {
    const VideoCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenFixture());
    foStream* stream = read_.stream.get();
    std::vector<uint8_t> buffer;
    const int64_t scale = stream->Timescale();
    for (int n = 0; n < 30; ++n) {
        stream->SeekToTime(TimeOf(n, c.fps, scale));
        ASSERT_EQ(FrameNumber(stream, buffer), n) << c.name;
    }
    auto* qt = static_cast<QTReadStream*>(stream);
    // Each frame decoded about once (a few decoded ahead), not once per read from a key frame.
    EXPECT_LE(qt->DecodedFrames(), 34) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, QTReadStreamTest,
    ::testing::Values(
        VideoCase{"mov_h264_30", "clip.mov", 30, 48, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "12"}},
        VideoCase{"mp4_h264_25_bframes", "clip.mp4", 25, 50,
                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2"}},
        VideoCase{"ts_mpeg2_25", "clip.ts", 25, 50, {"-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-bf", "2"}},
        VideoCase{"ours_30", "ours.mov", 30, 45, {}}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

TEST_F(QTReadStreamTest, AudioIsResampledToTheAskedRateAndSeeksBySample) {
    std::string wav = FFmpegFixture(folder_, "tone.wav", 0, 0, 0, 0,
                                    {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-ac",
                                     "2", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(wav.empty());
    ReadTrack read = OpenForReading(wav, kfoAudio);
    ASSERT_TRUE(read.stream);
    foStream* stream = read.stream.get();
    foMediaRecord format(kfoAudio);
    format.SetSampleRate(48000);
    format.SetChannels(2);
    ASSERT_EQ(stream->SetFormat(format), 0);
    EXPECT_EQ(stream->Timescale(), 48000);
    std::vector<int16_t> buffer(3200);
    unsigned long size = 0;
    int64_t total = 0;
    long result;
    while ((result = stream->ReadSample(buffer.data(), buffer.size() * 2, &size, 0)) == 0) total += size / 4;
    EXPECT_EQ(result, -12);
    EXPECT_NEAR(total, 96000, 1600);

    ASSERT_EQ(stream->SeekToTime(24000), 0);
    ASSERT_EQ(stream->ReadSample(buffer.data(), buffer.size() * 2, &size, 0), 0);
    EXPECT_EQ(stream->CurrentTime(), 24000);
    EXPECT_EQ(size, buffer.size() * 2);
    // The tone goes on.
    int peak = 0;
    for (int16_t v : buffer) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 2000);
    // Bad formats are refused.
    format.SetChannels(9);
    EXPECT_EQ(stream->SetFormat(format), -22);
}
