#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "grGrell.h"
#include "yBoot.h"
#include "yStringID.h"
#include "yTrace.h"

// The library registered 'Grel' while it loaded; the boot registry starts it after 'korb'.
TEST(grGrellTest, BootRegistryStartsTheModule) {
    char folder[] = "/tmp/corvane-grel-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    yTrace::SetLogFolder(folder);

    yBoot::Startup();
    EXPECT_TRUE(grGrell::GraphicsStarted());
    ASSERT_NE(yStringID::Default(), nullptr);
    EXPECT_STREQ(yStringID::Default()->StringForID('FFam', ""), "font_family");
    yBoot::Shutdown();
    EXPECT_FALSE(grGrell::GraphicsStarted());

    yTrace::SetLogFolder(nullptr);
    std::string log = std::string(folder) + "/ostrel_trace_log.txt";
    unlink(log.c_str());
    rmdir(folder);
}
