// The camera and media alias window: live slots with their titles, the media grid.
#include "kawCameraGlass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foMediaRecord.h"
#include "grVeilRecord.h"
#include "hApp.h"
#include "kaActions.h"
#include "kaAssetManager.h"
#include "kaAssetViewRef.h"
#include "kaClockSet.h"
#include "kaDocument.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaLocalizedFormat.h"
#include "kaMediaGridGlass.h"
#include "kaMediaGridSource.h"
#include "kaRenderTickers.h"
#include "kaVideoGlass.h"
#include "kaWindowMakers.h"
#include "kamState.h"
#include "neRenderSession.h"
#include "neTheater.h"
#include "uDialogOptions.h"
#include "uPatois.h"
#include "uView.h"
#include "yIDGenerator.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTable.h"
#include "yXML.h"

namespace {

// Indexed by slot number. Setup makes a live video for a slot if the window has a view of that
// name, and WindowShown looks for the first name to tell whether this window shows cameras at all.
constexpr const char* kSlotViews[kawCameraGlass::kSlotCount] = {"kaw_live_a", "kaw_live_b", "kaw_live_c"};
constexpr const char* kUnnamedCamera = "Unnamed Camera";

// UpdateSlotTitle finds the two texts by their text_id: 1 takes the camera's name and 2 the
// number. Changing an id here means changing it there too.
constexpr char kTitleTemplate[] =
    "<veil_graphic category=\"private\" type=\"veil_template\" width=\"720\" height=\"480\">"
    "<text text_id=\"1\" rect=\"10,410,719,500\" font_family=\"Arial\" font_size=\"40\" color=\"#F0F8FF\" shadow=\"1\" />"
    "<text text_id=\"2\" rect=\"650,380,710,500\" font_family=\"Arial\" font_size=\"100\" color=\"#FF0000\" shadow=\"1\" />"
    "</veil_graphic>";

// A temporary view of assets with criteria; its id, 0 when none could be made.
long temporary_view(kaAssetManager& assets, const yRecord& criteria) {
    // The caller owns the returned view and must destroy it. A view that refuses its criteria is
    // destroyed here, so a result of 0 leaves nothing to clean up.
    long view = 0;
    if (assets.CreateView(&view) != 0) return 0;
    if (assets.SetViewCriteria(view, criteria) != 0) {
        assets.DestroyView(view);
        return 0;
    }
    return view;
}

}  // namespace

const char* kawCameraGlass::TitleTemplate() { return kTitleTemplate; }

// Builds one child criterion per accepted media type under a common operator. camera_count and
// FillSlots both use it, so the check for missing cameras and the filling of slots look at the
// same assets. The record is emptied first, so a caller may pass a used one.
void kawCameraGlass::CameraFilter(yRecord& out) {
    out.MakeEmpty();
    out.SetInt32(kkaFilterOperator, 1);
    for (int32_t type : {int32_t(kkaCapture), int32_t(2)}) {
        auto* c = new yRecord();
        c->SetInt32(kkaAssetMediaType, type);
        out.AddChild(c);
    }
}

// The controller is dereferenced for the base class before anything else runs, so it must not be
// null; Factory tests for that.
kawCameraGlass::kawCameraGlass(kaDocumentController* controller)
    : kaGlass(*controller->Purse()), controller_(controller) {}

// The order matters: slots are torn down while their video glasses still exist, observing stops
// while view_ can still give its id, and the grid goes before the source and view it was given.
// The document may already be gone, in which case there is no table to stop observing.
kawCameraGlass::~kawCameraGlass() {
    for (auto& s : slots_)
        if (s) remove_slot(*s);
    kaAssetManager* assets = controller_->Document() ? controller_->Document()->Assets() : nullptr;
    if (observing_ && assets) {
        const long me = SashObserverID();
        if (view_) assets->Table().StopObserving(me, view_->ViewID(), kkaFilterChanged);
        assets->Table().StopObserving(me, yTable::kAny, yTable::kAny);
    }
    delete grid_;
    for (auto& s : slots_)
        if (s) delete s->video;
    delete source_;
    if (view_) view_->Release();
}

uGlass* kawCameraGlass::Factory(uPurse&, kaDocumentController* controller, const kaWindowMakerArgs&) {
    return controller ? new kawCameraGlass(controller) : nullptr;
}

