// kaActions: a document's actions layer, the one object through which the windows act on live
// switching, the preview layers, the shots and the outputs of a document. Windows hold it as
// kaActionsInterface.
//
// "Which" arguments select a player: 1 the preview player, 2 the live player. Layer codes are
// kaLayerCode's (any other code means 'norm'); output kinds kaOutputKindActions's (any other kind
// means recording). Take results are kaTakeResult (kaSwitcher.h).
//
// Threads: window threads, the main thread and the document's worker thread (asynchronous takes)
// call in. Locks, outermost first: the theater's (re-entrant), the asset table's, the document
// table's. No operation takes the theater's lock while it holds a table lock. The output slots
// (7 to 14) and the destructor serialise on outputs_lock_, which is never taken under the theater's
// lock; the sessions list is touched only under it. A broadcast's start waits on its server
// without it (the other kind starts, stops and fails meanwhile; a stop of the broadcast, or the
// end of the outputs, gives that wait up). A stop may still hold it while it tears a session down:
// meanwhile the queries (running kinds, session, statistics) answer from the state the last start
// or stop left and do not wait for it.
#pragma once
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kaActionsHost.h"
#include "kaSwitcher.h"
#include "kaTheaterPlayer.h"
#include "yString.h"

class foOutputAccessor;
class kaOutputSessions;
class neEventAccessor;
class yRecord;
struct kaOutputStatistics;

// A streaming output a start opens after giving the outputs lock back: its group (a copy) and the
// tag of the group's run.
struct kaPendingConnect {
    long tag = 0;
    std::shared_ptr<yRecord> group;
};

// Modes of Take.
enum : uint32_t {
    kkaTakeSync = 'sync',    // now, on the caller's thread
    kkaTakeAsync = 'asnc',   // queued at the front of the document's worker
};

// Players of the "which" arguments.
enum : int32_t {
    kkaPreviewPlayer = 1,
    kkaLivePlayer = 2,
};

// Answers of ShotLocation.
enum : uint32_t {
    kkaShotLive = 'live',
    kkaShotCued = 'prev',
};

// View kinds of SetViewCriteria.
enum : uint32_t {
    kkaViewFilters = 'vFlt',
    kkaViewDocument = 'vDoc',
    kkaViewEditor = 'vEdt',
};

class kaActionsInterface {
public:
    virtual ~kaActionsInterface() = default;

    // 1: 'sync' takes now; any other mode queues the take at the front of the worker, keyed by the
    // transition asset (a waiting take with the same nonzero key drops the new one).
    virtual void Take(uint32_t layer_code, bool only_this_layer, int32_t transition_asset, uint32_t mode) = 0;
    // 2: cues each layer's selected shot again, then raises the take counter.
    virtual void RecueAllLayers() = 0;
    // 3: the preview placeholder (which 1) or the current live shot (which 2) of the layer. 0.
    virtual long LayerEvent(neEventAccessor& out, uint32_t layer_code, int32_t which) = 0;
    // 4: the shot linked on the preview layer (1) or the archive shot live on the layer (2). 0.
    virtual long LayerShot(neEventAccessor& out, uint32_t layer_code, int32_t which) = 0;
    // 5: live: fades the layer to or from an invisible copy of itself; preview: the placeholder's
    // invisible flag, then an asynchronous take of the layer when the document is auto-live.
    virtual void ShowShot(uint32_t layer_code, bool visible, int32_t which) = 0;
    // 6: a copy of the shot (event and record) with its own title assets.
    virtual void DuplicateShot(int32_t shot_record_id) = 0;

