// The output slots of the actions layer: starting and stopping recordings and broadcasts on one
// output session, their error texts and statistics.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foOutputAccessor.h"
#include "kaActions.h"
#include "kaExportPresetTable.h"
#include "kaLocalizedFormat.h"
#include "kaOutputSessions.h"
#include "kaScreenSaverSuspender.h"
#include "yCriticalRW.h"
#include "yFileStream.h"
#include "yRecord.h"
#include "yString.h"
#include "yTable.h"
#include "yTrace.h"

namespace {

// The output type of the layer's kind argument; a kind it does not know means recording.
int32_t output_kind(int32_t kind) {
    return kaOutputKindType(kaOutputKindForActions(kind).value_or(kaOutputKind::kRecording));
}

// A copy of the first child of a document state record (table read lock); false when none.
bool read_state_child(kaActionsHost& host, kaStateRecord which, yRecord& out) {
    const int32_t id = host.StateRecordID(which);
    if (!id) return false;
    yTable& table = host.DocumentTable();
    yAutoCriticalRead hold(&table.Lock());
    yRecord* record = table.GetRecord(id);
    if (!record || !record->HasChildren()) return false;
    out.Copy(*record->Child(0), true, false);
    return true;
}

// Nothing of the session is open and no start of it waits on its server: it may end.
bool session_spent(kaOutputSessions& sessions, unsigned long session) {
    return sessions.OpenOutputCount(session) <= 0 && sessions.ConnectingOutputs(session) == 0;
}

}  // namespace

// Holds outputs_lock_ through a start or stop; the queries that come meanwhile answer from the state
// kept when it ends.
class kaActions::OutputsChange {
public:
    explicit OutputsChange(kaActions& actions) : actions_(actions) {
        actions_.outputs_changing_.fetch_add(1, std::memory_order_acq_rel);
        actions_.outputs_lock_.lock();
    }
    ~OutputsChange() {
        actions_.keep_outputs_state();
        actions_.outputs_lock_.unlock();
        actions_.outputs_changing_.fetch_sub(1, std::memory_order_acq_rel);
    }
    OutputsChange(const OutputsChange&) = delete;
    OutputsChange& operator=(const OutputsChange&) = delete;

private:
    kaActions& actions_;
};

bool kaActions::lock_for_query(std::unique_lock<std::mutex>& hold) {
    hold = std::unique_lock<std::mutex>(outputs_lock_, std::defer_lock);
    // Another query holds it for a moment; a change may hold it for a peer's time-out.
    while (!hold.try_lock()) {
        if (outputs_changing_.load(std::memory_order_acquire) > 0) return false;
        std::this_thread::yield();
    }
    return true;
}

void kaActions::keep_outputs_state() {
    int32_t kinds = 0, starting = 0;
    if (sessions_ && session_id_)
        for (const int32_t type : {fo_output_archive, fo_output_streaming}) {
            if (sessions_->IsOutputActive(session_id_, type)) kinds |= type;
            if (sessions_->OutputsWithoutFrames(session_id_, type) > 0) starting |= type;
        }
    kinds_kept_.store(kinds, std::memory_order_release);
    starting_kept_.store(starting, std::memory_order_release);
    session_kept_.store(sessions_ && session_id_ != 0, std::memory_order_release);
}

void kaActions::suspend_saver() {
    if (saver_suspended_) return;
    saver_suspended_ = true;
    host_.ScreenSaver().Suspend();
}

void kaActions::resume_saver() {
    if (!saver_suspended_) return;
    saver_suspended_ = false;
    host_.ScreenSaver().Resume();
}

void kaActions::outputs_init() {
    sessions_ = new kaOutputSessions();
    kaOutputSessions::SetLocalizer(host_.Localizer());
    // A write failure that closed the session's last output: the session ends as a stop would.
    sessions_->SetIdleCallback([this](unsigned long id) {
        // A plain hold: the window that heard of the failure asks the state now, not the kept one.
        std::lock_guard<std::mutex> hold(outputs_lock_);
        if (!sessions_ || id != session_id_ || !session_spent(*sessions_, id)) return;
        sessions_->EndSession(id);
        session_id_ = 0;
        resume_saver();
        keep_outputs_state();
    });
}

