// Record look-ups shared by the main window state's reading and writing.
#pragma once

#include "kamState.h"
#include "yRecord.h"

namespace kam_state {

// The direct child whose 'cont' is kind; null when none.
inline yRecord* container_child(const yRecord& parent, uint32_t kind) {
    yRecordIterator it(parent);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        if (c && c->ExistsID(kkamContainer) && c->As4CCCC(kkamContainer) == kind) return c;
    }
    return nullptr;
}

// The selected transition of a button of the transition container; null when none.
inline yRecord* selected_transition(const yRecord* transitions, long button) {
    if (!transitions || button < 0 || (unsigned long)button >= transitions->ChildCount()) return nullptr;
    const yRecord* b = transitions->Child((unsigned long)button);
    if (!b) return nullptr;
    const int32_t sele = b->AsInt32(kkamSelected, -1);
    return sele >= 0 && (unsigned long)sele < b->ChildCount() ? b->Child((unsigned long)sele) : nullptr;
}

}  // namespace kam_state
