/*
 * Builds, binds, measures and deletes shots, each of which is a pair: an event in the theater and
 * an asset in the asset manager. The two point at each other, the asset through kkaAssetShotID and
 * the event through its source ID, so code that makes one must link the other. Creation runs from
 * the shot event through layer and channel to the source, then to the shot asset, and last to the
 * track counts and the asset layer. Direct changes to theater events are made under the theater's
 * write lock in several places here, while sources are bound without this code taking it.
 */
#include "kaShotUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foMediaRecord.h"
#include "grVeilRecord.h"
#include "kaAssetManager.h"
#include "kaEventAccessor.h"
#include "kaEventUtils.h"
#include "kaShotChannelIterator.h"
#include "kaTheaterPlayer.h"
#include "neKeys.h"
#include "nePositionSettings.h"
#include "neRenderer.h"
#include "neRendererList.h"
#include "neTheater.h"
#include "yFSPath.h"
#include "yCriticalRW.h"
#include "yString.h"

namespace {

void set_int(kaAssetManager& assets, long id, uint32_t key, int32_t value) {
    yRecord v;
    v.SetInt32(key, value);
    assets.SetAssetVariables(id, v);
}
}  // namespace

// Makes the asset half of a shot and points it at event_id; the caller must still set the event's
// source ID to the new asset. A base of "cam" gives the unique name "cam_shot".
long kaShotUtils::CreateShotAsset(kaAssetManager& assets, const char* name, const char* base, long event_id,
                                  const yRecord* factory_info, bool private_asset, long* out_asset) {
    yRecord d("asset");
    d.SetCString(kkaAssetName, name ? name : "");
    std::string unique = std::string(base ? base : "") + "_shot";
    // A name already held (a second shot of one device) is never handed out again.
    if (assets.FindAssetByUniqueName(unique.c_str()) || assets.AssetIDByUniqueName(unique.c_str())) {
        // The fresh base replaces the caller's base entirely, so the result no longer shows which
        // device or file it came from.
        yString fresh;
        assets.NewUniqueNameBase(fresh, "_shot");
        unique = std::string(fresh.CString()) + "_shot";
    }
    d.SetCString(kkaAssetUnique, unique.c_str());
    d.SetCString(kkaAssetType, "shot");
    d.SetInt32(kkaAssetMediaType, kkaShot);
    d.SetInt32(kkaAssetShotID, int32_t(event_id));
    // A private asset is inserted directly, and factory_info and the asset root play no part in
    // it.
    if (private_asset) return assets.InsertAsset(d, out_asset);
    return assets.AddAssetFromRecord(d, out_asset, factory_info, assets.AssetRootID(), false);
}

// Makes a shot with no layer, channel or source of its own. The write lock is held from the
// event's creation until its source ID is set, so no other holder of the lock sees the event
// without its asset link. Both outputs are zeroed first, so a failed event leaves them at 0.
long kaShotUtils::NewBlankShot(kaTheaterPlayer& player, kaAssetManager& assets, long* out_asset, long* out_event,
                               long* layer, bool blank, bool private_asset) {
    if (out_asset) *out_asset = 0;
    if (out_event) *out_event = 0;
    yAutoCriticalWrite lock(&player.Theater().Lock());
    kaEventAccessor shot;
    if (player.NewShotEvent(shot, false) != 0) return -1;
    if (out_event) *out_event = shot.EventID();
    yString base;
    assets.NewUniqueNameBase(base, "_shot");
    const char* name = kaAssetManager::Localize(blank ? "special_blank_shot" : "new_shot_name");
    long id = 0;
    const long err = CreateShotAsset(assets, name, base.CString(), shot.EventID(), nullptr, private_asset, &id);
    if (out_asset) *out_asset = id;
    shot.SetSourceID(int32_t(id));
    // The blank mark is written only together with a layer, so a null layer leaves the shot
    // without it even when blank is true.
    if (layer) {
        yRecord v;
        v.SetInt32(kkaAssetLayer, int32_t(*layer));
        if (blank) v.SetBool(kkaAssetBlankShot, true);
        assets.SetAssetVariables(id, v);
    }
    return err;
}

