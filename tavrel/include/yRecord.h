// The universal data node: typed variables named by 32-bit ids (kept in insertion order, a removed
// one replaced by the last), an optional XML tag in 'xTag', owned child records, a parent, and,
// while it lives in a table, the owning table and a record id.
//
// Trees are walked without recursion (copy, entering and leaving a table, deletion, searches,
// comparison), so their depth is bounded only by kMaxTreeDepth: a child or copy that would put a
// record deeper is refused.
//
// A record has no lock of its own. Records in a table are read under the table's shared lock and
// changed under its exclusive lock (which also covers their notification state); free records
// belong to one thread at a time.
//
// Setters take a last argument notify: 0 tells observers only when the value changed, 1 always,
// 2 never (the undo entry and the old value are still taken); they return whether it changed.
#pragma once
#include <cstdint>
#include <cstddef>  // yList.h uses size_t without including it
#include <vector>

#include "yList.h"
#include "yVariable.h"

class yTable;
class yRecord;


// What a record asks of the table it lives in; the table implements it. Every call is made with
// the table's write lock held by the caller.
class yRecordStore {
public:
    virtual ~yRecordStore() = default;

    virtual yTable* Table() = 0;
    // The 'tbid' of change messages.
    virtual int32_t StoreID() const = 0;
    virtual bool IsUndoAble() const = 0;
    // Takes an undo entry ('+var', '~var', '-var'); ownership passes.
    virtual void PushUndo(yRecord* entry) = 0;
    // Whether any observer wants changes of this variable of this record.
    virtual bool HasObservers(int32_t record_id, uint32_t variable_id) = 0;
    // Hands a change message to the observers; the caller keeps the message.
    virtual void DeliverMessage(const yRecord& message) = 0;
    // The indexed record with this id, or null.
    virtual yRecord* FindRecord(int32_t record_id) = 0;
    // One record of an entering subtree, called children first, with parent and store already set.
    // Gives a record id to a record whose id is 0 (SetRecordID), indexes it, pushes '+rec', sends
    // 'Rnew'. An id that is already indexed must be refused: -1 and a trace line, nothing indexed.
    virtual long IndexRecord(yRecord& record) = 0;
    // One record of a leaving subtree, called children first (last child first), still linked to
    // its parent: pushes '-rec', leaves the index, sends 'Rdel'.
    virtual void UnindexRecord(yRecord& record) = 0;
    // The record, still indexed under old_id, now carries a new id (Copy with its id): move its
    // index entry. -1 when the new id is taken by another record.
    virtual long ReindexRecord(yRecord& record, int32_t old_id) = 0;

protected:
    static void SetRecordID(yRecord& record, int32_t id);
    // Makes record (with no parent, no store) and its subtree the store's content: ids checked,
    // then every record indexed, children first. -1 with a trace line when an id is already
    // indexed or repeated in the subtree (nothing enters then).
    long EnterSubtree(yRecord& root);
    // Clears the store of a whole subtree without any message or undo entry (before a table
    // deletes its content).
    static void ForgetSubtree(yRecord& root);
    // Undo of a removal: moves the variable id (just appended again) back to index, the variable
    // there going back to the end, as before the removal.
    static void RestoreVariablePosition(yRecord& record, uint32_t id, unsigned long index);
};

class yRecord {
public:
    // Levels a tree may have (a top record is level 0, the deepest allowed kMaxTreeDepth - 1).
    static constexpr unsigned long kMaxTreeDepth = 1ul << 17;

    yRecord();
    explicit yRecord(const char* xml_tag);
    yRecord(const yRecord& source);
    yRecord& operator=(const yRecord& source);
    // A record must have left its table before it is deleted (asserted in debug builds; release
    // builds take it out of the table first and write a trace line). Children still in the table
    // leave it first.
    virtual ~yRecord();

    // Copies source's variables (without notification or undo) and, with_children, deep copies of
    // its children (entering this record's table); with_id also takes source's record id (a record
    // in a table keeps its own id when source has none). Returns 0; -1 with a trace line, and
    // nothing changed, when this record is in a table that already holds a record with one of the
    // ids that would enter it (a record copied with its id into its own table), or when the copied
    // children would reach deeper than kMaxTreeDepth.
    virtual long Copy(const yRecord& source, bool with_children, bool with_id);
    // A new free record: a deep copy of source's variables and children; with_ids every copy
    // carries its source's record id, else none has one. Null with a trace line when source's
    // tree has more than kMaxTreeDepth levels.
    static yRecord* CopySubtree(const yRecord& source, bool with_ids);
    // Same variables (in the same order, yVariable::SameAs) and the same tree of children.
    static bool SameTree(const yRecord& a, const yRecord& b);
    // Called before (before = true) and after every change made through a setter.
    virtual void variable_changing(uint32_t variable_id, bool before, bool changed) {}

#define Y_RECORD_ACCESSORS(Type, Name)                                               \
    bool Set##Name(uint32_t id, Type value, char notify = 0);                        \
    bool Set##Name(const char* name, Type value, char notify = 0);

