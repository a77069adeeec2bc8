/*
 * Shows four pages of preference widgets one at a time and keeps the user's preferences file in
 * step with them. A row chosen in the page list triggers a command; the command table leads it to
 * show_page, which stores the page being left, shows the new one and fills its widgets from the
 * file. Widget commands store the page shown, and closing the window does so too. The widget table
 * ties each view name to a group, a key and a kind, and StoreValue and LoadValue are the two
 * directions of that mapping. The member shown_ decides which page is stored, loaded and
 * refreshed, so it must change only between storing the old page and loading the new one. Replies
 * of the update check and the log upload come back as messages and redraw only the status texts.
 */
#include "kaPrefsGlass.h"

#include <cstdio>
#include <cstring>

#include "hApp.h"
#include "kaLocalizedFormat.h"
#include "kaPrefsRecord.h"
#include "kaShell.h"
#include "kaUpdateCheck.h"
#include "uDialogOptions.h"
#include "uPatois.h"
#include "uResources.h"
#include "uView.h"
#include "uwGridList_XI.h"
#include "uwPopup_XI.h"
#include "yFSPath.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {

// The title is a key for kaLocalized, looked up when the list draws the row, not the text itself.
struct PageRow {
    const char* view;
    const char* title;
    const char* command;
};
// The order is that of the rows in the page list, and page_ids_ runs parallel to it by index. The
// loops over the pages and page_ids_ itself are written for 4 rows, so a fifth page needs those
// changed as well.
constexpr PageRow kPages[4] = {
    {"page_general", "prefs_general", "cmd_prefs_general"},
    {"page_performance", "prefs_performance", "cmd_prefs_performance"},
    {"page_update", "prefs_update", "cmd_prefs_update"},
    {"page_advanced", "prefs_advanced", "cmd_prefs_advanced"},
};

// Pairs a popup item's command with the four-character code kept in the preferences file. The
// codes are the stored format: changing one makes files already written fall back to the default.
struct CodeRow {
    const char* command;
    uint32_t code;
};
constexpr CodeRow kAspects[] = {
    {"cmd_aspect_ratio_NTSC", 'ntsc'},     {"cmd_aspect_ratio_PAL", 'pal.'},      {"cmd_aspect_ratio_HD_1080", '1080'},
    {"cmd_aspect_ratio_NTSC_169", 'nt19'}, {"cmd_aspect_ratio_PAL_169", 'pl19'},
};
constexpr CodeRow kDeviceSizes[] = {
    {"cmd_device_size_low", 'low.'}, {"cmd_device_size_reduced", 'redu'}, {"cmd_device_size_native", 'nati'}};
// It begins with kRatePrefix too; StoreValue tells it from a rate because "monitor" does not parse
// as a number.
constexpr const char* kRateMonitor = "cmd_video_display_rate_monitor";
constexpr const char* kRatePrefix = "cmd_video_display_rate_";
constexpr const char* kDeinterlaceOff = "cmd_deinterlancing_off";
constexpr const char* kDeinterlaceBlend = "cmd_deinterlacing_blend";

// Exact match, first row wins. A null command matches nothing, so the caller's default applies to
// a popup without an item just as to an unknown command.
template <size_t N>
const CodeRow* by_command(const CodeRow (&rows)[N], const char* command) {
    for (const CodeRow& r : rows)
        if (command && std::strcmp(r.command, command) == 0) return &r;
    return nullptr;
}
// The way back from by_command; null for a code the table does not hold, which LoadValue turns
// into the default item.
template <size_t N>
const CodeRow* by_code(const CodeRow (&rows)[N], uint32_t code) {
    for (const CodeRow& r : rows)
        if (r.code == code) return &r;
    return nullptr;
}

// A name other than the first three falls through to the advanced page, so a misspelt group in the
// widget table would land there without any error.
yRecord* group_page(kaPrefsRecord& prefs, const char* group) {
    if (std::strcmp(group, "general") == 0) return prefs.GetGeneralPage();
    if (std::strcmp(group, "performance") == 0) return prefs.GetPerformancePage();
    if (std::strcmp(group, "update") == 0) return prefs.GetUpdatePage();
    return prefs.GetAdvancedPage();
}