// An asset that cannot be read counts as not blank.
bool kaShotUtils::IsBlankShot(kaAssetManager& assets, long shot_asset) {
    yRecord a;
    return assets.GetAsset(shot_asset, a) == 0 && a.AsBool(kkaAssetBlankShot, false);
}

// Takes the event ID from the asset before either half goes, since the asset is the only link used
// to find the event. An asset whose shot ID is 0 is refused with nothing deleted. The lock covers
// the event's deletion alone and is released before the asset is removed.
long kaShotUtils::DeleteShot(long shot_asset, kaAssetManager& assets, kaTheaterPlayer& player) {
    yRecord a;
    if (assets.GetAsset(shot_asset, a) != 0) return -1;
    const int32_t event = a.AsInt32(kkaAssetShotID, 0);
    if (!event) return -1;
    {
        yAutoCriticalWrite lock(&player.Theater().Lock());
        player.Theater().DeleteEvent(event);
    }
    assets.RemoveAsset(shot_asset);
    return 0;
}

// Builds shot, layer and channel, then binds source_asset to the channel. A failure after the
// first step leaves the event in shot, so the caller can still delete it through its EventID, as
// NewShotFromMedia does. The shot asset is the caller's job.
long kaShotUtils::NewShotEventWithSource(neEventAccessor& shot, kaTheaterPlayer& player, long source_asset,
                                         long one_quad, int32_t layer_kind) {
    if (player.NewShotEvent(shot, false) != 0) return -1;
    kaEventAccessor layer, channel;
    if (kaEventUtils::FindOrAddLayer(shot, layer, layer_kind, true) != 0) return -1;
    if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return -1;
    if (layer_kind == 1) {
        // The scene belongs to the channel's layer, where the renderers look it up.
        channel.SetSceneID(int32_t(one_quad));
        layer.SetSceneID(int32_t(one_quad));
    }
    // Layer kind 4, which the callers choose for audio, passes 2 as the last argument; other kinds
    // pass 6.
    return player.SetEventSource(int32_t(source_asset), channel, player, layer_kind == 4 ? 2 : 6);
}

// Adds up the five track counts over the sources of all the shot's channels and stores the sums on
// the shot asset. One source with 1 video and 1 audio track plus another with 1 audio track gives
// video 1 and audio 2.
long kaShotUtils::RefreshShotTrackCounts(kaAssetManager& assets, long shot_asset, const neEventAccessor& shot) {
    static const uint32_t keys[] = {kkaAssetVideoTracks, kkaAssetAudioTracks, kkaAssetStillTracks,
                                    kkaAssetVeilTracks, kkaAssetAlphaTracks};
    int32_t sums[5] = {0, 0, 0, 0, 0};
    for (kaShotChannelIterator it(shot); it.IsValid(); it.Next()) {
        yRecord a;
        const int32_t id = it.Channel().SourceID();
        // A channel without a source, or whose asset cannot be read, adds nothing and does not
        // stop the count.
        if (!id || assets.GetAsset(id, a) != 0) continue;
        for (int k = 0; k < 5; ++k) sums[k] += a.AsInt32(keys[k], 0);
    }
    yRecord v;
    // Zero sums are written too, so a count left from a removed source is overwritten.
    for (int k = 0; k < 5; ++k) v.SetInt32(keys[k], sums[k]);
    return assets.SetAssetVariables(shot_asset, v);
}

// The source record supplies only the names; source_asset is what gets bound. They can differ, as
// for the audio shot of a combined capture, which uses an edited copy of the record.
long kaShotUtils::NewSourceShot(kaAssetManager& assets, const yRecord& source, kaTheaterPlayer& player,
                                long source_asset, long one_quad, int32_t layer_kind) {
    kaEventAccessor shot;
    long err = NewShotEventWithSource(shot, player, source_asset, one_quad, layer_kind);
    if (err != 0) return err;
    long id = 0;
    err = CreateShotAsset(assets, source.AsCString(kkaAssetName, ""), source.AsCString(kkaAssetUnique, ""),
                          shot.EventID(), nullptr, false, &id);
    if (err != 0) return err;
    shot.SetSourceID(int32_t(id));
    err = RefreshShotTrackCounts(assets, id, shot);
    // The asset layer is not the layer kind: kind 4 is stored as 4, and every other kind as 2.
    set_int(assets, id, kkaAssetLayer, layer_kind == 4 ? 4 : 2);
    return err;
}

