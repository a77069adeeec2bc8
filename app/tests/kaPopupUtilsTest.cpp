// Popup and radio group helpers over the real widgets: items chosen by command or by name, the
// current item read, missing views and non-popups answered without touching anything, and radio
// groups observed by name only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowHarness.h"
#include "kaDocumentController.h"
#include "kaGlass.h"
#include "kaPopupUtils.h"
#include "uMenuRecord.h"

namespace {

// Host for the popups that sets up nothing itself and keeps the ids of views whose 'valu' changed,
// in the order the messages came. The radio group test reads that list to see which views report.
class PopupHostGlass : public kaGlass {
public:
    using kaGlass::kaGlass;
    void Setup() override {}
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) override {
        // Only a modification that carries a new 'valu' counts; changes of other attributes and
        // messages without records are passed over.
        if (what == 'Rmod' && message && new_values && new_values->ExistsID('valu'))
            changed.push_back(long(yTable::Msg_RecordID(message)));
        return false;
    }
    std::vector<long> changed;
};

// The layout holds the cases the helpers must tell apart: a popup with three items, one with none,
// a view that is no popup, and radio buttons of two groups. r2 sits inside an inner flow while r1
// does not, so finding both needs a search below the first level.
const char* kPopupGui =
    "<uFlow name=\"harness_gui\" direction=\"v\">"
    "<uPopup name=\"speed\" min_height=\"22\">"
    "<uMenuItem title=\"Slow\" name=\"slow\" command=\"cmd_slow\" />"
    "<uMenuItem title=\"Normal\" name=\"normal\" command=\"cmd_normal\" />"
    "<uMenuItem title=\"Fast\" name=\"fast\" command=\"cmd_fast\" />"
    "</uPopup>"
    "<uPopup name=\"empty\" min_height=\"22\" />"
    "<uView name=\"plain\" min_height=\"10\" />"
    "<uRadioButton name=\"r1\" title=\"One\" radio_group=\"mode\" />"
    "<uFlow name=\"inner\" direction=\"h\"><uRadioButton name=\"r2\" title=\"Two\" radio_group=\"mode\" /></uFlow>"
    "<uRadioButton name=\"other\" title=\"Other\" radio_group=\"size\" />"
    "</uFlow>";

// A menu record as windows build them: one child per item.
yRecord Menu(const std::vector<std::pair<const char*, const char*>>& items) {
    // The name also serves as the title here, so titles are lower case, unlike "Slow" or "Normal"
    // in the layout above.
    yRecord menu;
    for (const auto& [name, command] : items) {
        auto* item = new yRecord;
        item->SetCString('name', name);
        item->SetCString('cmd.', command);
        item->SetCString(uMenuRecord::kTitle, name);
        menu.AddChild(item);
    }
    return menu;
}

class kaPopupUtilsTest : public WindowHarness {
protected:
    // Runs body on the main thread with the view-table lock held, the host glass embedded.
    void WithPopups(const std::function<void(AppFixtureApp&, uWindow*, PopupHostGlass&)>& body) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            // A failed ASSERT leaves only this lambda, so body is skipped and the test is already
            // marked as failed.
            ASSERT_EQ(0, LoadGui(a, OneWindow(kPopupGui)));
            ASSERT_FALSE(a.Documents().empty());
            kaDocumentController& c = *a.Documents()[0];
            auto* glass = new PopupHostGlass(*c.Purse());
            const long id = a.OpenGlassWindow("harness_gui", "harness_win", glass, 0);
            uWindow* w = Window(a, id);
            ASSERT_NE(nullptr, w);
            Pump(a);
            body(a, w, *glass);
        }));
    }
};

