// uApp: the run loop, windows from the descriptions and the GUI plug-ins.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grFontManager.h"
#include "jigManager.h"
#include "nws.h"
#include "uAnswerFile.h"
#include "uApp.h"
#include "uChooseColor.h"
#include "uChooseFont.h"
#include "uDialog_nws.h"
#include "uDialogOptions.h"
#include "uFilePanel_nws.h"
#include "uFlow.h"
#include "uGridDrawCell.h"
#include "uOSMenu.h"
#include "uPatois.h"
#include "uPhoenix.h"
#include "uReadFile.h"
#include "uResources.h"
#include "uSash.h"
#include "uView.h"
#include "uWinUtils.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "yCmdLine.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {
// The command line record as an argument vector (the program's name first, as main had it).
std::vector<std::string> args_of(const yRecord* command_line) {
    // The first entry stands in for the program's name, because PathFromArgs starts at index 1.
    // The loop takes a null result as the end of the arguments, and a null record yields the name
    // alone.
    std::vector<std::string> out{"program"};
    for (long i = 0; command_line && yCmdLine::Arg_IdxAsCString(*command_line, i, nullptr); ++i)
        out.emplace_back(yCmdLine::Arg_IdxAsCString(*command_line, i, ""));
    return out;
}
}  // namespace

void uApp::register_base_classes() {
    phoenix_->RegisterView("uView", uView::Factory);
    phoenix_->RegisterView("uFlow", uFlow::Factory);
    phoenix_->RegisterView("uSplitter", uSplitter::Factory);
    phoenix_->RegisterSash("uSash", uSash::Factory);
}

void uApp::register_drawcell() { uGridDrawCell::RegisterBuiltIns(*draw_cells_); }

long uApp::startup_alert(const char* message, const char* detail) {
    uDialogOptions options(0, message, detail);
    return uDialog_nws::AppModalAlert(*purse_, options, 0);
}

void uApp::release_run() {
    // Lets the destructor call this whether or not Run got far enough to make either object.
    if (!maker_ && !answers_) return;
    // Dialogs are detached only if they still use this application's maker; one set by somebody
    // else stays in place.
    if (uDialog_nws::WindowMaker() == maker_.get()) uDialog_nws::SetWindowManagerForDialogs(nullptr);
    // The source is withdrawn before answers_ is destroyed, since the window system was given a
    // plain pointer to it.
    if (answers_ && nws::IsRunning() && nws::IsMainThread()) nws::SetAnswerSource(nullptr);
    maker_.reset();
    answers_.reset();
}

