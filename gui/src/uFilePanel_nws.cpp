/*
 * Asks the user for files to open or for a path to save under, in a window of its own. ask fills a
 * Shared state, opens the window and returns without waiting; the uFilePanelGlass in that window
 * lists folders, reads what is typed or selected and ends in Answer, which writes the paths into
 * the result and posts a copy to the observer. Panel and glass both hold the Shared through a
 * shared_ptr, so either may go first, and its lock guards the fields they exchange. The last
 * folder used for a purpose is kept in a preferences file and offered as the next start.
 */
#include "uFilePanel_nws.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "nws.h"
#include "uAnswerFile.h"
#include "uDialog_nws.h"
#include "uFilePanelRecord.h"
#include "uGridList_pi.h"
#include "uPatois.h"
#include "uResources.h"
#include "uView.h"
#include "uWindow.h"
#include "uWindowMaker.h"
#include "uWindowManager.h"
#include "uwPopup_XI.h"
#include "yFSPath.h"
#include "yObserver.h"
#include "yTrace.h"

namespace {
constexpr const char* kFilePanelWindow = "dialog_file_panel";
constexpr const char* kFilePanelGUI = "gui_file_panel";

// Trailing slashes are dropped before the last part is cut: "/a/b/" gives "/a", and "/a" gives
// "/". A name with no slash comes back unchanged.
std::string parent_of(const std::string& folder) {
    if (folder.empty() || folder == "/") return "/";
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const size_t slash = f.rfind('/');
    if (slash == std::string::npos) return folder;
    return slash == 0 ? "/" : f.substr(0, slash);
}

// The form the folder line is compared in: no "." or ".." parts, no trailing slash.
std::string normal(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string join(const std::string& folder, const std::string& name) {
    yRecord r;
    uFilePanelRecord::AppendFile(r, folder.c_str(), name.c_str());
    return uFilePanelRecord::GetFile(r, 0, "");
}

// Guards the file name alone. folders_file returns a copy, so the lock isn't held while
// preferences are read or written.
std::mutex g_folders_lock;
std::string g_folders_file;   // the preferences file keeping the last folder of each purpose
constexpr const char* kFoldersGroup = "file_panel_folders";

std::string folders_file() {
    std::lock_guard<std::mutex> hold(g_folders_lock);
    return g_folders_file;
}

std::string folder_key(uint32_t what) {
    // Seven characters, eight hex digits and the terminator take 16 of the 24 bytes; a purpose of
    // 0x2a gives "folder_0000002a".
    char key[24];
    std::snprintf(key, sizeof key, "folder_%08x", what);
    return key;
}

void keep_folder(uint32_t what, const std::string& folder) {
    const std::string file = folders_file();
    if (file.empty() || what == 0 || folder.empty()) return;
    // The group is read, changed and written back inside one update, so the folders of other
    // purposes in it are kept.
    uPrefs::Update(kDomainUser, file.c_str(), [&](yRecord& prefs) {
        yRecord group;
        uPrefs::GetGroup(prefs, kFoldersGroup, group);
        group.SetCString(folder_key(what).c_str(), folder.c_str());
        uPrefs::SetGroup(prefs, kFoldersGroup, group);
    });
}

bool by_name(const uFilePanel_nws::Entry& a, const uFilePanel_nws::Entry& b) {
    const int c = strcasecmp(a.name.c_str(), b.name.c_str());
    // Names that differ just in case fall back to an exact comparison, which gives "a" and "A" a
    // fixed order from one listing to the next.
    return c != 0 ? c < 0 : a.name < b.name;
}
}  // namespace

// ---- shared state ----

void uFilePanel_nws::Shared::Answer(uint32_t type, const std::vector<std::string>& paths) {
    yRecord* copy = nullptr;
    long observer = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The first answer wins. Closing the window after a choice also leads to WindowGone and
        // its cancel, which stops here because open is already false.
        if (!open) return;
        open = false;
        if (!result) result = std::make_unique<yRecord>();
        uFilePanelRecord::SetType(*result, type);
        for (const std::string& p : paths) uFilePanelRecord::AppendFile(*result, p.c_str());
        observer = observer_id;
        // The copy is taken under the lock and posted after it is released, so the notification
        // isn't sent with the lock held. An observer of 0 gets no post, but the result is still
        // filled in.
        if (observer) copy = new yRecord(*result);
    }
    if (copy) yObserverHandler::PostNotification(observer, copy, 0);
}

