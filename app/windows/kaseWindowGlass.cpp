// The shot editor window: layer tabs, panels, preview, live pin, undo.
#include "kaseWindowGlass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foMediaRecord.h"
#include "hApp.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaLocalizedFormat.h"
#include "kaRenderTickers.h"
#include "kaSceneList.h"
#include "kaShotUtils.h"
#include "kaSwitcher.h"
#include "kaVideoGlass.h"
#include "kaWindowMakers.h"
#include "kamState.h"
#include "kaseMediaGlass.h"
#include "kaseMotionGlass.h"
#include "kaseSceneGlass.h"
#include "kaseTimeGlass.h"
#include "kasePanelGlass.h"
#include "kasePositionGlass.h"
#include "kaseChromaKeyGlass.h"
#include "kaseTextGlass.h"
#include "kaseFilterGlass.h"
#include "neTheater.h"
#include "uDialogOptions.h"
#include "uFilePanelRecord.h"
#include "uFilePanel_nws.h"
#include "uPatois.h"
#include "uView.h"
#include "yObserver.h"
#include "yTable.h"
#include "yUndo.h"
#include "kaRecordCodes.h"

namespace {

// The property on a shot's base event that tells editors of a change: Changed() raises it by one,
// and handle_Default watches for it to tell this window's own writes from those of others.
constexpr uint32_t kTime = 'time';
// Bits in tab index order.
constexpr long kTabBits[9] = {1, 8, 16, 2, 4, 32, 64, 128, 256};
// Orders the window calls its panels in.
constexpr long kUpdateOrder[8] = {128, 256, 4, 16, 32, 8, 2, 1};
// Differs from the update order in one place: bit 8 is stored before 4, 16 and 32, while on update
// it comes after them. Bit 64 is in neither list, as no panel is made for it.
constexpr long kRefreshOrder[8] = {128, 256, 8, 4, 16, 32, 2, 1};

}  // namespace

// ---------------------------------------------------------------- layer tabs

std::vector<kaseLayerTab> kaseLayerTab::Make() {
    // The order of the rows is a contract: the five layers take indexes 0 to 4 and the channels of
    // layer kind 1 take 5 to 7. build_layer_tabs, Setup and TabOfLayerCode rely on these
    // positions.
    std::vector<kaseLayerTab> t;
    t.reserve(kCount);
    // mask is a sum of panel bits and def is the bit of the panel to open first, which has to be
    // in the mask. For example 54 is 2 + 4 + 16 + 32, 35 is 1 + 2 + 32, and 310 is 256 + 32 + 16 +
    // 4 + 2.
    auto add = [&](long kind, long channel, const char* view, const char* command, const char* popup, const char* base,
                   long mask, long def) { t.push_back(kaseLayerTab{kind, channel, view, command, popup, base, mask, def, yRecord()}); };
    add(1, 0, "kase_layer_scene", "cmd_layer_main", "media", "kase_normal_base_criteria", 8, 8);
    add(5, 0, "kase_layer_text", "cmd_layer_text", "veil_popup", "kase_veil_base_criteria", 35, 1);
    add(3, 0, "kase_layer_foreground", "cmd_layer_foreground", "media_foreground", "kase_foreground_base_criteria", 54, 16);
    add(2, 0, "kase_layer_background", "cmd_layer_background", "media_background", "kase_background_base_criteria", 54, 16);
    add(4, 0, "kase_layer_audio", "cmd_layer_audio", "media_audio", "kase_audio_base_criteria", 20, 16);
    add(1, 1, "kase_layer_channel_a", "cmd_layer_channel_a", "media", "kase_channel_base_criteria", 310, 16);
    add(1, 2, "kase_layer_channel_b", "cmd_layer_channel_b", "media", "kase_channel_base_criteria", 310, 16);
    add(1, 3, "kase_layer_channel_c", "cmd_layer_channel_c", "media", "kase_channel_base_criteria", 310, 16);
    return t;
}

// Returns an index into the list from Make, not a layer kind: titles give tab 1, whose kind is 5.
// The result is between 0 and 4, so a layer code does not lead to a channel tab.
long kaseLayerTab::TabOfLayerCode(uint32_t code) {
    switch (kaLayerForCodeOrNormal(code)) {
    case kaLayer::kTitles: return 1;
    case kaLayer::kOverlay: return 2;
    case kaLayer::kUnderlay: return 3;
    case kaLayer::kAudio: return 4;
    case kaLayer::kNormal: break;
    }
    return 0;
}

// Index 3 gives bit 2 and index 8 gives bit 256, since the tabs do not follow the order of the
// bits. An index out of range falls back to 16.
long kaseWindowGlass::BitForTabIndex(long index) { return index >= 0 && index < 9 ? kTabBits[index] : 16; }

// The inverse of BitForTabIndex: bit 8 gives 1. An unknown bit gives 2, the slot of bit 16, so
// both directions share the same fallback.
long kaseWindowGlass::TabIndexForBit(long bit) {
    for (long i = 0; i < 9; ++i)
        if (kTabBits[i] == bit) return i;
    return 2;
}

// ---------------------------------------------------------------- construction

kaseWindowGlass::kaseWindowGlass(kaDocumentController* controller, int32_t shot_id, bool inspector, uint32_t layer_code)
    : kaGlass(*controller->Purse()), controller_(controller), inspector_(inspector), layer_code_(layer_code),
      undo_(new yUndo()) {
    // The members used by load_edited_shot are set before it runs. It reads the shot through
    // EditedShotID and locks the theater without testing the pointer, which is why Factory turns
    // down a document that has none.
    player_ = controller->EditorPlayer();
    shot_id_ = shot_id;
    build_layer_tabs();
    load_edited_shot();
}

