// The theater: a tree of typed events kept in one foundation table, with one re-entrant
// readers-writer lock that is also the lock of every one of its events.
//
// Layout of the table: the root ("theater") holds the archive container (shots), the live
// container (its layout is made by the live player), the shared container (named configuration
// records such as "chroma_key_data") and any number of aux containers, in that order.
// An event is any record of the table below the root that is not an attachment ('ratt': the
// title, filter list and transition records kept as children of their event) and not inside the
// shared container. Event ids are the table's record ids.
//
// Locks: LockRead / LockWrite are re-entrant on one thread (read in read, read in write, write in
// write). A thread that is the only reader may raise its read lock to write; any other raise is
// refused with -1 and a trace line. Every operation below takes the lock it needs itself, so it
// may be called with or without the caller holding it. Order, outermost first: theater, asset
// table, document table, observer-handler queues. Several theaters are locked in the order of
// the open-documents list; Copy from another theater read-locks it inside this one's write lock.
//
// Time: 1,000,000 units a second unless made otherwise. Every walk is bounded: kMaxEventDepth
// levels below the root, kMaxLinkHops placeholder links, each link followed once.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "yCriticalRW.h"
#include "yRecord.h"

class yTable;
class neEventAccessor;

enum : int32_t {
    kneTypeSource = 1,
    kneTypeContainer = 2,
    kneTypeTransition = 3,
    kneTypeLayer = 4,
    kneTypePlaceholder = 5,
    kneTypeChromaKey = 7,
};

class neTheater {
public:
    static constexpr long kMaxEventDepth = 256;
    static constexpr long kMaxLinkHops = 64;
    static constexpr unsigned long kMaxCopyRecords = 1000000;

    explicit neTheater(int64_t time_scale = 1000000);
    // Deletes every event (bottom-up, so any depth is safe) and the table.
    ~neTheater();
    neTheater(const neTheater&) = delete;
    neTheater& operator=(const neTheater&) = delete;

    int64_t TimeScale() const { return time_scale_; }

    long LockRead() { return lock_->LockRead(false); }
    void UnlockRead() { lock_->UnlockRead(); }
    long LockWrite() { return lock_->LockWrite(false); }
    void UnlockWrite() { lock_->UnlockWrite(); }
    yCriticalRW& Lock() { return *lock_; }

    // The table's id: the 'tbid' of the theater's change messages.
    long TableID() const;
    yTable& Table() { return *table_; }

    // Any record of the theater, null when unknown. Caller holds the lock while using it.
    yRecord* GetRecord(int32_t id);
    // The record when it is an event (see above), else null.
    yRecord* GetEvent(int32_t id);
    bool IsEvent(const yRecord* record) const;

    int32_t RootID() const { return root_id_; }
    int32_t ArchiveContainer() const { return archive_id_; }
    int32_t LiveContainer() const { return live_id_; }
    int32_t SharedContainer() const { return shared_id_; }
    // A new empty container (type 2) under the root; its id, 0 on failure.
    int32_t CreateAuxContainer();

    // A new event of that type, appended to parent's children; source id and z-order are stored
    // when not 0 (reserved must be 0). 0 with *out_id set; -1 for an unknown parent or one
    // kMaxEventDepth deep; -22 for a bad type.
    long AddEvent(int32_t type, int32_t parent, int32_t* out_id, int32_t source_id = 0, int32_t z_order = 0,
                  int32_t reserved = 0);
    // Deletes the event and everything below it, deepest first. -1 for an unknown id or one of the
    // theater's own containers (root, archive, live, shared).
    long DeleteEvent(int32_t id);
    // Appends a free record tree (ownership passes on success) as parent's last child after
    // checking it is at most kMaxEventDepth deep and kMaxCopyRecords big; ids are given anew.
    // -1 (the caller keeps the tree) when refused.
    long AppendTree(int32_t parent, yRecord* tree, int32_t* out_id);

    // Children that are events (attachments skipped). Ids, 0 when there is none.
    long CountEventChildren(int32_t parent);
    int32_t GetEventChild(int32_t parent, long n);
    // The ids of every event child in order (out is replaced): one pass, where a loop over
    // GetEventChild walks the list again for each. 0; -1 for an unknown parent (out empty).
    long GetEventChildren(int32_t parent, std::vector<int32_t>& out);
    // The n-th event child of that type.
    int32_t GetEventChildByEventType(int32_t parent, int32_t type, long n = 0);
    int32_t GetEventChildByEventTypeAndUniqueID(int32_t parent, int32_t type, const char* unique_id);

    // Makes dest's event a copy of src's event (variables, attachments and, with children, the
    // whole tree below it, with new ids). Links and associations that point inside the copied tree
    // are moved to the copies. src_theater may be another theater (null: this one). The copy is
    // taken whole before dest changes, so copying into one's own subtree is safe.
    // 0; -1 when an event is missing, the source is too deep or too big, or a lock is refused.
    long Copy(const neEventAccessor& src, const neEventAccessor& dest, bool with_children, neTheater* src_theater);
    long Copy(int32_t src_id, int32_t dest_id, bool with_children, neTheater* src_theater);
    // Copies the running action (time, duration, flags, play head) of one event onto another.
    long CopyAction(int32_t from, int32_t to);
    // The ordered events a transition runs between. -22 when one of them is not an event.
    long AssociateEvents(int32_t transition, long count, const int32_t* events);
    long AssociatedEvents(int32_t transition, std::vector<int32_t>& out);
    // Starts an action: start time and duration in theater units, action flags.
    long StartAction(int32_t event, int64_t start, int64_t duration, int32_t flags);

