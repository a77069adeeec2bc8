/*
 * Checks how kaPrefsRecord brings a preferences yRecord up to date, hands out its pages and keeps
 * dialog check boxes and recent files in it. A test parses literal XML or starts with an empty
 * record, binds kaPrefsRecord to it by pointer, and then often reads the same yRecord directly to
 * see what the binding changed. The later tests carry the record through uPrefs into a file under
 * the temporary home and back. The upgrade table feeds one parameterised test; the TEST_F tests
 * share its fixture but have no parameter, so they must not call GetParam.
 */
#include "kaPrefsRecord.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "UrvoTestEnv.h"
#include "kaKeyNames.h"
#include "uResources.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yXML.h"

namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. A parse failure is
// therefore reported with its XML, and the test goes on with whatever was read.
yRecord Parse(const char* xml) {
    yRecord record;
    EXPECT_EQ(0, yXML::ParseBuffer(yXML::kAttributes, &record, xml, -1)) << xml;
    return record;
}

// Returns the first child with exactly this tag, still owned by prefs, so a repeated page goes
// unnoticed here; CountPages is what shows repeats.
const yRecord* Page(const yRecord& prefs, const char* tag) {
    for (unsigned long i = 0; i < prefs.ChildCount(); ++i)
        if (std::string(prefs.Child(i)->XMLTag("")) == tag) return prefs.Child(i);
    return nullptr;
}

unsigned long CountPages(const yRecord& prefs, const char* tag) {
    unsigned long n = 0;
    for (unsigned long i = 0; i < prefs.ChildCount(); ++i) n += std::string(prefs.Child(i)->XMLTag("")) == tag;
    return n;
}

struct UpgradeCase {
    const char* name;
    const char* xml;
    uint32_t key;        // current key on its page
    const char* page;
    const char* value;   // expected text, null when absent
    const char* kept;    // old name still present afterwards, or null
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UpgradeCase. It makes messages show the case name instead of the raw bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

// Every test runs in a temporary home; the upgrade cases are a table.
class kaPrefsRecordTest : public ::testing::TestWithParam<UpgradeCase> {
protected:
    std::string PrefsPath() {
        yFSPath folder;
        EXPECT_EQ(0, uResources::GetDataDirectory(folder, kDomainUser));
        return std::string(folder.CString()) + "/" + kaPrefsFileName;
    }
    // GoogleTest builds a new fixture for each test, so no test sees a preferences file written by
    // another.
    TestHome home_;
};

}  // namespace

TEST_F(kaPrefsRecordTest, KeyNamesAreRegisteredOnceWithTheirIds) {
    EXPECT_EQ(0, kaRegisterKeyNames());  // again: nothing refused
    yStringID* registry = yStringID::Default();
    EXPECT_STREQ("performance_preview_fps", registry->StringForID('kpPP'));
    EXPECT_STREQ("pref_output_aspect_ratio", registry->StringForID('kpAR'));
    EXPECT_STREQ("preset_supported", registry->StringForID('kBPs'));
    EXPECT_EQ(int32_t('hPr+'), registry->IDForString("new_preset", true));
    // Adding or removing a key name means changing this number too.
    EXPECT_EQ(45ul, kaKeyNameCount);
}

TEST_P(kaPrefsRecordTest, MigratesOldNamesOnlyBelowVersionOne) {
    const UpgradeCase& c = GetParam();
    yRecord prefs = Parse(c.xml);
    // Constructing the binding does the whole upgrade, in place. The checks below read prefs
    // itself.
    kaPrefsRecord bind(&prefs);
    // The root tag is set as well: the version0_fps case starts from <prefs>.
    EXPECT_STREQ("preferences", prefs.XMLTag());
    // Holds for the version 2 case too, which is stamped down to 1 without its names being
    // migrated.
    EXPECT_EQ(1, prefs.AsInt32("version", 0));
    const yRecord* page = Page(prefs, c.page);
    ASSERT_NE(nullptr, page);
    if (c.value)
        EXPECT_STREQ(c.value, page->AsCString(c.key, "<missing>"));
    else
        EXPECT_FALSE(page->ExistsID(c.key));
    if (c.kept) {
        EXPECT_TRUE(page->ExistsName(c.kept));
    }
    // No old name may survive on the page except the one the case expects to be kept, including
    // names that the case never used.
    for (const char* old : {"ka_performance_drop_shadows", "ry_performance_drop_shadows", "ka_performance_preview_fps",
                            "ry_performance_preview_fps", "ka_performance_scale_video", "ry_performance_scale_video"}) {
        if (!c.kept || std::string(old) != c.kept) {
            EXPECT_FALSE(page->ExistsName(old)) << old;
        }
    }
}

