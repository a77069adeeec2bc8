// kaApp's commands: through the main window's menu bar, and Cmd_Execute for those no menu carries.
#include "kaApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AppWindowSupport.h"
#include "FakeTool.h"
#include "foClock.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaGlass.h"
#include "kaPrefsRecord.h"
#include "neRendererFactory.h"
#include "uDialogOptions.h"
#include "uFilePanel_nws.h"
#include "uFilePanelRecord.h"
#include "uPatois.h"
#include "uSash.h"
#include "uView.h"
#include "uwPopup_XI.h"

class kaAppCommandTest : public AppFixture {
public:
    // A document file as the program writes a new one.
    std::string NewDocumentFile(const std::string& name) { return WriteNewDocumentFile(Home().folder.File(name)); }
    void SetMakerSite(const char* url) {
        WriteResource("web_service.xml", std::string("<web_service><site url=\"") + url + "\"/></web_service>");
    }
};

namespace {

using OpenerRuns = std::vector<std::vector<std::string>>;

// Lets an opener that would have run start and finish (it is not waited for).
void settle_opener() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

std::vector<std::string> command_paths(AppFixtureApp& a) {
    std::vector<std::string> out;
    for (kaDocumentController* c : a.Documents()) out.push_back(c->Document()->FilePath().CString());
    return out;
}

}  // namespace

TEST_F(kaAppCommandTest, MenuBarRunsTheFileAndHelpCommands) {
    FakeTool opener(Home().folder, "xdg-open");
    app->quit_after_body = false;
    long windows_after_new = 0, shots_of_new = 0;
    size_t by_mnemonic = 0;
    std::vector<std::string> bar, file_menu;
    size_t documents_after_tutorial = 0;
    OpenerRuns runs;
    RemoveResource("startup_media");   // none ships (a stale one from an older build is not used)
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        const nws::Hwnd main = HandleOfWindow(a, a.Documents().at(0)->MainWindowID());
        ASSERT_NE(0u, main);
        for (const auto& m : nws::test::MenuBar(main)) bar.push_back(m.text);
        for (const auto& m : nws::test::OpenMenu(main, 0)) file_menu.push_back(m.text);
        // File > New: a second document with its window.
        nws::test::ChooseMenu(main, {0, 0});
        PumpApp(a);
        ASSERT_EQ(2u, a.Documents().size());
        windows_after_new = a.WindowManager()->WindowCount();
        shots_of_new = assets_of_media_type(*a.Documents()[1], kkaShot);
        // Alt+F, then N: File > New by its mnemonics.
        PressKeys(main, {{'F', nws::kMkAlt}, {'N', 0u}});
        PumpApp(a);
        by_mnemonic = a.Documents().size();
        // Help > About, Help > Open Tutorial Document, Help > Help.
        nws::test::ChooseMenu(main, {1, 7});
        PumpApp(a);
        nws::test::ChooseMenu(main, {1, 1});
        PumpApp(a);
        documents_after_tutorial = a.Documents().size();
        nws::test::ChooseMenu(main, {1, 0});
        PumpApp(a);
        runs = opener.WaitForRuns(1);
        // File > Quit, its last item.
        nws::test::ChooseMenu(main, {0, int(file_menu.size()) - 1});
        PumpApp(a);
    }));
    EXPECT_FALSE(app->IsRunning()) << "File > Quit ends the run";
    EXPECT_EQ((std::vector<std::string>{"&File", "&Help"}), std::vector<std::string>(bar.begin(), bar.begin() + std::min<size_t>(2, bar.size())));
    ASSERT_GE(file_menu.size(), 7u);
    EXPECT_EQ(0u, file_menu.back().find("&Quit"));
    EXPECT_EQ(2, windows_after_new);
    EXPECT_EQ(5, shots_of_new);
    EXPECT_EQ(3u, by_mnemonic) << "Alt+F, N made a third document";
    EXPECT_TRUE(app->HasAlert("Corvane 2.6.4 (test)", "about_notice"));
    // No tutorial document ships: the alert says so and no empty document poses as one.
    EXPECT_EQ(3u, documents_after_tutorial);
    EXPECT_TRUE(app->HasAlert("tutorial_doc_missing", "tutorial_doc_missing_body"));
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{rsrc + "/documentation/intro_welcome.html"}), runs[0]);
}

