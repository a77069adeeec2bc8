// The reader: the runtime's synchronous reader and the read movie and streams, over our writer's
// files (burned-in frame numbers) and files made by ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "TestFolder.h"
#include "WMTestKit.h"
#include "WMediaMovieFile.h"
#include "WMediaReadMovie.h"
#include "WMediaWriteMovie.h"
#include "yBabel.h"
#include "yString.h"
#include "yTrace.h"

namespace {

// Files shared by the reader suites, made once.
struct ReadFiles {
    // Constructed before the strings, since members are made in the order they are declared; the
    // constructor builds each path from it.
    TestFolder folder;
    std::string ours, two_video, no_audio, mov, cut_header, cut_data;
    ReadFiles() {
        ours = folder.File("ours.wmv");
        auto* movie = new WMediaWriteMovie();
        long r = wmtest::RecordDefault(movie, ours, true);
        movie->Release();
        // An EXPECT, because the ASSERT macros return from the function in a way a constructor
        // cannot; a failed recording is reported and the setup goes on.
        EXPECT_EQ(r, 0);
        two_video = folder.File("two.asf");
        // Two pictures of different sizes and one tone, 2 s long. The three -map options matter:
        // left to itself ffmpeg picks one video and one audio stream and drops the second picture.
        wmtest::Run("ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=25:d=2 -f lavfi -i testsrc2=s=160x120:r=25:d=2 "
                    "-f lavfi -i sine=r=44100:d=2 -map 0 -map 1 -map 2 -c:v wmv2 -c:a wmav2 -ac 2 '" + two_video + "'");
        no_audio = folder.File("silent.asf");
        // There is no audio input, so the info record of this file must lack the audio_tracks key
        // altogether.
        wmtest::Run("ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=25:d=2 -c:v wmv2 '" + no_audio + "'");
        mov = folder.File("movie.mov");
        // A playable movie in a QuickTime container, which the reader has to turn down for its
        // content.
        wmtest::Run("ffmpeg -v error -f lavfi -i testsrc=s=320x240:r=25:d=1 -c:v mpeg4 '" + mov + "'");
        std::string bytes = ReadWholeFile(ours);
        cut_header = folder.File("cut_header.wmv");
        // The first 600 bytes are too few: the reader and the movie file are both expected to
        // refuse this one.
        folder.WriteFile("cut_header.wmv", bytes.substr(0, 600));
        cut_data = folder.File("cut_data.wmv");
        // A third of the recording still opens, but holds fewer than the 90 frames recorded, and
        // its header describes a longer file than is there.
        folder.WriteFile("cut_data.wmv", bytes.substr(0, bytes.size() / 3));
    }
};

// The static is built on the first call and kept until the process ends, so the recording and the
// ffmpeg runs happen once, and not at all when no test asks for them.
ReadFiles& Files() {
    static ReadFiles files;
    return files;
}

// Gives null when the file is refused. Otherwise the caller owns one reference, and the movie has
// to outlive the WMediaMovieFile, which is gone on return.
foMovie* Open(const std::string& path) {
    WMediaMovieFile file;
    foMovie* movie = nullptr;
    if (file.OpenMovie(path.c_str(), &movie) != 0) return nullptr;
    return movie;
}

// Releases the movie when the scope ends, also when a failed ASSERT leaves the test early; null is
// allowed. Do not copy it, as each copy would release the same reference.
struct MovieHold {
    foMovie* m;
    ~MovieHold() {
        if (m) m->Release();
    }
};
// Declared after its MovieHold in the tests here, so the stream is released before the movie it
// came from.
struct StreamHold {
    foStream* s = nullptr;
    ~StreamHold() {
        if (s) s->Release();
    }
};

// The burned-in number of a top-first BGRA frame of 360 x 240.
int NumberOfBGRA(const std::vector<uint8_t>& bgra) {
    // The input must hold 360 x 240 x 4 = 345,600 bytes; they become 259,200 in the three-byte
    // order that FrameNumber takes.
    std::vector<uint8_t> rgb(360 * 240 * 3);
    for (size_t i = 0; i < 360 * 240; ++i) {
        // Blue and red change places and the fourth byte is dropped: for pixel 1, bytes 6, 5 and 4
        // of the input become bytes 3, 4 and 5.
        rgb[3 * i] = bgra[4 * i + 2];
        rgb[3 * i + 1] = bgra[4 * i + 1];
        rgb[3 * i + 2] = bgra[4 * i];
    }
    return wmtest::FrameNumber(rgb);
}

}  // namespace

