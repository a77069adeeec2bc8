/*
 * Runs whole dialogs through the window manager. A test configures a uDialog_nws, starts it,
 * presses a view and then reads the record posted to the observer and the dialog's state, which
 * must give the same answer. With an answer waiting in the source no window opens, and where the
 * window cannot be made a message box supplies the answer, but the record is posted all the same.
 * Application-modal alerts return their answer directly instead. Configure comes before Start, and
 * messages must be pumped for windows and answers to get through.
 */
#include "uDialog_nws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "DialogTestSupport.h"
#include "TestFolder.h"
#include "uDialog.h"

namespace {

// The text field stand-in remembers that it was given the focus.
std::atomic<int> g_focus_taken{0};
class DialogFocusView : public uView {
public:
    using uView::uView;
    // Reports success without any real control, so the counter alone shows whether a dialog asked
    // for the focus.
    bool TakeFocus(long) override {
        ++g_focus_taken;
        return true;
    }
    static uView* Factory(uPurse& purse, const char*, const yRecord& element) { return new DialogFocusView(purse, element); }
};

// The title is what makes the cancel button appear: a dialog without one keeps btn_cancel hidden.
// The results stay at their defaults, 1 for default and 2 for escape, unless a test changes them.
uDialogOptions Question(uint32_t what, const char* message, const char* message2 = nullptr) {
    uDialogOptions o(what, message, message2);
    o.cancel_title = "dialog_cancel";
    return o;
}

}  // namespace

class uDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        // The text field stand-in registered first wins over the plain one.
        phoenix.RegisterView("uTextField", DialogFocusView::Factory);
        DialogFixture::SetUp();
        // The counter is shared by the tests of this file, so each one starts again from 0.
        g_focus_taken = 0;
    }
    // A window-modal dialog of the type started for the observer; its window.
    uWindow* Start(uDialog_nws& d, uint32_t type, const uDialogOptions& o) {
        // Configure has to come first, because Start works with the options it was given. The pump
        // lets pending messages run before the window is handed out, and the pointer is good only
        // until the dialog closes.
        d.Configure(type, o);
        EXPECT_EQ(d.Start(), 0);
        Pump();
        return d.Window();
    }
    // The 0 stands where the id of an owner window would go, so these dialogs belong to no window.
    std::unique_ptr<uDialog_nws> New() {
        return std::make_unique<uDialog_nws>(TestPurse(), 0, nullptr, observer.ObserverID());
    }
};

TEST_F(uDialogTest, ButtonsAnswerAndCloseTheWindow) {
    struct Case { const char* view; const char* command; long answer; };
    // A null command means that the view is pressed with its own command, and otherwise the given
    // one is sent from that view. The command decides, not the button: btn_ok with "cmd_cancel"
    // gives 2.
    const Case cases[] = {
        {"btn_ok", nullptr, 1},
        {"btn_cancel", nullptr, 2},
        {"btn_other", nullptr, 4},
        {"btn_ok", "cmd_cancel", 2},
        {"btn_ok", "cmd_dialog_escape", 7},
        {"btn_ok", "cmd_dialog_default", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command ? c.command : c.view);
        auto d = New();
        uDialogOptions o = Question('quiz', "startup_fail", "detail");
        o.other_title = "dialog_other";
        // 7 and 9 belong to no button, so a wrong mapping to OK or cancel cannot pass for the
        // escape or default result.
        o.escape_result = 7;
        o.default_result = 9;
        uWindow* w = Start(*d, uDialog::kWindowModalAlert, o);
        ASSERT_NE(w, nullptr);
        // The id is taken while the window still exists. The press closes it, so afterwards it can
        // be looked up by id but no longer through w.
        const long window_id = w->WindowID();
        Press(w, c.view, c.command);
        EXPECT_EQ(wm->WindowByID(window_id), nullptr);   // closed
        auto got = Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(uint32_t(got[0].AsInt32('what', 0)), uDialog::kAnswerWhat);
        EXPECT_EQ(got[0].AsInt32('dgId', 0), d->DialogID());
        EXPECT_EQ(uint32_t(got[0].AsInt32('dgWh', 0)), uint32_t('quiz'));
        EXPECT_EQ(got[0].AsInt32('bttn', 0), c.answer);
        // The fallback is true, so false shows that the record carries the check box state even
        // when no check box was shown.
        EXPECT_FALSE(got[0].AsBool('chk.', true));
        EXPECT_TRUE(d->State()->Done());
        EXPECT_EQ(d->State()->Answer(), c.answer);
    }
}

