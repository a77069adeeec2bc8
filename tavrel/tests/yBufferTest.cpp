/*
 * Checks how yBuffer allocates, resizes, borrows, copies and sums its bytes. A buffer either owns
 * its block or points at bytes that belong to someone else, and the tests compare data pointers
 * and IsOwned to tell which. Mistakes in freeing show up only under the address sanitizer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "yBuffer.h"

TEST(yBufferTest, ConstructionAndAlignment) {
    yBuffer empty;
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);
    yBuffer zero(0, 0);
    EXPECT_EQ(zero.Data(), nullptr);
    yBuffer aligned(100, yBuffer::kAligned);
    ASSERT_NE(aligned.Data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.Data()) % 32, 0u);
    EXPECT_EQ(aligned.Size(), 100u);
    std::memset(aligned.Data(), 0xAB, 100);  // the whole size is usable (asan checks)
}

TEST(yBufferTest, ResizeShrinksInPlaceOnlyByLessThan64) {
    yBuffer b(150, 0);
    void* data = b.Data();
    // 150 to 100 drops 50 bytes, fewer than 64, so the block and its address stay.
    EXPECT_EQ(b.ResizeTo(100, 0), 0);
    EXPECT_EQ(b.Data(), data);
    EXPECT_EQ(b.Size(), 100u);

    yBuffer c(150, 0);
    std::memset(c.Data(), 7, 150);
    // 150 to 80 drops 70 bytes, past that limit, so the test checks the contents and not the
    // address.
    EXPECT_EQ(c.ResizeTo(80, yBuffer::kKeepContents), 0);
    EXPECT_EQ(c.Size(), 80u);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(static_cast<char*>(c.Data())[i], 7);

    EXPECT_EQ(c.ResizeTo(300, yBuffer::kKeepContents | yBuffer::kAligned), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.Data()) % 32, 0u);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(static_cast<char*>(c.Data())[i], 7);

    EXPECT_EQ(c.ResizeTo(0, 0), 0);
    EXPECT_EQ(c.Data(), nullptr);
    EXPECT_EQ(c.Size(), 0u);

    yBuffer huge(16, 0);
    void* before = huge.Data();
    // The size is so near the top of unsigned long that adding 32 bytes to it would wrap round to
    // a small number.
    EXPECT_EQ(huge.ResizeTo(~0UL - 8, yBuffer::kAligned), -1);  // unchanged on failure
    EXPECT_EQ(huge.Data(), before);
    EXPECT_EQ(huge.Size(), 16u);
}

TEST(yBufferTest, BorrowedBytesAreNeverFreed) {
    char bytes[8] = "abcdefg";
    {
        yBuffer b(bytes, 8, false);
        EXPECT_EQ(b.Data(), bytes);
        EXPECT_FALSE(b.IsOwned());
        EXPECT_EQ(b.ResizeTo(16, yBuffer::kKeepContents), 0);  // leaves the borrowed bytes alone
        EXPECT_STREQ(static_cast<char*>(b.Data()), "abcdefg");
        EXPECT_TRUE(b.IsOwned());
    }
    EXPECT_STREQ(bytes, "abcdefg");
}

TEST(yBufferTest, SetAndCopyData) {
    yBuffer b;
    EXPECT_EQ(b.SetAndCopyData("hello", 6), 0);
    EXPECT_STREQ(static_cast<char*>(b.Data()), "hello");
    // From its own bytes.
    EXPECT_EQ(b.SetAndCopyData(static_cast<char*>(b.Data()) + 1, 5), 0);
    // The source lies inside the block being replaced, so its bytes must be saved before that
    // block is freed or overwritten.
    EXPECT_STREQ(static_cast<char*>(b.Data()), "ello");
    b.SetData(std::malloc(4), 4, true);  // the old allocation is freed (asan checks)
    EXPECT_EQ(b.Size(), 4u);
    b.MakeEmpty();
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(yBufferTest, CopyAndOwnMovesOwnership) {
    yBuffer a(32, 0);
    std::memcpy(a.Data(), "data", 5);
    yBuffer b(64, 0);  // its own block must not leak (asan checks)
    b.CopyAndOwn(a);
    // Both buffers point at the same block, but only b owns it, so it is freed once.
    EXPECT_EQ(b.Data(), a.Data());
    EXPECT_TRUE(b.IsOwned());
    EXPECT_FALSE(a.IsOwned());
    EXPECT_STREQ(static_cast<char*>(b.Data()), "data");
}

TEST(yBufferTest, Checksum) {
    // The sums fit an XOR of little-endian 16-bit words with an odd last byte left out: 01 02 03
    // 04 05 gives 0x0201 ^ 0x0403 = 0x0602, and 05 does not count.
    struct Case { const char* bytes; unsigned long size; uint16_t sum; } cases[] = {
        {"\x01\x02\x03\x04\x05", 5, 0x0602},
        {"\x01", 1, 0},
        {"", 0, 0},
        {"\xFF\xFF\xFF\xFF", 4, 0},
        {"\x34\x12", 2, 0x1234},
    };
    for (const auto& c : cases) {
        yBuffer b;
        b.SetAndCopyData(c.bytes, c.size);
        EXPECT_EQ(b.Checksum(), c.sum) << c.size;
    }
}
