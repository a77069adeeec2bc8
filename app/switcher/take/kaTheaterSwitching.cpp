// The live container's layout, takes and transitions, cues, media actions and transport.
// Every change of the tree is made under the theater's write lock; renderer lookups take the
// asset table's and the list's locks inside it, never the other way round.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "foClock.h"
#include "foMediaRecord.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaPlayerRendererList.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaSwitcher.h"
#include "kaTheaterPlayer.h"
#include "neKeys.h"
#include "neRenderSession.h"
#include "neRenderer.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yTime.h"
#include "yTrace.h"
#include "kaRecordCodes.h"

namespace {
// Idle threshold that RecycleIdle hands to the renderer list, in the units of yTime::MicroNow and
// before any clock skew is taken off.
constexpr int64_t kRecycleIdle = 9000000;

// Optional replacement for the clock that idleness is judged by. While it is null the skew is zero
// and the plain threshold applies. It is atomic because SetRecycleClock stores it without taking
// recycle_lock_.
std::atomic<int64_t (*)()> g_recycle_clock{nullptr};

// Live container children in order: layer and z-order; the sixth (no layer) is the playing
// container. Documents keep this order.
struct LayoutRow {
    std::optional<kaLayer> layer;
    int32_t z;
};
// The row index is the child index under the live container, while drawing order comes from z.
// SetUpLiveContainer picks up existing containers by index alone, so moving a row would hand one
// layer's container to another.
constexpr LayoutRow kLayout[6] = {{kaLayer::kNormal, 1},     {kaLayer::kTitles, 110}, {kaLayer::kOverlay, 100},
                                  {kaLayer::kUnderlay, -100}, {kaLayer::kAudio, -101}, {std::nullopt, 111}};

// A record below root (depth first) whose 'rsid' is sid, other than skip.
struct FindSource {
    int32_t sid;
    int32_t skip;
    yRecord* found;
};
bool find_source(yRecord& e, long, void* c) {
    auto* f = static_cast<FindSource*>(c);
    if (e.RecordID() != f->skip && e.AsInt32(kneSourceID, 0) == f->sid) {
        f->found = &e;
        // Returning false ends the walk, so the first match in depth-first order is the one kept.
        return false;
    }
    return true;
}

// The source below live, other than src itself, that plays src's track with a running action;
// null when none does.
yRecord* running_live_source(neTheater& theater, int32_t live, kaEventAccessor& src) {
    // During a take src already sits in the live tree as part of the incoming copy, so it has to
    // be skipped or it would find itself. An action time of 0 counts as not running.
    FindSource f{src.SourceID(), src.EventID(), nullptr};
    theater.WalkEvents(live, find_source, &f, false);
    return f.found && f.found->AsInt64(kneActionTime, 0) != 0 ? f.found : nullptr;
}

// Every source record below root playing track sid, other than skip.
struct SourcesOfTrack {
    int32_t sid;
    int32_t skip;
    std::vector<int32_t>* found;
};
bool sources_of_track(yRecord& e, long, void* c) {
    auto* f = static_cast<SourcesOfTrack*>(c);
    // The type test matters because channels keep an asset ID under the same key that sources use
    // for their track ID. Without it a channel whose asset number equals the track would be
    // collected too.
    if (e.RecordID() != f->skip && e.AsInt32(kneEventType, 0) == kneTypeSource && e.AsInt32(kneSourceID, 0) == f->sid)
        f->found->push_back(e.RecordID());
    return true;
}

// Whether a source's running action has played its media to the end by now, as the session draws
// it: held on its last frame (stop) or hidden. A looping or paused action never ends, and media
// without a length (a picture, a camera) has no end.
bool played_to_end(const yRecord& e, int64_t now, neRenderer& r, int64_t theater_scale) {
    const int64_t ts = r.Timescale(), length = r.Duration();
    // Both early exits mean "not ended": there is either no length to run out or no action that
    // could have reached it.
    if (length <= 0 || e.AsInt64(kneActionTime, 0) == 0) return false;
    bool ended = false;
    // A renderer with a length but no timescale cannot have that length converted, so the
    // theater's scale and a length of 0 are passed instead.
    neTheaterPatron::GetLocalTime(now, &e, e.AsInt32(kneActionFlags, 0), theater_scale, ts > 0 ? ts : theater_scale,
                                  ts > 0 ? length : 0, nullptr, nullptr, &ended);
    return ended;
}

// Converts a media time to theater units, multiplying before dividing so that precision is lost
// only once, by truncation. For example, t 90 at scale 30 with a theater scale of 600 gives 90 *
// 600 / 30 = 1800. A scale of 0 gives 0 instead of dividing by zero.
int64_t to_theater(int64_t t, int64_t theater_scale, int64_t scale) {
    return scale ? t * theater_scale / scale : 0;
}

// Calls visit(source, renderer, media type) for each source of event whose renderer can be
// borrowed (type 0 when the renderer gives no format); the renderer is returned afterwards.
template <class Visit>
void for_each_source_renderer(neRendererList& list, const neEventAccessor& event, Visit visit) {
    for (int32_t i = 0;; ++i) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(event, i, src) != 0) break;
        const int32_t sid = src.SourceID();
        neRenderer* r = nullptr;
        // A source without a track, or whose renderer is not available, is passed over without
        // ending the loop; only a failing SourceAt ends it. The visitor must not keep the
        // renderer, since the borrow ends right after the call.
        if (!sid || !list.BorrowRenderer(sid, &r)) continue;
        foMediaRecord f;
        visit(src, *r, r->GetFormat(f) == 0 ? f.Type() : 0);
        list.ReturnRenderer(sid);
    }
}

}  // namespace

// ---------------------------------------------------------------- clock seam and sessions

void kaTheaterPlayer::SetRecycleClock(int64_t (*clock)()) { g_recycle_clock.store(clock); }

