/*
 * Implements a tree of records holding typed variables looked up by id, with linked children and
 * an optional table (store_) that indexes records, takes undo entries and delivers change
 * messages. Setters run through set_variable, which pushes the undo entry and gathers old and new
 * values in pending_; ResumeNotifications delivers them when the last suspension ends. A subtree
 * gets its table through check_entry and enter, and gives it up through leave before its records
 * are deleted. Walks follow parent and sibling links instead of recursing, and depend on
 * link_child and unlink_child keeping those links and depth_ right.
 */
#include "yRecord.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "yStringID.h"
#include "yTrace.h"
#include "yUndo.h"

namespace {
// Variable id under which push_undo stores the kind of an undo entry: '+var', '~var' or '-var'.
constexpr uint32_t kUndoKind = '%tid';
}  // namespace

// Walks without recursion over the parent links. Pre-order: a record before its children,
// children in order. The successor of r within root's subtree; null after the last one. With
// skip_children, r's children are passed over.
template <class R>
R* yRecord::next_preorder(R* r, const yRecord* root, bool skip_children) {
    if (!skip_children && r->first_child_)
        return r->first_child_;
    // Climbs until a record has a next sibling. The test against root comes first, so the walk
    // does not run on into root's own siblings.
    while (r != root) {
        if (r->next_)
            return r->next_;
        r = r->parent_;
    }
    return nullptr;
}

// ---- yRecordStore helpers ----

void yRecordStore::SetRecordID(yRecord& record, int32_t id) { record.record_id_ = id; }

long yRecordStore::EnterSubtree(yRecord& root) {
    // Only a free top record may enter this way; a record with a parent gets its table through
    // AddChild.
    if (root.parent_ || root.store_) {
        yTraceNote("yRecordStore::EnterSubtree -- record %ld already has a parent or a table\n", long(root.record_id_));
        return -1;
    }
    // check_entry changes nothing, so an id clash is refused before a record is touched. If enter
    // fails later, it undoes its own work.
    if (!yRecord::check_entry(this, root, true, nullptr, 0) || !yRecord::enter(this, &root))
        return -1;
    return 0;
}

void yRecordStore::ForgetSubtree(yRecord& root) {
    // Clears the store pointers without calling UnindexRecord, unlike leave, so the store's index
    // has to be dealt with by the caller.
    for (yRecord* r = &root; r; r = yRecord::next_preorder(r, &root, false))
        r->store_ = nullptr;
}

void yRecordStore::RestoreVariablePosition(yRecord& record, uint32_t id, unsigned long index) {
    auto& vars = record.vars_;
    // Reverses the swap made by RemoveID, once the variable has been appended again. Removing B at
    // index 1 from A B C D leaves A D C; appending B gives A D C B, and swapping index 1 with the
    // last restores A B C D. If the last variable is not the expected one, the order is left
    // alone.
    if (index >= vars.size() || vars.back()->VariableID() != id)
        return;
    std::swap(vars[index], vars.back());
}

// ---- construction ----

yRecord::yRecord() = default;

yRecord::yRecord(const char* xml_tag) { SetXMLTag(xml_tag); }

yRecord::yRecord(const yRecord& source) { Copy(source, true, true); }

yRecord& yRecord::operator=(const yRecord& source) {
    Copy(source, true, true);
    return *this;
}

yRecord::~yRecord() {
    assert(!store_ && "a record must leave its table before it is deleted");
    if (store_) {
        yTraceNote("yRecord::~yRecord -- record %ld deleted while in a table; taken out first\n", long(record_id_));
        leave(this);
    }
    // Depths need no renumbering here, because the whole subtree is about to be deleted.
    if (parent_)
        parent_->unlink_child(this, false);
    // Must follow leave, so that the descendants have no table when their own destructors run.
    drop_descendants();
    clear_variables();
    delete pending_;
}

void yRecord::delete_children() {
    while (yRecord* c = first_child_) {
        // Leaving comes before unlinking and deleting, as the destructor asserts that a record is
        // in no table.
        if (store_)
            leave(c);
        unlink_child(c, false);
        c->drop_descendants();
        delete c;
    }
}

void yRecord::drop_descendants() {
    yRecord* r = this;
    for (;;) {
        // Goes down to the last leaf, deletes it and resumes from its parent, so a record is
        // deleted only once its children are gone. The loop ends when this record itself has no
        // children left.
        while (r->last_child_)
            r = r->last_child_;
        if (r == this)
            return;
        yRecord* parent = r->parent_;
        parent->unlink_child(r, false);
        delete r;  // no parent, no children, no table: nothing recurses
        r = parent;
    }
}

// ---- variables ----

yVariable* yRecord::find(uint32_t id) const {
    for (yVariable* v : vars_)
        if (v->VariableID() == id)
            return v;
    return nullptr;
}