TEST_F(kaAppCommandTest, CommandsOpenTheirPagesThroughTheOpener) {
    struct Case {
        const char* name;
        const char* site;   // the maker's site in web_service.xml, null: none
        std::string command;
        bool handled;
        std::vector<std::string> opened;   // the opener's argument, empty: nothing opened
    };
    uDialogOptions help;
    help.HelpButton_Set("hardware", "dv_camera");
    uDialogOptions climbing;
    climbing.HelpButton_Set("..", "x");
    const std::string docs = "/documentation/";
    const Case cases[] = {
        {"tutorial", nullptr, "cmd_open_tutorial", true, {"/tutorial.html"}},
        {"help", nullptr, "cmd_open_help", true, {docs + "intro_welcome.html"}},
        {"an alert's help button", nullptr, help.help_command.CString(), true, {docs + "hardware_dv_camera.html"}},
        {"a climbing help topic", nullptr, climbing.help_command.CString(), true, {}},
        {"a help page with a slash", nullptr, "cmd_dialog_help_html:  hardware ../../x", true, {}},
        {"bug report", "https://maker.example", "cmd_bug_report", true, {"https://maker.example/support/feedback.html?type=bug"}},
        {"feedback", "https://maker.example/", "cmd_app_feedback", true, {"https://maker.example/support/feedback.html?type=feedback"}},
        {"web site", "https://maker.example", "cmd_ostrel_website", true, {"https://maker.example/"}},
        {"bug report without a site", nullptr, "cmd_bug_report", true, {}},
        {"web site without a site", nullptr, "cmd_ostrel_website", true, {}},
        {"unknown", nullptr, "cmd_frobnicate", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.site) SetMakerSite(c.site);
        FakeTool opener(Home().folder, "xdg-open");
        bool handled = !c.handled;
        OpenerRuns runs;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            handled = a.HandleCommand(c.command.c_str());
            if (!c.opened.empty()) {
                runs = opener.WaitForRuns(1);
            } else {
                settle_opener();
                runs = opener.Runs();
            }
        }));
        EXPECT_EQ(c.handled, handled);
        if (c.opened.empty()) {
            EXPECT_TRUE(runs.empty()) << runs[0][0];
            continue;
        }
        ASSERT_EQ(1u, runs.size());
        const std::string expected = c.opened[0][0] == '/' ? rsrc + c.opened[0] : c.opened[0];
        EXPECT_EQ(std::vector<std::string>{expected}, runs[0]);
    }
}

TEST_F(kaAppCommandTest, RecentFileCommandsOpenOnlyEntriesOfTheList) {
    const std::string older = NewDocumentFile("older.crvd"), newer = NewDocumentFile("newer.crvd");
    NoLastDocument();
    struct Case {
        const char* command;
        std::string opened;   // "" nothing
    };
    const Case cases[] = {
        {"cmd_recent_file_0", newer}, {"cmd_recent_file_1", older}, {"cmd_recent_file_2", ""},
        {"cmd_recent_file_1x", ""},   {"cmd_recent_file_-1", ""},   {"cmd_recent_file_", ""},
        {"cmd_recent_file_ 1", ""},   {"cmd_recent_file_99999999999999999999", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Restart();
        uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
            kaPrefsRecord p(&r);
            p.GetMRUPage()->MakeEmpty();
            kaPrefsRecord::AddMRUFile(p.GetMRUPage(), older.c_str(), kaPrefsRecord::kMRUMaximum);
            kaPrefsRecord::AddMRUFile(p.GetMRUPage(), newer.c_str(), kaPrefsRecord::kMRUMaximum);
        });
        std::vector<std::string> paths;
        bool handled = false;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            handled = a.HandleCommand(c.command);
            paths = command_paths(a);
        }));
        EXPECT_TRUE(handled);
        std::vector<std::string> expected{""};
        if (!c.opened.empty()) expected.push_back(c.opened);
        EXPECT_EQ(expected, paths);
    }
}

