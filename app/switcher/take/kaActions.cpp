// The actions layer: takes, cues, showing and hiding, duplicates, criteria, the switch menu and the
// splash shot. The output slots are in kaActionsOutputs.cpp.
//
// Lock order: the theater's, then the asset table's, then the document table's. Table locks are
// always taken and released inside one helper, so no theater lock is ever asked for under them.
#include "kaActions.h"

#include <cmath>
#include <cstdio>

#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaLayerPlayer.h"
#include "kaRenderTickers.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaWorkerThread.h"
#include "kamState.h"
#include "neTheater.h"
#include "uMenuRecord.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"
#include "yXML.h"
#include "kaRecordCodes.h"

namespace {

constexpr uint32_t kDuration = 'kaDu';
constexpr uint32_t kMenuItemID = 'mnID';
constexpr int64_t kDefaultDuration = 1000000;

// One state record under the document table's write lock (reads too, so a reader never needs a
// raise); f(record) runs only when the record exists.
template <class F>
void with_state(kaActionsHost& host, kaStateRecord which, F f) {
    const int32_t id = host.StateRecordID(which);
    if (!id) return;
    yTable& table = host.DocumentTable();
    yAutoCriticalWrite lock(&table.Lock());
    if (!lock.Locked()) return;
    if (yRecord* r = table.GetRecord(id)) f(*r);
}

void raise_take_counter(kaActionsHost& host) {
    with_state(host, kaStateRecord::kTakeCounter, [](yRecord& r) { r.SetInt32(kValue, r.AsInt32(kValue, 0) + 1, 1); });
}

// Whether a whole-screen transition stands in the live container.
bool whole_screen_transition_runs(neTheater& theater) {
    yAutoCriticalRead lock(&theater.Lock());
    return theater.GetEventChildByEventType(theater.LiveContainer(), kneTypeTransition, 0) != 0;
}

int64_t transition_duration(kaActionsHost& host) {
    int64_t d = kDefaultDuration;
    with_state(host, kaStateRecord::kTransitionDuration, [&](yRecord& r) { d = r.AsInt64(kDuration, kDefaultDuration); });
    return d;
}

// The localised text of key through the host's localiser; the key itself without one.
const char* localised(kaActionsHost& host, const char* key) {
    fo_localizer l = host.Localizer();
    const char* text = l ? l(key) : nullptr;
    return text ? text : key;
}

// Parses a resource file with its tags stripped. 0, -1 when it is missing or does not parse.
long read_resource(kaActionsHost& host, const char* name, yRecord& into) {
    yString path;
    if (host.ResourcePath(name, path) != 0 || path.IsEmpty()) return -1;
    if (yXML::ParseFile(yXML::kAttributes, &into, path.CString()) != 0) return -1;
    yXML::StripTags(into, true);
    return 0;
}

}  // namespace

// A queued take. One per layer and flag, owned by the actions layer: queuing allocates nothing and
// a job the worker drops (same key waiting) leaks nothing. The transition travels as the job's key.
struct kaActions::TakeJob {
    kaActions* actions = nullptr;
    uint32_t layer_code = 'norm';
    bool only_this_layer = false;
};

kaActions::kaActions(kaActionsHost& host) : host_(host) {
    jobs_ = new TakeJob[kkaLayerCount * 2];
    for (const kaLayerNumbers& layer : kkaLayerNumbers)
        for (int flag = 0; flag < 2; ++flag) {
            TakeJob& j = jobs_[size_t(layer.layer) * 2 + size_t(flag)];
            j.actions = this;
            j.layer_code = layer.code;
            j.only_this_layer = flag != 0;
        }
    outputs_init();
}

kaActions::~kaActions() {
    outputs_end();
    delete[] jobs_;
}

// ---------------------------------------------------------------- takes

void kaActions::Take(uint32_t layer_code, bool only_this_layer, int32_t transition_asset, uint32_t mode) {
    kaWorkerThread* worker = host_.Worker();
    if (mode == kkaTakeSync || !worker) {
        // The window shows the result from the take counter record.
        static_cast<void>(TakeNow(layer_code, only_this_layer, transition_asset));
        return;
    }
    TakeJob* job = &jobs_[size_t(kaLayerForCodeOrNormal(layer_code)) * 2 + (only_this_layer ? 1 : 0)];
    worker->Enqueue(&kaActions::run_take_job, reinterpret_cast<uintptr_t>(job), uint32_t(transition_asset), true);
}