yVariable* yRecord::append_variable() {
    // Takes the next unused slot of the reserved block, and a separate heap variable once the
    // block is used up. block_used_ only grows until clear_variables, so a slot freed in between
    // is not handed out again. The new variable has no id yet; the caller's assignment or setter
    // gives it one.
    yVariable* v = block_used_ < block_size_ ? &block_[block_used_++] : new yVariable;
    vars_.push_back(v);
    return v;
}

void yRecord::free_variable(yVariable* v) {
    // Slots of the block cannot be deleted one by one; they go with delete[] in clear_variables.
    // The address range tells them from separate heap variables.
    if (v >= block_ && v < block_ + block_size_)
        v->Clear();  // the slot stays with the block
    else
        delete v;
}

void yRecord::clear_variables() {
    for (yVariable* v : vars_)
        free_variable(v);
    vars_.clear();
    delete[] block_;
    block_ = nullptr;
    block_size_ = block_used_ = 0;
}

void yRecord::ReserveVariables(unsigned long count) {
    // A block is made only for a record without variables or block, and for counts from 2 to
    // 65535. In other cases only the pointer list is reserved and variables are allocated singly.
    if (!block_ && vars_.empty() && count > 1 && count < 0x10000) {
        block_ = new yVariable[count];
        block_size_ = uint32_t(count);
    }
    vars_.reserve(vars_.size() + count);
}

void yRecord::put_copy(const yVariable& v) {
    if (yVariable* mine = find(v.VariableID()))
        *mine = v;
    else
        *append_variable() = v;
}

void yRecord::push_undo(uint32_t kind, uint32_t id, const yVariable* saved, long position) {
    yRecord* entry = new yRecord;
    // The affected variable comes first in the entry: its old value, or an Int32 0 that only
    // carries the id when there was none. The entry has no store, so the SetInt32 calls below push
    // no undo entries of their own.
    if (saved)
        entry->put_copy(*saved);
    else
        entry->append_variable()->SetInt32(id, 0);
    entry->SetInt32(kUndoKind, int32_t(kind));
    if (position >= 0)
        entry->SetInt32(kUndoPositionID, int32_t(position));
    entry->record_id_ = record_id_;
    store_->PushUndo(entry);
}

// The setter steps: hook, undo entry, old value into the pending message, change, hook, new value.
template <class Apply>
bool yRecord::set_variable(uint32_t id, char notify, Apply apply) {
    // The hook runs twice: here before the change, and after it with the result of apply.
    variable_changing(id, true, false);
    yVariable* v = find(id);
    bool raised = false;
    if (store_) {
        // Pushed before apply, while v still holds the old value. A null v means the setter is
        // about to create the variable, which is recorded as '+var'.
        if (store_->IsUndoAble())
            push_undo(v ? '~var' : '+var', id, v);
        if (store_->HasObservers(record_id_, id)) {
            // Holds the message back until the new value is in it; the matching
            // ResumeNotifications is at the end. Inside an outer suspension the count stays above
            // zero there, and later changes add to the same message.
            ++suspend_count_;
            raised = true;
            if (!pending_) {
                pending_ = new yRecord;
                pending_->SetInt32('what', 'Rmod');
                pending_->SetInt32('tbid', store_->StoreID());
                pending_->record_id_ = record_id_;
                // The first child collects new values and the second old values. An index past the
                // end makes link_child append.
                pending_->link_child(new yRecord, 0x7FFFFFFF);
                pending_->link_child(new yRecord, 0x7FFFFFFF);
            }
            yRecord* old_values = pending_->Child(1);
            // Only the first old value is kept. An existing variable set from 1 to 2 and then to 3
            // under one suspension reports old value 1 and new value 3.
            if (v && !old_values->ExistsID(id))
                old_values->put_copy(*v);
        }
    }
    if (!v)
        v = append_variable();
    bool changed = apply(*v);
    variable_changing(id, false, changed);
    if (raised) {
        // notify 1 reports the value even if it did not change, 2 leaves it out, and other values
        // report it only on a change. pending_ is tested again because the hook and apply have run
        // since it was made.
        if (pending_ && (changed || notify == 1) && notify != 2)
            pending_->first_child_->put_copy(*v);
        ResumeNotifications();
    }
    return changed;
}

// Generates each setter twice, by id and by name; the name form turns the name into an id and
// calls the other.
#define Y_SET(Name, Type)                                                                   \
    bool yRecord::Set##Name(uint32_t id, Type value, char notify) {                        \
        return set_variable(id, notify, [&](yVariable& v) { return v.Set##Name(id, value); }); \
    }                                                                                       \
    bool yRecord::Set##Name(const char* name, Type value, char notify) {                   \
        return Set##Name(uint32_t(yStringID::ID(name)), value, notify);                    \
    }

Y_SET(Bool, bool)
Y_SET(Int8, int8_t)
Y_SET(UInt8, uint8_t)
Y_SET(Int16, int16_t)
Y_SET(UInt16, uint16_t)
Y_SET(Int32, int32_t)
Y_SET(UInt32, uint32_t)
Y_SET(4CCCC, uint32_t)
Y_SET(Int64, int64_t)
Y_SET(UInt64, uint64_t)
Y_SET(Float, float)
Y_SET(Double, double)
Y_SET(CString, const char*)
Y_SET(Rect, const yRect&)
Y_SET(Point, const yPoint&)
Y_SET(Color, const yColor&)
Y_SET(FloatPoint, const yFloatPoint&)
Y_SET(Auto, const char*)
#undef Y_SET

