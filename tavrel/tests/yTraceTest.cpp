#include <gtest/gtest.h>

#include <thread>

#include "yTrace.h"

TEST(yTraceTest, DefaultIsPerThread) {
    yTrace* a = yTrace::Default();
    yTrace* b = nullptr;
    std::thread([&] { b = yTrace::Default(); }).join();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, yTrace::Default());
}
