// The main window state as a document saves it.
#include <cstring>
#include <string>

#include "kamState.h"
#include "kamStateRecords.h"
#include "yCriticalRW.h"
#include "yRecord.h"
#include "yTable.h"

long kamState::WriteTransitionState(yRecord& out) const {
    if (IsEmpty()) return 0;
    yAutoCriticalWrite lock(&table_->Lock());
    const yRecord* state = table_->GetRecord(record_);
    if (!state) return 0;
    // The record's variables (pane flags, stored choices) and its children but the transition
    // container: the buttons are saved by unique id and rebuilt from the assets at the next opening.
    out.VariablePut(*state);
    out.RemoveXMLTag();
    const yRecord* transitions = kam_state::container_child(*state, kkamTransitions);
    yRecordIterator it(*state);
    for (it.Init(); it(); it.Next()) {
        if (it() == transitions) continue;
        yRecord* copy = yRecord::CopySubtree(*it(), false);
        if (copy && out.AddChild(copy) < 0) delete copy;
    }
    // A container no window has chosen on yet keeps the stored choice.
    if (transitions && transitions->ExistsID(kkamSelected)) {
        const int32_t current = transitions->AsInt32(kkamSelected, 1);
        if (current != 1) out.SetInt32(kam_state::stored_selected_key(), current, 2);
        else out.RemoveID(kam_state::stored_selected_key());
    }
    for (long button = 0; button < 3; ++button) {
        // A state read from a file whose window has not rebuilt its buttons yet keeps the name
        // it was read with (the copy above).
        const yRecord* selected = kam_state::selected_transition(transitions, button);
        const std::string unique = selected ? kam_state::unique_of(*selected) : std::string();
        if (unique.empty()) continue;
        char name[32];
        kam_state::stored_unique_key(button, name);
        out.SetCString(name, unique.c_str(), 2);
    }
    return 0;
}