// Counts through a temporary view. It also gives 0 when the view can't be made, which WindowShown
// treats like having no cameras.
int32_t kawCameraGlass::camera_count() {
    kaAssetManager* assets = controller_->Document()->Assets();
    yRecord filter;
    CameraFilter(filter);
    const long view = temporary_view(*assets, filter);
    if (!view) return 0;
    const int32_t n = int32_t(assets->AssetCount(view));
    assets->DestroyView(view);
    return n;
}

// The camera check runs once, on the first showing; shown_ blocks later ones. The alert needs the
// first slot's view to exist, so a window without live slots stays quiet. The read lock is
// released before the modal alert opens.
void kawCameraGlass::WindowShown(bool shown) {
    if (!shown || shown_) return;
    shown_ = true;
    if (camera_count() > 0) return;
    LockRead();
    const bool camera_window = ViewIDByName(kSlotViews[0]) != 0;
    UnlockRead();
    if (camera_window) WindowModalAlert(uDialogOptions(0, "kaw_camera_needs_cameras"));
}

// ---------------------------------------------------------------- build

void kawCameraGlass::Setup() {
    kaDocument* d = controller_->Document();
    kaAssetManager* assets = d->Assets();
    kaEditorPlayer* editor = controller_->EditorPlayer();
    // A slot record is made for each index even if the window lacks its view, so FillSlots can
    // read slots_[i] without a null test.
    for (int i = 0; i < kSlotCount; ++i) {
        slots_[i] = std::make_unique<LiveSlot>();
        slots_[i]->controller = controller_;
        slots_[i]->view_name = kSlotViews[i];
        slots_[i]->index = i;
    }

    // These sizes stand when there is no application interface to supply the output frame size.
    long width = 720, height = 480;
    if (hAppInterface* app = controller_->AppInterface()) app->OutputFrameSize(&width, &height, 0);
    foMediaRecord format(kfoVideo);
    format.SetWidth(int32_t(width));
    format.SetHeight(int32_t(height));
    format.SetFPS(30.0f);

    for (auto& s : slots_) {
        LockRead();
        const bool present = ViewIDByName(s->view_name.CString()) != 0;
        UnlockRead();
        // A slot skipped here keeps a null video, and that is what makes SetSlotSource and
        // UpdateSlotTitle return early for it.
        if (!present || !editor) continue;
        s->video = new kaVideoGlass(controller_);
        EmbedGlass(s->video);
        foClock* clock = controller_->Clocks() ? controller_->Clocks()->PreviewClock() : nullptr;
        s->video->Attach(s->view_name.CString(), editor, format, clock, 0, nullptr, nullptr);
        // The slot's layers and channels hang from this shot event. It has to exist before
        // FillSlots, because SetSlotSource does nothing while the event id is 0.
        editor->NewShotEvent(s->event, true);
    }

    FillSlots();

    // The media grid.
    view_ = kaAssetViewRef::Create(assets);
    source_ = new kaMediaGridSource(&Purse(), assets, controller_->IconMaker());
    source_->SetExcludedExtension("crvd");
    source_->SetView(view_);
    if (view_) {
        const long me = SashObserverID();
        // Both registrations are made under one hold of the table's write lock. observing_ records
        // that they happened, so the destructor knows to undo them.
        yAutoCriticalWrite lock(&assets->Table().Lock());
        assets->Table().Observe(me, view_->ViewID(), kkaFilterChanged);
        assets->Table().Observe(me, yTable::kAny, yTable::kAny);
        observing_ = true;
    }
    grid_ = new kaMediaGridGlass(Purse());
    grid_->SetView(view_);
    grid_->SetSource(source_);
    grid_->SetViewNames("kaw_media_gridflow", "kaw_media_searchfield", "kaw_media_popup", "kaw_media_biggger",
                        "kaw_media_smaller", "kaw_media_helparea");
    EmbedGlass(grid_);

    // Without actions, or when a lookup fails, the matching part of the criteria stays unset and
    // the grid still gets the record.
    yRecord criteria;
    if (kaActions* actions = controller_->Actions()) {
        yRecord popup, base;
        if (actions->PopupCriteria("media", popup) == 0) SetCriteriaPopupData(criteria, popup);
        if (actions->BaseCriteria("kase_normal_base_criteria", base) == 0) SetCriteriaBase(criteria, base);
    }
    grid_->SetCriteria(&criteria);
    LockWrite();
    grid_->ApplyCriteria(true);
    UnlockWrite();
}

