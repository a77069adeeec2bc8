// Unique name -> the records holding it, for the asset manager's lookups by unique name.
//
// An open-addressing table: slots of {hash bits, entry number} probed linearly (at most half of
// them used), the entries in one array in the order they came. A lookup costs one slot read and,
// when the hash bits match, one entry, so that a document of a hundred thousand assets does not
// pay a walk of scattered nodes per name; readers that ask in the order the names came read the
// entries in order. No lock: the owner serialises access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class yRecord;

class kaUniqueNameIndex {
public:
    // A name is nearly always held by one record, kept in first.
    struct Holders {
        yRecord* first = nullptr;
        std::vector<yRecord*> more;
    };

    // Room for count names in all without growing again.
    void Reserve(size_t count);
    // The holders of name; null when it is not held. Valid until the index changes.
    Holders* Find(std::string_view name);
    // The holders of name, an empty entry made when it is new. Valid until the index changes.
    Holders& FindOrAdd(std::string_view name);
    // Forgets name and its holders; nothing when it is not held.
    void Erase(std::string_view name);
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        size_t hash;
        Holders holders;
    };
    // entry is the entry's number + 1; 0 marks an empty slot.
    struct Slot {
        uint32_t bits = 0;
        uint32_t entry = 0;
    };

    static size_t hash_of(std::string_view name);
    // The slot that holds name, or the empty slot where it would go.
    size_t slot_of(std::string_view name, size_t hash) const;
    size_t home(uint32_t bits) const { return bits & (slots_.size() - 1); }
    void rebuild(size_t slot_count);
    // Empties a slot, moving later slots of the same run back so that every name stays reachable.
    void clear_slot(size_t slot);

    std::vector<Entry> entries_;
    std::vector<Slot> slots_;   // a power of two, at least twice the entries
};
