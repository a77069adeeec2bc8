// The main window state's transition container and the criteria parts of media views.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kamState.h"
#include "yRecord.h"
#include "yTable.h"

namespace {
// A document table with one state record. As above, the table must come first, since state is
// initialised by inserting into it.
struct Doc {
    yTable table{"document", 0};
    int32_t state = int32_t(table.InsertRecord(new yRecord()));

    long children(int32_t id) {
        yAutoCriticalRead lock(&table.Lock());
        yRecord* r = table.GetRecord(id);
        // -1 tells a missing record from one that has no children.
        return r ? long(r->ChildCount()) : -1;
    }
    // Three buttons; a negative selection leaves 'sele' out.
    void buttons(kamState t, std::vector<int> selections) {
        // The lock covers the whole build, because r is used until the last button is added.
        yAutoCriticalWrite lock(&table.Lock());
        yRecord* r = table.GetRecord(t.RecordID());
        for (int sele : selections) {
            auto* b = new yRecord();
            if (sele >= 0) b->SetInt32('sele', sele);
            // Two items per button make 0 and 1 the only valid selections. Each item has a number
            // and a child, so a copy can be checked for the right item and for its depth.
            for (int i = 0; i < 2; ++i) {
                auto* item = new yRecord();
                item->SetInt32('item', i);
                item->AddChild(new yRecord());
                b->AddChild(item);
            }
            r->AddChild(b);
        }
    }
};
}  // namespace

TEST(kamStateTest, TransitionsRecordIsMadeOnce) {
    Doc d;
    // Another child of the state comes first; the container is found among the children.
    {
        yAutoCriticalWrite lock(&d.table.Lock());
        auto* layer = new yRecord();
        // The 'cont' tag tells the containers apart, so this child must not be taken for the
        // transitions one although it comes first.
        layer->Set4CCCC('cont', 'layr');
        d.table.GetRecord(d.state)->AddChild(layer);
    }
    const kamState first = kamState::TransitionsRecord(&d.table, d.state);
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_EQ(&d.table, first.Table());
    // The member form must lead to the container that the static form made, not add a second one.
    const kamState again = kamState(&d.table, d.state).TransitionsRecord();
    EXPECT_EQ(first.RecordID(), again.RecordID());
    EXPECT_EQ(2, d.children(d.state)) << "added once, after the layer container";
    {
        yAutoCriticalRead lock(&d.table.Lock());
        EXPECT_EQ(uint32_t('tran'), d.table.GetRecord(first.RecordID())->As4CCCC('cont', 0));
    }
    // Without a table, or with an id that has no record, the result is an empty kamState and no
    // container is made.
    EXPECT_TRUE(kamState::TransitionsRecord(nullptr, d.state).IsEmpty());
    EXPECT_TRUE(kamState::TransitionsRecord(&d.table, 0).IsEmpty());
    EXPECT_TRUE(kamState::TransitionsRecord(&d.table, 987654).IsEmpty()) << "no state record";
}

TEST(kamStateTest, CopySelectedTransitionTable) {
    Doc d;
    const kamState t = kamState::TransitionsRecord(&d.table, d.state);
    // Button 0 selects its second item, button 1 has no selection, and button 2 selects index 2 of
    // two items, one past the end.
    d.buttons(t, {1, -1, 2});
    struct Case {
        const char* what;
        kamState pair;
        long button;
        long expect;
        // Looked at only where the copy is expected to succeed.
        int32_t item;
    } cases[] = {
        {"button 0 selects item 1", t, 0, 0, 1},
        {"no 'sele'", t, 1, -1, 0},
        {"'sele' past the items", t, 2, -1, 0},
        {"no button 3", t, 3, -1, 0},
        {"negative button", t, -1, -1, 0},
        {"empty pair", kamState(), 0, -1, 0},
    };
    for (const Case& c : cases) {
        yRecord out;
        // The marker shows that a refused copy leaves the caller's record untouched.
        out.SetInt32('keep', 9);
        EXPECT_EQ(c.expect, kamState::CopySelectedTransition(c.pair, c.button, out)) << c.what;
        if (c.expect == 0) {
            EXPECT_EQ(c.item, out.AsInt32('item', -1)) << c.what;
            EXPECT_EQ(1u, out.ChildCount()) << c.what << ": with children";
            EXPECT_NE(0, out.RecordID()) << c.what << ": with ids";
        } else {
            EXPECT_EQ(9, out.AsInt32('keep', 0)) << c.what << ": out left";
        }
    }
}

TEST(kamStateTest, CriteriaPartsAreReplaced) {
    yRecord criteria;
    criteria.SetCString('curr', "text");
    yRecord popup;
    popup.SetCString('name', "media");
    popup.AddChild(new yRecord());
    yRecord base;
    base.SetInt32('medt', 9);
    // The second round must replace the parts of the first; if they were added again there would
    // be four children.
    for (int round = 0; round < 2; ++round) {
        SetCriteriaPopupData(criteria, popup);
        SetCriteriaBase(criteria, base);
    }
    ASSERT_EQ(2u, criteria.ChildCount()) << "one part of each";
    const yRecord* p = criteria.Child(0);
    // The popup record becomes the tagged part itself, with its own fields and child directly on
    // it.
    EXPECT_EQ(uint32_t('pdat'), p->As4CCCC('cont', 0));
    EXPECT_STREQ("media", p->AsCString('name', ""));
    EXPECT_EQ(1u, p->ChildCount());
    const yRecord* b = criteria.Child(1);
    EXPECT_EQ(uint32_t('base'), b->As4CCCC('cont', 0));
    // The base is nested one level deeper: the tag sits on a wrapper and the record is its only
    // child, so the base gets no 'cont' of its own.
    ASSERT_EQ(1u, b->ChildCount());
    EXPECT_EQ(9, b->Child(0)->AsInt32('medt', 0));
    EXPECT_FALSE(b->Child(0)->ExistsID('cont'));
    // Replacing the parts leaves the criteria's own fields alone.
    EXPECT_STREQ("text", criteria.AsCString('curr', ""));
}

TEST(kamStateTest, TransitionsRecordFromManyThreads) {
    // Window threads ask for the container at once: exactly one is made.
    for (int round = 0; round < 20; ++round) {
        Doc d;
        std::vector<std::thread> threads;
        // The vector has its full size before any thread starts, so each thread writes its own
        // element and nothing is reallocated. The index is captured by value because the loop
        // variable moves on.
        std::vector<int32_t> ids(4, 0);
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { ids[size_t(i)] = kamState::TransitionsRecord(&d.table, d.state).RecordID(); });
        // The ids may be read only after the joins, which order the threads' writes before the
        // checks.
        for (auto& t : threads) t.join();
        // No other container is added here, so a single child means that the look-up and the
        // adding happened as one step; otherwise two threads could both find nothing and both add.
        EXPECT_EQ(1, d.children(d.state));
        for (int32_t id : ids) EXPECT_EQ(ids[0], id);
    }
}
