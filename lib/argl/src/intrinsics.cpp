// Camera intrinsics for the frustum.
#include "intrinsics.h"

#include <cmath>

// Recovers the intrinsics by Gram-Schmidt from the bottom row up: the length left in a row after
// removing the rows below it becomes a diagonal entry, and the projections removed become the
// entries to its right.
void arglIntrinsics(const double mat[3][4], double k[3][3])
{
    // M = K R with R orthonormal: peel R's rows off M's rows from the bottom.
    const double *m0 = mat[0];
    const double *m1 = mat[1];
    const double *m2 = mat[2];
    auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double r2[3];
    double r1[3];
    const double k22 = std::sqrt(dot(m2, m2));
    for (int i = 0; i < 3; ++i)
        r2[i] = k22 > 0 ? m2[i] / k22 : 0.0;
    const double k12 = dot(m1, r2);
    double rest[3];
    for (int i = 0; i < 3; ++i)
        rest[i] = m1[i] - k12 * r2[i];
    const double k11 = std::sqrt(dot(rest, rest));
    for (int i = 0; i < 3; ++i)
        r1[i] = k11 > 0 ? rest[i] / k11 : 0.0;
    const double k02 = dot(m0, r2);
    const double k01 = dot(m0, r1);
    for (int i = 0; i < 3; ++i)
        rest[i] = m0[i] - k02 * r2[i] - k01 * r1[i];
    const double k00 = std::sqrt(dot(rest, rest));
    // A common scale on the matrix cancels here: with k22 = 2 and k00 = 1200, K[0][0] is 600. A
    // zero bottom row divides by 1 instead.
    const double n = k22 > 0 ? k22 : 1.0;
    k[0][0] = k00 / n;
    k[0][1] = k01 / n;
    k[0][2] = k02 / n;
    k[1][0] = 0.0;
    k[1][1] = k11 / n;
    k[1][2] = k12 / n;
    k[2][0] = 0.0;
    k[2][1] = 0.0;
    k[2][2] = 1.0;
}
