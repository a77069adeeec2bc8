/*
 * Drives yLibrary through opening, symbol lookup and closing, using plugin files that PluginFolder
 * copies into place. One object holds at most one library: a new Open first lets go of the
 * previous one, and Close or destruction unloads it. IsLoaded asks whether the file is really
 * mapped, independently of what the object says.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PluginFolder.h"
#include "yLibrary.h"

TEST(yLibraryTest, RefusesPathsThatAreNotSharedObjects) {
    std::unique_ptr<yLibrary> library(yLibrary::Factory());
    ASSERT_NE(library, nullptr);
    // The name must end in ".so" with something before it, so a bare ".so" and versioned names
    // such as "x.so.1" are refused.
    for (const char* path : {"", ".so", "x.s", "x.dll", "x.so.1", "libc.so.6", "x.sox", "so"})
        EXPECT_EQ(library->Open(path), -1) << path;
    EXPECT_EQ(library->Open(nullptr), -1);
    EXPECT_EQ(library->Symbol("jigPlugin_Startup"), nullptr);
}

TEST(yLibraryTest, LoadsAnySuffixCaseAndUnloadsOnClose) {
    PluginFolder folder;
    std::string upper = folder.Copy("jig_a_good.so", "X.SO");
    std::unique_ptr<yLibrary> library(yLibrary::Factory());
    ASSERT_EQ(library->Open(upper.c_str()), 0);
    EXPECT_TRUE(PluginFolder::IsLoaded(upper));
    EXPECT_NE(library->Symbol("jigPlugin_Startup"), nullptr);
    EXPECT_EQ(library->Symbol("no_such_export"), nullptr);
    EXPECT_EQ(library->Symbol(nullptr), nullptr);
    EXPECT_EQ(library->Close(), 0);
    EXPECT_FALSE(PluginFolder::IsLoaded(upper));
    // After Close a lookup gives null instead of using the stale handle, and a second Close is
    // harmless.
    EXPECT_EQ(library->Symbol("jigPlugin_Startup"), nullptr);
    EXPECT_EQ(library->Close(), 0);
}

TEST(yLibraryTest, OpenClosesThePreviousLibraryAndDestructorUnloads) {
    PluginFolder folder;
    std::string a = folder.Copy("jig_a_good.so");
    std::string e = folder.Copy("jig_e_good.so");
    auto library = std::unique_ptr<yLibrary>(yLibrary::Factory());
    ASSERT_EQ(library->Open(a.c_str()), 0);
    ASSERT_EQ(library->Open(e.c_str()), 0);
    EXPECT_FALSE(PluginFolder::IsLoaded(a));
    EXPECT_TRUE(PluginFolder::IsLoaded(e));
    // A failed open leaves the object closed.
    EXPECT_EQ(library->Open(folder.File("missing.so").c_str()), -1);
    // The old library is gone although the new one could not be opened, so a caller can't fall
    // back on it.
    EXPECT_FALSE(PluginFolder::IsLoaded(e));
    ASSERT_EQ(library->Open(e.c_str()), 0);
    library.reset();
    EXPECT_FALSE(PluginFolder::IsLoaded(e));
}

TEST(yLibraryTest, FileThatIsNotALibraryFailsToOpen) {
    PluginFolder folder;
    folder.WriteFile("junk.so", "not a shared object\n");
    std::unique_ptr<yLibrary> library(yLibrary::Factory());
    EXPECT_EQ(library->Open(folder.File("junk.so").c_str()), -1);
    // A directory is refused as well.
    EXPECT_EQ(library->Open(folder.Path().c_str()), -1);
}