// Gives Shutdown's result after a full run. Failed steps return -1, and a nonzero result of
// Startup or OpenCommandLine is passed on as it is; those early returns go past Scripting_Shutdown
// and Shutdown.
long uApp::Run(bool skip_document_hook, yRecord* command_line) {
    const std::vector<std::string> args = args_of(command_line);
    std::vector<const char*> argv;
    // The pointers refer into the strings of args, so args must stay unchanged for as long as argv
    // is used.
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (nws::Startup(nws::BackendFromArgs(int(argv.size()), argv.data()), "Corvane") != 0) {
        yTraceNote("uApp::Run - the window system did not start\n");
        StopRunning();
        return -1;
    }
    // 1. The window manager, the window maker, and what dialogs, panels and pickers open with.
    make_window_manager();
    // The maker takes the window manager by reference, so the line above has to come first.
    if (!maker_) maker_ = std::make_unique<uWindowMaker>(*phoenix_, *purse_, *window_manager_);
    // Set up ahead of the checks below, because their alerts are themselves dialogs opened through
    // uDialog_nws.
    uDialog_nws::SetWindowManagerForDialogs(maker_.get());
    uDialog_api::SetFactory(uDialog_nws::Factory);
    uFilePanel::SetFactory(uFilePanel_nws::Factory);
    uColorPicker::SetFactory(uChooseColor::Factory);
    uFontPicker::SetFactory(uChooseFont::Factory);
    // 2, 3. The framework's factories first, so plug-ins cannot replace them; the grid drawers.
    register_base_classes();
    register_drawcell();
    // Scripted runs: the answers of "--answers FILE" (outside input, bounded by the reader).
    if (const char* path = uAnswerFile::PathFromArgs(int(argv.size()), argv.data())) {
        // An option without a file arrives here as an empty path and fails in Load, so the run
        // ends instead of going on without its answers.
        answers_ = std::make_unique<uAnswerFile>();
        if (answers_->Load(path) != 0) {
            answers_.reset();
            // Said at once on the console too: a scripted run has no one to read the alert.
            const std::string why = urvo_file_problem(path);
            // An empty reason is taken to mean that the file itself could be read and its content
            // was refused.
            const std::string detail = std::string(path) + ": " + (why.empty() ? "not a valid answers file" : why);
            std::fprintf(stderr, "Answer file not loaded: %s\n", detail.c_str());
            startup_alert("Answer file not loaded", detail.c_str());
            StopRunning();
            return -1;
        }
        nws::SetAnswerSource(answers_.get());
    }
    // 4. The font table (its names were paired with the vocabulary, by the store the constructor
    // made): without it nothing is started.
    if (LoadFontTable("fonts.xml") != 0) {
        startup_alert("Font resources not located", "fonts.xml: Please reinstall application.");
        StopRunning();
        return -1;
    }
    // 5. The language files.
    yString common, main_file;
    // Both files are looked up before either result is tested; if both are missing, the alert
    // names the common one.
    const bool has_common = resources_->GetResourcePath("patois_common_en.xml", &common, false) == 0;
    const bool has_main = resources_->GetResourcePath("patois.xml", &main_file, false) == 0;
    if (!has_common || !has_main) {
        startup_alert("Language resources not located",
                      !has_common ? "patois_common_en.xml: Please reinstall application."
                                  : "patois.xml: Please reinstall application.");
        StopRunning();
        return -1;
    }
    // 6. The language.
    std::string base = main_file.CString();
    // Initialize gets the path without its extension: "dir/patois.xml" becomes "dir/patois". A
    // path of just ".xml" is left whole by the length test.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".xml") == 0) base.resize(base.size() - 4);
    uPatois* patois = uPatois::Default();
    patois->Initialize(AppName(), base.c_str());
    const std::string language = patois->GetUserLanguage("en");
    patois->LoadLanguage(language.c_str());
    fonts_->SwitchLanguage(language.c_str());
    // The icon is optional: when it cannot be had, the run goes on without one.
    if (auto icon = uWinUtils::PNGFromResources(*purse_, "corvane.png")) nws::SetAppIcon(*icon);
    // 7.
    if (const long r = Startup()) return r;
    if (const long r = OpenCommandLine(command_line)) return r;
    // A quit done while the command line was opened (a signal's) ends the run here, as a quit
    // from the loop does: nothing more is opened.
    if (IsRunning()) {
        // 8-9.
        load_app_menu_bar();
        if (!skip_document_hook) Startup_OSDoneLoadingDocuments();
        Scripting_Startup();
        // 10-11.
        window_manager_->MessageLoop();
    }
    // Reached also when a quit came before the loop, so Scripting_Shutdown must cope with
    // Scripting_Startup never having been called.
    Scripting_Shutdown();
    return Shutdown();
}

// Run ignores the result, so an application without a menu bar description, keymap or bar object
// still starts.
long uApp::load_app_menu_bar() {
    yString bar_name, keymap_name;
    if (!phoenix_->GetAppInfo(bar_name, keymap_name)) return -1;
    yRecord bar, keymap;
    if (GetMenuBarRecord(bar_name.CString(), bar) != 0 || find_keymap(keymap_name.CString(), keymap) != 0) return -1;
    if (!app_menu_bar_) return -1;   // the framework makes none on this platform
    // Walks the menu tree with an explicit stack, each item before its children. Children are
    // pushed last to first so that they come off in menu order: for A and B, B is pushed first,
    // and A with all its submenus is handled before B.
    std::vector<yRecord*> stack{&bar};
    while (!stack.empty()) {
        yRecord* r = stack.back();
        stack.pop_back();
        // Rebuilt before its children are read, so items added to it here are visited too. The
        // stack holds pointers into bar, so rebuilding one item must not remove or move the
        // siblings still waiting.
        Menu_RebuildItem(*r, r->AsCString('name', ""), r->AsCString('cmd.', ""));
        yRecordIterator it(*r);
        for (it.InitAtEnd(); it(); it.Previous()) stack.push_back(it());
    }
    // Done after the walk, so the bar is built from the rebuilt items.
    app_menu_bar_->FromRecord(bar, window_manager_->Commands());
    app_menu_bar_->Hotkey_Assign(keymap, window_manager_->Commands(), nullptr);
    return app_menu_bar_->install();
}

