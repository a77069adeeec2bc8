// A document's assets: media files, capture devices, titles, scenes, mattes, borders, transitions,
// filters and shots, as records of the table "asset manager", and the engine renderers of their
// tracks in a renderer list beside it.
//
// Table layout: the table's root holds the asset root (the document's assets, any depth), the
// private assets (not listed, not in views, not saved) and one empty record per view. An asset's
// record id is its asset id; its children are its tracks, one per renderer, whose record ids are
// the renderers' track ids in the list.
//
// Threads and locks: window, worker and main threads call in; every operation takes the table's
// lock itself (read or write) and returns every borrowed renderer before releasing it. Order:
// theater, then this table, then the renderer list's mutex. Renderers are made (files opened,
// decoders started) before the write lock is taken and installed under it, so a slow file never
// stalls readers. The index by unique name lives under the table's lock. No alert is shown under
// a lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foMediaRecord.h"
#include "foMovie.h"
#include "kaUniqueNameIndex.h"
#include "yCriticalRW.h"
#include "yList.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"

class neBufferGroup;
class neRenderer;
class neRendererFactory;
class neRendererList;

// Media types of asset records ('medt').
enum : int32_t {
    kkaMediaFile = 1,
    kkaVideoCapture = 2,
    kkaAudioCapture = 3,
    kkaCapture = 4,
    kkaScene = 5,
    kkaMatte = 6,
    kkaTitle = 7,
    kkaTitleTemplate = 8,
    kkaShot = 9,
    kkaNoRenderer11 = 11,
    kkaTransition = 12,
    kkaFilter = 13,
    kkaBorder = 14,
};

// Keys of asset records.
enum : uint32_t {
    kkaAssetName = 'name',
    kkaAssetType = 'type',
    kkaAssetMediaType = 'medt',
    kkaAssetURL = 'url.',
    kkaAssetUnique = 'runi',
    kkaAssetResolvedPath = 'rpth',
    kkaAssetTimestamp = 'time',
    kkaAssetIconState = 'icSt',
    kkaAssetShotID = 'hsid',
    kkaAssetDontSave = 'hdot',
    kkaAssetUnlinked = 'hunl',
    kkaAssetLazyTracks = 'hLzY',
    kkaAssetVeilTracks = 'hvtc',
    kkaAssetAlphaTracks = 'hatc',
    kkaAssetVideoTracks = 'mvid',
    kkaAssetAudioTracks = 'maut',
    kkaAssetStillTracks = 'mvit',
    kkaAssetLayer = 'hcly',
    kkaAssetBlankShot = 'hBSh',
    kkaFilterOperator = 'hfop',
    kkaFilterChanged = 'fchg',
};

// Where media-error alerts go (the application object; its alerts come with the GUI). Called with
// no lock held; the answer is ignored.
class kaAlertParent {
public:
    virtual ~kaAlertParent() = default;
    virtual void ShowMediaAlert(const char* message_key, const char* second_message_key) = 0;
};

class kaAssetManager {
public:
    explicit kaAssetManager(neRendererFactory* factory);
    ~kaAssetManager();
    kaAssetManager(const kaAssetManager&) = delete;
    kaAssetManager& operator=(const kaAssetManager&) = delete;

    // ---- process-wide settings (set by start-up) ----
    static void SetMachineID(const char* id);
    static void SetLocalizer(fo_localizer localizer);
    // The localised text of key, the key itself without a localiser or text.
    static const char* Localize(const char* key);
    // Start-up's "Loading" line, called with each factory asset's name.
    static void SetLoadingCallback(void (*loading)(const char* name));
    // Registers the readable names of the keys assets and resource lists carry (the application's
    // table, the engine's, the media model's and the title keys; once; the constructor calls it).
    static long RegisterKeyNames();
    // The message keys of the alert for a media error code (first and second message).
    static void AlertKeysForError(long error, const char** message, const char** second);

    // The wall clock the unique names read (microseconds); null restores the system's. For tests.
    static void SetWallClock(int64_t (*clock)());
    // A unique-name base "%s%ld%ld" (machine id, high and low 32 bits of the microsecond time,
    // each signed); the time is strictly increasing in the process and a base whose name with
    // suffix is already held is never handed out.
    void NewUniqueNameBase(yString& out, const char* suffix = "");
    // "veil_title_%ld" of the low 32 bits of that time.
    void NewTitleUniqueName(yString& out);

