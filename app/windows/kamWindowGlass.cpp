// The main window's contents: build, panes, master audio, transition buttons, titles, ticker.
#include "kamWindowGlass.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foMediaRecord.h"
#include "hApp.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEventAccessor.h"
#include "kaLayerPlayer.h"
#include "kaLevelWatchList.h"
#include "kaLocalizedFormat.h"
#include "kaOutputSessions.h"
#include "kaPrefsRecord.h"
#include "kaEditorPlayer.h"
#include "kaTheaterPlayer.h"
#include "kaVideoGlass.h"
#include "kaWindowMakers.h"
#include "kamLayerGlass.h"
#include "neAudioDevice.h"
#include "neOutputDevice.h"
#include "neTheater.h"
#include "uDialogOptions.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "uView.h"
#include "uwAudioMeter_XI.h"
#include "yObserver.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {

// The position in this array is the button number: Setup passes it to add_transition_popup along
// with the name, and the stored state of each transition button is looked up by the same number.
// ButtonTooltip uses the names to recognise these views.
constexpr const char* kPopups[3] = {"trans_pop_0", "trans_pop_1", "trans_pop_2"};

// A volume as the device takes it: NaN gives nothing, anything else is clamped to [0, 1].
bool clamp_volume(float in, float& out) {
    // NaN must be caught first: both comparisons below are false for it, so the clamp would hand
    // it on unchanged. On false, out keeps the value it had. Otherwise 1.3 becomes 1.0 and -0.2
    // becomes 0.0.
    if (std::isnan(in)) return false;
    out = in < 0.0f ? 0.0f : (in > 1.0f ? 1.0f : in);
    return true;
}

}  // namespace

// Only state that needs no views is prepared here: the button menus, the layer glass and the
// document's current transition. Setup does what needs the window, RemoveHandlers gives back what
// hangs on the views, and the destructor ends the observing and frees the glasses. The current
// transition is set again at the end because init_transition_buttons returns early when it has
// just filled empty buttons, and the stored transition state is applied only after it.
kamWindowGlass::kamWindowGlass(kaDocumentController* controller)
    : kaGlass(*controller->Purse()), controller_(controller), levels_(std::make_unique<kaLevelWatchList>()) {
    init_transition_buttons();
    layers_ = new kamLayerGlass(controller_, true);
    kaDocument* d = controller_->Document();
    const kamState state = d->KamState();
    state.ApplyStoredTransitionState();
    const kamState container = state.TransitionsRecord();
    if (!container.IsEmpty()) {
        yString unique;
        if (container.SelectedTransitionUniqueID(container.CurrentButton(1), unique, "") == 0 && !unique.IsEmpty())
            d->SetCurrentTransitionID(unique.CString());
    }
}

// Works for a glass that never went through Setup, since observing_ is set there after the
// observers are registered. The ids listed must match those in Setup, so a record added in one
// place has to be added in the other.
kamWindowGlass::~kamWindowGlass() {
    if (observing_) {
        kaDocument* d = controller_->Document();
        const long me = SashObserverID();
        yTable& table = d->Table();
        for (int32_t id : {d->AutoLiveRecord(), d->LastClickedShotRecord(), d->NameRecordID(), d->ModifiedRecordID(),
                           d->VolumeRecord(), d->TakeCounterRecord()})
            table.StopObserving(me, id, yTable::kAny);
        // The theater and asset manager are asked for again here and tested for null, as in Setup,
        // instead of being kept as pointers.
        if (neTheater* theater = d->Theater()) theater->StopObserving(me, -1, 'rvis');
        if (kaAssetManager* assets = d->Assets()) assets->Table().StopObserving(me, yTable::kAny, yTable::kAny);
    }
    // RemoveHandlers has already reset these interfaces on a normal close; repeating it covers a
    // glass destroyed without that call.
    popups_.clear();
    duration_popup_.Reset();
    // The framework keeps embedded glasses; the window owns its children.
    delete live_;
    delete preview_;
    delete layers_;
}

uGlass* kamWindowGlass::Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs&) {
    return new kamWindowGlass(controller);
}

void kamWindowGlass::GetWindowInformation(yRecord& info) { info.SetCString('xTag', "kamWindowGlass"); }

// Fetched from the document at each call. Writes made through the returned state are seen by the
// next call: HighlightTransitionButton reads back the current button that OnTransitionPopup or
// SelectTransitionButton has just set. Callers that fill menus test IsEmpty first.
kamState kamWindowGlass::buttons() const { return controller_->Document()->KamState().TransitionsRecord(); }

