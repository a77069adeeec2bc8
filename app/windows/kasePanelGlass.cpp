// The shot editor's panel base and its shared functions.
#include "kasePanelGlass.h"

#include "kaAssetManager.h"
#include "kaDocumentController.h"
#include "kaEditorPlayer.h"
#include "kaEventUtils.h"
#include "kaMediaGridGlass.h"
#include "kaShotChannelIterator.h"
#include "kaTheaterPlayer.h"
#include "neTheater.h"
#include "uView.h"
#include "yRecord.h"
#include "yTable.h"
#include "yUndo.h"
#include "kaRecordCodes.h"

namespace {

// Resolves the editor's current kind and channel to accessors, and mirrors edits into the running
// program. LoadEditedLayer finds the layer by kind and LoadEditedEvent builds on it to find the
// channel; both pass on the edited event's undo stack. FindLiveShot searches the live layers for
// the shot that names the edited event, and CopyToLiveShot uses it to carry chosen variables
// across, channel by channel. The class adds the asset table observation, which has to stop while
// the asset manager still exists, and helpers for the media grid's selection.
constexpr long kMotionFlags[9] = {16, 256, 64, 4, 340, 272, 320, 20, 68};
constexpr uint32_t kBaseShotKey = 'besi';

}  // namespace

kasePanelGlass::kasePanelGlass(kaDocumentController* controller, kaseEditor* editor)
    : kaGlass(*controller->Purse()), controller_(controller), editor_(editor) {}

bool kasePanelGlass::OnTrackBegin(uint32_t, yRecord*, yRecord*, yRecord*) {
    // The mark precedes Refresh, since a panel's Refresh may write its views' values into the
    // event and that write belongs to the new undo step.
    MarkUndo(*this);
    Refresh();
    return true;
}

bool kasePanelGlass::RefreshAndNotify(uint32_t, yRecord*, yRecord*, yRecord*) {
    Refresh();
    editor_->Changed();
    return true;
}

long kasePanelGlass::SelectedAsset(kaMediaGridGlass* grid) {
    if (!grid) return 0;
    long asset = 0;
    LockWrite();
    // A failed lookup counts as no selection, whatever it left in asset.
    if (grid->SelectedAssetID(asset) != 0) asset = 0;
    UnlockWrite();
    return asset;
}

void kasePanelGlass::GhostUnlessSelected(kaMediaGridGlass* grid, const char* button) {
    if (!grid) return;
    LockWrite();
    long asset = 0;
    // Asset id 0 means none, so a lookup that succeeds with 0 still ghosts the button.
    const bool selected = grid->SelectedAssetID(asset) == 0 && asset != 0;
    if (uView* v = ViewFindByName(button)) v->SetGhosted(!selected);
    UnlockWrite();
}

void kasePanelGlass::ObserveAssets(kaAssetManager* assets, std::initializer_list<long> view_ids) {
    // A second call adds nothing, not even new view ids; StopObservingAssets has to run first.
    if (!assets || observed_assets_) return;
    yAutoCriticalWrite lock(&assets->Table().Lock());
    for (long id : view_ids)
        if (id) {
            assets->Table().Observe(SashObserverID(), id, kkaFilterChanged);
            // Ids are remembered because ending an observation takes the same id and code that
            // started it.
            observed_views_.push_back(id);
        }
    assets->Table().Observe(SashObserverID(), yTable::kAny, yTable::kAny);
    observed_assets_ = assets;
}

void kasePanelGlass::StopObservingAssets() {
    kaAssetManager* assets = observed_assets_;
    if (!assets) return;
    yAutoCriticalWrite lock(&assets->Table().Lock());
    for (long id : observed_views_) assets->Table().StopObserving(SashObserverID(), id, kkaFilterChanged);
    assets->Table().StopObserving(SashObserverID(), yTable::kAny, yTable::kAny);
    // Clearing the pointer makes a repeated call return at once; RemoveHandlers and the destructor
    // can both call this.
    observed_assets_ = nullptr;
    observed_views_.clear();
}

void MarkUndo(kasePanelGlass& panel) {
    yUndo* undo = const_cast<kaEventAccessor&>(panel.Editor()->EditedEvent()).Undo();
    if (!undo) return;
    undo->Mark(kMarkCode);
    // Redo steps belong to the state before the new edit, so they are dropped with each mark.
    undo->MakeRedoEmpty();
}

long LoadEditedLayer(kaseEditor& editor, neEventAccessor& out) {
    const kaEventAccessor& edited = editor.EditedEvent();
    if (!edited.IsValid()) return -1;
    kaEventAccessor layer;
    // The false argument asks for no new layer, so reading a tab whose layer does not exist fails
    // with -1 and leaves out as it was.
    if (kaEventUtils::FindOrAddLayer(edited, layer, int32_t(editor.CurrentKind()), false) != 0) return -1;
    yUndo* undo = const_cast<kaEventAccessor&>(edited).Undo();
    return out.Set(layer.EventID(), edited.Theater(), neEventAccessor::kLockEach, undo);
}

