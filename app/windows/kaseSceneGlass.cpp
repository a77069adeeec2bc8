// The shot editor's scene panel.
#include "kaseSceneGlass.h"

#include <cstring>

#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kaPrefsRecord.h"
#include "kamState.h"
#include "uDialogOptions.h"
#include "uView.h"
#include "yTable.h"

namespace {

constexpr uint32_t kAlertID = 'kcin';
// Index i in these three arrays stands for scene input i + 1, so their order must stay the same:
// index 1 is button B, picture "B.jpg" and input 2.
constexpr const char* kButtons[3] = {"kase_scene_btn_A", "kase_scene_btn_B", "kase_scene_btn_C"};
constexpr const char* kPlaceholders[3] = {"A.jpg", "B.jpg", "C.jpg"};
constexpr const char* kPlaceholderNames[3] = {"private_input_a_jpg", "private_input_b_jpg", "private_input_c_jpg"};

}  // namespace

kaseSceneGlass::kaseSceneGlass(kaDocumentController* controller, kaseEditor* editor) : kasePanelGlass(controller, editor) {}

// Tears down in the reverse of the way Setup wired things: the grids go before the sources they
// were given, and the sources before the views they were given. The views are tested for null
// because Setup leaves them unset when the editor has no asset manager.
kaseSceneGlass::~kaseSceneGlass() {
    StopObservingAssets();
    scene_widget_.Reset();
    input_widget_.Reset();
    delete input_grid_;
    delete scene_grid_;
    delete input_source_;
    delete scene_source_;
    if (input_view_) input_view_->Release();
    if (scene_view_) scene_view_->Release();
}

// The routers are added before the asset manager is checked, so handlers can be called while the
// grids, sources and views are still null. Code that uses those pointers has to allow for that.
void kaseSceneGlass::Setup() {
    AddRouter("kase_scene_media_gridflow", 'selC', &kaseSceneGlass::OnInputMediaSelected);
    AddRouter("kase_scene_gridflow", 'selC', &kaseSceneGlass::OnSceneSelected);
    AddRouter("kase_scene_media_popup", 'sele', &kaseSceneGlass::OnMediaPopup);
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets) return;
    input_view_ = kaAssetViewRef::Create(assets);
    input_source_ = new kaMediaGridSource(&Purse(), assets, controller_->IconMaker());
    input_source_->SetExcludedExtension("crvd");
    input_source_->SetView(input_view_);
    input_source_->SetIconScaleHundredths(42);
    scene_view_ = kaAssetViewRef::Create(assets);
    scene_source_ = new kaMediaGridSource(&Purse(), assets, controller_->IconMaker());
    scene_source_->SetView(scene_view_);
    input_grid_ = new kaMediaGridGlass(Purse());
    input_grid_->SetView(input_view_);
    input_grid_->SetSource(input_source_);
    input_grid_->SetViewNames("kase_scene_media_gridflow", "kase_scene_media_searchfield", "kase_scene_media_popup",
                              "kase_scene_media_bigger", "kase_scene_media_smaller", "kase_scene_media_helparea");
    scene_grid_ = new kaMediaGridGlass(Purse());
    scene_grid_->SetView(scene_view_);
    scene_grid_->SetSource(scene_source_);
    scene_grid_->SetViewNames("kase_scene_gridflow", "kase_scene_searchfield", "kase_scene_popup",
                              "NO-kase_scene_media_bigger", "NO-kase_scene_media_smaller", "kase_scene_helparea");
    EmbedGlass(input_grid_);
    EmbedGlass(scene_grid_);
    // The views are looked up and queried inside one write lock. An id of 0 means the window has
    // no such view; its widget reference then stays empty, which Prefs_Changed tests for.
    LockWrite();
    if (const long id = ViewIDByName("kase_scene_media_gridflow")) input_widget_.Query(ViewByID(id), kuwGridFlow_XI);
    if (const long id = ViewIDByName("kase_scene_gridflow")) scene_widget_.Query(ViewByID(id), kuwGridFlow_XI);
    UnlockWrite();
    yRecord popup;
    // The media type 5 filter is set only inside this block, so when there is no actions object or
    // PopupCriteria returns nonzero, the scene grid gets neither the popup nor the filter.
    if (kaActions* actions = controller_->Actions(); actions && actions->PopupCriteria("scene", popup) == 0) {
        yRecord criteria, filter;
        SetCriteriaPopupData(criteria, popup);
        filter.SetInt32(kkaAssetMediaType, 5);
        SetCriteriaBase(criteria, filter);
        scene_grid_->SetCriteria(&criteria);
        LockWrite();
        scene_grid_->ApplyCriteria(true);
        UnlockWrite();
    }
}

