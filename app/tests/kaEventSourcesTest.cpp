// kaTheaterPlayer's event sources: binding channels to assets and sources to tracks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AssetFixture.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaTheaterPlayer.h"
#include "neKeys.h"
#include "nePositionSettings.h"

namespace {
// A shot with one layer of the kind and channel 1 holding `sources` sources (source ids 77).
struct Channel {
    // The three levels of one shot: the layer lies in the shot and the channel in the layer.
    kaEventAccessor shot, layer, channel;
    // The sources start with id 77, which stands for no real track in these tests. A source still
    // at 77 after a binding was left alone, while 0 means it was cleared.
    Channel(kaTheaterPlayer& p, int sources, int32_t kind = 1) {
        p.NewShotEvent(shot, false);
        kaEventUtils::FindOrAddLayer(shot, layer, kind, true);
        kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
        for (int i = 0; i < sources; ++i) {
            kaEventAccessor s;
            kaEventUtils::AddSource(channel, s);
            s.SetSourceID(77);
        }
    }
    // Finds the source again by its zero-based position on each call, so a test reads what the
    // binding left there.
    kaEventAccessor Source(int i) {
        kaEventAccessor s;
        kaEventUtils::SourceAt(channel, i, s);
        return s;
    }
};

// A failure is reported with the file's name but does not stop the test, and the caller then gets
// whatever id was written, 0 at first.
long add_file(AssetDocument& doc, const char* name) {
    long id = 0;
    EXPECT_EQ(0, doc.assets->AddMediaFile(doc.Media(name).c_str(), nullptr, nullptr, &id)) << name;
    return id;
}
}  // namespace

TEST(kaEventSourcesTest, BindingTable) {
    // The flags are bits: 4 asks for video, 2 for audio, and 6 for both.
    struct Case {
        const char* what;
        int32_t flags;
        // Track ids are known only once the movie has been added, so the table holds the markers
        // 't0' and 't1', which are swapped for real ids in the loop.
        int32_t expect[3];   // 't0', 't1' for the tracks, else the id
    } cases[] = {
        {"video and audio, third source cleared", 6, {'t0', 't1', 0}},
        {"flags 4 bind only video", 4, {'t0', 77, 0}},
        {"flags 2 bind only audio", 2, {77, 't1', 0}},
    };
    for (const Case& c : cases) {
        // A new document for each case keeps renderers and borrows of one case out of the next.
        AssetDocument doc;
        const long movie = add_file(doc, "m.mov");
        // Three sources against a movie with two tracks, so the third has no track to take.
        Channel ch(*doc.player, 3);
        ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), ch.channel, *doc.player, c.flags)) << c.what;
        EXPECT_EQ(movie, ch.channel.SourceID()) << c.what;
        for (int i = 0; i < 3; ++i) {
            const int32_t want = c.expect[i] == 't0' ? doc.assets->TrackID(movie, 0)
                                 : c.expect[i] == 't1' ? doc.assets->TrackID(movie, 1)
                                                       : c.expect[i];
            // Two kinds of unbound source differ here. With flags 4, source 1 has a matching track
            // that was not asked for and keeps 77, while source 2 has no track at all and becomes
            // 0.
            EXPECT_EQ(want, ch.Source(i).SourceID()) << c.what << " source " << i;
        }
        if (c.flags & 4) {
            EXPECT_EQ(uint32_t(kfoVideo), ch.Source(0).MediaType()) << c.what;
            EXPECT_EQ(1, ch.Source(0).ChannelID()) << c.what;
        }
        if (c.flags & 2) {
            EXPECT_EQ(uint32_t(kfoAudio), ch.Source(1).MediaType()) << c.what;
        }
        // Every borrow was returned.
        std::vector<int32_t> tracks;
        doc.player->RendererList()->TrackIDs(tracks);
        for (int32_t t : tracks) EXPECT_EQ(0, doc.player->RendererList()->BorrowCount(t)) << c.what;
    }
}