TEST(wmSyncReaderTest, OpensASFByContentOnlyAndDescribesItsOutputs) {
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), WM_S_OK);
    // Besides whole files the list has a cut header, a device of endless zeros, a URL, a folder
    // and a missing file. The reader must come back from each of them with a failure.
    struct Case {
        std::string path;
        bool opens;
    } cases[] = {{Files().ours, true},  {Files().two_video, true}, {Files().mov, false},
                 {Files().cut_header, false}, {"/dev/zero", false}, {"file:///etc/passwd", false},
                 {Files().folder.Path(), false}, {Files().folder.File("missing.wmv"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wm_result r = reader->Open(c.path.c_str());
        EXPECT_EQ(!WM_FAILED(r), c.opens);
        // Closed after a failed Open as well, so that one reader can go through all the paths and
        // be opened again below.
        reader->Close();
    }
    ASSERT_EQ(reader->Open(Files().ours.c_str()), WM_S_OK);
    uint32_t outputs = 0;
    ASSERT_EQ(reader->GetOutputCount(&outputs), WM_S_OK);
    ASSERT_EQ(outputs, 2u);
    // Video: RGB32, RGB24 and UYVY; audio: four PCM rates with 44.1 kHz among them.
    uint32_t formats = 0;
    reader->GetOutputFormatCount(0, &formats);
    EXPECT_EQ(formats, 3u);
    // The two expected counts differ, so a call that left formats as it was would be noticed.
    reader->GetOutputFormatCount(1, &formats);
    EXPECT_EQ(formats, 4u);
    WMT_ATTR_DATATYPE type;
    uint8_t value[256];
    uint32_t length = sizeof value;
    ASSERT_EQ(reader->GetAttributeByName(0, "Duration", &type, value, &length), WM_S_OK);
    uint64_t duration;
    std::memcpy(&duration, value, 8);
    // The duration counts units of 100 ns: 90 frames at 30 a second are 3 s, or about 30,000,000.
    EXPECT_NEAR(double(duration) / 1e7, 3.0, 0.1);
    // The length goes in as the room in value, so it is set back to 256 before the next call.
    length = sizeof value;
    ASSERT_EQ(reader->GetAttributeByName(0, "Author", &type, value, &length), WM_S_OK);
    EXPECT_EQ(type, WMT_TYPE_STRING);
    yString author;
    yBabel::ConvertWideToUTF8(author, reinterpret_cast<const char16_t*>(value), -1);
    EXPECT_STREQ(author.CString(), "The Author");
    EXPECT_EQ(reader->GetAttributeByName(0, "Nothing", &type, value, &length), WM_E_INVALIDARG);
    reader->Release();
}

TEST(wmSyncReaderTest, ReadsToTheEndOfACutFileAndStops) {
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), WM_S_OK);
    ASSERT_EQ(reader->Open(Files().cut_data.c_str()), WM_S_OK);
    int frames = 0;
    wm_result r;
    for (;;) {
        INSSBuffer* sample = nullptr;
        // Stream 1 is the video. The other results are not wanted here, so null is passed for
        // them.
        r = reader->GetNextSample(1, &sample, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (WM_FAILED(r)) break;
        sample->Release();
        // Keeps a reader that never reports the end from looping for ever; the uncut recording has
        // 90 frames.
        ASSERT_LT(++frames, 200);
    }
    EXPECT_GT(frames, 0);
    // Some frames must be there, but not all 90, since two thirds of the file are missing.
    EXPECT_LT(frames, 90);
    reader->Release();
}

