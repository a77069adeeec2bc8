/*
 * Checks how uOSFileExtn_linux ties a file extension to a program through a desktop entry, a MIME
 * package and an icon in the user's data folder. AssociateToApp gives the number of files it
 * wrote, 0 when all were up to date, or -1 for names it refuses. The tests hold that count against
 * file contents, inodes and the recorded runs of two faked database tools. The fixture gives each
 * test its own home, so none sees the files of another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "FakeTool.h"
#include "UrvoTestEnv.h"
#include "uOSFileExtn.h"

namespace {

const std::string kIcon = std::string(CORVANE_RSRC_DIR) + "/corvane.png";

// Gives 0 for a file that cannot be read, so a missing file never compares equal to a present one.
ino_t inode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A home of its own, with the two database tools faked first on PATH.
class uOSFileExtnTest : public ::testing::Test {
protected:
    std::string Data(const std::string& name) const { return home_.folder.File("home/.local/share/" + name); }
    std::string Desktop() const { return Data("applications/corvane.desktop"); }
    // The names in lower case, joined by a dash, make the package's file name: "Corvane" and
    // "Document" give corvane-document, which also appears in the MIME type
    // application/x-corvane-document.
    std::string Package() const { return Data("mime/packages/corvane-document.xml"); }
    std::string Icon() const { return Data("icons/hicolor/256x256/apps/corvane.png"); }

    TestHome home_;
    // Declared before the two fakes, which are built in it: members are constructed in order of
    // declaration and destroyed in reverse.
    TestFolder tools_;
    FakeTool mime_{tools_, "update-mime-database"};
    FakeTool desktop_{tools_, "update-desktop-database"};
};

}  // namespace

TEST_F(uOSFileExtnTest, FirstAssociationWritesAllAndRunsBothTools) {
    uOSFileExtn_linux extn(kIcon.c_str(), "/opt/corvane/bin/corvane");
    // Three files are written: the desktop entry, the MIME package and the icon.
    ASSERT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 3);
    EXPECT_EQ(ReadWholeFile(Desktop()),
              "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/opt/corvane/bin/corvane -f %f\n"
              "Icon=corvane\nMimeType=application/x-corvane-document;\nNoDisplay=true\nTerminal=false\n");
    const std::string package = ReadWholeFile(Package());
    EXPECT_NE(package.find("<mime-type type=\"application/x-corvane-document\">"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.crvd\"/>"), std::string::npos);
    EXPECT_NE(package.find("<icon name=\"corvane\"/>"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Icon()), ReadWholeFile(kIcon));
    const auto mime_runs = mime_.Runs(), desktop_runs = desktop_.Runs();
    ASSERT_EQ(mime_runs.size(), 1u);
    ASSERT_EQ(desktop_runs.size(), 1u);
    // Each tool gets one argument, the folder it indexes. For the MIME tool that is the parent of
    // the packages folder, not the packages folder itself.
    EXPECT_EQ(mime_runs[0], std::vector<std::string>{Data("mime")});
    EXPECT_EQ(desktop_runs[0], std::vector<std::string>{Data("applications")});
}

TEST_F(uOSFileExtnTest, SecondAssociationWritesAndRunsNothing) {
    uOSFileExtn_linux extn(kIcon.c_str(), "/opt/corvane/bin/corvane");
    ASSERT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 3);
    const ino_t before[] = {inode(Desktop()), inode(Package()), inode(Icon())};
    EXPECT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 0);
    const ino_t after[] = {inode(Desktop()), inode(Package()), inode(Icon())};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(before[i], after[i]) << i;  // a safe save would bring a new file
    EXPECT_EQ(mime_.Runs().size(), 1u);
    EXPECT_EQ(desktop_.Runs().size(), 1u);

    // One file that differs is written again, alone, and the databases are brought up to date.
    home_.folder.WriteFile("home/.local/share/applications/corvane.desktop", "[Desktop Entry]\nExec=old -f %f\n");
    EXPECT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 1);
    EXPECT_NE(ReadWholeFile(Desktop()).find("Exec=/opt/corvane/bin/corvane -f %f"), std::string::npos);
    EXPECT_EQ(inode(Package()), before[1]);
    // Both tools run again though only the desktop entry was rewritten, which takes each from one
    // run to two.
    EXPECT_EQ(mime_.Runs().size(), 2u);
    EXPECT_EQ(desktop_.Runs().size(), 2u);
}

TEST_F(uOSFileExtnTest, MissingToolsAreTolerated) {
    ScopedEnv env;
    TestFolder empty;
    // An empty folder as the whole PATH hides the fakes and any tools installed on the machine
    // alike. The files are still written and counted.
    env.Set("PATH", empty.Path());
    uOSFileExtn_linux extn(kIcon.c_str(), "/opt/corvane/bin/corvane");
    EXPECT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 3);
    EXPECT_FALSE(ReadWholeFile(Package()).empty());
    EXPECT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 0);
}

TEST_F(uOSFileExtnTest, ProgramPathsAreQuotedForTheEntry) {
    struct Case { const char* program; const char* exec; };
    // Two layers of escaping apply in turn. The Exec layer puts a path with special characters in
    // double quotes and sets a backslash before '$', '"' and '\'; the string layer of the entry
    // then doubles each backslash. So one backslash in the path becomes two and then four. A '%'
    // is only doubled and calls for no quotes, and a line break is written as \n. The %f stays
    // outside the quotes, or it would not be replaced by the file.
    const Case cases[] = {
        {"/opt/corvane/corvane", "/opt/corvane/corvane -f %f"},
        {"/home/a b/corvane", "\"/home/a b/corvane\" -f %f"},
        {"/x/$HOME/c", "\"/x/\\\\$HOME/c\" -f %f"},     // '$' escaped, then the backslash doubled
        {"/x/it's/c", "\"/x/it's/c\" -f %f"},
        {"/x/say \"hi\"/c", "\"/x/say \\\\\"hi\\\\\"/c\" -f %f"},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\" -f %f"},
        {"/x/100%/c", "/x/100%%/c -f %f"},
        {"/x/line\nbreak", "\"/x/line\\nbreak\" -f %f"},
    };
    for (const Case& c : cases) EXPECT_STREQ(uOSFileExtn_linux::ExecLine(c.program).CString(), c.exec) << c.program;

    uOSFileExtn_linux extn(nullptr, "/tmp/my programs/corvane");
    // Without an icon only the entry and the package are written, so the count is 2 and the entry
    // has no Icon line.
    ASSERT_EQ(extn.AssociateToApp("Corvane", "Document", ".crvd"), 2);  // no icon given
    const std::string entry = ReadWholeFile(Desktop());
    EXPECT_NE(entry.find("\nExec=\"/tmp/my programs/corvane\" -f %f\n"), std::string::npos);
    EXPECT_EQ(entry.find("Icon="), std::string::npos);
}

TEST_F(uOSFileExtnTest, NamesThatCannotMakeFilesAreRefused) {
    uOSFileExtn_linux extn(kIcon.c_str(), "/opt/corvane/corvane");
    struct Case { const char* app; const char* type; const char* ext; };
    // An extension needs its dot and something after it. A slash in the application or type name
    // would change the path of the files, and a quote in the extension would end the pattern
    // attribute of the package early.
    const Case cases[] = {
        {"Corvane", "Document", "crvd"},      {"Corvane", "Document", "."},
        {"Corv/ane", "Document", ".crvd"},    {"Corvane", "../Doc", ".crvd"},
        {"", "Document", ".crvd"},            {"Corvane", "Document", ".cr\"vd"},
        {nullptr, "Document", ".crvd"},       {"Corvane", "Document", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(extn.AssociateToApp(c.app, c.type, c.ext), -1);
    // The names are refused before anything is written or run.
    EXPECT_TRUE(mime_.Runs().empty());
    EXPECT_TRUE(ReadWholeFile(Desktop()).empty());
}

TEST_F(uOSFileExtnTest, FactoryUsesTheRunningProgram) {
    std::unique_ptr<uOSFileExtn> extn(uOSFileExtn::Factory(kIcon.c_str()));
    ASSERT_EQ(extn->AssociateToApp("Corvane", "Document", ".crvd"), 3);
    // Zeroed and filled to one byte less than its size, so the path ends in a terminator that
    // readlink does not add.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The expected text goes through ExecLine too, as the path of the test program may itself need
    // quoting.
    EXPECT_NE(ReadWholeFile(Desktop()).find(std::string("Exec=") + uOSFileExtn_linux::ExecLine(self).CString() + "\n"),
              std::string::npos);
    // The base class associates nothing and reports 0 files.
    uOSFileExtn base;
    EXPECT_EQ(base.AssociateToApp("Corvane", "Document", ".crvd"), 0);
}