// Gives the first cameras found to the slots in view order. With two cameras n is 2: slots 0 and 1
// get their ids, slot 2 gets 0 and its parent view is hidden. If the temporary view fails, n is 0
// and all slots are emptied.
void kawCameraGlass::FillSlots() {
    kaAssetManager* assets = controller_->Document()->Assets();
    yRecord filter;
    CameraFilter(filter);
    const long view = temporary_view(*assets, filter);
    const long n = view ? std::min<long>(assets->AssetCount(view), kSlotCount) : 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const int32_t camera = i < n ? int32_t(assets->AssetIDAtIndex(view, i)) : 0;
        // Called before the window's write lock is taken, so the theater lock used inside is not
        // nested in it here.
        SetSlotSource(i, camera);
        LockWrite();
        const long id = ViewIDByName(slots_[i]->view_name.CString());
        if (uView* v = id ? ViewByID(id) : nullptr)
            if (uView* parent = v->Parent()) {
                // The parent is switched rather than the video view itself, so whatever else it
                // holds appears and disappears with the picture; the forced layout follows the
                // change.
                parent->SetVisibility(camera != 0);
                parent->ForceReLayout(0, 0);
            }
        UnlockWrite();
    }
    if (view) assets->DestroyView(view);
}

// Rebuilds the slot's shot: layer 1 carries the one-quad scene with the camera on channel 1, and
// layer 3 carries the title. An asset_id of 0 leaves the camera channel without a source. A slot
// with no video or no event is left untouched.
void kawCameraGlass::SetSlotSource(int i, int32_t asset_id) {
    LiveSlot* s = Slot(i);
    kaEditorPlayer* editor = controller_->EditorPlayer();
    if (!s || !s->video || !editor || !s->event.EventID()) return;
    kaAssetManager* assets = controller_->Document()->Assets();
    // Stored before the title is built, because UpdateSlotTitle looks up the camera's name through
    // it.
    s->source_asset = asset_id;
    const long one_quad = controller_->OneQuadAssetID();
    if (one_quad <= 0) return;

    kaEventAccessor layer, channel;
    if (kaEventUtils::FindOrAddLayer(s->event, layer, 1, true) != 0) return;
    // Channels left from the previous camera are dropped, so the channel added below starts fresh.
    kaEventUtils::RemoveChildren(layer);
    {
        yAutoCriticalWrite lock(&editor->Theater().Lock());
        layer.SetSceneID(int32_t(one_quad));
    }
    if (kaEventUtils::FindOrAddChannel(layer, channel, 1, true) != 0) return;
    if (asset_id) editor->SetEventSource(asset_id, channel, *editor, 6);

    yRecord parsed;
    // The length leaves out the terminating zero that sizeof counts.
    if (yXML::ParseBuffer(yXML::kAttributes, &parsed, kTitleTemplate, long(sizeof kTitleTemplate - 1)) == 0) {
        const yRecord* title = &parsed;
        char name[32];
        // A generated id keeps the slots' title assets apart: id 57 gives "57_pv". Even a
        // 20-character long with the suffix and terminator needs 24 bytes, within the 32.
        std::snprintf(name, sizeof name, "%ld_pv", (long)yIDGenerator::Generate('x'));
        yRecord asset;
        asset.SetCString(kkaAssetName, name);
        asset.SetCString(kkaAssetUnique, name);
        asset.SetCString(kkaAssetType, title->AsCString("type", "veil_template"));
        asset.SetInt32(kkaAssetMediaType, kkaTitleTemplate);
        asset.AddChild(yRecord::CopySubtree(*title, false));
        // The old title goes before the new one is inserted, so a slot owns at most one. Clearing
        // the id first means a failed insert leaves none recorded.
        if (s->title_asset) {
            assets->RemoveAsset(s->title_asset);
            s->title_asset = 0;
        }
        long id = 0;
        if (assets->InsertAsset(asset, &id) == 0 && id) {
            s->title_asset = int32_t(id);
            kaEventAccessor title_layer, title_channel;
            if (kaEventUtils::FindOrAddLayer(s->event, title_layer, 3, true) == 0 &&
                kaEventUtils::FindOrAddChannel(title_layer, title_channel, 1, true) == 0) {
                {
                    yAutoCriticalWrite lock(&editor->Theater().Lock());
                    title_channel.SetVeilRecord(title);
                }
                editor->SetEventSource(s->title_asset, title_channel, *editor, 6);
                // Has to follow SetVeilRecord, since UpdateSlotTitle returns at once if the
                // channel has no veil record. The 0 fills in the name and leaves the number text
                // alone.
                UpdateSlotTitle(i, 0);
            }
        }
    }

    // Done after both layers are in place, so the renderers are synced against the finished shot.
    editor->SyncShotRenderers(s->event, true);
    // The ticker and the session are both pointed at this slot's event before the video starts. A
    // slot whose ticker is held gets the new event but is not started.
    if (kaRenderTickers* block = s->video->RenderTickers()) {
        if (block->video_ticker) block->video_ticker->SetEventID(s->event.EventID());
        if (block->video_session) block->video_session->SetPlayingEvent(s->event.EventID());
        if (!s->ticker_held) s->video->Start();
    }
}

