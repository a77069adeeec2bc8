/*
 * Checks how uResources turns a resource name into a path, and how its static functions find the
 * user's folders. The fixture builds a small folder tree with a resources.xml map and points one
 * uResources at it; the tests then compare the returned code and the path written to the out
 * argument. Tests that need an empty or broken state make their own uResources, and the
 * known-folder tests change files and environment through the same TestHome. The fonts test leaves
 * that tree, reads the framework's real table and asks fontconfig for the face it names.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "UrvoTestEnv.h"
#include "grFontManager.h"
#include "grGrell.h"
#include "uResources.h"
#include "uUrv.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yString.h"
#include "yXML.h"

namespace {

// A missing path gives false just as a plain file does, so a true result also proves that the
// folder exists by now.
bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A resource folder with a map, and a folder outside it.
class uResourcesTest : public ::testing::Test {
protected:
    // The whole tree and its map are on disk before the folder is handed to resources_, so no test
    // depends on when the map is read.
    void SetUp() override {
        res_.Mkdir("rsrc");
        res_.Mkdir("rsrc/sub");
        res_.Mkdir("outside");
        res_.folder.WriteFile("rsrc/sub/a.txt", "a");
        res_.folder.WriteFile("rsrc/b.txt", "b");
        res_.folder.WriteFile("rsrc/u.txt", "u");
        res_.folder.WriteFile("outside/c.txt", "c");
        res_.folder.WriteFile("outside/secret.txt", "s");
        res_.folder.WriteFile("rsrc/resources.xml",
                              "<resources>"
                              "<r name=\"dirfile\" directory=\"sub\" file=\"a.txt\" />"
                              "<r name=\"dironly\" directory=\"sub\" />"
                              "<r name=\"plain\" file=\"b.txt\" />"
                              "<r name=\"folder\" file=\"sub\" />"
                              "<r name=\"abs\" file=\"" + Outside("c.txt") + "\" />"
                              "<r name=\"absmissing\" file=\"" + Outside("none.txt") + "\" />"
                              "<r name=\"climb\" file=\"../outside/secret.txt\" />"
                              "<r name=\"climb2\" directory=\"..\" file=\"outside/secret.txt\" />"
                              "<r file=\"nameless.txt\" />"
                              "</resources>");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // uResources that has no folder.
        ASSERT_EQ(resources_.SetBasePaths(Rsrc().c_str(), "/plugins"), 0);
    }
    // An empty leaf gives the folder without a trailing slash, which is the form GetResourcePath
    // is expected to return for an empty or null name.
    std::string Rsrc(const std::string& leaf = "") const {
        return leaf.empty() ? res_.folder.File("rsrc") : res_.folder.File("rsrc/" + leaf);
    }
    std::string Outside(const std::string& leaf) const { return res_.folder.File("outside/" + leaf); }

    // Declared before resources_, so it is destroyed after it and the folder outlives the object
    // that points at it.
    TestHome res_;
    uResources resources_;
};

// The path is checked on failures too: out holds the place that was tried even when the result is
// -1, as for "missing.txt". Creating makes the file but not its parent folders, so "made.txt"
// succeeds while "sub/nofolder/x.txt" gives -1.
TEST_F(uResourcesTest, GetResourcePathResolvesNamesInsideTheFolder) {
    // "abs" is used as it stands because that file exists. "absmissing" does not exist, so it is
    // taken as relative to the resource folder: for "/t/outside/none.txt" the expected path is the
    // folder followed by "/t/outside/none.txt". The substr(1) drops the leading slash because Rsrc
    // adds one of its own.
    struct Case {
        const char* name;
        bool create;
        long result;
        std::string out;
    } cases[] = {
        {"", false, 0, Rsrc()},
        {nullptr, false, 0, Rsrc()},
        {"dirfile", false, 0, Rsrc("sub/a.txt")},
        {"plain", false, 0, Rsrc("b.txt")},
        {"folder", false, 0, Rsrc("sub")},
        {"u.txt", false, 0, Rsrc("u.txt")},
        {"abs", false, 0, Outside("c.txt")},
        {"absmissing", false, -1, Rsrc(Outside("none.txt").substr(1))},
        {"missing.txt", false, -1, Rsrc("missing.txt")},
        {"made.txt", true, 0, Rsrc("made.txt")},
        {"sub/nofolder/x.txt", true, -1, Rsrc("sub/nofolder/x.txt")},
    };
    for (const Case& c : cases) {
        // A fresh string in each round, so a path left by the row before cannot pass for this
        // row's answer.
        yString out;
        EXPECT_EQ(resources_.GetResourcePath(c.name, &out, c.create), c.result) << (c.name ? c.name : "(null)");
        EXPECT_STREQ(out.CString(), c.out.c_str()) << (c.name ? c.name : "(null)");
    }
    EXPECT_EQ(ReadWholeFile(Rsrc("made.txt")), "");
    EXPECT_TRUE(yFSPath(Rsrc("made.txt").c_str()).Length() > 0);
    // The plugin path is handed back as SetUp gave it; the test makes no such folder.
    yString plugins;
    EXPECT_EQ(resources_.GetPluginPath(&plugins), 0);
    EXPECT_STREQ(plugins.CString(), "/plugins");
}

TEST_F(uResourcesTest, NamesThatClimbOutOrLiveInTheWorkingFolderAreRefused) {
    // A file planted in the working folder never stands in for a resource.
    res_.Mkdir("cwd");
    res_.folder.WriteFile("cwd/fonts.xml", "<fonts />");
    // The working folder belongs to the whole process, so it is saved here and put back below. The
    // checks between the two chdir calls are EXPECTs for that reason: an ASSERT would return early
    // and leave later tests in the wrong folder.
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(res_.folder.File("cwd").c_str()), 0);
    yString out;
    EXPECT_EQ(resources_.GetResourcePath("fonts.xml", &out, false), -1);
    EXPECT_STREQ(out.CString(), Rsrc("fonts.xml").c_str());
    ASSERT_EQ(chdir(old), 0);
    // The first two names climb through their map entries, the other two directly. The last one
    // starts in a real subfolder: "sub/.." is back at rsrc and the next ".." leaves it, so looking
    // at the start of the name is not enough. All ask for creation, and the check after the loop
    // shows that the outside file was not emptied by it.
    for (const char* name : {"climb", "climb2", "../outside/secret.txt", "sub/../../outside/secret.txt"}) {
        EXPECT_EQ(resources_.GetResourcePath(name, &out, true), -1) << name;
    }
    EXPECT_EQ(ReadWholeFile(Outside("secret.txt")), "s");
}

// Before SetBasePaths even the empty name is refused, although it otherwise stands for the folder
// itself.
TEST_F(uResourcesTest, WithoutAFolderNothingResolves) {
    uResources empty;
    yString out;
    EXPECT_EQ(empty.GetResourcePath("", &out, true), -1);
    EXPECT_EQ(empty.GetResourcePath("b.txt", &out, true), -1);
}

TEST_F(uResourcesTest, ABrokenMapLeavesNamesUnmapped) {
    // The text stops before the element is closed. SetBasePaths still returns 0, so a bad map is
    // no error: "plain" is then looked for as a file name and not found, while "b.txt" needs no
    // map.
    res_.folder.WriteFile("rsrc/resources.xml", "<resources><r name=\"plain\" file=\"sub/a.txt\"");
    uResources r;
    ASSERT_EQ(r.SetBasePaths(Rsrc().c_str(), ""), 0);
    yString out;
    EXPECT_EQ(r.GetResourcePath("plain", &out, false), -1);
    EXPECT_EQ(r.GetResourcePath("b.txt", &out, false), 0);
}

// Three kinds of entry: a relative value is passed over for the default, $HOME is replaced, and an
// absolute path is used as written.
TEST_F(uResourcesTest, KnownFoldersFollowTheUserDirsFile) {
    TestHome& home = res_;
    home.Mkdir("home/.config");
    home.folder.WriteFile("home/.config/user-dirs.dirs",
                          "# written by xdg-user-dirs-update\n"
                          "XDG_DESKTOP_DIR=\"relative/Desk\"\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                          "XDG_VIDEOS_DIR=\"" + home.folder.File("Films") + "\"\n");
    struct Case {
        long (*get)(yFSPath&);
        std::string expected;
    } cases[] = {
        {uResources::GetDocumentDirectory, home.Home() + "/Papers"},
        {uResources::GetMoviesDirectory, home.folder.File("Films")},
        {uResources::GetDesktopDirectory, home.Home() + "/Desktop"},  // only $HOME is expanded
    };
    for (const Case& c : cases) {
        yFSPath out;
        EXPECT_EQ(c.get(out), 0) << c.expected;
        EXPECT_STREQ(out.CString(), c.expected.c_str());
        // The test makes none of these folders itself, so finding them shows that asking for a
        // known folder creates it.
        EXPECT_TRUE(is_dir(c.expected)) << c.expected;
    }
}

TEST_F(uResourcesTest, KnownFoldersWithoutUserDirsUseTheDefaults) {
    TestHome& home = res_;
    struct Case {
        long (*get)(yFSPath&);
        const char* leaf;
    } cases[] = {{uResources::GetDocumentDirectory, "Documents"},
                 {uResources::GetMoviesDirectory, "Videos"},
                 {uResources::GetDesktopDirectory, "Desktop"}};
    for (const Case& c : cases) {
        yFSPath out;
        EXPECT_EQ(c.get(out), 0);
        EXPECT_EQ(std::string(out.CString()), home.Home() + "/" + c.leaf);
        EXPECT_TRUE(is_dir(out.CString()));
    }
    yFSPath data;
    EXPECT_EQ(uResources::GetDataDirectory(data, kDomainUser), 0);
    EXPECT_EQ(std::string(data.CString()), home.Home() + "/.local/share/Ostrel Software");
    EXPECT_EQ(uResources::GetDataDirectory(data, kDomainAllUsers), 0);
    EXPECT_EQ(std::string(data.CString()), home.folder.File("system/Ostrel Software"));
    EXPECT_TRUE(is_dir(data.CString()));

    // With HOME gone there is no base for the defaults. The two XDG variables go as well, because
    // either could still name a place without it.
    home.env.Unset("HOME");
    home.env.Unset("XDG_CONFIG_HOME");
    home.env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(uResources::GetDocumentDirectory(data), -1);
    EXPECT_EQ(uResources::GetDataDirectory(data, kDomainUser), -1);
}

// A picture that cannot be found is a null pointer, and Return must accept that null, so a caller
// can hand back whatever GetByURL gave.
TEST_F(uResourcesTest, ResourcePicturesNeedAFolder) {
    uResources none;
    uResourcePictures pictures(&none);
    EXPECT_EQ(pictures.GetByURL("x.png"), nullptr);
    pictures.Return(nullptr);
}

// The framework's own fonts table: every id resolves through fontconfig to the installed face.
TEST_F(uResourcesTest, RealFontsTableResolvesToInstalledFaces) {
    uResources res;
    ASSERT_EQ(res.SetBasePaths(CORVANE_RSRC_DIR, ""), 0);
    yString path;
    ASSERT_EQ(res.GetResourcePath("fonts.xml", &path, false), 0);
    grGrell::string_defines();
    yRecord table;
    ASSERT_EQ(yXML::ParseFile(yXML::kAttributes, &table, path.CString()), 0);
    grFontManager fonts;
    fonts.AddTable(table);
    struct Case {
        const char* id;
        long size;
        bool underline;
    } cases[] = {{"gui_default", 9, false}, {"small", 8, false}, {"tiny", 7, false}, {"large", 12, false},
                 {"small_url", 8, true}};
    for (const Case& c : cases) {
        yString face;
        // Starts at 0, a size no row expects, so a lookup that leaves it untouched fails.
        long size = 0;
        ASSERT_EQ(fonts.FindFontFaceSize(c.id, face, size), 0) << c.id;
        EXPECT_STREQ(face.CString(), "DejaVu Sans") << c.id;
        EXPECT_EQ(size, c.size) << c.id;
        yRecord entry;
        ASSERT_EQ(fonts.GetFontRecord(c.id, entry), 0);
        grLogFont lf;
        // "small" and "small_url" share face and size 8; the underline can come only from the
        // entry's 'FSty' text, which is empty when the entry has none.
        grFontManager::MakeLogFont(lf, face.CString(), size, entry.AsCString('FSty', ""));
        EXPECT_EQ(lf.underline != 0, c.underline) << c.id;
    }
    // fontconfig finds the face itself, not a substitute.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    ASSERT_NE(pattern, nullptr);
    // Both substitutions have to run before FcFontMatch, which expects a completed pattern. The
    // match is the nearest font, not necessarily the one asked for, hence the comparison of the
    // family name below.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* family = nullptr;
    // The string belongs to the match, so it is compared before the match is destroyed.
    ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
    EXPECT_STREQ(reinterpret_cast<const char*>(family), "DejaVu Sans");
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}

}  // namespace
