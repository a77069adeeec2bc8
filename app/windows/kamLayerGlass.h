// kamLayerGlass: the layer lists of a document (embedded in the main window, or alone in
// "kam_layer_win"). For now its least: the asset-manager view of the current layer's shots
// (shots of the normal layer, sorted by 'ksNm'), the current layer 'norm', and an empty Setup.
//
// Threads: made on the opener's thread; Setup and the rest on its window's thread. The asset
// manager takes its own locks.
#pragma once
#include <cstdint>

#include "kaGlass.h"

class kaDocumentController;

class kamLayerGlass : public kaGlass {
public:
    kamLayerGlass(kaDocumentController* controller, bool embedded);
    // Destroys the asset view.
    ~kamLayerGlass() override;

    void Setup() override {}

    bool Embedded() const { return embedded_; }
    uint32_t CurrentLayer() const { return layer_; }
    // The asset manager's view of the current layer's shots (0 when none could be made).
    long ShotView() const { return view_; }
    // The first shot of the view, 0 when it is empty.
    int32_t FirstShot();

private:
    kaDocumentController* controller_;
    bool embedded_;
    uint32_t layer_ = 'norm';
    long view_ = 0;
};
