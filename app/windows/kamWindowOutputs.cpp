// The main window's outputs: the recording and broadcast toggles, failures while writing, the
// lamps and the statistics.
#include <cstring>
#include <optional>
#include <vector>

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
#include "yTable.h"
#include "yTime.h"

namespace {

// The actions layer's numbers of the kinds, which ToggleOutput and output_running take.
constexpr long kRecordingOutputs = kaOutputKindActions(kaOutputKind::kRecording);
constexpr long kBroadcastOutputs = kaOutputKindActions(kaOutputKind::kBroadcast);

// The output settings window's kind of the actions layer's kind; any other kind means recording.
long settings_kind(long kind) {
    std::optional<kaOutputKind> known;
    if (kind == long(int32_t(kind))) known = kaOutputKindForActions(int32_t(kind));
    return kaOutputKindWindow(known.value_or(kaOutputKind::kRecording));
}

constexpr int64_t kStatsPeriod = 1000000;
constexpr int64_t kStatsEarly = 999000;
constexpr int64_t kStatsLate = 1050000;

}  // namespace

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

void kamWindowGlass::ToggleOutput(long kind, bool* alert_shown) {
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    output_window_kind_ = settings_kind(kind);
    const bool running = actions->IsOutputKindRunning(int32_t(kind));
    if (!running) {
        kaAppServices* app = controller_->AppServices();
        if (!has_output_configuration()) {
            if (app) app->OpenOutputWindow(controller_, output_window_kind_, 0);
            return;
        }
        if (actions->EnabledOutputCount(int32_t(kind)) == 0) {
            if (app) app->OpenOutputWindow(controller_, output_window_kind_, 1);
            return;
        }
        if (ask_before_replacing(kind)) return;
    }
    if (!running && !actions->HasRunningSession()) {
        // A new session: its first poll shows time and load only.
        std::lock_guard<std::mutex> hold(stats_mutex_);
        next_stats_time_ = 0;
        stats_previous_elapsed_ = -1;
    }
    yRecord error_record;
    const long result = running ? actions->StopOutputs(int32_t(kind), error_record)
                                : actions->StartOutputs(error_record, nullptr, int32_t(SashObserverID()), int32_t(kind),
                                                        existing_answer_.value_or(kaExistingRecording::kKeep));
    if (result != 0) {
        ShowOutputError(error_record, settings_kind(kind));
        if (alert_shown) *alert_shown = true;
    }
    ShowOutputState();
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
    ToggleOutput(kRecordingOutputs);
    existing_answer_.reset();
}

void kamWindowGlass::StopAllOutputs(bool* alert_shown) {
    if (alert_shown) *alert_shown = false;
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
    for (const char* name : {"destination", "rtsp:error_message"})
        if (message.ExistsName(name)) error_record.SetCString(name, message.AsCString(name, ""));
    if (message.ExistsName("rtsp:error_code")) error_record.SetInt32("rtsp:error_code", message.AsInt32("rtsp:error_code", 0));
    actions->OutputErrorText(code, error_record);
    ShowOutputState();
    ShowOutputError(error_record, kaOutputKindWindow(kind));
}

void kamWindowGlass::ShowOutputError(const yRecord& error_record, long output_window_kind) {
    output_window_kind_ = output_window_kind;
    uDialogOptions options(kOutputErrorAlert, error_record.AsCString("first_error", ""),
                           error_record.AsCString("second_error", ""));
    options.ok_title = "dialog_ok";
    options.other_title = "edit";
    WindowModalAlert(options);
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
    uMenuRecord menu(item);
    menu.SetDimmed(false);
    menu.SetTitle(running ? stop : start);
    menu.SetChecked(running);
    return true;
}

void kamWindowGlass::ShowOutputState() {
    const bool broadcasting = output_running(kBroadcastOutputs), recording = output_running(kRecordingOutputs);
    LockWrite();
    for (const auto& [id, on] : {std::pair<long, bool>{broadcasting_led_, broadcasting}, {recording_led_, recording}}) {
        uView* lamp = id ? ViewByID(id) : nullptr;
        if (!lamp || lamp->IsVisible(false) == on) continue;
        lamp->SetVisibility(on);
        lamp->ForceReLayout(0, 0);
    }
    UnlockWrite();
    if (!recording && !broadcasting) ClearStatistics();
    if (kaAppServices* app = controller_->AppServices()) app->LiveResizing(!recording && !broadcasting);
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