TEST(kaEventSourcesTest, VideoPlacementTitlesAndUnbinding) {
    AssetDocument doc;
    const long movie = add_file(doc, "m.mov");
    Channel video(*doc.player, 0);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), video.channel, *doc.player, 6));
    nePositionSettings ps;
    video.channel.AssignToPositionSettings(ps);
    EXPECT_TRUE(ps.RespectAspectRatio());
    EXPECT_FLOAT_EQ(1.0f, ps.ActualSize().x) << "640 x 360 is wider than 1.5";
    // The frame's aspect is 1.5 and the source's is 640 / 360, about 1.778. The picture fills the
    // width, so its height is 1.5 / 1.778, or 0.84375 of the frame.
    EXPECT_NEAR(1.5f / (640.0f / 360.0f), ps.ActualSize().y, 1e-5);

    // A title hands the channel's title record to its renderer instead.
    long title = 0;
    ASSERT_EQ(0, doc.assets->AddTitleAsset("T", nullptr, &title));
    Channel titled(*doc.player, 0);
    yRecord veil("veil_graphic");
    veil.SetCString('name', "first title");
    titled.channel.SetVeilRecord(&veil);
    // Both counters are read just before the binding, so the checks below can demand exactly one
    // description sent and one timestamp step.
    const int32_t stamp = titled.channel.Timestamp();
    const long descriptions = test_counts().descriptions;
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(title), titled.channel, *doc.player, 6));
    EXPECT_EQ(descriptions + 1, test_counts().descriptions);
    EXPECT_EQ(stamp + 1, titled.channel.Timestamp());
    EXPECT_FALSE(titled.channel.ExistsID(knePosActualSize)) << "no position recalculation for a title";
    neRenderer* r = nullptr;
    const int32_t track = doc.assets->TrackID(title, 0);
    // The renderer is used only between this borrow and the return below, since a borrowed
    // renderer is kept alive for its borrower.
    ASSERT_TRUE(doc.player->RendererList()->BorrowRenderer(track, &r));
    EXPECT_EQ("first title", static_cast<TestRenderer*>(r)->DescriptionText('name'));
    doc.player->RendererList()->ReturnRenderer(track);

    // Unbinding clears every id and answers -1; a channel without channel id is left alone.
    EXPECT_EQ(-1, doc.player->SetEventSource(0, video.channel, *doc.player, 6));
    EXPECT_EQ(0, video.channel.SourceID());
    EXPECT_EQ(0, video.Source(0).SourceID());
    EXPECT_EQ(0, video.Source(1).SourceID());
    // A bare shot event has no channel id, so the binding is refused and its source id of 5 must
    // survive.
    kaEventAccessor bare;
    doc.player->NewShotEvent(bare, false);
    bare.SetSourceID(5);
    EXPECT_EQ(-1, doc.player->SetEventSource(int32_t(movie), bare, *doc.player, 6));
    EXPECT_EQ(5, bare.SourceID());
    // BindSource gives the same -1 for asset 0 as it does below for an asset that exists but has
    // no tracks.
    EXPECT_EQ(-1, doc.player->BindSource(0, 1, video.channel, 6));
    long named = 0;
    doc.assets->AddNamedAsset("trackless", "x", nullptr, &named);
    EXPECT_EQ(-1, doc.player->BindSource(int32_t(named), 1, video.channel, 6)) << "no tracks";
}

TEST(kaEventSourcesTest, ChromaKeyEventsAreOnePerUniqueName) {
    AssetDocument doc;
    yRecord d("asset");
    d.SetInt32('medt', 13);
    d.SetCString('type', "filter");
    d.SetCString('name', "chroma key");
    d.SetCString('runi', "key_1");
    long key = 0;
    ASSERT_EQ(0, doc.assets->AddAssetFromRecord(d, &key, nullptr, doc.assets->AssetRootID(), false));
    Channel ch(*doc.player, 1);
    doc.player->AddFilterEvent("key_1", ch.channel);
    doc.player->AddFilterEvent("key_1", ch.channel);
    doc.player->AddFilterEvent("unknown", ch.channel);
    neTheater& t = doc.theater;
    // The last argument is a zero-based position among the children of this type, so 1 asks for a
    // second key event and 0 as the answer means there is none. Neither the repeated name nor the
    // unknown one added an event.
    EXPECT_EQ(0, t.GetEventChildByEventType(ch.channel.EventID(), kneTypeChromaKey, 1)) << "only one";
    const int32_t ev = t.GetEventChildByEventTypeAndUniqueID(ch.channel.EventID(), kneTypeChromaKey, "key_1");
    ASSERT_NE(0, ev);
    kaEventAccessor k;
    k.Set(ev, &t);
    EXPECT_EQ(-10000000, k.ZOrder());
    const int32_t track = doc.assets->TrackID(key, 0);
    // The key event's source is the asset's first track, not the asset itself.
    EXPECT_EQ(track, k.SourceID());
    EXPECT_EQ(0, doc.player->RendererList()->BorrowCount(track)) << "the borrow is returned";
    doc.player->RemoveFilterEvent(ch.channel, "key_1");
    EXPECT_EQ(0, t.GetEventChildByEventType(ch.channel.EventID(), kneTypeChromaKey, 0));
}

