#include <gtest/gtest.h>

#include <cstdlib>

#include "TestFolder.h"
#include "caAVDecoder.h"
#include "caConvert.h"
#include "caHDVDemux.h"
#include "hdv_fixtures.h"

namespace {

// Hands out runs in turn, then ends.
struct RunReader {
    std::vector<std::vector<uint8_t>> runs;
    size_t next = 0;
    static int Read(void* self_ptr, const uint8_t** data, size_t* size) {
        auto* self = static_cast<RunReader*>(self_ptr);
        if (self->next >= self->runs.size()) return -1;
        const std::vector<uint8_t>& r = self->runs[self->next++];
        *data = r.data();
        *size = r.size();
        return 1;
    }
};

// Everything a demuxer gives until its reader ends: picture numbers (decoded at full size), their
// times, the sound and its blocks' flags.
struct Demuxed {
    std::vector<int64_t> numbers;
    std::vector<int64_t> times;
    std::vector<int16_t> sound;
    std::vector<int32_t> rates;
    int format_changes = 0;
    int failures = 0;
    int width = 0;
    int height = 0;
};

Demuxed DemuxAll(RunReader& reader, caHDVDemux* kept = nullptr) {
    caHDVDemux own(&RunReader::Read, &reader);
    caHDVDemux& demux = kept ? *kept : own;
    caAVDecoder decoder;
    EXPECT_EQ(decoder.Open(caAVDecoder::kMPEG2, 0), 0);
    Demuxed d;
    std::vector<uint8_t> bgra;
    for (int guard = 0; guard < 100000; ++guard) {
        caHDVPacket p;
        const long r = demux.Next(p);
        if (r == 0) break;
        if (r < 0) {
            ++d.failures;
            continue;
        }
        if (p.isVideo) {
            int w = 0, h = 0;
            if (decoder.Decode(p.video, p.videoBytes, p.time, w, h) != 0) continue;
            bgra.resize((size_t)w * h * 4);
            decoder.ToBGRA(bgra.data(), w * 4L, w, h);
            d.numbers.push_back(caReadTestPatternNumber(bgra.data(), w * 4L, w, h));
            d.times.push_back(decoder.Time());
            d.width = w;
            d.height = h;
        } else {
            d.sound.insert(d.sound.end(), p.audio, p.audio + p.audioFrames * 2);
            d.rates.push_back(p.rate);
            d.format_changes += p.formatChanged;
        }
    }
    return d;
}

struct caHDVDemuxTest : ::testing::Test {
    TestFolder folder;
    RunReader Fixture(int frames, int width, int height, int tone = 1000) {
        const std::string path = folder.File("f.ts");
        EXPECT_TRUE(MakeHDVFixture(path, frames, width, height, tone));
        RunReader r;
        r.runs = ReadTSRuns(path);
        EXPECT_GT(r.runs.size(), 2u);
        return r;
    }
};

}  // namespace

TEST_F(caHDVDemuxTest, SplitsTheTransportIntoNumberedPicturesInOrderAndItsTone) {
    struct Case {
        int width;
        int height;
        int tone;
    };
    for (const Case& c : {Case{1440, 1080, 1000}, Case{1280, 720, 440}}) {
        RunReader reader = Fixture(30, c.width, c.height, c.tone);
        const Demuxed d = DemuxAll(reader);
        EXPECT_EQ(d.failures, 0);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // Display order. The stream's last picture is complete only when the next one starts, and
        // the decoder holds one back: a live stream has no end to flush them.
        ASSERT_EQ(d.numbers.size(), 28u) << c.height;
        for (size_t i = 0; i < d.numbers.size(); ++i) EXPECT_EQ(d.numbers[i], (int64_t)i) << i;
        for (size_t i = 1; i < d.times.size(); ++i) EXPECT_NEAR((double)(d.times[i] - d.times[i - 1]), 1001000.0 / 30, 2.0);
        // One format for the whole stream: layer II sound at 48 kHz, the tone within 1 %.
        ASSERT_FALSE(d.rates.empty());
        for (int32_t rate : d.rates) EXPECT_EQ(rate, 48000);
        EXPECT_EQ(d.format_changes, 1);
        EXPECT_NEAR(ToneHzPastDeadBand(d.sound, 48000), c.tone, c.tone * 0.01);
        EXPECT_NEAR((double)d.sound.size() / 2, 48000.0 * 30 * 1001 / 30000, 2400.0);
    }
}

TEST_F(caHDVDemuxTest, RunsOfAnySizeGiveTheSamePictures) {
    RunReader reader = Fixture(12, 1440, 1080);
    std::vector<uint8_t> all;
    for (const auto& r : reader.runs) all.insert(all.end(), r.begin(), r.end());
    struct Case {
        size_t step;
    };
    const Demuxed whole = DemuxAll(reader);
    ASSERT_FALSE(whole.sound.empty());
    for (const Case& c : {Case{1}, Case{187}, Case{1000}, Case{64 * 188 + 5}, Case{all.size()}}) {
        RunReader cut;
        for (size_t at = 0; at < all.size(); at += c.step)
            cut.runs.emplace_back(all.begin() + (long)at, all.begin() + (long)std::min(all.size(), at + c.step));
        const Demuxed d = DemuxAll(cut);
        ASSERT_EQ(d.numbers.size(), 10u) << c.step;
        for (size_t i = 0; i < d.numbers.size(); ++i) EXPECT_EQ(d.numbers[i], (int64_t)i) << c.step;
        EXPECT_EQ(d.times, whole.times) << c.step;
        EXPECT_TRUE(d.sound == whole.sound) << c.step;
    }
}

