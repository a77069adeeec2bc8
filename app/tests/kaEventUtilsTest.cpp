/*
 * Exercises the helpers that build and search a tree of container, layers, channels and sources
 * held in a theater. Each test gets a fresh theater with one container, then finds or adds
 * children below it; the last flag of the find-or-add calls decides whether a missing child is
 * created or answered with -1. Results come back through out accessors, so most checks compare
 * event ids, where 0 means a cleared accessor. The last test checks the clock arithmetic of an
 * action.
 */
#include <gtest/gtest.h>

#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yUndo.h"

namespace {
struct kaEventUtilsTest : ::testing::Test {
    // Declared before the accessor that is set on its address, so it is destroyed after it.
    neTheater theater;
    kaEventAccessor shot;
    void SetUp() override {
        int32_t id = 0;
        theater.AddEvent(kneTypeContainer, theater.ArchiveContainer(), &id);
        // A failed assertion here keeps the test body from running on an unset accessor.
        ASSERT_EQ(shot.Set(id, &theater), 0);
    }
};
}  // namespace

TEST_F(kaEventUtilsTest, FindOrAddLayerAddsTheMissingKind) {
    kaEventAccessor l1, l2, l3, again;
    ASSERT_EQ(kaEventUtils::FindOrAddLayer(shot, l1, 1, true), 0);
    ASSERT_EQ(kaEventUtils::FindOrAddLayer(shot, l2, 2, true), 0);
    EXPECT_EQ(l1.ZOrder(), 2);
    EXPECT_EQ(l2.ZOrder(), -5);
    // Kind 3 on a shot with kinds 1 and 2: channel id 3, z-order 5; asking again finds it.
    ASSERT_EQ(kaEventUtils::FindOrAddLayer(shot, l3, 3, true), 0);
    EXPECT_EQ(l3.ChannelID(), 3);
    EXPECT_EQ(l3.ZOrder(), 5);
    EXPECT_EQ(l3.EventType(), kneTypeLayer);
    ASSERT_EQ(kaEventUtils::FindOrAddLayer(shot, again, 3, false), 0);
    EXPECT_EQ(again.EventID(), l3.EventID());
    // Reading a missing kind: -1 and out cleared.
    EXPECT_EQ(kaEventUtils::FindOrAddLayer(shot, again, 5, false), -1);
    EXPECT_EQ(again.EventID(), 0);
    // A kind outside 1..5 gets z-order 2.
    kaEventAccessor odd;
    ASSERT_EQ(kaEventUtils::FindOrAddLayer(shot, odd, 9, true), 0);
    EXPECT_EQ(odd.ZOrder(), 2);
    // Checked in both directions, so kinds 1 to 5 and their z-orders must stay one to one.
    struct Case {
        int32_t kind, z;
    } table[] = {{1, 2}, {2, -5}, {3, 5}, {4, -10}, {5, 10}};
    for (const Case& c : table) {
        EXPECT_EQ(kaEventUtils::ZOrderForLayerKind(c.kind), c.z);
        EXPECT_EQ(kaEventUtils::LayerKindForZOrder(c.z), c.kind);
    }
    // No kind has z-order 3; the reverse lookup then gives 0, which is not a kind.
    EXPECT_EQ(kaEventUtils::LayerKindForZOrder(3), 0);
    // Without a record.
    kaEventAccessor none;
    EXPECT_EQ(kaEventUtils::FindOrAddLayer(none, again, 1, true), -1);
}

