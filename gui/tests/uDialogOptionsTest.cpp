/*
 * Checks the options that describe a dialog, the help command they can carry, the answer record
 * sent back, and the descriptions the dialog windows are built from. The first tests work on plain
 * values and need no window. The last one loads the resource and language files and walks the view
 * trees, so a view that is renamed or a title without a text shows up here rather than in a
 * running dialog.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "uDialog.h"
#include "uDialogOptions.h"
#include "uPatois.h"
#include "uPhoenix.h"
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
    // Null texts are accepted and become empty strings.
    EXPECT_TRUE(uDialogOptions('x', nullptr, nullptr).message.IsEmpty());
}

TEST(uDialogOptionsTest, CopyTakesEveryField) {
    uDialogOptions o('ask2', "m", "m2");
    o.request_text = "name";
    o.cancel_title = "dialog_cancel";
    o.other_title = "dialog_other";
    o.checkbox_title = "dialog_show_again";
    // Both results differ from their defaults, 4 instead of 1 and 1 instead of 2, so a copy that
    // missed them would be noticed.
    o.default_result = 4;
    o.escape_result = 1;
    o.HelpButton_Set("topic", "page");
    uDialogOptions c(o);
    uDialogOptions d;
    d = o;
    // c comes from the copy constructor and d from the assignment, and both must pass the same
    // checks.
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
    // The command is the prefix with its colon, two blanks, the topic, one blank and the page.
    EXPECT_STREQ(o.help_command.CString(), "cmd_dialog_help_html:  a b");
    EXPECT_TRUE(uDialogOptions::HelpButton_IsCommand(o.help_command.CString()));
    yString topic, page;
    ASSERT_TRUE(uDialogOptions::HelpButton_ParseCommand(o.help_command.CString(), topic, page));
    EXPECT_STREQ(topic.CString(), "a");
    EXPECT_STREQ(page.CString(), "b");
}

TEST(uDialogOptionsTest, HelpCommandsThatAreRefused) {
    const std::string prefix = "cmd_dialog_help_html:  ";
    // Builds a command of exactly 63 characters, the longest that is still parsed. The prefix has
    // 23 and " p" has 2, which leaves 38 for the topic.
    const std::string longest = prefix + std::string(63 - prefix.size() - 2, 't') + " p";
    ASSERT_EQ(longest.size(), 63u);
    // The two questions are separate. is_command depends on the prefix with its blank, while
    // parsing also needs a topic and a page and a length of at most 63. A third word is ignored. A
    // null topic means that the parsed topic is not compared.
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
        // Preset so that the check below can see a refused command leave the topic as it was.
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
    // The record belongs to the caller, hence the unique_ptr. The escape result is still at its
    // default here, which is the 2 expected in 'bttn'.
    std::unique_ptr<yRecord> r(uDialog::BuildRecord(77, o.what, o.escape_result, "typed", true));
    EXPECT_EQ(r->AsUInt32('what'), uint32_t('DlgW'));
    EXPECT_EQ(r->AsInt32('dgId'), 77);
    EXPECT_EQ(uint32_t(r->AsInt32('dgWh')), uint32_t('ask3'));
    EXPECT_EQ(r->AsInt32('bttn'), 2);
    EXPECT_TRUE(r->AsBool('chk.'));
    EXPECT_STREQ(r->AsCString('text'), "typed");

    std::unique_ptr<yRecord> plain(uDialog::BuildRecord(1, 0, uDialog::kAnswerOK, nullptr, false));
    // A null text leaves the field out, while an empty one is written, so the receiver can tell a
    // dialog without an entry from one where nothing was typed.
    EXPECT_FALSE(plain->ExistsID('text'));
    EXPECT_TRUE(plain->ExistsID('chk.'));
    // The fallback is true, so false can only come from the record itself.
    EXPECT_FALSE(plain->AsBool('chk.', true));
    std::unique_ptr<yRecord> empty(uDialog::BuildRecord(1, 0, uDialog::kAnswerOK, "", false));
    EXPECT_TRUE(empty->ExistsID('text'));  // an empty entry is still an entry
}

// The dialog descriptions carry every view the options configure, each text they name has an
// English text, and the panels and pickers have their windows.
TEST(uDialogOptionsTest, DialogDescriptionsCarryTheConfiguredViews) {
    uPhoenix store;
    ASSERT_EQ(store.Load(yString(CORVANE_RSRC_DIR "/dialogs_gui.xml"), "corvane"), 0);
    uPatois texts;
    texts.Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(texts.LoadLanguage("en"), 0);

    auto entry = [&](const char* group, const std::string& name) {
        return store.BorrowDNA(yString(("/app/" + std::string(group) + "/*[@name='" + name + "']").c_str()));
    };
    // Names in a view tree, references followed; every title checked on the way.
    int titles = 0;
    // A std::function rather than auto, because the lambda calls itself for references and for
    // children.
    std::function<void(const yRecord&, std::set<std::string>&)> walk = [&](const yRecord& r,
                                                                          std::set<std::string>& names) {
        // A reference is replaced by the entry it names: that entry is walked and the reference
        // itself adds no name. A missing target ends this branch, and the rest of the tree is
        // still walked.
        if (std::string(r.XMLTag("")) == "uReference") {
            const yRecord* target = entry("gui", r.AsCString("reference", ""));
            ASSERT_NE(target, nullptr) << r.AsCString("reference", "");
            walk(*target, names);
            return;
        }
        if (const char* n = r.AsCString('name', nullptr)) names.insert(n);
        if (const char* t = r.AsCString("title", nullptr)) {
            // Getting the key itself back from Lookup counts as having no text.
            EXPECT_STRNE(texts.Lookup(t), t) << "no English text";
            ++titles;
        }
        for (unsigned long i = 0; i < r.ChildCount(); ++i) walk(*r.Child(i), names);
    };
    // The alert and the request window must both have this full set, even though a given dialog
    // hides some of the views.
    const char* configured[] = {"dialog_msg", "dialog_msg2", "dialog_text", "btn_ok", "btn_cancel", "btn_other",
                                "cb_show_again", "dialog_help_button", "message_flow", "button_flow"};
    struct Pair { const char* window; const char* gui; std::vector<const char*> views; };
    const Pair pairs[] = {
        {uDialog::kAlertWindow, uDialog::kAlertGUI, {std::begin(configured), std::end(configured)}},
        {uDialog::kRequestWindow, uDialog::kRequestGUI, {std::begin(configured), std::end(configured)}},
        {"dialog_file_panel", "gui_file_panel", {"fp_folder", "fp_list", "fp_name", "fp_filter", "btn_ok", "btn_cancel"}},
        {"dialog_color_picker", "gui_color_picker", {"cp_red", "cp_green", "cp_blue", "cp_hex", "cp_swatch",
                                                     "cp_custom_0", "cp_custom_15", "btn_ok", "btn_cancel"}},
        {"dialog_font_picker", "gui_font_picker", {"font_family_list", "font_style", "font_size", "btn_ok"}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.gui);
        const yRecord* window = entry("windows", p.window);
        ASSERT_NE(window, nullptr);
        EXPECT_STREQ(window->AsCString("observer_handler", ""), "main");
        EXPECT_STREQ(window->AsCString('mnBa', ""), "dialog");
        // The window names its sash, and that entry must exist as well, or the window could not be
        // built.
        EXPECT_NE(entry("sash", window->AsCString("sash", "")), nullptr);
        EXPECT_NE(store.BorrowDNA(yString("/app/keymaps/*[@name='dialog_keys']")), nullptr);
        EXPECT_STRNE(texts.Lookup(window->AsCString("title", "")), window->AsCString("title", ""));
        const yRecord* gui = entry("gui", p.gui);
        ASSERT_NE(gui, nullptr);
        std::set<std::string> names;
        walk(*gui, names);
        // Further views in the tree are allowed, and only a missing one fails.
        for (const char* v : p.views) EXPECT_TRUE(names.count(v)) << v;
    }
    // Makes sure the walk really met titles, since without them the text checks above would pass
    // without testing anything. A title reached from several windows counts each time.
    EXPECT_GT(titles, 30);
}