// Writes the camera's name into text 1 and, when number is above 0, its digits into text 2; with 0
// the earlier number stays. A slot with no camera, or a camera with an empty name, shows "Unnamed
// Camera".
void kawCameraGlass::UpdateSlotTitle(int i, long number) {
    LiveSlot* s = Slot(i);
    kaEditorPlayer* editor = controller_->EditorPlayer();
    if (!s || !s->video || !editor || !s->event.EventID()) return;
    kaAssetManager* assets = controller_->Document()->Assets();
    std::string name = kUnnamedCamera;
    yRecord camera;
    if (s->source_asset && assets->GetAsset(s->source_asset, camera) == 0) {
        const char* n = camera.AsCString(kkaAssetName, nullptr);
        if (n && *n) name = n;
    }
    kaEventAccessor layer, channel;
    int32_t source = 0;
    {
        // The lock covers the lookup and the edit together, because title points at the channel's
        // own record and the texts are changed through that pointer.
        yAutoCriticalWrite lock(&editor->Theater().Lock());
        if (kaEventUtils::FindOrAddLayer(s->event, layer, 3, false) != 0 ||
            kaEventUtils::FindOrAddChannel(layer, channel, 1, false) != 0)
            return;
        yRecord* title = channel.GetVeilRecordPtr();
        if (!title) return;
        grVeilRecord veil(title);
        grVeilRecord::Text text;
        if (veil.GetText(text, 1) == 0) text.SetString(name.c_str());
        if (number > 0 && veil.GetText(text, 2) == 0) {
            char digits[24];
            std::snprintf(digits, sizeof digits, "%ld", number);
            text.SetString(digits);
        }
        s->event.IncrementTimestamp();
        // Copied out under the lock so that the source can be set again after the lock is
        // released.
        source = channel.SourceID();
    }
    if (source) editor->SetEventSource(source, channel, *editor, 6);
}

// Can run twice for a slot, from RemoveHandlers and again from the destructor: the title id and
// the event are cleared, so the second pass finds neither to delete. The video's handlers go
// first, before the event it plays is deleted. The video glass itself is not deleted here.
void kawCameraGlass::remove_slot(LiveSlot& s) {
    kaDocument* d = controller_->Document();
    if (s.video) s.video->RemoveHandlers();
    if (s.title_asset && d && d->Assets()) d->Assets()->RemoveAsset(s.title_asset);
    s.title_asset = 0;
    kaEditorPlayer* editor = controller_->EditorPlayer();
    if (const int32_t event = s.event.EventID(); event && editor) {
        yAutoCriticalWrite lock(&editor->Theater().Lock());
        editor->Theater().DeleteEvent(event);
    }
    s.event = kaEventAccessor();
}

void kawCameraGlass::RemoveHandlers() {
    // The slots' tickers stop and their scratch events and private titles go; the window deletes
    // nothing of ours, so the video glasses stay until the destructor.
    for (auto& s : slots_)
        if (s) remove_slot(*s);
}

