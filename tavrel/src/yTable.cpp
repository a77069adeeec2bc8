// Lock order: the table lock, then observers_mutex_ (a leaf while receivers are collected), then
// the observer index and handler queues (inside yObserverHandler).
#include "yTable.h"

#include <algorithm>

#include "yBonsai.h"
#include "yIDGenerator.h"
#include "yObserver.h"
#include "yRecord.h"
#include "yTrace.h"
#include "yTraceNote.h"

// The record index: {record id, record} in a B-tree ordered by record id, 32 entries a node.
class yRecordIndex {
public:
    yRecordIndex() : tree_(new Oki, 32) {}
    bool add(int32_t id, yRecord* record)
    {
        Entry entry{id, record};
        if (tree_.Add(&entry, false) != 0)
            return false;
        ++count_;
        return true;
    }
    yRecord* find(int32_t id)
    {
        // One entry serves as both search key and result. On a miss the method returns null and
        // ignores what the entry holds.
        Entry entry{id, nullptr};
        return tree_.Find(&entry, &entry, nullptr, 0) == 0 ? entry.value : nullptr;
    }
    void remove(int32_t id, const yRecord* record)
    {
        // Only the record actually filed under this id may take it out. A record that merely
        // carries the same id, such as a refused duplicate, leaves the index and the count
        // unchanged.
        if (find(id) != record)
            return;
        Entry key{id, nullptr};
        if (tree_.Delete(&key, nullptr, nullptr, 0) == 0)
            --count_;
    }
    size_t size() const { return (size_t)count_; }

private:
    typedef yOki_idt<yRecord*, long> Oki;
    typedef Oki::Entry Entry;
    yBonsai tree_;
    long count_ = 0;
};

namespace {

// The write lock for one operation. A thread that holds a shared lock together with other readers
// cannot raise it to write: the lock refuses (-1) and the operation must not go on unlocked.
class WriteHold {
public:
    // A failed lock attempt is remembered, so the destructor unlocks only what was taken. Users
    // must test held() before they touch the table.
    explicit WriteHold(yCriticalRW& lock) : lock_(lock), held_(lock.LockWrite(false) == 0) {}
    ~WriteHold()
    {
        if (held_)
            lock_.UnlockWrite();
    }
    bool held() const { return held_; }

private:
    yCriticalRW& lock_;
    bool held_;
};


}  // namespace

yTable::yTable(const char* name, unsigned long flags, yRecord* root)
    : name_(name ? name : ""), id_((int32_t)yIDGenerator::Generate('t')), flags_(flags), index_(new yRecordIndex)
{
    yAutoCriticalWrite guard(&lock_);
    if (root && EnterSubtree(*root) != 0) {
        trace("yTable::yTable -- the given root cannot become the content of table %ld; an empty root is used\n", id_);
        // A rejected root is deleted only when it stands alone. With a parent or a store it
        // belongs to someone else, and deleting it would leave them a dangling pointer.
        if (!root->Parent() && !root->Store())
            delete root;
        root = nullptr;
    }
    if (!root) {
        root = new yRecord;
        EnterSubtree(*root);
    }
    root_ = root;
    // Set after the root has been entered, because IndexRecord asks recording_undo() whether to
    // push an entry for the arriving record.
    recording_ = IsUndoAble();
}

yTable::~yTable()
{
    {
        // The observer lists are dropped in a scope of their own, which ends before the table lock
        // is taken. Taking the table lock with this mutex held would reverse the lock order.
        std::lock_guard<std::mutex> guard(observers_mutex_);
        table_observers_.clear();
        delete pair_observers_;
        delete record_observers_;
        delete variable_observers_;
        pair_observers_ = nullptr;
        record_observers_ = nullptr;
        variable_observers_ = nullptr;
    }
    {
        yAutoCriticalWrite guard(&lock_);
        // The records leave without messages or undo entries.
        ForgetSubtree(*root_);
        delete root_;
        root_ = nullptr;
        delete index_;
        index_ = nullptr;
        delete undo_;
        undo_ = nullptr;
    }
}

long yTable::RootID() const
{
    return root_ ? root_->RecordID() : 0;
}

unsigned long yTable::TotalRecordCount()
{
    yAutoCriticalRead guard(&lock_);
    return (unsigned long)index_->size();
}

