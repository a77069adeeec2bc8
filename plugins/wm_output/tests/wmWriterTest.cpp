/*
 * Runs the writer from input samples to finished files: numbered video frames and a tone go in,
 * and what comes out is walked as ASF objects, probed and decoded again. A test sets the profile,
 * begins writing, sends samples, ends writing and closes its sinks; since a writer can begin only
 * once, tests that loop rebuild everything for each pass. To make an encoder fail on demand, the
 * program's own avcodec_send_frame stands before FFmpeg's, steered by two atomics that all tests
 * share. The ASF walker is also tested alone, on bytes built by hand.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "TestFolder.h"
#include "WMTestKit.h"
#include "wmAsf.h"
#include "wmRuntime.h"
#include "wmrt.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// The encoder of one codec fails from its n-th frame on (AVERROR(EINVAL), as an encoder refusing
// its input does): the runtime's calls come here, the rest goes on to FFmpeg.
std::atomic<int> g_failing_codec{AV_CODEC_ID_NONE};
// Counts the frames still let through to the chosen codec; it goes down only while g_failing_codec
// matches.
std::atomic<int> g_frames_before_failure{0};

extern "C" __attribute__((visibility("default"))) int avcodec_send_frame(AVCodecContext* ctx, const AVFrame* frame) {
    using Send = int (*)(AVCodecContext*, const AVFrame*);
    // Looks up FFmpeg's own function behind this one, once, so that the call below doesn't come
    // back here.
    static Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "avcodec_send_frame"));
    // A null frame, which tells the encoder to drain, passes on and isn't counted. fetch_sub gives
    // the value before the subtraction: starting from 5, five frames see 5 down to 1 and pass, the
    // sixth sees 0 and fails, and so do those after it.
    if (frame && ctx && ctx->codec_id == g_failing_codec.load() && g_frames_before_failure.fetch_sub(1) <= 0)
        return AVERROR(EINVAL);
    return real(ctx, frame);
}

namespace {

class wmWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WMCreateProfileManager(&manager_.p), WM_S_OK);
        ASSERT_EQ(manager_->CreateEmptyProfile(WMT_VER_9_0, &profile_.p), WM_S_OK);
        ASSERT_EQ(WMCreateWriter(nullptr, &writer_.p), WM_S_OK);
    }
    // Releases the three objects and clears the pointers before SetUp, which writes straight into
    // them; an object still held there would be lost without its Release.
    void Fresh() {
        for (IWMUnknown** p : {reinterpret_cast<IWMUnknown**>(&writer_.p), reinterpret_cast<IWMUnknown**>(&profile_.p),
                               reinterpret_cast<IWMUnknown**>(&manager_.p)}) {
            if (*p) (*p)->Release();
            *p = nullptr;
        }
        SetUp();
    }
    void Profile(bool audio = true) {
        // The video stream is added first, which fits the input numbers used for writing: 0 for
        // frames and 1 for the tone.
        wmtest::AddProfileStream(manager_.p, profile_.p, true, 300000);
        if (audio) wmtest::AddProfileStream(manager_.p, profile_.p, false, 96024);
        ASSERT_EQ(writer_->SetProfile(profile_.p), WM_S_OK);
    }
    // Uses EXPECT because the ASSERT macros return without a value, which a function with a result
    // can't do. The caller's hold keeps the sink for the Close after EndWriting.
    wmHold<IWMWriterFileSink> Sink(const std::string& path, bool index = true) {
        wmHold<IWMWriterFileSink> sink;
        EXPECT_EQ(WMCreateWriterFileSink(&sink.p), WM_S_OK);
        EXPECT_EQ(sink->Open(path.c_str()), WM_S_OK);
        sink->SetAutoIndexing(index);
        return sink;
    }
    // One bottom-up frame (the RGB32 input's row order) with its number; frame period 1/30 s.
    wm_result WriteFrame(int n, uint32_t flags = 0) {
        wmtest::Frame(top_, n);
        INSSBuffer* buffer = nullptr;
        wm_result r = writer_->AllocateSample(uint32_t(top_.size()), &buffer);
        // Passes WM_S_FALSE on when no buffer is free, which Retry takes as a reason to try again.
        if (r != WM_S_OK) return r;
        uint8_t* data = nullptr;
        buffer->GetBuffer(&data);
        size_t row = 360 * 4;
        // Turns the rows over: row 0 of the picture goes to offset 239 * 1440 = 344160, the last
        // row of the buffer.
        for (int y = 0; y < 240; ++y) std::memcpy(data + (239 - y) * row, top_.data() + y * row, row);
        buffer->SetLength(uint32_t(top_.size()));
        // Times are in units of 100 ns, so frame 3 starts at 1000000, a tenth of a second. The
        // product is taken in 64 bits because it would overflow 32 from frame 215 on.
        r = writer_->WriteSample(0, int64_t(n) * 10000000 / 30, flags, buffer);
        buffer->Release();
        return r;
    }
    // Both arguments count sample frames of 4 bytes, two channels of 16 bits. Position 1470
    // becomes 333333, the very time of video frame 1.
    wm_result WriteTone(int64_t at, int count) {
        wmtest::Tone(tone_, 44100, at, count);
        INSSBuffer* buffer = nullptr;
        wm_result r = writer_->AllocateSample(uint32_t(count * 4), &buffer);
        if (r != WM_S_OK) return r;
        uint8_t* data = nullptr;
        buffer->GetBuffer(&data);
        std::memcpy(data, tone_.data(), size_t(count) * 4);
        buffer->SetLength(uint32_t(count * 4));
        r = writer_->WriteSample(1, at * 10000000 / 44100, 0, buffer);
        buffer->Release();
        return r;
    }
    // Frames first..last and the tone beside them; the writer never falls a second behind here.
    void Write(int first, int last, bool audio = true) {
        for (int n = first; n <= last; ++n) {
            // The first frame of each call is marked as a clean point, so a new call to Write is
            // also a place where a new sink can start.
            ASSERT_EQ(Retry([&] { return WriteFrame(n, n == first ? WM_SF_CLEANPOINT : 0); }), WM_S_OK);
            if (audio) {
                // 44100 / 30 = 1470 sample frames of tone last just as long as one video frame.
                ASSERT_EQ(Retry([&] { return WriteTone(int64_t(n) * 1470, 1470); }), WM_S_OK);
            }
        }
    }
    // A sample dropped because the writer is a second behind is written again a little later.
    template <class Write>
    static wm_result Retry(Write write) {
        wm_result r = WM_S_FALSE;
        // Gives up after 2000 tries 5 ms apart, about 10 s, and then returns WM_S_FALSE; success
        // or an error ends the loop at once.
        for (int attempt = 0; attempt < 2000 && r == WM_S_FALSE; ++attempt) {
            r = write();
            if (r == WM_S_FALSE) usleep(5000);
        }
        return r;
    }

    TestFolder folder_;
    wmHold<IWMProfileManager> manager_;
    wmHold<IWMProfile> profile_;
    wmHold<IWMWriter> writer_;
    std::vector<uint8_t> top_;
    std::vector<int16_t> tone_;
};

}  // namespace

TEST_F(wmWriterTest, WritesAnIndexExactlyWhenAsked) {
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "indexed" : "not indexed");
        Fresh();
        Profile();
        std::string path = folder_.File(index ? "indexed.wmv" : "plain.wmv");
        auto sink = Sink(path, index);
        ASSERT_EQ(writer_->AddSink(sink.p), WM_S_OK);
        ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
        Write(0, 44);
        ASSERT_EQ(writer_->EndWriting(), WM_S_OK);
        ASSERT_EQ(sink->Close(), WM_S_OK);
        auto top = wmtest::AsfTopObjects(path);
        EXPECT_FALSE(top.empty());
        // Compares both ways: the index must be there when asked for and missing when not.
        EXPECT_EQ(wmAsfFind(top, kAsfSimpleIndexObject) != nullptr, index);
        auto probe = wmtest::Probe(path);
        EXPECT_EQ(probe["streams_stream_0_codec_name"], "wmv2");
        EXPECT_EQ(probe["streams_stream_1_codec_name"], "wmav2");
        // At this log level ffmpeg prints errors only, so empty output means the whole file
        // decoded without one.
        EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
        EXPECT_EQ(wmtest::DecodeFrames(path).size(), 45u);
    }
}

TEST_F(wmWriterTest, RefusesToBeginTwiceOrAfterTheEnd) {
    Profile(false);
    ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
    EXPECT_EQ(writer_->BeginWriting(), WM_E_INVALID_REQUEST);
    ASSERT_EQ(writer_->EndWriting(), WM_S_OK);
    // Ending is final: a writer that has ended takes neither a new begin, nor a second end, nor
    // samples.
    EXPECT_EQ(writer_->BeginWriting(), WM_E_INVALID_REQUEST);
    EXPECT_EQ(writer_->EndWriting(), WM_E_INVALID_REQUEST);
    EXPECT_EQ(WriteFrame(0), WM_E_INVALID_REQUEST);
}

TEST_F(wmWriterTest, PoolRunsDryAfterASecondOfBuffersAndRefills) {
    Profile(false);
    ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
    std::vector<INSSBuffer*> held;
    INSSBuffer* b = nullptr;
    while (writer_->AllocateSample(360 * 240 * 4, &b) == WM_S_OK) {
        uint8_t* data = nullptr;
        b->GetBuffer(&data);
        EXPECT_EQ(data[3], 0) << "buffers start zero-filled";
        held.push_back(b);
        // Stops the test if the pool never runs dry, which would otherwise loop without end.
        ASSERT_LT(held.size(), 100u);
    }
    // A dry pool is no error: it answers WM_S_FALSE and sets the pointer to null.
    EXPECT_EQ(writer_->AllocateSample(360 * 240 * 4, &b), WM_S_FALSE);
    EXPECT_EQ(b, nullptr);
    EXPECT_GE(held.size(), 30u);  // a second at 30 frames per second
    // One byte over the frame size is refused as a bad argument even while the pool is dry, so the
    // size is judged before the supply.
    EXPECT_EQ(writer_->AllocateSample(360 * 240 * 4 + 1, &b), WM_E_INVALIDARG);
    for (INSSBuffer* h : held) h->Release();
    ASSERT_EQ(writer_->AllocateSample(360 * 240 * 4, &b), WM_S_OK);
    b->Release();
    EXPECT_EQ(writer_->EndWriting(), WM_S_OK);
}

TEST_F(wmWriterTest, SinkAddedWhileWritingStartsAtTheNextCleanPoint) {
    Profile();
    std::string first = folder_.File("first.wmv"), second = folder_.File("second.wmv");
    auto a = Sink(first), b = Sink(second);
    ASSERT_EQ(writer_->AddSink(a.p), WM_S_OK);
    ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
    Write(0, 19);
    // Frames 0 to 19 are written before this sink joins, so its file must hold just 20 to 49,
    // which makes 30.
    ASSERT_EQ(writer_->AddSink(b.p), WM_S_OK);
    Write(20, 49);  // frame 20 is the clean point
    ASSERT_EQ(writer_->EndWriting(), WM_S_OK);
    a->Close();
    b->Close();
    auto frames = wmtest::DecodeFrames(second);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(wmtest::FrameNumber(frames.front()), 20);
    EXPECT_EQ(wmtest::FrameNumber(frames.back()), 49);
    EXPECT_EQ(wmtest::Run("ffmpeg -v error -i '" + second + "' -f null - 2>&1"), "");
    auto probe = wmtest::Probe(second);
    // The late file has its own time base: it starts near 0, not at 20 / 30 = 0.67 s.
    EXPECT_NEAR(std::stod(probe["format_start_time"]), 0.0, 0.05);
    EXPECT_EQ(wmtest::DecodeFrames(first).size(), 50u);
}

TEST_F(wmWriterTest, AsfWalkRefusesDamagedFiles) {
    // header object of 30 bytes with no children, then a data object of 50 bytes
    std::string good(80, '\0');
    // Each object starts with a 16-byte identifier and a 64-bit little-endian size, so the sizes
    // sit at 16 and at 30 + 16 = 46. Setting byte 53, the top byte of the second size, makes it
    // far larger than the file.
    std::memcpy(good.data(), kAsfHeaderObject, 16);
    good[16] = 30;
    std::memcpy(good.data() + 30, kAsfDataObject, 16);
    good[46] = 50;
    struct Case {
        const char* what;
        size_t keep;
        int patch_at;
        uint8_t value;
        bool ok;
    } cases[] = {
        {"whole", 80, -1, 0, true},          {"cut in the data object", 70, -1, 0, false},
        {"object size 0", 80, 46, 0, false}, {"size past the end", 80, 53, 1, false},
        {"not a header first", 80, 0, 0, false}, {"empty", 0, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good.substr(0, c.keep);
        if (c.patch_at >= 0) bytes[size_t(c.patch_at)] = char(c.value);
        auto read = [&](uint64_t offset, void* out, size_t length) {
            // Fails a read beyond the end, as a cut file would, instead of copying from outside
            // the string.
            if (offset + length > bytes.size()) return false;
            std::memcpy(out, bytes.data() + offset, length);
            return true;
        };
        std::vector<wmAsfObject> top, children;
        EXPECT_EQ(wmAsfWalk(read, bytes.size(), top, &children), c.ok);
        if (c.ok) {
            ASSERT_EQ(top.size(), 2u);
            EXPECT_EQ(top[1].offset, 30u);
            EXPECT_TRUE(children.empty());
        }
    }
}

// An encoder that refuses a frame fails the writer: the next writes answer the failure and so does
// EndWriting, for the video and the audio encoder alike.
TEST_F(wmWriterTest, EncoderFailureFailsTheWriter) {
    for (AVCodecID codec : {AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2}) {
        SCOPED_TRACE(codec == AV_CODEC_ID_WMV2 ? "video" : "audio");
        Fresh();
        Profile();
        ASSERT_EQ(writer_->BeginWriting(), WM_S_OK);
        // The count is set before the codec, because naming the codec is what arms the failure.
        g_frames_before_failure = 5;
        g_failing_codec = codec;
        wm_result failed = WM_S_OK;
        // Encoding may lag behind the writes, so the failure can surface some frames after the
        // refused one; 300 frames bound the wait for it.
        for (int n = 0; n < 300 && !WM_FAILED(failed); ++n) {
            failed = Retry([&] { return WriteFrame(n, n == 0 ? WM_SF_CLEANPOINT : 0); });
            if (!WM_FAILED(failed)) failed = Retry([&] { return WriteTone(int64_t(n) * 1470, 1470); });
            if (n >= 10 && !WM_FAILED(failed)) usleep(2000);  // the encoders have had their frames
        }
        EXPECT_EQ(failed, WM_E_FAIL);
        EXPECT_EQ(writer_->EndWriting(), WM_E_FAIL);
        // The switch is shared by the whole program, and left on it would fail the encoders of
        // later tests.
        g_failing_codec = AV_CODEC_ID_NONE;
    }
}