// The file exists but does not parse: storing over it would lose what it holds.
bool prefs_file_unreadable(yRecord& out) {
    // A failed load is not yet the answer: a file that does not exist fails as well, and that case
    // must count as readable so that the widgets get their defaults. The existence test below
    // separates the two.
    if (uPrefs::LoadPrefs(kDomainUser, out, kaPrefsFileName) == 0) return false;
    yFSPath path;
    // Without the directory the file cannot be looked for, so the cautious answer is given.
    if (uResources::GetDataDirectory(path, kDomainUser) != 0) return true;
    path.GoChild(kaPrefsFileName);
    return yFileStream::Exists(path.CString());
}

}  // namespace

// ---- kaPrefsPageListSource ----

kaPrefsPageListSource::kaPrefsPageListSource() { EnableDragDrop(false); }

kaPrefsPageListSource::~kaPrefsPageListSource() = default;

void kaPrefsPageListSource::AddEntry(const char* title, const char* command) {
    entries_.push_back(std::make_unique<kaPrefsPageEntry>(title, command));
}

// Null for a row out of range, which includes the -1 that SelectedRow gives when nothing is
// selected.
const kaPrefsPageEntry* kaPrefsPageListSource::Entry(long row) const {
    return row >= 0 && row < long(entries_.size()) ? entries_[size_t(row)].get() : nullptr;
}

long kaPrefsPageListSource::RowOfCommand(const char* command) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (command && std::strcmp(entries_[i]->Command(), command) == 0) return long(i);
    return -1;
}

// Keeps at most one row selected. With 4 rows and row 2 selected, selecting row 7 or deselecting
// row 1 changes nothing, while deselecting row 2 leaves -1.
void kaPrefsPageListSource::Select_Row(long row, bool selected) {
    if (selected) {
        if (row >= 0 && row < RowCount()) selected_ = row;
    } else if (row == selected_) {
        selected_ = -1;
    }
}

// The position is stored even when it lies outside the grid; cursor_valid_ is what keeps
// Cursor_GetString from using it as an index.
long kaPrefsPageListSource::Cursor_Set(long row, long column) {
    cursor_valid_ = row >= 0 && row < RowCount() && column >= 0 && column < kColumns;
    row_ = row;
    column_ = column;
    return cursor_valid_ ? 0 : -1;
}

// Both outputs are filled even when the answer is -1, so the caller must check the result before
// using them.
long kaPrefsPageListSource::Cursor_Get(long& row, long& column) {
    row = row_;
    column = column_;
    return cursor_valid_ ? 0 : -1;
}

long kaPrefsPageListSource::Cursor_Next(uint32_t direction) {
    const long r = Do_CursorNext(direction, row_, column_, RowCount(), kColumns);
    // Validity is worked out afresh from the position after the step, apart from the result of
    // Do_CursorNext, so a cursor that has left the grid no longer reads an entry.
    cursor_valid_ = row_ >= 0 && row_ < RowCount() && column_ >= 0 && column_ < kColumns;
    return r;
}

// The text for columns 1 and 2 lives in text_ and is overwritten by the next such call, so a
// caller that needs it longer must copy it. Row 2, column 1 gives "I:2,1".
const char* kaPrefsPageListSource::Cursor_GetString(uint32_t, const char*) {
    if (!cursor_valid_ || row_ >= RowCount()) return "<invalid>";
    if (column_ == 0) return kaLocalized(entries_[size_t(row_)]->Title());
    text_.sprintf("I:%ld,%ld", row_, column_);
    return text_.CString();
}

// ---- kaPrefsPageListGlass ----

kaPrefsPageListGlass::kaPrefsPageListGlass(uPurse& purse, kaPrefsPageListSource* source)
    : uGlass(purse), source_(source) {}

// Releases the grid only if RemoveHandlers has not already done so.
kaPrefsPageListGlass::~kaPrefsPageListGlass() {
    if (grid_) grid_->Release();
}

void kaPrefsPageListGlass::RemoveHandlers() {
    if (grid_) grid_->Release();
    // Cleared so that the destructor does not release the same reference again and SelectCommand
    // no longer redraws.
    grid_ = nullptr;
}

