// Triangulation of one polygon for the mesh object: convex polygons as a fan from the first corner,
// concave and non-planar ones by ear clipping in the polygon's plane, self-intersecting ones as a fan.
#pragma once
#include <cstdint>
#include <vector>

enum nu_polygon_kind {
    kPolygonConvex,
    kPolygonConcave,
    kPolygonSelfIntersecting,   // drawn as a fan
    kPolygonOverBudget,         // drawn as a fan: the object's clipping work is spent
};

// Scratch kept between polygons, so that loading a mesh allocates per object, not per polygon.
struct nu_triangulator {
    // Steps of the quadratic tests left for the object, so that a crafted file of many large
    // concave polygons cannot make loading take hours.
    int64_t budget = int64_t(1) << 28;
    std::vector<int32_t> corners;   // out: three corner indices a triangle

    // Corner i is at pos[i][0..2]; fills `corners` with exactly n - 2 triangles (n >= 3), each
    // wound as the polygon is.
    nu_polygon_kind Triangulate(const float* const* pos, int32_t n);

private:
    std::vector<float> u_, v_;          // corners in the polygon's plane
    std::vector<int32_t> prev_, next_;  // the corners left while clipping

    void fan(int32_t n);
    bool self_intersecting(int32_t n);
    void clip_ears(int32_t n, float orientation, float eps);
};
