/*
 * Exercises the Windows Media output format both as a loaded plug-in and as a plain object. The
 * plug-in tests build a small program folder, let a manager load the library from it and then
 * reach the format through foFiles by name, so Load() has to run before any lookup. The remaining
 * tests construct WMediaMovieFile directly and check its texts, codec checks, bit rate and
 * interface queries without a manager. TearDown() undoes the registration that Load() made, which
 * keeps one test's manager out of the next.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "TestFolder.h"
#include "WMTestKit.h"
#include "WMediaMovieFile.h"
#include "foFiles.h"
#include "jigManager.h"
#include "yString.h"

namespace fs = std::filesystem;

namespace {

// A program folder of its own: bin/urvo_plugins/asfout.so and, unless told otherwise, lib/ holding
// the runtime (a link to the build's library folder).
class WMediaMovieFileTest : public ::testing::Test {
protected:
    // Called by the test body rather than from SetUp(), because a test chooses whether the runtime
    // is present. A failed ASSERT in here only returns from Load(), and the test body goes on.
    void Load(bool with_runtime = true) {
        plugins_ = folder_.File("bin/urvo_plugins");
        fs::create_directories(plugins_);
        fs::copy_file(ASFOUT_PATH, plugins_ + "/asfout.so");
        // The link sits at lib, next to bin, so it is two levels up from the plug-in's own folder.
        if (with_runtime) fs::create_directory_symlink(fs::path(WMRT_PATH).parent_path(), folder_.File("lib"));
        manager_ = std::make_unique<jigManager>();
        ASSERT_EQ(manager_->LoadFromPath(plugins_.c_str()), 0);
        foFiles::LoadAddons(*manager_);
    }
    void TearDown() override {
        // foFiles was given this manager in Load(), so it is detached first. Resetting the manager
        // before that would leave foFiles registered with a destroyed object.
        foFiles::LoadAddons(nullptr);
        manager_.reset();
    }

    // Declared first and so destroyed last, after the manager that loaded a library from this
    // folder.
    TestFolder folder_;
    std::string plugins_;
    std::unique_ptr<jigManager> manager_;
};

// Stands for a text lookup that finds nothing, which makes DestinationText() show what it falls
// back to.
const char* NoText(const char*) { return nullptr; }

}  // namespace

TEST_F(WMediaMovieFileTest, FoundByNameWithID1) {
    Load();
    ASSERT_EQ(manager_->CountPlugins(), 1u);
    uint32_t id = 0;
    EXPECT_EQ(foFiles::GetFormatID("Windows Media", &id), 0);
    EXPECT_EQ(id, 1u);
    yRecord preset;
    wmtest::Movie(preset);
    EXPECT_TRUE(foFiles::IsOutputSupported("Windows Media", preset));
    foMovie* movie = nullptr;
    EXPECT_EQ(foFiles::LoadFile(folder_.File("some.wmv").c_str(), &movie), -1) << "reading comes later";
    EXPECT_EQ(movie, nullptr);
}

// Without lib the plug-in does not even count as loaded, so the name lookup fails rather than
// offering a format that cannot record.
TEST_F(WMediaMovieFileTest, NotOfferedWithoutItsRuntime) {
    Load(false);
    EXPECT_EQ(manager_->CountPlugins(), 0u);
    uint32_t id = 7;
    EXPECT_EQ(foFiles::GetFormatID("Windows Media", &id), -1);
}

TEST_F(WMediaMovieFileTest, RecordsThroughTheFormatLookup) {
    Load();
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Windows Media"), 0);
    ASSERT_NE(movie, nullptr);
    std::string path = folder_.File("lookup.wmv");
    EXPECT_EQ(wmtest::RecordDefault(movie, path, true), 0);
    // The test gives up its reference before probing, so the file is examined only after the
    // recording side is done with.
    movie->Release();
    auto p = wmtest::Probe(path);
    EXPECT_EQ(p["streams_stream_0_codec_name"], "wmv2");
    EXPECT_EQ(p["streams_stream_1_codec_name"], "wmav2");
    EXPECT_EQ(wmtest::DecodeFrames(path).size(), 90u);
}

TEST_F(WMediaMovieFileTest, ExportGUIOnlyFromBesideThePlugin) {
    Load();
    foMovie* movie = nullptr;
    ASSERT_EQ(foFiles::CreateMovieWithName(&movie, "Windows Media"), 0);
    void* gui = nullptr;
    // Under ctest a plug-in of that name lies on the library search path, where a bare name finds it.
    if (void* on_path = dlopen("asfout_gui.so", RTLD_NOW | RTLD_LOCAL)) dlclose(on_path);
    else ADD_FAILURE() << "no asfout_gui.so on LD_LIBRARY_PATH: run under ctest";
    // The name is known to be loadable by now, so -1 here shows that the plug-in does not fall
    // back to the search path.
    EXPECT_EQ(movie->QueryInterface("foXIExportGUI", &gui), -1);
    EXPECT_EQ(gui, nullptr);
    // The same movie object is asked again after the copy. A failed request must therefore not be
    // remembered, neither in the movie nor in the plug-in.
    fs::copy_file(WM_GUI_FIXTURE_PATH, plugins_ + "/asfout_gui.so");
    ASSERT_EQ(movie->QueryInterface("foXIExportGUI", &gui), 0) << "the next request tries again";
    ASSERT_NE(gui, nullptr);
    // A successful query hands out a reference of its own, which is given back separately from the
    // movie's.
    static_cast<xIUnknown*>(gui)->Release();
    movie->Release();
}

TEST_F(WMediaMovieFileTest, DestinationTexts) {
    WMediaMovieFile file;
    struct Case {
        const char* what;
        int32_t type, action, port;
        const char* url;
        const char* location;
        long result;
        const char* text;
    } cases[] = {
        {"archive", 1, 0, 0, "/v/show.wmv", nullptr, 0, "/v/show.wmv"},
        {"pull 8080", 2, 4, 8080, "studio", nullptr, 0, "mms://studio:8080"},
        {"pull port 0", 2, 4, 0, "studio", nullptr, 0, "mms://studio"},
        {"pull and push", 2, 6, 8080, "studio", "live", 0, "mms://studio:8080"},
        {"push with location", 2, 2, 0, "server", "live", 0, "mms://server/live"},
        {"push without location", 2, 2, 0, "server", "", 0, "mms://server"},
        {"push, no location key", 2, 2, 0, "server", nullptr, 0, "mms://server"},
        {"type 3", 3, 0, 0, "x", nullptr, -1, "T_Windows Media Destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord record("output");
        foOutputAccessor output(&record);
        output.SetOutputType(c.type);
        output.SetStreamingAction(c.action);
        output.SetAsfoutPullPort(c.port);
        output.SetURL(c.url);
        // For a null location the key is not set at all, which keeps that case distinct from the
        // one with an empty string.
        if (c.location) output.SetLocationOnServer(c.location);
        yString text;
        EXPECT_EQ(file.DestinationText(output, text, NoText), c.result);
        EXPECT_STREQ(text.CString(), c.text);
    }
}

// Only enabled rows with a compressed track are held to the codec check. Disabling the track alone
// does not lift it: "Windows Media Video 9" still fails there, but passes once the row is disabled
// or the track is uncompressed. A missing codec name passes too.
TEST_F(WMediaMovieFileTest, CanWriteSettingsWhenEveryCodecIsInstalled) {
    WMediaMovieFile file;
    struct Case {
        const char* what;
        bool row_enabled, track_enabled, compressed;
        const char* codec;
        bool result;
    } cases[] = {
        {"default", true, true, true, "Windows Media Video 8", true},
        {"codec 7", true, true, true, "Windows Media Video 7", true},
        {"unknown codec", true, true, true, "Windows Media Video 9", false},
        {"unknown codec, track disabled", true, false, true, "Windows Media Video 9", false},
        {"unknown codec, row disabled", false, true, true, "Windows Media Video 9", true},
        {"unknown codec, uncompressed", true, true, false, "Windows Media Video 9", true},
        {"no codec name", true, true, true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord preset;
        wmtest::Movie(preset, 0);
        yRecord* row = wmtest::Row(c.row_enabled);
        preset.AddChild(row);
        foMediaRecord video(*row->Child(0));
        video.SetEnabled(c.track_enabled);
        video.SetCompressed(c.compressed);
        // The row comes with a codec name of its own, so the key has to be removed for the case
        // without one.
        if (c.codec) video.SetCodecName(c.codec);
        else video.RemoveID('mcon');
        // The edits above were made on a separate record, so the row's child is swapped for it.
        // RemoveChild() leaves the old record to the caller to delete, and index 0 puts the new
        // one back in the video's place.
        delete row->RemoveChild(0);
        row->AddChild(new yRecord(video), 0);
        EXPECT_EQ(file.CanWriteSettings(preset), c.result);
    }
    // A movie without rows has no codec that could be lacking.
    EXPECT_TRUE(file.CanWriteSettings(yRecord("movie")));
}

TEST_F(WMediaMovieFileTest, InformationCountsAndBitRates) {
    // Created with new because its life ends through Release() at the bottom, not through a scope.
    auto* file = new WMediaMovieFile();
    EXPECT_EQ(file->GetInfo(nullptr, nullptr, nullptr), 0);
    const char* name = nullptr;
    long major = 0, minor = 0, build = 0;
    EXPECT_EQ(file->GetInfo(&name, nullptr, nullptr), 0);
    EXPECT_STREQ(name, "Name");
    EXPECT_EQ(file->GetVersion(nullptr, &major, &minor, &build), 0);
    EXPECT_EQ(major, 666);
    EXPECT_EQ(minor, 667);
    EXPECT_EQ(build, 668);
    yRecord preset;
    wmtest::Movie(preset);
    long count = 5, rate = 0;
    EXPECT_FALSE(file->QueryCount(preset, nullptr));
    EXPECT_TRUE(file->QueryCount(preset, &count));
    EXPECT_EQ(count, 0);
    // A missing output pointer gives -22, distinct from the -1 used below for a refused open or an
    // unknown interface.
    EXPECT_EQ(file->SettingsBitRate(preset, nullptr), -22);
    EXPECT_EQ(file->SettingsBitRate(preset, &rate), 0);
    EXPECT_EQ(rate, 355024);
    yString summary;
    EXPECT_EQ(file->SettingsSummary(preset, summary, nullptr), -22);
    // Starts as a non-null dummy, so the null check proves that a failed open clears the caller's
    // pointer.
    foMovie* movie = reinterpret_cast<foMovie*>(1);
    EXPECT_EQ(file->OpenMovie("/x.wmv", &movie), -1);
    EXPECT_EQ(movie, nullptr);
    EXPECT_EQ(file->FormatID(), 1u);
    void* iface = nullptr;
    ASSERT_EQ(file->QueryInterface("foXIMovieFile", &iface), 0);
    static_cast<foXIMovieFile*>(iface)->Release();
    EXPECT_EQ(file->QueryInterface("foXIOther", &iface), -1);
    file->Release();
}
