// The layer lists: the normal layer's shot view.
#include "kamLayerGlass.h"

#include "kaAssetManager.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "yRecord.h"

kamLayerGlass::kamLayerGlass(kaDocumentController* controller, bool embedded)
    : kaGlass(*controller->Purse()), controller_(controller), embedded_(embedded) {
    kaAssetManager* assets = controller_->Document() ? controller_->Document()->Assets() : nullptr;
    if (!assets || assets->CreateView(&view_) != 0) {
        view_ = 0;
        return;
    }
    yRecord criteria;
    criteria.SetInt32(kkaAssetMediaType, kkaShot);
    criteria.SetInt32(kkaAssetLayer, int32_t(kaDocument::LayerNumberForCode(layer_)));
    if (assets->SetViewCriteria(view_, criteria) == 0) assets->SortView(view_, 'ksNm');
}

kamLayerGlass::~kamLayerGlass() {
    if (view_ && controller_->Document() && controller_->Document()->Assets())
        controller_->Document()->Assets()->DestroyView(view_);
}

int32_t kamLayerGlass::FirstShot() {
    kaAssetManager* assets = controller_->Document() ? controller_->Document()->Assets() : nullptr;
    return view_ && assets ? int32_t(assets->AssetIDAtIndex(view_, 0)) : 0;
}
