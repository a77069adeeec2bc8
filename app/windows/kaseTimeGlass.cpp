// The shot editor's time, playback and audio panel and its clock watcher.
#include "kaseTimeGlass.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "foUtils.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaLevelWatchList.h"
#include "kaRenderTickers.h"
#include "kaSceneList.h"
#include "neAudioDevice.h"
#include "neAudioMixer.h"
#include "neAudioSettings.h"
#include "neBuffer.h"
#include "neKeys.h"
#include "neOutputDevice.h"
#include "neRenderSession.h"
#include "neTheater.h"
#include "uView.h"
#include "uwAudioMeter_XI.h"
#include "yString.h"
#include "kaRecordCodes.h"

namespace {


// A source without end action flags stops at the end (2), as the panel shows it; so a refresh of
// unchanged views writes nothing into the shot.
int32_t effective_action_flags(const neEventAccessor& source) {
    // A stored value is passed on even when it is 0; only a missing key becomes 2.
    return source.ExistsID(kneDefaultActionFlags) ? source.DefaultActionFlags() : 2;
}

}  // namespace

namespace {

// A theater write section that keeps the longest hold (nanoseconds) in longest.
class TimedWrite {
public:
    TimedWrite(yCriticalRW* lock, std::atomic<int64_t>& longest) : hold_(lock), longest_(longest) {}
    ~TimedWrite() {
        // This body runs before the members are destroyed, so hold_ still has the lock and the
        // time covers the whole hold.
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
        int64_t seen = longest_.load();
        // A failed exchange loads the current maximum into seen and tries again. With ns 500 and
        // seen 300, another thread storing 700 first makes seen 700 and ends the loop, so the
        // maximum never falls.
        while (ns > seen && !longest_.compare_exchange_weak(seen, ns)) {
        }
    }
    TimedWrite(const TimedWrite&) = delete;
    TimedWrite& operator=(const TimedWrite&) = delete;

private:
    yAutoCriticalWrite hold_;
    std::atomic<int64_t>& longest_;
    // Members are initialised in the order they are declared. start_ must stay after hold_, so
    // that the clock is read once the lock is held and waiting for it is not counted.
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

// The ticks of both clocks pass through here; OnTick tells them apart by the clock's id.
void kaseTimeWatcher::Tick(const fo_time_rec& record) { panel_->OnTick(record.clock_id, record.media_time); }

// -0.2 gives 0 and 1.7 gives 1, and infinities clamp the same way. NaN returns false and leaves
// out untouched, so callers must test the result or set out beforehand. in is passed by value, so
// Seek may use one variable for both.
bool kaseTimeGlass::ClampUnit(double in, double& out) {
    if (std::isnan(in)) return false;
    out = in < 0.0 ? 0.0 : (in > 1.0 ? 1.0 : in);
    return true;
}

// The reverse of EntryForActionFlags for the three entries: entry 1 gives 8, and 8 gives entry 1
// again. An entry outside the list is stored as 2, like entry 0.
long kaseTimeGlass::ActionFlagsForEntry(long entry) {
    switch (entry) {
    case 1: return 8;
    case 2: return 4;
    default: return 2;
    }
}

long kaseTimeGlass::EntryForActionFlags(long flags) {
    // The order of the tests decides when several bits are set: 10 (8 + 2) shows entry 0 and 12 (8
    // + 4) shows entry 1. No known bit also shows entry 0.
    if (flags & 2) return 0;
    if (flags & 8) return 1;
    if (flags & 4) return 2;
    return 0;
}

kaseTimeGlass::kaseTimeGlass(kaDocumentController* controller, kaseEditor* editor)
    : kasePanelGlass(controller, editor), levels_(std::make_unique<kaLevelWatchList>()) {}

// The watcher goes first because its ticks call into this panel and could start playing again.
// kForce makes Pause act even when playing_ is already false. RemoveHandlers may have run before;
// its steps find nothing left to do.
kaseTimeGlass::~kaseTimeGlass() {
    stop_watcher();
    Pause(kEdited | kForce);
    RemoveHandlers();
}

// ---------------------------------------------------------------- set-up and teardown

void kaseTimeGlass::Setup() {
    AddRouter("kase_time_transport", kValue, &kaseTimeGlass::on_transport_moved);
    AddRouter("kase_time_transport", 'trkB', &kaseTimeGlass::on_transport_begin);
    AddRouter("kase_time_lockedtolive", kValue, &kaseTimeGlass::on_locked);
    // The operator's edits reload the other editors of the shot.
    AddRouter("kase_time_autoplay", kValue, &kaseTimeGlass::on_edit_box);
    AddRouter("kase_time_rem", kValue, &kaseTimeGlass::on_edit_box);
    AddRouter("kase_tab_time", 'visi', &kaseTimeGlass::consume);
    AddRouter("kase_playback_action", kSelected, &kasePanelGlass::RefreshAndNotify);
    AddRouter("kase_audio_slider", kValue, &kasePanelGlass::RefreshAndNotify);
    AddRouter("kase_audio_slider", 'trkB', &kasePanelGlass::OnTrackBegin);
    AddRouter("kase_audio_mute", kValue, &kaseTimeGlass::on_edit_box);
    LockWrite();
    transport_ = ViewIDByName("kase_time_transport");
    in_text_ = ViewIDByName("kase_time_in_text");
    out_text_ = ViewIDByName("kase_time_out_text");
    autoplay_ = ViewIDByName("kase_time_autoplay");
    rem_ = ViewIDByName("kase_time_rem");
    locked_view_ = ViewIDByName("kase_time_lockedtolive");
    action_ = ViewIDByName("kase_playback_action");
    slider_ = ViewIDByName("kase_audio_slider");
    mute_ = ViewIDByName("kase_audio_mute");
    const long left = ViewIDByName("kase_audio_left"), right = ViewIDByName("kase_audio_right");
    // The meters are kept as a pair or not at all, so later code can rely on both once it has
    // tested them. Detach hands the references to the raw pointers, and RemoveHandlers releases
    // them.
    if (left && right) {
        kaInterfaceRef<uwAudioMeter_XI> l, r;
        if (l.Query(ViewByID(left), kuwAudioMeter_XI) == 0 && r.Query(ViewByID(right), kuwAudioMeter_XI) == 0) {
            left_ = l.Detach();
            right_ = r.Detach();
            left_->Reset();
            right_->Reset();
        }
    }
    UnlockWrite();
    // OnTick compares each tick with these two ids, so they are set before the watcher starts at
    // the end of Setup.
    if (kaClockSet* clocks = controller_->Clocks()) {
        if (clocks->PreviewClock()) preview_clock_id_ = clocks->PreviewClock()->ClockID();
        if (foClock* live = live_clock()) display_clock_id_ = live->ClockID();
    }
    start_watcher();
}

// The display clock if there is one, else the master clock. The watcher is added to and removed
// from whatever this returns.
foClock* kaseTimeGlass::live_clock() {
    kaClockSet* clocks = controller_->Clocks();
    if (!clocks) return nullptr;
    return clocks->DisplayClock() ? static_cast<foClock*>(clocks->DisplayClock()) : static_cast<foClock*>(clocks->MasterClock());
}

void kaseTimeGlass::start_watcher() {
    kaClockSet* clocks = controller_->Clocks();
    if (!clocks) return;
    std::lock_guard<std::mutex> hold(watcher_lock_);
    // A second start leaves the running watcher as it is, so it is not added to the clocks twice.
    if (watcher_) return;
    watcher_ = new kaseTimeWatcher(this);
    // Two clocks tick it: the two newest ticks wait, so a preview tick never drops the display
    // tick that places a locked preview.
    watcher_->Start(6, "time watcher", true);
    if (clocks->PreviewClock()) clocks->PreviewClock()->AddWatcher(watcher_);
    if (foClock* live = live_clock()) live->AddWatcher(watcher_);
}

void kaseTimeGlass::stop_watcher() {
    kaseTimeWatcher* w;
    {
        // The pointer is taken out under the lock and the rest happens outside it. Waiting in Stop
        // thus does not block WatcherRunning, and a second caller finds null and returns.
        std::lock_guard<std::mutex> hold(watcher_lock_);
        w = watcher_;
        watcher_ = nullptr;
    }
    if (!w) return;
    // Off the clocks first, so that no new tick comes in while the last one is waited for; only
    // then can the watcher be deleted.
    if (kaClockSet* clocks = controller_->Clocks()) {
        if (clocks->PreviewClock()) clocks->PreviewClock()->RemoveWatcher(w);
        if (foClock* live = live_clock()) live->RemoveWatcher(w);
    }
    // Waits for a tick that runs.
    w->Stop();
    delete w;
}

bool kaseTimeGlass::WatcherRunning() {
    std::lock_guard<std::mutex> hold(watcher_lock_);
    return watcher_ && watcher_->IsRunning();
}

// -1 when there is no shot audio, 1 when its device is suspended, 0 when the shot can be heard.
int kaseTimeGlass::ShotAudioState() {
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    if (!shot_audio_ || !shot_audio_->Device()) return -1;
    return shot_audio_->Device()->IsSuspended() ? 1 : 0;
}

// The order matters: the watcher and the meter ticker stop, then the shot audio, which still
// resets the meters, and the meters are released last. Pointers and flag are cleared because the
// destructor calls this again.
void kaseTimeGlass::RemoveHandlers() {
    stop_watcher();
    if (meters_running_) {
        Ticker_Stop();
        meters_running_ = false;
    }
    stop_shot_audio();
    // The meters are widgets of the window's views, which go before this glass does.
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    if (left_) left_->Release();
    if (right_) right_->Release();
    left_ = right_ = nullptr;
}

void kaseTimeGlass::Activate(bool active) {
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    // Coming to the front resumes the shot's sound only if its box is on. Losing the front changes
    // nothing here.
    if (active && shot_audio_ && out_box_on() && shot_audio_->Device()) shot_audio_->Device()->Resume();
}

void kaseTimeGlass::Ticker_Tick() { levels_->Poll(); }

// ---------------------------------------------------------------- load and store

long kaseTimeGlass::transport_channel(neEventAccessor& out) {
    kaEventAccessor channel;
    if (LoadEditedEvent(*editor_, channel) != 0) return -1;
    return out.Set(channel.EventID(), channel.Theater(), neEventAccessor::kLockEach, nullptr);
}

// Gives the live channel only when the caller asks for kLive, the panel is locked to live and a
// tick has found a channel to follow. followed_ is read once, so the id tested is the id used even
// if a tick replaces it meanwhile.
long kaseTimeGlass::followed_channel(long mode, neTheater& theater, neEventAccessor& out) {
    const int32_t live = followed_.load();
    if (!(mode & kLive) || !locked_ || !live) return -1;
    return out.Set(live, &theater, neEventAccessor::kLockEach, nullptr);
}

void kaseTimeGlass::PanelUpdate() {
    // Another shot (the inspector followed a click): the old one is no longer heard or played.
    const int32_t shot = editor_->EditedShotID();
    if (shot != shown_shot_) {
        // The first shot shown has no predecessor, so there is nothing to stop. Otherwise the
        // followed channel is forgotten too, so that transport commands do not reach the old
        // shot's live copy.
        if (shown_shot_) {
            stop_shot_audio();
            playing_ = false;
            followed_ = 0;
        }
        shown_shot_ = shot;
    }
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0) return;
    if (const int32_t asset = channel.SourceID(); asset > 0) {
        yRecord r;
        // When the asset record cannot be read, has_audio_ and transport_enabled_ keep their
        // former values.
        if (editor_->AssetManager() && editor_->AssetManager()->GetAsset(asset, r) == 0) {
            has_audio_ = r.AsInt32(kkaAssetAudioTracks, 0) != 0;
            const int32_t type = r.AsInt32(kkaAssetMediaType, 0);
            transport_enabled_ = !(type == 2 || type == 3 || type == 4) && r.AsInt32(kkaAssetStillTracks, 0) == 0;
        }
    }
    kaTransportContext context{editor_->EditorPlayer(), nullptr, 6};
    int64_t duration = 0;
    if (context.player) context.player->MediaDuration(context, channel, &duration);
    duration_ = duration;
    int64_t in = 0, out = 0, head = 0;
    // Shown when there is no duration or no first source: stop at the end, with autoplay (4) and
    // rem (2) on. The in and out times then both stay 0.
    int32_t action_flags = 2, play_flags = 6;
    kaEventAccessor first;
    first_source_ = 0;
    if (duration != 0 && kaEventUtils::SourceAt(channel, 0, first) == 0) {
        in = first.MediaInOffset();
        // The out point is stored as a distance from the end: a duration of 1000 with an offset of
        // 200 shows 800. SetPoint does the reverse.
        out = duration - first.MediaOutOffset();
        action_flags = effective_action_flags(first);
        play_flags = first.PlayFlags(6);
        head = first.PlayHead();
        first_source_ = first.EventID();
    }
    kaEventAccessor audio;
    audio_source_ = kaEventUtils::ChildByMediaType(channel, 'audo', audio, 0) == 0 ? audio.SourceID() : 0;
    float volume = neAudioMixer::DefaultSourceVolumeLinear();
    bool mute = false;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.LockRead() == 0) {
        neAudioSettings settings;
        // A channel without a volume of its own shows the mixer's default.
        if (settings.Bind(channel) == 0 && channel.ExistsID(kneAudioVolume)) volume = settings.Volume();
        mute = settings.IsBound() && settings.IsMuted();
        edited.UnlockRead();
    }
    double shown_volume = 1.0;
    if (!ClampUnit(volume, shown_volume)) shown_volume = 1.0;
    yString in_text, out_text;
    foUtils::ConvertTime(in, in_text, foUtils::fo_time_type(1), nullptr);
    foUtils::ConvertTime(out, out_text, foUtils::fo_time_type(1), nullptr);
    // The play flags are a sum of 8 (locked to live), 4 (autoplay) and 2 (rem), so 12 shows locked
    // and autoplay. Refresh builds the same sum from the views.
    locked_ = (play_flags & 8) != 0;
    if (!locked_) followed_ = 0;

