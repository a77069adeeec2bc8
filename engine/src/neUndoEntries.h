// Undo entries of engine records: the state of one variable or one attachment of one record of a
// theater, pushed before a change and replayed by neEventAccessor and neChromaKeyAccessor.
#pragma once
#include <cstdint>

class neTheater;
class yRecord;
class yUndo;

// Pushes the record's present state of key.
void nePushVariableEntry(yUndo* undo, const yRecord& record, uint32_t key);
// Pushes the record's present attachment of that kind (or its absence).
void nePushAttachmentEntry(yUndo* undo, const yRecord& record, uint32_t kind);
// The attachment child of that kind, null when none.
yRecord* neFindAttachment(const yRecord& record, uint32_t kind);
// Pops and applies entries (direction 'undo' or 'redo'), each pushing its reverse, under the
// theater's write lock. With by_mark: until the mark (yUndo::Pop rules); else one entry.
void neReplay(neTheater& theater, yUndo& undo, int32_t direction, long mark_id, bool by_mark);
// Sets value on record with the notify rule of records, by the value's own type.
bool nePutVariable(yRecord& record, const class yVariable& value, char notify);
