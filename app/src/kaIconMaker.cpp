// Lock order: the render mutex, then the stage theater's lock, then the document theater's, then
// the asset table's, then the renderer lists'; the cache's lock is a leaf. The stage lives in a
// theater of its own: the document's theater is read-locked only to copy a shot (inside the stage
// theater's write lock) and by mode 2, never for a pass. No asset-table lock is held while a
// theater lock is taken: asset records (or, in mode 2, their few variables) are read out first,
// and the icon change is told after every theater lock is let go.
#include "kaIconMaker.h"

#include <cstring>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "grPicture.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaPlayerRendererList.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaWorkerThread.h"
#include "ckChromaKey.h"
#include "neChromaKeyAccessor.h"
#include "neKeys.h"
#include "nePositionSettings.h"
#include "neRenderer.h"
#include "neSnapshotMaker.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yFSPath.h"
#include "yRecord.h"
#include "yStringID.h"

namespace {
// The take runs from this time for one second: an action starting at 0 counts as none.
constexpr int64_t kStageStart = 1000000;
constexpr int64_t kStageSpan = 1000000;
const char kSampleA[] = "A_transition";
const char kSampleB[] = "B_transition";
constexpr int32_t kBackLayerKind = 2;   // drawn below the normal layer (kind 1)

// A document's asset of that unique name, else a private one; 0 when none.
long asset_named(kaAssetManager& assets, const char* unique_name) {
    const long id = assets.FindAssetByUniqueName(unique_name);
    return id ? id : assets.AssetIDByUniqueName(unique_name);
}

struct SourceCounts {
    long video = 0, audio = 0, other = 0;
};

// Sources of every channel of a shot by media type. Caller holds the theater's read lock.
SourceCounts count_sources(const neEventAccessor& shot) {
    SourceCounts c;
    for (kaShotChannelIterator it(shot); it.IsValid(); it.Next())
        for (int32_t i = 0;; ++i) {
            kaEventAccessor src;
            if (kaEventUtils::SourceAt(it.Channel(), i, src) != 0) break;
            if (!src.SourceID()) continue;
            const uint32_t m = src.MediaType();
            if (m == uint32_t(kfoVideo)) ++c.video;
            else if (m == uint32_t(kfoAudio)) ++c.audio;
            else ++c.other;
        }
    return c;
}

// Every 'text' value below the record (and in it) goes.
void strip_texts(yRecord& record) {
    record.DoForEach(
        [](yRecord& r, void*) -> bool {
            r.RemoveID('text');
            return true;
        },
        nullptr, 'vvvv');
}
}  // namespace

struct kaIconStage {
    kaAssetManager* assets = nullptr;
    kaTheaterPlayer* document = nullptr;   // the document's player
    neSceneList* scenes = nullptr;
    // The stage's own theater and player over it.
    neTheater* theater = nullptr;
    kaTheaterPlayer* player = nullptr;
    neSnapshotMaker* snapshots = nullptr;
    kaIconCache* cache = nullptr;
    grPicture* audio_picture = nullptr;
    grPicture* empty_picture = nullptr;
    kaIconRef* audio_ref = nullptr;
    kaIconRef* empty_ref = nullptr;
    int32_t aux = 0;
    int32_t take = 0;
    int32_t shots = 0;                  // holds the copy of the shot being rendered
    std::vector<int32_t> key_copies;    // the copied chroma key configurations
    int32_t filter_key = 0;             // the key a filter's icon shows, made on first use
    kaEventAccessor layers[2];
    // The stage's own renderers and the set-up's pictures.
    kaPlayerRendererList* renderers = nullptr;
    std::vector<int32_t> builtins;
    int32_t default_scene = 0;
    float aspect = 1.5f;

