/*
 * Drives uSash with doubles in place of the window, dialogs, file panel and pickers. A view change
 * or a posted message waits in an observer handler until Drain delivers it; the sash then hands it
 * to its glasses in the order they were embedded. What the sash wants from the window manager it
 * writes to uSashData, where the probe wm sees it and Seen picks it out. The doubles come in
 * through static factories, which have to be put back after use. Two tests use further threads to
 * enter a glass from several sides at once.
 */
#include "uSash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ViewTestWindow.h"
#include "observer_probe.h"
#include "uView.h"
#include "yColor.h"
#include "yLockOrder.h"
#include "yObserver.h"
#include "yTable.h"
#if __has_include("uDialogOptions.h")
#include "uDialogOptions.h"
#else
class uDialogOptions {};   // the sash only passes options through to its dialogs
#endif

namespace {

// The window side of a sash: the GUI locks are the sash's view-table lock.
class SashWindow : public uRootWindow_api {
public:
    uOSData* OSData() override { return &data; }
    long GUI_LockWrite() override { return sash->LockWrite(); }
    long GUI_UnlockWrite() override { return sash->UnlockWrite(); }
    long GUI_LockRead() override { return sash->LockRead(); }
    long GUI_UnlockRead() override { return sash->UnlockRead(); }
    // Not owned. Make sets it before AttachToWindow, because the lock methods above go through it.
    uSash* sash = nullptr;
    uOSData data;
};

// Records what the sash asks of it and answers according to its switches, so a test can tell which
// glass was asked, how often and in what order.
class TestGlass : public uGlass {
public:
    // Keeps the pointer and not a copy, so the text must outlive the glass. With null it takes no
    // command.
    explicit TestGlass(const char* takes = nullptr) : uGlass(TestPurse()), takes_(takes) {}
    void Setup() override { ++setups; }
    void RemoveHandlers() override { ++removed; }
    // Notes the command before deciding, so the list also holds commands that were offered and
    // declined.
    bool HandleCommand(const char* command) override {
        commands.push_back(command);
        return takes_ && std::strcmp(command, takes_) == 0;
    }
    // With answer_at_once the response is made inside the request. Without it the close session
    // stays open until the test calls State_CloseResponse itself.
    void State_CloseRequest() override {
        ++close_asked;
        if (answer_at_once) State_CloseResponse(agree);
    }
    void Ticker_Tick() override { ++ticks; }
    void OneShot_Fire() override {
        ++fires;
        // Starting again from inside the callback works only if the sash has already given up the
        // old owner; the return code is kept for the test to read.
        if (restart_from_fire) restarted = OneShot_Start(10);
    }
    void WindowModalAlert_Response(long what, long button, bool checked) override {
        alerts.push_back({what, button, checked});
    }
    void WindowModalRequest_Response(long what, long button, const char* text) override { texts.push_back(text); }
    void Menu_RebuildItem(yRecord& item, const char*, const char*) override { ++rebuilt; }
    // Appends to the text it is given, so the result shows what the sash had put there first:
    // "tip_ok" would become "tip_ok+glass".
    bool TooltipForView(uView&, yString& text, yRect&, yPoint&) override {
        if (!tip_extra) return false;
        text = (std::string(text.CString()) + "+glass").c_str();
        return true;
    }

    struct Alert {
        long what, button;
        bool checked;
    };
    std::vector<std::string> commands;
    std::vector<Alert> alerts;
    std::vector<std::string> texts;
    long setups = 0, removed = 0, close_asked = 0, ticks = 0, fires = 0, rebuilt = 0, restarted = 0;
    bool agree = true, answer_at_once = true, restart_from_fire = false, tip_extra = false;

private:
    const char* takes_;
};

// Dialog and file-panel doubles, made through the factories.
struct FakeDialog : uDialog_api {
    // Holds the dialogs that are alive. The destructor takes each one out, so the size of this
    // list shows whether the sash has deleted a dialog.
    static inline std::vector<FakeDialog*> made;
    // Runs on from test to test, so tests read the id from the dialog and do not assume a number.
    static inline long next_id = 1;
    long id = next_id++;
    uint32_t type = 0;
    long starts = 0;
    long DialogID() override { return id; }
    long Configure(uint32_t t, const uDialogOptions&) override {
        type = t;
        return 0;
    }
    // Counts the start, then returns 0 for success through the comma operator.
    long Start() override { return ++starts, 0; }
    // An unusual value, so the test can recognise it when AppModalAlert passes it back.
    long RunModal() override { return 4; }
    void Close() override {}
    ~FakeDialog() override { std::erase(made, this); }
    static uDialog_api* Make(uPurse&, long, uOSData*, long) {
        made.push_back(new FakeDialog);
        return made.back();
    }
};

struct FakePanel : uFilePanel {
    // Static, so a test can open or close the panel without holding a pointer to it.
    static inline bool open = false;
    yRecord* result = nullptr;
    ~FakePanel() override { delete result; }
    bool IsOpen() override { return open; }
    // The panel owns its result. Setting a new one deletes the old, and a pointer from an earlier
    // Result call is dead from then on.
    void SetResult(yRecord* r) override {
        delete result;
        result = r;
    }
    yRecord* Result() override { return result; }
    static uFilePanel* Make(uPurse&, long, uOSData*) { return new FakePanel; }
};

}  // namespace

