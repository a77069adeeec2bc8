// The framework's dialogs of "dialogs_gui.xml" on the plug-in's widgets, answered by injected clicks
// and typing; and the audit of every gui description of the resources against the views the windows
// read.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "DialogTestSupport.h"
#include "WidgetTestSupport.h"
#include "uChooseColor.h"
#include "uGridList_pi.h"
#include "uPatois.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"

namespace {

// Runs the dialogs and gui descriptions on real plug-in widgets in headless windows. SetUp starts
// the application with the plug-in, loads the dialog descriptions and installs a window maker for
// the dialogs. A test then opens a window, finds a widget by name, injects input at its window
// handle and pumps until the effects are there. Dialog answers come back as messages to the
// observer and are collected by Received, while the colour chooser answers through an object
// shared with the test. The window maker is installed globally, so TearDown has to take it out
// before destroying it.
class OnWidgets : public nwstest::Headless {
protected:
    void SetUp() override {
        nwstest::Headless::SetUp();
        // A fatal failure inside a helper ends just the helper. This macro carries it on, so SetUp
        // stops instead of using an application that did not start.
        ASSERT_NO_FATAL_FAILURE(uwtest::StartTestApp(app, plugins));
        uPhoenix& p = app->Phoenix();
        // The dialogs are built from these descriptions, so they must be loaded before a dialog
        // starts.
        ASSERT_EQ(p.Load(CORVANE_RSRC_DIR "/dialogs_gui.xml", nullptr), 0);
        wm = std::make_unique<uWindowManager>(app->Purse(), 0);
        maker = std::make_unique<uWindowMaker>(p, app->Purse(), *wm);
        // Installs a plain pointer that does not own the maker; it has to be cleared before the
        // maker is destroyed.
        uDialog_nws::SetWindowManagerForDialogs(maker.get());
        // Dialogs are given this observer's ID, and their answers wait with the handler until
        // Received asks for them.
        observer_handler.AddObserver(&observer);
    }
    void TearDown() override {
        // Goes first, so that the dialogs hold no pointer to a maker that is about to be
        // destroyed.
        uDialog_nws::SetWindowManagerForDialogs(nullptr);
        observer.RemoveFromOwner();
        // The reverse of the order in SetUp: the maker was built on the window manager, and both
        // were built on the application's purse.
        maker.reset();
        wm.reset();
        app.reset();
        nwstest::Headless::TearDown();
    }
    void Pump() {
        // Called after injected input, so that the next check sees its effects, including windows
        // opened or closed by it.
        PumpUntilIdle(*wm);
    }
    // The named widget of a window.
    uwWidget* Widget(uWindow* w, const char* name) {
        uSash* sash = w->Sash();
        sash->LockRead();
        // Gives null both when no view has the name and when the view found is not a plug-in
        // widget, since the cast of a null pointer is null too. Callers check for it.
        auto* v = dynamic_cast<uwWidget*>(sash->RootView()->ChildByName(name, true));
        sash->UnlockRead();
        return v;
    }
    void Click(uWindow* w, const char* name, nws::Point at = {-1, -1}) {
        uwWidget* v = Widget(w, name);
        // This ends the helper, not the test that called it; the failure is still recorded, with
        // the widget's name.
        ASSERT_NE(v, nullptr) << name;
        // A negative x, the default, stands for the middle of the widget: 40, 12 for one of 80 by
        // 24. Other points are taken as they are, in the widget's own coordinates.
        if (at.x < 0) at = nws::Point{int32_t(v->Width() / 2), int32_t(v->Height() / 2)};
        nws::test::Click(v->GetHWND(), at);
        Pump();
    }
    std::vector<yRecord> Received() {
        // A result of 0 means a message was handled, so the loop runs until none is left. Take
        // then hands over what the observer kept, which is why a test can compare the number of
        // answers exactly.
        while (observer_handler.ObserveOneMessage() == 0) {}
        return observer.Take();
    }

