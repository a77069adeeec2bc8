/*
 * Runs the dialog that lists a document's outputs, edits them and stores them back. Setup copies
 * outputs and annotations into outputs_ and annotations_; edits stay in these copies until
 * store_into_document, so closing by cancel leaves the document as it was. The list source reads
 * its rows straight from outputs_, and the selected-output accessor copies the chosen row out and
 * back in. A change in the destination panel reaches Changed, then Refresh, which writes the row
 * and redraws the grid. Code that alters outputs_ in place must drop the list's cached texts.
 * Saving starts in start_save, and the file panel's answer comes back through handle_Default.
 */
#include "kaOutputsGlass.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <strings.h>

#include "foFiles.h"
#include "foMediaRecord.h"
#include "foOutputAccessor.h"
#include "foXIQuickTimeUtils.h"
#include "hApp.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaExportPresetTable.h"
#include "kaLocalizedFormat.h"
#include "kaOutputSessions.h"
#include "kaPopupUtils.h"
#include "kaSwitcher.h"
#include "uDialogOptions.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uGridList_pi.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "uView.h"
#include "uwGridList_XI.h"
#include "uwPopup_XI.h"
#include "yObserver.h"
#include "yTable.h"
#include "yTrace.h"
#include "kaRecordCodes.h"

namespace {

constexpr const char* kAnnotationViews[4] = {"output_annote_title", "output_annote_author", "output_annote_copyright",
                                             "output_annote_info"};

// A recording's file takes the extension of the format that now writes it: a name whose
// extension the movie does not list gets its first one ("show.wmv" becomes "show.mov").
void follow_extension(yRecord& output, foMovie& movie) {
    foOutputAccessor a(&output);
    const char* url = a.URL();
    // Only an archive output names a file whose extension can follow the format; a stream's URL
    // must stay as it is.
    if (a.OutputType() != fo_output_archive || !url || !*url) return;
    std::string path(url);
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // The dot must belong to the last path part and have something after it. "/a.b/show" has its
    // dot at 2 and its slash at 4, so it is left alone, as is "show.".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return;
    yString extension;
    // The loop ends when the movie has no further extension. The comparison ignores case, so
    // "SHOW.MOV" counts as listed and keeps its spelling.
    for (long i = 0; movie.ExtensionAt(i, extension); ++i)
        if (strcasecmp(extension.CString(), path.c_str() + dot + 1) == 0) return;
    if (!movie.ExtensionAt(0, extension) || extension.IsEmpty()) return;
    // The dot is kept by the + 1: in "show.wmv" it stands at 4, so the first five characters
    // "show." stay and "mov" is put after them.
    path = path.substr(0, dot + 1) + extension.CString();
    a.SetURL(path.c_str());
}

// A null command makes a dimmed item that can't be chosen, which serves for the separator and for
// the "no_actions" line.
void add_item(yRecord& menu, const char* title, const char* command) {
    auto* item = new yRecord();
    item->SetCString(uMenuRecord::kTitle, title);
    if (command) item->SetCString('cmd.', command);
    item->SetBool('miCd', true);
    if (!command) item->SetBool('dim.', true);
    // A negative result means the menu did not take the item, so it still belongs to this function
    // and has to be deleted here.
    if (menu.AddChild(item) < 0) delete item;
}

}  // namespace

// ---- kaOutputListSource ----

kaOutputListSource::kaOutputListSource(yRecord* list, kaExportPresetTable* presets) : list_(list), presets_(presets) {
    EnableDragDrop(false);
}

kaOutputListSource::~kaOutputListSource() = default;

// Falls back to the shared default table when the source was made without one, as kaOutputsGlass
// makes it.
kaExportPresetTable& kaOutputListSource::presets() { return presets_ ? *presets_ : *kaExportPresetTable::Default(); }

long kaOutputListSource::RowCount() { return list_ ? long(list_->ChildCount()) : 0; }

// Gives null for a row outside the list, so callers can hand in SelectedRow() directly and treat
// null as "nothing selected".
yRecord* kaOutputListSource::Row(long row) const {
    return list_ && row >= 0 && row < long(list_->ChildCount()) ? list_->Child(static_cast<unsigned long>(row)) : nullptr;
}

// Holds a single selection: choosing a row replaces the former one. A row out of range is ignored
// and leaves the selection alone, and deselecting a row that isn't the selected one does nothing.
void kaOutputListSource::Select_Row(long row, bool selected) {
    if (selected) {
        if (row >= 0 && row < RowCount()) selected_ = row;
    } else if (row == selected_) {
        selected_ = -1;
    }
}

long kaOutputListSource::Cursor_Set(long row, long column) {
    // The position is stored even when it is out of range; cursor_valid_ is what keeps the Cursor_
    // readers from using it.
    cursor_valid_ = row >= 0 && row < RowCount() && column >= 0 && column < ColCount();
    row_ = row;
    column_ = column;
    return cursor_valid_ ? 0 : -1;
}

long kaOutputListSource::Cursor_Get(long& row, long& column) {
    row = row_;
    column = column_;
    return cursor_valid_ ? 0 : -1;
}

long kaOutputListSource::Cursor_Next(uint32_t direction) {
    const long r = Do_CursorNext(direction, row_, column_, RowCount(), ColCount());
    // Worked out again after the step, because the text and checkbox methods look at cursor_valid_
    // and not at what this call returned.
    cursor_valid_ = row_ >= 0 && row_ < RowCount();
    return r;
}

// Rates are cut to whole thousands, not rounded: 1500999 gives "1500 k" and 999 gives "0 k". A
// rate of zero or less reads as unknown even when the table did answer.
std::string kaOutputListSource::BitRateText(long bits_per_second, bool known) {
    if (!known || bits_per_second <= 0) return kaLocalized("p:unknown");
    // Large enough for the greatest 64-bit long: divided by 1000 it has 16 digits, and " k" and
    // the terminator follow.
    char text[32];
    std::snprintf(text, sizeof text, "%ld k", bits_per_second / 1000);
    return text;
}

