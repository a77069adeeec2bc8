#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "uDialog.h"
#include "uDialogOptions.h"
#include "yRecord.h"

TEST(uDialogOptionsTest, ConstructorSetsTheDefaults) {
    uDialogOptions o('ask1', "msg_key", "");
    EXPECT_EQ(o.what, uint32_t('ask1'));
    EXPECT_STREQ(o.message.CString(), "msg_key");
    EXPECT_TRUE(o.message2.IsEmpty());  // an empty second message stays empty: "dialog_msg2" hides
    EXPECT_STREQ(o.ok_title.CString(), "dialog_ok");
    EXPECT_TRUE(o.cancel_title.IsEmpty());
    EXPECT_TRUE(o.other_title.IsEmpty());
    EXPECT_TRUE(o.checkbox_title.IsEmpty());
    EXPECT_TRUE(o.request_text.IsEmpty());
    EXPECT_TRUE(o.help_command.IsEmpty());
    EXPECT_EQ(o.default_result, 1);
    EXPECT_EQ(o.escape_result, 2);
    EXPECT_STREQ(uDialogOptions('x', "m", "detail").message2.CString(), "detail");
    EXPECT_TRUE(uDialogOptions('x', nullptr, nullptr).message.IsEmpty());
}

TEST(uDialogOptionsTest, CopyTakesEveryField) {
    uDialogOptions o('ask2', "m", "m2");
    o.request_text = "name";
    o.cancel_title = "dialog_cancel";
    o.other_title = "dialog_other";
    o.checkbox_title = "dialog_show_again";
    o.default_result = 4;
    o.escape_result = 1;
    o.HelpButton_Set("topic", "page");
    uDialogOptions c(o);
    uDialogOptions d;
    d = o;
    for (const uDialogOptions* x : {&c, &d}) {
        EXPECT_EQ(x->what, o.what);
        EXPECT_STREQ(x->message2.CString(), "m2");
        EXPECT_STREQ(x->request_text.CString(), "name");
        EXPECT_STREQ(x->cancel_title.CString(), "dialog_cancel");
        EXPECT_STREQ(x->other_title.CString(), "dialog_other");
        EXPECT_STREQ(x->checkbox_title.CString(), "dialog_show_again");
        EXPECT_EQ(x->default_result, 4);
        EXPECT_EQ(x->escape_result, 1);
        EXPECT_STREQ(x->help_command.CString(), o.help_command.CString());
    }
}

TEST(uDialogOptionsTest, HelpCommandRoundTrips) {
    uDialogOptions o;
    o.HelpButton_Set("a", "b");
    EXPECT_STREQ(o.help_command.CString(), "cmd_dialog_help_html:  a b");
    EXPECT_TRUE(uDialogOptions::HelpButton_IsCommand(o.help_command.CString()));
    yString topic, page;
    ASSERT_TRUE(uDialogOptions::HelpButton_ParseCommand(o.help_command.CString(), topic, page));
    EXPECT_STREQ(topic.CString(), "a");
    EXPECT_STREQ(page.CString(), "b");
}

TEST(uDialogOptionsTest, HelpCommandsThatAreRefused) {
    const std::string prefix = "cmd_dialog_help_html:  ";
    const std::string longest = prefix + std::string(63 - prefix.size() - 2, 't') + " p";
    ASSERT_EQ(longest.size(), 63u);
    struct Case { std::string command; bool is_command, parses; const char* topic; };
    const Case cases[] = {
        {longest, true, true, nullptr},
        {longest + "p", true, false, nullptr},            // 64 characters
        {prefix + std::string(200, 'x') + " y", true, false, nullptr},
        {prefix + "only_one", true, false, nullptr},
        {prefix + "a b trailing", true, true, "a"},
        {"cmd_dialog_help_html:a b", false, true, "a"},   // the scan needs no blank after the colon
        {"cmd_dialog_help_htm: a b", false, false, nullptr},
        {"cmd_dialog_ok", false, false, nullptr},
        {"", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(uDialogOptions::HelpButton_IsCommand(c.command.c_str()), c.is_command);
        yString topic("keep"), page("keep");
        EXPECT_EQ(uDialogOptions::HelpButton_ParseCommand(c.command.c_str(), topic, page), c.parses);
        if (!c.parses) {
            EXPECT_STREQ(topic.CString(), "keep");
        }
        if (c.topic) {
            EXPECT_STREQ(topic.CString(), c.topic);
        }
    }
    yString t, p;
    EXPECT_FALSE(uDialogOptions::HelpButton_IsCommand(nullptr));
    EXPECT_FALSE(uDialogOptions::HelpButton_ParseCommand(nullptr, t, p));
}

TEST(uDialogOptionsTest, AnswerRecordCarriesTheDialogAndTheAnswer) {
    uDialogOptions o('ask3', "m", nullptr);
    std::unique_ptr<yRecord> r(uDialog::BuildRecord(77, o.what, o.escape_result, "typed", true));
    EXPECT_EQ(r->AsUInt32('what'), uint32_t('DlgW'));
    EXPECT_EQ(r->AsInt32('dgId'), 77);
    EXPECT_EQ(uint32_t(r->AsInt32('dgWh')), uint32_t('ask3'));
    EXPECT_EQ(r->AsInt32('bttn'), 2);
    EXPECT_TRUE(r->AsBool('chk.'));
    EXPECT_STREQ(r->AsCString('text'), "typed");

    std::unique_ptr<yRecord> plain(uDialog::BuildRecord(1, 0, uDialog::kAnswerOK, nullptr, false));
    EXPECT_FALSE(plain->ExistsID('text'));
    EXPECT_TRUE(plain->ExistsID('chk.'));
    EXPECT_FALSE(plain->AsBool('chk.', true));
    std::unique_ptr<yRecord> empty(uDialog::BuildRecord(1, 0, uDialog::kAnswerOK, "", false));
    EXPECT_TRUE(empty->ExistsID('text'));  // an empty entry is still an entry
}
