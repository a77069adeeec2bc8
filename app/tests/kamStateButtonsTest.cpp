// The main window state's buttons and flags: merging a fresh transition list, the go-speed items,
// a new document's buttons, the fallback of a choice past a shortened list, what is saved and what
// a reopening applies, the pane flags and the first child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kamState.h"
#include "uMenuRecord.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

namespace {

// A list of transition items: each unique name, titled "T<name>"; "" gives an item without 'runi'.
yRecord TransitionList(const std::vector<std::string>& uniques) {
    // The list is built through the uMenuRecord wrapper but returned as a plain yRecord, the form
    // the button calls and MergeTransitionList take.
    yRecord menu;
    for (const std::string& u : uniques) {
        yRecord* item = uMenuRecord(menu).Item_Add(("T" + u).c_str(), false, "cmd_trans_other", nullptr, 0x7FFFFFFF);
        // For "" the key is left out altogether rather than stored empty, so the item has a title
        // ("T") but nothing a merge could match it by.
        if (!u.empty()) item->SetCString('runi', u.c_str());
    }
    return menu;
}

std::vector<std::string> Uniques(const yRecord& menu) {
    std::vector<std::string> out;
    // An item without 'runi' reads back as "", so the expected lists can name such items in the
    // same way as TransitionList does.
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) out.push_back(menu.Child(i)->AsCString('runi', ""));
    return out;
}

struct StateDoc {
    // The table has to be declared before state: members are initialised in declaration order, and
    // state's initialiser already inserts a record into the table.
    yTable table{"document", 0};
    int32_t state = int32_t(table.InsertRecord(new yRecord()));
    kamState State() { return kamState(&table, state); }
    // This is not a plain read. The first call adds the transitions container to the state record,
    // and later calls find that same container.
    kamState Buttons() { return State().TransitionsRecord(); }
    std::string Chosen(long n) {
        yString u;
        Buttons().SelectedTransitionUniqueID(n, u, "<none>");
        return u.CString();
    }
};

