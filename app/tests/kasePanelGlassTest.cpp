// The shot editor's panel base and shared functions over a shot of a running document: finding
// the edited layer and channel, the undo mark, the live copy and the copy of variables into it,
// the motion menu conversions.
#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "kasePanelGlass.h"

namespace {

// An editor of one shot without a window: the kind, channel and undo stack are the test's.
class PanelTestEditor : public kaseEditor {
public:
    // The undo stack stays the caller's and may be null. It's declared ahead of the editor in the
    // tests, so it outlives the accessor that holds it.
    PanelTestEditor(kaDocumentController& c, int32_t base_event, yUndo* undo) : controller_(c) {
        player_ = c.EditorPlayer();
        edited_.Set(base_event, c.Document()->Theater(), neEventAccessor::kLockEach, undo);
    }
    // Stands in for a click on a layer tab: the lookup functions take the layer kind and the
    // channel from these two fields.
    void Select(long kind, long channel) {
        kind_ = kind;
        channel_ = channel;
    }
    long SetEventSource(long, neEventAccessor&) override { return 0; }
    // Counts notifications, so a test can tell a plain refresh from one that also reports a
    // change.
    void Changed() override { ++changes; }
    void UpdateLayerTabs() override {}
    void UpdatePanels() override {}
    // Goes through the same shared lookup that the tests call with a panel, so both routes find
    // the same layer.
    long CurrentLayer(neEventAccessor& out) override { return LoadEditedLayer(*this, out); }
    kaDocumentController* Controller() override { return &controller_; }
    kaAssetManager* AssetManager() override { return controller_.Document()->Assets(); }
    yRecord* CurrentCriteria() override { return nullptr; }
    int changes = 0;

private:
    // Held by reference, so the editor must not outlive the document controller.
    kaDocumentController& controller_;
};

// A panel without views: it adds nothing but a count of refreshes, which leaves the base class's
// own behaviour to be observed.
class PanelTestGlass : public kasePanelGlass {
public:
    using kasePanelGlass::kasePanelGlass;
    void Setup() override {}
    void Refresh() override { ++refreshes; }
    int refreshes = 0;
};

class kasePanelGlassTest : public EditorHarness {
protected:
    // The body runs only if the shot was made, since a failed ASSERT returns from the lambda
    // first.
    void WithShot(const std::function<void(AppFixtureApp&, long shot)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            const long shot = MediaShot(a, Rsrc("A.jpg"));
            ASSERT_NE(0, shot);
            body(a, shot);
        }));
    }
    // Adds channel id to the shot's layer of that kind (the layer too), bound to the asset.
    static void AddChannel(AppFixtureApp& a, long shot, long kind, long channel, long asset) {
        // A failed ASSERT returns from this helper only, and the calling test goes on. An asset of
        // 0 leaves the channel without a medium.
        kaEventAccessor layer, ch;
        ASSERT_EQ(0, kaEventUtils::FindOrAddLayer(Event(a, shot), layer, int32_t(kind), true));
        ASSERT_EQ(0, kaEventUtils::FindOrAddChannel(layer, ch, int32_t(channel), true));
        if (asset) Doc(a).EditorPlayer()->SetEventSource(int32_t(asset), ch, *Doc(a).EditorPlayer(), 6);
    }
    // Takes the shot live on its layer number; the live copy's base event.
    static bool TakeLive(AppFixtureApp& a, long shot, int32_t layer_number) {
        // All five items carry their layer number, 1 to 5, but just one gets a shot. The item
        // points at the local accessor, which therefore has to live until the take returns. The
        // layer number must lie within 1 to 5, as it indexes the array less one.
        kaEventAccessor e = Event(a, shot);
        kaTakeItem items[5];
        for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
        items[layer_number - 1].shot = &e;
        return Doc(a).LivePlayer().TakeLive(items, 0, 0, 0, nullptr) == 0;
    }
};

TEST_F(kasePanelGlassTest, MotionMenuConvertsBothWays) {
    // The first four values are single bits; the others are sums of them: 340 = 256 + 64 + 16 + 4,
    // 272 = 256 + 16, 320 = 256 + 64, 20 = 16 + 4 and 68 = 64 + 4. All nine differ, which is what
    // lets the conversion run backwards.
    const long flags[9] = {16, 256, 64, 4, 340, 272, 320, 20, 68};
    for (long i = 0; i < 9; ++i) {
        EXPECT_EQ(flags[i], MotionFlagsForIndex(i));
        EXPECT_EQ(i, MotionIndexForFlags(flags[i]));
    }
    // An index outside 0 to 8 falls back to 340, the value of entry 4.
    const struct {
        long in, out;
    } others[] = {{9, 340}, {-1, 340}, {100, 340}};
    for (const auto& c : others) EXPECT_EQ(c.out, MotionFlagsForIndex(c.in));
    // Values that match no entry show entry 4. That includes 0, so a channel that never had motion
    // settings shows entry 4 as well.
    for (long f : {5L, 0L, 341L, -4L}) EXPECT_EQ(4, MotionIndexForFlags(f));
}

