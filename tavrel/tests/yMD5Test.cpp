/*
 * Compares md5_make_hash_return_hex with known digests. The function takes text and a byte count,
 * writes the digest as lowercase hex with a terminating NUL, and returns 0, or -22 when a pointer
 * is null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "yMD5.h"

// The test suite of RFC 1321, appendix A.5.
TEST(yMD5Test, Rfc1321Vectors) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // The result takes 33 bytes, 32 digits and the NUL. The 34th keeps its '#' unless the
        // function writes too far.
        char out[34];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(md5_make_hash_return_hex(c.text, static_cast<unsigned>(std::strlen(c.text)), out), 0);
        EXPECT_STREQ(out, c.hex) << c.text;
        EXPECT_EQ(out[33], '#');
    }
}

// Lengths around the 56-byte padding boundary and across several blocks.
TEST(yMD5Test, PaddingBoundaries) {
    // Padding adds one marker byte and an 8-byte length. 55 + 1 + 8 = 64 just fits in one block,
    // while 56 bytes spill into a second one.
    struct Case {
        size_t length;
        const char* hex;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& c : cases) {
        std::string text(c.length, 'a');
        char out[33];
        ASSERT_EQ(md5_make_hash_return_hex(text.data(), static_cast<unsigned>(text.size()), out), 0);
        EXPECT_STREQ(out, c.hex) << c.length;
    }
}

TEST(yMD5Test, NullArgumentsAreRefused) {
    char out[33];
    EXPECT_EQ(md5_make_hash_return_hex("abc", 3, nullptr), -22);
    // A length of 0 does not excuse a null text.
    EXPECT_EQ(md5_make_hash_return_hex(nullptr, 0, out), -22);
}
