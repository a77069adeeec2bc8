/*
 * Feeds samples to a WMediaWriteStream and checks what reaches an in-memory writer. The fake hands
 * out zeroed buffers and keeps the time, flags and bytes of the samples it accepts; a test sets
 * allocate_result or write_result to make it drop or fail one. Tests call Make first, may then
 * replace the format through SetFormat, and compare the return codes and the fake's records with
 * values worked out by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WMediaWriteStream.h"

namespace {

// A writer that keeps what it is given.
class FakeWriter final : public IWMWriter {
public:
    class Buffer final : public INSSBuffer {
    public:
        explicit Buffer(uint32_t size) : bytes(size, 0) {}
        long AddRef() override { return ++refs; }
        // Counts without deleting: the buffers vector owns the memory, so a buffer outlives the
        // stream's references to it.
        long Release() override { return --refs; }
        wm_result GetBuffer(uint8_t** out) override {
            *out = bytes.data();
            return WM_S_OK;
        }
        wm_result GetMaxLength(uint32_t* out) override {
            *out = uint32_t(bytes.size());
            return WM_S_OK;
        }
        wm_result GetLength(uint32_t* out) override {
            *out = length;
            return WM_S_OK;
        }
        // The length must stay within the allocated size, because WriteSample copies that many
        // bytes from the start of the vector.
        wm_result SetLength(uint32_t l) override {
            length = l;
            return WM_S_OK;
        }
        std::vector<uint8_t> bytes;
        uint32_t length = 0;
        long refs = 1;
    };
    struct Written {
        int64_t time;
        uint32_t flags;
        std::vector<uint8_t> data;
    };

    // The writer is a plain member of the fixture, so references do not govern its lifetime and
    // the count is a constant.
    long AddRef() override { return 1; }
    long Release() override { return 1; }
    wm_result SetProfile(IWMProfile*) override { return WM_S_OK; }
    wm_result GetInputCount(uint32_t*) override { return WM_S_OK; }
    wm_result GetInputProps(uint32_t, IWMInputMediaProps**) override { return WM_E_FAIL; }
    wm_result SetInputProps(uint32_t, IWMInputMediaProps*) override { return WM_S_OK; }
    wm_result AddAttribute(uint16_t, const char*, WMT_ATTR_DATATYPE, const uint8_t*, uint32_t) override { return 0; }
    wm_result BeginWriting() override { return WM_S_OK; }
    wm_result EndWriting() override { return WM_S_OK; }
    wm_result AllocateSample(uint32_t size, INSSBuffer** out) override {
        // Counted before the result is looked at, so refused requests count too. A count of 0
        // therefore proves that the stream gave up before asking for a buffer.
        ++allocations;
        if (allocate_result != WM_S_OK) {
            *out = nullptr;
            return allocate_result;
        }
        // Held through unique_ptr so that the raw pointer handed out stays valid when the vector
        // grows.
        buffers.push_back(std::make_unique<Buffer>(size));
        *out = buffers.back().get();
        return WM_S_OK;
    }
    wm_result WriteSample(uint32_t, int64_t time, uint32_t flags, INSSBuffer* sample) override {
        // The cast holds only for samples that came from AllocateSample above.
        auto* b = static_cast<Buffer*>(sample);
        // Only WM_S_OK records the sample; WM_S_FALSE (a drop) and errors leave no trace in
        // written.
        if (write_result == WM_S_OK)
            written.push_back({time, flags, std::vector<uint8_t>(b->bytes.begin(), b->bytes.begin() + b->length)});
        return write_result;
    }
    wm_result AddSink(IWMWriterSink*) override { return WM_S_OK; }
    wm_result RemoveSink(IWMWriterSink*) override { return WM_S_OK; }
    wm_result SetLiveSource(bool) override { return WM_S_OK; }
    wm_result GetStatistics(uint16_t, WM_WRITER_STATISTICS*) override { return WM_E_FAIL; }

    wm_result allocate_result = WM_S_OK;
    wm_result write_result = WM_S_OK;
    int allocations = 0;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<Written> written;
};

// At the default timescale of 3000, a time step of 100 is one thirtieth of a second.
foMediaRecord VideoFormat(int32_t width, int32_t height, int32_t colour_space = 'rgb ', int64_t timescale = 3000) {
    foMediaRecord f(kfoVideo);
    f.SetWidth(width);
    f.SetHeight(height);
    f.SetColourSpace(colour_space);
    f.SetTimescale(timescale);
    return f;
}

class WMediaWriteStreamTest : public ::testing::Test {
protected:
    // A stream owned by the test (the last Release frees it).
    WMediaWriteStream* Make(const foMediaRecord& format) {
        // Call this once per test: TearDown releases only the stream held here last.
        stream_ = new WMediaWriteStream(&writer_, nullptr, 0, format);
        return stream_;
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so writer_ still exists while the
        // stream lets go of it, even when an ASSERT ended the test early.
        if (stream_) stream_->Release();
    }
    std::vector<uint32_t> Flags() const {
        std::vector<uint32_t> out;
        for (auto& w : writer_.written) out.push_back(w.flags);
        return out;
    }

    FakeWriter writer_;
    WMediaWriteStream* stream_ = nullptr;
};

}  // namespace

TEST_F(WMediaWriteStreamTest, CleanPointsOnTheFirstSampleAndAfterEachOpen) {
    WMediaWriteStream* s = Make(VideoFormat(8, 2));
    // 8 x 2 pixels of 4 bytes make exactly 64.
    std::vector<uint8_t> frame(64, 7);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(s->write_sample(frame.data(), 64, i * 100), 0);
    s->SetCleanPoint();
    // A sample the runtime drops does not use up the clean point.
    writer_.write_result = WM_S_FALSE;
    EXPECT_EQ(s->write_sample(frame.data(), 64, 300), 0);
    writer_.write_result = WM_S_OK;
    writer_.allocate_result = WM_S_FALSE;
    // Here the drop happens one step earlier, with no buffer handed out. The caller still gets 0,
    // as for a drop at WriteSample.
    EXPECT_EQ(s->write_sample(frame.data(), 64, 400), 0);
    writer_.allocate_result = WM_S_OK;
    ASSERT_EQ(s->write_sample(frame.data(), 64, 500), 0);
    ASSERT_EQ(s->write_sample(frame.data(), 64, 600), 0);
    // The accepted samples are those at 0, 100, 200, 500 and 600. Flag 1 falls on the first and on
    // 500, the first one accepted after SetCleanPoint; 300 and 400 were dropped and do not appear.
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{1, 0, 0, 1, 0}));
    fo_perf_stats stats;
    ASSERT_EQ(s->GetLastStatistics(stats), 0);
    EXPECT_EQ(stats.samples_written, 5);
    EXPECT_EQ(stats.samples_dropped, 2);
}

// The result is time * 10,000,000 / timescale: 100 at 2997 gives 333,667.0003 and is expected as
// 333667. The fractions in these cases are all below a half, so rounding down and rounding to
// nearest agree.
TEST_F(WMediaWriteStreamTest, TimesBecomeHundredNanosecondUnits) {
    struct Case {
        int64_t timescale, time, runtime;
    } cases[] = {{1000000, 1000000, 10000000}, {30, 1, 333333}, {3000, 100, 333333}, {44100, 44100, 10000000},
                 {2997, 100, 333667}};
    WMediaWriteStream* s = Make(VideoFormat(8, 2));
    std::vector<uint8_t> frame(64);
    for (const Case& c : cases) {
        foMediaRecord f = VideoFormat(8, 2, 'rgb ', c.timescale);
        // The new timescale must apply from the next sample on. Converted times also step
        // backwards between cases, from 10000000 to 333333, and the write must still succeed.
        s->SetFormat(f);
        ASSERT_EQ(s->write_sample(frame.data(), 64, c.time), 0);
        EXPECT_EQ(writer_.written.back().time, c.runtime) << c.timescale;
    }
}

TEST_F(WMediaWriteStreamTest, RgbRowsArriveBottomUpOtherSamplesUnchanged) {
    // 2 x 2 'rgb ' with a padded row of 12 bytes: rows swapped, packed to 8 bytes, alpha untouched.
    WMediaWriteStream* s = Make(VideoFormat(2, 2));
    foMediaRecord padded = VideoFormat(2, 2);
    padded.SetBytesPerRow(12);
    s->SetFormat(padded);
    std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 11, 12, 13, 14, 15, 16, 17, 18, 99, 99, 99, 99};
    ASSERT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), 0);
    // The second source row comes first and the 99s are gone. The fourth byte of each pixel is the
    // 0 the fake's buffer started with, not the source's 4, 8, 14 or 18.
    EXPECT_EQ(writer_.written.back().data, (std::vector<uint8_t>{11, 12, 13, 0, 15, 16, 17, 0, 1, 2, 3, 0, 5, 6, 7, 0}));

    s->SetFormat(VideoFormat(4, 2, 'YV12'));
    // A 4 x 2 picture in this layout is 8 luma bytes and two chroma planes of 2 bytes each, 12 in
    // all; neither row order nor packing may change.
    std::vector<uint8_t> yv12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(s->write_sample(yv12.data(), 12, 0), 0);
    EXPECT_EQ(writer_.written.back().data, yv12);
}

// Tells two kinds of failure apart: -22 when the sample or format does not fit, -1 when the writer
// fails or the stream is detached.
TEST_F(WMediaWriteStreamTest, RefusesSamplesThatCannotBeRight) {
    WMediaWriteStream* s = Make(VideoFormat(360, 240));
    std::vector<uint8_t> frame(360 * 240 * 4);
    struct Case {
        const char* what;
        foMediaRecord format;
        int32_t size;
        const void* data;
    } cases[] = {
        {"short frame", VideoFormat(360, 240), 360 * 239 * 4, frame.data()},
        {"timescale 0", VideoFormat(360, 240, 'rgb ', 0), 360 * 240 * 4, frame.data()},
        {"no data", VideoFormat(360, 240), 360 * 240 * 4, nullptr},
        {"no size", VideoFormat(360, 240), 0, frame.data()},
        {"no width", VideoFormat(0, 240), 360 * 240 * 4, frame.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s->SetFormat(c.format);
        EXPECT_EQ(s->write_sample(c.data, c.size, 0), -22);
    }
    foMediaRecord narrow = VideoFormat(360, 240);
    // 1436 bytes a row cannot hold 360 pixels of 4 bytes, which need 1440.
    narrow.SetBytesPerRow(360 * 4 - 4);
    s->SetFormat(narrow);
    EXPECT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), -22);
    // Covers the five cases and the narrow row together: each must be refused before a buffer is
    // requested.
    EXPECT_EQ(writer_.allocations, 0) << "nothing is written";
    writer_.allocate_result = WM_E_INVALIDARG;  // the runtime's buffers are smaller
    // The narrow format is still set, so a valid one has to go back in before the writer's own
    // errors can be reached.
    s->SetFormat(VideoFormat(360, 240));
    EXPECT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), -22);
    writer_.allocate_result = WM_E_FAIL;
    EXPECT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), -1);
    writer_.allocate_result = WM_S_OK;
    // Allocation succeeds again, so this error comes from WriteSample.
    writer_.write_result = WM_E_FAIL;
    EXPECT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), -1);
    s->Detach();
    EXPECT_EQ(s->write_sample(frame.data(), int32_t(frame.size()), 0), -1);
}

TEST_F(WMediaWriteStreamTest, VideoOffersYV12And2vuyOnly) {
    WMediaWriteStream* s = Make(VideoFormat(8, 8));
    struct Case {
        int32_t colour_space;
        long result;
    } cases[] = {{'YV12', 0}, {'2vuy', 0}, {'rgb ', -1}, {'yuvs', -1}, {'rgb2', -1}, {0, -1}};
    // The picture size matches the stream's, so the colour space alone decides the answer.
    for (const Case& c : cases) EXPECT_EQ(s->CanOutputFormat(VideoFormat(8, 8, c.colour_space), false), c.result);
    foMediaRecord audio(kfoAudio);
    audio.SetTimescale(44100);
    // The fixture releases only the stream made by Make, so this one is released at the end of its
    // checks.
    auto* a = new WMediaWriteStream(&writer_, nullptr, 1, audio);
    // An audio stream refuses even the two colour spaces a video stream takes.
    for (const Case& c : cases) EXPECT_EQ(a->CanOutputFormat(VideoFormat(8, 8, c.colour_space), false), -1);
    EXPECT_EQ(a->OutputFormat()->Type(), kfoAudio);
    EXPECT_EQ(a->Timescale(), 44100);
    long count = 0;
    bool exact = true;
    EXPECT_EQ(a->GetInFlightWriteBufferCount(&count, &exact), 0);
    EXPECT_EQ(count, 1);
    // The count of 1 is reported as an estimate, not an exact figure.
    EXPECT_FALSE(exact);
    a->Release();
    // The write format starts uncompressed RGB.
    foMediaRecord compressed = VideoFormat(8, 8, 'YV12');
    compressed.SetCompressed(true);
    auto* v = new WMediaWriteStream(&writer_, nullptr, 0, compressed);
    EXPECT_FALSE(v->OutputFormat()->IsCompressed());
    EXPECT_EQ(v->OutputFormat()->ColourSpace(), int32_t('rgb '));
    // The track format keeps what the constructor was given, while the write format made from it
    // has its compression cleared and its colour space replaced.
    EXPECT_EQ(v->TrackFormat()->ColourSpace(), int32_t('YV12'));
    v->Release();
}

TEST_F(WMediaWriteStreamTest, WriteFormatWithoutTimescaleKeepsCountingInSamplesOrFrames) {
    // The engine's audio block format carries a sample rate and no timescale.
    foMediaRecord track(kfoAudio);
    track.SetSampleRate(48000);
    track.SetChannels(2);
    track.SetBitsPerSample(16);
    WMediaWriteStream* s = Make(track);
    foMediaRecord block(kfoAudio);
    block.SetSampleRate(48000);
    block.SetChannels(2);
    block.SetBitsPerSample(16);
    // The frame rate is a decoy: audio must count in samples. Read as hundredths of a frame, 48000
    // would come to 16 seconds instead of 1.
    block.SetFPS(30);
    ASSERT_EQ(s->SetFormat(block), 0);
    // 1600 samples of two 16-bit channels, 4 bytes each, last one thirtieth of a second at 48000
    // Hz.
    std::vector<uint8_t> samples(1600 * 4, 1);
    ASSERT_EQ(s->write_sample(samples.data(), int32_t(samples.size()), 48000), 0);
    EXPECT_EQ(writer_.written.back().time, 10000000);
    // A video format with a frame rate and no timescale counts in hundredths of a frame.
    foMediaRecord video = VideoFormat(8, 2, 'rgb ', 0);
    video.SetFPS(30);
    ASSERT_EQ(s->SetFormat(video), 0);
    std::vector<uint8_t> frame(64);
    // 30 frames a second make 3000 units a second, so 300 is a tenth of a second, or 1000000. The
    // refused "timescale 0" case above differs in that it sets no frame rate.
    ASSERT_EQ(s->write_sample(frame.data(), 64, 300), 0);
    EXPECT_EQ(writer_.written.back().time, 1000000);
}