    yTable& Table() { return table_; }
    int32_t AssetRootID() const { return root_id_; }
    neRendererList& Renderers() { return *renderers_; }
    neRendererFactory* Factory() { return factory_; }
    // Takes a reference; the previous group is released.
    void SetBufferGroup(neBufferGroup* group);
    neBufferGroup* BufferGroup() { return group_; }
    void AddSearchFolder(const char* folder);
    int32_t MissingMediaAsset() const { return missing_media_; }
    std::vector<int32_t> PrivatePictures();

    // ---- lookup (read lock) ----
    long GetAsset(long id, yRecord& out);
    long AssetMediaType(long id, long* out);
    long IsAssetLinked(long id, bool* out);
    long FindAssetByUniqueName(const char* unique_name);
    long AssetIDByUniqueName(const char* unique_name);
    long FindAssetByName(const char* name);
    long AssetIDForShot(long event_id, long* out);
    long TrackMediaRecord(long track_id, foMediaRecord& out);
    // Number of tracks and the id of track index (0 when missing).
    long TrackCount(long asset_id);
    int32_t TrackID(long asset_id, long index);
    // TrackID of each index below TrackCount, read from the asset's own record (caller holds the
    // table's lock, as ReadAsset's readers do).
    static void TrackIDsOf(const yRecord& asset, std::vector<int32_t>& out);
    // The first asset at any depth below the asset root whose "url" equals url; 0 when none.
    long FindAssetByURL(const char* url);

    // ---- reads in place (read lock) ----
    // Calls read(record) with the asset's own record under the table's read lock, without a copy,
    // for reads of a few variables per asset (grid cells each frame). The record lives only
    // through the call: read keeps no pointer into it, changes nothing and calls no operation of
    // this manager. 0 after the call; -1, read not called, when the id is no asset (GetAsset's
    // rule: views' records, tracks and the roots are none).
    template <class Read>
    long ReadAsset(long id, Read&& read) {
        yAutoCriticalRead lock(&table_.Lock());
        const yRecord* r = asset(id);
        if (!r) return -1;
        read(*r);
        return 0;
    }
    // The same for the asset at index of a view (AssetIDAtIndex's rules), one lock for both.
    template <class Read>
    long ReadAssetAt(long view_id, long index, Read&& read) {
        yAutoCriticalRead lock(&table_.Lock());
        const yRecord* r = asset(id_at(view_id, index));
        if (!r) return -1;
        read(*r);
        return 0;
    }

    // The same for the asset FindAssetByUniqueName finds or, with_private, when that finds none,
    // AssetIDByUniqueName's: one lookup for the id and the reads. -1, read not called, when none.
    template <class Read>
    long ReadAssetByUniqueName(const char* unique_name, bool with_private, Read&& read) {
        yAutoCriticalRead lock(&table_.Lock());
        const yRecord* r = by_unique(unique_name, false);
        if (!r && with_private) r = by_unique(unique_name, true);
        if (!r) return -1;
        read(*r);
        return 0;
    }

    // ---- change (write lock) ----
    long AddAssetFromRecord(const yRecord& description, long* out_id, const yRecord* factory_info, long parent_id,
                            bool keep);
    long InsertAsset(const yRecord& description, long* out_id);
    long SetAssetVariables(long id, const yRecord& values);
    long RemoveAsset(long id);
    // Sets the shot id of FindAssetByUniqueName's asset; its id goes to asset_id when given. 0, or
    // -1 when there is none.
    long SetShotIDByUniqueName(const char* unique_name, long event_id, long* asset_id = nullptr);
    // The caller holds the table's write lock.
    void TouchIconState(long id);

    // ---- renderer access ----
    long DuplicateTrackRenderer(long track_id, neRenderer** out);
    long PlaybackRenderer(long asset_id, neRenderer** out, long track_index, bool substitute);
    long QueryTrackInterface(long asset_id, long track_index, const char* name, void** out);
    long WriteTrackSettingsAt(long asset_id, yRecord& into, long flag, long track_index);
    long WriteTrackSettings(long asset_id, yRecord& into);
    long ApplyTrackSettings(long asset_id, const yRecord& settings, long* timestamp, long track_index);
    long SleepOrWake(long asset_id, bool wake);
    // Also true for the copies PlaybackRenderer handed out in place of an unlinked asset's video.
    bool IsMissingMediaRenderer(neRenderer* renderer);
    void AttachTracksToBufferGroup(long asset_id);

