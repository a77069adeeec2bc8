/*
 * Builds and combines 4x4 matrices and 3-vectors for placing, turning and projecting points.
 * Points are row vectors: nuVec3TransformCoord multiplies the point from the left, so translation
 * sits in row 3 and nuMatrixMultiply(a, b) applies a before b. The functions share no state and
 * return their results by value.
 */
#include "nuMatrix.h"

#include <cmath>

nuMatrix nuMatrixIdentity()
{
    nuMatrix r{};
    r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
    return r;
}

nuMatrix nuMatrixMultiply(const nuMatrix& a, const nuMatrix& b)
{
    nuMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

nuMatrix nuMatrixScaling(float sx, float sy, float sz)
{
    nuMatrix r{};
    r.m[0][0] = sx;
    r.m[1][1] = sy;
    r.m[2][2] = sz;
    r.m[3][3] = 1.0f;
    return r;
}

nuMatrix nuMatrixTranslation(float x, float y, float z)
{
    nuMatrix r = nuMatrixIdentity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

// The angle is in radians. A positive quarter turn takes +y to +z here, +z to +x in
// nuMatrixRotationY and +x to +y in nuMatrixRotationZ.
nuMatrix nuMatrixRotationX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    nuMatrix r = nuMatrixIdentity();
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

nuMatrix nuMatrixRotationY(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    nuMatrix r = nuMatrixIdentity();
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

nuMatrix nuMatrixRotationZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    nuMatrix r = nuMatrixIdentity();
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

nuMatrix nuMatrixPerspectiveFovLH(float fovy, float aspect, float zn, float zf)
{
    const float ys = 1.0f / std::tan(fovy / 2.0f);
    const float xs = ys / aspect;
    nuMatrix r{};
    r.m[0][0] = xs;
    r.m[1][1] = ys;
    // Depth after the divide by w runs from 0 at zn to 1 at zf, so the two must differ. With zn 1
    // and zf 101 the depth cells are 1.01 and -1.01, and z 101 gives (102.01 - 1.01) / 101 = 1.
    r.m[2][2] = zf / (zf - zn);
    r.m[2][3] = 1.0f;
    r.m[3][2] = -zn * zf / (zf - zn);
    return r;
}

nuVec3 nuVec3Cross(const nuVec3& a, const nuVec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float nuVec3Dot(const nuVec3& a, const nuVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

nuVec3 nuVec3Normalize(const nuVec3& v)
{
    const float len = std::sqrt(nuVec3Dot(v, v));
    // A zero vector has no direction and comes back unchanged instead of being divided by zero.
    if (len == 0.0f)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}

nuMatrix nuMatrixLookAtLH(const nuVec3& eye, const nuVec3& at, const nuVec3& up)
{
    const nuVec3 zaxis = nuVec3Normalize({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    // up must not be parallel to the view direction, or this cross product is zero and the x and y
    // axes vanish.
    const nuVec3 xaxis = nuVec3Normalize(nuVec3Cross(up, zaxis));
    const nuVec3 yaxis = nuVec3Cross(zaxis, xaxis);
    nuMatrix r{};
    r.m[0][0] = xaxis.x;
    r.m[1][0] = xaxis.y;
    r.m[2][0] = xaxis.z;
    r.m[0][1] = yaxis.x;
    r.m[1][1] = yaxis.y;
    r.m[2][1] = yaxis.z;
    r.m[0][2] = zaxis.x;
    r.m[1][2] = zaxis.y;
    r.m[2][2] = zaxis.z;
    // The axes fill the columns, so these negated dot products make eye land on the origin.
    r.m[3][0] = -nuVec3Dot(xaxis, eye);
    r.m[3][1] = -nuVec3Dot(yaxis, eye);
    r.m[3][2] = -nuVec3Dot(zaxis, eye);
    r.m[3][3] = 1.0f;
    return r;
}

nuMatrix nuMatrixTranspose(const nuMatrix& a)
{
    nuMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[j][i];
    return r;
}

nuVec3 nuVec3TransformCoord(const nuVec3& v, const nuMatrix& m)
{
    float out[4];
    for (int j = 0; j < 4; ++j)
        out[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + m.m[3][j];
    // With w at 0 there is nothing to divide by, so the undivided coordinates are returned.
    if (out[3] == 0.0f)
        return {out[0], out[1], out[2]};
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}