// ---- the panel ----

uFilePanel_nws::uFilePanel_nws(uPurse& purse, long observer_id, uOSData* window_data)
    : purse_(purse), window_data_(window_data), shared_(std::make_shared<Shared>()) {
    shared_->observer_id = observer_id;
}

uFilePanel_nws::~uFilePanel_nws() {
    // A panel still up answers cancel when its window goes; the glass keeps the shared state.
    long sash = 0;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        sash = shared_->open ? shared_->sash_id : 0;
        // With the observer cleared, the cancel that follows from closing the window posts nothing
        // to it.
        shared_->observer_id = 0;
    }
    // Done after the lock is released, since WindowGone ends in Answer, which takes the same lock.
    if (uWindowMaker* maker = uDialog_nws::WindowMaker(); maker && sash)
        maker->WindowManager().SashData().TriggerClose(sash);
}

uFilePanel* uFilePanel_nws::Factory(uPurse& purse, long observer_id, uOSData* window_data) {
    return new uFilePanel_nws(purse, observer_id, window_data);
}

// Takes ownership of the record and deletes the one held before.
void uFilePanel_nws::SetResult(yRecord* result) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->result.reset(result);
}

// The record stays owned by the shared state. The pointer goes stale at the next SetResult or the
// next accepted request, so it shouldn't be kept across either.
yRecord* uFilePanel_nws::Result() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->result.get();
}

bool uFilePanel_nws::IsPanelOpen() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->open;
}

void uFilePanel_nws::EmptyFilters() { filters_.MakeEmpty(); }

void uFilePanel_nws::AddFilter(const char* description, const char* extension) {
    auto* f = new yRecord("filter");
    if (description) f->SetCString('name', description);
    if (extension) f->SetCString('valu', extension);
    filters_.AddChild(f);
}

// Gives two strings for a complete filter, first the label and then the pattern: "Text" with "txt"
// yields "Text (*.txt)" and "*.txt". A filter lacking either field is skipped.
std::vector<std::string> uFilePanel_nws::FilterTexts(const yRecord& filters) {
    std::vector<std::string> out;
    yRecordIterator it(filters);
    for (it.Init(); it(); it.Next()) {
        const yRecord* f = it();
        if (!f || !f->ExistsID('name') || !f->ExistsID('valu')) continue;
        const std::string ext = f->AsCString('valu', "");
        out.push_back(std::string(f->AsCString('name', "")) + " (*." + ext + ")");
        out.push_back("*." + ext);
    }
    return out;
}

// Folders come first and ignore the extensions, so the user can still walk through them; files
// follow, both sorted by name. Names starting with a dot are left out. A folder that can't be
// opened is traced and gives an empty list.
std::vector<uFilePanel_nws::Entry> uFilePanel_nws::ListFolder(const std::string& folder,
                                                              const std::vector<std::string>& extensions) {
    namespace fs = std::filesystem;
    std::vector<Entry> folders, files;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        yTraceNote("uFilePanel - %s cannot be listed: %s\n", folder.c_str(), ec.message().c_str());
        return {};
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate error code keeps one unreadable entry from disturbing the walk: is_directory
        // is then false and the entry is treated as a file.
        std::error_code e2;
        if (it->is_directory(e2)) {
            folders.push_back({name, true});
            continue;
        }
        bool keep = extensions.empty();
        // What follows the last dot is compared, ignoring case: "a.tar.GZ" matches "gz" but not
        // "tar.gz". An empty extension list keeps files of every kind, with or without a dot.
        const size_t dot = name.rfind('.');
        if (!keep && dot != std::string::npos && dot > 0) {
            const std::string ext = name.substr(dot + 1);
            for (const std::string& want : extensions)
                if (strcasecmp(ext.c_str(), want.c_str()) == 0) keep = true;
        }
        if (keep) files.push_back({name, false});
    }
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

void uFilePanel_nws::SetFoldersFile(const char* prefs_file) {
    std::lock_guard<std::mutex> hold(g_folders_lock);
    g_folders_file = prefs_file ? prefs_file : "";
}