namespace {
// Context for keep_tracks. The result may hold the same ID several times, which its users
// tolerate: RecycleIdle pairs each borrow with a return, and SleepOffAir only searches it.
struct KeepWalk {
    std::vector<int32_t>* keep;
    kaAssetManager* assets;
};
bool keep_tracks(yRecord& e, long, void* c) {
    auto* k = static_cast<KeepWalk*>(c);
    if (const int32_t sid = e.AsInt32(kneSourceID, 0)) k->keep->push_back(sid);
    // A transition event names an asset, not a track, so its tracks are listed one by one until
    // TrackID gives 0. Left out, the renderers of a running transition could be recycled or put to
    // sleep while it is drawn.
    if (const int32_t asset = e.AsInt32(kneTransitionAsset, 0))
        for (long i = 0;; ++i) {
            const int32_t track = k->assets->TrackID(asset, i);
            if (!track) break;
            k->keep->push_back(track);
        }
    return true;
}
}  // namespace

// Refills recycle_keep_ with the tracks used below the two roots. The vector is shared, so the
// caller must hold recycle_lock_, as RecycleIdle and SleepOffAir do. The theater's lock is taken
// inside that one, and a root that is 0 or no longer exists is skipped.
void kaTheaterPlayer::collect_kept(int32_t root, int32_t second_root, bool follow_links) {
    recycle_keep_.clear();
    yAutoCriticalRead lock(&theater_.Lock());
    KeepWalk k{&recycle_keep_, &assets_};
    for (int32_t r : {root, second_root})
        if (r && theater_.GetEvent(r)) theater_.WalkEvents(r, keep_tracks, &k, follow_links);
}

// Lets the list drop renderers that have been idle too long, except those used below the given
// roots. It works in three steps: collect the tracks in use, borrow each one so that Recycle
// spares it, then return every borrow.
void kaTheaterPlayer::RecycleIdle(neRendererList& list, int32_t root, int32_t second_root, bool follow_links) {
    std::lock_guard<std::mutex> g(recycle_lock_);
    collect_kept(root, second_root, follow_links);
    // Held borrowed (never fetched) while the list recycles: Recycle spares borrowed entries.
    size_t held = 0;
    for (int32_t& track : recycle_keep_) {
        neRenderer* r = nullptr;
        // Compacts the vector in place so that it ends up holding exactly the borrows that
        // succeeded. With 7, 9, 7 and no renderer listed for 9, it becomes 7, 7, and 7 is later
        // returned twice, once for each borrow.
        if (list.neRendererList::BorrowRenderer(track, &r)) recycle_keep_[held++] = track;
    }
    recycle_keep_.resize(held);
    // The list measures idleness on yTime::MicroNow; a moved clock shortens or lengthens it.
    int64_t (*clock)() = g_recycle_clock.load();
    // A replacement clock running 2000000 ahead lowers the threshold from 9000000 to 7000000, and
    // one running 1000000 behind raises it to 10000000. From 9000000 ahead onwards the threshold
    // stays at 0 and does not go negative.
    const int64_t skew = clock ? clock() - yTime::MicroNow() : 0;
    list.Recycle(std::max<int64_t>(0, kRecycleIdle - skew));
    for (int32_t track : recycle_keep_) list.ReturnRenderer(track);
}

neRenderSession* kaTheaterPlayer::CreateRenderSession(neBufferGroup& group, neOutputDevice& device,
                                                      neSceneList* scenes, int32_t flags) {
    // The allocation does not throw, so a caller has to expect null here as well as from the
    // pointer overload below, which also gives null for a missing group or device.
    return new (std::nothrow) neRenderSession(&group, &device, &theater_, RendererList(), scenes, flags);
}

neRenderSession* kaTheaterPlayer::CreateRenderSession(neBufferGroup* group, neOutputDevice* device,
                                                      neSceneList* scenes, int32_t flags) {
    return group && device ? CreateRenderSession(*group, *device, scenes, flags) : nullptr;
}

long kaTheaterPlayer::CueInAux(int32_t source_event, int64_t media_time, int32_t* render_event) {
    kaEventAccessor shot, aux;
    if (shot.Set(source_event, &theater_) != 0 || CueInAux(aux, media_time, shot) != 0) return -1;
    if (render_event) *render_event = aux.EventID();
    return 0;
}

int32_t kaTheaterPlayer::LayerNumberForCode(uint32_t code) {
    return kaLayerNumber(kaLayerForCodeOrNormal(code));
}

// ---------------------------------------------------------------- layout

void kaTheaterPlayer::SetUpLiveContainer() {
    // Builds the six containers in an empty live container, or adopts the ones already there, then
    // records their IDs for LayerContainer. The other methods depend on those IDs, so this has to
    // run before any take.
    yAutoCriticalWrite lock(&theater_.Lock());
    const int32_t live = theater_.LiveContainer();
    int32_t ids[6] = {0, 0, 0, 0, 0, 0};
    if (theater_.CountEventChildren(live) == 0) {
        for (int i = 0; i < 6; ++i) {
            // A failed add leaves the ID at 0. LayerContainer then returns 0 for that layer, which
            // the take and lookup methods treat as a missing layer.
            if (theater_.AddEvent(kneTypeContainer, live, &ids[i]) != 0) ids[i] = 0;
            if (!ids[i]) continue;
            theater_.SetInt32Property(ids[i], kneZOrder, kLayout[i].z);
            int32_t child = 0;
            // Each layer starts with one empty child container, so its first take already finds a
            // previous shot and can run a transition from nothing. The playing container gets no
            // such child.
            if (kLayout[i].layer) theater_.AddEvent(kneTypeContainer, ids[i], &child);
        }
    } else {
        for (int i = 0; i < 6; ++i) ids[i] = theater_.GetEventChild(live, i);
    }
    for (int i = 0; i < 6; ++i) {
        if (kLayout[i].layer) layer_containers_[kaLayerNumber(*kLayout[i].layer) - 1] = ids[i];
        else playing_container_ = ids[i];
    }
    aux_container_ = theater_.CreateAuxContainer();
}

