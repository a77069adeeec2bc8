/*
 * Reads and changes one event of a theater by id, looking the record up again for each access, so
 * an event that has gone reads as absent. The typed getters and setters funnel into GetVariable
 * and PutVariable, which take the lock the mode asks for; a write that changes something first
 * pushes an undo entry and notes the change. Attached records are children of the event and are
 * replaced whole by set_attachment. Set has to supply the theater before other calls can reach
 * anything, and copies of an accessor share its theater and undo pointers.
 */
#include "neEventAccessor.h"

#include "neAudioSettings.h"
#include "neKeys.h"
#include "neMotionSettings.h"
#include "nePositionSettings.h"
#include "neTheater.h"
#include "neUndoEntries.h"
#include "yRecord.h"
#include "yString.h"

// Takes the theater's lock for one access in lock mode 3; nothing in mode 1.
class neAccessorLock {
public:
    neAccessorLock(const neEventAccessor& a, bool write) : a_(a), write_(write) {
        // The lock calls return 0 when the lock was granted. held_ remembers that, so the
        // destructor gives back just what was taken here.
        if (a.theater_ && a.mode_ == neEventAccessor::kLockEach)
            held_ = (write ? a.theater_->LockWrite() : a.theater_->LockRead()) == 0;
        ok_ = a.theater_ && (a.mode_ != neEventAccessor::kLockEach || held_);
    }
    ~neAccessorLock() {
        if (held_)
            write_ ? a_.theater_->UnlockWrite() : a_.theater_->UnlockRead();
    }
    bool ok() const { return ok_; }

private:
    const neEventAccessor& a_;
    bool write_;
    bool held_ = false;
    bool ok_ = false;
};

neEventAccessor::neEventAccessor() = default;
neEventAccessor::neEventAccessor(const neEventAccessor& o)
    : yUndoHandler(), theater_(o.theater_), id_(o.id_), mode_(o.mode_), undo_(o.undo_) {}
neEventAccessor& neEventAccessor::operator=(const neEventAccessor& o) {
    theater_ = o.theater_;
    id_ = o.id_;
    mode_ = o.mode_;
    undo_ = o.undo_;
    return *this;
}
neEventAccessor::~neEventAccessor() = default;

// Any mode other than kLockHeld becomes kLockEach. When the event is not found the id is dropped,
// but theater, mode and undo stay, so a later SetRecord can still aim the accessor.
long neEventAccessor::Set(int32_t event_id, neTheater* theater, int32_t lock_mode, yUndo* undo) {
    theater_ = theater;
    mode_ = lock_mode == kLockHeld ? kLockHeld : kLockEach;
    undo_ = undo;
    id_ = event_id;
    if (!IsValid()) {
        id_ = 0;
        return -1;
    }
    return 0;
}

void neEventAccessor::SetRecord(yRecord* record) { id_ = record ? record->RecordID() : 0; }

void neEventAccessor::Clear() { id_ = 0; }

// Takes no lock itself; the methods here call it under a neAccessorLock, and the pointer is good
// no longer than that lock.
yRecord* neEventAccessor::Record() const { return theater_ && id_ ? theater_->GetEvent(id_) : nullptr; }

bool neEventAccessor::IsValid() const {
    if (!theater_ || !id_)
        return false;
    neAccessorLock l(*this, false);
    return l.ok() && Record() != nullptr;
}

long neEventAccessor::LockRead() const { return theater_ ? theater_->LockRead() : -1; }
void neEventAccessor::UnlockRead() const {
    if (theater_)
        theater_->UnlockRead();
}
long neEventAccessor::LockWrite() const { return theater_ ? theater_->LockWrite() : -1; }
void neEventAccessor::UnlockWrite() const {
    if (theater_)
        theater_->UnlockWrite();
}

// ---- undo ----

void neEventAccessor::UndoToMark(long mark_id, bool) {
    if (theater_ && undo_)
        neReplay(*theater_, *undo_, 'undo', mark_id, true);
}
void neEventAccessor::RedoToMark(long mark_id, bool) {
    if (theater_ && undo_)
        neReplay(*theater_, *undo_, 'redo', mark_id, true);
}
void neEventAccessor::UndoOne() {
    if (theater_ && undo_)
        neReplay(*theater_, *undo_, 'undo', 0, false);
}
void neEventAccessor::RedoOne() {
    if (theater_ && undo_)
        neReplay(*theater_, *undo_, 'redo', 0, false);
}

// Has to run before the event is changed, because the entry is built from the record as it stands.
// Nothing is pushed while the undo object is popping, or a replayed change would record itself
// again.
void neEventAccessor::record_variable(yRecord* event, uint32_t key) {
    if (undo_ && !undo_->IsPopping())
        nePushVariableEntry(undo_, *event, key);
}