// Keeps the bit rate and destination texts per output so that drawing the grid need not ask the
// preset table for each cell. The key is the record's address, and an entry holds while the preset
// name is the same. Any other change, in the output's destination or in the table, goes unnoticed
// until DropCache.
const kaOutputListSource::Cached& kaOutputListSource::cached(yRecord* output) {
    foOutputAccessor a(output);
    const char* preset = a.PresetName() ? a.PresetName() : "";
    auto it = cache_.find(output);
    if (it != cache_.end() && it->second.preset == preset) return it->second;
    Cached c;
    c.preset = preset;
    if (*preset) {
        long rate = 0;
        // Counts the two questions put to the preset table below, the bit rate and the format; a
        // cache hit adds nothing.
        questions_ += 2;
        const bool known = presets().PresetBitRate(preset, &rate) == 0;
        c.bit_rate = BitRateText(rate, known);
        yString format, text;
        // Both steps have to succeed; otherwise the destination text stays empty, and that empty
        // text is cached too.
        if (presets().FormatOfPreset(preset, format) == 0 &&
            kaOutputSessions::DescribeFormat(format.CString(), a, text) == 0)
            c.destination = text.CString();
    } else {
        c.bit_rate = BitRateText(0, false);
    }
    // Overwrites a stale entry of the same output and returns the stored element, since a
    // reference to the local would dangle.
    return cache_[output] = c;
}

// The returned pointer leads into text_, which the next call for a text column overwrites, so a
// caller that needs two texts must copy the first.
const char* kaOutputListSource::Cursor_GetString(uint32_t data_id, const char* def) {
    yRecord* output = cursor_valid_ ? Row(row_) : nullptr;
    if (!output) return def;
    uint32_t id = data_id;
    if (id != kaOutputColumnPreset && id != kaOutputColumnBitRate && id != kaOutputColumnDestination) {
        // A column described without its data id: by position.
        static constexpr uint32_t kByColumn[4] = {kaOutputColumnEnabled, kaOutputColumnPreset, kaOutputColumnBitRate,
                                                  kaOutputColumnDestination};
        // Column 2 becomes the bit rate, for instance. A column outside 0 to 3 becomes 0, which
        // the switch answers with def.
        id = column_ >= 0 && column_ < 4 ? kByColumn[column_] : 0;
    }
    foOutputAccessor a(output);
    switch (id) {
        case kaOutputColumnPreset:
            text_ = a.PresetName() && *a.PresetName() ? kaLocalized(a.PresetName()) : "";
            return text_.c_str();
        case kaOutputColumnBitRate:
            text_ = cached(output).bit_rate;
            return text_.c_str();
        case kaOutputColumnDestination:
            text_ = cached(output).destination;
            return text_.c_str();
        // The enabled column ends here as well: it has no text and is served by
        // Cursor_GetCheckbox.
        default:
            return def;
    }
}

// The data id is ignored: whichever column asks, the answer is the enabled flag of the cursor's
// row.
bool kaOutputListSource::Cursor_GetCheckbox(uint32_t, bool def) {
    yRecord* output = cursor_valid_ ? Row(row_) : nullptr;
    return output ? foOutputAccessor(output).OutputEnabled() : def;
}

void kaOutputListSource::Cursor_SetCheckbox(uint32_t, bool value) {
    // Writes straight into the list's own record, without the copy in and out that the destination
    // panel's edits go through.
    if (yRecord* output = cursor_valid_ ? Row(row_) : nullptr) foOutputAccessor(output).SetOutputEnabled(value);
}

// ---- kaSelectedOutputAccessor ----

bool kaSelectedOutputAccessor::CopySelected(yRecord& out, yString& preset) const {
    // Without a selected row both arguments stay as the caller left them, so the result must be
    // tested before they are used.
    yRecord* output = source_.Row(source_.SelectedRow());
    if (!output) return false;
    // A record used before must not carry its former contents into the copy.
    out.MakeEmpty();
    out.Copy(*output, true, false);
    const char* name = foOutputAccessor(output).PresetName();
    preset = name ? name : "";
    return true;
}

// Replaces the contents of the selected record and not the record itself, so its place in the list
// and its address stay the same.
void kaSelectedOutputAccessor::StoreSelected(const yRecord& output, const char* preset) {
    yRecord* target = source_.Row(source_.SelectedRow());
    if (!target) return;
    target->MakeEmpty();
    target->Copy(output, true, false);
    // Set after the copy, so that the given preset wins over a name that came along with the
    // output.
    foOutputAccessor(target).SetPresetName(preset ? preset : "");
    // The address is unchanged and the preset name may be too, so the cache would go on showing
    // the old destination text.
    source_.DropCache();
}

// ---- kaOutputsGlass: pure parts ----

namespace {
// The kind of the window's kind number; nullopt for any other number.
std::optional<kaOutputKind> window_kind(long kind) {
    // Refuses a number that doesn't fit 32 bits before narrowing it: with a 64-bit long,
    // 4294967297 would otherwise turn into 1 and pass for a real kind.
    if (kind != long(int32_t(kind))) return std::nullopt;
    return kaOutputKindForWindow(int32_t(kind));
}
}  // namespace

// An unknown kind is treated as a broadcast, so a new output gets a usable type in any case;
// PanelKindForKind answers 0 for the same input.
int32_t kaOutputsGlass::OutputTypeForKind(long kind) {
    return kaOutputKindType(window_kind(kind).value_or(kaOutputKind::kBroadcast));
}

int32_t kaOutputsGlass::PanelKindForKind(long kind) {
    const std::optional<kaOutputKind> known = window_kind(kind);
    return known ? kaOutputKindPanel(*known) : 0;
}

// Reports the first URL that repeats while going down the list: for A, B, B, A that is B. Disabled
// outputs and those that aren't announced don't count, and url is left alone when the result is
// false.
bool kaOutputsGlass::FindDuplicateStreamURL(const yRecord& outputs, yString& url) {
    std::vector<std::string> seen;
    for (unsigned long i = 0; i < outputs.ChildCount(); ++i) {
        foOutputAccessor a(const_cast<yRecord*>(outputs.Child(i)));
        if (!a.OutputEnabled() || !a.IsRTSPAnnounceTransport()) continue;
        yString u;
        // An output whose URL can't be built is passed over, so two unfinished outputs are not
        // taken for duplicates of each other.
        if (CreateURLString(a, u) != 0) continue;
        for (const std::string& s : seen)
            if (s == u.CString()) {
                url = u;
                return true;
            }
        seen.emplace_back(u.CString());
    }
    return false;
}

