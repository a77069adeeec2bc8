/*
 * Loads a folder of purpose-built plug-ins through jigManager, walks them with jigIterator and
 * opens them singly with jigPlugin. Three kinds of evidence are compared: return codes, the events
 * the plug-ins report while they start and stop, and whether a library is still loaded in the
 * process. The event log outlives a single test, so a test that counts events needs it cleared
 * first. Interfaces got from a plug-in are released before its manager or jigPlugin goes away,
 * because their code lives in the library.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginFolder.h"
#include "TestEvents.h"
#include "jigManager.h"
#include "plugins/tstXIAnswer.h"
#include "yDirectory.h"
#include "yString.h"

namespace {

// The letter after "jig_" fixes the name order that the tests rely on. Only a and e are expected
// to stay loaded.
const char* const kPlugins[] = {"jig_a_good.so", "jig_b_noentry.so", "jig_c_startfail.so", "jig_d_noinfo.so",
                                "jig_e_good.so"};

// A folder with every test plug-in, a sub-folder, a text file and a file that only looks like a
// library.
class jigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEvents().clear();
        for (const char* name : kPlugins) folder_.Copy(name);
        // A directory that ends in .so shows that the suffix alone must not make an entry a
        // plug-in.
        ASSERT_EQ(mkdir(folder_.File("sub.so").c_str(), 0700), 0);
        folder_.WriteFile("notes.txt", "plug-ins\n");
        folder_.WriteFile("fake.so", "not a library\n");
    }
    std::string Path(const char* name) const { return folder_.File(name); }

    // Names of the plug-ins that answer xid, as the iterator finds them.
    static std::vector<std::string> Answering(jigManager& manager, const char* xid) {
        std::vector<std::string> names;
        jigIterator it(manager, xid);
        // Init has to come first: until then Done is true and the loop would not run at all.
        for (it.Init(); !it.Done(); it.Next()) {
            const char* name = nullptr;
            EXPECT_EQ(it.Plugin()->Info(&name, nullptr, nullptr), 0);
            // Copied into a std::string because the name is a literal inside the plug-in library
            // and goes away when that library is unloaded.
            names.push_back(name ? name : "");
        }
        return names;
    }

    // The managers are locals of the test bodies, so they are destroyed before this folder is.
    PluginFolder folder_;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(jigManagerTest, KeepsExactlyTheGoodPluginsInNameOrder) {
    // Held by pointer so that the test can destroy the manager midway and then look at what was
    // shut down and unloaded.
    auto manager = std::make_unique<jigManager>();
    ASSERT_EQ(manager->LoadFromPath(folder_.Path().c_str()), 0);
    EXPECT_EQ(manager->CountPlugins(), 2u);
    EXPECT_EQ(Answering(*manager, "jigXIPluginInfo"), (Names{"a_good", "e_good"}));

    EXPECT_TRUE(PluginFolder::IsLoaded(Path("jig_a_good.so")));
    EXPECT_TRUE(PluginFolder::IsLoaded(Path("jig_e_good.so")));
    for (const char* refused : {"jig_b_noentry.so", "jig_c_startfail.so", "jig_d_noinfo.so"})
        EXPECT_FALSE(PluginFolder::IsLoaded(Path(refused))) << refused;

    // The one without the information interface was started, then shut down and its object freed;
    // the one whose start failed was never shut down; the one missing an entry never started.
    EXPECT_EQ(CountEvent("start d_noinfo"), 1);
    EXPECT_EQ(CountEvent("stop d_noinfo"), 1);
    EXPECT_EQ(CountEvent("delete d_noinfo"), 1);
    EXPECT_EQ(CountEvent("start c_startfail"), 1);
    EXPECT_EQ(CountEvent("stop c_startfail"), 0);
    EXPECT_EQ(CountEvent("start b_noentry"), 0);
    // Still running while the manager lives; this is the baseline for the counts after the reset.
    EXPECT_EQ(CountEvent("stop a_good"), 0);

    // Destroying the manager must stop and free each kept plug-in exactly once. Comparing with 1
    // also catches a second shutdown.
    manager.reset();
    for (const char* name : {"a_good", "e_good"}) {
        EXPECT_EQ(CountEvent(std::string("stop ") + name), 1) << name;
        EXPECT_EQ(CountEvent(std::string("delete ") + name), 1) << name;
    }
    EXPECT_FALSE(PluginFolder::IsLoaded(Path("jig_a_good.so")));
    EXPECT_FALSE(PluginFolder::IsLoaded(Path("jig_e_good.so")));
}

TEST_F(jigManagerTest, IteratorFindsTheFirstAnsweringPluginEveryTime) {
    jigManager manager;
    ASSERT_EQ(manager.LoadFromPath(folder_.Path().c_str()), 0);
    // Each round builds a new iterator on the same manager, so a position left over from an
    // earlier walk would show up as a different first answer.
    for (int round = 0; round < 3; ++round) {
        jigIterator it(manager, tstXIAnswer::XID());
        it.Init();
        ASSERT_FALSE(it.Done());
        EXPECT_EQ(it(), it.Plugin());
        void* out = nullptr;
        ASSERT_EQ(it.GetInterface(&out), 0);
        ASSERT_NE(out, nullptr);
        auto* answer = static_cast<tstXIAnswer*>(out);
        EXPECT_STREQ(answer->Who(), "a_good");
        // GetInterface handed over a reference, which the caller has to give back.
        answer->Release();
    }
    EXPECT_EQ(Answering(manager, tstXIAnswer::XID()), (Names{"a_good", "e_good"}));
    // a_good is loaded but does not answer this name, so the iterator must pass over it and not
    // stop there.
    EXPECT_EQ(Answering(manager, "tstXIOnlyE"), (Names{"e_good"}));
}

TEST_F(jigManagerTest, IteratorForAnUnansweredName) {
    jigManager manager;
    ASSERT_EQ(manager.LoadFromPath(folder_.Path().c_str()), 0);
    jigIterator it(manager, "tstXINobody");
    EXPECT_TRUE(it.Done());  // not positioned before Init
    it.Init();
    EXPECT_TRUE(it.Done());
    EXPECT_EQ(it.Plugin(), nullptr);
    // Seeded with a non-null value so that the null found afterwards proves the failed call wrote
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(it.GetInterface(&out), -1);
    EXPECT_EQ(out, nullptr);
    // Stepping on past the end must leave the iterator done.
    it.Next();
    EXPECT_TRUE(it.Done());
}

// A folder that can't be read is an error, while an empty one is a success with no plug-ins. The
// same manager is used throughout, so a failed load must also leave it usable.
TEST_F(jigManagerTest, EmptyOrMissingFolder) {
    jigManager manager;
    EXPECT_NE(manager.LoadFromPath(Path("missing").c_str()), 0);
    EXPECT_EQ(manager.LoadFromPath(nullptr) == 0, false);
    TestFolder empty;
    EXPECT_EQ(manager.LoadFromPath(empty.Path().c_str()), 0);
    EXPECT_EQ(manager.CountPlugins(), 0u);
    jigIterator it(manager, "jigXIPluginInfo");
    it.Init();
    EXPECT_TRUE(it.Done());
}

TEST_F(jigManagerTest, LoadFromDirectoryStartsFromTheTop) {
    jigManager manager;
    std::unique_ptr<yDirectory> directory(yDirectory::Factory());
    ASSERT_EQ(directory->Open(folder_.Path().c_str()), 0);
    yString skipped;
    bool is_directory = false;
    ASSERT_EQ(directory->NextEntry(skipped, &is_directory, true), 0);  // a listing already under way
    ASSERT_EQ(directory->NextEntry(skipped, &is_directory, true), 0);
    // Two entries have been consumed by now. Had loading gone on from there, a good plug-in among
    // them would be missed and the count would fall below 2.
    EXPECT_EQ(manager.LoadFromDirectory(*directory), 0);
    EXPECT_EQ(manager.CountPlugins(), 2u);
}

TEST(jigPluginTest, OpenResults) {
    TestEvents().clear();
    PluginFolder folder;
    struct Case {
        const char* file;
        long result;
    } cases[] = {
        {"jig_a_good.so", 0},
        {"jig_b_noentry.so", -1},
        {"jig_c_startfail.so", 3},  // the start entry's own result
        {"jig_d_noinfo.so", -1},    // the query entry's own result
    };
    // A failed Open must undo its own work: the plug-in reports closed, the library is unloaded,
    // and both Info and QueryInterface answer -1.
    for (const Case& c : cases) {
        std::string path = folder.Copy(c.file);
        jigPlugin plugin;
        EXPECT_FALSE(plugin.IsOpen());
        EXPECT_EQ(plugin.Open(path.c_str()), c.result) << c.file;
        EXPECT_EQ(plugin.IsOpen(), c.result == 0) << c.file;
        EXPECT_EQ(PluginFolder::IsLoaded(path), c.result == 0) << c.file;
        const char* name = nullptr;
        EXPECT_EQ(plugin.Info(&name, nullptr, nullptr), c.result == 0 ? 0 : -1) << c.file;
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(plugin.QueryInterface("tstXIAnswer", &out), c.result == 0 ? 0 : -1) << c.file;
        // The result is tested as well as the pointer, since out was seeded with 1 and must not be
        // used as an object after a failure.
        if (out && c.result == 0) static_cast<tstXIAnswer*>(out)->Release();
    }
    jigPlugin plugin;
    EXPECT_EQ(plugin.Open(folder.File("missing.so").c_str()), -1);
    EXPECT_FALSE(plugin.IsOpen());
}

TEST(jigPluginTest, InfoOfAGoodPlugin) {
    PluginFolder folder;
    jigPlugin plugin;
    ASSERT_EQ(plugin.Open(folder.Copy("jig_a_good.so").c_str()), 0);
    const char *name = nullptr, *author = nullptr, *copyright = nullptr;
    EXPECT_EQ(plugin.Info(&name, &author, &copyright), 0);
    EXPECT_STREQ(name, "a_good");
    EXPECT_STREQ(author, "corvane tests");
    EXPECT_STREQ(copyright, "none");
    // Each out pointer is optional, so asking for nothing still succeeds.
    EXPECT_EQ(plugin.Info(nullptr, nullptr, nullptr), 0);

    void* out = nullptr;
    ASSERT_EQ(plugin.QueryInterface("jigXIPluginInfo", &out), 0);
    auto* info = static_cast<jigXIPluginInfo*>(out);
    const char* text = nullptr;
    long major = 0, minor = 0, build = 0;
    EXPECT_EQ(info->GetVersion(&text, &major, &minor, &build), 0);
    EXPECT_STREQ(text, "1.2.3");
    // Folds three numbers into one check: 1 * 100 + 2 * 10 + 3 = 123. Swapping major and minor
    // would give 213.
    EXPECT_EQ(major * 100 + minor * 10 + build, 123);
    info->Release();
}
