// A value object bound to one event of a theater by id. Every access looks the event up again,
// so an accessor never points at a deleted record.
//
// Lock modes: 3 (kLockEach) takes the theater's lock around each access; 1 (kLockHeld) takes
// none: use it only while the caller holds the theater's lock. LockRead / LockWrite lock "the
// event record", which is the theater's lock (one lock, so no order between event and theater).
//
// Undo: with an undo stack every change made through the accessor (and the settings helpers
// bound to it) is pushed as an entry; Undo / UndoToMark / RedoToMark replay them under the
// theater's write lock. The stack has no lock of its own: use it on one thread. Timestamps are
// not recorded; replaying raises the timestamp of every event it touched so that it is redrawn.
// Setters take notify as records do (0 when changed, 1 always, 2 never) and return 0, or -1
// without an event.
#pragma once
#include <cstdint>

#include "yUndo.h"

class neTheater;
class yRecord;
class yString;
class yVariable;
class nePositionSettings;
class neMotionSettings;
class neAudioSettings;

class neEventAccessor : public yUndoHandler {
public:
    enum : int32_t { kLockHeld = 1, kLockEach = 3 };

    neEventAccessor();
    neEventAccessor(const neEventAccessor& other);
    neEventAccessor& operator=(const neEventAccessor& other);
    ~neEventAccessor() override;

    // Binds the accessor. 0; -1 (and cleared) when the theater has no such event.
    long Set(int32_t event_id, neTheater* theater, int32_t lock_mode = kLockEach, yUndo* undo = nullptr);
    // Points at a record of the bound theater (an event), keeping theater, mode and undo; null clears.
    void SetRecord(yRecord* record);
    void Clear();

    int32_t EventID() const { return id_; }
    neTheater* Theater() const { return theater_; }
    int32_t LockMode() const { return mode_; }
    bool IsValid() const;
    // The event's record; valid only while the caller holds the theater's lock.
    yRecord* Record() const;

    long LockRead() const;
    void UnlockRead() const;
    long LockWrite() const;
    void UnlockWrite() const;

    // yUndoHandler: the stack changes are recorded on (null: not recorded).
    yUndo* Undo() override { return undo_; }
    void SetUndo(yUndo* undo) { undo_ = undo; }
    void UndoToMark(long mark_id, bool all_start_with_mark) override;
    void RedoToMark(long mark_id, bool all_start_with_mark) override;
    // One step back (or forward) without marks.
    void UndoOne();
    void RedoOne();

    // Ids and kinds.
    int32_t SourceID() const { return AsInt32(kSourceKey, 0); }
    long SetSourceID(int32_t id, char notify = 0) { return SetInt32(kSourceKey, id, notify); }
    int32_t SceneID() const;
    long SetSceneID(int32_t id, char notify = 0);
    int32_t ChannelID() const;
    long SetChannelID(int32_t id, char notify = 0);
    int32_t ZOrder() const;
    long SetZOrder(int32_t z, char notify = 0);
    // The unique id copied into out ("" when none); 0 or -1.
    long UniqueID(yString& out) const;
    long SetUniqueID(const char* id, char notify = 0);
    int32_t EventType() const;
    long SetEventType(int32_t type, char notify = 0);
    uint32_t MediaType() const;
    long SetMediaType(uint32_t type, char notify = 0);
    bool IsInvisible() const;
    long SetInvisible(bool invisible, char notify = 0);
    int32_t LinkedToEventID() const;
    // Only an event of the same theater (or 0) may be linked: -22 otherwise.
    long SetLinkedToEventID(int32_t id, char notify = 0);

    // Flags.
    // The flags a run action uses: the stored play flags, def when none are stored.
    int32_t PlayFlags(int32_t def = 6) const;
    long SetPlayFlags(int32_t flags, char notify = 0);
    int32_t ActionFlags() const;
    long SetActionFlags(int32_t flags, char notify = 0);
    int32_t DefaultActionFlags() const;
    long SetDefaultActionFlags(int32_t flags, char notify = 0);
    int32_t EndActionFlags() const;
    long SetEndActionFlags(int32_t flags, char notify = 0);

    // Times, in theater units.
    int64_t MediaInOffset() const;
    long SetMediaInOffset(int64_t t, char notify = 0);
    int64_t MediaOutOffset() const;
    long SetMediaOutOffset(int64_t t, char notify = 0);
    int64_t PlayHead() const;
    bool HasPlayHead() const;
    long SetPlayHead(int64_t t, char notify = 0);
    long RemovePlayHead();
    int64_t ActionTime() const;
    int64_t ActionDuration() const;
    // Action start, duration (local end) and flags at once.
    long SetAction(int64_t start, int64_t duration, int32_t flags, char notify = 0);

    // Any variable by id.
    int32_t AsInt32(uint32_t key, int32_t def = 0) const;
    long SetInt32(uint32_t key, int32_t value, char notify = 0);
    int64_t AsInt64(uint32_t key, int64_t def = 0) const;
    long SetInt64(uint32_t key, int64_t value, char notify = 0);
    float AsFloat(uint32_t key, float def = 0.0f) const;
    long SetFloat(uint32_t key, float value, char notify = 0);
    bool AsBool(uint32_t key, bool def = false) const;
    long SetBool(uint32_t key, bool value, char notify = 0);
    // Any typed variable: copied out (false when absent) or in (its id is the key).
    bool GetVariable(uint32_t key, yVariable& out) const;
    long PutVariable(const yVariable& value, char notify = 0);
    long RemoveID(uint32_t key);
    bool ExistsID(uint32_t key) const;

    // Timestamp ('time'): IncrementTimestamp tells observers of 'time' and makes renderers redraw.
    int32_t Timestamp() const;
    long IncrementTimestamp();

    // Title, filter list and transition records: data children of the event. The pointer forms
    // are valid while the caller holds the lock; the copying forms copy in or out (children too).
    // A record deeper than the theater's depth bound is refused (-22).
    yRecord* GetVeilRecordPtr() const;
    // The data record of that kind ('ratt') of an event record, without a bound accessor (render
    // passes, which hold the theater's read lock already). Null when none.
    static const yRecord* AttachmentOf(const yRecord& event, uint32_t kind);
    long GetVeilRecord(yRecord& out) const;
    long SetVeilRecord(const yRecord* record, char notify = 0);
    yRecord* GetFilterListRecord(bool create = false);
    long SetFilterListRecord(const yRecord* record, char notify = 0);
    yRecord* GetTransitionRecordPtr() const;
    long SetTransitionRecord(const yRecord* record, char notify = 0);

    // Settings helpers over this event (they keep a copy of this accessor). 0 or -1.
    long AssignToPositionSettings(nePositionSettings& settings) const;
    long AssignToMotionSettings(neMotionSettings& settings) const;
    long AssignToAudioSettings(neAudioSettings& settings) const;

private:
    static constexpr uint32_t kSourceKey = 'rsid';
    friend class neAccessorLock;

    yRecord* attachment(uint32_t kind) const;
    long set_attachment(uint32_t kind, const yRecord* record, char notify);
    // Records the event's current state of key (or attachment kind) before a change.
    void record_variable(yRecord* event, uint32_t key);
    void record_attachment(yRecord* event, uint32_t kind);
    void replay(bool undo, long mark_id, bool by_mark);

    neTheater* theater_ = nullptr;
    int32_t id_ = 0;
    int32_t mode_ = kLockEach;
    yUndo* undo_ = nullptr;
};