bool yRecord::SetText(uint32_t id, const char* text, unsigned long length, char notify) {
    return set_variable(id, notify, [&](yVariable& v) { return v.SetText(id, text, length); });
}

bool yRecord::SetText(const char* name, const char* text, unsigned long length, char notify) {
    return SetText(uint32_t(yStringID::ID(name)), text, length, notify);
}

// Generates each getter by id and by name. The default is returned for a missing variable and is
// also handed to the variable's own conversion.
#define Y_GET(Type, Name)                                                      \
    Type yRecord::As##Name(uint32_t id, Type def) const {                     \
        const yVariable* v = find(id);                                        \
        return v ? v->As##Name(def) : def;                                    \
    }                                                                         \
    Type yRecord::As##Name(const char* name, Type def) const {                \
        return As##Name(uint32_t(yStringID::ID(name)), def);                  \
    }

Y_GET(bool, Bool)
Y_GET(int8_t, Int8)
Y_GET(uint8_t, UInt8)
Y_GET(int16_t, Int16)
Y_GET(uint16_t, UInt16)
Y_GET(int32_t, Int32)
Y_GET(uint32_t, UInt32)
Y_GET(uint32_t, 4CCCC)
Y_GET(int64_t, Int64)
Y_GET(uint64_t, UInt64)
Y_GET(float, Float)
Y_GET(double, Double)
Y_GET(yRect, Rect)
Y_GET(yPoint, Point)
Y_GET(yColor, Color)
Y_GET(yFloatPoint, FloatPoint)
#undef Y_GET

const char* yRecord::AsCString(uint32_t id, const char* def, char (*buffer)[64]) const {
    const yVariable* v = find(id);
    return v ? v->AsCString(def, buffer) : def;
}

const char* yRecord::AsCString(const char* name, const char* def, char (*buffer)[64]) const {
    return AsCString(uint32_t(yStringID::ID(name)), def, buffer);
}

bool yRecord::ExistsName(const char* name) const { return ExistsID(uint32_t(yStringID::ID(name))); }

uint32_t yRecord::VariableID(unsigned long index) const {
    return index < vars_.size() ? vars_[index]->VariableID() : 0;
}

yVariableType yRecord::VariableType(unsigned long index) const {
    return index < vars_.size() ? vars_[index]->Type() : yVarNone;
}

yVariableType yRecord::VariableTypeByID(uint32_t id) const {
    const yVariable* v = find(id);
    return v ? v->Type() : yVarNone;
}

const char* yRecord::VariableName(unsigned long index) const {
    if (index >= vars_.size())
        return nullptr;
    return yStringID::Default()->StringForID(int32_t(vars_[index]->VariableID()), nullptr);
}

long yRecord::VariableGet(yVariable& out, uint32_t id) const {
    const yVariable* v = find(id);
    if (!v)
        return -1;
    out = *v;
    return 0;
}

long yRecord::VariableGetList(const uint32_t* ids, const yVariable** out, long count,
                              const yVariable* missing) const {
    for (long i = 0; i < count; ++i) {
        const yVariable* v = find(ids[i]);
        // Missing ids get the caller's fallback pointer. Found ones point at this record's own
        // variables, so they are good only as long as those variables exist.
        out[i] = v ? v : missing;
    }
    return 0;
}

long yRecord::VariablePutOne(const yVariable& source) {
    // The source may be one of this record's own variables.
    yVariable copy(source);
    uint32_t id = copy.VariableID();
    set_variable(id, 1, [&](yVariable& v) {
        // Compared before the assignment, since afterwards the two would be equal.
        bool same = v.SameAs(copy);
        v = copy;
        return !same;
    });
    return 0;
}

long yRecord::VariablePutOne(const yRecord& source, uint32_t id) {
    const yVariable* v = source.find(id);
    if (!v)
        return -1;
    return VariablePutOne(*v);
}

long yRecord::VariablePut(const yRecord& source) {
    // Putting a record into itself changes nothing and sends no message.
    if (&source == this)
        return 0;
    for (const yVariable* v : source.vars_)
        VariablePutOne(*v);
    return 0;
}

void yRecord::VariableConvert(uint32_t id, yVariableType type) {
    if (yVariable* v = find(id)) {
        v->Convert(type);
        // An unknown type clears the variable; keep its id so that it stays addressable.
        if (v->Type() == yVarNone)
            v->SetVariableID(id);
    }
}

void yRecord::MoveVariable(uint32_t old_id, uint32_t new_id) {
    if (yVariable* v = find(old_id))
        v->SetVariableID(new_id);
}

void yRecord::MoveVariable(const char* old_name, const char* new_name) {
    MoveVariable(uint32_t(yStringID::ID(old_name)), uint32_t(yStringID::ID(new_name)));
}

