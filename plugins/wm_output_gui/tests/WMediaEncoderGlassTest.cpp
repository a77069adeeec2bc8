// The encoder settings panel over its description with plain views: codec popups from the
// runtime's catalogue (and a seam for cases the catalogue lacks), audio formats, rows, the total,
// the stored record, and the grid painting while rows change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "WMGuiTexts.h"
#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "WMediaEncoderGlass.h"
#include "WMediaExportGUI.h"
#include "foMediaRecord.h"
#include "wmRuntime.h"
#include "yBuffer.h"
#include "yXML.h"

using wmguitest::Host;

namespace {

using wmguitest::Localize;
// A total format that asks for a string where the panel has a long to print; other keys come back
// unchanged.
const char* LocalizeBadly(const char* key) { return std::strcmp(key, "wmv_total_bitrate_fmt") == 0 ? "%s k" : key; }

// The shipped presets of a format, each as its "movie" record.
std::vector<std::pair<std::string, yRecord>> ShippedPresets(const char* format) {
    yRecord all;
    EXPECT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    std::vector<std::pair<std::string, yRecord>> out;
    for (unsigned long i = 0; i < all.ChildCount(); ++i) {
        const yRecord* preset = all.Child(i);
        const yRecord* movie = preset->ChildCount() ? preset->Child(0) : nullptr;
        // The first child of a preset is taken as its movie; presets without a child or of another
        // format are passed over.
        if (!movie || std::strcmp(movie->AsCString("format", ""), format) != 0) continue;
        // The movie is copied because the parsed tree it belongs to ends with this function.
        out.emplace_back(preset->AsCString("name", "?"), *movie);
    }
    return out;
}

// Used for the failure messages, so that two records that differ can be read side by side.
std::string Xml(const yRecord& r) {
    yBuffer b;
    yXML::RecordToBuffer(&b, r, 1, false, false);
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}

// Codec names and the selected row are the panel's to choose: taken from the original.
void Normalise(yRecord& stored, const yRecord& original) {
    // Each key is set to the original's value, or removed where the original has none. Without the
    // removal, a key that the panel adds would make equal records differ.
    for (const char* key : {"wm_video_codec", "wm_audio_codec", "last_selected_row"}) {
        if (original.ExistsName(key)) stored.SetCString(key, original.AsCString(key, ""));
        else stored.RemoveVariable(key);
    }
}

yRecord Preset350() {
    for (auto& [name, movie] : ShippedPresets("Windows Media"))
        if (name.find("350") != std::string::npos) return movie;
    // The failure is recorded without leaving the function, which must return a record; the test
    // then goes on with an empty movie.
    ADD_FAILURE() << "no 350 kb/s preset";
    return yRecord("movie");
}

// A codec catalogue made for the test: stream configurations of the runtime with the media types
// the case needs.
class FakeCodecInfo final : public IWMCodecInfo {
public:
    // One format of a fake codec. The block holds the media type and, straight after it, the
    // format bytes; the pointer between the two is filled in only when the format is handed out.
    struct Format {
        wm_guid major;
        uint32_t bit_rate;
        std::vector<uint8_t> block;   // WM_MEDIA_TYPE + format
        std::string desc;
    };
    struct Codec {
        wm_guid major;
        std::string name;
        std::vector<Format> formats;
    };
    explicit FakeCodecInfo(IWMProfileManager* manager) {
        // The profile is used only to make stream configurations for GetCodecFormat.
        manager->CreateEmptyProfile(WMT_VER_9_0, &profile_.p);
    }
    long AddRef() override { return ++refs_; }
    // The destructor is private, so an object of this class must come from new and ends with its
    // last Release.
    long Release() override {
        long r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    // The packets per second that the audio test is about are avg_bytes divided by align: 4000 and
    // 800 make 5. An align of 0 is allowed here, for a format whose packet rate cannot be worked
    // out.
    static Format Audio(uint32_t avg_bytes, uint16_t align, uint32_t bit_rate, const char* desc) {
        Format f{WMMEDIATYPE_Audio, bit_rate, std::vector<uint8_t>(sizeof(WM_MEDIA_TYPE) + sizeof(WM_WAVEFORMATEX)), desc};
        auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(f.block.data());
        t->majortype = WMMEDIATYPE_Audio;
        t->subtype = WMMEDIASUBTYPE_WMAudioV8;
        t->formattype = WMFORMAT_WaveFormatEx;
        t->cbFormat = sizeof(WM_WAVEFORMATEX);
        WM_WAVEFORMATEX w{0x161, 2, 44100, avg_bytes, align, 16, 0};
        std::memcpy(f.block.data() + sizeof(WM_MEDIA_TYPE), &w, sizeof w);
        return f;
    }
    static Format Video(wm_guid formattype, uint32_t fourcc, uint32_t format_bytes) {
        Format f{WMMEDIATYPE_Video, 250000, std::vector<uint8_t>(sizeof(WM_MEDIA_TYPE) + format_bytes), "video"};
        auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(f.block.data());
        t->majortype = WMMEDIATYPE_Video;
        t->subtype = fourcc;
        t->formattype = formattype;
        t->cbFormat = format_bytes;
        // A block too small for the header keeps its zero bytes, so the codec code stands only in
        // the subtype. This makes the case of a format that is cut short.
        if (format_bytes >= sizeof(WM_VIDEOINFOHEADER)) {
            WM_VIDEOINFOHEADER h{};
            h.bmiHeader.biCompression = fourcc;
            std::memcpy(f.block.data() + sizeof(WM_MEDIA_TYPE), &h, sizeof h);
        }
        return f;
    }
    std::vector<Codec> codecs;
    std::vector<std::string> settings;

    wm_result GetCodecInfoCount(wm_guid major, uint32_t* count) override {
        *count = 0;
        for (auto& c : codecs) *count += c.major == major;
        return WM_S_OK;
    }
    wm_result GetCodecName(wm_guid major, uint32_t codec, char* name, uint32_t* length) override {
        Codec* c = find(major, codec);
        if (!c) return WM_E_INVALIDARG;
        // A null name asks for the length alone, and the length counts the closing zero: "Audio"
        // gives 6. The copy does not look at the length passed in, so the caller's buffer must be
        // large enough.
        if (name) std::memcpy(name, c->name.c_str(), c->name.size() + 1);
        *length = uint32_t(c->name.size() + 1);
        return WM_S_OK;
    }
    wm_result GetCodecFormatCount(wm_guid major, uint32_t codec, uint32_t* count) override {
        Codec* c = find(major, codec);
        if (!c) return WM_E_INVALIDARG;
        *count = uint32_t(c->formats.size());
        return WM_S_OK;
    }
    wm_result GetCodecFormat(wm_guid major, uint32_t codec, uint32_t format, IWMStreamConfig** out) override {
        Codec* c = find(major, codec);
        if (!c || format >= c->formats.size()) return WM_E_INVALIDARG;
        Format& f = c->formats[format];
        if (WM_FAILED(profile_->CreateNewStream(major, out))) return WM_E_FAIL;
        auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(f.block.data());
        // Set at each call and not when the format is built, because copying a Format into the
        // codec list gives its block a new address.
        t->pbFormat = f.block.data() + sizeof(WM_MEDIA_TYPE);
        (*out)->SetMediaType(t);
        (*out)->SetBitrate(f.bit_rate);
        return WM_S_OK;
    }
    wm_result GetCodecProp(wm_guid, uint32_t, const char*, WMT_ATTR_DATATYPE*, uint8_t*, uint32_t*) override {
        return WM_E_INVALIDARG;
    }
    wm_result GetCodecFormatDesc(wm_guid major, uint32_t codec, uint32_t format, IWMStreamConfig** out,
                                 char* description, uint32_t* length) override {
        Codec* c = find(major, codec);
        if (!c || format >= c->formats.size()) return WM_E_INVALIDARG;
        const std::string& d = c->formats[format].desc;
        if (description) std::memcpy(description, d.c_str(), d.size() + 1);
        *length = uint32_t(d.size() + 1);
        // The configuration is optional: with a null out, the call gives only the description and
        // its length.
        return out ? GetCodecFormat(major, codec, format, out) : WM_S_OK;
    }
    wm_result SetCodecEnumerationSetting(wm_guid, uint32_t, const char* name, WMT_ATTR_DATATYPE type,
                                         const uint8_t* value, uint32_t size) override {
        uint32_t v = 0;
        // Four bytes are read whatever size says, so value must point to at least that many.
        std::memcpy(&v, value, 4);
        // Each setting is kept as name=value/type/size, for example "_VBRENABLED=0/3/4", so a test
        // can compare values and order in one go.
        settings.push_back(std::string(name) + "=" + std::to_string(v) + "/" + std::to_string(int(type)) + "/" +
                           std::to_string(size));
        return WM_S_OK;
    }

private:
    ~FakeCodecInfo() override = default;
    // The index counts only codecs of the kind asked for: after two audio codecs, the first video
    // codec is still index 0. Null means there is no such codec.
    Codec* find(wm_guid major, uint32_t index) {
        for (auto& c : codecs)
            if (c.major == major && index-- == 0) return &c;
        return nullptr;
    }
    // Starts at one for the test that creates the object, which must give that reference up with
    // Release.
    long refs_ = 1;
    wmHold<IWMProfile> profile_;
};

// Tests call Make themselves, since the movie, the codec catalogue and the localizer differ
// between them. Nothing shows in the host until then.
class WMediaEncoderGlassTest : public ::testing::Test {
protected:
    // The runtime's path is set once for the whole suite, before the first panel asks for codecs.
    static void SetUpTestSuite() { wmRuntimeSetPath(WMRT_PATH); }
    // The description's views go into the host before the glass is embedded, so the panel can find
    // them by name; the drain then lets its set-up messages arrive. A null info leaves the panel
    // with the runtime's own catalogue.
    void Make(const yRecord& movie, IWMCodecInfo* info = nullptr, fo_localizer localizer = &Localize) {
        uView* view = nullptr;
        ASSERT_EQ(host.phoenix.NewGUIFromXML(host.purse, Description().c_str(), &view), 0);
        host.sash->LockWrite();
        host.host->AddChildView(view);
        host.sash->UnlockWrite();
        glass = std::make_unique<WMediaEncoderGlass>(host.purse, movie, info);
        // The localizer must be in place before embedding, because the total's text is already
        // shown once Make returns.
        glass->SetLocalizer(localizer);
        ASSERT_EQ(host.sash->EmbedGlass(glass.get()), 0);
        host.Drain();
    }
    static std::string Description() {
        std::ifstream in(WMGUI_RSRC_DIR "/asfout_gui.xml");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    yRecord Stored() {
        yRecord out;
        glass->Store(out);
        return out;
    }
    // Selects a grid row as the grid does (source, then 'selC').
    void SelectRow(long row) {
        host.sash->LockWrite();
        glass->DataSource()->Select_DeselectAll();
        if (row >= 0) glass->DataSource()->Select_Row(row, true);
        // The lock is let go before Edit, which takes the write lock itself and then drains.
        host.sash->UnlockWrite();
        host.Edit("wm_gridlist", [&](uView& v) { v.SetInt32('selC', int32_t(row), 1); });
    }
    // Gives the first child of the row with this type, or null when the row or the track is
    // missing. The cast is there because Row takes a record it may change; nothing is changed
    // here.
    const yRecord* Track(const yRecord& movie, long row, int32_t type) {
        const yRecord* r = WMediaStreamDataSource::Row(const_cast<yRecord&>(movie), row);
        if (!r) return nullptr;
        for (unsigned long i = 0; i < r->ChildCount(); ++i)
            if (r->Child(i)->AsInt32('type', 0) == type) return r->Child(i);
        return nullptr;
    }

    TestHome home;
    Host host;
    // Declared after the host, so the panel is destroyed before the sash and the views it works
    // on.
    std::unique_ptr<WMediaEncoderGlass> glass;
};

}  // namespace

TEST_F(WMediaEncoderGlassTest, ShippedPresetShowsCodecsRowAndTotal) {
    Make(Preset350());
    ASSERT_EQ(glass->VideoCodecs().size(), 2u);
    EXPECT_EQ(glass->VideoCodecs()[0].title, "Windows Media Video 8");
    EXPECT_EQ(glass->VideoCodecs()[0].fourcc, WMMEDIASUBTYPE_WMV2);
    EXPECT_EQ(glass->VideoCodecs()[1].fourcc, WMMEDIASUBTYPE_WMV1);
    ASSERT_EQ(glass->AudioCodecs().size(), 1u);
    // The total is more than the two tracks together: 250000 and 96024 bits make only 346 kbit/s.
    EXPECT_EQ(host.Text("wm_total_bitrate", 'titl'), "Total 355 kbit/s");
    EXPECT_EQ(host.Text("wm_video_width"), "320");
    EXPECT_EQ(host.Text("wm_video_height"), "240");
    EXPECT_EQ(host.Text("wm_video_fps"), "30");
    EXPECT_EQ(host.Text("wm_video_bit_rate"), "250");
    EXPECT_EQ(host.Text("wm_smoothness_value", 'titl'), "80");
    EXPECT_EQ(host.Int("wm_use_video", 'valu'), 1);
    // WMV 2 is not WMV 3: the complexity group stays ghosted; a row is selected.
    EXPECT_TRUE(host.Ghosted("wmv_complexity_group"));
    EXPECT_FALSE(host.Ghosted("wm_video_controls"));
    EXPECT_FALSE(host.Ghosted("wm_rm_button"));
    // Audio formats: highest rate first, the row's format selected.
    const auto& formats = glass->AudioFormats();
    ASSERT_FALSE(formats.empty());
    for (size_t i = 1; i < formats.size(); ++i) EXPECT_GE(formats[i - 1].bit_rate, formats[i].bit_rate);
    const int32_t sele = host.Int("wm_audio_formats", 'sele');
    // As an unsigned number, a selection of -1 becomes huge and fails here, before it is used as
    // an index.
    ASSERT_LT(size_t(sele), formats.size());
    EXPECT_EQ(formats[size_t(sele)].bit_rate, 96024u);
    EXPECT_EQ(formats[size_t(sele)].title, "96 kbps, 44 kHz, stereo");
    EXPECT_EQ(glass->DataSource()->BitRateText(*WMediaStreamDataSource::Row(const_cast<yRecord&>(glass->Movie()), 0)),
              "355 k");
}

TEST_F(WMediaEncoderGlassTest, TotalFormatIsFilledOnlyWhenItTakesOneLong) {
    Make(Preset350(), nullptr, &LocalizeBadly);
    // With a format that does not take exactly one long, the key itself is shown and nothing is
    // printed through it.
    EXPECT_EQ(host.Text("wm_total_bitrate", 'titl'), "wmv_total_bitrate_fmt");
}

TEST_F(WMediaEncoderGlassTest, TypedVideoRateStoresBitsAndChangesTheTotal) {
    Make(Preset350());
    struct Case {
        const char* typed;
        int32_t stored;
    };
    // The field is in thousands of bits: 300 is stored as 300000. 5000000 is a valid number, but a
    // thousand times that is past 32 bits, so it is stored as 0 like text that is not a number.
    for (const Case& c : {Case{"300", 300000}, Case{"abc", 0}, Case{"5000000", 0}, Case{"250", 250000}}) {
        SCOPED_TRACE(c.typed);
        host.Type("wm_video_bit_rate", c.typed);
        yRecord out = Stored();
        ASSERT_NE(Track(out, 0, kfoVideo), nullptr);
        // The default of -1 tells a missing key from a stored 0.
        EXPECT_EQ(Track(out, 0, kfoVideo)->AsInt32("wm_bit_rate", -1), c.stored);
    }
    host.Type("wm_video_bit_rate", "300");
    // The video rate goes up by 50 from the preset's 250, and the total by the same 50 from 355.
    EXPECT_EQ(host.Text("wm_total_bitrate", 'titl'), "Total 405 kbit/s");
}

TEST_F(WMediaEncoderGlassTest, RowsAreAddedCopiedAndDeleted) {
    Make(Preset350());
    // With a row selected, the new row is its copy.
    EXPECT_TRUE(glass->HandleCommand("cmd_list_add"));
    EXPECT_EQ(WMediaStreamDataSource::Rows(glass->Movie()), 2);
    // Two equal rows of 355 each: the total runs over all enabled rows, not just the selected one.
    EXPECT_EQ(host.Text("wm_total_bitrate", 'titl'), "Total 710 kbit/s");
    // Without a selection and with only audio used: a default row whose video track is off.
    SelectRow(-1);
    EXPECT_TRUE(host.Ghosted("wm_rm_button"));
    host.Check("wm_use_video", false);
    EXPECT_TRUE(glass->HandleCommand("cmd_list_add"));
    ASSERT_EQ(WMediaStreamDataSource::Rows(glass->Movie()), 3);
    // In both checks the default is the opposite of what is expected, so a track without the key
    // fails the test.
    EXPECT_FALSE(Track(glass->Movie(), 2, kfoVideo)->AsBool('mena', true));
    EXPECT_TRUE(Track(glass->Movie(), 2, kfoAudio)->AsBool('mena', false));
    // Delete and commit do nothing without a selected row.
    EXPECT_TRUE(glass->HandleCommand("cmd_list_delete"));
    EXPECT_TRUE(glass->HandleCommand("cmd_wm_commit"));
    EXPECT_EQ(WMediaStreamDataSource::Rows(glass->Movie()), 3);
    for (int i = 0; i < 3; ++i) {
        // Row 0 is selected anew in each round, since a deletion moves the remaining rows up;
        // three rounds empty the list.
        SelectRow(0);
        EXPECT_TRUE(glass->HandleCommand("cmd_list_delete"));
    }
    EXPECT_EQ(WMediaStreamDataSource::Rows(glass->Movie()), 0);
    EXPECT_TRUE(host.Ghosted("wm_video_controls"));
    EXPECT_TRUE(host.Ghosted("wm_audio_controls"));
    EXPECT_TRUE(host.Ghosted("wm_rm_button"));
    EXPECT_FALSE(glass->HandleCommand("cmd_other"));
}

TEST_F(WMediaEncoderGlassTest, UseVideoSwitchesEveryRowAndTheRecord) {
    yRecord movie = Preset350();
    Make(movie);
    // A second row is added first, to show that switching video off reaches rows other than the
    // selected one.
    glass->HandleCommand("cmd_list_add");
    host.Check("wm_use_video", false);
    EXPECT_TRUE(glass->HandleCommand("cmd_wm_check_video"));
    yRecord out = Stored();
    EXPECT_FALSE(out.AsBool("wm_video_enabled", true));
    for (long r = 0; r < 2; ++r) EXPECT_FALSE(Track(out, r, kfoVideo)->AsBool('mena', true));
    EXPECT_TRUE(host.Ghosted("wm_video_controls"));
    // Audio is still in use, so its controls stay open while the video controls are ghosted.
    EXPECT_FALSE(host.Ghosted("wm_audio_controls"));
}

TEST_F(WMediaEncoderGlassTest, ShippedPresetsStoredEqualTheOriginals) {
    for (auto& [name, movie] : ShippedPresets("Windows Media")) {
        SCOPED_TRACE(name);
        // The views of the previous preset are deleted first. Left in place, they would share
        // their names with the new ones, and a lookup by name could find an old view.
        host.sash->LockWrite();
        while (host.host->ChildCount()) delete host.host->RemoveChild(0);
        host.sash->UnlockWrite();
        // The sash must let go of the glass before it is destroyed; in the first round there is
        // none yet.
        if (glass) host.sash->RemoveGlass(glass.get());
        glass.reset();
        Make(movie);
        yRecord out = Stored();
        // Only the keys that the panel chooses are evened out; any other difference from the
        // shipped record fails the comparison.
        Normalise(out, movie);
        EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(out, movie)) << Xml(out) << "\n" << Xml(movie);
        // Loaded into a panel that showed another record, it stores the same.
        ASSERT_EQ(WMediaStreamDataSource::Rows(out), WMediaStreamDataSource::Rows(movie));
        glass->Load(movie);
        yRecord again = Stored();
        Normalise(again, movie);
        EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(again, movie)) << Xml(again) << "\n" << Xml(movie);
    }
}