int32_t kaTheaterPlayer::LayerContainer(int32_t layer) const {
    // Layer numbers run from 1 to 5 while the array starts at 0. Any other number gives 0, which
    // callers read as "no container".
    return layer >= 1 && layer <= 5 ? layer_containers_[layer - 1] : 0;
}

long kaTheaterPlayer::LiveShotOnLayer(neEventAccessor& out, int32_t layer) {
    const int32_t container = LayerContainer(layer);
    if (!container) return -1;
    yAutoCriticalRead lock(&theater_.Lock());
    const long n = theater_.CountEventChildren(container);
    // A layer normally has one child, the live shot. During a transition it has three, the
    // outgoing wrapper, the incoming copy and the transition, and the incoming copy at index 1
    // already counts as live.
    const int32_t id = theater_.GetEventChild(container, n == 3 ? 1 : 0);
    if (!id) return -1;
    return out.Set(id, &theater_, neEventAccessor::kLockEach);
}

int32_t kaTheaterPlayer::LiveShotID(int32_t layer) {
    yAutoCriticalRead lock(&theater_.Lock());
    kaEventAccessor live;
    // LiveShotOnLayer takes the read lock again inside this one, so the code relies on a thread
    // being able to re-enter the theater's lock.
    if (LiveShotOnLayer(live, layer) != 0) return 0;
    // The result is the ID of the shot the live copy was taken from, which the take stores in
    // kBaseShot, not the ID of the copy itself.
    return live.AsInt32(kBaseShot, 0);
}

// Pass a nonzero ID: LiveShotID gives 0 for a layer without a taken shot, so 0 would match the
// first such layer.
int32_t kaTheaterPlayer::LayerOfLiveShot(int32_t shot_event_id) {
    for (int32_t layer = 1; layer <= 5; ++layer)
        if (LiveShotID(layer) == shot_event_id) return layer;
    return 0;
}

long kaTheaterPlayer::CopyShotEvent(neEventAccessor& out, const neEventAccessor& shot) {
    yAutoCriticalWrite lock(&theater_.Lock());
    if (!lock.Locked() || !shot.Theater()) return -1;
    if (NewShotEvent(out, false) != 0 || out.Theater() != &theater_) return -1;
    return theater_.Copy(shot, out, true, shot.Theater());
}

// ---------------------------------------------------------------- takes

long kaTheaterPlayer::TakeLive(kaTakeItem items[5], int64_t start, int64_t duration, int32_t global_asset,
                               const yRecord* global_record) {
    // RecycleIdle takes recycle_lock_ and then the theater's lock. It therefore runs before the
    // write lock below is taken, and SleepOffAir runs after it is released, so that the two locks
    // are always requested in the same order here.
    RecycleIdle(*renderers_, theater_.LiveContainer(), aux_container_, false);
    // Woken here, so movies have their first frames before the first pass on air.
    for (int i = 0; i < 5; ++i)
        if (items[i].shot) SyncShotRenderers(*items[i].shot, false, true);
    long result = -1;
    {
        yAutoCriticalWrite lock(&theater_.Lock());
        if (!lock.Locked()) return -1;
        const auto held_from = std::chrono::steady_clock::now();
        const int32_t live = theater_.LiveContainer();
        // Transitions that ended go first, wrapper and transition together.
        theater_.RetireTransitions(live, start);
        // A global transition is a direct child of the live container and covers all layers. While
        // one is still running the whole take is refused with -1, for every item and for a new
        // global transition alike.
        if (!theater_.GetEventChildByEventType(live, kneTypeTransition, 0)) {
            // Taken when any layer took its shot: a later layer's refusal does not undo an earlier take.
            for (int i = 0; i < 5; ++i)
                if (items[i].shot && take_item(items[i], start, duration) == 0) result = 0;
            // Started after the layer takes so that it runs over the new contents. It does not
            // affect the result, which reports the layer takes alone.
            if (global_asset) start_global_transition(global_asset, start, duration, global_record);
        }
        // Keeps how long the write lock was held, in nanoseconds. Syncing, recycling and sleeping
        // happen outside the lock and are not counted.
        last_take_lock_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - held_from).count();
    }
    SleepOffAir();
    return result;
}

// Puts to sleep every listed renderer that neither the live nor the aux container uses. The cued
// shot counts as in use, so its renderers stay awake until it is taken or replaced.
void kaTheaterPlayer::SleepOffAir() {
    std::lock_guard<std::mutex> g(recycle_lock_);
    collect_kept(theater_.LiveContainer(), aux_container_, false);
    // The binary search below needs the tracks sorted; collect_kept leaves them in walk order,
    // possibly with duplicates.
    std::sort(recycle_keep_.begin(), recycle_keep_.end());
    renderers_->TrackIDs(off_air_);
    for (int32_t track : off_air_) {
        if (std::binary_search(recycle_keep_.begin(), recycle_keep_.end(), track)) continue;
        neRenderer* r = nullptr;
        if (!renderers_->neRendererList::BorrowRenderer(track, &r)) continue;
        r->Sleep();
        renderers_->ReturnRenderer(track);
    }
}

long kaTheaterPlayer::take_item(const kaTakeItem& item, int64_t start, int64_t duration) {
    const int32_t container = LayerContainer(item.layer);
    if (!container) return -1;
    kaEventAccessor live;
    // This has to come before the copy is made: it compares the new shot with what is on air and
    // moves the on-air side to its own renderers where the two differ. When the layer has no live
    // shot there is nothing to separate.
    if (LiveShotOnLayer(live, item.layer) == 0) separate_changed_sources(*item.shot, live);
    return take_onto_container(live, container, start, duration, *item.shot, item.transition_asset, item.invisible);
}