    // 7 to 14: the outputs, of kind kaOutputKindActions.
    // 7: 0, or an error whose texts are in the error record; failed_output receives the output that
    // failed when given.
    virtual long StartOutputs(yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                              int32_t kind) = 0;
    // 8: closes the outputs of the kind; the session ends when nothing stays open.
    virtual long StopOutputs(int32_t kind, yRecord& error_record, void* unused) = 0;
    // 9
    virtual bool IsOutputKindRunning(int32_t kind) = 0;
    // 10
    virtual bool HasRunningSession() = 0;
    // 11: "first_error" and "second_error" of the code.
    virtual void OutputErrorText(long code, yRecord& error_record) = 0;
    // 12
    virtual long EnabledOutputCount(int32_t kind) = 0;
    // 13: -1 without a session.
    virtual long OutputStatistics(kaOutputStatistics& out) = 0;
    // 14: composes the stream URLs of the enabled streaming outputs; changes nothing.
    virtual void CheckAnnouncedURLs() = 0;

    // 15: 'vFlt' sets the popup and base parts of the criteria; 'vDoc', 'vEdt' leave it. 0; -1
    // for any other kind.
    virtual long SetViewCriteria(uint32_t view_kind, yRecord& criteria) = 0;
    // 16: the first record named name of "filters.xml" into out (emptied first). 0 or -1.
    virtual long PopupCriteria(const char* name, yRecord& out) = 0;
    // 17: the first child of the first record named name of "criteria.xml" into out. 0 or -1.
    virtual long BaseCriteria(const char* name, yRecord& out) = 0;
    // 18: 'live', 'prev' or 0.
    virtual uint32_t ShotLocation(int32_t shot_record_id) = 0;
    // 19: replaces the live copy of an edited shot at once.
    virtual void RetakeLive(int32_t shot_record_id) = 0;
    // 20: the items at positions 2 to 4 become the transition buttons' selections.
    virtual void SwitchMenu(yRecord& menu) = 0;
    // 21: the private splash shot, made on first use.
    virtual void ShowSplash() = 0;
};

class kaActions : public kaActionsInterface {
public:
    explicit kaActions(kaActionsHost& host);
    // Ends every output session, then deletes the session list.
    ~kaActions() override;
    kaActions(const kaActions&) = delete;
    kaActions& operator=(const kaActions&) = delete;

    void Take(uint32_t layer_code, bool only_this_layer, int32_t transition_asset, uint32_t mode) override;
    void RecueAllLayers() override;
    long LayerEvent(neEventAccessor& out, uint32_t layer_code, int32_t which) override;
    long LayerShot(neEventAccessor& out, uint32_t layer_code, int32_t which) override;
    void ShowShot(uint32_t layer_code, bool visible, int32_t which) override;
    void DuplicateShot(int32_t shot_record_id) override;

    // Keeps the recordings that exist.
    long StartOutputs(yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                      int32_t kind) override;
    long StartOutputs(yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                      int32_t kind, kaExistingRecording existing);
    // The files that a start of the kind would replace: those of its enabled unnumbered recording
    // outputs that exist (none for a broadcast).
    void ExistingRecordings(int32_t kind, std::vector<yString>& out);
    long StopOutputs(int32_t kind, yRecord& error_record, void* unused = nullptr) override;
    bool IsOutputKindRunning(int32_t kind) override;
    bool HasRunningSession() override;
    void OutputErrorText(long code, yRecord& error_record) override;
    long EnabledOutputCount(int32_t kind) override;
    long OutputStatistics(kaOutputStatistics& out) override;
    // Whether outputs of the kind run and one of them has taken no frame yet (a stop now would
    // leave it empty), or one waits on its server. While a change holds the outputs: what the
    // last change left.
    bool IsOutputKindStarting(int32_t kind);
    // A start of the kind waiting on its server gives up (its StartOutputs answers
    // kfoOutputCancelled), and so does one that reaches its server before the next start. Whether
    // one was waiting.
    bool CancelStarting(int32_t kind);
    // Samples the outputs have not yet written (0 without a session); -1 while a start or stop
    // under way holds the outputs, when it cannot be told.
    int64_t PendingOutputWrites();
    void CheckAnnouncedURLs() override;

    long SetViewCriteria(uint32_t view_kind, yRecord& criteria) override;
    long PopupCriteria(const char* name, yRecord& out) override;
    long BaseCriteria(const char* name, yRecord& out) override;
    uint32_t ShotLocation(int32_t shot_record_id) override;
    void RetakeLive(int32_t shot_record_id) override;
    void SwitchMenu(yRecord& menu) override;
    void ShowSplash() override;

