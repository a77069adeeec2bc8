// kamWindowGlass: the contents of a document's main window ("main_win" on "main_gui"): the live
// program and the preview (two kaVideoGlass), the layer lists (kamLayerGlass), the three
// transition buttons and the go-speed popup, the master volume, mutes and meters, and the panes
// whose visibility the document keeps in "kam_state".
//
// Threads: everything runs on the window's own handler thread ("main_win" names one), the window
// ticker every 66 ms too, except the broadcast toggles' starts and stops, which run on the
// window's output thread and post their outcome back (BeginToggleOutput). Views are touched under the glass's view-table lock, document records
// under the document table's lock, taken inside the view-table lock and never the other way; the
// theater is only observed. The render tickers present on their threads and take no window lock.
// The window ticker polls the meters and allocates nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

#include "kaCommandTable.h"
#include "kaGlass.h"
#include "kaSwitcher.h"
#include "kamState.h"
#include "uwPopup_XI.h"
#include "yRecord.h"
#include "yString.h"

class foMediaRecord;
struct kaOutputStatistics;
class kaActions;
class kaDocumentController;
class kaLevelWatchList;
class kaVideoGlass;
struct kaWindowMakerArgs;
class kamLayerGlass;
class uView;

// One transition popup of the main window.
struct kamPopupEntry {
    yString view_name;
    long button = 0;
    long view_id = 0;
    kaInterfaceRef<uwPopup_XI> popup;
};

class kamWindowGlass : public kaGlass {
public:
    static constexpr long kTickerPeriod = 66;

    explicit kamWindowGlass(kaDocumentController* controller);
    ~kamWindowGlass() override;

    static uGlass* Factory(uPurse& purse, kaDocumentController* controller, const kaWindowMakerArgs& args);

