// nuMatrix: the matrix kit of the render device, in the row-vector, left-handed form of Direct3D's
// extension library: a point p is transformed as p x M (p a row), so M = A x B applies A first.
// m[3][0..2] is the translation. The formulas are D3DX's own (PerspectiveFovLH, LookAtLH, ...).
//
// Plain value types and free functions: no state, any thread.
#pragma once

struct nuVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct nuMatrix {
    float m[4][4];
    bool operator==(const nuMatrix&) const = default;
};

// Identity.
nuMatrix nuMatrixIdentity();
// a x b (a applied first).
nuMatrix nuMatrixMultiply(const nuMatrix& a, const nuMatrix& b);
nuMatrix nuMatrixScaling(float sx, float sy, float sz);
nuMatrix nuMatrixTranslation(float x, float y, float z);
// Rotations by angle radians, clockwise looking along the axis toward the origin (left-handed).
nuMatrix nuMatrixRotationX(float angle);
nuMatrix nuMatrixRotationY(float angle);
nuMatrix nuMatrixRotationZ(float angle);
// Left-handed perspective: vertical field of view fovy radians, aspect = width / height; depth maps
// zn..zf to 0..1.
nuMatrix nuMatrixPerspectiveFovLH(float fovy, float aspect, float zn, float zf);
// Left-handed look-at from eye toward at with up.
nuMatrix nuMatrixLookAtLH(const nuVec3& eye, const nuVec3& at, const nuVec3& up);
nuMatrix nuMatrixTranspose(const nuMatrix& a);

// (x, y, z, 1) x M divided by its w (D3DXVec3TransformCoord); w of 0 gives the undivided result.
nuVec3 nuVec3TransformCoord(const nuVec3& v, const nuMatrix& m);
nuVec3 nuVec3Normalize(const nuVec3& v);
nuVec3 nuVec3Cross(const nuVec3& a, const nuVec3& b);
float nuVec3Dot(const nuVec3& a, const nuVec3& b);
