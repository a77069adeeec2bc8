// The main window's close protocol and the alerts of its first showing, headless on a real
// document: the unsaved-changes question with each answer (a failing save keeps the window and
// the old file), the missing media and cameras, the newer version offer and its download through
// the shell, and the tutorial offer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MainWindowFixture.h"
#include "QuickTimeOutputs.h"
#include "QTPeerProgram.h"
#include "QTRTSPServer.h"
#include "QTTestMedia.h"
#include "foOutputAccessor.h"
#include "kaActions.h"
#include "kaExportPresetTable.h"
#include "kaRenderTickers.h"
#include "kaVideoGlass.h"
#include "kaAssetManager.h"
#include "kaPrefsRecord.h"
#include "uResources.h"
#include "DocumentWriter.h"
#include "yStream.h"

namespace {

// A document whose save fails while it writes (after a first part went out) while fail is set.
class SwitchableSaveDocument : public kaDocument {
public:
    explicit SwitchableSaveDocument(std::atomic<bool>& fail) : fail_(fail) {}

protected:
    long WriteFileStream(yStream& file) override {
        if (!fail_.load()) return kaDocument::WriteFileStream(file);
        const char part[] = "<?xml version=\"1.0\"?><document";
        unsigned long wrote = 0;
        file.Write(part, sizeof part - 1, &wrote);
        return -36;
    }

private:
    std::atomic<bool>& fail_;
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class kamWindowGlassCloseTest : public MainWindowFixture {
protected:
    std::atomic<bool> fail_saves{false};
    void UseSwitchableDocuments() {
        app->document_maker = [this] { return new SwitchableSaveDocument(fail_saves); };
    }
    // Asks the window to close and pumps until it went or the protocol came to rest.
    static bool CloseAndWait(Main& m, long id) {
        m.app.WindowManager()->WinClose_StartSession(id, false);
        PumpUntil(m.app, [&] { return !WindowOpen(m, id); }, 1500);
        return !WindowOpen(m, id);
    }
};

TEST_F(kamWindowGlassCloseTest, CloseProtocolTable) {
    struct Case {
        const char* name;
        bool has_path, dirty, failing;
        std::vector<long> clos;     // answers to the questions in order
        std::string panel;          // save panel answer: "" none asked, "cancel", or a file name
        bool closed;
        bool file_changed;          // the document's file is not the old bytes
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"clean closes at once", true, false, false, {}, "", true, false, {}},
        {"dirty, cancel", true, true, false, {2}, "", false, false, {"alert:app_ask_close_dirty"}},
        {"dirty, don't save", true, true, false, {4}, "", true, false, {"alert:app_ask_close_dirty"}},
        {"dirty, save", true, true, false, {1}, "", true, true, {"alert:app_ask_close_dirty"}},
        {"dirty, save fails", true, true, true, {1, 1}, "", false, false,
         {"alert:app_ask_close_dirty", "alert:app_cant_write_document"}},
        {"new, save, panel cancelled", false, true, false, {1}, "cancel", false, false,
         {"alert:app_ask_close_dirty", "save:filepanel_save_file"}},
        {"new, save, panel chooses a file", false, true, false, {1}, "chosen", true, false,
         {"alert:app_ask_close_dirty", "save:filepanel_save_file"}},
        {"new, save as fails", false, true, true, {1, 1}, "chosen", false, false,
         {"alert:app_ask_close_dirty", "save:filepanel_save_file", "alert:app_cant_write_document"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        UseSwitchableDocuments();
        fail_saves = false;
        const std::string path = WriteNewDocumentFile(Home().folder.File("show.crvd"));
        const std::string before = file_bytes(path);
        const std::string chosen = Home().folder.File("chosen.crvd");
        HarnessAnswers answers;
        for (size_t i = 0; i < c.clos.size(); ++i) {
            answers.Button(c.clos[i]);
            if (i == 0 && !c.panel.empty()) answers.File(c.panel == "cancel" ? 2 : 1, c.panel == "cancel" ? "" : chosen);
        }
        bool closed = false, still_modified = false;
        auto body = [&](Main& m) {
            nws::SetAnswerSource(&answers);
            const long id = m.controller.MainWindowID();
            if (c.dirty) {
                m.doc().SetTransitionDuration(4000000);
                m.doc().SetModified(true);
            }
            fail_saves = c.failing;
            closed = CloseAndWait(m, id);
            if (!closed) {
                still_modified = m.doc().IsModified();
                fail_saves = false;
                // Nothing further is waiting: the window takes another close.
                nws::SetAnswerSource(nullptr);
            }
        };
        if (c.has_path) WithMain(body, {path.c_str()});
        else WithMain(body);
        EXPECT_EQ(c.closed, closed);
        if (!c.closed) {
            EXPECT_EQ(c.dirty, still_modified) << "a window kept open keeps the changes unsaved";
        }
        EXPECT_EQ(c.asked, answers.Asked());
        if (c.has_path) {
            EXPECT_EQ(c.file_changed, file_bytes(path) != before);
        }
        if (c.panel == "chosen") {
            struct stat st;
            EXPECT_EQ(c.closed, ::stat(chosen.c_str(), &st) == 0) << "a failed save as leaves no file";
        }
    }
}

TEST_F(kamWindowGlassCloseTest, FailedSaveLeavesTheFileByteIdenticalAndTheDocumentModified) {
    UseSwitchableDocuments();
    const std::string path = WriteNewDocumentFile(Home().folder.File("show.crvd"));
    const std::string before = file_bytes(path);
    HarnessAnswers answers;
    answers.Button(1);   // 'noWt'
    std::string during;
    bool modified = false;
    WithMain(
        [&](Main& m) {
            nws::SetAnswerSource(&answers);
            m.doc().SetTransitionDuration(2000000);
            m.doc().SetModified(true);
            fail_saves = true;
            Command(m, "cmd_save");
            EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'noWt') == 1; }));
            during = file_bytes(path);
            modified = m.doc().IsModified();
            EXPECT_EQ(path, std::string(m.doc().FilePath().CString()));
            // Once writing works again the same command saves.
            fail_saves = false;
            Command(m, "cmd_save");
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !m.doc().IsModified(); }));
        },
        {path.c_str()});
    EXPECT_EQ(before, during);
    EXPECT_TRUE(modified);
    EXPECT_NE(before, file_bytes(path)) << "the second save wrote";
}