    // Members are destroyed in reverse order, so the folders stay on disk until the application
    // that loaded the plug-in is gone.
    TestFolder folder;
    PluginFolder plugins;
    std::unique_ptr<uwtest::TestApp> app;
    std::unique_ptr<uWindowManager> wm;
    std::unique_ptr<uWindowMaker> maker;
    yObserverHandler observer_handler{"answers"};
    KeepingObserver observer;
};

// The keys of every English text of the shipped localisation files. The language blocks are cut
// out by plain search: std::regex recurses once a character, and a whole block overflows the stack
// of a sanitizer's build.
std::vector<std::string> ShippedEnglishKeys() {
    const std::string open = "<language id=\"en\">", close = "</language>";
    // Captures the element's name when the same tag has an attribute s: <dialog_ok s="OK"> gives
    // dialog_ok. The word boundary keeps an attribute such as titles from matching, and [^>]*
    // keeps the search inside one tag.
    const std::regex entry("<([A-Za-z_][\\w:.]*)\\s[^>]*\\bs=\"");
    std::vector<std::string> keys;
    for (const auto& file : std::filesystem::directory_iterator(CORVANE_RSRC_DIR)) {
        const std::string name = file.path().filename().string();
        // rfind with position 0 can match at the start alone, so this is a test for the prefix:
        // patois_x.xml is read, my_patois.xml is not.
        if (name.rfind("patois", 0) != 0 || file.path().extension() != ".xml") continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        // A file may hold several English blocks. The position moves past the opening tag here and
        // past the closing tag at the end of the body, so no block is read twice.
        for (size_t at = all.find(open); at != std::string::npos; at = all.find(open, at)) {
            at += open.size();
            const size_t stop = all.find(close, at);
            // A block without an end stops the search in this file; the keys found before it are
            // kept.
            if (stop == std::string::npos) break;
            // The regex iterators point into this string, so it is kept as a named copy for as
            // long as they run.
            const std::string body = all.substr(at, stop - at);
            for (std::sregex_iterator e(body.begin(), body.end(), entry), end; e != end; ++e)
                keys.push_back((*e)[1].str());
            at = stop + close.size();
        }
    }
    return keys;
}

}  // namespace

class uDialogWidgetTest : public OnWidgets {
protected:
    // Configure comes before Start, and pumping afterwards lets the window be built before it is
    // returned. The check is an EXPECT because an ASSERT cannot be used in a function that returns
    // a value; callers test the pointer instead.
    uWindow* Start(uDialog_nws& d, uint32_t type, const uDialogOptions& o) {
        d.Configure(type, o);
        EXPECT_EQ(d.Start(), 0);
        Pump();
        return d.Window();
    }
};
class uChooseColorWidgetTest : public OnWidgets {};

TEST_F(uDialogWidgetTest, AlertIsAnsweredByAClickOnItsButtons) {
    // One round for each button, with a new dialog every time, since the first click ends the
    // dialog it answers.
    for (const char* button : {"btn_ok", "btn_cancel"}) {
        SCOPED_TRACE(button);
        uDialog_nws d(app->Purse(), 0, nullptr, observer.ObserverID());
        uDialogOptions o('quiz', "startup_fail", "detail");
        o.cancel_title = "dialog_cancel";
        uWindow* w = Start(d, uDialog::kWindowModalAlert, o);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(Widget(w, "btn_ok"), nullptr);
        // The OK button carries the default mark from the start, before a click.
        EXPECT_TRUE(Widget(w, "btn_ok")->AsBool('dBtn'));
        Click(w, button);
        auto got = Received();
        // Exactly one answer: a dialog that reported both the click and its closing would fail
        // here.
        ASSERT_EQ(got.size(), 1u);
        // OK answers 1 and Cancel 2. The fallback 0 is neither, so a missing field fails as well.
        EXPECT_EQ(got[0].AsInt32('bttn', 0), std::string(button) == "btn_ok" ? 1 : 2);
    }
}