TEST_F(kaEventUtilsTest, ChildLookups) {
    kaEventAccessor layer, ch1, ch2, found, src;
    kaEventUtils::FindOrAddLayer(shot, layer, 1, true);
    ASSERT_EQ(kaEventUtils::FindOrAddChannel(layer, ch1, 1, true), 0);
    ASSERT_EQ(kaEventUtils::FindOrAddChannel(layer, ch2, 2, true), 0);
    EXPECT_EQ(kaEventUtils::FindOrAddChannel(layer, found, 2, false), 0);
    EXPECT_EQ(found.EventID(), ch2.EventID());
    EXPECT_EQ(kaEventUtils::FindOrAddChannel(layer, found, 7, false), -1);
    EXPECT_EQ(found.EventID(), 0);

    ASSERT_EQ(kaEventUtils::AddSource(ch1, src), 0);
    src.SetMediaType('vido');
    int32_t nested = 0;
    // Added after src, so it takes source index 1 in the lookups below.
    theater.AddEvent(kneTypeContainer, ch1.EventID(), &nested);   // a type-2 child counts as a source
    neEventAccessor n2;
    n2.Set(nested, &theater);
    n2.SetMediaType('audo');
    struct Case {
        const char* what;
        long result;
        int32_t got, want;
    };
    kaEventAccessor a, b, c, d, e, f, g;
    // Braced initialisers run left to right: the lookup in each row fills its accessor before the
    // same row reads the event id.
    Case cases[] = {
        {"layer 0", kaEventUtils::LayerAt(shot, a, 0), a.EventID(), layer.EventID()},
        {"channel 1", kaEventUtils::ChannelAt(layer, b, 1), b.EventID(), ch2.EventID()},
        {"source 0", kaEventUtils::SourceAt(ch1, 0, c), c.EventID(), src.EventID()},
        {"type-2 source", kaEventUtils::SourceAt(ch1, 1, d), d.EventID(), nested},
        {"by media type", kaEventUtils::ChildByMediaType(ch1, 'audo', e, 0), e.EventID(), nested},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.result, 0) << k.what;
        EXPECT_EQ(k.got, k.want) << k.what;
    }
    // ch1 has sources 0 and 1, so 2 is the first index past the end. The next line's index counts
    // matches: one 'vido' child means index 1 misses.
    EXPECT_EQ(kaEventUtils::SourceAt(ch1, 2, f), -1);
    EXPECT_EQ(kaEventUtils::ChildByMediaType(ch1, 'vido', g, 1), -1);
    // Misses: LayerAt leaves out at the last child looked at; ChannelAt of an empty parent stays clear.
    kaEventAccessor miss;
    EXPECT_EQ(kaEventUtils::LayerAt(shot, miss, 1), -1);
    EXPECT_EQ(miss.EventID(), layer.EventID());
    EXPECT_EQ(kaEventUtils::ChannelAt(ch2, miss, 0), -1);
    EXPECT_EQ(miss.EventID(), 0);
}

TEST_F(kaEventUtilsTest, OutAccessorsShareTheParentsUndo) {
    yUndo undo;
    kaEventAccessor s, layer, channel;
    // The undo is given to s alone; layer and channel receive it when the helpers fill them.
    s.Set(shot.EventID(), &theater, 3, &undo);
    kaEventUtils::FindOrAddLayer(s, layer, 1, true);
    kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
    EXPECT_EQ(channel.Undo(), &undo);
    // The mark must precede the change. Undoing through s then reverts what channel wrote, from 55
    // back to 0.
    undo.Mark('mark');
    channel.SetSourceID(55);
    s.UndoToMark('mark', true);
    EXPECT_EQ(channel.SourceID(), 0);
}

TEST_F(kaEventUtilsTest, RemoveChildrenTakesEverything) {
    kaEventAccessor layer, channel, src;
    kaEventUtils::FindOrAddLayer(shot, layer, 1, true);
    kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
    kaEventUtils::AddSource(channel, src);
    ASSERT_EQ(kaEventUtils::RemoveChildren(shot), 0);
    EXPECT_EQ(theater.CountEventChildren(shot.EventID()), 0);
    // The source lies three levels below the shot, so the removal has to reach grandchildren too.
    EXPECT_FALSE(src.IsValid());
    kaEventAccessor none;
    EXPECT_EQ(kaEventUtils::RemoveChildren(none), -1);
}

TEST_F(kaEventUtilsTest, ActionLocalTime) {
    kaEventAccessor src, none;
    kaEventUtils::AddSource(shot, src);
    src.SetPlayHead(1000000);
    src.SetAction(5000000, 0, 6);
    // 7000000 - 5000000 gives 2000000 elapsed. With the flag false the play head is added:
    // 3000000.
    EXPECT_EQ(kaEventUtils::ActionLocalTime(src, 7000000, 600, 600 * 10, true), 2000000);
    EXPECT_EQ(kaEventUtils::ActionLocalTime(src, 7000000, 600, 600 * 10, false), 3000000);
    // Paused: the play head.
    src.SetAction(5000000, 0, 8);
    EXPECT_EQ(kaEventUtils::ActionLocalTime(src, 7000000, 600, 6000, false), 1000000);
    // Beyond the media's length: clamped to it.
    src.SetAction(5000000, 0, 4);
    // 45000000 elapsed plus the play head passes the length of 6000 / 600 = 10 seconds, or
    // 10000000.
    EXPECT_EQ(kaEventUtils::ActionLocalTime(src, 50000000, 600, 6000, false), 10000000);
    EXPECT_EQ(kaEventUtils::ActionLocalTime(none, 7000000, 600, 6000, false), 0);
}
