/*
 * Tests the Base64 functions through two helpers that also check the announced sizes, so each case
 * run through them tests buffer use as well as content. The encoder's count includes the
 * terminating zero, while the decoder's count leaves it out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "yBase64.h"

namespace {
std::string encode(const std::string& s) {
    // Eight spare '#' bytes act as a guard. For "f" the announced size is 5, so out[4] is the zero
    // and out[5] must still be '#'.
    std::vector<char> out(Base64encode_len(static_cast<int>(s.size())) + 8, '#');
    int n = Base64encode(out.data(), s.data(), static_cast<int>(s.size()));
    EXPECT_EQ(n, Base64encode_len(static_cast<int>(s.size())));
    EXPECT_EQ(out[n - 1], 0);
    EXPECT_EQ(out[n], '#') << "wrote past the announced size";
    return std::string(out.data());
}
std::string decode(const std::string& s, int* count = nullptr) {
    std::vector<char> out(Base64decode_len(s.c_str()) + 8, '#');
    int n = Base64decode(out.data(), s.c_str());
    EXPECT_LT(n, Base64decode_len(s.c_str()));
    EXPECT_EQ(out[n], 0);
    if (count) *count = n;
    // Built from the count and not from the terminator, so decoded zero bytes would be kept.
    return std::string(out.data(), n);
}
}  // namespace

// RFC 4648 section 10 vectors.
TEST(yBase64Test, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
                 {"a", "YQ=="}};
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.plain), c.coded) << c.plain;
        EXPECT_EQ(decode(c.coded), c.plain) << c.coded;
    }
}

TEST(yBase64Test, SizesAndCounts) {
    EXPECT_EQ(Base64encode_len(0), 1);
    EXPECT_EQ(Base64encode_len(1), 5);
    EXPECT_EQ(Base64encode_len(3), 5);
    // Each started group of 3 bytes gives 4 characters, plus the zero: 4 bytes make 2 groups, 2 *
    // 4 + 1 = 9.
    EXPECT_EQ(Base64encode_len(4), 9);
    char out[8];
    EXPECT_EQ(Base64encode(out, "", 0), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(Base64encode(out, "a", 1), 5);

    // The announced size is an upper bound: a whole group of 3 bytes plus the zero, though only 1
    // byte is decoded.
    EXPECT_EQ(Base64decode_len("YQ=="), 4);  // n = 2
    EXPECT_EQ(Base64decode_len(""), 1);
    EXPECT_EQ(Base64decode_len("Zm9vYmFy"), 7);
    int n = -1;
    EXPECT_EQ(decode("YQ==", &n), "a");
    EXPECT_EQ(n, 1);
}

// Input ends at the first character outside the alphabet; partial groups give whole bytes only.
TEST(yBase64Test, DecodeStopsOutsideAlphabet) {
    EXPECT_EQ(decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(decode("Zm9v-YmFy"), "foo");
    // Three characters carry 18 bits, enough for 2 bytes; two carry 12, enough for 1; a single one
    // carries 6 and gives nothing.
    EXPECT_EQ(decode("Zm9"), "fo");
    EXPECT_EQ(decode("Zm"), "f");
    EXPECT_EQ(decode("Z"), "");
    EXPECT_EQ(decode("=Zm9v"), "");
}

TEST(yBase64Test, BinaryRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 37 leaves 1 when divided by 3, so successive lengths go through each possible size of the
    // last group. Taking the tail puts bytes above 127 into each non-empty part.
    for (size_t len = 0; len <= all.size(); len += 37) {
        std::string part = all.substr(all.size() - len);
        EXPECT_EQ(decode(encode(part)), part) << len;
    }
}
