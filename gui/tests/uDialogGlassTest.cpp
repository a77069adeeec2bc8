/*
 * Checks how a dialog's glass turns commands into answers, which commands it passes on, and how
 * the shared state brings the answer to a waiting thread.
 */
#include "uDialog_nws.h"

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "SashWindow.h"

class uDialogGlassTest : public DialogFixture {};

TEST_F(uDialogGlassTest, CommandsGiveAnswers) {
    auto state = std::make_shared<uDialogState>(2);
    uDialogGlass glass(TestPurse(), 0, state);
    uDialogOptions o(0, "m");
    // 5 and 6 differ from the button answers 1, 2 and 4, so the table can tell these two results
    // apart from a button.
    o.escape_result = 5;
    o.default_result = 6;
    glass.Configure(1, uDialog::kWindowModalAlert, o);   // no sash: only the values
    struct Case { const char* command; long answer; };
    // Commands must match exactly: a longer name or a trailing blank gives 0, which means no
    // answer.
    const Case cases[] = {{"cmd_dialog_ok", 1}, {"cmd_dialog_cancel", 2}, {"cmd_cancel", 2}, {"cmd_dialog_other", 4},
                          {"cmd_dialog_escape", 5}, {"cmd_dialog_default", 6}, {"cmd_dialog_okay", 0},
                          {"cmd_dialog_ok ", 0}, {"cmd_dialog_help", 0}};
    for (const Case& c : cases) EXPECT_EQ(glass.AnswerForCommand(c.command), c.answer) << c.command;
}

TEST_F(uDialogGlassTest, HelpPassesUnknownCommandsAreSwallowed) {
    uDialog_nws d(TestPurse(), 0, nullptr, observer.ObserverID());
    uDialogOptions o(0, "startup_fail");
    o.HelpButton_Set("topic", "page");
    d.Configure(uDialog::kWindowModalAlert, o);
    d.Start();
    Pump();
    uWindow* w = d.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(WithView(w, "dialog_help_button", [](uView* v) { return v->IsVisible(false); }));
    CommandGlass after(TestPurse());   // sees the commands the dialog's glass passes on
    w->Sash()->EmbedGlass(&after);
    // This command must not reach the second glass, so the one command counted below is the help
    // command.
    Press(w, "dialog_msg", "cmd_something_else");
    Press(w, "dialog_help_button");
    ASSERT_NE(d.Window(), nullptr);   // help leaves the dialog open
    ASSERT_EQ(after.commands.size(), 1u);
    EXPECT_EQ(after.commands[0], o.help_command.CString());
    EXPECT_FALSE(d.State()->Done());
    // The glass is a local object and has to leave the sash before btn_ok closes the window.
    w->Sash()->RemoveGlass(&after);
    Press(w, "btn_ok");
    EXPECT_EQ(d.State()->Answer(), 1);
}

TEST_F(uDialogGlassTest, StateFinishesOnceAndWakesAWaitingThread) {
    auto state = std::make_shared<uDialogState>(2);
    std::atomic<long> seen{0};
    std::thread waiter([&] {
        state->Wait();
        seen = state->Answer();
    });
    EXPECT_TRUE(state->Finish(4));
    // The second call is refused and changes nothing, so the waiter reads 4 even if it wakes after
    // it.
    EXPECT_FALSE(state->Finish(1));
    waiter.join();
    EXPECT_EQ(seen.load(), 4);
}