void yRecord::RemoveID(uint32_t id) {
    for (size_t i = 0; i < vars_.size(); ++i) {
        if (vars_[i]->VariableID() != id)
            continue;
        // The entry keeps both the value and the index, because the removal below changes the
        // order of the list.
        if (store_ && store_->IsUndoAble())
            push_undo('-var', id, vars_[i], long(i));
        free_variable(vars_[i]);
        // The last variable fills the gap, which avoids shifting the rest: removing index 1 of A B
        // C D gives A D C.
        vars_[i] = vars_.back();
        vars_.pop_back();
        return;
    }
}

void yRecord::RemoveVariable(const char* name) { RemoveID(uint32_t(yStringID::ID(name))); }

void yRecord::TouchVariable(uint32_t id, bool create) {
    if (find(id))
        set_variable(id, 1, [](yVariable&) { return false; });
    else if (create)
        SetInt32(id, 0, 0);
}

void yRecord::TouchVariable(const char* name, bool create) { TouchVariable(uint32_t(yStringID::ID(name)), create); }

int32_t yRecord::VariableCompare(const yRecord& other, uint32_t id) const {
    const yVariable* a = find(id);
    const yVariable* b = other.find(id);
    if (!a && !b)
        return 0;
    // A present variable compares before a missing one, and two missing ones are equal.
    if (!b)
        return -1;
    if (!a)
        return 1;
    return a->Compare(*b);
}

// ---- notifications ----

void yRecord::ResumeNotifications() {
    if (suspend_count_ <= 0)
        return;
    // Only the outermost resume delivers. A suspension during which nothing was gathered has no
    // pending_ and ends silently.
    if (--suspend_count_ > 0 || !pending_)
        return;
    yRecord* message = pending_;
    // Detached before delivery, so that a handler which sets variables on this record starts a new
    // message instead of changing the one being delivered.
    pending_ = nullptr;
    yRecord* new_values = message->first_child_;
    // An empty new-values child means that no change was to be reported, for example when only
    // equal values were set; the message is then dropped.
    if (store_ && new_values && !new_values->IsEmpty())
        store_->DeliverMessage(*message);
    delete message;
}

void yRecord::SendNotification(uint32_t variable_id, const yRecord& attachment) {
    if (!store_)
        return;
    // Delivered at once, whatever the suspension count. The children are, in order, the announced
    // id with a dummy value of 0, empty old values and a copy of the attachment. They are heap
    // records because the message's destructor deletes them.
    yRecord message;
    message.SetInt32('what', 'Rmod');
    message.SetInt32('tbid', store_->StoreID());
    message.record_id_ = record_id_;
    yRecord* announced = new yRecord;
    announced->SetInt32(variable_id, 0);
    message.link_child(announced, 0x7FFFFFFF);
    message.link_child(new yRecord, 0x7FFFFFFF);
    yRecord* copy = new yRecord;
    // Copied because the message takes ownership of its children, while the attachment stays with
    // the caller.
    copy->Copy(attachment, true, true);
    message.link_child(copy, 0x7FFFFFFF);
    store_->DeliverMessage(message);
}

// ---- children ----

void yRecord::link_child(yRecord* child, long index) {
    // A negative index inserts at the front. An index at or past the child count gives a null
    // before, which appends.
    yRecord* before = index < 0 ? first_child_ : Child((unsigned long)index);
    child->parent_ = this;
    child->next_ = before;
    child->prev_ = before ? before->prev_ : last_child_;
    if (child->prev_)
        child->prev_->next_ = child;
    else
        first_child_ = child;
    if (before)
        before->prev_ = child;
    else
        last_child_ = child;
    ++child_count_;
    child->depth_ = depth_ + 1;
    // Pre-order reaches a parent before its children, so each depth can be taken from a parent
    // that is already right.
    for (yRecord* r = child->first_child_; r; r = next_preorder(r, child, false))
        r->depth_ = r->parent_->depth_ + 1;
}

void yRecord::unlink_child(yRecord* child, bool renumber) {
    if (child->prev_)
        child->prev_->next_ = child->next_;
    else
        first_child_ = child->next_;
    if (child->next_)
        child->next_->prev_ = child->prev_;
    else
        last_child_ = child->prev_;
    child->next_ = child->prev_ = nullptr;
    child->parent_ = nullptr;
    --child_count_;
    child->depth_ = 0;
    // Callers about to delete the child pass false to save this walk; its descendants' depths are
    // then stale.
    if (renumber)
        for (yRecord* r = child->first_child_; r; r = next_preorder(r, child, false))
            r->depth_ = r->parent_->depth_ + 1;
}

