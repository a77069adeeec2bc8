// A player's renderers: the engine's renderer list bound to the document's asset manager, which
// can fetch a renderer it lacks from the asset manager (on demand).
//
// Threads and locks: any thread. The engine list's mutex guards the entries; a second leaf mutex
// serialises the install of fetched renderers, so two threads missing one id leave one renderer
// installed and destroy the other. Renderers are made with neither mutex held. Order: theater,
// asset table, this list's install mutex, the engine list's mutex.
#pragma once
#include <cstdint>
#include <mutex>

#include "neRendererList.h"

class kaAssetManager;

class kaPlayerRendererList : public neRendererList {
public:
    kaPlayerRendererList(kaAssetManager& assets, bool on_demand);

    bool OnDemand() const { return on_demand_; }
    kaAssetManager& Assets() { return assets_; }

    // The engine list's borrow; on a miss, and on demand, a duplicate of the asset manager's
    // renderer of that track is installed (asset id 0) and borrowed. The hit path allocates nothing.
    bool BorrowRenderer(int32_t source_id, neRenderer** out) override;
    // The asset's first track (any media type): see BorrowForAssetOfType.
    bool BorrowForAsset(int32_t asset_id, neRenderer** out, int32_t* track_out) override;
    // The first track of the asset whose media type is media_type (0: any, or a track whose type
    // cannot be read), borrowed from this list or fetched from the asset manager and installed
    // under the track id with the asset id. 0 with *out and *track_out; -1 when no track fits or
    // the asset manager cannot make its renderer. Given back with ReturnRenderer(*track_out).
    long BorrowForAssetOfType(int32_t asset_id, neRenderer** out, uint32_t media_type, int32_t* track_out);

private:
    // Fetches the track's renderer, installs it unless another thread did first, and borrows.
    bool fetch(int32_t track_id, int32_t asset_id, neRenderer** out);

    kaAssetManager& assets_;
    const bool on_demand_;
    std::mutex install_;
};
