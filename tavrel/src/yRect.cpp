/*
 * Rectangle arithmetic on four edges. The moving, insetting and combining methods work out the new
 * edges from the old ones and hand all four to Set in a single call. Touching edges count as
 * overlap, and a point on an edge counts as inside.
 */
#include "yRect.h"

#include <algorithm>

#include "yRecord.h"

yRect::yRect(const yRecord* record, long l, long t, long r, long b) {
    Set(l, t, r, b);
    if (!record)
        return;
    left = record->AsInt32("left", l);
    top = record->AsInt32("top", t);
    right = record->AsInt32("right", r);
    bottom = record->AsInt32("bottom", b);
    // Applied after the edges, so a width or height in the record works on top of right and
    // bottom.
    if (record->ExistsName("width"))
        SetWidth(record->AsInt32("width", 0));
    if (record->ExistsName("height"))
        SetHeight(record->AsInt32("height", 0));
}

void yRect::InsetRect(long dx, long dy) {
    Set(left + dx, top + dy, right - dx, bottom - dy);
}

void yRect::MoveBy(long dx, long dy) {
    Set(left + dx, top + dy, right + dx, bottom + dy);
}

void yRect::MoveTo(long x, long y) {
    MoveBy(x - left, y - top);
}

bool yRect::Intersects(const yRect& o) const {
    return left <= o.right && o.left <= right && top <= o.bottom && o.top <= bottom;
}

bool yRect::Contains(const yPoint& p) const {
    return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
}

void yRect::Union(const yRect& o) {
    Set(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom));
}

// Ask Intersects first: for spans 0 to 10 and 20 to 30 this hands Set a left of 20 and a right of
// 10.
void yRect::Intersection(const yRect& o) {
    Set(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
}

void yRect::CenterInParent(const yRect& parent) {
    long w = Width(), h = Height();
    MoveTo(parent.left + parent.Width() / 2 - w / 2, parent.top + parent.Height() / 2 - h / 2);
}