// ---------------------------------------------------------------- commands

bool kawCameraGlass::HandleCommand(const char* command) {
    // Never handled: the window's other glasses see every command.
    Commands().Handle(*this, command);
    return false;
}

const kaCommandTable<kawCameraGlass>& kawCameraGlass::Commands() {
    // The rows are static like the table, so they last as long as it does.
    static const kaCommandRow<kawCameraGlass> rows[] = {
        // The slots' rename and number buttons ("cmd_kaw_<slot>_..."). Menus and keys reach the
        // glasses on the main thread: the commands go to the window's own thread.
        {"cmd_kaw_*",
         [](kawCameraGlass& g, const char* command) {
             // A posted command comes back through handle_Default on the window's thread. If
             // posting fails, it runs at once on the calling thread instead.
             if (!g.PostCommandToWindowThread(command)) g.RunCommand(command);
             return false;
         },
         nullptr, kaCommandFrom::kDescription},
    };
    static const kaCommandTable<kawCameraGlass> table(rows);
    return table;
}

// The receiving end of the post made in Commands: a posted command is run and consumed here, and
// other messages go on to the base class.
bool kawCameraGlass::handle_Default(uint32_t what, yRecord* message, yRecord* new_values, yRecord* old_values) {
    if (const char* command = PostedCommand(what, message)) {
        RunCommand(command);
        return true;
    }
    return kaGlass::handle_Default(what, message, new_values, old_values);
}

void kawCameraGlass::RunCommand(const char* command) {
    if (!command) return;
    const size_t length = std::strlen(command);
    if (length > 9 && std::strstr(command, "_rename")) {
        // The slot letter follows the eight characters of "cmd_kaw_", so "cmd_kaw_b_rename" gives
        // slot 1. The length test above guarantees that this character exists. Another letter
        // gives a slot out of range, and no dialog opens.
        rename_slot_ = command[8] - 'a';
        if (rename_slot_ >= 0 && rename_slot_ < kSlotCount) {
            std::string name = kaLocalized("unnamed_camera");
            yRecord camera;
            if (slots_[rename_slot_] && slots_[rename_slot_]->source_asset &&
                controller_->Document()->Assets()->GetAsset(slots_[rename_slot_]->source_asset, camera) == 0) {
                const char* n = camera.AsCString(kkaAssetName, nullptr);
                if (n && *n) name = n;
            }
            uDialogOptions o(0, "rename_camera");
            o.cancel_title = "dialog_cancel";
            // Points into name, which therefore has to stay alive until the request call below.
            o.request_text = name.c_str();
            WindowModalRequest(o);
        }
        return;
    }
    // "cmd_kaw_" slot letter, any character, digit 1..3.
    if (length == 11 && std::strncmp(command, "cmd_kaw_", 8) == 0 && command[8] >= 'a' && command[8] <= 'c' &&
        command[10] >= '1' && command[10] <= '3')
        UpdateSlotTitle(command[8] - 'a', command[10] - '0');
}

// Finishes the rename that RunCommand began; rename_slot_ carries the slot between the two. It is
// cleared before any test, so a cancelled or rejected answer leaves no rename pending.
void kawCameraGlass::WindowModalRequest_Response(long, long button, const char* text) {
    const int32_t slot = rename_slot_;
    rename_slot_ = -1;
    if (button != 1 || slot < 0 || slot >= kSlotCount || !slots_[slot] || !text) return;
    LiveSlot& s = *slots_[slot];
    if (!s.source_asset) return;
    yRecord values;
    values.SetCString(kkaAssetName, text);
    // The asset is renamed before the title is refreshed, because UpdateSlotTitle reads the name
    // back from the asset. An empty answer is stored too, and the title then falls back to
    // "Unnamed Camera".
    controller_->Document()->Assets()->SetAssetVariables(s.source_asset, values);
    UpdateSlotTitle(slot, 0);
}

// Taking the write lock and dropping it at once makes the caller wait until other holders have let
// go; nothing is changed under it.
bool kawCameraGlass::LockAndUnlock() {
    LockWrite();
    UnlockWrite();
    return true;
}
