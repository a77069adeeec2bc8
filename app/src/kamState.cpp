// The main window state's transition and layer containers and the criteria parts of media views.
#include "kamState.h"

#include "kaAssetManager.h"
#include "kamStateRecords.h"
#include "yRecord.h"
#include "yTable.h"

namespace {

using kam_state::container_child;

// Repeats until none is left, so duplicates of a kind go too. The detached record is deleted here.
void remove_container(yRecord& parent, uint32_t kind) {
    while (yRecord* c = container_child(parent, kind)) delete parent.RemoveChildPtr(c);
}

// The state record's container child of kind (and, when type is not 0, of that 'type').
yRecord* typed_child(const yRecord& state, uint32_t kind, uint32_t type) {
    if (!type) return container_child(state, kind);
    yRecordIterator it(state);
    // A container without a 'type' reads as 0 and can't match, as type is not 0 at this point.
    for (it.Init(); it(); it.Next())
        if (it()->ExistsID(kkamContainer) && it()->As4CCCC(kkamContainer) == kind && it()->As4CCCC('type', 0) == type)
            return it();
    return nullptr;
}

// The state record's container of kind and type, added (write lock) when missing. Looked up
// under the read lock first, so the common case never writes.
kamState state_container(yTable* table, int32_t state_record, uint32_t kind, uint32_t type) {
    if (!table || !state_record) return {};
    // Carries the record id instead of a pointer from one lock to the next, since a record may be
    // changed or removed once the lock is released.
    int32_t id = 0;
    if (table->LockRead() == 0) {
        yRecord* state = table->GetRecord(state_record);
        if (state)
            if (yRecord* c = typed_child(*state, kind, type)) id = c->RecordID();
        table->UnlockRead();
        // A missing state record ends the call here. If the read lock failed, the search is still
        // tried under the write lock.
        if (!state) return {};
    }
    if (id) return {table, id};
    if (table->LockWrite() != 0) return {};
    if (yRecord* state = table->GetRecord(state_record)) {
        // Looked up again because another thread may have added the container between the two
        // locks; without this there could be two of the same kind and type.
        yRecord* c = typed_child(*state, kind, type);
        if (!c) {
            c = new yRecord();
            c->Set4CCCC(kkamContainer, kind);
            if (type) c->Set4CCCC('type', type);
            if (state->AddChild(c) < 0) {
                delete c;
                c = nullptr;
            }
        }
        // The id has to be read before the lock is released. It stays 0 when the container could
        // not be added, and the result is then an empty state.
        if (c) id = c->RecordID();
    }
    table->UnlockWrite();
    return id ? kamState(table, id) : kamState();
}

}  // namespace

kamState kamState::TransitionsRecord(yTable* table, int32_t state_record) {
    return state_container(table, state_record, kkamTransitions, 0);
}

// A layer_code of 0 is not checked as a type: it gives the first layer container, whatever its
// type.
kamState kamState::LayerRecord(yTable* table, int32_t state_record, uint32_t layer_code) {
    return state_container(table, state_record, kkamLayer, layer_code);
}

// Empties out before anything else, so on failure the caller gets an empty record and not its old
// content.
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

// Unlike CopyFirstChild, this leaves out untouched when it fails.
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

// The copy of popup itself becomes the container, and its own container kind, if it has one, is
// overwritten. The old container is deleted before popup is copied, so popup must not be part of
// it.
void SetCriteriaPopupData(yRecord& criteria, const yRecord& popup) {
    remove_container(criteria, kkamPopupData);
    yRecord* copy = yRecord::CopySubtree(popup, false);
    copy->Set4CCCC(kkamContainer, kkamPopupData);
    if (criteria.AddChild(copy) < 0) delete copy;
}

// Here the copy of base goes inside a new container, so base keeps its own top-level fields. As
// above, base must not lie in the container being replaced.
void SetCriteriaBase(yRecord& criteria, const yRecord& base) {
    remove_container(criteria, kkamBase);
    auto* container = new yRecord();
    container->Set4CCCC(kkamContainer, kkamBase);
    container->AddChild(yRecord::CopySubtree(base, false));
    if (criteria.AddChild(container) < 0) delete container;
}

// Builds a base with two child conditions, the shot media type and the given layer. The base can
// be a local because SetCriteriaBase stores a copy; the two children belong to it once added.
void SetLayerShotsBase(yRecord& criteria, int32_t layer) {
    yRecord base;
    base.SetInt32(kkaFilterOperator, 0);
    auto* shots = new yRecord();
    shots->SetInt32(kkaAssetMediaType, kkaShot);
    base.AddChild(shots);
    auto* on = new yRecord();
    on->SetInt32(kkaAssetLayer, layer);
    base.AddChild(on);
    SetCriteriaBase(criteria, base);
}