    ~kaIconStage() {
        if (renderers) renderers->RemoveAndDeleteAll();
        delete renderers;
        delete player;
        delete theater;
        // The placeholder pictures belong to the icon maker.
        audio_ref->borrowed = empty_ref->borrowed = true;
        kaIconCache::ReleaseEntry(audio_ref);
        kaIconCache::ReleaseEntry(audio_ref);
        kaIconCache::ReleaseEntry(empty_ref);
        kaIconCache::ReleaseEntry(empty_ref);
    }

    long set_up() {
        audio_ref = kaIconCache::NewRef(audio_picture, true);
        empty_ref = kaIconCache::NewRef(empty_picture, true);
        kaIconCache::Retain(audio_ref);
        kaIconCache::Retain(empty_ref);
        renderers = new kaPlayerRendererList(*assets, true);
        aspect = document->FrameAspect();
        theater = new neTheater(document->Theater().TimeScale());
        player = new kaTheaterPlayer(*assets, *theater, scenes, aspect);
        neTheater& t = *theater;
        yAutoCriticalWrite lock(&t.Lock());
        if (!lock.Locked()) return -1;
        aux = t.CreateAuxContainer();
        shots = t.CreateAuxContainer();
        if (!aux || !shots) return -1;
        int32_t ids[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            if (t.AddEvent(kneTypeContainer, aux, &ids[i]) != 0) return -1;
            layers[i].Set(ids[i], &t, neEventAccessor::kLockEach);
        }
        if (t.AddEvent(kneTypeTransition, aux, &take) != 0) return -1;
        t.StartAction(take, kStageStart, kStageSpan, 2);
        t.AssociateEvents(take, 2, ids);
        kaEventAccessor layer, channel;
        if (kaEventUtils::FindOrAddLayer(layers[0], layer, 1, true) != 0) return -1;
        if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return -1;
        if (kaEventUtils::FindOrAddChannel(layer, channel, 2, true) != 0) return -1;
        return 0;
    }

    // The kind-1 layer of a layer event, emptied, with the scene; out at its channel 1.
    long clear_layer(int which, int32_t scene, kaEventAccessor& layer, kaEventAccessor& channel) {
        yAutoCriticalWrite lock(&player->Theater().Lock());
        if (kaEventUtils::FindOrAddLayer(layers[which], layer, 1, true) != 0) return -1;
        kaEventUtils::RemoveChildren(layer);
        layer.SetSceneID(scene);
        if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return -1;
        channel.SetSceneID(scene);
        return 0;
    }

    // Binds the asset to the channel (renderers made with no theater lock held, in the stage's
    // own list); with fit the picture fills the frame.
    long bind(int32_t asset, kaEventAccessor& channel, bool fit) {
        const int32_t channel_id = channel.ChannelID();
        const long err = channel_id ? player->BindSource(asset, channel_id, channel, 6, renderers) : -1;
        if (err != 0 || !fit) return err;
        long w = 0, h = 0;
        if (!kaShotUtils::SourceFrameSize(*player, channel, &w, &h)) return 0;
        yAutoCriticalWrite lock(&player->Theater().Lock());
        nePositionSettings ps;
        if (channel.AssignToPositionSettings(ps) == 0) {
            ps.SetRespectAspectRatio(false);
            ps.RecalculateActualFromUser(int32_t(w), int32_t(h), aspect, nullptr);
        }
        return 0;
    }

    // Both layer events show the samples; the take's transition asset and source are set.
    long prepare_transition(int32_t transition_asset, int32_t take_track) {
        const long a = asset_named(*assets, kSampleA);
        const long b = asset_named(*assets, kSampleB);
        const long samples[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            kaEventAccessor layer, channel;
            if (clear_layer(i, default_scene, layer, channel) != 0) return -1;
            if (samples[i]) bind(int32_t(samples[i]), channel, true);
        }
        yAutoCriticalWrite lock(&player->Theater().Lock());
        neTheater& t = player->Theater();
        t.SetInt32Property(take, kneTransitionAsset, transition_asset);
        t.SetInt32Property(take, kneSourceID, take_track);
        t.SetInt32Property(take, kneSceneID, 0);
        if (yRecord* e = t.GetEvent(take)) e->RemoveID(kneSceneID);
        return 0;
    }

