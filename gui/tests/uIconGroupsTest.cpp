/*
 * Checks how icon names and a disabled alpha are looked up by group name in an icons.xml inside a
 * resource folder. Each test writes the XML to a temporary folder, points a uResources at that
 * folder and hands it to a uIconGroups, which then answers the queries. Whatever cannot be found
 * comes back as the fallback that the caller passed in.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestFolder.h"
#include "uIconGroups.h"
#include "uResources.h"

namespace {

class uIconGroupsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(resources_.SetBasePaths(folder_.Path().c_str(), ""), 0); }

    // Declared before resources_, so it is destroyed after it.
    TestFolder folder_;
    uResources resources_;
};

TEST_F(uIconGroupsTest, StatesNameThePicturesOfAGroupAtAnyDepth) {
    folder_.WriteFile("icons.xml",
                      "<icons><transport>"
                      "<group name=\"play\" normal=\"p_n.png\" over=\"p_o.png\" down=\"p_d.png\" "
                      "disabled=\"p_x.png\" on=\"p_on.png\" off=\"p_off.png\" icon=\"p_icon.png\" "
                      "disabled_alpha=\"0.25\" />"
                      "</transport>"
                      "<group name=\"stop\" normal=\"s.png\" />"
                      "</icons>");
    uIconGroups icons(&resources_);
    // States 0 to 5 select normal, over, down, disabled, on and off in that order. 'icon' is a
    // multicharacter literal, an int whose value is implementation-defined. The stop group has
    // only a normal picture, so state 1 falls back instead of borrowing state 0.
    struct Case {
        const char* group;
        long state;
        const char* name;
    } cases[] = {
        {"play", 0, "p_n.png"},   {"play", 1, "p_o.png"},    {"play", 2, "p_d.png"},
        {"play", 3, "p_x.png"},   {"play", 4, "p_on.png"},   {"play", 5, "p_off.png"},
        {"play", 'icon', "p_icon.png"},  // any other value is an attribute id
        {"play", 6, "default"},   {"play", -1, "default"},   {"stop", 0, "s.png"},
        {"stop", 1, "default"},   {"eject", 0, "default"},   {nullptr, 0, "default"},
        {"icons", 0, "default"},  // the document element is no group
    };
    for (const Case& c : cases)
        EXPECT_STREQ(icons.GetIconName(c.group, c.state, "default"), c.name) << (c.group ? c.group : "-") << c.state;
    // The attribute wins over the argument, so play gives 0.25 and not 1.0; stop lacks it and
    // eject has no group, so both return the argument.
    EXPECT_FLOAT_EQ(icons.GetDisabledAlpha("play", 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(icons.GetDisabledAlpha("stop", 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(icons.GetDisabledAlpha("eject", 0.75f), 0.75f);
}

TEST_F(uIconGroupsTest, AnUnreadableFileGivesDefaultsAndIsNotReadAgain) {
    // An empty file, a document whose root element is never closed, and null for no file at all.
    const char* contents[] = {"", "<icons><group name=\"play\" normal=\"p.png\">", nullptr};
    for (const char* content : contents) {
        TestFolder folder;
        uResources res;
        ASSERT_EQ(res.SetBasePaths(folder.Path().c_str(), ""), 0);
        if (content) folder.WriteFile("icons.xml", content);
        uIconGroups icons(&res);
        EXPECT_STREQ(icons.GetIconName("play", 0, "d"), "d");
        EXPECT_FLOAT_EQ(icons.GetDisabledAlpha("play", 0.5f), 0.5f);
        // A valid file now exists, so a second read would give p.png; still getting "d" shows that
        // the first outcome is kept for the life of the object.
        folder.WriteFile("icons.xml", "<icons><group name=\"play\" normal=\"p.png\" /></icons>");
        EXPECT_STREQ(icons.GetIconName("play", 0, "d"), "d");
    }
    // Without a resource folder at all.
    uResources none;
    uIconGroups icons(&none);
    EXPECT_STREQ(icons.GetIconName("play", 0, "d"), "d");
}

}  // namespace