class uSashTest : public testing::Test {
protected:
    // The factories are replaced before the sash is made, and the old ones are kept for TearDown.
    // FakePanel::open is static and would otherwise carry over from the test before.
    void SetUp() override {
        old_dialog_ = uDialog_api::SetFactory(&FakeDialog::Make);
        old_panel_ = uFilePanel::SetFactory(&FakePanel::Make);
        FakePanel::open = false;
        handler.AddObserver(&wm);
        data.Observe(wm.ObserverID());
        sash = Make(&window, 7);
    }
    void TearDown() override {
        for (uSash* s : sashes_) {
            // Each sash leaves its window, then the handler, and is deleted last, so the handler
            // never holds a deleted observer.
            s->DetachFromWindow();
            s->RemoveFromOwner();
            delete s;
        }
        wm.RemoveFromOwner();
        // Put back only after the sashes are gone, so the doubles stay in place for the whole life
        // of every sash made here.
        uDialog_api::SetFactory(old_dialog_);
        uFilePanel::SetFactory(old_panel_);
    }

    // A sash over "top" (vertical) with the buttons "ok" (default button) and "cancel".
    uSash* Make(SashWindow* w, long window_id) {
        // The record comes first, since the sash is constructed on its id.
        const long id = data.AddSash();
        data.SetWindowID(id, window_id);
        auto* s = new uSash(TestPurse(), &data, id);
        auto* top = new uView(TestPurse(), Element("view", {{"name", "top"}, {"direction", "v"}}));
        top->AddChildView(new uView(TestPurse(), Element("button", {{"name", "ok"}, {"min_height", "20"}})));
        top->AddChildView(new uView(TestPurse(), Element("button", {{"name", "cancel"}, {"min_height", "30"}})));
        // The views must be there before the sash attaches, because attaching computes the limits
        // from them.
        s->CreateHierarchy(top);
        handler.AddObserver(s);
        // Set before AttachToWindow, so the window's lock methods already have a sash to go to.
        w->sash = s;
        s->AttachToWindow(w);
        sashes_.push_back(s);
        // Notifications from the setup are thrown away so tests count only their own. This empties
        // wm for every sash: a second Make inside a test also drops what the first sash had
        // caused.
        Drain();
        wm.Received().clear();
        return s;
    }
    // Delivers on the calling thread, including messages queued by the handlers it runs, until
    // none is left.
    void Drain() {
        while (handler.ObserveOneMessage() == 0) {}
    }
    // The sash data changes the window manager saw carrying the variable, for one sash.
    std::vector<const yRecord*> Seen(uint32_t variable, uSash* s = nullptr) {
        // The pointers lead into the messages wm holds and are good until Received is cleared.
        // Until then results add up from call to call, so a test that wants one session's answers
        // clears the list first.
        Drain();
        std::vector<const yRecord*> out;
        for (auto& m : wm.Received())
            if (m.what == 'Rmod' && m.new_values && m.new_values->ExistsID(variable) &&
                m.record_id == (s ? s : sash)->SashID())
                out.push_back(m.new_values.get());
        return out;
    }
    // Sets a view's 'cmd.' as a button does.
    void Press(const char* view, const char* command) {
        uView* v = sash->ViewFindByName(view);
        // A fatal failure here returns from Press only; the calling test goes on.
        ASSERT_NE(v, nullptr);
        sash->LockWrite();
        v->SetCString('cmd.', command, 1);
        sash->UnlockWrite();
        // Delivered after the unlock, so the glasses get the command while this thread does not
        // hold the view table.
        Drain();
    }
    void Answer(uSash* s, long dialog_id, long what, long button, bool checked, const char* text = nullptr) {
        // Builds the message a dialog posts when it is answered. 'dgId' says which dialog it was,
        // and 'dgWh' and 'bttn' reach the glass as what and button. The 'text' key is present only
        // when text is given.
        auto* m = new yRecord();
        m->SetInt32('what', int32_t('DlgW'));
        m->SetInt32('dgId', int32_t(dialog_id));
        m->SetInt32('dgWh', int32_t(what));
        m->SetInt32('bttn', int32_t(button));
        m->SetBool('chk.', checked);
        if (text) m->SetCString('text', text);
        ASSERT_EQ(yObserverHandler::PostNotification(s->ObserverID(), m, 0), 0);
        Drain();
    }

    uSashData data;
    yObserverHandler handler{"sash test"};
    ProbeObserver wm;
    SashWindow window;
    uSash* sash = nullptr;
    uDialogOptions options;

private:
    // Every sash from Make is deleted by TearDown, so a test must not delete one itself.
    std::vector<uSash*> sashes_;
    uDialog_api::FactoryFn old_dialog_ = nullptr;
    uFilePanel::FactoryFn old_panel_ = nullptr;
};

TEST_F(uSashTest, AttachLaysOutAndPublishesLimits) {
    // Top is the minimum height: 20 for "ok" plus 30 for "cancel".
    EXPECT_EQ(sash->GetMinMax().top, 50);   // the two buttons stacked
    sash->Resize(300, 200);
    EXPECT_EQ(sash->RootView()->Frame(), yRect(0, 0, 299, 199));
    // 'wSiz' from the window procedure resizes on the sash's thread.
    ASSERT_EQ(yObserverHandler::PostNotification(sash->ObserverID(), uSash::Msg_Resize(400, 120), 0), 0);
    Drain();
    // Edges are inclusive, so 400 by 120 ends at 399 and 119.
    EXPECT_EQ(sash->RootView()->Frame(), yRect(0, 0, 399, 119));
    sash->LockRead();
    // The sash's single top view is stretched to the full width.
    EXPECT_EQ(sash->ViewFindByName("top")->Frame().Width(), 400);
    sash->UnlockRead();
}