void kaActions::run_take_job(uintptr_t argument, uint32_t key) {
    auto* job = reinterpret_cast<TakeJob*>(argument);
    // The window shows the result from the take counter record.
    static_cast<void>(job->actions->TakeNow(job->layer_code, job->only_this_layer, int32_t(key)));
}

kaTakeResult kaActions::TakeNow(uint32_t layer_code, bool only_this_layer, int32_t transition_asset) {
    kaTheaterPlayer& live = host_.LivePlayer();
    kaLayerPlayer* preview = host_.PreviewPlayer();
    kaAssetManager& assets = host_.Assets();
    if (!transition_asset) transition_asset = SelectedTransitionAsset();

    int32_t layer_transition = 0;
    int32_t global_asset = 0;
    yRecord global_record;
    bool has_global_record = false;
    if (transition_asset) {
        yRecord asset;
        if (assets.GetAsset(transition_asset, asset) == 0) {
            if (asset.AsInt32(kkaAssetMediaType, 0) == kkaTransition) {
                global_asset = transition_asset;
                const char* unique = asset.AsCString(kkaAssetUnique, "");
                with_state(host_, kaStateRecord::kWholeScreenTransitions, [&](yRecord& r) {
                    if (!*unique) return;
                    if (yRecord* found = r.FindChildByStrVariable(kkaAssetUnique, unique, true, 0x7FFFFFFF, 1)) {
                        global_record.Copy(*found, true, false);
                        has_global_record = true;
                    }
                });
            } else {
                layer_transition = transition_asset;
            }
        }
    }

    const int32_t given_layer = kaLayerNumber(kaLayerForCodeOrNormal(layer_code));
    kaEventAccessor shots[5];
    kaTakeItem items[5];
    kaRenderTickers* block = host_.LiveRenderBlock();
    for (int32_t layer = 1; layer <= 5; ++layer) {
        kaTakeItem& item = items[layer - 1];
        item.layer = layer;
        if (!preview || preview->LinkedEvent(shots[layer - 1], layer) != 0) continue;
        item.shot = &shots[layer - 1];
        item.transition_asset = (!only_this_layer || layer == given_layer) ? layer_transition : 0;
        kaEventAccessor placeholder;
        item.invisible = preview->LayerEvent(placeholder, layer) == 0 && placeholder.IsInvisible();
        // A shot not yet live renders once in the aux container, so its renderers are warm.
        if (block && live.LiveShotID(layer) != shots[layer - 1].EventID())
            kaRenderTickers::RenderOnce(host_.Clocks(), shots[layer - 1].EventID(), &live, block);
    }
    return RunTake(items, transition_duration(host_), global_asset, has_global_record ? &global_record : nullptr);
}

kaTakeResult kaActions::RunTake(kaTakeItem items[5], int64_t duration, int32_t global_asset,
                               const yRecord* global_record) {
    kaClockSet* clocks = host_.Clocks();
    kaTheaterPlayer& live = host_.LivePlayer();
    // The current tick's time: a tick is drawn (or being drawn) at it already, so the next frame is
    // past the start and a cut shows the incoming shot there, not a frame later.
    const int64_t start = clocks ? clocks->CurrentTickTime() : 0;
    bool cued = false;
    for (int i = 0; i < 5; ++i) cued = cued || items[i].shot;
    // A whole-screen transition that stands before and after a refused take is what refused it;
    // one that ends by the start is retired by the take itself.
    const bool running_before = whole_screen_transition_runs(live.Theater());
    kaTakeResult result = kaTakeResult::kTaken;
    if (live.TakeLive(items, start, duration, global_asset, global_record) != 0) {
        if (running_before && whole_screen_transition_runs(live.Theater())) result = kaTakeResult::kTransitionRunning;
        else if (!cued) result = kaTakeResult::kNothingCued;
        else result = kaTakeResult::kUnchanged;
    }
    // One change, so whoever sees the new count sees its result.
    with_state(host_, kaStateRecord::kTakeCounter, [&](yRecord& r) {
        r.SetInt32(kkaTakeResultCode, int32_t(result), 0);
        r.SetInt32(kValue, r.AsInt32(kValue, 0) + 1, 1);
    });
    return result;
}

