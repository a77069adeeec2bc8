#include "yRecord.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "yStringID.h"
#include "yTrace.h"

namespace {
constexpr uint32_t kUndoKind = '%tid';
}

// ---- yRecordStore helpers ----

void yRecordStore::SetRecordID(yRecord& record, int32_t id) { record.record_id_ = id; }

long yRecordStore::EnterSubtree(yRecord& root) {
    if (root.parent_ || root.store_) {
        yTraceNote("yRecordStore::EnterSubtree -- record %ld already has a parent or a table\n", long(root.record_id_));
        return -1;
    }
    if (!yRecord::check_entry(this, root, true, nullptr, 0) || !yRecord::enter(this, &root))
        return -1;
    return 0;
}

void yRecordStore::ForgetSubtree(yRecord& root) {
    root.store_ = nullptr;
    for (yRecord* c = root.first_child_; c; c = c->next_)
        ForgetSubtree(*c);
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
    if (parent_)
        parent_->unlink_child(this);
    delete_children();
    for (yVariable* v : vars_)
        delete v;
    delete pending_;
}

void yRecord::delete_children() {
    while (yRecord* c = first_child_) {
        if (store_)
            leave(c);
        unlink_child(c);
        delete c;
    }
}

// ---- variables ----

yVariable* yRecord::find(uint32_t id) const {
    for (yVariable* v : vars_)
        if (v->VariableID() == id)
            return v;
    return nullptr;
}

void yRecord::put_copy(const yVariable& v) {
    if (yVariable* mine = find(v.VariableID()))
        *mine = v;
    else
        vars_.push_back(new yVariable(v));
}

void yRecord::push_undo(uint32_t kind, uint32_t id, const yVariable* saved) {
    yRecord* entry = new yRecord;
    if (saved)
        entry->put_copy(*saved);
    else
        entry->vars_.push_back([&] { auto* v = new yVariable; v->SetInt32(id, 0); return v; }());
    entry->SetInt32(kUndoKind, int32_t(kind));
    entry->record_id_ = record_id_;
    store_->PushUndo(entry);
}

// The setter steps: hook, undo entry, old value into the pending message, change, hook, new value.
template <class Apply>
bool yRecord::set_variable(uint32_t id, char notify, Apply apply) {
    variable_changing(id, true, false);
    yVariable* v = find(id);
    bool raised = false;
    if (store_) {
        if (store_->IsUndoAble())
            push_undo(v ? '~var' : '+var', id, v);
        if (store_->HasObservers(record_id_, id)) {
            ++suspend_count_;
            raised = true;
            if (!pending_) {
                pending_ = new yRecord;
                pending_->SetInt32('what', 'Rmod');
                pending_->SetInt32('tbid', store_->StoreID());
                pending_->record_id_ = record_id_;
                pending_->link_child(new yRecord, 0x7FFFFFFF);
                pending_->link_child(new yRecord, 0x7FFFFFFF);
            }
            yRecord* old_values = pending_->Child(1);
            if (v && !old_values->ExistsID(id))
                old_values->put_copy(*v);
        }
    }
    if (!v) {
        v = new yVariable;
        vars_.push_back(v);
    }
    bool changed = apply(*v);
    variable_changing(id, false, changed);
    if (raised) {
        if (pending_ && (changed || notify == 1) && notify != 2)
            pending_->first_child_->put_copy(*v);
        ResumeNotifications();
    }
    return changed;
}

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
        out[i] = v ? v : missing;
    }
    return 0;
}