    void SetOwnerSash(uSash* sash) override { kaGlass::SetOwnerSash(sash); }
    void GetWindowInformation(yRecord& info) override;
    void Setup() override;
    void RemoveHandlers() override;
    bool HandleCommand(const char* command) override;
    bool handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) override;
    void Ticker_Tick() override;
    void Prefs_Changed(yRecord& prefs) override;
    void PanelUpdate() override;
    // The transition popups' tooltips: the localised "tip_trans_popup_s" with the item's title.
    virtual bool ButtonTooltip(uView& view, yString& text);

    // ---- panes: (wanted or toggle, relayout) -> shown afterwards ----
    bool ShowPreview(std::optional<bool> wanted, bool relayout);
    bool ShowStats(std::optional<bool> wanted, bool relayout);
    bool ShowLayerHelpers(std::optional<bool> wanted, bool relayout);
    bool ShowMasterAudio(std::optional<bool> wanted, bool relayout);
    bool ShowShotList(std::optional<bool> wanted, bool relayout);
    bool IsLayerPanelShown();
    void ApplyLayerPanel();

    // ---- master audio ----
    bool OnMasterSlider(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    void ApplyMasterVolume(float volume);
    void EnableMasterMeters(bool on);
    void ApplyMasterMute();
    void ApplyMasterOutMute();

    // ---- transition buttons ----
    bool OnTransitionPopup(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values);
    void SelectTransitionButton(long n);
    void HighlightTransitionButton();
    void SyncDurationPopup();
    // The transition assets as popup items (title 'name', "cmd_trans_other", 'runi').
    void BuildTransitionList(yRecord& out);

    // ---- titles ----
    void UpdateTitle();
    void ShowLayerAudioTitle(const char* view_name, int32_t kind);
    void RefreshLayerAudioTitles();
    // "kam_take_status": why the last take was refused, empty once one is taken.
    void ShowTakeResult();

    // ---- commands and menus ----
    // A go-speed command's transition duration in microseconds; def for any other command.
    static int64_t GoSpeedForCommand(const char* command, int64_t def);
    // A command of a number family: true with *number when the rest of command after prefix is a
    // whole decimal number (optional minus sign) and nothing else.
    static bool ParseNumberCommand(const char* command, const char* prefix, long* number);
    void State_CloseRequest() override;
    void WindowShown(bool shown) override;
    void WindowModalAlert_Response(long dialog_what, long button, bool checked) override;
    void Menu_RebuildItem(yRecord& item, const char* name, const char* command) override;
    // The window's commands: its dispatch and its menu items' states.
    static const kaCommandTable<kamWindowGlass>& Commands();
    void Go();
    void Save();
    void ShowSavePanel();
    void ShowImportPanel();
    // Sorted files of a panel answer become shots on the current layer, one worker job each.
    void ImportMediaFiles(yRecord& answer);
    // Queues one job per path at the back of the document's worker (key 0), in order; the window
    // with that observer id hears 'kmIS' at the first shot made and 'kmID' when all are done
    // ('fail' count, 'name' a few unreadable file names). Any thread; the jobs outlive the window.
    static void QueueImport(kaDocumentController* controller, const std::vector<std::string>& paths, long layer,
                            long one_quad, long observer);
    void BuildExternalDisplayMenu(yRecord& item);
    void SelectExternalDisplay(long id);
    void BuildCaptureDeviceMenu(yRecord& item);
    void ConfigureCaptureDevice(long asset_id);
    void AskCloseDirty();
    void AskTutorial();
    // The alerts this window raised (id, second message), the oldest first, at most 32 kept.
    struct kamShownAlert {
        uint32_t what = 0;
        std::string message, message2;
    };
    std::vector<kamShownAlert> AlertsShown();

private:
    bool handle_commands_message(uint32_t what, yRecord* message, yRecord* new_values);
    void on_save_panel_answer(yRecord& answer);
    void on_capture_settings_changed(const yRecord& note);
    void on_import_done(const yRecord& note);
    void answer_close(bool agreed);
    // The close question proper: while an output toggle is under way it waits for the toggle's
    // outcome (close_after_toggle_) and is asked then; a running output asks to stop it first.
    void ask_close();
    // Alert 'noWt' naming the file a save could not write.
    void alert_not_written(const char* path);
    // True when the start of the kind asked about the recordings it would replace.
    bool ask_before_replacing(long kind);
    // The window's frame into the document's open-windows record (on the main thread only).
    void keep_window_information();
    long show_alert(uint32_t what, const char* message, const char* message2, const char* ok, const char* cancel,
                    const char* other, const char* checkbox);
    // A pane's toggle: its state kept by keep and the document marked modified.
    void toggle_pane(void (kamState::*keep)(bool) const, bool shown);
    // A pane's menu item: enabled, checked while the view (null: the preview pane) shows.
    void check_pane_item(yRecord& item, const char* view);
    void open_layer_window(uint32_t layer);
    void play_or_pause_all(bool play);
    void jump_to_marker(bool next);
    std::mutex alerts_lock_;
    std::vector<kamShownAlert> alerts_shown_;
    bool window_shown_done_ = false;

public:
    // For tests and the harness.
    kaVideoGlass* LiveGlass() const { return live_; }
    kaVideoGlass* PreviewGlass() const { return preview_; }
    kamLayerGlass* LayerLists() const { return layers_; }
    kaLevelWatchList* LevelList() const { return levels_.get(); }
    long VideoAttachResult() const { return attach_result_; }

private:
    void init_transition_buttons();
    void embed_video_glasses();
    long attach_video_views(const foMediaRecord& format);
    void add_transition_popup(const char* view_name, long button);
    void refresh_transition_popup(const kamState& container, long n);
    bool pane(long view_id, std::optional<bool> wanted, bool relayout, const char* splitter);
    void mark_modified();
    kamState buttons() const;
    // The caller holds the view-table lock.
    uView* ViewFindByNameLocked(const char* name);

    kaDocumentController* controller_;
    std::vector<std::unique_ptr<kamPopupEntry>> popups_;
    kaInterfaceRef<uwPopup_XI> duration_popup_;
    int32_t external_display_ = 0;
    std::unique_ptr<kaLevelWatchList> levels_;
    kaVideoGlass* live_ = nullptr;
    kaVideoGlass* preview_ = nullptr;
    kamLayerGlass* layers_ = nullptr;
    long attach_result_ = 0;
    // View record ids, 0 when missing.
    long layer_area_ = 0, preview_pane_ = 0, preview_layers_ = 0, live_layers_ = 0, autolive_ = 0;
    long master_audio_ = 0, stats_ = 0, broadcasting_led_ = 0, recording_led_ = 0;
    int64_t next_stats_time_ = 0;
    // Written by the alerts' answers on the window's thread, read by callers on others.
    std::atomic<bool> close_pending_{false};
    // A close asked while an output toggle was under way, asked again once the toggles are done.
    std::atomic<bool> close_after_toggle_{false};
    std::atomic<long> output_window_kind_{0};
    // The answer of kReplaceRecordingAlert while the start it answered runs.
    std::optional<kaExistingRecording> existing_answer_;
    yRecord output_accessor_;
    bool observing_ = false;

    // ---- outputs ----
public:
    static constexpr uint32_t kOutputErrorAlert = 'hBxx';
    // Asked before a recording start would replace the files of earlier recordings: "Keep Both"
    // (1) starts into numbered names beside them, "Replace" (4) over them, "Cancel" (2) not at all.
    static constexpr uint32_t kReplaceRecordingAlert = 'hRpl';
    // kind: kaOutputKindActions (0 recording, 1 broadcast). A running kind stops, whatever the
    // configuration says now; a stopped one starts, or opens the output settings when the document
    // has no output at all (add-new off) or none enabled of the kind (add-new on). A failure raises
    // the error alert and sets *alert_shown. Lamps and live resizing follow the state afterwards.
    // A recording start that would replace an earlier recording asks first (kReplaceRecordingAlert)
    // and starts from the answer; a command of automation, or a run nobody attends, keeps them.
    // It runs on the calling thread, after the toggles under way (BeginToggleOutput) are done.
    void ToggleOutput(long kind, bool* alert_shown = nullptr);
    void ReplaceRecording_Response(long button);
    void ToggleBroadcast() { ToggleOutput(kaOutputKindActions(kaOutputKind::kBroadcast)); }
    void ToggleRecording() { ToggleOutput(kaOutputKindActions(kaOutputKind::kRecording)); }
    // The toggle commands' way: the same checks, then a broadcast (which waits on its servers), or
    // a stop of an output before its first frame (which waits for that frame), starts or stops on
    // its kind's output thread while the window goes on; its lamp blinks while it starts, and the
    // outcome comes back to the window thread (kOutputToggledMessage) as ToggleOutput's alert and
    // lamps. A recording otherwise starts and stops at once. A toggle of a kind that starts stops
    // it (its wait on a server is given up); one whose stop is under way is refused.
    void BeginToggleOutput(long kind);
    // From the window ticker: the lamp of a kind that is starting goes on and off.
    void BlinkStartingLamps();
    // The kinds (bit 1 << kind) whose toggle is under way.
    uint32_t OutputsUnderWay() const { return outputs_pending_.load(); }
    // Stops the broadcast, then the recording, those that run (once the toggles under way are
    // done); *alert_shown (cleared first) tells whether an error alert was raised.
    void StopAllOutputs(bool* alert_shown = nullptr);
    // A run that failed while writing (kaOutputRunErrorMessage: 'errc', 'okin'): the session closed
    // what failed; the alert is raised (also when nothing runs any more) with "edit" on the failed
    // run's kind, and lamps and live resizing follow the state now.
    void OnStreamError(const yRecord& message);
    // 'hBxx' with "first_error" and "second_error"; its "edit" opens the output settings window of
    // that output window kind (0 broadcast, 1 recording).
    void ShowOutputError(const yRecord& error_record, long output_window_kind);
    // The answer of 'hBxx' (the window's alert answer passes it on): 0 for any other alert, 1 when
    // done, 2 when a pending close goes on (the caller asks about unsaved changes next). "edit"
    // (4) opens the settings and answers a pending close may-not-close.
    long OutputAlert_Response(long what, long button);
    // Lamps exactly while their kind runs, live resizing and empty statistics only while neither
    // runs.
    void ShowOutputState();
    // The title and check mark of a toggle's menu item by its kind's state (for the menu's rebuild,
    // on the thread that owns the menu records); false for any other command.
    bool RebuildOutputMenuItem(yRecord& item, const char* command);
    // From the ticker while the actions layer has a session: time and load first, then all four
    // values about once a second in phase; a late tick resynchronises.
    void UpdateStatistics();
    // Empties the statistics views (nothing writes any more).
    void ClearStatistics();
    // Seams: the clock (default yTime::MicroNow) and the statistics query (default the actions
    // layer's); empty functions restore the defaults.
    void SetStatisticsClock(std::function<int64_t()> now);
    void SetStatisticsSource(std::function<long(kaOutputStatistics&)> source);

    static constexpr uint32_t kOutputToggledMessage = 'oTgd';

private:
    class OutputRunner;
    bool has_output_configuration();
    bool output_running(long kind);
    // A toggle's checks: false when it opened the output settings instead (nothing to start).
    bool output_toggle_allowed(kaActions& actions, long kind, bool running);
    void reset_statistics_for(kaActions& actions, bool running);
    // kOutputToggledMessage: 'kind', 'errc' and the error texts.
    void on_output_toggled(const yRecord& note);
    // Gives up the starts waiting on a server, then waits until the output threads have done every
    // toggle handed to them.
    void wait_for_output_toggles();
    void show_lamps();
    // One output thread per kind (0 recording, 1 broadcast), made at the first toggle handed to it:
    // a broadcast waiting on its server holds no toggle of the recording.
    std::shared_ptr<OutputRunner> output_runners_[2];
    std::shared_ptr<OutputRunner>& runner_of(long kind);
    // Waits until the output thread of that kind has done every toggle handed to it.
    void wait_for_output_toggles(long kind);
    // Gives up the starts under way that wait on a server (a stop, a close, a quit asked meanwhile)
    // and has those that got through stopped once their outcome is in.
    void cancel_starting_outputs(uint32_t kinds);
    // An output error's texts as automation is told them (the alert's words).
    static std::string output_error_words(const yRecord& error_record);
    std::atomic<uint32_t> stop_after_start_{0};    // kinds stopped while they started
    std::atomic<uint32_t> outputs_pending_{0};     // kinds under way (bit 1 << kind)
    std::atomic<uint32_t> outputs_starting_{0};    // of those, the ones starting
    std::atomic<bool> lamp_blink_on_{true};        // the phase of a starting kind's lamp
    std::atomic<int> lamp_blink_ticks_{0};
    std::mutex stats_mutex_;   // the statistics' state and seams; taken before the view-table lock
    std::function<int64_t()> stats_clock_;
    std::function<long(kaOutputStatistics&)> stats_source_;
    int64_t stats_previous_elapsed_ = -1;
    // ---- end of outputs ----
};