int32_t kaActions::SelectedTransitionAsset() {
    yString unique;
    with_state(host_, kaStateRecord::kCurrentTransition,
               [&](yRecord& r) { unique.SetString(r.AsCString(kValue, ""), ~0ul); });
    if (unique.IsEmpty()) return 0;
    kaAssetManager& assets = host_.Assets();
    if (const long id = assets.FindAssetByUniqueName(unique.CString())) return int32_t(id);
    return int32_t(assets.AssetIDByUniqueName(unique.CString()));   // a private one
}

int32_t kaActions::ShotEventID(kaAssetManager& assets, int32_t shot_record_id) {
    if (!shot_record_id) return 0;
    yRecord shot;
    if (assets.GetAsset(shot_record_id, shot) != 0) return 0;
    return shot.AsInt32(kkaAssetShotID, 0);
}

void kaActions::RetakeLive(int32_t shot_record_id) {
    kaTheaterPlayer& live = host_.LivePlayer();
    const int32_t event = ShotEventID(host_.Assets(), shot_record_id);
    if (!event) return;
    const int32_t layer = live.LayerOfLiveShot(event);
    if (!layer) return;
    kaEventAccessor shot;
    if (live.EventByID(event, shot) != 0) return;
    kaTakeItem items[5];
    for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[layer - 1].shot = &shot;
    // The window shows the result from the take counter record.
    static_cast<void>(RunTake(items, 0, 0, nullptr));
}

// ---------------------------------------------------------------- layers

long kaActions::LayerEvent(neEventAccessor& out, uint32_t layer_code, int32_t which) {
    const int32_t layer = kaLayerNumber(kaLayerForCodeOrNormal(layer_code));
    if (which == kkaPreviewPlayer) {
        if (kaLayerPlayer* preview = host_.PreviewPlayer()) preview->LayerEvent(out, layer);
    } else if (which == kkaLivePlayer) {
        host_.LivePlayer().LiveShotOnLayer(out, layer);
    }
    return 0;
}

long kaActions::LayerShot(neEventAccessor& out, uint32_t layer_code, int32_t which) {
    const int32_t layer = kaLayerNumber(kaLayerForCodeOrNormal(layer_code));
    if (which == kkaPreviewPlayer) {
        if (kaLayerPlayer* preview = host_.PreviewPlayer()) preview->LinkedEvent(out, layer);
    } else if (which == kkaLivePlayer) {
        kaTheaterPlayer& live = host_.LivePlayer();
        if (const int32_t id = live.LiveShotID(layer)) live.EventByID(id, out);
    }
    return 0;
}

bool kaActions::IsShotVisible(uint32_t layer_code, int32_t which) {
    neTheater& theater = host_.LivePlayer().Theater();
    yAutoCriticalWrite lock(&theater.Lock());
    if (!lock.Locked()) return false;
    kaEventAccessor event;
    LayerEvent(event, layer_code, which);
    return event.EventID() && theater.GetEvent(event.EventID()) && !event.IsInvisible();
}

void kaActions::ShowShot(uint32_t layer_code, bool visible, int32_t which) {
    kaTheaterPlayer& live = host_.LivePlayer();
    neTheater& theater = live.Theater();
    const int32_t layer = kaLayerNumber(kaLayerForCodeOrNormal(layer_code));
    kaEventAccessor copy;
    int32_t base = 0;
    {
        yAutoCriticalWrite lock(&theater.Lock());
        if (!lock.Locked()) return;
        kaEventAccessor event;
        LayerEvent(event, layer_code, which);
        if (!event.EventID() || !theater.GetEvent(event.EventID())) return;
        if (which != kkaLivePlayer) {
            event.SetInvisible(!visible);
        } else {
            // The layer fades to or from an invisible copy of itself, made in the second aux container.
            base = event.AsInt32(kBaseShot, 0);
            if (live.NewShotEvent(copy, true) != 0) return;
            theater.Copy(event, copy, true, &theater);
        }
    }
    if (which != kkaLivePlayer) {
        if (host_.IsAutoLive()) Take(layer_code, false, 0, kkaTakeAsync);
        return;
    }
    // The take runs with no theater lock of ours held: it locks the player's recycling before the
    // theater, so holding the theater here would invert that order against a take on the worker.
    kaTakeItem items[5];
    for (int32_t i = 0; i < 5; ++i) items[i].layer = i + 1;
    items[layer - 1].shot = &copy;
    items[layer - 1].transition_asset = SelectedTransitionAsset();
    items[layer - 1].invisible = !visible;
    // Refused or not, the aux copy goes below; the window shows the result from the take counter.
    static_cast<void>(RunTake(items, transition_duration(host_), 0, nullptr));
    // The live copy keeps standing for the archive shot, and the aux copy goes once taken, so the
    // aux container stays flat however often this runs.
    yAutoCriticalWrite lock(&theater.Lock());
    if (!lock.Locked()) return;
    kaEventAccessor now_live;
    if (live.LiveShotOnLayer(now_live, layer) == 0 && now_live.AsInt32(kBaseShot, 0) == copy.EventID())
        now_live.SetInt32(kBaseShot, base);
    theater.DeleteEvent(copy.EventID());
}

