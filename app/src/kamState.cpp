// The main window state's transition container and the criteria parts of media views.
#include "kamState.h"

#include "kamStateRecords.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

using kam_state::container_child;

void remove_container(yRecord& parent, uint32_t kind) {
    while (yRecord* c = container_child(parent, kind)) delete parent.RemoveChildPtr(c);
}

}  // namespace

kamState kamState::TransitionsRecord(yTable* table, int32_t state_record) {
    if (!table || !state_record) return {};
    // Looked up under the read lock first, so the common case never writes.
    int32_t id = 0;
    if (table->LockRead() == 0) {
        yRecord* state = table->GetRecord(state_record);
        if (state) {
            if (yRecord* t = container_child(*state, kkamTransitions)) id = t->RecordID();
        }
        table->UnlockRead();
        if (!state) return {};
    }
    if (id) return {table, id};
    if (table->LockWrite() != 0) return {};
    if (yRecord* state = table->GetRecord(state_record)) {
        yRecord* t = container_child(*state, kkamTransitions);
        if (!t) {
            t = new yRecord();
            t->Set4CCCC(kkamContainer, kkamTransitions);
            if (state->AddChild(t) < 0) {
                delete t;
                t = nullptr;
            }
        }
        if (t) id = t->RecordID();
    }
    table->UnlockWrite();
    return id ? kamState(table, id) : kamState();
}

namespace {

yRecord* layer_child(yRecord& state, uint32_t code) {
    yRecordIterator it(state);
    for (it.Init(); it(); it.Next())
        if (it()->ExistsID(kkamContainer) && it()->As4CCCC(kkamContainer) == kkamLayer &&
            it()->As4CCCC('type', 0) == code)
            return it();
    return nullptr;
}

}  // namespace

kamState kamState::LayerRecord(yTable* table, int32_t state_record, uint32_t layer_code) {
    if (!table || !state_record) return {};
    int32_t id = 0;
    if (table->LockRead() == 0) {
        yRecord* state = table->GetRecord(state_record);
        if (state)
            if (yRecord* l = layer_child(*state, layer_code)) id = l->RecordID();
        table->UnlockRead();
        if (!state) return {};
    }
    if (id) return {table, id};
    if (table->LockWrite() != 0) return {};
    if (yRecord* state = table->GetRecord(state_record)) {
        yRecord* l = layer_child(*state, layer_code);
        if (!l) {
            l = new yRecord();
            l->Set4CCCC(kkamContainer, kkamLayer);
            l->Set4CCCC('type', layer_code);
            if (state->AddChild(l) < 0) {
                delete l;
                l = nullptr;
            }
        }
        if (l) id = l->RecordID();
    }
    table->UnlockWrite();
    return id ? kamState(table, id) : kamState();
}

long kamState::CopyFirstChild(yRecord& out) const {
    out.MakeEmpty();
    if (IsEmpty() || table_->LockRead() != 0) return -1;
    long result = -1;
    if (yRecord* r = table_->GetRecord(record_); r && r->ChildCount()) {
        out.Copy(*r->Child(0), true, false);
        result = 0;
    }
    table_->UnlockRead();
    return result;
}

long kamState::CopySelectedTransition(const kamState& transitions, long button, yRecord& out) {
    if (transitions.IsEmpty() || button < 0) return -1;
    yTable* table = transitions.table_;
    if (table->LockRead() != 0) return -1;
    long result = -1;
    if (yRecord* selected = kam_state::selected_transition(table->GetRecord(transitions.record_), button)) {
        out.Copy(*selected, true, true);
        result = 0;
    }
    table->UnlockRead();
    return result;
}

void SetCriteriaPopupData(yRecord& criteria, const yRecord& popup) {
    remove_container(criteria, kkamPopupData);
    yRecord* copy = yRecord::CopySubtree(popup, false);
    copy->Set4CCCC(kkamContainer, kkamPopupData);
    if (criteria.AddChild(copy) < 0) delete copy;
}

void SetCriteriaBase(yRecord& criteria, const yRecord& base) {
    remove_container(criteria, kkamBase);
    auto* container = new yRecord();
    container->Set4CCCC(kkamContainer, kkamBase);
    container->AddChild(yRecord::CopySubtree(base, false));
    if (criteria.AddChild(container) < 0) delete container;
}
