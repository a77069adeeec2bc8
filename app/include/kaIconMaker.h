// Shot and asset icons: rendered by the engine's snapshot maker from a private stage in a theater
// of its own (with a player over it) and kept in the document's icon cache (kaIconCache) by unique
// name.
//
// The stage: an aux container of the stage's theater with two layer events (type 2) and a take
// (type 3) running between them (flags 2). An asset is prepared on the stage by its media type and
// the first layer event (or, for transitions, the aux container at the transition's fraction; for
// a shot, a copy of the shot's event and the chroma key configurations it names) is rendered at
// the snapshot maker's icon size. A pass never holds the document theater's lock, so an icon never
// stalls the live ticker behind a waiting writer.
//
// Statuses of an icon request: 1 the audio placeholder, 2 the empty placeholder, 3 not available
// (needs rendering), 4 the rendered icon. Mode 2 only reports; any other mode renders when needed.
//
// Threads and locks: GetIcon in mode 2 from any thread (views ask on their own threads): the
// asset table's read lock (the asset read in place, the cache's read lock inside it: a leaf), then
// the document theater's read lock, never table and theater at once. Renders run on the worker
// thread (queued jobs) or on a caller's thread; one render at a time (the render mutex, outermost),
// then the stage theater's lock, then (to copy a shot) the document theater's read lock, with no
// asset-table lock held while a theater lock is taken. Never call a rendering GetIcon while
// holding a theater or table lock.
// The stage's renderers live in a list of its own, so preparing a title for its icon never
// touches the renderers the live and preview sessions draw; they are released when the icon is
// done, so making many icons holds one icon's renderers at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kaIconCache.h"

class grPicture;
class kaAssetManager;
class kaTheaterPlayer;
class kaWorkerThread;
class neBufferGroup;
class neSceneList;
class neTheater;
class neSnapshotMaker;
class yRecord;
struct kaIconStage;

enum : long {
    kkaIconAudio = 1,
    kkaIconEmpty = 2,
    kkaIconNotReady = 3,
    kkaIconRendered = 4,
};

class kaIconMaker {
public:
    // The two placeholder pictures are created empty (icon size, transparent).
    kaIconMaker();
    // Deletes the stage (its theater and player with it), the cache, the snapshot maker and the
    // placeholders. The asset manager must still exist.
    ~kaIconMaker();
    kaIconMaker(const kaIconMaker&) = delete;
    kaIconMaker& operator=(const kaIconMaker&) = delete;

    // Hands builtin_pictures to the asset manager as private pictures (an error stops here), makes
    // the samples "A_transition" and "B_transition" (private file assets over the first two
    // pictures) when the document has none, then the snapshot maker (default scene "one_quad"),
    // the cache and the stage. 0; -1 when called twice or without asset manager and player.
    long Setup(kaAssetManager* assets, const std::vector<std::string>& builtin_pictures, neBufferGroup* group,
               kaTheaterPlayer* player, neSceneList* scenes);
    // Reads the placeholder pictures from files (either may be null: that one stays empty). The
    // pictures keep their identity, so references handed out stay valid. 0 or -1.
    long LoadPlaceholders(const char* audio_path, const char* empty_path);
    // The thread the icon jobs run on (the document's worker; not owned).
    void SetWorkerThread(kaWorkerThread* worker) { worker_.store(worker); }

    // The icon of an asset (see the statuses above). *out gets a reference the caller releases
    // with kaIconCache::ReleaseEntry, or null. -1 for a null out or an unknown asset; a failed
    // preparation returns its error with no reference.
    long GetIcon(long asset_id, kaIconRef** out, long* status, long mode, bool rerender);
    // The icon cached under the asset record's unique name with one more count (the caller
    // releases it), else null; renders and queues nothing. Takes only the cache's lock, a leaf, so
    // it may run inside kaAssetManager::ReadAsset. A hit is what GetIcon without rerender hands out.
    kaIconRef* FindCachedIcon(const yRecord& asset);
    // Queues RenderIconJob for the asset at the back of the worker's queue, once while it waits.
    // -1 without a stage or worker, or for asset 0.
    long QueueIconJob(long asset_id);
    // Worker jobs: render again (RenderIconJob) or only when not cached (EnsureIconJob).
    static void RenderIconJob(uintptr_t maker, uint32_t asset_id);
    static void EnsureIconJob(uintptr_t maker, uint32_t asset_id);

    kaIconCache* Cache() { return cache_; }
    neSnapshotMaker* Snapshots() { return snapshots_; }
    grPicture* AudioPicture() { return audio_picture_; }
    grPicture* EmptyPicture() { return empty_picture_; }
    int32_t IconWidth() const;
    int32_t IconHeight() const;
    // Passes of the snapshot maker so far (any thread).
    long Renders() const { return renders_.load(); }
    // Renderers the stage holds now: those of a pass in progress, none between icons (any thread).
    long StageRenderers() const;
    // The stage's theater (null before Setup), its aux container and take (0 before Setup).
    neTheater* StageTheater() const;
    int32_t StageContainer() const;
    int32_t StageTake() const;

private:
    long render_icon(kaIconStage& stage, const yRecord& asset, grPicture** out, long* status);
    // GetIcon's mode 2: the few variables it needs read in place, no record copied.
    long report_icon(kaIconStage& stage, long asset_id, kaIconRef** out, long* status, bool rerender);

    kaIconCache* cache_ = nullptr;
    kaIconStage* stage_ = nullptr;
    std::atomic<kaWorkerThread*> worker_{nullptr};
    neSnapshotMaker* snapshots_ = nullptr;
    kaTheaterPlayer* player_ = nullptr;
    grPicture* audio_picture_ = nullptr;
    grPicture* empty_picture_ = nullptr;
    std::mutex render_;
    std::atomic<long> renders_{0};
};
