// The main window's outputs: the recording and broadcast toggles, failures while writing, the
// lamps and the statistics.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foMovie.h"
#include "foOutputAccessor.h"
#include "kaActions.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaLocalizedFormat.h"
#include "kaOutputSessions.h"
#include "kaSwitcher.h"
#include "kamWindowGlass.h"
#include "uDialog.h"
#include "uDialogOptions.h"
#include "uDialog_nws.h"
#include "uHiero.h"
#include "uMenuRecord.h"
#include "uView.h"
#include "yObserver.h"
#include "yTable.h"
#include "yTime.h"

namespace {

// The actions layer's numbers of the kinds, which ToggleOutput and output_running take.
constexpr long kRecordingOutputs = kaOutputKindActions(kaOutputKind::kRecording);
constexpr long kBroadcastOutputs = kaOutputKindActions(kaOutputKind::kBroadcast);

// A kind's bit in the pending and starting sets (recording 1, broadcast 2), and its toggle
// runner's place.
uint32_t output_bit(long kind) { return kind == kBroadcastOutputs ? 2u : 1u; }
size_t runner_index(long kind) { return kind == kBroadcastOutputs ? 1 : 0; }

// The output settings window's kind of the actions layer's kind; any other kind means recording.
long settings_kind(long kind) {
    std::optional<kaOutputKind> known;
    if (kind == long(int32_t(kind))) known = kaOutputKindForActions(int32_t(kind));
    return kaOutputKindWindow(known.value_or(kaOutputKind::kRecording));
}

// A starting kind's lamp changes every this many window ticks.
constexpr int kLampBlinkTicks = 4;

constexpr int64_t kStatsPeriod = 1000000;
constexpr int64_t kStatsEarly = 999000;
constexpr int64_t kStatsLate = 1050000;

}  // namespace