// Slow formats are left out by their packets per second. At 32000 bits, 4000 / 1000 = 4 is too few
// and 4000 / 800 = 5 is enough; at 24000 bits 3 will do, while 2 at 16000 bits will not. A format
// without an alignment is left out too, and the rest come highest rate first.
TEST_F(WMediaEncoderGlassTest, AudioFormatsFollowThePacketRule) {
    wmHold<IWMProfileManager> manager;
    ASSERT_EQ(wmRuntime()->CreateProfileManager(&manager), WM_S_OK);
    auto* info = new FakeCodecInfo(manager.p);
    info->codecs.push_back({WMMEDIATYPE_Audio, "Audio",
                            {FakeCodecInfo::Audio(4000, 1000, 32000, "4 a second"),
                             FakeCodecInfo::Audio(4000, 800, 32000, "5 a second"),
                             FakeCodecInfo::Audio(3000, 1000, 24000, "3 a second, small"),
                             FakeCodecInfo::Audio(2000, 1000, 16000, "2 a second, small"),
                             FakeCodecInfo::Audio(8000, 0, 64000, "no alignment"),
                             FakeCodecInfo::Audio(16000, 1000, 128000, "16 a second")}});
    long match = -1;
    auto items = WMediaEncoderGlass::ListAudioFormats(info, 0, nullptr, &match);
    std::vector<std::string> titles;
    for (auto& i : items) titles.push_back(i.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"16 a second", "5 a second", "3 a second, small"}));
    // No track is given to look for, so the match moves from -1 to the first item of the list.
    EXPECT_EQ(match, 0);
    // Both settings are made once each and in this order.
    EXPECT_EQ(info->settings, (std::vector<std::string>{"_VBRENABLED=0/3/4", "_PASSESUSED=1/0/4"}));
    info->Release();
}

