// The output settings dialog in the running application (headless, real widgets): what it opens
// with for each kind, the saved row, the preset-not-found alert once, cancel and OK, the
// uniqueness check, action menus and save requests, the reference list and the SDP writer's
// failure alert.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WindowHarness.h"
#include "foOutputAccessor.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaExportPresetTable.h"
#include "kaOutputsGlass.h"
#include "uGridList_pi.h"
#include "uMenuRecord.h"
#include "uView.h"
#include "yRecord.h"

namespace {

// The default preset is a QuickTime one, so tests that care only about transport or address can
// leave it out; others pass a name that is missing or of another format.
yRecord* DialogOutput(int32_t type, int32_t transport, const char* url, const char* location, bool enabled,
                      const char* preset = "QuickTime Broadcast 640x360") {
    auto* r = new yRecord("output");
    foOutputAccessor a(r);
    a.SetOutputType(type);
    a.SetStreamingTransport(transport);
    a.SetURL(url);
    a.SetLocationOnServer(location);
    a.SetOutputEnabled(enabled);
    a.SetPresetName(preset);
    return r;
}

// Flattens a menu into strings that a table can list, "title=command" with " (dimmed)" added when
// the item is disabled. An item without a command has no "=" part, as in "no_actions (dimmed)".
std::vector<std::string> MenuCommands(const yRecord& menu) {
    std::vector<std::string> out;
    for (unsigned long i = 0; i < menu.ChildCount(); ++i) {
        const yRecord* item = menu.Child(i);
        std::string entry = item->AsCString(uMenuRecord::kTitle, "");
        if (item->ExistsID('cmd.')) entry += "=" + std::string(item->AsCString('cmd.', ""));
        if (item->AsBool('dim.', false)) entry += " (dimmed)";
        out.push_back(entry);
    }
    return out;
}

}  // namespace

// Each test starts the whole application through WithDialog and works on the real window, so the
// checks run inside the application's run and end with it.
class kaOutputsGlassTest : public WindowHarness {
protected:
    // The members refer to objects of the running application. They are good only while the body
    // runs, and glass and window only until that dialog closes.
    struct Dialog {
        AppFixtureApp& app;
        kaDocumentController& controller;
        uWindow* window;
        kaOutputsGlass& glass;
    };
    // Opens the dialog of kind over the new document, after prepare(document); body runs on it.
    void WithDialog(long kind, long add_new, const std::function<void(kaDocument&)>& prepare,
                    const std::function<void(Dialog&)>& body, QueuedAnswers* answers = nullptr) {
        NoLastDocument();
        EXPECT_EQ(0, Run({}, [&](AppFixtureApp& a) {
            // Installed before the window opens, because the dialog can raise an alert during
            // opening, as PresetNotFoundAlertsOnce expects.
            if (answers) nws::SetAnswerSource(answers);
            ASSERT_FALSE(a.Documents().empty());
            kaDocumentController& c = *a.Documents()[0];
            // Runs before OpenOutputWindow, since the dialog takes its list from what the document
            // holds when it opens.
            if (prepare) prepare(*c.Document());
            ASSERT_EQ(0, a.OpenOutputWindow(&c, kind, add_new));
            Pump(a);
            uWindow* w = OutputsWindow(a);
            ASSERT_NE(nullptr, w);
            auto* g = dynamic_cast<kaOutputsGlass*>(a.GlassOf(w->WindowID()));
            ASSERT_NE(nullptr, g);
            Dialog d{a, c, w, *g};
            // A fatal assertion inside body returns from body alone, so the lines after this call
            // still run.
            body(d);
            if (answers) nws::SetAnswerSource(nullptr);
        }));
    }
    static void StoreOutputs(kaDocument& d, std::initializer_list<yRecord*> outputs) {
        // The tag matters: KindTable checks that the dialog's own list carries the same
        // "output_list".
        yRecord list("output_list");
        for (yRecord* o : outputs) list.AddChild(o);
        d.SetAdvancedOutput(list);
        // Storing the outputs must not count as an edit, otherwise IsModified could not show
        // whether the dialog changed the document.
        d.SetModified(false);
    }
    // The open output settings window, null when none.
    static uWindow* OutputsWindow(AppFixtureApp& a) {
        // The loop ends at the first null window, and the cast picks out the output settings
        // window among the others.
        for (long i = 0; uWindow* w = a.WindowManager()->WindowByIndex(i); ++i)
            if (dynamic_cast<kaOutputsGlass*>(a.GlassOf(w->WindowID()))) return w;
        return nullptr;
    }
    static bool WindowGone(AppFixtureApp& a) { return OutputsWindow(a) == nullptr; }
};