// Returns null when the controller, the editor player or the theater is missing. The constructor
// depends on these checks, because it dereferences the controller and the theater at once.
uGlass* kaseWindowGlass::Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs& args) {
    if (!controller || !controller->EditorPlayer() || !controller->Document()->Theater()) return nullptr;
    return new kaseWindowGlass(controller, args.shot, args.inspector, args.layer);
}

void kaseWindowGlass::build_layer_tabs() {
    tabs_ = kaseLayerTab::Make();
    kaActions* actions = controller_->Actions();
    for (long i = 0; i < kaseLayerTab::kCount; ++i) {
        kaseLayerTab& t = tabs_[size_t(i)];
        // Tabs 6 and 7 take the criteria already built for tab 5, as the three channel tabs name
        // the same popup and base criteria. Tab 5 has to be filled first, which the rising index
        // ensures.
        if (i >= 6) {
            t.criteria.Copy(tabs_[5].criteria, true, false);
            continue;
        }
        yRecord working;
        if (actions) {
            yRecord popup, base;
            // The two lookups are independent: when one fails, the criteria simply lack that part
            // and the other is still stored.
            if (actions->PopupCriteria(t.popup_criteria, popup) == 0) SetCriteriaPopupData(working, popup);
            if (actions->BaseCriteria(t.base_criteria, base) == 0) SetCriteriaBase(working, base);
        }
        t.criteria.Copy(working, true, false);
    }
}

// Goes from shot id to asset record to base event, then binds edited_ to that event with the
// window's undo stack, so that edits made through it can be undone. No shot, no asset or a failed
// bind all end in the same state: base_event_ is 0 and edited_ is cleared. A caller that was
// observing the former base event must stop first, as base_event_ is overwritten here.
void kaseWindowGlass::load_edited_shot() {
    neTheater* theater = controller_->Document()->Theater();
    const int32_t shot = EditedShotID();
    int32_t base = 0;
    if (shot != 0) {
        yRecord record;
        if (AssetManager() && AssetManager()->GetAsset(shot, record) == 0) base = record.AsInt32(kkaAssetShotID, 0);
    }
    yAutoCriticalWrite lock(&theater->Lock());
    base_event_ = base;
    if (base == 0 || edited_.Set(base, theater, neEventAccessor::kLockEach, undo_) != 0) {
        base_event_ = 0;
        edited_.Clear();
    }
}

// May be called twice, and is, by RemoveHandlers and again by the destructor: the flags make the
// second call do nothing. The table lock ends with its block, before the theater lock is taken, so
// the two are not held together here.
void kaseWindowGlass::stop_observing() {
    kaDocument* d = controller_->Document();
    if (observing_doc_) {
        yTable& table = d->Table();
        yAutoCriticalWrite lock(&table.Lock());
        table.StopObserving(SashObserverID(), d->LastClickedShotRecord(), yTable::kAny);
        table.StopObserving(SashObserverID(), d->TakeCounterRecord(), yTable::kAny);
        observing_doc_ = false;
    }
    if (neTheater* theater = d->Theater()) {
        yAutoCriticalWrite lock(&theater->Lock());
        observe_base(false);
    }
}

// The order matters: notifications end first, then the accessors let go of the theater's events
// under its lock, then the panels go. The undo stack is deleted last because edited_ was bound to
// it and the chroma key panel was given its pointer.
kaseWindowGlass::~kaseWindowGlass() {
    kaDocument* d = controller_->Document();
    stop_observing();
    if (neTheater* theater = d->Theater()) {
        yAutoCriticalWrite lock(&theater->Lock());
        if (scratch_event_) theater->DeleteEvent(scratch_event_);
        scratch_event_ = 0;
        edited_.Clear();
        aux_.Clear();
    }
    tab_view_.Reset();
    // The framework keeps embedded glasses; the window owns them.
    for (kasePanelGlass*& p : panels_) {
        delete p;
        p = nullptr;
    }
    delete preview_;
    delete undo_;
}

kaAssetManager* kaseWindowGlass::AssetManager() { return controller_->Document()->Assets(); }

void kaseWindowGlass::GetWindowInformation(yRecord& info) {
    info.SetCString('xTag', "kaseWindowGlass");
    yRecord record;
    if (EditedShotID() && AssetManager() && AssetManager()->GetAsset(EditedShotID(), record) == 0)
        info.SetCString('runi', record.AsCString('runi', ""));
    // The key is written for an inspector window alone, so a reader has to take its absence as
    // false.
    if (inspector_) info.SetBool("inspector", true);
}

// ---------------------------------------------------------------- setup

