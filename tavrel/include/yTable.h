// A store of records arranged as one tree under a root record, with a record index, a
// readers-writer lock, undo capture and change notifications to observers.
//
// Threads: any thread may use a table. Readers hold LockRead, writers LockWrite, around every
// access to its records; the lock is re-entrant for the writer, and a writer may also take read
// levels. The operations below that change the table take the write lock themselves (re-entrant),
// the read-only ones the read lock. Record setters do not lock: their caller holds the write lock.
//
// Lock order, outermost first: an engine theater's lock, this table's lock, the table's observer
// registrations (a leaf while the receivers of a message are collected), the observer index, an
// observer handler's queue. Messages are built and queued on the changing thread while it holds
// the write lock; observers receive them on their handlers' threads with no table lock held.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "yCriticalRW.h"
#include "yRecord.h"
#include "yString.h"
#include "yUndo.h"

class yRecordIndex;

// Kinds of change messages.
enum : uint32_t {
    kMsgRecordChanged = 'Rmod',
    kMsgRecordNew = 'Rnew',
    kMsgRecordDeleted = 'Rdel',
    kRecordSlotID = 'ridx',     // a record's slot in a direct-index table (int32)
};

class yTable : public yRecordStore {
public:
    enum : unsigned long {
        kUndoable = 1,      // changes are recorded on the table's undo stacks
        kDirectIndex = 2,   // records also get a slot number 'ridx'
    };
    static constexpr unsigned long kNoIndex = 0x80000000ul;
    static constexpr uint32_t kAny = 0xFFFFFFFFu;   // wildcard record or variable of Observe

    // With a root, that record and its subtree become the content (ids given); otherwise an
    // empty root is made. Initial content is not recorded for undo.
    yTable(const char* name, unsigned long flags, yRecord* root = nullptr);
    // Drops the observer registrations, then deletes every record under the write lock without
    // sending messages.
    ~yTable() override;
    yTable(const yTable&) = delete;
    yTable& operator=(const yTable&) = delete;

    const yString& TableName() const { return name_; }
    long TableID() const { return id_; }
    long RootID() const;
    bool IsUndoAble() const override { return (flags_ & kUndoable) != 0; }
    bool HasDirectIndex() const { return (flags_ & kDirectIndex) != 0; }
    // Records in the index, root included.
    unsigned long TotalRecordCount();

    // 0 when taken. LockWrite refuses (-1, trace line) a raise from a shared lock that other
    // readers hold too; the caller must not change the table then (nor unlock).
    long LockRead() { return lock_.LockRead(false); }
    void UnlockRead() { lock_.UnlockRead(); }
    long LockWrite() { return lock_.LockWrite(false); }
    void UnlockWrite() { lock_.UnlockWrite(); }
    bool IsReadLocked() const { return lock_.ReaderCount() > 0; }
    bool IsWriteLocked() const { return lock_.WriterCount() > 0; }
    yCriticalRW& Lock() { return lock_; }

    // With the direct index and a hint other than kNoIndex: the record in that slot when its id
    // is record_id, else null (the index is not searched then). Otherwise the record index.
    yRecord* GetRecord(long record_id, unsigned long index_hint = kNoIndex);
    // Appends the record (ownership passes) as the last child of the root; stores its 'ridx'
    // (kNoIndex when none) in out_index; returns its record id. -1 when the record is refused
    // (already linked, or one of its ids already in the table) or the write lock cannot be
    // taken; the caller keeps the record then.
    long InsertRecord(yRecord* record, unsigned long* out_index = nullptr);
    // Unlinks the record from its parent and deletes it: -1 for the root or an unknown id, else 0.
    long RemoveRecord(long record_id);
    // The same, handing the record (now free) to the caller; null for the root or an unknown id.
    yRecord* RemoveReturnRecord(long record_id);
    unsigned long CountChildren(long record_id);
    // The record id of that child; 0 when unknown or out of range.
    long ChildAt(long record_id, unsigned long index);

    // A record's record id field (for a message, the id of the record concerned).
    static long Msg_RecordID(const yRecord* record);
    // A record's 'ridx', kNoIndex when absent.
    static unsigned long RecordIndex(const yRecord* record);

    // Registers observer_id for changes; record -1 and/or variable -1 are wildcards (both: a table
    // observer, appended every time). 0 when registered (also when already registered).
    long Observe(long observer_id, long record_id, uint32_t variable_id);
    // Removes that registration: 0 when removed, for a table observer, or when no registration of
    // that kind was ever made; -1 when it was not registered.
    long StopObserving(long observer_id, long record_id, uint32_t variable_id);

    // Consistency check of the tree from record (the root when null) against the index: 0 when
    // everything holds, -1 at the first mismatch. count is raised by the records visited.
    long Validate(yRecord* record, unsigned long* count);

    // Undo stacks of an undoable table (nothing in a table that is not).
    void Mark(long mark_id);
    // Mark id 0: exactly one entry; another id: entries until that mark or the bottom.
    void Undo(long mark_id);
    void Redo(long mark_id);
    void MakeUndoEmpty();
    void MakeRedoEmpty();
    // The stacks, null until the first recorded change or mark.
    yUndo* UndoStacks() { return undo_; }

    void Print() const {}

private:
    // What the records ask of their table, with the write lock held (yRecordStore).
    yTable* Table() override { return this; }
    int32_t StoreID() const override { return id_; }
    void PushUndo(yRecord* entry) override;
    bool HasObservers(int32_t record_id, uint32_t variable_id) override;
    void DeliverMessage(const yRecord& message) override;
    yRecord* FindRecord(int32_t record_id) override;
    long IndexRecord(yRecord& record) override;
    void UnindexRecord(yRecord& record) override;
    long ReindexRecord(yRecord& record, int32_t old_id) override;

    // The stacks to push a change to; null when changes are not recorded now.
    yUndo* recording_undo();
    // Announces a record to the table observers ('Rnew' or 'Rdel').
    void announce(uint32_t what, int32_t record_id);

    void run_undo(yUndoType direction, long mark_id);
    void apply_entry(yRecord* entry);
    long validate(yRecord* record, unsigned long* count, int depth);
    long take_slot(yRecord* record);
    void free_slot(long slot);

    struct Slot {
        int32_t link;       // -2 in use, else the next free slot (-1: none)
        yRecord* record;
    };

    yString name_;
    const int32_t id_;
    const unsigned long flags_;
    yUndo* undo_ = nullptr;
    yRecord* root_ = nullptr;
    yRecordIndex* index_ = nullptr;
    std::vector<Slot> slots_;
    int32_t free_slot_ = -1;
    int32_t slots_in_use_ = 0;

    // Observer registrations, guarded by observers_mutex_ (a leaf).
    std::mutex observers_mutex_;
    std::vector<int32_t> table_observers_;
    std::set<std::tuple<int32_t, uint32_t, int32_t>>* pair_observers_ = nullptr;
    std::set<std::pair<int32_t, int32_t>>* record_observers_ = nullptr;
    std::set<std::pair<uint32_t, int32_t>>* variable_observers_ = nullptr;

    bool recording_ = false;    // changes go to the undo stacks (undoable table, not being built)
    bool silent_ = false;       // no messages (undone variable changes)
    bool restoring_ = false;    // a record removed earlier is being brought back by undo or redo

    mutable yCriticalRW lock_;
};
