#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "grGrell.h"
#include "uPatois.h"
#include "uUrv.h"
#include "uVocabulary.h"
#include "yBoot.h"
#include "yStringID.h"
#include "yTrace.h"

namespace {

std::vector<std::string> g_started;
void fake_korb_start() { g_started.push_back("korb"); }
void fake_grel_start() { g_started.push_back("Grel"); }
void urv_start() {
    uUrv::boot_Startup();
    g_started.push_back("uUrv");
}

class uUrvModuleTest : public ::testing::Test {
protected:
    void SetUp() override { yTrace::SetLogFolder(folder_.Path().c_str()); }
    void TearDown() override { yBoot::Shutdown(); }
    TestFolder folder_;
};

// Only the framework's module is registered first; it pulls in its two dependencies, once each.
TEST_F(uUrvModuleTest, StartingTheModuleStartsKorbAndGrelFirstOnceEach) {
    yBoot::Shutdown();  // an empty registry: the libraries' own registrations are gone
    g_started.clear();
    {
        yBoot urv(urv_start, uUrv::boot_Shutdown, uUrv::kModuleID);
        yBoot korb(fake_korb_start, nullptr, 'korb');
        yBoot grel(fake_grel_start, nullptr, grGrell::kModuleID);
        yBoot::Startup();
        EXPECT_EQ(g_started, (std::vector<std::string>{"korb", "Grel", "uUrv"}));
        EXPECT_NE(uPatois::Default(), nullptr);
        yBoot::Shutdown();
    }
}

TEST_F(uUrvModuleTest, StartRegistersTheVocabularyBothWays) {
    yBoot::Startup();
    yStringID* ids = yStringID::Default();
    EXPECT_EQ(uint32_t(ids->IDForString("menu_bar", true)), uint32_t('mnBa'));
    EXPECT_STREQ(ids->StringForID('mnBa'), "menu_bar");
    EXPECT_EQ(kUrvoVocabularyRegistrations, 103);
    for (const uVocabularyEntry& e : kUrvoVocabulary) {
        EXPECT_EQ(uint32_t(ids->IDForString(e.name, true)), e.id) << e.name;
        EXPECT_STREQ(ids->StringForID(static_cast<int32_t>(e.id)), e.name);
    }
    EXPECT_EQ(uUrv::RegisterVocabulary(), 0);  // repeating is harmless
    const yRect& border = uUrv::DefaultWindowBorder();
    EXPECT_EQ(border, yRect(10, 6, 10, 10));
    EXPECT_EQ(uUrvo_InterfaceNumber(), kUrvoInterfaceNumber);
}

TEST_F(uUrvModuleTest, StartAndStopResetTheLocalisationTable) {
    uUrv::boot_Startup();
    uPatois* first = uPatois::Default();
    EXPECT_NE(first, nullptr);
    uUrv::boot_Startup();  // a second start replaces the table; the leak checker sees none lost
    EXPECT_STREQ(uPatois::Default()->Lookup("dialog_ok"), "dialog_ok");
    uUrv::boot_Shutdown();
    uUrv::boot_Shutdown();
}

TEST_F(uUrvModuleTest, EventProtectionLetsOnlyTheFirstIn) {
    uEventProtection::Startup();
    EXPECT_TRUE(uEventProtection::Enter());
    EXPECT_FALSE(uEventProtection::Enter());
    uEventProtection::Exit();
    uEventProtection::Exit();
    EXPECT_TRUE(uEventProtection::Enter());
    uEventProtection::Exit();
    uEventProtection::Shutdown();
}

}  // namespace
