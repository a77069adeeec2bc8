// The QuickTime settings panel over its description with plain views: shipped presets stored
// byte-identical, sizes, quality rows, audio off.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "QTPanels.h"
#include "QTPresetTable.h"
#include "QTTestMedia.h"
#include "TestFolder.h"
#include "foFiles.h"
#include "jigManager.h"
#include "UrvoTestEnv.h"
#include "WMGuiTestKit.h"
#include "foMediaRecord.h"
#include "yBuffer.h"
#include "yXML.h"

using wmguitest::Host;

namespace {

// Keeps file order, so an index such as [0] or [4] in the tests counts QuickTime presets only. A
// preset qualifies by its first child: "format" must be exactly "QuickTime", and a preset without
// children is passed over.
std::vector<std::pair<std::string, yRecord>> ShippedPresets() {
    yRecord all;
    EXPECT_EQ(yXML::ParseFile(1, &all, CORVANE_RSRC_DIR "/encoder_presets.xml"), 0);
    std::vector<std::pair<std::string, yRecord>> out;
    for (unsigned long i = 0; i < all.ChildCount(); ++i) {
        const yRecord* movie = all.Child(i)->ChildCount() ? all.Child(i)->Child(0) : nullptr;
        if (movie && std::strcmp(movie->AsCString("format", ""), "QuickTime") == 0)
            out.emplace_back(all.Child(i)->AsCString("name", "?"), *movie);
    }
    return out;
}

// Comparing the text form makes a differing attribute readable in the failure message. The
// buffer's size is passed along, so no closing zero is needed.
std::string Xml(const yRecord& r) {
    yBuffer b;
    yXML::RecordToBuffer(&b, r, 1, false, false);
    return std::string(static_cast<const char*>(b.Data()), b.Size());
}

class QTSettingsGlassTest : public ::testing::Test {
protected:
    // An ASSERT that fails here ends this method, not the test that called it.
    void Make(const yRecord& movie) {
        uView* view = nullptr;
        uGlass* out = nullptr;
        ASSERT_EQ(gui->CreateSettingsPanel(movie, &host.phoenix, &host.purse, &view, &out), 0);
        ASSERT_NE(view, nullptr);
        host.sash->LockWrite();
        host.host->AddChildView(view);
        host.sash->UnlockWrite();
        // The cast gives null for a glass of another class, which the next check catches. From
        // here the fixture owns the glass.
        glass.reset(dynamic_cast<QTSettingsGlass*>(out));
        ASSERT_NE(glass, nullptr);
        ASSERT_EQ(host.sash->EmbedGlass(glass.get()), 0);
        host.Drain();
    }
    // A fresh panel in place of the last one.
    void Remake(const yRecord& movie) {
        // The glass goes before the views it was embedded over. With no panel open yet, this and
        // the loop below do nothing, so a test may start with Remake.
        glass.reset();
        host.sash->LockWrite();
        while (host.host->ChildCount()) delete host.host->RemoveChild(0);
        host.sash->UnlockWrite();
        Make(movie);
    }
    // EXPECT rather than ASSERT, since googletest's ASSERT needs a void function.
    yRecord Stored() {
        yRecord out;
        EXPECT_EQ(gui->StoreSettings(out), 0);
        return out;
    }
    // Gives the first track of the type, or null. The pointer leads into the movie, so a temporary
    // such as Stored() serves only within the same expression.
    const yRecord* Track(const yRecord& movie, int32_t type) {
        for (unsigned long i = 0; i < movie.ChildCount(); ++i)
            if (movie.Child(i)->AsInt32('type', 0) == type) return movie.Child(i);
        return nullptr;
    }
    void TearDown() override {
        // Left to the member's destructor, the glass would outlive the Release of the panels
        // object that made it.
        glass.reset();
        gui->Release();
    }
    TestHome home;
    Host host;
    QTExportGUIPanels* gui = new QTExportGUIPanels();
    std::unique_ptr<QTSettingsGlass> glass;
};

}  // namespace