void kamWindowGlass::mark_modified() { controller_->Document()->SetModified(true); }

// ---------------------------------------------------------------- build

void kamWindowGlass::Setup() {
    kaDocument* d = controller_->Document();
    const long me = SashObserverID();
    {
        yTable& table = d->Table();
        // The table's write lock covers only the registrations and ends with this block, so it is
        // not held while the window is locked further down.
        yAutoCriticalWrite lock(&table.Lock());
        for (int32_t id : {d->AutoLiveRecord(), d->LastClickedShotRecord(), d->NameRecordID(), d->ModifiedRecordID(),
                           d->VolumeRecord(), d->TakeCounterRecord()})
            table.Observe(me, id, yTable::kAny);
    }
    if (neTheater* theater = d->Theater()) {
        theater->LockWrite();
        theater->Observe(me, -1, 'rvis');
        theater->UnlockWrite();
    }
    if (kaAssetManager* assets = d->Assets()) assets->Table().Observe(me, yTable::kAny, yTable::kAny);
    observing_ = true;

    AddRouter("kam_master_audio_slider", kValue, &kamWindowGlass::OnMasterSlider);
    // Called before the window is locked, because a failed attach brings up a modal alert. It also
    // has to come before ShowPreview, which starts or stops preview_.
    embed_video_glasses();

    LockWrite();
    RefreshLayerAudioTitles();
    // Popups are added in button order, so popups_[n] belongs to button n;
    // refresh_transition_popup indexes the list that way.
    for (long n = 0; n < 3; ++n) add_transition_popup(kPopups[n], n);
    const long preview_view = ViewIDByName("kam_preview_videoview");
    uView* preview = preview_view ? ViewByID(preview_view) : nullptr;
    // The pane to show and hide is the video view's parent, so whatever else sits in that parent
    // goes with the picture. Without the view or a parent the id is 0, and ShowPreview then does
    // nothing and returns false.
    preview_pane_ = preview && preview->Parent() ? preview->Parent()->RecordID() : 0;
    layer_area_ = ViewIDByName("gui_kam_layer_area");
    preview_layers_ = ViewIDByName("kam_preview_layers");
    live_layers_ = ViewIDByName("kam_live_layers");
    autolive_ = ViewIDByName("kam_autolive");
    master_audio_ = ViewIDByName("kam_master_audio_group");
    stats_ = ViewIDByName("kam_stats_container");
    broadcasting_led_ = ViewIDByName("kam_broadcasting_led");
    recording_led_ = ViewIDByName("kam_recording_led");
    if (const long duration = ViewIDByName("kam_duration")) duration_popup_.Query(ViewByID(duration), kuwPopup_XI);
    if (uView* v = autolive_ ? ViewByID(autolive_) : nullptr) v->SetBool(kValue, d->IsAutoLive(), 2);
    UnlockWrite();

    // Fills the popups just added with their menus, selections and titles; add_transition_popup
    // itself only connects them.
    PanelUpdate();

    // Each call passes a definite value, so a pane that already has its stored state is left alone
    // instead of being toggled. ShowPreview and ShowMasterAudio still do their side work in that
    // case: rendering and meters follow the pane.
    const kamState::Panes panes = d->KamState().ReadPanes();
    ShowPreview(panes.preview_shown, false);
    ShowStats(panes.stats_shown, true);
    ShowLayerHelpers(panes.layer_helpers_shown, true);
    ShowMasterAudio(panes.master_audio_shown, true);
    ShowShotList(!panes.shot_list_hidden, false);
    if (panes.show_layer_panel) ApplyLayerPanel();

    Ticker_Start(kTickerPeriod);
    UpdateTitle();
    ShowOutputState();
}

void kamWindowGlass::embed_video_glasses() {
    live_ = new kaVideoGlass(controller_);
    EmbedGlass(live_);
    preview_ = new kaVideoGlass(controller_);
    EmbedGlass(preview_);
    EmbedGlass(layers_);
    // These sizes stand when there is no application interface to ask; otherwise OutputFrameSize
    // gets the chance to replace them before the format is built.
    long width = 720, height = 480;
    if (hAppInterface* app = controller_->AppInterface()) app->OutputFrameSize(&width, &height, 0);
    foMediaRecord format(kfoVideo);
    format.SetWidth(int32_t(width));
    format.SetHeight(int32_t(height));
    format.SetFPS(30.0f);
    attach_result_ = attach_video_views(format);
    // A failure is kept in attach_result_ and reported, but the build goes on, so the window still
    // opens with its other contents.
    if (attach_result_ != 0) WindowModalAlert(uDialogOptions(0, "app_no_3d_header", "app_no_3d_body"));
}