TEST_F(kasePanelGlassTest, LoadEditedEventFindsTheTabsChannelAndNeverAdds) {
    WithShot([](AppFixtureApp& a, long shot) {
        yUndo undo;
        PanelTestEditor editor(Doc(a), BaseEvent(a, shot), &undo);
        PanelTestGlass panel(&Doc(a), &editor);
        kaEventAccessor channel1;
        ASSERT_TRUE(Channel(a, shot, 1, 1, channel1));
        // Compared again at the end, because a failed lookup must leave no new layer or channel
        // behind.
        const std::string before = ShotXML(a, shot);
        const struct {
            long kind, channel;
            long result;
            int32_t event;   // expected event (0: none)
        } cases[] = {
            {1, 0, 0, channel1.EventID()},   // the scene tab: channel 1
            {1, 1, 0, channel1.EventID()},
            {1, 2, -1, 0},                   // no channel 2: never added
            {3, 0, -1, 0},                   // no foreground layer
            {4, 0, -1, 0},
        };
        // The reading and the writing lookup have to agree on every tab, both in their result and
        // in the event they find.
        for (const auto& c : cases) {
            editor.Select(c.kind, c.channel);
            kaEventAccessor out, write;
            EXPECT_EQ(c.result, LoadEditedEvent(panel, out)) << c.kind << "/" << c.channel;
            EXPECT_EQ(c.result, LoadEditedEventForWrite(panel, write)) << c.kind << "/" << c.channel;
            if (c.result == 0) {
                EXPECT_EQ(c.event, out.EventID());
                EXPECT_EQ(c.event, write.EventID());
                EXPECT_EQ(&undo, write.Undo()) << "writes carry the window's undo";
                EXPECT_EQ(&undo, out.Undo());
            }
        }
        EXPECT_EQ(before, ShotXML(a, shot));
        editor.Select(1, 0);
        kaEventAccessor layer;
        ASSERT_EQ(0, LoadEditedLayer(panel, layer));
        // The layer of kind 1 has z-order 2: the kind and the z-order are separate numbers and
        // can't be used for each other.
        EXPECT_EQ(2, layer.ZOrder());
        EXPECT_EQ(&undo, layer.Undo());
    });
}

TEST_F(kasePanelGlassTest, MarkUndoOpensAStepAndEmptiesRedo) {
    WithShot([](AppFixtureApp& a, long shot) {
        yUndo undo;
        PanelTestEditor editor(Doc(a), BaseEvent(a, shot), &undo);
        editor.Select(1, 0);
        PanelTestGlass panel(&Doc(a), &editor);
        kaEventAccessor ch;
        // The accessor has to come from this lookup, since it carries the undo stack; that is how
        // the change below gets recorded.
        ASSERT_EQ(0, LoadEditedEventForWrite(panel, ch));
        MarkUndo(panel);
        ch.SetInvisible(true);
        // Going back to the mark reverts the change and leaves it redoable, which gives the second
        // MarkUndo something to drop.
        ch.UndoToMark('mark', true);
        EXPECT_FALSE(ch.IsInvisible());
        EXPECT_FALSE(undo.IsRedoEmpty(true));
        MarkUndo(panel);
        EXPECT_TRUE(undo.IsRedoEmpty(true)) << "a new step drops what could be redone";
        // Without an undo stack nothing happens.
        PanelTestEditor bare(Doc(a), BaseEvent(a, shot), nullptr);
        PanelTestGlass bare_panel(&Doc(a), &bare);
        // The call must simply return when the editor has no undo stack.
        MarkUndo(bare_panel);
        // The shared handlers.
        EXPECT_TRUE(panel.OnTrackBegin(0, nullptr, nullptr, nullptr));
        // Exactly one refresh so far, so MarkUndo itself caused none. After both handlers there
        // are two refreshes but a single notification.
        EXPECT_EQ(1, panel.refreshes);
        EXPECT_TRUE(panel.RefreshAndNotify(0, nullptr, nullptr, nullptr));
        EXPECT_EQ(2, panel.refreshes);
        EXPECT_EQ(1, editor.changes);
    });
}

