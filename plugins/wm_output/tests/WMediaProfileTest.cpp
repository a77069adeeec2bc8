/*
 * Checks how track records become Windows Media profile streams and how media types turn back into
 * records. The fixture supplies a manager and an empty profile from the runtime; tests add streams
 * to that profile and read them back through its stream configurations. Others call the media type
 * builder, the codec format search or the annotation writer directly. Stream indices depend on
 * what was added before, so loops that read stream 0 call Reset() on each round.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WMTestKit.h"
#include "WMediaProfile.h"
#include "wmRuntime.h"

namespace {

class WMediaProfileTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. When Reset() makes the call it only
    // ends SetUp(), and the test continues.
    void SetUp() override {
        rt_ = wmRuntime();
        ASSERT_NE(rt_, nullptr);
        ASSERT_EQ(rt_->CreateProfileManager(&manager_), WM_S_OK);
        ASSERT_EQ(manager_->CreateEmptyProfile(WMT_VER_9_0, &profile_), WM_S_OK);
    }
    // A new manager and profile in place of the last ones.
    void Reset() {
        // The pointers are released by hand and then cleared, so the holders keep nothing stale
        // when SetUp() fills them again.
        profile_.p->Release();
        manager_.p->Release();
        profile_.p = nullptr;
        manager_.p = nullptr;
        SetUp();
    }
    uint32_t StreamCount() {
        uint32_t n = 0;
        profile_->GetStreamCount(&n);
        return n;
    }
    // The profile's stream i and its media type.
    std::vector<uint8_t> Stream(uint32_t i, wmHold<IWMStreamConfig>& config) {
        EXPECT_EQ(profile_->GetStream(i, &config), WM_S_OK);
        // The first call passes no buffer and only learns the size; the second fills a block of
        // that size. The media type is variable in length because its format data goes with it.
        uint32_t size = 0;
        config->GetMediaType(nullptr, &size);
        std::vector<uint8_t> block(size);
        EXPECT_EQ(config->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size), WM_S_OK);
        return block;
    }
    // Only a view into the block, so the vector has to outlive the pointer.
    static const WM_MEDIA_TYPE* Type(const std::vector<uint8_t>& b) {
        return reinterpret_cast<const WM_MEDIA_TYPE*>(b.data());
    }
    // Valid for video streams only, since the format data of an audio stream has a different
    // layout.
    static const WM_VIDEOINFOHEADER* Video(const std::vector<uint8_t>& b) {
        return reinterpret_cast<const WM_VIDEOINFOHEADER*>(Type(b)->pbFormat);
    }

    // Borrowed from wmRuntime(); the fixture never frees it.
    const wmRuntimeEntries* rt_ = nullptr;
    wmHold<IWMProfileManager> manager_;
    wmHold<IWMProfile> profile_;
};

}  // namespace

// Two or more streams of one type share a single bit rate exclusion, and a lone stream gets none.
// Disabled rows and disabled tracks do not count towards this.
TEST_F(WMediaProfileTest, EnabledRowsAndTracksGiveStreamsInOneBitRateExclusion) {
    struct Case {
        const char* what;
        std::vector<bool> rows;  // row enabled
        bool disable_second_video;
        long videos;
        uint32_t exclusions;
    } cases[] = {
        {"one row", {true}, false, 1, 0},
        {"two rows", {true, true}, false, 2, 1},
        {"a disabled row", {true, false}, false, 1, 0},
        {"a disabled track", {true, true}, true, 1, 0},
        {"no rows", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        yRecord movie("movie");
        // Rows differ in bit rate: the first has 250000 and the second 350000.
        for (size_t i = 0; i < c.rows.size(); ++i) movie.AddChild(wmtest::Row(c.rows[i], 250000 + int32_t(i) * 100000));
        // Switches off only the second row's video. Its row stays enabled, so other tracks in it
        // can still give streams.
        if (c.disable_second_video) movie.Child(1)->Child(0)->SetBool('mena', false);
        long videos = -1, audios = -1;
        EXPECT_EQ(WMediaAddStreamsOfType(manager_.p, profile_.p, movie, kfoVideo, &videos), 0);
        EXPECT_EQ(WMediaAddStreamsOfType(manager_.p, profile_.p, movie, kfoAudio, &audios), 0);
        EXPECT_EQ(videos, c.videos);
        uint32_t exclusions = 9;
        profile_->GetMutualExclusionCount(&exclusions);
        // Audio tracks are added to the same profile and bring an exclusion of their own once
        // there are two, so the expected number includes it.
        EXPECT_EQ(exclusions, c.exclusions + (audios >= 2 ? 1 : 0));
        if (c.exclusions) {
            wmHold<IWMMutualExclusion> e;
            // Video was added first, which makes its exclusion number 0.
            ASSERT_EQ(profile_->GetMutualExclusion(0, &e), WM_S_OK);
            wm_guid type = 0;
            // count goes in as the room in the array, 4, and comes back as the number of streams,
            // 2.
            uint16_t numbers[4], count = 4;
            e->GetType(&type);
            e->GetStreams(numbers, &count);
            EXPECT_EQ(type, CLSID_WMMUTEX_Bitrate);
            EXPECT_EQ(count, 2);
        }
    }
    // Media type 0 without a place for the count is refused with -22.
    EXPECT_EQ(WMediaAddStreamsOfType(manager_.p, profile_.p, yRecord("movie"), 0, nullptr), -22);
}

TEST_F(WMediaProfileTest, StreamSettingsFollowTheTrack) {
    // The temporary unique_ptr frees the built record at the end of this statement, so track has
    // to be a copy.
    foMediaRecord track(*std::unique_ptr<yRecord>(wmtest::VideoTrack(250000)));
    uint16_t number = 0;
    ASSERT_EQ(WMediaAddProfileStream(&number, track, manager_.p, profile_.p), 0);
    EXPECT_EQ(number, 1);
    foMediaRecord bare(*std::unique_ptr<yRecord>(wmtest::VideoTrack(300000)));
    // The second track lacks these two settings, to show further down that nothing is written in
    // their place.
    bare.RemoveVariable("wm_bufferduration");
    bare.RemoveVariable("wm_video_keyframeinterval");
    ASSERT_EQ(WMediaAddProfileStream(&number, bare, manager_.p, profile_.p), 0);
    EXPECT_EQ(number, 2);

    wmHold<IWMStreamConfig> config;
    // Stream indices start at 0 while stream numbers start at 1, so this is the stream numbered 1.
    auto block = Stream(0, config);
    uint32_t bitrate = 0, window = 0, quality = 0;
    int64_t spacing = 0;
    config->GetBitrate(&bitrate);
    config->GetBufferWindow(&window);
    config->GetMaxKeyFrameSpacing(&spacing);
    config->GetQuality(&quality);
    EXPECT_EQ(bitrate, 250000u);
    EXPECT_EQ(Video(block)->dwBitRate, 250000u);
    EXPECT_EQ(window, 6000u);
    // Key frame spacing is in units of 100 nanoseconds, so 80000000 is 8 seconds. The buffer
    // window above is in milliseconds.
    EXPECT_EQ(spacing, 80000000);
    EXPECT_EQ(quality, 80u);
    EXPECT_EQ(Type(block)->subtype, WMMEDIASUBTYPE_WMV2);
    EXPECT_EQ(Video(block)->bmiHeader.biWidth, 360);
    EXPECT_EQ(Video(block)->bmiHeader.biHeight, 240);
    EXPECT_EQ(Video(block)->AvgTimePerFrame, 333333);
    WMT_ATTR_DATATYPE kind;
    uint16_t complexity = 0;
    // In and out: the room offered for the value, two bytes for a WORD.
    uint32_t size = 2;
    ASSERT_EQ(config->GetProperty("_COMPLEXITYEX", &kind, reinterpret_cast<uint8_t*>(&complexity), &size), WM_S_OK);
    EXPECT_EQ(kind, WMT_TYPE_WORD);
    EXPECT_GT(complexity, 0);

    // Without the keys the runtime's defaults stay.
    wmHold<IWMStreamConfig> fresh, second;
    // An untouched stream in another profile supplies the runtime's own defaults for comparison.
    wmHold<IWMProfile> other;
    manager_->CreateEmptyProfile(WMT_VER_9_0, &other);
    other->CreateNewStream(WMMEDIATYPE_Video, &fresh);
    Stream(1, second);
    // The pairs start out unequal, so the comparisons cannot pass if the getters wrote nothing.
    uint32_t w1 = 0, w2 = 1;
    int64_t s1 = 0, s2 = 1;
    fresh->GetBufferWindow(&w1);
    second->GetBufferWindow(&w2);
    fresh->GetMaxKeyFrameSpacing(&s1);
    second->GetMaxKeyFrameSpacing(&s2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(s1, s2);
}

// Frame time is 10000000 divided by the frame rate: 25 gives 400000 and 29.97 gives 333667, while
// zero and negative rates give 0 instead of a division. An unsupported colour space such as 'rgb6'
// still yields a media type, but with no subtype, no bits and size 0.
TEST_F(WMediaProfileTest, VideoMediaTypesFromTracks) {
    struct Case {
        float fps;
        int32_t colour_space;
        bool compressed;
        int64_t frame;
        wm_guid subtype;
        uint16_t bits;
        uint32_t compression;
    } cases[] = {
        {29.97f, 'rgb ', false, 333667, WMMEDIASUBTYPE_RGB32, 32, 0},
        {30.0f, 'rgb2', false, 333333, WMMEDIASUBTYPE_RGB24, 24, 0},
        {25.0f, 'yuvs', false, 400000, WMMEDIASUBTYPE_YVYU, 16, 'YVYU'},
        {0.0f, '2vuy', false, 0, WMMEDIASUBTYPE_UYVY, 16, 'UYVY'},
        {-1.0f, 'YV12', false, 0, WMMEDIASUBTYPE_YV12, 12, 'YV12'},
        {30.0f, 'rgb6', false, 333333, 0, 0, 0},
        {30.0f, 'rgb ', true, 333333, WMMEDIASUBTYPE_WMV3, 32, 'WMV3'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " " << std::string(reinterpret_cast<const char*>(&c.colour_space), 4));
        foMediaRecord track(kfoVideo);
        track.SetWidth(360);
        track.SetHeight(240);
        track.SetFPS(c.fps);
        track.SetColourSpace(c.colour_space);
        track.SetCompressed(c.compressed);
        // With no codec format passed in, a compressed track is described as WMV3.
        WM_MEDIA_TYPE* type = WMediaBuildMediaType(track, 1000, nullptr);
        ASSERT_NE(type, nullptr);
        // The video header takes 48 bytes before the bitmap header and the bitmap header 40,
        // together 88.
        ASSERT_EQ(type->cbFormat, 88u);
        // The format data directly follows the type, so the single free call at the end of the
        // loop covers both.
        ASSERT_EQ(type->pbFormat, reinterpret_cast<uint8_t*>(type + 1));
        const auto* vih = reinterpret_cast<const WM_VIDEOINFOHEADER*>(type->pbFormat);
        EXPECT_EQ(vih->AvgTimePerFrame, c.frame);
        EXPECT_EQ(type->subtype, c.subtype);
        EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, c.compression);
        // Bytes per row times height: at 32 bits 360 pixels take 1440 bytes, and 240 rows make
        // 345600. At 12 bits it is 540 and 129600.
        EXPECT_EQ(vih->bmiHeader.biSizeImage, 240u * (c.bits * 360u / 8));
        // Compressed samples vary in length, so their sample size is 0 although the image size is
        // still filled in.
        EXPECT_EQ(type->lSampleSize, c.compressed ? 0u : vih->bmiHeader.biSizeImage);
        EXPECT_EQ(vih->dwBitRate, 1000u);
        EXPECT_EQ(vih->rcSource.right, 360);
        EXPECT_EQ(vih->rcTarget.bottom, 240);
        WMediaFreeMediaType(type);
    }
}

TEST_F(WMediaProfileTest, AudioWithoutAMatchingFormatIsPCM) {
    foMediaRecord track(*std::unique_ptr<yRecord>(wmtest::AudioTrack(96024)));
    WM_MEDIA_TYPE* found = nullptr;
    uint32_t index = 9;
    EXPECT_TRUE(WMediaFindCodecFormat(manager_.p, track, &found, &index));
    EXPECT_EQ(index, 0u);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->subtype, WMMEDIASUBTYPE_WMAudioV8);
    // The caller owns a format that was found and frees it before the pointer is used again.
    WMediaFreeMediaType(found);

    // No format of the codec has this bit rate, so the name still matches but the search fails.
    track.SetInt32("wm_bit_rate", 12345);
    index = 9;
    EXPECT_FALSE(WMediaFindCodecFormat(manager_.p, track, &found, &index));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(index, 0u) << "a codec whose name matched reports its index";
    // The failed search does not fail the stream, which is added as uncompressed PCM.
    ASSERT_EQ(WMediaAddProfileStream(nullptr, track, manager_.p, profile_.p), 0);
    wmHold<IWMStreamConfig> config;
    auto block = Stream(0, config);
    const auto* wfx = reinterpret_cast<const WM_WAVEFORMATEX*>(Type(block)->pbFormat);
    EXPECT_EQ(Type(block)->subtype, WMMEDIASUBTYPE_PCM);
    EXPECT_EQ(Type(block)->cbFormat, 18u);
    EXPECT_EQ(wfx->nBlockAlign, 4);
    // Two channels of 16 bits make 4 bytes per block, and 44100 blocks a second make 176400.
    EXPECT_EQ(wfx->nAvgBytesPerSec, 176400u);
    EXPECT_EQ(Type(block)->lSampleSize, 4u);
}

TEST_F(WMediaProfileTest, ACompressedTrackWithoutACodecGetsTheDefaultVideoCodec) {
    // An unknown name and a missing one must end alike, in WMV2. This default comes from adding
    // the stream; the media type builder on its own answers WMV3.
    for (const char* codec : {"Windows Media Video 9", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(codec ? codec : "no codec name");
        // Without a fresh profile the second round would read the first round's stream.
        Reset();
        foMediaRecord track(*std::unique_ptr<yRecord>(wmtest::VideoTrack(250000, codec)));
        ASSERT_EQ(WMediaAddProfileStream(nullptr, track, manager_.p, profile_.p), 0);
        wmHold<IWMStreamConfig> config;
        auto block = Stream(0, config);
        EXPECT_EQ(Type(block)->subtype, WMMEDIASUBTYPE_WMV2);
        EXPECT_EQ(Video(block)->bmiHeader.biCompression, WMMEDIASUBTYPE_WMV2);
    }
}

TEST_F(WMediaProfileTest, AFailureBeforeASuccessIsReported) {
    yRecord movie("movie");
    // The broken row has to come first: the success that follows must not overwrite the error
    // already noted.
    movie.AddChild(wmtest::Row(true, 250000, false));
    movie.AddChild(wmtest::Row(true, 300000, false));
    // The first row's video cannot be described: uncompressed in a colour space the runtime lacks.
    yRecord* broken = movie.Child(0)->Child(0);
    broken->SetBool('momp', false);
    broken->SetInt32('mcol', 'junk');
    long count = -1;
    // The error does not stop the loop over the rows. The second video is still added and counted,
    // so the caller gets -1 together with a count of 1.
    EXPECT_EQ(WMediaAddStreamsOfType(manager_.p, profile_.p, movie, kfoVideo, &count), -1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(StreamCount(), 1u);
}

// The way back is not a mirror of the way out. RGB555 and RGB565 both become 'rgb6', and YV12
// gives 0 although a 'YV12' track can be built.
TEST_F(WMediaProfileTest, RecordsFromMediaTypes) {
    struct Case {
        wm_guid subtype;
        int32_t colour_space;
    } cases[] = {
        {WMMEDIASUBTYPE_RGB32, 'rgb '}, {WMMEDIASUBTYPE_RGB24, 'rgb2'}, {WMMEDIASUBTYPE_YUY2, 'yuvs'},
        {WMMEDIASUBTYPE_UYVY, '2vuy'},  {WMMEDIASUBTYPE_RGB555, 'rgb6'}, {WMMEDIASUBTYPE_RGB565, 'rgb6'},
        {WMMEDIASUBTYPE_YV12, 0},
    };
    for (const Case& c : cases) {
        foMediaRecord source(kfoVideo);
        source.SetWidth(320);
        source.SetHeight(240);
        source.SetFPS(30.0f);
        source.SetColourSpace('rgb ');
        WM_MEDIA_TYPE* type = WMediaBuildMediaType(source, 0, nullptr);
        // Only the subtype is exchanged in a block built for RGB32, so size and rate must be read
        // from the header whatever the subtype is.
        type->subtype = c.subtype;
        foMediaRecord out;
        WMediaRecordFromMediaType(type, out);
        EXPECT_EQ(out.Type(), kfoVideo);
        EXPECT_EQ(out.ColourSpace(), c.colour_space);
        EXPECT_EQ(out.Width(), 320);
        EXPECT_EQ(out.Height(), 240);
        // The frame time 333333 gives back 10000000 / 333333, about 30 frames per second, hence
        // 3000.
        EXPECT_EQ(out.Timescale(), 3000) << "frames per second x 100";
        WMediaFreeMediaType(type);
    }
    foMediaRecord pcm(kfoAudio);
    pcm.SetSampleRate(48000);
    pcm.SetChannels(2);
    pcm.SetBitsPerSample(16);
    WM_MEDIA_TYPE* type = WMediaBuildMediaType(pcm, 0, nullptr);
    foMediaRecord out;
    WMediaRecordFromMediaType(type, out);
    EXPECT_EQ(out.Type(), kfoAudio);
    EXPECT_EQ(out.SampleRate(), 48000);
    EXPECT_EQ(out.Channels(), 2);
    // For audio the timescale is the sample rate itself.
    EXPECT_EQ(out.Timescale(), 48000);
    // A major type that is neither video nor audio must leave the record without a single key.
    type->majortype = 'text';
    foMediaRecord untouched;
    WMediaRecordFromMediaType(type, untouched);
    EXPECT_TRUE(untouched.IsEmpty());
    WMediaFreeMediaType(type);
}

TEST_F(WMediaProfileTest, AnnotationsBecomeHeaderAttributes) {
    wmHold<IWMWriter> writer;
    ASSERT_EQ(rt_->CreateWriter(nullptr, &writer), WM_S_OK);
    yRecord record;
    foOutputAnnotations notes(&record);
    notes.SetTitle("Title \xC3\xA9");
    notes.SetCopyright("(c) us");
    long count = 0;
    WMediaSetAnnotations(writer.p, notes, count);
    EXPECT_EQ(count, 2) << "missing author and info are skipped";
    // A null value and an attribute name the header does not know are both reported as false.
    EXPECT_FALSE(WMediaSetHeaderAttribute(writer.p, "Title", nullptr));
    EXPECT_FALSE(WMediaSetHeaderAttribute(writer.p, "Unknown", "x"));
}