// The window's frame goes into the file whichever way it is saved: the save command, or Save in
// the unsaved-changes question of a window close or of a quit; the document reopens at that frame.
TEST_F(kamWindowGlassCloseTest, EverySaveStoresTheWindowsFrame) {
    const yRect placed(60, 50, 60 + 1099, 50 + 699);
    for (const char* path_kind : {"save command", "close prompt", "quit prompt"}) {
        SCOPED_TRACE(path_kind);
        TearDown();
        SetUp();
        const std::string path = WriteNewDocumentFile(Home().folder.File("show.crvd"));
        std::string expected;
        WithMain(
            [&](Main& m) {
                nws::SetAnswerSource(nullptr);
                m.window->SetWindowSize(placed);
                Pump(m.app);
                yRecord info;
                ASSERT_EQ(0, m.app.GetWindowInformation(info, m.controller.MainWindowID()));
                ASSERT_EQ(1u, info.ChildCount());
                const yRect f = info.Child(0)->AsRect('fram');
                expected = std::to_string(f.left) + "," + std::to_string(f.top) + "," + std::to_string(f.right) + "," +
                           std::to_string(f.bottom);
                m.doc().SetTransitionDuration(4000000);
                m.doc().SetModified(true);
                const long id = m.controller.MainWindowID();
                if (std::string(path_kind) == "save command") {
                    Command(m, "cmd_save");
                    EXPECT_TRUE(PumpUntil(m.app, [&] { return !m.doc().IsModified(); }));
                    return;
                }
                const bool quit = std::string(path_kind) == "quit prompt";
                m.app.WindowManager()->WinClose_StartSession(quit ? 0 : id, quit);
                EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'clos') == 1; }));
                EXPECT_TRUE(AnswerAlertWindow(m, 1, false));
                PumpUntil(m.app, [&] { return !WindowOpen(m, id); }, 3000);
            },
            {path.c_str()});
        const std::string bytes = file_bytes(path);
        const size_t at = bytes.find("<kamWindowGlass frame=\"");
        ASSERT_NE(std::string::npos, at) << bytes;
        const size_t from = at + std::strlen("<kamWindowGlass frame=\"");
        EXPECT_EQ(expected, bytes.substr(from, bytes.find('"', from) - from));
        yRect reopened;
        Restart();
        WithMain([&](Main& m) { reopened = m.window->WindowRect(); }, {path.c_str()});
        EXPECT_EQ(placed.right - placed.left, reopened.right - reopened.left);
        EXPECT_EQ(placed.bottom - placed.top, reopened.bottom - reopened.top);
    }
}