// Makes one shot for a video or audio capture and two for a combined one. A combined capture "Cam"
// gives "Cam" with kind 1 and "Cam Audio" with kind 4, both bound to the same capture asset. Other
// media types are answered with 0 and get no shot.
long kaShotUtils::NewCaptureShots(kaAssetManager& assets, long capture_asset, kaTheaterPlayer& player, long one_quad) {
    yRecord a;
    if (assets.GetAsset(capture_asset, a) != 0) return -1;
    const int32_t m = a.AsInt32(kkaAssetMediaType, 0);
    if (m != kkaVideoCapture && m != kkaAudioCapture && m != kkaCapture) return 0;
    long err = NewSourceShot(assets, a, player, capture_asset, one_quad, m == kkaAudioCapture ? 4 : 1);
    // The audio shot is tried only once the first has succeeded, and its error then becomes the
    // result.
    if (m == kkaCapture && err == 0) {
        yRecord audio;
        audio.Copy(a, false, false);
        audio.SetCString(kkaAssetName, (std::string(a.AsCString(kkaAssetName, "")) + " Audio").c_str());
        audio.SetCString(kkaAssetUnique, (std::string(a.AsCString(kkaAssetUnique, "")) + "_audio_shot").c_str());
        err = NewSourceShot(assets, audio, player, capture_asset, one_quad, 4);
    }
    return err;
}

long kaShotUtils::NewShotsForCaptureAssets(kaAssetManager& assets, kaTheaterPlayer& player, long one_quad,
                                           long asset_id) {
    // The assets as they are now: the shots made here join the list as they are made.
    std::vector<int32_t> ids;
    assets.AssetIDs(0, ids);
    long made = 0;
    for (long id : ids) {
        // An asset_id of 0 selects the whole list.
        if (asset_id && asset_id != id) continue;
        if (NewCaptureShots(assets, id, player, one_quad) == 0) ++made;
    }
    return made;
}

// Adds the file as a media asset, then builds a shot around it. If the event or the shot asset
// fails, the steps already taken are undone before the error is returned. The asset layer comes
// from the caller when layer is given, and is otherwise worked out from the track counts if
// derive_layer is set.
long kaShotUtils::NewShotFromMedia(const char* path, kaTheaterPlayer& player, long* out_shot_asset, long one_quad,
                                   kaAlertParent* alerts, long* layer, bool derive_layer) {
    if (!path) return -22;
    kaAssetManager& assets = player.Assets();
    const yFSPath file(path);
    const char* leaf = file.GetLeaf();
    // This must be asked before AddMediaFile: afterwards the file would be found either way, and
    // the undo below could remove an asset that was there before this call.
    const long existing = assets.FindAssetByURL(path);
    long media = 0;
    long err = assets.AddMediaFile(path, leaf, alerts, &media);
    if (err != 0) return err;
    yRecord m;
    if (assets.GetAsset(media, m) != 0) return -1;
    // Any visual track makes the shot kind 1, even beside audio. Kind 4 needs audio and nothing
    // visual; a file with no counted tracks also falls to 1.
    const bool visual = m.AsInt32(kkaAssetVideoTracks, 0) || m.AsInt32(kkaAssetVeilTracks, 0) ||
                        m.AsInt32(kkaAssetStillTracks, 0) || m.AsInt32(kkaAssetAlphaTracks, 0);
    const int32_t kind = !visual && m.AsInt32(kkaAssetAudioTracks, 0) ? 4 : 1;
    kaEventAccessor shot;
    long shot_asset = 0;
    err = NewShotEventWithSource(shot, player, media, one_quad, kind);
    if (err == 0) {
        yString base;
        assets.NewUniqueNameBase(base, "_shot");
        err = CreateShotAsset(assets, leaf, base.CString(), shot.EventID(), nullptr, false, &shot_asset);
        if (err == 0) shot.SetSourceID(int32_t(shot_asset));
    }
    if (err != 0) {
        // An EventID of 0 means no event was made, so there is nothing to delete.
        if (shot.EventID()) {
            yAutoCriticalWrite lock(&player.Theater().Lock());
            player.Theater().DeleteEvent(shot.EventID());
        }
        if (!existing) assets.RemoveAsset(media);
        return err;
    }
    if (out_shot_asset) *out_shot_asset = shot_asset;
    // The counts must be stored before the layer is derived, because the code below reads them
    // back from the shot asset.
    RefreshShotTrackCounts(assets, shot_asset, shot);
    if (layer) {
        set_int(assets, shot_asset, kkaAssetLayer, int32_t(*layer));
    } else if (derive_layer) {
        yRecord s;
        assets.GetAsset(shot_asset, s);
        int32_t l = 0;
        // Later tests override earlier ones: audio alone gives 4, audio with video gives 2, and
        // any alpha track gives 1. A shot with only veil tracks stays at 0, and no layer is
        // written.
        if (s.AsInt32(kkaAssetAudioTracks, 0)) l = 4;
        if (s.AsInt32(kkaAssetVideoTracks, 0) || s.AsInt32(kkaAssetStillTracks, 0)) l = 2;
        if (s.AsInt32(kkaAssetAlphaTracks, 0)) l = 1;
        if (l) set_int(assets, shot_asset, kkaAssetLayer, l);
    }
    return 0;
}