TEST_F(kaAppCommandTest, OpenShowsTheDocumentPanelAndOpensItsAnswer) {
    const std::string doc = NewDocumentFile("show.crvd");
    QueuedAnswers answers;
    nws::Answer open;
    open.button = 1;
    open.files = {doc};
    answers.answers = {open};
    std::vector<std::string> paths, filters;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        nws::SetAnswerSource(&answers);
        EXPECT_TRUE(a.HandleCommand("cmd_open"));
        PumpApp(a);
        paths = command_paths(a);
        if (auto* panel = dynamic_cast<uFilePanel_nws*>(a.FilePanel())) filters = uFilePanel_nws::FilterTexts(panel->Filters());
    }));
    EXPECT_EQ((std::vector<std::string>{"", doc}), paths);
    EXPECT_EQ((std::vector<std::string>{"Corvane Document (*.crvd)", "*.crvd"}), filters);
}

TEST_F(kaAppCommandTest, ASecondOpenReplacesThePanelStillUpWhichNeverAnswers) {
    QueuedAnswers none;   // no answer: the panel's window comes up
    long windows_first = 0, windows_second = 0, windows_before = 0;
    size_t documents = 0;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        nws::SetAnswerSource(&none);
        windows_before = a.WindowManager()->WindowCount();
        a.HandleCommand("cmd_open");
        PumpApp(a);
        windows_first = a.WindowManager()->WindowCount();
        a.HandleCommand("cmd_open");
        PumpApp(a);
        windows_second = a.WindowManager()->WindowCount();
        nws::test::AdvanceClock(1000);
        PumpApp(a);
        documents = a.Documents().size();
    }));
    EXPECT_EQ(windows_before + 1, windows_first);
    EXPECT_EQ(windows_first, windows_second) << "the first panel's window went with it";
    EXPECT_EQ(1u, documents) << "no answer came from the deleted panel";
}

TEST_F(kaAppCommandTest, TheOpenPanelsFilterPopupListsTheDocumentFilters) {
    QueuedAnswers none;   // no answer: the panel's window comes up with the real widgets
    std::vector<std::string> items;
    long chosen = -1;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        nws::SetAnswerSource(&none);
        a.HandleCommand("cmd_open");
        PumpApp(a);
        auto* panel = dynamic_cast<uFilePanel_nws*>(a.FilePanel());
        ASSERT_NE(nullptr, panel);
        uWindow* w = panel->Window();
        ASSERT_NE(nullptr, w);
        uSash* sash = w->Sash();
        sash->LockWrite();
        if (uView* v = sash->RootView()->ChildByName("fp_filter", true)) {
            kaInterfaceRef<uwPopup_XI> popup;
            if (popup.Query(v) == 0) {
                for (long i = 0; i < popup->ItemCount(); ++i) {
                    v->SetInt32('sele', int32_t(i));
                    if (const yRecord* item = popup->CurrentItem()) items.push_back(item->AsCString('titl', ""));
                }
                v->SetInt32('sele', 0);
            }
            chosen = v->AsInt32('sele', -1);
        }
        sash->UnlockWrite();
    }));
    EXPECT_EQ((std::vector<std::string>{"Corvane Document"}), items);
    EXPECT_EQ(0, chosen);
}

TEST_F(kaAppCommandTest, PreferencesEncoderAndChangedPreferencesCommands) {
    app_window_test::TestMakers makers;
    WriteResource("export_gui.xml", app_window_test::WindowsXML(true));
    std::vector<TestGlassMade> made;
    double rate_before = 0, rate_after = 0;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        app_window_test::LoadTestWindows(*this, a);
        EXPECT_TRUE(a.HandleCommand("cmd_urvo_preferences"));
        EXPECT_TRUE(a.HandleCommand("cmd_edit_encoder"));
        PumpApp(a);
        made = TestOpenerGlass::Made();
        rate_before = a.Clocks()->DisplayClock()->GetRate();
        yRecord* page = nullptr;
        a.LoadPerformancePrefs(&page);
        page->SetInt32(kaPrefPreviewFPS, 60);
        a.SavePrefs();
        EXPECT_TRUE(a.HandleCommand("cmd_prefs_changed"));
        rate_after = a.Clocks()->DisplayClock()->GetRate();
    }));
    ASSERT_EQ(2u, made.size());
    EXPECT_EQ("OpenPrefsWindow", made[0].opener);
    EXPECT_EQ(static_cast<hAppInterface*>(app.get()), made[0].args.app);
    EXPECT_EQ("OpenEncoderDetailsWindow", made[1].opener);
    EXPECT_EQ(0, made[1].args.value1) << "no preset named";
    EXPECT_EQ(nullptr, made[1].args.preset) << "no preset named";
    EXPECT_EQ(30.0, rate_before);
    EXPECT_EQ(60.0, rate_after);
}