yRecord* yTable::GetRecord(long record_id, unsigned long index_hint)
{
    yAutoCriticalRead guard(&lock_);
    // In a direct-index table a given hint is decisive: there is no fallback to the lookup by id.
    // If slot 3 now holds record 20, asking for record 10 with hint 3 gives null even when record
    // 10 sits in another slot.
    if (HasDirectIndex() && index_hint != kNoIndex) {
        if (index_hint >= slots_.size())
            return nullptr;
        const Slot& slot = slots_[index_hint];
        // A link of -2 marks a slot in use. In a free slot the link is the number of the next free
        // slot, or a negative end mark. Comparing the id as well catches a slot that has been
        // reused.
        if (slot.link == -2 && slot.record && slot.record->RecordID() == (int32_t)record_id)
            return slot.record;
        return nullptr;
    }
    return index_->find((int32_t)record_id);
}

long yTable::InsertRecord(yRecord* record, unsigned long* out_index)
{
    // Set before anything can fail, so each early return leaves kNoIndex behind. A null record
    // returns 0, while a refused lock returns -1.
    if (out_index)
        *out_index = kNoIndex;
    if (!record)
        return 0;
    WriteHold hold(lock_);
    if (!hold.held())
        return -1;
    long id = root_->AddChild(record, 0x7FFFFFFF);
    if (out_index && id != -1)
        *out_index = RecordIndex(record);
    return id;
}

long yTable::RemoveRecord(long record_id)
{
    yRecord* record = RemoveReturnRecord(record_id);
    if (!record)
        return -1;
    // The removed record is owned by the caller of RemoveReturnRecord, so it must be freed here
    // once it has left its parent.
    delete record;
    return 0;
}

yRecord* yTable::RemoveReturnRecord(long record_id)
{
    WriteHold hold(lock_);
    if (!hold.held())
        return nullptr;
    yRecord* record = index_->find((int32_t)record_id);
    // The root stays for the table's life; a request to remove it is answered like an unknown id.
    if (!record || record == root_)
        return nullptr;
    yRecord* parent = record->Parent();
    if (!parent || !parent->RemoveChildPtr(record)) {
        // Every indexed record but the root has a parent in the table.
        trace("yTable::RemoveReturnRecord -- record %ld has no parent in the table\n", record_id);
        return nullptr;
    }
    return record;
}

unsigned long yTable::CountChildren(long record_id)
{
    yAutoCriticalRead guard(&lock_);
    yRecord* record = index_->find((int32_t)record_id);
    return record ? record->ChildCount() : 0;
}

long yTable::ChildAt(long record_id, unsigned long index)
{
    yAutoCriticalRead guard(&lock_);
    yRecord* record = index_->find((int32_t)record_id);
    if (!record)
        return 0;
    yRecord* child = record->Child(index);
    return child ? child->RecordID() : 0;
}

long yTable::Msg_RecordID(const yRecord* record)
{
    return record ? record->RecordID() : 0;
}

unsigned long yTable::RecordIndex(const yRecord* record)
{
    if (!record || !record->ExistsID(kRecordSlotID))
        return kNoIndex;
    return (unsigned long)(uint32_t)record->AsInt32(kRecordSlotID, 0);
}

// ---------------------------------------------------------------------------------------------
// Observers

long yTable::Observe(long observer_id, long record_id, uint32_t variable_id)
{
    const int32_t obs = (int32_t)observer_id;
    const int32_t rec = (int32_t)record_id;
    std::lock_guard<std::mutex> guard(observers_mutex_);
    // Record -1 and variable kAny are the wildcards, and their combination picks one of four
    // lists. The three sets swallow a repeated registration, but this vector keeps it: registering
    // observer 7 twice stores it twice, though DeliverMessage still reaches it once per message.
    if (rec == -1 && variable_id == kAny) {
        table_observers_.push_back(obs);
    } else if (rec == -1) {
        if (!variable_observers_)
            variable_observers_ = new std::set<std::pair<uint32_t, int32_t>>;
        variable_observers_->emplace(variable_id, obs);
    } else if (variable_id == kAny) {
        if (!record_observers_)
            record_observers_ = new std::set<std::pair<int32_t, int32_t>>;
        record_observers_->emplace(rec, obs);
    } else {
        if (!pair_observers_)
            pair_observers_ = new std::set<std::tuple<int32_t, uint32_t, int32_t>>;
        pair_observers_->emplace(rec, variable_id, obs);
    }
    return 0;
}

