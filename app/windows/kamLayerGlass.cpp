// The layer lists: layers and their criteria, picking and taking shots, shot commands, autolive,
// layer visibility.
#include "kamLayerGlass.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEventAccessor.h"
#include "kaLocalizedFormat.h"
#include "kaMediaGridGlass.h"
#include "kaMediaSearchCriteria.h"
#include "kaPrefsRecord.h"
#include "kaShotUtils.h"
#include "kaSwitcher.h"
#include "kaWindowMakers.h"
#include "kamShotGridSource.h"
#include "neTheater.h"
#include "uDialogOptions.h"
#include "uMenuRecord.h"
#include "uPatois.h"
#include "uView.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTable.h"
#include "kaRecordCodes.h"

namespace {

constexpr uint32_t kTooltip = 'ttip';
// The layer buttons, in the lists' order (kkaLayersListed).
constexpr const char* kLayerButtons[5] = {"kam_layer_text", "kam_layer_over", "kam_layer_normal", "kam_layer_under",
                                          "kam_layer_audio"};

// One row ties a view name to the layer and the kind it stands for. UpdateLayerVisibility walks
// the rows by layer and kind, LayerTooltip by name, so a renamed view has to be renamed here too
// or it loses both its visibility updates and its tooltip.
struct LayerView {
    const char* name;
    int32_t kind;
    kaLayer layer;
};
// The "kam_preview_layer_" and "kam_layer_" views share kind 1, so one update of kind 1 reaches
// both sets, while the "kam_live_layer_" views answer to kind 2. The same numbers go to
// LayerEvent, LayerShot and ShowShot as their kind argument.
constexpr LayerView kLayerViews[15] = {
    {"kam_preview_layer_text", 1, kaLayer::kTitles},     {"kam_preview_layer_over", 1, kaLayer::kOverlay},
    {"kam_preview_layer_normal", 1, kaLayer::kNormal},   {"kam_preview_layer_under", 1, kaLayer::kUnderlay},
    {"kam_preview_layer_audio", 1, kaLayer::kAudio},     {"kam_layer_text", 1, kaLayer::kTitles},
    {"kam_layer_over", 1, kaLayer::kOverlay},            {"kam_layer_normal", 1, kaLayer::kNormal},
    {"kam_layer_under", 1, kaLayer::kUnderlay},          {"kam_layer_audio", 1, kaLayer::kAudio},
    {"kam_live_layer_text", 2, kaLayer::kTitles},        {"kam_live_layer_over", 2, kaLayer::kOverlay},
    {"kam_live_layer_normal", 2, kaLayer::kNormal},      {"kam_live_layer_under", 2, kaLayer::kUnderlay},
    {"kam_live_layer_audio", 2, kaLayer::kAudio},
};

// The round trip through kaLayer means that layer_ is only given codes kaLayerCode can produce,
// whatever code came in from a command, a window argument or a view.
uint32_t known_code(uint32_t code) { return kaLayerCode(kaLayerForCodeOrNormal(code)); }

}  // namespace

// ---------------------------------------------------------------- numberings

uint32_t kamLayerGlass::LayerCodeForIndex(long index) {
    std::optional<kaLayer> layer;
    // The comparison rejects an index that does not fit 32 bits before it is narrowed. With a
    // 64-bit long, 4294967296 would otherwise be cut to 0 and pass for the first list entry; here
    // it leaves layer empty and the normal layer's code is returned.
    if (index == long(int32_t(index))) layer = kaLayerForListIndex(int32_t(index));
    return kaLayerCode(layer.value_or(kaLayer::kNormal));
}

long kamLayerGlass::IndexForLayerCode(uint32_t code) { return kaLayerListIndex(kaLayerForCodeOrNormal(code)); }

const char* kamLayerGlass::DefaultPopupCriteria(uint32_t code) {
    switch (kaLayerForCodeOrNormal(code)) {
    case kaLayer::kTitles: return "shot_text";
    case kaLayer::kOverlay: return "shot_overlay";
    case kaLayer::kUnderlay: return "shot_underlay";
    case kaLayer::kAudio: return "shot_audio";
    // The normal layer leaves the switch for the return below it, so the function has a result on
    // every path and the compiler can still warn when a new kaLayer value has no case.
    case kaLayer::kNormal: break;
    }
    return "shot_normal";
}

const char* kamLayerGlass::TitleKey(uint32_t code) {
    switch (kaLayerForCodeOrNormal(code)) {
    case kaLayer::kTitles: return "layer_win_title_text";
    case kaLayer::kOverlay: return "layer_win_title_overlay";
    case kaLayer::kUnderlay: return "layer_win_title_underlay";
    case kaLayer::kAudio: return "layer_win_title_audio";
    case kaLayer::kNormal: break;
    }
    return "layer_win_title_normal";
}

// ---------------------------------------------------------------- life

class kamLayerGlass::Opener : public yObserver {
public:
    // Carries an inspector request over to the main thread. EditSelectedShot, which may run on the
    // window's own thread, posts a message to this observer, and HandleMessage unpacks it there.
    explicit Opener(kaDocumentController* controller) : controller_(controller) {}
    void HandleMessage(uint32_t, yRecord* message, yRecord*, yRecord*) override {
        kaAppServices* app = controller_->AppServices();
        if (!app || !message) return;
        // The keys are the ones EditSelectedShot writes. A missing 'shot' reads as 0, a missing
        // 'insp' as false and a missing 'layr' as the normal layer.
        app->OpenInspector(controller_, message->AsInt32('shot', 0), message->AsBool('insp', false),
                           uint32_t(message->AsInt32('layr', int32_t('norm'))), nullptr);
    }

private:
    kaDocumentController* controller_;
};