std::string uFilePanel_nws::LastFolder(uint32_t what) {
    const std::string file = folders_file();
    if (file.empty() || what == 0) return "";
    yRecord prefs, group;
    if (uPrefs::LoadPrefs(kDomainUser, prefs, file.c_str()) != 0 || uPrefs::GetGroup(prefs, kFoldersGroup, group) != 0)
        return "";
    const std::string folder = group.AsCString(folder_key(what).c_str(), "");
    std::error_code ec;
    // The stored folder may have been removed since, so it is offered if it is absolute and still
    // a directory; otherwise the caller gets an empty string and chooses another start.
    return !folder.empty() && folder[0] == '/' && std::filesystem::is_directory(folder, ec) ? folder : "";
}

uWindow* uFilePanel_nws::Window() {
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    long id;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        id = shared_->open ? shared_->window_id : 0;
    }
    // The window is looked up by its id at each call instead of being held as a pointer; off the
    // main thread, or with no panel open, the result is null.
    return maker && id && nws::IsMainThread() ? maker->WindowManager().WindowByID(id) : nullptr;
}

long uFilePanel_nws::OpenFile(const yRecord& request, const char* initial_name, const char* start_folder,
                              const char*) {
    return ask(request, initial_name, start_folder, false);
}

long uFilePanel_nws::SaveFile(const yRecord& request, const char* initial_name, const char* start_folder,
                              const char*) {
    return ask(request, initial_name, start_folder, true);
}

// Returns 0 once the window is up, before the user has answered; the choice arrives later through
// Shared. A second request while one is open gets -1 and leaves the first untouched. Past that
// check, each failure also answers cancel, so the panel doesn't stay marked as open.
long uFilePanel_nws::ask(const yRecord& request, const char* initial_name, const char* start_folder, bool save) {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->open) return -1;   // one panel at a time
        // The result starts as a copy of the request, so its purpose and options are still there
        // beside the answer.
        shared_->result = std::make_unique<yRecord>(request);
        shared_->open = true;
        shared_->window_id = shared_->sash_id = 0;
        shared_->what = uFilePanelRecord::GetWhat(request);
    }
    const bool multiple = !save && (uFilePanelRecord::GetOptions(request) & uFilePanelRecord::kMultipleSelection);
    bool no_wait = false;
    // A supplied answer settles the request without a window. For saving, its text serves as the
    // path when it lists no files, and a single-choice request keeps the first file of several.
    if (auto a = nws::AskAnswer(save ? uAnswerKind::kSave : uAnswerKind::kOpen,
                                save ? "filepanel_save_file" : "filepanel_open_file", &no_wait)) {
        std::vector<std::string> files = a->files;
        if (save && files.empty() && !a->text.empty()) files.push_back(a->text);
        if (!multiple && files.size() > 1) files.resize(1);
        // Buttons 0 and 2 count as cancel, as does an answer with no file: button 1 with one path
        // is accepted, button 1 with none is not.
        const bool ok = a->button != 0 && a->button != 2 && !files.empty();
        shared_->Answer(ok ? (save ? uFilePanelRecord::kSave : uFilePanelRecord::kOpen) : uFilePanelRecord::kCancel,
                        ok ? files : std::vector<std::string>());
        return ok ? 0 : -1;
    }
    uWindowMaker* maker = uDialog_nws::WindowMaker();
    if (!maker || !maker->CanShowWindow(kFilePanelWindow, kFilePanelGUI)) {
        shared_->Answer(uFilePanelRecord::kCancel, {});
        return -1;
    }
    // The start is the caller's folder if given, then the last one used for this purpose, then the
    // documents directory, and the root if that can't be found.
    std::string folder = start_folder && *start_folder ? start_folder : LastFolder(uFilePanelRecord::GetWhat(request));
    if (folder.empty()) {
        yFSPath docs;
        if (uResources::GetDocumentDirectory(docs) == 0) folder = docs.CString();
        else folder = "/";
    }
    bool opened = false;
    std::shared_ptr<Shared> shared = shared_;
    // The lambda refers to this function's locals, and opened is read straight afterwards, so this
    // relies on the lambda having finished when RunOnMain returns.
    maker->RunOnMain(
        [&] {
            auto* glass = new uFilePanelGlass(purse_, shared, save, multiple, folder, initial_name, filters_);
            uWindow* w = maker->NewWindow(kFilePanelWindow, kFilePanelGUI, nullptr, 0, false);
            if (!w || !w->Sash()) {
                // No sash has received the glass yet, so it has to be deleted here.
                delete glass;
                return;
            }
            {
                // The ids are stored before the window is shown, so Window() and the destructor
                // can already find it once the user sees it.
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->window_id = w->WindowID();
                shared->sash_id = w->Sash()->SashID();
            }
            w->Sash()->EmbedGlass(glass);
            w->Sash()->SetTitle(uPatois::Default()->Lookup(save ? "filepanel_save_file" : "filepanel_open_file"));
            w->Show(true);
            w->Focus_GoToFirst();
            opened = true;
        },
        true);
    if (!opened) {
        shared_->Answer(uFilePanelRecord::kCancel, {});
        return -1;
    }
    return 0;
}

