// The output settings dialog: the document's outputs (recordings and broadcasts) in a grid, the
// chosen output's encoder preset, its summary, the destination panel the format's settings
// plug-in builds, the annotations of every output, and the stream description actions (SDP file,
// stream movie, reference movie). It edits a private copy of the outputs; the document changes
// only on OK ("cmd_okay"), stored before the window goes.
//
// kaOutputListSource is the grid's source over the dialog's outputs list; its 'bitR' and 'sdp '
// cells ask plug-ins, so they are cached per output and dropped when the output or a preset
// changes. kaSelectedOutputAccessor reads and writes the output in the selected row.
//
// Passwords (output_password) live only in the output records: the dialog never shows, traces or
// writes them anywhere but into the document.
//
// Threads: everything on the window's handler thread; the preset table's notifications arrive
// there through the sash. No view-table lock is held while a writer may wait on the network: the
// writers get copies made under the lock.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foMovie.h"
#include "foXIExportGUI.h"
#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kaWindowMakers.h"
#include "uGridDataSource.h"
#include "yRecord.h"
#include "yString.h"

class kaDocumentController;
class kaExportPresetTable;
class uwGridList_XI;
class uwPopup_XI;
class uView;

// Column data ids of the outputs grid.
inline constexpr uint32_t kaOutputColumnEnabled = 'enab';
inline constexpr uint32_t kaOutputColumnPreset = 'pres';
inline constexpr uint32_t kaOutputColumnBitRate = 'bitR';
inline constexpr uint32_t kaOutputColumnDestination = 'sdp ';

class kaOutputListSource : public uGridDataSource {
public:
    // Over list (not owned); presets null: the process's table.
    explicit kaOutputListSource(yRecord* list, kaExportPresetTable* presets = nullptr);
    ~kaOutputListSource() override;

    void LockRead() override { ++locks_; }
    void UnlockRead() override { --locks_; }
    void LockWrite() override { ++locks_; }
    void UnlockWrite() override { --locks_; }
    long LockCount() const { return locks_; }

    long RowCount() override;
    long ColCount() override { return 4; }
    void Select_DeselectAll() override { selected_ = -1; }
    void Select_Row(long row, bool selected) override;
    bool Select_IsRow(long row) override { return row >= 0 && row == selected_; }
    long SelectedRow() const { return selected_; }
    long Cursor_Set(long row, long column) override;
    long Cursor_Get(long& row, long& column) override;
    long Cursor_Next(uint32_t direction) override;
    const char* Cursor_GetString(uint32_t data_id, const char* def) override;
    int32_t Cursor_GetInt32(uint32_t data_id, int32_t def) override { return def; }
    bool Cursor_GetCheckbox(uint32_t data_id, bool def) override;
    void Cursor_SetCheckbox(uint32_t data_id, bool value) override;
    bool TooltipForCell(long row, yString& out) override { return false; }
    long Cursor_GetContextMenu(yRecord& menu) override { return -1; }

    // The output of a row, null beyond the list.
    yRecord* Row(long row) const;
    // Forgets the plug-ins' answers (an output or a preset changed).
    void DropCache() { cache_.clear(); }
    // Plug-in questions asked so far (bit rates and destination texts).
    long PluginQuestions() const { return questions_; }

    // "%ld k" of bits per second / 1000, or the localised "p:unknown" for 0 or no rate.
    static std::string BitRateText(long bits_per_second, bool known);

private:
    struct Cached {
        std::string preset;
        std::string bit_rate;
        std::string destination;
    };
    const Cached& cached(yRecord* output);
    kaExportPresetTable& presets();

    yRecord* list_;
    kaExportPresetTable* presets_;
    std::map<const yRecord*, Cached> cache_;
    long row_ = 0, column_ = 0;
    bool cursor_valid_ = false;
    long selected_ = -1;
    long locks_ = 0;
    long questions_ = 0;
    std::string text_;
};

class kaSelectedOutputAccessor {
public:
    explicit kaSelectedOutputAccessor(kaOutputListSource& source) : source_(source) {}
    bool IsActive() const { return true; }
    // A copy of the selected output and its preset name; false without a selected row.
    bool CopySelected(yRecord& out, yString& preset) const;
    // The record's variables, children and id replace the selected output's; its preset name is
    // set. Nothing without a selected row.
    void StoreSelected(const yRecord& output, const char* preset);

private:
    kaOutputListSource& source_;
};