// Every text of the shipped localisation as an alert's message and second message, and every short
// one (a button's) as its button titles, laid out at the default font: no text is cut.
TEST_F(uDialogWidgetTest, EveryShippedTextIsShownWholeInAnAlert) {
    // Real texts are needed here, because the length of the translation decides whether it fits,
    // not the length of its key.
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    const std::vector<std::string> keys = ShippedEnglishKeys();
    // Guards the loop below: if the search found no keys, the test would pass without laying out a
    // single text.
    ASSERT_GT(keys.size(), 300u);
    long cut = 0, off_centre = 0;
    std::optional<nws::Point> centre;
    for (const std::string& key : keys) {
        // The length is in bytes, so a text with accented letters counts as longer than it looks.
        // Texts above 24 bytes are shown as messages only, and Cancel keeps its usual title.
        const bool button_sized = std::strlen(uPatois::Default()->Lookup(key.c_str())) <= 24;
        // The observer ID is 0, as the answers are not looked at in this test.
        uDialog_nws d(app->Purse(), 0, nullptr, 0);
        // The same key goes in as both message and second message, so one dialog tries the text in
        // both places.
        uDialogOptions o('text', key.c_str(), key.c_str());
        o.cancel_title = button_sized ? key.c_str() : "dialog_cancel";
        o.other_title = "dialog_dontsave";
        uWindow* w = Start(d, uDialog::kWindowModalAlert, o);
        ASSERT_NE(w, nullptr) << key;
        // Paints at once, so that TitleCut below answers for the text as it was drawn.
        nws::UpdateWindow(static_cast<uWindow_nws*>(w)->Handle());
        for (const char* view : {"dialog_msg", "dialog_msg2", "btn_ok", "btn_cancel", "btn_other"}) {
            uwWidget* v = Widget(w, view);
            ASSERT_NE(v, nullptr) << view;
            // The counter goes up for a cut text alone, because the left side is tested first. The
            // first 20 are reported with name and size; the rest still count towards the total
            // checked at the end.
            if (v->TitleCut() && ++cut <= 20)
                ADD_FAILURE() << key << " in " << view << " (" << v->Width() << "x" << v->Height() << "): " << v->Title();
        }
        // Grown for its texts, it stays centred where the first one was.
        const yRect r = w->ContentRect();
        // Integer division drops half pixels: edges 101 and 404 give 252, not 252.5. The
        // comparison below therefore allows a difference of 1.
        const nws::Point c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        // The first dialog sets the mark for the others, however large its own texts made it.
        if (!centre) centre = c;
        if ((std::abs(c.x - centre->x) > 1 || std::abs(c.y - centre->y) > 1) && ++off_centre <= 5)
            ADD_FAILURE() << key << " centred at " << c.x << "," << c.y << ", not " << centre->x << "," << centre->y;
        // Ends this dialog before the next key opens another.
        Click(w, "btn_ok");
    }
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(off_centre, 0);
    uPatois::Startup();   // the other tests' untranslated table
}

TEST_F(uDialogWidgetTest, RequestTakesTypedTextAndTheCheckBoxByClicks) {
    uDialog_nws d(app->Purse(), 0, nullptr, observer.ObserverID());
    uDialogOptions o('name', "rename_asset");
    o.cancel_title = "dialog_cancel";
    // The key serves as a title that makes the check box appear; its wording plays no part in the
    // test.
    o.checkbox_title = "dialog_ok";
    uWindow* w = Start(d, uDialog::kWindowModalRequest, o);
    ASSERT_NE(w, nullptr);
    // The dialog focuses its text field.
    EXPECT_EQ(nws::GetFocus(), Widget(w, "dialog_text")->GetHWND());
    // The ï takes two bytes in UTF-8. It has to pass through typing, the field and the answer
    // unharmed, which a plain ASCII text would not show.
    nws::test::Type("Clip naïve 42");
    Pump();
    Click(w, "cb_show_again");
    Click(w, "btn_ok");
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].AsInt32('bttn', 0), 1);
    // The fallback of each of these reads differs from the value expected, so an answer that lacks
    // a field fails instead of passing by its default.
    EXPECT_STREQ(got[0].AsCString('text', "?"), "Clip naïve 42");
    EXPECT_TRUE(got[0].AsBool('chk.', false));
}

TEST_F(uChooseColorWidgetTest, HexTypingAndASliderClickChooseTheColour) {
    // Window and test hold this object together. The window writes the colour and the answer into
    // it, and the test can read them after the window has closed.
    auto shared = std::make_shared<uChooseColor::Shared>(yColor(10, 20, 30, 255));
    uWindow* w = uChooseColor::OpenWindow(app->Purse(), shared);
    ASSERT_NE(w, nullptr);
    Pump();
    // The hexadecimal field: select all, type, Return.
    Click(w, "cp_hex");
    // Selecting everything first lets the typed text replace the old one; otherwise it would be
    // added to the digits already there.
    nws::test::KeyDown('A', nws::kMkControl);
    nws::test::KeyUp('A', nws::kMkControl);
    nws::test::Type("#ff0000");
    // Return makes the field hand over its text, so the colour is checked after it.
    nws::test::KeyDown(nws::kVkReturn, 0);
    Pump();
    // Red, green, blue, alpha from the top byte down. The green and blue of the starting colour,
    // 20 and 30, are gone.
    EXPECT_EQ(yColor(shared->rgba.load()).RGBA(), 0xFF0000FFu);
    // The green slider pressed at its end: full green.
    uwWidget* green = Widget(w, "cp_green");
    ASSERT_NE(green, nullptr);
    Click(w, "cp_green", nws::Point{int32_t(green->Width()) - 2, int32_t(green->Height() / 2)});
    // Red is still full from the typed value and green has joined it, so the slider changed its
    // own channel and left the others.
    EXPECT_EQ(yColor(shared->rgba.load()).RGBA(), 0xFFFF00FFu);
    // The text field has followed the slider. It writes capital letters, although the text typed
    // into it was in small ones.
    EXPECT_STREQ(Widget(w, "cp_hex")->AsCString('text', ""), "#FFFF00");
    Click(w, "btn_ok");
    EXPECT_EQ(shared->state.Answer(), 1);
}

