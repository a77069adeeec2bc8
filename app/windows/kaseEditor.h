// kaseEditor: what the shot editor's panels see of their window. The window (kaseWindowGlass)
// keeps the edited shot, its base event bound with lock mode 3 and the window's undo stack, and the
// current layer kind and channel of the layer tab; the panels reach the rest through the operations.
//
// Threads: the window's thread changes the shot and the current tab; the time panel's watcher reads
// the kind, the channel and the edited event from its own thread, so kind and channel are atomics
// and the edited event is rebound only under the theater's write lock.
#pragma once
#include <atomic>
#include <cstdint>

#include "kaEventAccessor.h"

class kaAssetManager;
class kaDocumentController;
class kaEditorPlayer;
class yRecord;

// Layer kinds of a shot and the panel bits of the shot editor.
enum : long {
    kkaseKindNormal = 1,
    kkaseKindBackground = 2,
    kkaseKindForeground = 3,
    kkaseKindAudio = 4,
    kkaseKindText = 5,
};
enum : long {
    kkasePanelText = 1,
    kkasePanelPosition = 2,
    kkasePanelTime = 4,
    kkasePanelScene = 8,
    kkasePanelMedia = 16,
    kkasePanelMotion = 32,
    kkasePanelNone = 64,
    kkasePanelFilters = 128,
    kkasePanelChroma = 256,
};

class kaseEditor {
public:
    virtual ~kaseEditor() = default;

    // Binds the event to the asset's source (mode 2 on the audio tab, else 6); 0 clears it. 0.
    virtual long SetEventSource(long asset_id, neEventAccessor& event) = 0;
    // Raises the base event's 'time' and marks the document modified.
    virtual void Changed() = 0;
    virtual void UpdateLayerTabs() = 0;
    virtual void UpdatePanels() = 0;
    // The layer of the current kind, reading only. 0, -1 when there is none.
    virtual long CurrentLayer(neEventAccessor& out) = 0;
    virtual kaDocumentController* Controller() = 0;
    virtual kaAssetManager* AssetManager() = 0;
    // The current layer tab's criteria record; null when no tab is current.
    virtual yRecord* CurrentCriteria() = 0;

    kaEditorPlayer* EditorPlayer() const { return player_; }
    int32_t EditedShotID() const { return shot_id_.load(std::memory_order_acquire); }
    const kaEventAccessor& EditedEvent() const { return edited_; }
    long CurrentKind() const { return kind_.load(std::memory_order_acquire); }
    long CurrentChannel() const { return channel_.load(std::memory_order_acquire); }

protected:
    kaEditorPlayer* player_ = nullptr;
    std::atomic<int32_t> shot_id_{0};
    kaEventAccessor edited_;
    std::atomic<long> kind_{0};
    std::atomic<long> channel_{0};
};