// ---- the glass ----

uFilePanelGlass::uFilePanelGlass(uPurse& purse, std::shared_ptr<uFilePanel_nws::Shared> shared, bool save,
                                 bool multiple, const std::string& folder, const char* initial_name,
                                 const yRecord& filters)
    : uWindowGlass(purse), shared_(std::move(shared)), save_(save), multiple_(multiple), folder_(normal(folder)),
      initial_name_(initial_name ? initial_name : "") {
    // Extensions and titles are pushed in pairs and incomplete filters are skipped in both, so the
    // index of a popup item also picks its extension.
    yRecordIterator it(filters);
    for (it.Init(); it(); it.Next()) {
        const yRecord* f = it();
        if (!f || !f->ExistsID('name') || !f->ExistsID('valu')) continue;
        filter_extensions_.push_back({f->AsCString('valu', "")});
        filter_titles_.push_back(f->AsCString('name', ""));
    }
}

void uFilePanelGlass::WindowGone() { shared_->Answer(uFilePanelRecord::kCancel, {}); }

// Views are looked up by name and a missing one is passed over, so a layout without some of them
// still works. The name field shows for saving, and the filter row when there are filters.
void uFilePanelGlass::Setup() {
    if (LockWrite() != 0) return;
    uRootView* root = RootView();
    auto find = [&](const char* name) { return root ? root->ChildByName(name, true) : nullptr; };
    if (uView* v = find("fp_name_flow")) v->SetVisibility(save_);
    if (uView* v = find("fp_name")) v->SetCString('text', initial_name_.c_str());
    if (uView* v = find("fp_filter_flow")) v->SetVisibility(!filter_extensions_.empty());
    if (uView* v = find("fp_filter")) {
        // The filters as the popup's items; 'sele' is the chosen one.
        yRecord menu;
        for (const std::string& t : filter_titles_) {
            auto* item = new yRecord("item");
            item->SetCString('titl', t.c_str());
            menu.AddChild(item);
        }
        void* out = nullptr;
        if (v->QueryInterface(kuwPopup_XI, &out) == 0 && out) {
            auto* popup = static_cast<uwPopup_XI*>(out);
            popup->SetMenu(menu);
            popup->Release();
        }
        v->SetInt32('sele', 0);
    }
    if (uView* v = find("fp_list")) {
        list_id_ = v->RecordID();
        v->SetBool('mSel', multiple_);
        source_.SetMultipleSelection(multiple_);
    }
    if (uView* v = find("btn_cancel")) v->SetVisibility(true);
    for (const char* hidden : {"btn_other", "dialog_help_button", "cb_show_again"})
        if (uView* v = find(hidden)) v->SetVisibility(false);
    uGridList_pi::AttachSource(find("fp_list"), Purse(), &source_);
    // The lock is given up before Relist, which takes it itself. The list's 'dclk' is observed so
    // that double clicks reach handle_Default.
    UnlockWrite();
    if (list_id_) ObserveView(list_id_, 'dclk');
    Relist();
}

