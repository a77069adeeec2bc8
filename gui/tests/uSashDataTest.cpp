/*
 * Checks uSashData, which keeps one table record per sash, by its return codes and by the 'Rmod'
 * notifications an observer receives. A setter only queues its notification; no handler thread
 * runs here, so nothing reaches the probe until a test drains the handler. The fixture adds one
 * sash and throws away what that caused, so each test counts from zero.
 */
#include "uSashData.h"

#include <gtest/gtest.h>

#include <functional>

#include "observer_probe.h"
#include "yObserver.h"

struct uSashDataTest : testing::Test {
    void SetUp() override {
        handler.AddObserver(&probe);
        data.Observe(probe.ObserverID());
        id = data.AddSash();
        ASSERT_GT(id, 0);
        // Takes off whatever adding the sash queued; otherwise it would be counted with the test's
        // own notifications.
        Drain();
        probe.Received().clear();
    }
    // The probe leaves the handler while both still exist.
    void TearDown() override { probe.RemoveFromOwner(); }
    // A result of 0 means that one message was delivered, so the loop ends at the first call that
    // finds none.
    void Drain() {
        while (handler.ObserveOneMessage() == 0) {}
    }
    // Notifications whose new values carry the variable.
    long Told(uint32_t variable) {
        // Received is not cleared here, so repeated calls count everything since the fixture's
        // clear, not since the last call.
        Drain();
        long n = 0;
        for (auto& m : probe.Received())
            if (m.what == 'Rmod' && m.new_values && m.new_values->ExistsID(variable)) ++n;
        return n;
    }

    uSashData data;
    yObserverHandler handler{"sash data test"};
    ProbeObserver probe;
    long id = 0;
};

// Each request twice with the same value: "on change" variables tell once, "always" ones twice.
TEST_F(uSashDataTest, NotificationRulesByVariable) {
    struct Case {
        const char* name;
        uint32_t variable;
        std::function<long()> set;
        long told;
    };
    const yRect r(1, 2, 3, 4);
    std::vector<Case> cases = {
        {"window id", 'wnID', [&] { return data.SetWindowID(id, 9); }, 1},
        {"title", 'titl', [&] { return data.SetTitle(id, "A"); }, 1},
        {"min max", 'mima', [&] { return data.SetMinMax(id, r); }, 1},
        {"no resize", 'No+-', [&] { return data.SetDisableResize(id, true); }, 1},
        {"resize by", 'szby', [&] { return data.SetResizeByRequest(id, r); }, 2},
        {"ticker", 'TMms', [&] { return data.SetTicker(id, 40); }, 2},
        {"one-shot", 'ONEm', [&] { return data.SetOneShotTimer(id, 40); }, 2},
        {"command", 'cmd.', [&] { return data.TriggerCommand(id, "cmd_x"); }, 2},
        {"close", 'clos', [&] { return data.Close(id); }, 2},
        {"trigger close", 'tgCl', [&] { return data.TriggerClose(id); }, 1},
        {"can close", 'clok', [&] { return data.CanClose(id, true); }, 2},
    };
    // Each row counts only its own variable, so nothing is cleared between rows. "can close"
    // stands after "trigger close" because CanClose also clears 'tgCl', which would otherwise mix
    // with that row's count.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(Told(c.variable), c.told);
    }
}

TEST_F(uSashDataTest, GettersGiveWhatWasSet) {
    data.SetWindowID(id, 77);
    data.SetTitle(id, "Programme");
    data.SetMinMax(id, yRect(100, 50, 800, 600));
    data.SetDisableResize(id, true);
    data.SetTicker(id, 25);
    data.SetOneShotTimer(id, 300);
    // None of these starting values equals what was set, so a getter that writes nothing is
    // caught.
    long w = 0, t = 0, o = 0;
    yString title;
    yRect mm;
    bool no_resize = false;
    EXPECT_EQ(data.GetWindowID(id, w), 0);
    EXPECT_EQ(w, 77);
    data.GetTitle(id, title);
    EXPECT_STREQ(title.CString(), "Programme");
    data.GetMinMax(id, mm);
    EXPECT_EQ(mm, yRect(100, 50, 800, 600));
    data.GetDisableResize(id, no_resize);
    EXPECT_TRUE(no_resize);
    data.GetTicker(id, t);
    data.GetOneShotTimer(id, o);
    EXPECT_EQ(t, 25);
    EXPECT_EQ(o, 300);
}