// When several names carry one setting, the order of migration decides: ka_ "1" then ry_ "0" gives
// "0", and an old "12" replaces a current "30". The case names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Upgrade, kaPrefsRecordTest,
    ::testing::Values(
        UpgradeCase{"version0_fps", R"(<prefs><performance ry_performance_preview_fps="15" /></prefs>)", 'kpPP',
                    "performance", "15", nullptr},
        UpgradeCase{"no_version_counts_as_0",
                    R"(<preferences><advanced ka_performance_scale_video="0" /></preferences>)", 'kpPV', "advanced",
                    "0", nullptr},
        UpgradeCase{"second_old_name_wins",
                    R"(<preferences version="0"><performance ka_performance_drop_shadows="1" ry_performance_drop_shadows="0" /></preferences>)",
                    'kpPS', "performance", "0", nullptr},
        UpgradeCase{"old_name_overrides_current",
                    R"(<preferences><performance performance_preview_fps="30" ka_performance_preview_fps="12" /></preferences>)",
                    'kpPP', "performance", "12", nullptr},
        UpgradeCase{"version2_stamped_1_unmigrated",
                    R"(<preferences version="2"><performance ry_performance_preview_fps="15" /></preferences>)", 'kpPP',
                    "performance", nullptr, "ry_performance_preview_fps"},
        UpgradeCase{"version1_left_alone",
                    R"(<preferences version="1"><performance ka_performance_preview_fps="15" /></preferences>)", 'kpPP',
                    "performance", nullptr, "ka_performance_preview_fps"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(kaPrefsRecordTest, MigratedTextReadsAsNumbersAndBooleans) {
    yRecord prefs = Parse(
        R"(<preferences><performance ry_performance_preview_fps="15" ka_performance_drop_shadows="0" /></preferences>)");
    kaPrefsRecord bind(&prefs);
    yRecord* page = bind.GetPerformancePage();
    // The defaults passed here, 30 and true, differ from the stored 15 and 0, so a key that was
    // not migrated would show up as a failure.
    EXPECT_EQ(15, page->AsInt32('kpPP', 30));
    EXPECT_FLOAT_EQ(15.0f, page->AsFloat('kpPP', 30.0f));
    EXPECT_FALSE(page->AsBool('kpPS', true));
    // Drop shadows "0" leaves bit 0 clear, while the absent icons key counts as on and sets bit 1,
    // giving 2.
    EXPECT_EQ(2u, kaPrefsRecord::PerformanceFlags(page, 0));
}

TEST_F(kaPrefsRecordTest, PagesAreFoundByExactTagOrAppendedOnce) {
    yRecord prefs = Parse(R"(<preferences version="1"><General a="1" /><update b="2" /></preferences>)");
    kaPrefsRecord bind(&prefs);
    yRecord* update = bind.GetUpdatePage();
    EXPECT_EQ(2, update->AsInt32("b", 0));
    yRecord* general = bind.GetGeneralPage();
    EXPECT_FALSE(general->ExistsName("a"));  // "General" is another page
    // General and update hold places 0 and 1, so the new page lands at 2.
    EXPECT_EQ(general, prefs.Child(2));      // appended at the end
    EXPECT_EQ(general, bind.GetGeneralPage());
    bind.GetAdvancedPage();
    bind.GetMRUPage();
    bind.GetPerformancePage();
    // Covers both a page that was already in the XML and those the getters appended; asking again
    // must not add a second one.
    for (const char* tag : {"general", "update", "advanced", "mru", "performance"}) EXPECT_EQ(1u, CountPages(prefs, tag));
}

TEST_F(kaPrefsRecordTest, WithoutARecordEverythingAnswersItsDefault) {
    kaPrefsRecord bind(nullptr);
    EXPECT_EQ(nullptr, bind.GetGeneralPage());
    EXPECT_EQ(nullptr, bind.GetMRUPage());
    EXPECT_FALSE(bind.GetDialogCheckbox("cannot_capture_with_GPU"));
    // With no record behind the binding, the setter has nowhere to write and must simply return.
    bind.SetDialogCheckbox("cannot_capture_with_GPU", true);
    EXPECT_EQ(-1, kaPrefsRecord::AddMRUFile(nullptr, "/a.crvd", 15));
    EXPECT_STREQ("none", kaPrefsRecord::MRUPath(nullptr, 0, "none"));
    // Without a page both settings count as on: 0x10 with bits 0 and 1 added is 0x13.
    EXPECT_EQ(0x13u, kaPrefsRecord::PerformanceFlags(nullptr, 0x10));
}

TEST_F(kaPrefsRecordTest, PerformanceFlagsTakeBitsZeroAndOneFromThePage) {
    // Bits 0 and 1 are replaced, not merged, and the other bits pass through. With shadows off,
    // 0xF3 becomes 0xF2 although bit 0 was set on the way in; with both off, 0xFF becomes 0xFC.
    struct Case {
        const char* xml;
        uint32_t in, out;
    } cases[] = {
        {R"(<performance />)", 0xF0, 0xF3},
        {R"(<performance performance_drop_shadows="0" />)", 0xF3, 0xF2},
        {R"(<performance performance_icons_interpolate="0" />)", 0x01, 0x01},
        {R"(<performance performance_drop_shadows="0" performance_icons_interpolate="0" />)", 0xFF, 0xFC},
    };
    for (const Case& c : cases) {
        yRecord page = Parse(c.xml);
        EXPECT_EQ(c.out, kaPrefsRecord::PerformanceFlags(&page, c.in)) << c.xml;
    }
}

TEST_F(kaPrefsRecordTest, DialogCheckboxesLiveOnTheirOwnPage) {
    yRecord prefs;
    kaPrefsRecord bind(&prefs);
    EXPECT_FALSE(bind.GetDialogCheckbox("cannot_capture_with_GPU"));
    bind.SetDialogCheckbox("cannot_capture_with_GPU", true);
    EXPECT_TRUE(bind.GetDialogCheckbox("cannot_capture_with_GPU"));
    EXPECT_FALSE(bind.GetDialogCheckbox("other_alert"));
    ASSERT_NE(nullptr, Page(prefs, "dialog_checkboxes"));
    EXPECT_TRUE(Page(prefs, "dialog_checkboxes")->AsBool("cannot_capture_with_GPU", false));
    // Several reads and a write share a single page.
    EXPECT_EQ(1u, CountPages(prefs, "dialog_checkboxes"));
}

TEST_F(kaPrefsRecordTest, RecentFilesKeepTheNewestFifteenWithoutRepeats) {
    yRecord prefs;
    kaPrefsRecord bind(&prefs);
    yRecord* mru = bind.GetMRUPage();
    // The newest file goes to place 0, so after 16 additions place i holds file 16 - i: place 14
    // holds file 2, and file 1 has fallen off the end.
    for (int i = 1; i <= 16; ++i)
        ASSERT_EQ(0, kaPrefsRecord::AddMRUFile(mru, ("/shows/" + std::to_string(i) + ".crvd").c_str(), 15));
    ASSERT_EQ(15u, mru->ChildCount());
    EXPECT_STREQ("/shows/16.crvd", kaPrefsRecord::MRUPath(mru, 0, nullptr));
    EXPECT_STREQ("/shows/2.crvd", kaPrefsRecord::MRUPath(mru, 14, nullptr));  // the first one dropped
    EXPECT_STREQ("none", kaPrefsRecord::MRUPath(mru, 15, "none"));
    EXPECT_STREQ("mru_file", mru->Child(0)->XMLTag());

    // A path already in the list moves to the front instead of being added, so the count stays 15,
    // file 2 keeps the last place and file 16 shifts to place 1.
    EXPECT_EQ(0, kaPrefsRecord::AddMRUFile(mru, "/shows/9.crvd", 15));
    EXPECT_EQ(15u, mru->ChildCount());
    EXPECT_STREQ("/shows/9.crvd", kaPrefsRecord::MRUPath(mru, 0, nullptr));
    EXPECT_STREQ("/shows/16.crvd", kaPrefsRecord::MRUPath(mru, 1, nullptr));
    EXPECT_STREQ("/shows/2.crvd", kaPrefsRecord::MRUPath(mru, 14, nullptr));

    kaPrefsRecord::RemoveMRUFile(mru, "/shows/16.CRVD");  // exact match only
    EXPECT_EQ(15u, mru->ChildCount());
    kaPrefsRecord::RemoveMRUFile(mru, "/shows/16.crvd");
    EXPECT_EQ(14u, mru->ChildCount());
    EXPECT_EQ(-1, kaPrefsRecord::AddMRUFile(mru, nullptr, 15));
}

TEST_F(kaPrefsRecordTest, RoundTripThroughThePreferencesFile) {
    yRecord prefs;
    // The new home has no file yet, and the failed load must be reported.
    EXPECT_NE(0, uPrefs::LoadPrefs(kDomainUser, prefs, kaPrefsFileName));  // none yet
    {
        kaPrefsRecord bind(&prefs);
        bind.GetPerformancePage()->SetInt32('kpPP', 60);
        bind.GetGeneralPage()->Set4CCCC('kpAR', 'pl19');
        kaPrefsRecord::AddMRUFile(bind.GetMRUPage(), "/shows/a b.crvd", kaPrefsRecord::kMRUMaximum);
        bind.SetDialogCheckbox("cannot_capture_with_GPU", true);
    }
    ASSERT_EQ(0, uPrefs::SavePrefs(kDomainUser, prefs, kaPrefsFileName));
    std::string text = ReadWholeFile(PrefsPath());
    // Tag and version come from binding to an empty record; the test never sets them itself.
    EXPECT_NE(std::string::npos, text.find("<preferences version=\"1\">")) << text;
    EXPECT_NE(std::string::npos, text.find("performance_preview_fps=\"60\"")) << text;
    EXPECT_NE(std::string::npos, text.find("pref_output_aspect_ratio=\"pl19\"")) << text;
    EXPECT_NE(std::string::npos, text.find("<mru_file path=\"/shows/a b.crvd\" />")) << text;

    yRecord loaded;
    ASSERT_EQ(0, uPrefs::LoadPrefs(kDomainUser, loaded, kaPrefsFileName));
    kaPrefsRecord bind(&loaded);
    // As in the next line, the default differs from the saved value, so a lost key cannot pass for
    // a loaded one.
    EXPECT_EQ(60, bind.GetPerformancePage()->AsInt32('kpPP', 30));
    EXPECT_EQ(uint32_t('pl19'), bind.GetGeneralPage()->As4CCCC('kpAR', 'ntsc'));
    EXPECT_STREQ("/shows/a b.crvd", kaPrefsRecord::MRUPath(bind.GetMRUPage(), 0, nullptr));
    EXPECT_TRUE(bind.GetDialogCheckbox("cannot_capture_with_GPU"));
    EXPECT_TRUE(bind.GetUpdatePage()->AsBool('kpUA', true));  // missing key: the caller's default
}

TEST_F(kaPrefsRecordTest, MigratedFileIsWrittenWithCurrentNames) {
    // fopen creates no folders, so the data folder has to exist first.
    std::filesystem::create_directories(std::filesystem::path(PrefsPath()).parent_path());
    {
        FILE* f = fopen(PrefsPath().c_str(), "w");
        ASSERT_NE(nullptr, f);
        // There is no version attribute, which counts as 0 and lets the migration run.
        fputs("<preferences><performance ry_performance_preview_fps=\"15\" /></preferences>\n", f);
        fclose(f);
    }
    // Update loads the file, hands the record to the callback and writes it back; binding is the
    // only change made in between.
    ASSERT_EQ(0, uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& prefs) { kaPrefsRecord bind(&prefs); }));
    std::string text = ReadWholeFile(PrefsPath());
    // The old name ends in the current one, so this search would also match an unmigrated file.
    // The next check, that no ry_performance is left, is what tells them apart.
    EXPECT_NE(std::string::npos, text.find("performance_preview_fps=\"15\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("ry_performance")) << text;
    yRecord loaded;
    ASSERT_EQ(0, uPrefs::LoadPrefs(kDomainUser, loaded, kaPrefsFileName));
    kaPrefsRecord bind(&loaded);
    EXPECT_EQ(15, bind.GetPerformancePage()->AsInt32('kpPP', 30));
}

TEST_F(kaPrefsRecordTest, AFailedSaveLeavesTheOldFileWhole) {
    yRecord prefs;
    {
        kaPrefsRecord bind(&prefs);
        bind.GetPerformancePage()->SetInt32('kpPP', 15);
    }
    ASSERT_EQ(0, uPrefs::SavePrefs(kDomainUser, prefs, kaPrefsFileName));
    std::string before = ReadWholeFile(PrefsPath());
    ASSERT_FALSE(before.empty());
    {
        kaPrefsRecord bind(&prefs);
        // The limit of 1000 keeps all 200 entries. Each takes at least 33 characters as XML, over
        // 6600 in all, far beyond the 256 bytes the child may write.
        for (int i = 0; i < 200; ++i)
            kaPrefsRecord::AddMRUFile(bind.GetMRUPage(), ("/shows/" + std::to_string(i) + ".crvd").c_str(), 1000);
    }
    // A child whose files may not grow past 256 bytes: the save meets a full disk.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit is set in a child process so that the parent can still write files in full
    // afterwards.
    if (child == 0) {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // fail with an error that SavePrefs can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {256, 256};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Leaves at once, without destructors, exit handlers or a second flush of output buffers
        // copied from the parent. The exit code carries the result: 0 only if the save returned
        // exactly -1.
        _exit(uPrefs::SavePrefs(kDomainUser, prefs, kaPrefsFileName) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit code means something only if the child ended normally, not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the save did not report its failure";
    EXPECT_EQ(before, ReadWholeFile(PrefsPath()));
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(std::filesystem::path(PrefsPath()).parent_path())) {
        (void)entry;
        // Counts every entry in the data folder, where the preferences file should be the only
        // one.
        ++files;
    }
    EXPECT_EQ(1, files) << "a temporary file was left behind";
}
