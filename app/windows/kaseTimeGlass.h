// kaseTimeGlass: the shot editor's time, playback and audio panel. It sets the current channel's in
// and out points, its end action and play flags, its volume and mute; it runs a transport (run,
// pause, rewind, fast forward, a position slider) on the editor's preview clock, follows the shot's
// live copy while locked to live, shows level meters and lets the operator hear the channel.
//
// kaseTimeWatcher ("time watcher", priority 6) ticks on the preview clock and on the display clock
// (the master clock without one) and calls OnTick on its own thread.
//
// Threads and locks: the window's thread for views, commands and updates; OnTick on the watcher's
// thread. The playing flag, the lock flag, the duration and the followed live channel are atomics.
// OnTick takes the view-table lock only with no theater lock held, takes the theater's write lock
// only to act and allocates nothing. The watcher pointer is guarded by the panel's mutex;
// RemoveHandlers and the destructor take the watcher off both clocks and stop it, which waits out a
// running tick. Transport actions go through accessors without an undo stack, so the watcher never
// touches the window's undo.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kaCommandTable.h"
#include "foClockWatcher.h"
#include "kasePanelGlass.h"

class kaLevelWatchList;
class kaTickerWatcher;
class kaseTimeGlass;
class neBuffer;
class neRenderSession;
class neTheater;
class uwAudioMeter_XI;

class kaseTimeWatcher : public foClockWatcher {
public:
    explicit kaseTimeWatcher(kaseTimeGlass* panel) : panel_(panel) {}
    ~kaseTimeWatcher() override { Stop(); }
    void Tick(const fo_time_rec& record) override;

private:
    kaseTimeGlass* panel_;
};

class kaseTimeGlass : public kasePanelGlass {
public:
    // Mode bits of Seek, Play and Pause.
    enum : long {
        kEdited = 2,
        kLive = 4,
        kSlider = 8,
        kNoAudio = 16,
        kNoVideo = 32,
        kForce = 64,
    };
    static constexpr long kMeterPeriod = 66;

    kaseTimeGlass(kaDocumentController* controller, kaseEditor* editor);
    ~kaseTimeGlass() override;

    void Setup() override;
    bool HandleCommand(const char* command) override;
    // The time panel's commands: rows of name, handler and menu rule.
    static const kaCommandTable<kaseTimeGlass>& Commands();
    void RemoveHandlers() override;
    void Activate(bool active) override;
    void Ticker_Tick() override;
    void PanelUpdate() override;
    void Refresh() override;

    void Seek(long mode, double position);
    void Play(long mode);
    void Pause(long mode);
    void Jump(double position);
    void GoToPoint(bool out);
    void SetPoint(bool out);
    void OnTick(uint32_t clock_id, int64_t media_time);

    // For tests.
    bool IsPlaying() const { return playing_.load(); }
    bool IsLockedToLive() const { return locked_.load(); }
    int32_t FollowedLiveChannel() const { return followed_.load(); }
    int64_t Duration() const { return duration_.load(); }
    bool TransportEnabled() const { return transport_enabled_; }
    bool WatcherRunning();
    // The longest theater write section of the transport since the last reset, in microseconds.
    double LongestTheaterHoldMicros() const { return double(longest_hold_.load()) / 1000.0; }
    void ResetLongestTheaterHold() { longest_hold_ = 0; }
    // The shot audio ticker's output device: -1 without a ticker, 1 suspended, 0 running.
    int ShotAudioState();

    // Slider and stored volumes: NaN gives nothing, anything else clamped to [0, 1].
    static bool ClampUnit(double in, double& out);
    static long ActionFlagsForEntry(long entry);
    static long EntryForActionFlags(long flags);

private:
    bool on_transport_moved(uint32_t, yRecord*, yRecord*, yRecord*);
    bool on_transport_begin(uint32_t, yRecord*, yRecord*, yRecord*);
    // A check box the operator changed: an undo step, stored, the other editors reload.
    bool on_edit_box(uint32_t, yRecord*, yRecord*, yRecord*);
    bool on_locked(uint32_t, yRecord*, yRecord*, yRecord*);
    bool consume(uint32_t, yRecord*, yRecord*, yRecord*) { return true; }
    void start_watcher();
    void stop_watcher();
    void start_shot_audio();
    void stop_shot_audio();
    void apply_audio_out();
    void resume_program_audio();
    bool out_box_on();
    int32_t find_followed_live_channel();
    foClock* live_clock();
    // The current channel bound without an undo stack (transport moves are not edits). 0 or -1.
    long transport_channel(neEventAccessor& out);
    // The followed live channel, bound without an undo stack, when the mode asks for the live copy
    // and the panel is locked to live. 0 or -1.
    long followed_channel(long mode, neTheater& theater, neEventAccessor& out);

    long transport_ = 0, in_text_ = 0, out_text_ = 0, autoplay_ = 0, rem_ = 0, locked_view_ = 0, action_ = 0;
    long slider_ = 0, mute_ = 0;
    std::mutex watcher_lock_;
    kaseTimeWatcher* watcher_ = nullptr;
    std::atomic<int64_t> duration_{0};
    std::atomic<bool> playing_{false};
    std::atomic<int32_t> first_source_{0};
    uint32_t display_clock_id_ = 0, preview_clock_id_ = 0;
    std::unique_ptr<kaLevelWatchList> levels_;
    // Guards the shot audio members (the watcher pauses too).
    std::recursive_mutex audio_lock_;
    kaTickerWatcher* shot_audio_ = nullptr;
    neRenderSession* shot_session_ = nullptr;
    neBuffer* shot_buffer_ = nullptr;
    foClock* shot_clock_ = nullptr;
    uwAudioMeter_XI* left_ = nullptr;
    uwAudioMeter_XI* right_ = nullptr;
    bool meters_running_ = false;
    int32_t audio_source_ = 0;
    // The shot the panel last showed: hearing stops when the window edits another one.
    int32_t shown_shot_ = 0;
    bool has_audio_ = false, transport_enabled_ = false;
    std::atomic<bool> locked_{false};
    std::atomic<int32_t> followed_{0};
    std::atomic<int64_t> longest_hold_{0};
};
