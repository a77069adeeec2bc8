// The renderers of one player: installed under a track id (the source events' 'rsid') and the
// asset they belong to, borrowed for a pass and returned.
//
// Rules: a borrowed renderer is never destroyed under its borrower; removing one that is borrowed
// destroys it at its last return. Recycle drops only entries that are not borrowed and have been
// idle (not borrowed, not stamped) longer than the given time; every render pass stamps each
// renderer its tree uses, invisible sources too, so a renderer a live event uses stays.
//
// Threads and locks: every operation may be called from any thread. One mutex guards the entries;
// it is never held while a renderer is called or destroyed, so renderers may call back in.
// Order: theater lock (when the caller holds it) before the list's lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

class neBufferGroup;
class neOutputDevice;
class neRenderer;
class yRecord;

class neRendererList {
public:
    neRendererList();
    // Destroys every renderer still installed (borrowed ones at their last return is no longer
    // possible: the owner must have stopped its sessions).
    virtual ~neRendererList();
    neRendererList(const neRendererList&) = delete;
    neRendererList& operator=(const neRendererList&) = delete;

    // Takes over the caller's reference. A renderer already under that track id is removed first.
    // 0; -22 for a null renderer or a track id of 0.
    long InstallRenderer(neRenderer* renderer, int32_t track_id, int32_t asset_id);
    // Removes the track's renderer (destroyed now, or at its last return when borrowed). 0 or -1.
    long RemoveRenderer(int32_t track_id);
    void RemoveAndDeleteAll();

    // The track's renderer, counted as borrowed (one AddRef); false when there is none.
    virtual bool BorrowRenderer(int32_t track_id, neRenderer** out);
    // Gives back one borrow of track id's renderer.
    virtual void ReturnRenderer(int32_t track_id);
    // A renderer for an asset (transition renderers: 'rsci'). The base finds the first installed
    // renderer of that asset and borrows it under its track id; *track_out tells what to return.
    virtual bool BorrowForAsset(int32_t asset_id, neRenderer** out, int32_t* track_out);

    // Marks the track as used now (the pass's stamp). False when the track has no renderer.
    bool Stamp(int32_t track_id);
    // Drops the entries neither borrowed nor used for more than idle_microseconds (process
    // microsecond clock). The number dropped.
    long Recycle(int64_t idle_microseconds);

    // Tells every renderer it is attached to the group; errors go into error_record as children
    // "error" with 'err ' = the code and 'name' = the renderer's type. The number of failures.
    long AttachAllToGroup(neBufferGroup* group, yRecord* error_record);
    void NotifyOutputDeviceIsGoingAway(neOutputDevice* device);

    long Count();
    // Track ids installed, in install order.
    void TrackIDs(std::vector<int32_t>& out);
    int32_t AssetOf(int32_t track_id);
    long BorrowCount(int32_t track_id);

private:
    struct Entry {
        int32_t track = 0;
        int32_t asset = 0;
        neRenderer* renderer = nullptr;
        long borrows = 0;
        int64_t last_use = 0;
        bool removed = false;   // taken off the list; released at the last return
    };
    // The live entry of the track, or null. Caller holds lock_.
    Entry* find(int32_t track_id);
    // Erases entries_[index] and renumbers the index. Caller holds lock_.
    void erase_at(size_t index);
    void reindex();
    // Calls visit on a referenced copy of each live renderer, outside the lock.
    template <class Visit>
    void for_each(Visit visit);

    std::mutex lock_;
    std::vector<Entry> entries_;         // in install order
    std::unordered_map<int32_t, size_t> live_;   // track id -> index of its live entry
    long removed_borrowed_ = 0;          // removed entries waiting for their last return
};
