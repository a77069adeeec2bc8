// Finding, adding and walking the children of a shot's events: shot -> layers (type 4, the kind
// in the z-order) -> channels (type 2, by channel id) -> sources (type 1 or 2).
// Each operation takes the parent's event lock (the theater's lock; re-entrant, so callers may
// hold the write lock). An out accessor is bound with lock mode 3 and the parent's undo.
// Results: 0 found or made, -1 otherwise.
#pragma once
#include <cstdint>

class neEventAccessor;

class kaEventUtils {
public:
    // z-order of a layer kind (1..5), 2 for any other kind; the kind of a z-order, 0 for none.
    static int32_t ZOrderForLayerKind(int32_t kind);
    static int32_t LayerKindForZOrder(int32_t z_order);

    static long FindOrAddLayer(const neEventAccessor& parent, neEventAccessor& out, int32_t kind, bool write);
    static long LayerAt(const neEventAccessor& parent, neEventAccessor& out, int32_t n);
    static long FindOrAddChannel(const neEventAccessor& parent, neEventAccessor& out, int32_t channel_id, bool write);
    static long ChannelAt(const neEventAccessor& parent, neEventAccessor& out, int32_t n);
    static long SourceAt(const neEventAccessor& parent, int32_t n, neEventAccessor& out);
    static long ChildByMediaType(const neEventAccessor& parent, uint32_t media_type, neEventAccessor& out, int32_t n);
    static long AddSource(const neEventAccessor& parent, neEventAccessor& out);
    static long RemoveChildren(const neEventAccessor& parent);
    // The event's local time at now: the first or the second result of neTheaterPatron::GetLocalTime
    // (both in theater units); 0 without a record.
    static int64_t ActionLocalTime(const neEventAccessor& event, int64_t now, int64_t media_timescale,
                                   int64_t media_duration, bool first);
};
