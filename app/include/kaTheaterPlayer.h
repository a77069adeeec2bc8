// A player of one engine theater: the built-in transitions, the "chroma_key_data" configuration,
// the player's renderer list, new shot events, and the binding of shot events to the document's
// assets (channels to assets, sources to tracks, renderers made and kept by track id, chroma key
// events, position conversion once renderers exist).
//
// Media flags of the binding: 2 binds audio tracks, 4 video tracks (the reverse of the transport's).
//
// Threads and locks: window, worker and main threads call in. Order: theater, then the asset
// table, then the renderer list's mutex. Renderers are made (files opened, decoders started) with
// no theater lock of this call held: BindSource, SyncShotRenderers and AddFilterEvent make every
// renderer they need first and take the theater's write lock only to change events, so binding a
// cold file never stalls the live ticker. Every borrowed renderer is returned.
#pragma once
#include <atomic>
#include <cstdint>

class kaAssetManager;
class neEventAccessor;
class neRenderer;
class neRendererList;
class neSceneList;
class neTheater;

class kaTheaterPlayer {
public:
    kaTheaterPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect);
    // Removes and deletes every renderer of the list, then the list.
    virtual ~kaTheaterPlayer();
    kaTheaterPlayer(const kaTheaterPlayer&) = delete;
    kaTheaterPlayer& operator=(const kaTheaterPlayer&) = delete;

    virtual neRendererList* RendererList() { return renderers_; }

    kaAssetManager& Assets() { return assets_; }
    neTheater& Theater() { return theater_; }
    neSceneList* SceneList() { return scenes_; }
    // Width / height of the output frame; 1.5 when it was given as 0.
    float FrameAspect();
    int32_t CutAsset() const { return cut_asset_; }
    int32_t SmoothAsset() const { return smooth_asset_; }
    int32_t ChromaKeyConfiguration() const { return chroma_key_id_; }

    // Adds "-- CUT --" and "-- SMOOTH --" when no asset has that unique name.
    void EnsureDefaultTransitions();
    // Points out at the event (lock mode 3). 0, -1 when the theater has none.
    long EventByID(int32_t id, neEventAccessor& out);
    // A new empty type-2 event in the archive container (or, aux, in the player's second aux
    // container, made on first use). 0, -1 when the container is missing.
    long NewShotEvent(neEventAccessor& out, bool aux);

    // ---- sources and renderer binding ----
    long SetEventSource(int32_t asset_id, neEventAccessor& channel, kaTheaterPlayer& player, int32_t media_flags);
    long BindSource(int32_t asset_id, int32_t channel_id, neEventAccessor& channel, int32_t media_flags);
    // The track's renderer in the list (made when missing), borrowed: the caller gives it back
    // with RendererList()->ReturnRenderer(track_id). Null when none can be made. Never call it
    // holding the theater's write lock when the renderer may be cold.
    neRenderer* RendererForTrack(int32_t track_id, int32_t asset_id, int32_t track_index);
    void SyncShotRenderers(neEventAccessor& shot, bool with_title_records);
    void PreloadRenderer(kaTheaterPlayer& player, int32_t track_id, const char* unique_name);
    void AddFilterEvent(const char* unique_name, neEventAccessor& channel);
    void RemoveFilterEvent(neEventAccessor& channel, const char* unique_name);
    long ConvertPositions(kaTheaterPlayer& player, int32_t version, bool flag);

    // Longest time the theater's write lock was held by one binding step, in microseconds.
    int64_t LongestBindLockMicros() const { return longest_bind_lock_.load(); }
    void ResetLongestBindLock() { longest_bind_lock_ = 0; }

private:
    kaAssetManager& assets_;
    neRendererList* renderers_;
    neTheater& theater_;
    neSceneList* scenes_;
    int32_t aux2_container_ = 0;
    int32_t chroma_key_id_ = 0;
    int32_t cut_asset_ = 0;
    int32_t smooth_asset_ = 0;
    float frame_aspect_;
    std::atomic<int64_t> longest_bind_lock_{0};
};
