// The main window state as a document saves it.
#include <cstdio>
#include <cstring>
#include <string>

#include "kamState.h"
#include "kamStateRecords.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yStringID.h"
#include "yTable.h"

namespace {

uint32_t selected_key() {
    static const uint32_t id = uint32_t(yStringID::ID("transition_selected"));
    return id;
}

bool is_layer_code(uint32_t code) {
    return code == 'over' || code == 'norm' || code == 'undr' || code == 'audi' || code == 'text';
}

}  // namespace

long kamState::WriteTransitionState(yRecord& out) const {
    if (IsEmpty()) return 0;
    yAutoCriticalRead lock(&table_->Lock());
    const yRecord* state = table_->GetRecord(record_);
    if (!state) return 0;
    if (state->ExistsID(selected_key())) out.VariablePutOne(*state, selected_key());
    const yRecord* transitions = kam_state::container_child(*state, kkamTransitions);
    for (long button = 0; button < 3; ++button) {
        char name[32];
        std::snprintf(name, sizeof name, "transition_%ld_unique_id", button);
        // The button's selected transition; a state read from a file whose window has not rebuilt
        // its buttons yet keeps the name it was read with.
        std::string unique;
        if (const yRecord* selected = kam_state::selected_transition(transitions, button)) {
            char buffer[64];
            const char* u = selected->AsCString('runi', nullptr, &buffer);
            if (u) unique = u;
        } else {
            char buffer[64];
            const char* u = state->AsCString(name, nullptr, &buffer);
            if (u) unique = u;
        }
        if (!unique.empty()) out.SetCString(name, unique.c_str(), 2);
    }
    yRecordIterator it(*state);
    for (it.Init(); it(); it.Next()) {
        const yRecord* c = it();
        if (!c->ExistsID(kkamContainer) || !is_layer_code(c->As4CCCC(kkamContainer))) continue;
        yRecord* copy = yRecord::CopySubtree(*c, false);
        if (copy && out.AddChild(copy) < 0) delete copy;
    }
    return 0;
}
