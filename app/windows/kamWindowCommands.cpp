// The main window's commands and menus, save and import, the external display, capture device
// settings, the close protocol, the alerts of its first showing and the tutorial offer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hApp.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaLocalizedFormat.h"
#include "yFileStream.h"
#include "ySaveStream.h"
#include "kaMissingAssets.h"
#include "kaPrefsRecord.h"
#include "kaShell.h"
#include "kaShotUtils.h"
#include "kaTheaterPlayer.h"
#include "kaUpdateCheck.h"
#include "kaVideoGlass.h"
#include "kaWorkerThread.h"
#include "kamLayerGlass.h"
#include "kamWindowGlass.h"
#include "neCapturePlugs.h"
#include "neDisplay_XI.h"
#include "neOutputDevice.h"
#include "uDialogOptions.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uMenuRecord.h"
#include "uResources.h"
#include "uView.h"
#include "yObserver.h"
#include "yTable.h"
#include "yTrace.h"

namespace {

// Each panel request carries one of these codes, and the answer comes back as a message with the
// same code, which handle_commands_message dispatches on.
constexpr uint32_t kSavePanel = 'kamS', kImportPanel = 'iPnl';
constexpr uint32_t kImportFirstShot = 'kmIS', kImportDone = 'kmID', kCaptureSettingsChanged = 'cdSC';
// Button numbers of a dialog answer. The save question treats a number that is neither of these as
// "don't save", so its third button needs no constant.
constexpr long kAnswerOK = 1, kAnswerCancel = 2;
// Unreadable files an import alert names before it gives only the count.
constexpr size_t kImportNamesShown = 5;
constexpr size_t kAlertsKept = 32;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// One import: its files in order and what became of them. Jobs point at their item; the batch is
// kept in a process list until its last job ran, so jobs a stopped worker dropped leave nothing
// unreachable.
struct ImportBatch;
// The address of an item is the argument of its job. The vector that holds the items must
// therefore not grow or shrink once the first job is queued.
struct ImportItem {
    ImportBatch* batch = nullptr;
    size_t index = 0;
};
// The paths, items, layer, scene and observer are filled in before the first job is queued and
// only read afterwards, so jobs read them without the lock. The counters and the list of failures
// change from job to job and need it. The batch is also the alert parent handed to the shot
// utilities.
struct ImportBatch : public kaAlertParent {
    kaDocumentController* controller = nullptr;
    std::vector<std::string> paths;
    std::vector<ImportItem> items;
    long layer = 2, one_quad = 0, observer = 0;
    std::mutex lock;   // leaf: the fields below
    size_t finished = 0;
    long made = 0;
    std::vector<std::string> failed;
    // Media alerts of single files are gathered into the batch's one alert.
    void ShowMediaAlert(const char*, const char*) override {}
};

std::mutex g_batches_lock;   // leaf
// The caller holds g_batches_lock for as long as it uses the returned list, since the list itself
// has no protection of its own.
std::vector<std::unique_ptr<ImportBatch>>& batches() {
    static std::vector<std::unique_ptr<ImportBatch>> list;
    return list;
}

// Makes one shot from one file on the worker thread, then books the outcome in the batch. The
// window hears of it only through posted notes: one after the first shot made, one after the last
// file. The job that finishes last also removes the batch from the process list.
void run_import_job(uintptr_t argument, uint32_t) {
    auto* item = reinterpret_cast<ImportItem*>(argument);
    ImportBatch& b = *item->batch;
    const std::string& path = b.paths[item->index];
    long layer = b.layer, shot = 0;
    // Without a live player the result is -1, so the file is counted as failed and still moves the
    // batch towards its end.
    kaTheaterPlayer* live = b.controller->Document()->FirstPlayer();
    const long err = live ? kaShotUtils::NewShotFromMedia(path.c_str(), *live, &shot, b.one_quad, &b, &layer, false) : -1;
    bool first = false, last = false;
    long made = 0;
    std::vector<std::string> failed;
    {
        std::lock_guard<std::mutex> hold(b.lock);
        // The old value of the counter is compared, so first is true for exactly one job of the
        // batch, the one that makes shot number one. A result of 0 without a shot id counts as a
        // failure.
        if (err == 0 && shot) first = b.made++ == 0;
        else b.failed.push_back(path);
        // With three paths the counter reads 1, 2 and 3 as jobs finish, and only the third sees
        // last. Deciding this under the lock keeps two jobs from both closing the batch.
        last = ++b.finished == b.paths.size();
        if (last) {
            made = b.made;
            failed.swap(b.failed);
        }
    }
    // Posted as soon as one shot exists, so the document is marked modified while the rest of the
    // files are still being read. The lock has been let go before posting.
    if (first) {
        auto* note = new yRecord;
        note->SetInt32(kMsgWhatID, int32_t(kImportFirstShot));
        yObserverHandler::PostNotification(b.observer, note, 0);
    }
    if (!last) return;
    auto* note = new yRecord;
    note->SetInt32(kMsgWhatID, int32_t(kImportDone));
    note->SetInt32('made', int32_t(made));
    note->SetInt32('fail', int32_t(failed.size()));
    std::string names;
    // Seven failures give five names here, while the note's 'fail' still says 7. on_import_done
    // compares that count with the same limit to decide whether to add the dots.
    for (size_t i = 0; i < failed.size() && i < kImportNamesShown; ++i) {
        // Only the part after the last slash is shown, so "/media/a.mov" gives "a.mov"; a path
        // without a slash is shown whole.
        const size_t slash = failed[i].rfind('/');
        names += "\n  " + (slash == std::string::npos ? failed[i] : failed[i].substr(slash + 1));
    }
    note->SetCString('name', names.c_str());
    yObserverHandler::PostNotification(b.observer, note, 0);
    // Erasing the entry destroys the batch, its items and its mutex, so this must stay the last
    // step, with b.lock already released. Nothing after the loop may touch b, item or path.
    std::lock_guard<std::mutex> hold(g_batches_lock);
    auto& list = batches();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == &b) {
            list.erase(it);
            break;
        }
}

}  // namespace