// A damaged file makes FFmpeg's demuxer and decoders complain: their lines go to the trace, none
// to the standard error.
TEST(wmSyncReaderTest, FFmpegComplaintsAboutADamagedFileGoToTheTraceNotStderr) {
    std::string bytes = ReadWholeFile(Files().ours);
    ASSERT_GT(bytes.size(), 30000u);
    uint64_t header = 0;
    std::memcpy(&header, bytes.data() + 16, 8);   // the header object's size
    ASSERT_LT(header + 50, bytes.size());
    // The header and the 50 bytes that open the ASF data object stay whole, so the file can still
    // be recognised. After them every 97th byte is changed; an XOR with a value other than zero
    // never leaves a byte as it was.
    for (size_t at = size_t(header) + 50 + 200; at < bytes.size(); at += 97) bytes[at] = char(bytes[at] ^ 0x5a);
    TestFolder folder;
    folder.WriteFile("damaged.wmv", bytes);
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    // The folder is set before Startup and taken back after Shutdown below, so later tests do not
    // log into this test's folder.
    yTrace::SetLogFolder(folder.Path().c_str());
    yTrace::Startup();

    testing::internal::CaptureStderr();
    IWMSyncReader* reader = nullptr;
    ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), WM_S_OK);
    // The reader may refuse the damaged file or open it and fail later; both are accepted, as the
    // test is about where the complaints go.
    if (!WM_FAILED(reader->Open(folder.File("damaged.wmv").c_str()))) {
        for (int samples = 0; samples < 2000; ++samples) {
            INSSBuffer* sample = nullptr;
            if (WM_FAILED(reader->GetNextSample(0, &sample, nullptr, nullptr, nullptr, nullptr, nullptr))) break;
            sample->Release();
        }
    }
    // Released while the capture still runs, so that anything written to the standard error during
    // the clean-up is caught too.
    reader->Release();
    const std::string err = testing::internal::GetCapturedStderr();

    yString path;
    // The path is asked for while the trace is running, and the log is read after Shutdown.
    yTrace::GetLogPath(path);
    yTrace::Shutdown();
    yTrace::SetLogFolder(nullptr);
    // At most 400 characters are shown; text that is not empty stays so when cut, so the
    // comparison still holds.
    EXPECT_EQ("", err.substr(0, 400)) << err.size() << " bytes on the standard error";
    const std::string log = ReadWholeFile(path.CString());
    EXPECT_NE(log.find("FFmpeg: "), std::string::npos) << "the complaints are kept in the trace";
}