long kaTheaterPlayer::take_onto_container(neEventAccessor& live, int32_t container, int64_t start, int64_t duration,
                                          neEventAccessor& shot, int32_t transition_asset, bool invisible) {
    // A cut becomes a transition of length 1 without an asset. It therefore still takes the
    // wrapper path below, and RetireTransitions clears the old shot away at a later take. A
    // duration of 0 instead deletes the previous shot at once.
    if (transition_asset == cut_asset_) {
        transition_asset = 0;
        duration = 1;
    }
    // The smooth asset only stands for the built-in transition: its ID is dropped but the duration
    // stays. Without an asset the transition can also be retaken while it runs.
    if (transition_asset && transition_asset == smooth_asset_) transition_asset = 0;
    yRecord* record = theater_.GetEvent(container);
    if (!record) return -1;
    const long children = theater_.CountEventChildren(container);
    // The child count tells the layer's state: 0 or 1 is at rest and 3 is in transition. Every
    // path below has to leave one of these counts, because LiveShotOnLayer depends on them too.
    if (children == 3) return retake_during_transition(container, start, duration, shot, transition_asset, invisible);
    if (children == 2) {
        yTraceNote("kaTheaterPlayer::TakeOntoContainer -- container %d has two children, left as it is\n", container);
        return -1;
    }
    const int32_t previous = theater_.GetEventChild(container, 0);
    int32_t copy = 0;
    if (theater_.AddEvent(kneTypeContainer, container, &copy) != 0 || !copy) return -1;
    // A copy of a live copy (a live layer shown or hidden) carries the live copy's 'besi' and
    // keeps its media where it is, ended or not; a shot taken again restarts its ended media.
    const bool taken_again = shot.AsInt32(kBaseShot, 0) == 0;
    kaEventAccessor incoming;
    incoming.Set(copy, &theater_, neEventAccessor::kLockHeld);
    if (shot.Theater()) theater_.Copy(shot, incoming, true, shot.Theater());
    // Written after the copy so that the value is this shot's own ID and nothing carried over from
    // the source. LiveShotID and the retake identify the layer's shot by it.
    incoming.SetInt32(kBaseShot, shot.EventID());
    incoming.SetInvisible(invisible);
    if (duration != 0 && previous) {
        // [previous, copy] becomes [wrapper(previous), copy, transition].
        int32_t wrapper = 0;
        if (theater_.AddEvent(kneTypeContainer, container, &wrapper) == 0 && wrapper) {
            yRecord* w = theater_.GetEvent(wrapper);
            yRecord* p = theater_.GetEvent(previous);
            // The wrapper is appended as the last child, so it is taken out and put back at index
            // 0, and the previous shot then moves into it. The transition, added later, becomes
            // index 2. LiveShotOnLayer and retake_during_transition find the three by these
            // positions.
            if (record->RemoveChildPtr(w) && record->AddChild(w, 0) > 0 && record->RemoveChildPtr(p))
                w->AddChild(p);
            wrapper = w->RecordID();
            live.Set(wrapper, &theater_, neEventAccessor::kLockEach);
            int32_t transition = 0;
            if (theater_.AddEvent(kneTypeTransition, container, &transition) == 0 && transition) {
                if (transition_asset) theater_.SetInt32Property(transition, kneTransitionAsset, transition_asset);
                // A scene asset is a 3D transition: the engine draws it on that scene.
                long medt = 0;
                if (transition_asset && assets_.AssetMediaType(transition_asset, &medt) == 0 && medt == kkaScene)
                    theater_.SetInt32Property(transition, kneSceneID, transition_asset);
                const int32_t pair[2] = {wrapper, copy};
                // The pair lists the outgoing side first and the incoming side second.
                theater_.AssociateEvents(transition, 2, pair);
                theater_.StartAction(wrapper, start, duration, 4);
                theater_.StartAction(transition, start, duration, 4);
            }
        }
    }
    start_shot_actions(incoming, start, 20 * theater_.TimeScale(), duration, false, taken_again);
    // Deleted only after the actions are started, because start_shot_actions looks in the live
    // tree for sources already playing and carries their actions over. Deleting the previous shot
    // earlier would make a clip shared by both shots start again.
    if (duration == 0 && previous) theater_.DeleteEvent(previous);
    return 0;
}

// Takes a shot onto a layer whose transition is still running. The three children stay and their
// contents shift. With A in the wrapper and B incoming, taking C gives a wrapper holding B in
// front of A, with C incoming, and the transition starts over.
long kaTheaterPlayer::retake_during_transition(int32_t container, int64_t start, int64_t duration,
                                               neEventAccessor& shot, int32_t transition_asset, bool invisible) {
    const int32_t wrapper = theater_.GetEventChild(container, 0);
    const int32_t incoming_id = theater_.GetEventChild(container, 1);
    const int32_t transition = theater_.GetEventChild(container, 2);
    yRecord* t = theater_.GetEvent(transition);
    yRecord* w = theater_.GetEvent(wrapper);
    if (!t || !w || !incoming_id) return -1;
    // Only transitions without an asset can be redirected. If either the running or the requested
    // one has an asset, the take is refused before anything is changed.
    if (transition_asset || t->AsInt32(kneTransitionAsset, 0)) return -1;
    theater_.SetInt32Property(transition, kneTransitionRestarts, t->AsInt32(kneTransitionRestarts, 0) + 1);
    // The incoming shot moves to the outgoing side, in front (the wrapper draws its first child).
    kaEventAccessor incoming;
    incoming.Set(incoming_id, &theater_, neEventAccessor::kLockHeld);
    const int32_t base = incoming.AsInt32(kBaseShot, 0);
    int32_t keep = 0;
    // Looks for a wrapper child that was taken from the same shot as the current incoming one.
    // Overwriting that child keeps the wrapper from growing when an operator goes back and forth
    // between two shots.
    for (long i = 0; base && !keep; ++i) {
        const int32_t c = theater_.GetEventChild(wrapper, i);
        if (!c) break;
        if (theater_.GetEvent(c)->AsInt32(kBaseShot, 0) == base) keep = c;
    }
    if (!keep) {
        if (theater_.AddEvent(kneTypeContainer, wrapper, &keep) != 0 || !keep) return -1;
        yRecord* k = theater_.GetEvent(keep);
        if (w->RemoveChildPtr(k) && w->AddChild(k, 0) > 0) keep = k->RecordID();
    }
    const bool taken_again = shot.AsInt32(kBaseShot, 0) == 0;
    // The incoming shot must be saved into the wrapper before the next line overwrites it with the
    // new shot.
    theater_.Copy(incoming_id, keep, true, nullptr);
    if (shot.Theater()) theater_.Copy(shot, incoming, true, shot.Theater());
    incoming.SetInvisible(invisible);
    incoming.SetInt32(kBaseShot, shot.EventID());
    // Wrapper and transition get the same new start and duration, so the two stay in step and the
    // transition runs its full length again from this take.
    theater_.StartAction(wrapper, start, duration, 4);
    theater_.StartAction(transition, start, duration, 4);
    start_shot_actions(incoming, start, 20 * theater_.TimeScale(), duration, false, taken_again);
    return 0;
}

