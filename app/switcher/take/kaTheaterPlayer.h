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
#include <mutex>
#include <vector>

#include "kaRenderPlayer.h"

class foClock;
class kaAssetManager;
class kaPlayerRendererList;
class kaTheaterPlayer;
class neBufferGroup;
class neEventAccessor;
class neOutputDevice;
class neRenderSession;
class neRenderer;
class neRendererList;
class neSceneList;
class neTheater;
class yRecord;

// One layer of a take: the layer number (kaLayerNumber: 1 'over', 2 'norm', 3 'undr', 4 'audi',
// 5 'text'), the shot to put live (null: the layer is not taken), the transition asset (0: none)
// and whether the live copy is invisible.
struct kaTakeItem {
    int32_t layer = 0;
    neEventAccessor* shot = nullptr;
    int32_t transition_asset = 0;
    bool invisible = false;
};

// What the transport needs of a window: the player, the clock whose current tick is now, and the
// media flags (2 video, 4 audio).
struct kaTransportContext {
    kaTheaterPlayer* player = nullptr;
    foClock* clock = nullptr;
    int32_t media_flags = 6;
};

class kaTheaterPlayer : public kaRenderPlayer {
public:
    kaTheaterPlayer(kaAssetManager& assets, neTheater& theater, neSceneList* scenes, float frame_aspect);
    // Removes and deletes every renderer of the list, then the list.
    ~kaTheaterPlayer() override;
    kaTheaterPlayer(const kaTheaterPlayer&) = delete;
    kaTheaterPlayer& operator=(const kaTheaterPlayer&) = delete;

    // A new session over this player's theater and RendererList(); the caller owns it.
    virtual neRenderSession* CreateRenderSession(neBufferGroup& group, neOutputDevice& device, neSceneList* scenes,
                                                 int32_t flags);
    // The render tickers' view: the same session (null without group or device) and the cue of an
    // event into the aux container, whose id is the event to render.
    neRenderSession* CreateRenderSession(neBufferGroup* group, neOutputDevice* device, neSceneList* scenes,
                                         int32_t flags) override;
    long CueInAux(int32_t source_event, int64_t media_time, int32_t* render_event) override;
    neRendererList* RendererList() override;
    // The live container's playing container.
    virtual int32_t PlayingEvent() { return playing_container_; }
    kaPlayerRendererList& LiveRenderers() { return *renderers_; }

    kaAssetManager& Assets() { return assets_; }
    neTheater& Theater() override { return theater_; }
    neSceneList* SceneList() { return scenes_; }
    // Width / height of the output frame; 1.5 when it was given as 0.
    float FrameAspect();
    // The display aspect (windows set it from the preferences; any thread).
    void SetFrameAspect(float aspect) { frame_aspect_.store(aspect); }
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

    // Copies the shot into a new archive event. -1 when the shot has no theater.
    long CopyShotEvent(neEventAccessor& out, const neEventAccessor& shot);

    // ---- layout and live shots ----
    // The layer container of layer 1..5 (0 outside), the aux container.
    int32_t LayerContainer(int32_t layer) const;
    int32_t AuxContainer() const { return aux_container_; }
    // Points out at the layer's current live shot (the incoming copy during a transition); layers
    // outside 1..5 leave out unchanged. 0, or -1 when there is none.
    long LiveShotOnLayer(neEventAccessor& out, int32_t layer);
    // 'besi' of the layer's current live shot, 0 when none.
    int32_t LiveShotID(int32_t layer);
    // The first layer whose live shot was made from that shot, 0 when none.
    int32_t LayerOfLiveShot(int32_t shot_event_id);
    // kaLayerNumber of the code's layer; any other code means 'norm' (2).
    static int32_t LayerNumberForCode(uint32_t code);

    // ---- switching ----
    // Puts the items' shots live at start for duration (theater units), with an optional
    // whole-screen transition. 0 when any layer was taken; -1 when none was (a whole-screen
    // transition runs, no item has a shot, or every layer refused its shot).
    [[nodiscard]] long TakeLive(kaTakeItem items[5], int64_t start, int64_t duration, int32_t global_transition_asset,
                  const yRecord* global_transition_record);
    long ChangeLiveTransition(int32_t transition_asset, const yRecord& transition_record);
    // Copies the shot into the aux container (replacing earlier cue copies) with its actions
    // started as a preview; out points at the aux container. 0, -1 on failure.
    long CueInAux(neEventAccessor& out, int64_t start, const neEventAccessor& shot);
    // Starts the actions of a copy that went live, or (preview) was cued. Media that plays on air
    // already goes on where it is; media that has played to its end there (held on its last frame
    // or hidden) starts again from its in point.
    void StartShotActions(neEventAccessor& copy, int64_t start, int64_t span, int64_t duration, bool preview);
    void StartSourceAction(int64_t start, neEventAccessor& source, bool forward, int32_t marker_index,
                           int64_t media_time);

    // ---- transport ----
    int64_t SourceLocalTime(const neEventAccessor& event, int64_t now);
    long MediaDuration(kaTransportContext& context, const neEventAccessor& event, int64_t* out);
    void PlayEvent(kaTransportContext& context, const neEventAccessor& event);
    void PauseEvent(kaTransportContext& context, const neEventAccessor& event);
    void PlayAll(kaTransportContext& context);
    void PauseAll(kaTransportContext& context);
    void SetPlayHead(const neEventAccessor& event);
    // One transport action on the event's sources of the context's media kinds, at the clock's
    // current tick; the caller holds the theater's write lock. 0 places the play head at time
    // (theater units, within the source's length) and holds it there; 6 runs from the play head;
    // 8 pauses where the source is.
    void DoTransportAction(kaTransportContext& context, const neEventAccessor& event, int32_t action, int64_t time = 0);
    void JumpToMarker(int64_t start, bool forward);

