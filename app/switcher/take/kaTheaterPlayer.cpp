// Lock order: theater, asset table, renderer list. Renderers are made before the theater's write
// lock is taken (RendererForTrack runs outside it); the lock is held only to change events.
#include "kaTheaterPlayer.h"

#include <cstring>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaPlayerRendererList.h"
#include "kaShotChannelIterator.h"
#include "kaShotUtils.h"
#include "kaVeilRenderer.h"
#include "neKeys.h"
#include "nePositionSettings.h"
#include "neRenderer.h"
#include "neRendererList.h"
#include "neSceneList.h"
#include "neTheater.h"
#include "yCriticalRW.h"
#include "yTime.h"

namespace {
// Unique names are lookup keys into the asset table: EnsureDefaultTransitions adds an asset under
// each one and the constructor finds it again by the same text. Changing a spelling would make a
// table that already holds the old asset receive a second one.
const char kCut[] = "-- CUT --";
const char kSmooth[] = "-- SMOOTH --";



// The media type starts at 0, so an asset whose type is not filled in counts as not live.
// BindSource uses the answer to choose how a picture is fitted.
bool is_live_sequence(kaAssetManager& assets, int32_t asset) {
    long m = 0;
    assets.AssetMediaType(asset, &m);
    return m == kkaVideoCapture || m == kkaAudioCapture || m == kkaCapture;
}
}  // namespace

kaTheaterPlayer::kaTheaterPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect)
    : assets_(assets), renderers_(new kaPlayerRendererList(assets, false)), theater_(theater), scenes_(scenes),
      frame_aspect_(frame_aspect) {
    // The built-ins have to be in the table before the two lookups that follow, because their ids
    // are cached in members here; looked up first, a new document would cache 0 for both.
    EnsureDefaultTransitions();
    cut_asset_ = int32_t(assets_.FindAssetByUniqueName(kCut));
    smooth_asset_ = int32_t(assets_.FindAssetByUniqueName(kSmooth));
    yAutoCriticalWrite lock(&theater_.Lock());
    chroma_key_id_ = theater_.GetOrCreateSharedConfiguration("chroma_key_data");
    SetUpLiveContainer();
}

neRendererList* kaTheaterPlayer::RendererList() { return renderers_; }

kaTheaterPlayer::~kaTheaterPlayer() {
    {
        // Mended: the aux containers this player made go with it.
        yAutoCriticalWrite lock(&theater_.Lock());
        // An id of 0 means the container was not made. The event is looked up before it is
        // deleted, as it may have gone from the theater already. The write lock ends with this
        // block, so the renderers are destroyed without it.
        for (int32_t c : {aux_container_, aux2_container_})
            if (c && theater_.GetEvent(c)) theater_.DeleteEvent(c);
    }
    renderers_->RemoveAndDeleteAll();
    delete renderers_;
}

float kaTheaterPlayer::FrameAspect() {
    float aspect = frame_aspect_.load();
    // Zero stands for "not given" and is replaced in the member itself, so later reads take the
    // stored 1.5. A later SetFrameAspect(0) brings the default back at the next call.
    if (aspect == 0.0f) {
        aspect = 1.5f;
        frame_aspect_.store(aspect);
    }
    return aspect;
}

void kaTheaterPlayer::EnsureDefaultTransitions() {
    const struct {
        const char* unique;
        const char* key;
    } builtins[] = {{kCut, "transition_Cut"}, {kSmooth, "transition_Smooth"}};
    for (const auto& b : builtins) {
        // Only the missing ones are added, so running this again, or making another player over
        // the same table, adds no duplicates. The test is on the unique name; the localised name
        // is only what the asset is called.
        if (assets_.FindAssetByUniqueName(b.unique)) continue;
        long id = 0;
        assets_.AddNamedAsset(b.unique, kaAssetManager::Localize(b.key), nullptr, &id);
    }
}

long kaTheaterPlayer::EventByID(int32_t id, neEventAccessor& out) {
    // One read lock spans both the existence test and the Set, so the event cannot be deleted
    // between them.
    yAutoCriticalRead lock(&theater_.Lock());
    if (!theater_.GetEvent(id)) return -1;
    return out.Set(id, &theater_, neEventAccessor::kLockEach);
}

long kaTheaterPlayer::NewShotEvent(neEventAccessor& out, bool aux) {
    yAutoCriticalWrite lock(&theater_.Lock());
    if (!lock.Locked()) return -1;
    int32_t parent = theater_.ArchiveContainer();
    if (aux) {
        // The cached id is checked against the theater and not just against 0: when the
        // container's record is gone, a new container is made and its id replaces the old one.
        if (!aux2_container_ || !theater_.GetRecord(aux2_container_)) aux2_container_ = theater_.CreateAuxContainer();
        parent = aux2_container_;
    }
    if (!parent || !theater_.GetRecord(parent)) return -1;
    int32_t id = 0;
    if (theater_.AddEvent(kneTypeContainer, parent, &id) != 0 || !id) return -1;
    return out.Set(id, &theater_, neEventAccessor::kLockEach);
}