void kaActions::outputs_end() {
    kaOutputSessions* sessions = nullptr;
    {
        const OutputsChange hold(*this);
        if (!sessions_) return;
        sessions_->SetIdleCallback(nullptr);
        sessions_->EndAll();
        resume_saver();
        session_id_ = 0;
        sessions = sessions_;
        sessions_ = nullptr;
    }
    // The starts whose connection EndAll gave up still hold the list until they are back.
    {
        std::unique_lock<std::mutex> hold(connects_lock_);
        connects_done_.wait(hold, [this] { return connects_ == 0; });
    }
    // Outside the lock: the list's error thread may be waiting for it.
    delete sessions;
}

long kaActions::OutputList(yRecord& out) {
    yRecord list;
    if (!read_state_child(host_, kaStateRecord::kAdvancedOutput, list) || list.IsEmpty()) {
        // Older documents: the single output record (or the outputs it holds) with the preset name.
        list.MakeEmpty();
        yString preset;
        host_.LegacyPresetName(preset);
        const int32_t id = host_.StateRecordID(kaStateRecord::kLegacyOutput);
        if (id) {
            yTable& table = host_.DocumentTable();
            yAutoCriticalRead hold(&table.Lock());
            yRecord* legacy = table.GetRecord(id);
            // The single output, or a destination holding the outputs; anything else holds none.
            if (legacy && (legacy->HasChildren() || legacy->ExistsID(foOutputAccessor::kOutputType))) {
                if (legacy->HasChildren()) {
                    yRecordIterator it(*legacy);
                    for (it.Init(); it(); it.Next()) list.AddChild(yRecord::CopySubtree(*it(), false));
                } else {
                    list.AddChild(yRecord::CopySubtree(*legacy, false));
                }
                yRecordIterator it(list);
                for (it.Init(); it(); it.Next()) foOutputAccessor(it()).SetPresetName(preset.CString());
            }
        }
        if (list.IsEmpty()) return -1;
    }
    out.MakeEmpty();
    GroupOutputsByPreset(list, out);
    return 0;
}

void kaActions::FillOutputErrorDetails(foOutputAccessor& failed, foOutputAccessor& group, yRecord& error_record) {
    const char* preset = group.PresetName();
    if (!preset || !*preset) return;
    error_record.SetInt32("port", int32_t(failed.GetRTSPPort()));
    yString format, destination;
    if (kaExportPresetTable::Default()->FormatOfPreset(preset, format) == 0 &&
        kaOutputSessions::DescribeFormat(format.CString(), failed, destination) == 0)
        error_record.SetCString("destination", destination.CString());
}