    LockWrite();
    auto view = [&](long id) { return id ? ViewByID(id) : nullptr; };
    if (uView* v = view(in_text_)) v->SetCString('titl', in_text.CString(), 2);
    if (uView* v = view(out_text_)) v->SetCString('titl', out_text.CString(), 2);
    if (uView* v = view(autoplay_)) v->SetBool(kValue, (play_flags & 4) != 0, 2);
    if (uView* v = view(rem_)) v->SetBool(kValue, (play_flags & 2) != 0, 2);
    if (uView* v = view(locked_view_)) v->SetBool(kValue, locked_, 2);
    // The slider runs the other way round from the volume: 0.75 sits at 0.25. Refresh turns it
    // back.
    if (uView* v = view(slider_)) v->SetFloat(kValue, float(1.0 - shown_volume), 2);
    if (uView* v = view(mute_)) v->SetBool(kValue, mute, 2);
    // When locked, the position comes from the display clock's ticks and is left alone here. The
    // test of duration also keeps the division from being by 0.
    if (!locked_ && duration != 0)
        if (uView* v = view(transport_)) v->SetFloat(kValue, float(double(head) / double(duration)), 2);
    if (uView* v = view(action_)) v->SetInt32(kSelected, int32_t(EntryForActionFlags(action_flags)), 2);
    if (uView* v = ViewFindByName("kase_playback_controls_flow")) v->SetGhosted(!transport_enabled_);
    if (uView* v = ViewFindByName("kase_playback_audio_flow")) v->SetGhosted(!has_audio_);
    UnlockWrite();
}