// ---------------------------------------------------------------- command table

int64_t kamWindowGlass::GoSpeedForCommand(const char* command, int64_t def) {
    // The normal speed is 1000000; slowest is four times as long, slow twice, fast a third and
    // fastest a sixth, the last two cut to whole numbers.
    static const struct {
        const char* command;
        int64_t duration;
    } speeds[] = {{"cmd_main_go_slowest", 4000000}, {"cmd_main_go_slow", 2000000}, {"cmd_main_go_normal", 1000000},
                  {"cmd_main_go_fast", 333333},     {"cmd_main_go_fastest", 166666}};
    // A null command and one that matches no row both give def, so the "cmd_main_go_*" row falls
    // back to the normal duration for an ending it does not know.
    if (!command) return def;
    for (const auto& s : speeds)
        if (is(command, s.command)) return s.duration;
    return def;
}

// Accepts the prefix followed by a whole decimal number with an optional minus, and nothing after
// it. "cmd_chgdev_12" gives 12, while "cmd_chgdev_" and "cmd_chgdev_12x" are refused. On refusal
// number is left untouched.
bool kamWindowGlass::ParseNumberCommand(const char* command, const char* prefix, long* number) {
    const size_t n = std::strlen(prefix);
    if (!command || std::strncmp(command, prefix, n) != 0) return false;
    const char* digits = command + n;
    const char* p = *digits == '-' ? digits + 1 : digits;
    // strtol by itself would skip leading blanks, accept a plus sign and return 0 for no digits,
    // so the first character is checked by hand.
    if (*p < '0' || *p > '9') return false;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error below.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(digits, &end, 10);
    if (errno == ERANGE || !end || *end != '\0') return false;
    // The menu rows pass null here: they only want to know whether the command is well formed.
    if (number) *number = value;
    return true;
}

bool kamWindowGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

// The pane itself has already been switched by the time this runs, because the callers' Show...
// call is evaluated as the argument. What is left is to store the resulting state through the
// given setter and mark the document modified, so that the pane's state belongs to what gets
// saved.
void kamWindowGlass::toggle_pane(void (kamState::*keep)(bool) const, bool shown) {
    const kamState state = controller_->Document()->KamState();
    (state.*keep)(shown);
    mark_modified();
}

// A null view name stands for the preview pane, which is looked up by its id instead; an id of 0
// or a view that is not found leaves the item unticked. The view pointer is used only while the
// read lock is held, and the menu record is written after it is let go.
void kamWindowGlass::check_pane_item(yRecord& item, const char* view) {
    uMenuRecord menu(item);
    LockRead();
    uView* v = view ? ViewFindByNameLocked(view) : (preview_pane_ ? ViewByID(preview_pane_) : nullptr);
    const bool checked = v && v->IsVisible(view != nullptr);
    UnlockRead();
    menu.SetDimmed(false);
    menu.SetChecked(checked);
}

// Without application services nothing opens, yet the rows calling this still report their command
// as handled.
void kamWindowGlass::open_layer_window(uint32_t layer) {
    if (kaAppServices* app = controller_->AppServices()) app->OpenLayerWindow(controller_, layer);
}

void kamWindowGlass::play_or_pause_all(bool play) {
    kaClockSet* clocks = controller_->Clocks();
    if (kaTheaterPlayer* live = controller_->Document()->FirstPlayer()) {
        kaTransportContext context;
        context.player = live;
        // The display clock is preferred and the master clock used when there is none. Without a
        // clock set the context keeps the clock it was constructed with.
        if (clocks)
            context.clock = clocks->DisplayClock() ? static_cast<foClock*>(clocks->DisplayClock())
                                                   : static_cast<foClock*>(clocks->MasterClock());
        if (play) live->PlayAll(context);
        else live->PauseAll(context);
    }
}

void kamWindowGlass::jump_to_marker(bool next) {
    kaClockSet* clocks = controller_->Clocks();
    // Without a clock set the jump is measured from time 0.
    if (kaTheaterPlayer* live = controller_->Document()->FirstPlayer())
        live->JumpToMarker(clocks ? clocks->CurrentTime() : 0, next);
}