TEST_F(caHDVDemuxTest, HostileRunsLoseOnlyTheirOwnPictures) {
    RunReader clean = Fixture(30, 1440, 1080);
    struct Case {
        const char* what;
        int kind;
    };
    for (const Case& c : {Case{"garbled packets", 0}, Case{"dropped packets", 1}, Case{"cut runs", 2},
                          Case{"a megabyte of garbage", 3}, Case{"empty runs", 4}}) {
        RunReader hostile;
        const size_t middle = clean.runs.size() / 2;
        for (size_t i = 0; i < clean.runs.size(); ++i) {
            std::vector<uint8_t> run = clean.runs[i];
            if (i == middle) {
                switch (c.kind) {
                case 0:
                    for (size_t k = 4; k < run.size(); k += 97) run[k] = (uint8_t)(k * 131);
                    break;
                case 1: run.erase(run.begin() + 188 * 3, run.begin() + 188 * 20); break;
                case 2: run.resize(run.size() / 3 + 17); break;
                case 3: {
                    std::vector<uint8_t> junk(1 << 20);
                    for (size_t k = 0; k < junk.size(); ++k) junk[k] = (uint8_t)((k * 2654435761u) >> 13);
                    hostile.runs.push_back(junk);
                    break;
                }
                case 4: hostile.runs.emplace_back(); break;
                }
            }
            hostile.runs.push_back(run);
        }
        const Demuxed d = DemuxAll(hostile);
        // The pictures before and after the damage are read back; the damaged ones may be missing
        // (a garbled picture may also decode with unreadable numbers).
        ASSERT_GE(d.numbers.size(), 20u) << c.what;
        EXPECT_EQ(d.numbers.front(), 0) << c.what;
        EXPECT_EQ(d.numbers.back(), 27) << c.what;
        int64_t last = -1;
        for (int64_t n : d.numbers) {
            if (n < 0) continue;
            EXPECT_GT(n, last) << c.what;
            last = n;
        }
        EXPECT_FALSE(d.sound.empty()) << c.what;
    }
}

TEST_F(caHDVDemuxTest, GarbageAloneStartsTheDemuxerAfreshAndEndsWithTheReader) {
    RunReader reader;
    std::vector<uint8_t> junk(1 << 20);
    for (size_t k = 0; k < junk.size(); ++k) junk[k] = (uint8_t)((k * 40503u) >> 7);
    // Transport sync bytes in place, so the demuxer keeps reading packets of nothing.
    for (size_t k = 0; k < junk.size(); k += 188) junk[k] = 0x47;
    for (int i = 0; i < 20; ++i) reader.runs.push_back(junk);
    caHDVDemux demux(&RunReader::Read, &reader);
    const Demuxed d = DemuxAll(reader, &demux);
    EXPECT_TRUE(d.numbers.empty());
    EXPECT_GE(demux.Restarts(), 1u);
    EXPECT_GE(d.failures, 1);
    EXPECT_EQ(reader.next, reader.runs.size());  // read to its end, then Next reports the end
    caHDVPacket p;
    EXPECT_EQ(demux.Next(p), 0);
    // Reset starts again with the reader.
    RunReader more = Fixture(6, 1280, 720);
    reader.runs = more.runs;
    reader.next = 0;
    demux.Reset();
    const Demuxed again = DemuxAll(reader, &demux);
    EXPECT_EQ(again.numbers.size(), 4u);
}

TEST(caTSClockTest, OneOffsetForBothStreamsThatFollowsLoopsAndJumps) {
    struct Step {
        int stream;
        int64_t time;
        int64_t now;
        int64_t mapped;
        bool jumped;
    };
    const int64_t s = 1000000;
    const Step steps[] = {
        {0, 90 * s, 5 * s, 5 * s, false},                    // the first time sets the offset
        {1, 90 * s + 200000, 5 * s + 10000, 5 * s + 200000, false},  // sound ahead keeps it (lip sync)
        {0, 91 * s, 6 * s + 30000, 6 * s, false},
        {0, 90 * s, 6 * s + 60000, 6 * s + 60000, true},     // a loop: backwards, a new offset
        {1, 91 * s + 100000, 6 * s + 80000, 6 * s + 100000, false},  // sound before its loop
        {1, 90 * s + 20000, 6 * s + 90000, 6 * s + 80000, true},      // takes the video's new offset
        {0, 95 * s, 6 * s + 100000, 6 * s + 100000, true},   // five seconds ahead: a new offset
        {0, caHDVPacket::kNoTime, 7 * s, 7 * s, false},      // no time: arrival
    };
    caTSClock clock;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& st = steps[i];
        bool jumped = false;
        EXPECT_EQ(clock.Map(st.stream, st.time, st.now, &jumped), st.mapped) << i;
        EXPECT_EQ(jumped, st.jumped) << i;
    }
}