// ---- audit ----

class uwGuiAuditTest : public OnWidgets {};

// The main window's and the preferences window's texts at their windows' sizes and the default
// font, with the texts the windows set at run time: no label, button or box has its text cut.
TEST_F(uwGuiAuditTest, EveryLabelIsShownWholeAtItsWindowsSize) {
    uPatois::Default()->Initialize("Corvane", CORVANE_RSRC_DIR "/patois");
    ASSERT_EQ(uPatois::Default()->LoadLanguage("en"), 0);
    for (const char* file : {"corvane.xml", "prefs_gui.xml"})
        ASSERT_EQ(app->Phoenix().Load((std::string(CORVANE_RSRC_DIR "/") + file).c_str(), nullptr), 0) << file;
    // A row opens one description at one size. With a title, the named view is given that text;
    // without one, the view is a page to be shown in place of its siblings.
    struct Row {
        const char* gui;
        long width, height;
        const char* view;   // given the title, or shown alone among its siblings
        const char* title;
    } rows[] = {
        {"main_gui", 1024, 640, "kam_static_autolive", "autolive_static_title_live"},
        {"main_gui", 1024, 640, "kam_static_autolive", "autolive_static_title_preview"},
        {"prefs", 640, 400, "page_general", nullptr},
        {"prefs", 640, 400, "page_performance", nullptr},
        {"prefs", 640, 400, "page_update", nullptr},
        {"prefs", 640, 400, "page_advanced", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.gui) + " " + row.view);
        // A new window for each row, so a title or a hidden page from one row cannot reach the
        // next.
        uwtest::WidgetWindow w(app->Phoenix(), app->Purse(), row.gui, row.width, row.height);
        std::vector<uwWidget*> widgets;
        // Held over both the changes and the walk below, so the tree is stable while the widgets
        // are collected.
        w.sash->LockWrite();
        uView* v = w.sash->RootView()->ChildByName(row.view, true);
        ASSERT_NE(v, nullptr);
        if (row.title) {
            // The title in the row is a key, so it is looked up first; the width that matters is
            // that of the translated text.
            v->SetCString('titl', uPatois::Default()->Lookup(row.title), 2);
        } else {
            uViewIterator it(*v->Parent());
            // Only siblings whose names begin with page_ are switched, so the page list beside
            // them stays visible and is checked too. Views without a name are passed over.
            for (it.Init(); !it.Done(); it.Next())
                if (it()->Name() && std::strncmp(it()->Name(), "page_", 5) == 0) it()->SetVisibility(it() == v);
        }
        // The new text or the newly shown page changes what needs room, so sizes have to be worked
        // out again before widths are judged.
        v->ForceReLayout(0, 0);
        // Walks the tree with a stack of its own, starting at the root and adding the children of
        // each visible view.
        std::vector<uView*> stack{w.sash->RootView()};
        while (!stack.empty()) {
            uView* at = stack.back();
            stack.pop_back();
            // A hidden view is left out together with what is below it, so the pages switched off
            // above do not count.
            if (!at->IsVisible(true)) continue;
            // Containers that are not plug-in widgets are not collected, but their children are
            // still visited.
            if (auto* widget = dynamic_cast<uwWidget*>(at)) widgets.push_back(widget);
            uViewIterator it(*at);
            for (it.Init(); !it.Done(); it.Next()) stack.push_back(it());
        }
        // The lock is released before settling and painting, which the windows do on their own
        // account.
        w.sash->UnlockWrite();
        w.Settle();
        for (uwWidget* widget : widgets) {
            // Marks the widget as needing paint, so that the update on the next line draws it and
            // TitleCut speaks of the present size and text.
            widget->Invalidate();
            nws::UpdateWindow(widget->GetHWND());
            EXPECT_FALSE(widget->TitleCut()) << (widget->Name() ? widget->Name() : "?") << " (" << widget->Width()
                                             << "x" << widget->Height() << "): " << widget->Title();
        }
    }
    uPatois::Startup();   // the other tests' untranslated table
}

