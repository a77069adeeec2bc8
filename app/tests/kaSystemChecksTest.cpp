/*
 * Tests the start-up checks, first with fake plug-ins that count references and then with a real
 * plug-in loaded from a folder. FindMovieFilePlugin searches a manager's plug-ins by format name
 * and hands out a reference that the caller must release. Check is given the 3D verdict and the
 * system's answer as arguments, so failures can be played through that this machine doesn't have,
 * while Run needs only the manager. Both fill in a message and a link for the user. Until a
 * language is loaded, messages come back as their keys, and several tests compare those.
 */
#include "kaSystemChecks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "TestFolder.h"
#include "foMovie.h"
#include "jigManager.h"
#include "uPatois.h"
#include "yString.h"

namespace {

// A movie-file interface that only has a name and counts its references.
class FakeMovieFile : public foXIMovieFile {
public:
    explicit FakeMovieFile(const char* name) : name_(name) {}
    long QueryInterface(const char*, void** out) override {
        if (out)
            *out = nullptr;
        return -1;
    }
    long AddRef() override { return ++refs; }
    // Only counts and never deletes, because the fakes are members of Plugins and not heap
    // objects. A count back at 1 therefore means that each reference handed out was released.
    long Release() override { return --refs; }
    long OpenMovie(const char*, foMovie**) override { return -1; }
    long CreateWriteMovie(foMovie**) override { return -1; }
    bool CanWriteSettings(const yRecord&) override { return false; }
    bool QueryCount(const yRecord&, long*) override { return false; }
    long DestinationText(foOutputAccessor&, yString&, fo_localizer) override { return -1; }
    long SettingsSummary(const yRecord&, yString&, fo_localizer) override { return -1; }
    long SettingsBitRate(const yRecord&, long*) override { return -22; }
    uint32_t FormatID() override { return 1; }
    const char* FormatName() override { return name_; }

    std::atomic<long> refs{1};   // the plug-in's own

private:
    const char* name_;
};

// A plug-in that answers "foXIMovieFile" with its fake (or nothing for other names).
class FakePlugin : public jigPlugin {
public:
    // The file is borrowed and must outlive the plug-in; null makes a plug-in without a movie-file
    // interface.
    explicit FakePlugin(FakeMovieFile* file) : file_(file) {}
    long QueryInterface(const char* name, void** out) override {
        if (!file_ || strcmp(name, foXIMovieFile::XID()) != 0) {
            if (out)
                *out = nullptr;
            return -1;
        }
        // The caller's reference is added before the pointer is handed over. With a null out the
        // answer is just that the interface exists, and no reference is taken. The cast matters
        // because the caller reads the void pointer back as a foXIMovieFile.
        if (out) {
            file_->AddRef();
            *out = static_cast<foXIMovieFile*>(file_);
        }
        return 0;
    }

private:
    FakeMovieFile* file_;
};

// The manager is declared after the fakes, so it is destroyed before them and its plug-ins never
// point at dead files. The order of the Add calls matters as well: a plug-in with no interface,
// another name and the wrong case come before the match, and a second match comes after it.
struct Plugins {
    FakeMovieFile reader{"Reader"}, lower{"quicktime"}, quicktime{"QuickTime"}, twin{"QuickTime"};
    jigManager manager;
    Plugins(bool with_quicktime = true) {
        manager.Add(new FakePlugin(nullptr));
        manager.Add(new FakePlugin(&reader));
        manager.Add(new FakePlugin(&lower));
        if (with_quicktime) {
            manager.Add(new FakePlugin(&quicktime));
            manager.Add(new FakePlugin(&twin));
        }
    }
};

}  // namespace

TEST(kaSystemChecksTest, FindMovieFilePluginTakesTheFirstExactNameAndReleasesTheOthers) {
    Plugins p;
    foXIMovieFile* found = kaSystemChecks::FindMovieFilePlugin(&p.manager, "QuickTime");
    ASSERT_EQ(found, static_cast<foXIMovieFile*>(&p.quicktime));
    EXPECT_EQ(p.quicktime.refs, 2);   // handed out with its reference
    EXPECT_EQ(p.reader.refs, 1);      // looked at and released
    EXPECT_EQ(p.lower.refs, 1);
    EXPECT_EQ(p.twin.refs, 1);        // never asked
    found->Release();

    // A prefix and a trailing blank must both miss, since the whole name has to match. A null
    // manager or a null name finds nothing.
    EXPECT_EQ(kaSystemChecks::FindMovieFilePlugin(&p.manager, "Quick"), nullptr);
    EXPECT_EQ(kaSystemChecks::FindMovieFilePlugin(&p.manager, "QuickTime "), nullptr);
    EXPECT_EQ(kaSystemChecks::FindMovieFilePlugin(nullptr, "QuickTime"), nullptr);
    EXPECT_EQ(kaSystemChecks::FindMovieFilePlugin(&p.manager, nullptr), nullptr);
    for (FakeMovieFile* f : {&p.reader, &p.lower, &p.quicktime, &p.twin})
        EXPECT_EQ(f->refs, 1) << f->FormatName();
}