// A document without outputs opens with one new output of the dialog's kind, selected.
TEST_F(kaOutputsGlassTest, KindTable) {
    struct Case {
        long kind;
        int32_t type;
        int32_t panel_kind;
    } cases[] = {{0, fo_output_streaming, 2}, {1, fo_output_archive, 4}, {7, fo_output_streaming, 0}};
    // Kind 7 stands for any kind the dialog does not know: it falls back to the streaming type
    // with panel kind 0. It is checked through the static functions alone and no dialog is opened
    // for it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.type, kaOutputsGlass::OutputTypeForKind(c.kind));
        EXPECT_EQ(c.panel_kind, kaOutputsGlass::PanelKindForKind(c.kind));
    }
    for (const Case& c : {cases[0], cases[1]}) {
        SCOPED_TRACE(c.kind);
        WithDialog(c.kind, 0, nullptr, [&](Dialog& d) {
            ASSERT_EQ(1u, d.glass.Outputs().ChildCount());
            // The accessor takes a non-const record, hence the cast; the test only reads through
            // it.
            foOutputAccessor a(const_cast<yRecord*>(d.glass.Outputs().Child(0)));
            EXPECT_EQ(c.type, a.OutputType());
            yString first;
            // The new output's preset is compared with what the table offers first, not with a
            // fixed name, so the test holds for any set of shipped presets.
            ASSERT_EQ(0, kaExportPresetTable::Default()->FirstSupportedPreset(first));
            EXPECT_STREQ(first.CString(), a.PresetName());
            EXPECT_EQ(0, d.glass.SelectedRow());
            EXPECT_STREQ("output_list", d.glass.Outputs().XMLTag(""));
            // Nothing reached the document yet.
            yRecord stored;
            d.controller.Document()->GetAdvancedOutput(stored);
            EXPECT_EQ(0u, stored.ChildCount());
        });
        // WithDialog runs the application to its end, so a second round in the same test needs the
        // fixture taken down and set up again.
        TearDown();
        SetUp();
    }
}

// The saved row is restored (clamped to the list) unless the dialog added an output.
TEST_F(kaOutputsGlassTest, SavedRowRestoredOrClamped) {
    // Three outputs give rows 0 to 2. The third is a recording with another preset, so the rows
    // are not all alike.
    auto three = [](kaDocument& doc) {
        StoreOutputs(doc, {DialogOutput(2, 3, "127.0.0.1", "a", true), DialogOutput(2, 3, "127.0.0.1", "b", true),
                           DialogOutput(1, 0, "c.mov", "", false, "QuickTime HD 720 (1280x720)")});
    };
    WithDialog(0, 0, three, [](Dialog& d) {
        ASSERT_EQ(3u, d.glass.Outputs().ChildCount());
        struct Case {
            int32_t saved;
            long row;
        } cases[] = {{1, 1}, {9, 2}, {-4, 0}, {2, 2}};
        // Rows inside the list are taken as they are, 9 is pulled back to the last row, 2, and -4
        // up to row 0. The information written afterwards holds the corrected row, not the one
        // that came in.
        for (const Case& c : cases) {
            yRecord info;
            info.SetInt32("last_selected_row", c.saved);
            d.glass.SetWindowInformation(info);
            EXPECT_EQ(c.row, d.glass.SelectedRow()) << c.saved;
            yRecord out;
            d.glass.GetWindowInformation(out);
            EXPECT_EQ(c.row, out.AsInt32("last_selected_row", -9));
            EXPECT_EQ(uint32_t('kWEO'), out.As4CCCC('winC', 0));
        }
    });
    TearDown();
    SetUp();
    // With add_new set, the new output goes to the end at index 3. The saved row 0 must not pull
    // the selection away from it, although 0 is a valid row.
    WithDialog(0, 1, three, [](Dialog& d) {
        ASSERT_EQ(4u, d.glass.Outputs().ChildCount());
        EXPECT_STREQ("QuickTime HD 720 (1280x720)", foOutputAccessor(const_cast<yRecord*>(d.glass.Outputs().Child(3))).PresetName());
        EXPECT_EQ(3, d.glass.SelectedRow());
        yRecord info;
        info.SetInt32("last_selected_row", 0);
        d.glass.SetWindowInformation(info);
        EXPECT_EQ(3, d.glass.SelectedRow()) << "the added output stays selected";
    });
}

