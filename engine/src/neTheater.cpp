/*
 * Keeps a tree of event records in a table, under archive, live, auxiliary and shared containers,
 * and lets callers add, copy, link, walk and remove events by id. An edit typically takes the
 * table's lock for writing, finds the record through GetEvent, changes it and calls NoteChange;
 * queries take the lock for reading. GetEvent locks again inside those locks, so the code relies
 * on nested locking by one thread. The last part turns clock time into media positions and removes
 * finished transitions together with their finished associated events.
 */
#include "neTheater.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "neEventAccessor.h"
#include "neKeys.h"
#include "yTable.h"
#include "yLockOrder.h"
#include "yTrace.h"

namespace {

// Attachments are child records that do not count as events: GetEvent refuses them and child
// numbering skips them.
bool is_attachment(const yRecord* r) { return r->ExistsID(kneAttachment); }

// Changes one event under the write lock and notes the change; -1 when refused or missing.
template <class Edit>
long edit_event(neTheater& theater, yCriticalRW* lock, int32_t id, Edit edit) {
    // Taken before the lookup, so the record cannot be removed between finding and editing it.
    yAutoCriticalWrite w(lock);
    if (!w.Locked())
        return -1;
    yRecord* e = theater.GetEvent(id);
    if (!e)
        return -1;
    edit(e);
    theater.NoteChange();
    return 0;
}

yRecord* new_container(uint32_t kind) {
    yRecord* r = new yRecord("event");
    r->SetInt32(kneEventType, kneTypeContainer, 2);
    r->Set4CCCC(kneContainerKind, kind, 2);
    return r;
}

// Reads a comma-separated list and stops at the first piece that is not a number: "12,7" gives 12
// and 7, while "12,x,5" gives just 12. Null or empty text leaves out empty.
void parse_ids(const char* text, std::vector<int32_t>& out) {
    out.clear();
    if (!text)
        return;
    while (*text) {
        char* end = nullptr;
        long v = strtol(text, &end, 10);
        if (end == text)
            break;
        out.push_back(int32_t(v));
        text = *end == ',' ? end + 1 : end;
    }
}

std::string format_ids(const std::vector<int32_t>& ids) {
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i)
            s += ',';
        s += std::to_string(ids[i]);
    }
    return s;
}

// Copies every variable of source onto target and removes those source lacks.
void copy_variables(yRecord& target, const yRecord& source) {
    // Runs from the end so that a removal does not disturb the indexes still to be visited.
    for (unsigned long i = target.VariableCount(); i-- > 0;) {
        uint32_t id = target.VariableID(i);
        if (!source.ExistsID(id))
            target.RemoveID(id);
    }
    for (unsigned long i = 0; i < source.VariableCount(); ++i)
        if (const yVariable* v = source.Variable(source.VariableID(i)))
            if (!target.Variable(v->VariableID()) || !target.Variable(v->VariableID())->SameAs(*v))
                target.VariablePutOne(*v);
}

}  // namespace

// ---- construction ----

neTheater::neTheater(int64_t time_scale) : time_scale_(time_scale > 0 ? time_scale : 1000000) {
    neRegisterKeyNames();
    yRecord* root = new yRecord("theater");
    // Archive must be child 0 and live child 1, since their ids are read back by position below.
    root->AddChild(new_container(kneContainerArchive));
    root->AddChild(new_container(kneContainerLive));
    yRecord* shared = new yRecord("shared");
    shared->Set4CCCC(kneContainerKind, kneContainerShared, 2);
    root->AddChild(shared);
    table_ = new yTable("theater", 0, root);
    // The lock belongs to the table, so this pointer is valid only while table_ exists.
    lock_ = &table_->Lock();
    yLockOrder::Tag(*lock_, yLockOrder::kTheater);
    root_ = root;
    shared_ = shared;
    // The ids are read after the table has taken the records, because the table assigns them.
    root_id_ = root->RecordID();
    archive_id_ = root->Child(0)->RecordID();
    live_id_ = root->Child(1)->RecordID();
    shared_id_ = shared->RecordID();
}

neTheater::~neTheater() {
    {
        // The inner scope releases the lock before the table that contains it is deleted.
        yAutoCriticalWrite w(lock_);
        // The table deletes its records recursively: take them down deepest first beforehand.
        while (root_->ChildCount() > 0)
            Dismantle(root_->Child(root_->ChildCount() - 1));
    }
    delete table_;
}