// The selected output's own items come first, then the one that concerns the whole list. The items
// depend on both arguments, so the menu has to be built again when either the selection or an
// output changes.
void kaOutputsGlass::BuildActionMenu(const yRecord* selected, const yRecord& outputs, yRecord& menu) {
    menu.MakeEmpty();
    if (selected) {
        foOutputAccessor a(const_cast<yRecord*>(selected));
        const int32_t transport = a.StreamingTransport();
        // The enabled flag isn't asked here: a selected stream offers its items even when it is
        // switched off. The reference movie below counts enabled streams only.
        if (a.IsRTSPAnnounceTransport()) {
            add_item(menu, "open_in_quicktime_player", "cmd_open_in_qt_player");
            add_item(menu, "enc_save_movie", "cmd_save_rtsp_movie");
        }
        if (transport == fo_transport_sdp_unicast || transport == fo_transport_sdp_multicast)
            add_item(menu, "enc_save_sdp", "cmd_save_sdp");
    }
    bool any_announced = false;
    for (unsigned long i = 0; i < outputs.ChildCount(); ++i) {
        foOutputAccessor a(const_cast<yRecord*>(outputs.Child(i)));
        any_announced |= a.OutputEnabled() && a.IsRTSPAnnounceTransport();
    }
    if (any_announced) {
        // The separator is needed only when the selected output put items above it; otherwise the
        // menu would begin with a line.
        if (menu.ChildCount() > 0) add_item(menu, "---", nullptr);
        add_item(menu, "enc_save_reference_movie", "cmd_save_reference_movie");
    }
    // An empty menu gets one dimmed line, so the popup still has something to show.
    if (menu.ChildCount() == 0) add_item(menu, "no_actions", nullptr);
}

// Maps a menu command to what the file panel needs. The value put in what identifies the answer
// later, in handle_Default. For any other command the result is false and none of the out
// arguments is written.
bool kaOutputsGlass::SaveRequestFor(const char* command, const yRecord* selected, uint32_t* what,
                                    const char** filter_name, const char** extension, const char** default_name) {
    if (same(command, "cmd_save_reference_movie")) {
        *what = kSaveReferenceMovie;
        *filter_name = "QuickTime Movie";
        *extension = "mov";
        *default_name = "reference.mov";
        return true;
    }
    if (same(command, "cmd_save_sdp")) {
        *what = kSaveSDP;
        *filter_name = "SDP File";
        *extension = "sdp";
        // The transport only picks the suggested file name; filter and extension are the same for
        // all three names. Without a selection it counts as 0.
        const int32_t transport = selected ? foOutputAccessor(const_cast<yRecord*>(selected)).StreamingTransport() : 0;
        *default_name = transport == fo_transport_sdp_unicast     ? "unicast.sdp"
                        : transport == fo_transport_sdp_multicast ? "multicast.sdp"
                                                                  : "broadcast.sdp";
        return true;
    }
    if (same(command, "cmd_save_rtsp_movie")) {
        *what = kSaveStreamMovie;
        *filter_name = "QuickTime Movie";
        *extension = "mov";
        *default_name = "stream.mov";
        return true;
    }
    return false;
}

void kaOutputsGlass::ReferenceEntries(const yRecord& outputs, std::vector<std::pair<std::string, std::string>>& out) {
    // Emptied first, so a vector used before holds only the entries of this call.
    out.clear();
    ForEachAnnouncedStream(outputs, [&out](foOutputAccessor& a, const yString& url) {
        yString format;
        // The lookup's result isn't tested: each stream handed to this callback gets an entry,
        // whether or not its preset is found.
        kaExportPresetTable::Default()->FormatOfPreset(a.PresetName(), format);
        out.emplace_back(url.CString(), format.CString());
    });
}

// ---- kaOutputsGlass ----

kaOutputsGlass::kaOutputsGlass(uPurse& purse, kaDocumentController* controller, long kind, bool add_new)
    : kaGlass(purse), controller_(controller), kind_(kind), add_new_(add_new) {
    // The source points at outputs_ instead of copying it, so a row added there is seen at the
    // next question. The accessor works through this same source and needs it for as long as it is
    // used.
    source_ = std::make_unique<kaOutputListSource>(&outputs_);
    selected_ = std::make_unique<kaSelectedOutputAccessor>(*source_);
}

kaOutputsGlass::~kaOutputsGlass() {
    // Set only when Observe succeeded in Setup, so a glass that never observed doesn't try to
    // stop.
    if (observing_presets_) {
        kaExportPresetTable& table = *kaExportPresetTable::Default();
        table.StopObserving(SashObserverID(), yTable::kAny, yTable::kAny);
    }
    clear_destination_panel();
    // Null when RemoveHandlers ran before, so the one reference taken in Setup is given back only
    // once.
    if (grid_) grid_->Release();
}

uGlass* kaOutputsGlass::Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args) {
    // The rest of the class uses the controller and its document without testing them, so no glass
    // is made unless both are there.
    if (!controller || !controller->Document()) return nullptr;
    return new kaOutputsGlass(purse, controller, args.value1, args.value2 != 0);
}

void kaOutputsGlass::GetWindowInformation(yRecord& info) {
    info.Set4CCCC('winC', kWindowClass);
    info.SetInt32("last_selected_row", int32_t(source_->SelectedRow()));
}

void kaOutputsGlass::SetWindowInformation(const yRecord& info) {
    // Setup sets initial_row_ when it adds an output; that new row should stay selected, so the
    // remembered one is used only when none was added.
    if (initial_row_ != -1 || !info.ExistsName("last_selected_row")) return;
    SelectRow(info.AsInt32("last_selected_row", 0));
}