// A read-only file is not replaced by a save, nor by a save as chosen over it (root included);
// the alert names the file and why.
TEST_F(kamWindowGlassCloseTest, ReadOnlyFileIsLeftAsItWasAndTheAlertNamesIt) {
    struct Case {
        const char* name;
        bool save_as;   // else the document's own file is the read-only one
    };
    for (const Case& c : {Case{"save", false}, Case{"save as over it", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = WriteNewDocumentFile(Home().folder.File("show.crvd"));
        const std::string locked = WriteNewDocumentFile(Home().folder.File("locked.crvd"));
        ASSERT_EQ(0, ::chmod(locked.c_str(), 0444));
        const std::string before = file_bytes(locked);
        HarnessAnswers answers;
        if (c.save_as) answers.File(1, locked);
        answers.Button(1);   // 'noWt'
        std::string message2;
        bool modified = false;
        WithMain(
            [&](Main& m) {
                nws::SetAnswerSource(&answers);
                m.doc().SetTransitionDuration(3000000);
                m.doc().SetModified(true);
                Command(m, c.save_as ? "cmd_save_as" : "cmd_save");
                EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'noWt') == 1; }));
                for (const auto& a : m.glass.AlertsShown())
                    if (a.what == 'noWt') message2 = a.message2;
                modified = m.doc().IsModified();
            },
            {(c.save_as ? path : locked).c_str()});
        EXPECT_EQ(before, file_bytes(locked));
        struct stat st {};
        ASSERT_EQ(0, ::stat(locked.c_str(), &st));
        EXPECT_EQ(mode_t(0444), st.st_mode & 07777);
        EXPECT_TRUE(modified);
        EXPECT_NE(std::string::npos, message2.find(locked)) << message2;
        EXPECT_NE(std::string::npos, message2.find("read-only")) << message2;
    }
}

// Save As of a saved document opens the panel in the document's own folder, not where a panel was
// used last; a new document's panel starts where it did before.
TEST_F(kamWindowGlassCloseTest, SaveAsStartsInTheDocumentsOwnFolder) {
    ASSERT_EQ(0, ::mkdir(Home().folder.File("shows").c_str(), 0700));
    const std::string path = WriteNewDocumentFile(Home().folder.File("shows/show.crvd"));
    std::string folder;
    WithMain(
        [&](Main& m) {
            Command(m, "cmd_save_as");
            uWindow* panel = nullptr;
            PumpUntil(m.app, [&] { return (panel = NewestWindow(m, {m.controller.MainWindowID()})) != nullptr; }, 3000);
            ASSERT_NE(nullptr, panel) << "no save panel came up";
            ASSERT_TRUE(PumpUntil(m.app, [&] {
                return WithView(panel, "fp_folder", [&](uView* v) {
                    if (v) folder = v->AsCString('text', "");
                    return !folder.empty();
                });
            }));
            ASSERT_TRUE(Click(m.app, panel, "btn_cancel"));
        },
        {path.c_str()});
    EXPECT_EQ(Home().folder.File("shows"), folder);
}

