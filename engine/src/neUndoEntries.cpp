/*
 * Saves the old state of one variable or one attachment as a small record and puts it back later.
 * The push functions store a kind, the record's ID and a key, with a child holding the old state.
 * neReplay pops such entries under the theater's write lock and hands them to apply, which pushes
 * the present state as a new entry before it restores the old one, so undo and redo share one
 * path. Entries name their record by ID, not by pointer, so it is looked up again at replay.
 */
#include "neUndoEntries.h"

#include <vector>

#include "neKeys.h"
#include "neTheater.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yUndo.h"

namespace {
enum : uint32_t {
    kEntryVariable = '~nev',
    kEntryAttachment = '~nea',
    kEntryRecord = 'neEv',
    kEntryKey = 'neKy',
};
}

void nePushVariableEntry(yUndo* undo, const yRecord& record, uint32_t key) {
    if (!undo)
        return;
    yRecord* entry = new yRecord;
    entry->SetInt32(kUndoKindID, int32_t(kEntryVariable), 2);
    entry->SetInt32(kEntryRecord, record.RecordID(), 2);
    entry->SetUInt32(kEntryKey, key, 2);
    yRecord* old = new yRecord;
    if (const yVariable* v = record.Variable(key))
        old->VariablePutOne(*v);
    // The child goes in even when the variable was unset: an empty child tells apply that the key
    // has to be removed again.
    entry->AddChild(old);
    undo->Push(entry);
}

yRecord* neFindAttachment(const yRecord& record, uint32_t kind) {
    yRecordIterator it(record);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        if (c->ExistsID(kneAttachment) && c->As4CCCC(kneAttachment) == kind)
            return c;
    }
    return nullptr;
}

void nePushAttachmentEntry(yUndo* undo, const yRecord& record, uint32_t kind) {
    if (!undo)
        return;
    yRecord* entry = new yRecord;
    entry->SetInt32(kUndoKindID, int32_t(kEntryAttachment), 2);
    entry->SetInt32(kEntryRecord, record.RecordID(), 2);
    entry->SetUInt32(kEntryKey, kind, 2);
    // An entry without a child stands for "no attachment of this kind", and replay then only takes
    // the present one away.
    if (yRecord* a = neFindAttachment(record, kind))
        if (yRecord* copy = neTheater::CopyTree(*a, neTheater::kMaxEventDepth))
            entry->AddChild(copy);
    undo->Push(entry);
}

bool nePutVariable(yRecord& r, const yVariable& v, char notify) {
    const uint32_t id = v.VariableID();
    switch (v.Type()) {
    case yVarBool: return r.SetBool(id, v.AsBool(), notify);
    case yVarInt32: return r.SetInt32(id, v.AsInt32(), notify);
    case yVarUInt32: return r.SetUInt32(id, v.AsUInt32(), notify);
    case yVarInt64: return r.SetInt64(id, v.AsInt64(), notify);
    case yVarUInt64: return r.SetUInt64(id, v.AsUInt64(), notify);
    case yVarFloat: return r.SetFloat(id, v.AsFloat(), notify);
    case yVarDouble: return r.SetDouble(id, v.AsDouble(), notify);
    case yVarText: return r.SetCString(id, v.AsCString(""), notify);
    case yVarRect: return r.SetRect(id, v.AsRect(), notify);
    case yVarPoint: return r.SetPoint(id, v.AsPoint(), notify);
    case yVarColor: return r.SetColor(id, v.AsColor(), notify);
    case yVarFloatPoint: return r.SetFloatPoint(id, v.AsFloatPoint(), notify);
    default: {
        // The remaining types have no typed setter here, so an equal value is caught by hand and
        // reported as no change.
        const yVariable* mine = r.Variable(id);
        if (mine && mine->SameAs(v))
            return false;
        r.VariablePutOne(v);
        return true;
    }
    }
}

static void apply(neTheater& theater, yUndo& undo, yRecord* entry, std::vector<int32_t>& touched) {
    const uint32_t kind = uint32_t(entry->AsInt32(kUndoKindID, 0));
    yRecord* r = theater.GetRecord(entry->AsInt32(kEntryRecord, 0));
    const uint32_t key = entry->AsUInt32(kEntryKey, 0);
    if (!r || r->RecordID() == theater.RootID() || (kind != kEntryVariable && kind != kEntryAttachment)) {
        yTraceNote("neReplay -- entry for record %ld cannot be applied; dropped\n",
                   long(entry->AsInt32(kEntryRecord, 0)));
        return;
    }
    if (kind == kEntryVariable) {
        // The reverse entry has to be pushed before the change; afterwards it would hold the
        // restored value.
        nePushVariableEntry(&undo, *r, key);
        yRecord* old = entry->ChildCount() ? entry->Child(0) : nullptr;
        if (const yVariable* v = old ? old->Variable(key) : nullptr)
            nePutVariable(*r, *v, 0);
        else
            r->RemoveID(key);
    } else {
        nePushAttachmentEntry(&undo, *r, kind == kEntryAttachment ? key : 0);
        // The present attachment goes first: neFindAttachment returns the first match, so a second
        // one of the same kind would stay hidden.
        if (yRecord* a = neFindAttachment(*r, key))
            neTheater::Dismantle(a);
        // The saved tree is detached from the entry first, because neReplay deletes the entry
        // right after this call.
        if (entry->ChildCount())
            r->AddChild(entry->RemoveChild(0));
    }
    for (int32_t t : touched)
        if (t == r->RecordID())
            return;
    touched.push_back(r->RecordID());
}

void neReplay(neTheater& theater, yUndo& undo, int32_t direction, long mark_id, bool by_mark) {
    if (theater.LockWrite() != 0)
        return;
    std::vector<int32_t> touched;
    undo.BeginPop(direction, true);
    bool done = false;
    while (!done) {
        yRecord* entry = undo.Pop(&done, by_mark ? mark_id : 0);
        if (!entry)
            break;
        apply(theater, undo, entry, touched);
        delete entry;
        if (!by_mark)
            break;
    }
    undo.EndPop(direction);
    // A touched record moves on by one step however many entries hit it, and the step itself is
    // not undone: a timestamp of 5 becomes 6 after an undo and 7 after the redo.
    for (int32_t id : touched)
        if (yRecord* t = theater.GetRecord(id))
            t->SetInt32(kneTimestamp, t->AsInt32(kneTimestamp, 0) + 1, 0);
    theater.NoteChange();
    theater.UnlockWrite();
}