    // The filter's picture: sample B (a pale disc on blue) in the channel, its blue keyed away by
    // a key of the stage's own, over sample A in a back layer of layer event 0 (drop_backdrop
    // takes it away). 0, or -1 when a sample or the key is missing.
    long key_sample(kaEventAccessor& channel) {
        const long a = asset_named(*assets, kSampleA);
        const long b = asset_named(*assets, kSampleB);
        if (!a || !b || bind(int32_t(b), channel, true) != 0) return -1;
        kaEventAccessor back, back_channel;
        {
            yAutoCriticalWrite lock(&player->Theater().Lock());
            if (kaEventUtils::FindOrAddLayer(layers[0], back, kBackLayerKind, true) != 0) return -1;
            kaEventUtils::RemoveChildren(back);
            back.SetSceneID(default_scene);
            if (kaEventUtils::FindOrAddChannel(back, back_channel, 1, true) != 0) return -1;
            back_channel.SetSceneID(default_scene);
        }
        if (bind(int32_t(a), back_channel, true) != 0) return -1;
        neTheater& t = player->Theater();
        if (!filter_key) {
            neChromaKeyAccessor key;
            if (key.Create(&t, "icon_filter_key") != 0) return -1;
            ckParameters p;
            ckChromaKey::Param_Defaults(p);
            p.active = true;
            // The sample's blue, from (19,63,168) at the top to (19,119,169) at the bottom, in
            // Cb and Cr; the disc (220,235,255) lies far outside the cutoff and stays.
            p.key_cb = 0.20f;
            p.key_cr = -0.166f;
            p.cutoff = 2.5f;
            if (key.SetParameters(p) != 0) return -1;
            filter_key = key.ConfigID();
        }
        int32_t k = 0;
        if (t.AddEvent(kneTypeChromaKey, channel.EventID(), &k, 0, -10000000) != 0) return -1;
        yAutoCriticalWrite lock(&t.Lock());
        yRecord* e = t.GetEvent(k);
        if (!e) return -1;
        e->SetInt32(kneChromaKeyID, filter_key);
        return 0;
    }

    // The back layer key_sample put below layer event 0, gone.
    void drop_backdrop() {
        neTheater& t = player->Theater();
        yAutoCriticalWrite lock(&t.Lock());
        kaEventAccessor back;
        if (kaEventUtils::FindOrAddLayer(layers[0], back, kBackLayerKind, false) == 0) t.DeleteEvent(back.EventID());
    }

    // A copy of the document's shot below the stage's shot container, with the chroma key
    // configurations it names copied into the stage's shared container; the copy's id, 0 when the
    // shot is gone. The document's theater is read-locked for the copy only.
    int32_t copy_shot(int32_t shot) {
        neTheater& t = *theater;
        neTheater& doc = document->Theater();
        yAutoCriticalWrite lock(&t.Lock());
        if (!lock.Locked()) return 0;
        yAutoCriticalRead doc_lock(&doc.Lock());
        if (!doc_lock.Locked() || !shot || !doc.GetEvent(shot)) return 0;
        int32_t copy = 0;
        if (t.AddEvent(kneTypeContainer, shots, &copy) != 0) return 0;
        if (t.Copy(shot, copy, true, &doc) != 0) {
            t.DeleteEvent(copy);
            return 0;
        }
        std::vector<yRecord*> keyed;
        t.WalkEvents(
            copy,
            [](yRecord& e, long, void* c) -> bool {
                if (e.ExistsID(kneChromaKeyID)) static_cast<std::vector<yRecord*>*>(c)->push_back(&e);
                return true;
            },
            &keyed, false);
        yRecord* configs = keyed.empty() ? nullptr : t.GetRecord(t.GetOrCreateSharedConfiguration("chroma_key_data"));
        std::vector<std::pair<int32_t, int32_t>> renamed;   // document id, stage id
        for (yRecord* e : keyed) {
            const int32_t from = e->AsInt32(kneChromaKeyID, 0);
            int32_t to = 0;
            for (const auto& r : renamed)
                if (r.first == from) to = r.second;
            const yRecord* config = from ? doc.GetRecord(from) : nullptr;
            if (!to && config && configs) {
                if (yRecord* dup = neTheater::CopyTree(*config, neTheater::kMaxEventDepth)) {
                    const long id = configs->AddChild(dup);
                    if (id > 0) {
                        to = int32_t(id);
                        key_copies.push_back(to);
                        renamed.emplace_back(from, to);
                    } else {
                        neTheater::Dismantle(dup);
                    }
                }
            }
            if (to) e->SetInt32(kneChromaKeyID, to, 2);
            else e->RemoveID(kneChromaKeyID);   // never another record of the stage
        }
        return copy;
    }

