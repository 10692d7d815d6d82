/*
 * Builds fixed camera parameters and inverts their radial distortion: the offset from the centre
 * keeps its direction, only its length is solved for, and the scale is divided out last.
 */
#include "camera_fixture.h"

#include <cmath>

ARParam referenceCamera()
{
    ARParam p{};
    p.xsize = 640;
    p.ysize = 480;
    const double mat[3][4] = {{700.95147029922452, 0, 316.5, 0}, {0, 726.09418165353668, 241.5, 0}, {0, 0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            p.mat[r][c] = mat[r][c];
    const double dist[4] = {318.5, 263.5, 26.2, 1.0127565206658486};
    for (int i = 0; i < 4; ++i)
        p.dist_factor[i] = dist[i];
    return p;
}

void referenceObserv2Ideal(const double dist[4], double ox, double oy, double *ix, double *iy)
{
    const double p = dist[2] / 1e8;
    const double px = ox - dist[0];
    const double py = oy - dist[1];
    const double q = std::hypot(px, py);
    if (q == 0) {
        *ix = dist[0];
        *iy = dist[1];
        return;
    }
    // (1 - p r^2) r grows with r up to the radius where it peaks.
    double lo = 0;
    // The slope 1 - 3pr^2 is zero at this radius, about 1128 for p = 2.62e-7. With p <= 0 the root
    // is at most q, so 4q + 1 bounds it.
    double hi = p > 0 ? std::sqrt(1.0 / (3.0 * p)) : 4 * q + 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((1 - p * mid * mid) * mid < q)
            lo = mid;
        else
            hi = mid;
    }
    const double r = 0.5 * (lo + hi);
    *ix = px * r / q / dist[3] + dist[0];
    *iy = py * r / q / dist[3] + dist[1];
}