void neEventAccessor::record_attachment(yRecord* event, uint32_t kind) {
    if (undo_ && !undo_->IsPopping())
        nePushAttachmentEntry(undo_, *event, kind);
}

// ---- generic variables ----

bool neEventAccessor::GetVariable(uint32_t key, yVariable& out) const {
    // The variable is copied out while the lock lasts. out stays untouched when the event or key
    // is missing, and the typed getters then return their default.
    neAccessorLock l(*this, false);
    yRecord* e = l.ok() ? Record() : nullptr;
    const yVariable* v = e ? e->Variable(key) : nullptr;
    if (!v)
        return false;
    out = *v;
    return true;
}

// A value equal to the stored one pushes no undo entry and notes no change, but is still handed on
// with its notify argument. With an undo object, going from 3 to 5 and then setting 5 again pushes
// one entry.
long neEventAccessor::PutVariable(const yVariable& value, char notify) {
    neAccessorLock l(*this, true);
    yRecord* e = l.ok() ? Record() : nullptr;
    if (!e)
        return -1;
    const yVariable* now = e->Variable(value.VariableID());
    if (!now || !now->SameAs(value)) {
        record_variable(e, value.VariableID());
        theater_->NoteChange();
    }
    nePutVariable(*e, value, notify);
    return 0;
}

// Removing a key that is not there succeeds and records nothing; -1 means the event could not be
// reached.
long neEventAccessor::RemoveID(uint32_t key) {
    neAccessorLock l(*this, true);
    yRecord* e = l.ok() ? Record() : nullptr;
    if (!e)
        return -1;
    if (e->ExistsID(key)) {
        record_variable(e, key);
        e->RemoveID(key);
        theater_->NoteChange();
    }
    return 0;
}

bool neEventAccessor::ExistsID(uint32_t key) const {
    neAccessorLock l(*this, false);
    yRecord* e = l.ok() ? Record() : nullptr;
    return e && e->ExistsID(key);
}

// Makes a getter and a setter for one type. NE_TYPED(float, Float, SetFloat) gives AsFloat, which
// falls back to def, and SetFloat, which wraps the value in a variable and goes through
// PutVariable for its undo and change handling.
#define NE_TYPED(Type, Name, SetCall)                                         \
    Type neEventAccessor::As##Name(uint32_t key, Type def) const {            \
        yVariable v;                                                          \
        return GetVariable(key, v) ? v.As##Name(def) : def;                   \
    }                                                                         \
    long neEventAccessor::Set##Name(uint32_t key, Type value, char notify) {  \
        yVariable v;                                                          \
        v.SetCall(key, value);                                                \
        return PutVariable(v, notify);                                        \
    }
NE_TYPED(int32_t, Int32, SetInt32)
NE_TYPED(int64_t, Int64, SetInt64)
NE_TYPED(float, Float, SetFloat)
NE_TYPED(bool, Bool, SetBool)
#undef NE_TYPED

// ---- fields ----

int32_t neEventAccessor::SceneID() const { return AsInt32(kneSceneID, 0); }
long neEventAccessor::SetSceneID(int32_t id, char n) { return SetInt32(kneSceneID, id, n); }
int32_t neEventAccessor::ChannelID() const { return AsInt32(kneChannelID, 0); }
long neEventAccessor::SetChannelID(int32_t id, char n) { return SetInt32(kneChannelID, id, n); }
int32_t neEventAccessor::ZOrder() const { return AsInt32(kneZOrder, 0); }
long neEventAccessor::SetZOrder(int32_t z, char n) { return SetInt32(kneZOrder, z, n); }
int32_t neEventAccessor::EventType() const { return AsInt32(kneEventType, 0); }
long neEventAccessor::SetEventType(int32_t t, char n) { return SetInt32(kneEventType, t, n); }

// An event without the variable gives 0 and an empty string; -1 means the event itself could not
// be reached. out is cleared first, so no old text is left in either case.
long neEventAccessor::UniqueID(yString& out) const {
    yVariable v;
    out = "";
    if (!IsValid())
        return -1;
    if (GetVariable(kneUniqueID, v))
        out = v.AsCString("");
    return 0;
}

long neEventAccessor::SetUniqueID(const char* id, char n) {
    yVariable v;
    v.SetCString(kneUniqueID, id ? id : "");
    return PutVariable(v, n);
}

uint32_t neEventAccessor::MediaType() const {
    yVariable v;
    return GetVariable(kneMediaType, v) ? v.AsUInt32(0) : 0;
}

