/*
 * Makes small movies at run time, with the ffmpeg program or the project's own writer, and checks
 * what the QuickTime reader reports and decodes from them. Damaged inputs come from good clips cut
 * short or patched at known byte offsets, beside hand-written text, filler bytes and one stored
 * movie. Success is 0 with a movie to release; failure is another code with the pointer left null.
 * Tests reach the reader directly, through the command line tool, or through a plug-in loaded by
 * the media model. Checks that could crash the process or change its limits run in a child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <memory>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "SpecialFiles.h"
#include "QTMovieFile.h"
#include "QTTestMedia.h"
#include "foFFmpegLog.h"
#include "foFiles.h"
#include "jigManager.h"
#include "yString.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// One fixture and what the reader must say of it. The fields up to `frames`, with `args` and
// `alpha`, go to FFmpegFixture; the rest are expectations, and width, height and fps serve as
// both.
struct InfoCase {
    const char* name;
    const char* file;
    // A zero width marks an audio-only file, such as the wav and mp3 cases.
    int width, height;  // 0: no video
    double fps;
    int frames;
    std::vector<std::string> args;
    int32_t videos, audios;
    double seconds;
    int32_t rate, channels;  // audio, 0: none
    int32_t colour;
    // Compared after a rectangle one pixel wide or less is counted as 0, so 0 here stands for
    // either.
    int shown_width;  // display rectangle width, 0: none
    uint8_t alpha;
};

// googletest finds this by argument lookup, so it must stay in the namespace of InfoCase. Without
// it a failing case is printed as raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Also serves the TEST_F tests below. Those have no parameter, so GetParam() must not be called in
// them.
class QTMovieFileTest : public ::testing::TestWithParam<InfoCase> {
protected:
    // googletest builds a new fixture object per test, so equal file names such as clip.mp4 in two
    // tests belong to different objects.
    TestFolder folder_;
};

// Input options have to come before the codec options, because ffmpeg applies what follows an
// input to the output. The tone lasts 2 s; cases that need less cut it with -t.
const std::vector<std::string> kTone44 = {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2"};

}  // namespace

TEST_P(QTMovieFileTest, DescribesTracksOfEachFixture) {
    const InfoCase& c = GetParam();
    std::string path = FFmpegFixture(folder_, c.file, c.width, c.height, c.fps, c.frames, c.args, c.alpha);
    ASSERT_FALSE(path.empty());
    foMovie* raw = nullptr;
    ASSERT_EQ(QTReadMovie::Open(path.c_str(), &raw), 0) << c.name;
    MoviePtr movie(raw);
    yRecord info;
    ASSERT_TRUE(movie->GetInfoRecord(info));
    EXPECT_EQ(info.AsInt32('mvid'), c.videos) << c.name;
    EXPECT_EQ(info.AsInt32('maut'), c.audios) << c.name;
    EXPECT_EQ(info.AsInt32('mvit'), 0) << c.name;
    // The sum has no room for a third kind: a data or subtitle track counted here would break the
    // equality.
    EXPECT_EQ(movie->TrackCount(), c.videos + c.audios);
    EXPECT_EQ(movie->FormatID(), 2u);
    EXPECT_STREQ(movie->FormatName(), "QuickTime");
    for (long i = 0; i < movie->TrackCount(); ++i) {
        foMediaRecord track;
        ASSERT_EQ(movie->TrackFormat(i, track), 0);
        // Both values become double before the division. As integers, a track of 1.5 s would come
        // out as 1.
        double seconds = static_cast<double>(track.Duration()) / static_cast<double>(track.Timescale());
        // The slack is two frames at 25 fps. Encoded audio ends on whole codec frames, so its
        // length seldom matches the request exactly.
        EXPECT_NEAR(seconds, c.seconds, 0.08) << c.name << " track " << i;
        if (track.Type() == kfoVideo) {
            EXPECT_EQ(track.Width(), c.width) << c.name;
            EXPECT_EQ(track.Height(), c.height) << c.name;
            EXPECT_NEAR(track.FPS(), c.fps, 0.01) << c.name;
            EXPECT_EQ(track.ColourSpace(), c.colour) << c.name;
            // The anamorphic case stores 160 pixels with a pixel aspect of 2, so its rectangle
            // must be 320 wide while Width() stays 160.
            EXPECT_EQ(track.DisplayRect().Width() > 1 ? track.DisplayRect().Width() : 0, c.shown_width)
                << c.name;
        } else {
            EXPECT_EQ(track.Type(), kfoAudio);
            EXPECT_EQ(track.SampleRate(), c.rate) << c.name;
            EXPECT_EQ(track.Channels(), c.channels) << c.name;
        }
    }
    yString ext;
    // Extensions are listed by index until the call returns false: "mov" is the one entry,
    // whatever the opened file was called.
    EXPECT_TRUE(movie->ExtensionAt(0, ext));
    EXPECT_STREQ(ext.CString(), "mov");
    EXPECT_FALSE(movie->ExtensionAt(1, ext));
}

// The order of values follows InfoCase. Expected seconds of the video cases are frames divided by
// fps: 45 / 30 = 1.5 for mov, 10 / 25 = 0.4 for alpha. The last argument turns `name` into part of
// the test's name, so names must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, QTMovieFileTest,
    ::testing::Values(
        InfoCase{"mov", "a.mov", 160, 120, 30, 45, [] {
                     auto a = kTone44;
                     // The tone is made at 44100 Hz and mono, so the 48000 and 2 expected below
                     // show that the encoded stream is described, not its source.
                     a.insert(a.end(), {"-t", "1.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar",
                                        "48000", "-ac", "2"});
                     return a;
                 }(),
                 1, 1, 1.5, 48000, 2, 'rgb ', 0, 255},
        InfoCase{"mp4_25", "a.mp4", 160, 120, 25, 50, [] {
                     auto a = kTone44;
                     // With no -ar the tone keeps its 44100 Hz, which is the rate expected below.
                     a.insert(a.end(), {"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1"});
                     return a;
                 }(),
                 1, 1, 2.0, 44100, 1, 'rgb ', 0, 255},
        InfoCase{"ts", "a.ts", 160, 120, 25, 25, [] {
                     auto a = kTone44;
                     // With no -ac the tone stays mono, hence 1 channel below.
                     a.insert(a.end(), {"-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-ar", "48000"});
                     return a;
                 }(),
                 1, 1, 1.0, 48000, 1, 'rgb ', 0, 255},
        InfoCase{"wav", "a.wav", 0, 0, 0, 0, [] {
                     auto a = kTone44;
                     // No -t here: the length is the tone's own 2 s.
                     a.insert(a.end(), {"-ac", "2", "-c:a", "pcm_s16le"});
                     return a;
                 }(),
                 0, 1, 2.0, 44100, 2, 0, 0, 255},
        InfoCase{"mp3", "a.mp3", 0, 0, 0, 0, [] {
                     auto a = kTone44;
                     a.insert(a.end(), {"-c:a", "libmp3lame", "-ac", "1"});
                     return a;
                 }(),
                 0, 1, 2.0, 44100, 1, 0, 0, 255},
        InfoCase{"alpha", "alpha.mov", 160, 120, 25, 10, {"-c:v", "png", "-pix_fmt", "rgba"}, 1, 0, 0.4, 0, 0, 'rgba',
                 0, 128},
        InfoCase{"anamorphic", "wide.mp4", 160, 120, 25, 10,
                 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-vf", "setsar=2"}, 1, 0, 0.4, 0, 0, 'rgb ', 320, 255}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST_F(QTMovieFileTest, RotatedAndAlphaPicturesAreReadUpright) {
    // Rotation is display metadata: set on a stream copy.
    std::string plain = FFmpegFixture(folder_, "plain.mp4", 160, 120, 25, 4, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    // An empty path means the clip could not be made; going on would blame the reader for it.
    ASSERT_FALSE(plain.empty());
    std::string rotated = folder_.File("rotated.mp4");
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0",
                          "rotate=90", rotated}),
              0);
    std::string alpha = FFmpegFixture(folder_, "a.mov", 160, 120, 25, 4, {"-c:v", "png", "-pix_fmt", "rgba"}, 128);
    ASSERT_FALSE(alpha.empty());
    std::vector<uint8_t> buffer;
    unsigned long size = 0;
    {
        ReadTrack read = OpenForReading(rotated);
        ASSERT_TRUE(read.stream);
        foStream* stream = read.stream.get();
        foMediaRecord* format = stream->OutputFormat();
        // The coded picture is still 160 x 120. A quarter turn swaps the sides, and the output
        // format must already show that before a frame is read.
        ASSERT_EQ(format->Width(), 120);
        ASSERT_EQ(format->Height(), 160);
        EXPECT_EQ(stream->TrackFormat()->Width(), 120);
        // Rows are BytesPerRow() apart, which may exceed 120 * 4, so the buffer is sized and
        // indexed by that value.
        buffer.resize(static_cast<size_t>(format->BytesPerRow()) * 160);
        // Frame 1 has only its top-left block white; it must sit where ffmpeg shows it upright.
        stream->SeekToTime(stream->Timescale() / 25);
        ASSERT_EQ(stream->ReadSample(buffer.data(), buffer.size(), &size, 0), 0);
        std::string upright;
        // ffmpeg turns the same frame by itself and gives the reference picture. The comma in the
        // filter is escaped because a bare one would start the next filter; the final "-" sends
        // raw pixels to standard output, collected in `upright`.
        ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", rotated, "-vf", "select=eq(n\\,1)", "-frames:v",
                              "1", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                             &upright),
                  0);
        // 76800 bytes: ffmpeg's raw rows have no padding, so the index into `upright` below uses
        // 120 and not BytesPerRow().
        ASSERT_EQ(upright.size(), 120u * 160 * 4);
        int white = 0;
        // Starts 10 pixels in and steps by 20, giving 6 x 8 points that keep clear of block edges,
        // where compression blurs the picture.
        for (int y = 10; y < 160; y += 20)
            for (int x = 10; x < 120; x += 20) {
                int ours = buffer[static_cast<size_t>(y) * format->BytesPerRow() + x * 4 + 1];
                // char may be signed; without the cast a white 255 would be read as -1. Byte 1 of
                // a BGRA pixel is green.
                int theirs = static_cast<uint8_t>(upright[(static_cast<size_t>(y) * 120 + x) * 4 + 1]);
                EXPECT_NEAR(ours, theirs, 40) << x << "," << y;
                white += ours > 128;
            }
        // Two wholly black pictures would pass the comparison above, so at least one white point
        // is required.
        EXPECT_GT(white, 0);
    }
    {
        ReadTrack read = OpenForReading(alpha);
        ASSERT_TRUE(read.stream);
        foStream* stream = read.stream.get();
        EXPECT_EQ(stream->OutputFormat()->ColourSpace(), 'rgba');
        stream->SeekToTime(stream->Timescale() / 25);
        ASSERT_EQ(FrameNumber(stream, buffer), 1);
        // Straight alpha: the white block stays white at half alpha.
        EXPECT_EQ(buffer[0], 255);
        // With colour multiplied by alpha, byte 0 would be about 128 as well. 255 beside 128 shows
        // that it is not.
        EXPECT_EQ(buffer[3], 128);
    }
}

// Truncated and hostile files: an error code, never a crash or a hang.
TEST_F(QTMovieFileTest, TruncatedAndHostileFilesGiveErrors) {
    // faststart puts the 'moov' index before the 'mdat' data. A cut inside 'mdat' therefore leaves
    // the index whole, and a cut at half of its offset falls in the header.
    std::string clip = FFmpegFixture(folder_, "clip.mp4", 160, 120, 25, 25,
                                     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    ASSERT_FALSE(clip.empty());
    const std::string bytes = folder_.ReadFile("clip.mp4");
    // Returns a copy of the clip with some bytes overwritten; `offset` counts from the first
    // letter of the tag, not from the start of its box.
    auto patched = [&](const char* tag, size_t offset, std::initializer_list<uint8_t> values) {
        std::string copy = bytes;
        // The search starts at 'moov' because the file type box at the front can also list "avc1"
        // as a brand, and a patch there would miss the sample entry.
        size_t at = copy.find(tag, copy.find("moov"));
        EXPECT_NE(at, std::string::npos) << tag;
        size_t i = 0;
        for (uint8_t v : values) copy[at + offset + i++] = static_cast<char>(v);
        return copy;
    };
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    struct Hostile {
        const char* name;
        std::string content;
    };
    // Both playlists name the good clip, so a reader that followed them would succeed. Their
    // refusal cannot come from a missing target.
    const Hostile files[] = {
        {"empty.mp4", ""},
        {"header_only.mp4", bytes.substr(0, 32)},
        {"mid_header.mp4", bytes.substr(0, mdat / 2)},
        // The avc1 entry's width and height: 65535 x 65535.
        {"huge.mp4", patched("avc1", 28, {0xFF, 0xFF, 0xFF, 0xFF})},
        // The media header's time scale: 0.
        {"zero_timebase.mp4", patched("mdhd", 16, {0, 0, 0, 0})},
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip + "\n#EXT-X-ENDLIST\n"},
        {"list.ffconcat", "ffconcat version 1.0\nfile '" + clip + "'\n"},
        {"noise.mov", std::string(4096, '\x5a')},
    };
    for (const Hostile& h : files) {
        folder_.WriteFile(h.name, h.content);
        foMovie* movie = nullptr;
        long result = QTReadMovie::Open(folder_.File(h.name).c_str(), &movie);
        EXPECT_NE(result, 0) << h.name;
        EXPECT_EQ(movie, nullptr) << h.name;
        // Reached with a movie when the expectations above have failed; it keeps that failure from
        // leaking one too.
        if (movie) movie->Release();
    }
    // Cut in the middle of the data: it opens, and reading ends with an error or the end.
    folder_.WriteFile("mid_data.mp4", bytes.substr(0, mdat + (bytes.size() - mdat) / 2));
    ReadTrack read = OpenForReading(folder_.File("mid_data.mp4"));
    ASSERT_TRUE(read.stream);
    foStream* stream = read.stream.get();
    std::vector<uint8_t> buffer;
    // The cap of 100 ends the loop if the reader never reports an end. The whole clip has 25
    // frames, so a correct run stays below it.
    int good = 0;
    while (FrameNumber(stream, buffer) >= 0 && good < 100) ++good;
    EXPECT_GT(good, 0);
    EXPECT_LT(good, 25);
    // Ten seconds is far past this one-second clip. The result of the read is left open; what
    // counts is that seeking and reading there return.
    stream->SeekToTime(stream->Timescale() * 10);
    unsigned long size = 0;
    stream->ReadSample(buffer.data(), buffer.size(), &size, 0);

    // What is not a regular file is not opened, and nothing waits on it.
    ASSERT_EQ(mkfifo(folder_.File("fifo.mov").c_str(), 0600), 0);
    const std::string others[] = {folder_.File("fifo.mov"), folder_.Path(), "http://127.0.0.1:9/clip.mov",
                                  "file://" + clip, "", folder_.File("missing.mov")};
    for (const std::string& path : others) {
        foMovie* m = nullptr;
        EXPECT_EQ(QTReadMovie::Open(path.c_str(), &m), -1) << path;
        EXPECT_EQ(m, nullptr);
    }
}

// qtmovie_tool tells why a movie is refused or gives no frame, in words beside the code.
TEST_F(QTMovieFileTest, ToolTellsWhyAMovieIsRefused) {
    std::string clip = FFmpegFixture(folder_, "clip.mp4", 160, 120, 25, 25,
                                     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    ASSERT_FALSE(clip.empty());
    const std::string bytes = folder_.ReadFile("clip.mp4");
    std::string zero_scale = bytes;
    // As in the test above, tags are looked up from 'moov' on. The time scale sits 16 bytes after
    // the tag's start: 4 for the tag, 4 for version and flags, 4 for each of two times.
    const size_t mdhd = zero_scale.find("mdhd", zero_scale.find("moov"));
    ASSERT_NE(mdhd, std::string::npos);
    // The length is given outright, since a literal of NUL characters would be taken as an empty
    // string.
    zero_scale.replace(mdhd + 16, 4, std::string(4, '\0'));
    folder_.WriteFile("zero_timebase.mp4", zero_scale);
    std::string huge_table = bytes;
    const size_t stsz = huge_table.find("stsz", huge_table.find("moov"));
    ASSERT_NE(stsz, std::string::npos);
    // Offset 12 skips the tag, version and flags, and the common sample size, and lands on the
    // count.
    huge_table.replace(stsz + 12, 4, std::string(4, '\xff'));  // 4G sample sizes
    folder_.WriteFile("huge_table.mp4", huge_table);
    folder_.WriteFile("zeros.mov", std::string(1 << 16, '\0'));
    ASSERT_EQ(mkfifo(folder_.File("fifo.mov").c_str(), 0600), 0);
    const std::string trun = std::string(QT_TEST_DATA) + "/movie-trun-86M-samples.mov";
    struct Case {
        std::string path;
        // Part of the expected output. Some entries stop before the code, leaving its value open.
        const char* told;
    };
    const Case cases[] = {
        {folder_.File("missing.mov"), "No such file or directory (-1)"},
        {folder_.File("fifo.mov"), "it is no regular file (-1)"},
        {folder_.Path(), "it is a folder (-1)"},
        {folder_.File("zeros.mov"), "it is damaged or no movie this plug-in reads ("},
        {folder_.File("zero_timebase.mp4"), "time scale"},
        {folder_.File("huge_table.mp4"), "it is damaged or no movie this plug-in reads (Invalid data"},
        {trun, "its tables need more memory than a movie may take (-1)"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The shell is there for 2>&1, which puts error output into the captured text. The quotes
        // keep the path one word.
        EXPECT_EQ(RunProgram({"sh", "-c", std::string(QT_TOOL_PATH) + " info '" + c.path + "' 2>&1"}, &out), 1) << out;
        EXPECT_NE(out.find("cannot open " + c.path + ": "), std::string::npos) << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << c.path << "\n" << out;
    }
    // A movie cut before its first frame's data: no frame, and why.
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // `mdat` is the position of the tag, so 8 more bytes keep the tag and four bytes of data. The
    // index in front is complete, so the movie opens and the failure comes when a frame is asked
    // for.
    folder_.WriteFile("no_data.mp4", bytes.substr(0, mdat + 8));
    std::string out;
    EXPECT_EQ(RunProgram({"sh", "-c", std::string(QT_TOOL_PATH) + " frame " + folder_.File("no_data.mp4") + " 1 " +
                                          folder_.File("f.png") + " 2>&1"},
                         &out),
              1);
    EXPECT_NE(out.find("no frame at 1.000 s: the track ends with no frame that can be decoded (-12)"), std::string::npos)
        << out;
}

TEST_F(QTMovieFileTest, RecordingCutInsideAFragmentReadsItsWholeFragments) {
    std::string path = folder_.File("whole.mov");
    // 75 frames at 25 fps make 3 s, enough for several fragments.
    ASSERT_EQ(RecordWithWriter(path, 160, 120, 25, 75, 3.0), 0);
    std::string bytes = folder_.ReadFile("whole.mov");
    // Cut inside the second fragment's 'moof', as a recorder killed while writing it leaves it.
    size_t first = bytes.find("moof");
    // Starts past the first tag, or the search would find the same one again.
    size_t second = bytes.find("moof", first + 4);
    ASSERT_NE(second, std::string::npos);
    // Keeps the first fragment whole, and of the second 'moof' its tag and the next 56 bytes.
    folder_.WriteFile("cut.mov", bytes.substr(0, second + 60));
    ReadTrack read = OpenForReading(folder_.File("cut.mov"));
    ASSERT_TRUE(read.stream);
    std::vector<uint8_t> buffer;
    int n = 0;
    // Numbers must run 0, 1, 2 without a gap until a negative value ends the loop, so a lost or
    // repeated frame fails at once.
    for (int got; (got = FrameNumber(read.stream.get(), buffer)) >= 0; ++n) ASSERT_EQ(got, n);
    EXPECT_EQ(n, 25);  // the first fragment: one second
    // Opened anew for the sound: the track kind is chosen on opening, and video is what the call
    // gives without it.
    ReadTrack audio = OpenForReading(folder_.File("cut.mov"), kfoAudio);
    EXPECT_TRUE(audio.stream);
}

TEST_F(QTMovieFileTest, VideoWithoutDecoderGivesTheCodecError) {
    // A stream of a codec this FFmpeg cannot decode: the container is read, the codec id patched.
    std::string clip = FFmpegFixture(folder_, "clip.mov", 160, 120, 25, 5, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(clip.empty());
    std::string bytes = folder_.ReadFile("clip.mov");
    size_t at = bytes.find("avc1");
    ASSERT_NE(at, std::string::npos);
    // Four bytes replace four, so box sizes and data offsets in the file stay valid and the codec
    // tag is the one thing that changed.
    bytes.replace(at, 4, "zzzz");
    folder_.WriteFile("unknown.mov", bytes);
    foMovie* movie = nullptr;
    // A code of its own, apart from the -1 for paths that cannot be opened, lets a caller tell a
    // missing decoder from a bad file.
    EXPECT_EQ(QTReadMovie::Open(folder_.File("unknown.mov").c_str(), &movie), kQTNoVideoCodec);
    EXPECT_EQ(movie, nullptr);
}

TEST_F(QTMovieFileTest, FoundByTheMediaModelInAPluginFolder) {
    PluginFolder plugins;
    plugins.Copy("movie_ffmpeg.so");
    std::string clip = folder_.File("clip.mov");
    ASSERT_EQ(RecordWithWriter(clip, 160, 120, 25, 10, 0.4), 0);
    auto manager = std::make_unique<jigManager>();
    ASSERT_EQ(manager->LoadFromPath(plugins.Path().c_str()), 0);
    // The formats become known to foFiles here, after the manager has loaded the folder; the
    // lookups below depend on that order.
    foFiles::LoadAddons(*manager);
    uint32_t id = 0;
    EXPECT_EQ(foFiles::GetFormatID("QuickTime", &id), 0);
    // The same number that FormatID() gives for a movie opened directly.
    EXPECT_EQ(id, 2u);
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::LoadFile(clip.c_str(), &movie), 0);
    EXPECT_EQ(movie->TrackCount(), 2);
    // The movie's code lives in the plug-in, so it must be released before the library goes away.
    movie->Release();
    EXPECT_EQ(foFiles::LoadFile(folder_.Path().c_str(), &movie), -1);
    foXIMovieFile* format = nullptr;
    ASSERT_EQ(foFiles::GetMovieFileInterface("QuickTime", &format), 0);
    EXPECT_EQ(format->CreateWriteMovie(&movie), 0);
    // The interface is asked for by name and comes back untyped, so the cast must match the name.
    // It holds a reference of its own, released apart from the movie's.
    void* gui = nullptr;
    ASSERT_EQ(movie->QueryInterface("foXIExportGUI", &gui), 0);
    static_cast<foXIExportGUI*>(gui)->Release();
    movie->Release();
    format->Release();
    // Done while the manager still exists, so foFiles is not left with its add-ons when the
    // manager is destroyed at the end of the test.
    foFiles::LoadAddons(nullptr);
}

// The plug-in routes FFmpeg's log into its own code: unloading it must not leave FFmpeg calling
// there. The host routes first, as the program does, so the plug-in's route is the last one set.
TEST_F(QTMovieFileTest, FFmpegLogsSafelyAfterThePluginIsUnloaded) {
    foRouteFFmpegLog();
    std::string clip = folder_.File("clip.mov");
    ASSERT_EQ(RecordWithWriter(clip, 160, 120, 25, 10, 0.4), 0);
    {
        // The inner scope sets the order: at its end the manager is destroyed first, then the
        // folder it loaded from, and the log call comes after both.
        PluginFolder plugins;
        plugins.Copy("movie_ffmpeg.so");
        auto manager = std::make_unique<jigManager>();
        ASSERT_EQ(manager->LoadFromPath(plugins.Path().c_str()), 0);
        foFiles::LoadAddons(*manager);
        foMovie* movie = nullptr;
        ASSERT_EQ(foFiles::LoadFile(clip.c_str(), &movie), 0);
        movie->Release();
        foFiles::LoadAddons(nullptr);
    }
    // A jump into unmapped code would kill the child and show as a nonzero result, while the other
    // tests go on.
    EXPECT_EQ(RunInChildWithin(20000, [] {
                  av_log(nullptr, AV_LOG_ERROR, "a line after the plug-in was unloaded\n");
                  return 0;
              }),
              0);
}

TEST_F(QTMovieFileTest, SettingsAreCheckedAndPricedFromTheQualityTable) {
    QTMovieFile* file = new QTMovieFile();
    // Builds one track's settings. A null codec leaves the name unset, which differs from naming a
    // codec that is not supported.
    auto track = [](int32_t type, const char* codec, int32_t quality, bool enabled = true) {
        foMediaRecord media(type);
        media.SetEnabled(enabled);
        if (codec) media.SetCodecName(codec);
        media.SetQuality(quality);
        return new yRecord(media);
    };
    struct Case {
        const char* name;
        std::vector<yRecord*> tracks;
        bool writable;
        long bit_rate;
    };
    // Rates add up over enabled tracks: 4,000,000 + 128,000 for the defaults. A disabled track
    // neither blocks writing nor costs anything, so the WMV3 case with AAC at quality 3 gives
    // 160,000. The two answers are independent: enabled WMV3 is not writable and is still priced
    // at 4,000,000.
    const Case cases[] = {
        {"defaults", {track(kfoVideo, nullptr, 0), track(kfoAudio, nullptr, 0)}, true, 4'000'000 + 128'000},
        {"named best", {track(kfoVideo, "H.264", 4), track(kfoAudio, "AAC", 4)}, true, 16'000'000 + 192'000},
        {"low video only", {track(kfoVideo, "H.264", 1)}, true, 1'500'000},
        {"other codec", {track(kfoVideo, "WMV3", 2)}, false, 4'000'000},
        {"disabled other codec", {track(kfoVideo, "WMV3", 2, false), track(kfoAudio, "AAC", 3)}, true, 160'000},
        {"other type", {track('text', nullptr, 0)}, false, 0},
    };
    for (const Case& c : cases) {
        yRecord settings;
        for (yRecord* t : c.tracks) settings.AddChild(t);
        EXPECT_EQ(file->CanWriteSettings(settings), c.writable) << c.name;
        // Starts at -1 so that the expected 0 of "other type" must have been written by the call.
        long rate = -1;
        EXPECT_EQ(file->SettingsBitRate(settings, &rate), 0);
        EXPECT_EQ(rate, c.bit_rate) << c.name;
        EXPECT_EQ(file->SettingsBitRate(settings, nullptr), -22);
    }
    yRecord output;
    // The accessor works on `output` through a pointer, so the record has to outlive it.
    foOutputAccessor access(&output);
    access.SetOutputType(1);
    access.SetURL("/v/x.mov");
    yString text;
    EXPECT_EQ(file->DestinationText(access, text, nullptr), 0);
    EXPECT_STREQ(text.CString(), "/v/x.mov");
    // The URL is still set, so the -1 comes from the output type alone.
    access.SetOutputType(2);
    EXPECT_EQ(file->DestinationText(access, text, nullptr), -1);
    file->Release();
}

namespace {
// A field of /proc/self/status in bytes ("VmPeak", "VmSize"); 0 when absent.
int64_t status_bytes(const char* field) {
    // Lines look like "VmPeak:    1234 kB". The colon keeps a longer field name from matching,
    // stoll skips the blanks and stops at the unit, and 1234 becomes 1,263,616 bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(std::string(field) + ":", 0) == 0) return std::stoll(line.substr(std::strlen(field) + 1)) * 1024;
    return 0;
}
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers with these macros, Clang through __has_feature, which other compilers
// may not be able to parse; hence the separate branches.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
}  // namespace

// A 196-byte movie whose fragment run declares 86 million samples: refused at once, without
// FFmpeg sizing an index from the count. Before, opening it reserved about 2.8 GB first. The child
// runs under an address-space limit high enough to show such a reservation in its peak (a
// sanitizer's own reservations rule the limit out there), and FFmpeg refuses any one block above
// the bound.
TEST_F(QTMovieFileTest, AFragmentDeclaringMillionsOfSamplesIsRefusedWithoutReservingMemory) {
    const std::string path = std::string(QT_TEST_DATA) + "/movie-trun-86M-samples.mov";
    // The child's bound only ends a hang; what it reserved is the test, not how long it took.
    const int r = RunInChildWithin(20000, [&] {
        // Taken before anything is opened, so the limit and the peak below measure growth and not
        // what the child inherited from the test process.
        const int64_t base = status_bytes("VmSize");
        if (!kSanitized) {
            // 5 << 29 is 2,684,354,560 bytes. The hard limit is lowered too, and an ordinary
            // process cannot raise that again, which is one reason to do this in a child.
            rlimit limit{rlim_t(base + (int64_t(5) << 29)), rlim_t(base + (int64_t(5) << 29))};   // + 2.5 GB
            if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        }
        foMovie* movie = nullptr;
        if (QTReadMovie::Open(path.c_str(), &movie) != -1 || movie) return 1;
        // VmPeak keeps the highest size reached, so a block already freed by the time Open returns
        // is still seen. VmSize would miss it.
        if (!kSanitized && status_bytes("VmPeak") - base > (int64_t(512) << 20)) return 2;
        // One byte over the bound must give null. A block that is granted is freed and reported as
        // 3.
        void* big = av_malloc(kQTMaxAllocation + 1);
        if (big) {
            av_free(big);
            return 3;
        }
        return 0;
    });
    // The child can pass back just a number: 1 is a wrong result from Open, 10 a limit that could
    // not be set, and 2 and 3 are put into words here.
    EXPECT_EQ(r, 0) << (r == 2 ? "reserved more than 512 MB" : r == 3 ? "no allocation bound" : "");
}