TEST_F(uSashDataTest, UnknownRecordsAreRefusedAndNothingChanges) {
    const long root = data.Table().RootID();
    long w = 5;
    yString title;
    // The root is a real record of the table but not a sash, so checking that a record exists is
    // not enough to accept an id.
    for (long bad : {id + 1000, root, 0L}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(data.SetTitle(bad, "x"), -1);
        EXPECT_EQ(data.TriggerCommand(bad, "cmd"), -1);
        EXPECT_EQ(data.CanClose(bad, true), -1);
        EXPECT_EQ(data.TriggerSnapshot(bad, yRect(), "f", true), -1);
        EXPECT_EQ(data.GetWindowID(bad, w), -1);
        EXPECT_EQ(data.RemoveSash(bad), -1);
    }
    // A refused getter leaves its argument alone.
    EXPECT_EQ(w, 5);
    EXPECT_EQ(Told(yTable::kAny), 0);
    // The root and the fixture's sash.
    EXPECT_EQ(data.Table().TotalRecordCount(), 2ul);
}

TEST_F(uSashDataTest, CanCloseClearsTheTriggerFirst) {
    data.TriggerClose(id);
    data.CanClose(id, false);
    Drain();
    auto& got = probe.Received();
    // Entry 0 is the trigger itself, 1 its clearing and 2 the answer.
    ASSERT_GE(got.size(), 3u);
    // The close answer comes after the trigger was cleared, so a second session can start.
    EXPECT_TRUE(got[1].new_values->ExistsID('tgCl'));
    EXPECT_FALSE(got[1].new_values->AsBool('tgCl', true));
    EXPECT_TRUE(got[2].new_values->ExistsID('clok'));
    EXPECT_FALSE(got[2].new_values->AsBool('clok', true));
    data.TriggerClose(id);
    // The trigger, its clearing and the new trigger. 'tgCl' is told only on a change, so without
    // the clearing the second TriggerClose would go unnoticed.
    EXPECT_EQ(Told('tgCl'), 3);
}

TEST_F(uSashDataTest, SnapshotIsOneNotificationCarryingFileAndKind) {
    EXPECT_EQ(data.TriggerSnapshot(id, yRect(0, 0, 99, 49), "/tmp/shot.png", true), 0);
    Drain();
    // One message with all three values, so the receiver never sees an area without its file name
    // and kind.
    ASSERT_EQ(probe.Received().size(), 1u);
    const yRecord& nv = *probe.Received()[0].new_values;
    EXPECT_EQ(nv.AsRect('snap'), yRect(0, 0, 99, 49));
    EXPECT_STREQ(nv.AsCString("filename", ""), "/tmp/shot.png");
    EXPECT_TRUE(nv.AsBool("is_window", false));
}

TEST_F(uSashDataTest, RemoveByWindowIdTakesOnlyThatSash) {
    const long other = data.AddSash();
    data.SetWindowID(id, 10);
    data.SetWindowID(other, 11);
    EXPECT_EQ(data.RemoveSashByWindowID(11), 0);
    // The first call took the record out, so the same window id now finds nothing.
    EXPECT_EQ(data.RemoveSashByWindowID(11), -1);
    long w = 0;
    EXPECT_EQ(data.GetWindowID(id, w), 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(data.GetWindowID(other, w), -1);
    EXPECT_EQ(data.RemoveSash(id), 0);
    // Only the root is left.
    EXPECT_EQ(data.Table().TotalRecordCount(), 1ul);
}
