/*
 * Checks a group of reusable buffers shared by producers that fill them and streams that write
 * them out. GetBuffer hands out a free buffer with one reference for the producer, each stream
 * adds its own with AddWritingRef and drops it with ReleaseWriting, and the producer ends with
 * ReturnToGroupIfWritingRefCountIsZero. The buffer is free again once both sides have let go, in
 * whichever order that happens. Sizes derived from a media format are checked first, then the
 * reference rules step by step, and finally the same rules under several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foMediaRecord.h"
#include "foStreamBuffer.h"

namespace {
// Bytes per row is left unset, so the group has to derive the row size from width and colour
// format.
foMediaRecord Video(int32_t width, int32_t height, int32_t colour) {
    foMediaRecord r(kfoVideo);
    r.SetWidth(width);
    r.SetHeight(height);
    r.SetColourSpace(colour);
    return r;
}
foMediaRecord Audio(int32_t bits, int32_t channels, int32_t rate) {
    foMediaRecord r(kfoAudio);
    r.SetBitsPerSample(bits);
    r.SetChannels(channels);
    r.SetSampleRate(rate);
    return r;
}
}  // namespace

// Video size is bytes per row times height: 1440 times 486 is 699840, or 700416 when rounded up to
// 4096-byte pages. Audio gets one second: 2 bytes times 2 channels times 48000 is 192000. Sample
// bits are cut to whole bytes, so 12 bits count as 1. A row size given in the format replaces the
// derived one, and other media types get size 0.
TEST(foStreamBufferGroupTest, SizeTable) {
    foMediaRecord with_bpr = Video(720, 486, '2vuy');
    with_bpr.SetBytesPerRow(2048);
    foMediaRecord plain_bpr(kfoVideo);  // 'mbpr' through the record variable only
    plain_bpr.SetInt32('mbpr', 100);
    plain_bpr.SetHeight(3);
    const struct {
        const char* name;
        foMediaRecord format;
        bool page_align;
        int32_t size;
    } cases[] = {
        {"video 2vuy", Video(720, 486, '2vuy'), false, 699840},
        {"video 2vuy paged", Video(720, 486, '2vuy'), true, 700416},
        {"video rgba odd width", Video(721, 2, 'rgba'), false, 2 * 2912},
        {"video cached bpr", with_bpr, false, 2048 * 486},
        {"video record bpr", plain_bpr, false, 300},
        {"audio 16/2/48000", Audio(16, 2, 48000), false, 192000},
        {"audio 8/1/8000 paged", Audio(8, 1, 8000), true, 8192},
        {"audio 12 bits", Audio(12, 1, 1000), false, 1000},
        {"other type", foMediaRecord('text'), false, 0},
        {"other type paged", foMediaRecord('text'), true, 0},
    };
    for (const auto& c : cases) {
        foStreamBufferGroup* group = foStreamBufferGroup::CreateForFormat(c.format, 3, c.page_align);
        ASSERT_NE(group, nullptr) << c.name;
        EXPECT_EQ(group->BufferCount(), 3) << c.name;
        for (long i = 0; i < 3; ++i) {
            foStreamBuffer* b = group->PeekBufferAt(i);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->GetDataSize(), c.size) << c.name;
            EXPECT_NE(b->GetPointer(), nullptr);
            // The data address must be a multiple of 32 for each buffer, with or without page
            // alignment, and a buffer of size 0 still has a usable non-null address.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b->GetPointer()) % 32, 0u) << c.name;
            EXPECT_EQ(b->GetNumberOfSamples(), 1);
            EXPECT_EQ(b->GetDurationForData(), 0);
        }
        EXPECT_EQ(group->PeekBufferAt(3), nullptr);
        delete group;
    }
}

TEST(foStreamBufferGroupTest, RefusesSizesAndCountsOutOfRange) {
    // A row here is 280000 bytes, so 70000 rows need 19.6 billion, far more than a 32-bit size can
    // hold. The request must be refused and not wrap round to a small buffer.
    EXPECT_EQ(foStreamBufferGroup::CreateForFormat(Video(70000, 70000, 'rgba'), 1, false), nullptr);
    EXPECT_EQ(foStreamBufferGroup::CreateForFormat(Video(640, 480, 'rgba'), -1, false), nullptr);
    foStreamBufferGroup group;
    // The result is EINVAL negated, as numbered on Linux. A refused call must not leave some of
    // the buffers behind.
    EXPECT_EQ(group.CreateBuffers(-1, 10), -22);
    EXPECT_EQ(group.CreateBuffers(1, -10), -22);
    EXPECT_EQ(group.BufferCount(), 0);
    foStreamBuffer b;
    EXPECT_EQ(b.Create(-1, nullptr), -22);
}

TEST(foStreamBufferGroupTest, TakesFirstFreeAndGrowsOnlyWhenAsked) {
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(2, 64), 0);
    // A null destination is refused before a buffer is taken; otherwise the two calls below would
    // not get entries 0 and 1.
    EXPECT_EQ(group.GetBuffer(nullptr, false), -1);

    foStreamBuffer* a = nullptr;
    foStreamBuffer* b = nullptr;
    // The odd non-null start value proves that a failed call sets the pointer to null. It is never
    // dereferenced.
    foStreamBuffer* c = reinterpret_cast<foStreamBuffer*>(1);
    ASSERT_EQ(group.GetBuffer(&a, false), 0);
    ASSERT_EQ(group.GetBuffer(&b, false), 0);
    EXPECT_EQ(a, group.PeekBufferAt(0));
    EXPECT_EQ(b, group.PeekBufferAt(1));
    EXPECT_EQ(group.GetBuffer(&c, false), -1);
    EXPECT_EQ(c, nullptr);

    // Growing adds one buffer of the group's existing size and hands it out at once.
    ASSERT_EQ(group.GetBuffer(&c, true), 0);
    EXPECT_EQ(group.BufferCount(), 3);
    EXPECT_EQ(c, group.PeekBufferAt(2));
    EXPECT_EQ(c->GetDataSize(), 64);

    // The first free one in entry order.
    b->ReturnToGroupIfWritingRefCountIsZero();
    a->ReturnToGroupIfWritingRefCountIsZero();
    foStreamBuffer* d = nullptr;
    ASSERT_EQ(group.GetBuffer(&d, false), 0);
    EXPECT_EQ(d, a);
}

TEST(foStreamBufferGroupTest, BufferNoStreamTookIsFreeAfterProducerReturns) {
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(1, 16), 0);
    foStreamBuffer* b = nullptr;
    ASSERT_EQ(group.GetBuffer(&b, false), 0);
    EXPECT_EQ(group.HandedOutCount(), 1);
    b->ReturnToGroupIfWritingRefCountIsZero();
    EXPECT_EQ(group.HandedOutCount(), 0);
    EXPECT_EQ(b->WritingRefCount(), 0);
}

// Both orders: the streams finish before or after the producer has handed the buffer out.
TEST(foStreamBufferGroupTest, BufferWithTwoStreamsIsFreeOnlyAfterBothWritesAndTheProducer) {
    // The count is 1 after GetBuffer and 3 after both streams join. Each release or return takes
    // off one, and the buffer becomes free at 0, whether the last step is the producer's or a
    // stream's.
    for (bool streams_first : {false, true}) {
        foStreamBufferGroup group;
        ASSERT_EQ(group.CreateBuffers(1, 16), 0);
        foStreamBuffer* b = nullptr;
        ASSERT_EQ(group.GetBuffer(&b, false), 0);
        b->AddWritingRef();
        b->AddWritingRef();
        if (!streams_first) {
            b->ReturnToGroupIfWritingRefCountIsZero();
            EXPECT_EQ(group.HandedOutCount(), 1);
        }
        b->ReleaseWriting();
        EXPECT_EQ(group.HandedOutCount(), 1);
        b->ReleaseWriting();
        if (streams_first) {
            // Every stream has written, but the producer still holds it: not free yet.
            EXPECT_EQ(group.HandedOutCount(), 1);
            b->ReturnToGroupIfWritingRefCountIsZero();
        }
        EXPECT_EQ(group.HandedOutCount(), 0) << streams_first;
    }
}

// The fault once mended: a stream that finishes before the producer has handed the buffer to
// everyone must not free it, or a second producer gets it while the first still fills it and the
// first producer's return later frees it under the second.
TEST(foStreamBufferGroupTest, StreamFinishingEarlyDoesNotFreeBufferProducerHolds) {
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(1, 16), 0);
    foStreamBuffer* first = nullptr;
    ASSERT_EQ(group.GetBuffer(&first, false), 0);
    first->AddWritingRef();
    first->ReleaseWriting();  // the one stream is done at once
    foStreamBuffer* second = nullptr;
    EXPECT_EQ(group.GetBuffer(&second, false), -1);
    EXPECT_EQ(second, nullptr);
    first->ReturnToGroupIfWritingRefCountIsZero();
    ASSERT_EQ(group.GetBuffer(&second, false), 0);
    EXPECT_EQ(second, first);
    // The reference is the new producer's own; nothing may be left over from the previous use.
    EXPECT_EQ(second->WritingRefCount(), 1);
    second->ReturnToGroupIfWritingRefCountIsZero();
    second->ReturnToGroupIfWritingRefCountIsZero();  // repeated: nothing more to drop
    EXPECT_EQ(group.HandedOutCount(), 0);
    EXPECT_EQ(second->WritingRefCount(), 0);
}

TEST(foStreamBufferGroupTest, GivingBackAFreeBufferChangesNothing) {
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(2, 16), 0);
    foStreamBuffer* b = group.PeekBufferAt(0);
    // Giving back a buffer that was not handed out must not push the handed-out count below 0.
    group.buffer_returned(b);
    b->AddWritingRef();
    b->ReleaseWriting();
    b->ReleaseWriting();  // no reference held: refused, the count stays at 0
    EXPECT_EQ(b->WritingRefCount(), 0);
    b->ReturnToGroupIfWritingRefCountIsZero();
    EXPECT_EQ(group.HandedOutCount(), 0);
    foStreamBuffer* got = nullptr;
    ASSERT_EQ(group.GetBuffer(&got, false), 0);
    EXPECT_EQ(got, b);
    EXPECT_EQ(group.HandedOutCount(), 1);
    // One buffer is out while another, free one is given back. The count must stay at 1, or it
    // would no longer match the buffers in use.
    group.buffer_returned(group.PeekBufferAt(1));  // free already
    EXPECT_EQ(group.HandedOutCount(), 1);
}

TEST(foStreamBufferGroupTest, BufferWithoutGroupNeverReturns) {
    foStreamBuffer b;
    // A null group is allowed: references are still counted, but reaching 0 has nowhere to return
    // the buffer to.
    ASSERT_EQ(b.Create(0, nullptr), 0);
    EXPECT_NE(b.GetPointer(), nullptr);
    b.AddWritingRef();
    b.ReleaseWriting();
    b.ReturnToGroupIfWritingRefCountIsZero();
    b.SetNumberOfSamples(1600);
    b.SetDurationForData(33366);
    EXPECT_EQ(b.GetNumberOfSamples(), 1600);
    EXPECT_EQ(b.GetDurationForData(), 33366);
}

// Four producers over a group of eight buffers; every buffer goes to two streams served by other
// threads, which may finish before or after the producer hands it back. A per-buffer holder count
// (raised by each holder before it takes its reference, lowered before it drops it) must be 0
// whenever GetBuffer hands the buffer out: otherwise the buffer was held twice. The data carries
// the producer's token, which every stream checks.
TEST(foStreamBufferGroupTest, StressNoBufferIsEverHeldTwice) {
    constexpr int kThreads = 4;
    constexpr int kBuffers = 8;
    constexpr int kRounds = 1000;
    foStreamBufferGroup group;
    ASSERT_EQ(group.CreateBuffers(kBuffers, 64), 0);
    std::atomic<int32_t> holders[kBuffers];
    for (auto& h : holders) h.store(0);
    auto index_of = [&](foStreamBuffer* b) {
        for (int i = 0; i < kBuffers; ++i)
            if (group.PeekBufferAt(i) == b) return i;
        return -1;
    };
    struct Item {
        foStreamBuffer* buffer;
        int index;
        uint64_t token;
    };
    // Each thread has its own inbox, and the mutex guards its queue because other threads push
    // into it.
    struct Inbox {
        std::mutex mutex;
        std::deque<Item> items;
    };
    Inbox inboxes[kThreads];
    std::atomic<int> double_holds{0}, bad_tokens{0}, producers_done{0};

    // Acts as a stream for one queued buffer and returns false when the inbox is empty. The lock
    // covers only the queue, so checking and releasing the buffer do not hold up threads that want
    // to push.
    auto serve = [&](int self) {
        Item item;
        {
            std::lock_guard<std::mutex> hold(inboxes[self].mutex);
            if (inboxes[self].items.empty()) return false;
            item = inboxes[self].items.front();
            inboxes[self].items.pop_front();
        }
        uint64_t seen;
        std::memcpy(&seen, item.buffer->GetPointer(), sizeof seen);
        if (seen != item.token) bad_tokens++;
        // The holder count goes down before the reference is dropped. In the other order another
        // producer could get the buffer in between and see a count above 0, a false alarm.
        holders[item.index].fetch_sub(1);
        item.buffer->ReleaseWriting();
        return true;
    };
    auto worker = [&](int self) {
        std::mt19937 random(self);
        for (int round = 0; round < kRounds; ++round) {
            foStreamBuffer* b = nullptr;
            // The group may not grow, so a producer can find all eight buffers taken. It serves
            // its own inbox while it waits, because the buffers it needs may be sitting there;
            // waiting idly could block every thread for good.
            while (group.GetBuffer(&b, false) != 0) {
                if (!serve(self)) std::this_thread::yield();
            }
            const int i = index_of(b);
            if (holders[i].fetch_add(1) != 0) double_holds++;
            // The thread number fills the upper 32 bits and the round the lower ones, so thread 2
            // in round 5 writes 0x200000005 and no two rounds share a token.
            const uint64_t token = (uint64_t(self) << 32) | uint32_t(round);
            std::memcpy(b->GetPointer(), &token, sizeof token);
            // The receivers are the next two threads, wrapping round: thread 3 sends to 0 and 1,
            // and never to itself.
            for (int s = 1; s <= 2; ++s) {
                // Both counts are raised before the item is queued, since the receiver may release
                // the buffer as soon as it can see it.
                holders[i].fetch_add(1);
                b->AddWritingRef();
                Inbox& to = inboxes[(self + s) % kThreads];
                std::lock_guard<std::mutex> hold(to.mutex);
                to.items.push_back({b, i, token});
            }
            // Sometimes the streams finish before the producer hands the buffer back.
            if (random() % 2)
                while (serve(self)) {
                }
            // The producer still holds its reference, so the token must be unchanged even if both
            // streams have finished by now.
            uint64_t seen;
            std::memcpy(&seen, b->GetPointer(), sizeof seen);
            if (seen != token) bad_tokens++;
            holders[i].fetch_sub(1);
            b->ReturnToGroupIfWritingRefCountIsZero();
        }
        // The counter is raised after this thread's last push. Once it reaches the number of
        // threads no new items can arrive, so an inbox found empty after that is finally empty and
        // the thread may end. Until then it keeps serving the others.
        producers_done++;
        while (producers_done.load() < kThreads || serve(self)) serve(self);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto& t : threads) t.join();

    // The results are read after all threads have joined, when each reference must have been
    // dropped and each buffer returned.
    EXPECT_EQ(double_holds.load(), 0);
    EXPECT_EQ(bad_tokens.load(), 0);
    EXPECT_EQ(group.HandedOutCount(), 0);
    for (int i = 0; i < kBuffers; ++i) {
        EXPECT_EQ(holders[i].load(), 0);
        EXPECT_EQ(group.PeekBufferAt(i)->WritingRefCount(), 0);
    }
}