void kaTheaterPlayer::start_global_transition(int32_t asset, int64_t start, int64_t duration, const yRecord* record) {
    const int32_t track = assets_.TrackID(asset, 0);
    if (!track) return;
    // A transition whose renderer cannot be had is not started at all, so no event is left in the
    // live container to block later takes.
    neRenderer* r = RendererForTrack(track, asset, 0);
    if (!r) return;
    // Mended: the borrow is given back; the list keeps the renderer.
    renderers_->ReturnRenderer(track);
    const int32_t live = theater_.LiveContainer();
    int32_t id = 0;
    if (theater_.AddEvent(kneTypeTransition, live, &id, track) != 0 || !id) return;
    auto container = [this](kaLayer layer) { return LayerContainer(kaLayerNumber(layer)); };
    const int32_t order[5] = {container(kaLayer::kTitles), container(kaLayer::kOverlay), container(kaLayer::kUnderlay),
                              container(kaLayer::kAudio), container(kaLayer::kNormal)};
    // All five layer containers are tied to the one transition, in this fixed order with the
    // normal layer last.
    theater_.AssociateEvents(id, 5, order);
    theater_.StartAction(id, start, duration, 4);
    if (record) {
        kaEventAccessor e;
        // The timestamp moves on only when the record was accepted, marking the settings as
        // changed. ChangeLiveTransition follows the same rule.
        if (e.Set(id, &theater_, neEventAccessor::kLockHeld) == 0 && e.SetTransitionRecord(record) == 0)
            e.IncrementTimestamp();
    }
}

long kaTheaterPlayer::ChangeLiveTransition(int32_t transition_asset, const yRecord& transition_record) {
    const int32_t track = assets_.TrackID(transition_asset, 0);
    yAutoCriticalWrite lock(&theater_.Lock());
    if (!lock.Locked() || !track) return -1;
    const int32_t live = theater_.LiveContainer();
    for (long n = 0;; ++n) {
        // Tries each transition directly below the live container until one plays the asset's
        // first track. Running out of them gives -1, so a transition that has already been retired
        // cannot be changed.
        const int32_t id = theater_.GetEventChildByEventType(live, kneTypeTransition, n);
        if (!id) return -1;
        kaEventAccessor e;
        if (e.Set(id, &theater_, neEventAccessor::kLockHeld) != 0 || e.SourceID() != track) continue;
        if (e.SetTransitionRecord(&transition_record) != 0) return -1;
        e.IncrementTimestamp();
        return 0;
    }
}

// Lets an edited channel go on air without altering the copy it replaces. Both sides share one
// renderer per track, so where their timestamps differ the on-air side is given a duplicate with
// the old settings, and the shared renderer receives the new ones.
void kaTheaterPlayer::separate_changed_sources(neEventAccessor& shot, neEventAccessor& live) {
    yRecord* live_record = live.Record();
    if (!live_record) return;
    neRendererList& list = *RendererList();
    for (kaShotChannelIterator it(shot); it.IsValid(); it.Next()) {
        kaEventAccessor& channel = it.Channel();
        const int32_t asset = channel.SourceID();
        if (!asset || channel.Timestamp() == 0) continue;
        for (int32_t i = 0;; ++i) {
            kaEventAccessor src;
            if (kaEventUtils::SourceAt(channel, i, src) != 0) break;
            const int32_t track = src.SourceID();
            if (!track) continue;
            yRecord* found = live_record->FindChildByInt32Variable(kneSourceID, asset, true, 64);
            yRecord* veil = channel.GetVeilRecordPtr();
            neRenderer* r = nullptr;
            // The live layer shows the same asset in another state. Equal timestamps mean nothing
            // changed, and then neither branch touches the renderer.
            if (found && found->AsInt32(kneTimestamp, 0) != channel.Timestamp()) {
                if (!list.BorrowRenderer(track, &r)) continue;
                // Duplicated before SetDescription, so the duplicate keeps the look that is on air
                // now. In the other order both renderers would have the new settings.
                neRenderer* dup = r->Duplicate();
                if (veil) r->SetDescription(*veil);
                list.ReturnRenderer(track);
                if (!dup) continue;
                kaEventAccessor old_channel, first;
                const int32_t rid = dup->RendererID();
                // Once installed, the duplicate is reached through its own renderer ID like any
                // other track. If installing fails, it is destroyed here and the live source keeps
                // its old track.
                if (list.InstallRenderer(dup, rid, 0) != 0) {
                    dup->Destroy();
                    continue;
                }
                if (old_channel.Set(found->RecordID(), &theater_, neEventAccessor::kLockHeld) == 0 &&
                    kaEventUtils::SourceAt(old_channel, 0, first) == 0)
                    first.SetSourceID(rid);
            } else if (!found && veil && list.BorrowRenderer(track, &r)) {
                r->SetDescription(*veil);
                list.ReturnRenderer(track);
            }
        }
    }
}

