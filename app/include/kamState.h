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
class yTable;

// Keys of the main window state.
enum : uint32_t {
    kkamContainer = 'cont',       // container kind of a child record
    kkamTransitions = 'tran',     // the transition container
    kkamSelected = 'sele',        // a button's selected child index (int32)
    kkamPopupData = 'pdat',       // the popup part of search criteria
    kkamBase = 'base',            // the base part of search criteria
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

    // Under the table's read lock copies, with children and ids, the child of button n (0..2) whose
    // index is the button's 'sele' into out. 0; -1 when the pair is empty or the button or its
    // selected child is missing (out is then left).
    static long CopySelectedTransition(const kamState& transitions, long button, yRecord& out);

    // Writes the main window state to be saved ("transition_selected", "transition_0_unique_id" ..
    // "transition_2_unique_id" and the per-layer containers) into out. 0.
    long WriteTransitionState(yRecord& out) const;

private:
    yTable* table_ = nullptr;
    int32_t record_ = 0;
};

// Replaces the criteria's child tagged 'cont' = 'pdat' by a copy of popup tagged so.
void SetCriteriaPopupData(yRecord& criteria, const yRecord& popup);
// Replaces the criteria's child tagged 'cont' = 'base' by a new 'base' container holding a copy of
// base.
void SetCriteriaBase(yRecord& criteria, const yRecord& base);