// ---------------------------------------------------------------- binding

long kaTheaterPlayer::SetEventSource(int32_t asset_id, neEventAccessor& channel, kaTheaterPlayer&,
                                     int32_t media_flags) {
    const int32_t channel_id = channel.ChannelID();
    if (!channel_id) return -1;
    if (asset_id) return BindSource(asset_id, channel_id, channel, media_flags);
    // Asset 0 unbinds the channel: its own source id and those of all its sources become 0, while
    // the source events stay for a later bind to reuse. The loop ends at the first index that has
    // no source. This path answers -1 too, so a caller cannot read that value as "nothing
    // changed".
    yAutoCriticalWrite lock(&theater_.Lock());
    channel.SetSourceID(0);
    for (int32_t i = 0;; ++i) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(channel, i, src) != 0) break;
        src.SetSourceID(0);
    }
    return -1;
}

// Binds in three stages: the asset id goes on the channel, each wanted track goes on the source
// with the track's index, and sources beyond the last track are cleared. The theater's lock is
// taken afresh for each stage and each track, so other threads can see a partly bound channel. For
// an asset with video track 0 and audio track 1, flags 6 bind sources 0 and 1, while flags 4 bind
// source 0 and pass over track 1.
long kaTheaterPlayer::BindSource(int32_t asset_id, int32_t channel_id, neEventAccessor& channel,
                                 int32_t media_flags, neRendererList* into) {
    if (!asset_id) return -1;
    neRendererList& list = into ? *into : *RendererList();
    const long tracks = assets_.TrackCount(asset_id);
    if (tracks <= 0) return -1;
    const bool live = is_live_sequence(assets_, asset_id);
    {
        yAutoCriticalWrite lock(&theater_.Lock());
        if (!lock.Locked()) return -1;
        channel.SetSourceID(asset_id);
    }
    long err = 0;
    // The first failure to add a source ends the loop, but the clearing of surplus sources below
    // still runs before the error is returned.
    for (long i = 0; i < tracks && err == 0; ++i) {
        const int32_t track = assets_.TrackID(asset_id, i);
        if (!track) continue;
        // Made (or found) with no theater lock of ours held.
        neRenderer* r = RendererForTrack(track, asset_id, int32_t(i), &list);
        foMediaRecord format;
        // Without a renderer or a format the type stays 0, which neither media filter matches.
        // Such a track is still bound by id, so a source exists for it even though nothing can be
        // drawn yet.
        const bool has_format = r && r->GetFormat(format) == 0;
        const int32_t type = has_format ? format.Type() : 0;
        if ((type == kfoAudio && !(media_flags & 2)) || (type == kfoVideo && !(media_flags & 4))) {
            if (r) list.ReturnRenderer(track);
            continue;
        }
        {
            yAutoCriticalWrite lock(&theater_.Lock());
            // Read after the lock is obtained, so the figure kept below is the time the lock was
            // held, without the time spent waiting for it.
            const int64_t t0 = yTime::MicroNow();
            kaEventAccessor src;
            // Source i plays track i: sources are added up to that index.
            while (err == 0 && kaEventUtils::SourceAt(channel, int32_t(i), src) != 0) err = kaEventUtils::AddSource(channel, src);
            if (err == 0) {
                src.SetChannelID(channel_id, 1);
                src.SetSourceID(track);
                if (r) {
                    yRecord* veil = channel.GetVeilRecordPtr();
                    yRecord title;
                    // A title record already on the channel wins over the renderer's own text: it
                    // is pushed into the renderer, and the timestamp is raised to mark the channel
                    // as changed. Only a channel without one can reach the default title placement
                    // or the picture fitting.
                    if (veil) {
                        r->SetDescription(*veil);
                        channel.IncrementTimestamp();
                    } else if (r->TypeCode() == kkaVeilRendererType && channel.Record() &&
                               !channel.Record()->ExistsID(knePosUser) && r->GetDescription(title, false)) {
                        // Mended: a title asset on a channel not placed yet sits at its default
                        // position at its own size, not fitted across the middle like a picture.
                        kaShotUtils::PlaceVeilAtDefault(title, channel, FrameAspect());
                    } else if (type == kfoVideo && format.Width() > 0 && format.Height() > 0) {
                        nePositionSettings ps;
                        if (channel.AssignToPositionSettings(ps) == 0) {
                            // Capture media is exempt from keeping its aspect ratio; other video
                            // keeps it. This is set before the recalculation, which works out the
                            // actual position from the frame size and the output aspect.
                            ps.SetRespectAspectRatio(!live);
                            ps.RecalculateActualFromUser(format.Width(), format.Height(), FrameAspect(), nullptr);
                        }
                    }
                    src.SetMediaType(uint32_t(type));
                }
            }
            const int64_t held = yTime::MicroNow() - t0;
            if (held > longest_bind_lock_.load()) longest_bind_lock_ = held;
        }
        if (r) list.ReturnRenderer(track);
    }
    yAutoCriticalWrite lock(&theater_.Lock());
    // Starts at the track count because lower indexes belong to the asset's tracks. Rebinding a
    // channel with three sources to a one-track asset sets sources 1 and 2 to 0, so they stop
    // playing tracks of the former asset.
    for (int32_t k = int32_t(tracks);; ++k) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(channel, k, src) != 0) break;
        src.SetSourceID(0);
    }
    return err;
}