long neTheater::TableID() const { return table_->TableID(); }

// Does no locking and no event check, so the result may be the root, an attachment or a shared
// record; GetEvent filters those out.
yRecord* neTheater::GetRecord(int32_t id) {
    if (id <= 0)
        return nullptr;
    return table_->GetRecord(id);
}

bool neTheater::in_shared(const yRecord* r) const {
    for (long n = 0; r && n <= kMaxEventDepth + 1; ++n, r = r->Parent())
        if (r == shared_)
            return true;
    return false;
}

// Counts steps up to the root: the root is 0, the archive and live containers are 1, an event
// directly in them is 2. Counting stops at kMaxEventDepth + 2, which is enough to show that the
// limit is exceeded.
long neTheater::depth_of(const yRecord* r) const {
    long d = 0;
    while (r && r != root_) {
        r = r->Parent();
        if (++d > kMaxEventDepth + 1)
            break;
    }
    return d;
}

// Containers directly below the root pass as events, which lets them serve as parents; the shared
// branch does not.
bool neTheater::IsEvent(const yRecord* r) const {
    return r && r != root_ && r->Store() && r->Store()->Table() == table_ && !is_attachment(r) && !in_shared(r);
}

yRecord* neTheater::GetEvent(int32_t id) {
    // This lock ends on return, so a caller that goes on to use the pointer must hold the lock
    // itself.
    yAutoCriticalRead r(lock_);
    yRecord* rec = GetRecord(id);
    return IsEvent(rec) ? rec : nullptr;
}

yRecord* neTheater::container(int32_t id) { return GetEvent(id); }

int32_t neTheater::CreateAuxContainer() {
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return 0;
    long id = root_->AddChild(new_container(kneContainerAux));
    NoteChange();
    return id > 0 ? int32_t(id) : 0;
}

// ---- events ----

long neTheater::AddEvent(int32_t type, int32_t parent, int32_t* out_id, int32_t source_id, int32_t z_order,
                         int32_t reserved) {
    if (out_id)
        *out_id = 0;
    if (type <= 0 || type == 6 || type > kneTypeChromaKey)
        return -22;
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yRecord* p = GetEvent(parent);
    if (!p)
        return -1;
    // The new event lands one level below its parent, so a parent at the limit has no room for it.
    if (depth_of(p) >= kMaxEventDepth) {
        yTraceNote("neTheater::AddEvent -- parent %ld is too deep\n", long(parent));
        return -1;
    }
    yRecord* e = new yRecord;
    e->SetInt32(kneEventType, type, 2);
    if (source_id)
        e->SetInt32(kneSourceID, source_id, 2);
    if (z_order)
        e->SetInt32(kneZOrder, z_order, 2);
    long id = p->AddChild(e);
    // A refused record still belongs to this method and has to be deleted here.
    if (id <= 0) {
        delete e;
        return -1;
    }
    if (out_id)
        *out_id = int32_t(id);
    NoteChange();
    return 0;
}

void neTheater::Dismantle(yRecord* root) {
    if (!root)
        return;
    // The subtree leaves the table last child first, then is deleted without recursion.
    if (yRecord* parent = root->Parent())
        parent->RemoveChildPtr(root);
    delete root;
}

long neTheater::DeleteEvent(int32_t id) {
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yRecord* e = GetEvent(id);
    // The archive and live containers cannot be deleted, as their stored ids are used for the
    // theater's lifetime. Auxiliary containers can.
    if (!e || id == archive_id_ || id == live_id_)
        return -1;
    Dismantle(e);
    NoteChange();
    return 0;
}

long neTheater::WalkTree(yRecord& root, Visitor visit, void* context, long max_depth) {
    // A negative limit would become a huge unsigned number, so it is treated as 0. Some callers
    // pass no visitor and use the result alone as a depth check.
    return root.Walk(visit, context, max_depth < 0 ? 0 : (unsigned long)max_depth);
}