TEST_F(WMediaEncoderGlassTest, ComplexityGroupOnlyForWMV3FromAVideoInfoBlock) {
    wmHold<IWMProfileManager> manager;
    ASSERT_EQ(wmRuntime()->CreateProfileManager(&manager), WM_S_OK);
    auto* info = new FakeCodecInfo(manager.p);
    // All three codecs carry the same subtype and differ only in the format block: another block
    // type, a block one byte short, and a full one. Only the last gives a codec code, so the code
    // is read from the block and not from the subtype.
    info->codecs.push_back({WMMEDIATYPE_Video, "No block", {FakeCodecInfo::Video('OTHR', WMMEDIASUBTYPE_WMV3, 88)}});
    info->codecs.push_back({WMMEDIATYPE_Video, "Short", {FakeCodecInfo::Video(WMFORMAT_VideoInfo, WMMEDIASUBTYPE_WMV3, 87)}});
    info->codecs.push_back({WMMEDIATYPE_Video, "Nine", {FakeCodecInfo::Video(WMFORMAT_VideoInfo, WMMEDIASUBTYPE_WMV3, 88)}});
    yRecord movie = Preset350();
    // The movie names the first codec, so the panel starts on one without a code and the group
    // starts ghosted.
    movie.SetCString("wm_video_codec", "No block");
    Make(movie, info);
    // The test gives up its own reference here, so from now on the catalogue lives only as long as
    // the panel holds it.
    info->Release();
    ASSERT_EQ(glass->VideoCodecs().size(), 3u);
    EXPECT_EQ(glass->VideoCodecs()[0].fourcc, 0u);
    EXPECT_EQ(glass->VideoCodecs()[1].fourcc, 0u);
    EXPECT_EQ(glass->VideoCodecs()[2].fourcc, WMMEDIASUBTYPE_WMV3);
    EXPECT_TRUE(host.Ghosted("wmv_complexity_group"));
    host.Select("wm_video_codec", 2);
    EXPECT_FALSE(host.Ghosted("wmv_complexity_group"));
    host.Select("wm_video_codec", 1);
    EXPECT_TRUE(host.Ghosted("wmv_complexity_group"));
    // No audio codec: no formats, and storing chooses none.
    EXPECT_TRUE(glass->AudioFormats().empty());
    yRecord out = Stored();
    // The audio rate of the preset is still there: with no format to choose from, storing leaves
    // the track as it was.
    EXPECT_EQ(Track(out, 0, kfoAudio)->AsInt32("wm_bit_rate", 0), 96024);
}