long start_output_with_list(kaActions& actions, int32_t kind, yRecord& output_list, yRecord& annotations,
                            yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                            kaExistingRecording existing, std::vector<kaPendingConnect>* connects) {
    kaOutputSessions& sessions = *actions.sessions_;
    kaExportPresetTable& presets = *kaExportPresetTable::Default();
    const int32_t okind = output_kind(kind);
    long result = 0;
    bool made = false, runs_added = false;
    bool refusal_told = false;
    std::vector<std::pair<yRecord*, std::string>> refusals;  // groups whose run the writer refused

    // A group whose preset the writer refused: its words, the preset and the output's destination,
    // for the first output of the kind that fails so.
    auto tell_refusal = [&](yRecord& group_record, const std::string& why) {
        foOutputAccessor group(&group_record);
        foOutputAccessor output;
        if (refusal_told || foOutputAccessor::FindOutputForType(group_record, output, okind, false) != 0 ||
            !output.OutputEnabled())
            return;
        refusal_told = true;
        const char* preset = group.PresetName() ? group.PresetName() : "";
        const yString text =
            why.empty() ? kaFormatLocalized(actions.host_.Localizer(), "output_preset_refused_no_reason",
                                            {kaFormatArg::Text(preset)})
                        : kaFormatLocalized(actions.host_.Localizer(), "output_preset_refused",
                                            {kaFormatArg::Text(preset), kaFormatArg::Text(why.c_str())});
        error_record.SetCString(kaOutputFailureKey, text.CString());
        actions.FillOutputErrorDetails(output, group, error_record);
        // A destination the format cannot describe: the output's own address.
        if (!error_record.ExistsName("destination") && output.URL() && *output.URL())
            error_record.SetCString("destination", output.URL());
        if (failed_output) *failed_output = output;
    };

    // The settings of a group's preset; false when it has none.
    auto preset_settings = [&](yRecord& group, yRecord& out) {
        yAutoCriticalRead hold(&presets.Lock());
        yRecord* preset = presets.PresetByName(foOutputAccessor(&group).PresetName());
        if (!preset || !preset->HasChildren()) return false;
        out.Copy(*preset->Child(0), true, false);
        return true;
    };

    if (!actions.session_id_) {
        if (output_list.IsEmpty()) {
            yTraceNote("kaActions::start_output_with_list() - no settings to use\n");
            return -1;
        }
        unsigned long id = 0;
        result = sessions.CreateEmptySession(actions.host_.LiveRenderBlock(), stream_error_observer, &id);
        if (result != 0) {
            yTraceNote("kaActions::start_output_with_list() - CreateEmptySession() failed %ld\n", result);
            return result;
        }
        actions.session_id_ = uint32_t(id);
        made = true;
        yRecordIterator it(output_list);
        unsigned long g = 0;
        for (it.Init(); it(); it.Next(), ++g) {
            yRecord& group = *it();
            if (CountEnabledOutputs(group, fo_output_archive) + CountEnabledOutputs(group, fo_output_streaming) == 0)
                continue;
            yRecord settings;
            if (!preset_settings(group, settings)) continue;
            std::string why;
            result = sessions.AddRun(id, settings, long(g + 1), &why);
            if (result != 0) refusals.emplace_back(&group, why);
            runs_added = true;
        }
    }
    const unsigned long session = actions.session_id_;
    if (sessions.GetOutputCount(session) == 0) {
        if (made) {
            sessions.EndSession(session);
            actions.session_id_ = 0;
        }
        yTraceNote("kaActions::start_output_with_list() - GetOutputCount() returned 0 %ld\n", result);
        for (auto& [group, why] : refusals) tell_refusal(*group, why);
        return -29;
    }

    // The numbered files of this take share their number, whichever of them failed before.
    std::vector<yString> numbered;
    yRecordIterator files(output_list);
    for (files.Init(); files(); files.Next()) {
        foOutputAccessor output;
        if (okind == fo_output_archive &&
            foOutputAccessor::FindOutputForType(*files(), output, okind, false) == 0 && output.OutputEnabled() &&
            output.AutoIncrementFileName() && output.URL())
            numbered.emplace_back(output.URL());
    }
    sessions.BeginTake(session, numbered, existing == kaExistingRecording::kKeep);
    if (okind == fo_output_streaming) sessions.AllowConnects(session);

    // Each output fails alone: what opened before it, and what ran already, go on.
    long failure = 0;
    yRecordIterator groups(output_list);
    unsigned long g = 0;
    for (groups.Init(); groups(); groups.Next(), ++g) {
        yRecord& group_record = *groups();
        foOutputAccessor group(&group_record);
        foOutputAccessor output;
        if (foOutputAccessor::FindOutputForType(group_record, output, okind, false) != 0 || !output.OutputEnabled())
            continue;
        const long tag = long(g + 1);
        long r = 0;
        if (sessions.FindRun(session, tag, nullptr, nullptr) != 0) {
            yRecord settings;
            std::string why;
            const bool known = preset_settings(group_record, settings);
            r = known ? sessions.AddRun(session, settings, tag, &why) : -1;
            if (known && r != 0 && failure == 0) {
                failure = r;
                tell_refusal(group_record, why);
                continue;
            }
        }
        if (r == 0 && connects && okind == fo_output_streaming) {
            // Its server is waited for once the outputs lock is given back.
            connects->push_back(kaPendingConnect{tag, std::shared_ptr<yRecord>(yRecord::CopySubtree(group_record, false))});
            continue;
        }
        const bool destination_told = error_record.ExistsName("destination");
        if (r == 0) r = sessions.UpdateRunOutput(session, tag, output, &annotations, fo_output_update_add, &error_record);
        if (r != 0 && failure == 0) {
            failure = r;
            // The file the writer tried (a numbered take's own name, not the output's) stays named.
            const yString tried(okind == fo_output_archive && !destination_told
                                    ? error_record.AsCString("destination", "")
                                    : "");
            actions.FillOutputErrorDetails(output, group, error_record);
            if (!tried.IsEmpty()) error_record.SetCString("destination", tried.CString());
            if (failed_output) *failed_output = output;
        }
    }
    sessions.EndTake(session);
    result = failure;
    const bool waiting = connects && !connects->empty();
    if (made && !waiting && sessions.OpenOutputCount(session) <= 0) {
        // Nothing of this new session opened: it goes.
        sessions.EndSession(session);
        actions.session_id_ = 0;
        yTraceNote("kaActions::start_output_with_list() - closing the session on an error\n");
        if (result == 0) result = -1;
    } else if (runs_added) {
        const long begun = sessions.BeginSession(session, 0);
        if (begun != 0) {
            if (made) {
                sessions.EndSession(session);
                actions.session_id_ = 0;
                if (connects) connects->clear();
                yTraceNote("kaActions::start_output_with_list() - closing the session on an error\n");
            }
            if (result == 0) result = begun;
        }
    }
    if (result != 0) yTraceNote("kaActions::start_output_with_list() - return err %ld\n", result);
    return result;
}