// Whether the subtree's ids may enter this record's table: every non-zero id unique in the
// subtree and not indexed there, except by a record under `leaving` (which leaves first).
bool yRecord::check_entry(yRecordStore* store, const yRecord& subtree, bool include_root, const yRecord* leaving,
                          int32_t reserved_id) {
    if (!store)
        return true;
    std::unordered_set<int32_t> seen;
    // Makes an id count as taken although no record in the subtree has it. Copy passes the id this
    // record will have afterwards.
    if (reserved_id != 0)
        seen.insert(reserved_id);
    std::vector<const yRecord*> todo;
    // The records below leaving, gathered when an id is first found in the table.
    std::unordered_set<const yRecord*> leaving_set;
    if (include_root)
        todo.push_back(&subtree);
    else
        for (const yRecord* c = subtree.first_child_; c; c = c->next_)
            todo.push_back(c);
    while (!todo.empty()) {
        const yRecord* r = todo.back();
        todo.pop_back();
        for (const yRecord* c = r->first_child_; c; c = c->next_)
            todo.push_back(c);
        int32_t id = r->record_id_;
        // Zero stands for no id, so many records may have it.
        if (id == 0)
            continue;
        bool clash = !seen.insert(id).second;
        if (!clash) {
            const yRecord* there = store->FindRecord(id);
            // Gathered only on the first hit in the table, so a subtree without clashes costs no
            // extra walk. The record leaving itself is not in the set, as only its descendants go;
            // its own id still clashes.
            if (there && leaving && leaving_set.empty())
                for (const yRecord* d = leaving->first_child_; d; d = next_preorder(d, leaving, false))
                    leaving_set.insert(d);
            clash = there && !leaving_set.count(there);
        }
        if (clash) {
            yTraceNote("yRecord::check_entry -- record id %ld is already in table %ld; refused\n", long(id),
                       long(store->StoreID()));
            return false;
        }
    }
    return true;
}

namespace {
// Post-order, first child first: the first record to visit below r, and the one after r.
yRecord* first_postorder(yRecord* r) {
    while (r->Child(0))
        r = r->Child(0);
    return r;
}
}  // namespace

// Adds a linked subtree to this record's store: every record takes the store, then each is indexed,
// children first (first child first), each before its parent. On a refusal the records indexed so
// far leave again, the subtree has no store and false is returned.
bool yRecord::enter(yRecordStore* store, yRecord* top) {
    // The store is set on the whole subtree before the first IndexRecord call, so the store sees
    // it on each record it indexes.
    for (yRecord* r = top; r; r = next_preorder(r, top, false))
        r->store_ = store;
    yRecord* failed = nullptr;
    for (yRecord* r = first_postorder(top);;) {
        if (store->IndexRecord(*r) != 0) {
            failed = r;
            break;
        }
        // Tested before the step below, because top may already have siblings that must not be
        // entered. For a top with children A (a1, a2) and B the order is a1, a2, A, B, top.
        if (r == top)
            break;
        r = r->next_ ? first_postorder(r->next_) : r->parent_;
    }
    if (!failed)
        return true;
    // Repeats the same order and stops before the record that was refused, as that one was not
    // indexed.
    for (yRecord* r = first_postorder(top); r != failed;) {
        store->UnindexRecord(*r);
        r = r->next_ ? first_postorder(r->next_) : r->parent_;
    }
    for (yRecord* r = top; r; r = next_preorder(r, top, false))
        r->store_ = nullptr;
    return false;
}

// Takes a subtree out of its store: children last first, each before its parent.
void yRecord::leave(yRecord* top) {
    if (!top->store_)
        return;
    yRecord* r = top;
    while (r->last_child_)
        r = r->last_child_;
    for (;;) {
        // The successor is found before the record is unindexed. For a top with children A (a1,
        // a2) and B the order is B, a2, a1, A, top. The links between the records stay as they
        // are; unlinking is up to the caller.
        yRecord* next = nullptr;
        if (r != top) {
            if (r->prev_) {
                next = r->prev_;
                while (next->last_child_)
                    next = next->last_child_;
            } else {
                next = r->parent_;
            }
        }
        if (yRecordStore* s = r->store_) {
            s->UnindexRecord(*r);
            r->store_ = nullptr;
        }
        if (r == top)
            return;
        r = next;
    }
}

// Levels of root's subtree (1 for a record without children); found is set when look_for is in it.
unsigned long yRecord::height(const yRecord& root, const yRecord* look_for, bool* found) {
    unsigned long most = 0;
    for (const yRecord* r = &root; r; r = next_preorder(r, &root, false)) {
        if (r == look_for)
            *found = true;
        if (r->depth_ > most)
            most = r->depth_;
    }
    // Depths count from the top of the whole tree, so root's own depth is taken off: a root at
    // depth 2 with its deepest record at 4 has 3 levels.
    return most - root.depth_ + 1;
}