void uFilePanelGlass::Relist() {
    // With no filters filter_ is 0 and not below the size 0, so this empty list is used and
    // ListFolder keeps every file that isn't hidden.
    static const std::vector<std::string> all;
    const std::vector<std::string>& ext =
        filter_ < long(filter_extensions_.size()) ? filter_extensions_[size_t(filter_)] : all;
    entries_ = uFilePanel_nws::ListFolder(folder_, ext);
    yRecord rows;
    // Rows are added in the order of entries_, since accept and handle_Default use a row number as
    // an index into it.
    for (const auto& e : entries_) {
        auto* r = new yRecord("row");
        r->SetCString('name', e.name.c_str());
        r->SetCString('kind', e.folder ? "filepanel_kind_folder" : "filepanel_kind_file");
        rows.AddChild(r);
    }
    if (LockWrite() != 0) return;
    // The selection goes before the rows change; otherwise row numbers chosen in the old folder
    // would mark unrelated entries in the new one.
    source_.Select_DeselectAll();
    source_.SetRecord(rows);
    if (RootView()) {
        uGridList_pi::Redraw(RootView()->ChildByName("fp_list", true));
        // Writing the folder back makes the line equal to folder_, which is how take_folder_line
        // later tells an untouched line from a typed one.
        if (uView* v = RootView()->ChildByName("fp_folder", true)) v->SetCString('text', folder_.c_str());
    }
    UnlockWrite();
}

void uFilePanelGlass::go_to(const std::string& folder) {
    std::error_code ec;
    // A path that is no directory leaves the folder and the list as they are.
    if (!std::filesystem::is_directory(folder, ec)) return;
    folder_ = folder;
    Relist();
}

// A relative entry is read from the folder shown: with "/home/a" open, "../b" becomes "/home/b".
// An absolute one replaces the folder.
std::string uFilePanelGlass::resolve(const std::string& typed) const {
    std::filesystem::path p(typed);
    if (p.is_relative()) p = std::filesystem::path(folder_) / p;
    return normal(p.string());
}

// True means the typed text has been dealt with, by going to a folder or by answering. False lets
// accept go on to the list selection, as with an empty field or, when opening, a name that is no
// regular file.
bool uFilePanelGlass::take_typed(const std::string& typed) {
    if (typed.empty()) return false;
    const std::string path = resolve(typed);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        if (path != folder_) go_to(path);
        if (LockWrite() == 0) {
            // The text named a folder that is now shown, so it is cleared; left there, it would be
            // resolved again inside that folder at the next OK.
            if (uView* v = RootView() ? RootView()->ChildByName("fp_name", true) : nullptr) v->SetCString('text', "");
            UnlockWrite();
        }
        return true;
    }
    if (!save_) {
        if (!std::filesystem::is_regular_file(path, ec)) return false;
        answer({path});
        return true;
    }
    // The file to save need not exist, but its folder must: "/tmp/x/new.txt" is taken if "/tmp/x"
    // is a directory.
    const std::string parent = parent_of(path), name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == ".." || !std::filesystem::is_directory(parent, ec)) return false;
    answer({path});
    return true;
}

bool uFilePanelGlass::take_folder_line(const std::string& line, bool nothing_chosen) {
    if (line.empty()) return false;
    const std::string path = resolve(line);
    // An unchanged line counts as nothing typed, so OK goes on to the name and the selection. Both
    // sides are compared in normal form: with "/home/a" shown, "/home/a/" is no change.
    if (path == folder_) return false;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        go_to(path);
        return true;
    }
    // Saving, a line that names no folder saves nothing: the name stays for the folder shown.
    if (save_) {
        yTraceNote("uFilePanel - %s is no folder\n", path.c_str());
        return true;
    }
    // With nothing chosen, a file to open typed whole is the answer.
    if (!nothing_chosen || !std::filesystem::is_regular_file(path, ec)) return false;
    answer({path});
    return true;
}

void uFilePanelGlass::answer(const std::vector<std::string>& paths) {
    uint32_t what = 0;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        what = shared_->what;
    }
    if (!paths.empty()) keep_folder(what, parent_of(paths[0]));
    // The answer goes in before the window is closed. The other way round, the cancel from
    // WindowGone could come first and the chosen paths would be lost.
    shared_->Answer(save_ ? uFilePanelRecord::kSave : uFilePanelRecord::kOpen, paths);
    TriggerCloseWindow();
}