// The order matters: outputs_ must be filled before the grid is attached, the preset popup must
// have its menu before PanelUpdate searches it, and the least height of the grid is worked out
// once the row count is final.
void kaOutputsGlass::Setup() {
    kaDocument* doc = controller_->Document();
    // 1. The document's outputs, or its single output of the old form.
    bool stored_list = false;
    {
        // The record pointer is used only inside this block, while the table's read lock is held;
        // just the yes or no leaves it.
        yAutoCriticalRead hold(&doc->Table().Lock());
        const yRecord* r = doc->Table().GetRecord(doc->AdvancedOutputRecord());
        stored_list = r && r->ChildCount() > 0;
    }
    bool legacy = false;
    if (stored_list) {
        doc->GetAdvancedOutput(outputs_);
        doc->GetOutputAnnotations(annotations_);
    } else if (!doc->LegacyOutputRecord().IsEmpty() && !doc->PresetName().IsEmpty()) {
        // The conversion gets copies, so the document keeps its old form until store_into_document
        // writes the list.
        yRecord legacy_output(doc->LegacyOutputRecord());
        yString legacy_preset(doc->PresetName());
        ConvertLegacyOutput(legacy_output, legacy_preset, outputs_, annotations_);
        legacy = true;
    }
    // 2. A new output of the dialog's kind.
    if (add_new_ || (!stored_list && !legacy)) {
        // A further output starts with the preset of the last one in the list; only when that
        // gives no name does the table's first supported preset step in.
        yString preset;
        if (outputs_.ChildCount() > 0) {
            const char* last = foOutputAccessor(outputs_.Child(outputs_.ChildCount() - 1)).PresetName();
            preset = last ? last : "";
        }
        if (preset.IsEmpty()) kaExportPresetTable::Default()->FirstSupportedPreset(preset);
        auto* output = new yRecord("output");
        foOutputAccessor a(output);
        a.SetOutputType(OutputTypeForKind(kind_));
        ApplyPresetToOutput(*kaExportPresetTable::Default(), preset.IsEmpty() ? nullptr : preset.CString(), *output,
                            OutputTypeForKind(kind_));
        if (!preset.IsEmpty()) a.SetPresetName(preset.CString());
        // A list that refuses the output leaves it with this function, which deletes it, and
        // initial_row_ keeps its value. When two outputs exist already, the new one is row 2 and
        // gets selected below.
        if (outputs_.AddChild(output) < 0) {
            delete output;
        } else {
            initial_row_ = long(outputs_.ChildCount()) - 1;
        }
    }
    // 3.
    outputs_.SetXMLTag("output_list");
    // 4.
    LockWrite();
    kaInterfaceRef<uwGridList_XI> grid;
    if (uView* v = ViewByID(ViewIDByName("output_advanced_grid")); v && grid.Query(v) == 0) {
        grid->Attach(&Purse(), source_.get());
        // The reference moves from the local holder to grid_, and from then on RemoveHandlers or
        // the destructor has to release it.
        grid_ = grid.Detach();
    }
    preset_view_ = ViewIDByName("encoder_preset");
    build_preset_popup();
    AddViewHandler(new kaViewMemberRouter(this, &kaOutputsGlass::GridSelectionChanged), "output_advanced_grid", 'selC');
    AddViewHandler(new kaViewMemberRouter(this, &kaOutputsGlass::PresetSelected), "encoder_preset", 'sele');
    PanelUpdate();
    SelectRow(initial_row_ < 0 ? 0 : initial_row_);
    fit_grid_to_outputs();
    UnlockWrite();
    // 5.
    if (kaExportPresetTable::Default()->Observe(SashObserverID(), yTable::kAny, yTable::kAny) == 0) observing_presets_ = true;
}

void kaOutputsGlass::RemoveHandlers() {
    LockWrite();
    // Done while the window's views still exist, because the panel's views sit inside one of them.
    clear_destination_panel();
    // The grid widget goes with its view: let go of it first.
    if (grid_) grid_->Release();
    // Null tells redraw_grid to do nothing and the destructor not to release again.
    grid_ = nullptr;
    UnlockWrite();
}

// The menu stays in preset_menu_ after it is handed to the popup, since PanelUpdate searches it by
// command and PresetSelected by index.
void kaOutputsGlass::build_preset_popup() {
    preset_menu_.MakeEmpty();
    kaExportPresetTable::Default()->BuildPresetMenu(preset_menu_, false);
    kaInterfaceRef<uwPopup_XI> popup;
    if (uView* v = ViewByID(preset_view_); v && popup.Query(v) == 0) popup->SetMenu(preset_menu_);
}

// Takes no lock of its own: callers hold the window's lock around it, unlike popup_title, which
// locks for itself.
yString kaOutputsGlass::popup_preset() { return SelectedPopupItemString(*this, preset_view_, 'cmd.', ""); }

yString kaOutputsGlass::popup_title() {
    LockRead();
    const yString title = SelectedPopupItemString(*this, preset_view_, 'titl', "");
    UnlockRead();
    return title;
}

void kaOutputsGlass::SelectRow(long row) {
    const long rows = source_->RowCount();
    // The upper limit comes before the lower one, which matters for an empty list: 0 rows turn any
    // row into -1, then into 0, and Select_Row ignores 0 there, so nothing is selected. With 3
    // rows, row 7 becomes 2.
    if (row > rows - 1) row = rows - 1;
    if (row < 0) row = 0;
    source_->Select_DeselectAll();
    source_->Select_Row(row, true);
    LockWrite();
    PanelUpdate();
    rebuild_action_menu();
    ghost_buttons();
    UnlockWrite();
    redraw_grid();
}

void kaOutputsGlass::write_annotations() {
    foOutputAnnotations notes(&annotations_);
    const char* values[4] = {notes.Title(), notes.Author(), notes.Copyright(), notes.Info()};
    for (int i = 0; i < 4; ++i)
        if (uView* v = ViewByID(ViewIDByName(kAnnotationViews[i]))) v->SetCString('text', values[i] ? values[i] : "", 2);
}