long yTable::StopObserving(long observer_id, long record_id, uint32_t variable_id)
{
    const int32_t obs = (int32_t)observer_id;
    const int32_t rec = (int32_t)record_id;
    std::lock_guard<std::mutex> guard(observers_mutex_);
    if (rec == -1 && variable_id == kAny) {
        auto it = std::find(table_observers_.begin(), table_observers_.end(), obs);
        // Erases one registration only, so an observer entered twice for the whole table has to
        // stop twice.
        if (it != table_observers_.end())
            table_observers_.erase(it);
        return 0;
    }
    if (rec == -1) {
        if (!variable_observers_)
            return 0;
        return variable_observers_->erase({variable_id, obs}) ? 0 : -1;
    }
    if (variable_id == kAny) {
        if (!record_observers_)
            return 0;
        return record_observers_->erase({rec, obs}) ? 0 : -1;
    }
    if (!pair_observers_)
        return 0;
    return pair_observers_->erase({rec, variable_id, obs}) ? 0 : -1;
}

bool yTable::HasObservers(int32_t record_id, uint32_t variable_id)
{
    if (silent_)
        return false;
    const int32_t rec = record_id;
    std::lock_guard<std::mutex> guard(observers_mutex_);
    if (!table_observers_.empty())
        return true;
    if (record_observers_) {
        // The set is sorted by record and then by observer, so the smallest observer value leads
        // to the first entry of the record. With {4,9}, {5,2}, {6,1} and record 5 the search lands
        // on {5,2}; for record 7 it reaches the end. The two lookups below work the same way.
        auto it = record_observers_->lower_bound({rec, INT32_MIN});
        if (it != record_observers_->end() && it->first == rec)
            return true;
    }
    if (variable_observers_) {
        auto it = variable_observers_->lower_bound({variable_id, INT32_MIN});
        if (it != variable_observers_->end() && it->first == variable_id)
            return true;
    }
    if (pair_observers_) {
        auto it = pair_observers_->lower_bound({rec, variable_id, INT32_MIN});
        if (it != pair_observers_->end() && std::get<0>(*it) == rec && std::get<1>(*it) == variable_id)
            return true;
    }
    return false;
}

void yTable::DeliverMessage(const yRecord& message)
{
    if (silent_)
        return;
    const int32_t rec = message.RecordID();
    // Receivers, each once: table observers in registration order, then per variable of the
    // message, of its new values and finally variable 0: record, variable and pair observers.
    int32_t fixed[32];
    std::vector<int32_t> more;
    size_t count = 0;
    // The first 32 receivers need no heap; number 33 goes to more[0]. The linear search drops
    // duplicates while keeping the order of first appearance, which a set would lose.
    auto add = [&](int32_t obs) {
        for (size_t i = 0; i < count; ++i)
            if ((i < 32 ? fixed[i] : more[i - 32]) == obs)
                return;
        if (count < 32)
            fixed[count] = obs;
        else
            more.push_back(obs);
        ++count;
    };
    {
        // The mutex covers only the collecting. Delivery takes the handler's own locks and runs
        // after this scope has ended.
        std::lock_guard<std::mutex> guard(observers_mutex_);
        for (int32_t obs : table_observers_)
            add(obs);
        bool record_done = false;
        auto visit = [&](uint32_t var) {
            if (record_observers_ && !record_done) {
                // Record observers do not depend on the variable, so the first visit adds them all
                // and later visits skip the loop.
                record_done = true;
                for (auto it = record_observers_->lower_bound({rec, INT32_MIN});
                     it != record_observers_->end() && it->first == rec; ++it)
                    add(it->second);
            }
            if (variable_observers_)
                for (auto it = variable_observers_->lower_bound({var, INT32_MIN});
                     it != variable_observers_->end() && it->first == var; ++it)
                    add(it->second);
            if (pair_observers_)
                for (auto it = pair_observers_->lower_bound({rec, var, INT32_MIN});
                     it != pair_observers_->end() && std::get<0>(*it) == rec && std::get<1>(*it) == var; ++it)
                    add(std::get<2>(*it));
        };
        for (unsigned long i = 0, n = message.VariableCount(); i < n; ++i)
            visit((uint32_t)message.VariableID(i));
        if (const yRecord* values = message.Child(0))
            for (unsigned long i = 0, n = values->VariableCount(); i < n; ++i)
                visit((uint32_t)values->VariableID(i));
        // This also guarantees at least one visit, so record observers are reached even by a
        // message without variables.
        visit(0);
    }
    if (count == 0)
        return;
    if (count <= 32) {
        yObserverHandler::deliver_copies(message, fixed, count);
    } else {
        // The receivers must lie in one array for the call, so both parts are joined, the fixed 32
        // first to keep the order.
        std::vector<int32_t> all(fixed, fixed + 32);
        all.insert(all.end(), more.begin(), more.end());
        yObserverHandler::deliver_copies(message, all.data(), all.size());
    }
}