TEST_F(QTSettingsGlassTest, EveryShippedPresetIsStoredByteIdentical) {
    auto presets = ShippedPresets();
    // Without a minimum, an empty preset list would skip the loop and pass.
    ASSERT_GE(presets.size(), 8u);
    for (auto& [name, movie] : presets) {
        SCOPED_TRACE(name);
        Remake(movie);
        yRecord out = Stored();
        EXPECT_EQ(Xml(out), Xml(movie));
        // Loaded again, still the same.
        ASSERT_EQ(gui->LoadSettings(movie), 0);
        // This second round goes through LoadSettings on the open panel, where the first went
        // through creating it.
        host.Drain();
        EXPECT_EQ(Xml(Stored()), Xml(movie));
    }
}

TEST_F(QTSettingsGlassTest, QualityRowsShowTheirCapAndReachBothTracks) {
    Make(ShippedPresets()[4].second);   // 1280 x 720
    for (int32_t quality = 1; quality <= 4; ++quality) {
        SCOPED_TRACE(quality);
        // Rows count from 0 and qualities from 1: quality 3 is row 2.
        host.Select("qt_quality", quality - 1);
        EXPECT_EQ(host.Text("qt_quality_cap", 'titl'),
                  std::to_string(QTQualityFor(quality).video_cap / 1000) + " kbit/s");
        yRecord out = Stored();
        EXPECT_EQ(foMediaRecord(*Track(out, kfoVideo)).Quality(), quality);
        EXPECT_EQ(foMediaRecord(*Track(out, kfoAudio)).Quality(), quality);
        // The expected text is worked out from the stored record, so the panel must have refreshed
        // its summary after the pick.
        yString summary;
        QTSettingsSummary(out, summary);
        EXPECT_EQ(host.Text("qt_summary", 'titl'), summary.CString());
    }
    EXPECT_EQ(host.Text("qt_fps", 'titl'), "30 fps");
}

