/*
 * Exercises the theater, a table of event records arranged as a tree with an archive and a live
 * container: building, searching, copying and deleting events, links between them, local time,
 * notifications and the lock. Tests add events by parent id, get the new id through a pointer and
 * read the record back by id; accessors bind an id to its theater for typed changes. The local
 * time tests need no theater, as the function is static and takes a loose record. The lock tests
 * step an atomic stage to force the thread order they depend on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "neEventAccessor.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yTable.h"

namespace {

// A shot in the archive: two layers, each with a channel holding two sources, a title attachment
// on the first channel and a placeholder linking to a source of the same shot.
struct Shot {
    // source[2 * l] and source[2 * l + 1] are the children of channel[l], so source[3] is the
    // second source of the second layer.
    int32_t shot = 0, layer[2] = {}, channel[2] = {}, source[4] = {}, placeholder = 0;
};

// Gives back ids, not records, so a test can still ask for an event after deleting it. The adds
// are not checked here; a failed one would show up as a wrong id in the test that uses it.
Shot make_shot(neTheater& t) {
    Shot s;
    t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &s.shot);
    for (int l = 0; l < 2; ++l) {
        // The last argument falls from 2 to -5 while the tests still expect layer 0 first:
        // children keep the order in which they were added.
        t.AddEvent(kneTypeLayer, s.shot, &s.layer[l], 0, l == 0 ? 2 : -5);
        t.AddEvent(kneTypeContainer, s.layer[l], &s.channel[l]);
        t.SetInt32Property(s.channel[l], kneChannelID, l + 1);
        // The fourth argument ends up under kneSourceID. Layer 0 gets sources 100 and 200, layer 1
        // gets 101 and 201; the deep copy test reads the 201 back from source[3].
        t.AddEvent(kneTypeSource, s.channel[l], &s.source[2 * l], 100 + l);
        t.AddEvent(kneTypeSource, s.channel[l], &s.source[2 * l + 1], 200 + l);
    }
    t.AddEvent(kneTypePlaceholder, s.shot, &s.placeholder);
    neEventAccessor ph;
    ph.Set(s.placeholder, &t);
    // The target must exist by now, since the accessor refuses ids that are not events. It lies in
    // the second layer, so deleting that layer leaves the link dangling and a copy has to redirect
    // it.
    ph.SetLinkedToEventID(s.source[3]);
    neEventAccessor ch;
    ch.Set(s.channel[0], &t);
    yRecord veil("veil");
    veil.SetCString('text', "Hello", 2);
    // Stored below the channel as an attachment, which gives the child lookups and counts
    // something to skip.
    ch.SetVeilRecord(&veil);
    return s;
}

// Equal trees apart from ids: same variables (links compared by position), same shape.
void expect_same_tree(neTheater& ta, const yRecord* a, neTheater& tb, const yRecord* b, bool root) {
    // A failed ASSERT leaves only this call, before a null record is used; the calling level goes
    // on with its next child.
    ASSERT_TRUE(a && b);
    // The root of the copy is a container that existed before, so only what lies below it is
    // compared.
    if (!root) {
        EXPECT_NE(a->RecordID(), b->RecordID());
        ASSERT_EQ(a->VariableCount(), b->VariableCount());
        for (unsigned long i = 0; i < a->VariableCount(); ++i) {
            uint32_t id = a->VariableID(i);
            // A link holds an id, so a correct copy has a different value here. The deep copy test
            // checks the link itself.
            if (id == kneLinkedTo)
                continue;
            // With equal counts checked above, finding every variable of a in b also rules out
            // extra ones in b.
            EXPECT_EQ(a->VariableCompare(*b, id), 0) << "variable " << yStringID::Default()->StringForID(id, "?");
        }
    }
    ASSERT_EQ(a->ChildCount(), b->ChildCount());
    // Children come straight from the records and not through GetEventChild, so attachments are
    // compared too.
    for (unsigned long i = 0; i < a->ChildCount(); ++i)
        expect_same_tree(ta, a->Child(i), tb, b->Child(i), false);
}

}  // namespace

TEST(neTheaterTest, LayoutAndTimeBase) {
    neTheater t;
    // One second is 1000000 units; the local time tests pass the same scale.
    EXPECT_EQ(t.TimeScale(), 1000000);
    EXPECT_NE(t.ArchiveContainer(), 0);
    EXPECT_NE(t.LiveContainer(), 0);
    EXPECT_EQ(t.CountEventChildren(t.LiveContainer()), 0);
    int32_t a1 = t.CreateAuxContainer(), a2 = t.CreateAuxContainer();
    EXPECT_NE(a1, 0);
    EXPECT_NE(a1, a2);
    EXPECT_TRUE(t.GetEvent(a1));
    // The root and the theater's own containers cannot be deleted; aux containers can.
    EXPECT_EQ(t.DeleteEvent(t.ArchiveContainer()), -1);
    EXPECT_EQ(t.DeleteEvent(t.LiveContainer()), -1);
    EXPECT_EQ(t.DeleteEvent(t.RootID()), -1);
    EXPECT_EQ(t.DeleteEvent(a1), 0);
    EXPECT_FALSE(t.GetEvent(a1));
}

TEST(neTheaterTest, EventTreeOperations) {
    neTheater t;
    Shot s = make_shot(t);
    // The lookups run while the table is built, on the untouched shot, so the changes further down
    // cannot disturb them. A position past the end, a missing type and an unknown parent each give
    // 0.
    struct Case {
        const char* what;
        int32_t got, want;
    } cases[] = {
        {"child 0 of shot", t.GetEventChild(s.shot, 0), s.layer[0]},
        {"child 2 of shot", t.GetEventChild(s.shot, 2), s.placeholder},
        {"child past end", t.GetEventChild(s.shot, 3), 0},
        {"attachment skipped", t.GetEventChild(s.channel[0], 0), s.source[0]},
        {"count skips attachment", int32_t(t.CountEventChildren(s.channel[0])), 2},
        {"second layer by type", t.GetEventChildByEventType(s.shot, kneTypeLayer, 1), s.layer[1]},
        {"placeholder by type", t.GetEventChildByEventType(s.shot, kneTypePlaceholder), s.placeholder},
        {"missing type", t.GetEventChildByEventType(s.shot, kneTypeTransition), 0},
        {"unknown parent", t.GetEventChild(987654, 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    int32_t ck = 0;
    ASSERT_EQ(t.AddEvent(kneTypeChromaKey, s.channel[1], &ck, 300), 0);
    t.SetStringProperty(ck, kneUniqueID, "chroma key");
    t.SetInt32Property(ck, kneZOrder, -10000000);
    EXPECT_EQ(t.GetEventChildByEventTypeAndUniqueID(s.channel[1], kneTypeChromaKey, "chroma key"), ck);
    // Type and parent fit here, so only the unique id can make the lookup fail.
    EXPECT_EQ(t.GetEventChildByEventTypeAndUniqueID(s.channel[1], kneTypeChromaKey, "other"), 0);

    // Bad adds.
    int32_t id = 5;
    // id starts at 5 so that the check for 0 proves a failed add clears it. A type that is not
    // accepted gives -22; an unknown parent, or the root as parent, gives -1.
    EXPECT_EQ(t.AddEvent(6, s.shot, &id), -22);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(t.AddEvent(kneTypeSource, 987654, &id), -1);
    EXPECT_EQ(t.AddEvent(kneTypeSource, t.RootID(), &id), -1);

    // Delete of a subtree takes every record below it.
    ASSERT_EQ(t.DeleteEvent(s.layer[1]), 0);
    // ck was added under channel[1], so it goes with the layer. GetRecord also finds records that
    // are not events, so a miss here means the record itself is gone.
    for (int32_t gone : {s.layer[1], s.channel[1], s.source[2], s.source[3], ck})
        EXPECT_FALSE(t.GetRecord(gone)) << gone;
    EXPECT_TRUE(t.GetEvent(s.layer[0]));
    // Layer 0 and the placeholder remain.
    EXPECT_EQ(t.CountEventChildren(s.shot), 2);
    // The placeholder's link now points at nothing.
    int32_t to = 0;
    EXPECT_EQ(t.ResolvePlaceholder(s.placeholder, &to), -1);
}

// Listing, counting and walking a container of thousands of events visit each child once; reaching
// children by position walked the list from one end every time (a loop over GetEventChild, or the
// walk's own loop, grew with the square of the container's size).
TEST(neTheaterTest, WholeContainerListsAndWalksVisitEachChildOnce) {
    neTheater t;
    constexpr int kShots = 3000;
    std::vector<int32_t> shots;
    for (int i = 0; i < kShots; ++i) {
        int32_t id = 0;
        ASSERT_EQ(t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &id), 0);
        shots.push_back(id);
    }
    neEventAccessor archive;
    archive.Set(t.ArchiveContainer(), &t);
    yRecord veil("veil");
    archive.SetVeilRecord(&veil);   // an attachment among the children: never listed
    // The counter is static and keeps running across tests, so only the difference from here on
    // means anything.
    const uint64_t start = yRecord::ChildSteps();
    std::vector<int32_t> listed;
    ASSERT_EQ(t.GetEventChildren(t.ArchiveContainer(), listed), 0);
    EXPECT_EQ(listed, shots);
    EXPECT_EQ(t.CountEventChildren(t.ArchiveContainer()), kShots);
    EXPECT_EQ(t.GetEventChild(t.ArchiveContainer(), kShots - 1), shots.back());
    long walked = 0;
    t.WalkEvents(
        t.ArchiveContainer(),
        [](yRecord&, long, void* c) {
            // The count travels through the untyped context pointer; returning true lets the walk
            // go on.
            ++*static_cast<long*>(c);
            return true;
        },
        &walked, false);
    // The walk visits the container itself as well, hence one more than the shots; the attachment
    // is not visited.
    EXPECT_EQ(walked, kShots + 1);
    // Listing, counting, one lookup and the walk share this budget of 3000 steps. Reaching every
    // child by position from the front would take 3000 * 2999 / 2, about 4.5 million.
    EXPECT_LT(yRecord::ChildSteps() - start, uint64_t(kShots)) << "links followed by position";
    // listed still holds 3000 ids, so finding it empty afterwards proves that a failed call clears
    // it.
    EXPECT_EQ(t.GetEventChildren(987654, listed), -1);
    EXPECT_TRUE(listed.empty());
}

TEST(neTheaterTest, DeepCopyGivesEqualTreeWithNewIds) {
    neTheater t, other;
    Shot s = make_shot(t);
    struct Case {
        const char* what;
        neTheater* dest;
    } cases[] = {{"same theater", &t}, {"across theaters", &other}};
    // Each pass copies into a fresh container, once within the theater and once into another,
    // where the source theater has to be passed along to Copy.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t dest = 0;
        ASSERT_EQ(c.dest->AddEvent(kneTypeContainer, c.dest->LiveContainer(), &dest), 0);
        neEventAccessor from, to;
        from.Set(s.shot, &t);
        to.Set(dest, c.dest);
        ASSERT_EQ(c.dest->Copy(from, to, true, &t), 0);
        yRecord* a = t.GetEvent(s.shot);
        yRecord* b = c.dest->GetEvent(dest);
        expect_same_tree(t, a, *c.dest, b, true);
        // The copied placeholder links to the copied source, not the original.
        int32_t ph = c.dest->GetEventChildByEventType(dest, kneTypePlaceholder);
        int32_t layer1 = c.dest->GetEventChildByEventType(dest, kneTypeLayer, 1);
        // The same path by position as source[3] in the original: second layer, its only channel,
        // second source. The copied link must hold this id.
        int32_t src3 = c.dest->GetEventChild(c.dest->GetEventChild(layer1, 0), 1);
        EXPECT_EQ(c.dest->GetEvent(ph)->AsInt32(kneLinkedTo), src3);
        // Independent: changing the copy leaves the original.
        c.dest->SetInt32Property(src3, kneSourceID, 999);
        // 201 is what make_shot stored; seeing 999 would mean that both trees share a record.
        EXPECT_EQ(t.GetEvent(s.source[3])->AsInt32(kneSourceID), 201);
    }
    // Copy into one's own subtree: taken whole before dest changes.
    ASSERT_EQ(t.Copy(s.shot, s.channel[0], true, nullptr), 0);
    // The three are the shot's two layers and its placeholder. They replace the channel's two
    // sources; adding to them would give 5.
    EXPECT_EQ(t.CountEventChildren(s.channel[0]), 3);
    // Copy without children keeps dest's data only from the source.
    int32_t flat = 0;
    t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &flat);
    ASSERT_EQ(t.Copy(s.layer[0], flat, false, nullptr), 0);
    EXPECT_EQ(t.CountEventChildren(flat), 0);
    // flat was added as a container, so the copy overwrites even the event type.
    EXPECT_EQ(t.GetEvent(flat)->AsInt32(kneEventType), kneTypeLayer);
}

TEST(neTheaterTest, SharedConfigurationGetOrCreate) {
    neTheater t;
    // Plain lookup does not create anything; only GetOrCreate does, and it returns the same id
    // when asked again. An empty name gives 0.
    EXPECT_EQ(t.SharedConfiguration("chroma_key_data"), 0);
    int32_t a = t.GetOrCreateSharedConfiguration("chroma_key_data");
    EXPECT_NE(a, 0);
    EXPECT_EQ(t.GetOrCreateSharedConfiguration("chroma_key_data"), a);
    EXPECT_EQ(t.SharedConfiguration("chroma_key_data"), a);
    int32_t b = t.GetOrCreateSharedConfiguration("other");
    EXPECT_NE(b, a);
    EXPECT_EQ(t.GetOrCreateSharedConfiguration(""), 0);
    // A configuration is not an event.
    EXPECT_TRUE(t.GetRecord(a));
    // Configurations have ids in the same table but are kept apart from events: GetEvent does not
    // find them and DeleteEvent refuses them.
    EXPECT_FALSE(t.GetEvent(a));
    EXPECT_EQ(t.DeleteEvent(a), -1);
}

TEST(neTheaterTest, ActionsAssociationsAndCopyAction) {
    neTheater t;
    int32_t layer = 0, wrapper = 0, incoming = 0, transition = 0;
    t.AddEvent(kneTypeContainer, t.LiveContainer(), &layer);
    t.AddEvent(kneTypeContainer, layer, &wrapper);
    t.AddEvent(kneTypeContainer, layer, &incoming);
    t.AddEvent(kneTypeTransition, layer, &transition);
    int32_t pair[] = {wrapper, incoming};
    ASSERT_EQ(t.AssociateEvents(transition, 2, pair), 0);
    std::vector<int32_t> got;
    t.AssociatedEvents(transition, got);
    // The order of the array is kept, so the outgoing and the incoming side stay distinguishable.
    EXPECT_EQ(got, (std::vector<int32_t>{wrapper, incoming}));
    // wrapper alone would be accepted; the root, which is not an event, is enough for the call to
    // be refused.
    int32_t bad[] = {wrapper, t.RootID()};
    EXPECT_EQ(t.AssociateEvents(transition, 2, bad), -22);

    ASSERT_EQ(t.StartAction(wrapper, 5000000, 1000000, 4), 0);
    yRecord* w = t.GetEvent(wrapper);
    EXPECT_EQ(w->AsInt64(kneActionTime), 5000000);
    EXPECT_EQ(w->AsInt64(kneActionDuration), 1000000);
    EXPECT_EQ(w->AsInt32(kneActionFlags), 4);
    // Put into the record by hand so that CopyAction has a play head to carry besides the three
    // values from StartAction.
    w->SetInt64(knePlayHead, 700, 2);
    ASSERT_EQ(t.CopyAction(wrapper, incoming), 0);
    yRecord* in = t.GetEvent(incoming);
    for (uint32_t key : {uint32_t(kneActionTime), uint32_t(kneActionDuration), uint32_t(kneActionFlags), uint32_t(knePlayHead)})
        EXPECT_EQ(in->VariableCompare(*w, key), 0);
    EXPECT_EQ(t.CopyAction(wrapper, 987654), -1);
}

TEST(neTheaterTest, LocalTimeUnderActionFlags) {
    // first is the time since the action started, 0 before the start or without an action. second
    // is the local time: the play head plus the elapsed time, then clamped or wrapped at the end.
    // In the row running from the play head, 1500 - 1000 gives 500 and the play head of 200 makes
    // it 700.
    struct Case {
        const char* what;
        int64_t start, duration, play_head, media_in, media_out;
        // 4 stops at the end, 2 wraps around, and 8 holds the local time at the play head while
        // first keeps counting. The running rows with 6 have no end, so their bit 2 has nothing to
        // wrap.
        int32_t flags;
        // The media length is in units of its own timescale: 1800 / 600 is 3 s, or 3000000. Media
        // out counts back from there, so 1000000 ends play at 2000000; without a length it has no
        // effect.
        int64_t now, timescale, media_duration;
        // A loop covers the range from media in to the duration. With 400 and 1000 it is 600 long:
        // 1700 elapsed leaves 500 after two rounds, and 400 + 500 is 900.
        int64_t first, second;
    } cases[] = {
        {"no action: play head", 0, 0, 300, 0, 0, 6, 9000, 600, 600, 0, 300},
        {"running", 1000, 0, 0, 0, 0, 6, 1500, 0, 0, 500, 500},
        {"running from play head", 1000, 0, 200, 0, 0, 6, 1500, 0, 0, 500, 700},
        {"before start", 1000, 0, 0, 0, 0, 6, 900, 0, 0, 0, 0},
        {"paused (8)", 1000, 0, 250, 0, 0, 8, 5000, 0, 0, 4000, 250},
        {"paused transport (0x18)", 1000, 0, 250, 0, 0, 0x18, 5000, 0, 0, 4000, 250},
        {"clamped by duration", 1000, 2000, 0, 0, 0, 4, 9000, 0, 0, 8000, 2000},
        {"clamped by media length", 0 + 1, 0, 0, 0, 0, 4, 5000001, 600, 1800, 5000000, 3000000},
        {"clamped by media out (from the end)", 1000, 0, 0, 0, 1000000, 4, 9000000, 600, 1800, 8999000, 2000000},
        {"media out unused without a length", 1000, 0, 0, 0, 1500, 4, 9000, 0, 0, 8000, 8000},
        {"loop wraps (2)", 1000, 1000, 0, 0, 0, 2, 3500, 0, 0, 2500, 500},
        {"loop wraps above media in", 1000, 1000, 400, 400, 0, 2, 2700, 0, 0, 1700, 900},
    };
    for (const Case& c : cases) {
        yRecord r;
        // Zero stands for a key that is not stored, which is why the row that clamps by media
        // length starts at 1 and not at 0.
        if (c.start)
            r.SetInt64(kneActionTime, c.start);
        if (c.duration)
            r.SetInt64(kneActionDuration, c.duration);
        if (c.play_head)
            r.SetInt64(knePlayHead, c.play_head);
        if (c.media_in)
            r.SetInt64(kneMediaIn, c.media_in);
        if (c.media_out)
            r.SetInt64(kneMediaOut, c.media_out);
        int64_t first = -1, second = -1;
        EXPECT_EQ(neTheaterPatron::GetLocalTime(c.now, &r, c.flags, 1000000, c.timescale, c.media_duration, &first, &second), 0);
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(second, c.second) << c.what;
    }
    // Both start at 7 to prove that a missing record sets them to 0 as well as returning -1.
    int64_t first = 7, second = 7;
    EXPECT_EQ(neTheaterPatron::GetLocalTime(1, nullptr, 6, 1000000, 600, 600, &first, &second), -1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

// A source loops or ends as its stored end action says, whatever its action flags (which carry
// its play flags, bit 2 among them); other events keep looping on action flag 2.
TEST(neTheaterTest, SourcesEndAsTheirEndActionSays) {
    // Every action starts at 1000 and lasts 1000. At 3500 the elapsed 2500 is clamped to 1000 when
    // the event stops and wraps to 500 when it loops. ended is true only for an event that ran to
    // its end: not for a loop, not before the end and not while paused.
    struct Case {
        const char* what;
        int32_t type, end_action, flags;   // end_action -1: none stored
        int64_t now;
        int64_t second;
        bool ended;
    } cases[] = {
        {"none stored: stop", kneTypeSource, -1, 6, 3500, 1000, true},
        {"stop", kneTypeSource, kneEndStop, 6, 3500, 1000, true},
        {"stop, flag 2 clear", kneTypeSource, kneEndStop, 4, 3500, 1000, true},
        {"hide", kneTypeSource, kneEndHide, 6, 3500, 1000, true},
        {"loop", kneTypeSource, kneEndLoop, 4, 3500, 500, false},
        {"loop under flags 6", kneTypeSource, kneEndLoop, 6, 3500, 500, false},
        {"unknown value stops", kneTypeSource, 6, 6, 3500, 1000, true},
        {"before the end", kneTypeSource, kneEndStop, 6, 1500, 500, false},
        {"paused at the end", kneTypeSource, kneEndStop, 8, 3500, 1000, false},
        {"container loops on flag 2", kneTypeContainer, -1, 2, 3500, 500, false},
        {"container stops without it", kneTypeContainer, kneEndLoop, 4, 3500, 1000, true},
    };
    for (const Case& c : cases) {
        yRecord r;
        r.SetInt32(kneEventType, c.type);
        // For a source the key kneDefaultActionFlags holds the end action. Leaving it out for -1
        // tests the default, which is to stop.
        if (c.end_action >= 0)
            r.SetInt32(kneDefaultActionFlags, c.end_action);
        r.SetInt64(kneActionTime, 1000);
        r.SetInt64(kneActionDuration, 1000);
        // A paused event stands at its play head, so it is placed exactly at the end to show that
        // being there does not count as ended.
        if (c.flags == 8)
            r.SetInt64(knePlayHead, 1000);
        int64_t first = 0, second = -1;
        // Starts as the opposite of the expected value, so a call that leaves it unwritten fails.
        bool ended = !c.ended;
        EXPECT_EQ(neTheaterPatron::GetLocalTime(c.now, &r, c.flags, 1000000, 0, 0, &first, &second, &ended), 0);
        EXPECT_EQ(second, c.second) << c.what;
        EXPECT_EQ(ended, c.ended) << c.what;
    }
    yRecord stored;
    // No record and a record without the key both mean stop.
    EXPECT_EQ(neTheaterPatron::EndAction(nullptr), kneEndStop);
    EXPECT_EQ(neTheaterPatron::EndAction(&stored), kneEndStop);
    stored.SetInt32(kneDefaultActionFlags, kneEndHide);
    EXPECT_EQ(neTheaterPatron::EndAction(&stored), kneEndHide);
}

// A source of 6 s with in point I and out point O (stored as 6 s - O) plays from I to O, then
// does its end action there: stop and hide end at O, loop plays [I, O) again. Without an out
// point it plays to the media's end; a stored play head still says where it starts.
TEST(neTheaterTest, SourcesPlayFromTheirInPointToTheirOutPoint) {
    // The times below are written in seconds through kS. The start is not 0, so elapsed time and
    // current time cannot be confused.
    constexpr int64_t kS = 1000000, kStart = 1000;
    struct Case {
        const char* what;
        int32_t end_action;
        // The out point is 6 s less out_offset, so an offset of 1 s means 5 s and an offset of 0
        // means none is stored.
        int64_t in, out_offset, play_head;   // play_head -1: none stored
        int64_t elapsed;
        // In the loop from 1 s to 5 s a round is 4 s long. After 4.5 s the half second left over
        // gives 1.5 s, and after 9 s the one second left over gives 2 s. Without an out point the
        // round is 5 s, so 5.5 s also gives 1.5 s.
        int64_t second;
        bool ended;
    } cases[] = {
        {"no out point: from in", kneEndStop, 1 * kS, 0, -1, 2 * kS, 3 * kS, false},
        {"no out point: to the media's end", kneEndStop, 1 * kS, 0, -1, 9 * kS, 6 * kS, true},
        {"no in point: from 0", kneEndStop, 0, 1 * kS, -1, 2 * kS, 2 * kS, false},
        {"at the take: the in point", kneEndStop, 1 * kS, 1 * kS, -1, 0, 1 * kS, false},
        {"before the out point", kneEndStop, 1 * kS, 1 * kS, -1, 3 * kS, 4 * kS, false},
        {"stop at the out point", kneEndStop, 1 * kS, 1 * kS, -1, 4500000, 5 * kS, true},
        {"hide at the out point", kneEndHide, 1 * kS, 1 * kS, -1, 4500000, 5 * kS, true},
        {"loop between in and out", kneEndLoop, 1 * kS, 1 * kS, -1, 4500000, 1500000, false},
        {"loop twice round", kneEndLoop, 1 * kS, 1 * kS, -1, 9 * kS, 2 * kS, false},
        {"loop without out point", kneEndLoop, 1 * kS, 0, -1, 5500000, 1500000, false},
        {"play head stored", kneEndStop, 1 * kS, 1 * kS, 2 * kS, 1 * kS, 3 * kS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        yRecord r;
        r.SetInt32(kneEventType, kneTypeSource);
        r.SetInt32(kneDefaultActionFlags, c.end_action);
        r.SetInt64(kneActionTime, kStart);
        r.SetInt64(kneActionDuration, 6 * kS);   // a take runs the media's length
        if (c.in)
            r.SetInt64(kneMediaIn, c.in);
        if (c.out_offset)
            r.SetInt64(kneMediaOut, c.out_offset);
        // Only a negative value means none stored, because 0 is itself a position a play head can
        // hold. Without one, play starts at the in point.
        if (c.play_head >= 0)
            r.SetInt64(knePlayHead, c.play_head);
        // The call below passes flags 6 in every row. Bit 2 is set there, yet the stop and hide
        // rows must not loop.
        int64_t first = 0, second = -1;
        bool ended = !c.ended;
        // The media: 3600 units of 1/600 s.
        EXPECT_EQ(neTheaterPatron::GetLocalTime(kStart + c.elapsed, &r, 6, kS, 600, 3600, &first, &second, &ended), 0);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(ended, c.ended);
    }
}

TEST(neTheaterTest, PlaceholderCycleAndWrongKinds) {
    neTheater t;
    int32_t a = 0, b = 0, c = 0, src = 0;
    t.AddEvent(kneTypePlaceholder, t.ArchiveContainer(), &a);
    t.AddEvent(kneTypePlaceholder, t.ArchiveContainer(), &b);
    t.AddEvent(kneTypePlaceholder, t.ArchiveContainer(), &c);
    t.AddEvent(kneTypeSource, t.ArchiveContainer(), &src);
    // A crafted cycle a -> b -> c -> a, written straight into the records as a document could.
    t.LockWrite();
    // These writes go to the records directly, past the checks in SetLinkedToEventID, so the write
    // lock has to be held by hand.
    t.GetEvent(a)->SetInt32(kneLinkedTo, b, 2);
    t.GetEvent(b)->SetInt32(kneLinkedTo, c, 2);
    t.GetEvent(c)->SetInt32(kneLinkedTo, a, 2);
    t.UnlockWrite();
    // Starts at 1 to show that a failed resolve clears it.
    int32_t out = 1;
    EXPECT_EQ(t.ResolvePlaceholder(a, &out), -1);
    EXPECT_EQ(out, 0);
    long visited = 0;
    auto count = [](yRecord&, long, void* n) {
        ++*static_cast<long*>(n);
        return true;
    };
    // The cycle is no error for a walk, and it must end: the container and its four children make
    // 5 visits at most.
    EXPECT_EQ(t.WalkEvents(t.ArchiveContainer(), count, &visited, true), 0);
    EXPECT_LE(visited, 5);

    // Links to records that are not events: the root, a configuration, an attachment.
    neEventAccessor ph;
    ASSERT_EQ(ph.Set(a, &t), 0);
    int32_t cfg = t.GetOrCreateSharedConfiguration("chroma_key_data");
    EXPECT_EQ(ph.SetLinkedToEventID(t.RootID()), -22);
    EXPECT_EQ(ph.SetLinkedToEventID(cfg), -22);
    // A placeholder may not link to itself either.
    EXPECT_EQ(ph.SetLinkedToEventID(a), -22);
    neEventAccessor s;
    s.Set(src, &t);
    yRecord veil;
    s.SetVeilRecord(&veil);
    // The id is read from the record the theater holds for the veil.
    int32_t attachment = s.GetVeilRecordPtr()->RecordID();
    EXPECT_EQ(ph.SetLinkedToEventID(attachment), -22);
    t.LockWrite();
    // The link that the accessor refused is now forced into the record, so resolving has to check
    // the kind of the target by itself.
    t.GetEvent(a)->SetInt32(kneLinkedTo, cfg, 2);
    t.UnlockWrite();
    EXPECT_EQ(t.ResolvePlaceholder(a, &out), -1);
    EXPECT_EQ(ph.SetLinkedToEventID(src), 0);
    EXPECT_EQ(t.ResolvePlaceholder(a, &out), 0);
    EXPECT_EQ(out, src);
}

TEST(neTheaterTest, DeepTreesAreBoundedNeverOverflow) {
    // 100,000 levels of free records, built from the top down (each new child is a leaf, so
    // adding it costs the same at any depth) and taken down without recursion.
    yRecord* top = new yRecord;
    top->SetInt32(kneEventType, kneTypeContainer, 2);
    yRecord* bottom = top;
    for (int i = 0; i < 100000; ++i) {
        yRecord* c = new yRecord;
        // The last record gets no event type, so the chain ends in a record that is not an event.
        if (i + 1 < 100000)
            c->SetInt32(kneEventType, kneTypeContainer, 2);
        bottom->AddChild(c);
        bottom = c;
    }
    long visited = 0;
    auto count = [](yRecord&, long, void* n) {
        ++*static_cast<long*>(n);
        return true;
    };
    EXPECT_EQ(neTheater::WalkTree(*top, count, &visited, neTheater::kMaxEventDepth), -1);
    // The top is at depth 0, so the walk visits kMaxEventDepth + 1 records before it gives up with
    // -1.
    EXPECT_EQ(visited, neTheater::kMaxEventDepth + 1);

    neTheater t;
    int32_t id = 0;
    EXPECT_EQ(t.AppendTree(t.ArchiveContainer(), top, &id), -1);
    // A refused tree has not been attached and still belongs to the caller, who must take it down.
    EXPECT_EQ(top->Parent(), nullptr);
    neTheater::Dismantle(top);

    // Through AddEvent the theater stops at its depth bound; walks and copies of the deepest
    // allowed tree work, and the theater takes it down at the end.
    int32_t parent = t.ArchiveContainer();
    long added = 0;
    // Puts each container below the previous one until the theater refuses; parent is then the
    // deepest event.
    for (;;) {
        int32_t next = 0;
        if (t.AddEvent(kneTypeContainer, parent, &next) != 0)
            break;
        parent = next;
        ++added;
    }
    // With the root at depth 0 the archive container takes depth 1, which leaves kMaxEventDepth -
    // 1 levels for new events.
    EXPECT_EQ(added, neTheater::kMaxEventDepth - 1);
    visited = 0;
    EXPECT_EQ(t.WalkEvents(t.ArchiveContainer(), count, &visited, true), 0);
    // One more than the added events, for the archive container where the walk starts.
    EXPECT_EQ(visited, added + 1);
    // A copy that would reach past the bound is refused.
    int32_t first = t.GetEventChild(t.ArchiveContainer(), 0);
    // Already at the bound, so not even one child of the copied tree would fit below it.
    int32_t deep = parent;
    EXPECT_EQ(t.Copy(first, deep, true, nullptr), -1);
    int32_t live = 0;
    t.AddEvent(kneTypeContainer, t.LiveContainer(), &live);
    // live sits at the same depth below its container as first does, so the full chain fits
    // exactly.
    EXPECT_EQ(t.Copy(first, live, true, nullptr), 0);
}

namespace {
// Notes one entry per message in each of the three lists, so the same index belongs to the same
// message. A time of -1 means the message carried no new values or no timestamp.
struct Catcher : yObserver {
    std::vector<uint32_t> whats;
    std::vector<long> tables;
    std::vector<int32_t> times;
    void HandleMessage(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) override {
        whats.push_back(what);
        tables.push_back(message->AsInt32(kMsgTableID, 0));
        times.push_back(new_values ? new_values->AsInt32(kneTimestamp, -1) : -1);
    }
};
}  // namespace

TEST(neTheaterTest, ObserveDeliversTableNotifications) {
    neTheater t;
    int32_t e = 0;
    t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &e);
    yObserverHandler handler("theater test");
    Catcher catcher;
    ASSERT_EQ(handler.AddObserver(&catcher), 0);
    ASSERT_EQ(t.Observe(catcher.ObserverID(), e, kneTimestamp), 0);
    neEventAccessor a;
    a.Set(e, &t);
    a.IncrementTimestamp();
    a.IncrementTimestamp();
    a.SetZOrder(3);  // not observed
    // Messages are delivered to the catcher here, on the test's own thread, one at a time until a
    // nonzero result says there are no more.
    while (handler.ObserveOneMessage() == 0) {
    }
    // Two increments give two messages and the z-order change none. This must be an ASSERT because
    // index 1 is read below.
    ASSERT_EQ(catcher.whats.size(), 2u);
    EXPECT_EQ(catcher.whats[0], uint32_t('Rmod'));
    EXPECT_EQ(catcher.tables[0], t.TableID());
    // The message carries the value after the change: the second increment makes 2.
    EXPECT_EQ(catcher.times[1], 2);
    ASSERT_EQ(t.StopObserving(catcher.ObserverID(), e, kneTimestamp), 0);
    a.IncrementTimestamp();
    while (handler.ObserveOneMessage() == 0) {
    }
    EXPECT_EQ(catcher.whats.size(), 2u);
    // catcher is declared after handler and is destroyed first, so it has to be taken off the
    // handler before the test ends.
    handler.RemoveObserver(catcher.ObserverID());
}

// ---- the lock ----

TEST(neTheaterTest, LockIsReentrantOnOneThread) {
    neTheater t;
    struct Case {
        const char* what;
        bool outer_write, inner_write;
    } cases[] = {
        {"write in write", true, true},
        {"read in write", true, false},
        {"read in read", false, false},
        {"sole reader raised to write", false, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.outer_write ? t.LockWrite() : t.LockRead(), 0) << c.what;
        ASSERT_EQ(c.inner_write ? t.LockWrite() : t.LockRead(), 0) << c.what;
        // Work under the nested lock goes through the theater's own (re-entrant) locking.
        int32_t id = 0;
        // With only read locks held there is nothing to add under; that row checks reading and the
        // counts alone.
        if (c.outer_write || c.inner_write) {
            EXPECT_EQ(t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &id), 0) << c.what;
        }
        EXPECT_TRUE(t.GetEvent(t.ArchiveContainer())) << c.what;
        // Released in reverse order, each with the call that matches how it was taken.
        c.inner_write ? t.UnlockWrite() : t.UnlockRead();
        c.outer_write ? t.UnlockWrite() : t.UnlockRead();
        // Both counts must be back at 0, or the next row would start with a lock still held.
        EXPECT_EQ(t.Lock().ReaderCount(), 0) << c.what;
        EXPECT_EQ(t.Lock().WriterCount(), 0) << c.what;
    }
}

TEST(neTheaterTest, WriteLockExcludesOtherThreads) {
    neTheater t;
    // 1 means the other thread is about to ask for the lock, 2 that it got it.
    std::atomic<int> stage{0};
    ASSERT_EQ(t.LockWrite(), 0);
    std::thread other([&] {
        stage = 1;
        t.LockRead();
        stage = 2;
        t.UnlockRead();
    });
    while (stage.load() < 1)
        std::this_thread::yield();
    // Gives a lock that fails to exclude time to let the reader through. A working one cannot fail
    // here, however slowly the threads run, because stage stays at 1 while the write lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 1);
    // Must come before the join, since the other thread waits for this lock.
    t.UnlockWrite();
    other.join();
    EXPECT_EQ(stage.load(), 2);
}

TEST(neTheaterTest, RaiseWithOtherReadersIsRefused) {
    neTheater t;
    std::atomic<int> stage{0};
    std::thread reader([&] {
        t.LockRead();
        stage = 1;
        // Keeps the read lock until the main thread sets 2, so there are two readers throughout
        // the checks.
        while (stage.load() < 2)
            std::this_thread::yield();
        t.UnlockRead();
    });
    while (stage.load() < 1)
        std::this_thread::yield();
    ASSERT_EQ(t.LockRead(), 0);
    // Waiting here would never end: the other reader lets go only after this thread moves stage
    // on.
    EXPECT_EQ(t.LockWrite(), -1);
    // Operations that need the write lock say so instead of deadlocking.
    int32_t id = 0;
    EXPECT_EQ(t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &id), -1);
    neEventAccessor a;
    a.Set(t.ArchiveContainer(), &t);
    EXPECT_EQ(a.SetZOrder(4), -1);
    t.UnlockRead();
    stage = 2;
    reader.join();
    // The same request succeeds once this thread has dropped its read lock and the other reader is
    // gone.
    EXPECT_EQ(t.LockWrite(), 0);
    t.UnlockWrite();
}

TEST(neTheaterTest, FourThreadStressWithAccessors) {
    neTheater t;
    int32_t shot = 0;
    t.AddEvent(kneTypeContainer, t.ArchiveContainer(), &shot);
    std::vector<int32_t> layers(4);
    for (int i = 0; i < 4; ++i)
        t.AddEvent(kneTypeLayer, shot, &layers[i]);
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // Each thread has accessors of its own. mine points at a layer no other thread uses,
            // shared at the one shot they all use.
            neEventAccessor mine, shared;
            mine.Set(layers[k], &t);
            shared.Set(shot, &t);
            for (int i = 0; i < 300; ++i) {
                if (mine.SetInt32('cnt_', i) != 0)
                    ++failures;
                // Threads 0 and 2 add and delete sources and raise the shot's timestamp; threads 1
                // and 3 read the shot and write to their own layer.
                if (k % 2 == 0) {
                    int32_t id = 0;
                    if (t.AddEvent(kneTypeSource, layers[k], &id) != 0 || t.DeleteEvent(id) != 0)
                        ++failures;
                    shared.IncrementTimestamp();
                } else {
                    // Held over both questions so that they see one state, while the accessor and
                    // the theater lock again inside. The count stays at 4 because sources come and
                    // go under the layers, not under the shot.
                    t.LockRead();
                    if (shared.EventType() != kneTypeContainer || t.CountEventChildren(shot) != 4)
                        ++failures;
                    t.UnlockRead();
                    neEventAccessor copy_dest;
                    // SetZOrder takes the write lock again inside this one, so re-entry is tested
                    // while other threads compete for it.
                    mine.LockWrite();
                    mine.SetZOrder(i);
                    mine.UnlockWrite();
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    neEventAccessor s;
    s.Set(shot, &t);
    // Two threads raised it 300 times each; a lost update would leave less than 600.
    EXPECT_EQ(s.Timestamp(), 600);
}