void kaOutputsGlass::read_annotations() {
    LockRead();
    foOutputAnnotations notes(&annotations_);
    // Copies and not pointers, because the texts are used after the read lock is given back.
    std::string values[4];
    for (int i = 0; i < 4; ++i)
        if (uView* v = ViewByID(ViewIDByName(kAnnotationViews[i]))) values[i] = v->AsCString('text', "");
    UnlockRead();
    notes.SetTitle(values[0].c_str());
    notes.SetAuthor(values[1].c_str());
    notes.SetCopyright(values[2].c_str());
    notes.SetInfo(values[3].c_str());
}

// Brings the popup, the alert and the destination panel in line with the selected row. It takes no
// lock, so callers hold the write lock.
void kaOutputsGlass::PanelUpdate() {
    write_annotations();
    yRecord output;
    yString preset;
    if (!selected_->CopySelected(output, preset)) {
        clear_destination_panel();
        return;
    }
    // An output without a preset name counts as listed, so it raises no alert about a missing
    // preset.
    bool listed = preset.IsEmpty();
    for (unsigned long i = 0; !listed && i < preset_menu_.ChildCount(); ++i)
        listed = same(preset_menu_.Child(i)->AsCString('cmd.', ""), preset.CString());
    if (listed) {
        SelectPopupItemByCommand(*this, preset_view_, preset_menu_, preset.CString());
    } else {
        const yString text = kaFormatLocalized(kaLocalized, "encoder_preset_not_found", {kaFormatArg::Text(preset.CString())});
        // This method can run several times before the alert is up; comparing the text keeps it
        // from being triggered again for the same preset. The command's handler empties
        // pending_alert_, after which it can be raised anew.
        if (!(text == pending_alert_)) {
            pending_alert_ = text;
            TriggerCommand("cmd_show_no_preset_dialogue");
        }
    }
    // Read back from the popup and not taken from the output: when the output's preset isn't
    // listed, the panel follows whatever preset the popup shows.
    const yString chosen = popup_preset();
    show_destination_panel(chosen.CString());
    if ((output.VariableCount() > 0 || output.ChildCount() > 0) && gui_) {
        // Needed although show_destination_panel loads a new panel itself: when the format is
        // unchanged that method returns early, and without this line the panel would keep the
        // previous row's destination.
        gui_->LoadDestination(output);
        // The output may show other groups of the same panel (a file, a stream): laid out again.
        if (panel_)
            if (uView* container = ViewByID(ViewIDByName("destination_container"))) relayout_panel(container);
    }
}

// Takes things down from the outside in: the glass first, then the views it works on, then the GUI
// object and its movie. Every pointer is set to null, so calling it twice does no harm.
void kaOutputsGlass::clear_destination_panel() {
    if (panel_) {
        RemoveGlass(panel_);
        delete panel_;
        panel_ = nullptr;
    }
    if (uView* container = ViewByID(ViewIDByName("destination_container"))) {
        // Each pass removes the first child, so the next one moves to index 0 until none is left.
        // The view leaves the window before it is deleted.
        while (container->ChildCount() > 0) {
            auto* child = static_cast<uView*>(container->Child(0));
            child->DetachFromWindow();
            delete container->RemoveChildPtr(child);
        }
    }
    if (gui_) gui_->Release();
    gui_ = nullptr;
    if (movie_) movie_->Release();
    movie_ = nullptr;
}

// Makes the destination panel that belongs to the preset's format. Every early return before
// clear_destination_panel leaves the panel that is showing now in place.
void kaOutputsGlass::show_destination_panel(const char* preset) {
    uView* container = ViewByID(ViewIDByName("destination_container"));
    if (!container) return;
    yRecord settings;
    if (!preset || !*preset || kaExportPresetTable::Default()->GetPresetSettings(preset, settings) != 0) return;
    const char* format = settings.AsCString("format", nullptr);
    if (!format || !*format) return;
    foMovie* movie = nullptr;
    if (foFiles::CreateMovieWithName(&movie, format) != 0 || !movie) return;
    // Two presets of one format share a panel: it is kept with what was typed in it, the new movie
    // is given back, and only the summary changes.
    if (gui_ && movie_ && same(movie_->FormatName(), movie->FormatName())) {
        movie->Release();
        refresh_summary(preset);
        return;
    }
    foXIExportGUI* gui = nullptr;
    if (movie->QueryInterface(foXIExportGUI::XID(), reinterpret_cast<void**>(&gui)) != 0 || !gui) {
        movie->Release();
        return;
    }
    // Cleared only when the new movie and its GUI are both in hand; their references then pass to
    // the members, which the next clearing releases.
    clear_destination_panel();
    movie_ = movie;
    gui_ = gui;
    // A format without a panel still keeps gui_, which refresh_summary needs for its text.
    if (gui_->HasDestinationPanel()) {
        uGlass* panel = nullptr;
        hAppInterface* app = controller_->AppInterface();
        if (app && gui_->CreateDestinationPanel(&app->Phoenix(), &Purse(), container, this, PanelKindForKind(kind_),
                                                &panel) == 0 &&
            panel) {
            panel_ = panel;
            EmbedGlass(panel_);
            // A new panel starts at its format's defaults: it takes the selected output's
            // destination, so a change of format keeps what the new format can hold.
            yRecord output;
            yString ignored;
            if (selected_->CopySelected(output, ignored) && (output.VariableCount() > 0 || output.ChildCount() > 0)) {
                // Must come before the load, so the panel shows a name that suits the new format.
                // Only the copy is changed here; the row gets the name when Refresh stores the
                // panel's destination.
                follow_extension(output, *movie_);
                gui_->LoadDestination(output);
            }
            // Laid out once the destination chose which of its groups show.
            relayout_panel(container);
        }
    }
    refresh_summary(preset);
}

void kaOutputsGlass::relayout_panel(uView* container) {
    // The panel's glass shows and hides its groups in Setup, after the panel was laid out: the
    // sizes again from inside the panel up, then the layout.
    uView* inner = container;
    while (inner->ChildCount() > 0 && inner->Child(0)) inner = inner->Child(0);
    inner->RecomputeMinMax();
    container->ForceReLayout(0, 0);
}