// The view ids are read at the time of the call, so this has to follow Setup; before that both ids
// would be passed as 0.
void kaseSceneGlass::StartObserving() {
    ObserveAssets(editor_->AssetManager(),
                  {input_view_ ? input_view_->ViewID() : 0, scene_view_ ? scene_view_->ViewID() : 0});
}

void kaseSceneGlass::RemoveHandlers() {
    StopObservingAssets();
    LockWrite();
    scene_widget_.Reset();
    input_widget_.Reset();
    UnlockWrite();
}

// Looks each picture up by its unique name in two ways and adds the file as an asset only when
// both give no positive id, so later calls reuse the same assets. Returns an empty list without an
// asset manager.
std::vector<long> kaseSceneGlass::DefaultInputs() {
    std::vector<long> out;
    kaAssetManager* assets = editor_->AssetManager();
    kaAppServices* app = controller_->AppServices();
    if (!assets) return out;
    for (int i = 0; i < 3; ++i) {
        long id = assets->AssetIDByUniqueName(kPlaceholderNames[i]);
        if (id <= 0) id = assets->FindAssetByUniqueName(kPlaceholderNames[i]);
        if (id <= 0) {
            yString path;
            // Stops at the first failure instead of skipping it, which keeps position i matched to
            // input i + 1. If B cannot be added the result holds A alone, and C never slides into
            // B's place.
            if (!app || app->ResourcePath(kPlaceholders[i], path) != 0 ||
                assets->AddFileAsset(kPlaceholderNames[i], path.CString(), 1, &id) != 0)
                break;
        }
        out.push_back(id);
    }
    return out;
}

// Copies the layer's scene and the chosen input's source into locals under the edited event's
// lock, and releases that lock before taking the view lock, so this method never holds both.
// Without a readable layer both locals stay 0.
void kaseSceneGlass::PanelUpdate() {
    int32_t scene = 0;
    long source = 0;
    const kaEventAccessor& edited = editor_->EditedEvent();
    if (edited.IsValid() && edited.LockWrite() == 0) {
        kaEventAccessor layer;
        if (editor_->CurrentLayer(layer) == 0) {
            scene = layer.SceneID();
            kaEventAccessor channel;
            // The final false asks for the channel without adding it, so merely showing the panel
            // does not give the layer a new input. A missing channel leaves source at 0.
            if (input_ >= 1 && input_ <= 3 && kaEventUtils::FindOrAddChannel(layer, channel, int32_t(input_), false) == 0)
                source = channel.SourceID();
        }
        edited.UnlockWrite();
    }
    // The criteria are applied before SelectAsset is called further down, so the selection is made
    // in the list they produce.
    if (input_grid_)
        if (yRecord* criteria = editor_->CurrentCriteria()) {
            input_grid_->SetCriteria(criteria);
            LockWrite();
            input_grid_->ApplyCriteria(true);
            UnlockWrite();
        }
    LockWrite();
    // Turns on the chosen input's button and turns off the other two: with input_ at 2, i = 1
    // gives B the value 1 while A and C get 0.
    for (long i = 0; i < 3; ++i)
        if (uView* v = ViewFindByName(kButtons[i])) v->SetInt32('valu', i + 1 == input_ ? 1 : 0, 2);
    // A scene of 0 leaves the scene grid's selection as it is, whereas the input grid is given its
    // source even when that is 0.
    if (scene_grid_ && scene) scene_grid_->SelectAsset(scene);
    if (input_grid_) input_grid_->SelectAsset(source);
    UnlockWrite();
    UpdateRemoveButton();
}

