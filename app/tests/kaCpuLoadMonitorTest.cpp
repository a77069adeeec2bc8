#include "kaCpuLoadMonitor.h"

#include <gtest/gtest.h>

#include "TestFolder.h"

namespace {

std::string Stat(unsigned long user, unsigned long system, unsigned long idle, unsigned long iowait) {
    return "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " + std::to_string(idle) + " " +
           std::to_string(iowait) + " 0 0 0 0 0\ncpu0 1 2 3 4\n";
}

TEST(kaCpuLoadMonitorTest, LoadIsTheBusyShareSinceTheLastSample) {
    TestFolder dir;
    dir.WriteFile("stat", Stat(100, 100, 800, 0));
    kaCpuLoadMonitor m(dir.File("stat").c_str());
    float load = -1;
    EXPECT_EQ(-22, m.Sample(nullptr));
    struct Step {
        std::string stat;
        float load;
        long mean;
    } steps[] = {
        {Stat(150, 150, 900, 0), 50, 50},      // 100 busy of 200
        {Stat(150, 150, 900, 0), 50, 50},      // nothing moved: the last value stays
        {Stat(240, 150, 900, 10), 90, 63},     // iowait counts as idle; mean (50 + 50 + 90) / 3
        {Stat(240, 150, 1000, 10), 0, 47},
    };
    for (const Step& s : steps) {
        dir.WriteFile("stat", s.stat);
        ASSERT_EQ(0, m.Sample(&load));
        EXPECT_EQ(s.load, load) << s.stat;
        EXPECT_EQ(s.mean, m.Mean()) << s.stat;
    }
    EXPECT_EQ(4, m.SampleCount());
}

TEST(kaCpuLoadMonitorTest, UnreadableCountersAndTheRealOne) {
    TestFolder dir;
    float load = 0;
    kaCpuLoadMonitor missing(dir.File("nothing").c_str());
    EXPECT_EQ(-1, missing.Sample(&load));
    dir.WriteFile("bad", "intr 1 2 3\n");
    kaCpuLoadMonitor bad(dir.File("bad").c_str());
    EXPECT_EQ(-1, bad.Sample(&load));

    kaCpuLoadMonitor real;
    volatile double spin = 0;
    for (int i = 0; i < 2000000; ++i) spin = spin + i;
    ASSERT_EQ(0, real.Sample(&load));
    EXPECT_GE(load, 0.0f);
    EXPECT_LE(load, 100.0f);
}

}  // namespace