    Y_RECORD_ACCESSORS(bool, Bool)
    Y_RECORD_ACCESSORS(int8_t, Int8)
    Y_RECORD_ACCESSORS(uint8_t, UInt8)
    Y_RECORD_ACCESSORS(int16_t, Int16)
    Y_RECORD_ACCESSORS(uint16_t, UInt16)
    Y_RECORD_ACCESSORS(int32_t, Int32)
    Y_RECORD_ACCESSORS(uint32_t, UInt32)
    Y_RECORD_ACCESSORS(uint32_t, 4CCCC)
    Y_RECORD_ACCESSORS(int64_t, Int64)
    Y_RECORD_ACCESSORS(uint64_t, UInt64)
    Y_RECORD_ACCESSORS(float, Float)
    Y_RECORD_ACCESSORS(double, Double)
    Y_RECORD_ACCESSORS(const char*, CString)
    Y_RECORD_ACCESSORS(const yRect&, Rect)
    Y_RECORD_ACCESSORS(const yPoint&, Point)
    Y_RECORD_ACCESSORS(const yColor&, Color)
    Y_RECORD_ACCESSORS(const yFloatPoint&, FloatPoint)
    Y_RECORD_ACCESSORS(const char*, Auto)
#undef Y_RECORD_ACCESSORS
    bool SetText(uint32_t id, const char* text, unsigned long length, char notify = 0);
    bool SetText(const char* name, const char* text, unsigned long length, char notify = 0);

    // Getters: the caller's default when the record lacks the variable, else its conversion.
#define Y_RECORD_GETTER(Type, Name, Def)                                             \
    Type As##Name(uint32_t id, Type def = Def) const;                                \
    Type As##Name(const char* name, Type def = Def) const;

    Y_RECORD_GETTER(bool, Bool, false)
    Y_RECORD_GETTER(int8_t, Int8, 0)
    Y_RECORD_GETTER(uint8_t, UInt8, 0)
    Y_RECORD_GETTER(int16_t, Int16, 0)
    Y_RECORD_GETTER(uint16_t, UInt16, 0)
    Y_RECORD_GETTER(int32_t, Int32, 0)
    Y_RECORD_GETTER(uint32_t, UInt32, 0)
    Y_RECORD_GETTER(uint32_t, 4CCCC, 0)
    Y_RECORD_GETTER(int64_t, Int64, 0)
    Y_RECORD_GETTER(uint64_t, UInt64, 0)
    Y_RECORD_GETTER(float, Float, 0.0f)
    Y_RECORD_GETTER(double, Double, 0.0)
    Y_RECORD_GETTER(yRect, Rect, yRect())
    Y_RECORD_GETTER(yPoint, Point, yPoint())
    Y_RECORD_GETTER(yColor, Color, yColor())
    Y_RECORD_GETTER(yFloatPoint, FloatPoint, yFloatPoint())
#undef Y_RECORD_GETTER
    const char* AsCString(uint32_t id, const char* def = nullptr, char (*buffer)[64] = nullptr) const;
    const char* AsCString(const char* name, const char* def = nullptr, char (*buffer)[64] = nullptr) const;

    bool ExistsID(uint32_t id) const { return find(id) != nullptr; }
    bool ExistsName(const char* name) const;
    unsigned long VariableCount() const { return vars_.size(); }
    // Room for count variables made together in one block (readers that know the count).
    void ReserveVariables(unsigned long count);
    uint32_t VariableID(unsigned long index) const;
    yVariableType VariableType(unsigned long index) const;
    yVariableType VariableTypeByID(uint32_t id) const;
    // The registered name of the index-th variable's id, null when it has none.
    const char* VariableName(unsigned long index) const;
    // The variable itself, null when absent (valid until the record changes).
    const yVariable* Variable(uint32_t id) const { return find(id); }