// Places a title by its own default position, with "bl" passed as the fallback. Returns -1 if the
// event gives no position settings or the position is empty.
long kaShotUtils::PlaceVeilAtDefault(const yRecord& title, const neEventAccessor& event, float aspect, float scale) {
    nePositionSettings ps;
    if (event.AssignToPositionSettings(ps) != 0) return -1;
    // The const_cast is needed because grVeilRecord is built on a non-const record pointer; only
    // the position is read here.
    const char* pos = grVeilRecord(const_cast<yRecord*>(&title)).DefaultPosition("bl");
    if (!pos || !*pos) return -1;
    const int32_t w = title.AsInt32('wdth', 0);
    const int32_t h = title.AsInt32('hght', 0);
    ps.SetUserScale(yFloatPoint(scale, scale));
    ps.SetRespectAspectRatio(true);
    // Letters to the engine's nudge constants by meaning (top and right are 0x100 and 0x40 there).
    int32_t flags = 0;
    // Each letter adds its own flag, so the order of letters does not matter: "bl" and "lb" both
    // give left and bottom.
    if (std::strchr(pos, 'l')) flags |= kneNudgeLeft;
    if (std::strchr(pos, 't')) flags |= kneNudgeTop;
    if (std::strchr(pos, 'r')) flags |= kneNudgeRight;
    if (std::strchr(pos, 'b')) flags |= kneNudgeBottom;
    ps.NudgePositionTo(flags, w, h, aspect, nullptr);
    ps.RecalculateActualFromUser(w, h, aspect, nullptr);
    return 0;
}

// Returns the scale that shows a title at its own size, capped at 1 so that it is never enlarged.
// A title wider in shape than the frame gets w / (kVeilFrameHeight * fa). For a narrower one the
// frame's aspect cancels out, leaving h / kVeilFrameHeight.
float kaShotUtils::VeilScale(const yRecord& title, float aspect) {
    const float w = float(title.AsInt32('wdth', 0)), h = float(title.AsInt32('hght', 0));
    // An aspect that is zero, negative, infinite or not a number is replaced by 1.5, which keeps
    // the divisions below defined.
    const float fa = std::isfinite(aspect) && aspect > 0 ? aspect : 1.5f;
    if (!(w > 0) || !(h > 0)) return 1.0f;
    // The whole title fitted inside the frame (respect-aspect at scale 1) against its own size.
    const float sa = w / h;
    // Widths here are fractions of the frame's width. With fa 1.5, a 300 by 100 title has sa 3 and
    // fills the width, 1.0; a 100 by 100 title has sa 1 and fills 1 / 1.5, about 0.67.
    const float fitted_width = sa > fa ? 1.0f : sa / fa;
    const float own_width = w / (kVeilFrameHeight * fa);
    return std::min(1.0f, own_width / fitted_width);
}