TEST_F(kaPopupUtilsTest, ItemsChosenByCommandOrNameAndRead) {
    WithPopups([](AppFixtureApp&, uWindow*, PopupHostGlass& g) {
        g.LockWrite();
        const long speed = g.ViewIDByName("speed");
        ASSERT_NE(0, speed);
        const yRecord menu = Menu({{"slow", "cmd_slow"}, {"normal", "cmd_normal"}, {"fast", "cmd_fast"}});
        struct ByCommand {
            const char* command;
            long sele;
        } by_command[] = {{"cmd_fast", 2}, {"cmd_normal", 1}, {"cmd_none", 0}, {"", 0}};
        for (const auto& c : by_command) {
            // Starting from 1 makes the fallback visible: an unknown or empty command must move
            // the selection to 0, not leave it.
            g.ViewByID(speed)->SetInt32('sele', 1);
            SelectPopupItemByCommand(g, speed, menu, c.command);
            EXPECT_EQ(c.sele, g.ViewByID(speed)->AsInt32('sele', -1)) << c.command;
        }
        // By the widget's own items: name, title or command, or the second key.
        struct ByName {
            const char* name;
            const char* second;
            long result, sele;
        } by_name[] = {{"fast", nullptr, 0, 2}, {"Normal", nullptr, 0, 1}, {"cmd_slow", nullptr, 0, 0},
                       {"nothing", "fast", 0, 2}, {"nothing", nullptr, -1, 2}};
        // The selection is not reset between these rows. "nothing" with "fast" as second key ends
        // on 2, and the last row fails with -1 and must leave that 2 in place.
        for (const auto& c : by_name) {
            EXPECT_EQ(c.result, SelectPopupItemByName(g, speed, c.name, c.second)) << c.name;
            EXPECT_EQ(c.sele, g.ViewByID(speed)->AsInt32('sele', -1)) << c.name;
            // The popup's own items and the menu record are compared by index, so Menu must list
            // the same names in the same order as the layout.
            EXPECT_EQ(std::string(uMenuRecord(const_cast<yRecord&>(menu)).Item_Name(c.sele)),
                      SelectedPopupItemString(g, speed, 'name', "?").CString()) << c.name;
        }
        // The loop above ended on index 2, so the copy is the item with cmd_fast.
        yRecord copy;
        ASSERT_EQ(0, CopySelectedPopupItem(g, speed, copy));
        EXPECT_STREQ("cmd_fast", copy.AsCString('cmd.', ""));
        SetPopupSelection(g, speed, 1);
        EXPECT_STREQ("cmd_normal", SelectedPopupItemString(g, speed, 'cmd.', "").CString());
        // No current item: out of range, or an empty popup.
        SetPopupSelection(g, speed, 7);
        EXPECT_STREQ("def", SelectedPopupItemString(g, speed, 'cmd.', "def").CString());
        EXPECT_EQ(-1, CopySelectedPopupItem(g, speed, copy));
        const long empty = g.ViewIDByName("empty");
        EXPECT_STREQ("def", SelectedPopupItemString(g, empty, 'cmd.', "def").CString());
        EXPECT_EQ(-1, SelectPopupItemByName(g, empty, "fast", nullptr));
        g.UnlockWrite();
    });
}

TEST_F(kaPopupUtilsTest, MissingViewsAndOtherViewsAreLeftAlone) {
    WithPopups([](AppFixtureApp&, uWindow*, PopupHostGlass& g) {
        g.LockWrite();
        const long plain = g.ViewIDByName("plain");
        const yRecord menu = Menu({{"a", "cmd_a"}});
        // No view, an unknown id and a view that is no popup must fail alike. The 'keep' mark
        // shows that a failed copy leaves the caller's record as it was.
        for (long id : {0L, 987654L, plain}) {
            EXPECT_EQ(-1, SelectPopupItemByName(g, id, "a", nullptr)) << id;
            yRecord out;
            out.SetInt32('keep', 1);
            EXPECT_EQ(-1, CopySelectedPopupItem(g, id, out)) << id;
            EXPECT_EQ(1, out.AsInt32('keep', 0)) << id;
            EXPECT_STREQ("def", SelectedPopupItemString(g, id, 'name', "def").CString()) << id;
        }
        // Missing views: nothing written anywhere, nothing fails.
        SelectPopupItemByCommand(g, 0, menu, "cmd_a");
        SetPopupSelection(g, 987654, 3);
        // A plain view takes 'sele' as any attribute.
        SetPopupSelection(g, plain, 3);
        EXPECT_EQ(3, g.ViewByID(plain)->AsInt32('sele', -1));
        g.UnlockWrite();
    });
}

TEST_F(kaPopupUtilsTest, MenuIndexOfNameFindsTheFirst) {
    // Two items are named "b", at 1 and 2; the lower index must win. "c" occurs only within a
    // command, so it is not found.
    const yRecord menu = Menu({{"a", "cmd_a"}, {"b", "cmd_b"}, {"b", "cmd_c"}});
    struct Case {
        const char* name;
        long index;
    } cases[] = {{"a", 0}, {"b", 1}, {"c", -1}, {"", -1}, {nullptr, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.index, MenuIndexOfName(menu, c.name)) << (c.name ? c.name : "null");
    EXPECT_EQ(-1, MenuIndexOfName(yRecord(), "a"));
}

TEST_F(kaPopupUtilsTest, RadioGroupsAreObservedByNameAtAnyDepth) {
    WithPopups([](AppFixtureApp& a, uWindow* w, PopupHostGlass& g) {
        g.LockWrite();
        // A group without members gives 0. The count for "mode" covers both r1 and r2, although r2
        // lies one flow deeper.
        EXPECT_EQ(0, ObserveRadioGroup(g, "none"));
        EXPECT_EQ(2, ObserveRadioGroup(g, "mode"));
        const long r1 = g.ViewIDByName("r1"), r2 = g.ViewIDByName("r2");
        g.UnlockWrite();
        // "other" is flipped between the two members, so a report from outside the group would
        // show up in the list.
        for (const char* name : {"r2", "other", "r1"})
            ASSERT_TRUE(Input(a, w, name, [](uView& v) { v.SetBool('valu', !v.AsBool('valu', false), 1); })) << name;
        ASSERT_FALSE(g.changed.empty());
        for (long id : g.changed) EXPECT_TRUE(id == r1 || id == r2) << "only the group's views report: " << id;
        EXPECT_NE(std::find(g.changed.begin(), g.changed.end(), r1), g.changed.end());
        EXPECT_NE(std::find(g.changed.begin(), g.changed.end(), r2), g.changed.end());
    });
}

}  // namespace
