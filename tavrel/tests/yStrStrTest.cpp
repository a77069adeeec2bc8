/*
 * Checks a string-to-string dictionary in which the first value added under a key wins and a
 * pointer returned by a lookup outlives later growth.
 */
#include <gtest/gtest.h>

#include <string>

#include "yStrStr.h"

TEST(yStrStrTest, FirstValueIsKept) {
    yStrStr d;
    EXPECT_EQ(d.Add("ok", "OK"), 0);
    EXPECT_EQ(d.Add("ok", "Fine"), -1);
    EXPECT_STREQ(d.Lookup("ok"), "OK");
    EXPECT_STREQ(d.Lookup("missing", "missing"), "missing");
    EXPECT_EQ(d.Lookup("missing"), nullptr);
}

TEST(yStrStrTest, LookedUpValuesStayValid) {
    yStrStr d;
    d.Add("key0", "value0");
    // Held across 1999 further adds, so storage that moved its texts while growing would break the
    // comparison below.
    const char* v = d.Lookup("key0");
    for (int i = 1; i < 2000; ++i)
        d.Add(("key" + std::to_string(i)).c_str(), ("value" + std::to_string(i)).c_str());
    EXPECT_STREQ(v, "value0");
    EXPECT_STREQ(d.Lookup("key1999"), "value1999");
    EXPECT_EQ(d.Add(nullptr, "x"), -1);
}