// Attaches live before preview and returns the first failure, or 0 when both succeed. A live
// failure leaves the preview unattached. A preview failure does not hold back the live picture,
// which is started before the result is returned. Having no clock set counts as failure, with -1.
long kamWindowGlass::attach_video_views(const foMediaRecord& format) {
    kaDocument* d = controller_->Document();
    kaClockSet* clocks = controller_->Clocks();
    if (!clocks) return -1;
    // Both views run on one clock: the display clock if there is one, else the master clock. The
    // casts give the two branches a common type, which the conditional operator needs.
    foClock* clock = clocks->DisplayClock() ? static_cast<foClock*>(clocks->DisplayClock())
                                            : static_cast<foClock*>(clocks->MasterClock());
    const long live = live_->Attach("kam_live_videoview", d->FirstPlayer(), format, clock, 2,
                                    controller_->LiveAudioDevice(), controller_->RenderTickers());
    if (live != 0) return live;
    // The live view's device becomes the display output only when none has been chosen yet, so an
    // existing choice is kept.
    if (!clocks->DisplayOutputDevice()) clocks->SetDisplayOutputDevice(live_->Device());
    // The preview gets neither an audio device nor render tickers, so sound goes through the live
    // glass alone. It is not started here: ShowPreview starts it when its pane is to be seen.
    const long preview = preview_->Attach("kam_preview_videoview", controller_->PreviewPlayer(), format, clock, 0,
                                          nullptr, nullptr);
    live_->Start();
    return preview;
}

// The teardown that must happen while the window and its views still exist. The order runs from
// what may still call in, the ticker and the output toggles, to the interfaces those calls could
// use.
void kamWindowGlass::RemoveHandlers() {
    // Stopped first, because each tick polls levels_ and the meters behind it are released further
    // down.
    Ticker_Stop();
    // The toggles under way end before the window goes (their outcome has no window to go to).
    wait_for_output_toggles();
    // Reset only after the wait above, when no toggle is still using its runner.
    for (auto& runner : output_runners_) runner.reset();
    // An external display shown now is switched off while the live device still stands.
    if (external_display_) SelectExternalDisplay(0);
    // The popups and the master meters are widgets of the window's views, which go before this
    // glass does: their interfaces are given back while the views still stand.
    levels_->RemoveAll();
    LockWrite();
    for (const auto& e : popups_) e->popup.Reset();
    duration_popup_.Reset();
    UnlockWrite();
}

// ---------------------------------------------------------------- panes

bool kamWindowGlass::pane(long view_id, std::optional<bool> wanted, bool relayout, const char* splitter) {
    LockWrite();
    uView* v = view_id ? ViewByID(view_id) : nullptr;
    if (!v) {
        UnlockWrite();
        return false;
    }
    const bool shown = v->IsVisible(false);
    if (wanted && *wanted == shown) {
        UnlockWrite();
        return shown;
    }
    long dw = 0, dh = 0;
    if (splitter) {
        uView* parent = v->Parent();
        // The parent's direction decides whether height or width is given up. A view without a
        // parent is treated as stacked vertically.
        const bool vertical = !parent || parent->DirectionAsEnum(uView::kVertical) == uView::kVertical;
        uView* bar = ViewFindByNameLocked(splitter);
        if (shown) {
            if (bar) {
                // The bar's position is saved before 1.0 overwrites it. Bar at 0.7: 'svVa' becomes
                // 0.7 and the value 1.0; showing the pane later puts 0.7 back.
                bar->SetFloat('svVa', bar->AsFloat(kValue, 0.0f), 2);
                bar->SetFloat(kValue, 1.0f, 2);
            }
            const long extent = vertical ? v->Height() : v->Width();
            // The extent is stored negative, as the change that hiding made. A pane 200 high
            // stores -200 and relayouts with dh = -200; showing it reads -200 and relayouts with
            // dh = 200.
            v->SetInt32('szby', int32_t(-extent), 2);
            (vertical ? dh : dw) = -extent;
        } else {
            const long stored = v->AsInt32('szby', 0);
            // Zero means no size was stored, as for a pane that was hidden before this method ever
            // ran on it; the view's own extent is used then.
            const long extent = stored ? -stored : (vertical ? v->Height() : v->Width());
            (vertical ? dh : dw) = extent;
            if (bar && bar->ExistsID('svVa')) bar->SetFloat(kValue, bar->AsFloat('svVa', 0.0f), 2);
        }
    }
    // Done after the measuring above, so the extent saved is that of the pane while it was still
    // shown.
    v->SetVisibility(!shown);
    if (relayout) v->ForceReLayout(dw, dh);
    else v->RecomputeMinMax();
    UnlockWrite();
    return !shown;
}