class kaOutputsGlass : public kaGlass, public foExportGUIListener {
public:
    static constexpr uint32_t kWindowClass = 'kWEO';
    static constexpr uint32_t kPresetNotFoundAlert = 'kaeP';
    static constexpr uint32_t kNotUniqueAlert = 'kaeO';
    static constexpr uint32_t kSaveFailedAlert = 'kaeW';
    static constexpr uint32_t kSaveReferenceMovie = 'kaRF';
    static constexpr uint32_t kSaveSDP = 'kaSD';
    static constexpr uint32_t kSaveStreamMovie = 'kaRP';
    // The list widget's column titles, and the most rows the list grows to hold.
    static constexpr long kGridHeader = 20;
    static constexpr long kGridRowsAtMost = 10;

    // kind: kaOutputKindWindow (0 broadcast, 1 recording).
    kaOutputsGlass(uPurse& purse, kaDocumentController* controller, long kind, bool add_new);
    ~kaOutputsGlass() override;

    // The row for opener "OpenOutputWindow" (value1 the kind, value2 the add-new flag).
    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    // The output_type of a new output (any other kind: broadcast) and the kind code handed to the
    // destination panel (any other kind: 0).
    static int32_t OutputTypeForKind(long kind);
    static int32_t PanelKindForKind(long kind);
    // The stream URL that the second of two enabled announced outputs shares with an earlier one:
    // true and the URL; false when all are unique.
    static bool FindDuplicateStreamURL(const yRecord& outputs, yString& url);
    // The action menu of the selected output (null: none) over the list.
    static void BuildActionMenu(const yRecord* selected, const yRecord& outputs, yRecord& menu);
    // The save request of an action command: its 'what', filter and default name; false for
    // another command.
    static bool SaveRequestFor(const char* command, const yRecord* selected, uint32_t* what, const char** filter_name,
                               const char** extension, const char** default_name);

    // ---- uGlass, kaGlassBase ----
    void GetWindowInformation(yRecord& info) override;
    void SetWindowInformation(const yRecord& info) override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The dialog's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaOutputsGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) override;
    void WindowModalAlert_Response(long dialog_what, long button, bool checked) override;
    void PanelUpdate() override;
    void Refresh() override;
    bool PresetSelected(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool GridSelectionChanged(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // ---- foExportGUIListener ----
    void Changed() override;
    long GetPresetSettings(yRecord& settings_out) override;
    void SaveSDPFile(const yRecord& output, const char* path) override;
    void SaveStreamMovie(const yRecord& output, const char* path) override;
    void ShowHelp(const char* section, const char* page) override;
    void NumberedFileName(const char* path, long* counter, yString& out) override;

    // ---- for tests and tools ----
    const yRecord& Outputs() const { return outputs_; }
    yRecord& MutableOutputs() { return outputs_; }
    kaOutputListSource& Source() { return *source_; }
    long SelectedRow() const { return source_->SelectedRow(); }
    // Selects row r (clamped), updates the panel, menu and ghosting.
    void SelectRow(long row);
    const yRecord& ActionMenu() const { return action_menu_; }
    const yRecord& PresetMenu() const { return preset_menu_; }
    bool HasDestinationPanel() const { return panel_ != nullptr; }
    const char* PendingAlertText() const { return pending_alert_.CString(); }
    // The reference list the reference movie gets: (URL, format) per announced broadcast output.
    static void ReferenceEntries(const yRecord& outputs, std::vector<std::pair<std::string, std::string>>& out);

private:
    void build_preset_popup();
    void show_destination_panel(const char* preset);
    void clear_destination_panel();
    void relayout_panel(uView* container);
    void fit_grid_to_outputs();
    void refresh_summary(const char* preset);
    void rebuild_action_menu();
    void ghost_buttons();
    void read_annotations();
    void write_annotations();
    void redraw_grid();
    void store_into_document();
    void start_save(const char* command);
    void save_reference_movie(const char* path);
    void alert_save_failed(const char* path);
    // The chosen preset item's command, and its title read under the view-table lock.
    yString popup_preset();
    yString popup_title();

    kaDocumentController* controller_;
    yRecord outputs_{"output_list"};
    long kind_;
    bool add_new_;
    std::unique_ptr<kaOutputListSource> source_;
    std::unique_ptr<kaSelectedOutputAccessor> selected_;
    uwGridList_XI* grid_ = nullptr;
    yRecord preset_menu_;
    long preset_view_ = 0;
    yRecord annotations_;
    yRecord action_menu_;
    foMovie* movie_ = nullptr;
    foXIExportGUI* gui_ = nullptr;
    uGlass* panel_ = nullptr;
    yString pending_alert_;
    long initial_row_ = -1;
    bool observing_presets_ = false;
};