neRenderer* kaTheaterPlayer::RendererForTrack(int32_t track_id, int32_t asset_id, int32_t track_index,
                                              neRendererList* list) {
    neRendererList& renderers = list ? *list : *renderers_;
    neRenderer* r = nullptr;
    if (renderers.BorrowRenderer(track_id, &r)) {
        // Starts as true, so an asset whose state is not filled in is treated as linked. In the
        // test below, linked with an ordinary renderer (true, false) and unlinked with the
        // missing-media picture (false, true) differ and are kept; equal values mean the asset was
        // linked or unlinked since the renderer was made.
        bool linked = true;
        assets_.IsAssetLinked(asset_id, &linked);
        // Kept while it matches the asset's state: its own renderer while linked, the missing-media
        // picture while unlinked.
        if (linked != assets_.IsMissingMediaRenderer(r)) return r;
        // A stale renderer: off the list, destroyed after its last borrow.
        renderers.RemoveRenderer(track_id);
        renderers.ReturnRenderer(track_id);
    }
    neRenderer* made = nullptr;
    if (assets_.PlaybackRenderer(asset_id, &made, track_index, true) != 0 || !made) return nullptr;
    // Once installed, the renderer belongs to the list; if installing fails it is still ours and
    // must be destroyed here. The borrow at the end gives the caller the one borrow it has to
    // return.
    if (renderers.InstallRenderer(made, track_id, asset_id) != 0) {
        made->Destroy();
        return nullptr;
    }
    return renderers.BorrowRenderer(track_id, &r) ? r : nullptr;
}

// Works in two passes: the tracks and chroma keys in use are noted under the read lock, then
// renderers are made from those notes with the lock released, since making one may open files. The
// notes hold ids, not accessors, because events may change in between.
void kaTheaterPlayer::SyncShotRenderers(neEventAccessor& shot, bool with_title_records, bool wake) {
    struct Need {
        int32_t track, asset, index, channel;
    };
    std::vector<Need> needs;
    std::vector<std::pair<int32_t, std::string>> keys;
    {
        yAutoCriticalRead lock(&theater_.Lock());
        for (kaShotChannelIterator it(shot); it.IsValid(); it.Next()) {
            kaEventAccessor& channel = it.Channel();
            const int32_t asset = channel.SourceID();
            if (!asset) continue;
            const long tracks = assets_.TrackCount(asset);
            for (long i = 0; i < tracks; ++i) {
                const int32_t track = assets_.TrackID(asset, i);
                if (!track) continue;
                for (int32_t k = 0;; ++k) {
                    kaEventAccessor src;
                    if (kaEventUtils::SourceAt(channel, k, src) != 0) break;
                    // A track counts as needed only if some source of the channel plays it, so
                    // tracks that BindSource left out by media flags get no renderer here.
                    if (src.SourceID() == track) {
                        needs.push_back({track, asset, int32_t(i), channel.EventID()});
                        break;
                    }
                }
            }
        }
        if (yRecord* record = shot.Record()) {
            record->DoForEach(
                [](yRecord& r, void* c) -> bool {
                    if (r.AsInt32(kneEventType, 0) == kneTypeChromaKey && r.AsInt32(kneSourceID, 0)) {
                        auto* k = static_cast<std::vector<std::pair<int32_t, std::string>>*>(c);
                        k->emplace_back(r.AsInt32(kneSourceID, 0), r.AsCString(kneUniqueID, ""));
                    }
                    return true;
                },
                &keys, 'vvvv');
        }
    }
    // The list this player's sessions draw through: a preview's or an editor's second list
    // takes the new title too, not only the player's own list.
    neRendererList& list = *RendererList();
    for (const Need& n : needs) {
        neRenderer* r = RendererForTrack(n.track, n.asset, n.index, &list);
        if (!r) continue;
        if (wake) r->Wake();
        list.ReturnRenderer(n.track);
        if (!with_title_records) continue;
        yAutoCriticalWrite lock(&theater_.Lock());
        kaEventAccessor channel;
        // The lock was released after the ids were noted, so the channel may have been deleted
        // since; it is then skipped.
        if (channel.Set(n.channel, &theater_) != 0) continue;
        yRecord* veil = channel.GetVeilRecordPtr();
        // Only borrows and never makes a renderer, because the theater's write lock is held here.
        // If the renderer has left the list meanwhile, the title is not pushed.
        if (veil && list.BorrowRenderer(n.track, &r)) {
            r->SetDescription(*veil);
            list.ReturnRenderer(n.track);
        }
    }
    for (const auto& k : keys) PreloadRenderer(*this, k.first, k.second.c_str());
}