TEST_F(uDialogTest, ReturnAnswersTheDefaultAndEscapeTheEscapeResult) {
    // The dialog windows have no menu bar; their key map still gives them accelerators.
    struct Case { uint32_t key; long answer; };
    for (const Case& c : {Case{nws::kVkReturn, 9}, Case{nws::kVkEscape, 7}}) {
        SCOPED_TRACE(c.key);
        auto d = New();
        uDialogOptions o = Question('keys', "startup_fail");
        o.escape_result = 7;
        o.default_result = 9;
        uWindow* w = Start(*d, uDialog::kWindowModalAlert, o);
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->MenuBar_Exists());
        const long window_id = w->WindowID();
        // The injected keys only wait in the input here. The loop below is what translates them,
        // so Pump alone is not relied on to do it.
        nws::test::KeyDown(c.key, 0);
        nws::test::KeyUp(c.key, 0);
        // The window manager's loop translates the keys; a due timer comes after the input.
        bool done = false;
        // The timer ends the loop through the flag even if the key did nothing, so a broken key
        // map makes the checks below fail instead of leaving the test hanging. The flag must stay
        // alive until the loop has returned.
        nws::SetThreadTimer(0, [](uint32_t, void* flag) { *static_cast<bool*>(flag) = true; }, &done);
        wm->OSDoAppModalLoop(w, &done, false);
        Pump();
        EXPECT_EQ(wm->WindowByID(window_id), nullptr);   // answered and closed
        auto got = Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].AsInt32('bttn', 0), c.answer);
        EXPECT_EQ(d->State()->Answer(), c.answer);
    }
}

TEST_F(uDialogTest, CheckBoxThenCloseBoxGivesTheEscapeResult) {
    auto d = New();
    uDialogOptions o = Question(0, "startup_fail");
    o.checkbox_title = "dialog_dont_show";
    uWindow* w = Start(*d, uDialog::kWindowModalAlert, o);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(WithView(w, "cb_show_again", [](uView* v) { return v->IsVisible(false); }));
    // The value is set before the press, as a click on a real check box would leave it, and the
    // dialog has to remember it until some other action answers.
    WithView(w, "cb_show_again", [](uView* v) { return v->SetBool('valu', true); });
    Press(w, "cb_show_again");
    ASSERT_NE(d->Window(), nullptr);   // the check box leaves it open
    nws::test::InjectClose(static_cast<uWindow_nws*>(w)->Handle());
    Pump();
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    // The options keep their default escape result, so the close box gives 2, the same number as
    // cancel.
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 2);
    EXPECT_TRUE(got[0].AsBool('chk.', false));
    // An alert has no text entry, so the field is left out rather than sent empty.
    EXPECT_FALSE(got[0].ExistsID('text'));
}

TEST_F(uDialogTest, AnAlertForAWindowStaysAboveItAfterAClickOnTheWindow) {
    yRecord entry("window");
    entry.SetCString('titl', "owner");
    uWindow* owner = wm->NewWindow(entry, nullptr, 0);
    ASSERT_NE(owner, nullptr);
    owner->Show(true);
    Pump();
    const nws::Hwnd owner_handle = static_cast<uWindow_nws*>(owner)->Handle();
    // A known place and size for the owner, so the centring below can be checked with plain
    // numbers.
    nws::SetWindowPos(owner_handle, nws::Rect{0, 0, 582, 429}, 0);
    uDialog_nws d(TestPurse(), owner->WindowID(), nullptr, observer.ObserverID());
    uWindow* w = Start(d, uDialog::kWindowModalAlert, Question('quiz', "startup_fail"));
    ASSERT_NE(w, nullptr);
    const nws::Hwnd alert = static_cast<uWindow_nws*>(w)->Handle();
    EXPECT_EQ(nws::GetOwner(alert), owner_handle);
    // Centred over its window, not the screen.
    const nws::Rect at = nws::GetWindowRect(alert);
    // The owner starts at 0, 0, so its middle is 291 across and, in whole numbers, 214 down. One
    // pixel of play allows for odd sizes.
    EXPECT_NEAR(at.x + at.w / 2, 582 / 2, 1);
    EXPECT_NEAR(at.y + at.h / 2, 429 / 2, 1);
    // The point is close to the owner's left edge, away from the alert in its middle, so the click
    // goes to the owner.
    nws::test::Click(owner_handle, nws::Point{5, 40});
    Pump();
    EXPECT_EQ(nws::GetForegroundWindow(), owner_handle);   // the click reached the window
    const std::vector<nws::Hwnd> z = nws::TopLevelWindowsInZOrder();
    ASSERT_FALSE(z.empty());
    // The list starts with the topmost window. The owner is now in the foreground, yet the alert
    // stays in front of it because an owned window is kept above its owner.
    EXPECT_EQ(z.front(), alert);
    Press(w, "btn_ok");
}

