/*
 * Finds, adds and removes the child events of a theater event, and walks the channels of a shot
 * layer by layer. The searches hold the parent's lock through EventLock, go over the child records
 * in order, pass over those with an attachment and point the caller's accessor at the match; 0
 * means found or added, -1 means not. The FindOrAdd methods search and add under one lock, so with
 * write set nothing can slip in between. kaShotChannelIterator is built on LayerAt and ChannelAt
 * and looks up by index at each step, holding no lock from one step to the next.
 */
#include "kaEventUtils.h"

#include "kaEventAccessor.h"
#include "kaShotChannelIterator.h"
#include "neKeys.h"
#include "neTheater.h"
#include "yRecord.h"

kaEventAccessor::~kaEventAccessor() = default;

namespace {

// The parent's lock for the scope of a walk; ok() false without a theater or when refused.
class EventLock {
public:
    EventLock(const neEventAccessor& e, bool write) : e_(e), write_(write) {
        ok_ = (write ? e.LockWrite() : e.LockRead()) == 0;
    }
    // A refused lock must not be released, and write_ picks the unlock that matches the lock
    // taken.
    ~EventLock() {
        if (ok_)
            write_ ? e_.UnlockWrite() : e_.UnlockRead();
    }
    bool ok() const { return ok_; }

private:
    const neEventAccessor& e_;
    bool write_;
    bool ok_;
};

// Points `out` at an event of the parent's theater, with the parent's undo.
void point_id(neEventAccessor& out, const neEventAccessor& parent, int32_t id) {
    out.Set(id, parent.Theater(), neEventAccessor::kLockEach, const_cast<neEventAccessor&>(parent).Undo());
}

// A null record becomes id 0, the same id that clear() sets.
void point(neEventAccessor& out, const neEventAccessor& parent, yRecord* record) {
    point_id(out, parent, record ? record->RecordID() : 0);
}

void clear(neEventAccessor& out, const neEventAccessor& parent) { point_id(out, parent, 0); }

int32_t type_of(const yRecord* r) { return r->AsInt32(kneEventType, 0); }
bool is_data(const yRecord* r) { return r->ExistsID(kneAttachment); }

// Points `out` at the n-th child event (attachments skipped) that `match` accepts.
template <class Match>
long nth_child(const neEventAccessor& parent, neEventAccessor& out, int32_t n, Match match) {
    EventLock lock(parent, false);
    yRecord* p = lock.ok() ? parent.Record() : nullptr;
    if (!p)
        return -1;
    int32_t count = 0;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        // The count moves only after both tests pass, so skipped children take no index. With n =
        // 1 and the children source, attachment, source, the first source raises the count to 1,
        // the attachment leaves it, and the second source is the match.
        if (!is_data(c) && match(c) && count++ == n) {
            point(out, parent, c);
            return 0;
        }
    }
    return -1;
}

}  // namespace

// Kind 2 reads z[1] and gives -5. A kind outside 1 to 5 gets 2, the value of kind 1, so the way
// back through LayerKindForZOrder then gives 1.
int32_t kaEventUtils::ZOrderForLayerKind(int32_t kind) {
    static const int32_t z[] = {2, -5, 5, -10, 10};
    return kind >= 1 && kind <= 5 ? z[kind - 1] : 2;
}

// A z order outside the table gives 0, which is no kind. A record without a z order reads as 0 and
// so ends up here too.
int32_t kaEventUtils::LayerKindForZOrder(int32_t z) {
    switch (z) {
    case 2: return 1;
    case -5: return 2;
    case 5: return 3;
    case -10: return 4;
    case 10: return 5;
    default: return 0;
    }
}

long kaEventUtils::FindOrAddLayer(const neEventAccessor& parent, neEventAccessor& out, int32_t kind, bool write) {
    EventLock lock(parent, write);
    yRecord* p = lock.ok() ? parent.Record() : nullptr;
    if (!p)
        return -1;
    // Counts all children passed, attachments included, and starts at 1: with three children and
    // no match, the new layer gets channel id 4.
    int32_t counter = 1;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        point(out, parent, c);
        if (!is_data(c) && LayerKindForZOrder(c->AsInt32(kneZOrder, 0)) == kind)
            return 0;
        ++counter;
    }
    // The walk moved the accessor along with it, so without a match it would still stand on the
    // last child.
    clear(out, parent);
    if (!write)
        return -1;
    int32_t id = 0;
    if (parent.Theater()->AddEvent(kneTypeLayer, parent.EventID(), &id, 0, 0, 0) != 0)
        return -1;
    point_id(out, parent, id);
    out.SetChannelID(counter, 2);
    out.SetZOrder(ZOrderForLayerKind(kind), 2);
    return 0;
}

// n counts from 0 but count is raised before the comparison, hence n + 1: for n = 0 the first
// child of the type matches at count 1. The accessor follows the walk and may be left on a child
// that does not match, so it means something only when the result is 0.
static long nth_of_type(const neEventAccessor& parent, neEventAccessor& out, int32_t n, int32_t type) {
    EventLock lock(parent, false);
    yRecord* p = lock.ok() ? parent.Record() : nullptr;
    if (!p)
        return -1;
    int32_t count = 0;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        point(out, parent, c);
        if (!is_data(c) && type_of(c) == type && ++count == n + 1)
            return 0;
    }
    return -1;
}

