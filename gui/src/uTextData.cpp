/*
 * Keeps a list of text objects sorted by offset and shifts or removes them as characters come and
 * go. The list owns its objects. Adding or removing objects and characters ends in push, which
 * stores a record with just enough to reverse that one step. run_undo pops such records and
 * apply_entry reverses them through the same methods, so the reversal is recorded in turn and can
 * itself be reversed. The selection is a plain id beside the list, sent to observers and not
 * recorded for undo.
 */
#include "uTextData.h"

#include <algorithm>

#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;

yRecord* new_entry(uint32_t kind)
{
    yRecord* entry = new yRecord;
    entry->Set4CCCC('type', kind, 2);
    return entry;
}

// First index whose object's offset is not below offset.
template <class V>
size_t first_at_or_after(const V& objects, uint64_t offset)
{
    // The binary search relies on the list staying sorted by offset. With offsets 3, 7, 7, 9 an
    // offset of 7 gives index 1 and 10 gives 4, the size.
    auto it = std::lower_bound(objects.begin(), objects.end(), offset,
                               [](const uTextObject* o, uint64_t off) { return o->offset < off; });
    return size_t(it - objects.begin());
}

}  // namespace

uTextData::uTextData() = default;

uTextData::~uTextData()
{
    for (uTextObject* o : objects_)
        delete o;
}

yUndo* uTextData::Undo()
{
    return &undo_;
}

void uTextData::push(yRecord* entry)
{
    undo_.Push(entry);
    // While entries are popped, the pushes come from apply_entry, and emptying the redo stack then
    // would throw away the steps just being made.
    if (undo_.IsPopping())
        return;
    // A new change makes the redo entries stale: replayed, they would move anchors that are
    // already elsewhere. The model's own stack is emptied also when no master holds the model.
    undo_.MakeRedoEmpty();
    if (master_)
        master_->MakeRedoEmpty();
}

bool uTextData::holds_id(long id) const
{
    for (const uTextObject* o : objects_)
        if (o->id == id)
            return true;
    return false;
}

// Takes ownership of object: it ends up in the list, or is deleted when no unused id can be found
// for it. An id of 0 asks for a new one.
long uTextData::AddObject(uTextObject* object)
{
    if (!object)
        return -1;
    if (object->id != 0 && holds_id(object->id)) {
        long id = object->id;
        handle_duplicate_id(id);
        object->id = (int32_t)id;
        // Two objects with one id could never both be found or removed by id.
        if (holds_id(object->id))
            object->id = 0;
    }
    if (object->id == 0) {
        assign_new_id(*object);
        if (object->id == 0 || holds_id(object->id)) {
            yTraceNote("uTextData::AddObject -- no fresh id for an object at %ld\n", (long)object->offset);
            delete object;
            return -1;
        }
    }
    // A new object goes in front of those at the same offset. RmChars records removals front to
    // back, so undo, which starts with the last, puts objects that shared an offset back in their
    // old order.
    objects_.insert(objects_.begin() + first_at_or_after(objects_, object->offset), object);
    yRecord* entry = new_entry(kTextObjectAdded);
    entry->SetInt32(kTextUndoIDVar, object->id, 2);
    push(entry);
    return 0;
}

// index must be within the list. The object passes to the caller; the entry holds its id, offset
// and value, from which apply_entry builds a new one.
uTextObject* uTextData::take_at(size_t index)
{
    uTextObject* object = objects_[index];
    objects_.erase(objects_.begin() + (long)index);
    yRecord* entry = new_entry(kTextObjectRemoved);
    entry->SetInt32(kTextUndoIDVar, object->id, 2);
    entry->SetUInt32(kTextUndoOffsetVar, object->offset, 2);
    entry->SetInt32(kTextUndoValueVar, object->value, 2);
    push(entry);
    return object;
}

long uTextData::RmObjectByID(long id, uTextObject** out)
{
    return rm_object_by_id(id, out);
}

long uTextData::rm_object_by_id(long id, uTextObject** out)
{
    auto it = std::find_if(objects_.begin(), objects_.end(), [id](const uTextObject* o) { return o->id == id; });
    if (it == objects_.end())
        return -1;
    uTextObject* object = take_at(size_t(it - objects_.begin()));
    if (out)
        *out = object;
    else
        delete object;
    return 0;
}

long uTextData::FindByOffset(unsigned long offset, uTextObject& out)
{
    size_t i = first_at_or_after(objects_, offset);
    if (i == objects_.size() || objects_[i]->offset != offset)
        return -1;
    out = *objects_[i];
    return 0;
}

long uTextData::AddChars(unsigned long offset, long count)
{
    if (count < 0 || offset > kMaxOffset)
        return -1;
    size_t first = first_at_or_after(objects_, offset);
    // The list is sorted, so if the last offset still fits in 32 bits after the shift, the others
    // do too. Testing before the loop leaves the list unchanged on failure.
    if (first < objects_.size() && objects_.back()->offset + (uint64_t)count > kMaxOffset) {
        yTraceNote("uTextData::AddChars -- %ld characters at %lu would carry an object past 32 bits\n", count,
                   offset);
        return -1;
    }
    // An object exactly at offset moves too: with objects at 3 and 5, adding 2 characters at 5
    // gives 3 and 7.
    for (size_t i = first; i < objects_.size(); ++i)
        objects_[i]->offset += (uint32_t)count;
    yRecord* entry = new_entry(kTextCharsAdded);
    entry->SetUInt32(kTextUndoOffsetVar, (uint32_t)offset, 2);
    entry->SetInt64(kTextUndoCountVar, count, 2);
    push(entry);
    return 0;
}