// The reverse of the criteria step in PanelUpdate: the input grid's criteria are copied back into
// the editor's current criteria. Nothing is copied if either side is missing.
void kaseSceneGlass::Refresh() {
    yRecord* criteria = editor_->CurrentCriteria();
    if (input_grid_ && input_grid_->Criteria() && criteria) criteria->Copy(*input_grid_->Criteria(), true, false);
}

bool kaseSceneGlass::OnSceneSelected(uint32_t, yRecord*, yRecord*, yRecord*) {
    const long scene = SelectedAsset(scene_grid_);
    if (scene != 0) {
        MarkUndo(*this);
        // Fetched before the event lock is taken, since this may have to add file assets.
        const std::vector<long> defaults = DefaultInputs();
        const kaEventAccessor& edited = editor_->EditedEvent();
        if (edited.LockWrite() == 0) {
            kaEventAccessor layer;
            if (editor_->CurrentLayer(layer) == 0) {
                yRecord record;
                // A record that cannot be read counts as 0 inputs: no channels are added, but the
                // scene is still set.
                const long inputs = editor_->AssetManager()->GetAsset(scene, record) == 0 ? record.AsInt32('#inp', 0) : 0;
                for (long i = 1; i <= inputs; ++i) {
                    kaEventAccessor channel;
                    if (kaEventUtils::FindOrAddChannel(layer, channel, int32_t(i), true) != 0) continue;
                    // Only an input without a source gets a placeholder, so media the user has
                    // already bound survive a change of scene. The size test covers a short list:
                    // with 4 inputs and 3 defaults, channel 4 is added but left unbound.
                    if (channel.SourceID() <= 0 && long(defaults.size()) >= i && defaults[size_t(i - 1)] > 0)
                        editor_->SetEventSource(defaults[size_t(i - 1)], channel);
                }
                layer.SetSceneID(int32_t(scene));
            }
            edited.UnlockWrite();
        }
    }
    editor_->UpdateLayerTabs();
    editor_->Changed();
    return true;
}

// Reads the grid's selection itself instead of taking an asset id, so RemoveSelected can call it
// after a removal to bind whatever the grid then answers.
long kaseSceneGlass::ApplyInputMedia(long input) {
    kaEventAccessor layer, channel;
    if (editor_->CurrentLayer(layer) != 0) return -1;
    if (kaEventUtils::FindOrAddChannel(layer, channel, int32_t(input), true) != 0) return -1;
    if (!input_grid_) return -1;
    const long asset = SelectedAsset(input_grid_);
    if (kaEditorPlayer* player = editor_->EditorPlayer()) player->SetPlayHead(channel);
    editor_->SetEventSource(asset, channel);
    return 0;
}

bool kaseSceneGlass::OnInputMediaSelected(uint32_t, yRecord*, yRecord*, yRecord*) {
    if (input_grid_) {
        // The undo mark has to come before ApplyInputMedia alters the channel. Changed is sent
        // only when the binding succeeded.
        MarkUndo(*this);
        if (ApplyInputMedia(input_) == 0) editor_->Changed();
    }
    UpdateRemoveButton();
    return true;
}

void kaseSceneGlass::UpdateRemoveButton() { GhostUnlessSelected(input_grid_, "kase_scene_media_rm_button"); }

void kaseSceneGlass::RemoveSelected() {
    if (!input_grid_) return;
    // The id is taken before the removal, because the grid's selection may differ afterwards.
    const long asset = SelectedAsset(input_grid_);
    if (asset && editor_->AssetManager()) editor_->AssetManager()->RemoveAsset(asset);
    ApplyInputMedia(input_);
    editor_->Changed();
    UpdateRemoveButton();
}

