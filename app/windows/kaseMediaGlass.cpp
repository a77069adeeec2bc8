// The shot editor's media panel.
#include "kaseMediaGlass.h"

#include <cstring>

#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kaPrefsRecord.h"
#include "uView.h"
#include "yTable.h"

// Keeps a media grid, an asset view and the edited shot's current channel in step. Setup creates
// the view first, then the source and the grid that share it. PanelUpdate pushes the editor's
// criteria and the channel's source id into the grid, while Refresh copies the grid's criteria
// back to the editor. A selection and the remove command both end in ApplySelectedMedia, which
// hands the grid's asset to the editor. Without an asset manager the grid, view and source stay
// null, so their uses are guarded.
kaseMediaGlass::kaseMediaGlass(kaDocumentController* controller, kaseEditor* editor) : kasePanelGlass(controller, editor) {}

kaseMediaGlass::~kaseMediaGlass() {
    // Observation ends while the view it names still exists; the grid then goes before its source,
    // and the source before the view both were given.
    StopObservingAssets();
    widget_.Reset();
    delete grid_;
    delete source_;
    if (view_) view_->Release();
}

void kaseMediaGlass::Setup() {
    AddRouter("kase_media_gridflow", 'selC', &kaseMediaGlass::OnMediaSelected);
    kaAssetManager* assets = editor_->AssetManager();
    if (!assets) return;
    grid_ = new kaMediaGridGlass(Purse());
    view_ = kaAssetViewRef::Create(assets);
    source_ = new kaMediaGridSource(&Purse(), assets, controller_->IconMaker());
    source_->SetExcludedExtension("crvd");
    source_->SetView(view_);
    source_->SetIconScaleHundredths(40);
    grid_->SetView(view_);
    grid_->SetSource(source_);
    grid_->SetViewNames("kase_media_gridflow", "kase_media_searchfield", "kase_media_popup", "kase_media_bigger",
                        "kase_media_smaller", "kase_media_helparea");
    EmbedGlass(grid_);
    LockWrite();
    // widget_ stays empty when the name yields no id, so Prefs_Changed tests it.
    if (const long id = ViewIDByName("kase_media_gridflow")) widget_.Query(ViewByID(id), kuwGridFlow_XI);
    UnlockWrite();
}

void kaseMediaGlass::StartObserving() {
    if (view_) ObserveAssets(editor_->AssetManager(), {view_->ViewID()});
}

void kaseMediaGlass::RemoveHandlers() {
    StopObservingAssets();
    LockWrite();
    widget_.Reset();
    UnlockWrite();
}

void kaseMediaGlass::PanelUpdate() {
    kaEventAccessor channel;
    // Without a channel the source counts as 0, the id for no asset.
    const long source = LoadEditedEvent(*this, channel) == 0 ? channel.SourceID() : 0;
    if (!grid_) return;
    if (yRecord* criteria = editor_->CurrentCriteria()) {
        grid_->SetCriteria(criteria);
        LockWrite();
        grid_->ApplyCriteria(true);
        UnlockWrite();
    }
    LockWrite();
    // Selecting comes after the criteria, so the asset is looked for in the list of the current
    // tab.
    grid_->SelectAsset(source);
    UnlockWrite();
    UpdateRemoveButton();
}

void kaseMediaGlass::Refresh() {
    yRecord* criteria = editor_->CurrentCriteria();
    if (grid_ && grid_->Criteria() && criteria) criteria->Copy(*grid_->Criteria(), true, false);
}

bool kaseMediaGlass::OnMediaSelected(uint32_t, yRecord*, yRecord*, yRecord*) {
    MarkUndo(*this);
    ApplySelectedMedia();
    editor_->Changed();
    UpdateRemoveButton();
    return true;
}

long kaseMediaGlass::ApplySelectedMedia() {
    // Stores the grid's criteria before the panels update, because PanelUpdate replaces them with
    // the editor's copy.
    Refresh();
    kaEventAccessor channel;
    if (LoadEditedEvent(*this, channel) != 0) return -1;
    if (kaEditorPlayer* player = editor_->EditorPlayer()) player->SetPlayHead(channel);
    const long result = editor_->SetEventSource(SelectedAsset(grid_), channel);
    editor_->UpdatePanels();
    return result;
}

void kaseMediaGlass::UpdateRemoveButton() { GhostUnlessSelected(grid_, "kase_media_rm_button"); }

void kaseMediaGlass::RemoveSelected() {
    if (!grid_) return;
    const long asset = SelectedAsset(grid_);
    if (asset && editor_->AssetManager()) editor_->AssetManager()->RemoveAsset(asset);
    // The selection is read again after the removal, so the channel gets whatever the grid now
    // reports, or 0 for none.
    ApplySelectedMedia();
    editor_->Changed();
    UpdateRemoveButton();
}

bool kaseMediaGlass::HandleCommand(const char* command) {
    return Commands().Handle(*this, command);
}

const kaCommandTable<kaseMediaGlass>& kaseMediaGlass::Commands() {
    static const kaCommandRow<kaseMediaGlass> rows[] = {
        {"kase_media_media_remove", [](kaseMediaGlass& g, const char*) { g.RemoveSelected(); return true; }, nullptr,
         kaCommandFrom::kDescription},
    };
    static const kaCommandTable<kaseMediaGlass> table(rows);
    return table;
}

void kaseMediaGlass::Prefs_Changed(yRecord& prefs) {
    kaPrefsRecord record(&prefs);
    const yRecord* page = record.GetPerformancePage();
    LockWrite();
    if (source_) source_->SetOptions(kaPrefsRecord::PerformanceFlags(page, uint32_t(source_->Options())));
    // Reloads after the options are set, so the widget rebuilds with the new ones.
    if (widget_) widget_->Reload();
    UnlockWrite();
}