// ---------------------------------------------------------------- cueing

void kaActions::TakeShotToLayer(int32_t shot_record_id, uint32_t layer_code) {
    kaLayerPlayer* preview = host_.PreviewPlayer();
    if (!shot_record_id || !preview) return;
    const int32_t event = ShotEventID(host_.Assets(), shot_record_id);
    kaEventAccessor shot;
    if (!event || host_.LivePlayer().EventByID(event, shot) != 0) return;
    preview->LinkLayer(shot, kaLayerNumber(kaLayerForCodeOrNormal(layer_code)));
}

void kaActions::RecueLayer(uint32_t layer_code) {
    int32_t shot = 0;
    with_state(host_, kaStateRecord::kSelectedShots, [&](yRecord& r) { shot = r.AsInt32(layer_code, 0); });
    if (shot) TakeShotToLayer(shot, layer_code);
}

void kaActions::RecueAllLayers() {
    for (kaLayer layer : kkaLayersListed) RecueLayer(kaLayerCode(layer));
    raise_take_counter(host_);
}

uint32_t kaActions::ShotLocation(int32_t shot_record_id) {
    const int32_t event = ShotEventID(host_.Assets(), shot_record_id);
    if (!event) return 0;
    if (host_.LivePlayer().LayerOfLiveShot(event)) return kkaShotLive;
    int32_t layer = 0;
    if (kaLayerPlayer* preview = host_.PreviewPlayer())
        if (preview->FindLinkedLayer(event, &layer) == 0) return kkaShotCued;
    return 0;
}

// ---------------------------------------------------------------- duplicates

void kaActions::DuplicateShot(int32_t shot_record_id) {
    kaAssetManager& assets = host_.Assets();
    kaTheaterPlayer& live = host_.LivePlayer();
    yRecord shot;
    if (!shot_record_id || assets.GetAsset(shot_record_id, shot) != 0) return;
    const int32_t event = shot.AsInt32(kkaAssetShotID, 0);
    kaEventAccessor original, copy;
    if (!event || live.EventByID(event, original) != 0) return;
    if (live.CopyShotEvent(copy, original) != 0) return;

    yRecord record;
    record.Copy(shot, false, false);
    yString name;
    name.SetString(localised(host_, "copy_of"), ~0ul);
    name += shot.AsCString(kkaAssetName, "");
    record.SetCString(kkaAssetName, name.CString());
    record.SetInt32(kkaAssetShotID, copy.EventID());
    yString unique;
    assets.NewUniqueNameBase(unique);
    record.SetCString(kkaAssetUnique, unique.CString());
    // Binding makes renderers, so it runs with no theater lock of ours held.
    RenewTitleAssets(copy);
    long id = 0;
    if (assets.AddAssetFromRecord(record, &id, nullptr, assets.AssetRootID(), false) == 0 && id) {
        yAutoCriticalWrite lock(&live.Theater().Lock());
        copy.SetSourceID(int32_t(id));
    }
}

void kaActions::RenewTitleAssets(neEventAccessor& event) {
    kaAssetManager& assets = host_.Assets();
    kaTheaterPlayer& live = host_.LivePlayer();
    for (kaShotChannelIterator it(event); it.IsValid(); it.Next()) {
        kaEventAccessor& channel = it.Channel();
        const int32_t old_asset = channel.SourceID();
        yRecord asset;
        if (!old_asset || assets.GetAsset(old_asset, asset) != 0 || asset.AsInt32(kkaAssetMediaType, 0) != kkaTitle)
            continue;
        long fresh = 0;
        if (assets.AddTitleAsset(asset.AsCString(kkaAssetName, ""), nullptr, &fresh) != 0 || !fresh) continue;
        live.SetEventSource(int32_t(fresh), channel, live, 6);
        yRecord title;
        if (channel.GetVeilRecord(title) == 0)
            kaShotUtils::PlaceVeilAtDefault(title, channel, live.FrameAspect());
    }
}