bool uFilePanelGlass::handle_Default(uint32_t, yRecord* message, yRecord* nv, yRecord*) {
    // Takes double clicks from the list and leaves other messages to others. A row outside the
    // entries is still claimed, but nothing happens.
    if (!message || !nv || !list_id_ || message->RecordID() != list_id_ || !nv->ExistsID('dclk')) return false;
    const long row = nv->AsInt32('dclk', -1);
    if (row < 0 || row >= long(entries_.size())) return true;
    // Copied, not referenced, because go_to ends in Relist, which replaces entries_.
    const uFilePanel_nws::Entry entry = entries_[size_t(row)];
    if (entry.folder) go_to(join(folder_, entry.name));
    else answer({join(folder_, entry.name)});
    return true;
}

// Tries the folder line, then the name field, then the selection, and stops at the first that
// applies. The steps that change folder return at once, because rows holds indexes into the
// entries_ of the folder left behind. When nothing fits, the panel stays open.
void uFilePanelGlass::accept() {
    std::vector<size_t> rows;
    std::string name, line;
    if (LockRead() != 0) return;
    // Selection and fields are read together under the read lock, which is released before the
    // steps below, since these may take the write lock.
    for (size_t r = 0; r < entries_.size(); ++r)
        if (source_.Select_IsRow(long(r))) rows.push_back(r);
    if (RootView()) {
        if (uView* v = RootView()->ChildByName("fp_name", true)) name = v->AsCString('text', "");
        if (uView* v = RootView()->ChildByName("fp_folder", true)) line = v->AsCString('text', "");
    }
    UnlockRead();
    // A folder typed into the folder line is gone to first, the name kept: Return there never
    // saves under the folder shown before.
    if (take_folder_line(line, rows.empty())) return;
    // A path typed into the name field: a folder to go to or the file chosen.
    if (take_typed(name)) return;
    // One selected folder: go into it.
    if (rows.size() == 1 && entries_[rows[0]].folder) return go_to(join(folder_, entries_[rows[0]].name));
    std::vector<std::string> paths;
    if (save_) {
        if (!name.empty() || rows.size() != 1) return;   // a name that is none of the above is not taken
        // Saving with an empty name and one file selected takes that file's path as the target.
        paths.push_back(join(folder_, entries_[rows[0]].name));
    } else {
        // Folders within a larger selection are dropped: two files and a folder give two paths.
        // With folders alone, nothing is left and the panel stays open.
        for (size_t r : rows)
            if (!entries_[r].folder) paths.push_back(join(folder_, entries_[r].name));
        if (!multiple_ && paths.size() > 1) paths.resize(1);
        if (paths.empty()) return;
    }
    answer(paths);
}

// Returns true for null and for unknown commands as well, so they count as handled here.
bool uFilePanelGlass::HandleCommand(const char* c) {
    if (!c) return true;
    if (std::strcmp(c, "cmd_fp_up") == 0) {
        go_to(parent_of(folder_));
    } else if (std::strcmp(c, "cmd_fp_folder") == 0) {
        std::string f;
        if (LockRead() == 0) {
            if (uView* v = RootView() ? RootView()->ChildByName("fp_folder", true) : nullptr) f = v->AsCString('text', "");
            UnlockRead();
        }
        // Passing true leaves the list selection out of account: when opening, a whole file path
        // typed in this line is the answer even with rows selected.
        take_folder_line(f, true);
    } else if (std::strcmp(c, "cmd_fp_filter") == 0) {
        long index = 0;
        if (LockRead() == 0) {
            if (uView* v = RootView() ? RootView()->ChildByName("fp_filter", true) : nullptr) index = v->AsInt32('sele', 0);
            UnlockRead();
        }
        // An index outside the filters falls back to the first, which keeps filter_ from going
        // negative before Relist uses it as an index.
        filter_ = index >= 0 && index < long(filter_extensions_.size()) ? index : 0;
        Relist();
    } else if (std::strcmp(c, "cmd_dialog_ok") == 0 || std::strcmp(c, "cmd_dialog_default") == 0) {
        accept();
    } else if (std::strcmp(c, "cmd_dialog_cancel") == 0 || std::strcmp(c, "cmd_cancel") == 0 ||
               std::strcmp(c, "cmd_dialog_escape") == 0) {
        // Answering before the close settles the request at once; the later WindowGone then finds
        // it closed and adds nothing.
        shared_->Answer(uFilePanelRecord::kCancel, {});
        TriggerCloseWindow();
    }
    return true;
}