// The controller must not be null, since its purse is dereferenced for the base class. The
// document and its assets may be missing: view_ then stays null, which the methods that use it
// test for.
kamLayerGlass::kamLayerGlass(kaDocumentController* controller, bool embedded)
    : kaGlass(*controller->Purse()), controller_(controller), embedded_(embedded) {
    kaDocument* d = controller_->Document();
    if (d && d->Assets()) view_ = kaAssetViewRef::Create(d->Assets());
    EnsureLayerCriteria();
    source_ = new kamShotGridSource(controller_, view_, controller_->Purse());
    source_->SetLayerCode(layer_);
    // Until Setup applies the stored criteria, the view already lists the layer's shots in order.
    if (view_) {
        yRecord criteria;
        // A nonzero result means that the layer has no stored criteria to copy, and the defaults
        // are built in their place. LoadLayerCriteria uses the same fallback.
        if (layer_container(layer_).CopyFirstChild(criteria) != 0) DefaultLayerCriteria(layer_, criteria);
        yRecord filter;
        yString text;
        BuildSearchCriteria(&criteria, filter, text);
        view_->Assets()->SetViewCriteria(view_->ViewID(), filter, source_->OrderKey());
    }
}

kamLayerGlass::~kamLayerGlass() {
    // The opener is taken off the application's observers before it is deleted, so that no later
    // message is delivered to a dead object.
    if (opener_) {
        if (kaAppServices* app = controller_->AppServices()) app->RemoveMainThreadObserver(opener_.get());
        opener_.reset();
    }
    kaDocument* d = controller_->Document();
    // observing_ is set by Setup alone, so a glass that is destroyed before it was set up leaves
    // the document's tables untouched.
    if (observing_ && d) {
        const long me = SashObserverID();
        yTable& table = d->Table();
        for (int32_t id : {d->AutoLiveRecord(), d->SelectedShotsRecord()}) table.StopObserving(me, id, yTable::kAny);
        if (neTheater* theater = d->Theater()) theater->StopObserving(me, -1, 'rvis');
        if (kaAssetManager* assets = d->Assets()) {
            if (view_) assets->Table().StopObserving(me, view_->ViewID(), kkaFilterChanged);
        }
    }
    // The grid was handed both source_ and view_, and the source was built over view_. They go in
    // the reverse order: grid, source, and last this glass's reference to the view.
    delete grid_;
    delete source_;
    if (view_) view_->Release();
}

uGlass* kamLayerGlass::Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs& args) {
    if (!controller) return nullptr;
    auto* glass = new kamLayerGlass(controller, false);
    // A zero layer in the arguments means no choice was made, and the layer the constructor
    // started with is kept.
    if (args.layer) glass->SetInitialLayer(args.layer);
    return glass;
}

uint32_t kamLayerGlass::CurrentLayer() const { return layer_.load(); }

void kamLayerGlass::SetInitialLayer(uint32_t code) {
    // Changes the layer code and the source only. The criteria, selection and title are not loaded
    // here, because Setup does that through PanelUpdate and UpdateTitle; once the window is built,
    // SwitchLayer is the call to use.
    layer_ = known_code(code);
    source_->SetLayerCode(layer_);
}

long kamLayerGlass::ShotView() const { return view_ ? view_->ViewID() : 0; }

int32_t kamLayerGlass::FirstShot() {
    return view_ ? int32_t(view_->Assets()->AssetIDAtIndex(view_->ViewID(), 0)) : 0;
}

long kamLayerGlass::SelectedShot() {
    // An id the source leaves unset stays 0, and callers such as EditSelectedShot and
    // MoveSelectedShot read 0 as no selected shot.
    long id = 0;
    source_->SelectedAssetID(id);
    return id;
}

kamState kamLayerGlass::layer_container(uint32_t code) const {
    kaDocument* d = controller_->Document();
    return d ? d->KamState().LayerRecord(code) : kamState();
}

bool kamLayerGlass::auto_live() const { return controller_->Document() && controller_->Document()->IsAutoLive(); }

void kamLayerGlass::mark_modified() {
    if (controller_->Document()) controller_->Document()->SetModified(true);
}

uView* kamLayerGlass::find(const char* name) {
    // Returns null when the window has no view of that name, which is normal because layer windows
    // and the main window need not hold the same views. The callers here hold the window's lock
    // around the lookup and the use of the pointer.
    const long id = ViewIDByName(name);
    return id ? ViewByID(id) : nullptr;
}

// ---------------------------------------------------------------- criteria

void kamLayerGlass::DefaultLayerCriteria(uint32_t code, yRecord& out) {
    // Whatever the caller's record held is dropped first. The popup part is added only when the
    // actions exist and know the criteria by name; the restriction to the layer's own shots is set
    // in either case, so even a failed lookup gives a list for the right layer.
    out.MakeEmpty();
    if (kaActions* actions = controller_->Actions()) {
        yRecord popup;
        if (actions->PopupCriteria(DefaultPopupCriteria(code), popup) == 0) SetCriteriaPopupData(out, popup);
    }
    SetLayerShotsBase(out, int32_t(kaDocument::LayerNumberForCode(code)));
}

void kamLayerGlass::EnsureLayerCriteria() {
    for (kaLayer layer : kkaLayersListed) {
        const uint32_t code = kaLayerCode(layer);
        const kamState container = layer_container(code);
        yRecord first;
        // A layer that already has stored criteria is skipped, so a user's earlier filter is not
        // overwritten when another list is opened on the same document.
        if (!container.IsEmpty() && container.CopyFirstChild(first) == 0) continue;
        yRecord criteria;
        DefaultLayerCriteria(code, criteria);
        container.SetFirstChild(criteria);
    }
}

void kamLayerGlass::SaveLayerCriteria() {
    // Writes to the container of the current layer_, so it has to run before layer_ changes.
    // Without a grid, or with a grid that has no criteria yet, the stored ones stay as they are.
    if (!grid_ || !grid_->Criteria()) return;
    layer_container(layer_).SetFirstChild(*grid_->Criteria());
}

