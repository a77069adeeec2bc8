/*
 * Builds the objects that surround one open document (actions, worker thread, watcher, editor
 * player, render tickers), takes them down again, and passes lookups on to the document or the app
 * services. The document and the icon maker handed to the constructor are deleted in Teardown, so
 * the controller owns them, while the GUI, clocks, app and preferences are not deleted here.
 * document_ also serves as the mark of a live controller: once it is null, Teardown does nothing,
 * StateRecordID gives 0 and IsAutoLive gives false. The other accessors that go through the
 * document need it to be still there.
 */
#include "kaDocumentController.h"

#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaEditorPlayer.h"
#include "kaIconMaker.h"
#include "kaRenderTickers.h"
#include "kaSceneList.h"
#include "kaScreenSaverSuspender.h"
#include "kaTheaterWatcher.h"
#include "kaWorkerThread.h"
#include "neBuffer.h"
#include "yIDGenerator.h"
#include "yString.h"

long kaAppServices::ResourcePath(const char*, yString&) { return -1; }

// Returned by reference, so the object has to be static; every app that keeps this default shares
// it.
kaSuspender& kaAppServices::ScreenSaver() {
    static kaSuspender none;
    return none;
}

kaDocumentController::kaDocumentController(kaGUIServices* gui, kaDocument* document, kaClockSet* clocks,
                                           kaAppServices* app, kaPreferencesHolder* prefs, kaIconMaker* icons)
    : gui_(gui), clocks_(clocks), document_(document), app_(app), prefs_(prefs), icons_(icons) {
    tickers_ = new kaRenderTickers();
    kaRenderTickers::Init(tickers_);
    id_ = yIDGenerator::Generate('d');
    actions_ = new kaActions(*this);
    worker_ = new kaWorkerThread();
    if (icons_) icons_->SetWorkerThread(worker_);
    // A document may come without a player: then no watcher is made and the editor player gets an
    // aspect of 1.5.
    kaTheaterPlayer* first = document_->FirstPlayer();
    if (first) watcher_ = new kaTheaterWatcher(*document_->Assets(), *first, icons_, app_ ? app_->MainHandler() : nullptr);
    const float aspect = first ? first->FrameAspect() : 1.5f;   // 0 reads as 1.5
    editor_ = new kaEditorPlayer(*document_->Assets(), *document_->Theater(), document_->SceneList(), aspect);
    // The clock set fills in audio_frame_, and from then on the controller owns it: Teardown
    // deletes it.
    if (clocks_) clocks_->NewAudioFrameBuffer(&audio_frame_);
}

kaDocumentController::~kaDocumentController() { Teardown(); }

void kaDocumentController::Teardown() {
    // Lets the destructor follow an explicit Teardown without deleting anything twice.
    if (!document_) return;
    // Waiting jobs (icons, asynchronous takes) are dropped uncalled once the running one ends.
    if (worker_) worker_->Stop();
    delete actions_;
    actions_ = nullptr;
    kaRenderTickers::Teardown(tickers_);
    delete tickers_;
    tickers_ = nullptr;
    // The editor and the watcher were built on the document's assets, so both go before document_
    // is deleted.
    delete editor_;
    editor_ = nullptr;
    delete watcher_;
    watcher_ = nullptr;
    // The icon maker is deleted after the worker, so it must let go of that pointer first.
    if (icons_) icons_->SetWorkerThread(nullptr);
    delete worker_;
    worker_ = nullptr;
    delete icons_;
    icons_ = nullptr;
    delete document_;
    document_ = nullptr;
    delete audio_frame_;
    audio_frame_ = nullptr;
}

yTable& kaDocumentController::DocumentTable() { return document_->Table(); }

// A result of 0 means either no document or a state without a record here; callers cannot tell the
// two apart.
int32_t kaDocumentController::StateRecordID(kaStateRecord which) {
    if (!document_) return 0;
    switch (which) {
    case kaStateRecord::kSelectedShots: return document_->SelectedShotsRecord();
    case kaStateRecord::kTransitionDuration: return document_->TransitionDurationRecord();
    case kaStateRecord::kCurrentTransition: return document_->CurrentTransitionRecord();
    case kaStateRecord::kTakeCounter: return document_->TakeCounterRecord();
    case kaStateRecord::kKamState: return document_->KamStateRecord();
    case kaStateRecord::kAutoLive: return document_->AutoLiveRecord();
    case kaStateRecord::kAdvancedOutput: return document_->AdvancedOutputRecord();
    case kaStateRecord::kOutputAnnotations: return document_->OutputAnnotationsRecord();
    default: return 0;   // kept outside the table by this document
    }
}

bool kaDocumentController::IsAutoLive() { return document_ && document_->IsAutoLive(); }

void kaDocumentController::LegacyPresetName(yString& out) { out = document_->PresetName().CString(); }

void kaDocumentController::SetLegacyPresetName(const char* name) { document_->SetPresetName(name ? name : ""); }

// Needs a document that has a first player, which the constructor does not demand.
kaTheaterPlayer& kaDocumentController::LivePlayer() { return *document_->FirstPlayer(); }

kaLayerPlayer* kaDocumentController::PreviewPlayer() { return document_->LayerPlayer(); }

kaAssetManager& kaDocumentController::Assets() { return *document_->Assets(); }

int32_t kaDocumentController::OneQuadAssetID() { return int32_t(document_->OneQuadAssetID()); }

fo_localizer kaDocumentController::Localizer() { return app_ ? app_->Localizer() : nullptr; }

long kaDocumentController::ResourcePath(const char* name, yString& out) {
    return app_ ? app_->ResourcePath(name, out) : -1;
}

kaSuspender& kaDocumentController::ScreenSaver() {
    static kaSuspender none;
    return app_ ? app_->ScreenSaver() : none;
}

neOutputDevice* kaDocumentController::LiveAudioDevice() { return audio_frame_ ? audio_frame_->OutputDevice() : nullptr; }
