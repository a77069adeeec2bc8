/*
 * Tests how chroma distance and luma thresholds turn into alpha, how rows are keyed, how a key
 * colour is picked from ARGB or UYVY pixels, how pictures are written to disk, and how a filter
 * frame is requested and filled. The keying tests start from Param_Defaults, take key_cb and
 * key_cr from one green pixel through FindColorForRect, then vary thresholds and black clip. The
 * last test keys the same pixels at each compositor level that can be set and expects identical
 * results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ckChromaKey.h"
#include "neCompositor.h"
#include "neBuiltinRenderers.h"
#include "neNerva.h"
#include "observer_probe.h"

namespace {

TEST(ckChromaKeyTest, AlphaByChromaDistanceWithThresholdsAndBand) {
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    float cb = 0, cr = 0;
    const uint32_t green = 0xFF10D010u;
    // The rect's far edges are inclusive: 0,0,0,0 names the one pixel of this 1 x 1 picture.
    ASSERT_EQ(0, ckChromaKey::FindColorForRect(&green, 1, 1, 4, 'ARGB', yRect(0, 0, 0, 0), &cb, &cr));
    p.key_cb = cb;
    p.key_cr = cr;
    EXPECT_EQ(0u, ckChromaKey::KeyAlpha(p, 0x10, 0xD0, 0x10));
    EXPECT_EQ(255u, ckChromaKey::KeyAlpha(p, 0xE0, 0x20, 0x20));
    EXPECT_EQ(255u, ckChromaKey::KeyAlpha(p, 0x80, 0x80, 0x80));
    // Something between green and grey falls in the soft band (or beyond it), never below 0.
    uint32_t last = 0;
    bool band = false;
    // Green falls from 0xD0 to 0x80 while red and blue rise half as fast, ending at 0x38, 0x80,
    // 0x38. Every step is closer to grey, so alpha may only stay or grow.
    for (int g = 0xD0; g >= 0x80; g -= 4) {
        const uint32_t a = ckChromaKey::KeyAlpha(p, 0x10 + (0xD0 - g) / 2, g, 0x10 + (0xD0 - g) / 2);
        EXPECT_GE(a, last);
        band = band || (a > 0 && a < 255);
        last = a;
    }
    EXPECT_TRUE(band);
    // Luma outside the thresholds keeps the pixel.
    p.high_threshold = 100;
    // Green at 0xD0 gives this pixel a luma well over 100, so the colour that was fully clear
    // above now stays opaque.
    EXPECT_EQ(255u, ckChromaKey::KeyAlpha(p, 0x10, 0xD0, 0x10));
}

TEST(ckChromaKeyTest, KeyedRowsFollowTheParameters) {
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    float cb = 0, cr = 0;
    const uint32_t key = 0xFF10D010u;
    ckChromaKey::FindColorForRect(&key, 1, 1, 4, 'ARGB', yRect(0, 0, 0, 0), &cb, &cr);
    p.key_cb = cb;
    p.key_cr = cr;
    // The black clip row follows from stretching 0x80..0xFF onto 0..0xFF: (129 - 128) * 255 / (255
    // - 128) is about 2, hence 0x02 in each channel.
    struct Case {
        uint32_t in;
        int32_t low, high, clip;
        uint32_t out;
    } cases[] = {
        {0xFF10D010u, 0, 255, 0, 0x00000000u},     // the key colour: clear
        {0xFFE02020u, 0, 255, 0, 0xFFE02020u},     // far from it: kept as it is
        {0xFF10D010u, 0, 100, 0, 0xFF10D010u},     // brighter than the high threshold: kept
        {0xFF818181u, 0, 255, 0x80, 0xFF020202u},  // black clip 0x80: 0x81 stretches to 2
        {0x80701010u, 0, 255, 0, 0x80701010u},     // premultiplied red at 50 %: kept
        {0x00000000u, 0, 255, 0, 0x00000000u},
    };
    for (const Case& c : cases) {
        ckParameters q = p;
        q.low_threshold = c.low;
        q.high_threshold = c.high;
        q.black_clip = c.clip;
        uint32_t px[3] = {c.in, c.in, c.in};
        // Width 3, row length 3, rows 0 up to but not including 1. The last pixel is the one
        // checked, so keying has to reach the end of the row.
        ckChromaKey::KeyRows(q, px, 3, 3, 0, 1);
        EXPECT_EQ(c.out, px[2]) << std::hex << c.in;
    }
}

TEST(ckChromaKeyTest, FindColorForUYVYAndBadInput) {
    // Two pixels of U=64 Y V=200 Y.
    const uint8_t uyvy[4] = {64, 100, 200, 100};
    float cb = 0, cr = 0;
    ASSERT_EQ(0, ckChromaKey::FindColorForRect(uyvy, 2, 1, 4, 'UYVY', yRect(0, 0, 1, 0), &cb, &cr));
    // Chroma is centred on 128 and scaled by 255: U = 64 gives about -0.251, V = 200 about 0.282.
    EXPECT_NEAR((64 - 128) / 255.0, cb, 1e-4);
    EXPECT_NEAR((200 - 128) / 255.0, cr, 1e-4);
    // An unknown format, a rect wholly outside the picture and null pixels are all refused with
    // -22, which is -EINVAL on Linux.
    EXPECT_EQ(-22, ckChromaKey::FindColorForRect(uyvy, 2, 1, 4, 'YUV2', yRect(0, 0, 1, 0), &cb, &cr));
    EXPECT_EQ(-22, ckChromaKey::FindColorForRect(uyvy, 2, 1, 4, 'UYVY', yRect(5, 5, 9, 9), &cb, &cr));
    EXPECT_EQ(-22, ckChromaKey::FindColorForRect(nullptr, 2, 1, 4, 'UYVY', yRect(0, 0, 1, 0), &cb, &cr));
}

TEST(ckChromaKeyTest, WritersProduceReadableFiles) {
    const std::string dir = ::testing::TempDir();
    // The process ID in the name keeps test runs going on at the same time from writing over each
    // other's files.
    const std::string k = "/k_" + std::to_string(::getpid());
    const uint32_t px[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    ASSERT_EQ(0, ckUtils::ARGB_Write_PPM((dir + k + ".ppm").c_str(), px, 2, 2, 2));
    std::ifstream f(dir + k + ".ppm", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The header takes 11 bytes and four pixels of three bytes take 12, so data[11] is the red
    // byte of the first pixel.
    ASSERT_EQ(std::string("P6\n2 2\n255\n").size() + 12, data.size());
    EXPECT_EQ(char(0xFF), data[11]);
    EXPECT_EQ(-1, ckUtils::ARGB_Write_PPM("/nonexistent-dir/k.ppm", px, 2, 2, 2));
    const uint8_t uyvy[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0, ckUtils::UYVY_Write_YUV((dir + k + ".yuv").c_str(), uyvy, 2, 2, 4));
    std::ifstream y(dir + k + ".yuv", std::ios::binary);
    std::string yd((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
    EXPECT_EQ(8u, yd.size());
}

TEST(ckChromaKeyTest, FilterFrameIsFilledOnRequestAndCancellable) {
    auto* filter = new neFilterRenderer("chroma key");
    void* iface = nullptr;
    ASSERT_EQ(0, neNerva::QueryInterface(filter, kneXIChromaKey, &iface));
    static_cast<xIUnknown*>(iface)->Release();
    // The frame belongs to the filter, so the filter's Release has to stay the last step of the
    // test.
    neChromaKeyFrame& frame = filter->Frame();
    const uint32_t half = 0x80400000u;   // premultiplied: straight 0x80800000
    EXPECT_FALSE(frame.Fill(&half, 1, 1, 1, 7));   // nobody asked
    frame.Request(0, 7);
    frame.Cancel();
    EXPECT_FALSE(frame.Fill(&half, 1, 1, 1, 7));
    frame.Request(0, 7);
    EXPECT_TRUE(frame.Fill(&half, 1, 1, 1, 7));
    EXPECT_TRUE(frame.WaitFilled(0));
    std::vector<uint32_t> out;
    frame.CopyPixels(out);
    ASSERT_EQ(1u, out.size());
    // Red is divided by alpha: 0x40 * 255 / 0x80 is 127.5, which rounds to 0x80.
    EXPECT_EQ(0x80800000u, out[0]);
    // The fill is posted to the panel's observer.
    yObserverHandler::Startup();
    yObserverHandler handler("chroma key panel");
    ProbeObserver panel;
    handler.AddObserver(&panel);
    frame.Request(panel.ObserverID(), 7);
    EXPECT_TRUE(frame.Fill(&half, 1, 1, 1, 7));
    // Delivers the queued messages on this thread; a result other than 0 ends the loop.
    while (handler.ObserveOneMessage() == 0) {
    }
    ASSERT_EQ(1u, panel.Count());
    EXPECT_EQ(uint32_t('ckFr'), panel.Received()[0].what);
    panel.RemoveFromOwner();
    filter->Release();
}

TEST(ckChromaKeyTest, KeyedRowsAreTheSameAtEveryKernelLevel) {
    // Runs of opaque pixels near and far from the key, translucent and clear ones among them;
    // thresholds and black clip varied. The plain C level is the reference.
    ckParameters p;
    ckChromaKey::Param_Defaults(p);
    const uint32_t key = 0xFF10D010u;
    ckChromaKey::FindColorForRect(&key, 1, 1, 4, 'ARGB', yRect(0, 0, 0, 0), &p.key_cb, &p.key_cr);
    std::mt19937 rng(9);
    // 203 is not a multiple of 4, 8 or 16, so a vector kernel has pixels left over at the end of
    // each row. The row length of 211 leaves 8 padding pixels.
    const int32_t W = 203, H = 7, row = 211;
    std::vector<uint32_t> start(size_t(row) * H);
    for (size_t i = 0; i < start.size(); ++i) {
        // The kind changes every 16 pixels and cycles through five. Kinds 0 and 4 stay greenish;
        // as 211 is not a multiple of 16, the runs shift from row to row.
        const uint32_t kind = (i / 16) % 5;
        const uint32_t g = 0xB0 + rng() % 0x40, rb = rng() % 0x60;
        uint32_t c = 0xFF000000u | rb << 16 | g << 8 | (rng() % 0x60);   // greenish
        if (kind == 1) c = 0xFF000000u | (rng() & 0xFFFFFFu);
        if (kind == 2 && i % 3 == 0) c = 0x80402010u;
        if (kind == 3 && i % 5 == 0) c = 0;
        start[i] = c;
    }
    const int had = neCompositorLevel();
    for (const auto& [low, high, clip] : {std::tuple{0, 255, 0}, std::tuple{40, 190, 0}, std::tuple{0, 255, 16}}) {
        ckParameters q = p;
        q.low_threshold = low;
        q.high_threshold = high;
        q.black_clip = clip;
        ckKeyTable table;
        table.Build(q);
        std::vector<uint32_t> want;
        for (int level : {0, 1, 2, 3}) {
            // A level that cannot be used here comes back as a different number and is skipped.
            if (neCompositorUseLevel(level) != level) continue;
            std::vector<uint32_t> px = start;
            ckChromaKey::KeyRows(table, px.data(), W, row, 1, H);
            // Copied from another picture and keyed in one pass: the same rows; the padding and
            // the rows outside the range are not written.
            std::vector<uint32_t> into(start.size(), 0x5A5A5A5Au);
            ckChromaKey::KeyRowsFrom(table, into.data(), row, start.data(), row, W, 1, H);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < row; ++x) {
                    const size_t i = size_t(y) * row + x;
                    ASSERT_EQ(y >= 1 && x < W ? px[i] : 0x5A5A5A5Au, into[i]) << "level " << level << " at " << x << "," << y;
                }
            // want is empty only for the first level that runs, so that level's result becomes the
            // reference for the later ones with the same thresholds.
            if (want.empty()) {
                want = px;
                EXPECT_NE(start, px);
                // Some greenish pixels are keyed out (the first row is left alone).
                int keyed = 0;
                // Starts at index row to pass over row 0, and counts only pixels that were opaque
                // before, so the translucent ones cannot raise the number.
                for (size_t i = size_t(row); i < px.size(); ++i) keyed += (start[i] >> 24) == 255 && (px[i] >> 24) < 255;
                EXPECT_GT(keyed, 100);
                EXPECT_TRUE(std::equal(start.begin(), start.begin() + row, px.begin()));
            } else {
                EXPECT_EQ(want, px) << "level " << level << " thresholds " << low << " " << high << " clip " << clip;
            }
        }
    }
    // The level applies to the whole program, so later tests need the former one back.
    neCompositorUseLevel(had);
}

}  // namespace
