/*
 * Exercises the application base class through a stub subclass: output frame sizes, preference
 * pages and their saving, the recent files list, version comparison, request states and alerts.
 * Most tests load a page from the app, change it in place, call SavePrefs, and then check either
 * what the app answers or what a separate read of the file returns. Page changes belong to the
 * calling thread's copy until they are saved, which the threading and hold tests depend on.
 */
#include "hApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UrvoTestEnv.h"
#include "kaPrefsRecord.h"
#include "kaUpdateCheck.h"
#include "uResources.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yXML.h"

namespace {

// The framework base with the application's parts stubbed: counts PrefsChanged, records alerts.
class TestApp : public hApp {
public:
    TestApp() : hApp(kaPrefsFileName) {}
    long Startup() override { return 0; }
    long OpenCommandLine(yRecord*) override { return 0; }
    const char* OnlyForAppName() override { return "corvane"; }
    void OpenHelpPage(const char*, const char*) override {}
    long OpenGlassWindow(const char*, const char*, uGlass*, long) override { return -1; }
    const char* AppShortName() override { return "corvane"; }
    void PrefsChanged() override { ++prefs_changed; }
    long AppAlert(const char* header, const char* body) override {
        // A null header or body is kept as an empty string, so building the pair is well defined
        // for either.
        alerts.emplace_back(header ? header : "", body ? body : "");
        return 1;
    }
    std::atomic<int> prefs_changed{0};
    std::vector<std::pair<std::string, std::string>> alerts;
};

class hAppTest : public ::testing::Test {
protected:
    // The preferences file as it is on disk.
    yRecord OnDisk() {
        // The load's result is not checked here, so a failed read shows up only through the
        // expectations on the returned record.
        yRecord r;
        uPrefs::LoadPrefs(kDomainUser, r, kaPrefsFileName);
        return r;
    }
    // Members are built in order and destroyed in reverse, so home exists for the app's whole
    // lifetime; keep it declared first.
    TestHome home;
    TestApp app;
};

}  // namespace