yRecord* neTheater::CopyTree(const yRecord& source, long max_depth) {
    // Checked first, so a tree that is too deep gives null before anything is copied. The cast is
    // needed because WalkTree takes a non-const record.
    if (WalkTree(const_cast<yRecord&>(source), nullptr, nullptr, max_depth) != 0)
        return nullptr;
    return yRecord::CopySubtree(source, false);
}

long neTheater::AppendTree(int32_t parent, yRecord* tree, int32_t* out_id) {
    if (out_id)
        *out_id = 0;
    // The tree must be free, with no parent and no table. On success the theater owns it; on
    // failure nothing here deletes it, so it stays with the caller.
    if (!tree || tree->Parent() || tree->Store())
        return -22;
    unsigned long count = 0;
    // Counts the top record too, and stops the walk once the count passes kMaxCopyRecords.
    auto counter = [](yRecord&, long, void* c) { return ++*static_cast<unsigned long*>(c) <= kMaxCopyRecords; };
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yRecord* p = GetEvent(parent);
    if (!p)
        return -1;
    if (WalkTree(*tree, counter, &count, kMaxEventDepth - depth_of(p) - 1) != 0) {
        yTraceNote("neTheater::AppendTree -- tree too deep or too big; refused\n");
        return -1;
    }
    // The table gives the tree new ids; ids it already holds make AddChild refuse it.
    long id = p->AddChild(tree);
    if (id <= 0)
        return -1;
    if (out_id)
        *out_id = int32_t(id);
    NoteChange();
    return 0;
}

long neTheater::CountEventChildren(int32_t parent) {
    yAutoCriticalRead r(lock_);
    yRecord* p = GetEvent(parent);
    if (!p)
        return 0;
    long n = 0;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next())
        if (!is_attachment(it()))
            ++n;
    return n;
}

int32_t neTheater::GetEventChild(int32_t parent, long n) {
    yAutoCriticalRead r(lock_);
    yRecord* p = GetEvent(parent);
    if (!p || n < 0)
        return 0;
    yRecordIterator it(*p);
    // The index counts events only. With children event A, attachment, event B, an n of 1 returns
    // B, because n is lowered just for records that pass the attachment test.
    for (it.Init(); it(); it.Next())
        if (!is_attachment(it()) && n-- == 0)
            return it()->RecordID();
    return 0;
}

long neTheater::GetEventChildren(int32_t parent, std::vector<int32_t>& out) {
    // Cleared before the lookup, so a missing parent leaves it empty rather than stale.
    out.clear();
    yAutoCriticalRead r(lock_);
    yRecord* p = GetEvent(parent);
    if (!p)
        return -1;
    out.reserve(p->ChildCount());
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next())
        if (!is_attachment(it()))
            out.push_back(it()->RecordID());
    return 0;
}

int32_t neTheater::GetEventChildByEventType(int32_t parent, int32_t type, long n) {
    yAutoCriticalRead r(lock_);
    yRecord* p = GetEvent(parent);
    if (!p || n < 0)
        return 0;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        // Here n numbers the children of the wanted type, not all events under the parent.
        if (!is_attachment(c) && c->AsInt32(kneEventType, 0) == type && n-- == 0)
            return c->RecordID();
    }
    return 0;
}

int32_t neTheater::GetEventChildByEventTypeAndUniqueID(int32_t parent, int32_t type, const char* unique_id) {
    if (!unique_id)
        return 0;
    yAutoCriticalRead r(lock_);
    yRecord* p = GetEvent(parent);
    if (!p)
        return 0;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        if (is_attachment(c) || c->AsInt32(kneEventType, 0) != type)
            continue;
        const char* u = c->AsCString(kneUniqueID);
        if (u && strcmp(u, unique_id) == 0)
            return c->RecordID();
    }
    return 0;
}

// ---- copies ----

long neTheater::Copy(const neEventAccessor& src, const neEventAccessor& dest, bool with_children,
                     neTheater* src_theater) {
    // The destination must be in this theater because its lock and table are the ones used for the
    // change. An accessor without a theater is accepted.
    if (dest.Theater() && dest.Theater() != this)
        return -1;
    if (!src_theater)
        src_theater = src.Theater() ? src.Theater() : this;
    return Copy(src.EventID(), dest.EventID(), with_children, src_theater);
}