void kaseWindowGlass::Setup() {
    kaDocument* d = controller_->Document();
    UpdateTitle();
    LockWrite();
    if (uView* layers = ViewFindByName("kase_layers"))
        if (uView* bar = ViewFindByName("edit_gui_layer_splitter_bar")) bar->SetInt32('osiz', int32_t(layers->MinWidth() + 12), 2);
    UnlockWrite();

    for (const kaseLayerTab& t : tabs_) AddRouter(t.view_name, 'pclk', &kaseWindowGlass::on_layer_tab_click);
    for (uint32_t a : {uint32_t('trkB'), uint32_t('trkP'), uint32_t('mods')})
        AddRouter("preview_video_view", a, &kaseWindowGlass::on_preview_mouse);

    LockWrite();
    preview_view_ = ViewIDByName("preview_video_view");
    live_pin_ = ViewIDByName("kase_live_pin");
    tab_view_id_ = ViewIDByName("edit_tab");
    // The tab view interface is kept for the life of the views and released in RemoveHandlers. It
    // stays empty when the layout has no "edit_tab", so code that uses it tests it first.
    if (tab_view_id_) tab_view_.Query(ViewByID(tab_view_id_), kuwTabView_XI);
    preview_area_ = ViewIDByName("kase_preview_area");
    if (uView* area = preview_area_ ? ViewByID(preview_area_) : nullptr) preview_shown_ = area->IsVisible(false);
    const long initial = InitialTab();
    for (long i = 0; i < kaseLayerTab::kCount; ++i) {
        const kaseLayerTab& t = tabs_[size_t(i)];
        uView* v = ViewFindByName(t.view_name);
        if (!v) continue;
        v->SetBool(kSelected, i == initial, 2);
        // Ties the view to its entry in tabs_. on_layer_tab_click recognizes tab views by this
        // property and reads the index to select from it.
        v->SetInt32("source_index", int32_t(i), 2);
        if (i < 5) v->SetInt32("layer_type", int32_t(t.kind), 2);
        else v->SetInt32('rchi', int32_t(t.channel), 2);
    }
    // Done before the panels are made, so that the current tab, layer kind and channel are already
    // set when they are embedded and first updated.
    SelectLayerTab(initial);
    UnlockWrite();

    embed_panels();
    // Observations start once every glass of the window is set up: they share the observer id.
    {
        yTable& table = d->Table();
        yAutoCriticalWrite lock(&table.Lock());
        table.Observe(SashObserverID(), d->LastClickedShotRecord(), yTable::kAny);
        table.Observe(SashObserverID(), d->TakeCounterRecord(), yTable::kAny);
        observing_doc_ = true;
    }
    for (kasePanelGlass* p : panels_)
        if (p) p->StartObserving();
    // Until this is set, the menu rules for undo and redo leave their items untouched.
    set_up_ = true;
    PanelUpdate();
    if (neTheater* theater = d->Theater()) {
        yAutoCriticalWrite lock(&theater->Lock());
        observe_base(true);
    }
    // Selecting the first tab may have added a layer through edited_, which records on the undo
    // stack. Clearing here keeps the operator's first undo from taking away something setup did.
    clear_history();
}

// The caller holds the theater's write lock. The flag keeps the calls paired, and since
// StopObserving uses the current base_event_, observation must be switched off before that id
// changes. With no base event nothing is observed and the flag stays false.
void kaseWindowGlass::observe_base(bool on) {
    neTheater* theater = controller_->Document()->Theater();
    if (!theater) return;
    if (on && base_event_ && !observing_base_) {
        theater->Observe(SashObserverID(), base_event_, kTime);
        observing_base_ = true;
    } else if (!on && observing_base_) {
        theater->StopObserving(SashObserverID(), base_event_, kTime);
        observing_base_ = false;
    }
}

// Repeated after undo, redo and a change of shot, because these alter what the shot contains
// without passing through a panel that would bring the player up to date.
void kaseWindowGlass::install_renderers() {
    if (player_ && edited_.IsValid()) player_->SyncShotRenderers(edited_, true);
}

void kaseWindowGlass::embed_panels() {
    preview_ = new kaVideoGlass(controller_);
    EmbedGlass(preview_);
    // Size used when there is no application interface to ask for the output frame size.
    long width = 360, height = 240;
    if (hAppInterface* app = controller_->AppInterface()) app->OutputFrameSize(&width, &height, 1);
    foMediaRecord format(kfoVideo);
    format.SetWidth(int32_t(width));
    format.SetHeight(int32_t(height));
    format.SetFPS(30.0f);
    preview_->SetHalfSize(true);
    kaClockSet* clocks = controller_->Clocks();
    attach_result_ = clocks ? preview_->Attach("preview_video_view", player_, format, clocks->PreviewClock(), 0,
                                               nullptr, nullptr)
                            : -1;
    install_renderers();
    if (player_) {
        neTheater& theater = player_->Theater();
        yAutoCriticalWrite lock(&theater.Lock());
        // The preview plays a scratch event of its own, with the edited shot and an auxiliary
        // container linked into it. The tickers can therefore keep one event id: when the
        // inspector moves to another shot, FollowShot just links the new one in.
        if (!scratch_event_) scratch_event_ = player_->NewScratchEvent();
        if (edited_.IsValid()) player_->LinkEditedEvent(scratch_event_, edited_, 2);
        if (kaRenderTickers* t = preview_->RenderTickers()) {
            if (t->video_ticker) t->video_ticker->SetEventID(scratch_event_);
            if (t->audio_ticker) t->audio_ticker->SetEventID(scratch_event_);
        }
        if (!aux_.IsValid()) {
            // The player's background container is reused when it has one; otherwise one is
            // created. aux_ is bound without the undo stack, unlike edited_, so what is done
            // through it does not become an undo step.
            const int32_t aux = player_->BackgroundContainer() ? player_->BackgroundContainer() : theater.CreateAuxContainer();
            aux_.Set(aux, &theater, neEventAccessor::kLockEach);
        }
        if (aux_.IsValid()) player_->LinkEditedEvent(scratch_event_, aux_, 3);
    }
    // Started after the tickers have been pointed at the scratch event, so they do not begin on no
    // event.
    if (preview_->RenderTickers()) preview_->Start();
    make_panels();
}

// Pass a bit listed in kTabBits: TabIndexForBit sends an unknown one to index 2, where it would
// replace the panel of bit 16. A null panel leaves its slot empty.
void kaseWindowGlass::set_panel(long bit, kasePanelGlass* panel) {
    const long index = TabIndexForBit(bit);
    panels_[index] = panel;
    if (panel) EmbedGlass(panel);
}

// Searches by itself instead of calling TabIndexForBit, so that an unknown bit gives null and not
// the panel in slot 2.
kasePanelGlass* kaseWindowGlass::Panel(long bit) const {
    // Bit 64 (no panel) finds its slot empty.
    for (long i = 0; i < 9; ++i)
        if (kTabBits[i] == bit) return panels_[i];
    return nullptr;
}