void yTable::announce(uint32_t what, int32_t record_id)
{
    {
        // The scope must close before DeliverMessage, which locks the same mutex; std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(observers_mutex_);
        if (table_observers_.empty())
            return;
    }
    yRecord message;
    message.SetInt32(kMsgWhatID, (int32_t)what, 0);
    message.SetInt32(kMsgTableID, id_, 0);
    SetRecordID(message, record_id);
    DeliverMessage(message);
}

// ---------------------------------------------------------------------------------------------
// Records entering and leaving

yUndo* yTable::recording_undo()
{
    if (!recording_)
        return nullptr;
    if (!undo_)
        undo_ = new yUndo;
    return undo_;
}

void yTable::PushUndo(yRecord* entry)
{
    // Takes ownership of the entry in either case: the undo store receives it, or it is deleted
    // when nothing is being recorded.
    if (yUndo* undo = recording_undo())
        undo->Push(entry);
    else
        delete entry;
}

yRecord* yTable::FindRecord(int32_t record_id)
{
    return index_->find(record_id);
}

long yTable::take_slot(yRecord* record)
{
    long slot;
    if (restoring_ && record->ExistsID(kRecordSlotID)) {
        // A record brought back by undo or redo takes its former slot, which the reverse order of
        // undo has freed again, so that its 'ridx' stays what it was.
        const int32_t wanted = record->AsInt32(kRecordSlotID, -1);
        // The pointer refers to the link that names the current slot, so a match can be unhooked
        // at the head or further in. With free_slot_ 4, slot 4 linking to 2 and slot 2 to -1, a
        // wish for slot 2 stops at the link of slot 4 and sets it to -1; free_slot_ stays 4.
        int32_t* link = &free_slot_;
        while (*link >= 0 && *link != wanted)
            link = &slots_[*link].link;
        // The test for wanted >= 0 is needed because a wanted value of -1 can equal the mark that
        // ends the list.
        if (*link == wanted && wanted >= 0) {
            *link = slots_[wanted].link;
            slots_[wanted] = Slot{-2, record};
            ++slots_in_use_;
            return wanted;
        }
    }
    // The slot freed last is reused first; the array grows only when the free list is empty. After
    // freeing 3 and then 5, the next record gets 5.
    if (free_slot_ >= 0) {
        slot = free_slot_;
        free_slot_ = slots_[slot].link;
    } else {
        slot = (long)slots_.size();
        slots_.push_back(Slot{-1, nullptr});
    }
    slots_[slot] = Slot{-2, record};
    ++slots_in_use_;
    return slot;
}

void yTable::free_slot(long slot)
{
    // A slot that is not in use is ignored. Putting it on the free list a second time would turn
    // the list into a loop and count slots_in_use_ down twice.
    if (slot < 0 || slot >= (long)slots_.size() || slots_[slot].link != -2)
        return;
    slots_[slot] = Slot{free_slot_, nullptr};
    free_slot_ = (int32_t)slot;
    --slots_in_use_;
}

