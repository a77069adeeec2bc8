/*
 * Checks the codec catalogue that the runtime's profile manager gives out: names, audio and video
 * formats, and one codec property. The fixture creates the manager and takes the codec info from
 * it before each test. Names and media types are read in two calls, the first with a null buffer
 * to learn the size and the second to fill a buffer of that size.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wmrt.h"
#include "wmRuntime.h"

namespace {

class wmCodecInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT ends SetUp here on failure, so the next line does not call through an empty
        // manager, and gtest then skips the test body.
        ASSERT_EQ(WMCreateProfileManager(&manager_.p), WM_S_OK);
        ASSERT_EQ(manager_->GetCodecInfo(&info_.p), WM_S_OK);
    }
    // Gives "?" when the size query fails, which lets a test check an index past the end with a
    // plain comparison.
    std::string Name(wm_guid major, uint32_t index) {
        uint32_t length = 0;
        if (info_->GetCodecName(major, index, nullptr, &length) != WM_S_OK) return "?";
        std::string name(length, '\0');
        EXPECT_EQ(info_->GetCodecName(major, index, name.data(), &length), WM_S_OK);
        // Going through c_str() cuts the text at its first zero byte, so a terminator counted in
        // the length does not spoil comparisons.
        return name.c_str();
    }
    wmHold<IWMProfileManager> manager_;
    wmHold<IWMCodecInfo> info_;
};

}  // namespace

TEST_F(wmCodecInfoTest, NamesCodecsInCatalogueOrder) {
    uint32_t count = 0;
    ASSERT_EQ(info_->GetCodecInfoCount(WMMEDIATYPE_Video, &count), WM_S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Name(WMMEDIATYPE_Video, 0), "Windows Media Video 8");
    EXPECT_EQ(Name(WMMEDIATYPE_Video, 1), "Windows Media Video 7");
    ASSERT_EQ(info_->GetCodecInfoCount(WMMEDIATYPE_Audio, &count), WM_S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Name(WMMEDIATYPE_Audio, 0), "Windows Media Audio 2");
    // The only audio codec has index 0, so index 1 is already out of range.
    EXPECT_EQ(Name(WMMEDIATYPE_Audio, 1), "?");
    // A buffer shorter than the name is refused, not overrun.
    char small[4] = {'x', 'x', 'x', 'x'};
    uint32_t length = sizeof small;
    EXPECT_EQ(info_->GetCodecName(WMMEDIATYPE_Video, 0, small, &length), WM_E_INVALIDARG);
    // Not even the part of the name that would fit may be written.
    EXPECT_EQ(small[0], 'x');
}

TEST_F(wmCodecInfoTest, AudioFormatsCarryTheEncodersBlockAlignment) {
    uint32_t count = 0;
    ASSERT_EQ(info_->GetCodecFormatCount(WMMEDIATYPE_Audio, 0, &count), WM_S_OK);
    ASSERT_GE(count, 10u);
    bool default_row = false;
    std::set<uint32_t> rates;
    for (uint32_t f = 0; f < count; ++f) {
        wmHold<IWMStreamConfig> format;
        ASSERT_EQ(info_->GetCodecFormat(WMMEDIATYPE_Audio, 0, f, &format), WM_S_OK);
        uint32_t size = 0, bitrate = 0;
        ASSERT_EQ(format->GetMediaType(nullptr, &size), WM_S_OK);
        std::vector<uint8_t> block(size);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        ASSERT_EQ(format->GetMediaType(type, &size), WM_S_OK);
        // The format block lies in the same allocation, right behind the WM_MEDIA_TYPE, so
        // pbFormat is valid only as long as block lives.
        ASSERT_EQ(type->pbFormat, reinterpret_cast<uint8_t*>(type + 1));
        // Must hold before the cast below, or reading the wave fields could run past the block.
        ASSERT_GE(type->cbFormat, sizeof(WM_WAVEFORMATEX));
        const auto* wfx = reinterpret_cast<const WM_WAVEFORMATEX*>(type->pbFormat);
        format->GetBitrate(&bitrate);
        SCOPED_TRACE(testing::Message() << bitrate << " b/s " << wfx->nSamplesPerSec << " Hz x" << wfx->nChannels);
        EXPECT_EQ(type->subtype, WMMEDIASUBTYPE_WMAudioV8);
        EXPECT_GE(bitrate, 32000u);
        EXPECT_LE(bitrate, 192000u);
        EXPECT_GE(wfx->nSamplesPerSec, 22050u);
        EXPECT_LE(wfx->nSamplesPerSec, 48000u);
        EXPECT_TRUE(wfx->nChannels == 1 || wfx->nChannels == 2);
        EXPECT_EQ(wfx->wBitsPerSample, 16);
        EXPECT_GT(wfx->nBlockAlign, 0);
        EXPECT_EQ(type->lSampleSize, wfx->nBlockAlign);
        rates.insert(wfx->nSamplesPerSec);
        // Collected over the whole loop: one row must be exactly 96024 b/s at 44100 Hz in stereo,
        // wherever it stands in the list.
        default_row |= bitrate == 96024 && wfx->nSamplesPerSec == 44100 && wfx->nChannels == 2;
    }
    EXPECT_TRUE(default_row);
    // Comparing sets demands that all four rates occur and that no other does.
    EXPECT_EQ(rates, (std::set<uint32_t>{22050, 32000, 44100, 48000}));
    wmHold<IWMStreamConfig> none;
    // Valid indexes end at count - 1, so count itself is the first one refused, and the holder
    // must stay empty.
    EXPECT_EQ(info_->GetCodecFormat(WMMEDIATYPE_Audio, 0, count, &none), WM_E_INVALIDARG);
    EXPECT_FALSE(none);
}

TEST_F(wmCodecInfoTest, AnswersLiveComplexityForVideoOnly) {
    WMT_ATTR_DATATYPE type;
    // size goes in as the room in value and comes back as the bytes used.
    uint32_t value = 0, size = 4;
    EXPECT_EQ(info_->GetCodecProp(WMMEDIATYPE_Video, 0, "_COMPLEXITYEXLIVE", &type,
                                  reinterpret_cast<uint8_t*>(&value), &size), WM_S_OK);
    EXPECT_EQ(type, WMT_TYPE_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_GT(value, 0u);
    EXPECT_TRUE(WM_FAILED(info_->GetCodecProp(WMMEDIATYPE_Audio, 0, "_COMPLEXITYEXLIVE", &type,
                                              reinterpret_cast<uint8_t*>(&value), &size)));
    EXPECT_TRUE(WM_FAILED(info_->GetCodecProp(WMMEDIATYPE_Video, 0, "_OTHER", &type,
                                              reinterpret_cast<uint8_t*>(&value), &size)));
    // The first video format of each codec names its codec.
    for (uint32_t c = 0; c < 2; ++c) {
        wmHold<IWMStreamConfig> format;
        ASSERT_EQ(info_->GetCodecFormat(WMMEDIATYPE_Video, c, 0, &format), WM_S_OK);
        uint32_t bytes = 0;
        format->GetMediaType(nullptr, &bytes);
        std::vector<uint8_t> block(bytes);
        auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        ASSERT_EQ(format->GetMediaType(mt, &bytes), WM_S_OK);
        // The subtypes follow the order of the names: codec 0, Windows Media Video 8, is WMV2 and
        // codec 1, Windows Media Video 7, is WMV1.
        EXPECT_EQ(mt->subtype, c == 0 ? WMMEDIASUBTYPE_WMV2 : WMMEDIASUBTYPE_WMV1);
    }
}
