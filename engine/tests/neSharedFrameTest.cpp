/*
 * Checks how a buffer shows the pixels of a reference-counted frame instead of its own memory. Two
 * helpers make a video buffer and a filled frame; the tests then lend the frame with Borrow and
 * watch Shared() to see whether the buffer still holds its reference. Pixel addresses and the
 * write count tell which memory is shown and whether the picture counts as new. The pool test
 * relies on the same references: a frame can be handed out again once no buffer borrows it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "neBuffer.h"

namespace {

// The caller owns the buffer and deletes it.
neBuffer* video_buffer(int32_t w, int32_t h) {
    auto* b = new neBuffer();
    foMediaRecord f;
    neUtils::MakeVideoFormat(w, h, 0, f);
    EXPECT_EQ(0, b->SetFormat(f));
    return b;
}

// The caller holds one reference and gives it up with Release. The fill covers RowWords() per row,
// not w, so words past the width are set too.
neSharedFrame* filled_frame(int32_t w, int32_t h, uint32_t colour, bool opaque) {
    neSharedFrame* f = neSharedFrame::Make(w, h);
    std::fill_n(f->MutablePixels(), size_t(f->RowWords()) * h, colour);
    f->SetOpaque(opaque);
    return f;
}

TEST(neBufferTest, BorrowShowsTheFrameUntilSomethingEndsIt) {
    // end takes the pointer by reference so that the destroyed case can null it; the delete at the
    // end of the loop then does nothing.
    struct Case {
        const char* name;
        std::function<void(neBuffer*&)> end;
        bool own_memory_after;   // false: the buffer is gone
    };
    const Case cases[] = {
        {"LockPixels", [](neBuffer*& b) { void* p = nullptr; b->LockPixels(&p); }, true},
        {"MutablePixels", [](neBuffer*& b) { (void)b->MutablePixels(); }, true},
        {"Clear", [](neBuffer*& b) { b->Clear(); }, true},
        {"SetFormat", [](neBuffer*& b) {
             foMediaRecord f;
             neUtils::MakeVideoFormat(8, 8, 0, f);
             b->SetFormat(f);
         }, true},
        {"destroyed", [](neBuffer*& b) { delete b; b = nullptr; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        neBuffer* b = video_buffer(16, 4);
        // Set so that the check after Borrow shows the flag being cleared.
        b->SetStraightAlpha(true);
        const uint32_t* own = b->Pixels();
        neSharedFrame* f = filled_frame(16, 4, 0xFF204060u, true);
        const uint64_t writes = b->WriteCount();
        ASSERT_EQ(0, b->Borrow(f));
        EXPECT_TRUE(b->IsBorrowing());
        EXPECT_TRUE(f->Shared());
        EXPECT_EQ(f->Pixels(), b->Pixels());
        EXPECT_EQ(writes + 1, b->WriteCount());   // a new picture for whoever compares counts
        EXPECT_TRUE(b->IsOpaque());
        EXPECT_FALSE(b->IsStraightAlpha());
        c.end(b);
        EXPECT_FALSE(f->Shared());   // the buffer's reference is given up
        // Clear and the write accesses must reach the buffer's own memory, not the frame: its word
        // 63 (16 * 4 - 1) keeps the fill.
        EXPECT_EQ(0xFF204060u, f->Pixels()[63]);
        if (c.own_memory_after) {
            EXPECT_FALSE(b->IsBorrowing());
            EXPECT_NE(f->Pixels(), b->Pixels());
            // SetFormat left an 8 x 8 buffer, whose memory need not be the old block; at an
            // unchanged size the buffer must return to its own.
            if (b->Width() == 16) {
                EXPECT_EQ(own, b->Pixels());
            }
        }
        delete b;
        f->Release();
    }
}

TEST(neBufferTest, BorrowOfAnotherFormatIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        int32_t w, h;
        bool audio;
        bool null_frame;
    };
    // Each wrong size is off by one in one direction, so a larger frame is refused as well; the
    // audio row has a fitting frame and fails on the buffer's format alone.
    const Case cases[] = {
        {"narrower", 15, 4, false, false}, {"wider", 17, 4, false, false}, {"shorter", 16, 3, false, false},
        {"taller", 16, 5, false, false},   {"null", 16, 4, false, true},   {"audio buffer", 16, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        neBuffer b;
        if (c.audio) {
            foMediaRecord f(kfoAudio);
            ASSERT_EQ(0, b.SetFormat(f));
        } else {
            foMediaRecord f;
            neUtils::MakeVideoFormat(16, 4, 0, f);
            ASSERT_EQ(0, b.SetFormat(f));
        }
        neSharedFrame* f = c.null_frame ? nullptr : filled_frame(c.w, c.h, 0xFFFFFFFFu, true);
        const uint64_t writes = b.WriteCount();
        const uint32_t* own = b.Pixels();
        EXPECT_EQ(-22, b.Borrow(f));
        EXPECT_FALSE(b.IsBorrowing());
        EXPECT_EQ(own, b.Pixels());
        EXPECT_EQ(writes, b.WriteCount());
        if (f) {
            EXPECT_FALSE(f->Shared());
            f->Release();
        }
    }
}

TEST(neBufferTest, BorrowingTheNextFrameGivesUpThePreviousOne) {
    neBuffer* b = video_buffer(4, 4);
    neSharedFrame* a = filled_frame(4, 4, 0xFF0000FFu, true);
    neSharedFrame* c = filled_frame(4, 4, 0x80000080u, false);
    ASSERT_EQ(0, b->Borrow(a));
    ASSERT_EQ(0, b->Borrow(c));
    EXPECT_FALSE(a->Shared());
    EXPECT_TRUE(c->Shared());
    EXPECT_EQ(0x80000080u, b->Pixels()[0]);
    EXPECT_FALSE(b->IsOpaque());
    // Borrowing the frame it already shows keeps exactly one reference on it.
    ASSERT_EQ(0, b->Borrow(c));
    // Had the repeated Borrow added a second reference, one delete would leave c shared.
    delete b;
    EXPECT_FALSE(c->Shared());
    a->Release();
    c->Release();
}

TEST(neFramePoolTest, HandsOutOnlyFramesNobodyElseHolds) {
    neFramePool pool;
    EXPECT_EQ(nullptr, pool.Take(0, 4));
    EXPECT_EQ(nullptr, pool.Take(4, kneMaxFrameSide + 1));
    neSharedFrame* a = pool.Take(8, 2);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, pool.Take(8, 2));   // not held by anyone: the same frame again
    neBuffer* b = video_buffer(8, 2);
    ASSERT_EQ(0, b->Borrow(a));
    neSharedFrame* c = pool.Take(8, 2);   // a is lent: another frame
    ASSERT_NE(nullptr, c);
    EXPECT_NE(a, c);
    ASSERT_EQ(0, b->Borrow(c));           // a given back, c lent
    EXPECT_EQ(a, pool.Take(8, 2));
    EXPECT_EQ(2, pool.Count());
    // A new size drops the frames of the old one; a lent one lives on with its borrower.
    neSharedFrame* big = pool.Take(16, 2);
    ASSERT_NE(nullptr, big);
    // Only the new frame counts: a had no borrower and c now lives through b, so a is not touched
    // again.
    EXPECT_EQ(1, pool.Count());
    EXPECT_EQ(8, b->Width());
    EXPECT_EQ(c->Pixels(), b->Pixels());
    delete b;
}

}  // namespace