void kaseWindowGlass::RemoveHandlers() {
    // Nothing more is sent to the window once it goes.
    stop_observing();
    // The panels and the preview stop their threads now, while the views still stand.
    for (kasePanelGlass* p : panels_)
        if (p) p->RemoveHandlers();
    if (preview_) preview_->RemoveHandlers();
    LockWrite();
    tab_view_.Reset();
    UnlockWrite();
}

// ---------------------------------------------------------------- tabs

bool kaseWindowGlass::layer_shown(long kind, long channel) {
    // The final false in both lookups means find without adding, so asking does not change the
    // shot. A layer or channel that does not exist counts as not shown.
    if (!edited_.IsValid()) return false;
    kaEventAccessor layer;
    if (kaEventUtils::FindOrAddLayer(edited_, layer, int32_t(kind), false) != 0) return false;
    // A channel's mark is its own state: a hidden layer leaves its channels as they are.
    if (channel == 0) return !layer.IsInvisible();
    kaEventAccessor ch;
    return kaEventUtils::FindOrAddChannel(layer, ch, int32_t(channel), false) == 0 && !ch.IsInvisible();
}

// Prefers the requested layer if it is visible, then the first visible one, then the requested one
// even though hidden. If audio (tab 4) is asked for but hidden, and text is the first layer shown,
// the result is 1. The channel tabs are tested by their layer, kind 1, which tab 0 has already
// answered for, so the search does not stop at them.
long kaseWindowGlass::InitialTab() {
    const long requested = kaseLayerTab::TabOfLayerCode(layer_code_);
    if (layer_shown(tabs_[size_t(requested)].kind, 0)) return requested;
    for (long i = 0; i < kaseLayerTab::kCount; ++i)
        if (layer_shown(tabs_[size_t(i)].kind, 0)) return i;
    return requested;
}

// Makes sure the layer has what the panels work on: the layer itself, its channel 1 and a scene.
// What is already there stays as it is.
void kaseWindowGlass::ensure_layer(long kind) {
    if (!edited_.IsValid()) return;
    if (edited_.LockWrite() != 0) return;
    kaEventAccessor layer, channel;
    if (kaEventUtils::FindOrAddLayer(edited_, layer, int32_t(kind), true) == 0) {
        kaEventUtils::FindOrAddChannel(layer, channel, 1, true);
        // A layer without a scene gets the document's one-quad scene. If the document has none, a
        // result of zero or less is stored as 0, which still reads as no scene.
        if (layer.SceneID() == 0) {
            const long one_quad = controller_->Document()->OneQuadAssetID();
            layer.SetSceneID(int32_t(one_quad > 0 ? one_quad : 0));
        }
    }
    edited_.UnlockWrite();
}

void kaseWindowGlass::SelectLayerTab(long index) {
    if (index < 0 || index >= kaseLayerTab::kCount) return;
    // Has to be read before current_tab_ changes. With no tab chosen yet, 16 stands for the
    // previous default.
    const long previous_default = current_tab_ >= 0 ? tabs_[size_t(current_tab_)].default_panel : 16;
    const kaseLayerTab& t = tabs_[size_t(index)];
    current_tab_ = index;
    kind_ = t.kind;
    channel_ = t.channel;
    // Asked before ensure_layer, which may create the layer and so change the answer.
    const bool was_shown = layer_shown(t.kind, 0);
    ensure_layer(t.kind);
    if (tab_view_) {
        // Read before the mask is applied, because hiding tabs may move the tab view off the one
        // the operator had open.
        const long current_panel_tab = tab_view_->CurrentTab();
        apply_panel_mask(t);
        // The panel tab moves to the new default if the operator was on the old default or the
        // layer was not shown; otherwise the chosen panel is kept. Going from text to foreground,
        // tab 0 (text's default, bit 1) changes to tab 2 (bit 16), while tab 5 (bit 32, in both
        // masks) stays open.
        if (current_panel_tab == TabIndexForBit(previous_default) || !was_shown)
            tab_view_->SelectTab(TabIndexForBit(t.default_panel));
    }
}

// The caller has checked tab_view_. Tabs already in the wanted state are not touched. A mask of 20
// leaves the tabs at indexes 4 and 2, for bits 4 and 16.
void kaseWindowGlass::apply_panel_mask(const kaseLayerTab& t) {
    for (long bit : {1L, 2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L}) {
        const long i = TabIndexForBit(bit);
        const bool want = (t.panel_mask & bit) != 0;
        if (tab_view_->IsTabShown(i) != want) tab_view_->ShowTab(i, want);
    }
}

// The caller holds the view lock. The number of inputs comes from the scene asset of layer kind 1,
// and stays 0 if that layer is hidden or its scene cannot be found.
void kaseWindowGlass::update_layer_tab_states() {
    const bool normal_shown = layer_shown(1, 0);
    int32_t inputs = 0;
    bool scene_known = false;
    if (normal_shown) {
        kaEventAccessor layer;
        if (kaEventUtils::FindOrAddLayer(edited_, layer, 1, false) == 0 && layer.SceneID() != 0) {
            yRecord scene;
            if (AssetManager() && AssetManager()->GetAsset(layer.SceneID(), scene) == 0) {
                scene_known = true;
                inputs = scene.AsInt32('#inp', 0);
            }
        }
    }
    for (const kaseLayerTab& t : tabs_) {
        uView* v = ViewFindByName(t.view_name);
        if (!v) continue;
        if (t.channel) {
            v->SetBool(kValue, layer_shown(1, t.channel), 2);
            // A channel tab is usable if the scene has an input for it: with two inputs, channels
            // 1 and 2 are enabled and 3 is ghosted. The check mark above is set regardless, so a
            // ghosted tab still shows the channel's state.
            v->SetGhosted(!(normal_shown && scene_known && t.channel <= inputs));
        } else {
            v->SetBool(kValue, layer_shown(t.kind, 0), 2);
        }
    }
}

