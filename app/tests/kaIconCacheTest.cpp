/*
 * Checks a cache that keeps pictures by name in reference-counted entries. A successful Add, Find
 * or Replace hands one count to a caller that passes an out pointer, and that count goes back
 * through ReleaseEntry; the cache holds one of its own while the entry is in it. The tests never
 * free the pictures they give to Add or Replace. Small helpers build pictures that can be told
 * apart by width or by a single pixel value, and read them back. The early tests follow the counts
 * step by step, and the threaded ones let finding, adding and replacing race and check the totals
 * after joining.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "grPicture.h"
#include "kaIconCache.h"

namespace {
// The width serves as a mark: a test that reads 4 back through GetBounds knows which picture it
// holds.
grPicture* picture(long w = 4) {
    auto* p = new grPicture();
    p->Create(w, 2, 0, nullptr);
    return p;
}

// A picture of the icon size, every pixel one value.
grPicture* filled(uint32_t value) {
    auto* p = new grPicture();
    p->Create(96, 54, 0, nullptr);
    void* px = nullptr;
    long stride = 0;
    p->LockPixels(&px, &stride);
    // The stride is in bytes, so each row is reached through a byte pointer before the cast to
    // 32-bit pixels. Stepping by width instead would go wrong wherever rows are padded.
    for (long y = 0; y < 54; ++y)
        for (long x = 0; x < 96; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(px) + y * stride)[x] = value;
    p->UnlockPixels();
    return p;
}

// Pixels that differ from the first one.
long mixed_pixels(grPicture* p) {
    void* px = nullptr;
    long stride = 0, w = 0, h = 0;
    p->GetBounds(&w, &h);
    // A failed lock gives -1, which is not 0, so callers that expect 0 for a uniform picture count
    // it as a failure too.
    if (p->LockPixels(&px, &stride) != 0) return -1;
    const uint32_t first = *static_cast<const uint32_t*>(px);
    long mixed = 0;
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            mixed += reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(px) + y * stride)[x] != first;
    p->UnlockPixels();
    return mixed;
}

uint32_t first_pixel(grPicture* p) {
    void* px = nullptr;
    long stride = 0;
    // A failed lock reads as 0. The values the tests compare with have 0xFF in the top byte, so
    // this cannot pass for a match.
    if (p->LockPixels(&px, &stride) != 0) return 0;
    const uint32_t v = *static_cast<const uint32_t*>(px);
    p->UnlockPixels();
    return v;
}
}  // namespace

TEST(kaIconCacheTest, FindOfANullNameGivesMinusOneAndNoReference) {
    kaIconCache cache;
    // A made-up non-null pointer that is never followed. It shows that Find itself writes null on
    // failure and does not just leave the variable alone.
    kaIconRef* ref = reinterpret_cast<kaIconRef*>(0x1);
    EXPECT_EQ(-1, kaIconCache::Find(&cache, nullptr, &ref));
    EXPECT_EQ(nullptr, ref);
    ref = reinterpret_cast<kaIconRef*>(0x1);
    EXPECT_EQ(-1, kaIconCache::Find(&cache, "missing", &ref));
    EXPECT_EQ(nullptr, ref);
    EXPECT_EQ(-1, kaIconCache::Add(&cache, picture(), nullptr, &ref));
    EXPECT_EQ(nullptr, ref);
    EXPECT_EQ(0, cache.Count());
}

TEST(kaIconCacheTest, CountsFollowTheReferencesHandedOut) {
    // On the heap so that the test can delete the cache while it still holds a reference.
    auto* cache = new kaIconCache();
    grPicture* p = picture();
    kaIconRef* added = nullptr;
    ASSERT_EQ(0, kaIconCache::Add(cache, p, "shot_1", &added));
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(p, added->picture);
    EXPECT_EQ(2, added->count.load()) << "the cache's count and the caller's";
    kaIconRef* found = nullptr;
    ASSERT_EQ(0, kaIconCache::Find(cache, "shot_1", &found));
    EXPECT_EQ(added, found);
    EXPECT_EQ(3, found->count.load());
    // ReleaseEntry returns the counts left: 3 goes to 2 and then to 1, which is the cache's own,
    // so the entry can still be found afterwards.
    EXPECT_EQ(2, kaIconCache::ReleaseEntry(found));
    EXPECT_EQ(1, kaIconCache::ReleaseEntry(added));
    // A reference handed out outlives the cache.
    ASSERT_EQ(0, kaIconCache::Find(cache, "shot_1", &found));
    delete cache;
    long w = 0, h = 0;
    EXPECT_EQ(0, found->picture->GetBounds(&w, &h));
    EXPECT_EQ(4, w);
    // Deleting the cache gave up its count, so this one is the last and the result is 0. The entry
    // must not be touched after this.
    EXPECT_EQ(0, kaIconCache::ReleaseEntry(found));
}

TEST(kaIconCacheTest, LosingAddHandsOutTheWinnersPicture) {
    kaIconCache cache;
    grPicture* first = picture(4);
    kaIconRef* a = nullptr;
    ASSERT_EQ(0, kaIconCache::Add(&cache, first, "same", &a));
    kaIconRef* b = nullptr;
    // A result of 1 means the name was already taken: the first picture stays and its entry is
    // handed out. Callers should treat only negative results as failure.
    EXPECT_EQ(1, kaIconCache::Add(&cache, picture(8), "same", &b));
    ASSERT_NE(nullptr, b) << "the loser still gets an icon";
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, b->picture);
    // One count for the cache, one for a and one for b, all on the same entry; that is why a and b
    // are each released below.
    EXPECT_EQ(3, b->count.load());
    EXPECT_EQ(1, cache.Count());
    kaIconCache::ReleaseEntry(a);
    kaIconCache::ReleaseEntry(b);
}

TEST(kaIconCacheTest, BorrowedPicturesSurviveTheirLastReference) {
    // This picture lives on the stack, so an entry that deleted it with its last count would free
    // memory that never came from the heap.
    grPicture owned;
    owned.Create(2, 2, 0, nullptr);
    // The true marks the picture as borrowed. NewRef starts at one count and Retain makes it two,
    // so the releases give 1 and then 0.
    kaIconRef* ref = kaIconCache::NewRef(&owned, true);
    kaIconCache::Retain(ref);
    EXPECT_EQ(1, kaIconCache::ReleaseEntry(ref));
    EXPECT_EQ(0, kaIconCache::ReleaseEntry(ref));
    long w = 0, h = 0;
    EXPECT_EQ(0, owned.GetBounds(&w, &h));
}

// Readers find and release while writers add new names and race on shared ones; every add hands
// out a picture and one entry per name stays.
TEST(kaIconCacheTest, ReadersAndWritersOnManyThreads) {
    kaIconCache cache;
    constexpr int kThreads = 4, kNames = 40;
    std::atomic<long> misses{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it; the cache and the
    // counters are shared by reference.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                const std::string name = "icon_" + std::to_string(i);
                kaIconRef* ref = nullptr;
                // All four threads add the same 40 names, so most adds lose and return 1. Only a
                // negative result or a missing reference is a miss.
                if (kaIconCache::Add(&cache, picture(), name.c_str(), &ref) < 0 || !ref) ++misses;
                kaIconCache::ReleaseEntry(ref);
                // 7 and 40 share no factor, so each thread looks up all 40 names once, in an order
                // shifted by its number. With i = 1, thread 0 asks for icon_7, which may not be
                // there yet, so a failed Find is simply skipped.
                const std::string other = "icon_" + std::to_string((i * 7 + t) % kNames);
                if (kaIconCache::Find(&cache, other.c_str(), &ref) == 0) {
                    long w = 0, h = 0;
                    ref->picture->GetBounds(&w, &h);
                    kaIconCache::ReleaseEntry(ref);
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, misses.load());
    // 160 adds leave 40 entries, one for each name.
    EXPECT_EQ(kNames, cache.Count());
}

// A re-rendered icon takes the entry's place; whoever holds the old reference keeps that picture,
// unchanged, until the last count goes.
TEST(kaIconCacheTest, ReplaceSwapsTheEntryAndOldReferencesKeepTheirPicture) {
    kaIconCache cache;
    grPicture* first = filled(0xFF0000FFu);
    kaIconRef* held = nullptr;
    ASSERT_EQ(0, kaIconCache::Add(&cache, first, "shot", &held));
    kaIconRef* fresh = nullptr;
    // Replace drops the cache's count on the old entry, so held goes from 2 to 1. The new entry
    // starts with 2, the cache's and the caller's.
    ASSERT_EQ(0, kaIconCache::Replace(&cache, filled(0xFF00FF00u), "shot", &fresh));
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(held, fresh);
    EXPECT_EQ(first, held->picture);
    EXPECT_EQ(0xFF0000FFu, first_pixel(held->picture));
    EXPECT_EQ(0, mixed_pixels(held->picture));
    EXPECT_EQ(1, held->count.load()) << "only the holder's count is left";
    EXPECT_EQ(2, fresh->count.load());
    kaIconRef* found = nullptr;
    ASSERT_EQ(0, kaIconCache::Find(&cache, "shot", &found));
    EXPECT_EQ(fresh, found);
    EXPECT_EQ(1, cache.Count());
    // The last count on the old entry, so this has to come after the checks that read
    // held->picture.
    EXPECT_EQ(0, kaIconCache::ReleaseEntry(held));
    kaIconCache::ReleaseEntry(found);
    kaIconCache::ReleaseEntry(fresh);

    // A name not cached yet is added; a null picture or name changes nothing.
    kaIconRef* other = nullptr;
    EXPECT_EQ(0, kaIconCache::Replace(&cache, picture(), "other", &other));
    EXPECT_NE(nullptr, other);
    kaIconCache::ReleaseEntry(other);
    // The variable still has the address released above, so finding null next shows that the
    // failing call cleared it.
    EXPECT_EQ(-1, kaIconCache::Replace(&cache, nullptr, "shot", &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(-1, kaIconCache::Replace(&cache, picture(), nullptr, &other));
    // The two entries are "shot" and "other"; the failed calls neither added nor removed one, and
    // "shot" keeps its second picture.
    EXPECT_EQ(2, cache.Count());
    ASSERT_EQ(0, kaIconCache::Find(&cache, "shot", &found));
    EXPECT_EQ(0xFF00FF00u, first_pixel(found->picture));
    kaIconCache::ReleaseEntry(found);
}

// Views draw the cached icon while it is rendered again and again: every picture a view gets is
// whole, one value throughout, and the values only move forward.
TEST(kaIconCacheTest, ViewsDrawWholePicturesWhileIconsAreReplaced) {
    kaIconCache cache;
    // With a null out pointer no reference is handed out, so there is nothing to release.
    ASSERT_EQ(0, kaIconCache::Add(&cache, filled(0xFF000000u), "shot", nullptr));
    constexpr int kViews = 3;
    constexpr uint32_t kRenders = 150;
    std::atomic<bool> done{false};
    std::atomic<long> torn{0}, backwards{0}, draws{0};
    // A view adds one after its first draw, and the main thread waits for all three. Replacing
    // therefore starts only once each view is reading, and draws cannot end at 0 just because the
    // renders finished first.
    std::atomic<int> drawing{0};
    std::vector<std::thread> views;
    for (int v = 0; v < kViews; ++v)
        views.emplace_back([&] {
            uint32_t last = 0;
            for (bool first = true; !done.load(); first = false) {
                kaIconRef* ref = nullptr;
                if (kaIconCache::Find(&cache, "shot", &ref) != 0) continue;
                if (mixed_pixels(ref->picture) != 0) ++torn;
                // Removing the top byte leaves the render number, from 0 to 150. Seeing the same
                // number twice is fine; only a lower one counts as backwards.
                const uint32_t now = first_pixel(ref->picture) & 0xFFFFFFu;
                if (now < last) ++backwards;
                last = now;
                ++draws;
                kaIconCache::ReleaseEntry(ref);
                if (first) ++drawing;
            }
        });
    while (drawing.load() < kViews) std::this_thread::yield();
    long failed = 0;
    // Starts at 1 because the first picture already carries 0. This thread is the only writer, so
    // the numbers enter the cache in rising order.
    for (uint32_t i = 1; i <= kRenders; ++i)
        failed += kaIconCache::Replace(&cache, filled(0xFF000000u | i), "shot", nullptr) != 0;
    // Set only after the last render; the views stop at their next loop check, and joining them
    // makes the counters final.
    done = true;
    for (auto& t : views) t.join();
    EXPECT_EQ(0, failed);
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, backwards.load());
    EXPECT_GT(draws.load(), 0);
    kaIconRef* last = nullptr;
    ASSERT_EQ(0, kaIconCache::Find(&cache, "shot", &last));
    // The last render is 150, or 0x96, so the pixel must read 0xFF000096.
    EXPECT_EQ(0xFF000000u | kRenders, first_pixel(last->picture));
    kaIconCache::ReleaseEntry(last);
}
