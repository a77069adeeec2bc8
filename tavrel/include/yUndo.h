// Undo and redo stacks of entry records, the interface of objects that own them, and a master
// that drives several of them as one.
//
// Threads: the stacks have no lock. A table's stacks are used under the table's write lock; any
// other owner uses its stacks on its own thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "yList.h"

class yRecord;

// 'undo' or 'redo'; any value other than 'undo' counts as redo.
typedef int32_t yUndoType;

// Identifiers used inside undo entry records.
enum : uint32_t {
    kUndoKindID = '%tid',       // the entry kind: '+var', '~var', '-var', '+rec', '-rec'
    kUndoParentID = '%tID',     // '-rec': the parent's record id (0 when none)
    kUndoPositionID = '%t[]',   // '-rec': position among the parent's children (-1 when none);
                                // '-var': the variable's index in its record
    kUndoMarkID = 'mark',       // mark entries: 'what' = 'mark', 'mark' = the mark id
};

class yUndo {
public:
    yUndo();
    ~yUndo();
    yUndo(const yUndo&) = delete;
    yUndo& operator=(const yUndo&) = delete;

    // Puts an entry (ownership passes) on top of the stack a push writes: the redo stack while
    // undoing, the undo stack otherwise. A null entry is ignored.
    void Push(yRecord* entry);
    yList<yRecord*>& PushStack();
    yList<yRecord*>& UndoStack();
    yList<yRecord*>& RedoStack();

    // Puts a mark entry on top of the undo stack (always, even when the same mark is on top).
    void Mark(long mark_id);
    // The top of the stack a pop reads is a mark with that id (any mark for mark_id 0).
    bool IsMarkOnTop(long mark_id);
    bool IsUndoEmpty(bool ignore_marks);
    bool IsRedoEmpty(bool ignore_marks);
    void MakeUndoEmpty();
    void MakeRedoEmpty();

    // Raises the state for 'undo', lowers it for any other direction; with skip_mark a mark on top
    // of the stack now read is moved to the other stack. Calls nest.
    void BeginPop(yUndoType direction, bool skip_mark);
    void EndPop(yUndoType direction);
    bool IsPopping() const { return state_ != 0; }

    // Takes the next entry to apply off the stack a pop reads (the caller owns it). Marks met on
    // the way move to the other stack. With mark_id 0: the first entry (done = true), or null when
    // a mark is on top. With another id: entries with done = false until the mark with that id
    // (null) or the bottom of the stack (null).
    yRecord* Pop(bool* done, long mark_id);

    // True when the record is a mark entry.
    static bool IsMarkEntry(const yRecord* entry);
    static long MarkEntryID(const yRecord* entry);

    void DebugPrint() const {}

private:
    yList<yRecord*>& pop_stack() { return state_ >= 1 ? undo_ : redo_; }
    static void delete_all(yList<yRecord*>& stack);
    static bool holds_only_marks(yList<yRecord*>& stack);

    int32_t state_ = 0;
    yList<yRecord*> undo_;
    yList<yRecord*> redo_;
};

// An object that owns undo stacks and can undo and redo to a mark.
class yUndoHandler {
public:
    virtual ~yUndoHandler() {}
    // Its stacks; null when it has none (yet).
    virtual yUndo* Undo() = 0;
    virtual void UndoToMark(long mark_id, bool all_start_with_mark) = 0;
    virtual void RedoToMark(long mark_id, bool all_start_with_mark) = 0;
};

// Drives several undo handlers (not owned) together, in the order they were added, so that one
// user action spread over several tables is undone as a whole. Handlers without stacks are
// passed over.
class yUndoMaster {
public:
    yUndoMaster();
    ~yUndoMaster();
    yUndoMaster(const yUndoMaster&) = delete;
    yUndoMaster& operator=(const yUndoMaster&) = delete;

    void AddHandler(yUndoHandler* handler);
    void RemoveHandler(yUndoHandler* handler);
    void RemoveAllHandlers();

    void MakeUndoEmpty();
    void MakeRedoEmpty();
    bool IsUndoEmpty(bool ignore_marks);
    bool IsRedoEmpty(bool ignore_marks);
    // Marks every handler, unless every handler's undo stack already has this mark on top.
    void Mark(long mark_id);
    void UndoToMark(long mark_id);
    void RedoToMark(long mark_id);

    void DebugPrint() const {}

private:
    bool all_start_with_mark(long mark_id, yUndoType direction);

    yList<yUndoHandler*> handlers_;
};
