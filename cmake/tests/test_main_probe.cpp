// A test program on the tests' own main: one case that ends, one that waits longer than the
// watchdog given on the command line lets it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(TestMainProbe, Ends) {}

TEST(TestMainProbe, WaitsTooLong)
{
    std::this_thread::sleep_for(std::chrono::seconds(30));
}
