#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "grPicture.h"
#include "kaIconCache.h"

namespace {
grPicture* picture(long w = 4) {
    auto* p = new grPicture();
    p->Create(w, 2, 0, nullptr);
    return p;
}
}  // namespace

TEST(kaIconCacheTest, FindOfANullNameGivesMinusOneAndNoReference) {
    kaIconCache cache;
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
    EXPECT_EQ(2, kaIconCache::ReleaseEntry(found));
    EXPECT_EQ(1, kaIconCache::ReleaseEntry(added));
    // A reference handed out outlives the cache.
    ASSERT_EQ(0, kaIconCache::Find(cache, "shot_1", &found));
    delete cache;
    long w = 0, h = 0;
    EXPECT_EQ(0, found->picture->GetBounds(&w, &h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(0, kaIconCache::ReleaseEntry(found));
}

TEST(kaIconCacheTest, LosingAddHandsOutTheWinnersPicture) {
    kaIconCache cache;
    grPicture* first = picture(4);
    kaIconRef* a = nullptr;
    ASSERT_EQ(0, kaIconCache::Add(&cache, first, "same", &a));
    kaIconRef* b = nullptr;
    EXPECT_EQ(1, kaIconCache::Add(&cache, picture(8), "same", &b));
    ASSERT_NE(nullptr, b) << "the loser still gets an icon";
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, b->picture);
    EXPECT_EQ(3, b->count.load());
    EXPECT_EQ(1, cache.Count());
    kaIconCache::ReleaseEntry(a);
    kaIconCache::ReleaseEntry(b);
}

TEST(kaIconCacheTest, BorrowedPicturesSurviveTheirLastReference) {
    grPicture owned;
    owned.Create(2, 2, 0, nullptr);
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
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                const std::string name = "icon_" + std::to_string(i);
                kaIconRef* ref = nullptr;
                if (kaIconCache::Add(&cache, picture(), name.c_str(), &ref) < 0 || !ref) ++misses;
                kaIconCache::ReleaseEntry(ref);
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
    EXPECT_EQ(kNames, cache.Count());
}