TEST_F(kasePanelGlassTest, CopyToLiveShotPairsChannelsByKindAndId) {
    WithShot([](AppFixtureApp& a, long shot) {
        yUndo undo;
        PanelTestEditor editor(Doc(a), BaseEvent(a, shot), &undo);
        editor.Select(1, 0);
        PanelTestGlass panel(&Doc(a), &editor);
        const long a_jpg = Source(a, shot, 1, 1);
        ASSERT_GT(a_jpg, 0);
        // Not live: nothing to find, nothing changes.
        kaEventAccessor live;
        // The lookup reports -1 until the shot has been taken live.
        EXPECT_EQ(-1, FindLiveShot(panel, live));
        const uint32_t ids[] = {'nuBl'};
        CopyToLiveShot(editor.EditedEvent(), panel, ids, 1, false);
        // A foreground layer with the same medium on channel 1 and 2.
        AddChannel(a, shot, 3, 1, a_jpg);
        AddChannel(a, shot, 3, 2, a_jpg);
        ASSERT_TRUE(TakeLive(a, shot, 2));
        ASSERT_EQ(0, FindLiveShot(panel, live));
        // The live copy is an event of its own, and its 'besi' holds the id of the base event it
        // was copied from.
        EXPECT_EQ(BaseEvent(a, shot), live.AsInt32('besi', 0));
        // A layer added to the edited shot after the take shifts every position: a text layer
        // first in child order would pair wrongly by position.
        AddChannel(a, shot, 5, 1, 0);
        kaEventAccessor e_norm, e_fg1, e_fg2;
        ASSERT_TRUE(Channel(a, shot, 1, 1, e_norm));
        ASSERT_TRUE(Channel(a, shot, 3, 1, e_fg1));
        ASSERT_TRUE(Channel(a, shot, 3, 2, e_fg2));
        // The values spell kind and channel, 31 being kind 3 channel 1, so a wrong pairing can be
        // read from the number that arrives.
        e_norm.SetInt32('nuBl', 11);
        e_fg1.SetInt32('nuBl', 31);
        e_fg2.SetInt32('nuBl', 32);
        CopyToLiveShot(editor.EditedEvent(), panel, ids, 1, false);
        // Looks up without adding, so the check can't create what it's looking for. It gives -1
        // for a missing layer, -2 for a missing channel and 0 for a channel without the variable.
        auto live_channel = [&](long kind, long id) {
            kaEventAccessor layer, ch;
            if (kaEventUtils::FindOrAddLayer(live, layer, int32_t(kind), false) != 0) return -1;
            if (kaEventUtils::FindOrAddChannel(layer, ch, int32_t(id), false) != 0) return -2;
            return int(ch.AsInt32('nuBl', 0));
        };
        EXPECT_EQ(11, live_channel(1, 1));
        EXPECT_EQ(31, live_channel(3, 1));
        EXPECT_EQ(32, live_channel(3, 2));
        // A channel whose live copy plays another medium is skipped, the others are copied.
        const long b_jpg = MediaShot(a, Rsrc("B.jpg"));
        // Despite its name, b_jpg is a shot here; the asset's id is read from that shot's channel
        // below.
        ASSERT_NE(0, b_jpg);
        kaEventAccessor b_channel;
        ASSERT_TRUE(Channel(a, b_jpg, 1, 1, b_channel));
        // Only the edited channel changes its medium. The live one still plays the first picture,
        // so the two no longer match.
        Doc(a).EditorPlayer()->SetEventSource(b_channel.SourceID(), e_fg2, *Doc(a).EditorPlayer(), 6);
        e_norm.SetInt32('nuBl', 12);
        e_fg2.SetInt32('nuBl', 33);
        CopyToLiveShot(editor.EditedEvent(), panel, ids, 1, false);
        EXPECT_EQ(12, live_channel(1, 1));
        // Still 32 from the first copy: the 33 was held back, while 12 got through on the normal
        // channel.
        EXPECT_EQ(32, live_channel(3, 2));
        // Per source: the sources pair by position.
        kaEventAccessor e_src, l_layer, l_ch, l_src;
        ASSERT_EQ(0, kaEventUtils::SourceAt(e_norm, 0, e_src));
        // Set on the source below the channel, not on the channel itself, so only a copy with the
        // last argument true can carry it.
        e_src.SetInt32('rdef', 8);
        const uint32_t source_ids[] = {'rdef'};
        CopyToLiveShot(editor.EditedEvent(), panel, source_ids, 1, true);
        ASSERT_EQ(0, kaEventUtils::FindOrAddLayer(live, l_layer, 1, false));
        ASSERT_EQ(0, kaEventUtils::FindOrAddChannel(l_layer, l_ch, 1, false));
        ASSERT_EQ(0, kaEventUtils::SourceAt(l_ch, 0, l_src));
        EXPECT_EQ(8, l_src.AsInt32('rdef', 0));
    });
}

TEST_F(kasePanelGlassTest, CopyEventVariablesCopiesOnlyTheListedOnes) {
    WithShot([](AppFixtureApp& a, long shot) {
        kaEventAccessor from, to;
        ASSERT_TRUE(Channel(a, shot, 1, 1, from));
        // A channel is copied to a layer on purpose: the copy goes by variable id and doesn't need
        // two events of the same type.
        ASSERT_TRUE(Layer(a, shot, 1, to));
        from.SetInt32('aaaa', 1);
        from.SetInt32('bbbb', 2);
        // Three cases in one call: 'aaaa' is listed and present, 'cccc' is listed but absent, and
        // 'bbbb' is present but not listed.
        const uint32_t ids[] = {'aaaa', 'cccc'};
        CopyEventVariables(from, to, ids, 2);
        EXPECT_EQ(1, to.AsInt32('aaaa', 0));
        EXPECT_FALSE(to.ExistsID('bbbb'));
        EXPECT_FALSE(to.ExistsID('cccc')) << "a variable the source lacks is not made";
        kaEventAccessor none;
        CopyEventVariables(from, none, ids, 2);   // no record: nothing happens
    });
}

}  // namespace