void kaseWindowGlass::UpdateLayerTabs() {
    LockWrite();
    update_layer_tab_states();
    UnlockWrite();
}

long kaseWindowGlass::CurrentLayer(neEventAccessor& out) { return LoadEditedLayer(*this, out); }

// Points into tabs_, which is filled once in the constructor, so the pointer holds while the
// window exists. Null until a tab has been selected.
yRecord* kaseWindowGlass::CurrentCriteria() {
    return current_tab_ >= 0 ? &tabs_[size_t(current_tab_)].criteria : nullptr;
}

// ---------------------------------------------------------------- update and refresh

void kaseWindowGlass::PanelUpdate() {
    // Carries the shot's state to the views, the opposite direction of Refresh. Panels outside the
    // current tab's mask are skipped and catch up when a tab that includes them is selected.
    LockWrite();
    update_layer_tab_states();
    const long mask = current_tab_ >= 0 ? tabs_[size_t(current_tab_)].panel_mask : 0;
    for (long bit : kUpdateOrder)
        if (kasePanelGlass* p = (mask & bit) ? Panel(bit) : nullptr) p->PanelUpdate();
    UpdateLivePin();
    if (uView* tab = tab_view_id_ ? ViewByID(tab_view_id_) : nullptr) tab->SetGhosted(EditedShotID() == 0);
    UnlockWrite();
}

void kaseWindowGlass::UpdateLivePin() {
    LockWrite();
    if (uView* pin = live_pin_ ? ViewByID(live_pin_) : nullptr) {
        // Without actions or a shot the location is 0, which matches neither live nor cued and
        // gives the clear pin.
        const uint32_t where = controller_->Actions() && EditedShotID() ? controller_->Actions()->ShotLocation(EditedShotID()) : 0;
        const char* icon = where == kkaShotLive ? "pin_red.png" : where == kkaShotCued ? "pin_yellow.png" : "pin_clear.png";
        pin->SetCString('icon', icon, 2);
    }
    UnlockWrite();
}

// Stores what the views show into the shot: first the check marks of the layer tabs, then the
// panels of the current tab. It must run while current_tab_ still names the tab whose panels the
// operator was using.
void kaseWindowGlass::Refresh() {
    LockWrite();
    if (edited_.IsValid()) {
        for (const kaseLayerTab& t : tabs_) {
            uView* v = ViewFindByName(t.view_name);
            if (!v) continue;
            const bool on = v->AsBool(kValue, false);
            kaEventAccessor layer;
            if (t.channel) {
                if (kaEventUtils::FindOrAddLayer(edited_, layer, 1, false) != 0) continue;
                kaEventAccessor channel;
                // The box's state doubles as permission to add: a checked box creates a missing
                // channel, while an unchecked one finds nothing and moves on. The layer branch
                // below works the same way.
                if (kaEventUtils::FindOrAddChannel(layer, channel, int32_t(t.channel), on) != 0) continue;
                // Written on a real difference only. An unconditional write could raise the
                // theater's change count, which on_layer_tab_click compares to decide whether
                // other editors must reload.
                if (channel.IsInvisible() != !on) channel.SetInvisible(!on);
            } else {
                if (kaEventUtils::FindOrAddLayer(edited_, layer, int32_t(t.kind), on) != 0) continue;
                if (layer.IsInvisible() != !on) layer.SetInvisible(!on);
            }
        }
    }
    const long mask = current_tab_ >= 0 ? tabs_[size_t(current_tab_)].panel_mask : 0;
    for (long bit : kRefreshOrder)
        if (kasePanelGlass* p = (mask & bit) ? Panel(bit) : nullptr) p->Refresh();
    UnlockWrite();
}

bool kaseWindowGlass::on_layer_tab_click(uint32_t, yRecord* message, yRecord* new_values, yRecord*) {
    const long clicked = message ? long(yTable::Msg_RecordID(message)) : 0;
    neTheater* theater = controller_->Document()->Theater();
    // Taken before anything is stored, so that the comparison at the end covers both Refresh and a
    // layer added by SelectLayerTab.
    const uint64_t changes = theater ? theater->ChangeCount() : 0;
    // A click on the check part is a change of its own.
    if (new_values && new_values->AsInt32('pclk', 0) == int32_t('icon')) mark_undo();
    LockWrite();
    // Comes before the new tab is selected: it stores the panels of the tab being left, and
    // SelectLayerTab would switch the mask that picks them.
    Refresh();
    long index = -1;
    if (uView* layers = ViewFindByName("kase_layers")) {
        std::vector<uView*> stack{layers};
        // The tabs may sit in flows below "kase_layers".
        for (size_t k = 0; k < stack.size(); ++k) {
            // The pointer is copied out because push_back below may move the vector's storage. The
            // list grows while it is walked, which visits nested flows level by level; children
            // that carry a source_index are tabs and are not searched further.
            uView* parent = stack[k];
            for (unsigned long i = 0; uView* c = parent->Child(i); ++i) {
                const long source_index = c->AsInt32("source_index", -1);
                if (source_index >= 0) {
                    const bool is_clicked = c->RecordID() == clicked;
                    if (is_clicked) index = source_index;
                    if (c->AsBool(kSelected, false) != is_clicked) c->SetBool(kSelected, is_clicked, 2);
                } else {
                    stack.push_back(c);
                }
            }
        }
    }
    if (index >= 0) SelectLayerTab(index);
    PanelUpdate();
    UnlockWrite();
    // A layer shown, hidden or added: the other editors of the shot reload.
    if (theater && theater->ChangeCount() != changes) Changed();
    return true;
}

// ---------------------------------------------------------------- edits

