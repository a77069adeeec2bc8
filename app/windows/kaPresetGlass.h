// The encoder preset editor: a popup of the presets (with "new" and "delete" items), a popup of the
// output formats (hidden below two), and the settings panel the chosen format's settings plug-in
// builds into "for_export". OK stores the panel into the current preset; save as adds the panel's
// settings as a new preset; delete removes the current preset. The preset table is written to the
// user presets file when the window goes, whichever way it was closed.
//
// Two caches: the settings the operator left in each format's panel while switching formats
// (emptied when a preset is chosen), and one panel (view and glass) per format built during the
// window's life, handed again to a new interface when that format comes back.
//
// Threads: everything on the window's handler thread; the preset table's notifications arrive
// there through the sash. The view-table lock (recursive) is held around view changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kaCommandTable.h"
#include "foMovie.h"
#include "foXIExportGUI.h"
#include "kaGlass.h"
#include "kaWindowMakers.h"
#include "yRecord.h"
#include "yString.h"

class hAppInterface;
class kaExportPresetTable;
class uView;

class kaPresetGlass : public kaGlass {
public:
    static constexpr uint32_t kWindowClass = 'hEnP';
    static constexpr uint32_t kDeleteAlert = 1;
    static constexpr uint32_t kNameRequest = 'kaPN';

    // preset: the name to show first (copied), null or empty for none.
    kaPresetGlass(uPurse& purse, hAppInterface* app, const char* preset);
    ~kaPresetGlass() override;

    // The row for opener "OpenEncoderDetailsWindow" (the preset's name, or none).
    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    // Why a name cannot name a new preset: 0 fit; kNameEmpty, kNameInUse, kNameReserved (it
    // begins with "cmd_", the prefix of the menu commands) or kNameTooLong.
    enum NameCheck { kNameFit = 0, kNameEmpty, kNameInUse, kNameReserved, kNameTooLong };
    static NameCheck CheckNewPresetName(kaExportPresetTable& table, const char* name);

    // ---- uGlass, kaGlassBase ----
    void GetWindowInformation(yRecord& info) override;
    void SetWindowInformation(const yRecord& info) override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    // The preset editor's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaPresetGlass>& Commands();
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) override;
    void WindowModalAlert_Response(long dialog_what, long button, bool checked) override;
    void WindowModalRequest_Response(long dialog_what, long button, const char* text) override;
    void PanelUpdate() override;
    void Refresh() override;
    bool PresetChosen(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool FormatChosen(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // ---- for tests and tools ----
    const yString& CurrentPreset() const { return current_preset_; }
    uint32_t CurrentFormat() const { return format_id_; }
    const yRecord& CurrentSettings() const { return settings_; }
    bool HasPanel() const { return gui_ != nullptr && glass_ != nullptr; }
    size_t CachedPanels() const { return panels_.size(); }
    size_t CachedSettings() const { return kept_.size(); }
    // The preset popup's menu (the presets and the two action items).
    const yRecord& PresetMenu() const { return preset_menu_; }
    const yRecord& FormatMenu() const { return format_menu_; }
    // Shows the panel of the format (as the format popup does), keeping the old panel's settings.
    long SwitchFormat(const char* format);
    // Chooses the preset (as the preset popup does).
    void ChoosePreset(const char* name);

private:
    struct KeptSettings {
        uint32_t format;
        yRecord settings;
    };
    struct CachedPanel {
        uint32_t format;
        uView* view;
        uGlass* glass;
    };

    void fill_format_popup();
    void build_preset_popup(const char* select);
    void choose_preset(const char* name);
    long show_panel(const char* format, bool keep);
    void clear_panel(uView* container);
    void release_interface();
    void ask_preset_name(const char* message2);
    long format_index(const char* format) const;
    long popup_index(long view_id) const;
    yString popup_command();

    hAppInterface* app_;
    yString initial_preset_;
    yString current_preset_;
    yRecord settings_;
    yString pending_delete_;
    long preset_view_ = 0;
    long format_view_ = 0;
    foMovie* movie_ = nullptr;
    foXIExportGUI* gui_ = nullptr;
    uGlass* glass_ = nullptr;
    uint32_t format_id_ = 0;
    yString default_format_;
    std::vector<KeptSettings> kept_;
    std::vector<CachedPanel> panels_;
    yRecord preset_menu_;
    yRecord format_menu_;
    bool observing_ = false;
};