// Makes dest a replica of src in three stages: build a detached copy, swap it into dest, then
// remap ids. Building first means that a refusal leaves dest untouched, and that src may lie
// inside dest, whose old children are deleted in the second stage.
long neTheater::Copy(int32_t src_id, int32_t dest_id, bool with_children, neTheater* src_theater) {
    if (!src_theater)
        src_theater = this;
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yAutoCriticalRead r(src_theater->lock_);
    if (!r.Locked())
        return -1;
    yRecord* src = src_theater->GetEvent(src_id);
    yRecord* dest = GetEvent(dest_id);
    if (!src || !dest)
        return -1;

    // 1. Take the copy whole, as free records, remembering which source id each copy came from.
    struct Item {
        const yRecord* from;
        yRecord* to;
        long depth;
    };
    std::vector<std::pair<int32_t, yRecord*>> made;   // source id, copy (events only)
    yRecord* top = new yRecord;
    std::vector<Item> stack{{src, top, 0}};
    long dest_depth = depth_of(dest);
    bool refused = false;
    while (!stack.empty() && !refused) {
        Item it = stack.back();
        stack.pop_back();
        for (unsigned long i = 0; i < it.from->VariableCount(); ++i)
            if (const yVariable* v = it.from->Variable(it.from->VariableID(i)))
                it.to->VariablePutOne(*v);
        made.emplace_back(it.from->RecordID(), it.to);
        yRecordIterator children(*it.from);
        for (children.Init(); children(); children.Next()) {
            const yRecord* c = children();
            bool attach = is_attachment(c);
            // Attachments come along even without children. They are copied as whole subtrees and
            // not entered in made, so ids stored inside them are not remapped.
            if (!attach && !with_children)
                continue;
            if (attach) {
                yRecord* copy = CopyTree(*c, kMaxEventDepth);
                if (!copy) {
                    refused = true;
                    break;
                }
                it.to->AddChild(copy);
                continue;
            }
            // The depth is judged where the child will land: with dest at depth 2, a direct child
            // lands at 3. The second test adds the copies already filled to those still waiting.
            if (it.depth + 1 + dest_depth > kMaxEventDepth || made.size() + stack.size() > kMaxCopyRecords) {
                refused = true;
                break;
            }
            yRecord* copy = new yRecord;
            // Attached when found rather than when filled, so siblings keep their order although
            // the stack handles the last one first.
            it.to->AddChild(copy);
            stack.push_back({c, copy, it.depth + 1});
        }
    }
    if (refused) {
        yTraceNote("neTheater::Copy -- event %ld is too deep or too big to copy\n", long(src_id));
        Dismantle(top);
        return -1;
    }

    // 2. dest becomes the copy: its old children go, the copied ones enter with new ids.
    while (dest->ChildCount() > 0)
        Dismantle(dest->Child(dest->ChildCount() - 1));
    copy_variables(*dest, *top);
    while (top->ChildCount() > 0) {
        // Taking index 0 each time moves the children over in their original order.
        yRecord* c = top->RemoveChild(0);
        if (dest->AddChild(c) <= 0)
            Dismantle(c);
    }
    delete top;

    // 3. Links and associations inside the copied tree follow the copies.
    std::unordered_map<int32_t, int32_t> moved;
    // top is gone and its content lives in dest, so dest stands for the copied event from here on.
    made[0].second = dest;
    // The map is completed before any link is changed, because a link may point to an event later
    // in the list.
    for (auto& m : made)
        moved[m.first] = m.second->RecordID();
    std::vector<int32_t> ids;
    for (auto& m : made) {
        yRecord* e = m.second;
        // Suppose event 10 with child 11 is copied onto 40 and the child becomes 52. A link to 10
        // in the child becomes 40, and an associated list "11,99" becomes "52,99". Ids outside the
        // copied tree stay as they are.
        if (int32_t l = e->AsInt32(kneLinkedTo, 0); l) {
            auto f = moved.find(l);
            if (f != moved.end())
                e->SetInt32(kneLinkedTo, f->second, 2);
        }
        if (const char* a = e->AsCString(kneAssociated)) {
            parse_ids(a, ids);
            bool any = false;
            for (int32_t& id : ids)
                if (auto f = moved.find(id); f != moved.end()) {
                    id = f->second;
                    any = true;
                }
            if (any)
                e->SetCString(kneAssociated, format_ids(ids).c_str(), 2);
        }
    }
    NoteChange();
    return 0;
}