long kaseWindowGlass::SetEventSource(long asset_id, neEventAccessor& event) {
    if (!player_) return 0;
    // Chosen by the layer tab that is open, not by the event passed in, so the caller should pass
    // an event of the current layer.
    const int32_t mode = CurrentKind() == kkaseKindAudio ? 2 : 6;
    player_->SetEventSource(int32_t(asset_id), event, *player_, mode);
    return 0;
}

// Announces an edit to the other editors of the same shot by raising the base event's time, from
// 41 to 42 for example. Callers use it after the edit is in the theater, since the others reload
// when they see the new value. Without a base event the document is still marked as modified.
void kaseWindowGlass::Changed() {
    neTheater* theater = controller_->Document()->Theater();
    if (!theater) return;
    yAutoCriticalWrite lock(&theater->Lock());
    if (base_event_ != 0) {
        yRecord* e = theater->GetRecord(base_event_);
        if (e) {
            const int32_t value = e->AsInt32(kTime, 0) + 1;
            // Noted before the write so that the value is already listed when the notification for
            // it is handled. The list is capped at 256 entries, dropping the oldest.
            written_times_.push_back(value);
            if (written_times_.size() > 256) written_times_.erase(written_times_.begin());
            theater->SetInt32Property(base_event_, kTime, value, 0);
        }
    }
    kaDocument* d = controller_->Document();
    if (!d->IsModified()) d->SetModified(true);
}

// Call before an edit, not after: Undo goes back to the latest mark, so what follows the mark
// forms one step. The redo side is emptied because its steps would no longer fit the shot once it
// is edited anew.
void kaseWindowGlass::mark_undo() {
    undo_->Mark(kMarkCode);
    undo_->MakeRedoEmpty();
}

void kaseWindowGlass::clear_history() {
    undo_->MakeUndoEmpty();
    undo_->MakeRedoEmpty();
}

void kaseWindowGlass::Undo() {
    // Values still held in the views are stored first, so they belong to the step being undone and
    // PanelUpdate does not silently drop them.
    Refresh();
    if (neTheater* theater = controller_->Document()->Theater()) {
        yAutoCriticalWrite lock(&theater->Lock());
        if (edited_.IsValid()) edited_.UndoToMark(kMarkCode, true);
    }
    install_renderers();
    PanelUpdate();
    Changed();
}

void kaseWindowGlass::Redo() {
    // The views are not stored first here as they are in Undo; the redo goes straight to the shot,
    // and the panels are then reloaded from it.
    if (neTheater* theater = controller_->Document()->Theater()) {
        yAutoCriticalWrite lock(&theater->Lock());
        if (edited_.IsValid()) edited_.RedoToMark(kMarkCode, true);
    }
    install_renderers();
    PanelUpdate();
    Changed();
}

// ---------------------------------------------------------------- inspector

void kaseWindowGlass::FollowShot(int32_t shot_id) {
    // Acts in an inspector window alone, and ignores the shot already shown as well as blank
    // shots, so that the inspector keeps its last real shot.
    if (!inspector_ || shot_id == EditedShotID()) return;
    if (!AssetManager() || kaShotUtils::IsBlankShot(*AssetManager(), shot_id)) return;
    neTheater* theater = controller_->Document()->Theater();
    {
        yAutoCriticalWrite lock(&theater->Lock());
        // Has to happen while base_event_ still names the former shot, as the id is needed to stop
        // observing it. The lock is then released, and load_edited_shot takes it again itself.
        observe_base(false);
    }
    shot_id_ = shot_id;
    load_edited_shot();
    // Marks recorded on the shot before would replay onto this one.
    clear_history();
    // Times are plain counters, so one left from the former shot could equal a time another editor
    // writes on this one, and that change would be taken for the window's own.
    written_times_.clear();
    install_renderers();
    {
        yAutoCriticalWrite lock(&theater->Lock());
        observe_base(true);
        if (player_ && scratch_event_ && edited_.IsValid()) player_->LinkEditedEvent(scratch_event_, edited_, 2);
    }
    UpdateTitle();
    PanelUpdate();
}

void kaseWindowGlass::UpdateTitle() {
    // Declared out here because name may point into it until the title has been formatted.
    yRecord record;
    const char* name = "";
    if (EditedShotID() && AssetManager() && AssetManager()->GetAsset(EditedShotID(), record) == 0)
        name = record.AsCString('name', "");
    const char* key = inspector_ ? "win_title_inspecting" : "win_title_editing";
    SetTitle(kaFormatLocalized(kaLocalized, key, {kaFormatArg::Text(name)}).CString());
}

// ---------------------------------------------------------------- notifications

bool kaseWindowGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    kaDocument* d = controller_->Document();
    if (what == 'Rmod' && message) {
        const long table = message->AsInt32(kMsgTableID, 0);
        const long record = long(yTable::Msg_RecordID(message));
        neTheater* theater = d->Theater();
        if (theater && table == theater->TableID() && new_values && new_values->ExistsID(kTime)) {
            // The base event is the one event watched for this property; a time change on another
            // event is left unhandled.
            if (record != base_event_) return false;
            const int32_t value = new_values->AsInt32(kTime, 0);
            auto mine = std::find(written_times_.begin(), written_times_.end(), value);
            // A listed value is the echo of this window's own Changed(). It is removed together
            // with the older ones before it, so a notification that was merged or skipped leaves
            // nothing behind: with 5, 6 and 7 listed, seeing 6 leaves 7.
            if (mine != written_times_.end()) {
                written_times_.erase(written_times_.begin(), mine + 1);
                return true;
            }
            // Another editor changed the shot. The views are loaded again, and the undo history is
            // dropped because its steps were recorded against contents that have since changed.
            PanelUpdate();
            clear_history();
            reloads_.fetch_add(1);
            return true;
        }
        if (table == d->Table().TableID() && new_values) {
            if (record == d->LastClickedShotRecord()) {
                if (new_values->ExistsID(kkaLastClickedShot)) FollowShot(new_values->AsInt32(kkaLastClickedShot, 0));
                return true;
            }
            // A take can make the shot live or cued, or end that, so the pin's icon is worked out
            // again.
            if (record == d->TakeCounterRecord()) {
                UpdateLivePin();
                return true;
            }
        }
    }
    // The answer to the open request sent by the "kase_media_add" command, which carries this
    // code. The message still goes on to the base class.
    if (what == 'ksMd' && message) add_media_files(message);
    return kaGlass::handle_Default(what, message, new_values, old_values);
}