TEST_F(uSashTest, ViewCommandGoesToTheFirstGlassThatTakesIt) {
    TestGlass first("cmd_ok"), second("cmd_other");
    EXPECT_EQ(sash->EmbedGlass(&first), 0);
    EXPECT_EQ(first.OwnerSash(), sash);
    EXPECT_EQ(first.setups, 1);
    // Embedded through the first glass and not through the sash, yet it joins the same sash, after
    // the first.
    EXPECT_EQ(first.EmbedGlass(&second), 0);
    EXPECT_EQ(sash->EmbedGlass(&second), -1);   // once only
    Press("ok", "cmd_ok");
    EXPECT_EQ(first.commands, std::vector<std::string>{"cmd_ok"});
    EXPECT_TRUE(second.commands.empty());
    Press("cancel", "cmd_other");
    // The first glass was offered "cmd_other" too and declined it; only then did the second get
    // it. "cmd_ok" stopped at the first.
    EXPECT_EQ(first.commands.size(), 2u);
    EXPECT_EQ(second.commands, std::vector<std::string>{"cmd_other"});
    EXPECT_TRUE(Seen('tgCl').empty());
    // Taking a glass out gives back its pointer and removes its handlers. A glass that is no
    // longer there gives null.
    EXPECT_EQ(sash->RemoveGlass(&second), &second);
    EXPECT_EQ(second.removed, 1);
    EXPECT_EQ(sash->RemoveGlass(&second), nullptr);
}

// A glass that takes out the glass it embedded when its handlers go (a real one deletes it then).
class OwningGlass : public TestGlass {
public:
    void RemoveHandlers() override {
        TestGlass::RemoveHandlers();
        // Changes the sash's list of glasses while the sash is still going through it to remove
        // handlers, which is the case the next test needs.
        RemoveGlass(&child);
    }
    TestGlass child;
};

TEST_F(uSashTest, DetachSkipsGlassesAnotherGlassTookOut) {
    OwningGlass owner;
    TestGlass after;
    ASSERT_EQ(sash->EmbedGlass(&owner), 0);
    ASSERT_EQ(owner.EmbedGlass(&owner.child), 0);
    ASSERT_EQ(sash->EmbedGlass(&after), 0);
    // Taking the child out removed its handlers once; the sash does not come to it again.
    sash->DetachFromWindow();
    EXPECT_EQ(owner.removed, 1);
    EXPECT_EQ(owner.child.removed, 1);
    EXPECT_EQ(after.removed, 1);
    // Detaching removes handlers but leaves the glasses embedded. Only the child is gone, because
    // its owner took it out.
    EXPECT_EQ(sash->GlassCount(), 2);
    sash->RemoveGlass(&after);
    sash->RemoveGlass(&owner);
}

// A glass that, whenever the sash asks it something, takes out the panel glass it embedded and
// embeds the other one, as a dialog does when a new selection needs another format's panel (a real
// one deletes the panel it took out).
class SwappingGlass : public TestGlass {
public:
    // Notes each question by name, so a failure shows which of the sash's walks reached a panel it
    // should have passed over.
    struct Panel : TestGlass {
        std::vector<std::string> asked;
        void GetWindowInformation(yRecord&) override { asked.push_back("get information"); }
        void SetWindowInformation(const yRecord&) override { asked.push_back("set information"); }
        void WindowShown(bool) override { asked.push_back("shown"); }
        void Activate(bool) override { asked.push_back("activate"); }
        void Prefs_Changed(yRecord&) override { asked.push_back("preferences"); }
        void Menu_RebuildItem(yRecord&, const char*, const char*) override { asked.push_back("menu item"); }
        bool HandleCommand(const char*) override {
            asked.push_back("command");
            return false;
        }
        bool TooltipForView(uView&, yString&, yRect&, yPoint&) override {
            asked.push_back("tooltip");
            return false;
        }
    };
    void GetWindowInformation(yRecord&) override { swap(); }
    void SetWindowInformation(const yRecord&) override { swap(); }
    void WindowShown(bool) override { swap(); }
    void Activate(bool) override { swap(); }
    void Prefs_Changed(yRecord&) override { swap(); }
    void Menu_RebuildItem(yRecord&, const char*, const char*) override { swap(); }
    // Swaps, then declines. Taking the command would end the walk at this glass and the panels
    // would never be put to the test.
    bool HandleCommand(const char*) override { return swap(), false; }
    bool TooltipForView(uView&, yString&, yRect&, yPoint&) override { return swap(), false; }
    // Flips between 0 and 1. One panel goes out and the other comes in, so the number of glasses
    // stays the same and a walk cannot notice the swap by counting.
    void swap() {
        RemoveGlass(&panels[shown]);
        shown ^= 1;
        EmbedGlass(&panels[shown]);
    }
    Panel panels[2];
    int shown = 0;
};

// Every question the sash hands to each glass in turn reaches only glasses still embedded: the
// panel taken out meanwhile is not asked, the one embedded meanwhile not yet.
TEST_F(uSashTest, AGlassTakenOutWhileTheGlassesAreAskedIsNotAsked) {
    SwappingGlass dialog;
    ASSERT_EQ(sash->EmbedGlass(&dialog), 0);
    // The sash now holds the dialog and panel 0. During the first question this becomes the dialog
    // and panel 1: a walk by position would reach panel 1, a walk over a plain copy would reach
    // the removed panel 0, and both are wrong.
    ASSERT_EQ(dialog.EmbedGlass(&dialog.panels[0]), 0);
    sash->LockWrite();
    uView* ok = sash->ViewFindByName("ok");
    sash->UnlockWrite();
    yRecord info, prefs, item;
    yString text;
    yRect rect;
    yPoint point;
    const std::vector<std::pair<const char*, std::function<void()>>> questions = {
        {"get information", [&] { sash->GetWindowInformation(info); }},
        {"set information", [&] { sash->SetWindowInformation(info); }},
        {"shown", [&] { sash->WindowShown(true); }},
        {"activate", [&] { sash->Activate(true); }},
        {"preferences", [&] { sash->Prefs_Changed(prefs); }},
        {"menu item", [&] { sash->Menu_RebuildItem(item, "item", "cmd_item"); }},
        {"command", [&] { EXPECT_FALSE(sash->HandleCommand("cmd_nobody_takes")); }},
        {"tooltip", [&] { sash->TooltipForView(*ok, text, rect, point); }},
    };
    for (const auto& [name, ask] : questions) {
        SCOPED_TRACE(name);
        // The dialog swaps once for each question, so a changed index proves that the question
        // reached it.
        const int before = dialog.shown;
        ask();
        EXPECT_NE(dialog.shown, before) << "the dialog was asked";
        EXPECT_TRUE(dialog.panels[0].asked.empty());
        EXPECT_TRUE(dialog.panels[1].asked.empty());
        EXPECT_EQ(sash->GlassCount(), 2);
    }
    // Takes out whichever panel the swaps have left embedded. Eight questions end at panel 0
    // again, but the index is read and not assumed.
    sash->RemoveGlass(&dialog.panels[dialog.shown]);
    sash->RemoveGlass(&dialog);
}