// A recording that never ended keeps the header written at its start (no size, no packet, no
// length): it is read as the packets it holds, its length running to its last whole packet, as
// ffprobe reads it, and the program takes it for a movie, not a still picture.
TEST(wmSyncReaderTest, AFileWhoseHeaderWasNeverFinishedRunsToItsLastWholePacket) {
    TestFolder folder;
    // asf_record killed once its file passes 250 KB, well before its 60 s end.
    const std::string killed = folder.File("killed.wmv");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(ASF_RECORD_PATH, ASF_RECORD_PATH, "--preset", ASF_RECORD_PRESET, "--seconds", "60", killed.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl fails. _exit leaves without running the exit handlers and destructors
        // that the child inherited from the test program.
        _exit(127);
    }
    struct stat st = {};
    bool big = false, ended = false;
    for (int wait = 0; wait < 12000 && !big && !ended; ++wait) {  // at most 10 minutes
        // 250 x 1024 = 256,000 bytes, looked at every 50 ms; 12,000 turns make the 10 minutes.
        big = stat(killed.c_str(), &st) == 0 && st.st_size > 250 * 1024;
        // With WNOHANG waitpid answers 0 while the child runs and its pid once it has ended. The
        // child is then already reaped, so it must not be killed or waited for again below.
        ended = waitpid(child, nullptr, WNOHANG) == child;
        if (!big && !ended) usleep(50000);
    }
    if (!ended) {
        // SIGKILL cannot be caught, so the tool gets no chance to finish its header. The wait that
        // follows makes sure the file has stopped growing before it is read.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(big) << (ended ? "asf_record ended before its file reached 250 KB"
                               : "asf_record's file did not reach 250 KB in 10 minutes");
    ASSERT_FALSE(ended) << "asf_record ended on its own";
    const std::string bytes = ReadWholeFile(killed);
    // The same after a power cut that left the file's last blocks zero.
    folder.WriteFile("zeroed.wmv", bytes + std::string(3 * 3200 + 1234, '\0'));

    struct Case {
        std::string path;
    } const cases[] = {{killed}, {folder.File("zeroed.wmv")}, {Files().cut_data}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wmAsfLayout layout;
        uint64_t size = 0;
        ASSERT_TRUE(wmtest::AsfLayout(c.path, layout, size));
        // The third file comes from a recording that was finished, yet it must count as unfinished
        // too, because the size given here is a third of the whole.
        ASSERT_FALSE(wmAsfHeaderFinished(layout, size)) << "the header tells this file";
        // Measured by ffprobe, apart from our reader; the expected duration, frame count and seek
        // target below all come from this number of seconds.
        const double written = wmtest::LastVideoPacketTime(c.path);
        EXPECT_GT(written, 0.9) << "ffprobe reads its pictures";

        IWMSyncReader* reader = nullptr;
        ASSERT_EQ(WMCreateSyncReader(nullptr, 0, &reader), WM_S_OK);
        ASSERT_EQ(reader->Open(c.path.c_str()), WM_S_OK);
        WMT_ATTR_DATATYPE type;
        uint64_t duration = 0;
        uint32_t length = 8;
        EXPECT_EQ(reader->GetAttributeByName(0, "Duration", &type, reinterpret_cast<uint8_t*>(&duration), &length),
                  WM_S_OK);
        EXPECT_NEAR(double(duration) / 1e7, written, 1.0);
        int frames = 0;
        for (INSSBuffer* sample = nullptr;
             frames < 10000 && !WM_FAILED(reader->GetNextSample(1, &sample, nullptr, nullptr, nullptr, nullptr, nullptr));
             ++frames)
            sample->Release();
        // The tolerance of 30 frames is one second, the same as for the durations.
        EXPECT_NEAR(frames, written * 30, 30) << "the pictures it holds, 30 a second";
        reader->Release();

        const wmtest::ReadBack read = wmtest::ReadAsMovie(c.path);
        ASSERT_TRUE(read.opened);
        EXPECT_EQ(read.videos, 1);
        EXPECT_NEAR(read.track_seconds, written, 1.0) << "a video track without a length is a still";
        EXPECT_NEAR(read.stream_seconds, written, 1.0);

        // A picture near its end is found by time (asf_record's pictures carry their number, mod 256).
        MovieHold m{Open(c.path)};
        ASSERT_NE(m.m, nullptr);
        StreamHold v;
        ASSERT_EQ(m.m->CreateReadStream(0, &v.s), 0);
        // Half a second before the last packet: with 5.0 s written this is frame 150 - 15 = 135,
        // sought at 4,500,000 microseconds. Above 0.9 s it cannot fall below 12.
        const int wanted = int(written * 30) - 15;
        std::vector<uint8_t> frame(360 * 240 * 4);
        unsigned long got = 0;
        ASSERT_EQ(v.s->SeekToTime(int64_t(wanted) * 1000000 / 30), 0);
        ASSERT_EQ(v.s->ReadSample(frame.data(), frame.size(), &got, 0), 0);
        // The picture carries the number modulo 256, so frame 300 shows 44.
        EXPECT_EQ(NumberOfBGRA(frame), wanted % 256);
    }
}