// The unsaved-changes question names its document: at a close, and at a quit that asks about two
// documents in turn, each question names the one it is about.
TEST_F(kamWindowGlassCloseTest, TheSaveQuestionNamesItsDocument) {
    const std::string first = WriteNewDocumentFile(Home().folder.File("Morning Show.crvd"));
    const std::string second = WriteNewDocumentFile(Home().folder.File("Evening News.crvd"));
    // The window's 'clos' questions so far, the newest last.
    auto questions = [](kamWindowGlass& g) {
        std::vector<std::string> texts;
        for (const auto& a : g.AlertsShown())
            if (a.what == 'clos') texts.push_back(a.message2);
        return texts;
    };
    std::string at_close;
    std::vector<std::string> at_quit;
    WithMain(
        [&](Main& m) {
            ASSERT_EQ(2u, m.app.Documents().size());
            std::vector<kamWindowGlass*> glasses;
            std::vector<long> windows;
            for (kaDocumentController* c : m.app.Documents()) {
                c->Document()->SetModified(true);
                glasses.push_back(dynamic_cast<kamWindowGlass*>(m.app.GlassOf(c->MainWindowID())));
                ASSERT_NE(nullptr, glasses.back());
                windows.push_back(c->MainWindowID());
            }
            // Presses a button of the newest alert.
            auto press = [&](const char* name) {
                uWindow* dialog = nullptr;
                PumpUntil(m.app, [&] { return (dialog = NewestWindow(m, windows)) != nullptr; }, 3000);
                ASSERT_NE(nullptr, dialog);
                ASSERT_TRUE(PumpUntil(m.app, [&] { return WithView(dialog, name, [](uView* v) { return v != nullptr; }); }));
                ASSERT_TRUE(Click(m.app, dialog, name));
                Pump(m.app);
            };
            // A close: asked, then Cancel (the document stays).
            m.app.WindowManager()->WinClose_StartSession(windows[0], false);
            EXPECT_TRUE(PumpUntil(m.app, [&] { return questions(*glasses[0]).size() == 1; }));
            if (questions(*glasses[0]).size() == 1) at_close = questions(*glasses[0])[0];
            press("btn_cancel");
            EXPECT_TRUE(PumpUntil(m.app, [&] { return !glasses[0]->AnyWindowDialogsActive(); }));
            // A quit asks about each in turn: the first answered Don't Save, so the quit goes on to
            // the other, answered Cancel (the quit stops there).
            std::vector<size_t> before;
            for (kamWindowGlass* g : glasses) before.push_back(questions(*g).size());
            m.app.Cmd_Execute("cmd_quit");
            for (const char* button : {"btn_other", "btn_cancel"}) {
                size_t asked = glasses.size();
                EXPECT_TRUE(PumpUntil(m.app, [&] {
                    for (size_t i = 0; i < glasses.size(); ++i)
                        if (glasses[i] && questions(*glasses[i]).size() > before[i]) asked = i;
                    return asked < glasses.size();
                }));
                if (asked == glasses.size()) return;
                at_quit.push_back(questions(*glasses[asked]).back());
                glasses[asked] = nullptr;   // closed by Don't Save, or done with
                press(button);
            }
            // The refused quit is over before the run's own quit starts.
            EXPECT_TRUE(PumpUntil(m.app, [&] {
                if (m.app.IsQuitRequested()) return false;
                for (kaDocumentController* c : m.app.Documents())
                    if (uGlass* g = m.app.GlassOf(c->MainWindowID()); g && g->AnyWindowDialogsActive()) return false;
                return true;
            }));
        },
        {first.c_str(), second.c_str()});
    EXPECT_NE(std::string::npos, at_close.find("“Morning Show”")) << at_close;
    ASSERT_EQ(2u, at_quit.size());
    std::sort(at_quit.begin(), at_quit.end());
    EXPECT_NE(std::string::npos, at_quit[0].find("“Evening News”")) << at_quit[0];
    EXPECT_NE(std::string::npos, at_quit[1].find("“Morning Show”")) << at_quit[1];
}

TEST_F(kamWindowGlassCloseTest, MissingMediaAndCameraAreToldOnceWithoutTheVersionOffer) {
    const std::string one = Home().folder.File("gone/one.mov"), two = Home().folder.File("gone/two.png");
    crvd_write::Document doc;
    crvd_write::AddMediaShot(doc, "m1", one, "One");
    crvd_write::AddMediaShot(doc, "m2", two, "Two");
    doc.assets.push_back({"cam_gone", "Desk Camera", "capture", "v4l2:/dev/video-gone", 2, {}});
    const std::string path = Home().folder.File("missing.crvd");
    Home().folder.WriteFile("missing.crvd", crvd_write::Write(doc));
    // A newer version is known too: it is not offered in the same opening.
    uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
        kaPrefsRecord(&r).GetUpdatePage()->SetCString(kaPrefUpdateSeenVersion, "99.0.0");
    });
    long offers = -1;
    WithMain([&](Main& m) { offers = AlertsOf(m, 'vUpg'); }, {path.c_str()});
    EXPECT_EQ(0, offers);
    ASSERT_EQ(1, app->AlertCount("app_missing_media"));
    const std::string expected = "These files are missing:\n\n  " + one + "\n  " + two +
                                 "\n\nThese cameras are not connected:\n\n  Desk Camera";
    for (const auto& alert : app->alerts)
        if (alert.message == "app_missing_media") {
            EXPECT_EQ(uint32_t('unlk'), alert.what);
            EXPECT_EQ(expected, alert.message2);
        }
}

