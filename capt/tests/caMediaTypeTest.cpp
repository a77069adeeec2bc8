/*
 * Checks the sizes and rates that caMediaType's builders derive, and how caMediaTypeToRecord
 * carries a type over into a foMediaRecord. A type's major decides which part of the record is
 * filled, its subtype the colour space, and its format kind whether a picture size is available.
 * The tests share no state: each builds its own types and records.
 */
#include <gtest/gtest.h>

#include "caMediaType.h"
#include "foMediaRecord.h"

TEST(caMediaTypeTest, VideoBuilderFillsHeaderAndSampleSize) {
    struct Case {
        uint32_t subtype;
        int32_t width, height;
        int16_t bits;
        uint32_t compression;
        uint32_t image_size;
    } cases[] = {
        {kcaSubRGB32, 360, -240, 32, 0, 360 * 240 * 4},
        {kcaSubYUY2, 720, 480, 16, kcaSubYUY2, 720 * 480 * 2},
        {kcaSubUYVY, 3, 2, 16, kcaSubUYVY, 8 * 2},  // rows padded to 4 bytes
    };
    for (const Case& c : cases) {
        const caMediaType t = caMediaType::Video(c.subtype, c.width, c.height);
        EXPECT_EQ(t.major, kcaMajorVideo);
        EXPECT_EQ(t.formatKind, kcaFormatVideoInfo);
        EXPECT_EQ(t.video.bitCount, c.bits);
        EXPECT_EQ(t.video.compression, c.compression);
        // A row is rounded up before it is multiplied by the height: 3 pixels of 16 bits are 6
        // bytes, padded to 8, so two rows take 16. The height counts by magnitude, so -240 still
        // gives 240 rows.
        EXPECT_EQ(t.video.imageSize, c.image_size);
        EXPECT_EQ(t.sampleSize, c.image_size);
        EXPECT_EQ(t.video.source[2], c.width);
        EXPECT_EQ(t.video.target[3], c.height);
    }
}

TEST(caMediaTypeTest, AudioBuilderDerivesAlignmentAndRate) {
    const caMediaType t = caMediaType::Audio(2, 44100, 16);
    EXPECT_EQ(t.major, kcaMajorAudio);
    EXPECT_EQ(t.subtype, kcaSubPCM);
    EXPECT_FALSE(t.fixedSizeSamples);
    EXPECT_EQ(t.wave.formatTag, 1);
    // 2 channels of 2 bytes make a 4-byte frame, and 44100 frames a second make 176400 bytes. The
    // sample size of 44100 bytes is a quarter of a second.
    EXPECT_EQ(t.wave.blockAlign, 4);
    EXPECT_EQ(t.wave.avgBytesPerSec, 176400u);
    EXPECT_EQ(t.wave.extraSize, 18);
    EXPECT_EQ(t.sampleSize, 44100u);
}

TEST(caMediaTypeTest, VideoRecordTakesColourSpaceBySubtype) {
    struct Case {
        uint32_t subtype;
        int32_t colour;
    } cases[] = {{kcaSubRGB32, 'rgb '}, {kcaSubYUY2, 'yuvs'}, {kcaSubUYVY, '2vuy'}, {kcaSubRGB24, 'rgb2'},
                 {kcaSubRGB565, 'rgb6'}, {kcaSubRGB555, 'rgb6'}, {kcaSubARGB32, 'rgba'}, {kcaSubMJPG, 0}};
    for (const Case& c : cases) {
        caMediaType t = caMediaType::Video(c.subtype, 64, 48);
        // Frame time is in units of 100 ns, so 10000000 / 333333 gives about 30 frames a second.
        t.video.avgTimePerFrame = 333333;
        foMediaRecord r;
        caMediaTypeToRecord(t, r, false);
        EXPECT_EQ(r.Type(), kfoVideo);
        EXPECT_EQ(r.ColourSpace(), c.colour);
        EXPECT_EQ(r.Width(), 64);
        EXPECT_NEAR(r.FPS(), 30.0f, 0.01f);
    }
}

TEST(caMediaTypeTest, NegativeHeightKeptOnlyWhenAsked) {
    const caMediaType topdown = caMediaType::Video(kcaSubRGB32, 360, -240);
    foMediaRecord kept, plain;
    // The flag decides whether the sign, which marks top-down rows, survives into the record.
    caMediaTypeToRecord(topdown, kept, true);
    caMediaTypeToRecord(topdown, plain, false);
    EXPECT_EQ(kept.Height(), -240);
    EXPECT_EQ(plain.Height(), 240);

    caMediaType bottomup = caMediaType::Video(kcaSubRGB32, 320, 240);
    // Only the subtype changes here; the bit count stays at 32, so 'rgb2' below shows that the
    // colour space does not come from the depth.
    bottomup.subtype = kcaSubRGB24;
    foMediaRecord r;
    caMediaTypeToRecord(bottomup, r, true);
    EXPECT_EQ(r.ColourSpace(), 'rgb2');
    EXPECT_EQ(r.Height(), 240);
}

TEST(caMediaTypeTest, OtherFormatKindsLeaveSizeUnsetAndOtherMajorsLeaveRecord) {
    caMediaType t = caMediaType::Video(kcaSubYUY2, 64, 48);
    // Without a video info format the record still becomes video, but its width stays 0.
    t.formatKind = kcaFormatNone;
    foMediaRecord r;
    caMediaTypeToRecord(t, r, false);
    EXPECT_EQ(r.Type(), kfoVideo);
    EXPECT_EQ(r.Width(), 0);

    caMediaType stream;
    stream.major = kcaMajorStream;
    foMediaRecord untouched(kfoAudio);
    untouched.SetSampleRate(8000);
    caMediaTypeToRecord(stream, untouched, false);
    EXPECT_EQ(untouched.Type(), kfoAudio);
    EXPECT_EQ(untouched.SampleRate(), 8000);

    foMediaRecord a;
    caMediaTypeToRecord(caMediaType::Audio(2, 48000, 16), a, false);
    EXPECT_EQ(a.Type(), kfoAudio);
    EXPECT_EQ(a.Channels(), 2);
    EXPECT_EQ(a.BitsPerSample(), 16);
    EXPECT_EQ(a.SampleRate(), 48000);
}