void kaOutputsGlass::fit_grid_to_outputs() {
    // As the window opens, the list holds every output (up to kGridRowsAtMost rows; more scroll)
    // beside the destination panel: its least height is the titles and the rows, and the window
    // grows when it must. Outputs added later scroll, so nothing moves under the pointer.
    auto* grid = dynamic_cast<uGridList_pi*>(ViewByID(ViewIDByName("output_advanced_grid")));
    // Without a row height no list height can be worked out, so the grid keeps the size it was
    // described with.
    if (!grid || grid->RowHeight() <= 0) return;
    // An empty list still gets room for one row.
    const long rows = std::clamp(source_->RowCount(), 1L, kGridRowsAtMost);
    // Three rows of height 18 ask for kGridHeader + 54 + 2.
    const long wanted = kGridHeader + rows * grid->RowHeight() + 2;
    // The height only grows here: a larger least height from the window's description is kept.
    if (wanted > grid->AsInt32('minH', 0)) {
        grid->SetInt32('minH', int32_t(wanted), 2);
        grid->SetMinHeight(std::max(grid->MinHeight(), wanted));
        grid->RecomputeMinMax();
    }
    // The window grows to the views' least size as the root tells it (one request for the list
    // and the destination panel together).
    grid->ForceReLayout(0, 0);
}

// Every failure leaves the summary text as it stands, and without a GUI object there is nobody to
// ask for one.
void kaOutputsGlass::refresh_summary(const char* preset) {
    if (!gui_) return;
    yRecord settings;
    if (kaExportPresetTable::Default()->GetPresetSettings(preset, settings) != 0) return;
    yString summary;
    if (gui_->SettingsSummary(settings, summary, kaLocalized) != 0) return;
    const yString text = kaFormatLocalized(kaLocalized, "enc_encode_as_fmt", {kaFormatArg::Text(summary.CString())});
    if (uView* v = ViewByID(ViewIDByName("export_preset_summary"))) v->SetCString('titl', text.CString(), 2);
}

// Carries the popup's preset and the panel's destination into the selected row; nothing is written
// when the popup has no preset.
void kaOutputsGlass::Refresh() {
    LockWrite();
    const yString preset = popup_preset();
    if (!preset.IsEmpty()) {
        // Comes first because a preset of another format replaces gui_ and panel_, and these are
        // asked for the destination just below.
        show_destination_panel(preset.CString());
        yRecord output, stored;
        yString old_preset;
        if (selected_->CopySelected(output, old_preset)) {
            // The panel's destination when it gives one, else the output as it was.
            const bool from_panel = gui_ && panel_ && gui_->StoreDestination(stored) == 0;
            // The name comes from the popup; old_preset is only there because CopySelected wants a
            // place for it.
            selected_->StoreSelected(from_panel ? stored : output, preset.CString());
        }
    }
    // The stored destination may have another transport, and the menu's items depend on that.
    rebuild_action_menu();
    UnlockWrite();
}

bool kaOutputsGlass::PresetSelected(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    yString preset;
    // The new values are preferred; the message itself serves when there are none.
    const yRecord* values = new_values ? new_values : message;
    if (values && values->ExistsID('cmd.')) preset = values->AsCString('cmd.', "");
    if (preset.IsEmpty() && values) {
        // Used only when no command came along: the index is looked up in preset_menu_, and the -1
        // for a missing value fails the range test.
        const long index = values->AsInt32('sele', -1);
        if (index >= 0 && index < long(preset_menu_.ChildCount()))
            preset = preset_menu_.Child(static_cast<unsigned long>(index))->AsCString('cmd.', "");
    }
    // Changed leads to Refresh and redraw_grid, which take the write lock again inside this one,
    // so the lock has to allow nesting.
    LockWrite();
    if (!preset.IsEmpty()) show_destination_panel(preset.CString());
    Changed();
    if (gui_) gui_->Idle();
    UnlockWrite();
    return true;
}

// Does the same updates as SelectRow, but leaves the selection itself alone and asks for no
// redraw.
bool kaOutputsGlass::GridSelectionChanged(uint32_t, yRecord*, yRecord*, yRecord*) {
    LockWrite();
    PanelUpdate();
    rebuild_action_menu();
    ghost_buttons();
    UnlockWrite();
    return true;
}

void kaOutputsGlass::rebuild_action_menu() {
    BuildActionMenu(source_->Row(source_->SelectedRow()), outputs_, action_menu_);
    kaInterfaceRef<uwPopup_XI> popup;
    if (uView* v = ViewByID(ViewIDByName("enc_action_button")); v && popup.Query(v) == 0) popup->SetMenu(action_menu_);
}

void kaOutputsGlass::ghost_buttons() {
    // These three controls act on a selected output, so they are greyed out together when no row
    // is selected.
    const bool none = source_->Row(source_->SelectedRow()) == nullptr;
    for (const char* name : {"loc_rm_button", "encoder_preset", "enc_action_button"})
        if (uView* v = ViewByID(ViewIDByName(name))) v->SetGhosted(none);
}

void kaOutputsGlass::redraw_grid() {
    if (!grid_) return;
    LockWrite();
    grid_->Redraw();
    UnlockWrite();
}

// Answers for the preset popup only. The name is read under the lock, and the table is asked after
// the lock is given back.
bool kaOutputsGlass::TooltipForView(uView& view, yString& text, yRect&, yPoint&) {
    if (!same(view.AsCString("name", ""), "encoder_preset")) return false;
    LockRead();
    const yString preset = popup_preset();
    UnlockRead();
    return !preset.IsEmpty() && kaExportPresetTable::Default()->DescribePreset(preset.CString(), text) == 0;
}

void kaOutputsGlass::store_into_document() {
    // Typed annotations live only in the text views until now, so they have to be fetched before
    // annotations_ goes to the document.
    read_annotations();
    kaDocument* doc = controller_->Document();
    doc->SetAdvancedOutput(outputs_);
    doc->SetOutputAnnotations(annotations_);
    if (!doc->IsModified()) doc->SetModified(true);
}

