/*
 * Checks how a URL is put together from a base and up to three parts, and how Get splits one into
 * scheme, host, path, port, user and password. Tables of cases drive both directions, and a small
 * test in between makes sure that copies do not share their text. Get returns 0 on success and a
 * negative code otherwise, and writes its results through pointers that may be null.
 */
#include <gtest/gtest.h>

#include <string>

#include "yURLString.h"

TEST(yURLStringTest, AppendsPartsWithOneSlashBetween) {
    struct Case {
        const char* base;
        const char* p1;
        const char* p2;
        const char* p3;
        const char* text;
    } cases[] = {
        {"http://h", "/a/", "b", nullptr, "http://h/a/b"},
        {"http://h/", "x", nullptr, nullptr, "http://h/x"},
        {"", "x", nullptr, nullptr, "/x"},
        {nullptr, "x", nullptr, nullptr, "/x"},
        {"http://h", "/", nullptr, nullptr, "http://h"},
        {"http://h", "//a//", "///b", "c/", "http://h/a/b/c"},
        {"http://h", nullptr, "a", nullptr, "http://h/a"},
        {"http://h/", nullptr, nullptr, nullptr, "http://h/"},  // no part: the base as it is
        {"B", "", nullptr, nullptr, "B"},
        {"", "/", nullptr, nullptr, ""},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {"http://h", "a/b", "c", "d", "http://h/a/b/c/d"},
    };
    for (const Case& c : cases) {
        yURLString url(c.base, c.p1, c.p2, c.p3);
        EXPECT_STREQ(url.CString(), c.text) << (c.base ? c.base : "null");
        EXPECT_EQ(url.Length(), static_cast<long>(std::string(c.text).size()));
        yURLString again;
        EXPECT_STREQ(again.Set(c.base, c.p1, c.p2, c.p3), c.text);
    }
}

TEST(yURLStringTest, CopiesOwnTheirText) {
    yURLString a("http://h", "x");
    yURLString b(a);
    // Changing the source after the copy would show in b if both used the same buffer.
    a.Set("other");
    EXPECT_STREQ(b.CString(), "http://h/x");
    yURLString c;
    EXPECT_STREQ(c.CString(), "");
    c = b;
    b.Set("gone");
    EXPECT_STREQ(c.CString(), "http://h/x");
    const yURLString& same = c;
    // Assigning an object to itself must not release the text before it has been copied.
    c = same;
    EXPECT_STREQ(c.CString(), "http://h/x");
}

// A missing or empty port becomes the scheme's usual one (80, 443 or 21 here), or -1 where none is
// known, as for mms. The path loses its leading slash but keeps query and fragment. Only the first
// colon splits the user part, so "a:b:c@" gives user "a" and password "b:c". Ports 0 and 65536 are
// refused, as are blanks and line breaks.
TEST(yURLStringTest, SplitsURLs) {
    struct Case {
        const char* url;
        long result;
        const char* scheme = nullptr;
        const char* host = nullptr;
        const char* path = nullptr;
        long port = 0;
        const char* user = nullptr;
        const char* password = nullptr;
    } cases[] = {
        {"http://user:pw@example.com:8080/dir/file", 0, "http", "example.com", "dir/file", 8080, "user", "pw"},
        {"http://example.com/index.html", 0, "http", "example.com", "index.html", 80, "", ""},
        {"https://example.com", 0, "https", "example.com", "", 443, "", ""},
        {"ftp://anon@files.example.org/pub/", 0, "ftp", "files.example.org", "pub/", 21, "anon", ""},
        {"HTTP://Example.com/", 0, "HTTP", "Example.com", "", 80, "", ""},
        {"mms://media.example.com/live", 0, "mms", "media.example.com", "live", -1, "", ""},
        {"rtsp://10.0.0.2:554/s", 0, "rtsp", "10.0.0.2", "s", 554, "", ""},
        {"http://h/rpc?x=1#top", 0, "http", "h", "rpc?x=1#top", 80, "", ""},
        {"http://h?q", 0, "http", "h", "?q", 80, "", ""},
        {"http://[::1]:8080/a", 0, "http", "::1", "a", 8080, "", ""},
        {"http://h:/a", 0, "http", "h", "a", 80, "", ""},
        {"http://a:b:c@h/a", 0, "http", "h", "a", 80, "a", "b:c"},
        {"http:///path", -1},
        {"http://user@/path", -1},
        {"http://:80/path", -1},
        {"example.com/path", -1},
        {"http:/example.com", -1},
        {"://h/", -1},
        {"1http://h/", -1},
        {"http://h:0/", -1},
        {"http://h:65536/", -1},
        {"http://h:8o/", -1},
        {"http://h/a b", -1},
        {"http://h/a\r\nHost: x", -1},
        {"http://[::1/", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        // The outputs start with values that no case expects, so one that Get leaves untouched is
        // noticed.
        yString scheme("-"), host("-"), path("-"), user("-"), password("-");
        long port = -7;
        EXPECT_EQ(yURLString::Get(c.url, &scheme, &host, &path, &port, &user, &password), c.result) << c.url;
        // Rows that fail have null texts to compare with, so the loop must go on here.
        if (c.result != 0) continue;
        EXPECT_STREQ(scheme.CString(), c.scheme) << c.url;
        EXPECT_STREQ(host.CString(), c.host) << c.url;
        EXPECT_STREQ(path.CString(), c.path) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(user.CString(), c.user) << c.url;
        EXPECT_STREQ(password.CString(), c.password) << c.url;
    }
}

TEST(yURLStringTest, SplitOutputsAreOptional) {
    // A null URL has its own code, -22, apart from the -1 for a malformed one.
    EXPECT_EQ(yURLString::Get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -22);
    EXPECT_EQ(yURLString::Get("http://h:81/x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    long port = 0;
    yString host;
    EXPECT_EQ(yURLString::Get("http://h:81/x", nullptr, &host, nullptr, &port, nullptr, nullptr), 0);
    EXPECT_STREQ(host.CString(), "h");
    EXPECT_EQ(port, 81);
}