void kamLayerGlass::LoadLayerCriteria() {
    if (!grid_) return;
    yRecord criteria;
    if (layer_container(layer_).CopyFirstChild(criteria) != 0) DefaultLayerCriteria(layer_, criteria);
    grid_->SetCriteria(&criteria);
    grid_->ApplyCriteria(true);
}

// ---------------------------------------------------------------- build

void kamLayerGlass::Setup() {
    // Observers are registered before the views are filled in further down, so a change made in
    // between arrives as a message and is not lost.
    kaDocument* d = controller_->Document();
    const long me = SashObserverID();
    if (d) {
        if (kaAssetManager* assets = d->Assets(); assets && view_) {
            yAutoCriticalWrite lock(&assets->Table().Lock());
            assets->Table().Observe(me, view_->ViewID(), kkaFilterChanged);
        }
        {
            yTable& table = d->Table();
            yAutoCriticalWrite lock(&table.Lock());
            // Both records are heard for any variable; handle_Default tells them apart by record
            // ID.
            for (int32_t id : {d->AutoLiveRecord(), d->SelectedShotsRecord()}) table.Observe(me, id, yTable::kAny);
        }
        if (neTheater* theater = d->Theater()) {
            theater->LockWrite();
            // These notices arrive in handle_Default under the theater's table ID and lead to
            // UpdateAllLayerVisibility.
            theater->Observe(me, -1, 'rvis');
            theater->UnlockWrite();
        }
        // A layer window hears the asset table here; the main window observes it already.
        if (!embedded_)
            if (kaAssetManager* assets = d->Assets()) assets->Table().Observe(me, yTable::kAny, yTable::kAny);
        observing_ = true;
    }
    if (kaAppServices* app = controller_->AppServices(); app && app->MainHandler() && !opener_) {
        opener_ = std::make_unique<Opener>(controller_);
        app->AddMainThreadObserver(opener_.get());
        // If the opener still has no owner after being added, it is dropped. EditSelectedShot
        // takes a null opener_ as the sign to open the inspector directly, where a kept one would
        // be posted to in vain.
        if (!opener_->Owner()) opener_.reset();
    }

    autolive_view_ = AddRouter("kam_autolive", 'clks', &kamLayerGlass::OnAutoLiveClick);
    AddRouter("kam_gridflow", 'dclk', &kamLayerGlass::OnGridDoubleClick);
    AddRouter("kam_gridflow", 'selC', &kamLayerGlass::OnGridSelectionChange);
    // Index i means the same layer here, in kLayerButtons and in kkaLayersListed.
    // OnLayerButtonClick relies on that to get from a clicked record back to a layer, so the three
    // must be reordered together.
    for (int i = 0; i < 5; ++i) layer_buttons_[i] = AddRouter(kLayerButtons[i], 'pclk', &kamLayerGlass::OnLayerButtonClick);

    EmbedMediaGrid();

    // A visibility box's message carries the value its click gave.
    LockWrite();
    for (const LayerView& lv : kLayerViews)
        if (uView* v = find(lv.name); v && std::strcmp(v->AsCString(kCommand, ""), "cmd_kam_layer_vis") == 0)
            ObserveView(v->RecordID(), kValue);
    UnlockWrite();
    UpdateAllLayerVisibility();
    LockWrite();
    if (!embedded_)
        if (uView* area = find("gui_kam_layer_area")) area->SetVisibility(true);
    const bool on = auto_live();
    if (uView* v = autolive_view_ ? ViewByID(autolive_view_) : nullptr) v->SetBool(kValue, on, 2);
    UpdateAutoLiveViews(on);
    UnlockWrite();

    PanelUpdate();
    UpdateTitle();
}

void kamLayerGlass::EmbedMediaGrid() {
    // The grid shares this glass's view and source and owns no copy of the list. A row selected
    // through source_ is therefore the grid's selection too, which is what lets ShowCurrentLayer
    // and StepSelection work on either. All three settings are made before the grid is embedded.
    grid_ = new kaMediaGridGlass(Purse());
    grid_->SetView(view_);
    grid_->SetSource(source_);
    grid_->SetViewNames("kam_gridflow", "main_filter_searchfield", "main_filter_popup", "main_filter_biggger",
                        "main_filter_smaller", "main_filter_helparea");
    EmbedGlass(grid_);
}

void kamLayerGlass::PanelUpdate() {
    LockWrite();
    ShowCurrentLayer();
    UnlockWrite();
}

void kamLayerGlass::ShowCurrentLayer() {
    // Expects the window's write lock to be held, as PanelUpdate and SwitchLayer do.
    for (int i = 0; i < 5; ++i)
        if (uView* b = find(kLayerButtons[i]))
            b->SetInt32(kSelected, kaLayerCode(kkaLayersListed[i]) == layer_ ? 1 : 0, 2);
    // The criteria come first because row numbers count only the shots that pass the filter; a row
    // looked up earlier could point at another shot afterwards.
    LoadLayerCriteria();
    kaDocument* d = controller_->Document();
    const long shot = d ? d->SelectedShot(layer_, 0) : 0;
    // Row -1 stands for no selected shot, no view or, from the lookup, a shot the filter hides. If
    // the layer's shot is in the list at row 3, row 3 is selected; if it is filtered out, the old
    // selection is cleared and row 0 is selected instead.
    const long row = shot && view_ ? view_->Assets()->IndexOfAsset(view_->ViewID(), shot) : -1;
    if (row >= 0) {
        source_->SelectRowAndID(row);
    } else {
        source_->Select_DeselectAll();
        source_->Select_Row(0, true);
    }
    if (grid_) grid_->ReloadGrid();
}

