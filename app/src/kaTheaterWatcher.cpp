/*
 * Keeps a shot asset's track counts and icon in step with its event. It observes timestamp changes
 * on theater events, finds the asset for the changed shot, recounts its tracks and queues an icon
 * job.
 */
#include "kaTheaterWatcher.h"

#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaIconMaker.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yTable.h"

kaTheaterWatcher::kaTheaterWatcher(kaAssetManager& assets, kaTheaterPlayer& player, kaIconMaker* icons,
                                   yObserverHandler* handler)
    : assets_(assets), player_(player), icons_(icons) {
    if (handler) handler->AddObserver(this);
    neTheater& t = player_.Theater();
    yAutoCriticalWrite lock(&t.Lock());
    t.Observe(ObserverID(), -1, kneTimestamp);
}

kaTheaterWatcher::~kaTheaterWatcher() {
    {
        // Observation ends under the theater's write lock, as it began, and before the observer
        // leaves its owner.
        neTheater& t = player_.Theater();
        yAutoCriticalWrite lock(&t.Lock());
        t.StopObserving(ObserverID(), -1, kneTimestamp);
    }
    RemoveFromOwner();
}

void kaTheaterWatcher::HandleMessage(uint32_t what, yRecord* message, yRecord*, yRecord*) {
    if (what != 'Rmod' || !message) return;
    const long event = yTable::Msg_RecordID(message);
    if (!event) return;
    // Held for the rest of the call, so two messages cannot recount or change the counters at
    // once.
    std::lock_guard<std::mutex> hold(lock_);
    long asset = 0;
    if (assets_.AssetIDForShot(event, &asset) != 0 || !asset) return;   // not a shot
    kaEventAccessor shot;
    if (player_.EventByID(int32_t(event), shot) != 0) return;
    kaShotUtils::RefreshShotTrackCounts(assets_, asset, shot);
    ++recounts_;
    // Without an icon maker the recount still happens; only jobs accepted with 0 are counted.
    if (icons_ && icons_->QueueIconJob(asset) == 0) ++icon_jobs_;
}