long neTheater::CopyAction(int32_t from, int32_t to) {
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yRecord* f = GetEvent(from);
    yRecord* t = GetEvent(to);
    if (!f || !t)
        return -1;
    // A key missing at the source is removed at the target, so no old play head or duration
    // survives there.
    for (uint32_t key : {uint32_t(kneActionTime), uint32_t(kneActionDuration), uint32_t(kneActionFlags),
                         uint32_t(knePlayHead)}) {
        if (const yVariable* v = f->Variable(key))
            t->VariablePutOne(*v);
        else
            t->RemoveID(key);
    }
    NoteChange();
    return 0;
}

long neTheater::AssociateEvents(int32_t transition, long count, const int32_t* events) {
    // A null array is accepted with a count of 0, which stores an empty list.
    if (count < 0 || (count && !events))
        return -22;
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return -1;
    yRecord* t = GetEvent(transition);
    if (!t)
        return -1;
    std::vector<int32_t> ids(events, events + count);
    // Every id is checked before the write, so one unknown id leaves the old list in place.
    for (int32_t id : ids)
        if (!GetEvent(id))
            return -22;
    t->SetCString(kneAssociated, format_ids(ids).c_str(), 0);
    NoteChange();
    return 0;
}

long neTheater::AssociatedEvents(int32_t transition, std::vector<int32_t>& out) {
    yAutoCriticalRead r(lock_);
    out.clear();
    yRecord* t = GetEvent(transition);
    if (!t)
        return -1;
    parse_ids(t->AsCString(kneAssociated), out);
    return 0;
}

long neTheater::StartAction(int32_t event, int64_t start, int64_t duration, int32_t flags) {
    // The three values change under one write lock, so a reader holding the lock never sees a new
    // start with an old duration.
    return edit_event(*this, lock_, event, [&](yRecord* e) {
        e->SetInt64(kneActionTime, start, 0);
        e->SetInt64(kneActionDuration, duration, 0);
        e->SetInt32(kneActionFlags, flags, 0);
    });
}

long neTheater::SetInt32Property(int32_t event, uint32_t key, int32_t value, char notify) {
    return edit_event(*this, lock_, event, [&](yRecord* e) { e->SetInt32(key, value, notify); });
}

long neTheater::SetStringProperty(int32_t event, uint32_t key, const char* value, char notify) {
    // Null is stored as an empty string; the property is not removed.
    return edit_event(*this, lock_, event, [&](yRecord* e) { e->SetCString(key, value ? value : "", notify); });
}

long neTheater::Observe(long observer_id, int32_t event, uint32_t key) {
    return table_->Observe(observer_id, event, key);
}

long neTheater::StopObserving(long observer_id, int32_t event, uint32_t key) {
    return table_->StopObserving(observer_id, event, key);
}

int32_t neTheater::SharedConfiguration(const char* name) {
    if (!name || !*name)
        return 0;
    yAutoCriticalRead r(lock_);
    yRecordIterator it(*shared_);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        const char* n = c->AsCString(kneConfigName);
        if (n && strcmp(n, name) == 0)
            return c->RecordID();
    }
    return 0;
}

int32_t neTheater::GetOrCreateSharedConfiguration(const char* name) {
    if (!name || !*name)
        return 0;
    // One write lock covers both the search and the insertion, so two threads asking for the same
    // name cannot both create it.
    yAutoCriticalWrite w(lock_);
    if (!w.Locked())
        return 0;
    if (int32_t id = SharedConfiguration(name))
        return id;
    yRecord* c = new yRecord;
    c->SetCString(kneConfigName, name, 2);
    long id = shared_->AddChild(c);
    if (id <= 0) {
        delete c;
        return 0;
    }
    return int32_t(id);
}

// ---- links and walks ----