long neEventAccessor::SetMediaType(uint32_t t, char n) {
    yVariable v;
    v.SetUInt32(kneMediaType, t);
    return PutVariable(v, n);
}

bool neEventAccessor::IsInvisible() const { return AsBool(kneInvisible, false); }
long neEventAccessor::SetInvisible(bool b, char n) { return SetBool(kneInvisible, b, n); }
int32_t neEventAccessor::LinkedToEventID() const { return AsInt32(kneLinkedTo, 0); }

// An id of 0 clears the link unchecked. Any other id must name an existing event that is not this
// one, or -22 comes back and nothing is written.
long neEventAccessor::SetLinkedToEventID(int32_t id, char n) {
    // Covers both the check and the write, so the target cannot go away in between. SetInt32 takes
    // the write lock again inside, so in kLockEach the theater's lock has to let one thread take
    // it twice.
    neAccessorLock l(*this, true);
    if (!l.ok() || !Record())
        return -1;
    if (id != 0 && (id == id_ || !theater_->GetEvent(id)))
        return -22;
    return SetInt32(kneLinkedTo, id, n);
}

int32_t neEventAccessor::PlayFlags(int32_t def) const { return AsInt32(knePlayFlags, def); }
long neEventAccessor::SetPlayFlags(int32_t f, char n) { return SetInt32(knePlayFlags, f, n); }
int32_t neEventAccessor::ActionFlags() const { return AsInt32(kneActionFlags, 0); }
long neEventAccessor::SetActionFlags(int32_t f, char n) { return SetInt32(kneActionFlags, f, n); }
int32_t neEventAccessor::DefaultActionFlags() const { return AsInt32(kneDefaultActionFlags, 0); }
long neEventAccessor::SetDefaultActionFlags(int32_t f, char n) { return SetInt32(kneDefaultActionFlags, f, n); }
int32_t neEventAccessor::EndActionFlags() const { return AsInt32(kneEndActionFlags, 0); }
long neEventAccessor::SetEndActionFlags(int32_t f, char n) { return SetInt32(kneEndActionFlags, f, n); }

int64_t neEventAccessor::MediaInOffset() const { return AsInt64(kneMediaIn, 0); }
long neEventAccessor::SetMediaInOffset(int64_t t, char n) { return SetInt64(kneMediaIn, t, n); }
int64_t neEventAccessor::MediaOutOffset() const { return AsInt64(kneMediaOut, 0); }
long neEventAccessor::SetMediaOutOffset(int64_t t, char n) { return SetInt64(kneMediaOut, t, n); }
int64_t neEventAccessor::PlayHead() const { return AsInt64(knePlayHead, 0); }
// Tells a play head at 0 from no play head, which PlayHead cannot, as it returns 0 for both.
bool neEventAccessor::HasPlayHead() const { return ExistsID(knePlayHead); }
long neEventAccessor::SetPlayHead(int64_t t, char n) { return SetInt64(knePlayHead, t, n); }
long neEventAccessor::RemovePlayHead() { return RemoveID(knePlayHead); }
int64_t neEventAccessor::ActionTime() const { return AsInt64(kneActionTime, 0); }
int64_t neEventAccessor::ActionDuration() const { return AsInt64(kneActionDuration, 0); }

// One lock spans the three writes, so in kLockEach no other thread gets in halfway. Values that
// differ still push an undo entry each.
long neEventAccessor::SetAction(int64_t start, int64_t duration, int32_t flags, char n) {
    neAccessorLock l(*this, true);
    if (!l.ok() || !Record())
        return -1;
    SetInt64(kneActionTime, start, n);
    SetInt64(kneActionDuration, duration, n);
    return SetInt32(kneActionFlags, flags, n);
}

int32_t neEventAccessor::Timestamp() const { return AsInt32(kneTimestamp, 0); }

long neEventAccessor::IncrementTimestamp() {
    neAccessorLock l(*this, true);
    yRecord* e = l.ok() ? Record() : nullptr;
    if (!e)
        return -1;
    // Written straight to the record and not through PutVariable, so the counter pushes no undo
    // entry. An event without one goes from 0 to 1.
    e->SetInt32(kneTimestamp, e->AsInt32(kneTimestamp, 0) + 1, 0);
    theater_->NoteChange();
    return 0;
}

// ---- attached records ----

yRecord* neEventAccessor::attachment(uint32_t kind) const {
    yRecord* e = Record();
    return e ? neFindAttachment(*e, kind) : nullptr;
}

