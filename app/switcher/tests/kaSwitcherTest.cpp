// The typed layers and output kinds against the integers that documents, records, state records
// and GUI descriptions hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "foOutputAccessor.h"
#include "kaSwitcher.h"

namespace {

// What stored files hold, written out here rather than taken from the header's table.
struct LayerCase {
    kaLayer layer;
    uint32_t code;
    // Runs from 1 to 5 in a different order from list_index: overlay is number 1 but list index 2.
    int32_t number;
    // Counts from 1, while slot counts from 0 in the opposite order, so the two add up to 5 in
    // each row: titles are 1 and 4, audio 5 and 0.
    int32_t list_index;
    int32_t slot;
};
constexpr LayerCase kLayers[] = {
    {kaLayer::kAudio, 'audi', 4, 5, 0},   {kaLayer::kUnderlay, 'undr', 3, 4, 1}, {kaLayer::kNormal, 'norm', 2, 3, 2},
    {kaLayer::kOverlay, 'over', 1, 2, 3}, {kaLayer::kTitles, 'text', 5, 1, 4},
};

struct KindCase {
    kaOutputKind kind;
    // The actions and window integers are swapped between the two kinds: recording is 0 and 1,
    // broadcast 1 and 0. Both are plain int32_t, so passing one for the other compiles and selects
    // the wrong kind.
    int32_t actions;
    int32_t window;
    int32_t panel;
    int32_t output_type;
};
constexpr KindCase kKinds[] = {
    {kaOutputKind::kRecording, 0, 1, 4, fo_output_archive},
    {kaOutputKind::kBroadcast, 1, 0, 2, fo_output_streaming},
};

}  // namespace

TEST(kaSwitcherTest, EveryLayerRoundTripsThroughItsStoredIntegers) {
    std::set<int32_t> seen;
    for (const LayerCase& c : kLayers) {
        SCOPED_TRACE(c.number);
        seen.insert(int32_t(c.layer));
        // Each direction is checked against the literal table, since a round trip alone would
        // still pass if both conversions changed together.
        EXPECT_EQ(c.code, kaLayerCode(c.layer));
        EXPECT_EQ(c.number, kaLayerNumber(c.layer));
        EXPECT_EQ(c.list_index, kaLayerListIndex(c.layer));
        EXPECT_EQ(c.slot, kaLayerSlot(c.layer));
        // The lookups return optionals, and an empty one never equals a layer, so a refused value
        // fails here without being dereferenced.
        EXPECT_EQ(c.layer, kaLayerForCode(c.code));
        EXPECT_EQ(c.layer, kaLayerForNumber(c.number));
        EXPECT_EQ(c.layer, kaLayerForListIndex(c.list_index));
        EXPECT_EQ(c.layer, kaLayerForSlot(c.slot));
        EXPECT_EQ(c.layer, kkaLayersListed[size_t(c.list_index - 1)]);
    }
    // A row that repeats a layer, or a count raised without a new row, makes the sizes differ.
    EXPECT_EQ(kkaLayerCount, seen.size());
}

TEST(kaSwitcherTest, UnknownLayerIntegersAreRefused) {
    // Codes are case-sensitive: 'NORM' is refused although 'norm' is a layer.
    for (uint32_t code : {0u, uint32_t('xxxx'), uint32_t('NORM'), uint32_t('lyr1')}) {
        EXPECT_FALSE(kaLayerForCode(code).has_value()) << code;
        EXPECT_EQ(kaLayer::kNormal, kaLayerForCodeOrNormal(code)) << code;
    }
    // Numbers and list indexes share the range 1 to 5, so 0 and 6 are the nearest values outside
    // it.
    for (int32_t n : {0, -1, 6, 100, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(kaLayerForNumber(n).has_value()) << n;
        EXPECT_FALSE(kaLayerForListIndex(n).has_value()) << n;
    }
    // Slot 0 is valid (audio), so slots need their own list, with -1 and 5 just outside.
    for (int32_t slot : {-1, 5, INT32_MAX}) EXPECT_FALSE(kaLayerForSlot(slot).has_value()) << slot;
}

TEST(kaSwitcherTest, EveryOutputKindRoundTripsThroughItsStoredIntegers) {
    std::set<int32_t> seen;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.actions);
        seen.insert(int32_t(c.kind));
        EXPECT_EQ(c.actions, kaOutputKindActions(c.kind));
        EXPECT_EQ(c.window, kaOutputKindWindow(c.kind));
        EXPECT_EQ(c.panel, kaOutputKindPanel(c.kind));
        EXPECT_EQ(c.output_type, kaOutputKindType(c.kind));
        EXPECT_EQ(c.kind, kaOutputKindForActions(c.actions));
        EXPECT_EQ(c.kind, kaOutputKindForWindow(c.window));
        EXPECT_EQ(c.kind, kaOutputKindForPanel(c.panel));
        EXPECT_EQ(c.kind, kaOutputKindForType(c.output_type));
    }
    EXPECT_EQ(kkaOutputKindCount, seen.size());
}

TEST(kaSwitcherTest, UnknownOutputKindIntegersAreRefused) {
    for (int32_t n : {-1, 2, 7, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(kaOutputKindForActions(n).has_value()) << n;
        EXPECT_FALSE(kaOutputKindForWindow(n).has_value()) << n;
    }
    // The valid panels are 2 and 4; 3 lies between them, so a plain range check would wrongly
    // accept it.
    for (int32_t panel : {0, 1, 3, 5}) EXPECT_FALSE(kaOutputKindForPanel(panel).has_value()) << panel;
    for (int32_t type : {0, 3, -1}) EXPECT_FALSE(kaOutputKindForType(type).has_value()) << type;
}
