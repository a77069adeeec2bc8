/*
 * Checks the accessors that read and write an event's record inside a neTheater, along with the
 * settings, filter and chroma key helpers built on such records. Each fixture test starts from one
 * source event with source id 42; an accessor is bound to it with Set and then reads or changes
 * its fields. Writes made with a yUndo attached land on that stack, and accessors sharing the
 * stack can undo each other's changes. The last test needs no event and covers thread usage
 * counting and the table of key names.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "neAudioSettings.h"
#include "neChromaKeyAccessor.h"
#include "neEventAccessor.h"
#include "neFilterAccessor.h"
#include "neKeys.h"
#include "neMotionSettings.h"
#include "neNerva.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yString.h"
#include "yStringID.h"
#include "yUndo.h"

namespace {
struct Fixture : ::testing::Test {
    neTheater theater;
    int32_t event = 0;
    // Runs before each test, so every one has a fresh theater and event.
    void SetUp() override { theater.AddEvent(kneTypeSource, theater.ArchiveContainer(), &event, 42); }
};
using neEventAccessorTest = Fixture;
}  // namespace

TEST_F(neEventAccessorTest, FieldsReadBackAndMissingEventsGiveDefaults) {
    neEventAccessor a;
    ASSERT_EQ(a.Set(event, &theater), 0);
    EXPECT_EQ(a.SourceID(), 42);
    EXPECT_EQ(a.EventType(), kneTypeSource);
    // Nothing is stored yet, so the caller's default of 6 comes back. Once 2 is stored below, the
    // same call returns 2.
    EXPECT_EQ(a.PlayFlags(6), 6);
    a.SetChannelID(3);
    a.SetSceneID(9);
    a.SetZOrder(-5);
    a.SetUniqueID("chroma key");
    a.SetMediaType('vido');
    a.SetInvisible(true);
    a.SetPlayFlags(2);
    a.SetDefaultActionFlags(4);
    a.SetEndActionFlags(1);
    a.SetMediaInOffset(100);
    a.SetMediaOutOffset(900);
    a.SetPlayHead(50);
    a.SetAction(1000, 2000, 8);
    // A four-character literal is an integer key, so a field without a setter of its own can be
    // reached by id.
    a.SetInt32('nuBD', 77);
    yString uid;
    EXPECT_EQ(a.UniqueID(uid), 0);
    EXPECT_STREQ(uid.CString(), "chroma key");
    EXPECT_EQ(a.ChannelID(), 3);
    EXPECT_EQ(a.SceneID(), 9);
    EXPECT_EQ(a.ZOrder(), -5);
    EXPECT_EQ(a.MediaType(), uint32_t('vido'));
    EXPECT_TRUE(a.IsInvisible());
    EXPECT_EQ(a.PlayFlags(6), 2);
    EXPECT_EQ(a.DefaultActionFlags(), 4);
    EXPECT_EQ(a.EndActionFlags(), 1);
    EXPECT_EQ(a.MediaInOffset(), 100);
    EXPECT_EQ(a.MediaOutOffset(), 900);
    EXPECT_TRUE(a.HasPlayHead());
    EXPECT_EQ(a.PlayHead(), 50);
    EXPECT_EQ(a.ActionTime(), 1000);
    EXPECT_EQ(a.ActionDuration(), 2000);
    EXPECT_EQ(a.ActionFlags(), 8);
    EXPECT_EQ(a.AsInt32('nuBD'), 77);
    a.RemovePlayHead();
    a.RemoveID('nuBD');
    EXPECT_FALSE(a.HasPlayHead());
    EXPECT_FALSE(a.ExistsID('nuBD'));

    // Deleted underneath: reads give defaults and writes -1, never a dangling record.
    theater.DeleteEvent(event);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.ZOrder(), 0);
    EXPECT_EQ(a.SetZOrder(1), -1);
    EXPECT_EQ(a.IncrementTimestamp(), -1);
    // A failed Set leaves the accessor unbound, with event id 0.
    neEventAccessor none;
    EXPECT_EQ(none.Set(987654, &theater), -1);
    EXPECT_EQ(none.EventID(), 0);
}

TEST_F(neEventAccessorTest, AttachedRecordsAreNotEventsAndCopyWhole) {
    neEventAccessor a;
    a.Set(event, &theater);
    yRecord veil("veil");
    veil.SetCString('text', "Title", 2);
    veil.AddChild(new yRecord("line"));
    ASSERT_EQ(a.SetVeilRecord(&veil), 0);
    yRecord out;
    ASSERT_EQ(a.GetVeilRecord(out), 0);
    EXPECT_STREQ(out.AsCString('text'), "Title");
    EXPECT_EQ(out.ChildCount(), 1u);
    // The marker that tells an attachment from an event stays on the stored child and is not
    // passed on to the copy.
    EXPECT_FALSE(out.ExistsID(kneAttachment));
    // The attachment is a child of the event's record, yet it is left out of the count of child
    // events.
    EXPECT_EQ(theater.CountEventChildren(event), 0);
    // Replacing keeps one.
    a.SetVeilRecord(&veil);
    // Record() hands out a pointer into the theater, so the lock is held while it is used.
    theater.LockRead();
    EXPECT_EQ(a.Record()->ChildCount(), 1u);
    theater.UnlockRead();
    yRecord trans;
    trans.SetFloat('soft', 0.5f, 2);
    EXPECT_EQ(a.SetTransitionRecord(&trans), 0);
    EXPECT_FLOAT_EQ(a.GetTransitionRecordPtr()->AsFloat('soft'), 0.5f);
    // The list and filter pointers below point into the event's record, so the write lock is held
    // until the last of them has been used.
    theater.LockWrite();
    yRecord* list = a.GetFilterListRecord(true);
    ASSERT_TRUE(list);
    // A newly made list has no filter selected, which is stored as -1.
    EXPECT_EQ(list->AsInt32(kneFilterSelected), -1);
    yRecord* f = neFilterAccessor::AddFilter(list, "Blur", "blur");
    neFilterAccessor fa(f);
    float v4[4] = {0.25f, -1, 2, 8};
    // Adding returns the parameter's index: 0, 1 and 2 here. Adding radius again returns 0 and
    // replaces 3.5 with 4.0 in place, so the indexes of the others do not move.
    EXPECT_EQ(fa.Param_AddFloat("radius", 3.5f), 0);
    EXPECT_EQ(fa.Param_AddVector4("centre", v4), 1);
    EXPECT_EQ(fa.Param_AddImageID("mask", 12), 2);
    EXPECT_EQ(fa.Param_AddFloat("radius", 4.0f), 0);
    float r = 0, back[4] = {};
    int32_t image = 0;
    EXPECT_EQ(fa.Param_GetFloat(0, &r), 0);
    EXPECT_FLOAT_EQ(r, 4.0f);
    EXPECT_EQ(fa.Param_GetVector4(1, back), 0);
    EXPECT_FLOAT_EQ(back[3], 8.0f);
    EXPECT_EQ(fa.Param_GetImageID(2, &image), 0);
    EXPECT_EQ(image, 12);
    EXPECT_EQ(fa.Param_Type(1), uint32_t(kneParamVector4));
    // Only indexes 0 to 2 exist, so 7 fails.
    EXPECT_EQ(fa.Param_GetFloat(7, &r), -1);
    // A single NaN component is enough to have the whole vector refused.
    float nan4[4] = {0, 0, 0, __builtin_nanf("")};
    EXPECT_EQ(fa.Param_AddVector4("bad", nan4), -1);
    theater.UnlockWrite();
    // A record too deep to hold is refused.
    yRecord* deep = new yRecord;
    yRecord* cur = deep;
    // Each step hangs one child under the last, giving a chain 1000 levels deep below the root.
    for (int i = 0; i < 1000; ++i) {
        cur->AddChild(new yRecord);
        cur = cur->Child(0);
    }
    EXPECT_EQ(a.SetVeilRecord(deep), -22);
    // The refused record was not taken over, so the test takes it apart itself.
    neTheater::Dismantle(deep);
}

TEST_F(neEventAccessorTest, UndoToMarkAndRedoBack) {
    yUndo undo;
    neEventAccessor a;
    ASSERT_EQ(a.Set(event, &theater, neEventAccessor::kLockEach, &undo), 0);
    a.SetZOrder(1);
    a.SetUniqueID("first");
    // Zorder 1 and the name "first" lie before the mark and must survive the undo.
    undo.Mark('mark');
    // A series of changes, attachments too.
    a.SetZOrder(2);
    a.SetZOrder(3);
    a.SetUniqueID("second");
    a.SetInt32('nuBD', 5);
    a.RemoveID(kneSourceID);
    yRecord veil;
    veil.SetCString('text', "T", 2);
    a.SetVeilRecord(&veil);

    // Collects the five values the changes touch. The default of -1 for 'nuBD' tells a missing
    // field from a stored 0.
    auto state = [&] {
        yString u;
        a.UniqueID(u);
        return std::make_tuple(a.ZOrder(), std::string(u.CString()), a.AsInt32('nuBD', -1), a.SourceID(),
                               a.GetVeilRecordPtr() != nullptr);
    };
    auto after = state();
    // The source id reads 0 because its field was removed, not because 0 was written.
    EXPECT_EQ(after, std::make_tuple(3, std::string("second"), 5, 0, true));
    int32_t stamp = a.Timestamp();

    a.UndoToMark('mark', true);
    EXPECT_EQ(state(), std::make_tuple(1, std::string("first"), -1, 42, false));
    // The undo restores the fields but not the timestamp, which moves on as for any other change.
    EXPECT_GT(a.Timestamp(), stamp);
    a.RedoToMark('mark', true);
    EXPECT_EQ(state(), after);
    // Again, through a second accessor on the same stack (the one a child accessor would use).
    neEventAccessor other;
    // Bound to another event on purpose: the undo works on the shared stack, not on the accessor's
    // own event.
    other.Set(theater.ArchiveContainer(), &theater, neEventAccessor::kLockEach, &undo);
    other.UndoToMark('mark', true);
    EXPECT_EQ(state(), std::make_tuple(1, std::string("first"), -1, 42, false));
    // One step at a time.
    a.RedoOne();
    // The first change after the mark was zorder 2, so a single redo stops there and not at 3.
    EXPECT_EQ(a.ZOrder(), 2);
}

TEST_F(neEventAccessorTest, LockModeOneUsesTheCallersLock) {
    neEventAccessor a;
    ASSERT_EQ(theater.LockWrite(), 0);
    // In this mode the accessor relies on the write lock taken above.
    ASSERT_EQ(a.Set(event, &theater, neEventAccessor::kLockHeld), 0);
    a.SetZOrder(9);
    // Still the caller's one hold after the write.
    EXPECT_EQ(theater.Lock().WriterCount(), 1);
    theater.UnlockWrite();
    EXPECT_EQ(a.ZOrder(), 9);
}

TEST_F(neEventAccessorTest, SettingsHelpers) {
    neEventAccessor a;
    a.Set(event, &theater);
    neMotionSettings m;
    yRect r(1, 2, 3, 4);
    ASSERT_EQ(a.AssignToMotionSettings(m), 0);
    // An event without a build setting succeeds and gives a zero rectangle; only unassigned
    // settings, as below, answer -1.
    EXPECT_EQ(m.GetBuildInOut(r), 0);
    EXPECT_EQ(r, yRect(0, 0, 0, 0));
    m.SetBuildInOut(yRect(4, 340, 2 | 16, 8));
    m.GetBuildInOut(r);
    EXPECT_EQ(r, yRect(4, 340, 18, 8));
    EXPECT_EQ(neMotionSettings().GetBuildInOut(r), -1);

    neAudioSettings s;
    ASSERT_EQ(a.AssignToAudioSettings(s), 0);
    EXPECT_FLOAT_EQ(s.Volume(), neAudioMixer::DefaultSourceVolumeLinear());
    // A negative volume is refused with -22.
    EXPECT_EQ(s.SetVolume(-1), -22);
    s.SetVolume(0.25f);
    s.SetMute(true);
    // Muting is kept apart from the volume, so the level is still there afterwards.
    EXPECT_FLOAT_EQ(s.Volume(), 0.25f);
    EXPECT_TRUE(s.IsMuted());
    // The linear scale is 100 * 10^(dB / 20): -20 dB gives 100 * 0.1 = 10, and +20 dB gives 1000.
    // Minus infinity gives exactly silence.
    struct Case {
        double db, linear100;
    } levels[] = {{0, 100}, {-20, 10}, {20, 1000}, {-6.0205999, 50}, {-INFINITY, 0}};
    for (const Case& c : levels)
        EXPECT_NEAR(neAudioMixer::DBToLinear100(c.db), c.linear100, 1e-4) << c.db;
    EXPECT_NEAR(neAudioMixer::Linear100ToDB(10), -20, 1e-9);
    // Going back, silence stops at a floor of -144 dB instead of minus infinity.
    EXPECT_EQ(neAudioMixer::Linear100ToDB(0), -144);
}

TEST_F(neEventAccessorTest, ChromaKeyConfigurationsUndoWithTheEvent) {
    yUndo undo;
    neChromaKeyAccessor ck;
    ASSERT_EQ(ck.Create(&theater, "asset_1"), 0);
    EXPECT_EQ(neChromaKeyAccessor::FindForAsset(&theater, "asset_1"), ck.ConfigID());
    EXPECT_EQ(neChromaKeyAccessor::FindForAsset(&theater, "asset_2"), 0);
    // Attached after Create, so making the configuration is not on the stack and the undo below
    // leaves it in place.
    ck.SetUndoAble(&theater, &undo);
    undo.Mark('mark');
    ckParameters p;
    p.active = true;
    p.cutoff = 50;    // clamped to 10
    // Held to the top of the range, 255.
    p.high_threshold = 300;
    p.key_cb = 0.1f;
    ASSERT_EQ(ck.SetParameters(p), 0);
    ckParameters q;
    ck.GetParameters(q);
    EXPECT_TRUE(q.active);
    EXPECT_FLOAT_EQ(q.cutoff, 10);
    EXPECT_EQ(q.high_threshold, 255);
    neEventAccessor a;
    a.Set(event, &theater, 3, &undo);
    a.SetInt32(kneChromaKeyID, ck.ConfigID());
    // Both accessors share one stack, so this single call takes back the parameters and the
    // event's link to them.
    a.UndoToMark('mark', true);
    ck.GetParameters(q);
    EXPECT_FALSE(q.active);
    EXPECT_FALSE(a.ExistsID(kneChromaKeyID));
    // An event is not a configuration.
    neChromaKeyAccessor wrong;
    // Set checks what kind of record it is given, so a valid id of the wrong kind fails.
    EXPECT_EQ(wrong.Set(event, &theater), -1);
}

TEST(neNervaTest, ThreadUsageNestsAndKeyNamesAreRegistered) {
    EXPECT_EQ(neNerva::ThreadUsageDepth(), 0);
    neNerva::BeginThreadUsage();
    neNerva::BeginThreadUsage();
    // Counts threads, not calls: two nested begins on one thread still make 1.
    EXPECT_EQ(neNerva::ThreadsInUse(), 1);
    neNerva::EndThreadUsage();
    neNerva::EndThreadUsage();
    neNerva::EndThreadUsage();  // unmatched: ignored
    EXPECT_EQ(neNerva::ThreadUsageDepth(), 0);
    EXPECT_EQ(neNerva::ThreadsInUse(), 0);
    // Starts non-null, so the check below proves that a failed query clears the pointer.
    void* out = &out;
    EXPECT_EQ(neNerva::QueryInterface(nullptr, kneXIVolume, &out), -1);
    EXPECT_EQ(out, nullptr);

    // Called ahead of the lookups below, which read names from the default string table.
    EXPECT_EQ(neRegisterKeyNames(), 0);
    // Frozen names: documents depend on them.
    struct Case {
        uint32_t id;
        const char* name;
    } frozen[] = {{'rety', "event_type"}, {'rzor', "z_order"}, {'runi', "unique_id"}, {'rsid', "source_id"},
                  {'ract', "action_time"}, {'time', "timestamp"}, {'rvis', "invisible"}, {'nuBl', "obj_build_in_out"}};
    for (const Case& c : frozen)
        EXPECT_STREQ(yStringID::Default()->StringForID(int32_t(c.id), ""), c.name);
    // Every key has a distinct name.
    for (const neKeyName* a = neKeyNames(); a->name; ++a)
        for (const neKeyName* b = a + 1; b->name; ++b) {
            EXPECT_NE(a->id, b->id) << a->name;
            EXPECT_STRNE(a->name, b->name);
        }
}