TEST_F(uSashTest, CmdCloseAsksToCloseThatWindowOnly) {
    SashWindow other_window;
    // Make gives the second sash its own record in the same data, so wm sees both and Seen tells
    // them apart by record.
    uSash* other = Make(&other_window, 8);
    TestGlass declines, other_glass;
    sash->EmbedGlass(&declines);
    other->EmbedGlass(&other_glass);
    // The glass is offered the command first. It declines, and the sash then handles "cmd_close"
    // itself by setting its close trigger; a command that neither of them knows returns false.
    EXPECT_TRUE(sash->HandleCommand("cmd_close"));
    EXPECT_EQ(declines.commands, std::vector<std::string>{"cmd_close"});
    ASSERT_EQ(Seen('tgCl').size(), 1u);
    EXPECT_TRUE(Seen('tgCl')[0]->AsBool('tgCl', false));
    EXPECT_TRUE(Seen('tgCl', other).empty());
    EXPECT_FALSE(sash->HandleCommand("cmd_unknown"));
}

TEST_F(uSashTest, CloseHandshakeAsksGlassesInOrder) {
    TestGlass first, second;
    sash->EmbedGlass(&first);
    sash->EmbedGlass(&second);

    // Both agree: one yes after the second was asked.
    sash->State_CloseRequest();
    EXPECT_EQ(first.close_asked, 1);
    EXPECT_EQ(second.close_asked, 1);
    auto answers = Seen('clok');
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->AsBool('clok', false));
    wm.Received().clear();

    // The first declines: the second is never asked.
    first.agree = false;
    sash->State_CloseRequest();
    EXPECT_EQ(first.close_asked, 2);
    EXPECT_EQ(second.close_asked, 1);
    answers = Seen('clok');
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]->AsBool('clok', true));
    wm.Received().clear();

    // A glass that answers later; a response from a glass not being asked is ignored.
    first.agree = true;
    second.answer_at_once = false;
    sash->State_CloseRequest();
    // The first glass has already agreed and the session waits for the second, so this late no
    // must not end it.
    first.State_CloseResponse(false);
    EXPECT_TRUE(Seen('clok').empty());
    second.State_CloseResponse(true);
    answers = Seen('clok');
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->AsBool('clok', false));
    second.State_CloseResponse(false);   // the session is over
    EXPECT_EQ(Seen('clok').size(), 1u);
}

TEST_F(uSashTest, SashWithoutGlassesAgreesToClose) {
    // With nobody to ask, the answer is given at once; silence would leave the window waiting.
    sash->State_CloseRequest();
    auto answers = Seen('clok');
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]->AsBool('clok', false));
}

TEST_F(uSashTest, TickerHasOneOwnerAndOneShotsRestartFromTheirFire) {
    TestGlass a, b;
    sash->EmbedGlass(&a);
    sash->EmbedGlass(&b);
    EXPECT_EQ(a.Ticker_Start(40), 0);
    EXPECT_EQ(a.Ticker_Start(20), -1);   // even the owner stops first
    EXPECT_EQ(b.Ticker_Start(20), -1);
    sash->Ticker_Tick();
    EXPECT_EQ(a.ticks, 1);
    EXPECT_EQ(b.ticks, 0);
    EXPECT_EQ(a.Ticker_Stop(), 0);
    sash->Ticker_Tick();
    EXPECT_EQ(a.ticks, 1);
    EXPECT_EQ(b.Ticker_Start(20), 0);
    // The refused starts wrote nothing. Left are the start of the first glass with 40, its stop,
    // written as 0, and the start of the second with 20.
    auto periods = Seen('TMms');
    ASSERT_EQ(periods.size(), 3u);
    EXPECT_EQ(periods[0]->AsInt32('TMms', -1), 40);
    EXPECT_EQ(periods[1]->AsInt32('TMms', -1), 0);
    EXPECT_EQ(periods[2]->AsInt32('TMms', -1), 20);

    EXPECT_EQ(a.OneShot_Start(100), 0);
    // The one-shot timer has a single owner as well, and a second start is refused while one is
    // pending.
    EXPECT_EQ(b.OneShot_Start(100), -1);
    a.restart_from_fire = true;
    sash->OneShot_Fire();
    EXPECT_EQ(a.fires, 1);
    EXPECT_EQ(a.restarted, 0);   // owner cleared before the call
    a.restart_from_fire = false;
    // This fires the timer that was started from inside the previous fire, which makes two. This
    // time nothing is started again, so the slot is free afterwards.
    sash->OneShot_Fire();
    sash->OneShot_Fire();   // nothing pending
    EXPECT_EQ(a.fires, 2);
    EXPECT_EQ(b.OneShot_Start(100), 0);

    // A glass that was never embedded has no sash to pass these calls to, so each one is refused.
    TestGlass loose;
    EXPECT_EQ(loose.Ticker_Start(10), -1);
    EXPECT_EQ(loose.OneShot_Start(10), -1);
    EXPECT_EQ(loose.LockWrite(), -1);
}

