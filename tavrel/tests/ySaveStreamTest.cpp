#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "SpecialFiles.h"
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
    EXPECT_EQ(over_folder.Open(), -1);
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

// What stands at the target decides: a regular file or nothing is written, a link is followed to
// its regular file (replaced in its own folder, the link kept); anything else is refused with
// nothing written and left as it was. Before, every row was replaced by a regular file.
TEST(ySaveStreamTest, TargetsThatAreNoRegularFilesAreRefused) {
    TestFolder folder;
    ASSERT_EQ(::mkdir(folder.File("other").c_str(), 0700), 0);
    folder.WriteFile("regular", "old");
    folder.WriteFile("other/real", "old");
    ASSERT_EQ(::symlink("other/real", folder.File("link").c_str()), 0);
    ASSERT_EQ(::symlink("other/gone", folder.File("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.File("dir").c_str(), 0700), 0);
    const bool device = MakeNullDeviceTwin(folder.File("device"));

    struct Row {
        const char* name;
        bool saved;
        const char* written;   // the file that then holds the new content
    } rows[] = {{"regular", true, "regular"}, {"missing", true, "missing"},   {"link", true, "other/real"},
                {"dangling", false, nullptr}, {"fifo", false, nullptr},       {"device", false, nullptr},
                {"dir", false, nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "device" && !device) continue;   // only root makes device nodes
        const std::string path = folder.File(row.name);
        const auto before = KindAndInode(path);
        const long entries = count_entries(folder.Path());
        ySaveStream s(path.c_str());
        const long opened = s.Open();
        s.Write("new", 3, nullptr);
        const long committed = s.Commit();
        if (row.saved) {
            EXPECT_EQ(opened, 0);
            EXPECT_EQ(committed, 0);
            EXPECT_EQ(folder.ReadFile(row.written), "new");
            if (std::string(row.name) == "link") {
                EXPECT_EQ(KindAndInode(path), before);  // still the same link
                EXPECT_EQ(count_entries(folder.File("other")), 1);
            }
        } else {
            EXPECT_EQ(opened, -1);
            EXPECT_EQ(committed, -1);
            EXPECT_EQ(KindAndInode(path), before);
            EXPECT_EQ(count_entries(folder.Path()), entries);   // no temporary file left
        }
    }
    EXPECT_EQ(count_entries(folder.File("other")), 1);   // nothing made for the dangling link

    std::string target;
    EXPECT_EQ(ySaveStream::SaveTarget(folder.File("link").c_str(), target), 0);
    EXPECT_EQ(target.substr(target.size() - 11), "/other/real");
    EXPECT_EQ(ySaveStream::SaveTarget(folder.File("dir").c_str(), target), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ySaveStream::RefusalText(folder.File("fifo").c_str()), "it is a FIFO, not a regular file");
    EXPECT_EQ(ySaveStream::RefusalText(folder.File("dangling").c_str()), "it is a link to nothing");
    EXPECT_EQ(ySaveStream::RefusalText(folder.File("link").c_str()), "");
    EXPECT_EQ(ySaveStream::RefusalText(folder.File("missing").c_str()), "");
}

// A file the user may not write stays as it is, even where its folder would take the rename (root
// included, as editors hold it); one the user may write keeps its owner and mode.
TEST(ySaveStreamTest, ReadOnlyTargetsAreRefusedAndWritableOnesKeepOwnerAndMode) {
    TestFolder folder;
    const bool root = ::geteuid() == 0;
    struct Row {
        const char* name;
        mode_t mode;
        uid_t owner;   // root only: another owner
        bool saved;
    } rows[] = {{"read_only", 0444, uid_t(-1), false}, {"no_bits", 0000, uid_t(-1), false},
                {"group_only", 0464, uid_t(-1), false}, {"writable", 0640, uid_t(-1), true},
                {"theirs", 0604, 65534, true},         {"theirs_read_only", 0444, 65534, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.owner != uid_t(-1) && !root) continue;   // only root gives files away
        const std::string path = folder.File(row.name);
        folder.WriteFile(row.name, "old");
        ASSERT_EQ(0, ::chmod(path.c_str(), row.mode));
        if (row.owner != uid_t(-1)) {
            ASSERT_EQ(0, ::chown(path.c_str(), row.owner, row.owner));
        }
        ASSERT_EQ(0, ::symlink(row.name, folder.File(std::string(row.name) + ".link").c_str()));
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before));
        for (const std::string& name : {path, path + ".link"}) {
            ySaveStream s(name.c_str());
            const long opened = s.Open();
            s.Write("new", 3, nullptr);
            EXPECT_EQ(row.saved ? 0 : -1, opened) << name;
            EXPECT_EQ(row.saved ? 0 : -1, s.Commit()) << name;
            struct stat after {};
            ASSERT_EQ(0, ::stat(path.c_str(), &after));
            // A file without read bits is unreadable to anyone but root: its size stands for its content.
            if (root || (row.mode & S_IRUSR)) EXPECT_EQ(row.saved ? "new" : "old", folder.ReadFile(row.name)) << name;
            else EXPECT_EQ(3, after.st_size) << name;
            EXPECT_EQ(before.st_mode, after.st_mode) << name;
            EXPECT_EQ(before.st_uid, after.st_uid) << name;
            EXPECT_EQ(before.st_gid, after.st_gid) << name;
            if (!row.saved) {
                EXPECT_EQ(before.st_ino, after.st_ino) << name;
                EXPECT_EQ("it is read-only", ySaveStream::RefusalText(name.c_str())) << name;
            }
        }
    }
}

// An unprivileged user in their own folder: a root-owned read-only file there is not theirs to
// replace, though the folder would take the rename.
TEST(ySaveStreamTest, ARootOwnedReadOnlyFileInTheUsersOwnFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes a file of root's in another user's folder";
    char mine[] = "/tmp/ysavestream_user_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(mine));
    const std::string file = std::string(mine) + "/root_read_only";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs("old", f);
        std::fclose(f);
    }
    ASSERT_EQ(0, ::chmod(file.c_str(), 0444));
    ASSERT_EQ(0, ::chown(mine, 65534, 65534));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        ySaveStream s(file.c_str());
        const long opened = s.Open();
        s.Write("new", 3, nullptr);
        _exit(opened == -1 && s.Commit() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save was taken";
    struct stat after {};
    ASSERT_EQ(0, ::stat(file.c_str(), &after));
    EXPECT_EQ(0u, after.st_uid) << "the file changed hands";
    EXPECT_EQ(mode_t(S_IFREG | 0444), after.st_mode);
    ::unlink(file.c_str());
    ::rmdir(mine);
}

// A name that turns into something else between Open and Commit is not replaced.
TEST(ySaveStreamTest, ATargetChangedDuringTheSaveIsKept) {
    TestFolder folder;
    folder.WriteFile("f", "old");
    ySaveStream s(folder.File("f").c_str());
    ASSERT_EQ(s.Open(), 0);
    s.Write("new", 3, nullptr);
    ASSERT_EQ(::unlink(folder.File("f").c_str()), 0);
    ASSERT_EQ(::mkfifo(folder.File("f").c_str(), 0600), 0);
    EXPECT_EQ(s.Commit(), -1);
    EXPECT_EQ(KindAndInode(folder.File("f")).first, unsigned(S_IFIFO));
    EXPECT_EQ(count_entries(folder.Path()), 1);
}