// Reopened over a saved row of another format than the first: the window restores the row as it
// opens, the dialog swaps its destination panel, and the panel taken out is asked nothing more.
TEST_F(kaOutputsGlassTest, ReopenedOnASavedRowOfAnotherFormat) {
    // "Windows Media" beside "QuickTime", with both formats' panels.
    ::symlink(CORVANE_PLUGIN_DIR "/asfout.so", (plugins + "/asfout.so").c_str());
    // The links must exist before WithDialog, because the application is started in there and has
    // to find the plug-in's panel descriptions.
    for (const char* d : {"qtmovie_gui.xml", "qtmovie_gui_dest.xml", "asfout_gui.xml", "asfout_gui_dest.xml"})
        ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + d).c_str(), (plugins + "/" + d).c_str());
    WithDialog(1, 0,
               [](kaDocument& doc) {
                   StoreOutputs(doc, {DialogOutput(1, 0, "a.mov", "", true, "QuickTime HD 720 (1280x720)"),
                                      DialogOutput(1, 0, "b.wmv", "", true, "Windows Media broadcast 320x240 (350 kb/s)")});
               },
               [](Dialog& d) {
                   ASSERT_TRUE(d.glass.HasDestinationPanel());
                   // Selecting the row swaps the panel once in the open dialog and leaves row 1 as
                   // the row to be restored later.
                   d.glass.SelectRow(1);
                   ASSERT_TRUE(d.glass.HasDestinationPanel());
                   // Cancelling drops edits to the outputs but not the selected row, which the
                   // reopened window is expected to restore.
                   ASSERT_TRUE(d.glass.HandleCommand("cmd_cancel"));
                   // The window is not gone as soon as the command returns; the event loop has to
                   // run before a new dialog can be opened in its place.
                   ASSERT_TRUE(PumpUntil(d.app, [&] { return WindowGone(d.app); }));
                   // From here on d.window and d.glass belong to the closed dialog. The new window
                   // and its glass are looked up again and reached through w and g.
                   ASSERT_EQ(0, d.app.OpenOutputWindow(&d.controller, 1, 0));
                   Pump(d.app);
                   uWindow* w = OutputsWindow(d.app);
                   ASSERT_NE(nullptr, w);
                   auto* g = dynamic_cast<kaOutputsGlass*>(d.app.GlassOf(w->WindowID()));
                   ASSERT_NE(nullptr, g);
                   EXPECT_EQ(1, g->SelectedRow());
                   EXPECT_TRUE(g->HasDestinationPanel());
               });
}

// An output whose preset is gone alerts once per text, not on every panel update.
TEST_F(kaOutputsGlassTest, PresetNotFoundAlertsOnce) {
    QueuedAnswers answers;
    // Four answers are queued for two expected alerts, so a surplus alert would be answered and
    // counted instead of running out of answers.
    for (int i = 0; i < 4; ++i) answers.Button(1);
    WithDialog(0, 0,
               [](kaDocument& doc) {
                   StoreOutputs(doc, {DialogOutput(2, 3, "127.0.0.1", "a", true, "Deleted Preset"),
                                      DialogOutput(2, 3, "127.0.0.1", "b", true)});
               },
               [&](Dialog& d) {
                   // Counts just the alerts that name the missing preset, so that any other
                   // question asked meanwhile does not disturb the number.
                   auto shown = [&] {
                       long n = 0;
                       for (const std::string& asked : answers.asked) n += asked.find("Deleted Preset") != std::string::npos;
                       return n;
                   };
                   EXPECT_EQ(1, shown()) << "at opening";
                   // The five calls come without a pump between them, so they leave one pending
                   // alert. The single Pump shows it, and the count goes from 1 to 2, not to 6.
                   for (int i = 0; i < 5; ++i) d.glass.SelectRow(0);
                   Pump(d.app);
                   EXPECT_EQ(2, shown()) << "the text was shown, so choosing the output again shows it again";
                   // Panel updates before the alert is handled give no second alert.
                   d.glass.SelectRow(1);
                   // Row 1 has a preset that exists, so moving there must leave no alert text
                   // waiting from the row before.
                   EXPECT_STREQ("", d.glass.PendingAlertText());
               },
               &answers);
}

