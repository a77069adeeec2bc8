/*
 * Tests uFilePanel_nws, which shows a file panel in a window and posts the outcome as a yRecord to
 * an observer. Two plain tests cover filter texts and folder listing; the rest use a fixture that
 * drives real panels over a temporary folder with known contents. Their usual course is to open a
 * panel, Pump until its window is there, set or press named views or click list rows, and then
 * take the posted record with Answer. One panel object serves one request at a time, so each has
 * to be finished before the next.
 */
#include "uFilePanel_nws.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "DialogTestSupport.h"
#include "TestFolder.h"
#include "UrvoTestEnv.h"
#include "uFilePanelRecord.h"
#include "uGridList_pi.h"
#include "WidgetPluginGrids.h"
#include "uHWND.h"
#include "uResources.h"

namespace {
using Names = std::vector<std::string>;

// A trailing slash marks folders, so one list of strings checks names, kinds and order together.
Names NamesOf(const std::vector<uFilePanel_nws::Entry>& entries) {
    Names out;
    for (const auto& e : entries) out.push_back(e.name + (e.folder ? "/" : ""));
    return out;
}

Names FilesOf(const yRecord& answer) {
    Names out;
    for (long i = 0; i < uFilePanelRecord::GetFileCount(answer); ++i) out.push_back(uFilePanelRecord::GetFile(answer, i, ""));
    return out;
}

// alpha/, Zeta/, .git/, a.mov, b.MOV, c.png, .hidden.mov, notes
void MakeFolder(TestFolder& f) {
    ::mkdir(f.File("alpha").c_str(), 0700);
    ::mkdir(f.File("Zeta").c_str(), 0700);
    ::mkdir(f.File(".git").c_str(), 0700);
    // b.MOV is written before a.mov, so the expected order doesn't follow creation order.
    // alpha/inner.mov needs the alpha folder made above.
    for (const char* name : {"b.MOV", "a.mov", "c.png", ".hidden.mov", "notes", "alpha/inner.mov"}) f.WriteFile(name, "x");
}

yRecord Request(uint32_t what, uint32_t options = 0) {
    yRecord r;
    uFilePanelRecord::SetWhat(r, what);
    uFilePanelRecord::SetOptions(r, options);
    return r;
}
}  // namespace

TEST(uFilePanelTest, FilterTextsNameEachExtension) {
    uFilePanel_nws panel(TestPurse(), 0, nullptr);
    panel.AddFilter("Movies", "mov");
    panel.AddFilter("Pictures", "png");
    panel.AddFilter("Broken", nullptr);   // no extension: skipped
    // Each filter gives two strings in turn, the label with its pattern and the bare pattern, so
    // two usable filters make four entries.
    EXPECT_EQ(uFilePanel_nws::FilterTexts(panel.Filters()),
              (Names{"Movies (*.mov)", "*.mov", "Pictures (*.png)", "*.png"}));
    panel.EmptyFilters();
    EXPECT_TRUE(uFilePanel_nws::FilterTexts(panel.Filters()).empty());
}

TEST(uFilePanelTest, FolderListsFoldersFirstFilteredAndWithoutHiddenNames) {
    TestFolder f;
    MakeFolder(f);
    // Folders come first and pass whatever the filter. Extensions match without regard to case in
    // both directions: "mov" finds b.MOV and "PNG" finds c.png. Names are ordered the same way,
    // since by character code Zeta would come before alpha.
    EXPECT_EQ(NamesOf(uFilePanel_nws::ListFolder(f.Path(), {"mov"})), (Names{"alpha/", "Zeta/", "a.mov", "b.MOV"}));
    EXPECT_EQ(NamesOf(uFilePanel_nws::ListFolder(f.Path(), {"PNG"})), (Names{"alpha/", "Zeta/", "c.png"}));
    // An empty filter list lets in files of all kinds, even notes without an extension, but names
    // with a leading dot stay out.
    EXPECT_EQ(NamesOf(uFilePanel_nws::ListFolder(f.Path(), {})),
              (Names{"alpha/", "Zeta/", "a.mov", "b.MOV", "c.png", "notes"}));
    EXPECT_TRUE(uFilePanel_nws::ListFolder(f.File("missing"), {}).empty());
}