long yRecord::AddChild(yRecord* child, long index) {
    // Adding null does nothing and returns 0. A refusal returns -1 and leaves the child with the
    // caller; otherwise this record owns it.
    if (!child)
        return 0;
    if (child->parent_ || child->store_) {
        yTraceNote("yRecord::AddChild -- record %ld is already linked (parent or table); refused\n",
                   long(child->record_id_));
        return -1;
    }
    // A child without a parent is an ancestor of this record only as the top of its tree, so it
    // holds this record in its subtree.
    bool loop = child == this;
    unsigned long levels = child->first_child_ ? height(*child, this, &loop) : 1;
    if (loop) {
        yTraceNote("yRecord::AddChild -- record %ld is this record or one of its ancestors; refused\n",
                   long(child->record_id_));
        return -1;
    }
    // The deepest added record would get depth_ + levels: below a record at depth 3, a child with
    // 2 levels reaches depth 5. That has to stay below kMaxTreeDepth.
    if (depth_ + levels >= kMaxTreeDepth) {
        yTraceNote("yRecord::AddChild -- the tree would be deeper than %lu levels; refused\n", kMaxTreeDepth);
        return -1;
    }
    if (store_ && !check_entry(store_, *child, true, nullptr, 0))
        return -1;
    link_child(child, index);
    if (store_ && !enter(store_, child)) {
        // enter has already taken the subtree out of the table, so cutting the link restores the
        // state before the call.
        unlink_child(child);
        yTraceNote("yRecord::AddChild -- table %ld refused record %ld\n", long(store_->StoreID()),
                   long(child->record_id_));
        return -1;
    }
    return child->record_id_;
}

namespace {
// Counts the links followed by Child, separately for each thread.
thread_local uint64_t t_child_steps = 0;
}

uint64_t yRecord::ChildSteps() { return t_child_steps; }

yRecord* yRecord::Child(unsigned long index) const {
    if (index >= child_count_)
        return nullptr;
    yRecord* c;
    // Starts from the nearer end: with 10 children, index 7 is reached from the last child in 2
    // steps. Child(i) in a loop is therefore quadratic, and following next_ is the cheaper way
    // through all children.
    if (index < child_count_ / 2) {
        t_child_steps += index;
        c = first_child_;
        while (index--)
            c = c->next_;
    } else {
        t_child_steps += child_count_ - 1 - index;
        c = last_child_;
        for (unsigned long i = child_count_ - 1; i > index; --i)
            c = c->prev_;
    }
    return c;
}

long yRecord::FindIndexOfChild(const yRecord* child) const {
    long i = 0;
    for (const yRecord* c = first_child_; c; c = c->next_, ++i)
        if (c == child)
            return i;
    return -1;
}

yRecord* yRecord::RemoveChild(unsigned long index) { return RemoveChildPtr(Child(index)); }

yRecord* yRecord::RemoveChildPtr(yRecord* child) {
    if (!child || child->parent_ != this)
        return nullptr;
    // Leaves the table first and is then unlinked. The returned record has neither parent nor
    // table and belongs to the caller.
    if (child->store_)
        leave(child);
    unlink_child(child);
    return child;
}

void yRecord::MakeEmpty() {
    // The record keeps its id, its parent and its table; only variables and children go.
    clear_variables();
    delete_children();
}

long yRecord::Copy(const yRecord& source, bool with_children, bool with_id) {
    if (&source == this)
        return 0;
    if (with_children && source.first_child_) {
        bool unused = false;
        // The source's top level falls on this record, hence the - 1: at depth 3, a source of 3
        // levels reaches depth 5.
        if (depth_ + height(source, nullptr, &unused) - 1 >= kMaxTreeDepth) {
            yTraceNote("yRecord::Copy -- the tree would be deeper than %lu levels; copy refused\n", kMaxTreeDepth);
            return -1;
        }
    }
    int32_t new_id = record_id_;
    // A record in a table keeps its own id when the source has none. Outside a table it takes over
    // the zero as well.
    if (with_id && (source.record_id_ != 0 || !store_))
        new_id = source.record_id_;
    if (store_) {
        if (new_id != record_id_) {
            yRecord* there = store_->FindRecord(new_id);
            if (there && there != this) {
                yTraceNote("yRecord::Copy -- record id %ld is already in table %ld; copy refused\n", long(new_id),
                           long(store_->StoreID()));
                return -1;
            }
        }
        // The copied children may not take an id used elsewhere in the table, nor this record's.
        if (with_children && !check_entry(store_, source, false, this, new_id))
            return -1;
    }
    if (new_id != record_id_) {
        int32_t old_id = record_id_;
        // The new id is set before the store is asked to reindex, and put back on refusal. All
        // this happens before the old children and variables are replaced, so a refused id leaves
        // the record as it was.
        record_id_ = new_id;
        if (store_ && store_->ReindexRecord(*this, old_id) != 0) {
            record_id_ = old_id;
            yTraceNote("yRecord::Copy -- table %ld refused record id %ld\n", long(store_->StoreID()), long(new_id));
            return -1;
        }
    }
    // The old children go even when with_children is false.
    delete_children();

    copy_variables(source);

    if (with_children) {
        for (const yRecord* c = source.first_child_; c; c = c->next_) {
            yRecord* copy = copy_subtree(*c, true);
            // A refused copy still belongs to this call, so it is deleted here.
            if (AddChild(copy) == -1)
                delete copy;
        }
    }
    return 0;
}

