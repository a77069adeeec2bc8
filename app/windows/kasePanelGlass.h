// kasePanelGlass: the base of the shot editor's panels, and the functions they share to reach the
// part of the edited shot they change, to open an undo step, to copy changes into the shot's live
// copy and to convert the motion menu.
//
// An edit: MarkUndo, point an accessor at the part (LoadEditedEventForWrite, LoadEditedLayer, a
// source), change it through the accessor (lock mode 3, the window's undo stack), then
// kaseEditor::Changed, and CopyToLiveShot where the panel copies into the live program.
//
// Threads: the window's thread; the time panel's watcher calls LoadEditedEvent and FindLiveShot
// too. The functions take only engine locks (the theater's lock is re-entrant), never the window's
// view lock.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kaGlass.h"
#include "kaseEditor.h"

class kaAssetManager;
class kaDocumentController;
class kaMediaGridGlass;
class neEventAccessor;

class kasePanelGlass : public kaGlass {
public:
    kasePanelGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kasePanelGlass() override = default;

    // True when the panel tracks the mouse on the window's preview itself.
    virtual bool OwnsPreviewMouse() { return false; }
    // The scene input that preview drags move while this panel is current (0: the tab's channel).
    virtual long SelectedInput() const { return 0; }
    // Starts the panel's table observations; the window calls it once every glass of the window is
    // set up (the window's glasses share one observer id, so no notification meets a glass mid-setup).
    virtual void StartObserving() {}

    kaDocumentController* Controller() const { return controller_; }
    kaseEditor* Editor() const { return editor_; }

    // Shared view handlers (each answers true).
    bool OnTrackBegin(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    bool RefreshAndNotify(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);

    // Watches the asset table for the window: every record, and the filter changes of each asset
    // view in view_ids that is not 0. Nothing without assets or while watching already.
    void ObserveAssets(kaAssetManager* assets, std::initializer_list<long> view_ids = {});
    // Ends what ObserveAssets started; nothing when not watching.
    void StopObservingAssets();

protected:
    // The grid's selected asset, read under the view-table lock; 0 with none or without a grid.
    long SelectedAsset(kaMediaGridGlass* grid);
    // Ghosts the named button unless the grid has an asset selected (nothing without a grid).
    void GhostUnlessSelected(kaMediaGridGlass* grid, const char* button);

    kaDocumentController* controller_;
    kaseEditor* editor_;

private:
    kaAssetManager* observed_assets_ = nullptr;
    std::vector<long> observed_views_;
};

// Marks the window's undo stack 'mark' and empties its redo list (nothing without a stack).
void MarkUndo(kasePanelGlass& panel);
// The layer of the current kind, reading only; out gets lock mode 3 and the window's undo. 0 or -1.
long LoadEditedLayer(kasePanelGlass& panel, neEventAccessor& out);
long LoadEditedLayer(kaseEditor& editor, neEventAccessor& out);
// The current channel (channel 1 on tabs without one) of the current layer, never adding; out gets
// lock mode 3 and the window's undo, so it serves writes as well. 0 or -1.
long LoadEditedEvent(kasePanelGlass& panel, neEventAccessor& out);
long LoadEditedEvent(kaseEditor& editor, neEventAccessor& out);
long LoadEditedEventForWrite(kasePanelGlass& panel, neEventAccessor& out);
// The live copy of the edited shot on layers 1 to 5 (the first whose 'besi' is the edited event). 0 or -1.
long FindLiveShot(kasePanelGlass& panel, neEventAccessor& out);
long FindLiveShot(kaseEditor& editor, neEventAccessor& out);
// Copies the listed variables from source to destination when both records exist.
void CopyEventVariables(const neEventAccessor& source, const neEventAccessor& destination, const uint32_t* ids,
                        long count);
// Copies the listed variables of each channel of the edited shot into the live copy's channel of the
// same layer kind and channel id, when both have the same source id; per source, source by source.
void CopyToLiveShot(const neEventAccessor& edited, kasePanelGlass& panel, const uint32_t* ids, long count,
                    bool per_source);
void CopyToLiveShot(const neEventAccessor& edited, kaseEditor& editor, const uint32_t* ids, long count,
                    bool per_source);
// The motion menu: 16, 256, 64, 4, 340, 272, 320, 20, 68 for entries 0 to 8; others 340 and 4.
long MotionFlagsForIndex(long index);
long MotionIndexForFlags(long flags);
