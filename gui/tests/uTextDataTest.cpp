/*
 * Tests a text model that keeps objects, each with an id, an offset and a value, sorted by offset
 * while characters are inserted and removed around them. Changes also push entries on an undo
 * stack, and undo and redo play these back up to a mark, for one model or, through a yUndoMaster,
 * for several. Selection changes take another path: they are posted to observers and arrive when
 * the handler is pumped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "observer_probe.h"
#include "uTextData.h"
#include "uTextTestModel.h"
#include "yObserver.h"
#include "yRecord.h"

namespace {

using Objects = std::vector<TextObjectTuple>;

TEST(uTextDataTest, AddedObjectsKeepOffsetOrderAndGoBeforeEqualOffsets)
{
    TestTextData data;
    // Id 0 is replaced by a fresh one, 1000. Object 3 arrives after object 1 with the same offset
    // 5 and lands in front of it.
    AddObjects(data, {{1, 5, 10}, {2, 3, 20}, {3, 5, 30}, {0, 9, 40}});
    EXPECT_EQ((Objects{{2, 3, 20}, {3, 5, 30}, {1, 5, 10}, {1000, 9, 40}}), ObjectsOf(data));
    EXPECT_EQ(-1, data.AddObject(nullptr));

    uTextObject o;
    // Of the two objects at 5 the first in order is returned, so 3 and not 1. The offset has to
    // match exactly: 4 lies between two objects and finds neither.
    ASSERT_EQ(0, data.FindByOffset(5, o));
    EXPECT_EQ(3, o.id);
    EXPECT_EQ(-1, data.FindByOffset(4, o));
    EXPECT_EQ(-1, data.GetByIndex(4, o));
    EXPECT_EQ(-1, data.GetByIndex(-1, o));
    ASSERT_EQ(0, data.FindByID(1000, o));
    EXPECT_EQ(9u, o.offset);
    EXPECT_EQ(40, o.value);
    EXPECT_EQ(-1, data.FindByID(77, o));

    uTextObject fresh;
    EXPECT_EQ(-1, fresh.id);
    EXPECT_EQ(0xFFFFFFFFu, fresh.offset);
    EXPECT_EQ(-1, fresh.value);
}

TEST(uTextDataTest, FindByOffsetRangeIsInclusiveAndAppendsTheObjectsThemselves)
{
    TestTextData data;
    AddObjects(data, {{1, 2, 0}, {2, 4, 0}, {3, 6, 0}, {4, 8, 0}});
    yList<uTextObject*> found;
    // Both ends count: the objects at 4 and 6 are found, those at 2 and 8 are not. The pointers
    // still belong to data, so the test deletes none of them.
    EXPECT_EQ(0, data.FindByOffsetRange(4, 6, found));
    ASSERT_EQ(2, found.Count());
    EXPECT_EQ(2, found.Index(0)->id);
    EXPECT_EQ(3, found.Index(1)->id);
    found.Index(0)->value = 99;  // not a copy
    uTextObject o;
    data.FindByID(2, o);
    EXPECT_EQ(99, o.value);

    EXPECT_EQ(0, data.FindByOffsetRange(8, 100, found));  // appended after the first two
    EXPECT_EQ(3, found.Count());
    yList<uTextObject*> none;
    // A range that holds no object gives -1 and leaves the list as it was.
    EXPECT_EQ(-1, data.FindByOffsetRange(9, 20, none));
    EXPECT_EQ(-1, data.FindByOffsetRange(5, 5, none));
    EXPECT_TRUE(none.IsEmpty());
}

// Two objects with one id: the second used to keep it, so FindByID and RmObjectByID only ever
// reached the first.
TEST(uTextDataTest, DuplicateIdGetsFreshIdSoEveryObjectIsReachable)
{
    TestTextData data;
    AddObjects(data, {{7, 1, 100}, {7, 2, 200}});
    EXPECT_EQ((std::vector<long>{7}), data.duplicates_seen);
    EXPECT_EQ((Objects{{7, 1, 100}, {1000, 2, 200}}), ObjectsOf(data));
    uTextObject* out = nullptr;
    // The out pointer hands the object to the caller, who has to delete it; with nullptr, as
    // below, the caller receives nothing to free.
    ASSERT_EQ(0, data.RmObjectByID(1000, &out));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(200, out->value);
    delete out;
    EXPECT_EQ(0, data.RmObjectByID(7, nullptr));
    EXPECT_EQ(-1, data.RmObjectByID(7, nullptr));
    EXPECT_TRUE(ObjectsOf(data).empty());

    // handle_duplicate_id may choose the id itself; an answer that is taken as well still
    // ends with a fresh one.
    TestTextData chooser;
    chooser.duplicate_answer = 50;
    // The first object keeps 7. The second is a duplicate and takes the answer 50. The third gets
    // the same answer, but 50 is in use by then, so it ends with 1000. All three share offset 0,
    // so the newest stands first.
    AddObjects(chooser, {{7, 0, 0}, {7, 0, 1}, {7, 0, 2}});
    EXPECT_EQ((Objects{{1000, 0, 2}, {50, 0, 1}, {7, 0, 0}}), ObjectsOf(chooser));
}

// Describes one call of AddChars or RmChars on a model filled with before; removed lists, in
// offset order, the objects the call has to hand back.
struct CharsCase {
    const char* name;
    Objects before;
    bool add;  // AddChars, else RmChars
    unsigned long offset;
    long count;
    long result;
    Objects after;
    Objects removed;
};

TEST(uTextDataTest, AddAndRemoveCharactersMoveAndRemoveAnchors)
{
    // Insertion moves objects at or after the offset: 5 + 3 = 8. Removal covers the offsets from
    // offset up to but not including offset + count: for 5 and 2 it takes 5 and 6, moves 9 to 7
    // and moves 7 to 5. 0xFFFFFFF0 + 0x20 does not fit in 32 bits, so that insertion is refused
    // and the object stays put.
    const CharsCase cases[] = {
        CharsCase{"InsertMovesObjectAtOffsetNotBefore", {{1, 4, 0}, {2, 5, 0}}, true, 5, 3, 0,
                  {{1, 4, 0}, {2, 8, 0}}, {}},
        CharsCase{"InsertAtZeroMovesAll", {{1, 0, 0}, {2, 5, 0}}, true, 0, 2, 0, {{1, 2, 0}, {2, 7, 0}}, {}},
        CharsCase{"InsertNegativeCountRefused", {{1, 5, 0}}, true, 0, -1, -1, {{1, 5, 0}}, {}},
        CharsCase{"InsertPastThirtyTwoBitsRefused", {{1, 0xFFFFFFF0ul, 0}}, true, 0, 0x20, -1,
                  {{1, 0xFFFFFFF0ul, 0}}, {}},
        CharsCase{"RemoveTakesObjectsInRangeAndMovesLaterOnes", {{1, 4, 0}, {2, 5, 1}, {3, 6, 2}, {4, 9, 3}},
                  false, 5, 2, 0, {{1, 4, 0}, {4, 7, 3}}, {{2, 5, 1}, {3, 6, 2}}},
        CharsCase{"RemoveKeepsObjectAtRangeEnd", {{1, 7, 0}}, false, 5, 2, 0, {{1, 5, 0}}, {}},
        CharsCase{"RemoveZeroCharactersKeepsEverything", {{1, 9, 0}}, false, 0, 0, 0, {{1, 9, 0}}, {}},
        CharsCase{"RemoveBeyondEverythingTakesTheRest", {{1, 1, 0}, {2, 3, 0}}, false, 2, 0x7FFFFFFFFFFFl, 0,
                  {{1, 1, 0}}, {{2, 3, 0}}},
        CharsCase{"RemoveNegativeCountRefused", {{1, 5, 0}}, false, 5, -2, -1, {{1, 5, 0}}, {}},
    };
    for (const CharsCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTextData data;
        AddObjects(data, c.before);
        // The objects added above have left entries of their own, so only the growth from here is
        // compared. Removing two objects adds three entries, and a removal of zero characters
        // still adds one.
        const long entries = data.Undo()->UndoStack().Count();
        yList<uTextObject*> removed;
        long r = c.add ? data.AddChars(c.offset, c.count) : data.RmChars(c.offset, c.count, &removed);
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.after, ObjectsOf(data));
        Objects got;
        // The removed objects now belong to the caller; taking them off the front one by one
        // records their order and frees them.
        while (!removed.IsEmpty()) {
            uTextObject* o = removed.RemoveFirst();
            got.emplace_back(o->id, o->offset, o->value);
            delete o;
        }
        EXPECT_EQ(c.removed, got);
        // A refusal records nothing; a change records its removals and then the characters' entry.
        EXPECT_EQ(entries + (r == -1 ? 0 : 1 + (long)c.removed.size()), data.Undo()->UndoStack().Count());
    }
}

TEST(uTextDataTest, UndoAfterRmCharsRestoresRoomIdsAndValuesAndRedoRemovesThemAgain)
{
    TestTextData data;
    // Object 12 is added after 11 at the same offset and so stands before it; undo has to bring
    // back this order as well.
    AddObjects(data, {{10, 4, 100}, {11, 5, 110}, {12, 5, 111}, {13, 6, 120}, {14, 9, 130}});
    const Objects before = ObjectsOf(data);
    // Drops the entries left by AddObjects; with them the stack could not be empty after the
    // single undo below.
    data.Undo()->MakeUndoEmpty();
    data.Undo()->Mark(1);
    // Takes 11, 12 and 13 from offsets 5 and 6 and moves 14 from 9 to 7. That makes four entries,
    // which the mark joins into one step.
    ASSERT_EQ(0, data.RmChars(5, 2, nullptr));
    const Objects after = {{10, 4, 100}, {14, 7, 130}};
    ASSERT_EQ(after, ObjectsOf(data));

    data.UndoToMark(1, true);
    EXPECT_EQ(before, ObjectsOf(data));  // same ids, values, offsets and order
    EXPECT_TRUE(data.Undo()->IsUndoEmpty(true));
    data.RedoToMark(1, true);
    EXPECT_EQ(after, ObjectsOf(data));
    EXPECT_TRUE(data.Undo()->IsRedoEmpty(true));
    data.UndoToMark(1, true);
    EXPECT_EQ(before, ObjectsOf(data));
}

TEST(uTextDataTest, UndoAndRedoStepThroughMarkedActions)
{
    TestTextData data;
    const Objects start = {{1, 2, 0}, {2, 8, 0}};
    AddObjects(data, start);
    data.Undo()->MakeUndoEmpty();

    data.Undo()->Mark(1);
    // Moves object 2 from 8 to 12. Object 3 is added afterwards at 4, so this insertion does not
    // shift it.
    data.AddChars(3, 4);
    data.AddObject(new uTextObject(3, 4, 33));
    const Objects first = {{1, 2, 0}, {3, 4, 33}, {2, 12, 0}};
    ASSERT_EQ(first, ObjectsOf(data));
    data.Undo()->Mark(1);
    data.RmObjectByID(1, nullptr);
    // Offsets 0 to 4 include object 3, which is removed, and object 2 moves from 12 to 7.
    data.RmChars(0, 5, nullptr);
    const Objects second = {{2, 7, 0}};
    ASSERT_EQ(second, ObjectsOf(data));

    data.UndoToMark(1, true);
    EXPECT_EQ(first, ObjectsOf(data));
    data.UndoToMark(1, true);
    EXPECT_EQ(start, ObjectsOf(data));
    data.RedoToMark(1, true);
    EXPECT_EQ(first, ObjectsOf(data));
    data.RedoToMark(1, true);
    EXPECT_EQ(second, ObjectsOf(data));

    // Mark 0 is one entry at a time: the last change was RmChars(0, 5).
    data.UndoToMark(0, false);
    // Only the shift from 12 to 7 is undone. The removal of object 3 has its own entry below that
    // one, so the object is still missing.
    EXPECT_EQ((Objects{{2, 12, 0}}), ObjectsOf(data));
    data.RedoToMark(0, false);
    EXPECT_EQ(second, ObjectsOf(data));

    // Undoing to an earlier mark passes over later ones.
    data.Undo()->Mark(3);
    data.AddChars(0, 1);
    data.UndoToMark(1, true);
    // Both the insertion under mark 3 and the whole second action are undone, which brings object
    // 1 back at 2 and object 3 at 4.
    EXPECT_EQ(first, ObjectsOf(data));
}

TEST(uTextDataTest, NewChangeEmptiesRedoOfTheModelAndOfItsMaster)
{
    TestTextData a, b;
    yUndoMaster master;
    master.AddHandler(&a);
    master.AddHandler(&b);
    a.SetUndoMaster(&master);
    b.SetUndoMaster(&master);

    // A mark set through the master holds for both models, so a single undo later takes back the
    // two additions together.
    master.Mark(1);
    a.AddObject(new uTextObject(1, 3, 0));
    b.AddObject(new uTextObject(2, 4, 0));
    master.Mark(1);
    // Moves a's object from 3 to 5; b has no change in this step, so its object is untouched by
    // the first undo.
    a.AddChars(0, 2);
    master.UndoToMark(1);
    EXPECT_EQ((Objects{{1, 3, 0}}), ObjectsOf(a));
    master.UndoToMark(1);
    EXPECT_TRUE(ObjectsOf(a).empty());
    EXPECT_TRUE(ObjectsOf(b).empty());
    EXPECT_FALSE(master.IsRedoEmpty(true));
    master.RedoToMark(1);
    EXPECT_EQ((Objects{{1, 3, 0}}), ObjectsOf(a));
    EXPECT_EQ((Objects{{2, 4, 0}}), ObjectsOf(b));

    // b changes: the redo entries of both models are stale now.
    b.AddChars(0, 1);
    EXPECT_TRUE(master.IsRedoEmpty(false));
    // There is nothing left to redo: a's object stays at 3, where replaying the old insertion
    // would have moved it to 5.
    master.RedoToMark(1);
    EXPECT_EQ((Objects{{1, 3, 0}}), ObjectsOf(a));

    // Without a master, a change still drops the model's own stale redo entries.
    TestTextData alone;
    alone.AddChars(0, 1);
    alone.UndoToMark(0, false);
    EXPECT_FALSE(alone.Undo()->IsRedoEmpty(false));
    alone.AddObject(new uTextObject(5, 0, 0));
    EXPECT_TRUE(alone.Undo()->IsRedoEmpty(false));
}

TEST(uTextDataTest, UndoEntriesCarryTheRecordedValues)
{
    TestTextData data;
    // The insertion moves this object from 6 to 9, and the removal of offsets 8 and 9 then takes
    // it.
    data.AddObject(new uTextObject(4, 6, 44));
    data.AddChars(2, 3);
    data.RmChars(8, 2, nullptr);
    // Top first: chr-, txt-, chr+, txt+.
    yList<yRecord*>& stack = data.Undo()->UndoStack();
    ASSERT_EQ(4, stack.Count());
    const yRecord* e = stack.Index(0);
    EXPECT_EQ((uint32_t)'chr-', e->As4CCCC('type'));
    // The characters' entry holds the offset and count as passed to RmChars. It lies above the
    // entry of the object it took, so undo makes room first and then puts the object back.
    EXPECT_EQ(8u, e->AsUInt32('UndO'));
    EXPECT_EQ(2, e->AsInt64('Und#'));
    e = stack.Index(1);
    EXPECT_EQ((uint32_t)'txt-', e->As4CCCC('type'));
    EXPECT_EQ(4, e->AsInt32('UndI'));
    // This is the offset at the moment of removal, 9, and not the 6 it was added with: undo
    // reaches this entry before it takes back the insertion.
    EXPECT_EQ(9u, e->AsUInt32('UndO'));
    EXPECT_EQ(44, e->AsInt32('UndC'));
    e = stack.Index(2);
    EXPECT_EQ((uint32_t)'chr+', e->As4CCCC('type'));
    EXPECT_EQ(2u, e->AsUInt32('UndO'));
    EXPECT_EQ(3, e->AsInt64('Und#'));
    e = stack.Index(3);
    EXPECT_EQ((uint32_t)'txt+', e->As4CCCC('type'));
    EXPECT_EQ(4, e->AsInt32('UndI'));

    // Clears the undo and redo entries along with the objects, so nothing of the old text can be
    // replayed into the empty model.
    data.MakeEmpty();
    EXPECT_TRUE(ObjectsOf(data).empty());
    EXPECT_TRUE(data.Undo()->IsUndoEmpty(false));
    EXPECT_TRUE(data.Undo()->IsRedoEmpty(false));
}

TEST(uTextDataTest, SelectionIsPostedOnceToEveryObserver)
{
    yObserverHandler handler("text selection");
    ProbeObserver first, second;
    std::vector<long> selections;
    // Both observers append to one list, which therefore shows the deliveries in total. A message
    // without 'selC' would appear as -99 and could not be confused with a selection of -1.
    auto keep = [&](uint32_t what, yRecord* message) {
        if (what == (uint32_t)'uTxD')
            selections.push_back(message->AsInt32('selC', -99));
    };
    first.on_message = keep;
    second.on_message = keep;
    handler.AddObserver(&first);
    handler.AddObserver(&second);

    TestTextData data;
    EXPECT_EQ(-1, data.SelectedObjectID());
    data.StartObserving(first.ObserverID());
    data.StartObserving(second.ObserverID());
    // A second registration of the same observer must not double its messages; the count of 1
    // below depends on that.
    data.StartObserving(first.ObserverID());
    data.SetSelectedObjectID(42);
    EXPECT_EQ(42, data.SelectedObjectID());
    // Messages wait until the handler is pumped. A result of 0 means one was handled, so the loop
    // runs until the queue is drained.
    while (handler.ObserveOneMessage() == 0) {}
    EXPECT_EQ(1u, first.Count());
    EXPECT_EQ(1u, second.Count());

    data.StopObserving(first.ObserverID());
    data.SetSelectedObjectID(-1);
    while (handler.ObserveOneMessage() == 0) {}
    EXPECT_EQ(1u, first.Count());
    EXPECT_EQ(2u, second.Count());
    // 42 reached both observers, while -1 reached only the second, since the first had stopped
    // observing.
    EXPECT_EQ((std::vector<long>{42, 42, -1}), selections);

    // The observers are declared after handler and so are destroyed before it; they have to be
    // taken out while they still exist.
    handler.RemoveObserver(first.ObserverID());
    handler.RemoveObserver(second.ObserverID());
}

}  // namespace
