// The preferences window: four pages (general, performance, update, advanced) chosen from a page
// list, every change written to the user's preferences file at once ("cmd_prefs_changed" then tells
// the application), the update check and the trace-log upload with their status texts.
//
// kaPrefsGlass is the window's glass; kaPrefsPageListGlass, embedded beside it, holds the page
// list (kaPrefsPageListSource of kaPrefsPageEntry rows) in the grid "prefs_pagelist".
//
// Storing a page is one uPrefs::Update: the file is read, the widgets' keys changed and the file
// written under the preferences lock, so a change the application saves meanwhile is kept. A file
// that exists but cannot be read is left alone (nothing is stored, the widgets keep their state).
//
// Threads: everything on the window's handler thread; views under the view-table lock. The update
// check and the upload end as 'whVC' and 'whLU' messages to the window's sash.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kaWindowMakers.h"
#include "uGridDataSource.h"
#include "uSash.h"
#include "yString.h"

class hAppInterface;
class uView;
class uwGridList_XI;

// One page of the list: its title key and its command.
class kaPrefsPageEntry {
public:
    kaPrefsPageEntry(const char* title, const char* command) : title_(title), command_(command) {}
    const char* Title() const { return title_.CString(); }
    const char* Command() const { return command_.CString(); }

private:
    yString title_;
    yString command_;
};

// The page list's rows: column 0 the localised title, the others "I:row,column"; one selected row.
class kaPrefsPageListSource : public uGridDataSource {
public:
    static constexpr long kColumns = 3;

    kaPrefsPageListSource();
    ~kaPrefsPageListSource() override;

    void AddEntry(const char* title, const char* command);
    const kaPrefsPageEntry* Entry(long row) const;
    // The row whose command equals command, -1 when none.
    long RowOfCommand(const char* command) const;
    long SelectedRow() const { return selected_; }
    long LockCount() const { return locks_; }

    void LockRead() override { ++locks_; }
    void UnlockRead() override { --locks_; }
    void LockWrite() override { ++locks_; }
    void UnlockWrite() override { --locks_; }
    long RowCount() override { return long(entries_.size()); }
    long ColCount() override { return kColumns; }
    void Select_DeselectAll() override { selected_ = -1; }
    void Select_Row(long row, bool selected) override;
    bool Select_IsRow(long row) override { return row >= 0 && row == selected_; }
    long Cursor_Set(long row, long column) override;
    long Cursor_Get(long& row, long& column) override;
    long Cursor_Next(uint32_t direction) override;
    const char* Cursor_GetString(uint32_t data_id, const char* def) override;

private:
    std::vector<std::unique_ptr<kaPrefsPageEntry>> entries_;
    long row_ = 0, column_ = 0;
    bool cursor_valid_ = false;
    long selected_ = -1;
    long locks_ = 0;
    yString text_;
};

// The page list beside the pages: its source goes into "prefs_pagelist"; choosing a row triggers
// the row's command on the window.
class kaPrefsPageListGlass : public uGlass {
public:
    // Takes the source.
    kaPrefsPageListGlass(uPurse& purse, kaPrefsPageListSource* source);
    ~kaPrefsPageListGlass() override;

    void Setup() override;
    // Lets go of the grid widget while its view still exists.
    void RemoveHandlers() override;
    // Selects the row of the command (the others deselected) and redraws; the caller holds the
    // view-table write lock.
    void SelectCommand(const char* command);
    kaPrefsPageListSource& Source() { return *source_; }

    bool SelectionChanged(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

private:
    std::unique_ptr<kaPrefsPageListSource> source_;
    uwGridList_XI* grid_ = nullptr;
};

// What a widget of the pages stores, and how.
enum class kaPrefsWidgetKind { kCheck, kNegatedCheck, kAspect, kDisplayRate, kDeviceSize, kDeinterlace };

struct kaPrefsWidget {
    const char* view;        // the widget's view name
    kaPrefsWidgetKind kind;
    const char* group;       // "general", "performance", "update", "advanced"
    uint32_t key;
    bool box_default;        // check boxes: the box shown for a missing key
};

class kaPrefsGlass : public uGlass {
public:
    static constexpr uint32_t kWindowClass = 'pref';
    static constexpr uint32_t kNameRequest = 'rNam';
    // The most of the upload's user name that reaches the trace.
    static constexpr size_t kMaxTracedName = 128;

    kaPrefsGlass(uPurse& purse, hAppInterface* app);
    ~kaPrefsGlass() override;

    // The row for opener "OpenPrefsWindow" of the window makers.
    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    void GetWindowInformation(yRecord& info) override;
    void SetWindowInformation(const yRecord& info) override;
    void State_CloseRequest() override;
    void Setup() override;
    bool HandleCommand(const char* command) override;
    // The window's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaPrefsGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void WindowModalRequest_Response(long dialog_what, long button, const char* text) override;

    // The page shown: its command, "" when none.
    const char* ShownCommand() const { return shown_command_.CString(); }
    kaPrefsPageListGlass* PageList() const { return page_list_; }

    // ---- the widget table and its mapping (pure) ----
    static const std::vector<kaPrefsWidget>& Widgets();
    // Writes what the widget's state stores into its key of group: box for check boxes, command
    // (null when the popup has none) for popups.
    static void StoreValue(const kaPrefsWidget& widget, bool box, const char* command, yRecord& group);
    // The state a key shows (group null: missing): *box for check boxes, *command for popups.
    static void LoadValue(const kaPrefsWidget& widget, const yRecord* group, bool* box, yString* command);
    // The name as the trace gets it: controls become blanks, one line, at most kMaxTracedName
    // bytes cut at a character boundary, blanks trimmed.
    static std::string TracedName(const char* text);

private:
    void show_page(long view_id, const char* command);
    // Under the view-table lock.
    void store_page();
    void load_page();
    // loaded: the preferences file as just read (null: read here).
    void refresh_status(yRecord* loaded = nullptr);
    void ask_name();

    hAppInterface* app_;
    kaPrefsPageListGlass* page_list_ = nullptr;
    long shown_ = 0;
    long page_ids_[4] = {0, 0, 0, 0};
    yString shown_command_;
};