uWindow* uApp::NewWindow(const yString& window_name, const yString& gui_name, uSash* sash, long parent_window_id,
                         bool floating) {
    if (!maker_) {
        // The sash is disposed of even on this failure, so the caller must not use or delete it
        // after handing it over.
        delete sash;
        return nullptr;
    }
    return maker_->NewWindow(window_name, gui_name, sash, parent_window_id, floating);
}

// Before Run has made the maker, the answer comes from the descriptions alone: both names must
// give a valid path, and both paths must have an entry in the phoenix.
bool uApp::CanShowWindow(const yString& window_name, const yString& gui_name) {
    if (maker_) return maker_->CanShowWindow(window_name, gui_name);
    yString w, g;
    return uWindowMaker::EntryPath("windows", window_name.CString(), w) &&
           uWindowMaker::EntryPath("gui", gui_name.CString(), g) && phoenix_->BorrowDNA(w) && phoenix_->BorrowDNA(g);
}

long uApp::GetSashDNA(const char* name, yRecord& out) {
    yString path;
    if (!uWindowMaker::EntryPath("sash", name, path)) return -1;
    return phoenix_->GetDNA(path, &out);
}

// Without a maker, a null name counts as "no menu bar" and succeeds with an empty record, while
// any real name fails. The record is emptied in both cases.
long uApp::GetMenuBarRecord(const char* name, yRecord& out) {
    if (maker_) return maker_->GetMenuBarRecord(name, out);
    out.MakeEmpty();
    return name ? -1 : 0;
}

long uApp::find_keymap(const char* name, yRecord& out) {
    yString path;
    if (!uWindowMaker::EntryPath("keymaps", name, path)) return -1;
    return phoenix_->GetDNA(path, &out);
}

yObserverHandler* uApp::handler_from_dna(const yRecord& thread_entry) {
    return maker_ ? maker_->HandlerFromDNA(thread_entry) : nullptr;
}

// A loader error is returned unchanged before anything is registered. After that, a plug-in that
// does not give its interface is skipped and the rest are still registered, single plug-ins first
// and then those that come in lists.
long uApp::LoadUrvoPlugins(const char* folder) {
    if (!folder) return -1;
    if (const long r = jig_manager_->LoadFromPath(folder)) return r;
    jigIterator plugins(*jig_manager_, uXIPlugin::XID());
    for (plugins.Init(); !plugins.Done(); plugins.Next()) {
        void* out = nullptr;
        if (plugins.GetInterface(&out) == 0 && out) phoenix_->RegisterEntry(new uPluginPhoenix(static_cast<uXIPlugin*>(out)));
    }
    jigIterator lists(*jig_manager_, uXIPluginList::XID());
    for (lists.Init(); !lists.Done(); lists.Next()) {
        void* out = nullptr;
        if (lists.GetInterface(&out) != 0 || !out) continue;
        auto* list = static_cast<uXIPluginList*>(out);
        const long n = list->Count();
        for (long i = 0; i < n; ++i)
            if (uXIPlugin* entry = list->Entry(i)) phoenix_->RegisterEntry(new uPluginPhoenix(entry));
        // Only the list is released here, after its last entry has been read; the entries were
        // handed to their uPluginPhoenix objects and are not released in this loop.
        list->Release();
    }
    return 0;
}