long kaTheaterPlayer::CueInAux(neEventAccessor& out, int64_t start, const neEventAccessor& shot) {
    // The caller's accessor is set to the aux container, not to the copy inside it, so it stays
    // usable when a later cue replaces that copy.
    out.Set(aux_container_, &theater_, neEventAccessor::kLockEach);
    kaEventAccessor cued = kaEventAccessor();
    {
        neEventAccessor s(shot);
        // Done before the write lock is taken, as in TakeLive, so that preparing media does not
        // hold up the theater.
        SyncShotRenderers(s, true, true);
    }
    yAutoCriticalWrite lock(&theater_.Lock());
    if (!lock.Locked() || !theater_.GetEvent(aux_container_) || !shot.Theater()) return -1;
    // Mended: earlier cue copies go, so the aux container holds one copy (renderers stay listed).
    while (const int32_t old = theater_.GetEventChild(aux_container_, 0)) theater_.DeleteEvent(old);
    int32_t id = 0;
    if (theater_.AddEvent(kneTypeContainer, aux_container_, &id) != 0 || !id) return -1;
    cued.Set(id, &theater_, neEventAccessor::kLockHeld);
    theater_.Copy(shot, cued, true, shot.Theater());
    // Started as a preview: sources whose track is already playing on air are cleared in the copy,
    // so that cueing does not disturb the running clip.
    StartShotActions(cued, start, 20, 0, true);
    return 0;
}

// ---------------------------------------------------------------- media actions

int64_t kaTheaterPlayer::channel_media_time(neEventAccessor& channel) {
    int64_t video = 0, audio = 0;
    kaShotUtils::LongestSourceDurations(channel, *RendererList(), &video, &audio);
    // A channel without audio gives 0, which tells StartSourceAction to use each renderer's own
    // length. With video 300 and audio 450 the result is 450, and every source of the channel then
    // runs that long.
    return audio == 0 ? 0 : std::max(video, audio);
}

void kaTheaterPlayer::StartShotActions(neEventAccessor& copy, int64_t start, int64_t span, int64_t duration,
                                       bool preview) {
    start_shot_actions(copy, start, span, duration, preview, true);
}

// Decides for the channel as a whole. Sources that are not running on air or have no length are
// ignored, one clip still playing makes the answer false, and at least one must have ended. An
// ended movie beside a picture gives true; a picture alone gives false.
bool kaTheaterPlayer::channel_played_to_end(neEventAccessor& channel, int32_t live, int64_t now) {
    neRendererList& list = *RendererList();
    bool ended = false;
    for (int32_t i = 0;; ++i) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(channel, i, src) != 0) break;
        const int32_t sid = src.SourceID();
        if (!sid) continue;
        yRecord* running = running_live_source(theater_, live, src);
        if (!running) continue;
        neRenderer* r = nullptr;
        if (!list.BorrowRenderer(sid, &r)) continue;
        const bool has_length = r->Duration() > 0;
        const bool at_end = played_to_end(*running, now, *r, theater_.TimeScale());
        list.ReturnRenderer(sid);
        if (!has_length) continue;
        if (!at_end) return false;
        ended = true;
    }
    return ended;
}

// Call this after StartSourceAction has set up source, since the action found there is copied to
// the ended sources of the same track below container. Sources still playing keep their own
// action.
void kaTheaterPlayer::follow_restart(neEventAccessor& source, int32_t container, int64_t now) {
    const int32_t sid = source.SourceID();
    neRendererList& list = *RendererList();
    neRenderer* r = nullptr;
    if (!sid || !container || !list.BorrowRenderer(sid, &r)) return;
    std::vector<int32_t> others;
    SourcesOfTrack f{sid, source.EventID(), &others};
    theater_.WalkEvents(container, sources_of_track, &f, false);
    // StartSourceAction removes the play head and sets a new one only for a marker. A head found
    // here therefore means a marker start, and without one the others are sent to the in point
    // instead.
    const bool own_head = source.Record() && source.Record()->ExistsID(knePlayHead);
    for (int32_t id : others) {
        yRecord* e = theater_.GetEvent(id);
        if (!e || !played_to_end(*e, now, *r, theater_.TimeScale())) continue;
        theater_.CopyAction(source.EventID(), id);
        // From the in point of the copy that restarts, which an edit may have moved.
        if (!own_head) e->SetInt64(knePlayHead, source.AsInt64(kneMediaIn, 0), 0);
    }
    list.ReturnRenderer(sid);
}

void kaTheaterPlayer::start_shot_actions(neEventAccessor& copy, int64_t start, int64_t span, int64_t duration,
                                         bool preview, bool restart_ended) {
    yAutoCriticalWrite lock(&theater_.Lock());
    const int32_t live = theater_.LiveContainer();
    const yRecord* copy_record = copy.Record();
    // The copy's parent is the layer container, which also holds the wrapper with the outgoing
    // shot, so follow_restart reaches both sides of the transition.
    const int32_t container = copy_record && copy_record->Parent() ? copy_record->Parent()->RecordID() : 0;
    for (kaShotChannelIterator it(copy); it.IsValid(); it.Next()) {
        kaEventAccessor& channel = it.Channel();
        // The channel's own action begins when the transition is over, at start plus duration,
        // while its sources start at start and so already move during the transition.
        channel.SetAction(start + duration, span, channel.ActionFlags());
        const int64_t media_time = channel_media_time(channel);
        // A clip still playing on air keeps its place (a live edit taken again must not restart
        // it); one that has played to its end (held on its last frame or hidden) is taken again
        // to play, from its in point.
        const bool restart = !preview && restart_ended && channel_played_to_end(channel, live, start);
        for (int32_t i = 0;; ++i) {
            kaEventAccessor src;
            if (kaEventUtils::SourceAt(channel, i, src) != 0) break;
            if (!src.SourceID()) continue;
            if (const yRecord* other = running_live_source(theater_, live, src)) {
                if (preview) {
                    // The track's renderer is busy on air, so the preview copy gives the source up
                    // instead of moving the clip to another time.
                    src.SetSourceID(0);
                    continue;
                }
                if (restart) {
                    StartSourceAction(start, src, false, -2, media_time);
                    // The outgoing side of the layer's transition plays the same renderer, which
                    // draws one time a frame: it restarts too, or the clip would stay ended (and
                    // its start unseen) until the transition is over.
                    follow_restart(src, container, start);
                    continue;
                }
                // Sharing the running action keeps both copies at the same media time. It is set
                // up anew only if the running source stands on a marker or the end action differs;
                // -1 then asks for no particular marker.
                theater_.CopyAction(other->RecordID(), src.EventID());
                if (other->ExistsID(kneMarkerIndex) ||
                    other->AsInt32(kneDefaultActionFlags, 0) != src.DefaultActionFlags())
                    StartSourceAction(start, src, false, -1, media_time);
            } else {
                StartSourceAction(start, src, false, -2, media_time);
            }
        }
    }
}