void kaseWindowGlass::add_media_files(yRecord* message) {
    // Replies of another type than 'open' are ignored, and without an asset manager there is
    // nowhere to add the files.
    if (uFilePanelRecord::GetType(*message) != 'open' || !AssetManager()) return;
    uFilePanelRecord::Sort(*message);
    const long n = uFilePanelRecord::GetFileCount(*message);
    for (long i = 0; i < n; ++i) {
        const char* path = uFilePanelRecord::GetFile(*message, i, nullptr);
        long id = 0;
        // A file that cannot be added is passed over and the rest still go in. The document is
        // marked as modified for those that succeeded.
        if (path && AssetManager()->AddMediaFile(path, nullptr, nullptr, &id) == 0) controller_->Document()->SetModified(true);
    }
}

// ---------------------------------------------------------------- commands

bool kaseWindowGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

// Handles a tab's command without selecting the tab. The false result for an unknown name reaches
// the command table through the "cmd_layer_*" row.
bool kaseWindowGlass::choose_layer_tab(const char* command) {
    for (long i = 0; i < kaseLayerTab::kCount; ++i)
        if (std::strcmp(command, tabs_[size_t(i)].command) == 0) {
            mark_undo();
            // The layer is made first so that Refresh finds it and sets its visibility from the
            // tab's box, even when that box is off and Refresh alone would not add it. The mark
            // before it puts both into one undo step.
            ensure_layer(tabs_[size_t(i)].kind);
            Refresh();
            Changed();
            UpdateLayerTabs();
            return true;
        }
    return false;
}

