/*
 * Keeps undo and redo entries as two stacks per yUndo, newest first, with marks between them that
 * delimit steps. state_ chooses the stacks: BeginPop shifts it, Pop takes entries from one stack
 * while Push feeds the other, and EndPop shifts it back. yUndoMaster applies marks, clearing and
 * stepping to the yUndo of each registered handler, skipping handlers that have none. Stacked
 * records are owned by their yUndo, while handlers are not owned by the master.
 */
#include "yUndo.h"

#include "yRecord.h"

yUndo::yUndo() : undo_(nullptr), redo_(nullptr) {}

yUndo::~yUndo()
{
    delete_all(undo_);
    delete_all(redo_);
}

void yUndo::delete_all(yList<yRecord*>& stack)
{
    while (!stack.IsEmpty())
        delete stack.RemoveFirst();
}

// A mark is 'what' = 'mark' with no entry kind, so a '~var' entry that saved a 'what' variable
// holding 'mark' is never taken for one.
bool yUndo::IsMarkEntry(const yRecord* entry)
{
    return entry && entry->AsInt32('what', 0) == (int32_t)'mark' && !entry->ExistsID(kUndoKindID);
}

long yUndo::MarkEntryID(const yRecord* entry)
{
    return entry ? entry->AsInt32(kUndoMarkID, 0) : 0;
}

// Takes ownership of the entry, which delete_all later deletes unless Pop hands it out first. Null
// is ignored.
void yUndo::Push(yRecord* entry)
{
    if (entry)
        PushStack().Prepend(entry);
}

yList<yRecord*>& yUndo::PushStack()
{
    // While an undo runs, state_ is 1 and new entries become redo entries. At 0, or at -1 during a
    // redo, they go to the undo stack.
    return state_ >= 1 ? redo_ : undo_;
}

yList<yRecord*>& yUndo::UndoStack()
{
    return undo_;
}

yList<yRecord*>& yUndo::RedoStack()
{
    return redo_;
}

void yUndo::Mark(long mark_id)
{
    yRecord* mark = new yRecord;
    mark->SetInt32('what', (int32_t)'mark', 0);
    mark->SetInt32(kUndoMarkID, (int32_t)mark_id, 0);
    // The mark goes straight to the undo stack, whatever state_ says, unlike entries given to
    // Push.
    undo_.Prepend(mark);
}

bool yUndo::IsMarkOnTop(long mark_id)
{
    yRecord* top = pop_stack().First();
    if (!IsMarkEntry(top))
        return false;
    // An id of 0 accepts any mark. The cast matches how Mark stored the id, as 32 bits.
    return mark_id == 0 || MarkEntryID(top) == (int32_t)mark_id;
}

bool yUndo::holds_only_marks(yList<yRecord*>& stack)
{
    yListIterator<yRecord*> it(stack);
    for (it.Init(); !it.Done(); it.Next())
        if (!IsMarkEntry(it.Current()))
            return false;
    return true;
}

bool yUndo::IsUndoEmpty(bool ignore_marks)
{
    return undo_.IsEmpty() || (ignore_marks && holds_only_marks(undo_));
}

bool yUndo::IsRedoEmpty(bool ignore_marks)
{
    return redo_.IsEmpty() || (ignore_marks && holds_only_marks(redo_));
}

void yUndo::MakeUndoEmpty()
{
    delete_all(undo_);
}

void yUndo::MakeRedoEmpty()
{
    delete_all(redo_);
}

// Must be paired with an EndPop of the same direction, or later pushes land on the wrong stack.
void yUndo::BeginPop(yUndoType direction, bool skip_mark)
{
    if (direction == (yUndoType)'undo')
        ++state_;
    else
        --state_;
    // Runs after state_ has changed, since both stacks are chosen by it. Moving the leading mark
    // across lets the following Pop calls run on to the next mark instead of stopping at once.
    if (skip_mark && IsMarkEntry(pop_stack().First()))
        PushStack().Prepend(pop_stack().RemoveFirst());
}

void yUndo::EndPop(yUndoType direction)
{
    if (direction == (yUndoType)'undo')
        --state_;
    else
        ++state_;
}