long uTextData::RmChars(unsigned long offset, long count, yList<uTextObject*>* removed)
{
    if (count < 0 || offset > kMaxOffset)
        return -1;
    // end is exclusive and taken in 64 bits, so the sum cannot wrap at 32. Removing 3 characters
    // at 4 takes out objects at 4 to 6 and moves one at 7 to 4.
    const uint64_t end = (uint64_t)offset + (uint64_t)count;
    size_t first = first_at_or_after(objects_, offset);
    // Each removal records its own entry, in list order, before the characters' entry.
    while (first < objects_.size() && objects_[first]->offset < end) {
        uTextObject* object = take_at(first);
        if (removed)
            removed->Append(object);
        else
            delete object;
    }
    for (size_t i = first; i < objects_.size(); ++i)
        objects_[i]->offset -= (uint32_t)count;
    yRecord* entry = new_entry(kTextCharsRemoved);
    entry->SetUInt32(kTextUndoOffsetVar, (uint32_t)offset, 2);
    entry->SetInt64(kTextUndoCountVar, count, 2);
    push(entry);
    return 0;
}

void uTextData::MakeEmpty()
{
    for (uTextObject* o : objects_)
        delete o;
    objects_.clear();
    undo_.MakeUndoEmpty();
    undo_.MakeRedoEmpty();
}

void uTextData::StartObserving(long observer_id)
{
    if (std::find(observers_.begin(), observers_.end(), observer_id) == observers_.end())
        observers_.push_back(observer_id);
}

void uTextData::StopObserving(long observer_id)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer_id), observers_.end());
}

void uTextData::SetSelectedObjectID(long id)
{
    selected_ = id;
    for (long observer : observers_) {
        yRecord* message = new yRecord;
        message->SetInt32(kMsgWhatID, (int32_t)kTextSelectionMessage, 2);
        message->SetInt32(kTextSelectionVar, (int32_t)id, 2);
        yObserverHandler::PostNotification(observer, message, 0);
    }
}

long uTextData::FindByOffsetRange(unsigned long from, unsigned long to, yList<uTextObject*>& found)
{
    long result = -1;
    for (size_t i = first_at_or_after(objects_, from); i < objects_.size() && objects_[i]->offset <= to; ++i) {
        // Both ends count as inside, and the pointers appended still belong to the list, so the
        // caller must not delete them.
        found.Append(objects_[i]);
        result = 0;
    }
    return result;
}

long uTextData::GetByIndex(long index, uTextObject& out) const
{
    if (index < 0 || (size_t)index >= objects_.size())
        return -1;
    out = *objects_[(size_t)index];
    return 0;
}

long uTextData::FindByID(long id, uTextObject& out) const
{
    for (const uTextObject* o : objects_)
        if (o->id == id) {
            out = *o;
            return 0;
        }
    return -1;
}

void uTextData::UndoToMark(long mark_id, bool all_start_with_mark)
{
    run_undo((yUndoType)'undo', mark_id, all_start_with_mark);
}

void uTextData::RedoToMark(long mark_id, bool all_start_with_mark)
{
    run_undo((yUndoType)'redo', mark_id, all_start_with_mark);
}

void uTextData::run_undo(yUndoType direction, long mark_id, bool skip_mark)
{
    undo_.BeginPop(direction, skip_mark);
    bool done = false;
    while (!done) {
        // Pop may set done together with the final entry, so that entry is applied before the loop
        // ends.
        yRecord* entry = undo_.Pop(&done, mark_id);
        if (!entry)
            break;
        apply_entry(*entry);
        delete entry;
    }
    undo_.EndPop(direction);
}

// Each reversal pushes the opposite entry, which lands on the other stack while popping.
void uTextData::apply_entry(const yRecord& entry)
{
    const uint32_t kind = entry.As4CCCC('type', 0);
    // Fields a kind does not record read as 0 here; each case uses those its own kind stores.
    const unsigned long offset = entry.AsUInt32(kTextUndoOffsetVar, 0);
    const long count = (long)entry.AsInt64(kTextUndoCountVar, 0);
    switch (kind) {
    case kTextCharsAdded:
        RmChars(offset, count, nullptr);
        break;
    case kTextCharsRemoved:
        AddChars(offset, count);
        break;
    case kTextObjectAdded:
        RmObjectByID(entry.AsInt32(kTextUndoIDVar, 0), nullptr);
        break;
    case kTextObjectRemoved:
        AddObject(new uTextObject(entry.AsInt32(kTextUndoIDVar, 0), entry.AsUInt32(kTextUndoOffsetVar, 0),
                                  entry.AsInt32(kTextUndoValueVar, 0)));
        break;
    default:
        break;
    }
}