// This record's variables become copies of source's, in its order (variables reused in place).
void yRecord::copy_variables(const yRecord& source) {
    size_t n = source.vars_.size();
    // Only an empty record gets the block. For one that has variables, their storage is reused and
    // the rest is appended.
    if (vars_.empty() && n > 1)
        ReserveVariables(n);
    // Assigns directly instead of through set_variable, so no undo entries or messages arise.
    // Going from 5 variables to 3 overwrites the first 3 and frees the last 2.
    for (size_t i = 0; i < n; ++i) {
        if (i < vars_.size())
            *vars_[i] = *source.vars_[i];
        else
            *append_variable() = *source.vars_[i];
    }
    while (vars_.size() > n) {
        free_variable(vars_.back());
        vars_.pop_back();
    }
}

// A free deep copy, built top-down over the parent links.
yRecord* yRecord::copy_subtree(const yRecord& source, bool with_ids) {
    auto copy_of = [with_ids](const yRecord& from) {
        yRecord* to = new yRecord;
        to->copy_variables(from);
        if (with_ids)
            to->record_id_ = from.record_id_;
        return to;
    };
    yRecord* top = copy_of(source);
    const yRecord* from = &source;
    // from and to move in step: to is the copy of from at the top of each round, which is why both
    // climb together below.
    yRecord* to = top;
    for (;;) {
        if (from->first_child_) {
            from = from->first_child_;
            yRecord* made = copy_of(*from);
            to->link_child(made, 0x7FFFFFFF);
            to = made;
            continue;
        }
        // Climbs to the nearest record with a next sibling. Reaching source means that all is
        // copied; source's own siblings are not followed.
        while (from != &source && !from->next_) {
            from = from->parent_;
            to = to->parent_;
        }
        if (from == &source)
            return top;
        from = from->next_;
        yRecord* made = copy_of(*from);
        to->parent_->link_child(made, 0x7FFFFFFF);
        to = made;
    }
}

yRecord* yRecord::CopySubtree(const yRecord& source, bool with_ids) {
    bool unused = false;
    // Returns null when the source is too deep; otherwise the caller owns the copy, which has no
    // parent and no table.
    if (height(source, nullptr, &unused) > kMaxTreeDepth) {
        yTraceNote("yRecord::CopySubtree -- the tree is deeper than %lu levels; copy refused\n", kMaxTreeDepth);
        return nullptr;
    }
    return copy_subtree(source, with_ids);
}

bool yRecord::SameTree(const yRecord& a, const yRecord& b) {
    const yRecord* x = &a;
    const yRecord* y = &b;
    while (x && y) {
        // Variables are compared by position, so the same values in another order count as
        // different. Record ids are not compared.
        if (x->vars_.size() != y->vars_.size() || x->child_count_ != y->child_count_)
            return false;
        for (size_t i = 0; i < x->vars_.size(); ++i)
            if (!x->vars_[i]->SameAs(*y->vars_[i]))
                return false;
        // Same child counts all along: both walks take the same steps.
        x = next_preorder(x, &a, false);
        y = next_preorder(y, &b, false);
    }
    return x == y;
}

// ---- searches and walks ----

bool yRecord::find_str(uint32_t id, const char* value, long method) const {
    const yVariable* v = find(id);
    if (!v)
        return false;
    // Has to outlive the comparison, as the returned text may lie in this buffer.
    char buf[64];
    const char* text = v->AsCString(nullptr, &buf);
    if (!text || !value)
        return false;
    // Methods 1 and 3 ask for equal text and 2 for value as a substring. Other methods match
    // nothing, and neither does a null value or a variable without text.
    if (method == 1 || method == 3)
        return std::strcmp(text, value) == 0;
    if (method == 2)
        return std::strstr(text, value) != nullptr;
    return false;
}

// Pre-order below this record down to depth levels (every level for ~0ul), the first record
// match accepts; with include_self this record is tried first.
template <class Match>
yRecord* yRecord::search(bool include_self, unsigned long depth, Match match) {
    if (include_self && match(*this, true))
        return this;
    if (depth == 0)
        return nullptr;
    for (yRecord* r = first_child_; r;) {
        if (match(*r, false))
            return r;
        // Records at the depth limit are tested but not descended into. With depth 1 only direct
        // children are visited; with depth 2 their children are too.
        r = next_preorder(r, this, r->depth_ - depth_ >= depth);
    }
    return nullptr;
}

yRecord* yRecord::FindChildByStrVariable(uint32_t id, const char* value, bool include_self, unsigned long depth,
                                         long method) {
    return search(include_self, depth, [&](const yRecord& r, bool) { return r.find_str(id, value, method); });
}

long yRecord::FindChildByStrVariable(yList<yRecord*>& found, uint32_t id, const char* value,
                                     bool include_self, unsigned long depth, long method) {
    long n = 0;
    search(include_self, depth, [&](yRecord& r, bool self) {
        // This record itself is tested for exact equality, whatever the method.
        if (r.find_str(id, value, self ? 1 : method)) {
            found.Append(&r);
            ++n;
        }
        // Never accepting a record makes search visit the whole range, so all matches are gathered
        // in pre-order.
        return false;
    });
    return n;
}

