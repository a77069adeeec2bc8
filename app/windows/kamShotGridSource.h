// kamShotGridSource: the grid data source of the layer lists. A media grid source whose view holds
// the shots of one layer: dropped media files become shots on that layer, placed before the drop
// row; a shot dragged inside the list moves there; each layer keeps its manual order in its own
// int32 shot-order key; the context menu carries the shot commands.
//
// Threads and locks: as kaMediaGridSource (the hosting window's thread, under its view table's
// lock). Shots are made through the shot utilities, which take the theater's and the asset
// table's locks themselves (theater first); no lock of ours is held meanwhile.
#pragma once
#include <cstdint>

#include "kaMediaGridSource.h"

class kaDocumentController;

class kamShotGridSource : public kaMediaGridSource {
public:
    // Over the controller's asset manager and icon maker; reordering allowed, "crvd" files not
    // droppable, one more reference on view, layer 'norm'.
    kamShotGridSource(kaDocumentController* controller, kaAssetViewRef* view, uPurse* purse);
    ~kamShotGridSource() override;

    // 'text' 'ksTx', 'over' 'ksOv', 'norm' 'ksNm', 'undr' 'ksUn', 'audi' 'ksAu'; any other 'ksNm'.
    static uint32_t SortKeyForLayer(uint32_t layer_code);

    kaDocumentController* Controller() const { return controller_; }
    uint32_t LayerCode() const { return layer_; }
    // Changed only together with the view's criteria (the layer glass does both).
    void SetLayerCode(uint32_t layer_code) { layer_ = layer_code; }
    uint32_t SortKey() const { return SortKeyForLayer(layer_); }

    // Sorts the view by the layer's shot-order key.
    void CriteriaApplied() override;
    uint32_t OrderKey() const override { return SortKey(); }
    // Files become shots of the layer before the drop row; without new shots the selected shot
    // moves before the drop row. The view is sorted by the layer's key in either case. 0.
    long Drag_Drop(long view_id, yRecord* drag, u_drag_action* action, const yPoint& pt, long keys,
                   long row) override;
    // The shot commands for a selected shot; -1 (nothing added) without one.
    long Cursor_GetContextMenu(yRecord& menu) override;

private:
    kaDocumentController* controller_;
    uint32_t layer_ = 'norm';
};