    // The process microsecond clock Recycle reads (null: yTime::MicroNow). For tests.
    static void SetRecycleClock(int64_t (*clock)());
    // Recycles the list's renderers idle for 9 s of that clock, except those the events below
    // root use (sources, chroma keys, whole-screen and asset transitions; links followed when
    // asked), which are held borrowed meanwhile: live renderers survive even when no frame ran.
    void RecycleIdle(neRendererList& list, int32_t root, int32_t second_root, bool follow_links);
    // Puts to sleep every renderer of the live list that no event of the live or aux container
    // uses (the shots a take left off air); TakeLive calls it after its write section.
    void SleepOffAir();

    // ---- sources and renderer binding ----
    long SetEventSource(int32_t asset_id, neEventAccessor& channel, kaTheaterPlayer& player, int32_t media_flags);
    // into: the list the track renderers are made in (null: this player's; the icon stage binds
    // into its own, so icons leave no renderer in the player's list).
    long BindSource(int32_t asset_id, int32_t channel_id, neEventAccessor& channel, int32_t media_flags,
                    neRendererList* into = nullptr);
    // The track's renderer in the list (made when missing; list null: this player's), borrowed:
    // the caller gives it back with ReturnRenderer(track_id) of that list. Null when none can be
    // made. Never call it holding the theater's write lock when the renderer may be cold.
    neRenderer* RendererForTrack(int32_t track_id, int32_t asset_id, int32_t track_index,
                                 neRendererList* list = nullptr);
    // Makes the shot's renderers in the list that are missing; with wake, wakes them too (a take or
    // a cue, so that movies are decoding before their first pass).
    void SyncShotRenderers(neEventAccessor& shot, bool with_title_records, bool wake = false);
    void PreloadRenderer(kaTheaterPlayer& player, int32_t track_id, const char* unique_name);
    void AddFilterEvent(const char* unique_name, neEventAccessor& channel);
    void RemoveFilterEvent(neEventAccessor& channel, const char* unique_name);
    long ConvertPositions(kaTheaterPlayer& player, int32_t version, bool flag);

    // How long the last TakeLive held the theater's write lock, in nanoseconds.
    int64_t LastTakeLockNanos() const { return last_take_lock_.load(); }
    // Longest time the theater's write lock was held by one binding step, in microseconds.
    int64_t LongestBindLockMicros() const { return longest_bind_lock_.load(); }
    void ResetLongestBindLock() { longest_bind_lock_ = 0; }

protected:
    void SetUpLiveContainer();

private:
    long take_item(const kaTakeItem& item, int64_t start, int64_t duration);
    long take_onto_container(neEventAccessor& live, int32_t container, int64_t start, int64_t duration,
                             neEventAccessor& shot, int32_t transition_asset, bool invisible);
    long retake_during_transition(int32_t container, int64_t start, int64_t duration, neEventAccessor& shot,
                                  int32_t transition_asset, bool invisible);
    void start_global_transition(int32_t asset, int64_t start, int64_t duration, const yRecord* record);
    void separate_changed_sources(neEventAccessor& shot, neEventAccessor& live);
    // Each channel of each layer's live shot, each under its own write lock.
    void transport_all(kaTransportContext& context, int32_t action);
    void step_marker_on_layer(int32_t layer, int64_t start, bool forward);
    int64_t channel_media_time(neEventAccessor& channel);
    // StartShotActions; restart_ended false keeps media that played to its end where it is.
    void start_shot_actions(neEventAccessor& copy, int64_t start, int64_t span, int64_t duration, bool preview,
                            bool restart_ended);
    // Whether the media the channel's sources play on air (below live) has played to its end by
    // now: every running one with a length, and at least one.
    bool channel_played_to_end(neEventAccessor& channel, int32_t live, int64_t now);
    // Restarts, as source restarted, every other source of its track below container whose media
    // played to its end by now.
    void follow_restart(neEventAccessor& source, int32_t container, int64_t now);

    kaAssetManager& assets_;
    kaPlayerRendererList* renderers_;
    std::mutex recycle_lock_;
    // Fills recycle_keep_ with the tracks the events under the two roots play (recycle_lock_ held).
    void collect_kept(int32_t root, int32_t second_root, bool follow_links);
    std::vector<int32_t> recycle_keep_;   // kept between calls: no allocation after warm-up
    std::vector<int32_t> off_air_;        // SleepOffAir's list of tracks, under recycle_lock_
    neTheater& theater_;
    neSceneList* scenes_;
    int32_t layer_containers_[5] = {0, 0, 0, 0, 0};
    int32_t playing_container_ = 0;
    int32_t aux_container_ = 0;
    int32_t aux2_container_ = 0;
    int32_t chroma_key_id_ = 0;
    int32_t cut_asset_ = 0;
    int32_t smooth_asset_ = 0;
    std::atomic<float> frame_aspect_;
    std::atomic<int64_t> longest_bind_lock_{0};
    std::atomic<int64_t> last_take_lock_{0};
};