TEST_F(uSashTest, WindowModalAlertsQueueAndAnswersReachTheAskingGlass) {
    TestGlass first, second;
    sash->EmbedGlass(&first);
    sash->EmbedGlass(&second);
    // Both calls return at once with 0, also for the dialog that has to wait. The answers come
    // later as notifications.
    EXPECT_EQ(first.WindowModalAlert(options), 0);
    EXPECT_EQ(second.WindowModalRequest(options), 0);
    ASSERT_EQ(FakeDialog::made.size(), 2u);
    // Plain pointers to dialogs the sash owns. Each one is dead once its answer has been handled.
    FakeDialog* alert = FakeDialog::made[0];
    FakeDialog* request = FakeDialog::made[1];
    EXPECT_EQ(alert->type, uint32_t('wAlt'));
    EXPECT_EQ(request->type, uint32_t('wReq'));
    EXPECT_EQ(alert->starts, 1);
    EXPECT_EQ(request->starts, 0);   // waits for the first answer
    EXPECT_TRUE(first.AnyWindowDialogsActive());

    // While a dialog is up the window will not close.
    sash->State_CloseRequest();
    EXPECT_EQ(first.close_asked, 0);
    auto answers = Seen('clok');
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]->AsBool('clok', true));

    // Saved now, because answering the request deletes the dialog that holds the id.
    const long request_id = request->id;
    Answer(sash, alert->id, 'ask1', 1, true);
    ASSERT_EQ(first.alerts.size(), 1u);
    EXPECT_EQ(first.alerts[0].what, long('ask1'));
    EXPECT_EQ(first.alerts[0].button, 1);
    EXPECT_TRUE(first.alerts[0].checked);
    EXPECT_TRUE(second.alerts.empty());
    ASSERT_EQ(FakeDialog::made.size(), 1u);   // answered and deleted
    EXPECT_EQ(request->starts, 1);           // the next one started

    Answer(sash, 999, 'none', 1, false);     // unknown dialog: handled, nothing happens
    // Carries text, which the request's glass receives through WindowModalRequest_Response.
    Answer(sash, request_id, 'ask2', 2, false, "typed");
    EXPECT_EQ(second.texts, std::vector<std::string>{"typed"});
    EXPECT_TRUE(FakeDialog::made.empty());
    EXPECT_FALSE(sash->AnyWindowDialogsActive());

    // Runs to its end inside the call: the 4 from RunModal comes straight back, and the dialog is
    // already deleted when the call returns.
    EXPECT_EQ(first.AppModalAlert(options), 4);
    EXPECT_TRUE(FakeDialog::made.empty());
}

TEST_F(uSashTest, WithoutWindowOrFactoryDialogsAreRefused) {
    TestGlass glass;
    sash->EmbedGlass(&glass);
    uDialog_api::SetFactory(nullptr);
    EXPECT_EQ(glass.WindowModalAlert(options), -1);
    // The return value is normally the dialog's own result, so without a dialog it is 0 and not
    // -1.
    EXPECT_EQ(glass.AppModalAlert(options), 0);
    // The factory is back in place, so the refusals below come from the detached window alone.
    uDialog_api::SetFactory(&FakeDialog::Make);
    sash->DetachFromWindow();
    EXPECT_EQ(glass.removed, 1);
    EXPECT_EQ(glass.WindowModalRequest(options), -1);
    EXPECT_EQ(glass.FilePanel(), nullptr);
    EXPECT_TRUE(FakeDialog::made.empty());
}

TEST_F(uSashTest, OpenFilePanelSwallowsCommandsAndDimsItems) {
    TestGlass glass("cmd_ok");
    sash->EmbedGlass(&glass);
    uFilePanel* panel = glass.FilePanel();
    ASSERT_NE(panel, nullptr);
    yRecord* first_result = panel->Result();
    ASSERT_NE(first_result, nullptr);
    // Marks the first result, so the empty one after the second call is known to be new. The
    // marked record is deleted by that call and must not be used again.
    first_result->SetInt32('what', 1);
    EXPECT_EQ(glass.FilePanel(), panel);   // one panel, a fresh result each call
    EXPECT_TRUE(panel->Result()->IsEmpty());

    FakePanel::open = true;
    Press("ok", "cmd_ok");
    // Counts as handled although nothing is done. Were it passed on, the window would be asked to
    // close under its open panel.
    EXPECT_TRUE(sash->HandleCommand("cmd_close"));
    EXPECT_TRUE(glass.commands.empty());
    EXPECT_TRUE(Seen('tgCl').empty());
    yRecord item;
    sash->Menu_RebuildItem(item, "save", "cmd_save");
    EXPECT_TRUE(item.AsBool('dim.', false));
    // The item is dimmed by the sash itself, and the glasses are not asked.
    EXPECT_EQ(glass.rebuilt, 0);

    FakePanel::open = false;
    // A new record, since the 'dim.' set above would stay in the old one.
    yRecord item2;
    sash->Menu_RebuildItem(item2, "save", "cmd_save");
    EXPECT_FALSE(item2.AsBool('dim.', false));
    EXPECT_EQ(glass.rebuilt, 1);
    Press("ok", "cmd_ok");
    // Only this press arrived; the one made while the panel was open was dropped, not kept for
    // later.
    EXPECT_EQ(glass.commands.size(), 1u);
}