// The one list that both HandleCommand and Menu_RebuildItem work from: a row joins a command, or a
// pattern ending in a star, with its action and the function that sets its menu item's state.
// Either of the two can be null. The lambdas capture nothing and receive the window as an
// argument, so one static table serves all main windows.
const kaCommandTable<kamWindowGlass>& kamWindowGlass::Commands() {
    using G = kamWindowGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    constexpr auto on = &kaMenuEnabled<G>;
    static const kaCommandRow<G> rows[] = {
        // Documents and windows.
        {"cmd_save", [](G& g, const char*) { g.Save(); return true; }, on, kFiles},
        {"cmd_save_as", [](G& g, const char*) { g.ShowSavePanel(); return true; }, on, kFiles},
        {"cmd_import", [](G& g, const char*) { g.ShowImportPanel(); return true; }, on, kFiles},
        {"cmd_set_document_not_dirty",
         [](G& g, const char*) { g.controller_->Document()->SetModified(false); return true; }, on, kProgram},
        {"cmd_ask_user_to_open_tutorial", [](G& g, const char*) { g.AskTutorial(); return true; }, nullptr, kProgram},
        {"cmd_new_layer_window", [](G& g, const char*) { g.open_layer_window('text'); return true; }, on, kFiles},
        {"cmd_open_text_layer", [](G& g, const char*) { g.open_layer_window('text'); return true; }, on, kProgram},
        {"cmd_open_fore_layer", [](G& g, const char*) { g.open_layer_window('over'); return true; }, on, kProgram},
        {"cmd_open_norm_layer", [](G& g, const char*) { g.open_layer_window('norm'); return true; }, on, kProgram},
        {"cmd_open_back_layer", [](G& g, const char*) { g.open_layer_window('undr'); return true; }, on, kProgram},
        {"cmd_open_audio_layer", [](G& g, const char*) { g.open_layer_window('audi'); return true; }, on, kProgram},
        {"cmd_open_camera_alias_selector",
         [](G& g, const char*) {
             if (kaAppServices* app = g.controller_->AppServices()) app->OpenCameraAliasSelector(g.controller_);
             return true;
         },
         on, kFiles},
        {"cmd_open_media_alias_selector",
         [](G& g, const char*) {
             if (kaAppServices* app = g.controller_->AppServices()) app->OpenMediaAliasSelector(g.controller_);
             return true;
         },
         on, kFiles},
        {"cmd_undo", [](G&, const char*) { return true; }, nullptr, kProgram},
        // Audio.
        {"cmd_kam_master_out_mute", [](G& g, const char*) { g.ApplyMasterOutMute(); return true; }, on, kFiles},
        {"cmd_kam_master_mute", [](G& g, const char*) { g.ApplyMasterMute(); return true; }, on, kFiles},
        // Switching.
        {"cmd_switch_go", [](G& g, const char*) { g.Go(); return true; }, on, kFiles},
        {"cmd_switch_1", [](G& g, const char*) { g.SelectTransitionButton(0); return true; }, on, kFiles},
        {"cmd_switch_2", [](G& g, const char*) { g.SelectTransitionButton(1); return true; }, on, kFiles},
        {"cmd_switch_3", [](G& g, const char*) { g.SelectTransitionButton(2); return true; }, on, kFiles},
        {"cmd_main_go_*",
         [](G& g, const char* command) {
             // Only sets the duration for later transitions and takes nothing itself.
             // "cmd_main_go_slow" stores 2000000, for example.
             g.controller_->Document()->SetTransitionDuration(GoSpeedForCommand(command, 1000000));
             g.mark_modified();
             return true;
         },
         on, kFiles},
        {"cmd_toggle_autolive",
         [](G& g, const char*) {
             kaDocument* d = g.controller_->Document();
             d->SetAutoLive(!d->IsAutoLive());
             return true;
         },
         [](G& g, yRecord& item, const char*) {
             uMenuRecord menu(item);
             menu.SetDimmed(false);
             menu.SetChecked(g.controller_->Document()->IsAutoLive());
         },
         kFiles},
        {"cmd_edit_transitions",
         [](G& g, const char*) {
             if (kaAppServices* app = g.controller_->AppServices())
                 app->OpenTransitionSelector(g.controller_, g.live_ ? g.live_->RenderTickers() : nullptr, g.WindowID(), 0);
             return true;
         },
         nullptr, kProgram},
        // A transition popup's edit item: the popup's message carries it out.
        {"cmd_transition_menu_edit", nullptr, nullptr, kFiles},
        {"cmd_play_all", [](G& g, const char*) { g.play_or_pause_all(true); return true; }, on, kFiles},
        {"cmd_pause_all", [](G& g, const char*) { g.play_or_pause_all(false); return true; }, on, kFiles},
        {"cmd_next_marker", [](G& g, const char*) { g.jump_to_marker(true); return true; }, on, kFiles},
        {"cmd_prev_marker", [](G& g, const char*) { g.jump_to_marker(false); return true; }, on, kFiles},
        // Outputs.
        {"cmd_broadcast_toggle",
         [](G& g, const char*) {
             g.BeginToggleOutput(kaOutputKindActions(kaOutputKind::kBroadcast));
             return true;
         },
         [](G& g, yRecord& item, const char* command) { g.RebuildOutputMenuItem(item, command); }, kFiles},
        {"cmd_save_to_disk_toggle",
         [](G& g, const char*) {
             g.BeginToggleOutput(kaOutputKindActions(kaOutputKind::kRecording));
             return true;
         },
         [](G& g, yRecord& item, const char* command) { g.RebuildOutputMenuItem(item, command); }, kFiles},
        {"cmd_export",
         [](G& g, const char*) {
             if (kaAppServices* app = g.controller_->AppServices())
                 app->OpenOutputWindow(g.controller_, kaOutputKindWindow(kaOutputKind::kBroadcast), 0);
             return true;
         },
         on, kFiles},
        {"cmd_edit_encoder",
         [](G& g, const char*) {
             // The opener takes the preset's name for the length of the call.
             kaDocument* d = g.controller_->Document();
             // The name is held in a local string for the call, and an empty one reaches the
             // opener as null rather than as an empty text.
             const std::string name = d->PresetName().IsEmpty() ? std::string() : d->PresetName().CString();
             if (kaAppServices* app = g.controller_->AppServices())
                 app->OpenEncoderDetailsWindow(name.empty() ? nullptr : name.c_str());
             return true;
         },
         on, kFiles},
        {"cmd_advanced_export", nullptr, on, kProgram},
        {"cmd_stop_export", nullptr, &kaMenuDimmed<G>, kProgram},
        // The external display and capture device menus, built at run time.
        {"cmd_chgdisplay_*",
         [](G& g, const char* command) {
             long number = 0;
             // The star also matches endings that are no number, so those return false and are
             // reported as not handled instead of selecting display 0, which would mean switching
             // it off.
             if (!ParseNumberCommand(command, "cmd_chgdisplay_", &number)) return false;
             g.SelectExternalDisplay(number);
             return true;
         },
         [](G&, yRecord& item, const char* command) {
             // Only a well-formed command has its item enabled; for another ending the item keeps
             // the state it had.
             if (ParseNumberCommand(command, "cmd_chgdisplay_", nullptr)) uMenuRecord(item).SetDimmed(false);
         },
         kProgram},
        {"cmd_deactive_external", [](G& g, const char*) { g.SelectExternalDisplay(0); return true; }, on, kProgram},
        {"cmd_chgdev_*",
         [](G& g, const char* command) {
             long number = 0;
             if (!ParseNumberCommand(command, "cmd_chgdev_", &number)) return false;
             g.ConfigureCaptureDevice(number);
             return true;
         },
         [](G&, yRecord& item, const char* command) {
             if (ParseNumberCommand(command, "cmd_chgdev_", nullptr)) uMenuRecord(item).SetDimmed(false);
         },
         kProgram},
        // Panes.
        {"cmd_toggle_preview",
         [](G& g, const char*) { g.toggle_pane(&kamState::SetPreviewShown, g.ShowPreview(std::nullopt, true)); return true; },
         [](G& g, yRecord& item, const char*) { g.check_pane_item(item, nullptr); }, kFiles},
        {"cmd_toggle_stats",
         [](G& g, const char*) { g.toggle_pane(&kamState::SetStatsShown, g.ShowStats(std::nullopt, true)); return true; },
         [](G& g, yRecord& item, const char*) { g.check_pane_item(item, "kam_stats_container"); }, kFiles},
        {"cmd_toggle_layer_helpers",
         [](G& g, const char*) {
             g.toggle_pane(&kamState::SetLayerHelpersShown, g.ShowLayerHelpers(std::nullopt, true));
             return true;
         },
         [](G& g, yRecord& item, const char*) { g.check_pane_item(item, "kam_live_layers"); }, kFiles},
        {"cmd_toggle_master_audio",
         [](G& g, const char*) {
             g.toggle_pane(&kamState::SetMasterAudioShown, g.ShowMasterAudio(std::nullopt, true));
             return true;
         },
         [](G& g, yRecord& item, const char*) { g.check_pane_item(item, "kam_master_audio_group"); }, kFiles},
        {"cmd_toggle_kamshot",
         [](G& g, const char*) {
             // This state is kept as hidden, not shown, so the result is negated. When the toggle
             // brings the list up, ShowShotList gives true and SetShotListHidden gets false.
             g.toggle_pane(&kamState::SetShotListHidden, !g.ShowShotList(std::nullopt, true));
             return true;
         },
         [](G& g, yRecord& item, const char*) { g.check_pane_item(item, "gui_kam_layer_area"); }, kFiles},
        {"cmd_kam_layer_splitter_bar",
         [](G& g, const char*) { g.toggle_pane(&kamState::SetShowLayerPanel, g.IsLayerPanelShown()); return true; },
         nullptr, kFiles},
        // The window frame's own items.
        {"cmd_window_minimize", nullptr, on, kProgram},
        {"cmd_window_zoom", nullptr, on, kProgram},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// ---------------------------------------------------------------- menus

void kamWindowGlass::Menu_RebuildItem(yRecord& item, const char* name, const char* command) {
    // Three menus have contents known only at run time and are recognised by the item's name,
    // before the command is looked at. The rest go to the command table, which only sets the state
    // of an item that exists already.
    if (name && is(name, "switch")) {
        if (kaActions* actions = controller_->Actions()) actions->SwitchMenu(item);
        return;
    }
    // The old entries are removed first, because BuildCaptureDeviceMenu only appends and each
    // rebuild would otherwise list the devices once more. A removed child belongs to the caller,
    // hence the delete.
    if (name && is(name, "configure_dev")) {
        while (item.ChildCount() > 0) delete item.RemoveChild(0);
        BuildCaptureDeviceMenu(item);
        return;
    }
    if (name && is(name, "menu_ExternalDisplay")) {
        BuildExternalDisplayMenu(item);
        return;
    }
    if (command) Commands().RebuildItem(*this, item, command);
}

// ---------------------------------------------------------------- go, save, import

void kamWindowGlass::Go() {
    // The layer to take is the current one of the embedded layer lists, so without them there is
    // nothing to go on.
    if (!layers_) return;
    if (kaActions* actions = controller_->Actions()) actions->Take(layers_->CurrentLayer(), false, 0, kkaTakeAsync);
}

// Answers a close that is waiting on a save. The exchange reads and clears the flag in one step,
// so a pending close is answered once, and an ordinary save, which has no close behind it, passes
// through here without effect.
void kamWindowGlass::answer_close(bool agreed) {
    if (!close_pending_.exchange(false)) return;
    State_CloseResponse(agreed);
}

void kamWindowGlass::keep_window_information() {
    kaAppServices* app = controller_->AppServices();
    yRecord info;
    // Off the main thread nothing is told: what was kept when the save was asked for stays.
    if (app && app->GetWindowInformation(info, WindowID()) == 0)
        controller_->Document()->OpenWindowsRecord().Copy(info, true, false);
}

// Writes the document to its file, or asks for one when it has none. The window information and
// the location are brought up to date before the write. With the panel up nothing is answered yet:
// on_save_panel_answer settles a pending close later.
void kamWindowGlass::Save() {
    kaDocument* d = controller_->Document();
    kaAppServices* app = controller_->AppServices();
    keep_window_information();
    if (app) app->CurrentDocumentLocation(controller_);
    if (!d->HasFilePath()) {
        ShowSavePanel();
        return;
    }
    const long err = d->Save();
    if (err != 0) {
        yTraceNote("kamWindowGlass::Save - '%s' not saved (%ld)\n", d->FilePath().CString(), err);
        // A failed write refuses the pending close, so the window stays open with the changes that
        // could not be saved.
        alert_not_written(d->FilePath().CString());
        answer_close(false);
        return;
    }
    answer_close(true);
}

void kamWindowGlass::alert_not_written(const char* path) {
    // The file by name, and why when the save refused it (read-only, a folder, ...).
    const std::string why = ySaveStream::RefusalText(path);
    const yString text = why.empty() ? kaFormatLocalized(kaLocalized, "app_cant_write_document_named", {kaFormatArg::Text(path)})
                                     : kaFormatLocalized(kaLocalized, "app_cant_write_document_refused",
                                                         {kaFormatArg::Text(path), kaFormatArg::Text(why.c_str())});
    show_alert('noWt', "app_cant_write_document", text.CString(), "dialog_ok", nullptr, nullptr, nullptr);
}

void kamWindowGlass::ShowSavePanel() {
    keep_window_information();
    // The cast gives null both for a missing panel and for one of another type, and either way the
    // function stops below.
    auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel());
    // Without a panel (or with one already up) nothing will answer: a pending close is refused.
    if (!panel || panel->IsPanelOpen()) {
        answer_close(false);
        return;
    }
    // The import uses this same panel, so the filters of its last use are cleared before the
    // document type is added.
    panel->EmptyFilters();
    panel->AddFilter("Corvane Document", "crvd");
    yRecord request;
    uFilePanelRecord::SetWhat(request, kSavePanel);
    // The name field starts with the document's own name ("Untitled 1" for a new one).
    yString name;
    controller_->Document()->DisplayName(name);
    // A document called "Untitled 1" is offered as "Untitled 1.crvd"; only an empty display name
    // falls back to the fixed one.
    const std::string suggested = name.IsEmpty() ? std::string("MyDocument.crvd") : std::string(name.CString()) + ".crvd";
    // A saved document is saved again beside itself unless the operator goes elsewhere; a new one
    // starts where the panel was last used.
    std::string folder;
    const std::string path = controller_->Document()->FilePath().CString();
    // "/shows/a.crvd" gives "/shows". For "/a.crvd" the slash is at 0 and cutting there would
    // leave nothing, so the root is named outright. A document without a path leaves the folder
    // empty, which goes to the panel as null.
    if (const size_t slash = path.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
    panel->SaveFile(request, suggested.c_str(), folder.empty() ? nullptr : folder.c_str(), nullptr);
}

// Settles the save panel. A cancelled panel or an empty file name refuses a pending close without
// an alert; a failed save does so after one. Success also renews the title, as the document now
// has a new path.
void kamWindowGlass::on_save_panel_answer(yRecord& answer) {
    const char* file = uFilePanelRecord::GetFile(answer, 0, nullptr);
    if (uFilePanelRecord::GetType(answer) == uFilePanelRecord::kSave && file && *file) {
        kaAppServices* app = controller_->AppServices();
        // Missing application services count as a failed save, so the operator is told and a
        // pending close is refused.
        const long err = app ? app->SaveDocumentAs(controller_, file) : -1;
        if (err == 0) {
            UpdateTitle();
            answer_close(true);
            return;
        }
        alert_not_written(file);
    }
    answer_close(false);
}

void kamWindowGlass::ShowImportPanel() {
    auto* panel = dynamic_cast<uFilePanel_nws*>(FilePanel());
    // Unlike the save panel, an import has no close waiting on it, so giving up needs no answer.
    if (!panel || panel->IsPanelOpen()) return;
    // Every file is offered: what a plug-in can read is only known when it opens the file.
    panel->EmptyFilters();
    yRecord request;
    uFilePanelRecord::SetWhat(request, kImportPanel);
    uFilePanelRecord::SetOptions(request, uFilePanelRecord::kMultipleSelection);
    panel->OpenFile(request, nullptr, nullptr, nullptr);
}

void kamWindowGlass::ImportMediaFiles(yRecord& answer) {
    // The layer is fixed here for the whole batch: switching layers while the files are being read
    // does not send the remaining ones elsewhere. Without the layer lists the normal layer is
    // used.
    const long layer = kaDocument::LayerNumberForCode(layers_ ? layers_->CurrentLayer() : 'norm');
    // The flat quad scene among all the document's assets (it is no private asset).
    const long one_quad = controller_->Document()->OneQuadAssetID();
    // The jobs are queued in the order of this list, so sorting the answer decides the order in
    // which shots are made.
    uFilePanelRecord::Sort(answer);
    std::vector<std::string> paths;
    const long count = uFilePanelRecord::GetFileCount(answer);
    for (long i = 0; i < count; ++i)
        if (const char* f = uFilePanelRecord::GetFile(answer, i, nullptr)) paths.push_back(f);
    QueueImport(controller_, paths, layer, one_quad, SashObserverID());
}

// Turns a list of paths into one batch and one worker job per path, and returns without waiting
// for them. Progress goes to the given observer as notes. Without a worker or with no paths
// nothing is queued and no note follows.
void kamWindowGlass::QueueImport(kaDocumentController* controller, const std::vector<std::string>& paths, long layer,
                                 long one_quad, long observer) {
    kaWorkerThread* worker = controller ? controller->Worker() : nullptr;
    if (!worker || paths.empty()) return;
    auto batch = std::make_unique<ImportBatch>();
    batch->controller = controller;
    batch->paths = paths;
    batch->layer = layer;
    batch->one_quad = one_quad;
    batch->observer = observer;
    // Sized once, before addresses are taken, so that the item pointers given to the jobs stay
    // valid.
    batch->items.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) batch->items[i] = ImportItem{batch.get(), i};
    // Kept because the unique pointer is moved into the list below; the batch itself does not
    // move, so this address and the items' back pointers stay right.
    ImportBatch* b = batch.get();
    {
        // The batch joins the process list before a job is queued. A job can run at once, and the
        // last one looks the batch up there to free it. The list's lock is let go before queueing,
        // as that last job takes it too.
        std::lock_guard<std::mutex> hold(g_batches_lock);
        batches().push_back(std::move(batch));
    }
    // Once the last job is queued the batch may be freed at any moment, so no code may use b after
    // this loop.
    for (ImportItem& item : b->items) worker->Enqueue(&run_import_job, reinterpret_cast<uintptr_t>(&item), 0, false);
}

void kamWindowGlass::on_import_done(const yRecord& note) {
    const long failed = note.AsInt32('fail', 0);
    // A batch whose files all became shots ends without a word to the operator.
    if (failed <= 0) return;
    // The text is the localised sentence, a blank, the count and then the names, each of which
    // already starts with its own line break.
    std::string detail = std::string(kaLocalized("app_cant_import_media_detail")) + " " + std::to_string(failed) +
                         note.AsCString('name', "");
    // Six failures show five names and the dots; exactly five show the names alone.
    if (size_t(failed) > kImportNamesShown) detail += "\n  ...";
    show_alert('iErr', "app_cant_import_media", detail.c_str(), "dialog_ok", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- external display

void kamWindowGlass::BuildExternalDisplayMenu(yRecord& item) {
    uMenuRecord menu(item);
    neOutputDevice* device = live_ ? live_->Device() : nullptr;
    long listed = 0;
    if (device) {
        while (item.ChildCount() > 0) delete item.RemoveChild(0);
        kaInterfaceRef<neXIExternalDisplay> displays;
        // Devices without this interface leave listed at 0 and get the same dimmed entry as a
        // device that finds no display.
        if (displays.Query(device, neXIExternalDisplay::XID()) == 0) {
            yString name;
            int32_t id = 0;
            for (long i = 0; displays->EnumerateDisplays(i, name, &id) == 0; ++i) {
                // The entry for switching off is added along with the first display, so it does
                // not appear when there is none to switch.
                if (i == 0) menu.Item_Add("off", external_display_ == 0, "cmd_deactive_external", nullptr, 0x7FFFFFFF);
                // The id travels inside the command: display 3 becomes "cmd_chgdisplay_3", which
                // the table parses back to 3 and hands to SelectExternalDisplay.
                const std::string command = "cmd_chgdisplay_" + std::to_string(long(id));
                menu.Item_Add(name.CString(), external_display_ != 0 && id == external_display_, command.c_str(),
                              nullptr, 0x7FFFFFFF);
                ++listed;
            }
        }
    }
    if (listed == 0) {
        if (yRecord* none = menu.Item_Add("none_available", false, "", nullptr, 0x7FFFFFFF)) none->SetBool('dim.', true);
    }
}

// Shows the output on the display with this id, or switches the external display off for 0.
// Without a device or its display interface the call changes nothing.
void kamWindowGlass::SelectExternalDisplay(long id) {
    neOutputDevice* device = live_ ? live_->Device() : nullptr;
    kaInterfaceRef<neXIExternalDisplay> displays;
    if (!device || displays.Query(device, neXIExternalDisplay::XID()) != 0) return;
    if (id != 0) {
        if (displays->ShowOn(int32_t(id)) != 0) yTraceNote("kamWindowGlass::SelectExternalDisplay - no display %ld\n", id);
    } else {
        displays->Off();
    }
    // What is kept is the device's own answer and not the id asked for, so after a refused display
    // the menu ticks what is really active.
    external_display_ = displays->ActiveDisplay();
}

// ---------------------------------------------------------------- capture devices

void kamWindowGlass::BuildCaptureDeviceMenu(yRecord& item) {
    uMenuRecord menu(item);
    kaAssetManager* assets = controller_->Document()->Assets();
    long listed = 0;
    if (assets) {
        std::vector<int32_t> ids;
        // Entries are appended for assets that pass four tests in turn: readable, of a fitting
        // media type, offering the capture interface and having settings. The type test comes
        // before the interface query, so most of the work is spent only on candidates.
        assets->AssetIDs(0, ids);
        for (int32_t id : ids) {
            yRecord asset;
            if (assets->GetAsset(id, asset) != 0) continue;
            // A record without a media type reads as 0 and is skipped by the range test.
            const long type = asset.AsInt32(kkaAssetMediaType, 0);
            if (type < 2 || type > 4) continue;
            void* out = nullptr;
            if (assets->QueryTrackInterface(id, 0, kneXICapturePlugs, &out) != 0 || !out) continue;
            kaInterfaceRef<neXICapturePlugs> plugs(static_cast<neXICapturePlugs*>(out));
            if (!plugs->HasSettings()) continue;
            // As with the displays, the command carries the id: asset 12 becomes "cmd_chgdev_12"
            // and comes back to ConfigureCaptureDevice as 12.
            const std::string command = "cmd_chgdev_" + std::to_string(long(id));
            menu.Item_Add(asset.AsCString(kkaAssetName, ""), false, command.c_str(), nullptr, 0x7FFFFFFF);
            ++listed;
        }
    }
    if (listed == 0) {
        if (yRecord* none = menu.Item_Add("none_available", false, "", nullptr, 0x7FFFFFFF)) none->SetBool('dim.', true);
    }
}

void kamWindowGlass::ConfigureCaptureDevice(long asset_id) {
    kaAssetManager* assets = controller_->Document()->Assets();
    void* out = nullptr;
    // The menu may be older than the asset table, so the id is looked up again and an asset that
    // no longer answers is ignored.
    if (!assets || assets->QueryTrackInterface(asset_id, 0, kneXICapturePlugs, &out) != 0 || !out) return;
    kaInterfaceRef<neXICapturePlugs> plugs(static_cast<neXICapturePlugs*>(out));
    // The settings window tells this window when it closes after a change ('cdSC').
    if (plugs->ShowSettings(WindowID(), SashObserverID()) != 0)
        yTraceNote("kamWindowGlass::ConfigureCaptureDevice - no settings for %ld\n", asset_id);
}

void kamWindowGlass::on_capture_settings_changed(const yRecord& note) {
    kaDocument* d = controller_->Document();
    kaAssetManager* assets = d->Assets();
    if (!assets) return;
    // The note names the device by its unique name. An id of 0 means the document has no such
    // asset, and there is nothing to renew.
    const long id = assets->AssetIDByUniqueName(note.AsCString(kkaAssetUnique, ""));
    if (!id) return;
    {
        // The table's write lock covers only the icon change and ends with this block, before the
        // shots are bound again.
        yAutoCriticalWrite lock(&assets->Table().Lock());
        assets->TouchIconState(id);
    }
    // Shots of the device bind again only when its frames changed size.
    if (note.AsBool('fmtC', false))
        if (kaTheaterPlayer* live = d->FirstPlayer()) kaShotUtils::RebindAllSources(*live, id, id);
}

// ---------------------------------------------------------------- messages

bool kamWindowGlass::handle_commands_message(uint32_t what, yRecord* message, yRecord* new_values) {
    // A layer box's click ("cmd_kam_layer_vis") is left to the embedded layer lists, which own the
    // boxes both ways (the click to the engine, the engine's state back).
    if (!message) return false;
    switch (what) {
    case kSavePanel: on_save_panel_answer(*message); return true;
    // A cancelled import panel is still this window's message, so it returns true without
    // importing anything.
    case kImportPanel:
        if (uFilePanelRecord::GetType(*message) == uFilePanelRecord::kOpen) ImportMediaFiles(*message);
        return true;
    // The worker only posts the note; the document is marked modified here, when the window
    // handles it.
    case kImportFirstShot: mark_modified(); return true;
    case kImportDone: on_import_done(*message); return true;
    case kCaptureSettingsChanged: on_capture_settings_changed(*message); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- alerts

long kamWindowGlass::show_alert(uint32_t what, const char* message, const char* message2, const char* ok,
                                const char* cancel, const char* other, const char* checkbox) {
    // Queues a dialog and returns without its answer, which arrives in WindowModalAlert_Response
    // under the same what code. Titles passed as null are left out, except the first button, which
    // falls back to "dialog_ok".
    uDialogOptions o(what, message, message2);
    o.ok_title = ok ? ok : "dialog_ok";
    if (cancel) o.cancel_title = cancel;
    if (other) o.other_title = other;
    if (checkbox) o.checkbox_title = checkbox;
    // Kept once the window lists it (its answer comes later, as a message): whoever sees the alert
    // here also sees the window's dialog.
    const long err = WindowModalAlert(o);
    {
        // The lock is taken only for the list and not across the call that puts up the dialog.
        std::lock_guard<std::mutex> hold(alerts_lock_);
        // With 32 alerts kept, the oldest goes before the next is added, so the list stays bounded
        // and in order of showing.
        if (alerts_shown_.size() >= kAlertsKept) alerts_shown_.erase(alerts_shown_.begin());
        alerts_shown_.push_back(kamShownAlert{what, message ? message : "", message2 ? message2 : ""});
    }
    return err;
}

std::vector<kamWindowGlass::kamShownAlert> kamWindowGlass::AlertsShown() {
    std::lock_guard<std::mutex> hold(alerts_lock_);
    // The copy is made while the lock is held, so the caller can walk it while new alerts are
    // added.
    return alerts_shown_;
}

void kamWindowGlass::AskTutorial() {
    kaAppServices* app = controller_->AppServices();
    // Ticking the box in an earlier offer, whichever button was pressed then, suppresses the
    // question here.
    if (app && app->GetDialogCheckbox("dont_offer_tutorial")) return;
    show_alert('tuto', "tutorial_alert_message", "tutorial_alert_message2", "tutorial_alert_run_it",
               "tutorial_alert_dont_run", nullptr, "dialog_do_not_offer_again");
}

// The last question of a close. An unmodified document agrees at once; otherwise the answer is
// settled under 'clos', where save, cancel and don't save each go their own way.
void kamWindowGlass::AskCloseDirty() {
    if (!controller_->Document()->IsModified()) {
        State_CloseResponse(true);
        return;
    }
    // Named, so that a quit asking about several documents in turn says which one each time.
    yString name;
    controller_->Document()->DisplayName(name);
    const yString detail =
        kaFormatLocalized(kaLocalized, "app_ask_close_dirty_named", {kaFormatArg::Text(name.CString())});
    show_alert('clos', "app_ask_close_dirty", detail.CString(), "dialog_save", "dialog_cancel", "dialog_dontsave",
               nullptr);
}

void kamWindowGlass::State_CloseRequest() {
    // Asked on the main thread: the frame a Save in the question below stores.
    keep_window_information();
    if (kaAppServices* app = controller_->AppServices()) app->CurrentDocumentLocation(controller_);
    ask_close();
}

// Leads a close through its steps: wait for an output toggle under way, ask about running outputs,
// then ask about unsaved changes. Each step either returns and is taken up again by a later answer
// or falls through to the next.
void kamWindowGlass::ask_close() {
    kaActions* actions = controller_->Actions();
    // A toggle under way (a stop whose outcome has not come back, a start waiting on its server):
    // the question waits for its outcome, so that it is asked about what runs then. The flag is
    // set before the toggles are looked at again: an outcome handled meanwhile finds it.
    if (actions && outputs_pending_.load() != 0) {
        // A start waiting on its server is given up: the close does not wait for its time-out.
        cancel_starting_outputs(3u);
        close_after_toggle_.store(true);
        // If a toggle is still pending, its outcome will carry the close on. If none is, the flag
        // is taken back: getting true means the question is still this call's to ask, while false
        // means the outcome got there first and has it in hand. Either way it is asked once.
        if (outputs_pending_.load() != 0 || !close_after_toggle_.exchange(false)) return;
    }
    // Read only after the wait above, so that a toggle's half-way state does not decide which
    // question is asked.
    const bool recording = actions && actions->IsOutputKindRunning(kaOutputKindActions(kaOutputKind::kRecording));
    const bool broadcasting = actions && actions->IsOutputKindRunning(kaOutputKindActions(kaOutputKind::kBroadcast));
    if (recording || broadcasting) {
        // Named, as the save question is: a quit may ask about several documents in turn.
        yString name;
        controller_->Document()->DisplayName(name);
        const char* named = recording && broadcasting ? "app_ask_close_broadcast_both_named"
                            : recording                ? "app_ask_close_broadcast_recording_named"
                                                       : "app_ask_close_broadcast_broadcasting_named";
        const yString detail = kaFormatLocalized(kaLocalized, named, {kaFormatArg::Text(name.CString())});
        show_alert('clsB', "app_ask_close_broadcast", detail.CString(), "dialog_stop_broadcast", "dialog_cancel",
                   nullptr, nullptr);
        // The question about unsaved changes is not lost: the 'clsB' answer goes on to it once the
        // outputs have stopped.
        return;
    }
    AskCloseDirty();
}

void kamWindowGlass::WindowShown(bool shown) {
    // The window can be shown and hidden many times; the steps below belong to its first showing
    // only.
    if (!shown || window_shown_done_) return;
    window_shown_done_ = true;
    kaDocument* d = controller_->Document();
    // What the document misses is told by the application as the window opens ('unlk', from the
    // same text); the version offer waits for an opening that misses nothing.
    std::string missing;
    const bool misses = d->Assets() && kaMissingAssets(*d->Assets(), missing);
    hAppInterface* app = controller_->AppInterface();
    // The tests run from left to right, so a document with missing media leaves the version check
    // as it was, and a later window can still make the offer.
    if (!misses && app && app->NewerVersionAvailable()) {
        // Offered once a run.
        app->DisableNewerVersionCheck();
        show_alert('vUpg', "version_newer_on_server1", "version_newer_on_server2", "dialog_download", "dialog_cancel",
                   nullptr, "version_dont_check_again");
    }
    // A document can be modified before its window is first shown, so the window's mark is set
    // here.
    if (d->IsModified())
        if (kaAppServices* services = controller_->AppServices()) services->SetDirty(WindowID(), true);
}

// Takes up the answers of the dialogs shown by show_alert, told apart by their what code. Those
// belonging to a close must end in a response to it or in a further question, or the close would
// stay unanswered.
void kamWindowGlass::WindowModalAlert_Response(long dialog_what, long button, bool checked) {
    kaAppServices* app = controller_->AppServices();
    switch (uint32_t(dialog_what)) {
    case 'clos':
        if (button == kAnswerOK) {
            // Set before Save is called, because Save may answer the close before it returns. Set
            // afterwards, that answer would find no close pending and be dropped.
            close_pending_ = true;
            // The save answers the close: may-close once saved, may-not-close when it fails or
            // its panel is cancelled.
            Save();
        } else if (button == kAnswerCancel) {
            State_CloseResponse(false);
        } else {
            // The remaining button discards the changes, so the close is agreed to without saving.
            State_CloseResponse(true);
        }
        break;
    case 'clsB':
        if (button == kAnswerOK) {
            bool alert = false;
            StopAllOutputs(&alert);
            // An error alert carries the close on from its own answer.
            if (alert) close_pending_ = true;
            else AskCloseDirty();
        } else {
            // Cancelling refuses the close before anything was stopped, so the outputs run on.
            State_CloseResponse(false);
        }
        break;
    case kOutputErrorAlert:
        // A result of 2 takes the close on to the question about unsaved changes; with other
        // results nothing more is done here.
        if (OutputAlert_Response(dialog_what, button) == 2) AskCloseDirty();
        break;
    case kReplaceRecordingAlert:
        ReplaceRecording_Response(button);
        break;
    case 'vUpg':
        // The box counts whichever button was pressed, so the check can be turned off while
        // declining the download.
        if (checked) {
            // One change of the file as it is now: whatever was saved meanwhile stays.
            const long err = uPrefs::Update(kDomainUser, kaPrefsFileName, [](yRecord& r) {
                kaPrefsRecord p(&r);
                if (yRecord* page = p.GetUpdatePage()) page->SetBool(kaPrefUpdateAutomatic, false);
            });
            if (err != 0) yTraceNote("kamWindowGlass::WindowModalAlert_Response - preferences not saved (%ld)\n", err);
        }
        if (button == kAnswerOK) {
            std::string site = kaUpdateCheck::SiteURL();
            // Besides leaving a note in the trace, this test guards the call of back() below,
            // which is undefined on an empty string.
            if (site.empty()) {
                yTraceNote("kamWindowGlass::WindowModalAlert_Response - no download page is set\n");
            } else {
                // The address may be set with or without its final slash; one is added only when
                // missing, so the page name is joined by exactly one.
                if (site.back() != '/') site += '/';
                site += "download.html";
                kaShell::OpenPath(site.c_str());
            }
        }
        break;
    case 'tuto':
        // Kept for both buttons, and read by AskTutorial before the next offer.
        if (checked && app) app->SetDialogCheckbox("dont_offer_tutorial", true);
        if (button == kAnswerOK) {
            // Without a tutorial document to take its place this window stays (closing the last
            // window would quit).
            bool replaced = false;
            if (app) {
                yString folder;
                // True only when the startup folder is known and holds the default document.
                // Otherwise the tutorial is still asked for, but this window is not closed.
                replaced = app->ResourcePath("startup_media", folder) == 0 &&
                           yFileStream::Exists((std::string(folder.CString()) + "/default.crvd").c_str());
                app->OpenTutorial();
                app->OpenStartupDocument();
            }
            // Triggered after both documents were asked for, so that this window does not begin to
            // close before its replacements were requested.
            if (replaced) TriggerCommand("cmd_close");
        }
        break;
    default: break;
    }
}