class uFilePanelWindowTest : public DialogFixture {
protected:
    WidgetPluginGrids grids;
    void SetUp() override {
        // Registered before the base SetUp and unloaded after the base TearDown, so the grid class
        // is there for as long as the fixture can have windows.
        ASSERT_EQ(grids.Register(phoenix), 0);   // the real list grid
        DialogFixture::SetUp();
        MakeFolder(folder);
        panel = std::make_unique<uFilePanel_nws>(TestPurse(), observer.ObserverID(), nullptr);
        panel->AddFilter("Movies", "mov");
        panel->AddFilter("Pictures", "png");
    }
    void TearDown() override {
        // The panel goes first, while the base fixture is still up, and Pump lets the closing of
        // its window run before the base is torn down.
        panel.reset();
        Pump();
        DialogFixture::TearDown();
        grids.Unload(phoenix);
    }
    // Gives null when no panel window is open or fp_list is not a uGridList_pi; Rows then returns
    // an empty list and Select fails the test. The source comes from the grid, so fetch it anew
    // after a step that may close the window.
    uGridDataSource* Source() {
        uWindow* w = panel->Window();
        return w ? WithView(w, "fp_list", [](uView* v) {
            auto* g = dynamic_cast<uGridList_pi*>(v);
            return g ? g->DataSource() : nullptr;
        }) : nullptr;
    }
    // Reads the rows by moving the source's cursor, which is left on the last one. Folder names
    // carry no slash here, unlike in NamesOf.
    Names Rows() {
        Names out;
        uGridDataSource* s = Source();
        for (long r = 0; s && r < s->RowCount(); ++r) {
            s->Cursor_Set(r, 0);
            out.push_back(s->Cursor_GetString('name', ""));
        }
        return out;
    }
    // A name that isn't in the list selects nothing and reports nothing, so a misspelt one shows
    // up only in a later check. The ASSERT ends this method, not the test that called it.
    void Select(const char* name) {
        uGridDataSource* s = Source();
        ASSERT_NE(s, nullptr);
        for (long r = 0; r < s->RowCount(); ++r) {
            s->Cursor_Set(r, 0);
            if (std::string(s->Cursor_GetString('name', "")) == name) s->Select_Row(r, true);
        }
    }
    // Expects exactly one posted record. Tests that open several panels call this after each one,
    // relying on Received to hand over only what came since the last call. That is why some call
    // it just to drop a record they don't need. On failure an empty record comes back, so the
    // checks that follow can still run.
    yRecord Answer() {
        auto got = Received();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? yRecord() : got[0];
    }

    TestFolder folder;
    std::unique_ptr<uFilePanel_nws> panel;
};

