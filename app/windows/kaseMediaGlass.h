// kaseMediaGlass: the shot editor's media panel. A media browser grid over the panel's own view of
// the document's assets, filtered by the current layer tab's criteria; selecting an asset binds the
// current channel to it at once; a button removes the selected asset from the document.
//
// Threads: the window's thread. The grid's criteria are applied under the view-table lock; binding
// takes the theater's write lock inside kaseEditor::SetEventSource.
#pragma once
#include "kaCommandTable.h"
#include "kasePanelGlass.h"
#include "uwGridFlow_XI.h"

class kaAssetViewRef;
class kaMediaGridGlass;
class kaMediaGridSource;

class kaseMediaGlass : public kasePanelGlass {
public:
    kaseMediaGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kaseMediaGlass() override;

    void Setup() override;
    void RemoveHandlers() override;
    void StartObserving() override;
    bool HandleCommand(const char* command) override;
    // The media panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseMediaGlass>& Commands();
    void Prefs_Changed(yRecord& prefs) override;
    void PanelUpdate() override;
    void Refresh() override;

    bool OnMediaSelected(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    // Binds the current channel to the grid's selected asset (0 clears it). 0; -1 without a channel.
    long ApplySelectedMedia();
    void UpdateRemoveButton();
    void RemoveSelected();

    kaMediaGridGlass* Grid() const { return grid_; }

private:
    kaMediaGridGlass* grid_ = nullptr;
    kaAssetViewRef* view_ = nullptr;
    kaMediaGridSource* source_ = nullptr;
    kaInterfaceRef<uwGridFlow_XI> widget_;
};