    // 22: cues the shot on the preview layer of the code.
    virtual void TakeShotToLayer(int32_t shot_record_id, uint32_t layer_code);
    // 23: under the theater's write lock, whether the layer event of that player exists and is
    // visible.
    virtual bool IsShotVisible(uint32_t layer_code, int32_t which);

    // ---- used inside, public for the output code and tests ----
    // A take now on the calling thread; RunTake's result.
    kaTakeResult TakeNow(uint32_t layer_code, bool only_this_layer, int32_t transition_asset);
    // Puts the items live from the clock set's current time, then raises the take counter and
    // records the result beside it.
    kaTakeResult RunTake(kaTakeItem items[5], int64_t duration, int32_t global_asset, const yRecord* global_record);
    // Cues the layer's selected shot again.
    void RecueLayer(uint32_t layer_code);
    // The asset of the document's current transition; 0 when none.
    int32_t SelectedTransitionAsset();
    // 'hsid' of the shot record (asset table read lock); 0 when the record is missing.
    static int32_t ShotEventID(kaAssetManager& assets, int32_t shot_record_id);
    // Gives the event's title channels their own title assets.
    void RenewTitleAssets(neEventAccessor& event);

    // The outputs list: the advanced output record's first child, else the legacy output with its
    // preset name. 0; -1 when both are empty.
    long OutputList(yRecord& out);
    void FillOutputErrorDetails(foOutputAccessor& failed, foOutputAccessor& group, yRecord& error_record);

    kaActionsHost& Host() { return host_; }

private:
    friend long start_output_with_list(kaActions& actions, int32_t kind, yRecord& output_list, yRecord& annotations,
                                       yRecord& error_record, foOutputAccessor* failed_output,
                                       int32_t stream_error_observer, kaExistingRecording existing,
                                       std::vector<kaPendingConnect>* connects);
    struct TakeJob;
    static void run_take_job(uintptr_t argument, uint32_t key);

    // The output half: made by the constructor, ended and deleted by the destructor.
    void outputs_init();
    void outputs_end();
    class OutputsChange;
    // Takes outputs_lock_ for a query; false, without it, while a start or stop holds it.
    bool lock_for_query(std::unique_lock<std::mutex>& hold);
    // Under outputs_lock_: what the queries answer while the next change runs.
    void keep_outputs_state();
    // Under outputs_lock_: the screen saver is suspended while a session runs something, once.
    void suspend_saver();
    void resume_saver();

    kaActionsHost& host_;
    TakeJob* jobs_ = nullptr;                // one queued take per layer and flag
    kaOutputSessions* sessions_ = nullptr;   // owned; touched under outputs_lock_
    uint32_t session_id_ = 0;                // running output session, 0 when none
    std::mutex outputs_lock_;                // serialises the output slots with the session list
    std::atomic<int> outputs_changing_{0};   // starts and stops holding or waiting for outputs_lock_
    std::atomic<int32_t> kinds_kept_{0};     // output types open when the last change ended
    std::atomic<bool> session_kept_{false};  // a session ran when the last change ended
    std::atomic<int32_t> starting_kept_{0};  // output types starting when the last change ended
    // Starts waiting on their servers without outputs_lock_; the list is deleted after them.
    std::mutex connects_lock_;
    std::condition_variable connects_done_;
    int connects_ = 0;
    bool saver_suspended_ = false;  // outputs_lock_
};

// Starts the outputs of a kind from an outputs list on the actions layer's session (made when it
// has none). 0 or an error code (the error record then holds the failed output's details).
// connects, when given: the streaming outputs are not opened here but listed, for the caller to
// open without the outputs lock (a new session is begun before them).
long start_output_with_list(kaActions& actions, int32_t kind, yRecord& output_list, yRecord& annotations,
                            yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                            kaExistingRecording existing = kaExistingRecording::kKeep,
                            std::vector<kaPendingConnect>* connects = nullptr);