// Turns the chosen index into a popup entry by way of the input grid's criteria, and shows a
// notice for the entry named "filter_channel". A missing record gives -1, which matches no entry.
bool kaseSceneGlass::OnMediaPopup(uint32_t, yRecord*, yRecord* new_values, yRecord*) {
    const long entry = new_values ? new_values->AsInt32('sele', -1) : -1;
    const yRecord* criteria = input_grid_ ? input_grid_->Criteria() : nullptr;
    const yRecord* popup = nullptr;
    // The popup's entries are the children of the criteria child whose 'cont' is 'pdat'; if
    // several match, the last one is used.
    for (unsigned long i = 0; criteria && i < criteria->ChildCount(); ++i)
        if (criteria->Child(i)->As4CCCC('cont') == uint32_t('pdat')) popup = criteria->Child(i);
    // The index is checked against the number of entries: with 3 entries, 2 is accepted, while 3
    // and -1 give null and no notice.
    const yRecord* chosen = popup && entry >= 0 && (unsigned long)entry < popup->ChildCount() ? popup->Child(entry) : nullptr;
    if (chosen && std::strcmp(chosen->AsCString('name', ""), "filter_channel") == 0) {
        kaAppServices* app = controller_->AppServices();
        // Without app services there is no stored answer to consult, so the notice is shown.
        if (!app || !app->GetDialogCheckbox(kSuppressKey)) {
            uDialogOptions options(kAlertID, "kase_channel_info1", "kase_channel_info2");
            options.checkbox_title = "dialog_do_not_tell_again";
            WindowModalAlert(options);
        }
    }
    return true;
}

void kaseSceneGlass::WindowModalAlert_Response(long dialog_what, long, bool checked) {
    // Acts only on this panel's own alert, and only when the box was ticked; which button closed
    // it makes no difference.
    if (dialog_what != long(kAlertID) || !checked) return;
    if (kaAppServices* app = controller_->AppServices()) app->SetDialogCheckbox(kSuppressKey, true);
}

bool kaseSceneGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaseSceneGlass>& kaseSceneGlass::Commands() {
    using G = kaseSceneGlass;
    constexpr auto kFiles = kaCommandFrom::kDescription;
    // The rows and the table are static, built on the first call and shared by every instance of
    // the panel. That is why the handlers capture nothing and receive the panel as an argument.
    static const kaCommandRow<G> rows[] = {
        {"kase_scene_media_remove", [](G& g, const char*) { g.RemoveSelected(); return true; }, nullptr, kFiles},
        {"cmd_kase_scene_select_a", [](G& g, const char*) { g.choose_input(1); return true; }, nullptr, kFiles},
        {"cmd_kase_scene_select_b", [](G& g, const char*) { g.choose_input(2); return true; }, nullptr, kFiles},
        {"cmd_kase_scene_select_c", [](G& g, const char*) { g.choose_input(3); return true; }, nullptr, kFiles},
    };
    static const kaCommandTable<G> table(rows);
    return table;
}

// PanelUpdate must follow the assignment, since it reads input_ to set the buttons, the grid's
// selection and the remove button. Callers pass 1 to 3; PanelUpdate looks up no channel outside
// that range.
void kaseSceneGlass::choose_input(long input) {
    input_ = input;
    PanelUpdate();
}

void kaseSceneGlass::Prefs_Changed(yRecord& prefs) {
    kaPrefsRecord record(&prefs);
    const yRecord* page = record.GetPerformancePage();
    LockWrite();
    // The sources get their new options before the widgets reload, so the reload already works
    // with them. Sources and widgets that Setup did not make are skipped.
    for (kaMediaGridSource* s : {input_source_, scene_source_})
        if (s) s->SetOptions(kaPrefsRecord::PerformanceFlags(page, uint32_t(s->Options())));
    if (scene_widget_) scene_widget_->Reload();
    if (input_widget_) input_widget_->Reload();
    UnlockWrite();
}