// ---------------------------------------------------------------- criteria

long kaActions::PopupCriteria(const char* name, yRecord& out) {
    out.MakeEmpty();
    yRecord file;
    if (!name || read_resource(host_, "filters.xml", file) != 0) return -1;
    const yRecord* found = yXML::LocateTag(static_cast<const yRecord&>(file), kkaAssetName, name);
    if (!found) return -1;
    out.Copy(*found, true, false);
    return 0;
}

long kaActions::BaseCriteria(const char* name, yRecord& out) {
    out.MakeEmpty();
    yRecord file;
    if (!name || read_resource(host_, "criteria.xml", file) != 0) return -1;
    const yRecord* found = yXML::LocateTag(static_cast<const yRecord&>(file), kkaAssetName, name);
    if (!found || !found->HasChildren()) return -1;
    out.Copy(*found->Child(0), true, false);
    return 0;
}

long kaActions::SetViewCriteria(uint32_t view_kind, yRecord& criteria) {
    if (view_kind == kkaViewFilters) {
        yRecord popup;
        if (PopupCriteria("media", popup) == 0) SetCriteriaPopupData(criteria, popup);
        yRecord base;
        base.SetInt32(kkaAssetMediaType, kkaShot);
        SetCriteriaBase(criteria, base);
        return 0;
    }
    return view_kind == kkaViewDocument || view_kind == kkaViewEditor ? 0 : -1;
}

// ---------------------------------------------------------------- menu and splash

void kaActions::SwitchMenu(yRecord& menu) {
    for (int i = 0; i < 3 && menu.ChildCount() > 2; ++i) delete menu.RemoveChild(2);
    const kamState transitions =
        kamState::TransitionsRecord(&host_.DocumentTable(), host_.StateRecordID(kaStateRecord::kKamState));
    static const char* const kCommands[3] = {"cmd_switch_1", "cmd_switch_2", "cmd_switch_3"};
    uMenuRecord items(menu);
    for (long button = 0; button < 3; ++button) {
        yRecord selected;
        if (kamState::CopySelectedTransition(transitions, button, selected) != 0) continue;
        const char* title = uMenuRecord(selected).Title(selected.AsCString(kkaAssetName, ""));
        if (yRecord* item = items.Item_Add(title, false, kCommands[button], nullptr, 0x7FFFFFFF))
            item->SetInt32(kMenuItemID, int32_t(button + 2));
    }
}

void kaActions::ShowSplash() {
    kaAssetManager& assets = host_.Assets();
    kaTheaterPlayer& live = host_.LivePlayer();
    const long splash = assets.AssetIDByUniqueName("ka_private_splash");
    if (!splash) return;
    long shot_event = 0;
    if (!host_.SplashShot()) {
        long shot_asset = 0;
        if (kaShotUtils::NewBlankShot(live, assets, &shot_asset, &shot_event, nullptr, false, false) != 0 ||
            !shot_asset)
            return;
        host_.SetSplashShot(int32_t(shot_asset));
        yRecord mark;
        mark.SetBool(kkaAssetDontSave, true);
        assets.SetAssetVariables(shot_asset, mark);
    } else {
        shot_event = ShotEventID(assets, host_.SplashShot());
    }
    kaEventAccessor shot, layer, channel;
    if (!shot_event || live.EventByID(int32_t(shot_event), shot) != 0) return;
    if (kaEventUtils::FindOrAddLayer(shot, layer, 1, true) != 0) return;
    {
        yAutoCriticalWrite lock(&live.Theater().Lock());
        layer.SetSceneID(host_.OneQuadAssetID());
    }
    if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return;
    {
        yAutoCriticalWrite lock(&live.Theater().Lock());
        yRecord settings;
        if (lock.Locked() && assets.WriteTrackSettingsAt(splash, settings, 0, 0) == 0) {
            const float width = settings.AsFloat('wdth', 720.0f);
            settings.SetFloat('hght', std::trunc(width / live.FrameAspect()));
            assets.ApplyTrackSettings(splash, settings, nullptr, 0);
        }
    }
    live.SetEventSource(int32_t(splash), channel, live, 6);
}
