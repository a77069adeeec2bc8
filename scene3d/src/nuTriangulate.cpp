#include "nuTriangulate.h"

#include <cmath>

namespace {

// Twice the signed area of (a, b, c) in the plane.
inline float cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

}  // namespace

void nu_triangulator::fan(int32_t n)
{
    corners.clear();
    for (int32_t k = 1; k + 1 < n; ++k) {
        corners.push_back(0);
        corners.push_back(k);
        corners.push_back(k + 1);
    }
}

nu_polygon_kind nu_triangulator::Triangulate(const float* const* pos, int32_t n)
{
    fan(n);
    if (n <= 3)
        return kPolygonConvex;
    // Newell's normal: the plane the polygon is drawn in, also when it is not planar.
    double nx = 0, ny = 0, nz = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float* a = pos[i];
        const float* b = pos[(i + 1) % n];
        nx += double(a[1] - b[1]) * double(a[2] + b[2]);
        ny += double(a[2] - b[2]) * double(a[0] + b[0]);
        nz += double(a[0] - b[0]) * double(a[1] + b[1]);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (!(ax + ay + az > 0) || !std::isfinite(ax + ay + az))
        return kPolygonConvex;   // no area: any split draws nothing
    // Drop the normal's largest axis; the sign of the area gives the winding in that plane.
    const int drop = az >= ax && az >= ay ? 2 : ax >= ay ? 0 : 1;
    const int iu = drop == 0 ? 1 : 0, iv = drop == 2 ? 1 : 2;
    u_.resize(size_t(n));
    v_.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        u_[size_t(i)] = pos[i][iu];
        v_[size_t(i)] = pos[i][iv];
    }
    double area = 0, turning = 0;
    float extent = 0;
    bool reflex = false;
    for (int32_t i = 0; i < n; ++i) {
        const size_t j = size_t((i + 1) % n);
        area += double(u_[size_t(i)]) * v_[j] - double(u_[j]) * v_[size_t(i)];
        extent = std::fmax(extent, std::fmax(std::fabs(u_[size_t(i)]), std::fabs(v_[size_t(i)])));
    }
    const float orientation = area >= 0 ? 1.0f : -1.0f;
    const float eps = extent * extent * 1e-6f;
    for (int32_t i = 0; i < n; ++i) {
        const size_t p = size_t((i + n - 1) % n), c = size_t(i), q = size_t((i + 1) % n);
        const float t = cross(u_[p], v_[p], u_[c], v_[c], u_[q], v_[q]) * orientation;
        if (t < -eps)
            reflex = true;
        const double e1 = std::atan2(double(v_[c]) - v_[p], double(u_[c]) - u_[p]);
        const double e2 = std::atan2(double(v_[q]) - v_[c], double(u_[q]) - u_[c]);
        double turn = e2 - e1;
        while (turn > M_PI) turn -= 2 * M_PI;
        while (turn < -M_PI) turn += 2 * M_PI;
        turning += turn;
    }
    // A convex polygon turns once around; a star drawn with crossing edges turns more.
    if (!reflex && std::fabs(std::fabs(turning) - 2 * M_PI) < 0.5)
        return kPolygonConvex;
    // Both tests below are quadratic in the corners.
    if (int64_t(n) * n > budget)
        return kPolygonOverBudget;
    if (self_intersecting(n))
        return kPolygonSelfIntersecting;
    clip_ears(n, orientation, eps);
    return budget <= 0 ? kPolygonOverBudget : kPolygonConcave;
}