long neTheater::ResolvePlaceholder(int32_t id, int32_t* out) {
    if (out)
        *out = 0;
    yAutoCriticalRead r(lock_);
    std::vector<int32_t> seen;
    yRecord* e = GetEvent(id);
    // Follows links until something other than a placeholder is reached: 5 linked to 7 linked to 9
    // gives 9, and an ordinary event gives itself. A missing target ends the loop with null, which
    // returns -1.
    while (e && e->AsInt32(kneEventType, 0) == kneTypePlaceholder) {
        int32_t cur = e->RecordID();
        for (int32_t s : seen)
            if (s == cur) {
                yTraceNote("neTheater::ResolvePlaceholder -- link cycle through event %ld\n", long(cur));
                return -1;
            }
        // A chain of kMaxLinkHops placeholders can still resolve; one more is refused.
        if (long(seen.size()) >= kMaxLinkHops)
            return -1;
        seen.push_back(cur);
        e = GetEvent(e->AsInt32(kneLinkedTo, 0));
    }
    if (!e)
        return -1;
    if (out)
        *out = e->RecordID();
    return 0;
}

// Visits a subtree parent first, with an explicit stack. Returns 0 when complete, 1 when the
// visitor stopped it, and -1 when the root is missing or a branch was cut at the depth limit; a
// cut does not stop the other branches. The visitor runs with the read lock held.
long neTheater::WalkEvents(int32_t root, Visitor visit, void* context, bool follow_links) {
    yAutoCriticalRead r(lock_);
    yRecord* start = GetEvent(root);
    if (!start)
        return -1;
    struct Item {
        yRecord* record;
        long depth;
    };
    std::vector<Item> stack{{start, 0}};
    std::vector<int32_t> followed;
    long result = 0;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        yRecord* e = it.record;
        // When links are followed, the visitor is not shown the placeholder; the target takes its
        // place one level deeper.
        if (follow_links && e->AsInt32(kneEventType, 0) == kneTypePlaceholder) {
            int32_t target = e->AsInt32(kneLinkedTo, 0);
            bool again = false;
            // A target is followed once in the whole walk. This ends link cycles, and it also
            // means that a second placeholder for the same target is skipped.
            for (int32_t f : followed)
                again |= f == target;
            yRecord* t = again ? nullptr : GetEvent(target);
            if (!t)
                continue;
            followed.push_back(target);
            if (it.depth + 1 > kMaxEventDepth) {
                result = -1;
                continue;
            }
            stack.push_back({t, it.depth + 1});
            continue;
        }
        if (visit && !visit(*e, it.depth, context))
            return 1;
        unsigned long n = e->ChildCount();
        if (n && it.depth >= kMaxEventDepth) {
            result = -1;
            continue;
        }
        yRecordIterator children(*e);
        // Pushed last to first so that the stack gives them back first to last.
        for (children.InitAtEnd(); children(); children.Previous())
            if (yRecord* c = children(); !is_attachment(c))
                stack.push_back({c, it.depth + 1});
    }
    return result;
}

// ---- local time ----

int32_t neTheaterPatron::EndAction(const yRecord* record) {
    const int32_t flags = record ? record->AsInt32(kneDefaultActionFlags, 0) : 0;
    return flags == kneEndLoop || flags == kneEndHide ? flags : kneEndStop;
}