long LoadEditedLayer(kasePanelGlass& panel, neEventAccessor& out) { return LoadEditedLayer(*panel.Editor(), out); }

long LoadEditedEvent(kaseEditor& editor, neEventAccessor& out) {
    kaEventAccessor layer;
    if (LoadEditedLayer(editor, layer) != 0) return -1;
    const long channel = editor.CurrentChannel();
    kaEventAccessor found;
    if (kaEventUtils::FindOrAddChannel(layer, found, int32_t(channel ? channel : 1), false) != 0) return -1;
    return out.Set(found.EventID(), layer.Theater(), neEventAccessor::kLockEach, layer.Undo());
}

long LoadEditedEvent(kasePanelGlass& panel, neEventAccessor& out) { return LoadEditedEvent(*panel.Editor(), out); }

long LoadEditedEventForWrite(kasePanelGlass& panel, neEventAccessor& out) { return LoadEditedEvent(panel, out); }

long FindLiveShot(kaseEditor& editor, neEventAccessor& out) {
    kaDocumentController* c = editor.Controller();
    const kaEventAccessor& edited = editor.EditedEvent();
    if (!c || !edited.IsValid()) return -1;
    kaTheaterPlayer& live = c->LivePlayer();
    // The read lock covers the whole search, up to and including the Set on the match.
    yAutoCriticalRead lock(&live.Theater().Lock());
    for (int32_t layer = 1; layer <= 5; ++layer) {
        kaEventAccessor shot;
        if (live.LiveShotOnLayer(shot, layer) != 0) continue;
        // A shot without the key reads as 0 and so does not match an edited event with a nonzero
        // id.
        if (shot.AsInt32(kBaseShotKey, 0) == edited.EventID()) return out.Set(shot.EventID(), shot.Theater());
    }
    return -1;
}

long FindLiveShot(kasePanelGlass& panel, neEventAccessor& out) { return FindLiveShot(*panel.Editor(), out); }

void CopyEventVariables(const neEventAccessor& source, const neEventAccessor& destination, const uint32_t* ids,
                        long count) {
    // The destination is locked for writing first, then the source for reading. If the source lock
    // fails, the destination lock is still released below.
    if (destination.LockWrite() != 0) return;
    if (source.LockRead() == 0) {
        if (source.Record() && destination.Record())
            for (long i = 0; i < count; ++i) {
                yVariable v;
                // A variable absent from the source is skipped, so the destination keeps its old
                // value; removals are not carried over.
                if (source.GetVariable(ids[i], v)) const_cast<neEventAccessor&>(destination).PutVariable(v, 0);
            }
        source.UnlockRead();
    }
    destination.UnlockWrite();
}

void CopyToLiveShot(const neEventAccessor& edited, kaseEditor& editor, const uint32_t* ids, long count,
                    bool per_source) {
    kaEventAccessor live;
    if (FindLiveShot(editor, live) != 0) return;
    // Channels pair by layer kind and channel id: positions shift when a layer or a channel was added.
    for (kaShotChannelIterator it(edited); it.IsValid(); it.Next()) {
        kaEventAccessor& channel = it.Channel();
        // A layer whose z order maps to kind 0 has no counterpart to look for and is skipped.
        const int32_t kind = kaEventUtils::LayerKindForZOrder(it.Layer().ZOrder());
        kaEventAccessor live_layer, live_channel;
        if (!kind || kaEventUtils::FindOrAddLayer(live, live_layer, kind, false) != 0) continue;
        if (kaEventUtils::FindOrAddChannel(live_layer, live_channel, channel.ChannelID(), false) != 0) continue;
        // Differing source ids mean the live channel holds other media, whose settings must not be
        // overwritten.
        if (channel.SourceID() != live_channel.SourceID()) continue;
        if (!per_source) {
            CopyEventVariables(channel, live_channel, ids, count);
            continue;
        }
        for (int32_t i = 0;; ++i) {
            kaEventAccessor a, b;
            // Sources pair by index and the shorter list ends the loop: with three and two
            // sources, only 0 and 1 are copied.
            if (kaEventUtils::SourceAt(channel, i, a) != 0 || kaEventUtils::SourceAt(live_channel, i, b) != 0) break;
            CopyEventVariables(a, b, ids, count);
        }
    }
}

void CopyToLiveShot(const neEventAccessor& edited, kasePanelGlass& panel, const uint32_t* ids, long count,
                    bool per_source) {
    CopyToLiveShot(edited, *panel.Editor(), ids, count, per_source);
}

long MotionFlagsForIndex(long index) { return index >= 0 && index < 9 ? kMotionFlags[index] : 340; }

// Exact inverse of MotionFlagsForIndex for the nine entries, as their flags all differ: 272 gives
// 5, and 5 gives 272. Unknown flags such as 0 give entry 4, whose flags are 340, the same fallback
// as in the other direction.
long MotionIndexForFlags(long flags) {
    for (long i = 0; i < 9; ++i)
        if (kMotionFlags[i] == flags) return i;
    return 4;
}
