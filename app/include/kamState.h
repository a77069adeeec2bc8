// kamState: the main window's state record in the document table ("kam_state"), as the document
// hands it out: the table and the record id, no record held. Its transition container (the child
// tagged 'cont' = 'tran') holds one child per transition button 0 to 2; a button's 'sele' (int32) is
// the index of its selected transition among the button's children.
//
// Also the two criteria helpers of media views: a criteria record's popup part (child 'cont' =
// 'pdat') and base part (child 'cont' = 'base').
//
// Threads: any; each operation takes the document table's lock itself, so callers hold no lock of
// that table (the theater's and the asset table's may be held: they come first).
#pragma once
#include <cstdint>

class yRecord;
class yString;
class yTable;

// Keys of the main window state.
enum : uint32_t {
    kkamContainer = 'cont',       // container kind of a child record
    kkamTransitions = 'tran',     // the transition container
    kkamSelected = 'sele',        // a button's selected child index (int32)
    kkamPopupData = 'pdat',       // the popup part of search criteria
    kkamBase = 'base',            // the base part of search criteria
    kkamLayer = 'layr',           // a layer's container (its 'type' is the layer code)
};

class kamState {
public:
    kamState() = default;
    kamState(yTable* table, int32_t record_id) : table_(table), record_(record_id) {}

    yTable* Table() const { return table_; }
    int32_t RecordID() const { return record_; }
    bool IsEmpty() const { return !table_ || !record_; }

    // The state record's transition container (table, record), added (write lock) when missing.
    // Empty when the state is empty or its record is gone.
    static kamState TransitionsRecord(yTable* table, int32_t state_record);
    kamState TransitionsRecord() const { return TransitionsRecord(table_, record_); }
    // The state record's container of a layer ('cont' = 'layr', 'type' = the layer code), added
    // (write lock) when missing. Empty when the state is empty or its record is gone.
    static kamState LayerRecord(yTable* table, int32_t state_record, uint32_t layer_code);
    kamState LayerRecord(uint32_t layer_code) const { return LayerRecord(table_, record_, layer_code); }
    // Under the read lock copies the record's first child (variables and children, no ids) into
    // out (emptied first). 0; -1 when there is none.
    long CopyFirstChild(yRecord& out) const;

    // Under the table's read lock copies, with children and ids, the child of button n (0..2) whose
    // index is the button's 'sele' into out. 0; -1 when the pair is empty or the button or its
    // selected child is missing (out is then left).
    static long CopySelectedTransition(const kamState& transitions, long button, yRecord& out);

    // Writes the main window state to be saved into out: a copy of the record with its children,
    // "transition_selected" = the container's 'sele' when it is not 1 (removed otherwise), and
    // "transition_0_unique_id" .. "transition_2_unique_id" of the buttons with a chosen transition. 0.
    long WriteTransitionState(yRecord& out) const;

    // ---- pane flags of the state record (bool; false when missing) ----
    struct Panes {
        bool show_layer_panel = false, shot_list_hidden = false, layer_helpers_shown = false;
        bool preview_shown = false, stats_shown = false, master_audio_shown = false;
    };
    Panes ReadPanes() const;
    void SetShowLayerPanel(bool on) const { set_flag("show_layer_panel", on); }
    void SetShotListHidden(bool on) const { set_flag("shot_list_hidden", on); }
    void SetLayerHelpersShown(bool on) const { set_flag("layer_helpers_shown", on); }
    void SetPreviewShown(bool on) const { set_flag("preview_shown", on); }
    void SetStatsShown(bool on) const { set_flag("stats_shown", on); }
    void SetMasterAudioShown(bool on) const { set_flag("master_audio_shown", on); }

    // ---- on the transition container (TransitionsRecord) ----
    // The current button ('sele'; def when missing) and setting it.
    long CurrentButton(long def = 1) const;
    void SetCurrentButton(long n) const;
    // Number of buttons (children).
    long ButtonCount() const;
    // Copies button n (variables and children) into out. 0; -1 when the button is missing.
    long CopyTransitionButton(long n, yRecord& out) const;
    // Button n becomes a copy of menu, keeping the button's 'sele' (missing buttons up to n are
    // appended; a new button keeps the copy's 'sele', -1 when it has none). 0; -1 when empty.
    long SetTransitionButton(long n, const yRecord& menu) const;
    // Button n's 'sele'; 0 when missing.
    long TransitionButtonSelection(long n) const;
    void SetTransitionButtonSelection(long n, long index) const;
    // out = 'runi' of button n's chosen item (def when it has none) and 0; def and -1 when the
    // button or the item is missing.
    long SelectedTransitionUniqueID(long n, yString& out, const char* def) const;
    // Button n's 'sele' becomes the index of its first item whose 'runi' is id. 0; -1 (nothing
    // changed) when none.
    long SelectTransitionByUniqueID(long n, const char* id) const;
    // A choice past the items (or negative) falls back to item 5 (more than 5 items) or 0 and is
    // stored. The valid choice; title = that item's title ("" when the list is empty).
    long ValidateTransitionButtonSelection(long n, yString* title) const;
    // New document: every button the whole list, the current button 1, buttons 0, 1, 2 choose items
    // 0, 1, 2, and button 2 the item of "CIPageCurlTransition" when the list has it.
    void ResetTransitionButtons(const yRecord& fresh) const;

    // On the state record: its 'sele' of the container becomes "transition_selected" (default the
    // current one, 1 when none), then each stored "transition_N_unique_id" chooses on button N.
    void ApplyStoredTransitionState() const;

    // On any record: copies record into its first child (appended when there is none).
    void SetFirstChild(const yRecord& record) const;

private:
    void set_flag(const char* name, bool on) const;

    yTable* table_ = nullptr;
    int32_t record_ = 0;
};

// The go-speed popup's item for a transition duration in microseconds (speeds 4 s, 2 s, 1 s, 1/3 s,
// 1/6 s for items 0 to 4: the first i whose midpoint to the next the duration exceeds, else 4).
long kamGoSpeedItem(int64_t duration);

// Merges a fresh transition list into a button's list: items whose 'runi' the fresh list lacks
// go (items without 'runi' stay), then fresh items whose 'runi' the button lacks are appended in
// the fresh list's order.
void MergeTransitionList(const yRecord& fresh, yRecord& button);

// Replaces the criteria's child tagged 'cont' = 'pdat' by a copy of popup tagged so.
void SetCriteriaPopupData(yRecord& criteria, const yRecord& popup);
// Replaces the criteria's child tagged 'cont' = 'base' by a new 'base' container holding a copy of
// base.
void SetCriteriaBase(yRecord& criteria, const yRecord& base);
// Sets the criteria's base to a layer list's own: shots (all of) on that layer number.
void SetLayerShotsBase(yRecord& criteria, int32_t layer);
