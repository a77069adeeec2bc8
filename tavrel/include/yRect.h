// Rectangles and points stored in record variables ('r', 'p', 'P').
// Plain copyable values; rectangle edges are inclusive (width = right - left + 1).
#pragma once
#include <cstdint>

class yRecord;

struct yPoint {
    int32_t x = 0;
    int32_t y = 0;

    yPoint() = default;
    yPoint(long px, long py) : x(int32_t(px)), y(int32_t(py)) {}
    void Set(long px, long py) { x = int32_t(px); y = int32_t(py); }
    void Print(const char* = nullptr) const {}
    bool operator==(const yPoint&) const = default;
};

struct yFloatPoint {
    float x = 0.0f;
    float y = 0.0f;

    yFloatPoint() = default;
    yFloatPoint(float px, float py) : x(px), y(py) {}
    void Set(float px, float py) { x = px; y = py; }
    void Print(const char* = nullptr) const {}
    bool operator==(const yFloatPoint&) const = default;
};

struct yRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    yRect() = default;
    yRect(long l, long t, long r, long b) { Set(l, t, r, b); }
    // (0, 0, width - 1, height - 1).
    yRect(long width, long height) { Set(0, 0, width - 1, height - 1); }
    // The record's "left", "top", "right", "bottom" (each defaulting to its argument); "width" and
    // "height", when present, set right and bottom from left and top. A null record gives the arguments.
    yRect(const yRecord* record, long l, long t, long r, long b);

    void Set(long l, long t, long r, long b) {
        left = int32_t(l); top = int32_t(t); right = int32_t(r); bottom = int32_t(b);
    }

    long Width() const { return long(right) - left + 1; }
    long Height() const { return long(bottom) - top + 1; }
    void SetWidth(long w) { right = int32_t(left + w - 1); }
    void SetHeight(long h) { bottom = int32_t(top + h - 1); }
    void SetSize(long w, long h) { SetWidth(w); SetHeight(h); }

    void InsetRect(long dx, long dy);
    void MoveBy(long dx, long dy);
    void MoveTo(long x, long y);

    bool Intersects(const yRect& other) const;
    bool Contains(const yPoint& p) const;
    void Union(const yRect& other);
    // May leave an invalid rectangle when the two do not meet.
    void Intersection(const yRect& other);
    void CenterInParent(const yRect& parent);
    bool Valid() const { return left <= right && top <= bottom; }
    void Print(const char* = nullptr) const {}

    bool operator==(const yRect&) const = default;
};