// Moves every channel in the archive container's shots from old_source to new_asset in two passes:
// the first collects IDs under the read lock, the second binds after its release.
void kaShotUtils::RebindAllSources(kaTheaterPlayer& player, long old_source, long new_asset) {
    neTheater& t = player.Theater();
    std::vector<std::pair<int32_t, int32_t>> channels;   // shot, channel
    {
        t.LockRead();
        std::vector<int32_t> shots;
        t.GetEventChildren(t.ArchiveContainer(), shots);
        for (int32_t id : shots) {
            kaEventAccessor shot;
            if (shot.Set(id, &t) != 0) continue;
            for (kaShotChannelIterator it(shot); it.IsValid(); it.Next())
                if (it.Channel().SourceID() == old_source) channels.emplace_back(shot.EventID(), it.Channel().EventID());
        }
        t.UnlockRead();
    }
    // Bound with no theater lock held: a capture device's renderers may be cold.
    for (const auto& sc : channels) {
        kaEventAccessor shot, channel;
        // Events may have gone since the lock was released, which is why IDs were kept and are
        // looked up again here; a missing shot or channel is skipped.
        if (shot.Set(sc.first, &t) != 0 || channel.Set(sc.second, &t) != 0) continue;
        player.SetEventSource(int32_t(new_asset), channel, player, 6);
        // Marks the shot itself as changed, since the new source was set on its channel.
        shot.IncrementTimestamp();
    }
}

// Finds the longest video and the longest audio source of an event, in microseconds. Either output
// may be null, and a type with no source stays at 0.
long kaShotUtils::LongestSourceDurations(const neEventAccessor& event, neRendererList& renderers, int64_t* video,
                                         int64_t* audio) {
    if (video) *video = 0;
    if (audio) *audio = 0;
    for (int32_t i = 0;; ++i) {
        kaEventAccessor src;
        if (kaEventUtils::SourceAt(event, i, src) != 0) break;
        const int32_t track = src.SourceID();
        neRenderer* r = nullptr;
        // Each successful borrow must reach ReturnRenderer at the end of the pass, so nothing
        // between the two may leave the loop early.
        if (!track || !renderers.BorrowRenderer(track, &r)) continue;
        const int64_t scale = r->Timescale();
        // Multiplying first keeps fractions of a second: 900 units at 600 per second give 1500000.
        // A timescale of 0 counts as length 0 instead of dividing by zero.
        const int64_t length = scale ? r->Duration() * 1000000 / scale : 0;
        foMediaRecord f;
        if (r->GetFormat(f) == 0) {
            if (f.Type() == kfoVideo && video && length > *video) *video = length;
            if (f.Type() == kfoAudio && audio && length > *audio) *audio = length;
        }
        renderers.ReturnRenderer(track);
    }
    return 0;
}

// Reads the frame size from the track of the event's first video child. On false the outputs are
// left untouched.
bool kaShotUtils::SourceFrameSize(kaTheaterPlayer& player, const neEventAccessor& event, long* width, long* height) {
    kaAssetManager& assets = player.Assets();
    {
        // Settings in the event's veil record are applied to its source before the track is read.
        // The block ends the lock before the lookups below.
        yAutoCriticalWrite lock(&player.Theater().Lock());
        yRecord veil;
        if (event.GetVeilRecordPtr() && event.GetVeilRecord(veil) == 0 && event.SourceID())
            assets.ApplyTrackSettings(event.SourceID(), veil, nullptr, 0);
    }
    kaEventAccessor src;
    if (kaEventUtils::ChildByMediaType(event, uint32_t(kfoVideo), src, 0) != 0) return false;
    const int32_t track = src.SourceID();
    foMediaRecord f;
    if (!track || assets.TrackMediaRecord(track, f) != 0) return false;
    if (width) *width = f.Width();
    if (height) *height = f.Height();
    return true;
}