// Detach moves the queried reference into grid_, which RemoveHandlers or the destructor gives
// back. If the view is missing or is no grid list, grid_ stays null and the glass works on without
// redrawing. The source remains owned by source_.
void kaPrefsPageListGlass::Setup() {
    AddViewHandler(new kaViewMemberRouter(this, &kaPrefsPageListGlass::SelectionChanged), "prefs_pagelist", 'selC');
    LockWrite();
    kaInterfaceRef<uwGridList_XI> grid;
    if (uView* v = ViewByID(ViewIDByName("prefs_pagelist")); v && grid.Query(v) == 0) {
        grid->Attach(&Purse(), source_.get());
        grid_ = grid.Detach();
    }
    UnlockWrite();
}

bool kaPrefsPageListGlass::SelectionChanged(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    long row = source_->SelectedRow();
    // The row in the message takes precedence over the source's own selection. A message without a
    // usable row gives -1, finds no entry and triggers nothing.
    if (new_values && new_values->ExistsID('selC')) row = new_values->AsInt32('selC', -1);
    const kaPrefsPageEntry* entry = source_->Entry(row);
    if (entry) TriggerCommand(entry->Command());
    return true;
}

void kaPrefsPageListGlass::SelectCommand(const char* command) {
    // Deselecting first means that a command without a row leaves no row selected, rather than the
    // previous page's row.
    source_->Select_DeselectAll();
    const long row = source_->RowOfCommand(command);
    if (row >= 0) source_->Select_Row(row, true);
    if (grid_) grid_->Redraw();
}

// ---- kaPrefsGlass: the widget table ----

const std::vector<kaPrefsWidget>& kaPrefsGlass::Widgets() {
    // Built once and not changed afterwards, so store_page may keep pointers to its rows. A widget
    // is looked up by view name under the page shown, and one that is not found there is skipped.
    // For a negated check box the default is the state of the box itself, not of the stored value.
    static const std::vector<kaPrefsWidget> rows = {
        {"pref_edit_bg_checkerboard", kaPrefsWidgetKind::kCheck, "general", kaPrefCheckerboard, true},
        {"pref_open_last_document", kaPrefsWidgetKind::kCheck, "general", kaPrefOpenLastDocument, true},
        {"pref_output_aspect_ratio", kaPrefsWidgetKind::kAspect, "general", kaPrefOutputAspectRatio, false},
        {"pref_perf_drop_shadows", kaPrefsWidgetKind::kNegatedCheck, "performance", kaPrefDropShadows, false},
        {"pref_perf_interp_icons", kaPrefsWidgetKind::kNegatedCheck, "performance", kaPrefIconsInterpolate, false},
        {"pref_video_display_rate", kaPrefsWidgetKind::kDisplayRate, "performance", kaPrefPreviewFPS, false},
        {"pref_update_check_for_updates", kaPrefsWidgetKind::kCheck, "update", kaPrefUpdateAutomatic, true},
        {"pref_adv_scale_video", kaPrefsWidgetKind::kCheck, "advanced", kaPrefScaleVideo, true},
        {"pref_capture_device_size", kaPrefsWidgetKind::kDeviceSize, "advanced", kaPrefCaptureDeviceSize, false},
        {"pref_device_deinterlacing", kaPrefsWidgetKind::kDeinterlace, "advanced", kaPrefDeviceDeinterlace, false},
        {"pref_disable_yuv", kaPrefsWidgetKind::kCheck, "advanced", kaPrefYUVTexture, false},
        {"pref_enable_matte", kaPrefsWidgetKind::kCheck, "advanced", kaPrefMultitexturing, true},
    };
    return rows;
}

