#include "grGrell.h"
#include "yBoot.h"
#include "yRecord.h"
#include "yStringID.h"

#include <gtest/gtest.h>

TEST(grGrellTest, StartupRegistersKeyNamesAndStartsGraphics)
{
    // The library registered 'Grel' while it loaded; starting the registry starts it after 'korb'.
    yBoot::Startup();
    EXPECT_TRUE(grGrell::GraphicsStarted());
    struct Case { int32_t id; const char* name; } cases[] = {
        {'FFam', "font_family"}, {'FSiz', "font_size"}, {'FSty', "font_style"}, {'fnID', "font_id"},
        {'shdT', "shadow"},      {'shdC', "shadow_color"}, {'shdO', "shadow_offset"}, {'shdB', "shadow_blur"},
        {'just', "justification"}, {'lang', "language"}, {'dPos', "default_position"}, {'#inp', "input_count"},
    };
    yStringID* registry = yStringID::Default();
    ASSERT_NE(registry, nullptr);
    for (const Case& c : cases) {
        EXPECT_STREQ(registry->StringForID(c.id, ""), c.name);
        EXPECT_EQ(yStringID::ID(c.name), c.id) << c.name;
    }
    // Records address the font keys by their names.
    yRecord r;
    r.SetInt32("font_size", 24);
    EXPECT_EQ(r.AsInt32('FSiz', 0), 24);
    yBoot::Shutdown();
    EXPECT_FALSE(grGrell::GraphicsStarted());
}