// Cancel after edits leaves the document's outputs, annotations and modified flag as they were;
// OK stores them and marks the document modified.
TEST_F(kaOutputsGlassTest, CancelChangesNothingAndOKStores) {
    for (const char* close : {"cmd_cancel", "cmd_okay"}) {
        SCOPED_TRACE(close);
        WithDialog(1, 0,
                   [](kaDocument& doc) { StoreOutputs(doc, {DialogOutput(1, 0, "a.mov", "", true, "QuickTime HD 720 (1280x720)")}); },
                   [&](Dialog& d) {
                       kaDocument& doc = *d.controller.Document();
                       // Copies taken before the first edit. Comparing whole trees catches a
                       // change to any variable or child, which single values would miss.
                       yRecord before, notes_before;
                       doc.GetAdvancedOutput(before);
                       doc.GetOutputAnnotations(notes_before);
                       // Adding copies the selected output, file name included. Both recordings
                       // now name a.mov and are enabled, and OK still goes through: the uniqueness
                       // check concerns announced streams.
                       ASSERT_TRUE(Click(d.app, d.window, "loc_add_button"));
                       EXPECT_EQ(2u, d.glass.Outputs().ChildCount());
                       EXPECT_TRUE(yRecord::SameTree(*d.glass.Outputs().Child(0), *d.glass.Outputs().Child(1)))
                           << "the copy of the selected output";
                       // Edits the annotations as well as the list, because the document stores
                       // the two separately and both must follow the way the dialog was closed.
                       ASSERT_TRUE(Input(d.app, d.window, "output_annote_title", [](uView& v) { v.SetCString('text', "Show", 1); }));
                       ASSERT_TRUE(d.glass.HandleCommand(close));
                       EXPECT_TRUE(PumpUntil(d.app, [&] { return WindowGone(d.app); }));
                       yRecord after, notes_after;
                       doc.GetAdvancedOutput(after);
                       doc.GetOutputAnnotations(notes_after);
                       // The same edits end in opposite results: cancel leaves both trees and the
                       // modified flag alone, OK stores two outputs and the new title.
                       if (std::string(close) == "cmd_cancel") {
                           EXPECT_TRUE(yRecord::SameTree(before, after));
                           EXPECT_TRUE(yRecord::SameTree(notes_before, notes_after));
                           EXPECT_FALSE(doc.IsModified());
                       } else {
                           EXPECT_EQ(2u, after.ChildCount());
                           EXPECT_STREQ("Show", foOutputAnnotations(&notes_after).Title());
                           EXPECT_TRUE(doc.IsModified());
                       }
                   });
        TearDown();
        SetUp();
    }
}

// Two enabled outputs announcing the same stream stop OK with 'kaeO'; cancelling it keeps the
// dialog; disabling one lets OK through.
TEST_F(kaOutputsGlassTest, DuplicateStreamURLsStopOK) {
    yRecord list;
    list.AddChild(DialogOutput(2, 1, "rtsp://host.example:554/", "/live", true));
    list.AddChild(DialogOutput(2, 2, "host.example:554", "live", true));
    yString url;
    ASSERT_TRUE(kaOutputsGlass::FindDuplicateStreamURL(list, url));
    EXPECT_STREQ("rtsp://host.example:554/live", url.CString());
    // A disabled output does not compete for the address, so turning one off removes the
    // duplicate.
    foOutputAccessor(list.Child(1)).SetOutputEnabled(false);
    EXPECT_FALSE(kaOutputsGlass::FindDuplicateStreamURL(list, url));
    // Enabled again before the location is changed, so that the next result comes from the new
    // location and not from the disabled flag.
    foOutputAccessor(list.Child(1)).SetOutputEnabled(true);
    foOutputAccessor(list.Child(1)).SetLocationOnServer("other");
    EXPECT_FALSE(kaOutputsGlass::FindDuplicateStreamURL(list, url));

    QueuedAnswers answers;
    WithDialog(0, 0,
               [](kaDocument& doc) {
                   StoreOutputs(doc, {DialogOutput(2, 1, "host.example", "live", true),
                                      DialogOutput(2, 1, "host.example", "live", true)});
               },
               [&](Dialog& d) {
                   // Queued before the command, since the alert is answered while the loop is
                   // pumped. Button 2 keeps the dialog open and the document unmodified; button 1,
                   // further down, lets the closing go on.
                   answers.Button(2);
                   // HandleCommand returns true even though the alert stops the closing: the
                   // result says that the command was taken, not that the dialog is done.
                   ASSERT_TRUE(d.glass.HandleCommand("cmd_okay"));
                   Pump(d.app);
                   ASSERT_FALSE(answers.asked.empty());
                   EXPECT_NE(std::string::npos, answers.asked.back().find("requires_unique_1"));
                   EXPECT_FALSE(WindowGone(d.app));
                   EXPECT_FALSE(d.controller.Document()->IsModified());
                   answers.Button(1);
                   ASSERT_TRUE(d.glass.HandleCommand("cmd_okay"));
                   EXPECT_TRUE(PumpUntil(d.app, [&] { return WindowGone(d.app); }));
                   EXPECT_TRUE(d.controller.Document()->IsModified());
               },
               &answers);
}