bool kaOutputsGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaOutputsGlass>& kaOutputsGlass::Commands() {
    using G = kaOutputsGlass;
    // kProgram marks the commands that this code triggers or puts into a menu at run time; the
    // other rows are kFiles.
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    constexpr auto close = [](G& g, const char*) {
        g.TriggerCloseWindow();
        return true;
    };
    constexpr auto save = [](G& g, const char* command) {
        g.start_save(command);
        return true;
    };
    // Built once and shared by all windows of this class, which is why the handlers capture
    // nothing and get their glass as an argument.
    static const kaCommandRow<G> rows[] = {
        {"cmd_okay",
         [](G& g, const char*) {
             yString url;
             // With a repeated URL nothing is stored yet: the window stays open under the alert,
             // and WindowModalAlert_Response finishes the job if the user goes on.
             if (FindDuplicateStreamURL(g.outputs_, url)) {
                 uDialogOptions o(kNotUniqueAlert, "requires_unique_1");
                 o.message2 = kaFormatLocalized(kaLocalized, "requires_unique_2", {kaFormatArg::Text(url.CString())});
                 o.ok_title = "dialog_ok";
                 o.cancel_title = "dialog_cancel";
                 g.WindowModalAlert(o);
                 return true;
             }
             // Stored while the window and its panel are still there, then closed.
             g.store_into_document();
             g.TriggerCloseWindow();
             return true;
         },
         nullptr, kFiles},
        {"cmd_cancel", close, nullptr, kFiles},
        {"cmd_close", close, nullptr, kFiles},
        {"cmd_output_add",
         [](G& g, const char*) {
             g.LockWrite();
             if (yRecord* selected = g.source_->Row(g.source_->SelectedRow())) {
                 // A copy brings its source's destination with it, so two enabled streams with one
                 // URL can arise here; cmd_okay looks for that.
                 if (yRecord* copy = yRecord::CopySubtree(*selected, false))
                     if (g.outputs_.AddChild(copy) < 0) delete copy;
             } else {
                 yString preset = g.popup_preset();
                 if (preset.IsEmpty()) kaExportPresetTable::Default()->FirstSupportedPreset(preset);
                 auto* output = new yRecord("output");
                 const int32_t type = OutputTypeForKind(g.kind_);
                 foOutputAccessor(output).SetOutputType(type);
                 // The preset name is set only after the preset was applied, and before the list
                 // takes the record. If either applying or adding fails, the record is still owned
                 // here and is deleted.
                 if (ApplyPresetToOutput(*kaExportPresetTable::Default(), preset.CString(), *output, type) != 0 ||
                     (foOutputAccessor(output).SetPresetName(preset.CString()), g.outputs_.AddChild(output) < 0))
                     delete output;
             }
             g.source_->DropCache();
             g.UnlockWrite();
             // The new output is the last row. SelectRow also updates the panel, the menu and the
             // buttons, so nothing more is needed.
             g.SelectRow(g.source_->RowCount() - 1);
             return true;
         },
         nullptr, kFiles},
        {"cmd_output_remove",
         [](G& g, const char*) {
             g.LockWrite();
             if (yRecord* selected = g.source_->Row(g.source_->SelectedRow())) {
                 // RemoveChildPtr takes the record out of the list and hands it back, and the
                 // delete then frees it.
                 delete g.outputs_.RemoveChildPtr(selected);
                 // The cache is keyed by address, and a later output could be given the address
                 // just freed.
                 g.source_->DropCache();
                 // The old index would now mean the next output: after removing row 1 of A, B, C
                 // it would point at C.
                 g.source_->Select_DeselectAll();
             }
             g.PanelUpdate();
             g.rebuild_action_menu();
             g.ghost_buttons();
             g.UnlockWrite();
             g.redraw_grid();
             return true;
         },
         nullptr, kFiles},
        {"cmd_edit_encoder",
         [](G& g, const char*) {
             g.LockRead();
             const yString preset = g.popup_preset();
             g.UnlockRead();
             if (kaAppServices* app = g.controller_->AppServices())
                 app->OpenEncoderDetailsWindow(preset.IsEmpty() ? nullptr : preset.CString());
             return true;
         },
         nullptr, kFiles},
        // Triggered by PanelUpdate when the selected output's preset is gone.
        {"cmd_show_no_preset_dialogue",
         [](G& g, const char*) {
             // An empty text means this alert was shown already, for instance when the command
             // arrives a second time.
             if (g.pending_alert_.IsEmpty()) return true;
             uDialogOptions o(kPresetNotFoundAlert);
             o.message = g.pending_alert_;
             o.message2 = "encoder_preset_default_selected";
             o.ok_title = "dialog_ok";
             g.WindowModalAlert(o);
             // Emptied so that PanelUpdate can raise the alert again when the same missing preset
             // is selected later.
             g.pending_alert_ = "";
             return true;
         },
         nullptr, kProgram},
        // The action menu's items (built at run time, see BuildActionMenu).
        {"cmd_save_reference_movie", save, nullptr, kProgram},
        {"cmd_save_sdp", save, nullptr, kProgram},
        {"cmd_save_rtsp_movie", save, nullptr, kProgram},
        {"cmd_open_in_qt_player",
         [](G& g, const char*) {
             if (yRecord* selected = g.source_->Row(g.source_->SelectedRow())) {
                 foOutputAccessor a(selected);
                 if (a.OutputType() == fo_output_streaming) kaOutputSessions::CheckURLString(a);
             }
             return true;
         },
         nullptr, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

void kaOutputsGlass::start_save(const char* command) {
    uint32_t what = 0;
    const char *filter = nullptr, *extension = nullptr, *name = nullptr;
    // Ends quietly for a command that isn't a save. Otherwise the work goes on in handle_Default,
    // once the file panel answers with the same what.
    if (!SaveRequestFor(command, source_->Row(source_->SelectedRow()), &what, &filter, &extension, &name)) return;
    auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel());
    if (!panel) return;
    // Filters of an earlier save would otherwise stand beside the new one.
    panel->EmptyFilters();
    panel->AddFilter(filter, extension);
    yRecord request;
    uFilePanelRecord::SetWhat(request, what);
    panel->SaveFile(request, name, "", nullptr);
}

// Sorts messages into three groups: answers of the file panel, news from the preset table, and the
// rest, which goes to the base class.
bool kaOutputsGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    if (what == kSaveReferenceMovie || what == kSaveSDP || what == kSaveStreamMovie) {
        const yRecord* answer = message;
        const char* file = answer ? uFilePanelRecord::GetFile(*answer, 0, nullptr) : nullptr;
        // No file name means there is nothing to write; the message still counts as handled.
        if (!file || !*file) return true;
        const std::string path = file;
        if (what == kSaveReferenceMovie) {
            save_reference_movie(path.c_str());
            return true;
        }
        // The row is looked up when the answer comes, not when the save began, so it may be gone
        // by now.
        yRecord* selected = source_->Row(source_->SelectedRow());
        if (!selected) return true;
        const yRecord output(*selected);
        if (what == kSaveSDP)
            SaveSDPFile(output, path.c_str());
        else
            SaveStreamMovie(output, path.c_str());
        return true;
    }
    const long table = message ? message->AsInt32(kMsgTableID, 0) : 0;
    // A message without a table id reads as 0 and must not match, so 0 is ruled out before the
    // comparison.
    if (table != 0 && table == kaExportPresetTable::Default()->TableID()) {
        LockWrite();
        if (what == kMsgRecordChanged) {
            const bool list_changed = new_values && (new_values->ExistsName("new_preset") ||
                                                     new_values->ExistsName("delete_preset"));
            // Only an added or deleted preset changes the popup's menu; any other change affects
            // just the texts that depend on a preset.
            if (list_changed) {
                // Read before the menu is replaced, so that the same preset can be selected again
                // in the new one.
                const yString title = SelectedPopupItemString(*this, preset_view_, 'titl', "");
                build_preset_popup();
                if (!title.IsEmpty()) SelectPopupItemByCommand(*this, preset_view_, preset_menu_, title.CString());
            }
            // An edited preset keeps its name, so the cache can't notice by itself that its bit
            // rate or format changed.
            source_->DropCache();
            if (gui_) gui_->Idle();
        } else if (what == kMsgRecordNew) {
            source_->DropCache();
            if (gui_) gui_->Idle();
            refresh_summary(popup_preset().CString());
        }
        UnlockWrite();
        if (what == kMsgRecordNew || what == kMsgRecordChanged) redraw_grid();
        return true;
    }
    return kaGlass::handle_Default(what, message, new_values, old_values);
}

void kaOutputsGlass::WindowModalAlert_Response(long dialog_what, long button, bool) {
    // Button 1 stores the outputs in spite of the shared URL; any other answer leaves the dialog
    // open for a correction.
    if (dialog_what == long(kNotUniqueAlert) && button == 1) {
        store_into_document();
        TriggerCloseWindow();
    }
}

// ---- foExportGUIListener ----

void kaOutputsGlass::Changed() {
    // Reached from the destination panel as its listener and from PresetSelected. Without an
    // active selection there is no row to write to.
    if (!selected_->IsActive()) return;
    Refresh();
    redraw_grid();
}

// Answers with 0 or -1 only, whatever code the table gives, and fails when the popup has no title.
long kaOutputsGlass::GetPresetSettings(yRecord& settings_out) {
    const yString title = popup_title();
    if (title.IsEmpty()) return -1;
    return kaExportPresetTable::Default()->GetPresetSettings(title.CString(), settings_out) == 0 ? 0 : -1;
}

void kaOutputsGlass::SaveSDPFile(const yRecord& output, const char* path) {
    // The preset name under the lock; the writer runs after it.
    const yString preset = popup_title();
    // Without a preset no file is written and no alert appears.
    if (preset.IsEmpty()) return;
    read_annotations();
    if (kaExportPresetTable::Default()->WriteSessionDescription(path, preset.CString(), output) != 0) alert_save_failed(path);
}

void kaOutputsGlass::SaveStreamMovie(const yRecord& output, const char* path) {
    const yString preset = popup_title();
    foXIQuickTimeUtils* utils = nullptr;
    if (foFiles::QueryInterface(foXIQuickTimeUtils::XID(), reinterpret_cast<void**>(&utils)) != 0 || !utils) return;
    foOutputAccessor a(const_cast<yRecord*>(&output));
    yString url;
    // Only a streaming output whose URL can be built is written; in any other case the method just
    // gives the interface back.
    if (a.OutputType() == fo_output_streaming && CreateURLString(a, url) == 0) {
        foMediaRecord video;
        // The video description is optional: without a preset, or when the preset has no video,
        // the writer gets null for it.
        const bool has_video = !preset.IsEmpty() && kaExportPresetTable::Default()->FindMediaOfType(preset.CString(), kfoVideo, video);
        read_annotations();
        if (utils->WriteStreamMovie(url.CString(), path, &annotations_, has_video ? &video : nullptr) != 0)
            alert_save_failed(path);
    }
    // Stands outside the condition, so the interface is released whether or not a movie was
    // written.
    utils->Release();
}

void kaOutputsGlass::save_reference_movie(const char* path) {
    // A snapshot of all outputs, not just the selected one, since a reference movie concerns every
    // announced stream.
    const yRecord outputs(outputs_);
    PublishAnnouncedStreams(&outputs, path);
}

// Uses its own alert id, so WindowModalAlert_Response passes over the answer and the dialog stays
// open.
void kaOutputsGlass::alert_save_failed(const char* path) {
    uDialogOptions o(kSaveFailedAlert, "output_save_failed");
    o.message2 = kaFormatLocalized(kaLocalized, "output_save_failed_2", {kaFormatArg::Text(path)});
    o.ok_title = "dialog_ok";
    WindowModalAlert(o);
}

void kaOutputsGlass::ShowHelp(const char* section, const char* page) {
    if (hAppInterface* app = controller_->AppInterface()) app->OpenHelpPage(section, page);
}

void kaOutputsGlass::NumberedFileName(const char* path, long* counter, yString& out) {
    kaOutputSessions::NumberedFileName(path, counter, out);
}
