// The icon cache of a document: reference-counted pictures keyed by the asset's unique name.
//
// Threads and locks: any thread. The cache's readers-writer lock guards the tree only (a leaf);
// reference counts change with atomic increments and decrements, so a picture handed out stays
// alive after the cache has dropped or replaced its entry. A cached picture is never drawn into
// again: a re-render makes a new picture and Replace swaps it into the entry, so a view drawing
// the old picture through its reference sees it whole.
#pragma once
#include <atomic>
#include <cstdint>

class grPicture;
class yBonsai;
class yCriticalRW;

// One counted picture. The cache holds one count per entry; every reference handed out carries
// one more. At 0 the picture is deleted (unless borrowed) and the reference freed.
struct kaIconRef {
    std::atomic<int32_t> count{1};
    grPicture* picture = nullptr;
    bool borrowed = false;   // the picture belongs to someone else (the placeholders)
};

class kaIconCache {
public:
    kaIconCache();
    // Frees every entry's name and releases its reference.
    ~kaIconCache();
    kaIconCache(const kaIconCache&) = delete;
    kaIconCache& operator=(const kaIconCache&) = delete;

    // A new reference with count 1 (the picture is owned unless borrowed).
    static kaIconRef* NewRef(grPicture* picture, bool borrowed);
    // One more count.
    static void Retain(kaIconRef* ref);
    // Drops one count; at 0 deletes the picture (unless borrowed) and the reference. The new count.
    static long ReleaseEntry(kaIconRef* ref);

    // Caches picture (ownership passes in every case) under a copy of name and hands out the new
    // reference: 0. When the name is cached already (another render won the race) the new picture
    // is deleted and the cached reference is handed out instead: 1. -1 for a null picture or name
    // (the picture is deleted), with *out null.
    static long Add(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out);
    // Caches picture (ownership passes in every case) under name in place of the cached one, or as
    // a new entry, and hands out the new reference: 0. The old picture stays with the references
    // already handed out and goes with the last of them. -1 for a null picture or name (the
    // picture is deleted), with *out null.
    static long Replace(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out);
    // *out cleared first; -1 for a null cache or name. The cached reference with one more count
    // and 0, or -1 when the name is not cached.
    static long Find(kaIconCache* cache, const char* name, kaIconRef** out);

    long Count();

private:
    class Oki;
    struct Entry {
        char* name;
        kaIconRef* ref;
    };
    static long release_entry(const void* entry, void*);
    // The checks of Add and Replace and their entry: a copy of the name and a reference carrying
    // the cache's count and the caller's. False (picture deleted, *out null) for a null argument.
    static bool new_entry(kaIconCache* cache, grPicture* picture, const char* name, kaIconRef** out, Entry& e);
    // An entry that never got into the tree: its name, both counts and with them the picture go.
    static void drop_entry(Entry& e);

    yBonsai* tree_;
    yCriticalRW* lock_;
};