// Gives a source its action from its play flags, end action, markers and length. A marker_index of
// 0 or more asks for that marker, -2 is a fresh start and -1 follows an action already running.
// With forward set, the marker counter moves on by one.
void kaTheaterPlayer::StartSourceAction(int64_t start, neEventAccessor& source, bool forward, int32_t marker_index,
                                        int64_t media_time) {
    const int32_t sid = source.SourceID();
    neRendererList& list = *RendererList();
    neRenderer* r = nullptr;
    if (!sid || !list.BorrowRenderer(sid, &r)) return;
    const int64_t ts = theater_.TimeScale();
    source.RemovePlayHead();
    const int32_t defaults = source.DefaultActionFlags();
    const int32_t play = source.PlayFlags(6);
    // Play flag 8 is "locked to live"; as an action flag it would hold the source on its first
    // frame, so it is not passed on.
    int32_t flags = play & ~8;
    int64_t duration = 1;
    const int64_t length = r->LastTime(0);
    bool used_marker = false;
    foXIStreamMarkers* markers = nullptr;
    if (r->QueryInterface(foXIStreamMarkers::XID(), reinterpret_cast<void**>(&markers)) == 0 && markers) {
        // On a fresh start a source whose end action is not stop begins at its first marker. With
        // stop, the index stays at -2, which no marker matches, so the choice is left to the
        // renderer's last time.
        if (marker_index == -2 && !(defaults & 2)) marker_index = 0;
        const long count = markers->MarkerCount();
        const int64_t last = r->LastTime(1);
        const int64_t scale = r->Timescale();
        long chosen = -1;
        int64_t s = 0, l = 0;
        for (long i = 0; i < count; ++i) {
            if (markers->Marker(i, &s, &l) != 0) continue;
            // Whichever comes first wins: the requested index, or a marker that starts exactly at
            // the renderer's last time. A marker that cannot be read is skipped.
            if ((marker_index >= 0 && i == marker_index) || s == last) {
                chosen = i;
                break;
            }
        }
        // Nothing matched, so the last marker is used. With 3 markers and a requested index of 5,
        // this chooses index 2.
        if (chosen < 0 && count > 0) {
            chosen = count - 1;
            markers->Marker(chosen, &s, &l);
        }
        if (chosen >= 0) {
            // A forward step stores the following marker, the one the next forward step will use;
            // otherwise the chosen marker itself is stored. step_marker_on_layer relies on this
            // difference.
            source.SetInt32(kneMarkerIndex, int32_t(forward ? chosen + 1 : chosen));
            const int64_t head = to_theater(s, ts, scale);
            source.SetPlayHead(head);
            // Measured from the start of the media to the marker's end, not just over the marker.
            // With s 30 and l 60 at scale 30 and a theater scale of 600, the head is 600 and the
            // duration 600 + 1200 = 1800.
            duration = head + to_theater(l, ts, scale);
            flags = 8;
            used_marker = true;
        }
        markers->Release();
    }
    if (length != 0 && !used_marker && (defaults & 2)) source.SetInt32(kneMediaLengthLow, int32_t(length));
    // The channel's common length comes first, then the renderer's own, which becomes 0 at a
    // marker. If there is neither, the earlier value stays: 1, or the marker's end.
    if (!forward) {
        if (media_time) duration = media_time;
        else if (r->Duration() != 0) duration = used_marker ? 0 : to_theater(r->Duration(), ts, r->Timescale());
    }
    // Mended: a source starts paused when its play flags lack autoplay (4). The default action
    // flags are the end action (2 stop, 8 loop, 4 hide; unset on a new shot: stop), which the
    // engine reads from the source; reading them here left every movie taken live on its first
    // frame.
    if (!forward && !(play & 4)) {
        duration = 0;
        flags = 8;
    }
    source.SetAction(start, duration, flags);
    // Mended: the borrow is given back (the list keeps the renderer, Recycle spares what is drawn).
    list.ReturnRenderer(sid);
}

// ---------------------------------------------------------------- transport

int64_t kaTheaterPlayer::SourceLocalTime(const neEventAccessor& event, int64_t now) {
    const int32_t sid = event.SourceID();
    neRendererList& list = *RendererList();
    neRenderer* r = nullptr;
    if (!sid || !list.BorrowRenderer(sid, &r)) return 0;
    // The borrow is needed only for the renderer's timescale and length. A source without a track
    // or an available renderer gives 0, which a caller cannot tell from a clip at its start.
    const int64_t t = kaEventUtils::ActionLocalTime(event, now, r->Timescale(), r->Duration(), false);
    list.ReturnRenderer(sid);
    return t;
}

long kaTheaterPlayer::MediaDuration(kaTransportContext&, const neEventAccessor& event, int64_t* out) {
    if (!out) return -1;
    int64_t video = 0, audio = 0;
    for_each_source_renderer(*RendererList(), event, [&](kaEventAccessor&, neRenderer& r, auto type) {
        // Lengths are brought to theater units before they are compared, because video and audio
        // renderers can have different timescales.
        const int64_t length = r.Duration() ? to_theater(r.Duration(), theater_.TimeScale(), r.Timescale()) : 0;
        if (type == kfoVideo) video = length;
        else if (type == kfoAudio) audio = length;
    });
    *out = std::max(video, audio);
    return 0;
}