long kaActions::StartOutputs(yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                             int32_t kind) {
    return StartOutputs(error_record, failed_output, stream_error_observer, kind, kaExistingRecording::kKeep);
}

long kaActions::StartOutputs(yRecord& error_record, foOutputAccessor* failed_output, int32_t stream_error_observer,
                             int32_t kind, kaExistingRecording existing) {
    std::vector<kaPendingConnect> connects;
    yRecord annotations;
    kaOutputSessions* sessions = nullptr;
    unsigned long session = 0;
    long result = 0;
    {
        const OutputsChange hold(*this);
        if (!sessions_) return -1;
        yRecord list;
        if (OutputList(list) != 0) return -1;
        read_state_child(host_, kaStateRecord::kOutputAnnotations, annotations);
        result = start_output_with_list(*this, kind, list, annotations, error_record, failed_output,
                                        stream_error_observer, existing, &connects);
        // Once per session, once something of it runs: a start whose server is still to answer
        // suspends it when it is through.
        if (session_id_ != 0 && (connects.empty() || sessions_->OpenOutputCount(session_id_) > 0)) suspend_saver();
        if (connects.empty()) {
            if (result != 0) OutputErrorText(result, error_record);
            return result;
        }
        sessions = sessions_;
        session = session_id_;
        std::lock_guard<std::mutex> count(connects_lock_);
        ++connects_;
    }
    // The servers are waited for without the outputs lock: the recording starts, stops and fails
    // meanwhile, and a stop of this kind (or the end of the outputs) gives the wait up.
    const int32_t okind = output_kind(kind);
    bool cancelled = false;
    for (kaPendingConnect& c : connects) {
        foOutputAccessor output, group(c.group.get());
        if (foOutputAccessor::FindOutputForType(*c.group, output, okind, false) != 0) continue;
        const long r = sessions->UpdateRunOutput(session, c.tag, output, &annotations, fo_output_update_add, &error_record);
        if (r == kfoOutputCancelled) {
            cancelled = true;
        } else if (r != 0 && result == 0) {
            result = r;
            FillOutputErrorDetails(output, group, error_record);
            if (failed_output) *failed_output = output;
        }
    }
    {
        std::lock_guard<std::mutex> count(connects_lock_);
        --connects_;
    }
    connects_done_.notify_all();
    if (cancelled && result == 0) result = kfoOutputCancelled;
    {
        const OutputsChange hold(*this);
        // A session left with nothing open (the start failed or was given up, the recording beside
        // it stopped meanwhile) ends as a stop would end it.
        if (sessions_ && session_id_ == session && session_spent(*sessions_, session)) {
            sessions_->EndSession(session);
            session_id_ = 0;
            resume_saver();
            yTraceNote("kaActions::start_output_with_list() - closing the session on an error\n");
            if (result == 0) result = -1;
        }
        if (sessions_ && session_id_ != 0) suspend_saver();
    }
    if (result != 0) {
        yTraceNote("kaActions::StartOutputs() - return err %ld\n", result);
        OutputErrorText(result, error_record);
    }
    return result;
}