    // The shot copies and their configurations go.
    void drop_shots() {
        neTheater& t = *theater;
        yAutoCriticalWrite lock(&t.Lock());
        std::vector<int32_t> copies;
        t.GetEventChildren(shots, copies);
        for (int32_t c : copies) t.DeleteEvent(c);
        for (int32_t k : key_copies)
            if (yRecord* r = t.GetRecord(k)) neTheater::Dismantle(r);
        key_copies.clear();
    }

    // Makes the renderers the tree below root draws in the stage's own list, outside every lock;
    // title renderers get their channel's title record.
    void warm(int32_t root) {
        struct Need {
            std::vector<std::pair<int32_t, int32_t>> tracks;   // source track, channel
            std::vector<int32_t> assets;                      // transition assets
        } need;
        {
            neTheater& t = player->Theater();
            yAutoCriticalRead lock(&t.Lock());
            t.WalkEvents(
                root,
                [](yRecord& e, long, void* c) -> bool {
                    auto* n = static_cast<Need*>(c);
                    const int32_t type = e.AsInt32(kneEventType, 0);
                    if (type == kneTypeSource && e.AsInt32(kneSourceID, 0)) {
                        const yRecord* parent = e.Parent();
                        n->tracks.emplace_back(e.AsInt32(kneSourceID, 0), parent ? parent->RecordID() : 0);
                    } else if (type == kneTypeTransition) {
                        if (const int32_t a = e.AsInt32(kneTransitionAsset, 0)) n->assets.push_back(a);
                        if (const int32_t s = e.AsInt32(kneSourceID, 0)) n->tracks.emplace_back(s, 0);
                    }
                    return true;
                },
                &need, true);
        }
        for (const auto& tc : need.tracks) {
            neRenderer* r = nullptr;
            if (!renderers->BorrowRenderer(tc.first, &r) || !r) continue;
            if (tc.second) {
                yRecord veil;
                kaEventAccessor channel;
                bool has = false;
                if (channel.Set(tc.second, &player->Theater()) == 0) has = channel.GetVeilRecord(veil) == 0;
                if (has) r->SetDescription(veil);
            }
            renderers->ReturnRenderer(tc.first);
        }
        for (int32_t a : need.assets) {
            neRenderer* r = nullptr;
            int32_t track = 0;
            if (renderers->BorrowForAsset(a, &r, &track) && r) renderers->ReturnRenderer(track);
        }
    }
};

kaIconMaker::kaIconMaker() {
    audio_picture_ = new grPicture();
    empty_picture_ = new grPicture();
    audio_picture_->Create(neSnapshotMaker::kIconWidth, neSnapshotMaker::kIconHeight, 0, nullptr);
    empty_picture_->Create(neSnapshotMaker::kIconWidth, neSnapshotMaker::kIconHeight, 0, nullptr);
}