void kaPrefsGlass::StoreValue(const kaPrefsWidget& w, bool box, const char* command, yRecord& group) {
    const bool has_command = command && *command;
    switch (w.kind) {
        case kaPrefsWidgetKind::kCheck:
            group.SetBool(w.key, box);
            break;
        case kaPrefsWidgetKind::kNegatedCheck:
            // The key holds the opposite of the box: a ticked box stores false, and LoadValue
            // turns it round again.
            group.SetBool(w.key, !box);
            break;
        case kaPrefsWidgetKind::kAspect: {
            const CodeRow* r = by_command(kAspects, command);
            // No item or an unknown one stores 'ntsc', the same default LoadValue uses for a
            // missing key.
            group.Set4CCCC(w.key, r ? r->code : 'ntsc');
            break;
        }
        case kaPrefsWidgetKind::kDisplayRate: {
            // The extra %c catches anything after the number: "30" gives 1 conversion and is
            // stored as 30, "30x" gives 2 and "monitor" gives 0. Those two, and rates outside 1 to
            // 1000, are stored as 'mon.'. A missing command stores 30 instead.
            long rate = 0;
            char tail = 0;
            if (!has_command) {
                group.SetInt32(w.key, 30);
            } else if (std::strncmp(command, kRatePrefix, std::strlen(kRatePrefix)) == 0 &&
                       std::sscanf(command + std::strlen(kRatePrefix), "%ld%c", &rate, &tail) == 1 && rate > 0 &&
                       rate <= 1000) {
                group.SetInt32(w.key, int32_t(rate));
            } else {
                group.Set4CCCC(w.key, 'mon.');
            }
            break;
        }
        case kaPrefsWidgetKind::kDeviceSize: {
            const CodeRow* r = by_command(kDeviceSizes, command);
            group.Set4CCCC(w.key, r ? r->code : 'redu');
            break;
        }
        case kaPrefsWidgetKind::kDeinterlace:
            // The key holds either the code 'blnd' or the integer 0, so LoadValue only has to look
            // for 'blnd' and takes the rest as off.
            if (has_command && std::strcmp(command, kDeinterlaceBlend) == 0)
                group.Set4CCCC(w.key, 'blnd');
            else
                group.SetInt32(w.key, 0);
            break;
    }
}

// Only the output that fits the widget's kind is written, and either pointer may be null. A
// missing group is treated like a missing key, and an unknown aspect or size code gives the same
// item as the default.
void kaPrefsGlass::LoadValue(const kaPrefsWidget& w, const yRecord* group, bool* box, yString* command) {
    const bool present = group && group->ExistsID(w.key);
    switch (w.kind) {
        case kaPrefsWidgetKind::kCheck:
            if (box) *box = present ? group->AsBool(w.key, w.box_default) : w.box_default;
            break;
        case kaPrefsWidgetKind::kNegatedCheck:
            // Only a stored value is negated. With box_default false, a missing key leaves the box
            // clear, whereas a stored false ticks it.
            if (box) *box = present ? !group->AsBool(w.key, true) : w.box_default;
            break;
        case kaPrefsWidgetKind::kAspect: {
            const CodeRow* r = by_code(kAspects, present ? group->As4CCCC(w.key, 'ntsc') : 'ntsc');
            if (command) *command = r ? r->command : "cmd_aspect_ratio_NTSC";
            break;
        }
        case kaPrefsWidgetKind::kDisplayRate: {
            if (!command) break;
            // The key holds either a code or a number, so the code is tested first. A stored 24
            // gives "cmd_video_display_rate_24", and a missing key gives the item for 30.
            if (present && group->As4CCCC(w.key, 0) == 'mon.') {
                *command = kRateMonitor;
            } else {
                command->sprintf("%s%ld", kRatePrefix, long(present ? group->AsInt32(w.key, 30) : 30));
            }
            break;
        }
        case kaPrefsWidgetKind::kDeviceSize: {
            const CodeRow* r = by_code(kDeviceSizes, present ? group->As4CCCC(w.key, 'redu') : 'redu');
            if (command) *command = r ? r->command : "cmd_device_size_reduced";
            break;
        }
        case kaPrefsWidgetKind::kDeinterlace:
            // The conditional binds last: blend needs both a present key and the code 'blnd'.
            if (command) *command = present && group->As4CCCC(w.key, 0) == 'blnd' ? kDeinterlaceBlend : kDeinterlaceOff;
            break;
    }
}