TEST(kaSystemChecksTest, VerdictsGiveTheirMessagesAndOnlyAMissingRuntimeALink) {
    // A null key stands for a pass. Verdicts -52, -1 and 7 share the general 3D message, so a
    // positive value counts as a failure too.
    struct Case {
        long verdict;
        const char* key;
        bool link;
    } cases[] = {
        {0, nullptr, false},
        {-50, "startup_no_d3d9", true},
        {-51, "startup_old_3dhw", false},
        {-53, "startup_old_3dhw", false},
        {-57, "startup_win3k_server_no_accel", false},
        {-58, "startup_remote_session_direct3d", false},
        {-52, "startup_3d_error", false},
        {-1, "startup_3d_error", false},
        {7, "startup_3d_error", false},
    };
    Plugins p;
    for (const Case& c : cases) {
        // Both strings start out filled, so the test notices when Check leaves an old text
        // standing: verdict 0 must empty both, and -51 must empty the link.
        yString message = "old", link = "old";
        long r = kaSystemChecks::Check(&p.manager, c.verdict, true, message, link);
        // Without a loaded language the table answers the keys themselves.
        EXPECT_EQ(r, c.key ? -1 : 0) << c.verdict;
        EXPECT_STREQ(message.CString(), c.key ? c.key : "") << c.verdict;
        EXPECT_STREQ(link.CString(), c.link ? kaSystemChecks::k3DRuntimeLink : "") << c.verdict;
    }
    EXPECT_EQ(p.quicktime.refs, 1);   // every check released what it found
}

TEST(kaSystemChecksTest, ChecksRunInOrderPluginThenSystemThen3D) {
    Plugins none(false);
    yString message, link;
    // No "QuickTime": reported before anything else.
    EXPECT_EQ(kaSystemChecks::Check(&none.manager, -50, false, message, link), -1);
    EXPECT_STREQ(message.CString(), "startup_no_qtdll");
    EXPECT_STREQ(link.CString(), "");
    // A null manager counts as a missing plug-in, even though the other two checks would pass.
    EXPECT_EQ(kaSystemChecks::Check(nullptr, 0, true, message, link), -1);
    EXPECT_STREQ(message.CString(), "startup_no_qtdll");
    Plugins p;
    // Same bad verdict and system answer as in the first call, but now the plug-in is found, so
    // the system is reported. The link that goes with -50 must not appear, as the 3D check isn't
    // reached.
    EXPECT_EQ(kaSystemChecks::Check(&p.manager, -50, false, message, link), -1);
    EXPECT_STREQ(message.CString(), "startup_win2k_or_greater");
    EXPECT_STREQ(link.CString(), "");
    EXPECT_EQ(kaSystemChecks::Check(&p.manager, 0, true, message, link), 0);
    // The engine and the system of this machine pass.
    EXPECT_EQ(kaSystemChecks::Run(&p.manager, message, link), 0);
    EXPECT_STREQ(message.CString(), "");
}

TEST(kaSystemChecksTest, MessagesAreTheShippedEnglishTexts) {
    uPatois::Startup();
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    for (long verdict : {-50L, -51L, -57L, -58L, -52L}) {
        const char* link = nullptr;
        const char* key = kaSystemChecks::VerdictKey(verdict, &link);
        const char* text = uPatois::Default()->Lookup(key);
        // Lookup gives the key back when it has no text, so a difference proves that the language
        // file has an entry.
        EXPECT_STRNE(text, key) << key;
        EXPECT_EQ(strstr(text, "#APPLICATION_NAME#"), nullptr) << text;
    }
    Plugins none(false);
    yString message, link;
    EXPECT_EQ(kaSystemChecks::Check(&none.manager, 0, true, message, link), -1);
    EXPECT_STREQ(message.CString(), "The QuickTime movie-file plug-in is missing. Reinstall Corvane.");
    // Without this the English texts would stay loaded, and tests that run later and compare keys
    // would fail.
    uPatois::Shutdown();
}

// The shipped FFmpeg plug-in is the "QuickTime" movie file the start-up requires.
TEST(kaSystemChecksTest, TheFFmpegPluginPassesTheChecks) {
    const std::string plugin = std::string(CORVANE_PLUGIN_DIR) + "/movie_ffmpeg.so";
    ASSERT_EQ(access(plugin.c_str(), R_OK), 0) << plugin << " is built with the tests";
    TestFolder folder;
    // Linked by itself into an empty folder, so that LoadFromPath meets this one plug-in and none
    // of its neighbours.
    ASSERT_EQ(symlink(plugin.c_str(), folder.File("movie_ffmpeg.so").c_str()), 0);
    jigManager manager;
    manager.LoadFromPath(folder.Path().c_str());
    ASSERT_EQ(manager.CountPlugins(), 1u);
    yString message, link;
    EXPECT_EQ(kaSystemChecks::Run(&manager, message, link), 0) << message.CString();
    foXIMovieFile* f = kaSystemChecks::FindMovieFilePlugin(&manager, "QuickTime");
    ASSERT_NE(f, nullptr);
    f->Release();
}
