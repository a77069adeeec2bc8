/*
 * Maps unique names to their holders with a hash table of slots over a packed vector of entries. A
 * slot stores an entry's index plus one, so 0 marks it free. Collisions move on to the next slot,
 * wrapping at the end, and the table is kept at most half full.
 */
#include "kaUniqueNameIndex.h"

#include <functional>
#include <utility>

size_t kaUniqueNameIndex::hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Returns the name's slot, or the free slot where it would go. The table must not be empty, and
// needs a free slot for the search to end.
size_t kaUniqueNameIndex::slot_of(std::string_view name, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    const auto bits = uint32_t(hash);
    for (size_t s = home(bits);; s = (s + 1) & mask) {
        const Slot& slot = slots_[s];
        if (slot.entry == 0) return s;
        if (slot.bits == bits && entries_[slot.entry - 1].name == name) return s;
    }
}

void kaUniqueNameIndex::rebuild(size_t slot_count) {
    slots_.assign(slot_count, Slot{});
    // Masking works as a modulo only for a power of two, which starting at 16 and doubling
    // preserves.
    const size_t mask = slot_count - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        const auto bits = uint32_t(entries_[e].hash);
        size_t s = home(bits);
        while (slots_[s].entry != 0) s = (s + 1) & mask;
        slots_[s] = Slot{bits, uint32_t(e + 1)};
    }
}

void kaUniqueNameIndex::Reserve(size_t count) {
    entries_.reserve(count);
    // A count of 20 needs 40 slots, so 16 grows to 64. The table never shrinks here.
    size_t slots = slots_.empty() ? 16 : slots_.size();
    while (slots < 2 * count) slots *= 2;
    if (slots != slots_.size()) rebuild(slots);
}

kaUniqueNameIndex::Holders* kaUniqueNameIndex::Find(std::string_view name) {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slot_of(name, hash_of(name))];
    return slot.entry ? &entries_[slot.entry - 1].holders : nullptr;
}

// The reference points into the entries vector, so a later add or erase may invalidate it.
kaUniqueNameIndex::Holders& kaUniqueNameIndex::FindOrAdd(std::string_view name) {
    const size_t hash = hash_of(name);
    if (!slots_.empty()) {
        const Slot& slot = slots_[slot_of(name, hash)];
        if (slot.entry) return entries_[slot.entry - 1].holders;
    }
    // With 16 slots the ninth name needs 18, so the table doubles to 32. The slot is looked up
    // again afterwards because a rebuild moves them.
    if (2 * (entries_.size() + 1) > slots_.size()) rebuild(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t s = slot_of(name, hash);
    entries_.push_back(Entry{std::string(name), hash, {}});
    slots_[s] = Slot{uint32_t(hash), uint32_t(entries_.size())};
    return entries_.back().holders;
}

// Closes the gap by shifting later slots back; a plain free slot would cut off searches for names
// stored beyond it.
void kaUniqueNameIndex::clear_slot(size_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t hole = slot;
    for (size_t s = (slot + 1) & mask; slots_[s].entry != 0; s = (s + 1) & mask) {
        // The slot's name may fill the hole when the hole lies between its home and it.
        if (((s - home(slots_[s].bits)) & mask) >= ((s - hole) & mask)) {
            slots_[hole] = slots_[s];
            hole = s;
        }
    }
    slots_[hole] = Slot{};
}

void kaUniqueNameIndex::Erase(std::string_view name) {
    if (slots_.empty()) return;
    const size_t s = slot_of(name, hash_of(name));
    if (slots_[s].entry == 0) return;
    const size_t e = slots_[s].entry - 1;
    clear_slot(s);
    // The last entry takes the erased one's place, and its slot follows it.
    const size_t last = entries_.size() - 1;
    if (e != last) {
        // The last entry's slot is found by name, so this must come after clear_slot, which may
        // move it, and before the name is moved away.
        slots_[slot_of(entries_[last].name, entries_[last].hash)].entry = uint32_t(e + 1);
        entries_[e] = std::move(entries_[last]);
    }
    entries_.pop_back();
}