// The action menu by the selected output's transport and the list's announced outputs, and each
// save request's filter and default name.
TEST_F(kaOutputsGlassTest, ActionMenusAndSaveRequests) {
    std::unique_ptr<yRecord> announced(DialogOutput(2, 1, "h", "l", true)), unicast(DialogOutput(2, 3, "h", "l", true)),
        multicast(DialogOutput(2, 4, "h", "l", true)), archive(DialogOutput(1, 0, "a.mov", "", true));
    yRecord with_announced, without, disabled_only;
    // The list receives its own copy, because the original stays owned by the unique_ptr and one
    // record must not have two owners.
    with_announced.AddChild(new yRecord(*announced));
    without.AddChild(new yRecord(*unicast));
    disabled_only.AddChild(DialogOutput(2, 1, "h", "l", false));
    // The first part of a menu depends on the selected output, the reference movie entry on the
    // list. A unicast output alone gets just the SDP entry, while a multicast one beside an
    // announced output gets both with a divider between them. An announced output that is disabled
    // does not bring the reference entry.
    struct Case {
        const char* what;
        const yRecord* selected;
        const yRecord* list;
        std::vector<std::string> menu;
    } cases[] = {
        {"announced", announced.get(), &with_announced,
         {"open_in_quicktime_player=cmd_open_in_qt_player", "enc_save_movie=cmd_save_rtsp_movie", "--- (dimmed)",
          "enc_save_reference_movie=cmd_save_reference_movie"}},
        {"unicast", unicast.get(), &without, {"enc_save_sdp=cmd_save_sdp"}},
        {"multicast beside an announced", multicast.get(), &with_announced,
         {"enc_save_sdp=cmd_save_sdp", "--- (dimmed)", "enc_save_reference_movie=cmd_save_reference_movie"}},
        {"archive", archive.get(), &without, {"no_actions (dimmed)"}},
        {"nothing selected, announced in the list", nullptr, &with_announced,
         {"enc_save_reference_movie=cmd_save_reference_movie"}},
        {"nothing selected, only a disabled announced", nullptr, &disabled_only, {"no_actions (dimmed)"}},
    };
    for (const Case& c : cases) {
        yRecord menu;
        kaOutputsGlass::BuildActionMenu(c.selected, *c.list, menu);
        EXPECT_EQ(c.menu, MenuCommands(menu)) << c.what;
        // The flag is expected on each item, dividers and dimmed ones included.
        for (unsigned long i = 0; i < menu.ChildCount(); ++i) EXPECT_TRUE(menu.Child(i)->AsBool('miCd', false)) << c.what;
    }
    struct Request {
        const char* command;
        const yRecord* selected;
        uint32_t what;
        std::string filter, extension, name;
    } requests[] = {
        {"cmd_save_reference_movie", nullptr, 'kaRF', "QuickTime Movie", "mov", "reference.mov"},
        {"cmd_save_sdp", unicast.get(), 'kaSD', "SDP File", "sdp", "unicast.sdp"},
        {"cmd_save_sdp", multicast.get(), 'kaSD', "SDP File", "sdp", "multicast.sdp"},
        {"cmd_save_sdp", announced.get(), 'kaSD', "SDP File", "sdp", "broadcast.sdp"},
        {"cmd_save_rtsp_movie", announced.get(), 'kaRP', "QuickTime Movie", "mov", "stream.mov"},
    };
    // The default SDP name follows the selected output's transport: unicast.sdp, multicast.sdp or
    // broadcast.sdp for the same command. The reference movie needs no selected output, so null is
    // passed for it.
    for (const Request& r : requests) {
        uint32_t what = 0;
        const char *filter = nullptr, *extension = nullptr, *name = nullptr;
        ASSERT_TRUE(kaOutputsGlass::SaveRequestFor(r.command, r.selected, &what, &filter, &extension, &name)) << r.command;
        EXPECT_EQ(r.what, what);
        EXPECT_EQ(r.filter, filter);
        EXPECT_EQ(r.extension, extension);
        EXPECT_EQ(r.name, name) << r.command;
    }
    uint32_t what = 0;
    const char *filter = nullptr, *extension = nullptr, *name = nullptr;
    // Opening in the player saves nothing, so there is no request to fill in and the result is
    // false.
    EXPECT_FALSE(kaOutputsGlass::SaveRequestFor("cmd_open_in_qt_player", nullptr, &what, &filter, &extension, &name));
}

