/*
 * Lends renderers by track and creates missing ones from the asset manager. A lookup tries the
 * installed renderers first; fetch then duplicates the track's renderer, installs it and borrows
 * it from the base list.
 */
#include "kaPlayerRendererList.h"

#include "foMediaRecord.h"
#include "kaAssetManager.h"
#include "neRenderer.h"

kaPlayerRendererList::kaPlayerRendererList(kaAssetManager& assets, bool on_demand)
    : assets_(assets), on_demand_(on_demand) {}

bool kaPlayerRendererList::fetch(int32_t track_id, int32_t asset_id, neRenderer** out) {
    neRenderer* made = nullptr;
    if (assets_.DuplicateTrackRenderer(track_id, &made) != 0 || !made) return false;
    // Making the renderer happens outside this lock; only check and install are serialised. The
    // base class's BorrowRenderer is named explicitly because the override could call fetch again
    // and lock this mutex twice.
    std::lock_guard<std::mutex> g(install_);
    // Another thread may have installed one while this one was made: keep theirs.
    if (neRendererList::BorrowRenderer(track_id, out)) {
        made->Destroy();
        return true;
    }
    if (InstallRenderer(made, track_id, asset_id) != 0) {
        made->Destroy();
        return false;
    }
    return neRendererList::BorrowRenderer(track_id, out);
}

bool kaPlayerRendererList::BorrowRenderer(int32_t source_id, neRenderer** out) {
    if (neRendererList::BorrowRenderer(source_id, out)) return true;
    // Without on_demand_, only renderers already installed are lent by track id.
    if (!on_demand_ || !source_id) return false;
    return fetch(source_id, 0, out);
}

bool kaPlayerRendererList::BorrowForAsset(int32_t asset_id, neRenderer** out, int32_t* track_out) {
    return BorrowForAssetOfType(asset_id, out, 0, track_out) == 0;
}

long kaPlayerRendererList::BorrowForAssetOfType(int32_t asset_id, neRenderer** out, uint32_t media_type,
                                                int32_t* track_out) {
    if (!out) return -1;
    *out = nullptr;
    // Walks the asset's tracks until TrackID gives 0. The first track not ruled out by type
    // decides: if it yields no renderer the search ends with -1. A media_type of 0 accepts any
    // track.
    for (long i = 0;; ++i) {
        const int32_t track = assets_.TrackID(asset_id, i);
        if (!track) return -1;
        if (media_type) {
            foMediaRecord format;
            if (assets_.TrackMediaRecord(track, format) == 0 && uint32_t(format.Type()) != media_type) continue;
        }
        if (!neRendererList::BorrowRenderer(track, out) && !fetch(track, asset_id, out)) return -1;
        if (track_out) *track_out = track;
        return 0;
    }
}
