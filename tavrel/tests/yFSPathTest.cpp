/*
 * Pins down the text rules of yFSPath, mostly with tables of inputs and expected results. The
 * cases work on text alone and need no files on disk. GoParent, GoChild and GoPathVolumeRoot
 * change the object and also return its new text, so repeated calls build on each other and Length
 * has to follow each change.
 */
#include <gtest/gtest.h>

#include <string>

#include "yFSPath.h"
#include "yString.h"

TEST(yFSPathTest, AssignmentDropsOneTrailingSeparatorButKeepsRoot) {
    struct Case {
        const char* in;
        const char* stored;
    } cases[] = {{"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"/", "/"}, {"", ""}, {"a/", "a"}, {"/a//", "/a/"}};
    for (const auto& c : cases) {
        yFSPath p(c.in);
        EXPECT_STREQ(p.CString(), c.stored) << c.in;
        // Length counts the stored text, not the input: "/a/b/" gives 4, not 5.
        EXPECT_EQ(p.Length(), static_cast<long>(std::string(c.stored).size()));
        yFSPath q;
        q = c.in;
        EXPECT_STREQ(q.CString(), c.stored);
    }
    yFSPath from_null(static_cast<const char*>(nullptr));
    EXPECT_STREQ(from_null.CString(), "");
    yString empty;
    yFSPath from_empty(empty);
    EXPECT_STREQ(from_empty.CString(), "");
    yFSPath copy(yFSPath("/x/y/"));
    EXPECT_STREQ(copy.CString(), "/x/y");
    // Self-assignment must not release or overwrite the text before it has been copied.
    copy = copy;
    EXPECT_STREQ(copy.CString(), "/x/y");
    EXPECT_STREQ(yFSPath::DirectoryString(), "/");
}

TEST(yFSPathTest, GoParentWalksUpToRootThenEmpty) {
    yFSPath p("/a/b/");
    EXPECT_STREQ(p.GoParent(), "/a");
    EXPECT_STREQ(p.GoParent(), "/");
    // The parent of the root is empty text, and empty stays empty, so a loop that climbs should
    // stop there.
    EXPECT_STREQ(p.GoParent(), "");
    EXPECT_STREQ(p.GoParent(), "");
    yFSPath rel("x/y");
    EXPECT_STREQ(rel.GoParent(), "x");
    EXPECT_STREQ(rel.GoParent(), "");
    EXPECT_EQ(rel.Length(), 0);
}

TEST(yFSPathTest, GoChild) {
    struct Case {
        const char* base;
        const char* name;
        const char* result;
    } cases[] = {
        {"/a", "/x", "/a/x"}, {"/a", "x/", "/a/x"}, {"/a", "x", "/a/x"},   {"", "x", "/x"},
        {"/", "x", "/x"},     {"/", "/x", "/x"},    {"/a", "b/c", "/a/b/c"},
    };
    // Exactly one separator joins the parts, whichever side brings it. An empty base still gets
    // one, so "" + "x" becomes the absolute "/x".
    for (const auto& c : cases) {
        yFSPath p(c.base);
        EXPECT_STREQ(p.GoChild(c.name), c.result) << c.base << " + " << c.name;
        EXPECT_EQ(p.Length(), static_cast<long>(std::string(c.result).size()));
    }
}

TEST(yFSPathTest, ExtensionsAndLeaf) {
    struct Case {
        const char* path;
        const char* stripped;
        const char* extension;
        const char* leaf;
    } cases[] = {
        {"/a.b/c", "/a.b/c", "", "c"},
        {"/a/c.tar.gz", "/a/c.tar", "gz", "c.tar.gz"},
        {"/a/c.", "/a/c", "", "c."},
        {"/a/.profile", "/a/", "profile", ".profile"},
        {"plain", "plain", "", "plain"},
        {"/", "/", "", ""},
    };
    // Only a dot after the last separator counts, so "/a.b/c" has no extension, while ".profile"
    // is all extension and strips to "/a/". Stripping comes last because the other two checks need
    // the full path.
    for (const auto& c : cases) {
        yFSPath p(c.path);
        EXPECT_STREQ(p.GetExtension(), c.extension) << c.path;
        EXPECT_STREQ(p.GetLeaf(), c.leaf) << c.path;
        EXPECT_STREQ(p.StripFileExtension(), c.stripped) << c.path;
    }
    EXPECT_STREQ(yFSPath::GetExtension("/x/y.xml", -1), "xml");
    // A length short of the whole text: only a dot within it counts.
    EXPECT_STREQ(yFSPath::GetExtension("/x/yz.xml", 5), "");
    // The dot sits at index 3, just outside the first three characters.
    EXPECT_STREQ(yFSPath::GetExtension("abc.d", 3), "");
    const char* cut = "a.b/c.d";
    // The result points into the caller's text and is not terminated at the given length: read as
    // a C string it would be "b/c.d".
    EXPECT_EQ(yFSPath::GetExtension(cut, 3), cut + 2);  // "b", ending at the length
    EXPECT_STREQ(yFSPath::GetExtension("a.bc", 0), "");
}

TEST(yFSPathTest, HasExtensionIsCaseSensitive) {
    EXPECT_FALSE(yFSPath::HasExtension("/a/b.XML", "xml"));
    EXPECT_TRUE(yFSPath::HasExtension("/a/b.xml", "xml"));
    EXPECT_TRUE(yFSPath::HasExtension("/a/b", ""));
    EXPECT_FALSE(yFSPath::HasExtension(nullptr, "xml"));
    EXPECT_FALSE(yFSPath::HasExtension("/a/b.xml", nullptr));
}

TEST(yFSPathTest, ConvertsWindowsSeparators) {
    // A writable array, because the conversion changes the text in place.
    char text[] = "media\\clips\\a.mov";
    EXPECT_STREQ(yFSPath::ConvertStringToLocalPathStyle(text, -1), "media/clips/a.mov");
    char part[] = "a\\b\\c";
    // Length 3 covers indexes 0 to 2, so the backslash at index 3 stays.
    yFSPath::ConvertStringToLocalPathStyle(part, 3);
    EXPECT_STREQ(part, "a/b\\c");
    yFSPath p("C:\\shows\\");
    EXPECT_STREQ(p.ConvertStringToLocalPathStyle(), "C:/shows");
}

TEST(yFSPathTest, GoPathVolumeRoot) {
    struct Case {
        const char* path;
        const char* root;
    } cases[] = {
        {"/home/me/x", "/"},           {"/", "/"},
        {"D:", "D:"},                  {"D:x", "D:/"},
        {"//srv/share/dir/f", "//srv/share/"}, {"//srv/share", "//srv/share/"},
        {"relative/x", "relative/x"},  {"", ""},
    };
    // The result can be longer than the input: "//srv/share" has 11 characters and its root 12. A
    // bare "D:" gains no separator, but "D:x" gives "D:/"; a relative path is left whole.
    for (const auto& c : cases) {
        yFSPath p(c.path);
        EXPECT_STREQ(p.GoPathVolumeRoot(), c.root) << c.path;
        EXPECT_EQ(p.Length(), static_cast<long>(std::string(c.root).size()));
    }
}