// The reference list holds every announced broadcast output, enabled or not, in list order; other
// transports, recordings and URLs with blanks are left out.
TEST_F(kaOutputsGlassTest, ReferenceListOfAnnouncedOutputs) {
    // The dialog is not used itself; it keeps the application running while the static
    // ReferenceEntries works on a list made here.
    WithDialog(0, 0, nullptr, [](Dialog&) {
        yRecord list;
        list.AddChild(DialogOutput(2, 1, "h1", "a", true));
        list.AddChild(DialogOutput(2, 2, "h2", "b", false));
        list.AddChild(DialogOutput(2, 3, "h3", "c", true));
        list.AddChild(DialogOutput(1, 1, "h4", "d", true));
        list.AddChild(DialogOutput(2, 1, "h5", "e f", true));
        std::vector<std::pair<std::string, std::string>> entries;
        // The first two entries remain, the second although it is disabled. h3 has another
        // transport, h4 is a recording, and h5 is dropped for the blank in "e f".
        kaOutputsGlass::ReferenceEntries(list, entries);
        const std::vector<std::pair<std::string, std::string>> expected = {{"rtsp://h1/a", "QuickTime"},
                                                                           {"rtsp://h2/b", "QuickTime"}};
        EXPECT_EQ(expected, entries);
    });
}

// A session description that cannot be written is alerted, naming the file; a written one is on
// disk.
TEST_F(kaOutputsGlassTest, SDPWriterFailureIsAlerted) {
    QueuedAnswers answers;
    answers.Button(1);
    WithDialog(0, 0,
               [](kaDocument& doc) { StoreOutputs(doc, {DialogOutput(2, 3, "127.0.0.1", "show", true)}); },
               [&](Dialog& d) {
                   const std::string good = Home().folder.File("unicast.sdp");
                   // The folders in this path do not exist, so the file cannot be created and the
                   // save has to fail.
                   const std::string bad = Home().folder.File("no/such/folder/unicast.sdp");
                   // A copy, so the call works on a record of its own and not on the one in the
                   // dialog's list.
                   yRecord output(*d.glass.Outputs().Child(0));
                   d.glass.SaveSDPFile(output, good.c_str());
                   Pump(d.app);
                   EXPECT_TRUE(std::filesystem::exists(good));
                   // Counted after the good save and just before the bad one, so the difference of
                   // 1 belongs to the failing save.
                   const size_t asked = answers.asked.size();
                   d.glass.SaveSDPFile(output, bad.c_str());
                   Pump(d.app);
                   ASSERT_EQ(asked + 1, answers.asked.size());
                   EXPECT_NE(std::string::npos, answers.asked.back().find("output_save_failed"));
                   EXPECT_FALSE(std::filesystem::exists(bad));
               },
               &answers);
}

// A password typed into an output reaches the document only sealed: the saved file holds no clear
// password, the dialog's window information none either.
TEST_F(kaOutputsGlassTest, PasswordsAreNeverWrittenInClear) {
    const std::string secret = "Zq7-secret-Pw";
    const std::string path = Home().folder.File("show.crvd");
    WithDialog(0, 0,
               [](kaDocument& doc) { StoreOutputs(doc, {DialogOutput(2, 1, "host.example", "live", true)}); },
               [&](Dialog& d) {
                   // Set directly in the dialog's list in place of typing, which puts the clear
                   // password where an edit would leave it.
                   foOutputAccessor(d.glass.MutableOutputs().Child(0)).SetPassword(secret.c_str());
                   yRecord info;
                   d.glass.GetWindowInformation(info);
                   EXPECT_FALSE(info.ExistsID(foOutputAccessor::kPassword));
                   // Goes through the information's own variables, so the password would be
                   // noticed under another ID too. A variable that is not text is searched as an
                   // empty string.
                   for (unsigned long i = 0; i < info.VariableCount(); ++i)
                       EXPECT_EQ(yVarText == info.VariableType(i) ? std::string::npos : std::string::npos,
                                 std::string(info.VariableType(i) == yVarText ? info.AsCString(info.VariableID(i), "") : "")
                                     .find(secret));
                   // The password has to pass through OK into the document and from there into the
                   // file, as both steps come before the bytes are read.
                   ASSERT_TRUE(d.glass.HandleCommand("cmd_okay"));
                   EXPECT_TRUE(PumpUntil(d.app, [&] { return WindowGone(d.app); }));
                   ASSERT_EQ(0, d.app.SaveDocumentAs(&d.controller, path.c_str()));
               });
    const std::string bytes = ReadWholeFile(path);
    ASSERT_FALSE(bytes.empty());
    // Finding the host first gives the next check its meaning: a file without the output would
    // lack the password as well.
    EXPECT_NE(std::string::npos, bytes.find("host.example")) << "the output was saved";
    EXPECT_EQ(std::string::npos, bytes.find(secret));
}