TEST_F(uFilePanelWindowTest, OpenListsTheFolderAndAnswersTheChosenFile) {
    ASSERT_EQ(panel->OpenFile(Request('clip'), nullptr, folder.Path().c_str(), nullptr), 0);
    Pump();
    EXPECT_TRUE(panel->IsPanelOpen());
    uWindow* w = panel->Window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Rows(), (Names{"alpha", "Zeta", "a.mov", "b.MOV"}));
    // The name field's row is hidden for opening; the save test expects it to be visible.
    EXPECT_FALSE(WithView(w, "fp_name_flow", [](uView* v) { return v->IsVisible(false); }));
    // The second filter, then back.
    WithView(w, "fp_filter", [](uView* v) { return v->SetInt32('sele', 1); });
    // Setting 'sele' picks the filter, here index 1 for Pictures, and the press delivers the
    // command on which the panel lists the folder again.
    Press(w, "fp_filter");
    EXPECT_EQ(Rows(), (Names{"alpha", "Zeta", "c.png"}));
    WithView(w, "fp_filter", [](uView* v) { return v->SetInt32('sele', 0); });
    Press(w, "fp_filter");
    // A folder chosen goes into it; up comes back.
    Select("alpha");
    // OK with a folder selected doesn't answer: the panel stays open and shows the content of
    // alpha.
    Press(w, "btn_ok");
    EXPECT_EQ(Rows(), (Names{"inner.mov"}));
    EXPECT_EQ(WithView(w, "fp_folder", [](uView* v) { return std::string(v->AsCString('text', "")); }),
              folder.File("alpha"));
    Press(w, "fp_up");
    // b.MOV can be found again only because the filter was set back to Movies and fp_up returned
    // to the test folder.
    Select("b.MOV");
    Press(w, "btn_ok");
    EXPECT_FALSE(panel->IsPanelOpen());
    EXPECT_EQ(panel->Window(), nullptr);
    yRecord a = Answer();
    EXPECT_EQ(uFilePanelRecord::GetWhat(a), uint32_t('clip'));
    EXPECT_EQ(uFilePanelRecord::GetType(a), uFilePanelRecord::kOpen);
    EXPECT_EQ(FilesOf(a), (Names{folder.File("b.MOV")}));
}

TEST_F(uFilePanelWindowTest, AFileTypedIntoTheFolderLineIsOpened) {
    ASSERT_EQ(panel->OpenFile(Request('type'), nullptr, folder.Path().c_str(), nullptr), 0);
    Pump();
    uWindow* w = panel->Window();
    ASSERT_NE(w, nullptr);
    // A folder typed goes there; a file typed whole is the answer.
    WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', folder.File("alpha").c_str()); });
    Press(w, "fp_folder");
    EXPECT_EQ(Rows(), (Names{"inner.mov"}));
    // The path is absolute, so it doesn't matter that the panel now shows alpha. The file has no
    // extension either, so a typed file is not held to the Movies filter.
    WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', folder.File("notes").c_str()); });
    Press(w, "fp_folder");
    EXPECT_FALSE(panel->IsPanelOpen());
    yRecord a = Answer();
    EXPECT_EQ(uFilePanelRecord::GetType(a), uFilePanelRecord::kOpen);
    EXPECT_EQ(FilesOf(a), (Names{folder.File("notes")}));
    // The same with OK (Return) and nothing chosen in the list.
    ASSERT_EQ(panel->OpenFile(Request('typ2'), nullptr, folder.Path().c_str(), nullptr), 0);
    Pump();
    w = panel->Window();
    ASSERT_NE(w, nullptr);
    WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', folder.File("a.mov").c_str()); });
    Press(w, "btn_ok");
    EXPECT_FALSE(panel->IsPanelOpen());
    EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("a.mov")}));
}