void kamLayerGlass::SwitchLayer(uint32_t code) {
    LockWrite();
    // Must precede the assignment of layer_. Done after it, the old layer's filter would be stored
    // in the new layer's container and then loaded as if it belonged there.
    SaveLayerCriteria();
    layer_ = known_code(code);
    source_->SetLayerCode(layer_);
    ShowCurrentLayer();
    UnlockWrite();
    UpdateTitle();
}

void kamLayerGlass::UpdateTitle() {
    // An embedded list sits in the main window, whose title is not about a layer.
    if (embedded_) return;
    SetTitle(kaLocalized(TitleKey(layer_)));
}

// ---------------------------------------------------------------- picking

void kamLayerGlass::take() {
    if (kaActions* actions = controller_->Actions()) actions->Take(layer_, false, 0, kkaTakeAsync);
}

void kamLayerGlass::SelectionChanged(bool take_it) {
    long id = 0;
    // With nothing selected in the grid the document keeps its previous selection, and nothing is
    // recued or taken.
    if (!grid_ || grid_->SelectedAssetID(id) != 0) return;
    kaDocument* d = controller_->Document();
    {
        yTable& table = d->Table();
        yAutoCriticalWrite lock(&table.Lock());
        if (yRecord* r = table.GetRecord(d->LastClickedShotRecord())) r->SetInt32(kkaLastClickedShot, int32_t(id));
        // The record is keyed by layer code, so each layer keeps its own selected shot and
        // ShowCurrentLayer can restore it after a switch.
        if (yRecord* r = table.GetRecord(d->SelectedShotsRecord())) r->SetInt32(layer_, int32_t(id));
        // Noted while the table is still locked, so that handle_Default can recognise the notice
        // of this very write and not select the shot again over a newer click.
        written_selection_ = id;
    }
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    // The recue runs before any take, so the take works on layers that already reflect the new
    // selection.
    actions->RecueAllLayers();
    if (take_it && auto_live()) take();
}

bool kamLayerGlass::OnGridSelectionChange(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    // The second click of a double click comes with 'dclk' in the same change: it takes nothing.
    if (new_values && new_values->ExistsID('dclk')) {
        // Also disarms a take still pending from the first click, since OneShot_Fire looks at this
        // flag when the wait ends.
        double_click_ = true;
    } else {
        double_click_ = false;
        // Armed first: the wait runs from the click (the handler's own work never delays the take).
        if (auto_live()) OneShot_Start(kAutoLiveDelay);
    }
    // Passes false because a click's take is left to the one-shot timer. StepSelection,
    // SelectShotByName and the delete command pass true and take at once when auto-live is on.
    SelectionChanged(false);
    return true;
}

void kamLayerGlass::OneShot_Fire() {
    // Reached after kAutoLiveDelay. If a double click came during the wait, the user wanted to
    // edit the shot, so it does not go live.
    if (!double_click_) take();
}

bool kamLayerGlass::OnGridDoubleClick(uint32_t, yRecord*, yRecord*, yRecord*) {
    // Set before the editor is opened, so that a timer running out in the meantime finds the flag
    // already raised.
    double_click_ = true;
    EditSelectedShot(false);
    return true;
}

void kamLayerGlass::EditSelectedShot(bool open_or_toggle) {
    long id = SelectedShot();
    // Editing needs a shot, but the inspector can be opened without one: with open_or_toggle true
    // the request goes on with ID 0.
    if (!id && !open_or_toggle) return;
    kaDocument* d = controller_->Document();
    kaAppServices* app = controller_->AppServices();
    // Blank shots are turned away from editing only; the inspector request skips this test. The
    // method returns whether or not the alert is shown, as the "blankshot_info" checkbox silences
    // the message but does not lift the restriction.
    if (!open_or_toggle && kaShotUtils::IsBlankShot(*d->Assets(), id)) {
        if (!(app && app->GetDialogCheckbox("blankshot_info"))) {
            uDialogOptions o('blnk', "app_cant_edit_blank_shot", "app_cant_edit_blank_shot2");
            o.checkbox_title = "dialog_do_not_tell_again";
            WindowModalAlert(o);
        }
        return;
    }
    if (!app) return;
    if (opener_) {
        auto* message = new yRecord();
        message->SetInt32(kMsgWhatID, int32_t('kLed'));
        message->SetInt32('shot', int32_t(id));
        message->SetBool('insp', open_or_toggle);
        message->SetInt32('layr', int32_t(layer_.load()));
        // A result of 0 means the message was accepted and Opener will do the rest. Any other
        // result falls through to the direct call below.
        if (yObserverHandler::PostNotification(opener_->ObserverID(), message, 0) == 0) return;
    }
    // Without a main-thread handler (no window system): the caller's thread is the only one.
    app->OpenInspector(controller_, int32_t(id), open_or_toggle, layer_, nullptr);
}

void kamLayerGlass::MoveSelectedShot(uint32_t code) {
    const long id = SelectedShot();
    if (!id) return;
    yRecord values;
    // Only the asset's layer number is written. The glass stays on its current layer_, and the
    // document's selection records are not changed here.
    values.SetInt32(kkaAssetLayer, int32_t(kaDocument::LayerNumberForCode(code)));
    controller_->Document()->Assets()->SetAssetVariables(id, values);
}

void kamLayerGlass::StepSelection(long step) {
    if (!view_ || !grid_) return;
    long r = source_->SelectedRow();
    const long n = view_->Assets()->AssetCount(view_->ViewID());
    // Covers an empty list and a missing or stale selection: there is no row to step from, so
    // nothing is selected or taken.
    if (r < 0 || r >= n || n <= 0) return;
    r += step;
    // The step wraps at both ends. With n = 5, row 4 plus 1 gives 5 and becomes 0; row 0 minus 1
    // gives -1 and becomes 4. Only one wrap is made, so a step must not be larger than the list;
    // the commands pass 1 and -1.
    if (r < 0) r += n;
    if (r >= n) r -= n;
    grid_->SelectAsset(view_->Assets()->AssetIDAtIndex(view_->ViewID(), r));
    SelectionChanged(true);
}