TEST_F(kamWindowGlassCloseTest, NewerVersionOfferedOnceAndItsDownloadOpens) {
    std::string log;
    // A fake opener first on PATH records what it was asked to open.
    auto prepare = [&](bool site) {
        const std::string bin = Home().folder.File("bin");
        ::mkdir(bin.c_str(), 0700);
        log = Home().folder.File("opened.txt");
        Home().folder.WriteFile("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log + "'\n");
        ::chmod((bin + "/xdg-open").c_str(), 0700);
        const char* old_path = std::getenv("PATH");
        Home().env.Set("PATH", bin + ":" + (old_path ? old_path : "/usr/bin:/bin"));
        // As shipped the web service names no page.
        if (site) WriteResource("web_service.xml", "<web_service><site url=\"https://maker.example/\"/></web_service>");
    };
    struct Case {
        const char* name;
        long button;
        bool checked;
        bool site, opened;
        bool automatic_after;
    };
    const Case cases[] = {{"download", 1, false, true, true, true},
                          {"cancel, don't check again", 2, true, true, false, false},
                          {"download, don't check again", 1, true, true, true, false},
                          {"download without a page: nothing opens", 1, false, false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        prepare(c.site);
        uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
            kaPrefsRecord p(&r);
            p.GetUpdatePage()->SetCString(kaPrefUpdateSeenVersion, "99.0.0");
            p.GetUpdatePage()->SetBool(kaPrefUpdateAutomatic, true);
        });
        long offers = 0;
        WithMain([&](Main& m) {
            EXPECT_TRUE(PumpUntil(m.app, [&] { return AlertsOf(m, 'vUpg') == 1; }));
            // Something else saved meanwhile stays.
            uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
                kaPrefsRecord(&r).GetGeneralPage()->SetCString("meanwhile", "kept");
            });
            ASSERT_TRUE(AnswerAlertWindow(m, c.button, c.checked));
            // A second showing (another document) offers nothing more in this run.
            m.app.Cmd_Execute("cmd_new");
            Pump(m.app);
            ASSERT_EQ(2u, m.app.Documents().size());
            auto* second = dynamic_cast<kamWindowGlass*>(m.app.GlassOf(m.app.Documents()[1]->MainWindowID()));
            ASSERT_NE(nullptr, second);
            Pump(m.app);
            for (const auto& a : second->AlertsShown()) offers += a.what == 'vUpg';
        });
        EXPECT_EQ(0, offers);
        yRecord prefs;
        bool automatic = true;
        std::string meanwhile;
        uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
            kaPrefsRecord p(&r);
            automatic = p.GetUpdatePage()->AsBool(kaPrefUpdateAutomatic, true);
            meanwhile = p.GetGeneralPage()->AsCString("meanwhile", "");
        });
        EXPECT_EQ(c.automatic_after, automatic);
        EXPECT_EQ("kept", meanwhile);
        // The shell's opener runs detached: wait for its line.
        std::string opened;
        if (!c.opened) usleep(200000);
        for (int i = 0; i < 200 && c.opened && opened.empty(); ++i) {
            opened = file_bytes(log);
            if (opened.empty()) usleep(10000);
        }
        EXPECT_EQ(c.opened ? "https://maker.example/download.html\n" : "", opened);
    }
}

TEST_F(kamWindowGlassCloseTest, TutorialOffer) {
    struct Case {
        const char* name;
        bool suppressed;
        long button;
        bool checked;
        bool offered, closed, suppressed_after;
    };
    const Case cases[] = {{"suppressed: no offer", true, 0, false, false, false, true},
                          {"not now", false, 2, false, true, false, false},
                          {"not now, never again", false, 2, true, true, false, true},
                          {"run it: no tutorial document ships, the window stays", false, 1, false, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RemoveResource("startup_media");   // none ships (a stale one from an older build is not used)
        uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
            kaPrefsRecord(&r).SetDialogCheckbox("dont_offer_tutorial", c.suppressed);
        });
        bool offered = false, closed = false;
        size_t documents = 0;
        WithMain([&](Main& m) {
            const long id = m.controller.MainWindowID();
            // The program offers it when a new document's window opens on a window system with
            // someone at it; asked here as it does.
            Command(m, "cmd_ask_user_to_open_tutorial");
            offered = PumpUntil(m.app, [&] { return AlertsOf(m, 'tuto') >= 1; }, c.offered ? 3000 : 300);
            if (!offered) return;
            ASSERT_TRUE(AnswerAlertWindow(m, c.button, c.checked));
            closed = PumpUntil(m.app, [&] { return !WindowOpen(m, id); }, c.closed ? 3000 : 300);
            documents = m.app.Documents().size();
        });
        EXPECT_EQ(c.offered, offered);
        EXPECT_EQ(c.closed, closed);
        if (c.offered) {
            EXPECT_EQ(1u, documents) << "no empty document poses as the tutorial";
        }
        bool suppressed = false;
        uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& r) {
            suppressed = kaPrefsRecord(&r).GetDialogCheckbox("dont_offer_tutorial");
        });
        EXPECT_EQ(c.suppressed_after, suppressed);
    }
}

}  // namespace