TEST(kaEventSourcesTest, StaleRendererOfAnUnlinkedDeviceIsReplaced) {
    AssetDocument doc;
    long missing = 0;
    // Added before the device is unplugged, so that there is a picture to stand in for it.
    doc.assets->AddMissingMediaAsset(doc.Media("missing.png").c_str(), 0, &missing);
    doc.mold->AddDevice("cam", "Camera", "video");
    yRecord errors;
    doc.assets->AddFactoryAssets(errors);
    const long cam = doc.assets->FindAssetByUniqueName("cam");
    Channel ch(*doc.player, 0);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(cam), ch.channel, *doc.player, 6));
    const int32_t track = doc.assets->TrackID(cam, 0);
    neRenderer* held = nullptr;
    ASSERT_TRUE(doc.player->RendererList()->BorrowRenderer(track, &held));   // a render pass's borrow
    // Unplugging alone is not the whole change: the refresh below is what brings the assets up to
    // date with the device's state.
    doc.mold->Plug("cam", false);
    std::vector<int32_t> relinked, unlinked;
    doc.assets->RefreshCaptureAssets(relinked, unlinked);
    // Counted after the refresh, so a difference further down comes from replacing or returning
    // renderers.
    const long alive = test_counts().alive;
    // Returns a renderer already borrowed for the caller, so this track now has two borrows
    // outstanding: the stale renderer's and this one.
    neRenderer* r = doc.player->RendererForTrack(track, int32_t(cam), 0);
    ASSERT_NE(nullptr, r);
    EXPECT_NE(held, r);
    EXPECT_TRUE(doc.assets->IsMissingMediaRenderer(r)) << "the missing-media picture stands in";
    EXPECT_EQ(alive, test_counts().alive) << "the stale one lives while it is borrowed";
    // Reading through the old pointer shows that the earlier borrower can still use its renderer.
    EXPECT_EQ(1000, held->Timescale());
    doc.player->RendererList()->ReturnRenderer(track);   // the older borrow goes back first
    // The first return settled the older borrow and let the stale renderer be deleted, so held
    // must not be used from here on.
    EXPECT_EQ(alive - 1, test_counts().alive);
    doc.player->RendererList()->ReturnRenderer(track);
    EXPECT_EQ(0, doc.player->RendererList()->BorrowCount(track));
    // Back again: the device's own renderer replaces the picture.
    doc.mold->Plug("cam", true);
    doc.assets->RefreshCaptureAssets(relinked, unlinked);
    r = doc.player->RendererForTrack(track, int32_t(cam), 0);
    ASSERT_NE(nullptr, r);
    EXPECT_FALSE(doc.assets->IsMissingMediaRenderer(r));
    doc.player->RendererList()->ReturnRenderer(track);
}