TEST(WMediaReadMovieTest, CountsTracksAndDescribesThem) {
    struct Case {
        std::string path;
        int videos, audios;  // 0: no key
        float fps;
        double seconds;   // every track's duration
    } cases[] = {{Files().ours, 1, 1, 30.0f, 3}, {Files().two_video, 2, 1, 25.0f, 2}, {Files().no_audio, 1, 0, 25.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MovieHold m{Open(c.path)};
        ASSERT_NE(m.m, nullptr);
        yRecord info;
        ASSERT_TRUE(m.m->GetInfoRecord(info));
        EXPECT_STREQ(info.AsCString("url"), c.path.c_str());
        EXPECT_EQ(info.AsInt32("video_tracks", 0), c.videos);
        // A file without sound has no such key, which is different from a key holding zero;
        // AsInt32 below would give 0 for both.
        EXPECT_EQ(info.ExistsName("audio_tracks"), c.audios != 0);
        EXPECT_EQ(info.AsInt32("audio_tracks", 0), c.audios);
        EXPECT_EQ(m.m->TrackCount(), c.videos + c.audios);
        foMediaRecord video;
        ASSERT_EQ(m.m->TrackFormat(0, video), 0);
        EXPECT_EQ(video.Type(), kfoVideo);
        EXPECT_FLOAT_EQ(video.FPS(), c.fps);
        EXPECT_EQ(video.ColourSpace(), 'rgb ');
        EXPECT_EQ(video.BytesPerRow(), video.Width() * 4);
        EXPECT_EQ(video.Timescale(), 1000000);
        EXPECT_NEAR(double(video.Duration()), c.seconds * 1e6, 1e5) << "a video track without a length is a still";
        if (c.audios) {
            foMediaRecord audio;
            // Video tracks come first, so the first audio track has the number of video tracks as
            // its index.
            ASSERT_EQ(m.m->TrackFormat(c.videos, audio), 0);
            EXPECT_EQ(audio.Type(), kfoAudio);
            EXPECT_EQ(audio.SampleRate(), 44100);
            EXPECT_EQ(audio.Channels(), 2);
            EXPECT_EQ(audio.BitsPerSample(), 16);
            EXPECT_NEAR(double(audio.Duration()), c.seconds * 1e6, 1e5);
        }
        foMediaRecord none;
        // Index 9 is past the end of all three files, the largest of which has three tracks.
        EXPECT_EQ(m.m->TrackFormat(9, none), -1);
        yString ext;
        EXPECT_TRUE(m.m->ExtensionAt(1, ext));
        EXPECT_STREQ(ext.CString(), "asf");
        EXPECT_FALSE(m.m->ExtensionAt(2, ext));
    }
}

TEST(WMediaReadMovieTest, OtherFilesAreLeftToTheNextPlugin) {
    for (const std::string& path : {Files().mov, Files().cut_header, std::string("/dev/null"), std::string("")}) {
        SCOPED_TRACE(path);
        WMediaMovieFile file;
        // A pointer that is not null and is never followed: it shows that a refusal stores null
        // and does not just leave the argument alone.
        foMovie* movie = reinterpret_cast<foMovie*>(1);
        EXPECT_EQ(file.OpenMovie(path.c_str(), &movie), -1);
        EXPECT_EQ(movie, nullptr);
    }
}

TEST(WMediaReadStreamTest, WriteThenReadKeepsSizeRateDurationAndOrder) {
    MovieHold m{Open(Files().ours)};
    ASSERT_NE(m.m, nullptr);
    StreamHold v;
    ASSERT_EQ(m.m->CreateReadStream(0, &v.s), 0);
    EXPECT_EQ(v.s->Timescale(), 1000000);
    EXPECT_NEAR(double(v.s->Duration()), 3e6, 1e6 / 30);
    foMediaRecord* f = v.s->OutputFormat();
    EXPECT_EQ(f->Width(), 360);
    EXPECT_EQ(f->Height(), 240);
    std::vector<uint8_t> frame(360 * 240 * 4);
    unsigned long got = 0;
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(v.s->ReadSample(frame.data(), frame.size(), &got, 0), 0);
        EXPECT_EQ(got, frame.size());
        EXPECT_EQ(NumberOfBGRA(frame), n);  // top row first: the numbers are at the top
        // Where the stream is: a reader of frames one after another takes their times from it.
        EXPECT_NEAR(double(v.s->CurrentTime()), n * 1e6 / 30, 1000.0) << n;
        // CurrentSample is the number of the frame just read, not of the next one.
        EXPECT_EQ(v.s->CurrentSample(), n);
        // Pixel 10 of row 200 starts at byte 288,040, and its first byte is blue in BGRA order.
        EXPECT_GT(frame[(200 * 360 + 10) * 4], 200);  // blue at the bottom
    }
    // A short buffer gives -22 and nothing is written past it.
    std::vector<uint8_t> small(1000, 0xAB);
    // The vector has 1,000 bytes but 999 are declared, so the last one, 0xAB, stands guard behind
    // the buffer.
    EXPECT_EQ(v.s->ReadSample(small.data(), 999, &got, 0), -22);
    EXPECT_EQ(small[999], 0xAB);
    EXPECT_EQ(v.s->ReadSample(frame.data(), frame.size(), nullptr, 0), -22);

    StreamHold a;
    ASSERT_EQ(m.m->CreateReadStream(1, &a.s), 0);
    EXPECT_EQ(a.s->OutputFormat()->SampleRate(), 44100);
    // One second of 16-bit stereo: 44,100 x 4 = 176,400 bytes, which a single ReadSample must fill
    // completely.
    std::vector<uint8_t> pcm(44100 * 4);
    ASSERT_EQ(a.s->ReadSample(pcm.data(), pcm.size(), &got, 0), 0);
    EXPECT_EQ(got, pcm.size());
    int loud = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) loud += std::abs(int16_t(pcm[i] | (pcm[i + 1] << 8))) > 2000;
    // Of the 88,200 values of both channels more than 22,050, a quarter, must be loud, so silence
    // or a mostly empty buffer fails.
    EXPECT_GT(loud, int(pcm.size() / 8));
}