void kaseTimeGlass::Refresh() {
    // All views are read into locals first and the view lock is released before the shot is
    // written.
    LockRead();
    auto view = [&](long id) { return id ? ViewByID(id) : nullptr; };
    const long entry = view(action_) ? view(action_)->AsInt32(kSelected, 0) : 0;
    const bool autoplay = view(autoplay_) && view(autoplay_)->AsBool(kValue, false);
    const bool rem = view(rem_) && view(rem_)->AsBool(kValue, false);
    const bool locked = view(locked_view_) && view(locked_view_)->AsBool(kValue, false);
    const double slider = view(slider_) ? view(slider_)->AsDouble(kValue, 1.0) : 1.0;
    const bool mute = view(mute_) && view(mute_)->AsBool(kValue, false);
    UnlockRead();
    const int32_t action_flags = int32_t(ActionFlagsForEntry(entry));
    const int32_t play_flags = (autoplay ? 4 : 0) + (rem ? 2 : 0) + (locked ? 8 : 0);
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0) return;
    // Every source of the channel gets the same flags, up to the first that is missing or has
    // source id 0. Comparing before writing keeps an unchanged panel from touching the shot.
    for (int32_t i = 0;; ++i) {
        kaEventAccessor source;
        if (kaEventUtils::SourceAt(channel, i, source) != 0 || source.SourceID() == 0) break;
        if (effective_action_flags(source) != action_flags) source.SetDefaultActionFlags(action_flags);
        if (source.PlayFlags(6) != play_flags) source.SetPlayFlags(play_flags);
    }
    locked_ = locked;
    if (!locked) followed_ = 0;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.LockWrite() == 0) {
        neAudioSettings settings;
        if (settings.Bind(channel) == 0) {
            if (settings.IsMuted() != mute) settings.SetMute(mute);
            // A slider past its range or not a number never reaches the shot.
            double clamped;
            if (ClampUnit(slider, clamped)) {
                const float volume = float(1.0 - clamped);
                // A channel without a stored volume is compared with the default, so a slider that
                // gives just the default does not write a volume of its own into it.
                const float current = channel.ExistsID(kneAudioVolume) ? settings.Volume() : neAudioMixer::DefaultSourceVolumeLinear();
                if (current != volume) settings.SetVolume(volume);
            }
        }
        edited.UnlockWrite();
    }
    // A shot locked to live passes its edits on at once: first the channel's mute and volume, then
    // the flags and points of its sources. The counts 2 and 4 are the lengths of the key arrays
    // and must change with them.
    if (locked) {
        const uint32_t channel_keys[] = {kneAudioMute, kneAudioVolume};
        CopyToLiveShot(edited, *this, channel_keys, 2, false);
        const uint32_t source_keys[] = {knePlayFlags, kneDefaultActionFlags, kneMediaIn, kneMediaOut};
        CopyToLiveShot(edited, *this, source_keys, 4, true);
    }
}