// The grid paints on another thread under the view table's read lock while the panel changes rows
// under its write lock.
TEST_F(WMediaEncoderGlassTest, GridReadsWhileRowsChange) {
    Make(Preset350());
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        while (!stop.load()) {
            // The view table's lock is taken before the source's and released after it. The first
            // one keeps the rows in place between RowCount and the reads of each row.
            host.sash->LockRead();
            WMediaStreamDataSource* s = glass->DataSource();
            s->LockRead();
            for (long r = 0; r < s->RowCount(); ++r) {
                s->Cursor_Set(r, 0);
                (void)s->Cursor_GetString('bitr', "");
                (void)s->Cursor_GetString('size', "");
            }
            s->UnlockRead();
            host.sash->UnlockRead();
        }
    });
    for (int i = 0; i < 40; ++i) {
        glass->HandleCommand("cmd_list_add");
        // Rounds 0, 3 and so on to 39 delete a row, 14 in all, so the list both grows and shrinks
        // while the painter walks it.
        if (i % 3 == 0) {
            SelectRow(0);
            glass->HandleCommand("cmd_list_delete");
            // A row is selected again after the deletion, so the next add copies a row and does
            // not make a default one.
            SelectRow(0);
        }
    }
    // The flag must be set before the join, or the painter would never leave its loop; after the
    // join the movie can be read without a lock.
    stop = true;
    painter.join();
    // One row at the start, 40 added and 14 deleted would leave 27; the test asks only for more
    // than one, as its subject is the reading alongside.
    EXPECT_GT(WMediaStreamDataSource::Rows(glass->Movie()), 1);
}
