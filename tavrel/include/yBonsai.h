// Ordered in-memory store: a B-tree of fixed- or variable-size entries whose layout and order are
// given by a key info (yOki). Entries are copied in and out; the tree never keeps caller pointers.
// No lock: the owner serialises access. A partial-key handle stays valid until the tree changes.
#pragma once
#include <cstdint>

// Key info: the order and size of a tree's entries.
class yOki {
public:
    virtual ~yOki() = default;
    // Negative, 0 or positive as key sorts before, equal to or after entry (in mode).
    virtual long Compare(const void* key, const void* entry, long mode) = 0;
    virtual bool SupportsPartialKey() { return false; }
    virtual bool IsStaticSize() = 0;
    // Entry size in bytes; called with null when sizes are static.
    virtual uint16_t EntrySize(const void* entry) = 0;
    // The predicate of yBonsai::Search.
    virtual bool Search(long mode, const void* key, const void* entry) { return false; }
    virtual void Print(long indent, const void* entry) {}
    // Four blanks per level (up to 31 levels); the text is constant and shared.
    static const char* PrintIndent(long level);
};

// Key info of entries that begin with a 32-bit key followed by a value (64-bit pointers are
// kept whole). K = long compares keys as signed, K = unsigned long as unsigned; the mode is
// ignored. Search matches in mode 'byky' when the entry's key equals the 32-bit key that key
// points at (an entry may be passed as its own key).
template <class T, class K = long>
class yOki_idt : public yOki {
public:
    struct Entry {
        int32_t key;
        T value;
    };

    long Compare(const void* key, const void* entry, long) override {
        const K a = Key(key), b = Key(entry);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    bool IsStaticSize() override { return true; }
    uint16_t EntrySize(const void*) override { return sizeof(Entry); }
    bool Search(long mode, const void* key, const void* entry) override {
        return mode == 'byky' && Key(key) == Key(entry);
    }
    static K Key(const void* entry) {
        const int32_t raw = *static_cast<const int32_t*>(entry);
        if constexpr (static_cast<K>(-1) < 0)
            return static_cast<K>(raw);
        else
            return static_cast<K>(static_cast<uint32_t>(raw));
    }
};

class yBonsaiNode;
struct yBonsaiPartial;

class yBonsai {
public:
    // Takes ownership of the key info. Fewer than 2 entries per node are taken as 2.
    yBonsai(yOki* oki, uint16_t entries_per_node);
    ~yBonsai();
    yBonsai(const yBonsai&) = delete;
    yBonsai& operator=(const yBonsai&) = delete;

    void DeleteAll();
    // Copies the entry in. An entry equal to an existing one (mode 0) is not stored:
    // 0 when duplicate_is_success, else -1. -1 also for an entry of size 0.
    long Add(const void* entry, bool duplicate_is_success);
    // Copies out the entry equal to key: the static size, or the smaller of *size and the entry's
    // size (then *size becomes the entry's size). 0, or -1 when not found.
    long Find(const void* key, void* entry_out, uint16_t* size, long mode);
    // Removes the entry equal to key (copied out first when asked). 0, or -1.
    long Delete(const void* key, void* entry_out, uint16_t* size, long mode);

    // Entries that compare equal to key in mode, in key order. The key must stay valid until
    // End; the handle must be ended even after a -1 from Next.
    long FindByPartialKey_Start(yBonsaiPartial** handle, const void* key, long mode);
    long FindByPartialKey_Next(yBonsaiPartial* handle, void* entry_out, uint16_t* size);
    void FindByPartialKey_End(yBonsaiPartial* handle);

    // First entry from position start on (key order) for which the key info's Search holds.
    long Search(long mode, long start, const void* key, void* entry_out, uint16_t* size, long* position);
    long EntryByIndex(long index, void* entry_out, uint16_t* size);
    // Calls back for every entry in key order; a non-zero result stops the walk and is returned.
    long InOrderWalk(long (*callback)(const void* entry, void* context), void* context);
    // 0 when the structure is sound; -1 at the first fault or without a key info.
    long Validate();
    void Print();

    uint16_t MaxEntriesPerNode() const { return max_; }
    uint16_t StaticNodeSize() const { return static_size_; }
    yOki* GetOki() const { return oki_; }
    void DEBUG_SetRoot(yBonsaiNode* node);

private:
    friend struct yBonsaiOps;
    yOki* oki_;
    yBonsaiNode* root_ = nullptr;
    int32_t count_ = 0;
    uint16_t max_;
    uint16_t min_;
    uint16_t static_size_;
};