kaIconMaker::~kaIconMaker() {
    delete stage_;
    delete cache_;
    delete snapshots_;
    delete audio_picture_;
    delete empty_picture_;
}

int32_t kaIconMaker::IconWidth() const { return neSnapshotMaker::kIconWidth; }
int32_t kaIconMaker::IconHeight() const { return neSnapshotMaker::kIconHeight; }
int32_t kaIconMaker::StageContainer() const { return stage_ ? stage_->aux : 0; }
int32_t kaIconMaker::StageTake() const { return stage_ ? stage_->take : 0; }
neTheater* kaIconMaker::StageTheater() const { return stage_ ? stage_->theater : nullptr; }
long kaIconMaker::StageRenderers() const { return stage_ ? stage_->renderers->Count() : 0; }

long kaIconMaker::Setup(kaAssetManager* assets, const std::vector<std::string>& builtin_pictures,
                        neBufferGroup* group, kaTheaterPlayer* player, neSceneList* scenes) {
    if (stage_ || !assets || !player) return -1;
    const long err = assets->AddPrivatePictures(builtin_pictures);
    if (err != 0) return err;
    std::vector<int32_t> builtins;
    for (const std::string& p : builtin_pictures)
        if (const long id = asset_named(*assets, yFSPath(p.c_str()).GetLeaf())) builtins.push_back(int32_t(id));
    const char* samples[2] = {kSampleA, kSampleB};
    for (size_t i = 0; i < 2 && i < builtin_pictures.size(); ++i)
        if (!asset_named(*assets, samples[i]))
            assets->AddFileAsset(samples[i], builtin_pictures[i].c_str(), 1, nullptr);
    const int32_t one_quad = int32_t(asset_named(*assets, "one_quad"));
    snapshots_ = new neSnapshotMaker(group, scenes, one_quad);
    cache_ = new kaIconCache();
    player_ = player;
    auto* stage = new kaIconStage();
    stage->assets = assets;
    stage->document = player;
    stage->scenes = scenes;
    stage->snapshots = snapshots_;
    stage->cache = cache_;
    stage->audio_picture = audio_picture_;
    stage->empty_picture = empty_picture_;
    stage->builtins = builtins;
    stage->default_scene = one_quad;
    const long made = stage->set_up();
    stage_ = stage;
    return made;
}

long kaIconMaker::LoadPlaceholders(const char* audio_path, const char* empty_path) {
    long result = 0;
    const std::pair<const char*, grPicture*> pics[2] = {{audio_path, audio_picture_}, {empty_path, empty_picture_}};
    for (const auto& p : pics) {
        if (!p.first) continue;
        grPicture read;
        if (read.ReadFromFile(p.first) != 0 || p.second->Copy(read) != 0) result = -1;
    }
    return result;
}

long kaIconMaker::QueueIconJob(long asset_id) {
    kaWorkerThread* worker = worker_.load();
    if (!stage_ || !worker || asset_id == 0) return -1;
    kaWorkerThread::Enqueue(worker, RenderIconJob, reinterpret_cast<uintptr_t>(this), uint32_t(asset_id), false);
    return 0;
}

void kaIconMaker::RenderIconJob(uintptr_t maker, uint32_t asset_id) {
    kaIconRef* ref = nullptr;
    long status = 0;
    reinterpret_cast<kaIconMaker*>(maker)->GetIcon(long(int32_t(asset_id)), &ref, &status, 1, true);
    kaIconCache::ReleaseEntry(ref);
}

void kaIconMaker::EnsureIconJob(uintptr_t maker, uint32_t asset_id) {
    kaIconRef* ref = nullptr;
    long status = 0;
    reinterpret_cast<kaIconMaker*>(maker)->GetIcon(long(int32_t(asset_id)), &ref, &status, 1, false);
    kaIconCache::ReleaseEntry(ref);
}

