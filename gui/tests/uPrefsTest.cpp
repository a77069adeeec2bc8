/*
 * Checks that settings records survive the way to an XML file and back, and that saving holds up
 * against several threads, broken files and folders closed to writing. SavePrefs replaces a whole
 * file and LoadPrefs a whole record, while Update loads, changes and stores in one call; GetGroup
 * and SetGroup work on a record in memory. The fixture's TestHome supplies the home folder, and
 * many checks read the file there directly instead of trusting LoadPrefs.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "HandOverChild.h"
#include "UrvoTestEnv.h"
#include "uResources.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

class uPrefsTest : public ::testing::Test {
protected:
    // Spells out where kDomainUser files are expected, so a change of that place in uPrefs makes
    // the tests fail.
    std::string UserFile(const std::string& name) const {
        return home_.Home() + "/.local/share/Ostrel Software/" + name;
    }
    // Returns a record made with new; the caller must pass it on to AddChild, which takes it over.
    // The value has to fit in 32 bits.
    static yRecord* Group(const char* tag, const char* key, long value) {
        auto* g = new yRecord(tag);
        g->SetInt32(key, static_cast<int32_t>(value));
        return g;
    }

    TestHome home_;
};

TEST_F(uPrefsTest, SaveWritesIndentedXmlThatLoadsBack) {
    yRecord prefs("prefs");
    prefs.SetCString("window_title", "Main & <more>");
    prefs.SetInt32("volume", 7);
    yRecord* audio = Group("audio", "rate", 48000);
    audio->AddChild(Group("device", "index", 2));
    prefs.AddChild(audio);
    ASSERT_EQ(uPrefs::SavePrefs(kDomainUser, prefs, "corvane.xml"), 0);
    // The text is compared exactly: one tab for each level, attributes in the order they were set,
    // and an element without children closed in its own tag.
    EXPECT_EQ(ReadWholeFile(UserFile("corvane.xml")),
              "<prefs window_title=\"Main &amp; &lt;more&gt;\" volume=\"7\">\n"
              "\t<audio rate=\"48000\">\n"
              "\t\t<device index=\"2\" />\n"
              "\t</audio>\n"
              "</prefs>\n");

    // Filled beforehand with another tag and value, to show that a load replaces the record and
    // does not merge into it.
    yRecord loaded("stale");
    loaded.SetInt32("old", 1);
    ASSERT_EQ(uPrefs::LoadPrefs(kDomainUser, loaded, "corvane.xml"), 0);
    EXPECT_TRUE(yXML::AreRecordsEqualUsingXMLBuffers(prefs, loaded));
    EXPECT_FALSE(loaded.ExistsName("old"));
}

TEST_F(uPrefsTest, EverySaveBeginsAnotherCountAndALoadNone) {
    yRecord prefs("prefs");
    prefs.SetInt32("volume", 7);
    // The count is shared by the whole process, so earlier tests may have raised it. Only
    // differences from this value are checked.
    const uint64_t before = uPrefs::SaveCount();
    ASSERT_EQ(uPrefs::SavePrefs(kDomainUser, prefs, "counted.xml"), 0);
    EXPECT_EQ(before + 1, uPrefs::SaveCount());
    ASSERT_EQ(uPrefs::LoadPrefs(kDomainUser, prefs, "counted.xml"), 0);
    EXPECT_EQ(before + 1, uPrefs::SaveCount()) << "a load is no save";
    ASSERT_EQ(uPrefs::Update(kDomainUser, "counted.xml", [](yRecord& r) { r.SetInt32("volume", 8); }), 0);
    EXPECT_EQ(before + 2, uPrefs::SaveCount());
    std::thread other([] { uPrefs::SavePrefs(kDomainAllUsers, yRecord("prefs"), "other.xml"); });
    other.join();
    EXPECT_EQ(before + 3, uPrefs::SaveCount()) << "any file, any thread, either domain";
}

TEST_F(uPrefsTest, LoadOfAMissingOrBrokenFileEmptiesTheRecordAndFails) {
    // The old value is there so that emptying can be seen. It has to be set again before the
    // second load, as the first failure has already removed it.
    yRecord prefs("prefs");
    prefs.SetInt32("old", 1);
    EXPECT_NE(uPrefs::LoadPrefs(kDomainUser, prefs, "missing.xml"), 0);
    EXPECT_TRUE(prefs.IsEmpty());
    // A save goes first so that the folder exists; the broken text then replaces the file.
    uPrefs::SavePrefs(kDomainUser, yRecord("prefs"), "broken.xml");
    home_.folder.WriteFile("home/.local/share/Ostrel Software/broken.xml", "<prefs><a></prefs>");
    prefs.SetInt32("old", 1);
    EXPECT_NE(uPrefs::LoadPrefs(kDomainUser, prefs, "broken.xml"), 0);
    EXPECT_TRUE(prefs.IsEmpty());
}

TEST_F(uPrefsTest, GetGroupAndSetGroupWorkOneLevelDeep) {
    yRecord prefs("prefs");
    yRecord* outer = Group("outer", "x", 1);
    outer->AddChild(Group("inner", "y", 2));
    prefs.AddChild(outer);
    prefs.AddChild(Group("video", "w", 720));
    prefs.AddChild(Group("video", "w", 1080));  // a second of the tag is never the one found

    // The search covers direct children and takes the first match: video gives 720, not 1080, and
    // inner is not found because it lies inside outer.
    struct Case {
        const char* tag;
        long result;
        const char* key;
        long value;
    } cases[] = {{"video", 0, "w", 720}, {"outer", 0, "x", 1}, {"inner", -1, nullptr, 0}, {"none", -1, nullptr, 0}};
    for (const Case& c : cases) {
        yRecord out("junk");
        out.SetInt32("junk", 1);
        EXPECT_EQ(uPrefs::GetGroup(prefs, c.tag, out), c.result) << c.tag;
        if (c.key) EXPECT_EQ(out.AsInt32(c.key), c.value) << c.tag;
        else EXPECT_TRUE(out.IsEmpty()) << c.tag;
    }

    yRecord replacement("anything");
    replacement.SetInt32("h", 576);
    // The first video is replaced where it stands, at index 1, and loses its old value w. There is
    // no audio yet, so that one is appended as the fourth child. Both take the tag from the call,
    // not "anything" from the record.
    uPrefs::SetGroup(prefs, "video", replacement);
    uPrefs::SetGroup(prefs, "audio", replacement);
    ASSERT_EQ(prefs.ChildCount(), 4u);
    EXPECT_STREQ(prefs.Child(1)->XMLTag(), "video");
    EXPECT_EQ(prefs.Child(1)->AsInt32("h"), 576);
    EXPECT_FALSE(prefs.Child(1)->ExistsName("w"));
    EXPECT_EQ(prefs.Child(2)->AsInt32("w"), 1080);
    EXPECT_STREQ(prefs.Child(3)->XMLTag(), "audio");
    EXPECT_EQ(prefs.Child(3)->AsInt32("h"), 576);
}

// Four threads save 100 times each while a reader checks that the file on disk is always whole:
// one of the saves, never a mix or a cut file.
TEST_F(uPrefsTest, ConcurrentSavesAlwaysLeaveOneWholeSave) {
    // Saved before the threads start, since the reader counts a missing file as a failure.
    ASSERT_EQ(uPrefs::SavePrefs(kDomainUser, yRecord("prefs"), "race.xml"), 0);
    std::atomic<bool> done{false};
    std::atomic<long> failures{0}, checks{0};
    std::thread reader([&] {
        while (!done.load()) {
            yRecord r;
            // Parses the file directly, not through uPrefs, and so sees what another program would
            // find on disk at that moment.
            if (yXML::ParseFile(yXML::kAttributes, &r, UserFile("race.xml").c_str()) != 0) {
                ++failures;
                continue;
            }
            ++checks;
            long t = r.AsInt32("thread", -1), i = r.AsInt32("save", -1);
            std::string pad = r.AsCString("pad", "");
            bool empty = r.VariableCount() == 1;  // the first save: only the tag
            // The padding ties the content to its writer: thread 2 must come with 200 times the
            // letter c. Parts of two saves in one file would break that match.
            if (!empty && (t < 0 || t > 3 || i < 0 || i > 99 || pad != std::string(200, char('a' + t)))) ++failures;
        }
    });
    std::vector<std::thread> writers;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                yRecord p("prefs");
                p.SetInt32("thread", t);
                p.SetInt32("save", i);
                p.SetCString("pad", std::string(200, char('a' + t)).c_str());
                if (uPrefs::SavePrefs(kDomainUser, p, "race.xml") != 0) ++failures;
            }
        });
    // The writers are joined before done is set, so the reader keeps checking until the last save.
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    yRecord last;
    ASSERT_EQ(uPrefs::LoadPrefs(kDomainUser, last, "race.xml"), 0);
    // Each thread saves 0 to 99 in order, so whichever thread comes last, its last save is number
    // 99.
    EXPECT_EQ(last.AsInt32("save"), 99);
}

TEST_F(uPrefsTest, ConcurrentUpdatesLoseNoChange) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Four threads with 25 updates each make 100. Load, change and store must be one step:
            // if two threads both read 41, both would store 42 and one change would be lost.
            for (int i = 0; i < 25; ++i)
                uPrefs::Update(kDomainUser, "count.xml", [](yRecord& p) {
                    p.SetXMLTag("prefs");
                    p.SetInt32("count", p.AsInt32("count") + 1);
                });
        });
    for (auto& t : threads) t.join();
    yRecord p;
    ASSERT_EQ(uPrefs::LoadPrefs(kDomainUser, p, "count.xml"), 0);
    EXPECT_EQ(p.AsInt32("count"), 100);
}

TEST_F(uPrefsTest, UpdateStartsAMissingFileButKeepsOneItCannotRead) {
    // A file that does not exist yet gives a record without tag or count, so the tag is set here
    // and the count goes from 0 to 1.
    const auto bump = [](yRecord& p) {
        p.SetXMLTag("prefs");
        p.SetInt32("count", p.AsInt32("count") + 1);
    };
    ASSERT_EQ(uPrefs::Update(kDomainUser, "fresh.xml", bump), 0);
    yRecord p;
    ASSERT_EQ(uPrefs::LoadPrefs(kDomainUser, p, "fresh.xml"), 0);
    EXPECT_EQ(p.AsInt32("count"), 1);

    // A broken file (a half-written save, a hand edit) holds the user's settings: no change is
    // stored over it.
    const std::string broken = "<prefs count=\"5\" window=\"kept\"><audio rate=\"48000\">";
    home_.folder.WriteFile("home/.local/share/Ostrel Software/broken.xml", broken);
    bool changed = false;
    // The flag shows that Update gives up before calling the function, not just before storing the
    // result.
    EXPECT_NE(uPrefs::Update(kDomainUser, "broken.xml", [&](yRecord& r) { changed = true, bump(r); }), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(ReadWholeFile(UserFile("broken.xml")), broken);
}

TEST_F(uPrefsTest, ASaveWithoutRightsFailsAndKeepsTheOldFile) {
    yRecord prefs("prefs");
    prefs.SetInt32("v", 1);
    // The all-users folder where nobody may write: the save returns its error.
    home_.env.Set("XDG_DATA_DIRS", "/proc/corvane-no-rights");
    EXPECT_EQ(uPrefs::SavePrefs(kDomainAllUsers, prefs, "all.xml"), -1);
    yRecord loaded;
    EXPECT_EQ(uPrefs::LoadPrefs(kDomainAllUsers, loaded, "all.xml"), -1);

    // A save that cannot replace its target (here a folder of that name) fails and leaves no
    // temporary file behind.
    std::string folder = home_.Home() + "/.local/share/Ostrel Software";
    ASSERT_EQ(uPrefs::SavePrefs(kDomainUser, prefs, "probe.xml"), 0);
    ASSERT_EQ(::mkdir((folder + "/taken.xml").c_str(), 0700), 0);
    // Something inside the folder lets the test show that the failed save left it untouched.
    home_.folder.WriteFile("home/.local/share/Ostrel Software/taken.xml/inside", "x");
    EXPECT_EQ(uPrefs::SavePrefs(kDomainUser, prefs, "taken.xml"), -1);
    EXPECT_EQ(home_.folder.ReadFile("home/.local/share/Ostrel Software/taken.xml/inside"), "x");
    // A temporary file left behind would raise the count to five.
    long entries = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (readdir(d)) ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, 4);  // ".", "..", probe.xml, taken.xml

    // A folder closed to writing: root writes anyway, so as root the save runs in a child that
    // becomes an unprivileged user owning the test's files.
    ASSERT_EQ(uPrefs::SavePrefs(kDomainUser, prefs, "keep.xml"), 0);
    std::string before = ReadWholeFile(UserFile("keep.xml"));
    const bool root = geteuid() == 0;
    // The new owner must have the files before the child gives up root, or the save could fail for
    // the wrong reason. lchown returns 0 on success, which lets nftw go on, and FTW_PHYS keeps it
    // from following links out of the folder.
    if (root)
        nftw(home_.folder.Path().c_str(),
             [](const char* p, const struct stat*, int, struct FTW*) {
                 return lchown(p, kUnprivilegedID, kUnprivilegedID);
             },
             16, FTW_PHYS);
    // With 0500 the owner can list and enter the folder but not create or replace files in it.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The exit code carries the result to the parent: 0 if the save failed as expected, 1 if
        // it did not, 3 if the rights could not be dropped. _exit skips destructors and exit
        // handlers, so the child does not clean up the fixture that the parent still uses.
        if (root && !BecomeUnprivileged(0)) _exit(3);
        yRecord changed("prefs");
        changed.SetInt32("v", 2);
        _exit(uPrefs::SavePrefs(kDomainUser, changed, "keep.xml") == -1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Opened again before the last checks, so that the folder can be removed even if they fail.
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(ReadWholeFile(UserFile("keep.xml")), before);
}

}  // namespace
