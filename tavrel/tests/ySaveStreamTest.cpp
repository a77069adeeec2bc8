#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestFolder.h"
#include "ySaveStream.h"

namespace {
long count_entries(const std::string& folder) {
    long n = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) ++n;
        ::closedir(d);
    }
    return n;
}
}  // namespace

TEST(ySaveStreamTest, CommitReplacesAndAbortKeeps) {
    TestFolder folder;
    std::string path = folder.File("f.txt");
    folder.WriteFile("f.txt", "old");
    {
        ySaveStream s(path.c_str());
        ASSERT_EQ(s.Open(), 0);
        EXPECT_EQ(s.Write("new content", 11, nullptr), 0);
        EXPECT_EQ(folder.ReadFile("f.txt"), "old");  // nothing changes before the commit
        EXPECT_EQ(count_entries(folder.Path()), 2);
    }  // destroyed without commit
    EXPECT_EQ(folder.ReadFile("f.txt"), "old");
    EXPECT_EQ(count_entries(folder.Path()), 1);

    ySaveStream s(path.c_str());
    ASSERT_EQ(s.Open(), 0);
    std::string big(200000, 'x');  // more than the stream's buffer
    EXPECT_EQ(s.Write(big.data(), big.size(), nullptr), 0);
    EXPECT_EQ(s.Position(), big.size());
    EXPECT_EQ(s.Commit(), 0);
    EXPECT_EQ(folder.ReadFile("f.txt"), big);
    EXPECT_EQ(count_entries(folder.Path()), 1);
    EXPECT_EQ(s.Write("x", 1, nullptr), -1);  // closed by the commit
    EXPECT_EQ(s.Commit(), -1);
}

TEST(ySaveStreamTest, FailuresLeaveTheOldFile) {
    TestFolder folder;
    ySaveStream unopened(folder.File("a").c_str());
    EXPECT_EQ(unopened.Write("x", 1, nullptr), -1);
    EXPECT_EQ(unopened.Commit(), -1);

    ySaveStream no_folder(folder.File("missing/a").c_str());
    EXPECT_EQ(no_folder.Open(), -1);
    ySaveStream empty_path("");
    EXPECT_EQ(empty_path.Open(), -1);

    // A folder in the target's place cannot be replaced by a file.
    ::mkdir(folder.File("d").c_str(), 0700);
    ySaveStream over_folder(folder.File("d").c_str());
    ASSERT_EQ(over_folder.Open(), 0);
    over_folder.Write("x", 1, nullptr);
    EXPECT_EQ(over_folder.Commit(), -1);
    struct stat st;
    ASSERT_EQ(::stat(folder.File("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(count_entries(folder.Path()), 1);

    char buffer[4];
    unsigned long got = 9;
    EXPECT_EQ(over_folder.Read(buffer, 4, &got), -1);
    EXPECT_EQ(got, 0u);
}

TEST(ySaveStreamTest, NewFileFollowsTheUmask) {
    TestFolder folder;
    mode_t old = ::umask(022);
    ySaveStream s(folder.File("n").c_str());
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Commit(), 0);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(folder.File("n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}