void kamLayerGlass::SelectShotByName(const char* text) {
    if (!view_ || !grid_ || !text) return;
    kaAssetManager* assets = view_->Assets();
    for (long i = 0, n = assets->AssetCount(view_->ViewID()); i < n; ++i) {
        const long id = assets->AssetIDAtIndex(view_->ViewID(), i);
        yRecord a;
        if (assets->GetAsset(id, a) != 0) continue;
        const char* name = a.AsCString(kkaAssetName, "");
        // Matches any part of the name, with case respected, and the first hit in list order wins.
        // Empty text is found in every name, so it picks the first shot that can be read.
        if (name && std::strstr(name, text)) {
            grid_->SelectAsset(id);
            SelectionChanged(true);
            return;
        }
    }
}

// ---------------------------------------------------------------- autolive

bool kamLayerGlass::OnAutoLiveClick(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    bool on = false;
    if (new_values && new_values->ExistsID(kValue)) {
        // The value in the message is the one this click produced. The view is read only if the
        // message has none, because the box may have changed again by then.
        on = new_values->AsBool(kValue, false);
    } else {
        LockRead();
        uView* v = autolive_view_ ? ViewByID(autolive_view_) : nullptr;
        on = v && v->AsBool(kValue, false);
        UnlockRead();
    }
    kaAppServices* app = controller_->AppServices();
    // The warning appears only when auto-live is being switched off, with no other dialog open and
    // its "autolive_info" checkbox not yet set. It does not hold up the change, which is made
    // below in any case.
    if (!on && !AnyWindowDialogsActive() && !(app && app->GetDialogCheckbox("autolive_info"))) {
        uDialogOptions o('aliv', "autolive_alert", "autolive_alert2");
        o.checkbox_title = "dialog_do_not_tell_again";
        WindowModalAlert(o);
    }
    // Recorded before SetAutoLive, whose change notice may be handled at once or on another
    // thread; handle_Default compares that notice with this value.
    written_autolive_ = on ? 1 : 0;
    controller_->Document()->SetAutoLive(on);
    // The box holds the click already; the note and tips follow it (the echo is not applied).
    UpdateAutoLiveViews(on);
    return true;
}

void kamLayerGlass::SetAutoLiveView(bool on) {
    LockWrite();
    if (uView* v = autolive_view_ ? ViewByID(autolive_view_) : nullptr) v->SetBool(kValue, on, 2);
    UpdateAutoLiveViews(on);
    UnlockWrite();
}

void kamLayerGlass::set_title(const char* name, uint32_t attribute, const char* key) {
    if (uView* v = find(name)) v->SetCString(attribute, kaLocalized(key), 2);
}

void kamLayerGlass::UpdateAutoLiveViews(bool on) {
    // Setup and SetAutoLiveView call this with the write lock already held, OnAutoLiveClick calls
    // it without, so the lock is taken here as well and must allow nesting.
    LockWrite();
    set_title("kam_preview_videoview", kTooltip, on ? "tip_preview_video_view_autolive_on" : "tip_preview_video_view_autolive_off");
    set_title("kam_live_videoview", kTooltip, on ? "tip_live_video_view_autolive_on" : "tip_live_video_view_autolive_off");
    set_title("kam_go", kTooltip, on ? "tip_go_autolive_on" : "tip_go_autolive_off");
    set_title("kam_autolive", kTooltip, on ? "tip_autolive_on" : "tip_autolive_off");
    if (uView* v = autolive_view_ ? ViewByID(autolive_view_) : nullptr)
        v->SetCString(kTitle, kaLocalized("autolive_checkbox_title_live"), 2);
    if (uView* s = find("kam_static_autolive")) {
        // The note is shown in the main window only; a layer window's copy is emptied and hidden.
        if (embedded_) {
            s->SetCString(kTitle, kaLocalized(on ? "autolive_static_title_live" : "autolive_static_title_preview"), 2);
        } else {
            s->SetCString(kTitle, "", 2);
            s->SetVisibility(false);
        }
        s->ResizeTo(0, 0);
        s->ForceReLayout(0, 0);
    }
    UnlockWrite();
}

// ---------------------------------------------------------------- visibility

void kamLayerGlass::UpdateLayerVisibility(uint32_t code, int32_t kind) {
    kaActions* actions = controller_->Actions();
    if (!actions) return;
    kaEventAccessor event;
    // The event is fetched before the window is locked, so the lock covers only the work on the
    // views. When the layer's event cannot be had, the boxes keep what they show.
    if (actions->LayerEvent(event, code, kind) != 0) return;
    const bool visible = !event.IsInvisible();
    LockWrite();
    for (const LayerView& lv : kLayerViews) {
        if (kaLayerCode(lv.layer) != code || lv.kind != kind) continue;
        uView* v = find(lv.name);
        if (!v) continue;
        const auto given = box_values_.find(v->RecordID());
        // box_values_ holds the last value known for each box. A box that shows something else was
        // clicked and its message is still on the way, so it is left alone. For example, with true
        // noted and the box clicked to false, an update saying true is skipped; the click's own
        // message then notes false and calls ShowShot.
        if (given != box_values_.end() && v->AsBool(kValue, true) != given->second) continue;
        // An equal write would only repaint the box.
        if (!v->ExistsID(kValue) || v->AsBool(kValue, true) != visible) v->SetBool(kValue, visible, 2);
        // Noted even when no write was needed, so that the next call has a value to compare the
        // box with.
        box_values_[v->RecordID()] = visible;
    }
    UnlockWrite();
}

void kamLayerGlass::UpdateAllLayerVisibility() {
    for (int32_t kind : {2, 1})
        for (kaLayer layer : kkaLayersListed) UpdateLayerVisibility(kaLayerCode(layer), kind);
}