TEST_F(uFilePanelWindowTest, CancelKeepsWhatAndIsPosted) {
    struct Case { const char* how; };
    for (const char* how : {"button", "close box", "panel deleted"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(panel->OpenFile(Request('keep'), nullptr, folder.Path().c_str(), nullptr), 0);
        Pump();
        uWindow* w = panel->Window();
        ASSERT_NE(w, nullptr);
        // The last way builds a new panel and only then destroys the old one, whose window is
        // still open. The new panel has no filters, which does no harm because this case is the
        // last in the list.
        if (std::string(how) == "button") Press(w, "btn_cancel");
        else if (std::string(how) == "close box") nws::test::InjectClose(static_cast<uWindow_nws*>(w)->Handle());
        else panel = std::make_unique<uFilePanel_nws>(TestPurse(), observer.ObserverID(), nullptr);
        Pump();
        EXPECT_EQ(wm->WindowCount(), 0);
        // Answer can't be used in this case, since it expects exactly one record and deleting the
        // panel posts none.
        if (std::string(how) == "panel deleted") {
            EXPECT_TRUE(Received().empty());   // its owner is gone: nobody to tell
            continue;
        }
        yRecord a = Answer();
        EXPECT_EQ(uFilePanelRecord::GetWhat(a), uint32_t('keep'));
        EXPECT_EQ(uFilePanelRecord::GetType(a), uFilePanelRecord::kCancel);
        EXPECT_EQ(uFilePanelRecord::GetFileCount(a), 0);
        EXPECT_FALSE(panel->IsPanelOpen());
    }
}

TEST_F(uFilePanelWindowTest, SaveAnswersTheNameInTheFolder) {
    ASSERT_EQ(panel->SaveFile(Request('save'), "Show.crvd", folder.Path().c_str(), nullptr), 0);
    Pump();
    uWindow* w = panel->Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(WithView(w, "fp_name_flow", [](uView* v) { return v->IsVisible(false); }));
    // The name may hold a path, taken from the folder shown. Its folder part has to exist before
    // the panel accepts it.
    WithView(w, "fp_name", [](uView* v) { return v->SetCString('text', "missing/Show.crvd"); });
    Press(w, "btn_ok");
    EXPECT_TRUE(panel->IsPanelOpen());   // no such folder: not taken
    WithView(w, "fp_name", [](uView* v) { return v->SetCString('text', "Show.crvd"); });
    Press(w, "btn_ok");
    // Exactly one record is expected, which also shows that the refused name posted nothing.
    yRecord a = Answer();
    EXPECT_EQ(uFilePanelRecord::GetType(a), uFilePanelRecord::kSave);
    EXPECT_EQ(FilesOf(a), (Names{folder.File("Show.crvd")}));
}

// Return (the window's default command) after a folder is typed into the folder line goes to that
// folder in every panel; saving keeps the name, which a second Return saves there.
TEST_F(uFilePanelWindowTest, ReturnAfterAFolderTypedIntoTheFolderLineGoesThere) {
    struct Case {
        const char* what;
        bool save;
        uint32_t options;
        std::string line;   // '@': below the test folder
    } cases[] = {
        {"save, absolute folder", true, 0, "@alpha"},
        {"save, relative folder", true, 0, "alpha"},
        {"open", false, 0, "@alpha"},
        {"open several (import)", false, uFilePanelRecord::kMultipleSelection, "alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long r = c.save ? panel->SaveFile(Request('rtrn'), "Show.crvd", folder.Path().c_str(), nullptr)
                              : panel->OpenFile(Request('rtrn', c.options), nullptr, folder.Path().c_str(), nullptr);
        ASSERT_EQ(r, 0);
        Pump();
        uWindow* w = panel->Window();
        ASSERT_NE(w, nullptr);
        // "@alpha" becomes the absolute path of alpha in the test folder, while a plain "alpha" is
        // typed as it stands and left to the panel to resolve against the folder shown.
        const std::string line = c.line[0] == '@' ? folder.File(c.line.substr(1)) : c.line;
        WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', line.c_str()); });
        Press(w, "btn_ok", "cmd_dialog_default");
        ASSERT_TRUE(panel->IsPanelOpen()) << "answered instead of going to the folder";
        EXPECT_EQ(Rows(), (Names{"inner.mov"}));
        // Typed absolute or relative, the line then shows the full path.
        EXPECT_EQ(WithView(w, "fp_folder", [](uView* v) { return std::string(v->AsCString('text', "")); }),
                  folder.File("alpha"));
        // The first Return only changed the folder. Now the line names the folder shown, so the
        // second Return no longer counts it as typed and saves the kept name there.
        if (c.save) {
            EXPECT_EQ(WithView(w, "fp_name", [](uView* v) { return std::string(v->AsCString('text', "")); }), "Show.crvd");
            Press(w, "btn_ok", "cmd_dialog_default");
            EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("alpha/Show.crvd")}));
        } else {
            Press(w, "btn_cancel");
            // Takes the cancel's record away; otherwise the next case would find two records where
            // Answer expects one.
            Answer();
        }
        EXPECT_FALSE(panel->IsPanelOpen());
    }
    // Saving, a folder line naming no folder saves nothing (not under the folder shown either).
    ASSERT_EQ(panel->SaveFile(Request('rtrn'), "Show.crvd", (folder.Path() + "/").c_str(), nullptr), 0);
    Pump();
    uWindow* w = panel->Window();
    ASSERT_NE(w, nullptr);
    WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', folder.File("missing").c_str()); });
    Press(w, "btn_ok", "cmd_dialog_default");
    EXPECT_TRUE(panel->IsPanelOpen());
    // The panel is still open, so not even a cancel has been posted.
    EXPECT_TRUE(Received().empty());
    // The folder shown, given with a trailing slash, is no folder typed: Return saves the name there.
    WithView(w, "fp_folder", [&](uView* v) { return v->SetCString('text', (folder.Path() + "/").c_str()); });
    Press(w, "btn_ok", "cmd_dialog_default");
    EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("Show.crvd")}));
}