TEST_F(hAppTest, VideoStandardFrameSizes) {
    struct Case {
        uint32_t code;
        long result, width, height;
    };
    const Case cases[] = {{'ntsc', 0, 720, 480},  {'nt19', 0, 854, 480},   {'pal.', 0, 720, 576},
                          {'pl19', 0, 1024, 576}, {'1080', 0, 1920, 1080}, {'xxxx', -1, 0, 0}};
    for (const Case& c : cases) {
        // Starting at 5 lets the unknown code's row prove that a failure writes zeros instead of
        // leaving the outputs alone.
        long w = 5, h = 5;
        EXPECT_EQ(c.result, kaVideoStandard::FrameSize(c.code, &w, &h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
    long w = 0;
    // A null output on either side gives -22, distinct from the -1 of an unknown code.
    EXPECT_EQ(-22, kaVideoStandard::FrameSize('ntsc', &w, nullptr));
    EXPECT_EQ(-22, kaVideoStandard::FrameSize('ntsc', nullptr, &w));
}

TEST_F(hAppTest, OutputFrameSizeFollowsTheAspectPreference) {
    struct Case {
        const char* name;
        uint32_t code;   // 0: no page written
        long preview, width, height;
    };
    // Rows share one app and one preferences file, so the row without a code has to come first.
    // Only a preview of exactly 1 halves the size: 854 x 480 becomes 427 x 240. The unknown code
    // follows '1080' yet expects 720 x 480, so it falls back to the default and not to the earlier
    // size.
    const Case cases[] = {{"no preferences", 0, 0, 720, 480},   {"16:9 NTSC halved", 'nt19', 1, 427, 240},
                          {"PAL", 'pal.', 0, 720, 576},          {"HD halved", '1080', 1, 960, 540},
                          {"unknown code", 'abcd', 0, 720, 480}, {"preview flag 2 is not halved", 'pl19', 2, 1024, 576}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.code) {
            yRecord* page = nullptr;
            app.LoadGeneralPrefs(&page);
            page->Set4CCCC(kaPrefOutputAspectRatio, c.code);
            app.SavePrefs();
        }
        long w = 0, h = 0;
        app.OutputFrameSize(&w, &h, c.preview);
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
}

TEST_F(hAppTest, PagesOfAMissingFileAreMadeAndStampedVersionOne) {
    yRecord* page = nullptr;
    // The loader gives the page both through its argument and as its result, and the two must be
    // the same object.
    yRecord* returned = app.LoadUpdatePrefs(&page);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(page, returned);
    EXPECT_STREQ("update", page->XMLTag(""));
    app.LoadMRUPrefs(&page);
    EXPECT_STREQ("mru", page->XMLTag(""));
    app.SavePrefs();
    yRecord disk = OnDisk();
    EXPECT_STREQ("preferences", disk.XMLTag(""));
    EXPECT_EQ(1, disk.AsInt32("version", 0));
}

TEST_F(hAppTest, RecentFilesKeepOneEntryPerPathNewestFirst) {
    app.AddRecentFile("/a.crvd");
    app.AddRecentFile("/b.crvd");
    app.AddRecentFile("/a.crvd");
    yRecord* page = nullptr;
    app.LoadMRUPrefs(&page);
    // Three adds leave two entries, because adding a path already listed moves it to the front.
    ASSERT_EQ(2u, page->ChildCount());
    EXPECT_STREQ("/a.crvd", kaPrefsRecord::MRUPath(page, 0, ""));
    EXPECT_STREQ("/b.crvd", kaPrefsRecord::MRUPath(page, 1, ""));
    app.RemoveRecentFile("/a.crvd");
    app.LoadMRUPrefs(&page);
    ASSERT_EQ(1u, page->ChildCount());
    EXPECT_STREQ("/b.crvd", kaPrefsRecord::MRUPath(page, 0, ""));
    // One entry is left and twenty new paths follow, 21 in all; the count must still come out at
    // the maximum, with the last path added in front.
    for (int i = 0; i < 20; ++i) app.AddRecentFile(("/f" + std::to_string(i)).c_str());
    app.LoadMRUPrefs(&page);
    EXPECT_EQ(kaPrefsRecord::kMRUMaximum, page->ChildCount());
    EXPECT_STREQ("/f19", kaPrefsRecord::MRUPath(page, 0, ""));
    // Three adds, one removal and twenty more adds make 24 notifications.
    EXPECT_EQ(24, app.prefs_changed.load()) << "every change re-applies the preferences";
}

TEST_F(hAppTest, NewerVersionAvailable) {
    app.Version_SetCurrentVersionString("2.6.4", "r1");
    struct Case {
        const char* name;
        const char* seen;   // null: none
        bool automatic;
        bool expected;
    };
    // Parts compare as numbers from the left: 2.7 beats 2.6.4 at its second part despite having no
    // third, and 2,10,0 wins because 10 is above 6, though as text it would sort lower.
    const Case cases[] = {{"nothing seen", nullptr, true, false},   {"newer patch", "2.6.5", true, true},
                          {"newer minor", "2.7", true, true},        {"same", "2.6.4", true, false},
                          {"older", "2.5.9", true, false},           {"newer, checks off", "3.0.0", false, false},
                          {"newer, with commas", "2,10,0", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yRecord* page = nullptr;
        app.LoadUpdatePrefs(&page);
        // Preferences persist from row to row, so the id is removed first; a row with null then
        // has no seen version wherever it stands in the table.
        page->RemoveID(kaPrefUpdateSeenVersion);
        if (c.seen) page->SetCString(kaPrefUpdateSeenVersion, c.seen);
        page->SetBool(kaPrefUpdateAutomatic, c.automatic);
        app.SavePrefs();
        EXPECT_EQ(c.expected, app.NewerVersionAvailable());
    }
    yRecord* page = nullptr;
    app.LoadUpdatePrefs(&page);
    // Automatic checks are still on from the last row, so setting the seen version is enough to
    // get a yes before the check is disabled.
    page->SetCString(kaPrefUpdateSeenVersion, "9.0.0");
    app.SavePrefs();
    ASSERT_TRUE(app.NewerVersionAvailable());
    app.DisableNewerVersionCheck();
    EXPECT_FALSE(app.NewerVersionAvailable()) << "disabled for the rest of the run";
}

TEST_F(hAppTest, GroupsAreSavedAndReportedUnlessQuitting) {
    yRecord group;
    group.SetInt32("width", 640);
    // No SavePrefs follows: SetGroup must write the file itself and report exactly one change.
    app.SetGroup("window_information", group);
    EXPECT_EQ(1, app.prefs_changed.load());
    yRecord out;
    ASSERT_EQ(0, app.GetGroup("window_information", out));
    EXPECT_EQ(640, out.AsInt32("width", 0));
    yRecord disk = OnDisk(), on_disk;
    ASSERT_EQ(0, uPrefs::GetGroup(disk, "window_information", on_disk)) << "saved at once";
    EXPECT_NE(0, app.GetGroup("nothing", out));
}

TEST_F(hAppTest, ThreadsChangingDifferentPagesLoseNothing) {
    // Two threads, each on its own copy, each saving its own page again and again; another
    // process's change to a third page in between must survive too.
    constexpr int kRounds = 60;
    // Each key belongs to one thread and one page. If a save wrote back a thread's whole stale
    // copy, it would undo the other thread's latest round, and a final value could end below 60.
    auto worker = [&](uint32_t key, bool general) {
        for (int i = 1; i <= kRounds; ++i) {
            yRecord* page = nullptr;
            if (general) app.LoadGeneralPrefs(&page);
            else app.LoadPerformancePrefs(&page);
            page->SetInt32(key, i);
            app.SavePrefs();
            // The page stays this thread's until its next call, whatever the other does.
            EXPECT_EQ(i, page->AsInt32(key, 0));
        }
    };
    // Set before either thread starts and not touched by them, so the 7 has to survive all 120
    // saves.
    uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
        kaPrefsRecord p(&r);
        p.GetAdvancedPage()->SetInt32('tst3', 7);
    });
    std::thread a(worker, 'tst1', true), b(worker, 'tst2', false);
    // Both threads must have finished their last save before the file is read.
    a.join();
    b.join();
    yRecord disk = OnDisk();
    kaPrefsRecord p(&disk);
    EXPECT_EQ(kRounds, p.GetGeneralPage()->AsInt32('tst1', 0));
    EXPECT_EQ(kRounds, p.GetPerformancePage()->AsInt32('tst2', 0));
    EXPECT_EQ(7, p.GetAdvancedPage()->AsInt32('tst3', 0));
}

TEST_F(hAppTest, AHeldThreadReadsOnceUntilAnySaveBegins) {
    auto put = [](int32_t v) {
        uPrefs::Update(kDomainUser, kaPrefsFileName, [v](yRecord& r) { kaPrefsRecord(&r).GetGeneralPage()->SetInt32('tst1', v); });
    };
    // Written as another program would: past uPrefs, so no save of this process is counted.
    auto put_outside = [&](int32_t v) {
        // Starts from the file's current content, so that only this one value changes.
        yRecord r = OnDisk();
        kaPrefsRecord(&r).GetGeneralPage()->SetInt32('tst1', v);
        yFSPath folder;
        ASSERT_EQ(0, uResources::GetDataDirectory(folder, kDomainUser));
        folder.GoChild(kaPrefsFileName);
        ASSERT_EQ(0, yXML::WriteFile(uPrefs::kWriteOptions, &r, folder.CString(), "\n", 0));
    };
    // Loads the page anew on each call, so the value tells whether the app served its held copy or
    // read the file again.
    auto seen = [&] {
        yRecord* page = nullptr;
        app.LoadGeneralPrefs(&page);
        return page ? page->AsInt32('tst1', 0) : 0;
    };
    put(1);
    app.HoldPrefs();
    EXPECT_EQ(1, seen());
    put_outside(2);
    EXPECT_EQ(1, seen()) << "one read serves the hold";
    int32_t other = 0;
    // Joining at once makes it safe to read other without a lock.
    std::thread([&] { other = seen(); }).join();
    EXPECT_EQ(2, other) << "another thread is not held";
    // Changes the copy in memory without saving, so the 5 never reaches the file.
    kaPrefsRecord(&app.ReloadPrefs()).GetGeneralPage()->SetInt32('tst1', 5);
    EXPECT_EQ(1, seen()) << "a change to this thread's copy is gone at the next reload";
    std::thread([&] { put(3); }).join();
    EXPECT_EQ(3, seen()) << "a save from any thread is read";
    // The hold depth is now two: the first release leaves one and still serves 3, the second ends
    // the hold and lets 4 through.
    app.HoldPrefs();
    put_outside(4);
    EXPECT_EQ(3, seen()) << "holds nest";
    app.ReleasePrefs();
    EXPECT_EQ(3, seen());
    app.ReleasePrefs();
    EXPECT_EQ(4, seen()) << "released: every reload reads";
    put_outside(6);
    EXPECT_EQ(6, seen());
    app.ReleasePrefs();   // unmatched: the next hold still holds
    app.HoldPrefs();
    EXPECT_EQ(6, seen());
    put_outside(7);
    // Had the extra release taken the depth to -1, the hold would only have brought it back to 0
    // and this would read 7.
    EXPECT_EQ(6, seen());
    app.ReleasePrefs();
    EXPECT_EQ(7, seen());
}

TEST_F(hAppTest, RequestStatesFromTheHolders) {
    // Starts at -1 so that the 0 below is known to have been written by the call.
    long state = -1;
    EXPECT_EQ(0, app.UpdateCheckState(&state));
    EXPECT_EQ(0, state);
    app.UpdateCheckHolder().completed = true;
    app.UpdateCheckHolder().fault = -1;
    EXPECT_EQ(-1, app.UpdateCheckState(&state));
    // Completion contributes 2 and a fault adds 4, while the fault itself comes back as the
    // result.
    EXPECT_EQ(2 | 4, state);
    app.LogUploadHolder().completed = true;
    EXPECT_EQ(0, app.LogUploadState(&state));
    // The update check's fault is still set here, so a plain 2 shows that the two holders are
    // independent.
    EXPECT_EQ(2, state);
    app.AddUpdateCheckObserver(5);   // nothing running: nothing to add to
    app.UpdateCheckHolder().fault = 0;
}

TEST_F(hAppTest, FeatureUnavailableTellsTheUserAndAnswersNo) {
    EXPECT_FALSE(app.FeatureUnavailable("feature_needs_transitions"));
    // An ASSERT, since the lines below index the first alert. The body is a different key from the
    // one passed in, so the feature's own key is looked for in the header.
    ASSERT_EQ(1u, app.alerts.size());
    EXPECT_EQ("feature_needs_tiger_coreimage2", app.alerts[0].second);
    EXPECT_NE(std::string::npos, app.alerts[0].first.find("feature_needs_transitions"))
        << "the header names the feature: " << app.alerts[0].first;
}