// The caller must hold the window lock, and keep it for as long as it uses the returned view. Null
// when the name is not in the window.
uView* kamWindowGlass::ViewFindByNameLocked(const char* name) {
    const long id = ViewIDByName(name);
    return id ? ViewByID(id) : nullptr;
}

// Ties rendering to visibility: the preview starts before its pane appears and stops after the
// pane is gone, so a visible pane is not left without a running picture. Returns the resulting
// visibility, false if there is no pane.
bool kamWindowGlass::ShowPreview(std::optional<bool> wanted, bool relayout) {
    bool shown = false;
    LockRead();
    uView* v = preview_pane_ ? ViewByID(preview_pane_) : nullptr;
    shown = v && v->IsVisible(false);
    UnlockRead();
    if (!v) return false;
    const bool target = wanted ? *wanted : !shown;
    if (target == shown) {
        // The window's stored layout may show the pane before this runs: the rendering follows
        // the pane all the same.
        if (preview_) shown ? preview_->Start() : preview_->Stop();
        return shown;
    }
    if (target && preview_) preview_->Start();
    // The target is passed explicitly rather than as a toggle, so the pane ends in the state that
    // Start or Stop was chosen for, even if it changed after the read lock was released.
    const bool now = pane(preview_pane_, target, relayout, nullptr);
    if (!target && preview_) preview_->Stop();
    return now;
}

bool kamWindowGlass::ShowStats(std::optional<bool> wanted, bool relayout) { return pane(stats_, wanted, relayout, nullptr); }

// The live helpers lead and the preview helpers are given the same state, even on a toggle. If
// live is hidden and preview shown, a toggle shows live and leaves preview shown, instead of
// swapping them. The live state is what is returned.
bool kamWindowGlass::ShowLayerHelpers(std::optional<bool> wanted, bool relayout) {
    const bool live = pane(live_layers_, wanted, relayout, nullptr);
    pane(preview_layers_, wanted ? wanted : std::optional<bool>(live), relayout, nullptr);
    return live;
}

// The meters are set even when the pane did not change, so Setup also connects them for a pane
// that the window's layout already shows.
bool kamWindowGlass::ShowMasterAudio(std::optional<bool> wanted, bool relayout) {
    const bool shown = pane(master_audio_, wanted, relayout, nullptr);
    EnableMasterMeters(shown);
    return shown;
}

bool kamWindowGlass::ShowShotList(std::optional<bool> wanted, bool relayout) {
    return pane(layer_area_, wanted, relayout, "kam_main_splitter");
}

bool kamWindowGlass::IsLayerPanelShown() {
    LockRead();
    uView* v = ViewFindByNameLocked("kam_layer_panel");
    const bool shown = v && v->IsVisible(false);
    UnlockRead();
    return shown;
}

// Moves the splitter bar to agree with the panel's present visibility, 0.0 for shown and 1.0 for
// hidden, and lays out again. It does not change the panel itself.
void kamWindowGlass::ApplyLayerPanel() {
    LockWrite();
    uView* panel = ViewFindByNameLocked("kam_layer_panel");
    uView* bar = ViewFindByNameLocked("kam_layer_splitter_bar");
    if (panel && bar) {
        bar->SetFloat(kValue, panel->IsVisible(false) ? 0.0f : 1.0f, 2);
        bar->ForceReLayout(0, 0);
    }
    UnlockWrite();
}

// ---------------------------------------------------------------- master audio

bool kamWindowGlass::OnMasterSlider(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    if (!new_values || !new_values->ExistsID(kValue)) return true;
    float volume = 0.0f;
    if (clamp_volume(1.0f - new_values->AsFloat(kValue, 0.0f), volume)) controller_->Document()->SetVolume(volume);
    return true;
}

