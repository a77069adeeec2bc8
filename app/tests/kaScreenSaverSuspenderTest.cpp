/*
 * Drives nested suspend and resume calls against a fake "xdg-screensaver" tool and reads back the
 * arguments it was started with. The fixture gives each test a DISPLAY and a window id, so a test
 * takes away only the condition it is about. A run of the tool is expected when the count leaves 0
 * and when it returns to 0, not in between. The window source belongs to the class, so the fixture
 * clears it before the next test.
 */
#include "kaScreenSaverSuspender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "FakeTool.h"
#include "ScopedEnv.h"

namespace {

using Runs = std::vector<std::vector<std::string>>;

// The whole environment, sorted, to see that a test leaves it as it found it.
std::vector<std::string> Environment() {
    std::vector<std::string> all;
    // environ itself can be null, as after clearenv(), so e is tested before it is read.
    for (char** e = environ; e && *e; ++e) all.emplace_back(*e);
    std::sort(all.begin(), all.end());
    return all;
}

// Declared first in the fixture, so it goes last: after every member has put back what it changed,
// the environment must be as it was (later tests in the same process run children through PATH).
struct EnvironmentUnchanged {
    std::vector<std::string> before = Environment();
    ~EnvironmentUnchanged() {
        const std::vector<std::string> after = Environment();
        std::vector<std::string> gone, added;
        // set_difference needs both ranges sorted, which Environment() sees to. A variable with a
        // new value shows up twice: its old entry in gone, its new one in added.
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        EXPECT_TRUE(gone.empty() && added.empty())
            << "the test left the environment changed: " << ::testing::PrintToString(gone) << " became "
            << ::testing::PrintToString(added);
    }
};

class kaScreenSaverSuspenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("DISPLAY", ":97");
        kaScreenSaverSuspender::SetWindowSource([] { return 0x2a00007ul; });
    }
    void TearDown() override { kaScreenSaverSuspender::SetWindowSource(nullptr); }
    EnvironmentUnchanged unchanged_;
    ScopedEnv env_;   // DISPLAY and PATH as they were
    TestFolder folder_;
};

}  // namespace

TEST_F(kaScreenSaverSuspenderTest, OnlyTheOuterStepsRunTheTool) {
    FakeTool tool(folder_, "xdg-screensaver");
    kaScreenSaverSuspender s;
    // The count goes 1, 2, 1 over these three calls, so the second Suspend and the first Resume
    // return 0 without starting the tool.
    EXPECT_EQ(0, s.Suspend());
    EXPECT_EQ(0, s.Suspend());
    EXPECT_EQ(0, s.Resume());
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}}), tool.Runs()) << "two suspensions, one resumption: still off";
    EXPECT_TRUE(s.Holding());
    EXPECT_EQ(0, s.Resume());
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}, {"resume", "0x2a00007"}}), tool.Runs());
    EXPECT_FALSE(s.Holding());
    // The count has to stay at 0 here. At -1, the next Suspend would only bring it back to 0.
    EXPECT_EQ(0, s.Resume()) << "an unbalanced resumption changes nothing";
    EXPECT_EQ(0, s.Count());
}

TEST_F(kaScreenSaverSuspenderTest, DeletingResumesAHeldSuspension) {
    FakeTool tool(folder_, "xdg-screensaver");
    auto* s = kaScreenSaverSuspender::Instance();
    EXPECT_EQ(s, kaScreenSaverSuspender::Instance());
    EXPECT_EQ(0, s->Suspend());
    // No Resume was called, so the resume run expected below can only come from the deletion. s
    // must not be used after this.
    kaScreenSaverSuspender::DeleteInstance();
    EXPECT_EQ((Runs{{"suspend", "0x2a00007"}, {"resume", "0x2a00007"}}), tool.Runs());
}

TEST_F(kaScreenSaverSuspenderTest, WithoutDisplayWindowOrToolItOnlyCounts) {
    {
        FakeTool tool(folder_, "xdg-screensaver");
        // The tool can be found here, so an empty list of runs is due to the missing display and
        // then to window id 0.
        env_.Unset("DISPLAY");
        kaScreenSaverSuspender s;
        EXPECT_EQ(0, s.Suspend());
        EXPECT_EQ(1, s.Count());
        EXPECT_EQ(0, s.Resume());
        env_.Set("DISPLAY", ":97");
        kaScreenSaverSuspender::SetWindowSource([] { return 0ul; });
        EXPECT_EQ(0, s.Suspend());
        EXPECT_EQ(0, s.Resume());
        EXPECT_TRUE(tool.Runs().empty());
    }
    kaScreenSaverSuspender::SetWindowSource([] { return 7ul; });
    env_.Set("PATH", folder_.Path());  // no tool anywhere
    kaScreenSaverSuspender s;
    EXPECT_EQ(0, s.Suspend());
    // A missing tool is no error: Suspend returned 0, while a tool that runs and fails gives -1 in
    // the next test.
    EXPECT_FALSE(s.Holding());
    EXPECT_EQ(0, s.Resume());
}

TEST_F(kaScreenSaverSuspenderTest, AFailingToolIsReported) {
    FakeTool tool(folder_, "xdg-screensaver", 3);
    kaScreenSaverSuspender s;
    EXPECT_EQ(-1, s.Suspend());
    EXPECT_FALSE(s.Holding());
    EXPECT_EQ(0, s.Resume()) << "nothing held: nothing to resume";
    // The one run is the failed suspend; Resume added none.
    EXPECT_EQ(1u, tool.Runs().size());
}
