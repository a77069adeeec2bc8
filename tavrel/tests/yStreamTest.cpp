/*
 * Exercises the shared stream operations (compare, copy, bulk write, callback read, size) on a
 * growing memory stream and on one laid over a caller's fixed array. The helpers set the position
 * rules: fill leaves a stream rewound and ready to read, while content rewinds first, returns the
 * whole text and moves the position. A stream that fails part-way drives the error paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yBuffer.h"
#include "yMemoryStream.h"

namespace {
std::string content(yStream& s) {
    yBuffer b;
    s.Rewind();
    s.ReadAll(&b);
    return std::string(static_cast<char*>(b.Data()), b.Size());
}

void fill(yMemoryStream& s, const std::string& text) {
    s.Write(text.data(), text.size(), nullptr);
    s.Rewind();
}

// A stream whose reads fail after a number of bytes.
class FailingMemPtrStream : public yMemPtrStream {
public:
    FailingMemPtrStream(char* data, unsigned long size, unsigned long good) : yMemPtrStream(data, size), good_(good) {}
    long Read(char* data, unsigned long size, unsigned long* got) override {
        // Past this check good_ - Position() is above zero, so the unsigned subtraction below
        // cannot wrap. With good_ 4 and requests of 3 bytes, the reads give 3 bytes, then 1, then
        // -1 with got set to 0.
        if (Position() >= good_) {
            if (got) *got = 0;
            return -1;
        }
        return yMemPtrStream::Read(data, size < good_ - Position() ? size : good_ - Position(), got);
    }

private:
    unsigned long good_;
};
}  // namespace

TEST(yStreamTest, FindDifference) {
    // The prefix pair runs both ways, because a comparison that stopped at the end of either
    // stream would call "ab" and "abc" equal.
    struct Case { std::string a, b; bool differ; } cases[] = {
        {"", "", false},
        {"ab", "abc", true},
        {"abc", "ab", true},
        {"abc", "abc", false},
        {"abc", "abd", true},
    };
    for (const auto& c : cases) {
        yMemoryStream a(2), b(3);
        fill(a, c.a);
        fill(b, c.b);
        EXPECT_EQ(a.FindDifference(&b), c.differ) << c.a << " / " << c.b;
    }
}

TEST(yStreamTest, ExactCopyReplacesTheDestination) {
    yMemoryStream source(3), destination(5);
    fill(source, "short");
    // The old content is longer on purpose: a copy that overwrote without cutting would leave
    // "shorth longer old content".
    fill(destination, "a much longer old content");
    // Starting at 2 shows that the copy takes the source from its beginning and then puts its
    // position back.
    source.Seek(2, yStream::kSeekStart);
    EXPECT_EQ(yStream::ExactCopy(destination, source, 2), 0);
    EXPECT_EQ(source.Position(), 2u);
    EXPECT_EQ(content(destination), "short");

    char fixed[16];
    // Sixteen bytes have room for "short", so the refusal is not about space.
    yMemPtrStream not_truncatable(fixed, sizeof fixed);
    EXPECT_EQ(yStream::ExactCopy(not_truncatable, source, 2), -1);
}

TEST(yStreamTest, CopyFailuresAreReported) {
    yMemoryStream source;
    fill(source, "0123456789");
    char small[4];
    yMemPtrStream too_small(small, sizeof small);
    EXPECT_EQ(yStream::BulkWriteAll(too_small, source, 3), -1);

    char data[] = "0123456789";
    FailingMemPtrStream failing(data, 10, 4);
    yMemoryStream destination;
    EXPECT_EQ(yStream::BulkWriteAll(destination, failing, 3), -1);
    // The four bytes delivered before the failure stay in the destination; an error does not roll
    // them back.
    EXPECT_EQ(content(destination), "0123");
    failing.Rewind();
    EXPECT_EQ(yStream::ExactCopy(destination, failing, 3), -1);
    EXPECT_EQ(yStream::BulkWriteAll(destination, source, 0), -22);
}

TEST(yStreamTest, AssignmentCopiesTheWholeSource) {
    yMemoryStream source, destination;
    fill(source, std::string(1500, 'x') + "end");
    source.Seek(100, yStream::kSeekStart);
    static_cast<yStream&>(destination) = source;
    EXPECT_EQ(content(destination), std::string(1500, 'x') + "end");
}

TEST(yStreamTest, FastReadDeliversEveryPieceAndMarksTheLast) {
    yMemoryStream s(4);
    fill(s, "0123456789");
    struct Seen { std::string text; std::vector<bool> last; } seen;
    auto collect = [](void* context, const char* data, unsigned long length, bool last) -> long {
        auto* s = static_cast<Seen*>(context);
        s->text.append(data, length);
        s->last.push_back(last);
        return 0;
    };
    EXPECT_EQ(s.FastRead(&seen, collect), 0);
    EXPECT_EQ(seen.text, "0123456789");
    // Where the pieces are cut is left open; what counts is the joined text and a flag that is
    // true for the final piece alone.
    ASSERT_FALSE(seen.last.empty());
    EXPECT_TRUE(seen.last.back());
    for (size_t i = 0; i + 1 < seen.last.size(); ++i) EXPECT_FALSE(seen.last[i]);

    s.Rewind();
    // A nonzero result from the callback ends the read and becomes its return value.
    auto stop = [](void*, const char*, unsigned long, bool) -> long { return -5; };
    EXPECT_EQ(s.FastRead(nullptr, stop), -5);
    EXPECT_EQ(s.FastRead(nullptr, nullptr), -22);
}

TEST(yStreamTest, BaseStreamSizeSeeksBack) {
    // yMemPtrStream keeps the base StreamSize rules visible through Seek and Position.
    char data[] = "abcdef";
    yMemPtrStream s(data, 6);
    s.Seek(2, yStream::kSeekStart);
    unsigned long size = 0;
    EXPECT_EQ(s.yStream::StreamSize(&size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(s.Position(), 2u);
}

TEST(yStreamTest, AssignmentBetweenStreamKinds) {
    char data[] = "fixed bytes";
    yMemPtrStream source(data, 11);
    yMemoryStream destination;
    destination = source;
    EXPECT_EQ(content(destination), "fixed bytes");
}
