/*
 * Exercises records that form trees: typed variables, child links, copies, searches, sorting, undo
 * entries, observer messages and the bound on depth. Many tests use free records; those about
 * tables hang records under a root entered into a fake store, which logs what enters and leaves
 * and keeps undo entries and copies of messages. The fixture enters the root before each test and
 * takes it out afterwards, so the root has id 100 and records added under it get ids from 101 on.
 * The last test replays pseudo-random changes against a plain list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "yRecord.h"
#include "yStringID.h"

namespace {

// A table stand-in: indexes records by id, keeps undo entries and delivered messages.
class FakeStore : public yRecordStore {
public:
    yTable* Table() override { return nullptr; }
    // Shows up again as 'tbid' in the messages that records of this store send.
    int32_t StoreID() const override { return 77; }
    bool IsUndoAble() const override { return undoable; }
    void PushUndo(yRecord* entry) override { undo.emplace_back(entry); }
    bool HasObservers(int32_t record_id, uint32_t variable_id) override {
        return observe_all || observed.count({record_id, variable_id});
    }
    // Tests look at messages after the call has returned, so a deep copy, children and id
    // included, is kept.
    void DeliverMessage(const yRecord& message) override {
        auto copy = std::make_unique<yRecord>();
        copy->Copy(message, true, true);
        delivered.push_back(std::move(copy));
    }
    yRecord* FindRecord(int32_t id) override {
        auto i = index.find(id);
        return i == index.end() ? nullptr : i->second;
    }
    // A record that brings an id keeps it; one with id 0 takes next_id. The first record becomes
    // 100 and moves the counter to 101, while one arriving with id 103 leaves the counter alone. A
    // taken id gives -1 before anything has changed.
    long IndexRecord(yRecord& r) override {
        int32_t id = r.RecordID() ? r.RecordID() : next_id;
        if (index.count(id))
            return -1;
        if (!r.RecordID())
            ++next_id;
        SetRecordID(r, id);
        index[id] = &r;
        events.push_back("+" + std::to_string(id));
        return 0;
    }
    void UnindexRecord(yRecord& r) override {
        index.erase(r.RecordID());
        events.push_back("-" + std::to_string(r.RecordID()));
    }
    // The record already carries its new id here, and old_id names the entry to drop. Erasing
    // before inserting keeps the record indexed even if both ids are equal.
    long ReindexRecord(yRecord& r, int32_t old_id) override {
        yRecord* there = FindRecord(r.RecordID());
        if (there && there != &r)
            return -1;
        index.erase(old_id);
        index[r.RecordID()] = &r;
        return 0;
    }
    long Enter(yRecord& root) { return EnterSubtree(root); }
    void Forget(yRecord& root) { ForgetSubtree(root); }
    static void Restore(yRecord& r, uint32_t id, unsigned long index) { RestoreVariablePosition(r, id, index); }

    bool undoable = true;
    bool observe_all = false;
    std::set<std::pair<int32_t, uint32_t>> observed;
    std::vector<std::unique_ptr<yRecord>> undo;
    std::vector<std::unique_ptr<yRecord>> delivered;
    // Holds plain pointers and owns nothing; the records belong to their trees, unlike the undo
    // entries and messages above.
    std::map<int32_t, yRecord*> index;
    std::vector<std::string> events;
    int32_t next_id = 100;
};

// A root record living in a fake table (tests of free records leave it alone).
class yRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store.Enter(root), 0); }
    // The root is a member, so it must leave the store before its destructor runs: deleting a
    // record that is still in a table is an error.
    void TearDown() override { store.Forget(root); }

    yRecord* add(yRecord* parent, int32_t value) {
        yRecord* r = new yRecord;
        // Set while the record is still free, so preparing a test sends no message about 'valu'.
        r->SetInt32('valu', value);
        // In a table AddChild returns the new record's id, which is positive. Under a free parent
        // it can return 0, and a refusal gives -1.
        EXPECT_GT(parent->AddChild(r), 0);
        return r;
    }

    // Declared before root and therefore destroyed after it, so the store outlives the record that
    // points to it.
    FakeStore store;
    yRecord root{"root"};
};

// A child without 'valu' shows as -1, and each entry ends in a space, which is why the expected
// strings do too.
std::string order_of(const yRecord& r) {
    std::string s;
    for (unsigned long i = 0; i < r.ChildCount(); ++i)
        s += std::to_string(r.Child(i)->AsInt32('valu', -1)) + " ";
    return s;
}

}  // namespace

TEST_F(yRecordTest, VariablesKeepInsertionOrderAndRemovalMovesTheLast) {
    yRecord r;
    r.SetInt32('aaaa', 1);
    r.SetCString('bbbb', "two");
    r.SetDouble('cccc', 3.5);
    r.SetBool('dddd', true);
    ASSERT_EQ(r.VariableCount(), 4u);
    EXPECT_EQ(r.VariableID(2), uint32_t('cccc'));
    EXPECT_EQ(r.VariableType(1), yVarText);
    // The last variable fills the gap: aaaa bbbb cccc dddd becomes dddd bbbb cccc. An index kept
    // across a removal may therefore name another variable.
    r.RemoveID('aaaa');
    EXPECT_EQ(r.VariableID(0), uint32_t('dddd'));
    EXPECT_EQ(r.VariableID(1), uint32_t('bbbb'));
    EXPECT_EQ(r.VariableID(9), 0u);
    EXPECT_EQ(r.VariableType(9), yVarNone);
    EXPECT_EQ(r.VariableTypeByID('cccc'), yVarDouble);
    EXPECT_EQ(r.AsInt32('aaaa', -4), -4);
    EXPECT_STREQ(r.AsCString('bbbb'), "two");
    EXPECT_EQ(r.AsInt32('cccc'), 3);  // converted
    // The stored 3.5 reads as 3, yet storing an integer 3 still counts as a change because the
    // type differs. The repeated call finds type and value equal and returns false.
    EXPECT_TRUE(r.SetInt32('cccc', 3));  // the type changes
    EXPECT_FALSE(r.SetInt32('cccc', 3));
}

TEST_F(yRecordTest, NamesAreRegisteredWhenUsed) {
    yRecord r;
    EXPECT_FALSE(r.ExistsName("yRecordTest_fresh_name"));
    EXPECT_NE(yStringID::Default()->IDForString("yRecordTest_fresh_name", true), 0);
    r.SetInt32("yRecordTest_width", 640);
    EXPECT_EQ(r.AsInt32(uint32_t(yStringID::ID("yRecordTest_width"))), 640);
    EXPECT_STREQ(r.VariableName(0), "yRecordTest_width");
    r.SetInt32('xyzw', 1);
    r.SetXMLTag("shot");
    EXPECT_STREQ(r.XMLTag(), "shot");
    // The tag is kept as an ordinary variable, here at index 2 after the width and 'xyzw'.
    EXPECT_STREQ(r.VariableName(2), "_xml_tag");
    r.RemoveXMLTag();
    EXPECT_STREQ(r.XMLTag("none"), "none");
    r.MoveVariable("yRecordTest_width", "yRecordTest_height");
    EXPECT_EQ(r.AsInt32("yRecordTest_height"), 640);
    EXPECT_FALSE(r.ExistsName("yRecordTest_width"));
}

TEST_F(yRecordTest, VariableCopiesAndLists) {
    yRecord a, b;
    a.SetInt32('aaaa', 1);
    a.SetCString('bbbb', "a long text here");
    yVariable out;
    EXPECT_EQ(a.VariableGet(out, 'bbbb'), 0);
    EXPECT_STREQ(out.AsCString(), "a long text here");
    EXPECT_EQ(a.VariableGet(out, 'zzzz'), -1);

    const uint32_t ids[] = {'bbbb', 'zzzz', 'aaaa'};
    const yVariable* got[3];
    yVariable missing;
    // A missing id does not fail the call; its slot gets the fallback pointer, and the results
    // stay in the order asked for.
    EXPECT_EQ(a.VariableGetList(ids, got, 3, &missing), 0);
    EXPECT_EQ(got[0]->Type(), yVarText);
    EXPECT_EQ(got[1], &missing);
    EXPECT_EQ(got[2]->AsInt32(), 1);

    b.SetDouble('aaaa', 2.5);
    // Takes over type as well as value: the double 2.5 in b becomes the integer 1.
    EXPECT_EQ(b.VariablePutOne(a, 'aaaa'), 0);
    EXPECT_EQ(b.VariableTypeByID('aaaa'), yVarInt32);
    EXPECT_EQ(b.VariablePutOne(a, 'zzzz'), -1);
    EXPECT_EQ(b.VariablePut(a), 0);
    EXPECT_STREQ(b.AsCString('bbbb'), "a long text here");

    b.VariableConvert('aaaa', yVarText);
    EXPECT_EQ(b.VariableTypeByID('aaaa'), yVarText);
    b.MoveVariable('aaaa', 'newi');
    EXPECT_STREQ(b.AsCString('newi'), "1");

    // Gives 0 when neither record has the variable; with one side lacking it, the sign tells which
    // side holds it.
    EXPECT_EQ(a.VariableCompare(b, 'zzzz'), 0);
    EXPECT_EQ(a.VariableCompare(b, 'aaaa'), -1);  // only a has it
    EXPECT_EQ(b.VariableCompare(a, 'aaaa'), 1);
}

TEST_F(yRecordTest, CopyReusesVariablesAndTakesChildrenWithIds) {
    yRecord source("src");
    source.SetInt32('aaaa', 1);
    source.SetCString('bbbb', "text");
    yRecord* child = new yRecord;
    child->SetInt32('valu', 9);
    source.AddChild(child);

    yRecord target;
    target.SetDouble('zzzz', 1);
    target.SetDouble('yyyy', 1);
    target.SetDouble('xxxx', 1);
    target.SetDouble('wwww', 1);
    target.AddChild(new yRecord);
    EXPECT_EQ(target.Copy(source, false, false), 0);
    // The text given to the constructor takes a variable of its own, so the source holds three and
    // 'aaaa' is at index 1. The target's four are cut to three, and its old child goes although no
    // children were asked for.
    EXPECT_EQ(target.VariableCount(), 3u);
    EXPECT_EQ(target.VariableID(1), uint32_t('aaaa'));
    EXPECT_EQ(target.ChildCount(), 0u);

    yRecord deep(source);
    EXPECT_EQ(deep.ChildCount(), 1u);
    EXPECT_EQ(deep.Child(0)->AsInt32('valu'), 9);
    EXPECT_NE(deep.Child(0), child);
    EXPECT_EQ(deep.Child(0)->Parent(), &deep);
    EXPECT_EQ(target.Copy(target, true, true), 0);
}

TEST_F(yRecordTest, ChildrenLinkAtIndexAndUnlink) {
    yRecord r;
    yRecord* c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = new yRecord;
        c[i]->SetInt32('valu', i);
    }
    r.AddChild(c[0]);
    r.AddChild(c[1]);
    r.AddChild(c[2], 0);
    r.AddChild(c[3], 1);
    // Inserting moves later children up: 0 1, then 2 at index 0 gives 2 0 1, then 3 at index 1
    // gives 2 3 0 1.
    EXPECT_EQ(order_of(r), "2 3 0 1 ");
    EXPECT_EQ(r.FindIndexOfChild(c[0]), 2);
    EXPECT_EQ(r.Child(9), nullptr);
    EXPECT_EQ(r.AddChild(nullptr), 0);

    yRecord other;
    EXPECT_EQ(r.FindIndexOfChild(&other), -1);
    EXPECT_EQ(r.RemoveChildPtr(&other), nullptr);
    // The removed child belongs to the caller, who deletes it below; those still linked are
    // deleted by MakeEmpty.
    yRecord* removed = r.RemoveChild(0);
    EXPECT_EQ(removed, c[2]);
    EXPECT_EQ(removed->Parent(), nullptr);
    EXPECT_EQ(order_of(r), "3 0 1 ");
    delete removed;
    r.MakeEmpty();
    EXPECT_TRUE(r.IsEmpty());
}

TEST_F(yRecordTest, IteratorRemovesAndContinues) {
    yRecord r;
    for (int i = 0; i < 4; ++i) {
        yRecord* c = new yRecord;
        c->SetInt32('valu', i);
        r.AddChild(c);
    }
    yRecordIterator it(r);
    it.Next();  // a fresh iterator goes to the first child
    ASSERT_EQ(it()->AsInt32('valu'), 0);
    // After a removal the iterator stands between the neighbours: Next goes to 1 without skipping
    // it, and after 2 is removed Previous goes back to 1.
    delete it.RmCurrent();
    it.Next();
    EXPECT_EQ(it()->AsInt32('valu'), 1);
    it.Next();
    delete it.RmCurrent();  // removes 2
    it.Previous();
    EXPECT_EQ(it()->AsInt32('valu'), 1);
    EXPECT_EQ(order_of(r), "1 3 ");

    // Made from a const record, so RmCurrent refuses with a null pointer and the record keeps both
    // children.
    yRecordIterator back(static_cast<const yRecord&>(r));
    back.Previous();
    EXPECT_EQ(back()->AsInt32('valu'), 3);
    EXPECT_EQ(back.RmCurrent(), nullptr);  // read-only
    // This puts the iterator on the last child, 3, so the first step back reaches 1 and the second
    // runs off the front.
    back.InitAtEnd();
    back.Previous();
    back.Previous();
    EXPECT_EQ(back(), nullptr);
}

TEST_F(yRecordTest, SearchesWalkDepthFirst) {
    yRecord r;
    r.SetCString('name', "root");
    yRecord* a = new yRecord;
    a->SetCString('name', "alpha");
    yRecord* a1 = new yRecord;
    a1->SetCString('name', "beta one");
    a->AddChild(a1);
    yRecord* b = new yRecord;
    b->SetCString('name', "beta");
    b->SetInt32('valu', 5);
    r.AddChild(a);
    r.AddChild(b);

    // The third argument says whether the start record itself may match, the fourth limits the
    // depth, and 0 allows no level below the start. The last one picks the comparison: 1 wants
    // equal text, 2 accepts text that contains the pattern.
    EXPECT_EQ(r.FindChildByStrVariable('name', "root", true, 0, 1), &r);
    EXPECT_EQ(r.FindChildByStrVariable('name', "root", false, ~0UL, 1), nullptr);
    EXPECT_EQ(r.FindChildByStrVariable('name', "beta", false, ~0UL, 1), b);
    EXPECT_EQ(r.FindChildByStrVariable('name', "beta", false, ~0UL, 2), a1);  // pre-order: a's subtree first
    EXPECT_EQ(r.FindChildByStrVariable('name', "beta one", false, 1, 3), nullptr);  // too deep
    EXPECT_EQ(r.FindChildByStrVariable('name', "beta", false, ~0UL, 7), nullptr);

    yList<yRecord*> found(nullptr);
    // Collects the matches in walk order and returns their number; "et" sits inside both "beta
    // one" and "beta".
    EXPECT_EQ(r.FindChildByStrVariable(found, 'name', "et", true, ~0UL, 2), 2);
    EXPECT_EQ(found.First(), a1);
    EXPECT_EQ(found.Last(), b);

    // A record without the variable counts as holding 0.
    EXPECT_EQ(r.FindChildByInt32Variable('valu', 0, false, 1), a);
    EXPECT_EQ(r.FindChildByInt32Variable('valu', 5, false, 1), b);
    // With the start record included, the root comes first and matches, as it has no 'valu'
    // either.
    EXPECT_EQ(r.FindChildByInt32Variable('valu', 0, true, 1), &r);

    std::string pre, post;
    // Returning true keeps the walk going.
    auto visit = [](yRecord& x, void* out) {
        *static_cast<std::string*>(out) += std::string(x.AsCString('name')) + ";";
        return true;
    };
    // The last argument sets the order: 'vvvv' visits a record before its children, 0 after them.
    EXPECT_TRUE(r.DoForEach(visit, &pre, 'vvvv'));
    EXPECT_TRUE(r.DoForEach(visit, &post, 0));
    EXPECT_EQ(pre, "root;alpha;beta one;beta;");
    EXPECT_EQ(post, "beta one;alpha;beta;root;");
    int count = 0;
    // The callback answers true at count 1 and false at count 2, which stops the walk after two
    // records and makes DoForEach return false.
    EXPECT_FALSE(r.DoForEach([](yRecord&, void* n) { return ++*static_cast<int*>(n) < 2; }, &count, 'vvvv'));
    EXPECT_EQ(count, 2);
}

TEST_F(yRecordTest, SortByVariablePutsRecordsWithTheVariableFirst) {
    yRecord r;
    // Here -1 stands for a child that gets no 'valu' at all, and 'orig' remembers where each child
    // was added.
    int values[] = {5, 3, -1, 9, 3};
    for (int v : values) {
        yRecord* c = new yRecord;
        if (v >= 0)
            c->SetInt32('valu', v);
        c->SetInt32('orig', int32_t(r.ChildCount()));
        r.AddChild(c);
    }
    r.SortByVariableID('valu');
    // The children 5 3 none 9 3, with 'orig' 0 to 4, end up in the 'orig' order 1 4 0 3 2.
    EXPECT_EQ(order_of(r), "3 3 5 9 -1 ");
    EXPECT_EQ(r.Child(0)->AsInt32('orig'), 1);  // equal values keep their order
    EXPECT_EQ(r.Child(1)->AsInt32('orig'), 4);
    EXPECT_EQ(r.Child(4)->Parent(), &r);
    EXPECT_EQ(r.FindIndexOfChild(r.Child(4)), 4);
}

TEST_F(yRecordTest, SubtreesEnterChildrenFirstAndLeaveLastChildFirst) {
    yRecord* a = new yRecord;
    a->AddChild(new yRecord);
    a->AddChild(new yRecord);
    store.events.clear();
    long id = root.AddChild(a);
    // The two children take 101 and 102 before their parent takes 103, and AddChild returns the
    // parent's id.
    EXPECT_EQ(store.events, (std::vector<std::string>{"+101", "+102", "+103"}));
    EXPECT_EQ(id, 103);
    EXPECT_EQ(a->Store(), &store);
    EXPECT_EQ(a->Child(1)->Store(), &store);
    store.events.clear();
    yRecord* out = root.RemoveChildPtr(a);
    // Among siblings the last leaves first, and the parent goes after its children, as it did on
    // entry.
    EXPECT_EQ(store.events, (std::vector<std::string>{"-102", "-101", "-103"}));
    EXPECT_EQ(out->Store(), nullptr);
    EXPECT_EQ(out->Child(0)->Store(), nullptr);
    EXPECT_EQ(out->RecordID(), 103);  // keeps its id
    delete out;
    EXPECT_TRUE(store.index.size() == 1);
}

TEST_F(yRecordTest, SettersTellObserversAsNotifyAsks) {
    yRecord* r = add(&root, 1);
    store.observe_all = true;
    // The return value says whether anything changed; the last argument decides who hears of it.
    // An equal value is reported only with 1, and 2 keeps even a real change silent.
    EXPECT_FALSE(r->SetInt32('valu', 1, 0));
    EXPECT_TRUE(store.delivered.empty());
    EXPECT_FALSE(r->SetInt32('valu', 1, 2));
    EXPECT_TRUE(store.delivered.empty());
    EXPECT_FALSE(r->SetInt32('valu', 1, 1));
    ASSERT_EQ(store.delivered.size(), 1u);
    const yRecord& m = *store.delivered[0];
    EXPECT_EQ(m.AsInt32('what'), int32_t('Rmod'));
    EXPECT_EQ(m.AsInt32('tbid'), 77);
    EXPECT_EQ(m.RecordID(), r->RecordID());
    // Child 0 holds the new value and child 1 the old one; nothing changed, so both carry 1.
    EXPECT_EQ(m.Child(0)->AsInt32('valu'), 1);
    EXPECT_EQ(m.Child(1)->AsInt32('valu'), 1);

    EXPECT_TRUE(r->SetInt32('valu', 2, 2));  // changed, but nobody is told
    EXPECT_EQ(store.delivered.size(), 1u);
    EXPECT_TRUE(r->SetCString('newv', "x"));
    ASSERT_EQ(store.delivered.size(), 2u);
    EXPECT_STREQ(store.delivered[1]->Child(0)->AsCString('newv'), "x");
    EXPECT_FALSE(store.delivered[1]->Child(1)->ExistsID('newv'));  // did not exist before
}

TEST_F(yRecordTest, OneMessagePerSuspensionWithFirstOldAndLastNew) {
    yRecord* r = add(&root, 1);
    // Only this pair of record and variable is observed, so the change to 'othr' must leave no
    // trace in the message.
    store.observed.insert({r->RecordID(), 'valu'});
    r->SuspendNotifications();
    r->SetInt32('valu', 2);
    r->SetInt32('valu', 3);
    r->SetInt32('othr', 3);  // not observed
    EXPECT_TRUE(store.delivered.empty());
    r->ResumeNotifications();
    ASSERT_EQ(store.delivered.size(), 1u);
    // The value went 1, 2, 3; the single message tells of 3 as new and 1 as old, and the 2 in
    // between is lost.
    EXPECT_EQ(store.delivered[0]->Child(0)->AsInt32('valu'), 3);
    EXPECT_EQ(store.delivered[0]->Child(1)->AsInt32('valu'), 1);
    EXPECT_FALSE(store.delivered[0]->Child(0)->ExistsID('othr'));
    r->ResumeNotifications();  // unbalanced: ignored

    // Removing an observed variable tells nobody; touching it does.
    r->RemoveID('valu');
    EXPECT_EQ(store.delivered.size(), 1u);
    // With false a missing variable is left missing and nobody is told. With true it is created
    // holding 0 and reported, after which false reports it too, since it now exists.
    r->TouchVariable('valu', false);
    EXPECT_EQ(store.delivered.size(), 1u);
    r->TouchVariable('valu', true);
    ASSERT_EQ(store.delivered.size(), 2u);
    r->TouchVariable('valu', false);
    ASSERT_EQ(store.delivered.size(), 3u);
    EXPECT_EQ(store.delivered[2]->Child(0)->AsInt32('valu', -1), 0);
}

TEST_F(yRecordTest, SendNotificationCarriesTheAttachment) {
    yRecord* r = add(&root, 1);
    yRecord attachment("extra");
    attachment.SetInt32('aaaa', 4);
    // No observer is set up in this store, yet the message is delivered: it goes out without the
    // check that setters make.
    r->SendNotification('ping', attachment);
    ASSERT_EQ(store.delivered.size(), 1u);
    const yRecord& m = *store.delivered[0];
    EXPECT_EQ(m.ChildCount(), 3u);
    // The kind of the message becomes a variable holding 0 among the new values, the old values
    // stay empty, and the attachment follows as a third child.
    EXPECT_EQ(m.Child(0)->AsInt32('ping', -1), 0);
    EXPECT_TRUE(m.Child(1)->IsEmpty());
    EXPECT_EQ(m.Child(2)->AsInt32('aaaa'), 4);
    yRecord free_record;
    free_record.SendNotification('ping', attachment);  // outside a table: nothing
    EXPECT_EQ(store.delivered.size(), 1u);
}

TEST_F(yRecordTest, UndoEntriesHoldTheOldVariableThenTheKind) {
    yRecord* r = add(&root, 1);
    // Drops whatever adding the record has pushed, so the counts below start at zero.
    store.undo.clear();
    // The 2 silences observers only; the undo entry is still made.
    r->SetInt32('valu', 2, 2);
    r->SetCString('text', "new");
    r->RemoveID('text');
    ASSERT_EQ(store.undo.size(), 3u);
    struct Want { uint32_t kind; uint32_t saved; } want[] = {{'~var', 'valu'}, {'+var', 'text'}, {'-var', 'text'}};
    for (size_t i = 0; i < 3; ++i) {
        const yRecord& e = *store.undo[i];
        EXPECT_EQ(e.RecordID(), r->RecordID());
        // A removal also keeps the variable's index, after the kind.
        EXPECT_EQ(e.VariableCount(), want[i].kind == '-var' ? 3u : 2u);
        EXPECT_EQ(e.VariableID(0), want[i].saved);
        EXPECT_EQ(e.AsInt32('%tid'), int32_t(want[i].kind));
    }
    // 'text' was added after 'valu', so it sat at index 1; without this number an undo could not
    // put it back in its place.
    EXPECT_EQ(store.undo[2]->AsInt32('%t[]', -1), 1);
    EXPECT_EQ(store.undo[0]->AsInt32('valu'), 1);
    // There was no old value, so the entry names the added variable with something that reads as
    // 0.
    EXPECT_EQ(store.undo[1]->AsInt32('text', -1), 0);
    EXPECT_STREQ(store.undo[2]->AsCString('text'), "new");
    store.undoable = false;
    r->SetInt32('valu', 5);
    EXPECT_EQ(store.undo.size(), 3u);
}

// A record that is already linked, or whose id the table holds, is refused loudly: -1, nothing
// changed, and the table can still find every record it indexes.
TEST_F(yRecordTest, AddingTwiceOrWithATakenIdIsRefused) {
    yRecord* a = add(&root, 1);
    yRecord* b = add(&root, 2);
    EXPECT_EQ(root.AddChild(a), -1);           // added twice
    EXPECT_EQ(b->AddChild(a), -1);             // has a parent already
    EXPECT_EQ(a->AddChild(&root), -1);         // its own ancestor
    EXPECT_EQ(root.AddChild(&root), -1);
    EXPECT_EQ(root.ChildCount(), 2u);

    // A free copy keeps the ids; putting it back into the same table is refused.
    yRecord* copy = new yRecord(*a);
    EXPECT_EQ(copy->RecordID(), a->RecordID());
    // The copy is refused for its id alone. It stays free and still belongs to the test, which can
    // use it again below.
    EXPECT_EQ(root.AddChild(copy), -1);
    EXPECT_EQ(copy->Parent(), nullptr);
    EXPECT_EQ(copy->Store(), nullptr);
    EXPECT_EQ(store.FindRecord(a->RecordID()), a);

    // A subtree whose deepest record clashes: nothing of it enters.
    yRecord* fresh = new yRecord;
    yRecord* mid = new yRecord;
    fresh->AddChild(mid);
    mid->AddChild(copy);
    // Neither fresh nor mid has a clashing id, so an equal count afterwards shows that they did
    // not stay behind in the index.
    size_t indexed = store.index.size();
    EXPECT_EQ(root.AddChild(fresh), -1);
    EXPECT_EQ(store.index.size(), indexed);
    EXPECT_EQ(fresh->Store(), nullptr);
    EXPECT_EQ(root.ChildCount(), 2u);
    // Deletes mid and copy along with it; after the refusal the caller still owns the subtree.
    delete fresh;

    // The same id twice inside one entering subtree.
    yRecord* twins = new yRecord;
    yRecord* t1 = new yRecord;
    // This child and t3 both take the id of a, which is 101. The other store holds only 100, so
    // the clash lies within the subtree itself.
    t1->Copy(*a, false, true);
    twins->AddChild(t1);
    twins->AddChild(new yRecord);
    FakeStore other;
    yRecord other_root;
    ASSERT_EQ(other.Enter(other_root), 0);
    yRecord* t3 = new yRecord;
    t3->Copy(*a, false, true);
    twins->AddChild(t3);
    EXPECT_EQ(other_root.AddChild(twins), -1);
    EXPECT_TRUE(other.index.size() == 1);
    // other_root is a local in a local store, so it has to leave before both are destroyed.
    other.Forget(other_root);
    delete twins;
}

TEST_F(yRecordTest, CopyWithItsIdIntoTheSameTableIsRefused) {
    yRecord* a = add(&root, 1);
    yRecord* b = add(&root, 2);
    // Gives a a child whose id is in the store, which the refusals and the restore below depend
    // on.
    add(a, 10);
    int32_t b_id = b->RecordID();
    // The refusal comes before any variable is written, so b still holds 2.
    EXPECT_EQ(b->Copy(*a, false, true), -1);
    EXPECT_EQ(b->RecordID(), b_id);
    EXPECT_EQ(b->AsInt32('valu'), 2);
    // Children of a would enter with ids the table already holds.
    EXPECT_EQ(b->Copy(*a, true, false), -1);
    EXPECT_EQ(b->ChildCount(), 0u);
    EXPECT_EQ(b->AsInt32('valu'), 2);
    for (auto& [id, rec] : store.index)
        EXPECT_EQ(rec->RecordID(), id);

    // Without children and without id the copy is fine.
    EXPECT_EQ(b->Copy(*a, false, false), 0);
    EXPECT_EQ(b->AsInt32('valu'), 1);
    EXPECT_EQ(b->RecordID(), b_id);

    // A free copy of a record taken back onto it: its own children leave first, so their ids are free.
    yRecord snapshot(*a);
    a->SetInt32('valu', 5);
    EXPECT_EQ(a->Copy(snapshot, true, true), 0);
    EXPECT_EQ(a->AsInt32('valu'), 1);
    ASSERT_EQ(a->ChildCount(), 1u);
    // The id leads to the child made by the copy, not to the one that left.
    EXPECT_EQ(store.FindRecord(a->Child(0)->RecordID()), a->Child(0));

    // Taking a new id that the table does not hold moves the index entry.
    FakeStore elsewhere;
    yRecord elsewhere_root;
    // Yields a record with an id unknown to the first store. Leaving a store keeps the id, so
    // elsewhere_root is free again but still carries 5000.
    elsewhere.next_id = 5000;
    ASSERT_EQ(elsewhere.Enter(elsewhere_root), 0);
    elsewhere.Forget(elsewhere_root);
    EXPECT_EQ(b->Copy(elsewhere_root, false, true), 0);
    EXPECT_EQ(b->RecordID(), 5000);
    EXPECT_EQ(store.FindRecord(5000), b);
    EXPECT_EQ(store.FindRecord(b_id), nullptr);
}

TEST_F(yRecordTest, DeletingARecordStillInTheTableIsAProgrammingError) {
    yRecord* a = add(&root, 1);
    // Read beforehand, because a cannot be asked once it is deleted.
    int32_t id = a->RecordID();
#ifndef NDEBUG
    // The deletion runs in a child process, so in this one a stays alive and linked under the
    // root.
    EXPECT_DEATH(delete a, "leave its table");
    (void)id;
#else
    // Release builds take it out of the table first.
    delete a;
    EXPECT_EQ(store.FindRecord(id), nullptr);
    EXPECT_EQ(root.ChildCount(), 0u);
#endif
}

TEST_F(yRecordTest, DeletingAParentTakesItsChildrenOutOfTheTable) {
    yRecord* a = add(&root, 1);
    add(a, 2);
    add(a, 3);
    yRecord* out = root.RemoveChild(0);
    // Only the root is left in the index: taking a out took both of its children out too, though
    // they still hang below it.
    EXPECT_EQ(store.index.size(), 1u);
    delete out;
    add(&root, 4);
    add(root.Child(0), 5);
    root.MakeEmpty();
    // Emptying an entered record clears every level below it from the index, not just its direct
    // children.
    EXPECT_EQ(store.index.size(), 1u);
    EXPECT_EQ(root.ChildCount(), 0u);
}

// A chain of levels records below a new top, each holding its level; the deepest is returned.
yRecord* chain(yRecord* top, unsigned long levels) {
    // The top counts as the first level, so levels - 1 records are added: chain(two, 2) adds one
    // child with 'levl' 1.
    yRecord* r = top;
    for (unsigned long i = 1; i < levels; ++i) {
        yRecord* c = new yRecord;
        c->SetInt32('levl', int32_t(i), 2);
        // In a free tree AddChild can return 0, so adding 1 accepts 0 and rejects only the
        // refusal, -1.
        EXPECT_GT(r->AddChild(c) + 1, 0);
        r = c;
    }
    return r;
}

TEST_F(yRecordTest, TreesDeeperThanTheBoundAreRefusedAndNothingChanges) {
    constexpr unsigned long kMax = yRecord::kMaxTreeDepth;
    auto* top = new yRecord;
    yRecord* deepest = chain(top, kMax);  // exactly kMax levels: allowed
    // Depth counts from 0 at the top, so the last of kMax levels is at kMax - 1.
    EXPECT_EQ(deepest->Depth(), kMax - 1);
    EXPECT_EQ(deepest->Child(0), nullptr);
    // One more level, by a leaf or by a subtree put higher up.
    auto* leaf = new yRecord;
    EXPECT_EQ(deepest->AddChild(leaf), -1);
    EXPECT_EQ(leaf->Parent(), nullptr);
    auto* two = new yRecord;
    chain(two, 2);
    yRecord* above = deepest->Parent();
    // The parent is at depth kMax - 2, so a subtree of two levels would reach depth kMax, one too
    // many, although a single leaf would fit.
    EXPECT_EQ(above->AddChild(two), -1);
    EXPECT_EQ(above->ChildCount(), 1u);
    EXPECT_EQ(two->Child(0)->Depth(), 1u);
    // Copies: into a record with a parent, the copied levels count from there.
    auto* holder = new yRecord;
    ASSERT_EQ(holder->AddChild(leaf), 0);
    // The leaf is at depth 1 below holder, so the copied levels would end one past the bound. The
    // refusal leaves it without children.
    EXPECT_EQ(leaf->Copy(*top, true, false), -1);
    EXPECT_EQ(leaf->ChildCount(), 0u);
    // The old children of holder are dropped first, which deletes leaf; the pointer must not be
    // used after this.
    EXPECT_EQ(holder->Copy(*top, true, false), 0);  // holder is a top: kMax levels fit
    EXPECT_TRUE(yRecord::SameTree(*holder, *top));
    yRecord* copy = yRecord::CopySubtree(*top, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(yRecord::SameTree(*copy, *top));
    // A loop is refused without walking up: the top of this record's own tree.
    EXPECT_EQ(deepest->AddChild(top), -1);
    // Unlinking a subtree gives it its own depths.
    yRecord* middle = top->Child(0)->Child(0);
    yRecord* cut = top->Child(0)->RemoveChildPtr(middle);
    EXPECT_EQ(cut->Depth(), 0u);
    // The cut record was at depth 2 and is now 0, so the deepest moves from kMax - 1 to kMax - 3.
    // Linked again directly under the top, it gains one level.
    EXPECT_EQ(deepest->Depth(), kMax - 3);
    EXPECT_EQ(top->AddChild(cut), cut->RecordID());
    EXPECT_EQ(deepest->Depth(), kMax - 2);
    delete two;
    delete copy;
    delete holder;
    delete top;
}

TEST_F(yRecordTest, SameTreeComparesVariablesInOrderAndTheShape) {
    yRecord a("a"), b("a");
    for (yRecord* r : {&a, &b}) {
        r->SetInt32('valu', 1);
        r->AddChild(new yRecord("x"));
        r->Child(0)->AddChild(new yRecord("y"));
        r->AddChild(new yRecord("z"));
    }
    EXPECT_TRUE(yRecord::SameTree(a, b));
    b.Child(0)->Child(0)->SetInt32('valu', 2);
    EXPECT_FALSE(yRecord::SameTree(a, b));
    b.Child(0)->Child(0)->RemoveID('valu');
    EXPECT_TRUE(yRecord::SameTree(a, b));
    // The same children shaped differently: y moved under z.
    yRecord* y = b.Child(0)->RemoveChild(0);
    // Walked from the top, both trees still list the root, x, y and z in that order, so only a
    // comparison of the nesting can tell them apart.
    b.Child(1)->AddChild(y);
    EXPECT_FALSE(yRecord::SameTree(a, b));
    // The same variables in another order.
    yRecord c, d;
    c.SetInt32('aaaa', 1);
    c.SetInt32('bbbb', 2);
    d.SetInt32('bbbb', 2);
    d.SetInt32('aaaa', 1);
    EXPECT_FALSE(yRecord::SameTree(c, d));
}

TEST_F(yRecordTest, PostOrderWalkMayDeleteTheRecordItIsGiven) {
    auto put = [](yRecord* parent, int32_t value) {
        yRecord* r = new yRecord;
        r->SetInt32('valu', value);
        parent->AddChild(r);
        return r;
    };
    auto* top = new yRecord;
    yRecord* a = put(top, 1);
    put(a, 2);
    put(a, 3);
    put(top, 4);
    std::string order;
    // Unlinks and deletes the record it was handed, so the walk must not touch that record after
    // the call. The top has no parent and survives; having no 'valu', it adds the final 0.
    auto remember = [](yRecord& r, void* out) {
        *static_cast<std::string*>(out) += std::to_string(r.AsInt32('valu', 0)) + " ";
        if (r.Parent())
            delete r.Parent()->RemoveChildPtr(&r);
        return true;
    };
    EXPECT_TRUE(top->DoForEach(remember, &order, 'post'));
    EXPECT_EQ(order, "2 3 1 4 0 ");
    EXPECT_EQ(top->ChildCount(), 0u);
    delete top;
}

TEST_F(yRecordTest, AValueTakenFromTheSameRecordSurvivesItsGrowth) {
    // Short texts live inside the variables, which move when the record's vector grows.
    yRecord r;
    r.SetCString('aaaa', "short");
    // With the characters packed high byte first, the ids run through 4 * 256 = 1024 values. Each
    // call passes text that lives inside the record being extended, so the value has to outlast
    // any move of the storage.
    for (uint32_t id = 'b000'; id < 'b040'; ++id)
        r.SetCString(id, r.AsCString('aaaa'));
    EXPECT_STREQ(r.AsCString('b03f'), "short");
    r.SetInt32('nnnn', 12);
    // The text passed in is a conversion kept by 'nnnn' itself, so it too lies within the record
    // that is growing.
    r.SetCString('cccc', r.AsCString('nnnn'));  // a cached text form
    EXPECT_STREQ(r.AsCString('cccc'), "12");
}

TEST_F(yRecordTest, VariablesMadeTogetherBehaveLikeOthers) {
    yRecord r;
    // Makes room for three variables at once; the ones added later have to come from elsewhere and
    // still behave the same.
    r.ReserveVariables(3);
    r.SetCString('aaaa', "in the block, longer than ten bytes");
    r.SetInt32('bbbb', 2);
    r.SetCString('cccc', "three");
    // Kept across 512 additions to show that pointers to a variable's text stay good while the
    // record grows.
    const char* kept = r.AsCString('cccc');
    for (uint32_t id = 'd000'; id < 'd020'; ++id)  // beyond the block and the inline pointers
        r.SetInt32(id, int32_t(id & 0xFF));
    EXPECT_EQ(kept, r.AsCString('cccc'));  // variables never move
    r.RemoveID('bbbb');
    EXPECT_EQ(r.VariableID(1), uint32_t('d020') - 1);  // the last one took its place
    r.SetInt32('bbbb', 5);
    EXPECT_EQ(r.AsInt32('bbbb'), 5);
    yRecord copy(r);
    EXPECT_TRUE(yRecord::SameTree(copy, r));
    // Empties the reserved block as well; a second reservation must work, and the copy made before
    // must still hold its own text.
    r.MakeEmpty();
    EXPECT_EQ(r.VariableCount(), 0u);
    r.ReserveVariables(2);
    r.SetInt32('eeee', 1);
    EXPECT_EQ(r.AsInt32('eeee'), 1);
    EXPECT_STREQ(copy.AsCString('aaaa'), "in the block, longer than ten bytes");
}

// Every way a record's variables change, in a long mixed run against a plain list of (id, value)
// kept in the record's order: lookups by id must find the first variable with the id, whether the
// record holds a few variables or more than fit inside it, and whatever moved or renamed them.
TEST_F(yRecordTest, LookupsFollowEveryChangeOfTheVariables) {
    struct Var {
        uint32_t id;
        int32_t value;
    };
    using Model = std::vector<Var>;
    const uint32_t kIDs = 14;  // more than a record keeps inside itself
    auto id_of = [](uint32_t n) { return uint32_t('v000') + n; };
    // Returns the first match because a rename may land on an id already present, which leaves two
    // variables with the same id.
    auto first = [](Model& m, uint32_t id) -> Var* {
        for (Var& v : m)
            if (v.id == id)
                return &v;
        return nullptr;
    };
    auto check = [&](const yRecord& r, Model& m, long step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(r.VariableCount(), m.size());
        for (size_t i = 0; i < m.size(); ++i)
            ASSERT_EQ(r.VariableID(i), m[i].id) << "index " << i;
        // Goes one past the ids that are set, since a rename may also produce 'v000' + 14.
        for (uint32_t n = 0; n <= kIDs; ++n) {
            Var* v = first(m, id_of(n));
            ASSERT_EQ(r.ExistsID(id_of(n)), v != nullptr) << "id " << n;
            // The values are 0 to 999, so -1 can only mean a missing variable.
            ASSERT_EQ(r.AsInt32(id_of(n), -1), v ? v->value : -1) << "id " << n;
        }
    };

    yRecord r[2];
    Model m[2];
    // A fixed seed repeats the same run each time, so a failing step can be reproduced. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // Uses the upper bits, as the low bits of such a generator repeat after short periods.
        return (seed >> 16) % bound;
    };
    for (long step = 0; step < 4000; ++step) {
        const uint32_t k = next(2);
        yRecord& rec = r[k];
        Model& mod = m[k];
        const uint32_t id = id_of(next(kIDs));
        switch (next(8)) {
            case 0:
            case 1:
            case 2: {  // set or add
                const int32_t value = int32_t(next(1000));
                rec.SetInt32(id, value);
                // Only the first of several variables with this id changes, in the record and in
                // the list alike.
                if (Var* v = first(mod, id))
                    v->value = value;
                else
                    mod.push_back({id, value});
                break;
            }
            case 3: {  // removal: the last takes the place
                rec.RemoveID(id);
                for (size_t i = 0; i < mod.size(); ++i)
                    if (mod[i].id == id) {
                        mod[i] = mod.back();
                        mod.pop_back();
                        break;
                    }
                break;
            }
            case 4: {  // renamed, possibly onto an id already there
                const uint32_t to = id_of(next(kIDs + 1));
                rec.MoveVariable(id, to);
                if (Var* v = first(mod, id))
                    v->id = to;
                break;
            }
            case 5: {  // the other record's variables copied over these, reused in place
                // Copies in one draw out of four, so that the two records have time to drift apart
                // between copies.
                if (next(4) != 0)
                    break;
                rec.Copy(r[1 - k], false, false);
                mod = m[1 - k];
                break;
            }
            case 6: {  // one variable taken from the other record
                // Belongs to the other record; its value is read before the put, for use in the
                // list.
                const yVariable* v = r[1 - k].Variable(id);
                if (!v)
                    break;
                const int32_t value = v->AsInt32();
                rec.VariablePutOne(*v);
                if (Var* mine = first(mod, id))
                    mine->value = value;
                else
                    mod.push_back({id, value});
                break;
            }
            case 7: {  // an undone removal: the variable back at its former index
                // Restoring needs the id to be absent, so that the variable set below is new and
                // comes last.
                if (mod.empty() || first(mod, id))
                    break;
                const unsigned long index = next(uint32_t(mod.size()));
                const int32_t value = int32_t(next(1000));
                rec.SetInt32(id, value);
                FakeStore::Restore(rec, id, index);
                mod.push_back({id, value});
                // Reverses a removal: C B with A added at the end becomes A B C when A changes
                // places with index 0.
                std::swap(mod[index], mod.back());
                break;
            }
        }
        check(rec, mod, step);
        // A failed ASSERT inside the lambda leaves only the lambda, so the loop has to stop itself
        // here.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // A conversion to an unknown type clears the value and keeps the id.
    r[0].SetInt32('conv', 7);
    r[0].VariableConvert('conv', yVariableType('?'));
    EXPECT_TRUE(r[0].ExistsID('conv'));
    EXPECT_EQ(r[0].AsInt32('conv', -1), -1);
}
