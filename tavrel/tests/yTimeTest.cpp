/*
 * Checks yTime's clocks, day tests and text forms against the system clock and local calendar.
 * Past and future moments come from one helper that builds them from today's local date, so
 * expected texts are pieced together from yTime's own date and time strings instead of fixed
 * literals.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "yString.h"
#include "yTime.h"

namespace {
// Seconds of the local date today + day_offset at hour:00.
int64_t local_at(int day_offset, int hour) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // May leave the month's range; mktime normalizes it, so on 2 March an offset of -3 gives day
    // -1, which is 27 February in a non-leap year.
    t.tm_mday += day_offset;
    t.tm_hour = hour;
    t.tm_min = t.tm_sec = 0;
    // Makes mktime work out daylight saving for the target date; keeping today's flag could shift
    // the hour across a clock change.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}
}  // namespace

TEST(yTimeTest, ClocksAdvance) {
    int64_t s = yTime::SecondsSince1970();
    EXPECT_GT(s, 1600000000);
    // The two clocks are read one after the other, so a second may tick over between them.
    EXPECT_LE(std::llabs(s - static_cast<int64_t>(time(nullptr))), 1);
    int64_t a = yTime::MicroNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    int64_t b = yTime::MicroNow();
    EXPECT_GE(b - a, 3000);
    EXPECT_LT(b - a, 3000000);
}

TEST(yTimeTest, TodayAndYesterday) {
    int64_t now = yTime::SecondsSince1970();
    EXPECT_TRUE(yTime::IsToday(now));
    EXPECT_FALSE(yTime::IsYesterday(now));
    EXPECT_TRUE(yTime::IsYesterday(local_at(-1, 8)));
    EXPECT_FALSE(yTime::IsToday(local_at(-1, 8)));
    EXPECT_FALSE(yTime::IsYesterday(local_at(-2, 8)));
    EXPECT_FALSE(yTime::IsToday(local_at(-2, 8)));
    EXPECT_FALSE(yTime::IsYesterday(local_at(1, 8)));
}

TEST(yTimeTest, DateAndTimeTexts) {
    int64_t three_days_ago = local_at(-3, 14);
    yString date, time_text, rel;
    yTime::AsDateString(date, three_days_ago);
    yTime::AsTimeString(time_text, three_days_ago);
    EXPECT_FALSE(date.IsEmpty());
    EXPECT_FALSE(time_text.IsEmpty());
    // The moment is exactly 14:00:00, so only a text with seconds would contain ":00:00".
    EXPECT_EQ(std::string(time_text.CString()).find(":00:00"), std::string::npos) << "seconds shown";
    EXPECT_NE(std::string(time_text.CString()).find("00"), std::string::npos);
    yTime::AsStringRelativeToNow(rel, three_days_ago, 0, "Today ", "Yesterday ");
    EXPECT_EQ(std::string(rel.CString()), std::string(date.CString()) + ", " + time_text.CString());

    yString t;
    int64_t now = yTime::SecondsSince1970();
    yTime::AsStringRelativeToNow(rel, now, 0, "Today ", "Yesterday ");
    EXPECT_EQ(std::string(rel.CString()), std::string("Today ") + yTime::AsTimeString(t, now));
    int64_t y = local_at(-1, 8);
    yTime::AsStringRelativeToNow(rel, y, 0, "Today ", "Yesterday ");
    EXPECT_EQ(std::string(rel.CString()), std::string("Yesterday ") + yTime::AsTimeString(t, y));
}