TEST(kamStateTest, MergeTransitionListTable) {
    struct Case {
        const char* what;
        std::vector<std::string> fresh, button, expect;
    } cases[] = {
        {"same lists", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"button order kept", {"a", "b", "c"}, {"c", "a", "b"}, {"c", "a", "b"}},
        {"deleted transition goes", {"a", "c"}, {"a", "b", "c"}, {"a", "c"}},
        {"new ones appended in fresh order", {"d", "a", "e"}, {"a"}, {"a", "d", "e"}},
        {"item without unique id stays", {"a"}, {"", "a", "x"}, {"", "a"}},
        {"empty fresh list", {}, {"a", "b"}, {}},
        {"empty button", {"a", "b"}, {}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        const yRecord fresh = TransitionList(c.fresh);
        yRecord button = TransitionList(c.button);
        // Only the button's list changes. It keeps its own order, loses the ids the fresh list
        // lacks, then gets the unknown ones at its end: fresh d, a, e merged into a gives a, d, e.
        // An item without an id cannot be judged deleted, so merging a into "", a, x drops x
        // alone.
        MergeTransitionList(fresh, button);
        EXPECT_EQ(c.expect, Uniques(button)) << c.what;
    }
}

TEST(kamStateTest, GoSpeedItemOfDuration) {
    // The cases sit on both sides of each limit. Above 3000000 is item 0, above 1500000 item 1,
    // from 666667 item 2, from 250000 item 3, and anything less is item 4, zero and negative
    // durations included. The limits do not all fall the same way: 3000000 and 1500000 belong to
    // the item below the limit, 250000 to the item above it.
    const struct {
        int64_t duration;
        long item;
    } cases[] = {{10000000, 0}, {3000001, 0}, {3000000, 1}, {1500001, 1}, {1500000, 2}, {1000000, 2},
                 {666667, 2},   {666666, 3},  {500000, 3},  {250000, 3},  {249999, 4},  {0, 4}, {-5, 4}};
    for (const auto& c : cases) EXPECT_EQ(c.item, kamGoSpeedItem(c.duration)) << c.duration;
}

TEST(kamStateTest, NewDocumentButtons) {
    struct Case {
        const char* what;
        std::vector<std::string> list;
        std::vector<std::string> chosen;   // buttons 0, 1, 2 after validation
    } cases[] = {
        {"page curl present", {"cut", "smooth", "wipe", "CIPageCurlTransition"}, {"cut", "smooth", "CIPageCurlTransition"}},
        {"no page curl: item 2", {"cut", "smooth", "wipe", "iris"}, {"cut", "smooth", "wipe"}},
        {"two items: button 2 falls back to item 0", {"cut", "smooth"}, {"cut", "smooth", "cut"}},
        {"empty list", {}, {"<none>", "<none>", "<none>"}},
    };
    for (const Case& c : cases) {
        StateDoc d;
        // A reset gives buttons 0 and 1 the first two items, and button 2 the page curl wherever
        // it stands in the list, or else item 2. With only cut and smooth there is no item 2, so
        // validation takes button 2 back to item 0.
        d.Buttons().ResetTransitionButtons(TransitionList(c.list));
        // The argument differs from the expected 1, so the answer must come from what the reset
        // stored.
        EXPECT_EQ(1, d.Buttons().CurrentButton(-1)) << c.what;
        EXPECT_EQ(3, d.Buttons().ButtonCount()) << c.what;
        for (long n = 0; n < 3; ++n) {
            yString title;
            // Validation has to run before Chosen, because it writes a corrected index back and
            // Chosen then reads the corrected one.
            const long sele = d.Buttons().ValidateTransitionButtonSelection(n, &title);
            EXPECT_EQ(c.chosen[size_t(n)], d.Chosen(n)) << c.what << " button " << n;
            if (c.list.empty()) {
                // Index 0 comes back even though there is no item 0, so a caller cannot take the
                // result as proof that a transition exists.
                EXPECT_EQ(0, sele) << c.what;
                EXPECT_STREQ("", title.CString()) << "an empty list has no title";
            } else {
                EXPECT_EQ("T" + c.chosen[size_t(n)], title.CString()) << c.what;
            }
        }
    }
}

TEST(kamStateTest, ChoicePastAShortenedListFallsBackAndIsStored) {
    const struct {
        // A choice inside the list stays. One outside it becomes 5 if the list has at least six
        // items, otherwise 0: with 8 items choice 8 becomes 5, with 5 items choice 5 becomes 0. A
        // negative choice and an empty list end at 0 too.
        long items, choice, expect;
    } cases[] = {{8, 7, 7}, {8, 8, 5}, {6, 9, 5}, {5, 5, 0}, {3, 4, 0}, {3, -1, 0}, {0, 2, 0}};
    for (const auto& c : cases) {
        StateDoc d;
        std::vector<std::string> list;
        for (long i = 0; i < c.items; ++i) list.push_back("t" + std::to_string(i));
        yRecord menu = TransitionList(list);
        ASSERT_EQ(0, d.Buttons().SetTransitionButton(0, menu));
        d.Buttons().SetTransitionButtonSelection(0, c.choice);
        // The title is optional; nullptr asks for the index alone.
        EXPECT_EQ(c.expect, d.Buttons().ValidateTransitionButtonSelection(0, nullptr)) << c.items << "/" << c.choice;
        EXPECT_EQ(c.expect, d.Buttons().TransitionButtonSelection(0)) << "stored back";
    }
}

TEST(kamStateTest, SetTransitionButtonKeepsTheChoiceIndex) {
    StateDoc d;
    // One handle serves the whole test. It names its record by table and id, so it sees the
    // buttons that are added and replaced after it was made.
    const kamState b = d.Buttons();
    yRecord none;
    EXPECT_EQ(-1, b.CopyTransitionButton(0, none)) << "missing button";
    yRecord first = TransitionList({"a", "b", "c"});
    // Setting button 2 first also creates buttons 0 and 1, which hold no items; that is why the
    // count is 3 and why button 0 has no choice to report at the end.
    ASSERT_EQ(0, b.SetTransitionButton(2, first)) << "buttons up to 2 are made";
    EXPECT_EQ(3, b.ButtonCount());
    EXPECT_EQ(-1, b.TransitionButtonSelection(2)) << "a new button without a choice";
    b.SetTransitionButtonSelection(2, 1);
    // Only the item list is replaced, and the chosen index stays 1. That is b in a, b, c and again
    // b in c, b.
    ASSERT_EQ(0, b.SetTransitionButton(2, TransitionList({"c", "b"})));
    EXPECT_EQ(1, b.TransitionButtonSelection(2));
    EXPECT_EQ("b", d.Chosen(2));
    yRecord copy;
    ASSERT_EQ(0, b.CopyTransitionButton(2, copy));
    EXPECT_EQ((std::vector<std::string>{"c", "b"}), Uniques(copy));
    // The valid buttons are 0 to 2, so the set that creates missing buttons still refuses number
    // 3.
    EXPECT_EQ(-1, b.SetTransitionButton(3, first));
    EXPECT_EQ(-1, b.SelectTransitionByUniqueID(2, "zz"));
    EXPECT_EQ(1, b.TransitionButtonSelection(2)) << "an unknown id changes nothing";
    EXPECT_EQ(0, b.SelectTransitionByUniqueID(2, "c"));
    EXPECT_EQ("c", d.Chosen(2));
    yString u;
    // A failing lookup still fills u, with the default passed in, so a caller may use u without
    // looking at the result.
    EXPECT_EQ(-1, b.SelectedTransitionUniqueID(0, u, "dflt")) << "button 0 is empty";
    EXPECT_STREQ("dflt", u.CString());
}

TEST(kamStateTest, AStoredSelectionNoWindowChoseOnIsKept) {
    StateDoc d;
    {
        yAutoCriticalWrite lock(&d.table.Lock());
        // The value is put straight on the state record, as if it had come from a file, while the
        // container knows of no current button.
        d.table.GetRecord(d.state)->SetInt32("transition_selected", 2);
    }
    d.Buttons();   // the container, without a choice
    yRecord out;
    d.State().WriteTransitionState(out);
    EXPECT_EQ(2, out.AsInt32("transition_selected", -9));
    // Once a current button is set it takes the place of the stored 2. Button 1 is saved by
    // leaving the key out, so the old value must not survive in the output.
    d.Buttons().SetCurrentButton(1);
    yRecord again;
    d.State().WriteTransitionState(again);
    EXPECT_FALSE(again.ExistsName("transition_selected"));
}

TEST(kamStateTest, SavedSelectionOnlyForAButtonOtherThanOne) {
    for (long current : {0L, 1L, 2L}) {
        StateDoc d;
        d.Buttons().ResetTransitionButtons(TransitionList({"cut", "smooth", "wipe"}));
        d.Buttons().SetCurrentButton(current);
        yRecord out;
        ASSERT_EQ(0, d.State().WriteTransitionState(out));
        // A missing key stands for button 1; only 0 and 2 are written.
        EXPECT_EQ(current != 1, out.ExistsName("transition_selected")) << current;
        if (current != 1) {
            EXPECT_EQ(current, out.AsInt32("transition_selected", -9));
        }
        // The unique ids are written for the three buttons whichever one is current. This list has
        // no page curl, so button n holds item n.
        EXPECT_STREQ("cut", out.AsCString("transition_0_unique_id", ""));
        EXPECT_STREQ("smooth", out.AsCString("transition_1_unique_id", ""));
        EXPECT_STREQ("wipe", out.AsCString("transition_2_unique_id", ""));
    }
}

TEST(kamStateTest, ChoicesComeBackAfterTheListOrderChanged) {
    StateDoc saved;
    saved.State().SetPreviewShown(true);
    saved.Buttons().ResetTransitionButtons(TransitionList({"cut", "smooth", "wipe", "iris"}));
    // This moves button 0 from index 0 to index 3, so its choice differs from what a reset would
    // give it.
    saved.Buttons().SelectTransitionByUniqueID(0, "iris");
    saved.Buttons().SetCurrentButton(0);
    yRecord file;
    ASSERT_EQ(0, saved.State().WriteTransitionState(file));

    // Reopened: the record as read back, and the buttons rebuilt from a list in another order.
    StateDoc opened;
    {
        yAutoCriticalWrite lock(&opened.table.Lock());
        opened.table.GetRecord(opened.state)->Copy(file, true, false);
    }
    // The flags live on the state record itself, so copying that record is enough to bring them
    // back.
    EXPECT_TRUE(opened.State().ReadPanes().preview_shown);
    EXPECT_EQ(0, opened.Buttons().ButtonCount()) << "buttons are rebuilt, not read";
    // The lists must be there before the stored state is applied, since the ids are looked up in
    // them. The reset also makes button 1 current and chooses wipe, iris and smooth, so the
    // results below can only come from the stored values.
    opened.Buttons().ResetTransitionButtons(TransitionList({"wipe", "iris", "smooth", "cut", "new"}));
    // The stored indexes now point elsewhere; the unique ids put them right.
    opened.State().ApplyStoredTransitionState();
    EXPECT_EQ(0, opened.Buttons().CurrentButton(-1));
    EXPECT_EQ("iris", opened.Chosen(0));
    EXPECT_EQ("smooth", opened.Chosen(1));
    EXPECT_EQ("wipe", opened.Chosen(2));
}

TEST(kamStateTest, ADeletedTransitionLeavesItsButtonToTheFallback) {
    StateDoc d;
    d.Buttons().ResetTransitionButtons(TransitionList({"cut", "smooth", "wipe"}));
    for (long n = 0; n < 3; ++n) {
        yRecord button;
        ASSERT_EQ(0, d.Buttons().CopyTransitionButton(n, button));
        // Copy out, merge, set back: the merge works on a copy, and the button changes only when
        // that copy is set. Button 2 still has index 2 afterwards, now with just two items.
        MergeTransitionList(TransitionList({"cut", "smooth"}), button);
        d.Buttons().SetTransitionButton(n, button);
        EXPECT_EQ((std::vector<std::string>{"cut", "smooth"}), Uniques(button));
    }
    {
        yAutoCriticalWrite lock(&d.table.Lock());
        // Nothing was saved in this test, so the id that a file would have held is stored by hand.
        d.table.GetRecord(d.state)->SetCString("transition_2_unique_id", "wipe");
    }
    d.State().ApplyStoredTransitionState();
    // The id wipe matches nothing, so index 2 stays past the two items, and a list this short
    // falls back to item 0.
    EXPECT_EQ(0, d.Buttons().ValidateTransitionButtonSelection(2, nullptr)) << "a stored id no longer there";
    EXPECT_EQ("cut", d.Chosen(2));
}

TEST(kamStateTest, PaneFlagsDefaultFalseAndAreSet) {
    StateDoc d;
    kamState::Panes p = d.State().ReadPanes();
    EXPECT_FALSE(p.show_layer_panel || p.shot_list_hidden || p.layer_helpers_shown || p.preview_shown ||
                 p.stats_shown || p.master_audio_shown);
    // A kamState without a table reads as all defaults, so callers need not test for it first.
    EXPECT_FALSE(kamState().ReadPanes().preview_shown) << "an empty state";
    d.State().SetShowLayerPanel(true);
    d.State().SetShotListHidden(true);
    d.State().SetLayerHelpersShown(true);
    d.State().SetPreviewShown(true);
    d.State().SetStatsShown(true);
    d.State().SetMasterAudioShown(true);
    p = d.State().ReadPanes();
    EXPECT_TRUE(p.show_layer_panel && p.shot_list_hidden && p.layer_helpers_shown && p.preview_shown && p.stats_shown &&
                p.master_audio_shown);
    d.State().SetStatsShown(false);
    EXPECT_FALSE(d.State().ReadPanes().stats_shown);
    yRecord out;
    d.State().WriteTransitionState(out);
    // WriteTransitionState carries the pane flags as well as the transition keys.
    EXPECT_TRUE(out.AsBool("master_audio_shown", false)) << "flags are saved";
}

TEST(kamStateTest, SetFirstChildAppendsThenReplaces) {
    StateDoc d;
    yRecord criteria;
    criteria.SetInt32('medt', 9);
    // The field and the child are there to be lost: if the second call merged instead of
    // replacing, one of them would still be found.
    criteria.AddChild(new yRecord());
    d.State().SetFirstChild(criteria);
    yRecord other;
    other.SetInt32('bcly', 2);
    d.State().SetFirstChild(other);
    // The lock is held to the end of the test because r points into the table. Being declared
    // after d, it is released before the table is destroyed.
    yAutoCriticalRead lock(&d.table.Lock());
    const yRecord* r = d.table.GetRecord(d.state);
    ASSERT_EQ(1u, r->ChildCount());
    EXPECT_EQ(2, r->Child(0)->AsInt32('bcly', 0));
    EXPECT_FALSE(r->Child(0)->ExistsID('medt'));
    EXPECT_EQ(0u, r->Child(0)->ChildCount());
}

}  // namespace