long yTable::IndexRecord(yRecord& record)
{
    int32_t id = record.RecordID();
    if (id == 0)
        id = (int32_t)yIDGenerator::Generate('r');
    // The index is asked before the record is changed, so a refused record keeps its old id and
    // gets neither slot, undo entry nor message.
    if (!index_->add(id, &record)) {
        trace("yTable::IndexRecord -- record id %ld is already in the table; refused\n", (long)id);
        return -1;
    }
    SetRecordID(record, id);
    if (HasDirectIndex())
        record.SetInt32(kRecordSlotID, (int32_t)take_slot(&record), 0);
    if (yUndo* undo = recording_undo()) {
        // The id is enough here, since undoing an insertion only has to find the record and remove
        // it.
        yRecord* entry = new yRecord;
        entry->SetInt32(kUndoKindID, (int32_t)'+rec', 0);
        SetRecordID(*entry, id);
        undo->Push(entry);
    }
    announce(kMsgRecordNew, id);
    return 0;
}

void yTable::UnindexRecord(yRecord& record)
{
    const int32_t id = record.RecordID();
    // A record that is not the one indexed under its id is left alone, so calling this twice does
    // no harm.
    if (index_->find(id) != &record)
        return;
    if (yUndo* undo = recording_undo()) {
        yRecord* entry = new yRecord;
        // The copy is made before 'ridx' is removed below. That saved number is what lets
        // take_slot give a restored record its former slot.
        entry->Copy(record, false, false);
        yRecord* parent = record.Parent();
        entry->SetInt32(kUndoKindID, (int32_t)'-rec', 0);
        entry->SetInt32(kUndoParentID, parent ? parent->RecordID() : 0, 0);
        // Parent and position are read from the live tree, so the record must still hang under its
        // parent when this runs.
        entry->SetInt32(kUndoPositionID, parent ? (int32_t)parent->FindIndexOfChild(&record) : -1, 0);
        SetRecordID(*entry, id);
        undo->Push(entry);
    }
    index_->remove(id, &record);
    if (HasDirectIndex()) {
        unsigned long slot = RecordIndex(&record);
        // The slot is freed only if it really holds this record; a stale number would otherwise
        // release another record's slot.
        if (slot < slots_.size() && slots_[slot].record == &record)
            free_slot((long)slot);
        record.RemoveID(kRecordSlotID);
    }
    announce(kMsgRecordDeleted, id);
}