// The device end of the volume path. NaN, or a device without the volume interface, leaves the
// device as it was.
void kamWindowGlass::ApplyMasterVolume(float volume) {
    float v = 0.0f;
    if (!clamp_volume(volume, v)) return;
    kaInterfaceRef<neXIVolume> device;
    if (device.Query(controller_->LiveAudioDevice(), kneXIVolume) == 0) device->SetVolume(v);
}

// Connects the live audio device's levels to the two meters, or disconnects them. Both meter views
// must exist, otherwise nothing happens. The link is only made here; Ticker_Tick moves the meters
// by polling levels_.
void kamWindowGlass::EnableMasterMeters(bool on) {
    kaInterfaceRef<uwAudioMeter_XI> left, right;
    LockRead();
    if (uView* l = ViewFindByNameLocked("kam_master_audio_left")) left.Query(l, kuwAudioMeter_XI);
    if (uView* r = ViewFindByNameLocked("kam_master_audio_right")) right.Query(r, kuwAudioMeter_XI);
    UnlockRead();
    if (!left || !right) return;
    if (!on) {
        levels_->RemoveSource(0);
        return;
    }
    left->Reset();
    right->Reset();
    kaInterfaceRef<neXIAudioLevels> levels;
    if (levels.Query(controller_->LiveAudioDevice(), kneXIAudioLevels) == 0) {
        // Source 0 is removed before adding, so switching the meters on twice in a row does not
        // feed them from two sources.
        levels_->RemoveSource(0);
        levels_->AddLevelSource(levels.Get(), left.Get(), right.Get());
    }
    float volume = 1.0f;
    if (!clamp_volume(controller_->Document()->Volume(), volume)) volume = 1.0f;
    LockWrite();
    // The inverse of OnMasterSlider: a document volume of 0.75 puts the slider at 0.25. It is
    // brought up to date when the meters are switched on.
    if (uView* slider = ViewFindByNameLocked("kam_master_audio_slider")) slider->SetFloat(kValue, 1.0f - volume, 2);
    UnlockWrite();
}

void kamWindowGlass::ApplyMasterMute() {
    LockWrite();
    uView* v = ViewFindByNameLocked("kam_master_audio_mute");
    const bool mute = v && v->AsBool(kValue, false);
    UnlockWrite();
    // Only the pointer is tested after unlocking; the view's value was read under the lock.
    // Without the button the device's mute state is left untouched.
    if (!v) return;
    kaInterfaceRef<neXIVolume> device;
    if (device.Query(controller_->LiveAudioDevice(), kneXIVolume) == 0) device->SetMute(mute);
}

void kamWindowGlass::ApplyMasterOutMute() {
    LockRead();
    uView* v = ViewFindByNameLocked("kam_master_audio_out_mute");
    // This button's value means "running", the opposite sense to a mute, hence the negation below.
    // A view with no value yet counts as running. The effect is to pause the live glass's audio,
    // not to mute the device as ApplyMasterMute does.
    const bool running = v && v->AsBool(kValue, true);
    UnlockRead();
    if (!v) return;
    if (live_) live_->PauseAudio(!running);
}

// ---------------------------------------------------------------- transition buttons

void kamWindowGlass::BuildTransitionList(yRecord& out) {
    kaAssetManager* assets = controller_->Document()->Assets();
    if (!assets) return;
    long view = 0;
    if (assets->CreateView(&view) != 0) return;
    // Whole-screen transitions, mattes and the 3D scenes that carry one shot into the next.
    yRecord criteria;
    for (int32_t medt : {12, 6, 5}) {
        auto* c = new yRecord();
        c->SetInt32(kkaAssetMediaType, medt);
        if (medt == 5) c->SetCString(kkaAssetType, "scene_transition");
        criteria.AddChild(c);
    }
    criteria.SetInt32(kkaFilterOperator, 1);
    if (assets->SetViewCriteria(view, criteria) == 0) {
        const long count = assets->AssetCount(view);
        for (long i = 0; i < count; ++i) {
            yRecord asset;
            if (assets->GetAsset(assets->AssetIDAtIndex(view, i), asset) != 0) continue;
            yRecord* item = uMenuRecord(out).Item_Add(asset.AsCString('name', ""), false, "cmd_trans_other", nullptr,
                                                      0x7FFFFFFF);
            // The 'runi' variable travels with the item, so it still refers to its asset and not
            // just to a displayed name.
            if (item && asset.ExistsID('runi')) item->VariablePutOne(asset, 'runi');
        }
    }
    assets->DestroyView(view);
}