    long VariableGet(yVariable& out, uint32_t id) const;
    long VariableGetList(const uint32_t* ids, const yVariable** out, long count, const yVariable* missing) const;
    // Replace this record's variable by a copy (type included), always notifying as notify 1.
    long VariablePutOne(const yRecord& source, uint32_t id);
    long VariablePutOne(const yVariable& source);
    long VariablePut(const yRecord& source);
    // In place, without notification or undo.
    void VariableConvert(uint32_t id, yVariableType type);
    void MoveVariable(uint32_t old_id, uint32_t new_id);
    void MoveVariable(const char* old_name, const char* new_name);
    // Removes the variable ('-var' undo entry in an undoable table; observers are not told).
    void RemoveID(uint32_t id);
    void RemoveVariable(const char* name);
    // Tells observers the variable changed without changing it; a missing one is created as int32 0
    // when create is set.
    void TouchVariable(uint32_t id, bool create);
    void TouchVariable(const char* name, bool create);
    // 0 both lack it, -1 only this has it, 1 only other has it, else yVariable::Compare.
    int32_t VariableCompare(const yRecord& other, uint32_t id) const;

    void SetXMLTag(const char* tag) { SetCString('xTag', tag, 0); }
    const char* XMLTag(const char* def = nullptr) const { return AsCString('xTag', def); }
    void RemoveXMLTag() { RemoveID('xTag'); }

    // Children. AddChild links the child (ownership passes) at index (0x7FFFFFFF: at the end) and,
    // inside a table, adds its subtree to the table; returns its record id (0 for a null child).
    // -1 with a trace line, and nothing changed (the caller keeps the child), when the child
    // already has a parent or a table, is this record or one of its ancestors, when one of the
    // subtree's ids is already in this record's table, or when the subtree would reach deeper
    // than kMaxTreeDepth.
    long AddChild(yRecord* child, long index = 0x7FFFFFFF);
    // By position: a walk along the sibling links from the nearer end. A loop over every child
    // iterates instead (yRecordIterator, Walk).
    yRecord* Child(unsigned long index) const;
    // Links Child has followed on the calling thread so far (tests check that loops iterate).
    static uint64_t ChildSteps();
    unsigned long ChildCount() const { return child_count_; }
    bool HasChildren() const { return child_count_ != 0; }
    long FindIndexOfChild(const yRecord* child) const;
    // Unlink a direct child (its subtree leaves the table first) and hand it to the caller.
    yRecord* RemoveChild(unsigned long index);
    yRecord* RemoveChildPtr(yRecord* child);
    yRecord* Parent() const { return parent_; }
    // Levels above this record: 0 for a record without a parent.
    unsigned long Depth() const { return depth_; }
    void MakeEmpty();
    bool IsEmpty() const { return vars_.empty() && child_count_ == 0; }

    // Match methods: 1 and 3 exact, 2 value inside the variable's text.
    yRecord* FindChildByStrVariable(uint32_t id, const char* value, bool include_self, unsigned long depth,
                                    long method);
    long FindChildByStrVariable(yList<yRecord*>& found, uint32_t id, const char* value, bool include_self,
                                unsigned long depth, long method);
    yRecord* FindChildByInt32Variable(uint32_t id, int32_t value, bool include_self, unsigned long depth);
    // order 'vvvv': a record before its children, else after them. False when a callback stopped it.
    bool DoForEach(bool (*callback)(yRecord&, void*), void* context, uint32_t order);
    // This record and its subtree, a record before its children: visit(record, level, context) with
    // level 0 for this record. The children of a record at level max_level are not visited, and
    // the answer is then -1; 1 when visit answered false (the walk stops there); else 0. The
    // visit may change variables, not the tree.
    long Walk(bool (*visit)(yRecord&, long level, void*), void* context, unsigned long max_level);
    void SortByVariableID(uint32_t id);

    void SuspendNotifications() { ++suspend_count_; }
    void ResumeNotifications();
    // Inside a table: delivers at once an 'Rmod' announcing variable_id with a copy of attachment.
    void SendNotification(uint32_t variable_id, const yRecord& attachment);

    int32_t RecordID() const { return record_id_; }
    yTable* Debug_GetTable() const { return store_ ? store_->Table() : nullptr; }
    yRecordStore* Store() const { return store_; }
    void Print(long indent = 0, long depth = 0) const {}

private:
    friend class yRecordStore;
    friend class yRecordIterator;