// The destination panel's glass shows the stream fields after the panel was added: they are laid
// out inside the container, not left at an empty frame.
TEST_F(kaOutputsGlassTest, DestinationPanelLaidOutAsItsGlassShowsIt) {
    // Linked before the application starts, since without the panel descriptions there would be no
    // stream fields to measure.
    for (const char* d : {"qtmovie_gui.xml", "qtmovie_gui_dest.xml"})
        ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + d).c_str(), (plugins + "/" + d).c_str());
    WithDialog(0, 1, nullptr, [](Dialog& d) {
        ASSERT_TRUE(d.glass.HasDestinationPanel());
        // A view that is missing gives an empty rectangle, so the size checks fail cleanly and no
        // null view is used.
        const yRect box = WithView(d.window, "destination_container", [](uView* v) { return v ? v->Frame() : yRect(); });
        // A container left without height would make the position checks below meaningless, so the
        // test stops here.
        ASSERT_GT(box.Height(), 1);
        for (const char* name : {"qt_transport", "qt_url"}) {
            const yRect f = WithView(d.window, name, [](uView* v) { return v ? v->Frame() : yRect(); });
            EXPECT_GT(f.Width(), 1) << name;
            EXPECT_GE(f.top, box.top) << name;
            EXPECT_LE(f.bottom, box.bottom) << name;
        }
    });
}

// Switching an output's preset to another format and back keeps its destination where the formats
// can hold it: a recording keeps its file, named with the extension of the format that writes it
// (a name without one is left as it is), a broadcast its server and location, and the grid never
// shows the other format's default destination.
TEST_F(kaOutputsGlassTest, DestinationSurvivesAFormatRoundTrip) {
    const char* quicktime = "QuickTime HD 720 (1280x720)";
    const char* windows_media = "Windows Media broadcast 320x240 (350 kb/s)";
    // One row for each kind of destination, with the URL expected after the change to the other
    // format. Only the last extension is replaced, so show.take.MOV becomes show.take.wmv. The dot
    // in /videos.d/show belongs to the folder, so that name has no extension and stays as it is.
    struct Case {
        long kind;
        int32_t type;
        const char* url;
        const char* location;
        const char* url_as_windows_media;
    } cases[] = {{1, fo_output_archive, "show.mov", "", "show.wmv"},
                 {1, fo_output_archive, "/videos/show.take.MOV", "", "/videos/show.take.wmv"},
                 {1, fo_output_archive, "/videos.d/show", "", "/videos.d/show"},
                 {0, fo_output_streaming, "127.0.0.1", "show", "127.0.0.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ::symlink(CORVANE_PLUGIN_DIR "/asfout.so", (plugins + "/asfout.so").c_str());
        // Linked inside the loop, because TearDown and SetUp at its end set the fixture up anew
        // for the next case.
        for (const char* d : {"qtmovie_gui.xml", "qtmovie_gui_dest.xml", "asfout_gui.xml", "asfout_gui_dest.xml"})
            ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + d).c_str(), (plugins + "/" + d).c_str());
        WithDialog(c.kind, 0,
                   [&](kaDocument& doc) { StoreOutputs(doc, {DialogOutput(c.type, 3, c.url, c.location, true, quicktime)}); },
                   [&](Dialog& d) {
                       // Chooses a preset as the widget would: it finds the menu item whose
                       // command is the preset's name and then sets both the index and the command
                       // on the control. An index still at -1 means the preset is not in the menu.
                       auto pick = [&](const char* preset) {
                           long index = -1;
                           for (unsigned long i = 0; i < d.glass.PresetMenu().ChildCount(); ++i)
                               if (std::string(d.glass.PresetMenu().Child(i)->AsCString('cmd.', "")) == preset) index = long(i);
                           ASSERT_GE(index, 0) << preset;
                           ASSERT_TRUE(Input(d.app, d.window, "encoder_preset", [&](uView& v) {
                               v.SetInt32('sele', int32_t(index), 1);
                               v.SetCString('cmd.', preset, 1);
                           }));
                       };
                       ASSERT_EQ(0, d.glass.SelectedRow());
                       // The second round starts from the result of the first, so it is the way
                       // back: the QuickTime name has to be recovered from what the other format
                       // left.
                       for (const char* preset : {windows_media, quicktime}) {
                           SCOPED_TRACE(preset);
                           pick(preset);
                           foOutputAccessor a(d.glass.MutableOutputs().Child(0));
                           EXPECT_STREQ(preset, a.PresetName());
                           EXPECT_EQ(c.type, a.OutputType());
                           // Compares pointers, not characters. That works because the loop runs
                           // over these same two variables.
                           std::string url = preset == windows_media ? c.url_as_windows_media : c.url;
                           // Back in its own format the file takes the format's own spelling.
                           if (preset == quicktime && url.size() > 4 && url.compare(url.size() - 4, 4, ".MOV") == 0)
                               url.replace(url.size() - 3, 3, "mov");
                           EXPECT_EQ(url, a.URL() ? a.URL() : "");
                           // A recording is described by its URL alone; a broadcast also has to
                           // keep its location through both changes.
                           if (c.type == fo_output_streaming) {
                               EXPECT_STREQ(c.location, a.LocationOnServer() ? a.LocationOnServer() : "");
                           }
                           // Reads the grid's own cell as well, because the grid could show
                           // another destination than the record holds.
                           ASSERT_EQ(0, d.glass.Source().Cursor_Set(0, 3));
                           const std::string shown = d.glass.Source().Cursor_GetString(kaOutputColumnDestination, "");
                           // Searched for and not compared as a whole, since the cell may show
                           // more than the URL.
                           EXPECT_NE(std::string::npos, shown.find(url)) << shown;
                       }
                   });
        TearDown();
        SetUp();
    }
}

