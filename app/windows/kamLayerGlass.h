// kamLayerGlass: the layer lists of a document, embedded in the main window or alone in a layer
// window ("kam_layer_win" on "kam_layer_gui"). One asset view shows the shots of the current
// layer in a media grid (kaMediaGridGlass over a kamShotGridSource); five layer buttons switch
// layers, each layer keeping its criteria (search text, popup checks) in "kam_state" and its
// selected shot in the document; visibility boxes per layer for preview and live; the autolive
// switch; the shot commands. A picked shot goes to the preview and, with autolive, live 200 ms
// later unless a double click came meanwhile.
//
// Threads and locks: everything on the window's handler thread. The view-table lock comes first,
// then the document table's (or the asset table's, taken by the asset manager); selection records
// are written and their lock let go before the actions cue the preview (which takes the theater).
// Takes run on the document's worker ('asnc'). The shot editor is opened on the main thread (a
// message to the glass's main-thread opener).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kamState.h"

class kaAssetViewRef;
class kaDocumentController;
class kaMediaGridGlass;
class kamShotGridSource;
struct kaWindowMakerArgs;
class yString;

class kamLayerGlass : public kaGlass {
public:
    // The autolive take waits this long for a double click.
    static constexpr long kAutoLiveDelay = 200;

    // The view of the list, every layer's criteria made when missing, the shot source on 'norm'.
    kamLayerGlass(kaDocumentController* controller, bool embedded);
    // Undoes Setup's observations, deletes the grid and the source, drops the view.
    ~kamLayerGlass() override;

    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    // ---- layer numberings ----
    // Buttons 1..5 (kaLayerListIndex): 'text', 'over', 'norm', 'undr', 'audi'; anything else 'norm'.
    static uint32_t LayerCodeForIndex(long index);
    static long IndexForLayerCode(uint32_t code);
    // The localisation keys of a layer's default popup criteria and of its window title.
    static const char* DefaultPopupCriteria(uint32_t code);
    static const char* TitleKey(uint32_t code);
    // A layer's default criteria: its popup entries, shots of its layer number as base.
    void DefaultLayerCriteria(uint32_t code, yRecord& out);

    bool Embedded() const { return embedded_; }
    uint32_t CurrentLayer() const;
    // Sets the layer before the glass is embedded (a layer window opened on a layer).
    void SetInitialLayer(uint32_t code);
    // The list's asset view id (0 when none could be made).
    long ShotView() const;
    kaAssetViewRef* ViewRef() const { return view_; }
    kamShotGridSource* Source() const { return source_; }
    kaMediaGridGlass* Grid() const { return grid_; }
    // The first shot of the view, 0 when it is empty.
    int32_t FirstShot();
    // The selected shot of the list, 0 when none.
    long SelectedShot();
    bool DoubleClickPending() const { return double_click_; }

    // ---- operations ----
    void EnsureLayerCriteria();
    void SaveLayerCriteria();
    void LoadLayerCriteria();
    void ShowCurrentLayer();
    void SwitchLayer(uint32_t code);
    void SelectionChanged(bool take);
    void EditSelectedShot(bool open_or_toggle);
    void MoveSelectedShot(uint32_t code);
    void StepSelection(long step);
    void SelectShotByName(const char* text);
    void SetAutoLiveView(bool on);
    void UpdateAutoLiveViews(bool on);
    // Engine to boxes: a box still holding the value it was last given gets the layer's state; a
    // box changed since holds a newer click whose message is on its way, and is left alone.
    void UpdateLayerVisibility(uint32_t code, int32_t kind);
    void UpdateAllLayerVisibility();
    // The layer of a visibility box's "layer": its number 1..5 or its four-letter code; 'norm'
    // for anything else.
    static uint32_t LayerCodeForView(const yRecord& view);
    void UpdateTitle();
    void EmbedMediaGrid();

    // Carries out one of the list's commands on the calling thread (the window's). True when
    // it was handled.
    bool RunCommand(const char* command);

    // ---- view handlers ----
    bool OnAutoLiveClick(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnGridDoubleClick(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnGridSelectionChange(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool OnLayerButtonClick(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    // Box to engine, for every window holding the boxes: the value the click carried (the box's
    // own when the message has none) shows or hides the layer of the box's "layer" and "live".
    bool OnLayerVisibilityCommand(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // ---- kaGlass ----
    void Setup() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void Prefs_Changed(yRecord& prefs) override;
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command) override;
    // The layer lists' commands: their dispatch and their menu items' states.
    static const kaCommandTable<kamLayerGlass>& Commands();
    void OneShot_Fire() override;
    void WindowModalAlert_Response(long dialog_what, long button, bool checked) override;
    void WindowModalRequest_Response(long dialog_what, long button, const char* text) override;
    bool TooltipForView(uView& view, yString& text, yRect& rect, yPoint& point) override;
    void PanelUpdate() override;
    // The name of the shot on the view's layer of the preview (kind 1) or live (kind 2), or
    // "tip_nothing_on_layer"; false for views that are not layer views.
    virtual bool LayerTooltip(yRecord& view, yString& text);

private:
    kamState layer_container(uint32_t code) const;
    bool auto_live() const;
    void mark_modified();
    void take();
    // The caller holds the view-table lock; null when missing.
    uView* find(const char* name);
    void set_title(const char* name, uint32_t attribute, const char* key);

    kaDocumentController* controller_;
    bool double_click_ = false;
    bool embedded_;
    kaAssetViewRef* view_ = nullptr;
    kamShotGridSource* source_ = nullptr;
    kaMediaGridGlass* grid_ = nullptr;
    long autolive_view_ = 0;
    long layer_buttons_[5] = {};
    long rename_target_ = 0;
    // The shot this glass last wrote as the layer's selection (-1 none).
    long written_selection_ = -1;
    // The autolive state the box's last click stored (-1 none since the last echo).
    int written_autolive_ = -1;
    bool observing_ = false;
    // The value each layer view was last given, by the engine or by its own click (view id to
    // value); under the view-table lock.
    std::map<long, bool> box_values_;
    // Opens the shot editor on the main thread, where the application's openers run.
    class Opener;
    std::unique_ptr<Opener> opener_;
    // Read by other threads (the main window's, tests).
    std::atomic<uint32_t> layer_{'norm'};
};