// Replaces the attachment of one kind with a copy of record, or just removes it when record is
// null; the caller keeps its own record. A tree that WalkTree refuses gives -22 before the event
// is touched.
long neEventAccessor::set_attachment(uint32_t kind, const yRecord* record, char notify) {
    if (record && neTheater::WalkTree(const_cast<yRecord&>(*record), nullptr, nullptr, neTheater::kMaxEventDepth) != 0)
        return -22;
    neAccessorLock l(*this, true);
    yRecord* e = l.ok() ? Record() : nullptr;
    if (!e)
        return -1;
    record_attachment(e, kind);
    if (yRecord* old = neFindAttachment(*e, kind))
        neTheater::Dismantle(old);
    if (record) {
        yRecord* copy = neTheater::CopyTree(*record, neTheater::kMaxEventDepth);
        if (!copy)
            return -22;
        // The kind is stored on the copy itself and marks which attachment this child is.
        // GetVeilRecord takes the mark off what it hands out.
        copy->Set4CCCC(kneAttachment, kind, 2);
        if (e->AddChild(copy) <= 0) {
            neTheater::Dismantle(copy);
            return -1;
        }
    }
    if (notify != 2)
        e->TouchVariable(kneAttachment, false);
    theater_->NoteChange();
    return 0;
}

const yRecord* neEventAccessor::AttachmentOf(const yRecord& event, uint32_t kind) {
    return neFindAttachment(event, kind);
}

// Points into the event's own tree. In kLockEach the lock ends on return, so a caller that goes on
// using the pointer needs the theater's lock around the whole use.
yRecord* neEventAccessor::GetVeilRecordPtr() const {
    neAccessorLock l(*this, false);
    return l.ok() ? attachment(kneAttachVeil) : nullptr;
}

// Replaces the contents of out with a detached copy. The copy is complete before out is emptied,
// so out keeps what it had when there is no veil or the copying fails.
long neEventAccessor::GetVeilRecord(yRecord& out) const {
    neAccessorLock l(*this, false);
    yRecord* a = l.ok() ? attachment(kneAttachVeil) : nullptr;
    if (!a)
        return -1;
    yRecord* copy = neTheater::CopyTree(*a, neTheater::kMaxEventDepth);
    if (!copy)
        return -1;
    while (out.ChildCount() > 0)
        neTheater::Dismantle(out.Child(out.ChildCount() - 1));
    // Counts down so that a removal cannot shift the variables still to be visited: with 3
    // variables it takes index 2, then 1, then 0.
    for (unsigned long i = out.VariableCount(); i-- > 0;)
        out.RemoveID(out.VariableID(i));
    for (unsigned long i = 0; i < copy->VariableCount(); ++i)
        if (const yVariable* v = copy->Variable(copy->VariableID(i)))
            out.VariablePutOne(*v);
    // The children are moved over, not copied again. Taking child 0 each time keeps their order
    // and leaves an empty shell to delete.
    while (copy->ChildCount() > 0)
        out.AddChild(copy->RemoveChild(0));
    delete copy;
    out.RemoveID(kneAttachment);
    return 0;
}

long neEventAccessor::SetVeilRecord(const yRecord* record, char n) { return set_attachment(kneAttachVeil, record, n); }

// Needs the write lock just when it may have to create the list; without create, a missing list
// gives null.
yRecord* neEventAccessor::GetFilterListRecord(bool create) {
    neAccessorLock l(*this, create);
    if (!l.ok())
        return nullptr;
    yRecord* a = attachment(kneAttachFilterList);
    if (!a && create) {
        // This record lives on the stack and set_attachment stores a copy of it, so the stored
        // list has to be looked up again afterwards.
        yRecord list("filter_list");
        list.SetInt32(kneFilterSelected, -1, 2);
        if (set_attachment(kneAttachFilterList, &list, 2) == 0)
            a = attachment(kneAttachFilterList);
    }
    return a;
}

long neEventAccessor::SetFilterListRecord(const yRecord* record, char n) {
    return set_attachment(kneAttachFilterList, record, n);
}

yRecord* neEventAccessor::GetTransitionRecordPtr() const {
    neAccessorLock l(*this, false);
    return l.ok() ? attachment(kneAttachTransition) : nullptr;
}

long neEventAccessor::SetTransitionRecord(const yRecord* record, char n) {
    return set_attachment(kneAttachTransition, record, n);
}

// ---- settings ----

long neEventAccessor::AssignToPositionSettings(nePositionSettings& s) const { return s.Bind(*this); }
long neEventAccessor::AssignToMotionSettings(neMotionSettings& s) const { return s.Bind(*this); }
long neEventAccessor::AssignToAudioSettings(neAudioSettings& s) const { return s.Bind(*this); }