// With the destination panel shown, the list is tall enough for every output of the document: the
// window grows for it rather than leaving rows to scroll.
TEST_F(kaOutputsGlassTest, ListShowsTheDocumentsOutputs) {
    for (const char* d : {"qtmovie_gui.xml", "qtmovie_gui_dest.xml"})
        ::symlink((std::string(CORVANE_PLUGIN_DIR) + "/" + d).c_str(), (plugins + "/" + d).c_str());
    // Six outputs, two of them disabled: a disabled output takes up a row like the others and
    // counts towards the height.
    WithDialog(0, 0,
               [](kaDocument& doc) {
                   StoreOutputs(doc, {DialogOutput(2, 3, "127.0.0.1", "a", true), DialogOutput(2, 3, "127.0.0.1", "b", true),
                                      DialogOutput(2, 3, "127.0.0.1", "c", true), DialogOutput(2, 3, "127.0.0.1", "d", true),
                                      DialogOutput(2, 3, "127.0.0.1", "e", false), DialogOutput(2, 3, "127.0.0.1", "f", false)});
               },
               [](Dialog& d) {
                   ASSERT_TRUE(d.glass.HasDestinationPanel());
                   Pump(d.app);
                   // Both numbers are 0 when the grid is missing or of another class, and the
                   // check on the row height then stops the test.
                   const auto [height, row] = WithView(d.window, "output_advanced_grid", [](uView* v) {
                       auto* grid = dynamic_cast<uGridList_pi*>(v);
                       return std::pair<long, long>(grid ? grid->Height() : 0, grid ? grid->RowHeight() : 0);
                   });
                   ASSERT_GT(row, 0);
                   // The height must cover the header and six rows; with rows of 20, for instance,
                   // that is the header plus 120.
                   EXPECT_GE(height, kaOutputsGlass::kGridHeader + 6 * row) << "row height " << row;
                   const yRect panel = WithView(d.window, "destination_container", [](uView* v) { return v ? v->Frame() : yRect(); });
                   // The room for the list must not come from the panel, so the URL field still
                   // has to end inside the container.
                   const yRect field = WithView(d.window, "qt_url", [](uView* v) { return v ? v->Frame() : yRect(); });
                   EXPECT_LE(field.bottom, panel.bottom) << "the panel keeps its room";
               });
}