TEST(WMediaReadStreamTest, SeeksOnFrameNumbersAndRepositionsOnlyWhenItMust) {
    MovieHold m{Open(Files().ours)};
    ASSERT_NE(m.m, nullptr);
    StreamHold v;
    ASSERT_EQ(m.m->CreateReadStream(0, &v.s), 0);
    auto* stream = static_cast<WMediaReadStream*>(v.s);
    std::vector<uint8_t> frame(360 * 240 * 4);
    unsigned long got = 0;
    struct Step {
        int frame;
        long ranges;  // repositionings so far
    } steps[] = {{10, 1}, {11, 1}, {14, 1}, {17, 1}, {9, 2}, {16, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        // The division rounds down: frame 10 is sought at 333,333 microseconds, just before its
        // exact time, and must still give frame 10, not 9.
        ASSERT_EQ(v.s->SeekToTime(int64_t(s.frame) * 1000000 / 30), 0);
        ASSERT_EQ(v.s->ReadSample(frame.data(), frame.size(), &got, 0), 0);
        EXPECT_EQ(NumberOfBGRA(frame), s.frame);
        EXPECT_EQ(stream->RangeCount(), s.ranges);
        EXPECT_EQ(v.s->CurrentSample(), s.frame);
    }
}

TEST(WMediaReadStreamTest, AudioSeekAheadDropsLeftoverBytes) {
    MovieHold m{Open(Files().ours)};
    ASSERT_NE(m.m, nullptr);
    StreamHold a;
    ASSERT_EQ(m.m->CreateReadStream(1, &a.s), 0);
    auto* stream = static_cast<WMediaReadStream*>(a.s);
    // A small read leaves most of a runtime sample behind.
    std::vector<uint8_t> head(400), next(4);
    unsigned long got = 0;
    ASSERT_EQ(a.s->ReadSample(head.data(), head.size(), &got, 0), 0);
    ASSERT_EQ(got, head.size());
    // 400 bytes are 100 stereo samples, or 2,267.57 microseconds, cut to 2,267. The lost fraction
    // must not count as a seek backwards.
    int64_t reached = 400 * 1000000 / (2 * 88200);
    ASSERT_EQ(a.s->SeekToTime(reached), 0);  // where the read ended: nothing moves
    ASSERT_EQ(a.s->SeekToTime(reached + 10000), 0);  // 10 ms: 441 x 2 x 2 = 1,764 bytes dropped
    // The skipped bytes are dropped by reading on, so the runtime has not been repositioned.
    EXPECT_EQ(stream->RangeCount(), 0);
    ASSERT_EQ(a.s->ReadSample(next.data(), next.size(), &got, 0), 0);

    // The same bytes read straight through.
    MovieHold m2{Open(Files().ours)};
    StreamHold b;
    ASSERT_EQ(m2.m->CreateReadStream(1, &b.s), 0);
    std::vector<uint8_t> all(400 + 1764 + 4);
    ASSERT_EQ(b.s->ReadSample(all.data(), all.size(), &got, 0), 0);
    // The four bytes after the seek must be those at offset 400 + 1,764 = 2,164 of the straight
    // read.
    EXPECT_EQ(0, std::memcmp(next.data(), all.data() + 400 + 1764, 4));
    // A seek back repositions the runtime.
    ASSERT_EQ(a.s->SeekToTime(0), 0);
    EXPECT_EQ(stream->RangeCount(), 1);
}

TEST(WMediaReadStreamTest, FormatsOnOffer) {
    MovieHold m{Open(Files().ours)};
    ASSERT_NE(m.m, nullptr);
    StreamHold v, a;
    ASSERT_EQ(m.m->CreateReadStream(0, &v.s), 0);
    ASSERT_EQ(m.m->CreateReadStream(1, &a.s), 0);
    // A copy, so that trying out formats does not change the one the stream holds.
    foMediaRecord uyvy(*v.s->OutputFormat());
    uyvy.SetColourSpace('2vuy');
    EXPECT_EQ(v.s->CanOutputFormat(uyvy, true), 0);
    foMediaRecord other(*v.s->OutputFormat());
    other.SetColourSpace('yuvs');
    EXPECT_EQ(v.s->CanOutputFormat(other, true), -1);
    other.SetColourSpace('rgb ');
    other.SetWidth(100);
    EXPECT_EQ(v.s->CanOutputFormat(other, true), -1);
    // An audio stream says no even to its own current format.
    EXPECT_EQ(a.s->CanOutputFormat(*a.s->OutputFormat(), true), -1);

    // UYVY frames of the read format's size; a smaller read format is scaled, never overrun.
    uyvy.SetBytesPerRow(360 * 2);
    EXPECT_EQ(v.s->SetFormat(uyvy), 0);
    std::vector<uint8_t> frame(360 * 240 * 4);
    unsigned long got = 0;
    ASSERT_EQ(v.s->ReadSample(frame.data(), frame.size(), &got, 0), 0);
    // UYVY takes two bytes a pixel: 172,800 bytes, half of what the buffer can hold.
    EXPECT_EQ(got, 360u * 240 * 2);
    foMediaRecord small(*v.s->OutputFormat());
    // The copy was taken after UYVY had been set, so the colour space is named again.
    small.SetColourSpace('rgb ');
    small.SetWidth(180);
    small.SetHeight(120);
    small.SetBytesPerRow(180 * 4 + 64);  // padded rows
    EXPECT_EQ(v.s->SetFormat(small), 0);
    ASSERT_EQ(v.s->ReadSample(frame.data(), frame.size(), &got, 0), 0);
    // The padding counts: rows of 784 bytes times 120 make 94,080.
    EXPECT_EQ(got, (180u * 4 + 64) * 120);
}

TEST(WMediaReadStreamTest, NoUYVYWithoutItOnOffer) {
    // An odd width: the reader offers no UYVY.
    std::string odd = Files().folder.File("odd.asf");
    // UYVY stores pixels in pairs, which a width of 161 does not divide into. The file itself must
    // still open.
    wmtest::Run("ffmpeg -v error -f lavfi -i testsrc=s=161x120:r=25:d=1 -c:v mjpeg -pix_fmt yuvj420p '" + odd + "'");
    MovieHold m{Open(odd)};
    ASSERT_NE(m.m, nullptr);
    StreamHold v;
    ASSERT_EQ(m.m->CreateReadStream(0, &v.s), 0);
    foMediaRecord uyvy(*v.s->OutputFormat());
    uyvy.SetColourSpace('2vuy');
    EXPECT_EQ(v.s->CanOutputFormat(uyvy, true), -1);
}