// What is typed into the name field (saving) or the folder line (both), absolute or relative to the
// folder shown: a folder is gone to, a file is the answer.
TEST_F(uFilePanelWindowTest, TypedPathsOpenFoldersAndChooseFiles) {
    struct Case {
        const char* what;
        bool save;
        const char* field;
        std::vector<std::string> typed;   // in turn; all but the last go to a folder
        std::string rows;                 // the first row shown after the folders typed
        std::string answer;               // below the test folder
    } cases[] = {
        {"save, relative folder then name", true, "fp_name", {"alpha", "Show.crvd"}, "inner.mov", "alpha/Show.crvd"},
        {"save, relative path up and into", true, "fp_name", {"alpha", "../Zeta/Show.crvd"}, "inner.mov", "Zeta/Show.crvd"},
        {"save, absolute path", true, "fp_name", {"@Zeta", "@alpha/New.crvd"}, "", "alpha/New.crvd"},
        {"open, relative folder then file", false, "fp_folder", {"alpha", "inner.mov"}, "inner.mov", "alpha/inner.mov"},
        {"open, relative path to a file", false, "fp_folder", {"alpha/inner.mov"}, "", "alpha/inner.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long r = c.save ? panel->SaveFile(Request('typd'), "", folder.Path().c_str(), nullptr)
                              : panel->OpenFile(Request('typd'), nullptr, folder.Path().c_str(), nullptr);
        ASSERT_EQ(r, 0);
        Pump();
        uWindow* w = panel->Window();
        ASSERT_NE(w, nullptr);
        // Each text is resolved against the folder reached so far. In the second case "alpha"
        // moves into alpha, and "../Zeta/Show.crvd" is then taken from there, which gives
        // Zeta/Show.crvd below the test folder.
        for (size_t i = 0; i < c.typed.size(); ++i) {
            std::string text = c.typed[i];
            if (text[0] == '@') text = folder.File(text.substr(1));
            WithView(w, c.field, [&](uView* v) { return v->SetCString('text', text.c_str()); });
            // Saving confirms the name field with OK; opening presses the folder line itself, with
            // no OK.
            Press(w, c.save ? "btn_ok" : "fp_folder");
            if (i + 1 < c.typed.size()) {
                EXPECT_TRUE(panel->IsPanelOpen()) << text;
                // The absolute path case leaves rows empty because its folder step leads to Zeta,
                // which has no files and so no first row to compare.
                if (!c.rows.empty()) {
                    EXPECT_EQ(Rows(), (Names{c.rows})) << text;
                }
            }
        }
        EXPECT_FALSE(panel->IsPanelOpen());
        EXPECT_EQ(FilesOf(Answer()), (Names{folder.File(c.answer)}));
    }
}

namespace {
// Clicks the list's row (by its place, below the header) with the mouse.
void ClickRow(uWindow* w, long row, uint32_t mods, int count) {
    uSash* sash = w->Sash();
    // The view tree is read under the sash's read lock, and only the window handle is kept. The
    // click comes after the unlock, because handling it may change what the panel shows.
    sash->LockRead();
    auto* list = dynamic_cast<uHWND*>(sash->RootView()->ChildByName("fp_list", true));
    const nws::Hwnd hwnd = list ? list->GetHWND() : nws::Hwnd{};
    sash->UnlockRead();
    // Checked only after UnlockRead: a failed ASSERT returns at once and would leave the lock
    // held.
    ASSERT_NE(list, nullptr);
    // The header and each row are taken as 20 high, and the click lands in the middle of the row:
    // row 2 is hit at y = 20 + 40 + 10 = 70.
    nws::test::Click(hwnd, {40, int32_t(20 + 20 * row + 10)}, 1, mods, count);
}
}  // namespace

TEST_F(uFilePanelWindowTest, ADoubleClickOpensAFolderOrChoosesAFile) {
    ASSERT_EQ(panel->OpenFile(Request('dclk'), nullptr, folder.Path().c_str(), nullptr), 0);
    Pump();
    uWindow* w = panel->Window();
    ASSERT_NE(w, nullptr);
    ClickRow(w, 0, 0, 2);   // alpha/
    Pump();
    EXPECT_EQ(Rows(), (Names{"inner.mov"}));
    // The list now shows alpha, so the same place holds inner.mov, and this double click answers
    // instead of moving on.
    ClickRow(w, 0, 0, 2);
    Pump();
    EXPECT_FALSE(panel->IsPanelOpen());
    EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("alpha/inner.mov")}));
}