    // The pointers to a record's variables: up to kInline of them inside the record, more on the heap.
    class VariableList {
    public:
        static constexpr uint32_t kInline = 8;
        VariableList() = default;
        VariableList(const VariableList&) = delete;
        VariableList& operator=(const VariableList&) = delete;
        ~VariableList() {
            if (data_ != inline_)
                delete[] data_;
        }
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        yVariable*& operator[](size_t i) { return data_[i]; }
        yVariable* operator[](size_t i) const { return data_[i]; }
        yVariable*& back() { return data_[size_ - 1]; }
        yVariable** begin() { return data_; }
        yVariable** end() { return data_ + size_; }
        yVariable* const* begin() const { return data_; }
        yVariable* const* end() const { return data_ + size_; }
        void pop_back() { --size_; }
        void clear() { size_ = 0; }
        void push_back(yVariable* v) {
            if (size_ == capacity_)
                reserve(size_t(capacity_) * 2);
            data_[size_++] = v;
        }
        void reserve(size_t n) {
            if (n <= capacity_)
                return;
            yVariable** grown = new yVariable*[n];
            for (uint32_t i = 0; i < size_; ++i)
                grown[i] = data_[i];
            if (data_ != inline_)
                delete[] data_;
            data_ = grown;
            capacity_ = uint32_t(n);
        }

    private:
        yVariable* inline_[kInline];
        yVariable** data_ = inline_;
        uint32_t size_ = 0;
        uint32_t capacity_ = kInline;
    };


    yVariable* find(uint32_t id) const;
    template <class R>
    static R* next_preorder(R* r, const yRecord* root, bool skip_children);
    // A new variable at the end (from the block while it lasts); variables never move.
    yVariable* append_variable();
    void free_variable(yVariable* v);
    void copy_variables(const yRecord& source);
    void clear_variables();
    template <class Apply>
    bool set_variable(uint32_t id, char notify, Apply apply);
    void push_undo(uint32_t kind, uint32_t id, const yVariable* saved, long position = -1);
    // Replaces or appends a copy, with no notification or undo.
    void put_copy(const yVariable& v);
    void link_child(yRecord* child, long index);
    // Unlinks; the child's subtree gets its new depths unless it is about to be deleted.
    void unlink_child(yRecord* child, bool renumber = true);
    // Deletes the subtree below this record (no table, no messages), deepest records first.
    void drop_descendants();
    static bool check_entry(yRecordStore* store, const yRecord& subtree, bool include_root, const yRecord* leaving,
                            int32_t reserved_id);
    static bool enter(yRecordStore* store, yRecord* record);
    static void leave(yRecord* record);
    void delete_children();
    static unsigned long height(const yRecord& root, const yRecord* look_for, bool* found);
    static yRecord* copy_subtree(const yRecord& source, bool with_ids);
    bool find_str(uint32_t id, const char* value, long method) const;
    template <class Match>
    yRecord* search(bool include_self, unsigned long depth, Match match);

    VariableList vars_;
    // Variables made together by ReserveVariables: slots used in order, freed with the record.
    yVariable* block_ = nullptr;
    uint32_t block_size_ = 0;
    uint32_t block_used_ = 0;
    yRecord* parent_ = nullptr;
    yRecord* first_child_ = nullptr;
    yRecord* last_child_ = nullptr;
    yRecord* next_ = nullptr;
    yRecord* prev_ = nullptr;
    unsigned long child_count_ = 0;
    uint32_t depth_ = 0;
    yRecordStore* store_ = nullptr;
    int32_t record_id_ = 0;
    yRecord* pending_ = nullptr;
    int32_t suspend_count_ = 0;
};

// Walks a record's children; the writable form may remove the current child.
class yRecordIterator {
public:
    explicit yRecordIterator(yRecord& record) : record_(&record), writable_(true) {}
    explicit yRecordIterator(const yRecord& record) : record_(const_cast<yRecord*>(&record)), writable_(false) {}

    void Init() { reset(); current_ = record_->first_child_; }
    void InitAtEnd() { reset(); current_ = record_->last_child_; }
    void Next();
    void Previous();
    yRecord* operator()() const { return current_; }
    // Unlinks the current child (RemoveChildPtr) and hands it over; Next/Previous go on from its
    // former neighbours. Null for a read-only iterator or when there is no current child.
    yRecord* RmCurrent();

private:
    void reset() { removed_ = false; saved_next_ = saved_prev_ = nullptr; started_ = true; }

    yRecord* record_;
    bool writable_;
    bool started_ = false;
    bool removed_ = false;
    yRecord* current_ = nullptr;
    yRecord* saved_next_ = nullptr;
    yRecord* saved_prev_ = nullptr;
};