uint32_t kamLayerGlass::LayerCodeForView(const yRecord& view) {
    const char* text = view.AsCString("layer", "");
    // The "layer" attribute can be a four-character code or a list index. Text of exactly four
    // characters is taken as a code; anything else is read as a number, with a missing attribute
    // counting as index 0.
    if (std::strlen(text) == 4) {
        // The first character goes into the highest byte, so "norm" gives 0x6E6F726D, the value
        // mainstream compilers give 'norm'. The uint8_t casts keep a character above 0x7F from
        // being sign-extended into the other bytes.
        const uint32_t code = uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
                              uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
        return known_code(code);
    }
    return LayerCodeForIndex(view.AsInt32("layer", 0));
}

bool kamLayerGlass::OnLayerVisibilityCommand(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    bool visible = true, live = false;
    uint32_t code = 'norm';
    LockWrite();
    uView* v = message ? ViewByID(yTable::Msg_RecordID(message)) : nullptr;
    if (v) {
        // The click's own value: the box may have been written since.
        visible = new_values && new_values->ExistsID(kValue) ? new_values->AsBool(kValue, true) : v->AsBool(kValue, true);
        code = LayerCodeForView(*v);
        live = v->AsInt32("live", 0) != 0;
        // Marks the click as handled. Without this, UpdateLayerVisibility would go on seeing a
        // difference between box and note and would never update the box again.
        box_values_[v->RecordID()] = visible;
    }
    UnlockWrite();
    // After the unlock the pointer is only tested for null; everything needed from the view was
    // copied while the lock was held.
    if (!v) return false;
    if (kaActions* actions = controller_->Actions()) actions->ShowShot(code, visible, live ? 2 : 1);
    return true;
}

bool kamLayerGlass::OnLayerButtonClick(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    const long record = message ? yTable::Msg_RecordID(message) : 0;
    // One button does two jobs: a click on its icon shows or hides the layer's shot, and a click
    // elsewhere switches the list to that layer. The icon always acts on kind 1.
    if (new_values && new_values->As4CCCC('pclk', 0) == 'icon') {
        bool visible = true;
        LockWrite();
        if (uView* v = ViewByID(record)) {
            visible = new_values->ExistsID(kValue) ? new_values->AsBool(kValue, true) : v->AsBool(kValue, true);
            box_values_[record] = visible;
        }
        UnlockWrite();
        for (int i = 0; i < 5; ++i)
            if (layer_buttons_[i] == record) {
                if (kaActions* actions = controller_->Actions())
                    actions->ShowShot(kaLayerCode(kkaLayersListed[i]), visible, 1);
            }
        (void)what;
        (void)old_values;
        return true;
    }
    // A button the window does not have is stored as 0, and so is the record of a null message;
    // the first test keeps those two from matching.
    for (int i = 0; i < 5; ++i)
        if (layer_buttons_[i] && layer_buttons_[i] == record) SwitchLayer(kaLayerCode(kkaLayersListed[i]));
    return true;
}

// ---------------------------------------------------------------- commands

namespace {

constexpr char kSelectPrefix[] = "cmd_shot_select_option_";

}  // namespace

bool kamLayerGlass::HandleCommand(const char* command) {
    // Menus and keys reach the window's glasses on the main thread: the command goes to the
    // window's own thread, where the list's handlers run, and is carried out there.
    if (!Commands().Takes(command)) return false;
    // True as soon as the command is posted, before it has run. If it cannot be posted, it runs
    // right here on the caller's thread.
    return PostCommandToWindowThread(command) || RunCommand(command);
}