namespace {
// The cached icon under the record's unique name (one more count), else null.
kaIconRef* find_cached(kaIconCache* cache, const yRecord& asset) {
    const char* unique = asset.AsCString(kkaAssetUnique, nullptr);
    kaIconRef* ref = nullptr;
    if (unique && *unique) kaIconCache::Find(cache, unique, &ref);
    return ref;
}

// A cached icon answers unless a re-render is asked for one that can be rendered again: then it
// is handed out (status 4) and true.
bool hand_out_cached(kaIconRef* cached, int32_t media, bool rerender, kaIconRef** out, long* status) {
    if (!cached || (media != kkaNoRenderer11 && rerender)) return false;
    *status = kkaIconRendered;
    *out = cached;
    return true;
}

// The status of a shot without rendering; with a video source the cached icon of its background
// scene is handed out (status 3). No lock held on entry.
long shot_status(kaIconStage& stage, int32_t event, kaIconRef** out) {
    neTheater& t = stage.document->Theater();
    SourceCounts c;
    int32_t scene = 0;
    {
        yAutoCriticalRead lock(&t.Lock());
        kaEventAccessor shot;
        if (!event || !t.GetEvent(event) || shot.Set(event, &t) != 0) return kkaIconEmpty;
        c = count_sources(shot);
        kaEventAccessor layer;
        for (int32_t i = 0; kaEventUtils::LayerAt(shot, layer, i) == 0; ++i)
            if (kaEventUtils::LayerKindForZOrder(layer.ZOrder()) == 1) {
                scene = layer.SceneID();
                break;
            }
    }
    if (!c.video) return c.audio ? kkaIconAudio : kkaIconEmpty;
    if (scene) stage.assets->ReadAsset(scene, [&](const yRecord& a) { *out = find_cached(stage.cache, a); });
    return kkaIconNotReady;
}
}  // namespace

kaIconRef* kaIconMaker::FindCachedIcon(const yRecord& asset) { return cache_ ? find_cached(cache_, asset) : nullptr; }

long kaIconMaker::report_icon(kaIconStage& stage, long asset_id, kaIconRef** out, long* status, bool rerender) {
    int32_t media = 0, shot = 0;
    bool audio_only = false;
    kaIconRef* cached = nullptr;
    const long read = stage.assets->ReadAsset(asset_id, [&](const yRecord& a) {
        media = a.AsInt32(kkaAssetMediaType, 0);
        if (media == kkaMediaFile)
            audio_only = !a.AsInt32(kkaAssetVideoTracks, 0) && a.AsInt32(kkaAssetAudioTracks, 0);
        shot = a.AsInt32(kkaAssetShotID, 0);
        cached = find_cached(cache_, a);
    });
    if (read != 0) return -1;
    if (hand_out_cached(cached, media, rerender, out, status)) return 0;
    kaIconCache::ReleaseEntry(cached);
    switch (media) {
    case kkaMediaFile:
        *status = audio_only ? kkaIconAudio : kkaIconNotReady;
        break;
    case kkaAudioCapture:
        *status = kkaIconAudio;
        break;
    case kkaShot:
        *status = shot_status(stage, shot, out);
        break;
    default:
        *status = kkaIconNotReady;
    }
    if (*status == kkaIconAudio || *status == kkaIconEmpty) {
        kaIconRef* p = *status == kkaIconAudio ? stage.audio_ref : stage.empty_ref;
        kaIconCache::ReleaseEntry(*out);
        kaIconCache::Retain(p);
        *out = p;
    }
    return 0;
}

