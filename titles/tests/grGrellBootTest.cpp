#include "grGrell.h"
#include "yBoot.h"
#include "yStringID.h"

#include <gtest/gtest.h>

TEST(grGrellTest, BootRegistryStartsAndStopsTheModule)
{
    // The library registered 'Grel' as it loaded; the registry starts it after 'korb'.
    yBoot::Startup();
    EXPECT_TRUE(grGrell::GraphicsStarted());
    EXPECT_STREQ(yStringID::Default()->StringForID('url.', ""), "url");
    yBoot::Shutdown();
    EXPECT_FALSE(grGrell::GraphicsStarted());
}