// Picker doubles: the colour one answers at once, the font one posts its choice as the real one does.
struct FakeColorPicker : uColorPicker {
    static inline long made = 0;
    static inline uOSData* owner = nullptr;
    // Copies the initial colour but forces the last component to 255, so the caller's 0 there
    // shows that the picker's answer was used.
    long AskUser(yColor& colour, const yColor* initial) override {
        if (!initial) return -1;   // "cancelled"
        colour = yColor(initial->red, initial->green, initial->blue, 255);
        return 0;
    }
    static uColorPicker* Make(uPurse&, uOSData* data) {
        ++made;
        owner = data;
        return new FakeColorPicker;
    }
};
struct FakeFontPicker : uFontPicker {
    long observer = 0;
    long AskUser(const yRecord& request) override {
        // Copying the request keeps its 'what', by which the glass recognises the answer as its
        // own.
        auto* answer = new yRecord(request);
        answer->SetCString('FFam', "DejaVu Sans");
        answer->SetCString('FSty', "bi");
        answer->SetInt32('FSiz', 12);
        yObserverHandler::PostNotification(observer, answer, 0);
        // Returns -1 even though a font was chosen: the code says only that no choice is ready on
        // return, and the choice itself is posted.
        return -1;
    }
    static uFontPicker* Make(uPurse&, long observer_id, uOSData*) {
        auto* p = new FakeFontPicker;
        p->observer = observer_id;
        return p;
    }
};

TEST_F(uSashTest, PickersAreMadeOnceAndTheFontChoiceReachesTheGlasses) {
    struct FontGlass : TestGlass {
        std::vector<std::string> fonts;
        // Returning true takes the message. Anything but a 'font' message is left for others.
        bool handle_Default(uint32_t what, yRecord* nv, yRecord*, yRecord*) override {
            if (what != 'font' || !nv) return false;
            fonts.push_back(std::string(nv->AsCString('FFam', "")) + "/" + nv->AsCString('FSty', "") + "/" +
                            std::to_string(nv->AsInt32('FSiz', 0)));
            return true;
        }
    } glass;
    sash->EmbedGlass(&glass);

    yColor colour(1, 2, 3, 4);
    // With no factory the sash must refuse and leave the colour alone. It does not remember the
    // failure: the same sash gets its pickers further down, once factories are set.
    auto old_color = uColorPicker::SetFactory(nullptr);
    auto old_font = uFontPicker::SetFactory(nullptr);
    yRecord request;
    request.SetInt32('what', int32_t('font'));
    EXPECT_EQ(sash->ChooseColor_AskUser(colour, nullptr), -1);   // no picker: nothing asked
    EXPECT_EQ(sash->ChooseFont_AskUser(request), -1);
    EXPECT_EQ(colour, yColor(1, 2, 3, 4));

    uColorPicker::SetFactory(&FakeColorPicker::Make);
    uFontPicker::SetFactory(&FakeFontPicker::Make);
    FakeColorPicker::made = 0;
    yColor red(255, 0, 0, 0);
    EXPECT_EQ(sash->ChooseColor_AskUser(colour, &red), 0);
    EXPECT_EQ(colour, yColor(255, 0, 0, 255));
    EXPECT_EQ(sash->ChooseColor_AskUser(colour, nullptr), -1);
    EXPECT_EQ(colour, yColor(255, 0, 0, 255));                   // a cancel leaves it
    // Two questions were asked but one picker was made, so the sash keeps it. It was given the
    // data of the window the sash is attached to.
    EXPECT_EQ(FakeColorPicker::made, 1);
    EXPECT_EQ(FakeColorPicker::owner, &window.data);

    EXPECT_EQ(sash->ChooseFont_AskUser(request), -1);            // the choice comes by notification
    Drain();
    EXPECT_EQ(glass.fonts, std::vector<std::string>{"DejaVu Sans/bi/12"});
    // TearDown restores only the dialog and file-panel factories, so these two are put back here.
    uColorPicker::SetFactory(old_color);
    uFontPicker::SetFactory(old_font);
}

TEST_F(uSashTest, RootViewRequestsReachTheSashData) {
    uRootView* root = sash->RootView();
    sash->LockWrite();
    yRect area(0, 0, 49, 29);
    root->Snapshot(area, "/tmp/part.png", false);
    root->RequestResizeHierarchyBy(10, 20);
    sash->UnlockWrite();
    auto snaps = Seen('snap');
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_STREQ(snaps[0]->AsCString("filename", ""), "/tmp/part.png");
    EXPECT_FALSE(snaps[0]->AsBool("is_window", true));
    auto grow = Seen('szby');
    ASSERT_EQ(grow.size(), 1u);
    // Inclusive edges again: growth by 10 and 20 is written as 9 and 19.
    EXPECT_EQ(grow[0]->AsRect('szby'), yRect(0, 0, 9, 19));

    // A larger minimum published once.
    wm.Received().clear();
    sash->LockWrite();
    sash->ViewFindByName("ok")->SetInt32('minH', 200);
    root->Child(0)->ForceReLayout(0, 0);
    root->AttachToWindow();
    sash->UnlockWrite();
    auto limits = Seen('mima');
    ASSERT_GE(limits.size(), 1u);
    // 200 for "ok" plus 30 for "cancel". The last entry is taken because an intermediate limit may
    // have been told before it.
    EXPECT_EQ(limits.back()->AsRect('mima').top, 230);
    EXPECT_EQ(sash->GetMinMax().top, 230);
}