const kaCommandTable<kaseWindowGlass>& kaseWindowGlass::Commands() {
    using G = kaseWindowGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription, kProgram = kaCommandFrom::kProgram;
    static const kaCommandRow<G> rows[] = {
        // The layer tabs (their commands are the tabs' own, see kaseLayerTab::Make).
        {"cmd_layer_*", [](G& g, const char* command) { return g.choose_layer_tab(command); }, nullptr, kProgram},
        {"cmd_switch_flush",
         [](G& g, const char*) {
             if (g.controller_->Actions() && g.EditedShotID()) g.controller_->Actions()->RetakeLive(g.EditedShotID());
             return true;
         },
         &kaMenuEnabled<G>, kFiles},
        {"cmd_toggle_kase_preview", [](G& g, const char*) { g.toggle_area(g.preview_area_, true); return true; },
         [](G& g, yRecord& item, const char*) {
             item.SetBool('dim.', false);
             item.SetBool('chk.', g.preview_shown_);
         },
         kFiles},
        {"kase_disclosure",
         [](G& g, const char*) {
             // The read lock covers just the lookup and is released before toggle_area takes the
             // write lock.
             g.LockRead();
             const long split = g.ViewIDByName("bot_split");
             g.UnlockRead();
             g.toggle_area(split, false);
             return true;
         },
         nullptr, kFiles},
        {"cmd_kase_live_pin",
         [](G& g, const char*) {
             g.WindowModalAlert(uDialogOptions('pin?', "alert_live_pin_led1", "alert_live_pin_led2"));
             return true;
         },
         nullptr, kFiles},
        {"cmd_kase_lock",
         [](G& g, const char*) {
             g.locked_ = !g.locked_.load();
             g.LockWrite();
             if (uView* v = g.ViewFindByName("kase_lock")) v->SetBool(kValue, g.locked_, 2);
             g.UnlockWrite();
             return true;
         },
         nullptr, kFiles},
        {"kase_media_add",
         [](G& g, const char*) {
             // Does nothing if the file panel is of another kind or already open, so a second
             // press does not replace a request in progress.
             if (auto* panel = dynamic_cast<uFilePanel_nws*>(g.FilePanel()); panel && !panel->IsOpen()) {
                 panel->EmptyFilters();
                 panel->AddFilter(kaLocalized("Media"), "*");
                 yRecord request;
                 uFilePanelRecord::SetWhat(request, 'ksMd');
                 uFilePanelRecord::SetOptions(request, uFilePanelRecord::kMultipleSelection);
                 request.SetCString("message", kaLocalized("kase_open_media_dialog_message"));
                 panel->OpenFile(request, nullptr, "", nullptr);
             }
             return true;
         },
         nullptr, kFiles},
        // Undo.
        {"cmd_undo_clear", [](G& g, const char*) { g.clear_history(); return true; }, nullptr, kProgram},
        {"cmd_undo", [](G& g, const char*) { g.Undo(); return true; },
         [](G& g, yRecord& item, const char*) {
             // Left alone until Setup has finished, since setup's own steps are on the stack until
             // clear_history removes them.
             if (!g.set_up_) return;
             const bool empty = g.undo_->IsUndoEmpty(true);
             item.SetBool('dim.', empty);
             item.SetCString('titl', empty ? "menu_CantUndo" : "menu_Undo");
         },
         kFiles},
        {"cmd_redo", [](G& g, const char*) { g.Redo(); return true; },
         [](G& g, yRecord& item, const char*) {
             if (!g.set_up_) return;
             const bool empty = g.undo_->IsRedoEmpty(true);
             item.SetBool('dim.', empty);
             item.SetCString('titl', empty ? "menu_CantRedo" : "menu_Redo");
         },
         kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

void kaseWindowGlass::Menu_RebuildItem(yRecord& item, const char*, const char* command) {
    if (command) Commands().RebuildItem(*this, item, command);
}

// Hides or shows an area and has the layout give back or take the same room. An area 200 high
// stores 200 in 'szby' and passes -200 when hidden, then passes 200 when shown again.
void kaseWindowGlass::toggle_area(long view_id, bool is_preview) {
    LockWrite();
    uView* area = view_id ? ViewByID(view_id) : nullptr;
    if (area) {
        long dh;
        const bool visible = area->IsVisible(false);
        if (visible) {
            // Saved while the area is still visible, so the height kept is the one the operator
            // last saw. An area that was hidden from the start has no saved value and uses its
            // current height.
            area->SetInt32('szby', int32_t(area->Height()), 2);
            dh = -area->Height();
        } else {
            dh = area->AsInt32('szby', int32_t(area->Height()));
        }
        area->SetVisibility(!visible);
        if (is_preview) preview_shown_ = !visible;
        area->ForceReLayout(0, dh);
        if (is_preview)
            if (uView* pin = live_pin_ ? ViewByID(live_pin_) : nullptr) pin->SetVisibility(!visible);
    }
    UnlockWrite();
}

// ---------------------------------------------------------------- preview mouse

bool kaseWindowGlass::on_preview_mouse(uint32_t what, yRecord* message, yRecord* new_values, yRecord*) {
    LockRead();
    // Without a tab view the bit falls back to 16, the same default used when no layer tab has
    // been selected.
    const long bit = tab_view_ ? BitForTabIndex(tab_view_->CurrentTab()) : 16;
    yRect frame{0, 0, 100, 100};
    if (uView* v = preview_view_ ? ViewByID(preview_view_) : nullptr) frame = v->Frame();
    UnlockRead();
    kasePanelGlass* panel = Panel(bit);
    // Returning false leaves the gesture to the panel that claims it. The later early exits return
    // true: the message is consumed although there is nothing to move.
    if (panel && panel->OwnsPreviewMouse()) return false;
    kaSceneList* scenes = controller_->Document()->SceneList();
    kaEventAccessor layer, channel;
    if (!scenes || !player_ || CurrentLayer(layer) != 0) return true;
    // Tab channel 0 means the layer as a whole, so channel 1 is moved in its place. With the scene
    // panel open, an input selected there takes precedence over both.
    long wanted = CurrentChannel() ? CurrentChannel() : 1;
    if (bit == kkasePanelScene && panel && panel->SelectedInput() > 0) wanted = panel->SelectedInput();
    if (kaEventUtils::FindOrAddChannel(layer, channel, int32_t(wanted), false) != 0) return true;
    // The gesture so far, as the view keeps it.
    yRecord tracking;
    LockRead();
    if (uView* v = preview_view_ ? ViewByID(preview_view_) : nullptr)
        for (uint32_t id : {uint32_t('trkB'), uint32_t('trkP'), uint32_t('mods')})
            if (v->ExistsID(id)) tracking.VariablePutOne(*v, id);
    UnlockRead();
    // The message's values go on top of those the view holds, so the newest position wins and
    // parts the message leaves out, such as the starting point, are still present.
    if (new_values)
        for (uint32_t id : {uint32_t('trkB'), uint32_t('trkP'), uint32_t('mods')})
            if (new_values->ExistsID(id)) tracking.VariablePutOne(*new_values, id);
    const bool begin = new_values && new_values->ExistsID('trkB');
    // At the press there may be no current point yet; the starting point is used, so the gesture
    // begins with no movement.
    if (!tracking.ExistsID('trkP') && tracking.ExistsID('trkB')) tracking.SetPoint('trkP', tracking.AsPoint('trkB', yPoint{}));
    // Marked at the press alone, so a whole drag is undone in one step however many moves it sent.
    if (begin) mark_undo();
    {
        yAutoCriticalWrite lock(&player_->Theater().Lock());
        // drag_points_ and drag_ratio_ belong to the window because they carry state from one
        // message of the gesture to the next.
        TrackChannelPlacement(&drag_points_[0], frame, tracking, *player_, layer, channel, *scenes, &drag_points_[1],
                              &drag_points_[2], &drag_ratio_);
    }
    Changed();
    (void)what;
    (void)message;
    return true;
}

// ---------------------------------------------------------------- panels

void kaseWindowGlass::make_panels() {
    // In the order filters, chroma key, time, media, motion, scene, position, text: those built here.
    set_panel(kkasePanelTime, new kaseTimeGlass(controller_, this));
    // Panels are stored by bit, so the order of creation does not affect lookup. They start
    // observing later, in Setup, once all of them exist.
    set_panel(kkasePanelMedia, new kaseMediaGlass(controller_, this));
    set_panel(kkasePanelMotion, new kaseMotionGlass(controller_, this));
    set_panel(kkasePanelScene, new kaseSceneGlass(controller_, this));
    set_panel(kkasePanelPosition, new kasePositionGlass(controller_, this));
    // This panel receives the undo stack itself, so it must be deleted before the stack is, as the
    // destructor does.
    set_panel(kkasePanelChroma, new kaseChromaKeyGlass(controller_, this, undo_));
    set_panel(kkasePanelText, new kaseTextGlass(controller_, this));
    // The panel gets null when there is no application interface and has to accept that.
    set_panel(kkasePanelFilters, new kaseFilterGlass(controller_, this, controller_->AppInterface() ? &controller_->AppInterface()->Phoenix() : nullptr));
}
