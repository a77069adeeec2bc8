// Objects anchored at character offsets of a text kept elsewhere (inline pictures, markers): when
// characters are inserted or removed the anchors move with them, and every change is recorded on
// the model's own undo stacks.
//
// Threads: no lock. The model and its stacks are used on their owner's thread; only the selection
// message is posted (to observers by id), which any thread may do.
#pragma once
#include <cstdint>
#include <vector>

#include "yList.h"
#include "yUndo.h"

class yRecord;

// One anchored object. Offsets count characters of the text.
struct uTextObject {
    uTextObject() = default;
    uTextObject(int32_t id_, uint32_t offset_, int32_t value_) : id(id_), offset(offset_), value(value_) {}

    int32_t id = -1;
    uint32_t offset = 0xFFFFFFFFu;
    int32_t value = -1;
};

// Ids of the undo entries ('type' gives the kind) and of the selection message.
enum : uint32_t {
    kTextObjectAdded = 'txt+',      // 'UndI'
    kTextObjectRemoved = 'txt-',    // 'UndI', 'UndO', 'UndC'
    kTextCharsAdded = 'chr+',       // 'UndO', 'Und#'
    kTextCharsRemoved = 'chr-',     // 'UndO', 'Und#'
    kTextUndoIDVar = 'UndI',
    kTextUndoOffsetVar = 'UndO',
    kTextUndoValueVar = 'UndC',
    kTextUndoCountVar = 'Und#',
    kTextSelectionMessage = 'uTxD', // 'what' of the selection message
    kTextSelectionVar = 'selC',     // the selected id in it
};

class uTextData : public yUndoHandler {
public:
    uTextData();
    ~uTextData() override;
    uTextData(const uTextData&) = delete;
    uTextData& operator=(const uTextData&) = delete;

    // The model's own stacks.
    yUndo* Undo() override;
    // Reverses entries down to the mark (one entry for mark 0). all_start_with_mark comes from a
    // master: when false, a mark on top of this model's stack is not passed over.
    void UndoToMark(long mark_id, bool all_start_with_mark) override;
    void RedoToMark(long mark_id, bool all_start_with_mark) override;

    // Takes ownership. An id of 0, or one already present, is replaced by a fresh id (after
    // handle_duplicate_id had its say for a present one). The object goes before any object at
    // the same offset. 0; -1 for a null object or when no fresh id could be had (deleted then).
    virtual long AddObject(uTextObject* object);
    // -1 when absent. Else the object goes to *out (the caller owns it) or is deleted.
    virtual long RmObjectByID(long id, uTextObject** out);
    // A copy of the first object at that offset; -1 when none.
    virtual long FindByOffset(unsigned long offset, uTextObject& out);
    // Objects at or after offset move by count. -1 for a negative count, an offset beyond 32
    // bits or a move that would carry an offset past 0xFFFFFFFF (nothing changes then).
    virtual long AddChars(unsigned long offset, long count);
    // Objects in [offset, offset + count) are removed (appended to removed, which then owns them,
    // or deleted); objects after move back by count. -1 for a negative count or an offset beyond
    // 32 bits.
    virtual long RmChars(unsigned long offset, long count, yList<uTextObject*>* removed);

    // Every push empties this undo master's redo stacks (and the model's own), except while an
    // undo or redo runs. Not owned; the model does not add itself to it.
    void SetUndoMaster(yUndoMaster* master) { master_ = master; }
    // Deletes every object and empties both stacks (their entries name objects that are gone).
    void MakeEmpty();

    // Observers (by id) that receive the selection message.
    void StartObserving(long observer_id);
    void StopObserving(long observer_id);
    // Stores the id and posts 'what' = 'uTxD', 'selC' = id to every observer.
    void SetSelectedObjectID(long id);
    long SelectedObjectID() const { return selected_; }

    // 0 when any object lies in [from, to]; the objects themselves (not copies) are appended.
    long FindByOffsetRange(unsigned long from, unsigned long to, yList<uTextObject*>& found);
    // Copies; -1 when out of range or absent.
    long GetByIndex(long index, uTextObject& out) const;
    long FindByID(long id, uTextObject& out) const;
    void Print() const {}

protected:
    virtual long rm_object_by_id(long id, uTextObject** out);
    // Called when an added object's id is already present; may change it.
    virtual void handle_duplicate_id(long& id) {}
    // Gives an object whose id is 0 a new id.
    virtual void assign_new_id(uTextObject& object) = 0;

private:
    void push(yRecord* entry);
    void run_undo(yUndoType direction, long mark_id, bool skip_mark);
    void apply_entry(const yRecord& entry);
    bool holds_id(long id) const;
    // Takes the object out and records its removal.
    uTextObject* take_at(size_t index);

    std::vector<uTextObject*> objects_;    // owned, ordered by offset
    std::vector<long> observers_;
    long selected_ = -1;
    yUndo undo_;
    yUndoMaster* master_ = nullptr;
};