// Brings the stored button menus up to date with the assets now present. A document with no
// buttons gets them from the fresh list and is done; otherwise the fresh list is merged into each
// button's own menu, and buttons that cannot be read are skipped.
void kamWindowGlass::init_transition_buttons() {
    const kamState container = buttons();
    if (container.IsEmpty()) return;
    yRecord fresh;
    BuildTransitionList(fresh);
    if (container.ButtonCount() == 0) {
        container.ResetTransitionButtons(fresh);
        return;
    }
    for (long n = 0; n < 3; ++n) {
        yRecord button;
        if (container.CopyTransitionButton(n, button) != 0) continue;
        // The merge works on a local record, so it takes effect only through the
        // SetTransitionButton that follows.
        MergeTransitionList(fresh, button);
        container.SetTransitionButton(n, button);
    }
    yString unique;
    if (container.SelectedTransitionUniqueID(container.CurrentButton(1), unique, "") == 0 && !unique.IsEmpty())
        controller_->Document()->SetCurrentTransitionID(unique.CString());
}

// The caller holds the window lock. One router serves both the value and the 'cmd.' changes of the
// view, so presses and menu commands both arrive in OnTransitionPopup.
void kamWindowGlass::add_transition_popup(const char* view_name, long button) {
    auto* router = new kaViewRouter(this, &kamWindowGlass::OnTransitionPopup);
    router->AddRef();
    const long id = AddViewHandler(router, view_name, kValue);
    // An id of 0 means the first handler was not registered; the second is then not tried and the
    // reference taken above is given back.
    if (id) AddViewHandler(router, view_name, 'cmd.');
    else router->Release();
    auto entry = std::make_unique<kamPopupEntry>();
    entry->view_name = view_name;
    entry->button = button;
    entry->view_id = id;
    if (uView* v = id ? ViewByID(id) : nullptr) entry->popup.Query(v, kuwPopup_XI);
    // Added even when the view was not found, so that later entries keep the position equal to
    // their button number. Users of the list check the id or the popup instead.
    popups_.push_back(std::move(entry));
}

// The caller holds the window lock. The selection shown is the one returned by the validation,
// which also supplies the title; ButtonTooltip later reads that title from the view.
void kamWindowGlass::refresh_transition_popup(const kamState& container, long n) {
    if (n < 0 || size_t(n) >= popups_.size() || !popups_[size_t(n)]->popup) return;
    kamPopupEntry& e = *popups_[size_t(n)];
    yRecord menu;
    if (container.CopyTransitionButton(e.button, menu) == 0) e.popup->SetMenu(menu);
    yString title;
    const long sele = container.ValidateTransitionButtonSelection(e.button, &title);
    if (uView* v = ViewByID(e.view_id)) {
        v->SetInt32('sele', int32_t(sele), 2);
        v->SetCString('titl', title.CString(), 2);
    }
}

void kamWindowGlass::PanelUpdate() {
    const kamState container = buttons();
    if (container.IsEmpty()) return;
    // Held across the whole update so the popups, the highlight and the duration change together.
    // HighlightTransitionButton and SyncDurationPopup lock again inside it, which relies on the
    // window lock being nestable.
    LockWrite();
    for (long n = 0; n < 3; ++n) refresh_transition_popup(container, n);
    HighlightTransitionButton();
    SyncDurationPopup();
    UnlockWrite();
}

// Sets the value of each popup view, so lighting the current button also puts out the other two.
void kamWindowGlass::HighlightTransitionButton() {
    const long current = buttons().CurrentButton(1);
    LockWrite();
    for (const auto& e : popups_)
        if (uView* v = e->view_id ? ViewByID(e->view_id) : nullptr) v->SetBool(kValue, e->button == current, 2);
    UnlockWrite();
}

void kamWindowGlass::SyncDurationPopup() {
    const long item = kamGoSpeedItem(controller_->Document()->TransitionDuration(1000000));
    LockWrite();
    if (uView* v = ViewFindByNameLocked("kam_duration")) v->SetInt32('sele', int32_t(item), 2);
    UnlockWrite();
}

