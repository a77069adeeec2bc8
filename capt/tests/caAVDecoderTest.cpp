/*
 * Feeds damaged DV frames to the decoder and the demuxer while the standard error is captured and
 * the trace writes to a temporary folder, then counts the FFmpeg lines in the trace file. The
 * trace is started before the decoder is opened; its path is asked for while it still runs, and
 * the file is read after the shutdown.
 */
#include "caAVDecoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TestFolder.h"
#include "caDVDemux.h"
#include "dv_fixtures.h"
#include "foFFmpegLog.h"
#include "yString.h"
#include "yTime.h"
#include "yTrace.h"

// Every frame of a damaged DV stream makes the decoder complain. Nothing of it may reach the
// standard error (a seeded fuzzing run once wrote gigabytes there), and the trace takes a bounded
// number of lines a second.
TEST(caAVDecoderTest, DamagedFramesSpeakOnlyThroughTheTraceAtABoundedRate) {
    TestFolder folder;
    ASSERT_TRUE(MakeDVFixture(folder.File("t.dv"), DVSystem::kNTSC, 0.2));
    const auto frames = ReadDVFrames(folder.File("t.dv"));
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(chmod(folder.Path().c_str(), 0700), 0);
    yTrace::SetLogFolder(folder.Path().c_str());
    yTrace::Startup();

    testing::internal::CaptureStderr();
    const int64_t start = yTime::MicroNow();
    caAVDecoder decoder;
    ASSERT_EQ(decoder.Open(caAVDecoder::kDV, 1), 0);
    long refused = 0;
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bad = frames[size_t(i) % frames.size()];
        // Leaves the first six 80-byte blocks whole and overwrites every fifth byte after them.
        // Start and values shift with i, so a source frame that comes round again is damaged
        // differently: i = 3 hits bytes 483, 488 and so on.
        for (size_t at = 80 * 6 + size_t(i); at < bad.size(); at += 5) bad[at] = uint8_t(at * 131 + i);
        int w = 0, h = 0;
        // Either answer is fine here; the count only goes into the failure message.
        refused += decoder.Decode(bad.data(), long(bad.size()), w, h) != 0;
    }
    caDVDemux demux;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> bad(frames[0].size(), uint8_t(i * 7));
        caDVFrame f;
        demux.Push(bad.data(), bad.size(), f);
    }
    const double seconds = double(yTime::MicroNow() - start) / 1e6;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", err.substr(0, 400)) << err.size() << " bytes on the standard error";

    yString path;
    yTrace::GetLogPath(path);
    yTrace::Shutdown();
    yTrace::SetLogFolder(nullptr);
    std::ifstream in(path.CString());
    std::stringstream text;
    text << in.rdbuf();
    long lines = 0;
    for (std::string line; std::getline(text, line);) lines += line.find("FFmpeg: ") != std::string::npos;
    EXPECT_GT(lines, 0) << "the decoder's complaints are kept in the trace";
    // The bound grows with the measured time, so a slow machine may log more.
    EXPECT_LE(double(lines), (kfoFFmpegLogLinesPerSecond + 1) * (seconds + 2)) << refused << " refused in " << seconds << " s";
}
