/*
 * Checks how a renderer list fetches, shares and frees renderers. The tests put a movie into an
 * asset manager, turn its tracks into ids and borrow renderers by track id or by asset and media
 * type. Borrows and returns are kept in balance before RemoveAndDeleteAll, and the count of live
 * objects then shows whether the list gave up what it had installed. The last test borrows one id
 * from several threads at once.
 */
#include "kaPlayerRendererList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "AssetFixture.h"
#include "foMediaRecord.h"

namespace {

long movie(AssetDocument& doc, const char* name) {
    long id = 0;
    EXPECT_EQ(0, doc.assets->AddMediaFile(doc.Media(name).c_str(), nullptr, nullptr, &id));
    return id;
}

TEST(kaPlayerRendererListTest, OnDemandFetchesAndInstallsOnce) {
    AssetDocument doc;
    const long asset = movie(doc, "m.mov");
    const int32_t video = doc.assets->TrackID(asset, 0);
    // Both lists share one asset manager and differ only in the flag: with false, BorrowRenderer
    // on a missing id fails and installs nothing.
    kaPlayerRendererList on(*doc.assets, true), off(*doc.assets, false);
    neRenderer* r = nullptr;
    EXPECT_FALSE(off.BorrowRenderer(video, &r));
    EXPECT_EQ(0, off.Count());
    ASSERT_TRUE(on.BorrowRenderer(video, &r));
    EXPECT_EQ(1, on.Count());
    // A renderer fetched by track id alone has no asset recorded, so 0 comes back;
    // BorrowForAssetOfType in the next test does record it.
    EXPECT_EQ(0, on.AssetOf(video));
    neRenderer* again = nullptr;
    ASSERT_TRUE(on.BorrowRenderer(video, &again));
    EXPECT_EQ(r, again);
    EXPECT_EQ(2, on.BorrowCount(video));
    on.ReturnRenderer(video);
    on.ReturnRenderer(video);
    // An id the asset manager knows nothing of: no renderer, the list unchanged.
    EXPECT_FALSE(on.BorrowRenderer(987654, &r));
    EXPECT_EQ(1, on.Count());
    const long alive = test_counts().alive;
    on.RemoveAndDeleteAll();
    EXPECT_EQ(alive - 1, test_counts().alive);
}

TEST(kaPlayerRendererListTest, BorrowForAssetPicksTheTrackOfTheMediaType) {
    AssetDocument doc;
    const long asset = movie(doc, "m.mov");
    kaPlayerRendererList list(*doc.assets, false);
    struct Case {
        // Type 0 asks for no particular type and gets track 0, as kfoVideo does, so three borrows
        // leave two renderers in the list.
        uint32_t type;
        long track_index;
    } cases[] = {{0, 0}, {uint32_t(kfoVideo), 0}, {uint32_t(kfoAudio), 1}};
    for (const Case& c : cases) {
        neRenderer* r = nullptr;
        int32_t track = 0;
        ASSERT_EQ(0, list.BorrowForAssetOfType(int32_t(asset), &r, c.type, &track)) << c.type;
        EXPECT_EQ(doc.assets->TrackID(asset, c.track_index), track);
        EXPECT_EQ(asset, list.AssetOf(track));
        foMediaRecord f;
        ASSERT_EQ(0, r->GetFormat(f));
        if (c.type) {
            EXPECT_EQ(int32_t(c.type), f.Type());
        }
        list.ReturnRenderer(track);
    }
    EXPECT_EQ(2, list.Count());
    neRenderer* r = nullptr;
    int32_t track = 0;
    // An unmatched media type and an unknown asset both give -1 and leave r null.
    EXPECT_EQ(-1, list.BorrowForAssetOfType(int32_t(asset), &r, 'text', &track));
    EXPECT_EQ(-1, list.BorrowForAssetOfType(999999, &r, 0, &track));
    EXPECT_EQ(nullptr, r);
    list.RemoveAndDeleteAll();
}

TEST(kaPlayerRendererListTest, ThreadsMissingOneIdLeaveOneRenderer) {
    AssetDocument doc;
    const long asset = movie(doc, "m.mov");
    const int32_t video = doc.assets->TrackID(asset, 0);
    const long alive = test_counts().alive;
    for (int round = 0; round < 20; ++round) {
        kaPlayerRendererList list(*doc.assets, true);
        std::vector<std::thread> threads;
        // Each thread writes only its own slot, so the vector needs no lock; the join must come
        // before the slots are read.
        std::vector<neRenderer*> got(4, nullptr);
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                neRenderer* r = nullptr;
                if (list.BorrowRenderer(video, &r)) got[size_t(i)] = r;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, list.Count());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[0], got[size_t(i)]);
            list.ReturnRenderer(video);
        }
        list.RemoveAndDeleteAll();
        EXPECT_EQ(alive, test_counts().alive);
    }
}
}  // namespace