TEST_F(uSashTest, ViewHandlersAndListenedViews) {
    struct Counter : yObserverRouterBase {
        std::atomic<long>* hits;
        bool Handle(uint32_t, yRecord*, yRecord*, yRecord*) override { return ++*hits, true; }
    };
    // The handlers keep a pointer to this counter, so it has to outlive them.
    std::atomic<long> hits{0};
    TestGlass glass;
    sash->EmbedGlass(&glass);
    auto* h = new Counter;
    h->hits = &hits;
    // The id returned is that of the view the handler was put on, or 0 when no view has the name.
    const long ok_id = glass.AddViewHandler(h, "ok", 'valu');
    EXPECT_GT(ok_id, 0);
    auto* lost = new Counter;
    lost->hits = &hits;
    EXPECT_EQ(glass.AddViewHandler(lost, "nowhere", 'valu'), 0);   // released
    sash->LockWrite();
    EXPECT_EQ(glass.ViewIDByName("ok"), ok_id);
    EXPECT_EQ(glass.ViewByID(ok_id), sash->ViewFindByName("ok"));
    // Id 0 finds no view, so the 0 of a failed lookup by name can be passed straight on.
    EXPECT_EQ(glass.ViewByID(0), nullptr);
    glass.ViewByID(ok_id)->SetInt32('valu', 3);
    sash->UnlockWrite();
    Drain();
    EXPECT_EQ(hits.load(), 1);
    glass.RemoveViewHandler("ok");
    sash->LockWrite();
    sash->ViewFindByName("ok")->SetInt32('valu', 4);
    sash->UnlockWrite();
    Drain();
    // The view did change again, but its handler was gone, so the count stays at 1.
    EXPECT_EQ(hits.load(), 1);

    // "listen_view" by name and by path: changes of those views reach the glass's handle_Default.
    struct Listener : TestGlass {
        std::vector<long> seen;
        bool handle_Default(uint32_t what, yRecord* m, yRecord*, yRecord*) override {
            // Keeps the record ids in the order of arrival and returns false, so it only listens
            // and takes nothing.
            if (what == 'Rmod') seen.push_back(yTable::Msg_RecordID(m));
            return false;
        }
    } listener;
    sash->EmbedGlass(&listener);
    yRecord entry("sash");
    yRecord* by_name = new yRecord("listen_view");
    by_name->SetCString("name", "cancel");
    // Narrows the entry to one variable: changes of 'valu' are heard, changes of 'othr' are not.
    // The entry by path below names none and hears the 'othr' change as well.
    by_name->SetCString("variable", "value");
    entry.AddChild(by_name);
    yRecord* by_path = new yRecord("listen_view");
    by_path->SetCString("xpath", "/view/button[@name='ok']");
    entry.AddChild(by_path);
    sash->ListenToHierarchy(entry);
    sash->LockWrite();
    sash->ViewFindByName("cancel")->SetInt32('valu', 1);
    sash->ViewFindByName("cancel")->SetInt32('othr', 1);   // not listened to
    sash->ViewFindByName("ok")->SetInt32('othr', 2);
    sash->UnlockWrite();
    Drain();
    const long cancel_id = sash->ViewFindByName("cancel")->RecordID();
    // Three changes were made and two are heard: 'valu' of "cancel", then 'othr' of "ok".
    EXPECT_EQ(listener.seen, (std::vector<long>{cancel_id, ok_id}));
}

TEST_F(uSashTest, DefaultButtonTooltipsAndActivation) {
    sash->LockWrite();
    uView* ok = sash->ViewFindByName("ok");
    uView* cancel = sash->ViewFindByName("cancel");
    cancel->SetBool('dBtn', true);
    // Found by its 'dBtn' flag, which alone is not enough: the button must also be visible and not
    // ghosted, or Return would press something the user cannot.
    EXPECT_EQ(sash->ViewFindVisibleDefaultButton(nullptr), cancel);
    cancel->SetGhosted(true);
    EXPECT_EQ(sash->ViewFindVisibleDefaultButton(nullptr), nullptr);
    ok->SetBool('dBtn', true);
    ok->SetVisibility(false);
    EXPECT_EQ(sash->ViewFindVisibleDefaultButton(nullptr), nullptr);
    ok->SetVisibility(true);
    EXPECT_EQ(sash->ViewFindVisibleDefaultButton(nullptr), ok);
    ok->SetCString('ttip', "tip_ok");
    sash->UnlockWrite();

    TestGlass glass;
    sash->EmbedGlass(&glass);
    yString text;
    yRect rect;
    yPoint point;
    EXPECT_TRUE(sash->TooltipForView(*ok, text, rect, point));
    EXPECT_STREQ(text.CString(), "tip_ok");   // no translation loaded: the key
    // Neither the view nor the glass has a tip, so the answer is false and no tooltip is to be
    // shown.
    EXPECT_FALSE(sash->TooltipForView(*cancel, text, rect, point));
    glass.tip_extra = true;
    // A fresh string, since the one above still holds "tip_ok". The glass supplies a tip here for
    // a view that has none of its own.
    yString more;
    EXPECT_TRUE(sash->TooltipForView(*cancel, more, rect, point));
    EXPECT_STREQ(more.CString(), "+glass");

    EXPECT_FALSE(glass.IsWindowActive());
    sash->Activate(true);
    EXPECT_TRUE(glass.IsWindowActive());
    // The window id that SetUp gave to Make.
    EXPECT_EQ(glass.WindowID(), 7);
    EXPECT_EQ(glass.SashObserverID(), sash->ObserverID());
}

TEST_F(uSashTest, MenuBarCopyAndSearches) {
    yRecord bar("menubar");
    yRecord* file = new yRecord("menu");
    file->SetCString('name', "file");
    yRecord* save = new yRecord("item");
    save->SetCString('name', "save");
    save->SetCString('cmd.', "cmd_save");
    file->AddChild(save);
    bar.AddChild(file);
    sash->MenuBar_Set(&bar);
    bar.MakeEmpty();   // the sash keeps its own copy
    TestGlass glass;
    sash->EmbedGlass(&glass);
    // The item sits two levels down, inside the menu, so the search has to go through the children
    // too.
    ASSERT_NE(glass.Menu_FindByCommand("cmd_save"), nullptr);
    EXPECT_STREQ(glass.Menu_FindByName("save")->AsCString('cmd.', ""), "cmd_save");
    EXPECT_EQ(glass.Menu_FindByName("edit"), nullptr);
    EXPECT_EQ(glass.MenuBar_Get()->ChildCount(), 1ul);
}

