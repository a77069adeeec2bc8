/*
 * Keeps what a drag carries in one yRecord. Files hang under one child and the nested record and
 * the text share another, the children being told apart by their 'cont' value, while 'cont' on the
 * drag itself holds the bits for what is present. The writers create their child on first use and
 * then set the bit; the readers of files, record and text go by the child and don't consult the
 * bits.
 */
#include "uDragRecord.h"

#include "yRecord.h"

namespace {
yRecord* master(const yRecord& drag, uint32_t kind) {
    yRecordIterator it(drag);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        if (c && c->AsUInt32('cont', 0) == kind) return c;
    }
    return nullptr;
}

yRecord* make_master(yRecord& drag, uint32_t kind) {
    if (yRecord* m = master(drag, kind)) return m;
    auto* m = new yRecord;
    m->SetUInt32('cont', kind);
    drag.AddChild(m);
    return m;
}
}  // namespace

void uDragRecord::AppendFile(yRecord& drag, const char* path) {
    yRecord* m = make_master(drag, kFiles);
    auto* file = new yRecord;
    file->SetUInt32('cont', kFiles);
    file->SetCString('name', path ? path : "");
    m->AddChild(file);
    SetContents(drag, GetContents(drag) | kFiles);
}

long uDragRecord::GetFileCount(const yRecord& drag) {
    yRecord* m = master(drag, kFiles);
    return m ? long(m->ChildCount()) : 0;
}

const char* uDragRecord::GetFile(const yRecord& drag, long index, const char* def) {
    yRecord* m = master(drag, kFiles);
    if (!m || index < 0 || (unsigned long)index >= m->ChildCount()) return def;
    return m->Child((unsigned long)index)->AsCString('name', def);
}

void uDragRecord::SortByName(yRecord& drag) {
    if (yRecord* m = master(drag, kFiles)) m->SortByVariableID('name');
}

void uDragRecord::SetRecord(yRecord& drag, const yRecord& record) {
    yRecord* m = make_master(drag, kRecord);
    m->AddChild(new yRecord(record));
    SetContents(drag, GetContents(drag) | kRecord);
}

// The child can exist for text alone, so its presence doesn't prove a record; the count is tested
// as well.
yRecord* uDragRecord::GetRecord(const yRecord& drag, yRecord* def) {
    yRecord* m = master(drag, kRecord);
    return m && m->ChildCount() ? m->Child(0) : def;
}

// The text is a field on the kRecord child, beside a record added there. Null removes that field
// and clears just the kText bit, so a record set earlier stays and keeps its own bit.
void uDragRecord::SetText(yRecord& drag, const char* text) {
    if (!text) {
        if (yRecord* m = master(drag, kRecord)) m->RemoveID('text');
        SetContents(drag, GetContents(drag) & ~kText);
        return;
    }
    make_master(drag, kRecord)->SetCString('text', text);
    SetContents(drag, GetContents(drag) | kText);
}

const char* uDragRecord::GetText(const yRecord& drag, const char* def) {
    yRecord* m = master(drag, kRecord);
    return m ? m->AsCString('text', def) : def;
}

void uDragRecord::SetContents(yRecord& drag, uint32_t contents) { drag.SetUInt32('cont', contents); }

uint32_t uDragRecord::GetContents(const yRecord& drag) { return drag.AsUInt32('cont', 0); }
