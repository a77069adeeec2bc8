/*
 * Keeps icon pictures in a tree ordered by name and shares them through counted references. The
 * tree owns one count per entry and every reference handed out carries another, so a picture
 * outlives its removal from the tree until the last holder releases it. Add keeps a picture
 * already stored under the name, Replace swaps it, and both take over the picture passed in, even
 * when they fail. Tree access from these calls goes through one read/write lock.
 */
#include "kaIconCache.h"

#include <cstring>
#include <new>

#include "grPicture.h"
#include "yBonsai.h"
#include "yCriticalRW.h"

// Entries order by their names as byte strings; a missing name counts as empty text.
class kaIconCache::Oki : public yOki {
public:
    long Compare(const void* key, const void* entry, long) override {
        const char* a = static_cast<const Entry*>(key)->name;
        const char* b = static_cast<const Entry*>(entry)->name;
        const int c = std::strcmp(a ? a : "", b ? b : "");
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    bool IsStaticSize() override { return true; }
    uint16_t EntrySize(const void*) override { return sizeof(Entry); }
};

kaIconCache::kaIconCache() : tree_(new yBonsai(new Oki(), 32)), lock_(new yCriticalRW()) {}

// Gives up what the tree owns for one entry: the name copy and one count. Replace also calls it
// directly on the entry it took out.
long kaIconCache::release_entry(const void* entry, void*) {
    const Entry* e = static_cast<const Entry*>(entry);
    delete[] e->name;
    ReleaseEntry(e->ref);
    return 0;
}

kaIconCache::~kaIconCache() {
    // Must run before the tree is deleted, since names and references are reached through its
    // entries.
    tree_->InOrderWalk(release_entry, nullptr);
    delete lock_;
    delete tree_;
}

kaIconRef* kaIconCache::NewRef(grPicture* picture, bool borrowed) {
    auto* ref = new kaIconRef();
    ref->picture = picture;
    ref->borrowed = borrowed;
    return ref;
}

void kaIconCache::Retain(kaIconRef* ref) {
    if (ref) ref->count.fetch_add(1, std::memory_order_relaxed);
}

long kaIconCache::ReleaseEntry(kaIconRef* ref) {
    if (!ref) return 0;
    // fetch_sub returns the value before the subtraction, so the last holder sees 1 and gets 0
    // here; acquire-release ordering makes other holders' earlier writes visible before the
    // delete.
    const int32_t now = ref->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) {
        if (!ref->borrowed) delete ref->picture;
        delete ref;
    }
    return now;
}

bool kaIconCache::new_entry(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out, Entry& e) {
    if (out) *out = nullptr;
    if (!cache || !picture || !name) {
        delete picture;
        return false;
    }
    const size_t n = std::strlen(name);
    e = Entry{new char[n + 1], NewRef(picture, false)};
    std::memcpy(e.name, name, n + 1);
    Retain(e.ref);   // the caller's count, taken before the entry is visible
    return true;
}

// For an entry that never got into the tree: releases both the tree's count and the caller's, 2 to
// 0, which deletes the picture too.
void kaIconCache::drop_entry(Entry& e) {
    delete[] e.name;
    ReleaseEntry(e.ref);
    ReleaseEntry(e.ref);
}

long kaIconCache::Add(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out) {
    Entry e{};
    if (!new_entry(cache, picture, name, out, e)) return -1;
    long result = 0;
    kaIconRef* winner = nullptr;
    {
        yAutoCriticalWrite lock(cache->lock_);
        if (cache->tree_->Add(&e, false) != 0) {
            Entry found{};
            uint16_t size = sizeof(found);
            if (cache->tree_->Find(&e, &found, &size, 0) == 0) {
                winner = found.ref;
                // Counted while the lock is held; otherwise a Replace on another thread could free
                // it first.
                Retain(winner);
            }
            result = 1;
        }
    }
    if (result == 0) {
        if (out) *out = e.ref;
        else ReleaseEntry(e.ref);
        return 0;
    }
    // Lost the race: our picture goes, the cached one is handed out.
    drop_entry(e);
    if (!winner) return -1;
    if (out) *out = winner;
    else ReleaseEntry(winner);
    return 1;
}

long kaIconCache::Replace(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out) {
    Entry e{};
    if (!new_entry(cache, picture, name, out, e)) return -1;
    Entry old{};
    bool had = false;
    long err = 0;
    {
        yAutoCriticalWrite lock(cache->lock_);
        uint16_t size = sizeof(old);
        // Delete and Add share one write lock, so no reader finds the name missing in between.
        // With nothing stored yet, this is a plain add.
        had = cache->tree_->Delete(&e, &old, &size, 0) == 0;
        err = cache->tree_->Add(&e, false);
    }
    // The cache's count of the old picture goes; a drawer holding a reference keeps it whole.
    if (had) release_entry(&old, nullptr);
    if (err != 0) {
        drop_entry(e);
        return -1;
    }
    if (out) *out = e.ref;
    else ReleaseEntry(e.ref);
    return 0;
}

long kaIconCache::Find(kaIconCache* cache, const char* name, kaIconRef** out) {
    if (out) *out = nullptr;
    if (!cache || !name || !out) return -1;
    Entry key{const_cast<char*>(name), nullptr};
    Entry found{};
    uint16_t size = sizeof(found);
    yAutoCriticalRead lock(cache->lock_);
    const long err = cache->tree_->Find(&key, &found, &size, 0);
    if (err != 0) return err;
    // Several readers may do this at once, which the atomic count allows.
    Retain(found.ref);
    *out = found.ref;
    return 0;
}

long kaIconCache::Count() {
    long n = 0;
    yAutoCriticalRead lock(lock_);
    tree_->InOrderWalk([](const void*, void* c) -> long { ++*static_cast<long*>(c); return 0; }, &n);
    return n;
}