TEST_F(QTSettingsGlassTest, SizesOfferThePresetsOwnEvenSizeOnly) {
    yRecord movie = ShippedPresets()[0].second;
    // The movie is a local that is not const, so writing through the pointer is allowed, and the
    // edits below land in the record given to Remake.
    yRecord* video = const_cast<yRecord*>(Track(movie, kfoVideo));
    struct Case {
        int32_t width, height;
        // 720 x 480 is among the six standard sizes; 640 x 360 is not and becomes a seventh entry.
        // A refused size adds none.
        size_t offered;
        int32_t stored_width;
    };
    // An odd size is refused: the panel shows and stores 1280 x 720 instead.
    for (const Case& c : {Case{720, 480, 6, 720}, Case{640, 360, 7, 640}, Case{641, 360, 6, 1280},
                          Case{640, 361, 6, 1280}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        foMediaRecord v(*video);
        v.SetWidth(c.width);
        v.SetHeight(c.height);
        // The new size reaches the movie only with this copy back into its track.
        video->Copy(v, false, false);
        Remake(movie);
        EXPECT_EQ(glass->Sizes().size(), c.offered);
        EXPECT_EQ(foMediaRecord(*Track(Stored(), kfoVideo)).Width(), c.stored_width);
    }
    // Picking a standard size stores it.
    host.Select("qt_video_size", 3);
    yRecord out = Stored();
    EXPECT_EQ(foMediaRecord(*Track(out, kfoVideo)).Width(), 1024);
    EXPECT_EQ(foMediaRecord(*Track(out, kfoVideo)).Height(), 576);
}

TEST_F(QTSettingsGlassTest, AudioOffAndItsRateAndChannels) {
    Make(ShippedPresets()[0].second);
    host.Select("qt_audio_rate", 0);
    host.Select("qt_audio_channels", 0);
    yRecord out = Stored();
    EXPECT_EQ(foMediaRecord(*Track(out, kfoAudio)).SampleRate(), 44100);
    EXPECT_EQ(foMediaRecord(*Track(out, kfoAudio)).Channels(), 1);
    host.Check("qt_use_audio", false);
    EXPECT_TRUE(host.Ghosted("qt_audio_group"));
    out = Stored();
    // Switched off, the track stays in the stored record and only its enabled flag is cleared.
    EXPECT_FALSE(foMediaRecord(*Track(out, kfoAudio)).IsEnabled());
    // With audio off the total is the video cap alone, here that of quality 2, the preset's own.
    EXPECT_EQ(QTSettingsBitRate(out), QTQualityFor(2).video_cap);
    host.Check("qt_use_video", false);
    EXPECT_TRUE(host.Ghosted("qt_video_group"));
    EXPECT_FALSE(foMediaRecord(*Track(Stored(), kfoVideo)).IsEnabled());
}

// Through the format lookup of a program folder of its own: the movie answers with the panels'
// plug-in beside it; a preset stored as 1280 x 720 high quality records a movie of that size.
TEST_F(QTSettingsGlassTest, PresetStoredThroughTheMovieRecordsAtItsSize) {
    TestFolder program;
    const std::string plugins = wmguitest::ProgramPlugins(
        program, {"movie_ffmpeg.so", "movie_ffmpeg_gui.so", "qtmovie_gui.xml", "qtmovie_gui_dest.xml"});
    // Held by pointer so that it can be dropped by hand at the end, after the objects its plug-ins
    // made.
    auto manager = std::make_unique<jigManager>();
    ASSERT_EQ(manager->LoadFromPath(plugins.c_str()), 0);
    foFiles::LoadAddons(*manager);
    Host through(plugins.c_str());
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "QuickTime"), 0);
    void* out = nullptr;
    // The answer carries a reference of its own, released separately from the movie's.
    ASSERT_EQ(movie->QueryInterface(foXIExportGUI::XID(), &out), 0);
    auto* answer = static_cast<foXIExportGUI*>(out);
    EXPECT_TRUE(answer->HasSettingsPanel());
    uView* view = nullptr;
    uGlass* panel = nullptr;
    ASSERT_EQ(answer->CreateSettingsPanel(ShippedPresets()[0].second, &through.phoenix, &through.purse, &view, &panel), 0);
    ASSERT_NE(view, nullptr);
    through.sash->LockWrite();
    through.host->AddChildView(view);
    through.sash->UnlockWrite();
    ASSERT_EQ(through.sash->EmbedGlass(panel), 0);
    through.Drain();
    // The movie goes before the interface and the panel.
    movie->Release();
    // Row 5 is 1280 x 720 and quality row 2 stores quality 3.
    through.Select("qt_video_size", 5);
    through.Select("qt_quality", 2);
    yRecord stored;
    ASSERT_EQ(answer->StoreSettings(stored), 0);
    // The panel goes before the interface that made it; the stored record is the test's own and
    // outlives both.
    delete panel;
    answer->Release();
    const yRecord* video = Track(stored, kfoVideo);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(foMediaRecord(*video).Quality(), 3);

    const std::string path = program.File("hd.mov");
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "QuickTime"), 0);
    yRecord destination;
    destination.AddChild(QTFileOutput(path));
    // The order counts: streams from the settings, then the destination, then the start of
    // writing, and only then is the video stream asked for.
    ASSERT_EQ(movie->CreateStreams(stored), 0);
    ASSERT_EQ(movie->BeginWritingFromDestination(destination, nullptr, nullptr), 0);
    ASSERT_EQ(movie->BeginWriting(nullptr), 0);
    foStream* stream = nullptr;
    ASSERT_EQ(movie->GetWriteStreamForType(kfoVideo, &stream), 0);
    // Four bytes a pixel: 1280 * 720 * 4 = 3686400 bytes, with rows of 5120.
    std::vector<uint8_t> frame(1280 * 720 * 4);
    for (int n = 0; n < 15; ++n) {
        QTDrawFrameNumber(frame.data(), 1280, 720, 1280 * 4, n);
        // Times go up in steps of 100, so the 15 frames run from 0 to 1400.
        ASSERT_EQ(QTWriteWaiting(stream, frame.data(), int32_t(frame.size()), n * 100), 0);
    }
    // The stream's reference is given back before the movie finishes the file.
    stream->Release();
    EXPECT_EQ(movie->FinishWriting(), 0);
    movie->Release();
    // The format lookup lets go of the manager before the manager is destroyed.
    foFiles::LoadAddons(nullptr);
    manager.reset();
    // The size is read from the finished file, so it proves the recording and not just the
    // settings.
    EXPECT_EQ(Probe(path, "v:0", "stream=width,height"), "1280\n720");
}
