/*
 * Checks what yOS reports about a Linux system: its names, version tests, processor count, vector
 * units, version line and error texts. FormatDetailedOSVersion builds the line from values passed
 * in, so its wording is tested with made-up machines, and GetDetailedOSVersion is then compared
 * with what uname says about the real one.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "yOS.h"
#include "yString.h"

TEST(yOSTest, NamesAndFamily) {
    // The name functions receive no size, so the caller must provide enough room.
    char name[16];
    yOS::GetShortName(name);
    EXPECT_STREQ(name, "linux");
    yOS::GetFamilyName(name);
    EXPECT_STREQ(name, "linux");
    EXPECT_EQ(yOS::GetFamily(), 3);
}

TEST(yOSTest, VersionChecks) {
    // Linux counts as later than '2k2k' and 'xpxp' but not 'vsta', and it is never an exact match
    // for the versions asked about below.
    EXPECT_TRUE(yOS::IsVersionOrLater('2k2k'));
    EXPECT_TRUE(yOS::IsVersionOrLater('xpxp'));
    EXPECT_FALSE(yOS::IsVersionOrLater('vsta'));
    EXPECT_FALSE(yOS::IsVersionOrLater(0));
    EXPECT_FALSE(yOS::IsVersion('2k2k'));
    EXPECT_FALSE(yOS::IsVersion('xpxp'));
}

TEST(yOSTest, CpuCountAndVectorUnits) {
    EXPECT_GE(yOS::GetCPUCount(), 1);
    unsigned long caps = yOS::GetVectorUnitCaps();
    // 0xE is 2 | 4 | 8, so any bit outside those three fails the test.
    EXPECT_EQ(caps & ~0xEul, 0u);  // only MMX, SSE, SSE2; never AltiVec
#if defined(__x86_64__)
    EXPECT_EQ(caps, 2u | 4u | 8u);  // every x86-64 processor has all three
#endif
}

TEST(yOSTest, DetailedVersionLine) {
    // The bits stand for MMX (2), SSE (4), SSE2 (8) and Altivec (16). A processor count of 0 is
    // printed as 1.
    struct Case {
        unsigned long caps;
        long cpus;
        const char* tail;
    } cases[] = {
        {2 | 4 | 8, 8, "with 8 CPUs.  Vector Caps: MMX SSE SSE2\n"},
        {4, 2, "with 2 CPUs.  Vector Caps: SSE\n"},
        {0, 0, "with 1 CPUs.  No Vector Unit.\n"},
        {16, 1, "with 1 CPUs.  Vector Caps: Altivec\n"},
    };
    for (const auto& c : cases) {
        yString out;
        yOS::FormatDetailedOSVersion(out, "6.1.0", "#1 SMP", "x86_64", c.cpus, c.caps);
        std::string line = out.CString();
        EXPECT_EQ(line.rfind("Linux Kernel=6.1.0 [#1 SMP] x86_64 ", 0), 0u) << line;
        ASSERT_GE(line.size(), std::strlen(c.tail));
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.tail)), c.tail);
    }
    yString out;
    yOS::GetDetailedOSVersion(out);
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string line = out.CString();
    EXPECT_NE(line.find(u.release), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_NE(line.find(" with " + std::to_string(yOS::GetCPUCount()) + " CPUs.  "), std::string::npos);
}

TEST(yOSTest, ErrorAsString) {
    yString out;
    EXPECT_STREQ(yOS::ErrorAsString(ENOENT, out), "No such file or directory");
    // An unknown code gives an empty string, not a generic message, and also clears the text left
    // in out by the call before.
    EXPECT_STREQ(yOS::ErrorAsString(0x7FFF, out), "");
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_STREQ(yOS::ErrorAsString(-1, out), "");
}