TEST_F(uFilePanelWindowTest, ControlAndShiftSelectSeveralWhereSeveralAreTaken) {
    struct Case {
        uint32_t options;
        uint32_t mods;
        Names answer;
    } cases[] = {
        {uFilePanelRecord::kMultipleSelection, nws::kMkControl, {"a.mov", "b.MOV"}},
        {uFilePanelRecord::kMultipleSelection, nws::kMkShift, {"a.mov", "b.MOV"}},
        {0, nws::kMkControl, {"b.MOV"}},   // one file asked for: the click chooses anew
    };
    for (const Case& c : cases) {
        ASSERT_EQ(panel->OpenFile(Request('many', c.options), nullptr, folder.Path().c_str(), nullptr), 0);
        Pump();
        uWindow* w = panel->Window();
        ASSERT_NE(w, nullptr);
        // Rows 0 and 1 are the folders alpha and Zeta, so the files start at row 2. The plain
        // click selects a.mov alone; the second click then adds b.MOV with Control or extends the
        // selection to it with Shift. As the rows are neighbours, both give the same two files.
        ClickRow(w, 2, 0, 1);        // a.mov
        ClickRow(w, 3, c.mods, 1);   // b.MOV
        Pump();
        Press(w, "btn_ok");
        Names expected;
        for (const std::string& n : c.answer) expected.push_back(folder.File(n));
        EXPECT_EQ(FilesOf(Answer()), expected) << c.options << " " << c.mods;
    }
}