// ---------------------------------------------------------------- view handlers and commands

bool kaseTimeGlass::on_transport_moved(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    // While playing, OnTick moves this slider through Seek, and seeking again from here would
    // answer the panel's own movement. A drag still works because on_transport_begin has paused
    // first.
    if (!playing_ && new_values) {
        double position;
        if (ClampUnit(new_values->AsDouble(kValue, 0.0), position)) Seek(kEdited, position);
    }
    Refresh();
    return false;
}

bool kaseTimeGlass::on_edit_box(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    OnTrackBegin(what, message, new_values, old_values);
    editor_->Changed();
    return true;
}

bool kaseTimeGlass::on_transport_begin(uint32_t, yRecord*, yRecord*, yRecord*) {
    // Pausing clears playing_, which is what lets on_transport_moved seek while the drag goes on.
    Pause(kEdited | kLive);
    MarkUndo(*this);
    return true;
}

bool kaseTimeGlass::on_locked(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    MarkUndo(*this);
    // Unlocking stops the preview that followed the live shot, by force since playing_ may not
    // show it. Refresh then clears locked_ and followed_.
    if (new_values && !new_values->AsBool(kValue, false)) Pause(kEdited | kForce);
    Refresh();
    return true;
}

bool kaseTimeGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaseTimeGlass>& kaseTimeGlass::Commands() {
    using G = kaseTimeGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription;
    static const kaCommandRow<G> rows[] = {
        {"kase_time_jump_in", [](G& g, const char*) { if (g.duration_) g.GoToPoint(false); return true; }, nullptr, kFiles},
        {"kase_time_jump_out", [](G& g, const char*) { if (g.duration_) g.GoToPoint(true); return true; }, nullptr, kFiles},
        {"cmd_when_finished_grp", [](G& g, const char*) { g.Refresh(); return true; }, nullptr, kFiles},
        {"kase_time_set_in", [](G& g, const char*) { g.SetPoint(false); return true; }, nullptr, kFiles},
        {"kase_time_set_out", [](G& g, const char*) { g.SetPoint(true); return true; }, nullptr, kFiles},
        {"cmd_transport_run", [](G& g, const char*) { g.Play(kEdited | kLive); return true; }, nullptr, kFiles},
        {"cmd_transport_pause", [](G& g, const char*) { g.Pause(kEdited | kLive); return true; }, nullptr, kFiles},
        {"cmd_transport_rewind", [](G& g, const char*) { g.Jump(0.0); return true; }, nullptr, kFiles},
        {"cmd_transport_ffwd", [](G& g, const char*) { g.Jump(1.0); return true; }, nullptr, kFiles},
        {"cmd_kase_audio_out_mute", [](G& g, const char*) { g.apply_audio_out(); return true; }, nullptr, kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// ---------------------------------------------------------------- transport

void kaseTimeGlass::Seek(long mode, double position) {
    // Clamps position in place; NaN ends the call before anything moves.
    if (!ClampUnit(position, position)) return;
    kaEditorPlayer* player = editor_->EditorPlayer();
    kaClockSet* clocks = controller_->Clocks();
    if (!player || !clocks) return;
    neTheater& theater = player->Theater();
    // The kinds are 2 for video and 4 for audio: both give 6, kNoAudio leaves 2 and kNoVideo
    // leaves 4.
    const int32_t kinds = ((mode & kNoVideo) ? 0 : 2) | ((mode & kNoAudio) ? 0 : 4);
    int64_t duration = 0;
    if (mode & kEdited) {
        kaEventAccessor channel;
        if (transport_channel(channel) == 0) {
            kaTransportContext context{player, clocks->PreviewClock(), kinds};
            // The duration is asked for before the theater is locked, which keeps the write hold
            // to the transport action itself. With a duration of 1000, position 0.25 seeks to 250.
            player->MediaDuration(context, channel, &duration);
            TimedWrite lock(&theater.Lock(), longest_hold_);
            player->DoTransportAction(context, channel, 0, int64_t(double(duration) * position));
        }
    }
    kaEventAccessor live_channel;
    if (followed_channel(mode, theater, live_channel) == 0) {
        kaTheaterPlayer& live_player = controller_->LivePlayer();
        kaTransportContext context{&live_player, live_clock(), kinds};
        // Only asked when the edited branch left no duration, either because kEdited was not given
        // or because its channel gave none.
        if (duration == 0) live_player.MediaDuration(context, live_channel, &duration);
        TimedWrite lock(&theater.Lock(), longest_hold_);
        live_player.DoTransportAction(context, live_channel, 0, int64_t(double(duration) * position));
    }
    // The write sections above have ended by now. A caller that needs the view-table lock across
    // the whole seek takes it before calling, as Jump does.
    if (mode & kSlider) {
        LockWrite();
        if (uView* v = transport_ ? ViewByID(transport_) : nullptr) v->SetFloat(kValue, float(position), 2);
        UnlockWrite();
    }
}

void kaseTimeGlass::Play(long mode) {
    // kForce passes this guard, which is how a tick restarts a preview that is already marked as
    // playing.
    if (!(mode & kForce) && playing_) return;
    kaEditorPlayer* player = editor_->EditorPlayer();
    kaClockSet* clocks = controller_->Clocks();
    if (!player || !clocks) return;
    kaEventAccessor channel;
    const bool edited = (mode & kEdited) && transport_channel(channel) == 0;
    // Hearing starts before the theater is locked: the ticker's thread renders under that lock.
    // Only the window's thread marks undo and starts the shot's audio (the watcher plays with kForce).
    if (edited && !(mode & kForce)) {
        if (audio_source_) start_shot_audio();
        MarkUndo(*this);
    }
    neTheater& theater = player->Theater();
    // One hold covers both starts, so the live channel and the edited one begin without another
    // writer coming between them.
    TimedWrite lock(&theater.Lock(), longest_hold_);
    kaEventAccessor live_channel;
    if (followed_channel(mode, theater, live_channel) == 0) {
        kaTransportContext context{&controller_->LivePlayer(), live_clock(), 6};
        controller_->LivePlayer().PlayEvent(context, live_channel);
    }
    if (edited) {
        kaTransportContext context{player, clocks->PreviewClock(), 6};
        player->DoTransportAction(context, channel, 6);
    }
    playing_ = true;
}

void kaseTimeGlass::Pause(long mode) {
    if (!(mode & kForce) && !playing_) return;
    {
        // The scope ends before the theater is locked below, so audio_lock_ is not held while
        // waiting for the theater. The shot's ticker only leaves the clock here; it is deleted in
        // stop_shot_audio.
        std::lock_guard<std::recursive_mutex> hold(audio_lock_);
        if (shot_audio_) {
            if (shot_clock_) shot_clock_->RemoveWatcher(shot_audio_);
            resume_program_audio();
        }
    }
    kaEditorPlayer* player = editor_->EditorPlayer();
    kaClockSet* clocks = controller_->Clocks();
    if (!player || !clocks) {
        // Without a player or clocks there is nothing to pause, but the flag must still fall, or
        // Play without kForce would refuse from then on.
        playing_ = false;
        return;
    }
    neTheater& theater = player->Theater();
    TimedWrite lock(&theater.Lock(), longest_hold_);
    playing_ = false;
    kaEventAccessor live_channel;
    if (followed_channel(mode, theater, live_channel) == 0) {
        kaTransportContext context{&controller_->LivePlayer(), live_clock(), 6};
        controller_->LivePlayer().PauseEvent(context, live_channel);
    }
    kaEventAccessor channel;
    if ((mode & kEdited) && transport_channel(channel) == 0) {
        kaTransportContext context{player, clocks->PreviewClock(), 6};
        player->DoTransportAction(context, channel, 8);
    }
}

void kaseTimeGlass::Jump(double position) {
    if (playing_) Pause(kEdited | kLive);
    // Seek takes this lock again for the slider. Taking it here first keeps the order of view
    // table before theater.
    LockWrite();
    Seek(kEdited | kLive | kSlider, position);
    UnlockWrite();
}

void kaseTimeGlass::GoToPoint(bool out) {
    // -1 stands for "no point found" and ends the call below, while 0 is a valid in point.
    int64_t t = -1;
    kaEventAccessor channel, first;
    const int64_t duration = duration_;
    if (LoadEditedEvent(*this, channel) == 0 && kaEventUtils::SourceAt(channel, 0, first) == 0)
        t = out ? duration - first.MediaOutOffset() : first.MediaInOffset();
    if (t < 0 || duration <= 0) return;
    if (playing_) Pause(kEdited | kLive);
    LockWrite();
    // With a duration of 1000 and an out offset of 200, t is 800 and the position is 0.8. Seek
    // multiplies by the duration again.
    Seek(kEdited | kLive | kSlider, double(t) / double(duration));
    UnlockWrite();
}

void kaseTimeGlass::SetPoint(bool out) {
    LockWrite();
    double position = 0.0;
    if (uView* v = transport_ ? ViewByID(transport_) : nullptr)
        if (!ClampUnit(v->AsDouble(kValue, 0.0), position)) position = 0.0;
    const int64_t duration = duration_;
    const int64_t t = int64_t(double(duration) * position);
    bool stored = false;
    kaEventAccessor channel, first;
    if (duration > 0 && LoadEditedEvent(*this, channel) == 0 && kaEventUtils::SourceAt(channel, 0, first) == 0) {
        const int64_t in = first.MediaInOffset(), out_point = duration - first.MediaOutOffset();
        // The in point must stay before the out point, and equal is refused: with in at 200 and
        // out at 800, out cannot be set at 200 nor in at 800.
        const bool allowed = out ? t > in : t < out_point;
        if (allowed) {
            // All sources of the channel get the same point, though the test above looks only at
            // the first.
            for (int32_t i = 0;; ++i) {
                kaEventAccessor source;
                if (kaEventUtils::SourceAt(channel, i, source) != 0 || source.SourceID() == 0) break;
                // Stored as the distance from the end: a duration of 1000 and t at 700 give 300.
                if (out) source.SetMediaOutOffset(duration - t);
                else source.SetMediaInOffset(t);
            }
            stored = true;
        }
    }
    // PanelUpdate shows the new times but also puts the slider at the stored play head, so Seek
    // then brings slider and picture back to the chosen position.
    if (stored) {
        PanelUpdate();
        Seek(kEdited | kLive | kSlider, position);
    }
    UnlockWrite();
    // The editor is told after the view lock is released, and only when a point was stored.
    if (stored) editor_->Changed();
}

// ---------------------------------------------------------------- the watcher's tick

int32_t kaseTimeGlass::find_followed_live_channel() {
    kaTheaterPlayer& live = controller_->LivePlayer();
    const kaEventAccessor& edited = editor_->EditedEvent();
    int32_t found = 0;
    // Held over the whole search, so the live shots and their layers stay the same between the
    // steps.
    yAutoCriticalRead lock(&live.Theater().Lock());
    if (!edited.IsValid()) return 0;
    // There is no early exit, so the highest matching layer wins: with live copies on layers 2 and
    // 4, the one on 4 is followed.
    for (int32_t layer = 1; layer <= 5; ++layer) {
        kaEventAccessor shot;
        // A live shot counts as a copy of the edited one when its kBaseShot holds the edited
        // event's id.
        if (live.LiveShotOnLayer(shot, layer) != 0 || shot.AsInt32(kBaseShot, 0) != edited.EventID()) continue;
        kaEventAccessor channel, live_layer, live_channel, first;
        if (LoadEditedEvent(*editor_, channel) != 0) continue;
        if (kaEventUtils::FindOrAddLayer(shot, live_layer, int32_t(editor_->CurrentKind()), false) != 0) continue;
        if (kaEventUtils::FindOrAddChannel(live_layer, live_channel, channel.ChannelID(), false) != 0) continue;
        // A matching channel without a source is not followed.
        if (kaEventUtils::SourceAt(live_channel, 0, first) == 0) found = live_channel.EventID();
    }
    return found;
}

// Does two jobs by clock. A display tick, when locked, finds the live copy and keeps the preview
// in step with it. A preview tick only moves the slider of a shot that plays by itself. While a
// live copy is followed, the second job is skipped.
void kaseTimeGlass::OnTick(uint32_t clock_id, int64_t media_time) {
    kaEditorPlayer* player = editor_->EditorPlayer();
    if (!player) return;
    neTheater& theater = player->Theater();
    if (clock_id == display_clock_id_ && locked_) {
        const int32_t live = find_followed_live_channel();
        // The exchange returns the id of the last tick, so that the start, change and end of a
        // followed channel can each be seen once.
        const int32_t before = followed_.exchange(live);
        if (live) {
            int64_t action_duration = 0, local = 0;
            {
                // The read lock ends with this scope, because Seek and Play below take the same
                // theater lock for writing.
                yAutoCriticalRead lock(&theater.Lock());
                kaEventAccessor channel, first;
                if (channel.Set(live, &theater, neEventAccessor::kLockEach, nullptr) == 0 &&
                    kaEventUtils::SourceAt(channel, 0, first) == 0) {
                    action_duration = first.ActionDuration();
                    local = controller_->LivePlayer().SourceLocalTime(first, media_time);
                }
            }
            // 250 of 1000 gives 0.25. Without a duration the position is 0 until local time passes
            // 0, then 1.
            const double position =
                action_duration > 0 ? double(local) / double(action_duration) : (local > 0 ? 1.0 : 0.0);
            // A preview already running is corrected in picture only; its audio is left to run on,
            // not moved at each tick.
            if (playing_ && action_duration > 0) Seek(kEdited | kSlider | kNoAudio, position);
            // Starts the preview when the followed channel is new or has changed, or when a
            // channel with a duration is not playing. From before 0 to live 7 it starts; on the
            // next tick, 7 and 7 while playing, it does not. Without a duration only the change of
            // channel starts it.
            if (before != live || (action_duration > 0 && !playing_)) {
                playing_ = false;
                // The audio is placed once here, before Play, since the correction above never
                // moves it.
                Seek(kEdited | kNoVideo, position);
                Play(kEdited | kForce);
            }
            return;
        }
        // Runs once, on the tick where the live copy is gone: the exchange has stored 0, so the
        // next tick finds before at 0.
        if (before) Pause(kEdited);
    }
    const int64_t duration = duration_;
    const int32_t source = first_source_;
    if (clock_id == preview_clock_id_ && duration > 0 && playing_ && !followed_ && source) {
        // -1 stays when the source cannot be reached or its action time is 0, and the slider then
        // keeps its place.
        int64_t local = -1;
        {
            yAutoCriticalRead lock(&theater.Lock());
            kaEventAccessor first;
            if (first.Set(source, &theater, neEventAccessor::kLockEach, nullptr) == 0 && first.ActionTime() != 0)
                local = player->SourceLocalTime(first, media_time);
        }
        // kSlider alone moves the view and sends no transport action, so the playing shot is not
        // disturbed.
        if (local >= 0) Seek(kSlider, double(local) / double(duration));
    }
}

// ---------------------------------------------------------------- hearing the shot

bool kaseTimeGlass::out_box_on() {
    LockRead();
    uView* v = ViewFindByName("kase_audio_out_mute");
    // Despite the view's name, on means that the shot is heard: start_shot_audio suspends the
    // device when this is false. A missing view counts as off.
    const bool on = v && v->AsBool(kValue, false);
    UnlockRead();
    return on;
}

void kaseTimeGlass::resume_program_audio() {
    kaRenderTickers* t = controller_->RenderTickers();
    // A ticker that is paused on purpose stays silent; only the device of a running one is
    // resumed.
    if (t && t->audio_ticker && !t->audio_ticker->IsPaused() && t->audio_ticker->Device()) t->audio_ticker->Device()->Resume();
}

void kaseTimeGlass::start_shot_audio() {
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    // Whatever was playing before is torn down first, so there is at most one shot ticker. It
    // takes audio_lock_ again, which is why that mutex is recursive.
    stop_shot_audio();
    kaClockSet* clocks = controller_->Clocks();
    kaEditorPlayer* player = editor_->EditorPlayer();
    if (!clocks || !player || !clocks->AudioGroup() || !clocks->MasterClock()) return;
    neBuffer* buffer = nullptr;
    if (clocks->NewAudioFrameBuffer(&buffer) != 0 || !buffer) return;
    neOutputDevice* device = buffer->OutputDevice();
    neRenderSession* session =
        device ? player->CreateRenderSession(*clocks->AudioGroup(), *device, controller_->Document()->SceneList(), 0) : nullptr;
    kaEventAccessor channel;
    // Until the members take them over further down, session and buffer belong to this function,
    // so this exit deletes both. Deleting a null session does nothing.
    if (!session || LoadEditedEventForWrite(*this, channel) != 0) {
        delete session;
        delete buffer;
        resume_program_audio();
        return;
    }
    shot_buffer_ = buffer;
    shot_session_ = session;
    shot_clock_ = clocks->MasterClock();
    shot_audio_ = new kaTickerWatcher(session, device, shot_clock_);
    shot_audio_->SetEventID(channel.EventID());
    if (left_ && right_) {
        if (meters_running_) levels_->RemoveSource(audio_source_);
        kaInterfaceRef<neXIVolume> volume;
        if (volume.Query(device, kneXIVolume) == 0) levels_->AddProviderSource(volume.Get(), audio_source_, left_, right_);
        // The meter ticker starts with the first shot heard and then runs until RemoveHandlers, so
        // a later start only adds its source to levels_.
        if (!meters_running_) {
            Ticker_Start(kMeterPeriod);
            meters_running_ = true;
        }
    }
    // Suspended before the ticker starts, so a shot whose box is off makes no sound at its
    // beginning.
    if (!out_box_on()) device->Suspend();
    shot_audio_->Start(3, "shot audio ticker");
}

void kaseTimeGlass::stop_shot_audio() {
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    if (shot_audio_) {
        // Off the clock first, so that no further ticks reach a ticker that is about to stop.
        if (shot_clock_) shot_clock_->RemoveWatcher(shot_audio_);
        // The ticker stops before its session and buffer go.
        shot_audio_->Stop();
        delete shot_audio_;
        shot_audio_ = nullptr;
    }
    delete shot_session_;
    shot_session_ = nullptr;
    delete shot_buffer_;
    shot_buffer_ = nullptr;
    shot_clock_ = nullptr;
    // The levels lose their sources before the meters are reset, so a later poll does not raise
    // the meters again from the old shot.
    levels_->RemoveAll();
    if (left_) left_->Reset();
    if (right_) right_->Reset();
    resume_program_audio();
}

void kaseTimeGlass::apply_audio_out() {
    std::lock_guard<std::recursive_mutex> hold(audio_lock_);
    if (!shot_audio_ || !shot_audio_->Device()) return;
    // The shot and the program take turns: turning the box off silences the shot and brings the
    // program back.
    if (!out_box_on()) {
        shot_audio_->Device()->Suspend();
        resume_program_audio();
    } else if (!shot_audio_->IsPaused()) {
        shot_audio_->Device()->Resume();
    }
}