// One thread that starts and stops outputs in the order they were handed to it, so that a server
// that answers late (or never, until the output's time-out) holds no window.
class kamWindowGlass::OutputRunner {
public:
    OutputRunner() : thread_([this] { run(); }) {}
    ~OutputRunner() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Queue(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_all();
    }
    void WaitIdle() {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return jobs_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            hold.unlock();
            job();
            hold.lock();
            busy_ = false;
            wake_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

bool kamWindowGlass::output_running(long kind) {
    kaActions* actions = controller_->Actions();
    return actions && actions->IsOutputKindRunning(int32_t(kind));
}

bool kamWindowGlass::has_output_configuration() {
    kaDocumentController& c = *controller_;
    yString preset;
    c.LegacyPresetName(preset);
    yTable& table = c.DocumentTable();
    yAutoCriticalRead hold(&table.Lock());
    if (const int32_t id = c.StateRecordID(kaStateRecord::kAdvancedOutput)) {
        const yRecord* advanced = table.GetRecord(id);
        if (advanced && advanced->HasChildren()) return true;
    }
    if (preset.IsEmpty()) return false;
    const int32_t id = c.StateRecordID(kaStateRecord::kLegacyOutput);
    const yRecord* legacy = id ? table.GetRecord(id) : nullptr;
    return legacy && !legacy->IsEmpty();
}

bool kamWindowGlass::output_toggle_allowed(kaActions& actions, long kind, bool running) {
    output_window_kind_ = settings_kind(kind);
    if (running) return true;
    kaAppServices* app = controller_->AppServices();
    if (!has_output_configuration()) {
        if (app) app->OpenOutputWindow(controller_, output_window_kind_, 0);
        return false;
    }
    if (actions.EnabledOutputCount(int32_t(kind)) == 0) {
        if (app) app->OpenOutputWindow(controller_, output_window_kind_, 1);
        return false;
    }
    return true;
}

void kamWindowGlass::reset_statistics_for(kaActions& actions, bool running) {
    if (running || actions.HasRunningSession()) return;
    // A new session: its first poll shows time and load only.
    std::lock_guard<std::mutex> hold(stats_mutex_);
    next_stats_time_ = 0;
    stats_previous_elapsed_ = -1;
}

void kamWindowGlass::ToggleOutput(long kind, bool* alert_shown) {
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    wait_for_output_toggles(kind);
    const bool running = actions->IsOutputKindRunning(int32_t(kind));
    if (!output_toggle_allowed(*actions, kind, running)) return;
    if (!running && ask_before_replacing(kind)) return;
    reset_statistics_for(*actions, running);
    yRecord error_record;
    const long result = running ? actions->StopOutputs(int32_t(kind), error_record)
                                : actions->StartOutputs(error_record, nullptr, int32_t(SashObserverID()), int32_t(kind),
                                                        existing_answer_.value_or(kaExistingRecording::kKeep));
    if (result != 0) {
        ShowOutputError(error_record, settings_kind(kind));
        if (alert_shown) *alert_shown = true;
        // Automation hears the failure, in the alert's words.
        uHiero_Command::Fail(output_error_words(error_record).c_str());
    }
    ShowOutputState();
}

std::string kamWindowGlass::output_error_words(const yRecord& error_record) {
    std::string words = kaLocalized(error_record.AsCString("first_error", ""));
    if (const char* second = error_record.AsCString("second_error", ""); *second)
        words += std::string(" ") + kaLocalized(second);
    return words;
}

bool kamWindowGlass::ask_before_replacing(long kind) {
    if (existing_answer_) return false;
    std::vector<yString> files;
    controller_->Actions()->ExistingRecordings(int32_t(kind), files);
    if (files.empty()) return false;
    // Nobody to ask: the take keeps them and records beside them (the session traces the name).
    if (uHiero_Command::FromAutomation() || uDialog_nws::IsUnattended()) return false;
    yString names;
    for (const yString& f : files) {
        if (!names.IsEmpty()) names += ", ";
        names += f.CString();
    }
    const yString detail =
        kaFormatLocalized(kaLocalized, "output_replace_recording_detail", {kaFormatArg::Text(names.CString())});
    show_alert(kReplaceRecordingAlert, "output_replace_recording", detail.CString(), "dialog_keep_both",
               "dialog_cancel", "dialog_replace", nullptr);
    return true;
}

void kamWindowGlass::ReplaceRecording_Response(long button) {
    // Cancel, or a recording started meanwhile: nothing to start.
    if ((button != uDialog::kAnswerOK && button != uDialog::kAnswerOther) || output_running(kRecordingOutputs)) return;
    existing_answer_ = button == uDialog::kAnswerOther ? kaExistingRecording::kReplace : kaExistingRecording::kKeep;
    // At once, whatever a broadcast beside it waits on.
    BeginToggleOutput(kRecordingOutputs);
    existing_answer_.reset();
}

void kamWindowGlass::BeginToggleOutput(long kind) {
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    const bool broadcast = kind == kBroadcastOutputs;
    const uint32_t bit = output_bit(kind);
    if (outputs_pending_.load() & bit) {
        // A stop asked while the kind starts is carried out: the wait on its server is given up,
        // or the output stops once its start is through.
        if (outputs_starting_.load() & bit) {
            cancel_starting_outputs(bit);
            return;
        }
        // Its stop is under way: a start now would undo it. The menu item is dimmed meanwhile.
        uHiero_Command::Refuse(kaLocalized(broadcast ? "output_broadcast_stopping" : "output_recording_stopping"));
        return;
    }
    const bool running = actions->IsOutputKindRunning(int32_t(kind));
    // A stop before the first frame would leave an empty file (or stream): it waits for that frame
    // on the kind's output thread.
    const bool before_first_frame = running && actions->IsOutputKindStarting(int32_t(kind));
    // A recording opens files only: it starts and stops at once, whatever a broadcast waits on.
    if (!broadcast && !before_first_frame) {
        ToggleOutput(kind);
        return;
    }
    if (!output_toggle_allowed(*actions, kind, running)) return;
    if (!running && ask_before_replacing(kind)) return;
    const kaExistingRecording existing = existing_answer_.value_or(kaExistingRecording::kKeep);
    reset_statistics_for(*actions, running);
    outputs_pending_.fetch_or(bit);
    if (!running) {
        outputs_starting_.fetch_or(bit);
        lamp_blink_on_ = true;
        lamp_blink_ticks_ = 0;
    }
    show_lamps();
    const long observer = SashObserverID();
    // Automation is answered with the outcome, once it is in (the window goes on meanwhile).
    const uint64_t ticket = uHiero_Command::Defer();
    runner_of(kind)->Queue([actions, observer, kind, running, existing, before_first_frame, ticket] {
        yRecord error_record;
        long result = 0;
        // The state is asked again when the toggle runs: what it would do may be done already.
        const bool now = actions->IsOutputKindRunning(int32_t(kind));
        if (running && now) {
            // Bounded: a session whose pictures stopped coming is stopped all the same.
            for (int i = 0; before_first_frame && i < 1000 && actions->IsOutputKindStarting(int32_t(kind)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result = actions->StopOutputs(int32_t(kind), error_record);
        } else if (!running && !now) {
            result = actions->StartOutputs(error_record, nullptr, int32_t(observer), int32_t(kind), existing);
        }
        auto* note = new yRecord;
        note->SetInt32(kMsgWhatID, int32_t(kOutputToggledMessage));
        note->SetInt32('kind', int32_t(kind));
        note->SetInt32('errc', int32_t(result));
        note->SetUInt64('tckt', ticket);
        for (const char* name : {"first_error", "second_error"})
            note->SetCString(name, error_record.AsCString(name, ""));
        yObserverHandler::PostNotification(observer, note, 0);
    });
}

void kamWindowGlass::cancel_starting_outputs(uint32_t kinds) {
    kaActions* actions = controller_->Actions();
    const uint32_t starting = outputs_pending_.load() & outputs_starting_.load() & kinds;
    if (!actions || !starting) return;
    stop_after_start_.fetch_or(starting);
    for (const long kind : {kRecordingOutputs, kBroadcastOutputs})
        if (starting & output_bit(kind)) actions->CancelStarting(int32_t(kind));
}

std::shared_ptr<kamWindowGlass::OutputRunner>& kamWindowGlass::runner_of(long kind) {
    std::shared_ptr<OutputRunner>& runner = output_runners_[runner_index(kind)];
    if (!runner) runner = std::make_shared<OutputRunner>();
    return runner;
}

void kamWindowGlass::on_output_toggled(const yRecord& note) {
    const long kind = note.AsInt32('kind', 0);
    const uint32_t bit = output_bit(kind);
    const long result = note.AsInt32('errc', 0);
    outputs_pending_.fetch_and(~bit);
    outputs_starting_.fetch_and(~bit);
    const bool stop_now = (stop_after_start_.fetch_and(~bit) & bit) != 0;
    // A start given up at the operator's ask is no failure to tell.
    if (result != 0 && result != kfoOutputCancelled) ShowOutputError(note, settings_kind(kind));
    if (const uint64_t ticket = note.AsUInt64('tckt', 0)) {
        if (result == 0)
            uHiero_Command::Answer(ticket, false, nullptr);
        else if (result == kfoOutputCancelled)
            uHiero_Command::Answer(ticket, true, kaLocalized("output_broadcast_stopped_before_start"));
        else
            uHiero_Command::Answer(ticket, true, output_error_words(note).c_str());
    }
    ShowOutputState();
    // Stopped while it started, and through before the stop reached it: it stops now.
    if (stop_now && output_running(kind)) BeginToggleOutput(kind);
    // A close asked meanwhile is asked now, about what runs after the toggle.
    if (outputs_pending_.load() == 0 && close_after_toggle_.exchange(false)) ask_close();
}

void kamWindowGlass::wait_for_output_toggles(long kind) {
    if (auto& runner = output_runners_[runner_index(kind)]) runner->WaitIdle();
}

void kamWindowGlass::wait_for_output_toggles() {
    // A start waiting on its server is given up first: nothing waits for its time-out.
    cancel_starting_outputs(3u);
    wait_for_output_toggles(kBroadcastOutputs);
    wait_for_output_toggles(kRecordingOutputs);
}

void kamWindowGlass::StopAllOutputs(bool* alert_shown) {
    if (alert_shown) *alert_shown = false;
    wait_for_output_toggles();
    if (output_running(kBroadcastOutputs)) ToggleOutput(kBroadcastOutputs, alert_shown);
    if (output_running(kRecordingOutputs)) ToggleOutput(kRecordingOutputs, alert_shown);
}

void kamWindowGlass::OnStreamError(const yRecord& message) {
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    const long code = message.AsInt32('errc', -1);
    const int32_t closed = message.AsInt32('okin', 0);
    // The failed run's kind: its archive (recording) when it had one, else its stream.
    const kaOutputKind kind =
        (closed & kaOutputKindType(kaOutputKind::kRecording)) ? kaOutputKind::kRecording : kaOutputKind::kBroadcast;
    yRecord error_record;
    for (const char* name : {"destination", "rtsp:error_message", kaOutputFailureKey, kaOutputMovedToKey})
        if (message.ExistsName(name)) error_record.SetCString(name, message.AsCString(name, ""));
    if (message.ExistsName("rtsp:error_code")) error_record.SetInt32("rtsp:error_code", message.AsInt32("rtsp:error_code", 0));
    actions->OutputErrorText(code, error_record);
    ShowOutputState();
    ShowOutputError(error_record, kaOutputKindWindow(kind));
}

void kamWindowGlass::ShowOutputError(const yRecord& error_record, long output_window_kind) {
    output_window_kind_ = output_window_kind;
    const yString first(error_record.AsCString("first_error", "")), second(error_record.AsCString("second_error", ""));
    show_alert(kOutputErrorAlert, first.CString(), second.CString(), "dialog_ok", nullptr, "edit", nullptr);
}

long kamWindowGlass::OutputAlert_Response(long what, long button) {
    if (what != long(kOutputErrorAlert)) return 0;
    const bool pending = close_pending_.exchange(false);
    if (button == 4) {
        if (kaAppServices* app = controller_->AppServices()) app->OpenOutputWindow(controller_, output_window_kind_, 0);
        if (pending) State_CloseResponse(false);
        return 1;
    }
    return pending ? 2 : 1;
}

bool kamWindowGlass::RebuildOutputMenuItem(yRecord& item, const char* command) {
    if (!command) return false;
    long kind = -1;
    const char* start = nullptr;
    const char* stop = nullptr;
    if (std::strcmp(command, "cmd_broadcast_toggle") == 0) {
        kind = kBroadcastOutputs;
        start = "menu_StartBroadcast";
        stop = "menu_StopBroadcast";
    } else if (std::strcmp(command, "cmd_save_to_disk_toggle") == 0) {
        kind = kRecordingOutputs;
        start = "menu_StartRecording";
        stop = "menu_StopRecording";
    } else {
        return false;
    }
    const bool running = output_running(kind);
    const uint32_t bit = output_bit(kind);
    const bool starting = (outputs_pending_.load() & outputs_starting_.load() & bit) != 0;
    uMenuRecord menu(item);
    // A kind that starts can be stopped (the start is given up, or stopped after its first frame);
    // one whose stop is under way waits for it.
    menu.SetDimmed((outputs_pending_.load() & bit) != 0 && !starting);
    menu.SetTitle(running || starting ? stop : start);
    menu.SetChecked(running);
    return true;
}

void kamWindowGlass::show_lamps() {
    const bool broadcasting = output_running(kBroadcastOutputs), recording = output_running(kRecordingOutputs);
    const uint32_t starting = lamp_blink_on_ ? outputs_starting_.load() : 0;
    LockWrite();
    for (const auto& [id, on] : {std::pair<long, bool>{broadcasting_led_, broadcasting || (starting & 2u)},
                                 {recording_led_, recording || (starting & 1u)}}) {
        uView* lamp = id ? ViewByID(id) : nullptr;
        if (!lamp || lamp->IsVisible(false) == on) continue;
        lamp->SetVisibility(on);
        lamp->ForceReLayout(0, 0);
    }
    UnlockWrite();
}

void kamWindowGlass::ShowOutputState() {
    show_lamps();
    const bool broadcasting = output_running(kBroadcastOutputs), recording = output_running(kRecordingOutputs);
    if (!recording && !broadcasting) ClearStatistics();
    if (kaAppServices* app = controller_->AppServices()) app->LiveResizing(!recording && !broadcasting);
}

void kamWindowGlass::BlinkStartingLamps() {
    if (outputs_starting_.load() == 0) return;
    if (++lamp_blink_ticks_ < kLampBlinkTicks) return;
    lamp_blink_ticks_ = 0;
    lamp_blink_on_ = !lamp_blink_on_;
    show_lamps();
}

void kamWindowGlass::ClearStatistics() {
    LockWrite();
    for (const char* name : {"kam_timeclock", "kam_cpu", "kam_fps", "kam_datarate"})
        if (uView* v = ViewFindByNameLocked(name); v && *v->AsCString('titl', "")) v->SetCString('titl', "", 2);
    UnlockWrite();
}

void kamWindowGlass::SetStatisticsClock(std::function<int64_t()> now) {
    std::lock_guard<std::mutex> hold(stats_mutex_);
    stats_clock_ = std::move(now);
}

void kamWindowGlass::SetStatisticsSource(std::function<long(kaOutputStatistics&)> source) {
    std::lock_guard<std::mutex> hold(stats_mutex_);
    stats_source_ = std::move(source);
}

void kamWindowGlass::UpdateStatistics() {
    std::lock_guard<std::mutex> hold(stats_mutex_);
    const int64_t now = stats_clock_ ? stats_clock_() : yTime::MicroNow();
    const int64_t elapsed = now - next_stats_time_;
    if (elapsed < kStatsEarly) return;
    kaOutputStatistics stats;
    long result = -1;
    if (stats_source_) result = stats_source_(stats);
    else if (kaActions* actions = controller_->Actions()) result = actions->OutputStatistics(stats);
    if (result != 0) return;
    const bool late = elapsed > kStatsLate;
    // Frames a second: the frames written since the previous poll over the session time between
    // the two polls.
    const int64_t interval = stats_previous_elapsed_ >= 0 ? stats.elapsed - stats_previous_elapsed_ : 0;
    stats_previous_elapsed_ = stats.elapsed;
    const yString time = kaFormatLocalized(kaLocalized, "output_time", {kaFormatArg::Text(stats.elapsed_text.CString())});
    const yString cpu = kaFormatLocalized(kaLocalized, "output_cpu", {kaFormatArg::Double(double(stats.cpu_load))});
    yString fps, rate;
    if (!late) {
        const double per_second = interval > 0 ? double(stats.frames) * 1e6 / double(interval) : 0.0;
        fps = kaFormatLocalized(kaLocalized, "output_fps", {kaFormatArg::Double(per_second)});
        const int64_t kilobits = int64_t(stats.byte_rate) * 8 / 1000;
        rate = kaFormatLocalized(kaLocalized, "output_datarate", {kaFormatArg::Integer(long(kilobits))});
    }
    LockWrite();
    auto set = [this](const char* name, const yString& text) {
        if (uView* v = ViewFindByNameLocked(name)) v->SetCString('titl', text.CString(), 2);
    };
    set("kam_timeclock", time);
    set("kam_cpu", cpu);
    if (!late) {
        set("kam_fps", fps);
        set("kam_datarate", rate);
    }
    UnlockWrite();
    next_stats_time_ = late ? now : next_stats_time_ + kStatsPeriod;
}