long kaIconMaker::GetIcon(long asset_id, kaIconRef** out, long* status, long mode, bool rerender) {
    if (!out) return -1;
    *out = nullptr;
    long local_status = 0;
    if (!status) status = &local_status;
    *status = 0;
    if (!stage_) return -1;
    kaIconStage& stage = *stage_;
    if (mode == 2) return report_icon(stage, asset_id, out, status, rerender);
    yRecord asset;
    if (stage.assets->GetAsset(asset_id, asset) != 0) return -1;
    const char* unique = asset.AsCString(kkaAssetUnique, nullptr);
    const std::string name = unique ? unique : "";
    const int32_t media = asset.AsInt32(kkaAssetMediaType, 0);
    kaIconRef* cached = find_cached(cache_, asset);
    if (hand_out_cached(cached, media, rerender, out, status)) return 0;
    grPicture* picture = nullptr;
    long result;
    {
        std::lock_guard<std::mutex> g(render_);
        result = render_icon(stage, asset, &picture, status);
        // The icon's renderers go with it, however it ended: kept for later icons they held a
        // decoded picture or an open movie per asset, and the icons of a large document ran out
        // of memory.
        stage.renderers->Recycle(-1);
        stage.drop_shots();
    }
    if (*status == kkaIconAudio || *status == kkaIconEmpty) {
        kaIconRef* p = *status == kkaIconAudio ? stage.audio_ref : stage.empty_ref;
        kaIconCache::Retain(p);
        *out = p;
    } else if (picture && cached) {
        // Never drawn into in place: a view may be drawing the cached picture right now.
        if (kaIconCache::Replace(cache_, picture, name.c_str(), out) != 0) result = result ? result : -1;
    } else if (picture && name.empty()) {
        *out = kaIconCache::NewRef(picture, false);   // nothing to key it by: not cached
    } else if (picture) {
        // Mended: a render that lost the race to cache this name hands out the winner's icon.
        if (kaIconCache::Add(cache_, picture, name.c_str(), out) < 0) result = result ? result : -1;
    }
    kaIconCache::ReleaseEntry(cached);
    if (picture) {
        yAutoCriticalWrite lock(&stage.assets->Table().Lock());
        stage.assets->TouchIconState(asset_id);
    }
    if (result != 0 && *out) {
        kaIconCache::ReleaseEntry(*out);
        *out = nullptr;
    }
    return result;
}

