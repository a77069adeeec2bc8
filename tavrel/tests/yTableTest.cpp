/*
 * Tests a table that keeps a tree of records, found by id, with undo, optional slot numbers and
 * observers. Variables are changed through the records under the table's write lock, and
 * registered observers get queued messages, which a test either drains on its own thread or
 * receives on a running handler. Dump and XMLOf turn a table into text so that states can be
 * compared across undo and redo, while Validate checks the structure. A record that is accepted by
 * a table or parent belongs to it, and one taken out belongs to the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "observer_probe.h"
#include "yBuffer.h"
#include "yXML.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

constexpr uint32_t kTableAny = yTable::kAny;

// The record's tree as text: ids, variables (sorted by id, with type and text form), children.
void DumpInto(const yRecord& r, std::string& out, bool with_ids)
{
    // Ids in the text make a comparison also demand that undo and redo bring back the same record
    // ids, not just equal content.
    if (with_ids)
        out += "#" + std::to_string(r.RecordID());
    // The map sorts by id, so the order of variables within a record does not affect the text.
    // Children are written in their stored order, which does.
    std::map<uint32_t, std::string> vars;
    for (unsigned long i = 0; i < r.VariableCount(); ++i) {
        uint32_t id = (uint32_t)r.VariableID(i);
        char buffer[64];
        vars[id] = std::string(1, (char)r.VariableType(i)) + ":" + r.AsCString(id, "", &buffer);
    }
    out += "{";
    for (auto& [id, text] : vars)
        out += std::to_string(id) + "=" + text + ";";
    yRecordIterator it(r);
    for (it.Init(); it(); it.Next())
        DumpInto(*it(), out, with_ids);
    out += "}";
}

std::string Dump(yTable& t, bool with_ids = true)
{
    std::string out;
    // Held for the whole walk, since DumpInto reads the table's own records rather than copies.
    t.LockRead();
    DumpInto(*t.GetRecord(t.RootID()), out, with_ids);
    t.UnlockRead();
    return out;
}

// A free copy of the tree with every record's variables in id order. Undo gives back every
// variable's value, but a variable removed and restored comes back last in its record.
yRecord* Canonical(const yRecord& r)
{
    yRecord* copy = new yRecord;
    std::vector<uint32_t> ids;
    for (unsigned long i = 0; i < r.VariableCount(); ++i)
        ids.push_back(r.VariableID(i));
    std::sort(ids.begin(), ids.end());
    for (uint32_t id : ids)
        copy->VariablePutOne(r, id);
    yRecordIterator it(r);
    // The position 0x7FFFFFFF lies beyond the last child, so each copy is appended and the
    // children keep their order.
    for (it.Init(); it(); it.Next())
        copy->AddChild(Canonical(*it()), 0x7FFFFFFF);
    return copy;
}

// The tree's XML form (variables as attributes, in id order).
std::string XMLOf(yTable& t)
{
    yBuffer buffer;
    t.LockRead();
    // The lock covers making the copy; the XML is then written from that private tree after the
    // lock is released.
    std::unique_ptr<yRecord> canonical(Canonical(*t.GetRecord(t.RootID())));
    t.UnlockRead();
    long result = yXML::RecordToBuffer(&buffer, *canonical, yXML::kAttributes, false, false);
    if (result != 0)
        return "<write failed>";
    return std::string(static_cast<const char*>(buffer.Data()), buffer.Size());
}

// A handler with its own thread and one probe observer on it.
struct Receiver {
    explicit Receiver(const char* name) : handler(name)
    {
        yObserverHandler::Startup();
        handler.AddObserver(&probe);
    }
    ~Receiver()
    {
        // Delivery ends before the probe is detached. The probe must also leave the handler here,
        // because members are destroyed in reverse order and the probe goes first.
        handler.Stop();
        probe.RemoveFromOwner();
    }
    // Drains on the test thread (no delivery thread running).
    void Drain()
    {
        // Takes messages until the handler reports anything but 0.
        while (handler.ObserveOneMessage() == 0) {
        }
    }
    long id() const { return probe.ObserverID(); }
    yObserverHandler handler;
    ProbeObserver probe;
};

yRecord* Named(const char* name)
{
    // The new record is free; whoever receives it from here must hand it to a table or parent, or
    // delete it.
    yRecord* r = new yRecord;
    r->SetCString('name', name, 0);
    return r;
}

std::string NameOf(yTable& t, long id)
{
    yRecord* r = t.GetRecord(id);
    // An id the table does not hold gives "?", so a lost record fails a comparison instead of
    // crashing on null.
    return r ? r->AsCString('name', "", nullptr) : std::string("?");
}

TEST(yTableTest, EmptyTableHasARoot)
{
    yTable t("empty", 0);
    EXPECT_STREQ("empty", t.TableName().CString());
    EXPECT_NE(0, t.TableID());
    EXPECT_NE(0, t.RootID());
    EXPECT_EQ(1u, t.TotalRecordCount());
    EXPECT_FALSE(t.IsUndoAble());
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));
    // The root cannot be removed by either call; an unknown id gives the same results, -1 or null.
    EXPECT_EQ(-1, t.RemoveRecord(t.RootID()));
    EXPECT_EQ(nullptr, t.RemoveReturnRecord(t.RootID()));
    EXPECT_EQ(-1, t.RemoveRecord(0x7FFFFF00));
    EXPECT_EQ(nullptr, t.GetRecord(0x7FFFFF00));
    yTable other("other", 0);
    EXPECT_NE(t.TableID(), other.TableID());
}

TEST(yTableTest, GivenRootBecomesContent)
{
    yRecord* root = Named("root");
    root->AddChild(Named("a"), 0x7FFFFFFF);
    root->AddChild(Named("b"), 0x7FFFFFFF);
    root->Child(0)->AddChild(Named("a1"), 0x7FFFFFFF);
    yTable t("given", yTable::kUndoable, root);
    // The given record itself serves as the table's root, so the count is root, a, b and a1.
    EXPECT_EQ(4u, t.TotalRecordCount());
    EXPECT_EQ(2u, t.CountChildren(t.RootID()));
    long a = t.ChildAt(t.RootID(), 0);
    EXPECT_EQ("a", NameOf(t, a));
    EXPECT_EQ("a1", NameOf(t, t.ChildAt(a, 0)));
    // Zero stands for no such child; a parent id that is not in the table counts as having no
    // children.
    EXPECT_EQ(0, t.ChildAt(a, 1));
    EXPECT_EQ(0u, t.CountChildren(0x7FFFFF00));
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));
    unsigned long count = 0;
    // Given a record, Validate covers its subtree and counts it: a and a1 make 2.
    EXPECT_EQ(0, t.Validate(t.GetRecord(a), &count));
    EXPECT_EQ(2u, count);
    // The initial content is not an undoable change.
    t.Undo(0);
    EXPECT_EQ(4u, t.TotalRecordCount());
}

TEST(yTableTest, RnewOnlyForTableObserversChildrenFirst)
{
    yTable t("rnew", 0);
    Receiver named("named"), all("all");
    long holder = t.InsertRecord(Named("holder"));
    // A registration for one record does not hear of new records elsewhere in the table, so the
    // next insertion must leave this queue empty.
    ASSERT_EQ(0, t.Observe(named.id(), holder, 'name'));
    t.InsertRecord(Named("ignored"));
    named.Drain();
    EXPECT_EQ(0u, named.probe.Count());

    // Record -1 with kTableAny covers the whole table, the kind of registration that hears of new
    // and deleted records here.
    ASSERT_EQ(0, t.Observe(all.id(), -1, kTableAny));
    yRecord* p = Named("P");
    yRecord* c2 = Named("c2");
    p->AddChild(Named("c1"), 0x7FFFFFFF);
    p->AddChild(c2, 0x7FFFFFFF);
    c2->AddChild(Named("g"), 0x7FFFFFFF);
    t.LockWrite();
    long pid = t.InsertRecord(p);
    t.UnlockWrite();
    all.Drain();
    std::vector<std::string> order;
    for (auto& m : all.probe.Received()) {
        EXPECT_EQ(kMsgRecordNew, m.what);
        EXPECT_EQ(t.TableID(), m.table_id);
        EXPECT_EQ(nullptr, m.new_values);
        order.push_back(NameOf(t, m.record_id));
    }
    // One message per record of the inserted subtree, each child before its parent. P holds c1 and
    // c2, and c2 holds g, so g comes between c1 and c2 and P is last.
    EXPECT_EQ((std::vector<std::string>{"c1", "g", "c2", "P"}), order);

    // Removal: 'Rdel' children (last first) before their parent.
    all.probe.Received().clear();
    EXPECT_EQ(0, t.RemoveRecord(pid));
    all.Drain();
    std::vector<uint32_t> kinds;
    for (auto& m : all.probe.Received())
        kinds.push_back(m.what);
    EXPECT_EQ(std::vector<uint32_t>(4, kMsgRecordDeleted), kinds);
    ASSERT_EQ(4u, all.probe.Received().size());
    EXPECT_EQ(pid, all.probe.Received()[3].record_id);
    // The four records of P's subtree are gone; the root, "holder" and "ignored" remain.
    EXPECT_EQ(3u, t.TotalRecordCount());
}

TEST(yTableTest, SuspendedChangesArriveAsOneRmod)
{
    yTable t("rmod", 0);
    Receiver r("rmod");
    long id = t.InsertRecord(Named("first"));
    ASSERT_EQ(0, t.Observe(r.id(), id, kTableAny));
    t.LockWrite();
    yRecord* rec = t.GetRecord(id);
    // Changes are gathered until ResumeNotifications and sent as one message. For each variable it
    // pairs the value before the first change with the value after the last: 'name' reports
    // "first" and "third", and "second" does not appear.
    rec->SuspendNotifications();
    rec->SetCString('name', "second", 0);
    rec->SetInt32('size', 4, 0);
    rec->SetCString('name', "third", 0);
    rec->SetInt32('colr', 1, 0);     // did not exist before: absent from the old values
    rec->ResumeNotifications();
    t.UnlockWrite();
    r.Drain();
    ASSERT_EQ(1u, r.probe.Count());
    ReceivedMessage& m = r.probe.Received()[0];
    EXPECT_EQ(kMsgRecordChanged, m.what);
    EXPECT_EQ(id, m.record_id);
    EXPECT_EQ(t.TableID(), m.table_id);
    ASSERT_TRUE(m.new_values && m.old_values);
    EXPECT_STREQ("third", m.new_values->AsCString('name', "", nullptr));
    EXPECT_STREQ("first", m.old_values->AsCString('name', "", nullptr));
    EXPECT_EQ(4, m.new_values->AsInt32('size', 0));
    EXPECT_TRUE(m.new_values->ExistsID('colr'));
    EXPECT_FALSE(m.old_values->ExistsID('colr'));
    EXPECT_FALSE(m.old_values->ExistsID('size'));
}

TEST(yTableTest, SendNotificationCarriesTheAttachment)
{
    yTable t("send", 0);
    Receiver r("send");
    long id = t.InsertRecord(Named("a"));
    t.Observe(r.id(), id, 'evnt');
    yRecord attachment;
    attachment.SetCString('text', "attached", 0);
    attachment.AddChild(Named("inner"), 0x7FFFFFFF);
    t.LockWrite();
    t.GetRecord(id)->SendNotification('evnt', attachment);
    t.UnlockWrite();
    // The message is waiting in the queue after the lock is released; sending does not call the
    // observer directly.
    ASSERT_EQ(1, r.handler.QueuedCount());
    yRecord* queued = nullptr;
    // Runs inside Drain on the test thread. The message's children are, in order, the new values,
    // where 'evnt' reads 0, the empty old values, and the attachment with its own child. The
    // pointer kept in queued is afterwards compared with null and not followed.
    r.probe.on_message = [&](uint32_t, yRecord* m) {
        ASSERT_EQ(3u, m->ChildCount());
        EXPECT_EQ(0, m->Child(0)->AsInt32('evnt', -1));
        EXPECT_TRUE(m->Child(1)->IsEmpty());
        EXPECT_STREQ("attached", m->Child(2)->AsCString('text', ""));
        EXPECT_EQ(1u, m->Child(2)->ChildCount());
        EXPECT_EQ(r.id(), m->AsInt32('obID', 0));
        queued = m;
    };
    r.Drain();
    ASSERT_EQ(1u, r.probe.Count());
    EXPECT_NE(nullptr, queued);
    EXPECT_EQ(kMsgRecordChanged, r.probe.Received()[0].what);
    EXPECT_EQ(id, r.probe.Received()[0].record_id);
}

TEST(yTableTest, RemoveReturnRecordHandsOverAFreeSubtree)
{
    // With a direct index a record carries its slot as a variable, which must be stripped when the
    // record leaves the table.
    yTable t("hand-over", yTable::kDirectIndex);
    long id = t.InsertRecord(Named("a"));
    t.LockWrite();
    t.GetRecord(id)->AddChild(Named("a1"), 0x7FFFFFFF);
    t.UnlockWrite();
    EXPECT_EQ(3u, t.TotalRecordCount());
    // The caller now owns the subtree and has to delete it. The record keeps its id, but it and
    // its child no longer refer to the table, and the count falls from 3 to 1.
    std::unique_ptr<yRecord> taken(t.RemoveReturnRecord(id));
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(id, taken->RecordID());
    EXPECT_EQ(nullptr, taken->Store());
    EXPECT_EQ(nullptr, taken->Parent());
    EXPECT_FALSE(taken->ExistsID(kRecordSlotID));
    EXPECT_EQ(nullptr, taken->Child(0)->Store());
    EXPECT_EQ(1u, t.TotalRecordCount());
    EXPECT_EQ(nullptr, t.GetRecord(id));
    EXPECT_EQ(nullptr, t.RemoveReturnRecord(id));
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));
}

TEST(yTableTest, NotifyArgumentTable)
{
    struct Case {
        const char* name;
        const char* value;
        char notify;
        bool delivered;
    };
    // The notify argument decides about the message, not about the value: 0 announces a change
    // only if the value differs, 1 announces even an equal value, and 2 keeps quiet about a new
    // one.
    const std::vector<Case> cases = {
        {"same value, notify 0", "same", 0, false},
        {"same value, notify 1", "same", 1, true},
        {"new value, notify 0", "other", 0, true},
        {"new value, notify 2", "other", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yTable t("notify", 0);
        Receiver r("notify");
        long id = t.InsertRecord(Named("same"));
        t.Observe(r.id(), id, kTableAny);
        t.LockWrite();
        t.GetRecord(id)->SetCString('name', c.value, c.notify);
        t.UnlockWrite();
        r.Drain();
        ASSERT_EQ(c.delivered ? 1u : 0u, r.probe.Count());
        if (c.delivered) {
            EXPECT_STREQ(c.value, r.probe.Received()[0].new_values->AsCString('name', "", nullptr));
        }
    }
}

TEST(yTableTest, ObserverMatchingTable)
{
    // Which registrations receive an 'Rmod' of variable 'name' of record A.
    struct Case {
        const char* name;
        int record;         // 0: A, 1: B, -1: wildcard
        uint32_t variable;
        bool receives;
    };
    // A registration hears the change when both its record and its variable match or are
    // wildcards. One mismatch is enough to silence it, as with A and 'size' or B and 'name'.
    const std::vector<Case> cases = {
        {"table observer", -1, kTableAny, true},
        {"record A", 0, kTableAny, true},
        {"record B", 1, kTableAny, false},
        {"variable name anywhere", -1, 'name', true},
        {"variable size anywhere", -1, 'size', false},
        {"A and name", 0, 'name', true},
        {"A and size", 0, 'size', false},
        {"B and name", 1, 'name', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yTable t("match", 0);
        Receiver r("match");
        long a = t.InsertRecord(Named("a"));
        long b = t.InsertRecord(Named("b"));
        long rec = c.record == -1 ? -1 : (c.record == 0 ? a : b);
        ASSERT_EQ(0, t.Observe(r.id(), rec, c.variable));
        ASSERT_EQ(0, t.Observe(r.id(), rec, c.variable));  // twice: still one message
        t.LockWrite();
        t.GetRecord(a)->SetCString('name', "changed", 0);
        t.UnlockWrite();
        r.Drain();
        size_t expected = c.receives ? 1 : 0;
        EXPECT_EQ(expected, r.probe.Count());
        EXPECT_EQ(0, t.StopObserving(r.id(), rec, c.variable));
    }
}

TEST(yTableTest, StopObservingResults)
{
    yTable t("stop", 0);
    Receiver r("stop");
    long a = t.InsertRecord(Named("a"));
    // No registration of that kind was ever made: 0.
    EXPECT_EQ(0, t.StopObserving(r.id(), a, 'name'));
    EXPECT_EQ(0, t.StopObserving(r.id(), a, kTableAny));
    EXPECT_EQ(0, t.StopObserving(r.id(), -1, 'name'));
    EXPECT_EQ(0, t.StopObserving(r.id(), -1, kTableAny));
    t.Observe(r.id(), a, 'name');
    t.Observe(r.id(), a, kTableAny);
    t.Observe(r.id(), -1, 'name');
    EXPECT_EQ(0, t.StopObserving(r.id(), a, 'name'));
    // Once a registration of this kind has existed and been removed, a further call gives -1,
    // unlike the 0 returned above before there was one.
    EXPECT_EQ(-1, t.StopObserving(r.id(), a, 'name'));
    EXPECT_EQ(0, t.StopObserving(r.id(), a, kTableAny));
    EXPECT_EQ(-1, t.StopObserving(r.id(), a, kTableAny));
    EXPECT_EQ(0, t.StopObserving(r.id(), -1, 'name'));
    EXPECT_EQ(-1, t.StopObserving(r.id(), -1, 'name'));
    t.LockWrite();
    t.GetRecord(a)->SetCString('name', "changed", 0);
    t.UnlockWrite();
    r.Drain();
    // The change would have matched each of the three registrations, so an empty queue shows that
    // they are really gone.
    EXPECT_EQ(0u, r.probe.Count());
}

TEST(yTableTest, DirectIndexReusesLastFreedSlot)
{
    yTable t("direct", yTable::kDirectIndex);
    std::vector<long> ids;
    std::vector<unsigned long> slots;
    for (int i = 0; i < 5; ++i) {
        unsigned long slot = 0;
        ids.push_back(t.InsertRecord(Named("r"), &slot));
        slots.push_back(slot);
    }
    EXPECT_EQ((std::vector<unsigned long>{1, 2, 3, 4, 5}), slots);  // the root has slot 0
    EXPECT_EQ(0u, yTable::RecordIndex(t.GetRecord(t.RootID())));
    // The second argument is a slot number that must agree with the id, and a miss is not followed
    // by a search. This id sits in slot 3, so slot 4, which holds another record, and slot 999
    // both give null.
    EXPECT_EQ(t.GetRecord(ids[2]), t.GetRecord(ids[2], 3));
    EXPECT_EQ(nullptr, t.GetRecord(ids[2], 4));   // wrong hint: null, though the record exists
    EXPECT_EQ(nullptr, t.GetRecord(ids[2], 999));

    // Freeing 3 and then 1 makes the next insertions take 1, 3 and then the new slot 6. Since
    // slots are reused, a slot number identifies a record only together with its id.
    ASSERT_EQ(0, t.RemoveRecord(ids[2]));         // slot 3
    ASSERT_EQ(0, t.RemoveRecord(ids[0]));         // slot 1
    unsigned long slot = 0;
    long again = t.InsertRecord(Named("new"), &slot);
    EXPECT_EQ(1u, slot);                          // last freed first
    EXPECT_EQ(t.GetRecord(again), t.GetRecord(again, 1));
    t.InsertRecord(Named("new"), &slot);
    EXPECT_EQ(3u, slot);
    t.InsertRecord(Named("new"), &slot);
    EXPECT_EQ(6u, slot);                          // none free: the array grows
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));

    yTable plain("plain", 0);
    t.InsertRecord(Named("x"), &slot);
    // A table without the direct index still sets the output, replacing the real slot number left
    // by the insertion before it.
    plain.InsertRecord(Named("x"), &slot);
    EXPECT_EQ(yTable::kNoIndex, slot);
}

TEST(yTableTest, DeletingTableWithObserversSendsNothing)
{
    // Declared outside the block so that it outlives the table. The table goes with its records
    // and both registrations in place, and the drain afterwards must find no deletion messages.
    Receiver r("gone");
    {
        yTable t("gone", yTable::kUndoable | yTable::kDirectIndex);
        t.InsertRecord(Named("a"))
            ;
        long b = t.InsertRecord(Named("b"));
        t.LockWrite();
        t.GetRecord(b)->AddChild(Named("b1"), 0x7FFFFFFF);
        t.UnlockWrite();
        t.Observe(r.id(), -1, kTableAny);
        t.Observe(r.id(), b, kTableAny);
    }
    r.Drain();
    EXPECT_EQ(0u, r.probe.Count());
}

TEST(yTableTest, UndoZeroRevertsOnlyTheLastChange)
{
    yTable t("undo", yTable::kUndoable);
    long id = t.InsertRecord(Named("a"));
    t.LockWrite();
    yRecord* r = t.GetRecord(id);
    r->SetInt32('size', 1, 0);
    r->SetInt32('size', 2, 0);
    t.UnlockWrite();
    // With 0 as argument Undo goes back one single change, even though both were made under one
    // lock. The value runs from 2 to 1 to absent, and Redo walks the same steps forward.
    t.Undo(0);
    EXPECT_EQ(1, t.GetRecord(id)->AsInt32('size', 0));
    t.Undo(0);
    EXPECT_FALSE(t.GetRecord(id)->ExistsID('size'));
    t.Redo(0);
    EXPECT_EQ(1, t.GetRecord(id)->AsInt32('size', 0));
    t.Redo(0);
    EXPECT_EQ(2, t.GetRecord(id)->AsInt32('size', 0));
}

TEST(yTableTest, UndoneVariableChangesAreNotAnnounced)
{
    yTable t("quiet", yTable::kUndoable);
    Receiver r("quiet");
    long id = t.InsertRecord(Named("a"));
    t.Observe(r.id(), id, kTableAny);
    t.LockWrite();
    t.GetRecord(id)->SetCString('name', "b", 0);
    t.UnlockWrite();
    t.Undo(0);
    r.Drain();
    // The one message belongs to the change to "b"; going back to "a" adds none.
    EXPECT_EQ(1u, r.probe.Count());
    EXPECT_EQ("a", NameOf(t, id));
}

// A script of changes of every kind, marked between steps, undone to each mark and redone gives
// back the same tree at every step.
TEST(yTableTest, MixedScriptUndoneAndRedoneToMarks)
{
    for (unsigned long flags : std::vector<unsigned long>{yTable::kUndoable, yTable::kUndoable | yTable::kDirectIndex}) {
        SCOPED_TRACE(flags);
        yTable t("script", flags);
        // The same mark is set before each step, and Undo with it returns to the most recent one
        // not yet passed. One call therefore undoes one step of four changes.
        const long kMark = 1;
        std::vector<std::string> states;
        std::vector<std::string> xml;
        // Index 0 is the empty table, and index i is the state after i steps.
        states.push_back(Dump(t));
        xml.push_back(XMLOf(t));
        std::vector<long> ids;
        // A fixed seed gives the same script on each run, so a failing step can be repeated.
        std::mt19937 rng(42);
        for (int step = 0; step < 40; ++step) {
            t.LockWrite();
            t.Mark(kMark);
            for (int change = 0; change < 4; ++change) {
                // Until there are records to work on, the one possible change is to add some.
                int what = ids.empty() ? 0 : (int)(rng() % 7);
                long id = ids.empty() ? 0 : ids[rng() % ids.size()];
                yRecord* r = id ? t.GetRecord(id) : nullptr;
                switch (what) {
                case 0: {  // add a small subtree under the root or a record
                    yRecord* n = Named(("n" + std::to_string(step) + "." + std::to_string(change)).c_str());
                    n->AddChild(Named("leaf"), 0x7FFFFFFF);
                    n->SetInt32('size', step, 0);
                    yRecord* parent = r ? r : t.GetRecord(t.RootID());
                    // The extra 1 allows appending after the last child and keeps the modulus
                    // above zero for a parent without children.
                    long pos = (long)(rng() % (parent->ChildCount() + 1));
                    parent->AddChild(n, pos);
                    ids.push_back(n->RecordID());
                    ids.push_back(n->Child(0)->RecordID());
                    break;
                }
                case 1:
                    r->SetInt32('size', (int32_t)(rng() % 1000), 0);
                    break;
                case 2:
                    r->SetCString('name', ("renamed and longer than ten bytes " + std::to_string(step)).c_str(), 0);
                    break;
                case 3:
                    r->RemoveID('size');
                    break;
                case 4:
                    r->SetDouble('dbl.', step / 3.0, 0);
                    break;
                case 5: {  // remove a record with its subtree
                    t.RemoveRecord(id);
                    break;
                }
                case 6:
                    r->SuspendNotifications();
                    r->SetInt32('colr', step, 0);
                    r->SetInt32('colr', step + 1, 0);
                    r->ResumeNotifications();
                    break;
                }
                // A removal takes its whole subtree along, so several ids can vanish at once. They
                // are dropped here because the next change uses the result of GetRecord without a
                // null check.
                ids.erase(std::remove_if(ids.begin(), ids.end(), [&](long x) { return t.GetRecord(x) == nullptr; }),
                          ids.end());
            }
            t.UnlockWrite();
            ASSERT_EQ(0, t.Validate(nullptr, nullptr));
            states.push_back(Dump(t));
            xml.push_back(XMLOf(t));
        }
        for (size_t i = states.size() - 1; i > 0; --i) {
            t.Undo(kMark);
            // An assertion that stops at once, because after one wrong state the later comparisons
            // would fail too and hide where it began.
            ASSERT_EQ(states[i - 1], Dump(t)) << "undo to state " << i - 1;
            ASSERT_EQ(xml[i - 1], XMLOf(t)) << "undo to state " << i - 1;
            ASSERT_EQ(0, t.Validate(nullptr, nullptr));
        }
        for (size_t i = 1; i < states.size(); ++i) {
            t.Redo(kMark);
            ASSERT_EQ(states[i], Dump(t)) << "redo to state " << i;
            ASSERT_EQ(xml[i], XMLOf(t)) << "redo to state " << i;
            ASSERT_EQ(0, t.Validate(nullptr, nullptr));
        }
        // And down again, as a whole.
        for (size_t i = states.size() - 1; i > 0; --i)
            t.Undo(kMark);
        EXPECT_EQ(states[0], Dump(t));
        EXPECT_EQ(1u, t.TotalRecordCount());
    }
}

// An observer that reads the table from its own thread while others write.
class ReadingObserver : public ProbeObserver {
public:
    explicit ReadingObserver(yTable* t) : table(t) {}
    void HandleMessage(uint32_t what, yRecord* message, yRecord* nv, yRecord* ov) override
    {
        // Taken on the delivery thread while writers compete for the table. If a writer waited for
        // delivery while holding its lock, this call would deadlock.
        table->LockRead();
        // The record may have been removed between sending and delivery, so null is an expected
        // answer.
        if (yRecord* r = table->GetRecord(message->RecordID()))
            (void)r->AsInt32('size', 0);
        table->UnlockRead();
        // The message is recorded after the read, so a count reached in WaitFor means the reads
        // for those messages are done as well.
        ProbeObserver::HandleMessage(what, message, nv, ov);
    }
    yTable* table;
};

// 4 writer threads change a table while 3 observer threads receive its messages.
TEST(yTableTest, WritersAndObserverThreadsStress)
{
    yObserverHandler::Startup();
    yTable t("stress", yTable::kUndoable | yTable::kDirectIndex);
    const int kWriters = 4, kRounds = 300;
    std::vector<long> own;
    for (int w = 0; w < kWriters; ++w)
        own.push_back(t.InsertRecord(Named("writer")));

    yObserverHandler h1("s1"), h2("s2"), h3("s3");
    ReadingObserver everything(&t), sizes(&t), first(&t);
    h1.AddObserver(&everything);
    h2.AddObserver(&sizes);
    h3.AddObserver(&first);
    // Registered after the writers' records were inserted, so those four insertions do not add to
    // the messages counted below.
    t.Observe(everything.ObserverID(), -1, kTableAny);
    t.Observe(sizes.ObserverID(), -1, 'size');
    t.Observe(first.ObserverID(), own[0], kTableAny);
    ASSERT_EQ(0, h1.Run("s1"));
    ASSERT_EQ(0, h2.Run("s2"));
    ASSERT_EQ(0, h3.Run("s3"));

    std::atomic<long> messages{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            long mine = own[w];
            for (int i = 0; i < kRounds; ++i) {
                t.LockWrite();
                yRecord* r = t.GetRecord(mine);
                r->SetInt32('size', i + 1, 0);                  // 1 Rmod
                yRecord* child = Named("child");
                r->AddChild(child, 0x7FFFFFFF);
                // Read while the lock is held; afterwards the thread uses the id and not the
                // pointer, as the record may change hands once the table is unlocked.
                long child_id = child->RecordID();
                t.UnlockWrite();
                // Odd rounds delete their child again. Each writer thus causes 300 times 3
                // messages plus 150 deletions, 1050 in all, and the four together 4200.
                if (i % 2) {
                    t.RemoveRecord(child_id);                   // 1 Rdel
                    messages += 1;
                }
                // Empties the undo log in rounds 0, 50, 100 and so on, which also sets that
                // operation against the other threads' changes.
                if (i % 50 == 0)
                    t.MakeUndoEmpty();
                messages += 3;  // Rmod size, Rmod ridx of the child, Rnew child
            }
        });
    for (auto& th : writers)
        th.join();
    // The table observer hears every 'Rmod' of 'size' and every 'Rnew' and 'Rdel'.
    EXPECT_TRUE(everything.WaitFor((size_t)messages.load(), 60)) << everything.Count() << " of " << messages.load();
    EXPECT_TRUE(sizes.WaitFor(kWriters * kRounds, 60));
    EXPECT_TRUE(first.WaitFor(kRounds, 60));
    // The handlers stop before the received messages are read, so no delivery thread is still
    // adding to them.
    h1.Stop();
    h2.Stop();
    h3.Stop();
    // Each writer's 'size' values arrive in order for the variable observer.
    std::map<long, int32_t> last;
    for (auto& m : sizes.Received()) {
        ASSERT_EQ(kMsgRecordChanged, m.what);
        int32_t v = m.new_values->AsInt32('size', 0);
        if (m.new_values->ExistsID('size') && std::find(own.begin(), own.end(), m.record_id) != own.end()) {
            // A writer sets 1 to 300 under the write lock, so its values must arrive strictly
            // rising. The map starts a new record at 0, below the first value.
            EXPECT_GT(v, last[m.record_id]);
            last[m.record_id] = v;
        }
    }
    for (long id : own)
        EXPECT_EQ(kRounds, last[id]);
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));
    // The observers were declared after the handlers and are destroyed before them, so they must
    // leave their handlers first.
    everything.RemoveFromOwner();
    sizes.RemoveFromOwner();
    first.RemoveFromOwner();
}

}  // namespace

namespace {

// A raise from a shared lock that another thread shares is refused; the table is left alone.
TEST(yTableTest, RefusedRaiseChangesNothing)
{
    yTable t("raise", 0);
    long id = t.InsertRecord(Named("a"));
    // Orders the two threads: 1 says the other thread holds its shared lock, 2 lets it release it.
    std::atomic<int> stage{0};
    std::thread other([&] {
        t.LockRead();
        stage = 1;
        while (stage != 2)
            std::this_thread::yield();
        t.UnlockRead();
    });
    while (stage != 1)
        std::this_thread::yield();
    ASSERT_EQ(0, t.LockRead());
    yRecord* extra = Named("b");
    // Inserting needs the lock raised to exclusive, which cannot happen while the other thread
    // shares it. Waiting would hang, since that thread holds on until stage 2, so the call must
    // return -1. The record stays with the caller and is inserted later.
    EXPECT_EQ(-1, t.InsertRecord(extra));
    EXPECT_EQ(-1, t.RemoveRecord(id));
    EXPECT_EQ(2u, t.TotalRecordCount());
    t.UnlockRead();
    stage = 2;
    other.join();
    EXPECT_NE(-1, t.InsertRecord(extra));
    EXPECT_EQ(0, t.RemoveRecord(id));
    // Still 2, but with different records: the root and "b" now, the root and "a" before.
    EXPECT_EQ(2u, t.TotalRecordCount());
    EXPECT_EQ(0, t.Validate(nullptr, nullptr));
}

}  // namespace

// Trees far deeper and wider than documents are: entering a table, a copy into another table, a
// comparison, validation and deletion all run without recursion (small sanitizer stacks).
TEST(yTableTest, DeepAndWideTreesEnterCopyCompareAndDelete)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "one thread only: the address sanitizer's pass covers it";
#endif
    struct Shape {
        const char* name;
        // Both shapes hold deep + wide - 1 records including the top: a chain of 100000, or one
        // parent with 999999 children. The loop for the other dimension does not run.
        unsigned long deep, wide;
    } shapes[] = {{"deep", 100000, 1}, {"wide", 1, 1000000}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto* top = new yRecord("top");
        yRecord* r = top;
        for (unsigned long i = 1; i < shape.deep; ++i) {
            auto* c = new yRecord;
            // Notify value 2 builds the tree without announcing the values.
            c->SetInt32('levl', (int32_t)i, 2);
            ASSERT_EQ(0, r->AddChild(c));
            r = c;
        }
        for (unsigned long i = 1; i < shape.wide; ++i) {
            auto* c = new yRecord;
            c->SetInt32('levl', (int32_t)i, 2);
            ASSERT_EQ(0, top->AddChild(c));
        }
        yTable a("a", 0, top);
        yTable b("b", 0);
        unsigned long count = 0;
        EXPECT_EQ(0, a.Validate(nullptr, &count));
        EXPECT_EQ(shape.deep + shape.wide - 1, count);
        a.LockRead();
        b.LockWrite();
        yRecord* to = b.GetRecord(b.RootID());
        // The copy goes into the existing root instead of below it, so b ends with the same number
        // of records as a. The source is held for reading and the target for writing meanwhile.
        ASSERT_EQ(0, to->Copy(*top, true, false));
        EXPECT_TRUE(yRecord::SameTree(*top, *to));
        // Walks to the last record, the bottom of the chain or the final child, and changes it
        // there, so that SameTree has to get to the very end to see the difference. The value -1
        // does not occur in the built tree.
        yRecord* last = to;
        while (last->ChildCount())
            last = last->Child(last->ChildCount() - 1);
        last->SetInt32('levl', -1, 2);
        EXPECT_FALSE(yRecord::SameTree(*top, *to));
        b.UnlockWrite();
        a.UnlockRead();
        EXPECT_EQ(shape.deep + shape.wide - 1, b.TotalRecordCount());
        EXPECT_EQ(0, b.Validate(nullptr, nullptr));
        // Out of the table again as a whole, then deleted.
        b.LockWrite();
        yRecord* out = b.GetRecord(b.RootID())->RemoveChild(0);
        b.UnlockWrite();
        ASSERT_NE(out, nullptr);
        // In the chain the first child carries the other 99999 records with it and leaves 1; in
        // the wide tree it is a single leaf and leaves 999999.
        EXPECT_EQ(shape.deep + shape.wide - 1 - (shape.deep > 1 ? shape.deep - 1 : 1), b.TotalRecordCount());
        // RemoveChild handed the subtree to the caller, so it has to be deleted here.
        delete out;
    }
}

// Undoing removals puts each variable back where it was: the record's XML, in its own variable
// order, is byte-identical to what it was; redoing gives the removed state again.
TEST(yTableTest, UndoOfRemovedVariablesRestoresTheirOrder)
{
    yTable t("order", yTable::kUndoable);
    auto* n = new yRecord("shot");
    for (uint32_t id : {'aaaa', 'bbbb', 'cccc', 'dddd', 'eeee'})
        n->SetInt32(id, (int32_t)(id & 0xFF), 0);
    long id = t.InsertRecord(n);
    // Writes the record itself and not a sorted copy as XMLOf does, because sorting would hide the
    // variable order under test.
    auto xml = [&] {
        yBuffer buffer;
        t.LockRead();
        long result = yXML::RecordToBuffer(&buffer, *t.GetRecord(id), yXML::kAttributes, false, false);
        t.UnlockRead();
        return result == 0 ? std::string(static_cast<const char*>(buffer.Data()), buffer.Size()) : "<failed>";
    };
    const std::string before = xml();
    // Zeros pad the rows. The rows remove from the middle, from both ends, in mixed order and from
    // the end, so undo has to restore positions that depended on earlier removals in the same
    // step.
    const uint32_t removals[][3] = {{'bbbb', 0, 0}, {'aaaa', 'eeee', 0}, {'cccc', 'aaaa', 'eeee'}, {'eeee', 0, 0}};
    for (const auto& step : removals) {
        t.Mark(1);
        t.LockWrite();
        for (uint32_t v : step)
            if (v)
                t.GetRecord(id)->RemoveID(v);
        t.UnlockWrite();
        const std::string after = xml();
        ASSERT_NE(before, after);
        t.Undo(1);
        EXPECT_EQ(before, xml());
        t.Redo(1);
        EXPECT_EQ(after, xml());
        // Undone a second time so that the next row starts with all five variables, and to show
        // that a redone step can be undone again.
        t.Undo(1);
        EXPECT_EQ(before, xml());
    }
}
