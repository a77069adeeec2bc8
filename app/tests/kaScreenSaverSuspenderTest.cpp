#include "kaScreenSaverSuspender.h"

#include <gtest/gtest.h>

#include "FakeTool.h"

namespace {

using Runs = std::vector<std::vector<std::string>>;

class kaScreenSaverSuspenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = getenv("DISPLAY");
        old_display_ = d ? d : "";
        had_display_ = d != nullptr;
        setenv("DISPLAY", ":97", 1);
        kaScreenSaverSuspender::SetWindowSource([] { return 0x2a00007ul; });
    }
    void TearDown() override {
        kaScreenSaverSuspender::SetWindowSource(nullptr);
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    TestFolder folder_;
    std::string old_display_;
    bool had_display_ = false;
};

}  // namespace

TEST_F(kaScreenSaverSuspenderTest, OnlyTheOuterStepsRunTheTool) {
    FakeTool tool(folder_, "xdg-screensaver");
    kaScreenSaverSuspender s;
    EXPECT_EQ(0, s.Suspend());
    EXPECT_EQ(0, s.Suspend());
    EXPECT_EQ(0, s.Resume());
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}}), tool.Runs()) << "two suspensions, one resumption: still off";
    EXPECT_TRUE(s.Holding());
    EXPECT_EQ(0, s.Resume());
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}, {"resume", "0x2a00007"}}), tool.Runs());
    EXPECT_FALSE(s.Holding());
    EXPECT_EQ(0, s.Resume()) << "an unbalanced resumption changes nothing";
    EXPECT_EQ(0, s.Count());
}

TEST_F(kaScreenSaverSuspenderTest, DeletingResumesAHeldSuspension) {
    FakeTool tool(folder_, "xdg-screensaver");
    auto* s = kaScreenSaverSuspender::Instance();
    EXPECT_EQ(s, kaScreenSaverSuspender::Instance());
    EXPECT_EQ(0, s->Suspend());
    kaScreenSaverSuspender::DeleteInstance();
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}, {"resume", "0x2a00007"}}), tool.Runs());
}

TEST_F(kaScreenSaverSuspenderTest, WithoutDisplayWindowOrToolItOnlyCounts) {
    {
        FakeTool tool(folder_, "xdg-screensaver");
        unsetenv("DISPLAY");
        kaScreenSaverSuspender s;
        EXPECT_EQ(0, s.Suspend());
        EXPECT_EQ(1, s.Count());
        EXPECT_EQ(0, s.Resume());
        setenv("DISPLAY", ":97", 1);
        kaScreenSaverSuspender::SetWindowSource([] { return 0ul; });
        EXPECT_EQ(0, s.Suspend());
        EXPECT_EQ(0, s.Resume());
        EXPECT_TRUE(tool.Runs().empty());
    }
    kaScreenSaverSuspender::SetWindowSource([] { return 7ul; });
    setenv("PATH", folder_.Path().c_str(), 1);  // no tool anywhere
    kaScreenSaverSuspender s;
    EXPECT_EQ(0, s.Suspend());
    EXPECT_FALSE(s.Holding());
    EXPECT_EQ(0, s.Resume());
}

TEST_F(kaScreenSaverSuspenderTest, AFailingToolIsReported) {
    FakeTool tool(folder_, "xdg-screensaver", 3);
    kaScreenSaverSuspender s;
    EXPECT_EQ(-1, s.Suspend());
    EXPECT_FALSE(s.Holding());
    EXPECT_EQ(0, s.Resume()) << "nothing held: nothing to resume";
    EXPECT_EQ(1u, tool.Runs().size());
}