void kaActions::ExistingRecordings(int32_t kind, std::vector<yString>& out) {
    out.clear();
    if (output_kind(kind) != fo_output_archive) return;
    yRecord list;
    if (OutputList(list) != 0) return;
    yRecordIterator groups(list);
    for (groups.Init(); groups(); groups.Next()) {
        foOutputAccessor output;
        if (foOutputAccessor::FindOutputForType(*groups(), output, fo_output_archive, false) == 0 &&
            output.OutputEnabled() && !output.AutoIncrementFileName() && output.URL() && *output.URL() &&
            yFileStream::Exists(output.URL()))
            out.emplace_back(output.URL());
    }
}

long kaActions::StopOutputs(int32_t kind, yRecord& error_record, void*) {
    const OutputsChange hold(*this);
    if (!sessions_ || !session_id_) return 0;
    const int32_t okind = output_kind(kind);
    // A start of the kind waiting on its server is given up: the stop is carried out by that.
    long result = sessions_->CancelConnects(session_id_, okind) > 0 ? 0 : -1;
    yRecord destination;
    long tag = 0;
    for (long i = 0; sessions_->GetRunDestination(session_id_, i, destination, &tag) == 0; ++i) {
        foOutputAccessor output;
        if (foOutputAccessor::FindOutputForType(destination, output, okind, false) != 0 || !output.OutputEnabled())
            continue;
        output.SetOutputEnabled(false);
        result = sessions_->UpdateRunOutput(session_id_, tag, output, nullptr, fo_output_update_remove, &error_record);
    }
    // A session whose other kind still waits on its server is that start's to end.
    if (session_spent(*sessions_, session_id_)) {
        const long finished = sessions_->EndSession(session_id_);
        session_id_ = 0;
        resume_saver();
        if (finished != 0) {
            yTraceNote("kaActions::StopOutputs() - finishing the outputs failed %ld\n", finished);
            if (result == 0) result = finished;
        }
    }
    if (result != 0) OutputErrorText(result, error_record);
    return result;
}

bool kaActions::CancelStarting(int32_t kind) {
    // Not a change: it must not wait behind one, and it touches only the list's own state.
    std::lock_guard<std::mutex> hold(outputs_lock_);
    if (!sessions_ || !session_id_) return false;
    return sessions_->CancelConnects(session_id_, output_kind(kind)) > 0;
}

bool kaActions::IsOutputKindRunning(int32_t kind) {
    std::unique_lock<std::mutex> hold;
    if (!lock_for_query(hold)) return (kinds_kept_.load(std::memory_order_acquire) & output_kind(kind)) != 0;
    return sessions_ && session_id_ && sessions_->IsOutputActive(session_id_, output_kind(kind));
}

bool kaActions::HasRunningSession() {
    std::unique_lock<std::mutex> hold;
    if (!lock_for_query(hold)) return session_kept_.load(std::memory_order_acquire);
    return session_id_ != 0;
}

bool kaActions::IsOutputKindStarting(int32_t kind) {
    std::unique_lock<std::mutex> hold;
    if (!lock_for_query(hold)) return (starting_kept_.load(std::memory_order_acquire) & output_kind(kind)) != 0;
    return sessions_ && session_id_ && sessions_->OutputsWithoutFrames(session_id_, output_kind(kind)) > 0;
}

int64_t kaActions::PendingOutputWrites() {
    std::unique_lock<std::mutex> hold;
    // A change under way may be handing the writers what they have to write.
    if (!lock_for_query(hold)) return -1;
    return sessions_ ? sessions_->PendingWrites() : 0;
}

