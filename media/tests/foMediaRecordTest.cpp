/*
 * Checks a media record that keeps common properties twice, as a cached value and as a keyed
 * variable, together with the colour space arithmetic it relies on and two utilities. The record
 * tests write through one route and read through the other, so a setter, copy or search that
 * updates just one side shows up. Format, timescale and time text checks run over literal tables
 * whose results were worked out beforehand. Each test builds its own records, but the steps inside
 * a test often depend on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "foColourSpace.h"
#include "foMediaRecord.h"
#include "TestFolder.h"
#include "foUtils.h"
#include "yString.h"
#include "yStringID.h"

// The typed getter trusts a non-zero cached value and looks at the keyed variable only when the
// cache holds 0. SetWidth(640) fills both, so a later raw write of 800 to 'mwid' stays hidden,
// while the height, never cached, comes from 'mhei'.
TEST(foMediaRecordTest, CachedReaderFallsBackToVariableAndSetterStoresBoth) {
    foMediaRecord r;
    EXPECT_EQ(r.Width(), 0);
    r.SetWidth(640);
    EXPECT_EQ(r.Width(), 640);
    EXPECT_EQ(r.AsInt32('mwid'), 640);

    // A plain setter is not seen while the cached value is non-zero...
    r.SetInt32('mwid', 800);
    EXPECT_EQ(r.Width(), 640);
    // ...but is read when nothing is cached.
    r.SetInt32('mhei', 480);
    EXPECT_EQ(r.Height(), 480);
}

// SetChannels compares its argument with the cached value and stops when they match. The second
// SetChannels(2) therefore leaves the raw 6 in 'mcha', and SetChannels(1) differs from the cached
// 2 and writes both places.
TEST(foMediaRecordTest, SetChannelsWithCachedValueChangesNothing) {
    foMediaRecord r;
    r.SetChannels(2);
    r.SetInt32('mcha', 6);
    r.SetChannels(2);
    EXPECT_EQ(r.AsInt32('mcha'), 6);  // the variable was not written again
    EXPECT_EQ(r.Channels(), 2);
    r.SetChannels(1);
    EXPECT_EQ(r.AsInt32('mcha'), 1);
}

TEST(foMediaRecordTest, EveryCachedPairRoundTripsThroughCopyAndAssignment) {
    foMediaRecord r(kfoVideo);
    EXPECT_EQ(r.AsInt32('type'), kfoVideo);
    r.SetWidth(720);
    r.SetHeight(486);
    r.SetColourSpace('2vuy');
    r.SetBytesPerRow(1440);
    r.SetBitsPerSample(16);
    r.SetChannels(2);
    r.SetSampleRate(48000);

    auto check = [](const foMediaRecord& m) {
        EXPECT_EQ(m.Type(), kfoVideo);
        EXPECT_EQ(m.Width(), 720);
        EXPECT_EQ(m.Height(), 486);
        EXPECT_EQ(m.ColourSpace(), int32_t('2vuy'));
        EXPECT_EQ(m.BytesPerRow(), 1440);
        EXPECT_EQ(m.BitsPerSample(), 16);
        EXPECT_EQ(m.Channels(), 2);
        EXPECT_EQ(m.SampleRate(), 48000);
    };
    foMediaRecord copy(r);
    check(copy);
    foMediaRecord assigned;
    assigned = r;
    check(assigned);
    // Self-assignment has to leave the variables and the cache as they were.
    assigned = assigned;
    check(assigned);

    // From a plain record: the cache is read from its variables.
    yRecord plain;
    plain.SetInt32('mwid', 320);
    plain.SetInt32('type', kfoAudio);
    foMediaRecord from(plain);
    EXPECT_EQ(from.Width(), 320);
    EXPECT_EQ(from.Type(), kfoAudio);
    // The copy refills the cache from the source's variables. Without that refresh the cached 320
    // would win over the new 111, because a non-zero cache hides the variable.
    plain.SetInt32('mwid', 111);
    from.Copy(plain, true, false);
    EXPECT_EQ(from.Width(), 111);
    from.Copy(yRecord(), true, false);  // missing keys clear the cache
    EXPECT_EQ(from.Width(), 0);
}

TEST(foMediaRecordTest, PlainFieldsDefaultAndRoundTrip) {
    foMediaRecord r;
    EXPECT_FALSE(r.IsCompressed());
    EXPECT_EQ(r.Timescale(), 0);
    EXPECT_EQ(r.Duration(), 0u);
    EXPECT_EQ(r.CodecName(), nullptr);
    EXPECT_EQ(r.DisplayRect(), yRect());
    EXPECT_FALSE(r.IsEnabled());

    r.SetCompressed(true);
    r.SetTimescale(600);
    // This is 2 to the power of 32, one more than 32 bits can hold, so a duration cut to 32 bits
    // would read back as 0.
    r.SetDuration(0x1'0000'0000ull);
    r.SetTime(42);
    r.SetQuality(fo_quality_high);
    r.SetFPS(29.97f);
    r.SetDisplayRect(yRect(0, 0, 639, 479));
    r.SetCodecName("wmv3");
    r.SetIsSequence(true);
    r.SetIsLiveSequence(true);
    r.SetKeyFramedSequence(true);
    r.SetEnabled(true);
    EXPECT_TRUE(r.IsCompressed());
    EXPECT_EQ(r.Timescale(), 600);
    EXPECT_EQ(r.Duration(), 0x1'0000'0000ull);
    EXPECT_EQ(r.Time(), 42u);
    EXPECT_EQ(r.Quality(), fo_quality_high);
    EXPECT_FLOAT_EQ(r.FPS(), 29.97f);
    EXPECT_EQ(r.DisplayRect(), yRect(0, 0, 639, 479));
    EXPECT_STREQ(r.CodecName(), "wmv3");
    EXPECT_TRUE(r.IsSequence() && r.IsLiveSequence() && r.IsKeyFramedSequence() && r.IsEnabled());
    // The stored type counts as well as the value: 600 would fit in 32 bits, yet the timescale is
    // kept as a signed 64-bit variable and the duration as an unsigned one.
    EXPECT_EQ(r.VariableTypeByID('tmsc'), yVarInt64);
    EXPECT_EQ(r.VariableTypeByID('dura'), yVarUInt64);
}

// The timescale is the frame rate times 100 with the fraction dropped. 29.97f is held as about
// 29.9699993, so the product lies just under 2997 and gives 2996; 59.94f gives 5993 in the same
// way. Rounding instead would change both rows.
TEST(foMediaRecordTest, TimescaleFromFPSIsTruncated) {
    const struct {
        float fps;
        int64_t timescale;
    } cases[] = {{25.0f, 2500}, {29.97f, 2996}, {30.0f, 3000}, {0.0f, 0}, {59.94f, 5993}};
    for (const auto& c : cases) {
        foMediaRecord r;
        r.SetFPS(c.fps);
        r.SetTimescaleBasedOnFPS();
        EXPECT_EQ(r.Timescale(), c.timescale) << c.fps;
    }
}

// A row is width times bits per pixel in bytes, rounded up to a multiple of 32. 721 'rgba' pixels
// take 2884 bytes and become 2912, 720 'YV12' pixels at 12 bits take 1080 and become 1088, and 100
// 'rgb2' pixels take 300 and become 320.
TEST(foMediaRecordTest, BytesPerRowBasedOnFormat) {
    const struct {
        int32_t width;
        int32_t colour;
        int32_t bpr;
    } cases[] = {
        {720, '2vuy', 1440}, {721, 'rgba', 2912}, {720, 'YV12', 1088}, {100, 'rgb2', 320},
        {640, 'none', 0},  // unknown format: 0 bits per pixel gives 0
    };
    for (const auto& c : cases) {
        foMediaRecord r(kfoVideo);
        r.SetWidth(c.width);
        r.SetColourSpace(c.colour);
        r.SetBytesPerRowBasedOnFormat();
        EXPECT_EQ(r.BytesPerRow(), c.bpr) << c.width;
        EXPECT_EQ(r.AsInt32('mbpr'), c.bpr);
    }
}

// One overload copies the first matching child into a media record, the other hands back a pointer
// to the child itself. Both return 0 when found and -1 otherwise, and a miss leaves the media
// record as it was.
TEST(foMediaRecordTest, FindFirstByType) {
    yRecord parent;
    foMediaRecord out(kfoVideo);
    out.SetWidth(9);
    yRecord* found = nullptr;
    EXPECT_EQ(foMediaRecord::FindFirstByType(parent, kfoAudio, out), -1);
    EXPECT_EQ(out.Width(), 9);  // untouched
    EXPECT_EQ(foMediaRecord::FindFirstByType(parent, kfoAudio, &found), -1);

    // The two audio children differ in sample rate, so reading 44100 proves that the earlier child
    // was taken.
    auto* video = new yRecord;
    video->SetInt32('type', kfoVideo);
    auto* audio1 = new yRecord;
    audio1->SetInt32('type', kfoAudio);
    audio1->SetInt32('msmr', 44100);
    auto* audio2 = new yRecord;
    audio2->SetInt32('type', kfoAudio);
    audio2->SetInt32('msmr', 48000);
    parent.AddChild(video);
    parent.AddChild(audio1);
    parent.AddChild(audio2);

    ASSERT_EQ(foMediaRecord::FindFirstByType(parent, kfoAudio, out), 0);
    EXPECT_EQ(out.SampleRate(), 44100);
    EXPECT_EQ(out.Type(), kfoAudio);
    // The match replaces the whole output record, cache included: the width of 9 set above must
    // not survive.
    EXPECT_EQ(out.Width(), 0);
    ASSERT_EQ(foMediaRecord::FindFirstByType(parent, kfoAudio, &found), 0);
    EXPECT_EQ(found, audio1);
    EXPECT_EQ(foMediaRecord::FindFirstByType(parent, kfoAudio, static_cast<yRecord**>(nullptr)), -1);
}

// Keys and names are looked up in both directions in the shared default table, and registering the
// same pairs again must succeed.
TEST(foMediaRecordTest, RegistersKeyNames) {
    EXPECT_EQ(foMediaRecord::RegisterVariableNames(), 0);
    EXPECT_EQ(foMediaRecord::RegisterVariableNames(), 0);  // again: same pairs
    yStringID* ids = yStringID::Default();
    const struct {
        int32_t id;
        const char* name;
    } cases[] = {{'mwid', "fo_width"},   {'mcol', "colourspace"},  {'mdiR', "display_rect"},
                 {'mAMT', "multicast_ttl"}, {'mena', "fo_enabled"}, {'mvit', "still_image_tracks"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(ids->StringForID(c.id), c.name);
        EXPECT_EQ(ids->IDForString(c.name, true), c.id);
    }
}

// Codes are compared as whole integers, so case and trailing spaces matter: 'rgb ' with its space
// has 32 bits, while the three-character 'rgb' is another number, is unknown and gives 0.
TEST(foColourSpaceTest, BitsPerPixelTable) {
    const struct {
        int32_t code;
        int32_t bits;
        bool yuv;
    } cases[] = {{'2vuy', 16, true}, {'rgb6', 16, false}, {'yuvs', 16, true}, {'RGBA', 32, false},
                 {'rgb ', 32, false}, {'rgba', 32, false}, {'YV12', 12, true}, {'gry8', 8, false},
                 {'rgb8', 8, false},  {'rgb2', 24, false}, {'rgb', 0, false},  {0, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(foColourSpace::BitsPerPixel(c.code), c.bits) << std::hex << c.code;
        EXPECT_EQ(foColourSpace::IsYUVFormat(c.code), c.yuv) << std::hex << c.code;
    }
}

// The last argument raises the row alignment from 32 to 128 bytes. For 1440 bytes that means 1440,
// already 45 times 32, against 1536, which is 12 times 128. A single 'YV12' pixel still takes a
// full 32 bytes, and a width of 0 stays 0.
TEST(foColourSpaceTest, BytesPerRowRoundsUp) {
    EXPECT_EQ(foColourSpace::BytesPerRow(721, 'rgba', false), 2912);
    EXPECT_EQ(foColourSpace::BytesPerRow(721, 'rgba', true), 2944);
    EXPECT_EQ(foColourSpace::BytesPerRow(720, '2vuy', false), 1440);
    EXPECT_EQ(foColourSpace::BytesPerRow(720, '2vuy', true), 1536);
    EXPECT_EQ(foColourSpace::BytesPerRow(1, 'YV12', false), 32);
    EXPECT_EQ(foColourSpace::BytesPerRowComponent(721, 4, false), 2912);
    EXPECT_EQ(foColourSpace::BytesPerRowComponent(721, 4, true), 2944);
    EXPECT_EQ(foColourSpace::BytesPerRowComponent(0, 4, true), 0);
}

// Where an open file is now: where it was, after its folder or its name changed (the new place),
// or nowhere once no folder holds it.
TEST(foUtilsTest, FileWhereaboutsFollowsAFileMovedAndTellsOneRemoved) {
    TestFolder folder;
    ASSERT_TRUE(std::filesystem::create_directory(folder.File("a")));
    const std::string path = folder.File("a") + "/take.mov";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The expected paths start from the resolved folder, since a temporary folder reached through
    // a symbolic link would otherwise differ from the path reported for the descriptor.
    const std::string real = std::filesystem::canonical(folder.Path()).string();
    struct Case {
        const char* what;
        std::function<void()> change;
        int where;
        std::string now;
    } cases[] = {
        {"where it was", [] {}, 1, real + "/a/take.mov"},
        {"folder renamed", [&] { std::filesystem::rename(folder.File("a"), folder.File("b")); }, 1, real + "/b/take.mov"},
        {"file renamed", [&] { std::filesystem::rename(folder.File("b") + "/take.mov", folder.File("b") + "/other.mov"); },
         1, real + "/b/other.mov"},
        {"folder removed", [&] { std::filesystem::remove_all(folder.File("b")); }, 0, ""},
    };
    // The cases build on each other and must run in this order: the file rename works inside the
    // folder "b" that the case before it created. The descriptor stays open throughout, which is
    // what lets the file be followed.
    for (const Case& c : cases) {
        c.change();
        std::string now = "stale";
        EXPECT_EQ(c.where, foUtils::FileWhereabouts(fd, now)) << c.what;
        EXPECT_EQ(c.now, now) << c.what;
    }
    ::close(fd);
    std::string none = "stale";
    EXPECT_EQ(-1, foUtils::FileWhereabouts(-1, none));
    EXPECT_EQ("", none);
}

// Times are in microseconds, and 3725000000 is 1 hour, 2 minutes and 5 seconds. The minutes form
// drops the hour and does not turn it into 62 minutes, while the hours field may grow past two
// digits. Part seconds are cut off, so 999999 gives all zeros. In words, parts that are zero are
// left out and 1 takes the singular.
TEST(foUtilsTest, ConvertTimeTexts) {
    const foUtils::fo_localized_time_strings english = {"hours", "hour", "minutes", "minute", "seconds", "second"};
    // With 2 minutes the plural word is needed; as it is null, the minutes part is left out and
    // the rest is still written.
    const foUtils::fo_localized_time_strings no_minutes = {"hours", "hour", nullptr, "minute", "seconds", "second"};
    const struct {
        int64_t us;
        foUtils::fo_time_type type;
        const foUtils::fo_localized_time_strings* words;
        const char* text;
    } cases[] = {
        {3725000000, foUtils::fo_time_hours, nullptr, "01:02:05"},
        {3725000000, foUtils::fo_time_minutes, nullptr, "02:05"},
        {3725000000, foUtils::fo_time_words, &english, "1 hour , 2 minutes, 5 seconds"},
        {7322000000, foUtils::fo_time_words, &english, "2 hours , 2 minutes, 2 seconds"},
        {3600000000, foUtils::fo_time_words, &english, "1 hour  "},
        {61000000, foUtils::fo_time_words, &english, "1 minute, 1 second"},
        {120000000, foUtils::fo_time_words, &english, "2 minutes "},
        {3725000000, foUtils::fo_time_words, &no_minutes, "1 hour , 5 seconds"},
        {999999, foUtils::fo_time_hours, nullptr, "00:00:00"},
        {360000000000, foUtils::fo_time_hours, nullptr, "100:00:00"},
        {3725000000, foUtils::fo_time_type(7), &english, ""},
        {3725000000, foUtils::fo_time_words, nullptr, ""},
    };
    for (const auto& c : cases) {
        // The old text shows that an unknown type or missing words empty the output and do not
        // leave it alone.
        yString out("old");
        foUtils::ConvertTime(c.us, out, c.type, c.words);
        EXPECT_STREQ(out.CString(), c.text) << c.us << " type " << c.type;
    }
}