long kaIconMaker::render_icon(kaIconStage& stage, const yRecord& asset, grPicture** out, long* status) {
    *out = nullptr;
    *status = kkaIconRendered;
    kaTheaterPlayer& player = *stage.player;
    neTheater& t = player.Theater();
    // Bindings place sources for the document's display aspect.
    player.SetFrameAspect(stage.document->FrameAspect());
    const int32_t id = int32_t(asset.RecordID());
    const int32_t media = asset.AsInt32(kkaAssetMediaType, 0);
    int32_t target = stage.layers[0].EventID();
    bool at_fraction = false;
    float fraction = 0.5f;
    long err = 0;
    switch (media) {
    case kkaAudioCapture:
        *status = kkaIconAudio;
        break;
    case kkaScene: {
        kaEventAccessor layer, channel;
        err = stage.clear_layer(0, id, layer, channel);
        const long inputs = asset.AsInt32('#inp', 0);
        for (long i = 0; err == 0 && i < inputs && i < long(stage.builtins.size()); ++i) {
            kaEventAccessor c;
            {
                yAutoCriticalWrite lock(&t.Lock());
                if (kaEventUtils::FindOrAddChannel(layer, c, int32_t(i + 1), true) != 0) break;
                c.SetSceneID(id);
            }
            stage.bind(stage.builtins[size_t(i)], c, false);
        }
        break;
    }
    case kkaMatte: {
        const bool builtin = id == stage.document->CutAsset() || id == stage.document->SmoothAsset();
        static const int32_t icon_pos = yStringID::ID("icon_pos");
        fraction = id == stage.document->CutAsset() ? 0.0f : asset.AsFloat(uint32_t(icon_pos), 0.5f);
        at_fraction = true;
        err = stage.prepare_transition(builtin ? 0 : id, 0);
        break;
    }
    case kkaTitle:
    case kkaTitleTemplate: {
        // The title's own description (from its renderer), without its texts.
        yRecord title;
        const int32_t track = stage.assets->TrackID(id, 0);
        neRenderer* r = nullptr;
        bool have = false;
        if (track && stage.assets->Renderers().BorrowRenderer(track, &r) && r) {
            have = r->GetDescription(title, false);
            stage.assets->Renderers().ReturnRenderer(track);
        }
        if (!have) {
            err = -1;
            break;
        }
        strip_texts(title);
        kaEventAccessor layer, channel;
        err = stage.clear_layer(0, stage.default_scene, layer, channel);
        // Bound first, so the live renderer of this track never sees the stripped record.
        if (err == 0) err = stage.bind(id, channel, false);
        if (err == 0) {
            yAutoCriticalWrite lock(&t.Lock());
            channel.SetVeilRecord(&title);
            kaShotUtils::PlaceVeilAtDefault(title, channel, stage.aspect);
        }
        break;
    }
    case kkaShot: {
        // A copy is drawn, so the pass never holds the document theater's lock.
        target = stage.copy_shot(asset.AsInt32(kkaAssetShotID, 0));
        kaEventAccessor shot;
        if (!target || player.EventByID(target, shot) != 0) return -1;
        SourceCounts c;
        {
            yAutoCriticalRead lock(&t.Lock());
            c = count_sources(shot);
        }
        if (!c.video) *status = c.audio ? kkaIconAudio : kkaIconEmpty;
        break;
    }
    case kkaTransition: {
        const int32_t track = stage.assets->TrackID(id, 0);
        if (!track) return -1;
        at_fraction = true;
        err = stage.prepare_transition(0, track);
        break;
    }
    case kkaFilter: {
        // A filter has no track of its own and changes the picture under it: the icon shows it at
        // work, a sample keyed and laid over another.
        kaEventAccessor layer, channel;
        err = stage.clear_layer(0, stage.default_scene, layer, channel);
        if (err == 0) err = stage.key_sample(channel);
        break;
    }
    default: {
        kaEventAccessor layer, channel;
        err = stage.clear_layer(0, stage.default_scene, layer, channel);
        if (err == 0) err = stage.bind(id, channel, false);
        if (err == 0 && !asset.AsInt32(kkaAssetVideoTracks, 0) &&
            !asset.AsInt32(kkaAssetStillTracks, 0) && !asset.AsInt32(kkaAssetVeilTracks, 0) &&
            !asset.AsInt32(kkaAssetAlphaTracks, 0)) {
            yAutoCriticalRead lock(&t.Lock());
            kaEventAccessor src;
            if (kaEventUtils::ChildByMediaType(channel, uint32_t(kfoVideo), src, 0) != 0) *status = kkaIconAudio;
        }
        break;
    }
    }
    if (*status != kkaIconRendered) return 0;
    if (err != 0) return err;
    const int32_t w = stage.snapshots->IconWidth(), h = stage.snapshots->IconHeight();
    auto* picture = new grPicture();
    if (picture->Create(w, h, 0, nullptr) != 0) {
        delete picture;
        return -1;
    }
    stage.warm(at_fraction ? stage.aux : target);
    const int64_t tick = kStageStart + int64_t(double(fraction) * double(kStageSpan));
    void* pixels = nullptr;
    long stride = 0;
    long result = picture->LockPixels(&pixels, &stride);
    if (result == 0 && stride != long(w) * 4) result = -1;
    if (result == 0)
        result = stage.snapshots->RenderTheater(&t, stage.renderers, w, h, static_cast<uint32_t*>(pixels),
                                                at_fraction ? stage.aux : target, at_fraction ? &tick : nullptr);
    if (pixels) picture->UnlockPixels();
    if (media == kkaFilter) stage.drop_backdrop();
    renders_.fetch_add(1);
    if (result != 0) {
        delete picture;
        return result;
    }
    *out = picture;
    return 0;
}
