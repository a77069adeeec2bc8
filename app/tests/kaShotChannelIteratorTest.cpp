/*
 * Builds shots with a given number of channels in each layer and checks that the iterator visits
 * the channels in the order they were made. build() notes the event ids while adding channels and
 * walk() collects them through the iterator, so the two lists can be compared one by one. Layers
 * without channels must neither end the walk early nor yield an entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kaEventUtils.h"
#include "kaShotChannelIterator.h"
#include "neTheater.h"

namespace {
// Builds a shot whose layers have the given numbers of channels; returns the channel ids in order.
std::vector<int32_t> build(neTheater& t, kaEventAccessor& shot, std::vector<int> channels) {
    int32_t id = 0;
    t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &id);
    shot.Set(id, &t);
    std::vector<int32_t> ids;
    int kind = 1;
    for (int n : channels) {
        kaEventAccessor layer;
        // The kind rises with each layer, because asking for the same kind again would find the
        // layer before instead of adding one. {1, 0, 2} uses the kinds 1, 2 and 3.
        kaEventUtils::FindOrAddLayer(shot, layer, kind++, true);
        for (int c = 1; c <= n; ++c) {
            kaEventAccessor ch;
            kaEventUtils::FindOrAddChannel(layer, ch, c, true);
            ids.push_back(ch.EventID());
        }
    }
    return ids;
}

std::vector<int32_t> walk(const kaEventAccessor& shot) {
    std::vector<int32_t> got;
    for (kaShotChannelIterator it(shot); it.IsValid(); it.Next())
        got.push_back(it.Channel().EventID());
    return got;
}
}  // namespace

TEST(kaShotChannelIteratorTest, WalksEveryChannelLayerByLayer) {
    struct Case {
        const char* what;
        std::vector<int> layers;
        size_t expected;
    } cases[] = {
        {"three and one", {3, 1}, 4},
        {"one layer", {2}, 2},
        {"no layers", {}, 0},
        {"a first layer without channels is passed over", {0, 2}, 2},
        {"an empty layer in the middle is passed over", {1, 0, 2}, 3},
        {"only empty layers", {0, 0}, 0},
        {"empty layers at the end", {2, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        neTheater t;
        kaEventAccessor shot;
        std::vector<int32_t> ids = build(t, shot, c.layers);
        std::vector<int32_t> got = walk(shot);
        // The length is asserted first, since the loop below uses the positions of got to index
        // ids.
        ASSERT_EQ(got.size(), c.expected) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], ids[i]) << c.what;
    }
}

TEST(kaShotChannelIteratorTest, IndicesAndLayerAccessor) {
    neTheater t;
    kaEventAccessor shot;
    build(t, shot, {2, 1});
    kaShotChannelIterator it(shot);
    ASSERT_TRUE(it.IsValid());
    int32_t first_layer = it.Layer().EventID();
    // With layers of 2 and 1 channels the pairs of layer and channel index run (0, 0), (0, 1), (1,
    // 0) and then end. The channel index starts again at 0 in each layer.
    it.Next();
    EXPECT_EQ(it.LayerIndex(), 0);
    EXPECT_EQ(it.ChannelIndex(), 1);
    it.Next();
    EXPECT_EQ(it.LayerIndex(), 1);
    EXPECT_EQ(it.ChannelIndex(), 0);
    EXPECT_NE(it.Layer().EventID(), first_layer);
    it.Next();
    EXPECT_FALSE(it.IsValid());
    it.Next();   // past the end: stays invalid
    EXPECT_FALSE(it.IsValid());
}
