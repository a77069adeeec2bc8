/*
 * Makes a shared asset view and destroys it with its last holder.
 */
#include "kaAssetViewRef.h"

#include "kaAssetManager.h"

kaAssetViewRef* kaAssetViewRef::Create(kaAssetManager* assets) {
    long id = 0;
    if (!assets || assets->CreateView(&id) != 0 || !id) return nullptr;
    return new kaAssetViewRef(assets, id);
}

kaAssetViewRef* kaAssetViewRef::AddRef() {
    count_.fetch_add(1);
    return this;
}

int32_t kaAssetViewRef::Release() {
    // fetch_sub returns the old count, so exactly one caller sees 0.
    const int32_t left = count_.fetch_sub(1) - 1;
    if (left == 0) {
        assets_->DestroyView(view_id_);
        delete this;
    }
    return left;
}
