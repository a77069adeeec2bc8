/*
 * Checks which targets are handed to "xdg-open" and which are refused with -1, by reading back the
 * arguments a fake opener recorded. The opener runs on its own after OpenPath returns, so the
 * tests poll with WaitForRuns where a run is due and sleep briefly where none may come. The last
 * test checks the fixed reply to an unsupported call.
 */
#include "kaShell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FakeTool.h"
#include "ScopedEnv.h"
#include "yRecord.h"

namespace {

using Runs = std::vector<std::vector<std::string>>;

void Touch(const std::string& path, mode_t mode = 0600) {
    FILE* f = fopen(path.c_str(), "w");
    // A failed ASSERT leaves only Touch; the calling test goes on.
    ASSERT_NE(nullptr, f) << path;
    fclose(f);
    // fopen creates the file with a mode cut by the umask, so chmod sets the exact one.
    chmod(path.c_str(), mode);
}

}  // namespace

TEST(kaShellTest, OpensUrlsFoldersAndPlainFilesAsOneArgument) {
    TestFolder folder;
    FakeTool opener(folder, "xdg-open");
    // A shell would split this name at its spaces and run both touch commands, leaving a file x or
    // y behind. The access checks below look for those files.
    std::string odd = folder.File("my show \"final\" $(touch x); `touch y` 'z'.crvd");
    Touch(odd);
    std::string targets[] = {"https://example.invalid/help?a=1&b=2", "HTTP://example.invalid/", "mailto:desk@example.invalid",
                             folder.Path(), odd};
    Runs runs;
    // Waiting for run i + 1 before the next start keeps the runs in the order of targets, so they
    // can be compared by index.
    for (size_t i = 0; i < 5; ++i) {  // one at a time: the opener is not waited for
        EXPECT_EQ(0, kaShell::OpenPath(targets[i].c_str())) << targets[i];
        runs = opener.WaitForRuns(i + 1);
    }
    ASSERT_EQ(5u, runs.size());
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(std::vector<std::string>{targets[i]}, runs[i]);
    EXPECT_NE(0, access("x", F_OK));
    EXPECT_NE(0, access(folder.File("x").c_str(), F_OK));
    EXPECT_NE(0, access("y", F_OK));
}

TEST(kaShellTest, RefusedTargetsStartNothing) {
    TestFolder folder;
    FakeTool opener(folder, "xdg-open");
    Touch(folder.File("run.sh"), 0700);
    // This file has mode 0600, like the accepted one in the test above, so its mode alone cannot
    // be the reason for the refusal.
    Touch(folder.File("app.desktop"));
    std::string fifo = folder.File("pipe");
    mkfifo(fifo.c_str(), 0600);
    std::string refused[] = {folder.File("run.sh"), folder.File("app.desktop"), folder.File("missing.mov"), fifo,
                             "file:///etc/passwd", "javascript:alert(1)", "smb://host/share", ""};
    for (const std::string& t : refused)
        EXPECT_EQ(-1, kaShell::OpenPath(t.c_str())) << t;
    EXPECT_EQ(-1, kaShell::OpenPath(nullptr));
    // An opener started by mistake needs a moment to record its run, so an immediate check could
    // miss it.
    usleep(100 * 1000);
    EXPECT_TRUE(opener.Runs().empty());
}

TEST(kaShellTest, RelativePathsBecomeAbsoluteNeverOptions) {
    TestFolder folder;
    FakeTool opener(folder, "xdg-open");
    Touch(folder.File("--help"));
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(folder.Path().c_str()));
    // The result is kept and checked only after the working directory is back, so that later tests
    // do not run inside a deleted folder.
    long r = kaShell::OpenPath("--help");
    ASSERT_EQ(0, chdir(cwd));
    free(cwd);
    EXPECT_EQ(0, r);
    EXPECT_EQ((Runs{{folder.File("--help")}}), opener.WaitForRuns(1));
}

TEST(kaShellTest, OpenParentFolderOpensTheFolderThatHoldsThePath) {
    TestFolder folder;
    FakeTool opener(folder, "xdg-open");
    mkdir(folder.File("shows").c_str(), 0700);
    Touch(folder.File("shows/monday.crvd"));
    EXPECT_EQ(0, kaShell::OpenParentFolder(folder.File("shows/monday.crvd").c_str()));
    EXPECT_EQ((Runs{{folder.File("shows")}}), opener.WaitForRuns(1));
}

TEST(kaShellTest, MissingOpenerIsAnError) {
    TestFolder folder;
    long r = 0;
    {
        // PATH is restored when this block ends, before the result is checked.
        ScopedEnv env;
        env.Set("PATH", folder.Path());
        r = kaShell::OpenPath("https://example.invalid/");
    }
    EXPECT_EQ(-1, r);
}

TEST(kaShellTest, UnsupportedCallGetsTheStandardReply) {
    yRecord reply;
    kaAnswerUnsupportedCall(&reply);
    EXPECT_STREQ("result", reply.XMLTag());
    EXPECT_EQ(-1, reply.AsInt32("error"));
    EXPECT_STREQ("method not supported.", reply.AsCString("error_string"));
}