// Help that cannot be shown (no browser took the file, or the file is missing) is told in an
// alert naming the file; help the opener took is not.
TEST_F(kaAppCommandTest, HelpThatCannotBeShownNamesItsFileInAnAlert) {
    struct Case {
        const char* name;
        int opener_status;
        bool file_missing;
        bool alert;
        const char* says;   // what the alert blames
        bool climbing_folder = false;   // the resource folder given as ".../x/../rsrc"
    };
    const Case cases[] = {
        {"a browser shows it", 0, false, false, ""},
        {"no browser", 3, false, true, "No web browser"},
        {"the opener fails", 4, false, true, "No web browser"},
        {"the help file is missing", 0, true, true, "is missing"},
        {"no browser, the folder given with ..", 3, false, true, "No web browser", true},
        {"missing, the folder given with ..", 0, true, true, "is missing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.file_missing) {
            // The test's own documentation folder in place of the shipped one, without the page.
            RemoveResource("documentation");
            ::mkdir((rsrc + "/documentation").c_str(), 0700);
        }
        // The alert names the file cleaned, whatever way the folder was given.
        const std::string file = rsrc + "/documentation/intro_welcome.html";
        if (c.climbing_folder) rsrc = rsrc + "/../" + rsrc.substr(rsrc.rfind('/') + 1);
        FakeTool opener(Home().folder, "xdg-open", c.opener_status);
        std::vector<std::string> bodies;
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            ASSERT_TRUE(a.HandleCommand("cmd_open_help"));
            if (!c.file_missing) {
                EXPECT_EQ(1u, opener.WaitForRuns(1).size());
            } else {
                settle_opener();
                EXPECT_TRUE(opener.Runs().empty()) << "no browser is asked for a page that is not there";
            }
            // The opener's end comes back as a message: pumped until told, or a while when not.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.alert ? 5000 : 300);
            while (a.AlertCount("help_cannot_show") == 0 && std::chrono::steady_clock::now() < end) {
                PumpApp(a);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            for (const auto& alert : a.alerts)
                if (alert.message == "help_cannot_show") bodies.push_back(alert.message2);
        }));
        if (!c.alert) {
            EXPECT_TRUE(bodies.empty());
            continue;
        }
        EXPECT_EQ(1u, bodies.size());
        if (bodies.size() == 1) {
            EXPECT_NE(std::string::npos, bodies[0].find(file)) << bodies[0];
            EXPECT_EQ(std::string::npos, bodies[0].find("/../")) << bodies[0];
            EXPECT_NE(std::string::npos, bodies[0].find(c.says)) << bodies[0];
            if (c.file_missing) {
                EXPECT_EQ(std::string::npos, bodies[0].find("browser")) << bodies[0];
            }
        }
    }
}

// The transition chooser's alert says what is true: the transitions play (the 3D one too); only
// the window that would set them is not offered. It blames no missing graphics system.
TEST_F(kaAppCommandTest, TheTransitionChooserAlertSaysTheTransitionsPlay) {
    std::string header, body;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        ASSERT_FALSE(a.Documents().empty());
        a.OpenTransitionSelector(a.Documents()[0], nullptr, a.Documents()[0]->MainWindowID(), 0);
        ASSERT_EQ(1u, a.alerts.size());
        uPatois* patois = uPatois::Default();
        ASSERT_NE(nullptr, patois);
        header = a.alerts[0].message;
        body = patois->Lookup(a.alerts[0].message2.c_str());
    }));
    EXPECT_EQ("Transition selection is not available on this system.", header);
    EXPECT_EQ(std::string::npos, body.find("graphics")) << body;
    EXPECT_NE(std::string::npos, body.find("transitions")) << body;
    EXPECT_NE(std::string::npos, body.find("play")) << body;
}