// Handles both a press or choice on a transition popup and its edit command. The sender is found
// by view id, and a message from another view is ignored. The chosen item is stored in either
// case; the current button and transition change only if the popup's value is on.
bool kamWindowGlass::OnTransitionPopup(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    const long id = message ? long(yTable::Msg_RecordID(message)) : 0;
    kamPopupEntry* entry = nullptr;
    for (const auto& e : popups_)
        if (e->view_id == id) entry = e.get();
    if (!entry) return true;
    kaDocument* d = controller_->Document();
    const kamState container = buttons();
    LockWrite();
    uView* v = ViewByID(entry->view_id);
    const bool pressed = v && v->AsBool(kValue, false);
    const long chosen = v ? v->AsInt32('sele', 0) : 0;
    const bool edit = new_values && std::strcmp(new_values->AsCString('cmd.', ""), "cmd_transition_menu_edit") == 0;
    // Marked before the change shows: whoever sees the new current button sees a modified document.
    if (!edit) mark_modified();
    container.SetTransitionButtonSelection(entry->button, chosen);
    yString unique;
    bool have_unique = false;
    if (pressed) {
        // The transition first: whoever sees the new current button sees its transition.
        container.SelectedTransitionUniqueID(entry->button, unique, "");
        d->SetCurrentTransitionID(unique.CString());
        container.SetCurrentButton(entry->button);
        have_unique = true;
    }
    if (edit) {
        if (v) v->RemoveID('cmd.');
        UnlockWrite();
        // The selector opens after the window lock is released. It gets asset 0 unless the button
        // is pressed and its transition's unique name can be resolved to an asset.
        long asset = 0;
        if (have_unique && !unique.IsEmpty() && d->Assets()) asset = d->Assets()->AssetIDByUniqueName(unique.CString());
        if (kaAppServices* app = controller_->AppServices())
            app->OpenTransitionSelector(controller_, live_ ? live_->RenderTickers() : nullptr,
                                        WindowID(), asset);
        return true;
    }
    refresh_transition_popup(container, entry->button);
    UnlockWrite();
    if (pressed) HighlightTransitionButton();
    return true;
}

// The path for choosing a button without its popup. As in OnTransitionPopup, the transition is set
// before the current button, so that an observer of the button finds the matching transition.
void kamWindowGlass::SelectTransitionButton(long n) {
    const kamState container = buttons();
    LockWrite();
    yString unique;
    container.SelectedTransitionUniqueID(n, unique, "");
    controller_->Document()->SetCurrentTransitionID(unique.CString());
    container.SetCurrentButton(n);
    HighlightTransitionButton();
    UnlockWrite();
}

// Answers only for the three transition popups, and only once they have a title; on false, text is
// unchanged. The title is itself passed through localization before it goes into the tip.
bool kamWindowGlass::ButtonTooltip(uView& view, yString& text) {
    const char* name = view.Name();
    bool ours = false;
    for (const char* p : kPopups) ours = ours || (name && std::strcmp(name, p) == 0);
    if (!ours || !view.ExistsID('titl')) return false;
    text = kaFormatLocalized(kaLocalized, "tip_trans_popup_s", {kaFormatArg::Text(kaLocalized(view.AsCString('titl', "")))});
    return true;
}

// ---------------------------------------------------------------- titles, messages

void kamWindowGlass::UpdateTitle() {
    yString name;
    controller_->Document()->DisplayName(name);
    std::string title = "Corvane";
    // An unnamed document gets the bare program name, without a dangling separator.
    if (!name.IsEmpty()) title += std::string(" - ") + name.CString();
    SetTitle(title.c_str());
}

// Goes from the layer's shot to its asset to the asset's name. If any step fails, the title
// already shown stays. The lookups come before the lock taken here, which covers just the view
// change.
void kamWindowGlass::ShowLayerAudioTitle(const char* view_name, int32_t kind) {
    kaActions* actions = controller_->Actions();
    kaDocument* d = controller_->Document();
    if (!actions || !d->Assets()) return;
    // The archive shot, not the layer's placeholder or live copy: shot assets name archive shots.
    kaEventAccessor event;
    if (actions->LayerShot(event, kaLayerCode(kaLayer::kAudio), kind) != 0 || !event.EventID()) return;
    long asset = 0;
    if (d->Assets()->AssetIDForShot(event.EventID(), &asset) != 0 || !asset) return;
    yRecord record;
    if (d->Assets()->GetAsset(asset, record) != 0) return;
    const std::string name = record.AsCString('name', "");
    LockWrite();
    if (uView* v = ViewFindByNameLocked(view_name)) v->SetCString('titl', name.c_str(), 2);
    UnlockWrite();
}

void kamWindowGlass::RefreshLayerAudioTitles() {
    ShowLayerAudioTitle("kam_preview_layer_audio_title", 1);
    ShowLayerAudioTitle("kam_live_layer_audio_title", 2);
}

