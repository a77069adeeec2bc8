// Making, inspecting, refreshing and deleting shots. A shot is a type-2 event in the theater's
// archive container (layers, channels and sources below it) together with a shot asset (media
// type 9, 'hsid' = the event id; the event's source id is the shot asset's id).
//
// Unique names of shots: the asset manager's unique-name base followed by "_shot"; shots of
// capture devices take the device's unique name as the base.
//
// Threads and locks: the caller's thread. The theater's write lock is taken around the making and
// deleting of events only; binding (which may open files) runs with no theater lock of ours held.
// The asset table's lock is taken inside the theater's where both are needed.
#pragma once
#include <cstdint>

class kaAlertParent;
class kaAssetManager;
class kaTheaterPlayer;
class neEventAccessor;
class neRendererList;
class yRecord;

class kaShotUtils {
public:
    static long NewBlankShot(kaTheaterPlayer& player, kaAssetManager& assets, long* out_asset, long* out_event,
                             long* layer, bool blank, bool private_asset);
    static bool IsBlankShot(kaAssetManager& assets, long shot_asset);
    static long DeleteShot(long shot_asset, kaAssetManager& assets, kaTheaterPlayer& player);
    static long NewShotFromMedia(const char* path, kaTheaterPlayer& player, long* out_shot_asset, long one_quad,
                                 kaAlertParent* alerts, long* layer, bool derive_layer);
    static long NewSourceShot(kaAssetManager& assets, const yRecord& source, kaTheaterPlayer& player,
                              long source_asset, long one_quad, int32_t layer_kind);
    static long NewCaptureShots(kaAssetManager& assets, long capture_asset, kaTheaterPlayer& player, long one_quad);
    // The number of assets for which making shots did not fail.
    static long NewShotsForCaptureAssets(kaAssetManager& assets, kaTheaterPlayer& player, long one_quad,
                                         long asset_id);
    static long CreateShotAsset(kaAssetManager& assets, const char* name, const char* base, long event_id,
                                const yRecord* factory_info, bool private_asset, long* out_asset);
    static long NewShotEventWithSource(neEventAccessor& shot, kaTheaterPlayer& player, long source_asset,
                                       long one_quad, int32_t layer_kind);
    static long RefreshShotTrackCounts(kaAssetManager& assets, long shot_asset, const neEventAccessor& shot);
    // Places a title at its default position ('dPos', "bl" when unset): "l", "t", "r" and "b" in
    // the position text nudge it to the left, top, right and bottom edges of the frame.
    // scale is the user scale: 1 fits the whole title inside the frame (see VeilScale).
    static long PlaceVeilAtDefault(const yRecord& title, const neEventAccessor& event, float aspect, float scale);
    // The user scale that shows a title at its own size: a title's pixels ('wdth' x 'hght') are
    // those of a frame kVeilFrameHeight pixels high and of the output's aspect (the shipped titles
    // are drawn for 1280 x 720), so it covers the same share of any output size; a title larger
    // than that frame is fitted inside it (1). 1 for a title without a size.
    static constexpr float kVeilFrameHeight = 720.0f;
    static float VeilScale(const yRecord& title, float aspect);
    // At the title's own size (VeilScale).
    static long PlaceVeilAtDefault(const yRecord& title, const neEventAccessor& event, float aspect) {
        return PlaceVeilAtDefault(title, event, aspect, VeilScale(title, aspect));
    }
    static void RebindAllSources(kaTheaterPlayer& player, long old_source, long new_asset);
    static long LongestSourceDurations(const neEventAccessor& event, neRendererList& renderers, int64_t* video,
                                       int64_t* audio);
    static bool SourceFrameSize(kaTheaterPlayer& player, const neEventAccessor& event, long* width, long* height);
};