TEST_F(uDialogTest, ViewsFollowTheOptions) {
    auto d = New();
    uDialogOptions o(0, "startup_fail", "");   // no cancel, no second message
    uWindow* w = Start(*d, uDialog::kWindowModalAlert, o);
    ASSERT_NE(w, nullptr);
    auto visible = [&](const char* name) { return WithView(w, name, [](uView* v) { return v->IsVisible(false); }); };
    auto title = [&](const char* name) {
        return WithView(w, name, [](uView* v) { return std::string(v->AsCString('titl', "")); });
    };
    EXPECT_EQ(title("dialog_msg"), "startup_fail");
    EXPECT_FALSE(visible("dialog_msg2"));
    EXPECT_TRUE(visible("btn_ok"));
    EXPECT_FALSE(visible("btn_cancel"));
    EXPECT_FALSE(visible("btn_other"));
    EXPECT_FALSE(visible("cb_show_again"));
    EXPECT_FALSE(visible("dialog_text"));
    EXPECT_FALSE(visible("dialog_help_button"));
    // The text field is hidden in an alert, so the dialog must not ask for the focus on its
    // behalf.
    EXPECT_EQ(g_focus_taken.load(), 0);
    // Closing from the program counts as escape: the observer still gets one record, with the
    // default escape result 2.
    d->Close();
    Pump();
    EXPECT_EQ(d->Window(), nullptr);
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 2);
}

TEST_F(uDialogTest, RequestWithEmptyTextFocusesTheFieldAndAnswersTheText) {
    auto d = New();
    uDialogOptions o = Question('name', "rename_asset");
    uWindow* w = Start(*d, uDialog::kWindowModalRequest, o);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(WithView(w, "dialog_text", [](uView* v) { return v->IsVisible(false); }));
    // One request for the focus, made while the dialog opened and before anything was pressed.
    EXPECT_EQ(g_focus_taken.load(), 1);
    // The text is changed after the dialog has opened, so the record has to take it from the field
    // at the moment of the answer and not from the options.
    WithView(w, "dialog_text", [](uView* v) { return v->SetCString('text', "Clip one"); });
    Press(w, "btn_ok");
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    EXPECT_STREQ(got[0].AsCString('text', "?"), "Clip one");
}

TEST_F(uDialogTest, AnswerSourceAnswersWithoutAWindow) {
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    answers.Button(1, "From the file");
    auto d = New();
    d->Configure(uDialog::kWindowModalRequest, Question('name', "rename_asset"));
    // Start succeeds and the record is posted just as with a window, so the observer need not know
    // where the answer came from.
    EXPECT_EQ(d->Start(), 0);
    EXPECT_EQ(wm->WindowCount(), 0);
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    EXPECT_STREQ(got[0].AsCString('text', "?"), "From the file");
    // Application-modal: the source's button, 0 meaning the escape result; none headless: escape.
    answers.Button(4);
    answers.Button(0);
    // The three calls take 4, then 0, then nothing from the queue. Both 0 and the empty queue end
    // in 2, the default escape result of these options.
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "a"), 0), 4);
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "b"), 0), 2);
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "c"), 0), 2);
    EXPECT_EQ(wm->WindowCount(), 0);
    // The source is asked even when it has no answer left, and it notes the kind of dialog and the
    // message key.
    EXPECT_EQ(answers.asked.back(), "alert:c");
}

TEST_F(uDialogTest, NestedDialogsKeepTheirOwnAnswers) {
    auto outer = New();
    auto inner = New();
    uWindow* w1 = Start(*outer, uDialog::kWindowModalAlert, Question('one.', "first"));
    uDialogOptions o2 = Question('two.', "second");
    o2.other_title = "dialog_other";
    uWindow* w2 = Start(*inner, uDialog::kWindowModalAlert, o2);
    ASSERT_NE(w1, nullptr);
    ASSERT_NE(w2, nullptr);
    // An application-modal alert answered meanwhile touches neither.
    QueuedAnswers answers;
    // The source is installed after both windows are open, so its single answer can only go to the
    // alert below.
    nws::SetAnswerSource(&answers);
    answers.Button(1);
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "third"), 0), 1);
    // The second dialog is answered first, and the check that follows shows that the first one is
    // still waiting.
    Press(w2, "btn_other");
    EXPECT_FALSE(outer->State()->Done());
    Press(w1, "btn_cancel");
    auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    // Records arrive in the order of the answers, not of the starts, so the receiver has to tell
    // dialogs apart by 'dgId'.
    EXPECT_EQ(got[0].AsInt32('dgId', 0), inner->DialogID());
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 4);
    EXPECT_EQ(got[1].AsInt32('dgId', 0), outer->DialogID());
    EXPECT_EQ(got[1].AsInt32('bttn', 0), 2);
    EXPECT_EQ(outer->State()->Answer(), 2);
    EXPECT_EQ(inner->State()->Answer(), 4);
}