// Closing while a real recording and an RTSP broadcast to an ffmpeg listener run: the window asks
// to stop the broadcast, stops both outputs, then asks about the unsaved changes; the listener
// sees the stream end, the recording is a whole movie, the window goes.
TEST_F(kamWindowGlassCloseTest, ClosingWhileBroadcastingStopsTheOutputsThenAsksToSave) {
    TestFolder out;
    const std::string movie = out.File("close.mov");
    const int port = FreeTcpPort();
    NetPeer listener({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i",
                      "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp", "-c", "copy", "-f", "framecrc", "-"},
                     out.File("rx.txt"), out.File("rx.err"));
    ASSERT_TRUE(WaitForListener(port));
    HarnessAnswers answers;
    answers.Button(1);  // stop the broadcast
    answers.Button(4);  // don't save
    bool closed = false, stopped = false;
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        // The program's preset table, with a small movie.
        AddSmallQuickTimePreset("Close QT");
        auto* list = new yRecord("outputs");
        list->AddChild(NewOutput(fo_output_archive, movie, "Close QT"));
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(port), "Close QT", 5000));
        m.doc().SetAdvancedOutput(*list);
        delete list;
        kaActions& actions = *m.controller.Actions();
        m.glass.ToggleRecording();
        m.glass.ToggleBroadcast();
        const auto asked = [&] { return answers.Asked().empty() ? std::string() : answers.Asked().back(); };
        ASSERT_TRUE(actions.IsOutputKindRunning(0)) << asked();
        ASSERT_TRUE(actions.IsOutputKindRunning(1)) << asked();
        kaTickerWatcher* live = m.glass.LiveGlass()->RenderTickers()->video_ticker;
        ASSERT_NE(nullptr, live);
        for (int i = 0; i < 45; ++i) {
            const int64_t before = live->Counters().ticks;
            const int64_t reached = Step(display);
            ASSERT_GE(reached, 0);
            master.AdvanceTo(reached);
            ASSERT_TRUE(PumpUntil(m.app, [&] { return live->Counters().ticks > before; }, 2000));
        }
        m.doc().SetModified(true);
        const long id = m.controller.MainWindowID();
        m.app.WindowManager()->WinClose_StartSession(id, false);
        closed = PumpUntil(m.app, [&] { return !WindowOpen(m, id); }, 10000);
        stopped = closed || !actions.HasRunningSession();
        nws::SetAnswerSource(nullptr);
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(stopped);
    EXPECT_EQ((std::vector<std::string>{"alert:app_ask_close_broadcast", "alert:app_ask_close_dirty"}), answers.Asked());
    // The listener saw the teardown and ended by itself, with the stream it was sent.
    EXPECT_EQ(0, listener.Wait(10));
    EXPECT_NE(std::string::npos, file_bytes(out.File("rx.txt")).find("#codec_id 0: h264"));
    // The recording is whole: every packet decodes, the trailer is there.
    std::string errors;
    EXPECT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-f", "null", "-"}, &errors)) << errors;
    EXPECT_GT(std::atoi(Probe(movie, "v:0", "stream=nb_read_frames", true).c_str()), 0);
}