long kaEventUtils::LayerAt(const neEventAccessor& parent, neEventAccessor& out, int32_t n) {
    return nth_of_type(parent, out, n, kneTypeLayer);
}

long kaEventUtils::ChannelAt(const neEventAccessor& parent, neEventAccessor& out, int32_t n) {
    // Without this the accessor would keep its earlier event when the lock is refused or the
    // parent has no children. It must not be the parent itself, which would be cleared before the
    // search.
    clear(out, parent);
    return nth_of_type(parent, out, n, kneTypeContainer);
}

long kaEventUtils::FindOrAddChannel(const neEventAccessor& parent, neEventAccessor& out, int32_t channel_id,
                                    bool write) {
    EventLock lock(parent, write);
    yRecord* p = lock.ok() ? parent.Record() : nullptr;
    if (!p)
        return -1;
    yRecordIterator it(*p);
    for (it.Init(); it(); it.Next()) {
        yRecord* c = it();
        // A child without a channel id reads as 0, so asking for channel 0 can find it. The event
        // type is not looked at.
        if (!is_data(c) && c->AsInt32(kneChannelID, 0) == channel_id) {
            point(out, parent, c);
            return 0;
        }
    }
    clear(out, parent);
    if (!write || !parent.Theater())
        return -1;
    int32_t id = 0;
    if (parent.Theater()->AddEvent(kneTypeContainer, parent.EventID(), &id, 0, 0, 0) != 0)
        return -1;
    point_id(out, parent, id);
    out.SetChannelID(channel_id, 2);
    return 0;
}

// Containers count as sources here and take up an index like any other.
long kaEventUtils::SourceAt(const neEventAccessor& parent, int32_t n, neEventAccessor& out) {
    return nth_child(parent, out, n, [](const yRecord* c) {
        int32_t t = type_of(c);
        return t == kneTypeSource || t == kneTypeContainer;
    });
}

long kaEventUtils::ChildByMediaType(const neEventAccessor& parent, uint32_t media_type, neEventAccessor& out,
                                    int32_t n) {
    return nth_child(parent, out, n,
                     [media_type](const yRecord* c) { return c->AsUInt32(kneMediaType, 0) == media_type; });
}

long kaEventUtils::AddSource(const neEventAccessor& parent, neEventAccessor& out) {
    int32_t id = 0;
    // An id of 0 is treated as a failure even when AddEvent reports success, because id 0 would
    // leave the accessor pointing at nothing.
    if (!parent.Theater() || parent.Theater()->AddEvent(kneTypeSource, parent.EventID(), &id, 0, 0, 0) != 0 || !id) {
        clear(out, parent);
        return -1;
    }
    point_id(out, parent, id);
    return 0;
}

long kaEventUtils::RemoveChildren(const neEventAccessor& parent) {
    EventLock lock(parent, true);
    yRecord* p = lock.ok() ? parent.Record() : nullptr;
    if (!p)
        return -1;
    // Deepest first: safe for any depth.
    while (p->ChildCount() > 0)
        neTheater::Dismantle(p->Child(0));
    parent.Theater()->NoteChange();
    return 0;
}

// GetLocalTime yields two times and the flag picks one. The result is also 0 when the event cannot
// be locked or has no record, so 0 alone does not prove a time.
int64_t kaEventUtils::ActionLocalTime(const neEventAccessor& event, int64_t now, int64_t media_timescale,
                                      int64_t media_duration, bool first) {
    EventLock lock(event, false);
    yRecord* r = lock.ok() ? event.Record() : nullptr;
    if (!r)
        return 0;
    int64_t a = 0, b = 0;
    neTheaterPatron::GetLocalTime(now, r, r->AsInt32(kneActionFlags, 0), 1000000, media_timescale, media_duration, &a,
                                  &b);
    return first ? a : b;
}

// ---- kaShotChannelIterator ----

kaShotChannelIterator::kaShotChannelIterator(const neEventAccessor& shot) : shot_(&shot) {
    layer_index_ = -1;
    next_layer();
}

// Moves to the first channel of the next layer that has one; layers without channels are passed.
void kaShotChannelIterator::next_layer() {
    channel_index_ = 0;
    for (;;) {
        ++layer_index_;
        if (kaEventUtils::LayerAt(*shot_, layer_, layer_index_) != 0) {
            valid_ = false;
            return;
        }
        if (kaEventUtils::ChannelAt(layer_, channel_, 0) == 0) {
            valid_ = true;
            return;
        }
    }
}

void kaShotChannelIterator::Next() {
    if (!valid_)
        return;
    // The index is raised only when the next channel exists. A failed lookup may have moved
    // channel_, but next_layer then sets it anew or ends the walk, after which channel_ must not
    // be used.
    if (kaEventUtils::ChannelAt(layer_, channel_, channel_index_ + 1) == 0) {
        ++channel_index_;
        return;
    }
    next_layer();
}