// Turns the result code in the take counter record into a status line. Called from handle_Default
// when that record changes. A successful take, or a code not listed, gives an empty text, which
// clears an earlier refusal.
void kamWindowGlass::ShowTakeResult() {
    kaDocument* d = controller_->Document();
    int32_t result = 0;
    {
        yTable& table = d->Table();
        // The lock covers copying the code out of the record; the record pointer is not used once
        // this block ends. The table is unlocked before the window is locked.
        yAutoCriticalRead lock(&table.Lock());
        if (const yRecord* r = table.GetRecord(d->TakeCounterRecord())) result = r->AsInt32(kkaTakeResultCode, 0);
    }
    const char* text = "";
    switch (kaTakeResult(result)) {
        case kaTakeResult::kNothingCued: text = kaLocalized("take_refused_nothing_cued"); break;
        case kaTakeResult::kTransitionRunning: text = kaLocalized("take_refused_transition_running"); break;
        case kaTakeResult::kUnchanged: text = kaLocalized("take_refused_unchanged"); break;
        case kaTakeResult::kTaken: break;
    }
    LockWrite();
    if (uView* v = ViewFindByNameLocked("kam_take_status")) v->SetCString('titl', text, 2);
    UnlockWrite();
}

// Output messages and commands are consumed here and return at once. Record changes are sorted by
// the table they came from and then still passed on to the base class.
bool kamWindowGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    if (what == kaOutputRunErrorMessage && message) {
        OnStreamError(*message);
        return true;
    }
    if (what == kOutputToggledMessage && message) {
        on_output_toggled(*message);
        return true;
    }
    if (handle_commands_message(what, message, new_values)) return true;
    if (what == 'Rmod' && message) {
        kaDocument* d = controller_->Document();
        const long table = message->AsInt32(kMsgTableID, 0);
        const long record = long(yTable::Msg_RecordID(message));
        // The table is compared before the record because the document, the assets and the theater
        // each have their own. An asset matters here only when its name changes, since the audio
        // titles show asset names.
        if (d->Assets() && table == d->Assets()->Table().TableID()) {
            if (new_values && new_values->ExistsID('name')) RefreshLayerAudioTitles();
        } else if (d->Theater() && table == d->Theater()->TableID()) {
            RefreshLayerAudioTitles();
        } else if (table == d->Table().TableID() && new_values) {
            // Tested on the field, not the record, so a name change in any observed document
            // record renews the title.
            if (new_values->ExistsID('hPNm')) UpdateTitle();
            if (record == d->ModifiedRecordID()) {
                if (kaAppServices* app = controller_->AppServices()) app->SetDirty(WindowID(), d->IsModified());
            }
            if (record == d->VolumeRecord() && new_values->ExistsID(kValue))
                ApplyMasterVolume(new_values->AsFloat(kValue, 1.0f));
            if (record == d->TakeCounterRecord()) ShowTakeResult();
        }
    }
    return kaGlass::handle_Default(what, message, new_values, old_values);
}

// Meters and starting lamps are served at each tick; the statistics only while an output session
// runs. Started at the end of Setup and stopped first in RemoveHandlers.
void kamWindowGlass::Ticker_Tick() {
    levels_->Poll();
    BlinkStartingLamps();
    if (kaActions* actions = controller_->Actions(); actions && actions->HasRunningSession()) UpdateStatistics();
}

void kamWindowGlass::Prefs_Changed(yRecord& prefs) {
    if (kaActions* actions = controller_->Actions()) {
        actions->ShowSplash();
        if (const int32_t splash = controller_->SplashShot()) actions->RetakeLive(splash);
    }
    kaPrefsRecord record(&prefs);
    const yRecord* general = record.GetGeneralPage();
    // Without a general page, or without the setting in it, the aspect falls back to that of
    // 'ntsc'. The same value goes to the editor, live and preview players, so a shot keeps its
    // shape from one to the next.
    const float aspect = kaVideoGlass::AspectOfStandard(general ? general->As4CCCC(kaPrefOutputAspectRatio, 'ntsc') : 'ntsc');
    kaDocument* d = controller_->Document();
    if (kaEditorPlayer* editor = controller_->EditorPlayer()) editor->SetFrameAspect(aspect);
    if (d->FirstPlayer()) d->FirstPlayer()->SetFrameAspect(aspect);
    if (kaLayerPlayer* preview = controller_->PreviewPlayer()) preview->SetFrameAspect(aspect);
}
