// uFilePanel_nws: the file panel as a framework window ("dialog_file_panel"/"gui_file_panel"):
// the folder line, the entries (folders first, then files, each by name; hidden files hidden;
// files filtered case-blind by the chosen filter's extension) and, for saving, the name field.
// OpenFile and SaveFile return at once (0 when the panel is up or answered, -1 when it was
// refused or cancelled at once); the answer, a copy of the request with 'cont' 'open', 'save' or
// 'cncl' and one child per chosen path (folder and name joined with "/"), is posted to the
// observer in both outcomes. The answer source ("open", "save") is asked first.
// A path typed into the name field or the folder line, absolute or relative to the folder shown,
// opens a folder or chooses a file; a double click opens a folder or chooses a file; a panel that
// takes several files selects with Control and Shift. Each purpose (the request's 'what') starts in
// the folder it last answered from, kept in the preferences file SetFoldersFile names.
//
// Threads: any thread may ask; the window is made and run on the main thread (its glass on the
// "main" handler). The state the panel and its glass share is under one leaf mutex.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uGridDataSource.h"
#include "uDialog_nws.h"
#include "uSash.h"
#include "uSashDialogs.h"
#include "yRecord.h"

struct uOSData;
class uPurse;
class uWindow;

class uFilePanel_nws : public uFilePanel {
public:
    uFilePanel_nws(uPurse& purse, long observer_id, uOSData* window_data);
    ~uFilePanel_nws() override;

    // The sash's factory (uFilePanel::SetFactory).
    static uFilePanel* Factory(uPurse& purse, long observer_id, uOSData* window_data);

    // ---- uFilePanel ----
    bool IsOpen() override { return IsPanelOpen(); }
    void SetResult(yRecord* result) override;
    yRecord* Result() override;

    // start_folder: where the panel starts (null or "": the folder last used for the request's
    // purpose, else the documents folder); the last text is not used.
    long OpenFile(const yRecord& request, const char* initial_name, const char* start_folder, const char* unused);
    long SaveFile(const yRecord& request, const char* initial_name, const char* start_folder, const char* unused);
    long OpenDir(const yRecord&, const char*, const char*, const char*) { return 0; }
    bool IsPanelOpen() const;

    void EmptyFilters();
    void AddFilter(const char* description, const char* extension);
    const yRecord& Filters() const { return filters_; }
    // Per filter with both 'name' and 'valu': "<name> (*.<ext>)" and "*.<ext>".
    static std::vector<std::string> FilterTexts(const yRecord& filters);

    struct Entry {
        std::string name;
        bool folder = false;
    };
    // The folder's entries: no names starting with "."; folders first, then the files whose
    // extension equals one of extensions (case-blind; empty: every file); each part by name.
    // Empty for a folder that cannot be read.
    static std::vector<Entry> ListFolder(const std::string& folder, const std::vector<std::string>& extensions);

    // The preferences file (of the per-user domain) that keeps the last folder of each purpose;
    // null or "" keeps none. Set once by the application at start.
    static void SetFoldersFile(const char* prefs_file);
    // The folder last answered from for a purpose; "" when none is kept or it is gone.
    static std::string LastFolder(uint32_t what);

    // The panel's window while it is open (main thread; tests).
    uWindow* Window();

    // What the panel and its glass share.
    struct Shared {
        std::mutex lock;   // leaf: result and open
        std::unique_ptr<yRecord> result;
        bool open = false;
        long observer_id = 0;
        long sash_id = 0;
        long window_id = 0;
        uint32_t what = 0;   // the request's purpose
        // Once: 'cont' and the files into the result, a copy posted; the panel is no longer open.
        void Answer(uint32_t type, const std::vector<std::string>& paths);
    };

private:
    long ask(const yRecord& request, const char* initial_name, const char* start_folder, bool save);

    uPurse& purse_;
    uOSData* window_data_;
    yRecord filters_;
    std::shared_ptr<Shared> shared_;
};

// The glass of the panel's window: lists the folder into "fp_list" through its data source and
// turns the commands into the answer. Deletes itself when its window goes (cancel when nothing
// was answered).
class uFilePanelGlass : public uWindowGlass {
public:
    uFilePanelGlass(uPurse& purse, std::shared_ptr<uFilePanel_nws::Shared> shared, bool save, bool multiple,
                    const std::string& folder, const char* initial_name, const yRecord& filters);
    void Setup() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;

    // Main thread, tests: the folder shown and its entries.
    const std::string& Folder() const { return folder_; }
    const std::vector<uFilePanel_nws::Entry>& Entries() const { return entries_; }
    uRecordDataSource& Source() { return source_; }
    // Lists the folder again with the chosen filter.
    void Relist();

protected:
    // Cancel, unless answered already.
    void WindowGone() override;

private:
    void go_to(const std::string& folder);
    // A path typed into the name field or the folder line: a folder is gone to, a file to open is
    // the answer, a name in an existing folder is saved to. False when it is none of these.
    bool take_typed(const std::string& typed);
    // The folder line when it names other than the folder shown: a folder is gone to (the name
    // field kept); saving, anything else is taken as nothing; opening with nothing chosen, a file
    // is the answer. False when the line is left to the rest.
    bool take_folder_line(const std::string& line, bool nothing_chosen);
    // The typed text as a path: absolute as it is, else below the folder shown.
    std::string resolve(const std::string& typed) const;
    // Answers with paths (saving the folder of the first for the purpose) and closes.
    void answer(const std::vector<std::string>& paths);
    void accept();

    std::shared_ptr<uFilePanel_nws::Shared> shared_;
    const bool save_, multiple_;
    std::string folder_;
    std::string initial_name_;
    std::vector<std::vector<std::string>> filter_extensions_;   // per filter
    std::vector<std::string> filter_titles_;
    long filter_ = 0;
    long list_id_ = 0;
    std::vector<uFilePanel_nws::Entry> entries_;
    uRecordDataSource source_;
};
