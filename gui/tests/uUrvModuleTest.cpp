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
#include "yRecord.h"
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
    // Only modules of the tests' own are started: the libraries' registrations are dropped first, so
    // the foundation is never stopped here (its stop deletes the id registry the later tests use).
    void SetUp() override {
        yTrace::SetLogFolder(folder_.Path().c_str());
        yBoot::Shutdown();
    }
    void TearDown() override { yBoot::Shutdown(); }
    TestFolder folder_;
};

// Only the framework's module is registered first; it pulls in its two dependencies, once each.
TEST_F(uUrvModuleTest, StartingTheModuleStartsKorbAndGrelFirstOnceEach) {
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
    yBoot urv(uUrv::boot_Startup, uUrv::boot_Shutdown, uUrv::kModuleID);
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

TEST_F(uUrvModuleTest, FontTableNamesArePairedWithTheVocabulary) {
    // A description naming "font_id" before any font code ran (a grid cell's does) must not give
    // the name a made-up id: the font manager reads the table by the pairs.
    yRecord cell;
    cell.SetCString("font_id", "grid");
    EXPECT_STREQ(cell.AsCString('fnID', ""), "grid");
    const struct {
        uint32_t id;
        const char* name;
    } pairs[] = {{'fnID', "font_id"}, {'FFam', "font_family"}, {'FSiz', "font_size"}, {'FSty', "font_style"}};
    for (const auto& p : pairs) EXPECT_EQ(uint32_t(yStringID::Default()->IDForString(p.name, true)), p.id) << p.name;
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