void kaActions::OutputErrorText(long code, yRecord& error_record) {
    static const struct {
        long code;
        const char* key;
    } keys[] = {
        {-14, "output_connection_timedout"},
        {-19, "output_no_host_lookup"},
        {-20, "output_couldnt_connect"},
        {-1001, "output_couldnt_create_file"},
        {-1002, "output_couldnt_open_packetizer"},
        {-1006, "output_couldnt_create_file_access_denied"},
        {-1101, "output_precondition_failed"},
        {-1102, "output_authorize_failed"},
        {-1107, "output_parse_error"},
        {-1110, "output_rtsp_forbidden"},
        {-1201, "wmv_access_denied"},
        {-1202, "wmv_server_unavailable"},
        {-1203, "wmv_server_invalid_name"},
        {-1204, "wmv_server_no_resource"},
        {-1205, "wmv_server_incompat_push"},
        {-1206, "wmv_server_push_cant_connect"},
        {-1207, "wmv_server_not_found"},
    };
    const fo_localizer localizer = host_.Localizer();
    const char* key = nullptr;
    for (const auto& k : keys)
        if (k.code == code) key = k.key;
    yString first;
    if (error_record.AsInt32("rtsp:error_code", 0) != 0 && error_record.ExistsName("rtsp:error_message")) {
        // The server's own words say more than any code's text.
        const yString message(error_record.AsCString("rtsp:error_message", ""));
        const int32_t status = error_record.AsInt32("rtsp:error_code", 0);
        // A redirection is never followed (the output's credentials go to its own server only):
        // say so, rather than the bare status, which reads as a failure of the server.
        first = kaFormatLocalized(localizer, status >= 300 && status < 400 ? "output_redirected" : "output_rtsp_err",
                                  {kaFormatArg::Text(message.CString()), kaFormatArg::Integer(status)});
    } else if (const char* failure = error_record.AsCString(kaOutputFailureKey, nullptr); failure && *failure) {
        // What the output itself tells ended it, rather than the code's general text; a file
        // moved while it recorded, with where it is now when the system told.
        first = failure;
        if (const char* now = error_record.AsCString(kaOutputMovedToKey, ""); *now && std::strcmp(failure, "output_file_moved") == 0)
            first = kaFormatLocalized(localizer, "output_file_moved_to", {kaFormatArg::Text(now)});
    } else if (key) {
        first = key;
    } else if (code == -21) {
        first = kaFormatLocalized(localizer, "output_connection_refused", {kaFormatArg::Integer(error_record.AsInt32("port", 554))});
    } else {
        first = kaFormatLocalized(localizer, "output_unknown_err", {kaFormatArg::Integer(code)});
    }
    yString second;
    if (error_record.ExistsName("destination")) {
        const yString destination(error_record.AsCString("destination", ""));
        second = kaFormatLocalized(localizer, "destination_error_msg", {kaFormatArg::Text(destination.CString())});
    } else {
        second = kaFormatLocalized(localizer, "error_code_msg", {kaFormatArg::Integer(code)});
    }
    error_record.SetCString("first_error", first.CString());
    error_record.SetCString("second_error", second.CString());
}

long kaActions::EnabledOutputCount(int32_t kind) {
    yRecord list;
    if (!read_state_child(host_, kaStateRecord::kAdvancedOutput, list)) return 0;
    return CountEnabledOutputs(list, output_kind(kind));
}

long kaActions::OutputStatistics(kaOutputStatistics& out) {
    std::unique_lock<std::mutex> hold;
    if (!lock_for_query(hold)) return -1;
    if (!sessions_ || !session_id_) return -1;
    return sessions_->GetStatistics(session_id_, &out);
}

void kaActions::CheckAnnouncedURLs() {
    std::unique_lock<std::mutex> hold;
    if (!lock_for_query(hold)) return;
    if (!sessions_ || !session_id_) return;
    yRecord destination;
    long tag = 0;
    for (long i = 0; sessions_->GetRunDestination(session_id_, i, destination, &tag) == 0; ++i) {
        foOutputAccessor output;
        if (foOutputAccessor::FindOutputForType(destination, output, fo_output_streaming, false) == 0 &&
            output.OutputEnabled())
            kaOutputSessions::CheckURLString(output);
    }
}
