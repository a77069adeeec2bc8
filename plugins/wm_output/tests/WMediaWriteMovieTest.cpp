/*
 * Drives the movie writer from outside: streams are created from a preset, outputs are opened,
 * numbered frames and sound are written, and the writing is finished. The results are then judged
 * by ffmpeg and ffprobe, by our own reader, or by a small receiver that stands in for a streaming
 * server. The order matters: streams come before BeginWriting, and a movie that has finished
 * cannot begin again, so tests that record more than once make a new movie each time. Failures are
 * looked for in three places: the return codes, the info record and the result record of an
 * output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "PushReceiver.h"
#include "ScopedFileSizeLimit.h"
#include "TestFolder.h"
#include "WMTestKit.h"
#include "WMediaMovieFile.h"
#include "WMediaWriteMovie.h"
#include "wmAsf.h"
#include "yString.h"

namespace {

// Gives each test a fresh movie and folder. A test may release movie_ itself, but must then set it
// to null, or TearDown would release it again.
class WMediaWriteMovieTest : public ::testing::Test {
protected:
    void SetUp() override { movie_ = new WMediaWriteMovie(); }
    // Runs before the members are destroyed, so the movie is released while folder_ still exists.
    void TearDown() override {
        if (movie_) movie_->Release();
    }
    static bool HasIndex(const std::string& path) {
        return wmAsfFind(wmtest::AsfTopObjects(path), kAsfSimpleIndexObject) != nullptr;
    }
    static std::string Url(foMovie* movie) {
        yRecord info;
        movie->GetInfoRecord(info);
        // The text is copied into the returned string before info, which it was read from, goes
        // out of scope.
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
        // The first pass uses the movie from SetUp; the second needs a new one, since a finished
        // movie cannot begin again.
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
        // The 90 frames at 30 a second are 3 s; one frame more or less is accepted.
        EXPECT_NEAR(std::stod(p["format_duration"]), 3.0, 1.0 / 30);
        EXPECT_EQ(p["format_tags_title"], "The Title");
        EXPECT_EQ(p["format_tags_artist"], "The Author");
        EXPECT_EQ(p["format_tags_copyright"], "The Copyright");
        EXPECT_EQ(p["format_tags_comment"], "The Description");
        EXPECT_EQ(HasIndex(path), index);
        // At the error level ffmpeg prints nothing unless decoding goes wrong, so the empty text
        // means that the file decodes without complaint.
        EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");

        auto frames = wmtest::DecodeFrames(path);
        ASSERT_EQ(frames.size(), 90u);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(frames[i]), int(i));
        // Two points in the middle column of frame 10, in rows 90 and 180, three bytes a pixel.
        // Looking at red and blue in both catches swapped channels as well as a picture that is
        // upside down.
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
    // The movie shows one input for video and one for audio, while the file has a video and an
    // audio stream for each of the two rows, four in all.
    EXPECT_EQ(movie_->TrackCount(), 2) << "one stream per media type";
    auto p = wmtest::Probe(path);
    EXPECT_EQ(p["format_nb_streams"], "4");
    int videos = 0;
    // The order of the streams in the file is left open; just the number of video streams counts.
    for (int i = 0; i < 4; ++i) videos += p["streams_stream_" + std::to_string(i) + "_codec_name"] == "wmv2";
    EXPECT_EQ(videos, 2);
    // With -map 0 all four streams are decoded; without it ffmpeg would take one video and one
    // audio stream and leave the rest unchecked.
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
    // A second call while writing answers success and must not start the file again: the ten
    // frames are counted at the end.
    EXPECT_EQ(movie_->BeginWriting(nullptr), 0) << "while writing";
    wmtest::WriteStreams(movie_, 0, 9);
    EXPECT_EQ(movie_->FinishWriting(), 0);
    // Once finished, a movie refuses to begin, unlike the repeated call above.
    EXPECT_EQ(movie_->BeginWriting(nullptr), -1) << "after finishing";
    foStream* video = nullptr;
    // This hands out a reference, released below, and works after the writing has finished.
    ASSERT_EQ(movie_->GetWriteStreamForType(kfoVideo, &video), 0);
    fo_output_statistics stats;
    EXPECT_EQ(video->GetOutputStatistics(stats), 0);
    EXPECT_EQ(stats.kind, 2);
    EXPECT_GT(stats.bytes_written, 0);
    EXPECT_EQ(stats.current_bit_rate, 250000);
    video->Release();
    // Both ends of the range are written, so 0 to 9 gives ten frames.
    EXPECT_EQ(wmtest::DecodeFrames(folder_.File("once.wmv")).size(), 10u);
}

TEST_F(WMediaWriteMovieTest, ArchiveOutputsOpenReplaceAndFail) {
    yRecord preset;
    wmtest::Movie(preset);
    ASSERT_EQ(movie_->CreateStreams(preset), 0);
    struct Case {
        const char* what;
        // A plain number, so that a type which is not an archive can be tried as well.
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
        // For an empty url the key is never set, so the case tests a missing url and not an empty
        // one.
        if (!c.url.empty()) output.SetURL(c.url.c_str());
        EXPECT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), c.result);
    }
    EXPECT_EQ(Url(movie_), folder_.File("b.wmv"));
    EXPECT_EQ(movie_->CreateDiskFile(nullptr), -22);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    wmtest::WriteStreams(movie_, 0, 9);
    ASSERT_EQ(movie_->FinishWriting(), 0);
    // The file was created when its output was added, and is left empty because nothing had been
    // written when b.wmv took its place.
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
    // Starts at a value that is not success, so a callback that never reached frame 29 would be
    // noticed.
    long update = 1;
    wmtest::WriteStreams(movie_, 0, 59, [&](int n) {
        // The callback runs once frame 29 has been written, so the first frame the new file can
        // hold is number 30.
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
    // what had been encoded by then (on a loaded machine that may be nothing yet); the second
    // starts at the first frame written after the update.
    auto a = wmtest::DecodeFrames(first), b = wmtest::DecodeFrames(second);
    // Frames 0 to 29 at most. Encoding may lag behind the writes, so the first file may be
    // shorter, but what it has must start at 0 and have no gap.
    EXPECT_LE(a.size(), 30u);
    ASSERT_FALSE(b.empty());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(a[i]), int(i));
    int start = wmtest::FrameNumber(b.front());
    EXPECT_EQ(start, 30);
    // Checked one by one, so a frame lost or repeated during the change of files is found.
    for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(wmtest::FrameNumber(b[i]), start + int(i));
    EXPECT_EQ(wmtest::FrameNumber(b.back()), 59);
    for (const std::string& path : {first, second}) {
        // A first file that was closed before anything was encoded has no frames, and ffmpeg is
        // not asked about it.
        if (!wmtest::DecodeFrames(path).empty()) {
            EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "") << path;
        }
    }
    EXPECT_EQ(Url(movie_), second);
}

TEST_F(WMediaWriteMovieTest, AFullDiskFailsTheWriteThatMetItAndTheFinish) {
    std::string path = folder_.File("full.wmv");
    // The limit holds for a whole process, and a lowered hard limit cannot be raised again without
    // privilege, so the recording runs in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. When it is ignored, the write that passes the
        // limit returns an error, which is what the movie has to report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 65,536 bytes. The default row's 346,024 bits a second come to about 216,000
        // bytes over the 150 frames written below, so it is certain to be met.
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
        // Video and audio are encoded and stored at their own pace, so either of them may be the
        // one whose write fails first.
        if (w.video_error != -1 && w.audio_error != -1) code |= 1;  // no write failed
        if (movie->FinishWriting() != -1) code |= 2;
        // The alert's words: the file size limit, not a full disk nor a bare code.
        yRecord info;
        movie->GetInfoRecord(info);
        if (std::string(info.AsCString("output:failure", "")) != "output_file_size_limit") code |= 4;
        movie->Release();
        // Each check has its own bit, so the parent can read several failures from one number.
        // _exit keeps the child from running the rest of the test program.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fails when a signal ended the child, which has no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: no write failed, 2: FinishWriting succeeded, 4: the limit not told as such, 10: no start";
}

// A disk without room for a recording's first seconds refuses the start in words and makes no file.
TEST_F(WMediaWriteMovieTest, AStartOnAFullDiskIsRefusedInWordsWithoutAFile) {
    // The setting is shared by all movies, so the old value is kept and put back below. Nothing
    // between the change and the return to it may leave the test early, or later tests would start
    // with the wrong room.
    const int64_t room = WMediaWriteMovie::StartRoom();
    EXPECT_EQ(room, kWMStartRoom);
    struct statvfs disk;
    ASSERT_EQ(statvfs(folder_.Path().c_str(), &disk), 0);
    // More than the disk has free: the disk is "full" for the writer.
    WMediaWriteMovie::SetStartRoom(int64_t(disk.f_bavail) * int64_t(disk.f_frsize) + (int64_t(1) << 40));
    const std::string path = folder_.File("full.wmv");
    yRecord preset, destination("destination"), result;
    wmtest::Movie(preset);
    wmtest::Archive(destination, path, true);
    long opened = movie_->CreateStreams(preset);
    // If the streams fail, their code stays in opened and the comparison below reports it.
    if (opened == 0) {
        foOutputAccessor output(destination.Child(0));
        opened = movie_->OpenOutput(output, nullptr, &result);
    }
    WMediaWriteMovie::SetStartRoom(room);
    EXPECT_EQ(opened, -36);
    EXPECT_STREQ(result.AsCString("output:failure", ""), "output_disk_full");
    EXPECT_STREQ(result.AsCString("destination", ""), path.c_str());
    // The room has to be checked before the file is created, or an empty file would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A file whose folder is removed while it records (or just before the stop) is lost: a write
// within a second of media after the removal fails, and the stop answers the failure in words.
TEST_F(WMediaWriteMovieTest, AFileWhoseFolderWentFailsItsWritesAndItsStop) {
    for (const bool at_the_stop : {false, true}) {
        SCOPED_TRACE(at_the_stop ? "removed just before the stop" : "removed while writing");
        const std::string folder = folder_.File(at_the_stop ? "b" : "a"), path = folder + "/take.wmv";
        // Each pass records into a folder of its own, so that the whole folder can be taken away
        // under the open file.
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        auto* movie = new WMediaWriteMovie();
        yRecord preset, destination("destination");
        wmtest::Movie(preset);
        wmtest::Archive(destination, path, true);
        ASSERT_EQ(movie->CreateStreams(preset), 0);
        ASSERT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
        ASSERT_EQ(movie->BeginWriting(nullptr), 0);
        wmtest::Written before = wmtest::WriteStreams(movie, 0, 29);
        EXPECT_EQ(before.video_error, 0);
        // On Linux an open file can still be written after its name is gone, so the writes
        // themselves would go on succeeding; the movie has to notice the loss by looking.
        std::filesystem::remove_all(folder);
        if (!at_the_stop) {
            // Two seconds of media: the check once a second finds it.
            wmtest::Written after = wmtest::WriteStreams(movie, 30, 89);
            EXPECT_EQ(after.video_error, -1);
        }
        yRecord stopped;
        foOutputAccessor output(destination.Child(0));
        // Removing the output is the stop: it has to look at the file once more, as no write
        // followed the removal in the second pass.
        const long stop = movie->UpdateOutput(output, nullptr, &stopped, fo_output_update_remove);
        yRecord info;
        // Read before FinishWriting and Release; the checks come after both, so the movie is
        // released even if one of them fails.
        movie->GetInfoRecord(info);
        movie->FinishWriting();
        movie->Release();
        EXPECT_EQ(stop, -1);
        EXPECT_STREQ(stopped.AsCString("output:failure", ""), "output_file_removed");
        EXPECT_STREQ(stopped.AsCString("destination", ""), path.c_str());
        EXPECT_STREQ(info.AsCString("output:failure", ""), "output_file_removed");
    }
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
    // TrackFormat on a writer answers 0 but fills nothing in, so the width set here must come back
    // unchanged.
    record.SetWidth(5);
    EXPECT_EQ(movie_->TrackFormat(0, record), 0);
    EXPECT_EQ(record.Width(), 5);
    EXPECT_EQ(movie_->FormatID(), 1u);
    EXPECT_STREQ(movie_->FormatName(), "Windows Media");
    foStream* s = nullptr;
    EXPECT_EQ(movie_->GetWriteStreamForType(kfoVideo, nullptr), -22);
    // The stream types exist after CreateStreams or CreateWriteStream; on a new movie the call
    // fails and does not make one.
    EXPECT_EQ(movie_->GetWriteStreamForType(kfoVideo, &s), -1);
    void* iface = nullptr;
    ASSERT_EQ(movie_->QueryInterface("foXINetworkSource", &iface), 0);
    ASSERT_NE(iface, nullptr);
    // QueryInterface hands out a reference of its own, which the caller has to release.
    static_cast<foXINetworkSource*>(iface)->Release();
    struct Case {
        uint32_t result;
        long code;
    } cases[] = {{0x80070005, -1201}, {0xC00D2EE6, -1202}, {0xC00D001C, -1203}, {0xC00D0028, -1204},
                 {0xC00D2F0C, -1205}, {0xC00D2F0B, -1206}, {0xC00D0035, -1207}, {0x80004005, -1}, {0, -1}};
    for (const Case& c : cases) EXPECT_EQ(WMediaErrorFromResult(wm_result(c.result)), c.code) << std::hex << c.result;
}

TEST_F(WMediaWriteMovieTest, CreateWriteStreamAddsOneInputPerRecord) {
    // The temporary pointer deletes the track at the end of this statement, so video has to be a
    // copy of it.
    foMediaRecord video(*std::unique_ptr<yRecord>(wmtest::VideoTrack()));
    foStream* stream = nullptr;
    EXPECT_EQ(movie_->CreateWriteStream(video, nullptr), -22);
    ASSERT_EQ(movie_->CreateWriteStream(video, &stream), 0);
    EXPECT_EQ(movie_->TrackCount(), 1);
    // At 30 frames a second one frame lasts 100 units.
    EXPECT_EQ(stream->Timescale(), 3000) << "frames per second x 100";
    EXPECT_EQ(stream->OutputFormat()->Timescale(), 3000);
    yRecord destination("destination");
    std::string path = folder_.File("single.wmv");
    wmtest::Archive(destination, path, false);
    ASSERT_EQ(movie_->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    // The caller's reference is not needed for writing: the movie keeps the input, and the writes
    // below still reach it.
    stream->Release();
    wmtest::WriteStreams(movie_, 0, 14);
    ASSERT_EQ(movie_->FinishWriting(), 0);
    // Frames 0 to 14, written to a movie that has a video input and no audio input.
    EXPECT_EQ(wmtest::DecodeFrames(path).size(), 15u);
}

// A track the writer cannot encode is refused when the streams are made, with the reason in the
// info record, both from a preset's rows and from one record; a track it can encode leaves none.
TEST_F(WMediaWriteMovieTest, RefusesATrackItCannotEncodeAndTellsWhy) {
    // Comparisons with NaN are false, so a check that asks whether the rate is too low or too high
    // would let it through; it has to ask whether the rate is inside the range.
    const float nan = std::nanf("");
    struct Case {
        int32_t width, height;
        float fps;
        int32_t channels, rate;
        const char* told;  // nullptr: accepted
    } cases[] = {
        {360, 240, 30.0f, 2, 44100, nullptr},
        {2, 2, 240.0f, 8, 192000, nullptr},
        {641, 361, 30.0f, 2, 44100, "the picture size 641x361 is not an even width and height from 2 to 8192"},
        {0, 0, 30.0f, 2, 44100, "the picture size 0x0 is not an even width and height from 2 to 8192"},
        {8194, 240, 30.0f, 2, 44100, "the picture size 8194x240 is not an even width and height from 2 to 8192"},
        {360, 240, 0.0f, 2, 44100, "the frame rate 0 is not above 0.5 and at most 240 a second"},
        {360, 240, -30.0f, 2, 44100, "the frame rate -30 is not above 0.5 and at most 240 a second"},
        {360, 240, nan, 2, 44100, "the frame rate nan is not above 0.5 and at most 240 a second"},
        {360, 240, 1e9f, 2, 44100, "the frame rate 1e+09 is not above 0.5 and at most 240 a second"},
        {360, 240, 30.0f, 1000, 44100, "1000 audio channels are not 1 to 8"},
        {360, 240, 30.0f, 0, 44100, "0 audio channels are not 1 to 8"},
        {360, 240, 30.0f, 2, 4000, "the sample rate 4000 Hz is not from 8000 to 192000"},
    };
    auto refusal = [](foMovie* movie) {
        yRecord info;
        movie->GetInfoRecord(info);
        const char* text = info.AsCString("writer_refusal");
        return std::string(text ? text : "");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.fps) + " fps " +
                     std::to_string(c.channels) + " channels " + std::to_string(c.rate) + " Hz");
        foMediaRecord video(*std::unique_ptr<yRecord>(wmtest::VideoTrack()));
        foMediaRecord audio(*std::unique_ptr<yRecord>(wmtest::AudioTrack()));
        video.SetWidth(c.width);
        video.SetHeight(c.height);
        video.SetFPS(c.fps);
        audio.SetChannels(c.channels);
        audio.SetSampleRate(c.rate);
        yRecord preset;
        // Zero rows, since the row with this case's tracks is added by hand below.
        wmtest::Movie(preset, 0);
        auto* row = new yRecord("stream");
        row->SetBool('mena', true);
        // The row gets copies, because video and audio are used again for the second half of the
        // case.
        row->AddChild(new yRecord(video));
        row->AddChild(new yRecord(audio));
        preset.AddChild(row);

        auto* movie = new WMediaWriteMovie();
        EXPECT_EQ(movie->CreateStreams(preset), c.told ? -1 : 0);
        // An accepted track must leave no refusal in the info record; the helper turns a missing
        // key into an empty text.
        EXPECT_EQ(refusal(movie), c.told ? c.told : "");
        movie->Release();

        // One record at a time: the first refused track tells.
        movie = new WMediaWriteMovie();
        foStream* stream = nullptr;
        long video_result = movie->CreateWriteStream(video, &stream);
        if (stream) stream->Release();
        stream = nullptr;
        // The audio track is tried when the video was accepted. Otherwise the video's failure
        // stands as the result, and the reason told must be the one for the video.
        long audio_result = video_result == 0 ? movie->CreateWriteStream(audio, &stream) : video_result;
        if (stream) stream->Release();
        EXPECT_EQ(audio_result, c.told ? -1 : 0);
        EXPECT_EQ(refusal(movie), c.told ? c.told : "");
        movie->Release();
    }
}

// ---- streaming outputs

namespace {

// A streaming output record.
yRecord* Streaming(int32_t action, const std::string& url, int32_t pull_port, int32_t max_clients = 0,
                   const char* location = nullptr) {
    // The caller owns the record: the tests keep it in a unique_ptr or hand it to a destination as
    // a child.
    auto* record = new yRecord("output");
    foOutputAccessor output(record);
    output.SetOutputType(fo_output_streaming);
    output.SetOutputEnabled(true);
    output.SetURL(url.c_str());
    output.SetStreamingAction(action);
    output.SetAsfoutPullPort(pull_port);
    output.SetMaxWMPullConnections(max_clients);
    if (location) output.SetLocationOnServer(location);
    // Off unless a test turns it on, so that an output which stops does not send a removal the
    // test does not expect.
    output.SetAutoRemovePushConnection(false);
    return record;
}

// The default preset's streams (a key frame every second), ready for outputs.
void Prepare(foMovie* movie) {
    yRecord preset;
    wmtest::Movie(preset);
    // A client that joins in the middle can decode from a key frame on, so with one a second it
    // does not wait long. The value is set on the audio tracks too, which saves telling them
    // apart.
    for (unsigned long r = 0; r < preset.ChildCount(); ++r)
        for (unsigned long t = 0; t < preset.Child(r)->ChildCount(); ++t)
            preset.Child(r)->Child(t)->SetInt32("wm_video_keyframeinterval", 1);
    // A failed ASSERT in a helper ends the helper and not the test that called it; the test
    // carries on with a movie that has no streams.
    ASSERT_EQ(movie->CreateStreams(preset), 0);
    wmtest::Audio48k(movie);
}

// Frames n..last written in real time (30 a second).
wmtest::Written Live(foMovie* movie, int first, int last, const std::function<void(int)>& also = nullptr) {
    return wmtest::WriteStreams(movie, first, last, [&](int n) {
        // The pause slows the writing to about real time: 150 frames take some 5 s, which gives a
        // client or a server time to act.
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        if (also) also(n);
    });
}

}  // namespace

TEST_F(WMediaWriteMovieTest, PullOutputServesClientsAndKeepsItsCap) {
    struct Case {
        int32_t max;
        uint32_t applied;
    } cases[] = {{4, 50}, {51, 50}, {0, 50}, {5, 5}, {50, 50}};
    // A cap from 5 to 50 is kept. The values outside it, 0, 4 and 51, become 50 and are not moved
    // to the nearest end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        auto* movie = new WMediaWriteMovie();
        Prepare(movie);
        std::unique_ptr<yRecord> record(Streaming(4, "127.0.0.1", UnusedLoopbackPort(), c.max));
        foOutputAccessor output(record.get());
        ASSERT_EQ(movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), 0);
        uint32_t max = 0;
        ASSERT_NE(movie->NetworkSink(), nullptr);
        movie->NetworkSink()->GetMaximumClients(&max);
        EXPECT_EQ(max, c.applied);
        movie->Release();
    }
    // A busy port gives -1200.
    PushReceiver busy;
    std::unique_ptr<yRecord> taken(Streaming(4, "127.0.0.1", busy.Port()));
    foOutputAccessor taken_output(taken.get());
    // The same movie is used again after the failure: a refused output must not keep a later one
    // from opening.
    Prepare(movie_);
    EXPECT_EQ(movie_->UpdateOutput(taken_output, nullptr, nullptr, fo_output_update_add), -1200);

    // Mid-recording, a client is counted through foXINetworkSource and gets the stream.
    int port = UnusedLoopbackPort();
    std::unique_ptr<yRecord> record(Streaming(4, "127.0.0.1", port, 5));
    foOutputAccessor output(record.get());
    ASSERT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    foXINetworkSource* source = nullptr;
    ASSERT_EQ(movie_->QueryInterface("foXINetworkSource", reinterpret_cast<void**>(&source)), 0);
    std::future<std::string> probe;
    uint32_t clients = 0;
    wmtest::Written w = Live(movie_, 0, 149, [&](int n) {
        // The client starts half a second into the recording and on another thread, because this
        // one has to go on writing for the client to receive anything.
        if (n == 15)
            probe = std::async(std::launch::async, [port] {
                // The word is printed when ffmpeg succeeds and not otherwise, and the timeout
                // keeps a client that gets no data from hanging the test.
                return wmtest::Run("timeout 20 ffmpeg -v error -i http://127.0.0.1:" + std::to_string(port) +
                                   "/ -t 2 -map 0:v:0 -f null - 2>&1 && echo decoded");
            });
        // Frame 75 comes about two seconds after the client was started, which leaves it time to
        // connect.
        if (n == 75) source->GetClientCount(&clients);
    });
    EXPECT_EQ(w.video_error, 0);
    EXPECT_EQ(clients, 1u);
    // Waits for the client to end before the recording is finished, so the stream is not closed
    // while it still reads.
    std::string decoded = probe.get();
    // Compares the last eight characters, the length of the word and its line end. Shorter output
    // is compared whole, as the subtraction would wrap below zero.
    EXPECT_EQ(decoded.substr(decoded.size() < 8 ? 0 : decoded.size() - 8), "decoded\n") << decoded;
    source->Release();
    EXPECT_EQ(movie_->FinishWriting(), 0);
}

// asf_record with a preset the writer refuses tells the writer's reason, the preset and the file it
// was to record, exits 1 and leaves no file.
TEST_F(WMediaWriteMovieTest, AsfRecordTellsWhyThePresetWasRefused) {
    std::string preset;
    {
        std::ifstream in(ASF_RECORD_PRESET);
        preset.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The text replaced below must be in the preset; if it were missing, find would give npos and
    // replace would throw.
    ASSERT_NE(std::string::npos, preset.find("fo_width=\"360\" fo_height=\"240\" fps=\"30\""));
    const struct Case {
        const char* picture;  // the video track's size and rate
        const char* told;
    } cases[] = {
        {"fo_width=\"321\" fo_height=\"241\" fps=\"30\"",
         "the picture size 321x241 is not an even width and height from 2 to 8192"},
        {"fo_width=\"360\" fo_height=\"240\" fps=\"0\"", "the frame rate 0 is not above 0.5 and at most 240 a second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        std::string refused = preset;
        refused.replace(refused.find("fo_width=\"360\" fo_height=\"240\" fps=\"30\""),
                        std::strlen("fo_width=\"360\" fo_height=\"240\" fps=\"30\""), c.picture);
        folder_.WriteFile("refused.xml", refused);
        const std::string movie = folder_.File("refused.wmv");
        // The error output is joined to the standard output, and the tool's exit status is printed
        // as a last line, so one text holds all that is checked.
        const std::string told = wmtest::Run(std::string("timeout 60 '") + ASF_RECORD_PATH + "' --preset '" +
                                             folder_.File("refused.xml") + "' --seconds 1 '" + movie +
                                             "' 2>&1; echo \"exit $?\"");
        // The message has to name the preset, the reason and the movie in this form, not just
        // contain the reason.
        EXPECT_NE(std::string::npos, told.find("asf_record: the preset " + folder_.File("refused.xml") +
                                               " was refused: " + c.told + " (" + movie + ")"))
            << told;
        EXPECT_NE(std::string::npos, told.find("exit 1")) << told;
        EXPECT_FALSE(std::ifstream(movie).good());
    }
}

// Under a file size limit the tool ends its recording with the file finished up to the limit and
// exits 1; the signal the limit raises does not end it with the file unfinished.
TEST_F(WMediaWriteMovieTest, AsfRecordUnderAFileSizeLimitKeepsAReadableFile) {
    const std::string movie = folder_.File("limited.wmv");
    // The shell's own limit, in its blocks (512 or 1024 bytes): far below six seconds of the preset.
    const std::string told = wmtest::Run(std::string("ulimit -f 200; timeout 60 '") + ASF_RECORD_PATH + "' --preset '" +
                                         ASF_RECORD_PRESET + "' --seconds 6 '" + movie + "' 2>&1; echo \"exit $?\"");
    // The line end matters: without it the 124 that timeout gives when it has to stop the tool
    // would match too.
    EXPECT_NE(std::string::npos, told.find("exit 1\n")) << told;
    EXPECT_NE(std::string::npos, told.find("asf_record: recording " + movie + " failed: the file reached the file size limit"))
        << told;
    struct stat st = {};
    ASSERT_EQ(stat(movie.c_str(), &st), 0) << told;
    // Cut back to its last whole packet (3,200 bytes here) below the limit.
    EXPECT_GE(st.st_size, 100 * 1024 - 2 * 3200) << "the limit was not reached";
    // The pictures written before the limit decode (a second and more of the preset's 30 a second).
    const std::string frames = wmtest::Run("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                                           "stream=nb_read_frames -of csv=p=0 '" + movie + "'");
    EXPECT_GE(std::atoi(frames.c_str()), 30) << frames;
}

TEST_F(WMediaWriteMovieTest, PushOutputReportsServerErrorsUntilRemoved) {
    PushReceiver missing, failing;
    int closed = UnusedLoopbackPort();
    struct Case {
        std::string host, location;
        long result;
    } cases[] = {{missing.Host(), "nowhere", -1203},
                 {"127.0.0.1:" + std::to_string(closed), "point", -1206},
                 {"bad host", "point", -1207},
                 {missing.Host(), "a b", -1203}};
    // The same movie goes through all the failures and must still take the working output
    // afterwards.
    Prepare(movie_);
    for (const Case& c : cases) {
        std::unique_ptr<yRecord> record(Streaming(2, c.host, 0, 0, c.location.c_str()));
        foOutputAccessor output(record.get());
        EXPECT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), c.result) << c.host;
    }
    // A receiver failing mid-stream: later writes return its code until the output is removed.
    failing.FailAfter(30000);
    std::unique_ptr<yRecord> record(Streaming(2, failing.Host(), 0, 0, "point"));
    foOutputAccessor output(record.get());
    ASSERT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), 0);
    ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
    // Up to 10 s in real time, because the failure comes back from the server some while after the
    // bytes were sent.
    wmtest::Written w = Live(movie_, 0, 299, [&](int) {});
    EXPECT_EQ(w.video_error, -1202);
    ASSERT_EQ(movie_->UpdateOutput(output, nullptr, nullptr, fo_output_update_remove), 0);
    // The same inputs go on from frame 300; with the failed output gone, its code must no longer
    // come back from the writes.
    w = wmtest::WriteStreams(movie_, 300, 310);
    EXPECT_EQ(w.video_error, 0);
    EXPECT_EQ(w.audio_error, 0);
    EXPECT_EQ(movie_->FinishWriting(), 0);
}

// A push output with auto-remove on: removing the output while writing, and destroying the movie
// after writing, have both sent the removal when they return.
TEST_F(WMediaWriteMovieTest, PushOutputRemovesItsPointWhenItStops) {
    for (bool remove_output : {true, false}) {
        SCOPED_TRACE(remove_output ? "output removed" : "movie destroyed");
        PushReceiver receiver;
        auto* movie = new WMediaWriteMovie();
        Prepare(movie);
        std::unique_ptr<yRecord> record(Streaming(2, receiver.Host(), 0, 0, "point"));
        foOutputAccessor output(record.get());
        output.SetAutoRemovePushConnection(true);
        ASSERT_EQ(movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_add), 0);
        ASSERT_EQ(movie->BeginWriting(nullptr), 0);
        // One and a half seconds in real time, so the receiver has part of the stream before the
        // output stops.
        Live(movie, 0, 44);
        if (remove_output) {
            ASSERT_EQ(movie->UpdateOutput(output, nullptr, nullptr, fo_output_update_remove), 0);
        } else {
            EXPECT_EQ(movie->FinishWriting(), 0);
            movie->Release();
            // Null tells the end of the loop that this pass has already finished and released its
            // movie.
            movie = nullptr;
        }
        // Read at once, without waiting: a removal still on its way when the call above returned
        // would be missing here.
        std::vector<PushReceiver::Request> requests = receiver.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "DELETE");
        // Shows that the stream really reached the receiver, and not just the requests around it.
        EXPECT_GT(receiver.Body().size(), 1000u);
        if (movie) {
            EXPECT_EQ(movie->FinishWriting(), 0);
            movie->Release();
        }
    }
}

// Recording and pushing a broadcast in one movie, the file's folder renamed or removed, or the file
// at the size limit, while it records: only the file ends, and the push goes on (its receiver
// keeps taking the stream, every write answers 0 once the file's output is closed). A moved file
// is finished where it is now (ffprobe and our reader read it) and the words name that place; one
// that no folder holds any more is told as lost.
TEST_F(WMediaWriteMovieTest, AFileMovedOrRemovedBesideAPushEndsAloneAndSaysWhereItIs) {
    struct Case {
        const char* name;
        bool rename;       // the folder renamed, else removed
        bool size_limit;   // instead: RLIMIT_FSIZE just above the file's size (SIGXFSZ ignored)
        const char* key;
    };
    const Case cases[] = {
        {"folder renamed", true, false, "output_file_moved"},
        {"folder removed", false, false, "output_file_removed"},
        {"size limit", false, true, "output_file_size_limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder names have spaces in them, so the paths must survive those as well.
        const std::string takes = folder_.File(std::string("takes ") + c.name), path = takes + "/take.wmv";
        const std::string renamed = takes + " renamed", now = renamed + "/take.wmv";
        ASSERT_EQ(::mkdir(takes.c_str(), 0755), 0);
        PushReceiver receiver;
        auto* movie = new WMediaWriteMovie();
        Prepare(movie);
        yRecord destination("destination");
        wmtest::Archive(destination, path, true);
        // The file is child 0 and the push child 1; the accessors below work on these records, and
        // the same file accessor closes the output later.
        destination.AddChild(Streaming(2, receiver.Host(), 0, 0, "point"));
        foOutputAccessor file(destination.Child(0)), push(destination.Child(1));
        ASSERT_EQ(movie->UpdateOutput(file, nullptr, nullptr, fo_output_update_add), 0);
        ASSERT_EQ(movie->UpdateOutput(push, nullptr, nullptr, fo_output_update_add), 0);
        ASSERT_EQ(movie->BeginWriting(nullptr), 0);
        const wmtest::Written before = wmtest::WriteStreams(movie, 0, 44);
        rlim_t cap = 0;
        std::unique_ptr<ScopedFileSizeLimit> limit;
        if (c.size_limit) {
            // 1,000 bytes above the present size leaves almost no room, so the two seconds written
            // below are sure to meet the limit.
            cap = rlim_t(std::filesystem::file_size(path)) + 1000;
            limit = std::make_unique<ScopedFileSizeLimit>(cap);
            EXPECT_TRUE(limit->Applied(cap));
        } else if (c.rename) {
            EXPECT_EQ(std::rename(takes.c_str(), renamed.c_str()), 0);
        } else {
            std::filesystem::remove_all(takes);
        }
        // Two seconds of media: the check once a second finds it.
        const wmtest::Written told = wmtest::WriteStreams(movie, 45, 104);
        // The limit covers the whole test program, so it is lifted before anything else is
        // written.
        limit.reset();
        yRecord info, stopped;
        movie->GetInfoRecord(info);
        // Taken before the file is closed, so that the wait below asks for 1,000 bytes more than
        // these and cannot be satisfied by what had already arrived.
        const size_t received_at_close = receiver.Body().size();
        const long closed = movie->UpdateOutput(file, nullptr, &stopped, fo_output_update_remove);
        const wmtest::Written after = wmtest::WriteStreams(movie, 105, 164);
        const bool received = receiver.WaitBody(received_at_close + 1000);
        const long finish = movie->FinishWriting();
        // All results are collected first and checked from here on, so a failed check cannot leave
        // the movie unfinished or unreleased.
        movie->Release();

        EXPECT_EQ(before.video_error, 0);
        // With a push beside it the lost file answers -36; in the test where the file is the one
        // output, the same loss answers -1.
        EXPECT_EQ(told.video_error, -36) << "the file's failure is the writes' answer";
        EXPECT_STREQ(info.AsCString("output:failure", ""), c.key);
        EXPECT_EQ(closed, -1);
        EXPECT_STREQ(stopped.AsCString("output:failure", ""), c.key);
        EXPECT_STREQ(stopped.AsCString("destination", ""), path.c_str());
        EXPECT_EQ(after.video_error, 0) << "the push writes on once the file's output is closed";
        EXPECT_EQ(after.audio_error, 0);
        EXPECT_TRUE(received) << "the receiver took nothing after the file ended";
        // The file had already been closed with its failure, so the end of the movie has just the
        // push to report on.
        EXPECT_EQ(finish, 0);
        if (c.rename) {
            EXPECT_STREQ(info.AsCString("output:moved_to", ""), now.c_str());
            EXPECT_STREQ(stopped.AsCString("output:moved_to", ""), now.c_str());
        } else {
            EXPECT_FALSE(stopped.ExistsName("output:moved_to"));
        }
        // A renamed file is read at its new place and a limited one where it was. For the removed
        // one the path is empty, and there is nothing to read.
        const std::string kept = c.rename ? now : c.size_limit ? path : "";
        if (!kept.empty()) {
            if (c.size_limit) {
                EXPECT_LE(std::filesystem::file_size(kept), cap);
            }
            // All 45 frames written before the move must be there. At the size limit 20 are
            // enough, as some of the 45 may not have reached the file when the limit was set.
            EXPECT_GE(std::atoi(wmtest::Run("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + kept + "'").c_str()),
                      c.rename ? 45 : 20)
                << "frames before the change, and in a moved file those after it until its output closed";
            WMediaMovieFile reader;
            foMovie* read = nullptr;
            ASSERT_EQ(reader.OpenMovie(kept.c_str(), &read), 0);
            foMediaRecord video;
            EXPECT_EQ(read->TrackFormat(0, video), 0);
            EXPECT_EQ(video.Type(), kfoVideo);
            if (c.rename) {
                EXPECT_GE(double(video.Duration()), 1e6) << "the moved file is finished: it has a length";
            }
            read->Release();
        }
    }
}

// Every program size into the presets' sizes: the picture is fitted whole, never stretched, so a
// circle drawn by the program stays a circle in the recording.
TEST_F(WMediaWriteMovieTest, FitsAPictureOfAnotherShapeWithoutStretchingIt) {
    struct Size {
        int w, h;
    };
    const Size programs[] = {{720, 480}, {854, 480}, {720, 576}, {1024, 576}, {1920, 1080}};
    const Size presets[] = {{320, 240}, {640, 480}};
    for (const Size& in : programs) {
        // A white disc centred on black.
        std::vector<uint8_t> picture(size_t(in.w) * in.h * 4, 0);
        // The disc is 0.8 of the picture's height across, which leaves black on all sides.
        const double r = in.h * 0.4;
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x) {
                // Measured from the middle of each pixel to the middle of the picture, so the disc
                // is symmetrical for even sizes.
                const double dx = x + 0.5 - in.w / 2.0, dy = y + 0.5 - in.h / 2.0;
                uint8_t* p = &picture[(size_t(y) * in.w + x) * 4];
                p[0] = p[1] = p[2] = dx * dx + dy * dy <= r * r ? 255 : 0;
                p[3] = 255;
            }
        for (const Size& out : presets) {
            SCOPED_TRACE(std::to_string(in.w) + "x" + std::to_string(in.h) + " into " + std::to_string(out.w) + "x" +
                         std::to_string(out.h));
            const std::string path = folder_.File("disc.wmv");
            yRecord preset, destination("destination");
            wmtest::Movie(preset, 0);
            std::unique_ptr<yRecord> base(wmtest::VideoTrack());
            foMediaRecord track(*base);
            track.SetWidth(out.w);
            track.SetHeight(out.h);
            auto* row = new yRecord("stream");
            row->SetBool('mena', true);
            row->AddChild(new yRecord(track));
            preset.AddChild(row);
            wmtest::Archive(destination, path, false);
            if (!movie_) movie_ = new WMediaWriteMovie();
            ASSERT_EQ(movie_->CreateStreams(preset), 0);
            foStream* video = nullptr;
            ASSERT_EQ(movie_->GetWriteStreamForType(kfoVideo, &video), 0);
            // The format starts as a copy of the input's own and takes the program's size. The
            // track keeps the preset's size, so the writer has to do the fitting.
            foMediaRecord format(*video->OutputFormat());
            format.SetWidth(in.w);
            format.SetHeight(in.h);
            format.SetBytesPerRow(in.w * 4);
            format.SetColourSpace('rgb ');
            ASSERT_EQ(video->SetFormat(format), 0);
            ASSERT_EQ(movie_->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
            ASSERT_EQ(movie_->BeginWriting(nullptr), 0);
            for (int n = 0; n < 2; ++n)
                EXPECT_EQ(wmWriteAgain(video, picture.data(), int32_t(picture.size()),
                                       int64_t(n) * video->OutputFormat()->Timescale() / 30, 1),
                          0);
            video->Release();
            ASSERT_EQ(movie_->FinishWriting(), 0);
            movie_->Release();
            movie_ = nullptr;

            const auto frames = wmtest::DecodeFrames(path, out.w, out.h);
            ASSERT_FALSE(frames.empty());
            // The edges start the wrong way round: if no pixel is bright, right stays at -1 and
            // the checks below stop the test before it divides.
            int left = out.w, right = -1, top = out.h, bottom = -1;
            // Finds the smallest box around the pixels whose green is above 128, which puts the
            // edge of the disc about halfway between black and white.
            for (int y = 0; y < out.h; ++y)
                for (int x = 0; x < out.w; ++x)
                    if (frames[0][(size_t(y) * out.w + x) * 3 + 1] > 128) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, left);
            ASSERT_GE(bottom, top);
            // Both edge pixels belong to the disc, hence the 1.
            const double across = right - left + 1, down = bottom - top + 1;
            EXPECT_NEAR(across / down, 1.0, 0.03);
            // A wider picture is scaled to the width, which makes the disc lower: 1920x1080 into
            // 640x480 gives 0.8 x 1.333 / 1.778 = 0.6 of the height. 720x576 is narrower than 4:3
            // and fills the height, so min keeps it at 0.8.
            EXPECT_NEAR(down / out.h, 0.8 * std::min(1.0, (double(out.w) / out.h) / (double(in.w) / in.h)), 0.03);
            // The next size records under the same name and must not find this file there.
            unlink(path.c_str());
        }
    }
}