TEST_F(uFilePanelWindowTest, EachPurposeStartsWhereItLastAnswered) {
    TestFolder data;
    ScopedEnv env;
    // Points the user data folder at a second temporary folder before the folders file is named,
    // so that the remembered folders don't mix with the user's own.
    env.Set("XDG_DATA_HOME", data.Path());
    uFilePanel_nws::SetFoldersFile("Test File Panel");
    ASSERT_EQ(panel->OpenFile(Request('impt'), nullptr, folder.File("alpha").c_str(), nullptr), 0);
    Pump();
    Select("inner.mov");
    Press(panel->Window(), "btn_ok");
    EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("alpha/inner.mov")}));
    // The folder is remembered under the request's purpose code: 'impt' gives the folder of the
    // file just answered, and 'othr', which has not been used, gives an empty string.
    EXPECT_EQ(uFilePanel_nws::LastFolder('impt'), folder.File("alpha"));
    EXPECT_EQ(uFilePanel_nws::LastFolder('othr'), "");
    // Opened again for the same purpose without a folder: it starts there.
    ASSERT_EQ(panel->OpenFile(Request('impt'), nullptr, nullptr, nullptr), 0);
    Pump();
    EXPECT_EQ(WithView(panel->Window(), "fp_folder", [](uView* v) { return std::string(v->AsCString('text', "")); }),
              folder.File("alpha"));
    Press(panel->Window(), "btn_cancel");
    Answer();
    // The setting is static and would otherwise carry over into later tests.
    uFilePanel_nws::SetFoldersFile(nullptr);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(uFilePanelWindowTest, AnswerSourceGivesOneOrSeveralFiles) {
    QueuedAnswers answers;
    nws::SetAnswerSource(&answers);
    nws::Answer three;
    three.button = 1;
    three.files = {"/data/a.mov", "/data/b.mov", "/data/c.mov"};
    // The same three files are queued twice. The first request allows several and gets them all;
    // the second doesn't, and gets only the first of them. A default-made Answer, queued last,
    // counts as a cancel.
    answers.answers = {three, three};
    nws::Answer cancel;
    answers.answers.push_back(cancel);
    EXPECT_EQ(panel->OpenFile(Request('many', uFilePanelRecord::kMultipleSelection), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(FilesOf(Answer()), (Names{"/data/a.mov", "/data/b.mov", "/data/c.mov"}));
    EXPECT_EQ(panel->OpenFile(Request('one.'), nullptr, nullptr, nullptr), 0);   // one file asked for
    EXPECT_EQ(FilesOf(Answer()), (Names{"/data/a.mov"}));
    // The call returns -1, yet a cancel record with the request's code is still posted, so an
    // observer hears of it as it would with a real window.
    EXPECT_EQ(panel->OpenFile(Request('none'), nullptr, nullptr, nullptr), -1);
    yRecord a = Answer();
    EXPECT_EQ(uFilePanelRecord::GetType(a), uFilePanelRecord::kCancel);
    EXPECT_EQ(uFilePanelRecord::GetWhat(a), uint32_t('none'));
    // With an answer source set, the requests are settled without leaving a panel window behind.
    EXPECT_EQ(wm->WindowCount(), 0);
}

TEST_F(uFilePanelWindowTest, WindowThreadAsksAndTheMainThreadRunsThePanel) {
    // Atomic because the other thread writes it while this one reads it in the loop.
    std::atomic<bool> returned{false};
    std::thread t([&] {
        EXPECT_EQ(panel->OpenFile(Request('thrd'), nullptr, folder.Path().c_str(), nullptr), 0);
        returned = true;
    });
    // The thread's call is carried out by this thread's Pump, so the loop keeps pumping until
    // OpenFile has returned. Joining straight away could leave both threads waiting for each
    // other.
    while (!returned) {
        Pump();
        std::this_thread::yield();
    }
    t.join();
    EXPECT_TRUE(panel->IsPanelOpen());
    // This refusal posts no record, unlike the -1 for a cancel from an answer source: the Answer
    // below still expects exactly one, that of the first request.
    EXPECT_EQ(panel->OpenFile(Request('twic'), nullptr, nullptr, nullptr), -1);   // one at a time
    Select("a.mov");
    Press(panel->Window(), "btn_ok");
    EXPECT_EQ(FilesOf(Answer()), (Names{folder.File("a.mov")}));
}