// A glass entered from the handler thread (view commands) and the main thread (ticks, close
// requests, activation) at once, taking the view-table lock in both.
TEST_F(uSashTest, GlassEnteredFromTwoThreads) {
    struct Busy : TestGlass {
        std::atomic<long> handled{0};
        bool HandleCommand(const char*) override {
            LockWrite();
            // Reads and writes the count under one write lock. With the lock let go in between,
            // two increments could start from the same number and one would be lost.
            RootView()->Child(0)->SetInt32('cnt.', RootView()->Child(0)->AsInt32('cnt.', 0) + 1, 2);
            UnlockWrite();
            ++handled;
            return true;
        }
        void Ticker_Tick() override {
            // The main thread's share: lookups under the read lock, which compete with the write
            // locks taken for the commands.
            LockRead();
            (void)ViewByID(ViewIDByName("ok"));
            UnlockRead();
        }
    } glass;
    sash->EmbedGlass(&glass);
    // From here on the handler's own thread delivers the messages, so this test does not call
    // Drain.
    ASSERT_EQ(handler.Run("sash thread"), 0);
    constexpr long kCommands = 200;
    std::thread presser([&] {
        uView* ok = sash->ViewFindByName("ok");
        for (long i = 0; i < kCommands; ++i) {
            sash->LockWrite();
            // The same text each time, yet every press must be told; the totals below depend on
            // it.
            ok->SetCString('cmd.', "cmd_go", 1);
            sash->UnlockWrite();
        }
    });
    // Makes this glass the owner of the ticker; without an owner the ticks below would reach no
    // glass.
    glass.Ticker_Start(10);
    for (long i = 0; i < 300; ++i) {
        sash->Ticker_Tick();
        // Alternates between active and inactive, so each call brings a change.
        sash->Activate(i % 2 == 0);
        sash->State_CloseRequest();
    }
    presser.join();
    // All presses are made by now but perhaps not yet handled. The wait is bounded at 2000 times 5
    // ms, or 10 seconds, so a lost command fails the test and does not hang it.
    for (int i = 0; i < 2000 && glass.handled.load() < kCommands; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    handler.Stop();
    EXPECT_EQ(glass.handled.load(), kCommands);
    sash->LockRead();
    // The glass counted its calls and the table counted its increments; equal totals show that no
    // update was overwritten.
    EXPECT_EQ(sash->RootView()->Child(0)->AsInt32('cnt.', 0), kCommands);
    sash->UnlockRead();
}

// A glass taken out of its sash while another thread is inside it under the view table (a
// tooltip on the main thread): that thread keeps seeing the sash until it lets the table go, and
// the glass out of its sash takes no lock.
TEST_F(uSashTest, GlassTakenOutWhileAnotherThreadHoldsTheViewTable) {
    TestGlass glass;
    ASSERT_EQ(sash->EmbedGlass(&glass), 0);
    std::atomic<bool> holding{false}, removed{false};
    // Plain bools are enough: the reader writes them, and they are read only after join.
    bool view_found = false, same_sash = false;
    std::thread reader([&] {
        const bool locked = glass.LockRead() == 0;
        // Set even when the lock failed, or the main thread would wait forever for a reader that
        // has given up.
        holding = true;
        if (!locked) return;
        // Long enough for the removal to reach the table's lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        view_found = glass.ViewIDByName("ok") != 0;
        // Removed is still false while the lock is held, which shows that RemoveGlass had not
        // returned before the reader let the table go.
        same_sash = glass.OwnerSash() == sash && !removed.load();
        // Released through the sash, so that the unlock does not rest on the glass's link to it,
        // which the removal is waiting to clear.
        sash->UnlockRead();
    });
    while (!holding.load()) std::this_thread::yield();
    // Waits until the reader has released the table, and only then cuts the glass off from the
    // sash.
    EXPECT_EQ(sash->RemoveGlass(&glass), &glass);
    removed = true;
    reader.join();
    EXPECT_TRUE(view_found);
    EXPECT_TRUE(same_sash);
    EXPECT_EQ(glass.removed, 1);
    EXPECT_EQ(glass.OwnerSash(), nullptr);
    EXPECT_EQ(glass.LockRead(), -1);
    // The table is free again.
    EXPECT_EQ(sash->LockWrite(), 0);
    sash->UnlockWrite();
}

// The view table comes before an engine theater and the asset and document tables: a view-table
// lock taken inside one of theirs stops a debug build; taken first, it is the right order.
TEST_F(uSashTest, ViewTableLockUnderADocumentTableLockStopsDebugBuilds) {
    yTable document("document", 0);
    // The tag gives this table its rank; the order check can only compare locks whose kind it
    // knows.
    yLockOrder::Tag(document.Lock(), yLockOrder::kDocumentTable);
    ASSERT_EQ(0, sash->LockWrite());
    ASSERT_EQ(0, document.LockWrite());
    document.UnlockWrite();
    sash->UnlockWrite();
    // Kept in a lambda so that a debug build can run it in the child process of a death test,
    // where the stop does not end the whole run.
    auto inverted = [&] {
        document.LockRead();
        sash->LockRead();
        sash->UnlockRead();
        document.UnlockRead();
    };
    if (yLockOrder::kEnabled) {
        // This style starts the test program afresh for the child and does not merely fork it,
        // which matters after tests that have run threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(inverted(), "view-table lock taken under");
    } else {
        // Without the check the reversed order must simply run through; with a single thread there
        // is nobody to deadlock with.
        inverted();
    }
}
