/*
 * Tests two in-memory streams: yMemoryStream, which keeps its data in a chain of blocks or reads
 * from a caller's buffer, and yMemPtrStream, which works within a fixed piece of the caller's
 * memory. Reads and writes start at the current position and move it. A read returns 0 if it got
 * at least one byte and -12 when nothing is left, so callers must look at the byte count to notice
 * a short read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "yBuffer.h"
#include "yMemoryStream.h"

namespace {
const char kTen[] = "0123456789";

// A block-size-4 stream holding the ten digits, positioned at 7.
class yMemoryStreamTen : public ::testing::Test {
protected:
    void SetUp() override {
        unsigned long written = 0;
        ASSERT_EQ(stream.Write(kTen, 10, &written), 0);
        ASSERT_EQ(written, 10u);
        ASSERT_EQ(stream.Seek(7, yStream::kSeekStart), 0);
    }
    // A tiny block size spreads the ten digits over blocks of 4, 4 and 2 bytes, so short reads and
    // writes already cross block boundaries.
    yMemoryStream stream{4};
};
}  // namespace

TEST(yMemoryStreamTest, AbilitiesAndDefaults) {
    yMemoryStream s;
    EXPECT_EQ(s.Ability(), 15);
    EXPECT_EQ(s.OptimalBufferSize(), 4096u);
    EXPECT_STREQ(s.Name(), "");
    char data[3] = {1, 2, 3};
    // Handing over a read-only buffer changes what the stream can do: Ability falls from 15 to 5.
    s.SetReadOnlyBuffer(data, 3);
    EXPECT_EQ(s.Ability(), 5);
    yMemPtrStream p(data, 3);
    EXPECT_EQ(p.Ability(), 7);
    EXPECT_EQ(p.OptimalBufferSize(), 3u);
}

TEST_F(yMemoryStreamTen, ReadsAcrossBlocks) {
    char out[8] = {};
    unsigned long got = 0;
    // Bytes 3 to 6 start on the last byte of the first block and continue in the second.
    ASSERT_EQ(stream.Seek(3, yStream::kSeekStart), 0);
    EXPECT_EQ(stream.Read(out, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(out, 4), "3456");
    EXPECT_EQ(stream.Position(), 7u);
    unsigned long size = 0;
    EXPECT_EQ(stream.StreamSize(&size), 0);
    EXPECT_EQ(size, 10u);
}

TEST_F(yMemoryStreamTen, SeekRules) {
    // From the start, targets are clamped to 0..10. From the end, the offset counts backwards, so
    // 2 gives 10 - 2 = 8. From the current position, a target of 0, 10 or beyond is ignored, yet
    // the call still returns 0, so success does not prove that the stream moved.
    struct Case { long offset; uint8_t mode; long result; unsigned long position; } cases[] = {
        {0, yStream::kSeekCurrent, 0, 7},    // stays
        {-7, yStream::kSeekCurrent, 0, 7},   // 0 is not strictly inside
        {3, yStream::kSeekCurrent, 0, 7},    // 10 is not strictly inside
        {-2, yStream::kSeekCurrent, 0, 5},
        {2, yStream::kSeekEnd, 0, 8},
        {10, yStream::kSeekEnd, 0, 0},
        {-3, yStream::kSeekEnd, 0, 10},      // never past the end
        {20, yStream::kSeekStart, 0, 10},
        {-1, yStream::kSeekStart, 0, 0},
        {4, 3, -1, 7},                       // unknown mode
    };
    for (const auto& c : cases) {
        // Every row starts from 7 again, since the previous one may have moved the stream.
        ASSERT_EQ(stream.Seek(7, yStream::kSeekStart), 0);
        EXPECT_EQ(stream.Seek(c.offset, c.mode), c.result) << c.offset << " mode " << int(c.mode);
        EXPECT_EQ(stream.Position(), c.position) << c.offset << " mode " << int(c.mode);
    }
}

TEST_F(yMemoryStreamTen, ReadAtTheEnd) {
    char out[8];
    unsigned long got = 99;
    EXPECT_EQ(stream.Read(out, 3, &got), 0);  // ends exactly at the end
    EXPECT_EQ(got, 3u);
    // Nothing was read this time, so the code is -12 and the count is set to 0 instead of keeping
    // the old 3.
    EXPECT_EQ(stream.Read(out, 3, &got), -12);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream.Read(out, 3, nullptr), -12);
}

TEST_F(yMemoryStreamTen, WriteOverwritesAndGrows) {
    ASSERT_EQ(stream.Seek(8, yStream::kSeekStart), 0);
    unsigned long written = 0;
    // This length makes the stream measure the text itself, giving 4. Two bytes overwrite 8 and 9,
    // and two more extend the stream to 12.
    EXPECT_EQ(stream.Write("abcd", 0xFFFFFFFFUL, &written), 0);  // text length
    EXPECT_EQ(written, 4u);
    char* all = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(stream.ReadAll(&all, &size), 0);
    EXPECT_EQ(std::string(all, size), "01234567abcd");
    EXPECT_EQ(stream.Position(), 12u);
    // ReadAll allocated this copy, so it goes back through the stream that made it.
    stream.FreeReadAll(all);

    ASSERT_EQ(stream.Seek(5, yStream::kSeekStart), 0);
    // Cuts at the current position, keeping the five bytes before it.
    EXPECT_EQ(stream.Truncate(), 0);
    yBuffer buffer;
    ASSERT_EQ(stream.ReadAll(&buffer), 0);
    EXPECT_EQ(std::string(static_cast<char*>(buffer.Data()), buffer.Size()), "01234");
}

TEST(yMemoryStreamTest, ReadAllOfAnEmptyStream) {
    yMemoryStream s;
    // Deliberately wrong starting values show that ReadAll sets both outputs even when there is
    // nothing to copy.
    char* all = reinterpret_cast<char*>(1);
    unsigned long size = 9;
    EXPECT_EQ(s.ReadAll(&all, &size), 0);
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(size, 0u);
    yBuffer buffer(10, 0);
    EXPECT_EQ(s.ReadAll(&buffer), 0);
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST_F(yMemoryStreamTen, ReadAfterCloseReportsTheEnd) {
    EXPECT_EQ(stream.Close(), 0);
    // Seeking in a closed stream still succeeds; the reads and writes that follow are what fail.
    ASSERT_EQ(stream.Seek(0, yStream::kSeekStart), 0);
    char out[4];
    unsigned long got = 7;
    EXPECT_EQ(stream.Read(out, 4, &got), -12);  // not a walk over freed blocks (asan checks)
    EXPECT_EQ(got, 0u);
    char* all = nullptr;
    EXPECT_EQ(stream.ReadAll(&all, nullptr), -12);
    EXPECT_EQ(all, nullptr);
    unsigned long written = 5;
    EXPECT_EQ(stream.Write("x", 1, &written), -1);
    EXPECT_EQ(written, 0u);
    // A new read-only buffer makes it usable again.
    char data[] = "hey";
    EXPECT_EQ(stream.SetReadOnlyBuffer(data, 3), 0);
    EXPECT_EQ(stream.Read(out, 4, &got), 0);
    EXPECT_EQ(std::string(out, got), "hey");
}

TEST(yMemoryStreamTest, ReadOnlyBufferIsNotWrittenOrFreed) {
    char data[] = "abc";
    {
        yMemoryStream s;
        // This content and the position 4 it leaves behind are both discarded by
        // SetReadOnlyBuffer.
        s.Write("zzzz", 4, nullptr);
        EXPECT_EQ(s.SetReadOnlyBuffer(data, 3), 0);
        EXPECT_EQ(s.Position(), 0u);
        EXPECT_EQ(s.Write("X", 1, nullptr), -1);
        char out[4] = {};
        unsigned long got = 0;
        EXPECT_EQ(s.Read(out, 4, &got), 0);
        EXPECT_EQ(std::string(out, got), "abc");
        yMemoryStream empty;
        // Even an empty read-only buffer switches the stream to read-only, so the write below is
        // refused instead of starting a new block.
        EXPECT_EQ(empty.SetReadOnlyBuffer(data, 0), 0);
        EXPECT_EQ(empty.Read(out, 1, &got), -12);
        EXPECT_EQ(empty.Write("X", 1, nullptr), -1);
    }
    EXPECT_STREQ(data, "abc");
}

TEST(yMemPtrStreamTest, WriteThatDoesNotFitIsAnError) {
    char data[6] = "-----";
    // The stream gets 5 of the 6 bytes, leaving the terminator alone so that data can be compared
    // as a string.
    yMemPtrStream s(data, 5);
    unsigned long written = 0;
    EXPECT_EQ(s.Write("abc", 3, &written), 0);
    EXPECT_EQ(written, 3u);
    // Two bytes are left, so "de" is stored and counted although the call fails. A failed write
    // can still have changed the memory.
    EXPECT_EQ(s.Write("defg", 4, &written), -1);
    EXPECT_EQ(written, 2u);
    EXPECT_STREQ(data, "abcde");
    EXPECT_EQ(s.Write("x", 1, &written), -1);
    EXPECT_EQ(written, 0u);
    // Writing nothing to a full stream is not an error.
    EXPECT_EQ(s.Write("", 0, &written), 0);
}

TEST(yMemPtrStreamTest, ReadSeekAndReadAll) {
    char data[] = "0123456789";
    yMemPtrStream s(data, 10);
    ASSERT_EQ(s.Seek(2, yStream::kSeekEnd), 0);
    EXPECT_EQ(s.Position(), 8u);
    char out[4];
    unsigned long got = 0;
    EXPECT_EQ(s.Read(out, 4, &got), 0);
    EXPECT_EQ(std::string(out, got), "89");
    EXPECT_EQ(s.Read(out, 4, &got), -12);

    char* all = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(s.ReadAll(&all, &size), 0);
    EXPECT_EQ(std::string(all, size), "0123456789");
    // This form of ReadAll hands out a separate copy, unlike the yBuffer form below.
    EXPECT_NE(all, data);
    EXPECT_EQ(s.Position(), 10u);  // unchanged
    s.FreeReadAll(all);

    yBuffer view(32, 0);  // its old block is freed (asan checks)
    ASSERT_EQ(s.ReadAll(&view), 0);
    EXPECT_EQ(view.Data(), data);
    // The buffer now points straight at data without owning it, so data has to outlive the view.
    EXPECT_FALSE(view.IsOwned());
    EXPECT_EQ(view.Size(), 10u);
}