bool kamLayerGlass::RunCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kamLayerGlass>& kamLayerGlass::Commands() {
    using G = kamLayerGlass;
    // The table is built on the first call and shared by every glass of this class. The row
    // functions therefore capture nothing and get their glass as an argument; anything specific to
    // one window has to be read through it.
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    // Menu items: never dimmed, or dimmed without a selected shot.
    constexpr auto on = &kaMenuEnabled<G>;
    // Writes the flag both ways, so an item dimmed earlier is enabled again once a shot is
    // selected.
    constexpr auto with_shot = [](G& g, yRecord& item, const char*) { item.SetBool('dim.', g.SelectedShot() == 0); };
    // One function serves all five move rows and finds the target layer by comparing the command
    // text. A new move command needs an entry here as well as a row below, or it would count as
    // handled and do nothing. The same goes for the layer keys' function.
    constexpr auto move = [](G& g, const char* command) {
        static const struct {
            const char* command;
            uint32_t code;
        } moves[] = {{"cmd_shot_move_text", 'text'},   {"cmd_shot_move_foreground", 'over'},
                     {"cmd_shot_move_normal", 'norm'}, {"cmd_shot_move_background", 'undr'},
                     {"cmd_shot_move_audio", 'audi'}};
        for (const auto& m : moves)
            if (std::strcmp(command, m.command) == 0) g.MoveSelectedShot(m.code);
        return true;
    };
    constexpr auto go = [](G& g, const char* command) {
        static const struct {
            const char* command;
            uint32_t code;
        } goes[] = {{"cmd_go_text_layer", 'text'}, {"cmd_go_fore_layer", 'over'}, {"cmd_go_normal_layer", 'norm'},
                    {"cmd_go_back_layer", 'undr'}, {"cmd_go_audio_layer", 'audi'}};
        for (const auto& l : goes)
            if (std::strcmp(command, l.command) == 0) g.SwitchLayer(l.code);
        return true;
    };
    static const kaCommandRow<G> rows[] = {
        // The shot grid's context menu (built at run time).
        {"cmd_shot_add",
         [](G& g, const char*) {
             // A new shot to fill in the editor (a title on the text layer), not the blank kind.
             kaDocument* d = g.controller_->Document();
             // The current layer's number is passed in by address, so the new shot is made for the
             // layer the list is showing.
             long layer = kaDocument::LayerNumberForCode(g.layer_);
             long asset = 0, event = 0;
             if (d->FirstPlayer() &&
                 kaShotUtils::NewBlankShot(*d->FirstPlayer(), *d->Assets(), &asset, &event, &layer, false, false) == 0)
                 g.mark_modified();
             return true;
         },
         on, kProgram},
        {"cmd_shot_delete",
         [](G& g, const char*) {
             kaDocument* d = g.controller_->Document();
             const long id = g.SelectedShot();
             if (id && d->FirstPlayer()) {
                 if (kaShotUtils::DeleteShot(id, *d->Assets(), *d->FirstPlayer()) == 0) g.mark_modified();
                 // Stores whatever the grid has selected after the deletion as the document's
                 // selection and recues, so the layers do not stay cued to the deleted shot. With
                 // auto-live on, that neighbouring shot is also taken.
                 g.SelectionChanged(true);
             }
             return true;
         },
         with_shot, kProgram},
        {"cmd_shot_edit", [](G& g, const char*) { g.EditSelectedShot(false); return true; }, with_shot, kProgram},
        {"cmd_shot_rename",
         [](G& g, const char*) {
             const long id = g.SelectedShot();
             yRecord a;
             if (!id || g.controller_->Document()->Assets()->GetAsset(id, a) != 0) return false;
             // The dialog answers later through WindowModalRequest_Response, and the selection may
             // have moved by then. The ID kept here makes sure that the shot whose name was
             // offered is the one renamed.
             g.rename_target_ = id;
             uDialogOptions o(0, "rename_shot");
             o.cancel_title = "dialog_cancel";
             o.request_text = a.AsCString(kkaAssetName, "");
             g.WindowModalRequest(o);
             return true;
         },
         with_shot, kProgram},
        {"cmd_open_inspector", [](G& g, const char*) { g.EditSelectedShot(true); return true; }, on, kProgram},
        {"cmd_toggle_inspector", [](G& g, const char*) { g.EditSelectedShot(true); return true; }, on, kProgram},
        {"cmd_shot_duplicate",
         [](G& g, const char*) {
             const long id = g.SelectedShot();
             kaActions* actions = g.controller_->Actions();
             if (!id || !actions) return false;
             actions->DuplicateShot(int32_t(id));
             g.mark_modified();
             return true;
         },
         with_shot, kProgram},
        {"cmd_shot_move_text", move, with_shot, kProgram},
        {"cmd_shot_move_foreground", move, with_shot, kProgram},
        {"cmd_shot_move_normal", move, with_shot, kProgram},
        {"cmd_shot_move_background", move, with_shot, kProgram},
        {"cmd_shot_move_audio", move, with_shot, kProgram},
        // The layer keys.
        {"cmd_go_text_layer", go, on, kFiles},
        {"cmd_go_fore_layer", go, on, kFiles},
        {"cmd_go_normal_layer", go, on, kFiles},
        {"cmd_go_back_layer", go, on, kFiles},
        {"cmd_go_audio_layer", go, on, kFiles},
        {"cmd_autolive_toggle",
         [](G& g, const char*) {
             kaDocument* d = g.controller_->Document();
             // Unlike OnAutoLiveClick this leaves written_autolive_ alone, so handle_Default
             // treats the notice as news and brings the box and its tips up to date.
             d->SetAutoLive(!d->IsAutoLive());
             return true;
         },
         on, kProgram},
        {"cmd_toggle_shot_layers",
         [](G& g, const char*) {
             g.LockWrite();
             uView* panel = g.find("kam_layer_panel");
             uView* bar = g.find("kam_layer_splitter_bar");
             if (panel && bar) {
                 // The toggle works through the bar's value: 0 when the panel is showing, 1 when
                 // it is not. Both views must exist, so the command does nothing in a window
                 // without the splitter.
                 bar->SetFloat(kValue, panel->IsVisible(false) ? 0.0f : 1.0f, 2);
                 panel->SetVisibility(true);
                 bar->ForceReLayout(0, 0);
             }
             g.UnlockWrite();
             return true;
         },
         [](G& g, yRecord& item, const char*) {
             g.LockRead();
             uView* panel = g.find("kam_layer_panel");
             const bool shown = panel && panel->IsVisible(false);
             g.UnlockRead();
             item.SetBool('chk.', shown);
             item.SetBool('dim.', false);
         },
         kProgram},
        {"cmd_next_shot", [](G& g, const char*) { g.StepSelection(1); return true; }, nullptr, kFiles},
        {"cmd_prev_shot", [](G& g, const char*) { g.StepSelection(-1); return true; }, nullptr, kFiles},
        {"cmd_shot_select_option_*",
         [](G& g, const char* command) {
             // sizeof counts the terminating zero, so the offset is 24 - 1 = 23, the length of the
             // prefix. "cmd_shot_select_option_Intro" thus searches for "Intro".
             g.SelectShotByName(command + sizeof kSelectPrefix - 1);
             return true;
         },
         nullptr, kProgram},
        // A layer box's click: the box's own message carries it out (see handle_Default).
        {"cmd_kam_layer_vis", nullptr, nullptr, kFiles},
        // The layer panel's splitter bar, at the end of a drag: the bar has moved itself. The main
        // window's glass, ahead of the embedded lists, keeps the panel's state; a layer window
        // keeps none, and the main window's state is not its to change.
        {"cmd_kam_layer_splitter_bar", [](G&, const char*) { return true; }, nullptr, kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

void kamLayerGlass::Menu_RebuildItem(yRecord& item, const char*, const char* command) {
    if (command) Commands().RebuildItem(*this, item, command);
}

void kamLayerGlass::WindowModalAlert_Response(long what, long button, bool checked) {
    // The code in what is the one the alert was created with: 'aliv' in OnAutoLiveClick, 'blnk' in
    // EditSelectedShot. A ticked checkbox sets the flag those methods test before showing the
    // alert again; an unticked one stores nothing.
    kaAppServices* app = controller_->AppServices();
    if (what == 'aliv' && checked && app) app->SetDialogCheckbox("autolive_info", true);
    else if (what == 'blnk' && checked && app) app->SetDialogCheckbox("blankshot_info", true);
    else if (what == 'clos') {
        // As the main window's close alert: 1 save, 4 don't save, 2 (and anything else) cancel.
        if (button == 1) TriggerCommand("cmd_save");
        // Buttons 1 and 4 both let the window close, the first after triggering the save. Any
        // other button passes false.
        State_CloseResponse(button == 1 || button == 4);
    }
}

void kamLayerGlass::WindowModalRequest_Response(long, long button, const char* text) {
    // Button 1 is the confirmation; any other answer, or one without text, leaves the name as it
    // was.
    if (button != 1 || !rename_target_ || !text) return;
    kaAssetManager* assets = controller_->Document()->Assets();
    yRecord values;
    values.SetCString(kkaAssetName, text);
    assets->SetAssetVariables(rename_target_, values);
    {
        yAutoCriticalWrite lock(&assets->Table().Lock());
        // The icon state gets no new value, it is only touched. The table lock is needed because
        // the record is used through a direct pointer.
        if (yRecord* r = assets->Table().GetRecord(rename_target_)) r->TouchVariable(kkaAssetIconState, true);
    }
    mark_modified();
}

void kamLayerGlass::Prefs_Changed(yRecord& prefs) {
    kaPrefsRecord record(&prefs);
    const yRecord* page = record.GetPerformancePage();
    LockWrite();
    const unsigned long options = kaPrefsRecord::PerformanceFlags(page, uint32_t(source_->Options()));
    // The grid draws nothing else from the preferences: the same options leave it as it is.
    if (options != source_->Options()) {
        source_->SetOptions(options);
        if (grid_) grid_->ReloadGrid();
    }
    UnlockWrite();
}

// ---------------------------------------------------------------- notifications, tooltips

bool kamLayerGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    // Commands that HandleCommand posted arrive here on the window's thread. They are picked out
    // first, ahead of the table notices, and go no further.
    if (const char* command = PostedCommand(what, message)) {
        RunCommand(command);
        return true;
    }
    kaDocument* d = controller_->Document();
    if (what == 'Rmod' && message && d) {
        const long table = message->AsInt32(kMsgTableID, 0);
        const long record = yTable::Msg_RecordID(message);
        // The table ID is checked along with the command because record IDs are only meaningful
        // within their own table, and the handler looks the record up among this window's views.
        if (new_values && std::strcmp(new_values->AsCString(kCommand, ""), "cmd_kam_layer_vis") == 0 && OwnerSash() &&
            table == OwnerSash()->ViewTable()->TableID())
            return OnLayerVisibilityCommand(what, message, new_values, old_values);
        if (table == d->Table().TableID()) {
            if (record == d->AutoLiveRecord() && new_values && new_values->ExistsID(kValue)) {
                // The echo of the box's own click is not written back: the box may hold a newer one.
                const bool on = d->IsAutoLive();
                if (written_autolive_ != (on ? 1 : 0)) SetAutoLiveView(on);
                // The note is good for one notice. After a click to on it is 1, the echo with on
                // matches and is skipped, and the reset to -1 makes the next change count as news,
                // whichever value it has.
                written_autolive_ = -1;
            } else if (record == d->SelectedShotsRecord() && grid_ && new_values &&
                       new_values->ExistsID(layer_)) {
                // Neither the echo of this glass's own write nor a change overtaken by a later one is
                // news: a click made since then stays.
                const long shot = new_values->AsInt32(layer_, 0);
                long selected = 0;
                // Three filters apply. After a click on shot 12 the notice for 12 is this glass's
                // own. A notice for 7 is stale if the document already holds 9. A shot the grid
                // has selected already needs no second selection.
                if (shot != written_selection_ && shot == d->SelectedShot(layer_, 0) &&
                    (grid_->SelectedAssetID(selected) != 0 || selected != shot))
                    grid_->SelectAsset(shot);
            }
        } else if (d->Theater() && table == d->Theater()->TableID()) {
            // The notice is not traced to a single layer; all boxes of both kinds are compared
            // again, and unchanged ones are not written.
            UpdateAllLayerVisibility();
        }
    }
    // New and deleted assets reach the embedded grid, which reloads itself.
    return kaGlass::handle_Default(what, message, new_values, old_values);
}

bool kamLayerGlass::LayerTooltip(yRecord& view, yString& text) {
    const char* name = view.AsCString('name', nullptr);
    // A real view gives its name through Name(); a plain record only through its 'name' variable.
    if (uView* v = dynamic_cast<uView*>(&view)) name = v->Name();
    if (!name) return false;
    for (const LayerView& lv : kLayerViews) {
        if (std::strcmp(lv.name, name) != 0) continue;
        // The text for an empty layer is set first and replaced only if every lookup below
        // succeeds, so a layer without a shot, or a shot without a readable asset, still gets a
        // tooltip. For views outside kLayerViews the text is left untouched and the result is
        // false.
        text = kaLocalized("tip_nothing_on_layer");
        kaActions* actions = controller_->Actions();
        kaAssetManager* assets = controller_->Document()->Assets();
        kaEventAccessor event;
        long asset = 0;
        if (actions && actions->LayerShot(event, kaLayerCode(lv.layer), lv.kind) == 0 && event.EventID() &&
            assets->AssetIDForShot(event.EventID(), &asset) == 0 && asset) {
            yRecord a;
            if (assets->GetAsset(asset, a) == 0) text = a.AsCString(kkaAssetName, "");
        }
        return true;
    }
    return false;
}

bool kamLayerGlass::TooltipForView(uView& view, yString& text, yRect&, yPoint&) { return LayerTooltip(view, text); }