    // ---- views ----
    long CreateView(long* out);
    long DestroyView(long view_id);
    // With an order key the view's ids come sorted as SortView(view_id, order_key) leaves them,
    // before the view's 'fchg' is touched.
    long SetViewCriteria(long view_id, const yRecord& criteria, uint32_t order_key = 0);
    long GetViewCriteria(long view_id, yRecord& out);
    void SortView(long view_id, uint32_t key);
    long AssetCount(long view_id);
    long IndexOfAsset(long view_id, long asset_id);
    long AssetIDAtIndex(long view_id, long index);
    // Every asset id of the view in its order (out is replaced), in one pass: a loop over
    // AssetIDAtIndex walks the list again for each. 0; -1 for an unknown view (out empty).
    long AssetIDs(long view_id, std::vector<int32_t>& out);
    static bool MatchesCriteria(const yRecord& asset, const yRecord& criteria);

    // ---- devices, factory and resources ----
    long AddFactoryAssets(yRecord& errors);
    // Room for count more unique names in the index (a document's assets about to be read), so
    // that it is not rebuilt again and again as it grows.
    void ReserveUniqueNames(size_t count);
    // Devices back again are relinked (same asset id); devices new to the document are added, and
    // listed in added when it is given, else with the relinked ones.
    long RefreshCaptureAssets(std::vector<int32_t>& relinked, std::vector<int32_t>& unlinked,
                              std::vector<int32_t>* added = nullptr);
    long RecreateRenderers(long asset_id);
    long MakeLazyRenderers(long asset_id);
    bool ResolvePath(const char* path, yString& out);
    static long MediaTypeForType(const char* type, const std::vector<neRenderer*>& renderers);

    // ---- asset kinds ----
    long AddMediaFile(const char* path, const char* name, kaAlertParent* alerts, long* out_id);
    long AddTitleAsset(const char* name, const yRecord* factory_info, long* out_id);
    long AddFileAsset(const char* name, const char* url, long lazy_tracks, long* out_id);
    long AddNamedAsset(const char* unique_name, const char* name, const yRecord* factory_info, long* out_id);
    long AddMissingMediaAsset(const char* path, long lazy_tracks, long* out_id);
    long AddPrivatePictures(const std::vector<std::string>& paths);
    // 0 loaded (entries that cannot be added are skipped); -1 when the file cannot be opened or parsed.
    long LoadResourceList(const char* path, bool private_assets, const char* folder);
    void ApplyCaptureSettings(const yRecord& settings);
    void SetTitleIdentity(yRecord& record, int32_t media_type, const char* unique_name);
    static long UpgradeCaptureAssets(yRecord& document_root, kaAssetManager& assets);

private:
    struct View {
        int32_t id = 0;
        std::vector<int32_t> ids;
        long filtered = 0;
        yRecord criteria;
    };

    // All below: the caller holds the table's lock (write for changes).
    yRecord* asset(long id);
    bool below_root(const yRecord* record) const;
    bool is_private(const yRecord* record) const;
    View* view(long id);
    // The asset id at index of a view (0 when none).
    long id_at(long view_id, long index);
    void index_add(const yRecord& record);
    void index_remove(const yRecord& record);
    bool name_held(const std::string& name);
    // The first record below the asset root (or, private, directly below the table's root) with
    // that unique name; null when none.
    yRecord* by_unique(const char* unique_name, bool private_asset);
    // Removes the tracks (and their renderers) of an asset; installs renderers as new tracks.
    void install_tracks(yRecord& record, std::vector<neRenderer*>& renderers);
    void remove_tracks(yRecord& record);
    void refilter(int32_t id);
    // Makes the renderers of an asset description outside any lock. The factory's result.
    long make_renderers(const yRecord& description, const yRecord* info, yRecord* copy,
                        std::vector<neRenderer*>& out);
    // Makes the lazy renderers of an asset without the lock held, installs them under it.
    long make_lazy(long asset_id);
    int64_t next_time();
    void set_missing_media(long id);

    neRendererFactory* factory_;
    neBufferGroup* group_ = nullptr;
    yTable table_;
    int32_t root_id_ = 0;
    neRendererList* renderers_;
    std::vector<int32_t> private_pictures_;
    std::vector<int32_t> missing_copies_;   // renderer ids of copies handed out in place of unlinked media
    std::atomic<int32_t> missing_media_{0};
    std::vector<View*> views_;
    std::vector<std::string> search_folders_;
    // Unique name -> the records holding it (records stay put while in the table; each leaves the
    // index before it leaves the table), so a lookup touches no record index.
    kaUniqueNameIndex by_unique_;
};