// A quit while a broadcast's start waits on its server (a toggle under way, as a stop is until its
// outcome reaches the window) gives that wait up and asks about what runs then: nothing runs and
// nothing failed, so nothing is told, the unchanged document closes and the run ends, with nobody
// answering anything. Before, the quit waited for the output's time-out and its alert.
TEST_F(kamWindowGlassCloseTest, AQuitWhileABroadcastStartWaitsOnItsServerGivesItUp) {
    QTRTSPServer server(QTRTSPSilentAnswer);
    ASSERT_NE(0, server.Port());
    HarnessAnswers answers;   // answers nothing: what is asked stays open
    bool closed = false, ended = false;
    WithMain([&](Main& m) {
        nws::SetAnswerSource(&answers);
        AddSmallQuickTimePreset("Silent QT");
        auto* list = new yRecord("outputs");
        // Far above the quit's steps on a loaded machine, below the scripted server's 30 s.
        list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(server.Port()), "Silent QT", 20000));
        m.doc().SetAdvancedOutput(*list);
        delete list;
        m.doc().SetModified(false);
        const long id = m.controller.MainWindowID();
        Command(m, "cmd_broadcast_toggle");
        ASSERT_TRUE(PumpUntil(m.app, [&] { return !server.Requests().empty(); }, 30000)) << "the server was reached";
        ASSERT_NE(0u, m.glass.OutputsUnderWay());
        m.app.Cmd_Execute("cmd_quit");
        closed = PumpUntil(m.app, [&] { return !WindowOpen(m, id); }, 60000);
        ended = PumpUntil(m.app, [&] { return !m.app.IsRunning(); }, 10000);
        nws::SetAnswerSource(nullptr);
    });
    EXPECT_TRUE(closed) << "asked: " << (answers.Asked().empty() ? std::string() : answers.Asked().back());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked()[0];
}

// The question before closing a document whose outputs run names the document and what it does
// (recording, or broadcasting and recording); Cancel keeps both running.
TEST_F(kamWindowGlassCloseTest, TheStopQuestionNamesItsDocumentAndItsOutputs) {
    const struct Case {
        const char* name;
        bool broadcast;
        const char* told;
    } cases[] = {
        {"recording", false, "“Morning Show” is recording."},
        {"broadcasting and recording", true, "“Morning Show” is broadcasting and recording."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        TestFolder out;
        const std::string path = WriteNewDocumentFile(Home().folder.File("Morning Show.crvd"));
        const int port = FreeTcpPort();
        std::unique_ptr<NetPeer> listener;
        if (c.broadcast) {
            listener = std::make_unique<NetPeer>(
                std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_flags", "listen", "-i",
                                         "rtsp://127.0.0.1:" + std::to_string(port) + "/live.sdp", "-c", "copy",
                                         "-f", "null", "-"},
                out.File("rx.txt"), out.File("rx.err"));
            ASSERT_TRUE(WaitForListener(port));
        }
        HarnessAnswers answers;
        answers.Button(2);  // cancel: the document stays
        std::vector<std::string> asked;
        bool running_after = false;
        WithMain(
            [&](Main& m) {
                nws::SetAnswerSource(&answers);
                AddSmallQuickTimePreset("Close QT");
                auto* list = new yRecord("outputs");
                list->AddChild(NewOutput(fo_output_archive, out.File("close.mov"), "Close QT"));
                if (c.broadcast)
                    list->AddChild(NewAnnouncedOutput("127.0.0.1:" + std::to_string(port), "Close QT", 5000));
                m.doc().SetAdvancedOutput(*list);
                delete list;
                kaActions& actions = *m.controller.Actions();
                m.glass.ToggleRecording();
                if (c.broadcast) m.glass.ToggleBroadcast();
                ASSERT_TRUE(actions.IsOutputKindRunning(0));
                ASSERT_EQ(c.broadcast, actions.IsOutputKindRunning(1));
                const long id = m.controller.MainWindowID();
                m.app.WindowManager()->WinClose_StartSession(id, false);
                EXPECT_TRUE(PumpUntil(m.app, [&] { return answers.AskedCount() > 0 && !m.glass.AnyWindowDialogsActive(); }));
                for (const auto& a : m.glass.AlertsShown())
                    if (a.what == 'clsB') asked.push_back(a.message + " | " + a.message2);
                running_after = WindowOpen(m, id) && actions.IsOutputKindRunning(0);
                nws::SetAnswerSource(nullptr);
                m.glass.StopAllOutputs(nullptr);
            },
            {path.c_str()});
        EXPECT_TRUE(running_after);
        EXPECT_EQ((std::vector<std::string>{std::string("app_ask_close_broadcast | ") + c.told}), asked);
        if (listener) listener->Wait(10);
    }
}