// Every help page a window opens ships, and says what this program has: the main Help, an alert's
// help button, the preset window's tabs, the transition window and the Windows Media panel's tabs.
TEST_F(kaAppCommandTest, EveryHelpPageAWindowOpensShips) {
    const struct {
        const char* topic;
        const char* page;
        const char* heading;   // a text the page holds
    } pages[] = {
        {"intro", "welcome", "Go"},
        {"hardware", "dv_camera", "camera"},
        {"encoder_preset", "overview", "Encoder preset"},
        {"encoder_preset", "audio", "Audio"},
        {"main", "trans_edit", "Transition"},
        {"broadcast", "overview", "Windows Media"},
        {"broadcast", "record", "File"},
        {"broadcast", "annotate", "Title"},
    };
    for (const auto& p : pages) {
        const std::string path = std::string(CORVANE_RSRC_DIR) + "/documentation/" + p.topic + "_" + p.page + ".html";
        const std::string text = ReadWholeFile(path);
        EXPECT_NE("", text) << path << " does not ship";
        EXPECT_NE(std::string::npos, text.find(p.heading)) << path;
        EXPECT_EQ(std::string::npos, text.find("press Take")) << path << ": the button is Go";
    }
}

TEST_F(kaAppCommandTest, MenuItemsFollowTheApplicationsTable) {
    struct Case {
        const char* command;
        bool dimmed;
        const char* title;   // null: unchanged
    };
    const Case cases[] = {
        {"cmd_new", false, nullptr},        {"cmd_open", false, nullptr},
        {"cmd_quit", false, nullptr},       {"cmd_urvo_preferences", false, nullptr},
        {"cmd_open_tutorial_document", false, nullptr}, {"cmd_open_tutorial", false, nullptr},
        {"cmd_bug_report", false, nullptr}, {"cmd_app_feedback", false, nullptr},
        {"cmd_ostrel_website", false, nullptr}, {"cmd_open_help", false, nullptr},
        {"cmd_about_box", false, nullptr},  {"cmd_recent_file_3", false, nullptr},
        {"cmd_save", true, nullptr},        {"cmd_edit_encoder", true, nullptr},
        {"cmd_broadcast_toggle", true, "Start Broadcast"},
        {"cmd_save_to_disk_toggle", true, "Start Recording"},
    };
    std::vector<std::string> recent;
    bool close_with = true, close_without = false, recent_dimmed = true;
    EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            yRecord item;
            item.SetCString("title", "before");
            a.Menu_RebuildItem(item, "", c.command);
            EXPECT_EQ(c.dimmed, item.AsBool('dim.', false));
            EXPECT_STREQ(c.title ? c.title : "before", item.AsCString("title", ""));
        }
        for (int i = 0; i < 17; ++i) a.AddRecentFile(("/shows/" + std::to_string(i) + ".crvd").c_str());
        yRecord menu;
        a.Menu_RebuildItem(menu, "recent", "");
        recent_dimmed = menu.AsBool('dim.', false);
        for (unsigned long i = 0; i < menu.ChildCount(); ++i)
            recent.push_back(std::string(menu.Child(i)->AsCString('cmd.', "")) + " " + menu.Child(i)->AsCString("title", ""));
        yRecord close;
        a.Menu_RebuildItem(close, "", "cmd_close");
        close_with = close.AsBool('dim.', false);
        a.WindowManager()->CloseWindow(a.Documents().at(0)->MainWindowID());
        a.Menu_RebuildItem(close, "", "cmd_close");
        close_without = close.AsBool('dim.', false);
    }));
    EXPECT_FALSE(recent_dimmed);
    ASSERT_EQ(15u, recent.size()) << "the list keeps 15";
    EXPECT_EQ("cmd_recent_file_0 /shows/16.crvd", recent.front()) << "the newest first";
    EXPECT_EQ("cmd_recent_file_14 /shows/2.crvd", recent.back());
    EXPECT_FALSE(close_with);
    EXPECT_TRUE(close_without);
}