void kaTheaterPlayer::PreloadRenderer(kaTheaterPlayer& player, int32_t track_id, const char* unique_name) {
    const long asset = player.assets_.FindAssetByUniqueName(unique_name);
    if (!asset) return;
    neRendererList* list = player.RendererList();
    // Borrowing and returning at once leaves the renderer in the list, ready for the first pass
    // that needs it. Everything is taken from the player passed in, not from this object.
    if (player.RendererForTrack(track_id, int32_t(asset), 0, list)) list->ReturnRenderer(track_id);
}

void kaTheaterPlayer::AddFilterEvent(const char* unique_name, neEventAccessor& channel) {
    if (!unique_name || !*unique_name) return;
    const long asset = assets_.FindAssetByUniqueName(unique_name);
    const int32_t track = asset ? assets_.TrackID(asset, 0) : 0;
    if (!track) return;
    neRenderer* r = RendererForTrack(track, int32_t(asset), 0);
    if (!r) return;
    {
        yAutoCriticalWrite lock(&theater_.Lock());
        const int32_t parent = channel.EventID();
        // An existing filter event of that name under the channel is reused, so adding the same
        // filter twice leaves one event with its z-order and name set again.
        int32_t id = theater_.GetEventChildByEventTypeAndUniqueID(parent, kneTypeChromaKey, unique_name);
        if (!id && theater_.AddEvent(kneTypeChromaKey, parent, &id, track, 0, 0) != 0) id = 0;
        if (id) {
            theater_.SetInt32Property(id, kneZOrder, -10000000);
            theater_.SetStringProperty(id, kneUniqueID, unique_name);
        }
    }
    // Mended: the borrow is given back.
    renderers_->ReturnRenderer(track);
}

void kaTheaterPlayer::RemoveFilterEvent(neEventAccessor& channel, const char* unique_name) {
    yAutoCriticalWrite lock(&theater_.Lock());
    const int32_t id = theater_.GetEventChildByEventTypeAndUniqueID(channel.EventID(), kneTypeChromaKey, unique_name);
    if (id) theater_.DeleteEvent(id);
}

// Converts the channels of every archive shot under a single write lock. A channel whose source
// frame size is unknown is skipped, which is why the renderers have to exist first. The events
// come from this object's theater, but frame sizes and scenes come from the player passed in.
long kaTheaterPlayer::ConvertPositions(kaTheaterPlayer& player, int32_t version, bool flag) {
    yAutoCriticalWrite lock(&theater_.Lock());
    std::vector<int32_t> shots;
    theater_.GetEventChildren(theater_.ArchiveContainer(), shots);
    for (int32_t id : shots) {
        kaEventAccessor shot;
        if (shot.Set(id, &theater_) != 0) continue;
        for (kaShotChannelIterator it(shot); it.IsValid(); it.Next()) {
            kaEventAccessor& channel = it.Channel();
            long w = 0, h = 0;
            if (!kaShotUtils::SourceFrameSize(player, channel, &w, &h)) continue;
            nePositionSettings ps;
            if (channel.AssignToPositionSettings(ps) != 0) continue;
            neSceneVectors vectors;
            const neSceneVectors* v = nullptr;
            const int32_t scene = it.Layer().SceneID();
            // Channel ids count from 1 and scene vectors from 0, so channel 1 reads vector set 0.
            // Without a scene list, a scene or matching vectors, the conversion gets null.
            if (player.scenes_ && scene && player.scenes_->GetSceneVectors(scene, channel.ChannelID() - 1, vectors) == 0)
                v = &vectors;
            ps.Convert_PostRendererCreation(version, int32_t(w), int32_t(h), v, flag);
        }
    }
    return 0;
}