// The action is a set of bits: 2 plays, 4 leaves the play head alone and 8 first moves the head to
// the current position. Thus 6 plays on from the stored head, 8 pauses where the clip is now, and
// 0 holds it at the given time. The callers here hold the write lock.
void kaTheaterPlayer::DoTransportAction(kaTransportContext& context, const neEventAccessor& event, int32_t action,
                                        int64_t at) {
    fo_time_rec tick;
    if (!context.clock || context.clock->GetTime(tick) != 0) return;
    // Read once for the whole event, so that its video and audio sources start or stop at the same
    // moment.
    const int64_t now = tick.media_time;
    for_each_source_renderer(*RendererList(), event, [&](kaEventAccessor& src, neRenderer& r, auto type) {
        const bool wanted = (type == kfoVideo && (context.media_flags & 2)) || (type == kfoAudio && (context.media_flags & 4));
        if (wanted && r.Timescale() != 0) {
            const int64_t length = to_theater(r.Duration(), theater_.TimeScale(), r.Timescale());
            // The given time counts only for action 0, and negative values become 0. The head is
            // also limited to the clip's length: 2500 in a clip of 1800 gives 1800.
            int64_t time = action == 0 ? std::max<int64_t>(at, 0) : 0;
            if (action & 8) {
                time = kaEventUtils::ActionLocalTime(src, now, r.Timescale(), r.Duration(), false);
                src.SetPlayHead(std::min(time, length));
            } else if (!(action & 4)) {
                src.SetPlayHead(std::min(time, length));
            }
            // The default action flags are the source's end action, which the engine reads from
            // the source itself; as action flags, 8 (loop) would hold the source paused.
            if (action & 2) src.SetAction(now, length, src.DefaultActionFlags() & ~8);
            else src.SetAction(now, 0, 0x18);
        }
    });
}

void kaTheaterPlayer::PlayEvent(kaTransportContext& context, const neEventAccessor& event) {
    yAutoCriticalWrite lock(&theater_.Lock());
    if (lock.Locked()) DoTransportAction(context, event, 6);
}

void kaTheaterPlayer::PauseEvent(kaTransportContext& context, const neEventAccessor& event) {
    yAutoCriticalWrite lock(&theater_.Lock());
    if (lock.Locked()) DoTransportAction(context, event, 8);
}

// The lock is taken for each channel, not across the whole pass, and DoTransportAction reads the
// clock each time, so channels may start a little apart.
void kaTheaterPlayer::transport_all(kaTransportContext& context, int32_t action) {
    for (int32_t layer = 1; layer <= 5; ++layer) {
        kaEventAccessor live;
        if (LiveShotOnLayer(live, layer) != 0) continue;
        for (kaShotChannelIterator it(live); it.IsValid(); it.Next()) {
            yAutoCriticalWrite lock(&theater_.Lock());
            if (lock.Locked()) DoTransportAction(context, it.Channel(), action);
        }
    }
}

void kaTheaterPlayer::PlayAll(kaTransportContext& context) { transport_all(context, 6); }

void kaTheaterPlayer::PauseAll(kaTransportContext& context) { transport_all(context, 8); }

void kaTheaterPlayer::SetPlayHead(const neEventAccessor& event) {
    yAutoCriticalWrite lock(&theater_.Lock());
    for (int32_t i = 0;; ++i) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(event, i, src) != 0) break;
        // Rewinds every source of the event to 0 and leaves the actions as they are.
        src.SetPlayHead(0);
    }
}

void kaTheaterPlayer::JumpToMarker(int64_t start, bool forward) {
    yAutoCriticalWrite lock(&theater_.Lock());
    if (!lock.Locked()) return;
    // All layers step under one write lock and with the same start time, so no reader of the
    // theater sees only some of them moved.
    for (int32_t layer = 1; layer <= 5; ++layer) step_marker_on_layer(layer, start, forward);
}

// Steps every source that has markers, using the counter StartSourceAction keeps. From counter 1,
// forward uses marker 1 and stores 2; back from 2 uses marker 1 and stores 1, so the next forward
// step uses marker 1 again.
void kaTheaterPlayer::step_marker_on_layer(int32_t layer, int64_t start, bool forward) {
    kaEventAccessor live;
    if (LiveShotOnLayer(live, layer) != 0) return;
    neRendererList& list = *RendererList();
    for (kaShotChannelIterator it(live); it.IsValid(); it.Next()) {
        for (int32_t i = 0;; ++i) {
            kaEventAccessor src;
            if (kaEventUtils::SourceAt(it.Channel(), i, src) != 0) break;
            const int32_t sid = src.SourceID();
            neRenderer* r = nullptr;
            if (!sid || !list.BorrowRenderer(sid, &r)) continue;
            foXIStreamMarkers* markers = nullptr;
            if (r->QueryInterface(foXIStreamMarkers::XID(), reinterpret_cast<void**>(&markers)) == 0 && markers) {
                const long count = markers->MarkerCount();
                // Only the count is needed here, as StartSourceAction queries the markers again
                // for itself.
                markers->Release();
                if (count >= 1) {
                    int32_t m = src.AsInt32(kneMarkerIndex, 0) - (forward ? 0 : 1);
                    if (m < 0) m = 0;
                    bool fwd = forward, play = m < count;
                    // Forward past the last marker returns to the first when the end action is
                    // exactly stop; with another end action the source is left alone. With 3
                    // markers and the counter at 3, marker 0 is set without the forward flag, so
                    // the counter becomes 0.
                    if (!play && src.DefaultActionFlags() == 2 && forward) {
                        m = 0;
                        fwd = false;
                        play = true;
                    }
                    if (play) StartSourceAction(start, src, fwd, m, 0);
                }
            }
            list.ReturnRenderer(sid);
        }
    }
}
