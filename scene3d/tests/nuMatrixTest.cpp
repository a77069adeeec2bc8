/*
 * Checks the matrix functions in two ways: element by element against the written-out formula, and
 * by sending points through the matrix to see where they land. Vectors are rows multiplied from
 * the left, so translation sits in the last row and a product applies its left factor first. The
 * tables and expected values below depend on that convention.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nuMatrix.h"

namespace {

// The tolerance is absolute, which suits the small coordinates used here; what names the failing
// case in the output.
void ExpectNear(const nuVec3& got, float x, float y, float z, const char* what) {
    EXPECT_NEAR(got.x, x, 1e-5f) << what;
    EXPECT_NEAR(got.y, y, 1e-5f) << what;
    EXPECT_NEAR(got.z, z, 1e-5f) << what;
}

}  // namespace

// D3DX's own formulas, element by element.
TEST(nuMatrixTest, PerspectiveFovLHMatchesTheFormula) {
    const float fovy = 0.4712389f, aspect = 1.5f, zn = 0.1f, zf = 100.0f;
    const nuMatrix m = nuMatrixPerspectiveFovLH(fovy, aspect, zn, zf);
    const float ys = 1.0f / std::tan(fovy / 2), xs = ys / aspect;
    // The 1 in the third row copies z into w, and nuVec3TransformCoord then divides by it. With zn
    // = 0.1 and zf = 100 the depth factor is about 1.001, so the near plane gives 0.1001 - 0.1001
    // = 0 and the far plane (100.1 - 0.1) / 100 = 1.
    const float want[4][4] = {{xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m.m[i][j], want[i][j]) << i << "," << j;
    // Depth 0 at the near plane and 1 at the far plane; the top of the view at distance 10 maps to y 1.
    ExpectNear(nuVec3TransformCoord({0, 0, zn}, m), 0, 0, 0, "near");
    EXPECT_NEAR(nuVec3TransformCoord({0, 0, zf}, m).z, 1.0f, 1e-5f);
    const float top = 10.0f * std::tan(fovy / 2);
    // Depth depends on z alone, so the expected value is taken from the point on the axis at the
    // same distance.
    ExpectNear(nuVec3TransformCoord({top * aspect, top, 10}, m), 1, 1, nuVec3TransformCoord({0, 0, 10}, m).z, "corner");
}

TEST(nuMatrixTest, LookAtLHMatchesTheFormula) {
    const nuVec3 eye{1, 2, -10}, at{0, 0, 0}, up{0, 1, 0};
    const nuMatrix m = nuMatrixLookAtLH(eye, at, up);
    // z points from the eye to the target. The cross product with up fails if both are parallel,
    // so up must differ from the viewing direction. y needs no normalising because z and x are
    // already perpendicular unit vectors.
    const nuVec3 z = nuVec3Normalize({at.x - eye.x, at.y - eye.y, at.z - eye.z});
    const nuVec3 x = nuVec3Normalize(nuVec3Cross(up, z));
    const nuVec3 y = nuVec3Cross(z, x);
    // The axes stand in the columns, and the last row moves the eye to the origin.
    const float want[4][4] = {{x.x, y.x, z.x, 0},
                              {x.y, y.y, z.y, 0},
                              {x.z, y.z, z.z, 0},
                              {-nuVec3Dot(x, eye), -nuVec3Dot(y, eye), -nuVec3Dot(z, eye), 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(m.m[i][j], want[i][j]) << i << "," << j;
    // The target lies straight ahead at the eye's distance.
    const float dist = std::sqrt(1.0f + 4.0f + 100.0f);
    ExpectNear(nuVec3TransformCoord(at, m), 0, 0, dist, "target");
    ExpectNear(nuVec3TransformCoord(eye, m), 0, 0, 0, "eye");
}

TEST(nuMatrixTest, RowVectorTransformsTable) {
    const float h = float(M_PI) / 2;
    // The last two cases differ only in factor order: x = 1 becomes 1 * 2 + 1 = 3 when scaled
    // first, but (1 + 1) * 2 = 4 when moved first.
    struct Case {
        const char* name;
        nuMatrix m;
        nuVec3 in;
        nuVec3 out;
    } cases[] = {
        {"identity", nuMatrixIdentity(), {1, 2, 3}, {1, 2, 3}},
        {"scaling", nuMatrixScaling(2, 3, 4), {1, 1, 1}, {2, 3, 4}},
        {"translation", nuMatrixTranslation(5, -1, 2), {1, 1, 1}, {6, 0, 3}},
        // Left-handed: x toward y about z, y toward z about x, z toward x about y.
        {"rotation z", nuMatrixRotationZ(h), {1, 0, 0}, {0, 1, 0}},
        {"rotation x", nuMatrixRotationX(h), {0, 1, 0}, {0, 0, 1}},
        {"rotation y", nuMatrixRotationY(h), {0, 0, 1}, {1, 0, 0}},
        // a x b applies a first: scale, then move.
        {"scale then translate", nuMatrixMultiply(nuMatrixScaling(2, 2, 2), nuMatrixTranslation(1, 0, 0)), {1, 1, 1}, {3, 2, 2}},
        {"translate then scale", nuMatrixMultiply(nuMatrixTranslation(1, 0, 0), nuMatrixScaling(2, 2, 2)), {1, 1, 1}, {4, 2, 2}},
    };
    for (const Case& c : cases) ExpectNear(nuVec3TransformCoord(c.in, c.m), c.out.x, c.out.y, c.out.z, c.name);
}

TEST(nuMatrixTest, MultiplyIsAssociativeAndTransposeSwaps) {
    const nuMatrix a = nuMatrixRotationX(0.3f), b = nuMatrixTranslation(1, 2, 3), c = nuMatrixScaling(1, 2, 0.5f);
    const nuMatrix left = nuMatrixMultiply(nuMatrixMultiply(a, b), c);
    const nuMatrix right = nuMatrixMultiply(a, nuMatrixMultiply(b, c));
    // The two groupings round differently, so they are compared with a tolerance. Transposing just
    // moves elements, which allows the exact comparison at the end.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(left.m[i][j], right.m[i][j], 1e-6f);
    const nuMatrix t = nuMatrixTranspose(b);
    EXPECT_FLOAT_EQ(t.m[0][3], 1.0f);
    EXPECT_FLOAT_EQ(t.m[3][0], 0.0f);
    EXPECT_EQ(nuMatrixTranspose(t), b);
}