TEST_F(uDialogTest, WindowThreadStartReturnsOnceTheMainThreadShowsIt) {
    auto d = New();
    d->Configure(uDialog::kWindowModalAlert, Question('thrd', "from_thread"));
    std::atomic<bool> returned{false};
    std::thread t([&] {
        EXPECT_EQ(d->Start(), 0);
        returned = true;
    });
    // Start waits on its thread until the main thread has shown the window, so the main thread has
    // to keep pumping. Joining without this loop would leave each waiting for the other.
    while (!returned) {
        Pump();
        std::this_thread::yield();
    }
    t.join();
    uWindow* w = d->Window();
    ASSERT_NE(w, nullptr);
    Press(w, "btn_ok");
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
}

class uDialogFallbackTest : public DialogFixture {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, since that is where the dialogs would be loaded.
        load_dialogs = false;   // no dialog windows: the message box stands in
        DialogFixture::SetUp();
    }
};

TEST_F(uDialogFallbackTest, MessageBoxAnswersFromTheSourceAndStillPosts) {
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    answers.Button(1);
    answers.Button(2);
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "startup_fail"), 0), 1);
    EXPECT_EQ(uDialog_nws::AppModalAlert(TestPurse(), Question(0, "startup_fail"), 0), 2);
    // One question for each alert: the message box does not ask a second time when the first
    // question was answered.
    EXPECT_EQ(answers.asked.size(), 2u);
    answers.Button(1);
    uDialog_nws d(TestPurse(), 0, nullptr, observer.ObserverID());
    d.Configure(uDialog::kWindowModalAlert, Question('fall', "startup_fail"));
    EXPECT_EQ(d.Start(), 0);
    // The same object is configured and started again after its first answer. The second record
    // has to carry an answer of its own, not the 1 from the first round.
    d.Configure(uDialog::kWindowModalAlert, Question('empt', "startup_fail"));
    EXPECT_EQ(d.Start(), 0);   // no answer left: the escape result, still posted
    auto got = Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    EXPECT_EQ(uint32_t(got[0].AsInt32('dgWh', 0)), uint32_t('fall'));
    EXPECT_EQ(got[1].AsInt32('bttn', 0), 2);
    EXPECT_EQ(wm->WindowCount(), 0);
}

// The descriptions name the alert window and its view tree, but the window cannot be made (its
// sash entry is missing): the message box stands in and the answer still travels.
class uDialogUnbuildableTest : public DialogFixture {
protected:
    void SetUp() override {
        load_dialogs = false;
        DialogFixture::SetUp();
        folder.WriteFile("broken.xml",
                         "<app><threads><thread name=\"main\" /></threads>"
                         "<windows><window name=\"dialog_alert\" sash=\"missing\" observer_handler=\"main\" /></windows>"
                         "<gui><uView name=\"gui_alert\" /></gui></app>");
        // Loaded after the base SetUp, so these entries are the only dialog descriptions the test
        // has.
        ASSERT_EQ(phoenix.Load(folder.File("broken.xml").c_str(), nullptr), 0);
    }
    TestFolder folder;
};

TEST_F(uDialogUnbuildableTest, MessageBoxAnswersWhenTheWindowCannotBeMade) {
    // The window and its view tree are both described, so this check says yes. The missing sash
    // shows only when the window is really built, which is the case the test is after.
    ASSERT_TRUE(maker->CanShowWindow(uDialog::kAlertWindow, uDialog::kAlertGUI));
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    answers.Button(QueuedAnswers::kNoAnswer);   // the dialog finds none and opens its window...
    answers.Button(1);                          // ...which fails: the message box's answer
    uDialog_nws d(TestPurse(), 0, nullptr, observer.ObserverID());
    d.Configure(uDialog::kWindowModalAlert, Question('brkn', "broken_alert"));
    EXPECT_EQ(d.Start(), 0);
    // Two attempts were made, but only one record may reach the observer.
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    EXPECT_EQ(uint32_t(got[0].AsInt32('dgWh', 0)), uint32_t('brkn'));
    EXPECT_EQ(wm->WindowCount(), 0);
    // The same message is asked for twice, first by the dialog itself and then by the message box
    // that replaces its window.
    EXPECT_EQ(answers.asked, (std::vector<std::string>{"alert:broken_alert", "alert:broken_alert"}));
}