yRecord* yRecord::FindChildByInt32Variable(uint32_t id, int32_t value, bool include_self, unsigned long depth) {
    // A record without the variable reads as 0, so searching for 0 finds it too.
    return search(include_self, depth, [&](const yRecord& r, bool) { return r.AsInt32(id, 0) == value; });
}

bool yRecord::DoForEach(bool (*callback)(yRecord&, void*), void* context, uint32_t order) {
    if (order == 'vvvv') {
        // The successor is looked up after the callback, so in this order the callback must leave
        // the given record alive and linked.
        for (yRecord* r = this; r; r = next_preorder(r, this, false))
            if (!callback(*r, context))
                return false;
        return true;
    }
    // After the children: the next record is found before the callback, which may unlink or
    // delete the record it is given.
    yRecord* r = this;
    while (r->first_child_)
        r = r->first_child_;
    for (;;) {
        // After a record comes the first leaf below its next sibling, or its parent when there is
        // no sibling left. this ends the walk, so its own siblings are not visited.
        yRecord* next = r == this ? nullptr : r->next_ ? r->next_ : r->parent_;
        if (next && next == r->next_)
            while (next->first_child_)
                next = next->first_child_;
        if (!callback(*r, context))
            return false;
        if (!next)
            return true;
        r = next;
    }
}

long yRecord::Walk(bool (*visit)(yRecord&, long, void*), void* context, unsigned long max_level) {
    long result = 0;
    for (yRecord* r = this; r;) {
        unsigned long level = r->depth_ - depth_;
        // Returns 1 when the visitor stops the walk, -1 when records below max_level were passed
        // over and 0 when the whole subtree was seen. Without a visitor the walk only tells
        // whether the subtree fits.
        if (visit && !visit(*r, long(level), context))
            return 1;
        // Only a record that has children is cut. With max_level 0 this record alone is visited,
        // and the result is -1 if it has children.
        bool cut = level >= max_level && r->first_child_;
        if (cut)
            result = -1;
        r = next_preorder(r, this, cut);
    }
    return result;
}

namespace {
class ByVariable : public yListQuickSort<yRecord*> {
public:
    ByVariable(yList<yRecord*>& list, uint32_t id, std::unordered_map<const yRecord*, long>& position)
        : yListQuickSort(list), id_(id), position_(position) {}
    long Compare(yRecord* const& a, yRecord* const& b) override {
        long c = a->VariableCompare(*b, id_);
        // Equal values keep their present order, so sorting is repeatable.
        return c ? c : position_[a] - position_[b];
    }

private:
    uint32_t id_;
    std::unordered_map<const yRecord*, long>& position_;
};
}  // namespace

// Sorts a list of pointers and then relinks the same records, so parents, depths, the child count
// and table membership are untouched. Children without the variable compare after those that have
// it.
void yRecord::SortByVariableID(uint32_t id) {
    yList<yRecord*> children(nullptr);
    std::unordered_map<const yRecord*, long> position;
    for (yRecord* c = first_child_; c; c = c->next_) {
        position[c] = long(position.size());
        children.Append(c);
    }
    ByVariable(children, id, position).Sort();
    first_child_ = last_child_ = nullptr;
    for (yRecord* c = children.First(); c; c = children.First()) {
        children.RemoveFirst();
        // Rebuilds both link directions from scratch, as the old prev_ and next_ values still
        // describe the former order.
        c->prev_ = last_child_;
        c->next_ = nullptr;
        if (last_child_)
            last_child_->next_ = c;
        else
            first_child_ = c;
        last_child_ = c;
    }
}

// ---- iterator ----

void yRecordIterator::Next() {
    // After RmCurrent the removed record's links are gone, so the step uses the neighbour saved
    // there. That neighbour must still be a child at this point.
    if (removed_)
        current_ = saved_next_;
    else if (!started_)
        current_ = record_->first_child_;
    else if (current_)
        current_ = current_->next_;
    started_ = true;
    removed_ = false;
}

void yRecordIterator::Previous() {
    // Mirrors Next: the first call on a fresh iterator gives the last child, and after a removal
    // the saved previous neighbour.
    if (removed_)
        current_ = saved_prev_;
    else if (!started_)
        current_ = record_->last_child_;
    else if (current_)
        current_ = current_->prev_;
    started_ = true;
    removed_ = false;
}

yRecord* yRecordIterator::RmCurrent() {
    if (!writable_ || !current_)
        return nullptr;
    yRecord* r = current_;
    // Both neighbours are saved before RemoveChildPtr clears the links, so that the iterator can
    // go on either way.
    saved_next_ = r->next_;
    saved_prev_ = r->prev_;
    record_->RemoveChildPtr(r);
    // There is no current record until the next step, so a second call in a row returns null. The
    // removed record belongs to the caller.
    current_ = nullptr;
    removed_ = true;
    return r;
}
