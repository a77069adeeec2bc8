// Record look-ups shared by the main window state's reading and writing.
#pragma once

#include <cstdio>
#include <string>

#include "kamState.h"
#include "yRecord.h"
#include "yStringID.h"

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

// Button n of the transition container; null when none.
inline yRecord* button_of(const yRecord* transitions, long n) {
    if (!transitions || n < 0 || (unsigned long)n >= transitions->ChildCount()) return nullptr;
    return transitions->Child((unsigned long)n);
}

// The selected transition of a button of the transition container; null when none.
inline yRecord* selected_transition(const yRecord* transitions, long button) {
    const yRecord* b = button_of(transitions, button);
    if (!b) return nullptr;
    const int32_t sele = b->AsInt32(kkamSelected, -1);
    return sele >= 0 && (unsigned long)sele < b->ChildCount() ? b->Child((unsigned long)sele) : nullptr;
}

// The stored state's key of the container's current button ("transition_selected").
inline uint32_t stored_selected_key() {
    static const uint32_t id = uint32_t(yStringID::ID("transition_selected"));
    return id;
}

// The stored state's key of button n's chosen transition ("transition_<n>_unique_id").
inline void stored_unique_key(long n, char (&name)[32]) {
    std::snprintf(name, sizeof name, "transition_%ld_unique_id", n);
}

// An item's 'runi' ("" when none).
inline std::string unique_of(const yRecord& item) {
    char buffer[64];
    const char* u = item.AsCString('runi', nullptr, &buffer);
    return u ? u : "";
}

}  // namespace kam_state
