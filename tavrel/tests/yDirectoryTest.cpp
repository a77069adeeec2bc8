/*
 * Exercises yDirectory on real folders built by TestFolder: listing, lookup by index, and making
 * and removing folders. A listing works as a cursor that Open starts, NextEntry moves until it
 * returns nonzero, and Rewind sets back for another pass. The tests own the object from Factory
 * through a unique_ptr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "yDirectory.h"
#include "yString.h"

namespace {
// Drains the listing from the cursor's current place, so call Open or Rewind first; kinds, if
// given, gains one flag per name in the same order.
std::vector<std::string> list_all(yDirectory& dir, bool full, std::vector<bool>* kinds = nullptr) {
    std::vector<std::string> names;
    yString name;
    bool is_dir = false;
    while (dir.NextEntry(name, &is_dir, full) == 0) {
        names.emplace_back(name.CString());
        if (kinds) kinds->push_back(is_dir);
    }
    return names;
}
}  // namespace

TEST(yDirectoryTest, ListsSortedWithDotEntriesThenEnds) {
    TestFolder folder;
    folder.WriteFile("b.txt", "b");
    folder.WriteFile("a.txt", "a");
    ASSERT_EQ(mkdir((folder.Path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("a.txt", (folder.Path() + "/link").c_str()), 0);

    std::unique_ptr<yDirectory> dir(yDirectory::Factory());
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->Open(folder.Path().c_str()), 0);
    std::vector<bool> kinds;
    auto names = list_all(*dir, false, &kinds);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b.txt", "link", "sub"}));
    EXPECT_EQ(kinds, (std::vector<bool>{true, true, false, false, false, true}));
    yString name;
    EXPECT_EQ(dir->NextEntry(name, nullptr, false), -1);

    ASSERT_EQ(dir->Rewind(), 0);
    auto full = list_all(*dir, true);
    // The dot entries count in this pass too, which puts a.txt at index 2.
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[2], folder.Path() + "/a.txt");
    EXPECT_EQ(dir->Close(), 0);
    // A closed listing gives the same -1 as one that has ended, so the code alone does not tell
    // the two apart.
    EXPECT_EQ(dir->NextEntry(name, nullptr, false), -1);
}

TEST(yDirectoryTest, OpenFailsOnMissingOrPlainFile) {
    TestFolder folder;
    folder.WriteFile("f", "x");
    std::unique_ptr<yDirectory> dir(yDirectory::Factory());
    EXPECT_EQ(dir->Open((folder.Path() + "/missing").c_str()), -1);
    EXPECT_EQ(dir->Open((folder.Path() + "/f").c_str()), -1);
    EXPECT_EQ(dir->Open(nullptr), -1);
    yString name;
    EXPECT_EQ(dir->NextEntry(name, nullptr, false), -1);
    EXPECT_FALSE(yDirectory::Exists((folder.Path() + "/f").c_str()));
    EXPECT_FALSE(yDirectory::Exists((folder.Path() + "/missing").c_str()));
    EXPECT_TRUE(yDirectory::Exists(folder.Path().c_str()));
    EXPECT_TRUE(yDirectory::Exists("/"));
}

TEST(yDirectoryTest, EntryForIndexSkipsDirectoriesWithMask) {
    TestFolder folder;
    folder.WriteFile("m", "");
    folder.WriteFile("z", "");
    ASSERT_EQ(mkdir((folder.Path() + "/d").c_str(), 0700), 0);
    std::unique_ptr<yDirectory> dir(yDirectory::Factory());
    yString name;
    ASSERT_EQ(dir->Open(folder.Path().c_str()), 0);
    EXPECT_EQ(dir->EntryForIndex(1, name, false, 1), 0);  // files only: m, z
    EXPECT_STREQ(name.CString(), "z");
    // Rewound so that the index counts from the start again: 0 is ".", 1 is ".." and 2 is "d".
    ASSERT_EQ(dir->Rewind(), 0);
    EXPECT_EQ(dir->EntryForIndex(2, name, false, 0), 0);  // ., .., d
    EXPECT_STREQ(name.CString(), "d");
    // Five entries exist, at indexes 0 to 4, so 5 is out of range wherever the count starts.
    EXPECT_EQ(dir->EntryForIndex(5, name, false, 0), -1);
}

TEST(yDirectoryTest, CreateRemoveAndMakeSureExists) {
    TestFolder folder;
    std::string sub = folder.Path() + "/new";
    std::unique_ptr<yDirectory> dir(yDirectory::Factory());
    EXPECT_EQ(dir->Create((folder.Path() + "/no/such").c_str()), -1);  // parent missing
    EXPECT_EQ(yDirectory::MakeSureExists(sub.c_str()), 0);
    EXPECT_TRUE(yDirectory::Exists(sub.c_str()));
    EXPECT_EQ(yDirectory::MakeSureExists(sub.c_str()), 0);  // already there
    // Only the last level is made: "a" is missing, so "a/b" fails.
    EXPECT_EQ(yDirectory::MakeSureExists((folder.Path() + "/a/b").c_str()), -1);
    folder.WriteFile("new/f", "x");
    EXPECT_EQ(dir->Remove(sub.c_str()), -1);  // not empty
    // Remove takes only an empty folder, so the file has to go first.
    unlink((sub + "/f").c_str());
    EXPECT_EQ(dir->Remove(sub.c_str()), 0);
    EXPECT_FALSE(yDirectory::Exists(sub.c_str()));
}