long yRecord::VariablePutOne(const yVariable& source) {
    // The source may be one of this record's own variables.
    yVariable copy(source);
    uint32_t id = copy.VariableID();
    set_variable(id, 1, [&](yVariable& v) {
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
        if (store_ && store_->IsUndoAble())
            push_undo('-var', id, vars_[i]);
        delete vars_[i];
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
    if (--suspend_count_ > 0 || !pending_)
        return;
    yRecord* message = pending_;
    pending_ = nullptr;
    yRecord* new_values = message->first_child_;
    if (store_ && new_values && !new_values->IsEmpty())
        store_->DeliverMessage(*message);
    delete message;
}

void yRecord::SendNotification(uint32_t variable_id, const yRecord& attachment) {
    if (!store_)
        return;
    yRecord message;
    message.SetInt32('what', 'Rmod');
    message.SetInt32('tbid', store_->StoreID());
    message.record_id_ = record_id_;
    yRecord* announced = new yRecord;
    announced->SetInt32(variable_id, 0);
    message.link_child(announced, 0x7FFFFFFF);
    message.link_child(new yRecord, 0x7FFFFFFF);
    yRecord* copy = new yRecord;
    copy->Copy(attachment, true, true);
    message.link_child(copy, 0x7FFFFFFF);
    store_->DeliverMessage(message);
}

// ---- children ----

void yRecord::link_child(yRecord* child, long index) {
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
}

void yRecord::unlink_child(yRecord* child) {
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
}

// Whether the subtree's ids may enter this record's table: every non-zero id unique in the
// subtree and not indexed there, except by a record under `leaving` (which leaves first).
bool yRecord::check_entry(yRecordStore* store, const yRecord& subtree, bool include_root, const yRecord* leaving,
                          int32_t reserved_id) {
    if (!store)
        return true;
    std::unordered_set<int32_t> seen;
    if (reserved_id != 0)
        seen.insert(reserved_id);
    std::vector<const yRecord*> todo;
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
        if (id == 0)
            continue;
        bool clash = !seen.insert(id).second;
        if (!clash) {
            const yRecord* there = store->FindRecord(id);
            bool leaves = false;
            for (const yRecord* up = there; up && leaving; up = up->parent_)
                if (up->parent_ == leaving) {
                    leaves = true;
                    break;
                }
            clash = there && !leaves;
        }
        if (clash) {
            yTraceNote("yRecord::check_entry -- record id %ld is already in table %ld; refused\n", long(id),
                       long(store->StoreID()));
            return false;
        }
    }
    return true;
}

// Adds a linked subtree to this record's store, children first. On a refusal everything that
// entered leaves again and false is returned.
bool yRecord::enter(yRecordStore* store, yRecord* record) {
    record->store_ = store;
    for (yRecord* c = record->first_child_; c; c = c->next_) {
        if (!enter(store, c)) {
            for (yRecord* d = record->first_child_; d != c; d = d->next_)
                leave(d);
            record->store_ = nullptr;
            return false;
        }
    }
    if (store->IndexRecord(*record) != 0) {
        for (yRecord* d = record->first_child_; d; d = d->next_)
            leave(d);
        record->store_ = nullptr;
        return false;
    }
    return true;
}

// Takes a subtree out of its store: children last first, each before its parent.
void yRecord::leave(yRecord* record) {
    if (!record->store_)
        return;
    for (yRecord* c = record->last_child_; c; c = c->prev_)
        leave(c);
    yRecordStore* s = record->store_;
    s->UnindexRecord(*record);
    record->store_ = nullptr;
}

long yRecord::AddChild(yRecord* child, long index) {
    if (!child)
        return 0;
    bool loop = false;
    for (const yRecord* up = this; up; up = up->parent_)
        loop = loop || up == child;
    if (loop || child->parent_ || child->store_) {
        yTraceNote("yRecord::AddChild -- record %ld is already linked (parent, table or own ancestor); refused\n",
                   long(child->record_id_));
        return -1;
    }
    if (store_ && !check_entry(store_, *child, true, nullptr, 0))
        return -1;
    link_child(child, index);
    if (store_ && !enter(store_, child)) {
        unlink_child(child);
        yTraceNote("yRecord::AddChild -- table %ld refused record %ld\n", long(store_->StoreID()),
                   long(child->record_id_));
        return -1;
    }
    return child->record_id_;
}

yRecord* yRecord::Child(unsigned long index) const {
    if (index >= child_count_)
        return nullptr;
    yRecord* c;
    if (index < child_count_ / 2) {
        c = first_child_;
        while (index--)
            c = c->next_;
    } else {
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
    if (child->store_)
        leave(child);
    unlink_child(child);
    return child;
}

void yRecord::MakeEmpty() {
    for (yVariable* v : vars_)
        delete v;
    vars_.clear();
    delete_children();
}

long yRecord::Copy(const yRecord& source, bool with_children, bool with_id) {
    if (&source == this)
        return 0;
    int32_t new_id = record_id_;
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
        record_id_ = new_id;
        if (store_ && store_->ReindexRecord(*this, old_id) != 0) {
            record_id_ = old_id;
            yTraceNote("yRecord::Copy -- table %ld refused record id %ld\n", long(store_->StoreID()), long(new_id));
            return -1;
        }
    }
    delete_children();

    size_t n = source.vars_.size();
    for (size_t i = 0; i < n; ++i) {
        if (i < vars_.size())
            *vars_[i] = *source.vars_[i];
        else
            vars_.push_back(new yVariable(*source.vars_[i]));
    }
    while (vars_.size() > n) {
        delete vars_.back();
        vars_.pop_back();
    }

    if (with_children) {
        for (const yRecord* c = source.first_child_; c; c = c->next_) {
            yRecord* copy = new yRecord;
            copy->Copy(*c, true, true);
            if (AddChild(copy) == -1)
                delete copy;
        }
    }
    return 0;
}

// ---- searches and walks ----

bool yRecord::find_str(uint32_t id, const char* value, long method) const {
    const yVariable* v = find(id);
    if (!v)
        return false;
    char buf[64];
    const char* text = v->AsCString(nullptr, &buf);
    if (!text || !value)
        return false;
    if (method == 1 || method == 3)
        return std::strcmp(text, value) == 0;
    if (method == 2)
        return std::strstr(text, value) != nullptr;
    return false;
}

yRecord* yRecord::FindChildByStrVariable(uint32_t id, const char* value, bool include_self, unsigned long depth,
                                         long method) {
    if (include_self && find_str(id, value, method))
        return this;
    if (depth == 0)
        return nullptr;
    for (yRecord* c = first_child_; c; c = c->next_) {
        if (c->find_str(id, value, method))
            return c;
        if (yRecord* r = c->FindChildByStrVariable(id, value, false, depth - 1, method))
            return r;
    }
    return nullptr;
}

long yRecord::FindChildByStrVariable(yList<yRecord*>& found, uint32_t id, const char* value,
                                     bool include_self, unsigned long depth, long method) {
    long n = 0;
    if (include_self && find_str(id, value, 1)) {
        found.Append(this);
        ++n;
    }
    if (depth == 0)
        return n;
    for (yRecord* c = first_child_; c; c = c->next_) {
        if (c->find_str(id, value, method)) {
            found.Append(c);
            ++n;
        }
        n += c->FindChildByStrVariable(found, id, value, false, depth - 1, method);
    }
    return n;
}

yRecord* yRecord::FindChildByInt32Variable(uint32_t id, int32_t value, bool include_self, unsigned long depth) {
    if (include_self && AsInt32(id, 0) == value)
        return this;
    if (depth == 0)
        return nullptr;
    for (yRecord* c = first_child_; c; c = c->next_) {
        if (c->AsInt32(id, 0) == value)
            return c;
        if (yRecord* r = c->FindChildByInt32Variable(id, value, false, depth - 1))
            return r;
    }
    return nullptr;
}

bool yRecord::DoForEach(bool (*callback)(yRecord&, void*), void* context, uint32_t order) {
    bool before = order == 'vvvv';
    if (before && !callback(*this, context))
        return false;
    for (yRecord* c = first_child_; c;) {
        yRecord* next = c->next_;
        if (!c->DoForEach(callback, context, order))
            return false;
        c = next;
    }
    if (!before && !callback(*this, context))
        return false;
    return true;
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
    saved_next_ = r->next_;
    saved_prev_ = r->prev_;
    record_->RemoveChildPtr(r);
    current_ = nullptr;
    removed_ = true;
    return r;
}