long yTable::ReindexRecord(yRecord& record, int32_t old_id)
{
    const int32_t id = record.RecordID();
    if (id == old_id)
        return 0;
    // The record already carries its new id when this is called. On refusal the index still files
    // it under old_id, so the caller has to deal with the mismatch.
    if (index_->find(id)) {
        trace("yTable::ReindexRecord -- record id %ld is already in the table\n", (long)id);
        return -1;
    }
    index_->remove(old_id, &record);
    index_->add(id, &record);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Validation

long yTable::Validate(yRecord* record, unsigned long* count)
{
    yAutoCriticalRead guard(&lock_);
    unsigned long local = 0;
    unsigned long* counter = count ? count : &local;
    if (record)
        return validate(record, counter, 0);
    unsigned long visited = 0;
    if (validate(root_, &visited, 0) != 0)
        return -1;
    *counter += visited;
    // The walk finds only records reachable from the root. Comparing totals also exposes an
    // indexed record that has dropped out of the tree: 5 visited against 6 indexed gives -1.
    return visited == index_->size() ? 0 : -1;
}

long yTable::validate(yRecord* record, unsigned long* count, int)
{
    struct Check {
        yTable* table;
        unsigned long* count;
    } check{this, count};
    auto visit = [](yRecord& r, long, void* context) {
        Check& c = *static_cast<Check*>(context);
        ++*c.count;
        // Looking the record up by its own id must lead back to the same object. This catches
        // missing entries as well as two records sharing one id.
        if (c.table->index_->find((int32_t)r.RecordID()) != &r)
            return false;
        yRecordIterator children(r);
        for (children.Init(); children(); children.Next())
            if (children()->Parent() != &r)
                return false;
        return true;
    };
    return record->Walk(visit, &check, yRecord::kMaxTreeDepth) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Undo and redo

void yTable::Mark(long mark_id)
{
    WriteHold hold(lock_);
    if (!hold.held())
        return;
    if (!IsUndoAble())
        return;
    if (!undo_)
        undo_ = new yUndo;
    undo_->Mark(mark_id);
}

void yTable::Undo(long mark_id)
{
    run_undo((yUndoType)'undo', mark_id);
}

void yTable::Redo(long mark_id)
{
    run_undo((yUndoType)'redo', mark_id);
}

void yTable::MakeUndoEmpty()
{
    WriteHold hold(lock_);
    if (!hold.held())
        return;
    if (undo_)
        undo_->MakeUndoEmpty();
}

void yTable::MakeRedoEmpty()
{
    WriteHold hold(lock_);
    if (!hold.held())
        return;
    if (undo_)
        undo_->MakeRedoEmpty();
}

void yTable::run_undo(yUndoType direction, long mark_id)
{
    // Held for the whole run, so other threads cannot change the table between two entries.
    // Applying '+rec' calls RemoveRecord, which takes the write lock again on this thread.
    WriteHold hold(lock_);
    if (!hold.held())
        return;
    if (!undo_)
        return;
    undo_->BeginPop(direction, true);
    bool done = false;
    while (!done) {
        yRecord* entry = undo_->Pop(&done, mark_id);
        // A null entry ends the run even when Pop has not set done.
        if (!entry)
            break;
        apply_entry(entry);
    }
    undo_->EndPop(direction);
}

void yTable::apply_entry(yRecord* entry)
{
    const int32_t kind = entry->AsInt32(kUndoKindID, 0);
    // Read up front, because the '+rec' branch deletes the entry before it uses the id. Each path
    // below either deletes the entry or hands it to the tree.
    const long id = entry->RecordID();
    if (kind == (int32_t)'+rec') {
        delete entry;
        if (yRecord* record = index_->find((int32_t)id); record && record != root_)
            RemoveRecord(id);
        return;
    }
    if (kind == (int32_t)'-rec') {
        yRecord* parent = index_->find(entry->AsInt32(kUndoParentID, 0));
        // Without its parent the record has no place to return to, and an id already in use would
        // be refused by the index, so the entry is dropped.
        if (!parent || index_->find((int32_t)id)) {
            delete entry;
            return;
        }
        long position = entry->AsInt32(kUndoPositionID, -1);
        // The entry is itself the saved copy and becomes the live record again. The bookkeeping
        // variables must go first, or they would show up as its data.
        entry->RemoveID(kUndoKindID);
        entry->RemoveID(kUndoParentID);
        entry->RemoveID(kUndoPositionID);
        // The flag lets take_slot honour the saved 'ridx'. Its old value is put back afterwards,
        // so an enclosing restore is not switched off.
        bool was_restoring = restoring_;
        restoring_ = true;
        if (parent->AddChild(entry, position < 0 ? 0x7FFFFFFF : position) == -1)
            delete entry;
        restoring_ = was_restoring;
        return;
    }
    yRecord* record = index_->find((int32_t)id);
    // A variable entry carries the affected variable first. If the undo kind comes first, there is
    // no variable to restore and the entry is dropped.
    const uint32_t var = entry->VariableCount() > 0 ? (uint32_t)entry->VariableID(0) : 0;
    // In a direct-index table the slot owns 'ridx'; a saved slot number would point elsewhere.
    if (!record || var == 0 || var == kUndoKindID || (var == kRecordSlotID && HasDirectIndex())) {
        delete entry;
        return;
    }
    if (kind == (int32_t)'+var') {
        record->RemoveID(var);  // pushes '-var'
    } else if (kind == (int32_t)'~var' || kind == (int32_t)'-var') {
        // The record pushes the opposite entry itself; observers are not told.
        bool was_silent = silent_;
        silent_ = true;
        // Must be worked out before VariablePutOne, after which the variable exists in any case. A
        // variable that was already there keeps its present position.
        bool back = kind == (int32_t)'-var' && !record->ExistsID(var);
        record->VariablePutOne(*entry, var);
        // A removed variable goes back to where it was.
        long position = entry->AsInt32(kUndoPositionID, -1);
        // If the restored variable is kUndoPositionID itself, the number read above may be its
        // value and not a position, so it is not used.
        if (back && position >= 0 && var != kUndoPositionID)
            RestoreVariablePosition(*record, var, (unsigned long)position);
        silent_ = was_silent;
    }
    delete entry;
}