TEST(kaEventSourcesTest, SyncWarmsEveryLayerAndPreloadsKeys) {
    AssetDocument doc;
    const long movie = add_file(doc, "m.mov");
    const long sound = add_file(doc, "s.wav");
    Channel ch(*doc.player, 0, 1);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), ch.channel, *doc.player, 6));
    // An empty layer, then an audio layer.
    kaEventAccessor empty, audio, achan;
    // Placed between the two filled layers to show that an empty layer does not end the walk.
    kaEventUtils::FindOrAddLayer(ch.shot, empty, 2, true);
    kaEventUtils::FindOrAddLayer(ch.shot, audio, 4, true);
    kaEventUtils::FindOrAddChannel(audio, achan, 1, true);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(sound), achan, *doc.player, 2));
    yRecord d("asset");
    d.SetInt32('medt', 13);
    d.SetCString('type', "filter");
    d.SetCString('runi', "key");
    long key = 0;
    doc.assets->AddAssetFromRecord(d, &key, nullptr, doc.assets->AssetRootID(), false);
    doc.player->AddFilterEvent("key", ch.channel);
    // The bindings above already made renderers. Dropping them makes the count after the sync show
    // what the sync itself created.
    doc.player->RendererList()->RemoveAndDeleteAll();
    ASSERT_EQ(0, doc.player->RendererList()->Count());
    doc.player->SyncShotRenderers(ch.shot, true);
    EXPECT_EQ(4, doc.player->RendererList()->Count()) << "movie's two tracks, the sound after the empty layer, the key";
    EXPECT_EQ(int32_t(sound), doc.player->RendererList()->AssetOf(doc.assets->TrackID(sound, 0)));
}

TEST(kaEventSourcesTest, ColdRenderersAreMadeOutsideTheTheaterLock) {
    AssetDocument doc;
    // Atomic because the helper thread writes them while the test's own thread reads them.
    std::atomic<int> free_while_making{0}, checks{0};
    // Called for each renderer being made. The helper thread is joined before the hook returns, so
    // its attempt falls entirely within the creation and both counts are settled afterwards.
    doc.mold->on_create = [&] {
        // Another thread (the live ticker) must be able to take the theater's write lock now.
        std::thread other([&] {
            // A result of 0 means the lock was taken, and only then is it released. Every attempt
            // adds to checks, so a refused one shows up as a difference between the two counts.
            if (doc.theater.Lock().LockWrite(true) == 0) {
                ++free_while_making;
                doc.theater.Lock().UnlockWrite();
            }
            ++checks;
        });
        other.join();
    };
    long movie = 0;
    ASSERT_EQ(0, doc.assets->AddMediaFile(doc.Media("cold.mov").c_str(), nullptr, nullptr, &movie));
    Channel ch(*doc.player, 0);
    // Adding the file can run the hook too, so the counts start again here and cover the binding
    // alone.
    free_while_making = 0;
    checks = 0;
    // Cold: the asset's own renderers are gone and are made again (lazily) by the binding.
    doc.assets->Renderers().RemoveAndDeleteAll();
    yRecord lazy;
    lazy.SetInt32('hLzY', 2);
    doc.assets->SetAssetVariables(movie, lazy);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), ch.channel, *doc.player, 6));
    // Without this check, a binding that made no renderers would pass the comparison below as 0
    // equal to 0.
    EXPECT_GT(checks.load(), 0) << "renderers were made during the binding";
    EXPECT_EQ(checks.load(), free_while_making.load());
    // The hook refers to the local counters, which are destroyed before the document, so it is
    // removed while they still exist.
    doc.mold->on_create = nullptr;
}

TEST(kaEventSourcesTest, ConvertPositionsPlacesEveryArchivedChannel) {
    AssetDocument doc;
    const long movie = add_file(doc, "m.mov");
    Channel first(*doc.player, 0), second(*doc.player, 0, 4);
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), first.channel, *doc.player, 6));
    // Flags 2 bind the movie's sound alone, which gives the conversion a channel without video to
    // pass over.
    ASSERT_EQ(0, doc.player->SetEventSource(int32_t(movie), second.channel, *doc.player, 2));
    // Removes the size the binding stored, so the value found below must come from
    // ConvertPositions.
    first.channel.RemoveID(knePosActualSize);
    EXPECT_EQ(0, doc.player->ConvertPositions(*doc.player, 4, false));
    nePositionSettings ps;
    first.channel.AssignToPositionSettings(ps);
    EXPECT_FLOAT_EQ(1.0f, ps.ActualSize().x) << "placed again from the 640 x 360 source";
    EXPECT_FALSE(second.channel.ExistsID(knePosActualSize)) << "an audio-only channel has no frame size";
}