std::string kaPrefsGlass::TracedName(const char* text) {
    std::string out;
    // Read as unsigned char, because a signed char would make the bytes of UTF-8 characters
    // negative and turn them into blanks. Null counts as empty text.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p)
        out += (*p < 0x20 || *p == 0x7f) ? ' ' : char(*p);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until it stands
    // at the start of one. If a two-byte character occupies bytes 127 and 128, the cut goes from
    // 128 to 127 and the whole character is dropped.
    if (out.size() > kMaxTracedName) {
        size_t cut = kMaxTracedName;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
        out.resize(cut);
    }
    // A name of blanks or controls alone becomes empty, which makes the caller ask again.
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    out.erase(0, first);
    // Trimming comes after the cut, so a blank left at the end by the cut goes too. A non-blank is
    // known to exist here, so the search cannot fail.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// ---- kaPrefsGlass ----

kaPrefsGlass::kaPrefsGlass(uPurse& purse, hAppInterface* app) : uGlass(purse), app_(app) {}

// The embedded glass is taken out before it is deleted, so that this glass does not keep a pointer
// to it.
kaPrefsGlass::~kaPrefsGlass() {
    if (page_list_) {
        RemoveGlass(page_list_);
        delete page_list_;
    }
}

uGlass* kaPrefsGlass::Factory(uPurse& purse, kaDocumentController*, const kaWindowMakerArgs& args) {
    return new kaPrefsGlass(purse, args.app);
}

// Saves the command of the page shown; SetWindowInformation runs it through HandleCommand, which
// brings that page back. With no page shown the command is empty and is ignored there.
void kaPrefsGlass::GetWindowInformation(yRecord& info) {
    info.Set4CCCC('winC', kWindowClass);
    info.SetCString("command", shown_command_.CString());
}

void kaPrefsGlass::SetWindowInformation(const yRecord& info) {
    const char* command = info.AsCString("command", "");
    if (command && *command) HandleCommand(command);
}

// Storing only reads the views, so the read lock is enough. The window may close even if nothing
// could be stored.
void kaPrefsGlass::State_CloseRequest() {
    LockRead();
    store_page();
    UnlockRead();
    State_CloseResponse(true);
}

// The source gets its rows before the list glass is embedded, and the pages are hidden before one
// is shown, so just one is visible at the end.
void kaPrefsGlass::Setup() {
    auto* source = new kaPrefsPageListSource();
    for (const PageRow& p : kPages) source->AddEntry(p.title, p.command);
    page_list_ = new kaPrefsPageListGlass(Purse(), source);
    EmbedGlass(page_list_);
    LockWrite();
    for (int i = 0; i < 4; ++i) {
        page_ids_[i] = ViewIDByName(kPages[i].view);
        if (uView* v = ViewByID(page_ids_[i])) v->SetVisibility(false);
    }
    UnlockWrite();
    // Only the first two pages are tried as the opening page. If both views are missing, shown_
    // stays 0 and store_page and load_page do nothing. The write lock is released before this, as
    // show_page takes it itself.
    if (page_ids_[0])
        show_page(page_ids_[0], kPages[0].command);
    else if (page_ids_[1])
        show_page(page_ids_[1], kPages[1].command);
    // A check or upload may already be running when the window opens. Bit 1 of the state says so,
    // and observing it lets this window receive the reply and update its text.
    if (app_) {
        long state = 0;
        app_->UpdateCheckState(&state);
        if (state & 1) app_->AddUpdateCheckObserver(SashObserverID());
        app_->LogUploadState(&state);
        if (state & 1) app_->AddLogUploadObserver(SashObserverID());
    }
}

void kaPrefsGlass::show_page(long view_id, const char* command) {
    LockWrite();
    // The old page must be stored while shown_ still names it, because store_page and load_page
    // both find their page through shown_. Showing the same page again therefore stores it and
    // loads it back.
    if (uView* old = ViewByID(shown_)) {
        store_page();
        old->SetVisibility(false);
    }
    shown_ = view_id;
    shown_command_ = command;
    if (uView* v = ViewByID(shown_)) {
        v->SetVisibility(true);
        // A hidden page kept the frame it had when every page was laid out together.
        v->ForceReLayout(0, 0);
        load_page();
    }
    UnlockWrite();
    // Also needed when the page was not chosen from the list, as at opening or when a stored
    // window is restored: the list then follows the page.
    if (page_list_) {
        LockWrite();
        page_list_->SelectCommand(command);
        UnlockWrite();
    }
}

// Works in two steps: the widgets' states are copied from the views, then written into the record
// inside Update. Only keys of widgets found on this page are touched, so the other pages' values
// stay as the file has them.
void kaPrefsGlass::store_page() {
    uView* page = ViewByID(shown_);
    if (!page) return;
    struct Value {
        const kaPrefsWidget* widget;
        bool box;
        std::string command;
        bool has_command;
    };
    std::vector<Value> values;
    for (const kaPrefsWidget& w : Widgets()) {
        uView* v = page->ChildByName(w.view, true);
        if (!v) continue;
        // Read for check boxes as well, where StoreValue ignores it.
        const char* command = v->AsCString('sbcm', nullptr);
        values.push_back(Value{&w, v->AsBool('valu', false), command ? command : "", command != nullptr});
    }
    // Update keeps a file it cannot read (what it holds would be lost) and answers its error.
    const long err = uPrefs::Update(kDomainUser, kaPrefsFileName, [&](yRecord& record) {
        // Works on the record Update has just read, not on the one load_page saw, so newer values
        // under other keys survive.
        kaPrefsRecord prefs(&record);
        for (const Value& v : values)
            if (yRecord* group = group_page(prefs, v.widget->group))
                StoreValue(*v.widget, v.box, v.has_command ? v.command.c_str() : nullptr, *group);
    });
    if (err != 0) {
        yTraceNote("kaPrefsGlass::store_page - uPrefs::Update - 0x%lx; nothing stored\n", static_cast<unsigned long>(err));
        return;
    }
    // Sent only after the file was written, so that whoever reads the preferences on this command
    // finds the new values.
    TriggerCommand("cmd_prefs_changed");
}

// Fills the widgets of the page shown. A missing file gives an empty record, and LoadValue then
// supplies the defaults.
void kaPrefsGlass::load_page() {
    uView* page = ViewByID(shown_);
    if (!page) return;
    yRecord record;
    // Left before any widget is touched, so the page does not show defaults in place of values
    // that could not be read.
    if (prefs_file_unreadable(record)) return;
    kaPrefsRecord prefs(&record);
    for (const kaPrefsWidget& w : Widgets()) {
        uView* v = page->ChildByName(w.view, true);
        if (!v) continue;
        yRecord* group = group_page(prefs, w.group);
        if (w.kind == kaPrefsWidgetKind::kCheck || w.kind == kaPrefsWidgetKind::kNegatedCheck) {
            bool box = false;
            LoadValue(w, group, &box, nullptr);
            v->SetBool('valu', box, 2);
        } else {
            yString command;
            LoadValue(w, group, nullptr, &command);
            kaInterfaceRef<uwPopup_XI> popup;
            // Both the popup widget and the view's 'sbcm' are set: the widget for its current
            // item, the view because store_page reads the command from there.
            if (popup.Query(v) == 0) popup->SetStringAttribute("sub_command", command.CString());
            v->SetCString('sbcm', command.CString(), 2);
        }
    }
    // Hands on the record already read, which saves reading the file a second time.
    refresh_status(&record);
}

// Each text or button is looked up under the page shown and skipped when it is not there, so the
// call is harmless on any page. The caller holds the write lock, since views are changed.
void kaPrefsGlass::refresh_status(yRecord* loaded) {
    uView* page = ViewByID(shown_);
    if (!page || !app_) return;
    yRecord record;
    if (!loaded) {
        // The result is not checked: if the load fails, the texts are made from whatever the
        // record holds, and nothing is written back.
        uPrefs::LoadPrefs(kDomainUser, record, kaPrefsFileName);
        loaded = &record;
    }
    kaPrefsRecord prefs(loaded);
    yRecord* update = prefs.GetUpdatePage();

    long state = 0;
    // The return value is the error code shown in the failure text; the bits in state decide which
    // text is chosen.
    const long fault = app_->UpdateCheckState(&state);
    const bool service = !kaUpdateCheck::VersionsURL().empty();
    if (uView* info = page->ChildByName("pref_update_version_info", true)) {
        yString text;
        bool newer = false;
        const char* seen = update ? update->AsCString(kaPrefUpdateSeenVersion, "") : "";
        // The order decides when several conditions hold: a running check hides an earlier
        // failure, and a missing service address hides the failure it causes. Only then does the
        // version last seen count.
        if (state & 1) {
            text = kaLocalized("pref_update_in_progress");
        } else if (!service) {
            // Nothing to ask: a check without an address fails, and its error says nothing.
            text = kaLocalized("pref_update_no_service");
        } else if (state & 4) {
            text = kaFormatLocalized(kaLocalized, "pref_update_failed", {kaFormatArg::Integer(fault)});
        } else if (seen && *seen) {
            // Newer means that the version last seen compares greater than the running one; an
            // equal or lower one reads as up to date.
            newer = kaUpdateCheck::CompareVersions(seen, app_->Version_Current()) > 0;
            text = kaLocalized(newer ? "pref_update_need_to_update" : "pref_update_at_current_version");
        } else {
            text = kaLocalized("pref_update_need_to_check");
        }
        info->SetCString('titl', text.CString(), 2);
        const std::string site = kaUpdateCheck::SiteURL();
        // The text becomes a link only if there is both a newer version and a page to open.
        if (newer && !site.empty()) {
            info->SetCString('cmd.', "cmd_pref_update_go_to_website", 2);
            info->SetCString("url", site.c_str(), 2);
            info->SetCString('fnID', "small_url", 2);
        } else {
            // The view keeps its variables between refreshes, so an earlier link has to be taken
            // away or the plain text would still send the command.
            info->RemoveID('cmd.');
            info->RemoveVariable("url");
            info->RemoveID('colr');
            info->SetCString('fnID', "small", 2);
        }
        // The text and the font may both have changed, and with them the size the view needs.
        info->ForceReLayout(0, 0);
    }
    if (uView* last = page->ChildByName("pref_update_last_check", true)) {
        yString text;
        last->SetCString('titl', kaUpdateCheck::LastCheckText(update, text), 2);
    }
    // Greyed while a check runs, so a second one cannot be started from here, and when there is no
    // address to ask.
    if (uView* now = page->ChildByName("pref_update_check_now", true)) now->SetGhosted((state & 1) != 0 || !service);

    // Overwrites state: from here on its bits describe the upload, no longer the update check.
    const long upload_fault = app_->LogUploadState(&state);
    if (uView* upload = page->ChildByName("pref_upload_debug_text", true)) {
        yString text;
        if (state & 1)
            text = kaLocalized("pref_upload_in_progress");
        else if (state & 4)
            text = kaFormatLocalized(kaLocalized, "pref_upload_failed", {kaFormatArg::Integer(upload_fault)});
        else if (state & 2)
            text = kaLocalized("pref_upload_completed");
        else
            text = kaLocalized("pref_upload_debug_text");
        upload->SetCString('titl', text.CString(), 2);
    }
    if (uView* button = page->ChildByName("pref_upload_debug_log_button", true)) button->SetGhosted((state & 1) != 0);
}

// The answer arrives later in WindowModalRequest_Response, recognised by kNameRequest.
void kaPrefsGlass::ask_name() {
    uDialogOptions o(kNameRequest, "log_upload_ask_name", "log_upload_ask_name_2");
    o.ok_title = "dialog_ok";
    o.cancel_title = "dialog_cancel";
    WindowModalRequest(o);
}

bool kaPrefsGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaPrefsGlass>& kaPrefsGlass::Commands() {
    using G = kaPrefsGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // A page of the page list (its rows, or the page a stored window showed).
    constexpr auto page = [](G& g, const char* command) {
        // A page whose view was not found has id 0 and is skipped. The command still counts as
        // handled.
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(command, kPages[i].command) == 0 && g.page_ids_[i]) g.show_page(g.page_ids_[i], kPages[i].command);
        return true;
    };
    // A widget of the page shown changed: the page is stored.
    constexpr auto store = [](G& g, const char*) {
        g.LockWrite();
        g.store_page();
        g.UnlockWrite();
        return true;
    };
    // One table serves all windows of this class: the handlers capture nothing and get their glass
    // as an argument.
    static const kaCommandRow<G> rows[] = {
        {"cmd_cancel",
         [](G& g, const char*) {
             g.TriggerCloseWindow();
             return true;
         },
         nullptr, kFiles},
        {"cmd_prefs_general", page, nullptr, kProgram},
        {"cmd_prefs_performance", page, nullptr, kProgram},
        {"cmd_prefs_update", page, nullptr, kProgram},
        {"cmd_prefs_advanced", page, nullptr, kProgram},
        {"cmd_pref_perf_drop_shadows", store, nullptr, kFiles},
        {"cmd_pref_perf_interp_icons", store, nullptr, kFiles},
        {"cmd_pref_edit_bg_checkerboard", store, nullptr, kFiles},
        {"cmd_pref_perf_fps_preview", store, nullptr, kFiles},
        {"cmd_pref_output_aspect_ratio", store, nullptr, kFiles},
        {"cmd_pref_screens_to_data", store, nullptr, kFiles},
        {"cmd_pref_capture_device_size", store, nullptr, kFiles},
        {"cmd_pref_update_check_for_updates", store, nullptr, kFiles},
        {"cmd_pref_enable_matte", store, nullptr, kFiles},
        {"cmd_pref_adv_scale_video", store, nullptr, kFiles},
        // The popups' items: the popup sends its own command above, the item stays its 'sbcm'.
        {"cmd_aspect_ratio_*", nullptr, nullptr, kFiles},
        {"cmd_video_display_rate_*", nullptr, nullptr, kFiles},
        {"cmd_device_size_*", nullptr, nullptr, kFiles},
        {"cmd_deinterlancing_off", nullptr, nullptr, kFiles},
        {"cmd_deinterlacing_blend", nullptr, nullptr, kFiles},
        {"cmd_pref_update_check_now",
         [](G& g, const char*) {
             if (g.app_) {
                 // The refresh comes after the request, so that the text and the button can show
                 // the check as running at once. The result is shown later, when handle_Default
                 // receives the reply.
                 g.app_->RequestUpdateCheck();
                 g.app_->AddUpdateCheckObserver(g.SashObserverID());
             }
             g.LockWrite();
             g.refresh_status();
             g.UnlockWrite();
             return true;
         },
         nullptr, kFiles},
        {"cmd_upload_debug_log",
         [](G& g, const char*) {
             g.ask_name();
             return true;
         },
         nullptr, kFiles},
        // The version text's link, set when a newer version is known (refresh_status).
        {"cmd_pref_update_go_to_website",
         [](G&, const char*) {
             // Asked for again at the click, since the address may be empty by now; that case is
             // traced and nothing is opened.
             const std::string site = kaUpdateCheck::SiteURL();
             if (site.empty()) {
                 yTraceNote("kaPrefsGlass::HandleCommand - no download page is set; nothing opened\n");
             } else if (const long err = kaShell::OpenPath(site.c_str())) {
                 yTraceNote("kaPrefsGlass::HandleCommand - kaShell::OpenPath - 0x%lx\n", static_cast<unsigned long>(err));
             }
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// Other messages are answered with false, as not handled here. The refresh gets no record and so
// reads the file again, which brings in a version or check time stored since the page was loaded.
bool kaPrefsGlass::handle_Default(uint32_t what, yRecord*, yRecord*, yRecord*) {
    if (what != kaUpdateCheck::kVersionsReply && what != kaUpdateCheck::kLogUploadReply) return false;
    LockWrite();
    refresh_status();
    UnlockWrite();
    return true;
}

void kaPrefsGlass::WindowModalRequest_Response(long dialog_what, long button, const char* text) {
    // Any button but 1 ends the request without an upload.
    if (dialog_what != long(kNameRequest) || button != 1) return;
    const std::string name = TracedName(text);
    // Traced before the upload is requested, so that the name is part of the log by then.
    yTraceNote("User Supplied Name: %s\n", name.c_str());
    // An empty name opens the dialog again, and this goes on until a name is given or the dialog
    // is left by another button.
    if (name.empty()) {
        ask_name();
        return;
    }
    if (!app_) return;
    // The detailed data is generated before the upload is requested so that it can go with it; the
    // refresh at the end then shows the upload's state.
    app_->GenerateDetailedTraceLogData();
    app_->RequestLogUpload();
    app_->AddLogUploadObserver(SashObserverID());
    LockWrite();
    refresh_status();
    UnlockWrite();
}