// Hands out one entry per call, and the caller then owns it. Null means that the stack ran out or
// the wanted mark was reached. With e3 above mark 7, Pop(&done, 7) first returns e3 with done
// false, then moves the mark across and returns null.
yRecord* yUndo::Pop(bool* done, long mark_id)
{
    for (;;) {
        yRecord* entry = pop_stack().RemoveFirst();
        if (!entry)
            return nullptr;
        if (!IsMarkEntry(entry)) {
            if (done)
                *done = (mark_id == 0);
            return entry;
        }
        // Marks move to the opposite stack rather than being deleted, so stepping back the other
        // way finds the same boundaries.
        PushStack().Prepend(entry);
        if (mark_id == 0 || MarkEntryID(entry) == (int32_t)mark_id)
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

yUndoMaster::yUndoMaster() : handlers_(nullptr) {}

yUndoMaster::~yUndoMaster()
{
    RemoveAllHandlers();
}

void yUndoMaster::AddHandler(yUndoHandler* handler)
{
    if (handler)
        handlers_.Append(handler);
}

void yUndoMaster::RemoveHandler(yUndoHandler* handler)
{
    handlers_.Remove(handler);
}

void yUndoMaster::RemoveAllHandlers()
{
    // Only unlinks the handlers; deleting them is left to whoever made them.
    while (!handlers_.IsEmpty())
        handlers_.RemoveFirst();
}

void yUndoMaster::MakeUndoEmpty()
{
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (yUndo* u = it.Current()->Undo())
            u->MakeUndoEmpty();
}

void yUndoMaster::MakeRedoEmpty()
{
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (yUndo* u = it.Current()->Undo())
            u->MakeRedoEmpty();
}

bool yUndoMaster::IsUndoEmpty(bool ignore_marks)
{
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (yUndo* u = it.Current()->Undo(); u && !u->IsUndoEmpty(ignore_marks))
            return false;
    return true;
}

bool yUndoMaster::IsRedoEmpty(bool ignore_marks)
{
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (yUndo* u = it.Current()->Undo(); u && !u->IsRedoEmpty(ignore_marks))
            return false;
    return true;
}

void yUndoMaster::Mark(long mark_id)
{
    // Does nothing if each undo stack already has this mark on top, so repeated calls add no empty
    // steps. If even one lacks it, all of them get a new mark, including those that already had
    // it.
    bool all_marked = true;
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next()) {
        yUndo* u = it.Current()->Undo();
        if (!u)
            continue;
        yRecord* top = u->UndoStack().First();
        if (!yUndo::IsMarkEntry(top) || yUndo::MarkEntryID(top) != (int32_t)mark_id) {
            all_marked = false;
            break;
        }
    }
    if (all_marked)
        return;
    for (it.Init(); !it.Done(); it.Next())
        if (yUndo* u = it.Current()->Undo())
            u->Mark(mark_id);
}

bool yUndoMaster::all_start_with_mark(long mark_id, yUndoType direction)
{
    bool all = true;
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done() && all; it.Next()) {
        yUndo* u = it.Current()->Undo();
        if (!u)
            continue;
        // BeginPop and EndPop are used here only to make IsMarkOnTop look at the stack for this
        // direction. Passing false leaves the marks where they are.
        u->BeginPop(direction, false);
        all = u->IsMarkOnTop(mark_id);
        u->EndPop(direction);
    }
    return all;
}

void yUndoMaster::UndoToMark(long mark_id)
{
    // Worked out for all handlers before the first one runs, because each handler's own step may
    // change its stacks.
    bool all = all_start_with_mark(mark_id, (yUndoType)'undo');
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (it.Current()->Undo())
            it.Current()->UndoToMark(mark_id, all);
}

void yUndoMaster::RedoToMark(long mark_id)
{
    bool all = all_start_with_mark(mark_id, (yUndoType)'redo');
    yListIterator<yUndoHandler*> it(handlers_);
    for (it.Init(); !it.Done(); it.Next())
        if (it.Current()->Undo())
            it.Current()->RedoToMark(mark_id, all);
}