TEST_F(uwGuiAuditTest, EveryDescriptionBuildsAndTheViewsTheWindowsReadAreThere) {
    // Every "gui" entry of every resource description builds with the plug-in.
    for (const auto& entry : std::filesystem::directory_iterator(CORVANE_RSRC_DIR)) {
        // The dialog descriptions were already loaded in SetUp, so that file is passed over here.
        if (entry.path().extension() != ".xml" || entry.path().filename() == "dialogs_gui.xml") continue;
        // Reads at most the first 64 KiB (1 << 16 bytes), enough to tell a gui description from
        // another resource without reading a large file whole.
        std::string head(1 << 16, '\0');
        FILE* f = std::fopen(entry.path().c_str(), "rb");
        if (!f) continue;
        // Cuts the buffer to the bytes really read, so the search does not run over the zeros it
        // was filled with.
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
        // Other XML resources, such as the localisation files, have no gui element and are not
        // loaded as descriptions.
        if (head.find("<gui") == std::string::npos) continue;
        EXPECT_EQ(app->Phoenix().Load(entry.path().c_str(), nullptr), 0) << entry.path();
    }
    for (const char* name : {"gui_alert", "gui_request", "gui_color_picker", "gui_file_panel", "gui_font_picker"}) {
        uView* top = nullptr;
        EXPECT_EQ(app->Phoenix().NewGUI(app->Purse(), (std::string("/app/gui/*[@name='") + name + "']").c_str(), &top), 0)
            << name;
        // Takes over the built tree before the next check can leave the test, so it is freed on
        // either way out.
        std::unique_ptr<uView> hold(top);
        ASSERT_NE(top, nullptr) << name;
    }
    // What a window relies on: a view of this name and type in the description, with these
    // properties present. An empty list asks for name and type alone.
    struct Row {
        const char* description;
        const char* view;
        const char* tag;
        std::vector<uint32_t> reads;
    };
    // A row added here must name the type exactly as the view reports it, since the names are
    // compared as text. The same view name may stand under several descriptions: kam_gridflow is
    // looked for in both main_gui and kam_layer_gui.
    const Row rows[] = {
        {"gui_alert", "dialog_msg", "uStaticText", {}},
        {"gui_alert", "dialog_msg2", "uStaticText", {'size'}},
        {"gui_alert", "dialog_text", "uTextField", {}},
        {"gui_alert", "cb_show_again", "uCheckBox", {'cmd.'}},
        {"gui_alert", "btn_ok", "uButton", {'titl', 'cmd.', 'dBtn'}},
        {"gui_alert", "btn_cancel", "uButton", {'titl', 'cmd.'}},
        {"gui_alert", "btn_other", "uButton", {'titl', 'cmd.'}},
        {"gui_alert", "dialog_help_button", "uButton", {'titl', 'cmd.'}},
        {"gui_request", "dialog_text", "uTextField", {'cmd.'}},
        {"gui_request", "btn_ok", "uButton", {'titl', 'cmd.', 'dBtn'}},
        {"gui_request", "btn_cancel", "uButton", {'titl', 'cmd.'}},
        {"gui_request", "cb_show_again", "uCheckBox", {'cmd.'}},
        {"gui_color_picker", "cp_swatch", "uPicture", {'colr'}},
        {"gui_color_picker", "cp_red", "uSlider", {}},
        {"gui_color_picker", "cp_green", "uSlider", {}},
        {"gui_color_picker", "cp_blue", "uSlider", {}},
        {"gui_color_picker", "cp_hex", "uTextField", {'cmd.', 'tLim'}},
        {"gui_color_picker", "cp_custom_0", "uPicture", {'cmd.', 'colr'}},
        {"gui_color_picker", "cp_custom_15", "uPicture", {'cmd.', 'colr'}},
        {"gui_color_picker", "btn_ok", "uButton", {'titl', 'cmd.', 'dBtn'}},
        {"gui_color_picker", "btn_cancel", "uButton", {'titl', 'cmd.'}},
        {"gui_file_panel", "fp_up", "uButton", {'cmd.'}},
        {"gui_file_panel", "fp_folder", "uTextField", {'cmd.'}},
        {"gui_file_panel", "fp_list", "uGridList", {}},
        {"gui_file_panel", "fp_name", "uTextField", {'cmd.'}},
        {"gui_file_panel", "fp_filter", "uPopup", {'cmd.'}},
        {"gui_font_picker", "font_family_list", "uGridList", {}},
        {"gui_font_picker", "font_style", "uPopup", {'cmd.'}},
        {"gui_font_picker", "font_size", "uTextField", {'cmd.'}},
        {"gui_font_picker", "font_underline", "uCheckBox", {'cmd.'}},
        {"gui_font_picker", "font_sample", "uStaticText", {}},
        {"gui_font_picker", "btn_ok", "uButton", {'titl', 'cmd.'}},
        {"main_gui", "kam_live_videoview", "uVideoView", {}},
        {"main_gui", "kam_preview_videoview", "uVideoView", {}},
        {"main_gui", "trans_pop_0", "uPopup", {'look'}},
        {"main_gui", "trans_pop_1", "uPopup", {'look'}},
        {"main_gui", "trans_pop_2", "uPopup", {'look'}},
        {"main_gui", "kam_duration", "uPopup", {'sele'}},
        {"main_gui", "kam_go", "uButton", {'titl', 'cmd.'}},
        {"main_gui", "kam_autolive", "uCheckBox", {'titl'}},
        {"main_gui", "kam_master_audio_slider", "uSlider", {}},
        {"main_gui", "kam_master_audio_left", "uAudioMeter", {}},
        {"main_gui", "kam_master_audio_right", "uAudioMeter", {}},
        {"main_gui", "kam_master_audio_mute", "uCheckBox", {'titl', 'cmd.'}},
        {"main_gui", "kam_master_audio_out_mute", "uCheckBox", {'titl', 'cmd.', 'valu'}},
        {"main_gui", "kam_timeclock", "uStaticText", {}},
        {"main_gui", "kam_cpu", "uStaticText", {}},
        {"main_gui", "kam_fps", "uStaticText", {}},
        {"main_gui", "kam_datarate", "uStaticText", {}},
        {"main_gui", "kam_broadcasting_led", "uPicture", {}},
        {"main_gui", "kam_recording_led", "uPicture", {}},
        {"main_gui", "kam_preview_layer_audio_title", "uStaticText", {}},
        {"main_gui", "kam_live_layer_audio_title", "uStaticText", {}},
        {"main_gui", "kam_live_layer_normal", "uCheckBox", {'cmd.', 'valu'}},
        {"main_gui", "kam_preview_layer_audio", "uCheckBox", {'cmd.', 'valu'}},
        {"main_gui", "kam_main_splitter", "uSplitterBar", {'valu'}},
        {"main_gui", "kam_layer_normal", "uPartButton", {'titl'}},
        {"main_gui", "kam_layer_splitter_bar", "uSplitterBar", {'valu'}},
        {"main_gui", "kam_gridflow", "uGridFlow", {}},
        {"main_gui", "main_filter_biggger", "uButton", {'cmd.'}},
        {"main_gui", "main_filter_smaller", "uButton", {'cmd.'}},
        {"main_gui", "main_filter_searchfield", "uTextField", {}},
        {"main_gui", "main_filter_popup", "uPopup", {}},
        {"kam_layer_gui", "kam_gridflow", "uGridFlow", {}},
        {"h_transition_view", "h_transition_popup", "uPopup", {}},
        {"h_transition_view", "h_transition_3dview", "uVideoView", {}},
        {"h_transition_view", "h_transition_container", "uView", {}},
        {"h_transition_view", "h_transition_run", "uButton", {'titl', 'cmd.'}},
        {"h_transition_view", "okay", "uButton", {'titl', 'dBtn'}},
        {"kam_layer_gui", "kam_layer_text", "uPartButton", {'titl'}},
        {"kam_layer_gui", "kam_layer_audio", "uPartButton", {'titl'}},
        {"kam_layer_gui", "main_filter_helparea", "uStaticText", {}},
        {"kam_layer_gui", "kam_layer_panel", "uView", {}},
        {"main_gui", "kam_preview_layer_text", "uCheckBox", {'cmd.', 'valu'}},
        {"main_gui", "kam_static_autolive", "uStaticText", {}},
        {"alias_camera_selector_gui", "kaw_live_a", "uVideoView", {}},
        {"alias_camera_selector_gui", "kaw_live_b", "uVideoView", {}},
        {"alias_camera_selector_gui", "kaw_live_c", "uVideoView", {}},
        {"alias_camera_selector_gui", "kaw_rename_a", "uButton", {'titl', 'cmd.'}},
        {"alias_camera_selector_gui", "kaw_number_b_2", "uButton", {'titl', 'cmd.'}},
        {"alias_camera_selector_gui", "kaw_media_gridflow", "uGridFlow", {}},
        {"alias_camera_selector_gui", "kaw_media_popup", "uPopup", {}},
        {"alias_camera_selector_gui", "kaw_media_searchfield", "uTextField", {}},
        {"alias_camera_selector_gui", "kaw_media_biggger", "uButton", {'cmd.'}},
        {"alias_camera_selector_gui", "kaw_media_smaller", "uButton", {'cmd.'}},
        {"alias_camera_selector_gui", "kaw_media_helparea", "uStaticText", {}},
        {"alias_media_selector_gui", "kaw_media_gridflow", "uGridFlow", {}},
        {"edit_gui", "kase_layer_scene", "uPartButton", {'titl'}},
        {"edit_gui", "kase_layer_channel_c", "uPartButton", {'titl'}},
        {"edit_gui", "edit_tab", "uTabView", {}},
        {"edit_gui", "preview_video_view", "uVideoView", {}},
        {"edit_gui", "kase_live_pin", "uPicture", {'icon', 'cmd.'}},
        {"edit_gui", "kase_lock", "uCheckBox", {'titl', 'cmd.'}},
        {"edit_gui", "edit_gui_layer_splitter_bar", "uSplitterBar", {}},
        {"edit_gui", "kase_time_transport", "uSlider", {}},
        {"edit_gui", "kase_time_in_text", "uStaticText", {}},
        {"edit_gui", "kase_time_autoplay", "uCheckBox", {'titl'}},
        {"edit_gui", "kase_time_lockedtolive", "uCheckBox", {'titl'}},
        {"edit_gui", "kase_playback_action", "uPopup", {}},
        {"edit_gui", "kase_audio_slider", "uSlider", {}},
        {"edit_gui", "kase_audio_left", "uAudioMeter", {}},
        {"edit_gui", "kase_audio_right", "uAudioMeter", {}},
        {"edit_gui", "kase_audio_out_mute", "uCheckBox", {'titl', 'cmd.'}},
        {"edit_gui", "kase_media_gridflow", "uGridFlow", {}},
        {"edit_gui", "kase_media_searchfield", "uTextField", {}},
        {"edit_gui", "kase_media_popup", "uPopup", {}},
        {"edit_gui", "kase_media_rm_button", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "kase_scene_gridflow", "uGridFlow", {}},
        {"edit_gui", "kase_scene_media_gridflow", "uGridFlow", {}},
        {"edit_gui", "kase_scene_btn_B", "uCheckBox", {'titl', 'cmd.'}},
        {"edit_gui", "motion_position_in", "uPopup", {'sele'}},
        {"edit_gui", "motion_fade_in", "uCheckBox", {'titl'}},
        {"edit_gui", "motion_when_stop", "uRadioButton", {'titl', 'cmd.', 'rgrp'}},
        {"edit_gui", "motion_apply_all", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "position_transparency", "uSlider", {}},
        {"edit_gui", "position_trans_text", "uStaticText", {'titl'}},
        {"edit_gui", "crop_text_left", "uTextField", {}},
        {"edit_gui", "crop_slider_bottom", "uSlider", {}},
        {"edit_gui", "position_tile", "uCheckBox", {'titl'}},
        {"edit_gui", "position_respect_aspect", "uCheckBox", {'titl', 'cmd.'}},
        {"edit_gui", "edit_border_popup", "uPopup", {}},
        {"edit_gui", "position_TL", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "chroma_key_gui_holder", "uView", {}},
        {"edit_gui", "gpu_no_chroma_key", "uStaticText", {'titl'}},
        {"edit_gui", "chroma_key_active", "uCheckBox", {'titl', 'cmd.'}},
        {"edit_gui", "chroma_key_cutoff", "uSlider", {}},
        {"edit_gui", "chroma_key_cutoff_num", "uStaticText", {'titl'}},
        {"edit_gui", "chroma_controls", "uView", {}},
        {"edit_gui", "chroma_defaults", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "kase_veil_text_1", "uTextField", {}},
        {"edit_gui", "kase_veil_Aa_2", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "kase_veil_color_3", "uButton", {'titl', 'cmd.'}},
        {"edit_gui", "veil_just_1", "uPopup", {}},
        {"edit_gui", "kase_veil_bg_alpha", "uSlider", {}},
        {"edit_gui", "kase_text_tmpl_gridflow", "uGridFlow", {}},
        {"edit_gui", "filter_not_available_msg1", "uStaticText", {}},
        {"edit_gui", "kase_filter_container", "uView", {}},
        {"edit_gui", "filter_remove_button", "uButton", {'titl', 'cmd.'}},
        {"alias_media_selector_gui", "kaw_media_searchfield", "uTextField", {}},
        {"alias_media_selector_gui", "kaw_media_popup", "uPopup", {}},
        {"prefs", "prefs_pagelist", "uGridList", {}},
        {"prefs", "page_general", "uView", {}},
        {"prefs", "page_performance", "uView", {}},
        {"prefs", "page_update", "uView", {}},
        {"prefs", "page_advanced", "uView", {}},
        {"prefs", "pref_edit_bg_checkerboard", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_open_last_document", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_output_aspect_ratio", "uPopup", {'cmd.'}},
        {"prefs", "pref_perf_drop_shadows", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_perf_interp_icons", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_video_display_rate", "uPopup", {'cmd.'}},
        {"prefs", "pref_update_check_for_updates", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_adv_scale_video", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_capture_device_size", "uPopup", {'cmd.'}},
        {"prefs", "pref_device_deinterlacing", "uPopup", {'cmd.'}},
        {"prefs", "pref_disable_yuv", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_enable_matte", "uCheckBox", {'cmd.'}},
        {"prefs", "pref_update_version_info", "uStaticText", {}},
        {"prefs", "pref_update_last_check", "uStaticText", {}},
        {"prefs", "pref_update_check_now", "uButton", {'cmd.'}},
        {"prefs", "pref_upload_debug_text", "uStaticText", {}},
        {"prefs", "pref_upload_debug_log_button", "uButton", {'cmd.'}},
        {"output_gui", "output_advanced_grid", "uGridList", {}},
        {"output_gui", "encoder_preset", "uPopup", {}},
        {"output_gui", "export_preset_summary", "uStaticText", {}},
        {"output_gui", "destination_container", "uView", {}},
        {"output_gui", "enc_action_button", "uPopup", {'look'}},
        {"output_gui", "loc_rm_button", "uButton", {'cmd.'}},
        {"output_gui", "loc_add_button", "uButton", {'cmd.'}},
        {"output_gui", "output_annote_title", "uTextField", {}},
        {"output_gui", "output_annote_author", "uTextField", {}},
        {"output_gui", "output_annote_copyright", "uTextField", {}},
        {"output_gui", "output_annote_info", "uTextField", {}},
        {"output_gui", "output_ok", "uButton", {'cmd.'}},
        {"output_gui", "output_cancel", "uButton", {'cmd.'}},
        {"encoder_details_gui", "encoder_preset", "uPopup", {}},
        {"encoder_details_gui", "output_fmt_group", "uView", {}},
        {"encoder_details_gui", "output_format", "uPopup", {}},
        {"encoder_details_gui", "for_export", "uView", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.description) + " " + r.view);
        uView* top = nullptr;
        // Builds the description again for every row, so rows do not depend on each other. A
        // description that fails to build ends the test here, before top is used.
        ASSERT_EQ(app->Phoenix().NewGUI(app->Purse(), (std::string("/app/gui/*[@name='") + r.description + "']").c_str(), &top),
                  0);
        std::unique_ptr<uView> hold(top);
        uView* v = top->ChildByName(r.view, true);
        // A missing view also ends the test, as nothing more can be asked of it. A wrong type or a
        // missing property is recorded and the rows go on.
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->TypeName(), r.tag);
        // Asks whether the property exists, not what it holds: btn_ok of gui_alert needs titl,
        // cmd. and dBtn, whatever their values. The failing ID is printed as text.
        for (uint32_t id : r.reads) EXPECT_TRUE(v->ExistsID(id)) << uwtest::IdText(id);
        // The list grids took their column descriptions.
        if (auto* list = dynamic_cast<uGridList_pi*>(v)) {
            // fp_list must have 2 columns and output_advanced_grid 4. The other two lists in the
            // table, font_family_list and prefs_pagelist, have 1. A new list with more columns
            // needs its own case here.
            EXPECT_EQ(list->ColumnCount(), std::string(r.view) == "fp_list"                ? 2
                                           : std::string(r.view) == "output_advanced_grid" ? 4
                                                                                           : 1);
        }
    }
}