// Two edges that cross properly (not ones that touch or overlap along a line, as the two sides
// of the seam of an outline with a hole do).
bool nu_triangulator::self_intersecting(int32_t n)
{
    budget -= int64_t(n) * n / 2;
    for (int32_t i = 0; i < n; ++i) {
        const size_t a = size_t(i), b = size_t((i + 1) % n);
        for (int32_t j = i + 2; j < n; ++j) {
            const size_t c = size_t(j), d = size_t((j + 1) % n);
            if (d == a)
                continue;
            const float d1 = cross(u_[a], v_[a], u_[b], v_[b], u_[c], v_[c]);
            const float d2 = cross(u_[a], v_[a], u_[b], v_[b], u_[d], v_[d]);
            const float d3 = cross(u_[c], v_[c], u_[d], v_[d], u_[a], v_[a]);
            const float d4 = cross(u_[c], v_[c], u_[d], v_[d], u_[b], v_[b]);
            if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
                return true;
        }
    }
    return false;
}

// Ear clipping: a corner whose triangle turns the polygon's way and holds no other corner (on its
// edges included, except corners at the same place as its own, as seams have) is cut off. When
// none is left (rounding), corners on a line go as empty triangles, then the rest as a fan.
void nu_triangulator::clip_ears(int32_t n, float orientation, float eps)
{
    corners.clear();
    prev_.resize(size_t(n));
    next_.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        prev_[size_t(i)] = (i + n - 1) % n;
        next_[size_t(i)] = (i + 1) % n;
    }
    auto same = [&](int32_t a, int32_t b) { return u_[size_t(a)] == u_[size_t(b)] && v_[size_t(a)] == v_[size_t(b)]; };
    auto turn = [&](int32_t i) {
        const size_t p = size_t(prev_[size_t(i)]), c = size_t(i), q = size_t(next_[size_t(i)]);
        return cross(u_[p], v_[p], u_[c], v_[c], u_[q], v_[q]) * orientation;
    };
    auto is_ear = [&](int32_t i) {
        const int32_t p = prev_[size_t(i)], q = next_[size_t(i)];
        if (!(turn(i) > 0))
            return false;
        for (int32_t r = next_[size_t(q)]; r != p; r = next_[size_t(r)]) {
            if (same(r, p) || same(r, i) || same(r, q))
                continue;
            const float x = u_[size_t(r)], y = v_[size_t(r)];
            const float s1 = cross(u_[size_t(p)], v_[size_t(p)], u_[size_t(i)], v_[size_t(i)], x, y) * orientation;
            const float s2 = cross(u_[size_t(i)], v_[size_t(i)], u_[size_t(q)], v_[size_t(q)], x, y) * orientation;
            const float s3 = cross(u_[size_t(q)], v_[size_t(q)], u_[size_t(p)], v_[size_t(p)], x, y) * orientation;
            if (s1 >= 0 && s2 >= 0 && s3 >= 0)
                return false;
        }
        return true;
    };
    auto cut = [&](int32_t i) {
        const int32_t p = prev_[size_t(i)], q = next_[size_t(i)];
        corners.push_back(p);
        corners.push_back(i);
        corners.push_back(q);
        next_[size_t(p)] = q;
        prev_[size_t(q)] = p;
        return q;
    };
    int32_t left = n, i = 0, tried = 0;
    while (left > 3) {
        budget -= left;
        if (budget <= 0)
            break;
        if (is_ear(i)) {
            i = prev_[size_t(cut(i))];   // the corner before may have become an ear
            --left;
            tried = 0;
            continue;
        }
        i = next_[size_t(i)];
        if (++tried < left)
            continue;
        // A whole round without an ear: a corner on a line (or a spike) goes as an empty triangle.
        int32_t flat = -1;
        for (int32_t k = 0, r = i; k < left && flat < 0; ++k, r = next_[size_t(r)])
            if (std::fabs(turn(r)) <= eps || same(prev_[size_t(r)], next_[size_t(r)]))
                flat = r;
        if (flat < 0)
            break;
        i = prev_[size_t(cut(flat))];
        --left;
        tried = 0;
    }
    // The rest as a fan from the current corner.
    const int32_t first = i;
    for (int32_t r = next_[size_t(first)]; next_[size_t(r)] != first; r = next_[size_t(r)]) {
        corners.push_back(first);
        corners.push_back(r);
        corners.push_back(next_[size_t(r)]);
    }
}
