// kaseWindowGlass: the shot editor ("edit_win" on "edit_gui"). It edits one shot of a document (or,
// as the inspector, the shot last clicked in the main window): a strip of eight layer tabs, a tab
// widget of panels offered by the current tab's mask, a half-size preview of the edited shot on its
// own "preview ticker", a live pin, a lock and its own undo and redo.
//
// Every edit goes to the shot's base event in the document's theater through accessors bound with
// lock mode 3 and the window's undo stack; Changed raises the base event's 'time', so other editors
// of the shot reload. Undo steps start at a 'mark' (MarkUndo).
//
// Threads: the window's handler thread; the time panel's watcher reads the edited event, kind and
// channel (kaseEditor). Locks: the view table, then the theater, then the document table.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kaseEditor.h"
#include "uwTabView_XI.h"
#include "yRecord.h"

class kaDocumentController;
class kasePanelGlass;
class kaVideoGlass;
class yUndo;
struct kaWindowMakerArgs;

// One layer tab of the editor.
struct kaseLayerTab {
    long kind;
    long channel;
    const char* view_name;
    const char* command;
    const char* popup_criteria;
    const char* base_criteria;
    long panel_mask;
    long default_panel;
    yRecord criteria;

    static constexpr long kCount = 8;
    // The eight entries in order: scene, text, foreground, background, audio, channels a, b, c.
    static std::vector<kaseLayerTab> Make();
    // The tab of an opening layer code: 'norm' 0, 'text' 1, 'over' 2, 'undr' 3, 'audi' 4, else 0.
    static long TabOfLayerCode(uint32_t code);
};

class kaseWindowGlass : public kaGlass, public kaseEditor {
public:
    kaseWindowGlass(kaDocumentController* controller, int32_t shot_id, bool inspector, uint32_t layer_code);
    ~kaseWindowGlass() override;

    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    // ---- uGlass ----
    void GetWindowInformation(yRecord& info) override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command) override;
    // The editor window's commands: its dispatch and its menu items' states.
    static const kaCommandTable<kaseWindowGlass>& Commands();
    void PanelUpdate() override;
    void Refresh() override;

    // ---- kaseEditor ----
    long SetEventSource(long asset_id, neEventAccessor& event) override;
    void Changed() override;
    void UpdateLayerTabs() override;
    void UpdatePanels() override { PanelUpdate(); }
    long CurrentLayer(neEventAccessor& out) override;
    kaDocumentController* Controller() override { return controller_; }
    kaAssetManager* AssetManager() override;
    yRecord* CurrentCriteria() override;

    // ---- window operations ----
    void SelectLayerTab(long index);
    long InitialTab();
    void FollowShot(int32_t shot_id);
    void UpdateTitle();
    void UpdateLivePin();
    void Undo();
    void Redo();

    // Tab index and panel bit conversions (64 and unknown bits have no panel).
    static long BitForTabIndex(long index);
    static long TabIndexForBit(long bit);

    // For tests and the harness.
    long CurrentTab() const { return current_tab_; }
    bool IsInspector() const { return inspector_; }
    bool IsLocked() const { return locked_; }
    bool PreviewShown() const { return preview_shown_; }
    int32_t BaseEventID() const { return base_event_.load(); }
    int32_t ScratchEventID() const { return scratch_event_; }
    yUndo* UndoStack() const { return undo_; }
    kasePanelGlass* Panel(long bit) const;
    const std::vector<kaseLayerTab>& LayerTabs() const { return tabs_; }
    long PreviewAttachResult() const { return attach_result_; }
    kaVideoGlass* PreviewGlass() const { return preview_; }
    // Reloads caused by another party's change of the shot.
    long ReloadCount() const { return reloads_.load(); }

private:
    // A layer tab's command: the tab's layer made and shown; false for any other command.
    bool choose_layer_tab(const char* command);
    void build_layer_tabs();
    void load_edited_shot();
    void embed_panels();
    // Makes and embeds the panels that exist, in their order.
    void make_panels();
    void ensure_layer(long kind);
    bool layer_shown(long kind, long channel);
    void apply_panel_mask(const kaseLayerTab& tab);
    void update_layer_tab_states();
    void observe_base(bool on);
    void install_renderers();
    bool on_layer_tab_click(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool on_preview_mouse(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    void toggle_area(long view_id, bool is_preview);
    void add_media_files(yRecord* message);
    void set_panel(long bit, kasePanelGlass* panel);
    void clear_history();
    void stop_observing();
    void mark_undo();

    kaDocumentController* controller_;
    long current_tab_ = -1;
    std::vector<kaseLayerTab> tabs_;
    bool inspector_;
    std::atomic<bool> locked_{false};
    uint32_t layer_code_;
    bool preview_shown_ = true;
    long preview_area_ = 0, preview_view_ = 0;
    int32_t scratch_event_ = 0;
    long live_pin_ = 0;
    std::atomic<int32_t> base_event_{0};
    // 'time' values this window wrote since the last notification it handled.
    std::vector<int32_t> written_times_;
    yUndo* undo_;
    kaInterfaceRef<uwTabView_XI> tab_view_;
    long tab_view_id_ = 0;
    yPoint drag_points_[3] = {};
    float drag_ratio_ = 0.0f;
    kaVideoGlass* preview_ = nullptr;
    kasePanelGlass* panels_[9] = {};
    kaEventAccessor aux_;
    bool observing_doc_ = false;
    bool observing_base_ = false;
    bool set_up_ = false;
    long attach_result_ = 0;
    std::atomic<long> reloads_{0};
};