long neTheaterPatron::GetLocalTime(int64_t now, const yRecord* record, int32_t action_flags, int64_t theater_scale,
                                   int64_t media_timescale, int64_t media_duration, int64_t* first,
                                   int64_t* second, bool* ended) {
    // first receives the time since the action began, second the media position, and ended whether
    // a running action without looping has reached its end. A null record gives zeros, false and
    // -1.
    int64_t f = 0, s = 0;
    bool past = false;
    long result = -1;
    if (record) {
        result = 0;
        const int64_t start = record->AsInt64(kneActionTime, 0);
        const int64_t play_head = record->AsInt64(knePlayHead, 0);
        const int64_t in = record->AsInt64(kneMediaIn, 0);
        int64_t end = 0;
        // The smallest positive limit wins. An end of 0 means no limit, so zero and negative
        // candidates are ignored.
        auto take_end = [&end](int64_t e) {
            if (e > 0 && (end == 0 || e < end))
                end = e;
        };
        take_end(record->AsInt64(kneActionDuration, 0));
        if (media_timescale > 0 && media_duration > 0 && theater_scale > 0) {
            // Converts media units to theater units: 300 at a timescale of 30 and a theater scale
            // of 1000000 is 10000000. The 128-bit product keeps the multiplication from
            // overflowing before the division.
            const int64_t length = int64_t((__int128)media_duration * theater_scale / media_timescale);
            take_end(length);
            // The out offset is stored as the distance from the media's end (the time panel
            // writes length minus out point), so it needs the media's length.
            if (const int64_t out = record->AsInt64(kneMediaOut, 0); out > 0)
                take_end(length - out);
        }
        // A start of 0 means not started, and a start still ahead leaves the elapsed time at 0.
        if (start != 0 && now > start)
            f = now - start;
        // Without a play head the media plays from its in point.
        const int64_t from = record->ExistsID(knePlayHead) ? play_head : in;
        s = from;
        // Flag 8 holds the media position where it began, although first keeps advancing.
        const bool running = start != 0 && !(action_flags & 8);
        if (running)
            s = from + f;
        // A source's end action says whether it loops; its action flags carry its play flags.
        const bool loop = record->AsInt32(kneEventType, 0) == kneTypeSource ? EndAction(record) == kneEndLoop
                                                                            : (action_flags & 2) != 0;
        if (end > 0 && s >= end) {
            if (loop && end > in) {
                // Wraps within the range from in to end: in 2, end 10 and s 13 give 2 + 11 % 8 =
                // 5. The end > in test keeps the divisor positive.
                s = in + (s - in) % (end - in);
            } else {
                s = end;
                // Being at the end while nothing runs is not reported as ended.
                past = running;
            }
        }
        if (s < 0)
            s = 0;
    }
    if (first)
        *first = f;
    if (second)
        *second = s;
    if (ended)
        *ended = past;
    return result;
}

namespace {
bool action_ended(const yRecord& e, int64_t now) {
    // Needs a start, flag 4 and the duration gone by: a start of 1000 with a duration of 500 ends
    // at 1500. Without a stored duration it ends as soon as it starts.
    const int64_t start = e.AsInt64(kneActionTime, 0);
    return start != 0 && (e.AsInt32(kneActionFlags, 0) & 4) != 0 && now >= start + e.AsInt64(kneActionDuration, 0);
}
}  // namespace

long neTheater::RetireTransitions(int32_t root, int64_t now) {
    // A thread that already holds a read lock would wait for itself when asking for the write lock
    // below, so it gets -1 instead.
    if (lock_->ThreadReadDepth() > 0) return -1;
    // Per-thread scratch: render threads call this every pass and allocate nothing after warm-up.
    struct Item {
        const yRecord* record;
        long depth;
    };
    thread_local std::vector<Item> stack;
    thread_local std::vector<int32_t> found;
    found.clear();
    {
        yAutoCriticalRead r(lock_);
        const yRecord* start = GetEvent(root);
        if (!start) return 0;
        stack.clear();
        stack.push_back({start, 0});
        while (!stack.empty()) {
            const Item it = stack.back();
            stack.pop_back();
            if (it.record->AsInt32(kneEventType, 0) == kneTypeTransition && action_ended(*it.record, now))
                found.push_back(it.record->RecordID());
            if (it.depth >= kMaxEventDepth) continue;
            yRecordIterator children(*it.record);
            for (children.Init(); children(); children.Next())
                if (!is_attachment(children())) stack.push_back({children(), it.depth + 1});
        }
    }
    // With nothing found the write lock is not requested, so other readers are not held up.
    if (found.empty()) return 0;
    yAutoCriticalWrite w(lock_);
    if (!w.Locked()) return -1;
    long retired = 0;
    std::vector<int32_t> associated;
    for (int32_t id : found) {
        yRecord* t = GetEvent(id);
        // The lock was free between the two phases, so another thread may have removed or
        // restarted the transition; it is tested again.
        if (!t || !action_ended(*t, now)) continue;
        parse_ids(t->AsCString(kneAssociated), associated);
        for (int32_t a : associated) {
            yRecord* e = GetEvent(a);
            // An associated event goes only if its own action has ended too. The walk's root and
            // the live container are kept.
            if (e && action_ended(*e, now) && a != root && a != live_id_) DeleteEvent(a);
        }
        // Deleting an associated event may have taken the transition along as part of its subtree,
        // hence the new lookup. It counts as retired either way.
        if (GetEvent(id)) DeleteEvent(id);
        ++retired;
    }
    return retired;
}