    // Retirement of finished transitions below root (the root itself included): every type-3 event
    // whose action has flag 4 and has ended (now >= 'ract' + 'radu') is deleted together with
    // those of its associated events that carry a flag-4 action that has ended too (the outgoing
    // wrapper), all under one write lock so no reader sees half of it. Refused (-1) while the
    // calling thread holds a read lock of the theater. The number of transitions retired.
    long RetireTransitions(int32_t root, int64_t now);

    long SetInt32Property(int32_t event, uint32_t key, int32_t value, char notify = 0);
    long SetStringProperty(int32_t event, uint32_t key, const char* value, char notify = 0);

    // Changes reach the observer as 'Rmod' records with 'tbid' = TableID(); event -1 means every
    // record. The table's rules hold (Observe of yTable).
    long Observe(long observer_id, int32_t event, uint32_t key);
    long StopObserving(long observer_id, int32_t event, uint32_t key);

    // The named shared configuration record: found, or made under the shared container. Its id,
    // 0 for an empty name.
    int32_t GetOrCreateSharedConfiguration(const char* name);
    int32_t SharedConfiguration(const char* name);

    // Follows placeholder links from the event to the first event that is not a placeholder.
    // 0 with *out; -1 for a cycle, more than kMaxLinkHops links, or a link to a record that is
    // not an event (wrong kind or missing).
    long ResolvePlaceholder(int32_t id, int32_t* out);

    // Visits the event and its event descendants, each before its children. With follow_links a
    // placeholder's linked event is visited (with its tree) in its place, each link once per walk.
    // The visitor returns false to stop. 0 when done; 1 when stopped; -1 when a branch went deeper
    // than kMaxEventDepth (the rest of the walk still ran).
    using Visitor = bool (*)(yRecord& event, long depth, void* context);
    long WalkEvents(int32_t root, Visitor visit, void* context, bool follow_links);
    // The same over a free record tree, every child (attachments too), no links followed: for
    // checking input before it enters.
    static long WalkTree(yRecord& root, Visitor visit, void* context, long max_depth);
    // A free copy of a record tree without record ids (variables and children), walked without
    // recursion; null when it is deeper than max_depth.
    static yRecord* CopyTree(const yRecord& source, long max_depth);
    // Deletes a free tree (or a subtree, taking it from its parent) deepest first: safe at any depth.
    static void Dismantle(yRecord* root);

    // Raised by every change made through the theater and IncrementTimestamp: renderers redraw.
    uint64_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }
    void NoteChange() { changes_.fetch_add(1, std::memory_order_acq_rel); }

private:
    yRecord* container(int32_t id);
    bool in_shared(const yRecord* record) const;
    long depth_of(const yRecord* record) const;

    const int64_t time_scale_;
    yTable* table_ = nullptr;
    yCriticalRW* lock_ = nullptr;
    yRecord* root_ = nullptr;
    yRecord* shared_ = nullptr;
    int32_t root_id_ = 0;
    int32_t archive_id_ = 0;
    int32_t live_id_ = 0;
    int32_t shared_id_ = 0;
    std::atomic<uint64_t> changes_{0};
};

// What a source does once its media reaches its end while it runs: its end action, stored as its
// default action flags (kneDefaultActionFlags) by the shot editor's time panel. A source without
// one, or with any other value, stops.
enum : int32_t {
    kneEndStop = 2,   // the last frame stays; the sound ends
    kneEndHide = 4,   // nothing is drawn or heard after the end
    kneEndLoop = 8,   // from the media in point again
};

// Local time of an event under its action.
class neTheaterPatron {
public:
    // kneEndStop, kneEndHide or kneEndLoop for a record (kneEndStop without one).
    static int32_t EndAction(const yRecord* record);

    // Both results are in theater units (theater_scale a second):
    //  first  - time since the action started (now - 'ract', never negative; 0 without action);
    //  second - position in the media: the play head (the media in point when none is
    //           stored), plus the time since the start unless the action is paused (flag 8),
    //           wrapped into [media in, end) for a looping action and otherwise clamped to end.
    //           end is the smallest of the action duration, the media length (media_duration x
    //           theater_scale / media_timescale) and the out point (the length minus the media
    //           out offset, which counts back from the media's end) that is set; without a media
    //           length the out offset is not used. A source event (type 1) loops when its end action
    //           says so (EndAction), whatever its action flags; any other event loops with action
    //           flag 2.
    // ended (optional): a running (not paused) action has reached end and does not loop.
    // 0; -1 (results 0) without a record.
    static long GetLocalTime(int64_t now, const yRecord* record, int32_t action_flags, int64_t theater_scale,
                             int64_t media_timescale, int64_t media_duration, int64_t* first, int64_t* second,
                             bool* ended = nullptr);
};
