// Inverse-mapping renderer for synthetic camera frames.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Mat3 {
    double m[3][3];
};

// The result applies b first and a second when it multiplies a column vector, which is how
// scenePose and sceneRender chain their transforms.
Mat3 mul(const Mat3 &a, const Mat3 &b)
{
    // Must start at zero, because the loop below only accumulates into it.
    Mat3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Inverts by adjugate over determinant. On a near-zero determinant it returns false and leaves
// *out untouched. *out must not be the same matrix as a, since entries of a are still read after
// the first entries of *out are written.
bool invert(const Mat3 &a, Mat3 *out)
{
    const double(*m)[3] = a.m;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-300) return false;
    double inv = 1.0 / det;
    out->m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    out->m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    out->m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    out->m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    out->m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    out->m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    out->m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    out->m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    out->m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    return true;
}

// Axis-angle rotation (Rodrigues).
Mat3 rotation(double ax, double ay, double az, double angle)
{
    // The axis may have any length except zero, which would divide by zero here and fill the
    // matrix with NaN.
    double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n;
    ay /= n;
    az /= n;
    double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
    Mat3 r{};
    r.m[0][0] = c + ax * ax * C;
    r.m[0][1] = ax * ay * C - az * s;
    r.m[0][2] = ax * az * C + ay * s;
    r.m[1][0] = ay * ax * C + az * s;
    r.m[1][1] = c + ay * ay * C;
    r.m[1][2] = ay * az * C - ax * s;
    r.m[2][0] = az * ax * C - ay * s;
    r.m[2][1] = az * ay * C + ax * s;
    r.m[2][2] = c + az * az * C;
    return r;
}

// Min/max pyramid of a nearest-lookup texture: tells whether a texel box is
// one flat value, so only pixels holding an edge get supersampled.
struct Pyramid {
    // One resolution step, stored row by row: lo and hi hold the smallest and largest texel under
    // each cell.
    struct Level {
        int w, h;
        std::vector<unsigned char> lo, hi;
    };
    std::vector<Level> levels;

    // Level 0 is the texture itself with lo equal to hi. Each further level halves both sides,
    // rounding up, until a single cell is left: a width of 5 goes 5, 3, 2, 1.
    explicit Pyramid(const SceneTexture &t)
    {
        levels.push_back({t.width, t.height, t.pixels, t.pixels});
        while (levels.back().w > 1 || levels.back().h > 1) {
            // This reference points into levels, so it must not be used after the push_back below,
            // which can move the elements.
            const Level &p = levels.back();
            Level n{(p.w + 1) / 2, (p.h + 1) / 2, {}, {}};
            // 255 and 0 are the neutral starts for min and max, so the first texel that lands in a
            // cell replaces both.
            n.lo.assign(static_cast<size_t>(n.w) * n.h, 255);
            n.hi.assign(static_cast<size_t>(n.w) * n.h, 0);
            for (int y = 0; y < p.h; y++)
                for (int x = 0; x < p.w; x++) {
                    // Up to 2 x 2 source cells share one target. With an odd size the last column
                    // or row gets a target of its own, which is why the sizes round up.
                    size_t s = static_cast<size_t>(y) * p.w + x, d = static_cast<size_t>(y / 2) * n.w + x / 2;
                    n.lo[d] = std::min(n.lo[d], p.lo[s]);
                    n.hi[d] = std::max(n.hi[d], p.hi[s]);
                }
            levels.push_back(std::move(n));
        }
    }

    // True when every texel in [u0, u1] x [v0, v1] has the same value.
    bool flat(int u0, int u1, int v0, int v1) const
    {
        // Climbs until the box touches at most two cells per axis, so at most four are read. For u
        // from 3 to 8 the shifted ends are 3..8, 1..4, 0..2 and then 0..1, which stops at level 3.
        // Those cells also cover texels outside the box, so a false result may come from a
        // neighbour and only costs extra sampling, while true is exact. Expects ordered bounds
        // inside the texture.
        size_t k = 0;
        while (k + 1 < levels.size() && ((u1 >> k) - (u0 >> k) > 1 || (v1 >> k) - (v0 >> k) > 1)) k++;
        const Level &l = levels[k];
        int lo = 255, hi = 0;
        for (int v = v0 >> k; v <= (v1 >> k); v++)
            for (int u = u0 >> k; u <= (u1 >> k); u++) {
                size_t i = static_cast<size_t>(v) * l.w + u;
                lo = std::min<int>(lo, l.lo[i]);
                hi = std::max<int>(hi, l.hi[i]);
            }
        return lo == hi;
    }
};

// Per-plane data prepared once by sceneRender. Both pointers are borrowed: plane points into the
// caller's list, and pyramid stays null for planes that are untextured or smooth.
struct PlaneInfo {
    const ScenePlane *plane;
    Mat3 inv;  // ideal pixel -> (X, Y, 1) / z in the plane frame
    // Stays at the whole frame when part of the outline lies behind the camera.
    int x0, x1, y0, y1; // observed bounding box, inclusive
    const Pyramid *pyramid;
};

struct Hit {
    int id;      // plane index, -1 background, -2 - k occluder k
    // Grey level before gain, blur and noise.
    double value;
    double u, v; // texel coordinates on a plane
};

// Blends the four nearest texels and repeats the border outside the texture. At u = 0.2, fx is
// -0.3, x0 is -1 and ax is 0.7; both columns clamp to 0, so the result is the edge texel.
double bilinear(const SceneTexture &t, double u, double v)
{
    // texel centres at (i + 0.5)
    double fx = u - 0.5, fy = v - 0.5;
    // Needs floor, since a plain cast rounds towards zero: -0.3 would give 0 and a negative
    // weight.
    int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    double ax = fx - x0, ay = fy - y0;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, t.width - 1);
        y = std::clamp(y, 0, t.height - 1);
        return static_cast<double>(t.pixels[static_cast<size_t>(y) * t.width + x]);
    };
    return (at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax) * (1 - ay) +
           (at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax) * ay;
}

// Untextured planes return their constant and ignore u and v. Otherwise the texture's smooth flag
// picks blending or the texel that contains the point.
double textureValue(const ScenePlane &p, double u, double v)
{
    const SceneTexture *t = p.texture;
    if (!t) return p.value;
    if (t->smooth) return bilinear(*t, u, v);
    // A point exactly on the right or lower plane edge has u or v equal to the texture size, one
    // past the last texel, so the clamp is needed.
    int x = std::clamp(static_cast<int>(std::floor(u)), 0, t->width - 1);
    int y = std::clamp(static_cast<int>(std::floor(v)), 0, t->height - 1);
    return t->pixels[static_cast<size_t>(y) * t->width + x];
}

// Holds references to the arguments of sceneRender and must not outlive them. planes has to be
// filled before sample is called, and the ids in a Hit index this list, not the caller's, because
// unusable planes are left out of it.
struct Renderer {
    const ARParam &cam;
    const SceneOptions &opt;
    const std::vector<SceneOccluder> &occ;
    std::vector<PlaneInfo> planes;

    // Works in observed pixels, so the background fills the frame without lens distortion. Pixel
    // centres are whole numbers, hence the 0.5: ox = -0.5 maps to u = 0 and ox = xsize - 0.5 to u
    // = t.width.
    double backgroundAt(double ox, double oy) const
    {
        if (!opt.backgroundTexture) return opt.background;
        const SceneTexture &t = *opt.backgroundTexture;
        double u = (ox + 0.5) * t.width / cam.xsize, v = (oy + 0.5) * t.height / cam.ysize;
        return bilinear(t, u, v);
    }

    // Both coordinate pairs must describe the same point. Occluders, screen boxes and background
    // are tested in observed pixels, while the plane mapping is only linear in ideal ones. cand
    // lists the indices into planes worth testing.
    Hit sample(double ix, double iy, double ox, double oy, const std::vector<int> &cand) const
    {
        // Occluders lie in front of every plane, and where they overlap the lowest index wins.
        for (size_t k = 0; k < occ.size(); k++) {
            double dx = ox - occ[k].x, dy = oy - occ[k].y;
            if (dx * dx + dy * dy <= occ[k].radius * occ[k].radius)
                return {-2 - static_cast<int>(k), static_cast<double>(occ[k].value), 0, 0};
        }
        int best = -1;
        double bestW = 0, bu = 0, bv = 0;
        for (int i : cand) {
            const PlaneInfo &p = planes[i];
            // Cheap rejection by screen box with one pixel of slack; cornerRow in sceneRender
            // relies on this same slack.
            if (ox < p.x0 - 1 || ox > p.x1 + 1 || oy < p.y0 - 1 || oy > p.y1 + 1) continue;
            const double(*m)[3] = p.inv.m;
            // With a camera matrix whose last row is 0 0 1, w is 1 / z, so a larger w is nearer:
            // 0.01 (z = 100) beats 0.005 (z = 200). Zero or less means behind the camera. At equal
            // depth the earlier candidate stays.
            double w = m[2][0] * ix + m[2][1] * iy + m[2][2];
            if (w <= 0 || w <= bestW) continue;
            double X = (m[0][0] * ix + m[0][1] * iy + m[0][2]) / w;
            double Y = (m[1][0] * ix + m[1][1] * iy + m[1][2]) / w;
            const ScenePlane &s = *p.plane;
            // Plane coordinates have their origin at the centre, so the limits are half the size
            // on either side.
            if (std::fabs(X) > s.width / 2 || std::fabs(Y) > s.height / 2) continue;
            best = i;
            bestW = w;
            if (s.texture) {
                // Texture rows run downwards while plane Y runs upwards, so Y is flipped: the
                // upper edge, Y = height / 2, gives v = 0. If an untextured plane wins later,
                // older values remain here, but textureValue ignores them.
                bu = (X + s.width / 2) / s.width * s.texture->width;
                bv = (s.height / 2 - Y) / s.height * s.texture->height;
            }
        }
        if (best < 0) return {-1, backgroundAt(ox, oy), 0, 0};
        return {best, textureValue(*planes[best].plane, bu, bv), bu, bv};
    }
};

// Ideal coordinates of the observed pixel-corner grid, cached per camera.
struct Grid {
    // Cache key: the camera for which ix and iy were computed.
    ARParam cam{};
    // Row by row, xsize + 1 by ysize + 1 entries. Entry (x, y) is the upper left corner of pixel
    // (x, y), that is the observed point (x - 0.5, y - 0.5).
    std::vector<double> ix, iy;
};

// Undoing the lens takes an iterative solve per point, so the grid is kept while the camera stays
// the same. The returned reference is overwritten by the next call on this thread with a different
// camera.
const Grid &idealGrid(const ARParam &cam)
{
    thread_local Grid grid; // per thread, so renders may run in parallel
    // The empty test keeps a fresh grid from matching a zeroed camera. The comparison is bytewise,
    // so cameras that are equal but differ in representation merely cause a recomputation.
    if (!grid.ix.empty() && std::memcmp(&grid.cam, &cam, sizeof cam) == 0) return grid;
    grid.cam = cam;
    int gw = cam.xsize + 1, gh = cam.ysize + 1;
    grid.ix.resize(static_cast<size_t>(gw) * gh);
    grid.iy.resize(grid.ix.size());
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++) {
            size_t i = static_cast<size_t>(y) * gw + x;
            sceneObserv2Ideal(cam.dist_factor, x - 0.5, y - 0.5, &grid.ix[i], &grid.iy[i]);
        }
    return grid;
}

// Blurs in place with one horizontal and one vertical pass, which costs two short kernels per
// pixel instead of a square one.
void gaussianBlur(std::vector<float> &img, int w, int h, double sigma)
{
    // The kernel is cut at three sigma, rounded up: sigma 0.7 gives r = 3 and seven weights.
    int r = static_cast<int>(std::ceil(3 * sigma));
    if (r < 1) return;
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; i++) sum += k[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
    // Dividing by the sum makes the weights add up to one, so flat areas keep their brightness
    // despite the cut tails.
    for (float &v : k) v = static_cast<float>(v / sum);
    // Each pass needs unmodified input, so the first writes to tmp and the second reads from it.
    std::vector<float> tmp(img.size());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float s = 0;
            // Clamping the index repeats the border pixel, which avoids dark frame edges.
            for (int i = -r; i <= r; i++) s += k[i + r] * img[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[static_cast<size_t>(y) * w + x] = s;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float s = 0;
            for (int i = -r; i <= r; i++) s += k[i + r] * tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
            img[static_cast<size_t>(y) * w + x] = s;
        }
}

} // namespace

// Applies the lens: the offset from the centre dist[0], dist[1] is scaled by dist[3] and then
// shrunk by a factor that depends on the squared radius. With dist[2] = 20 and dist[3] = 1, an
// offset of 300 gives d = 1 - 2e-7 * 90000 = 0.982 and becomes 294.6.
void sceneIdeal2Observ(const double dist[4], double ix, double iy, double *ox, double *oy)
{
    double dx = (ix - dist[0]) * dist[3], dy = (iy - dist[1]) * dist[3];
    if (dx == 0 && dy == 0) {
        *ox = dist[0];
        *oy = dist[1];
        return;
    }
    double d = 1.0 - dist[2] / 1e8 * (dx * dx + dy * dy);
    *ox = dx * d + dist[0];
    *oy = dy * d + dist[1];
}

// Inverse of sceneIdeal2Observ. The lens only changes the radius, so Newton's method solves r - p
// * r^3 = q for r and the offset is stretched by r / q. With dist[2] = 20 and q = 294.6, the first
// step already reaches about 299.995 on the way to 300.
void sceneObserv2Ideal(const double dist[4], double ox, double oy, double *ix, double *iy)
{
    double px = ox - dist[0], py = oy - dist[1];
    double q = std::sqrt(px * px + py * py);
    // At the centre the direction is undefined and r / q would be 0 / 0; the zero offset is
    // already right.
    if (q > 0) {
        double p = dist[2] / 1e8, r = q;
        for (int i = 0; i < 100; i++) {
            double f = r - p * r * r * r - q, df = 1 - 3 * p * r * r;
            // The distortion curve is level here and Newton has no step to take, so the current
            // radius is kept.
            if (df == 0) break;
            double step = f / df;
            r -= step;
            if (std::fabs(step) < 1e-13 * (1 + r)) break;
        }
        px *= r / q;
        py *= r / q;
    }
    *ix = px / dist[3] + dist[0];
    *iy = py / dist[3] + dist[1];
}

// Projects a point given in camera coordinates through matrix and lens. Returns -1 and leaves ox
// and oy unwritten if the depth is not positive.
int sceneProjectCamera(const ARParam &cam, const double p[3], double *ox, double *oy)
{
    const double(*m)[4] = cam.mat;
    double x = m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + m[0][3];
    double y = m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2] + m[1][3];
    double z = m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + m[2][3];
    if (z <= 0) return -1;
    sceneIdeal2Observ(cam.dist_factor, x / z, y / z, ox, oy);
    return 0;
}

// Takes a point in the plane's own frame through pose and camera matrix, without the lens. Returns
// -1 with ix and iy unwritten for points not in front of the camera, so callers must check before
// using them.
int sceneProjectIdeal(const ARParam &cam, const double pose[3][4], double x, double y, double z, double *ix,
                      double *iy)
{
    double c[3];
    for (int i = 0; i < 3; i++) c[i] = pose[i][0] * x + pose[i][1] * y + pose[i][2] * z + pose[i][3];
    const double(*m)[4] = cam.mat;
    double u = m[0][0] * c[0] + m[0][1] * c[1] + m[0][2] * c[2] + m[0][3];
    double v = m[1][0] * c[0] + m[1][1] * c[1] + m[1][2] * c[2] + m[1][3];
    double w = m[2][0] * c[0] + m[2][1] * c[1] + m[2][2] * c[2] + m[2][3];
    if (w <= 0) return -1;
    *ix = u / w;
    *iy = v / w;
    return 0;
}

// Adds the lens to sceneProjectIdeal and passes its failure on, again without touching the
// outputs.
int sceneProject(const ARParam &cam, const double pose[3][4], double x, double y, double z, double *ox,
                 double *oy)
{
    double ix, iy;
    if (sceneProjectIdeal(cam, pose, x, y, z, &ix, &iy) < 0) return -1;
    sceneIdeal2Observ(cam.dist_factor, ix, iy, ox, oy);
    return 0;
}

// Corners run clockwise from the upper left, seen with the plane's Y up. A failed projection is
// not reported: that corner keeps whatever the caller had stored, so the whole marker should lie
// in front of the camera.
void sceneMarkerCornersIdeal(const ARParam &cam, const double pose[3][4], double width, double corners[4][2])
{
    const double h = width / 2, pts[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int i = 0; i < 4; i++) sceneProjectIdeal(cam, pose, pts[i][0], pts[i][1], 0, &corners[i][0], &corners[i][1]);
}

// Same corner order and same handling of failed corners as sceneMarkerCornersIdeal, but in
// observed pixels.
void sceneMarkerCorners(const ARParam &cam, const double pose[3][4], double width, double corners[4][2])
{
    const double h = width / 2, pts[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int i = 0; i < 4; i++) sceneProject(cam, pose, pts[i][0], pts[i][1], 0, &corners[i][0], &corners[i][1]);
}

void scenePose(double x, double y, double distance, double tiltDeg, double axisDeg, double rollDeg,
               double pose[3][4])
{
    // Turns the plane towards the camera: its Y goes up while camera y goes down, and its normal
    // points back along the viewing direction. With all angles zero this is the whole rotation.
    Mat3 facing{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
    double a = axisDeg * kPi / 180;
    // The tilt axis lies in the plane: axisDeg 0 is its X axis, 90 its Y axis.
    Mat3 tilt = rotation(std::cos(a), std::sin(a), 0, tiltDeg * kPi / 180);
    Mat3 roll = rotation(0, 0, 1, rollDeg * kPi / 180);
    // Read from right to left: roll about the normal first, then tilt, then facing. Roll therefore
    // does not turn the tilt axis.
    Mat3 r = mul(facing, mul(tilt, roll));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) pose[i][j] = r.m[i][j];
    pose[0][3] = x;
    pose[1][3] = y;
    pose[2][3] = distance;
}

// Finds the pose whose origin appears at observed pixel (u, v) by undoing the lens and then the
// camera matrix. Assumes an upper triangular matrix with last row 0 0 1 and no fourth column. With
// focal length 500, a pixel 100 right of the centre at distance 400 gives dx = 0.2 and x = 80.
void scenePoseAt(const ARParam &cam, double u, double v, double distance, double tiltDeg, double axisDeg,
                 double rollDeg, double pose[3][4])
{
    double iu, iv;
    sceneObserv2Ideal(cam.dist_factor, u, v, &iu, &iv);
    const double(*m)[4] = cam.mat;
    // dy comes first because the skew term in dx depends on it.
    double dy = (iv - m[1][2]) / m[1][1];
    double dx = (iu - m[0][2] - m[0][1] * dy) / m[0][0];
    scenePose(dx * distance, dy * distance, distance, tiltDeg, axisDeg, rollDeg, pose);
}

// Builds a camera with square pixels and no skew; the zeroed struct supplies all entries not set
// here. distF = 0 makes the lens mapping an identity.
ARParam sceneCamera(int width, int height, double focal, double distF)
{
    ARParam c{};
    c.xsize = width;
    c.ysize = height;
    c.mat[0][0] = focal;
    // Pixel centres are whole numbers, so the middle of 640 columns, 0 to 639, is 319.5.
    c.mat[0][2] = (width - 1) / 2.0;
    c.mat[1][1] = focal;
    c.mat[1][2] = (height - 1) / 2.0;
    c.mat[2][2] = 1;
    // The distortion centre is deliberately not the principal point: for a width of 640 it is
    // 321.5 against 319.5.
    c.dist_factor[0] = width / 2.0 + 1.5;
    c.dist_factor[1] = height / 2.0 + 2.0;
    c.dist_factor[2] = distF;
    c.dist_factor[3] = 1.0;
    return c;
}

// Draws a square marker: the interior fills the middle half, an ink border a quarter of core wide
// surrounds it, and paper surrounds that. With size 0 the whole core is ink and interior is not
// read.
SceneTexture sceneMarkerTexture(const std::vector<unsigned char> &interior, int size, int ink, int paper,
                                double margin, int core)
{
    // Rounds down to a multiple of four, at least 4, so that border and interior split evenly: 130
    // becomes 128, with a border of 32 and an interior of 64.
    core = std::max(4, core / 4 * 4);
    // margin is a fraction of the core: 0.25 of 128 adds 32 texels per side, giving a width of 192
    // and a markerFraction of 2/3.
    int pad = static_cast<int>(std::lround(margin * core));
    SceneTexture t;
    t.width = t.height = core + 2 * pad;
    t.markerFraction = static_cast<double>(core) / t.width;
    t.pixels.assign(static_cast<size_t>(t.width) * t.height, static_cast<unsigned char>(paper));
    int b = core / 4, in = core / 2;
    for (int y = 0; y < core; y++)
        for (int x = 0; x < core; x++) {
            int v = ink;
            if (x >= b && x < b + in && y >= b && y < b + in && size > 0) {
                // Nearest lookup; x - b stays below in, so sx stays below size.
                int sx = (x - b) * size / in, sy = (y - b) * size / in;
                int g = interior[static_cast<size_t>(sy) * size + sx];
                // Maps interior 0 to ink and 255 to paper. With ink 30 and paper 220, a value of
                // 128 gives 30 + 95 = 125.
                v = ink + (paper - ink) * g / 255;
            }
            t.pixels[static_cast<size_t>(y + pad) * t.width + x + pad] = static_cast<unsigned char>(v);
        }
    return t;
}

// markerWidth measures the inked core, so the plane is enlarged to include the paper margin: 80 at
// a fraction of 2/3 gives 120. The plane keeps a pointer to texture, which must outlive it.
ScenePlane sceneMarkerPlane(const SceneTexture &texture, const double pose[3][4], double markerWidth)
{
    ScenePlane p;
    std::memcpy(p.pose, pose, sizeof p.pose);
    p.width = markerWidth / texture.markerFraction;
    p.height = p.width * texture.height / texture.width;
    p.texture = &texture;
    return p;
}

// Draws random cells until the pattern is balanced and clearly different from its own rotations.
// The generator sequence is fixed by the standard, so a seed reproduces the same pattern.
std::vector<unsigned char> sceneRandomInterior(uint32_t seed, int cells, int size)
{
    std::mt19937 gen(seed);
    std::vector<int> g(static_cast<size_t>(cells) * cells);
    for (int attempt = 0;; attempt++) {
        int dark = 0;
        // A set bit is a dark cell and becomes 0 in the output, a clear bit becomes 255.
        for (int &v : g) dark += v = static_cast<int>(gen() & 1);
        // not rotation-symmetric: each rotation differs in many cells
        int minDiff = cells * cells;
        for (int rot = 1; rot < 4; rot++) {
            int diff = 0;
            for (int r = 0; r < cells; r++)
                for (int c = 0; c < cells; c++) {
                    int rr = r, cc = c;
                    // Each pass is one quarter turn, (r, c) to (c, cells - 1 - r). With three
                    // cells, (0, 0) moves to (0, 2), (2, 2) and (2, 0).
                    for (int k = 0; k < rot; k++) {
                        int t = rr;
                        rr = cc;
                        cc = cells - 1 - t;
                    }
                    diff += g[static_cast<size_t>(r) * cells + c] != g[static_cast<size_t>(rr) * cells + cc];
                }
            minDiff = std::min(minDiff, diff);
        }
        int n = cells * cells;
        // For 4 x 4 cells this asks for at least 5 differing cells per rotation and 4 to 12 dark
        // ones. The attempt limit guarantees an end, so the last draw may miss these limits.
        if ((minDiff >= n / 3 && dark >= n / 4 && dark <= 3 * n / 4) || attempt > 1000) break;
    }
    std::vector<unsigned char> out(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            out[static_cast<size_t>(y) * size + x] = g[static_cast<size_t>(y * cells / size) * cells + x * cells / size] ? 0 : 255;
    return out;
}

// Shrinks or enlarges the interior to 16 x 16 by area averaging and writes it in four
// orientations. Returns -1 on a bad size, a too short interior, or a failed open or close.
int sceneWritePattern(const char *path, const std::vector<unsigned char> &interior, int size)
{
    if (size <= 0 || interior.size() < static_cast<size_t>(size) * size) return -1;
    int t[4][16][16];
    double cell = size / 16.0;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            double sum = 0, area = 0;
            double y0 = r * cell, y1 = y0 + cell, x0 = c * cell, x1 = x0 + cell;
            // Visits each pixel the cell touches and weights it by the overlap. For size 40 a cell
            // is 2.5 wide, so cell 1 spans 2.5 to 5 and takes pixels 2, 3 and 4 with weights 0.5,
            // 1 and 1.
            for (int y = static_cast<int>(y0); y < std::min(size, static_cast<int>(std::ceil(y1))); y++)
                for (int x = static_cast<int>(x0); x < std::min(size, static_cast<int>(std::ceil(x1))); x++) {
                    double a = (std::min<double>(y + 1, y1) - std::max<double>(y, y0)) *
                               (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    sum += a * interior[static_cast<size_t>(y) * size + x];
                    area += a;
                }
            t[0][r][c] = static_cast<int>(std::lround(sum / area));
        }
    // Each orientation is the previous one turned a quarter counter-clockwise: the old right
    // column becomes the new top row.
    for (int h = 1; h < 4; h++)
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) t[h][r][c] = t[h - 1][c][15 - r];
    FILE *f = std::fopen(path, "w");
    if (!f) return -1;
    for (int h = 0; h < 4; h++) {
        // The values are grey, so the same block is written three times per orientation.
        for (int plane = 0; plane < 3; plane++)
            for (int r = 0; r < 16; r++) {
                for (int c = 0; c < 16; c++) std::fprintf(f, "%4d", t[h][r][c]);
                std::fputc('\n', f);
            }
        std::fputc('\n', f);
    }
    // Buffered output may only be written on closing, so a full disk can first show up here.
    return std::fclose(f) == 0 ? 0 : -1;
}

// Renders in stages: prepare the planes, sample pixel corners row by row, refine pixels that hold
// an edge, then apply gain, blur, noise and rounding in that order. Returns three equal bytes per
// pixel, or an empty vector for an empty frame. Planes, textures and occluders are borrowed for
// the duration of the call.
std::vector<unsigned char> sceneRender(const ARParam &cam, const std::vector<ScenePlane> &planes,
                                       const std::vector<SceneOccluder> &occluders, const SceneOptions &opt)
{
    const int W = cam.xsize, H = cam.ysize, GW = W + 1;
    if (W <= 0 || H <= 0) return {};
    const Grid &grid = idealGrid(cam);
    Renderer rd{cam, opt, occluders, {}};

    // Per plane: inverse homography, screen box, edge pyramid.
    std::vector<std::unique_ptr<Pyramid>> pyramids;
    // Marks the 3 x 3 pixels around each projected plane corner. A sharp tip can enter a pixel
    // without covering any of the pixel's own corners, so the id comparison alone would miss it.
    std::vector<unsigned char> vertexPixel(static_cast<size_t>(W) * H, 0);
    for (const ScenePlane &p : planes) {
        Mat3 k{{{cam.mat[0][0], cam.mat[0][1], cam.mat[0][2]},
                {cam.mat[1][0], cam.mat[1][1], cam.mat[1][2]},
                {cam.mat[2][0], cam.mat[2][1], cam.mat[2][2]}}};
        // Points on the plane have Z = 0, so the third rotation column drops out and the
        // translation takes its place.
        Mat3 rt{{{p.pose[0][0], p.pose[0][1], p.pose[0][3]},
                 {p.pose[1][0], p.pose[1][1], p.pose[1][3]},
                 {p.pose[2][0], p.pose[2][1], p.pose[2][3]}}};
        Mat3 h = mul(k, rt);
        // The camera's fourth column acts on the constant 1 of the point, just like the
        // translation, so it is added to the same column.
        for (int i = 0; i < 3; i++) h.m[i][2] += cam.mat[i][3];
        PlaneInfo info{&p, {}, 0, W - 1, 0, H - 1, nullptr};
        // A plane seen exactly edge-on has no inverse and covers no area, so it is skipped.
        if (!invert(h, &info.inv) || p.width <= 0 || p.height <= 0) continue;
        // Screen box from points along the outline; anything behind the
        // camera keeps the whole frame.
        double bx0 = 1e300, bx1 = -1e300, by0 = 1e300, by1 = -1e300;
        bool behind = false;
        // The lens bends straight edges, so the four corners alone might not bound the outline.
        // Each edge omits its end point, which is the start of the next edge.
        const int steps = 16;
        for (int e = 0; e < 4 && !behind; e++)
            for (int s = 0; s < steps; s++) {
                double a = static_cast<double>(s) / steps, x, y;
                double hw = p.width / 2, hh = p.height / 2;
                switch (e) {
                case 0: x = -hw + 2 * hw * a; y = hh; break;
                case 1: x = hw; y = hh - 2 * hh * a; break;
                case 2: x = hw - 2 * hw * a; y = -hh; break;
                default: x = -hw; y = -hh + 2 * hh * a; break;
                }
                double ox, oy;
                if (sceneProject(cam, p.pose, x, y, 0, &ox, &oy) < 0) {
                    behind = true;
                    break;
                }
                bx0 = std::min(bx0, ox);
                bx1 = std::max(bx1, ox);
                by0 = std::min(by0, oy);
                by1 = std::max(by1, oy);
                if (s == 0) {
                    long px = std::lround(ox), py = std::lround(oy);
                    for (long yy = py - 1; yy <= py + 1; yy++)
                        for (long xx = px - 1; xx <= px + 1; xx++)
                            if (xx >= 0 && xx < W && yy >= 0 && yy < H) vertexPixel[static_cast<size_t>(yy) * W + xx] = 1;
                }
            }
        if (!behind) {
            if (bx1 < -2 || by1 < -2 || bx0 > W + 1 || by0 > H + 1) continue;
            // Two pixels of slack cover what the outline may bulge between sampled points.
            info.x0 = std::max(0, static_cast<int>(std::floor(bx0)) - 2);
            info.x1 = std::min(W - 1, static_cast<int>(std::ceil(bx1)) + 2);
            info.y0 = std::max(0, static_cast<int>(std::floor(by0)) - 2);
            info.y1 = std::min(H - 1, static_cast<int>(std::ceil(by1)) + 2);
        }
        if (p.texture && !p.texture->smooth && p.texture->width > 0) {
            // Held by unique_ptr so that the raw pointer in PlaneInfo stays valid while the vector
            // grows.
            pyramids.push_back(std::make_unique<Pyramid>(*p.texture));
            info.pyramid = pyramids.back().get();
        }
        rd.planes.push_back(info);
    }

    std::vector<float> img(static_cast<size_t>(W) * H);
    // Corner samples along the upper and lower side of the current pixel row. Neighbouring pixels
    // share them, so each corner is sampled once instead of up to four times.
    std::vector<Hit> top(GW), bottom(GW);
    std::vector<int> rowCand, allCand;
    auto cornerRow = [&](int gy, std::vector<Hit> &row) {
        rowCand.clear();
        // Preselects planes for the row at gy - 0.5. The limits are slightly wider than the box
        // test in sample, so no plane it would accept is lost.
        for (size_t i = 0; i < rd.planes.size(); i++)
            if (gy - 1 <= rd.planes[i].y1 + 1 && gy >= rd.planes[i].y0 - 1) rowCand.push_back(static_cast<int>(i));
        for (int gx = 0; gx < GW; gx++) {
            size_t g = static_cast<size_t>(gy) * GW + gx;
            row[gx] = rd.sample(grid.ix[g], grid.iy[g], gx - 0.5, gy - 0.5, rowCand);
        }
    };
    for (size_t i = 0; i < rd.planes.size(); i++) allCand.push_back(static_cast<int>(i));
    cornerRow(0, top);
    // Samples of an edge pixel: a Fibonacci lattice of at least n x n points,
    // so that edges of any direction, also level ones, meet many distinct
    // sample offsets.
    struct {
        int n = 1, a = 1;
    } lattice;
    // Steps through Fibonacci numbers until n is large enough: supersample 4 needs 16 and ends at
    // n = 21, a = 13. Consecutive Fibonacci numbers share no factor, so each sample gets its own
    // row offset.
    for (int f0 = 1, f1 = 1; lattice.n < opt.supersample * opt.supersample;) {
        int f2 = f0 + f1;
        f0 = f1;
        f1 = f2;
        lattice.n = f1;
        lattice.a = f0;
    }
    for (int y = 0; y < H; y++) {
        cornerRow(y + 1, bottom);
        for (int x = 0; x < W; x++) {
            const Hit *c[4] = {&top[x], &top[x + 1], &bottom[x], &bottom[x + 1]};
            // A pixel is simple while all four corners hit the same thing and no plane corner is
            // near.
            bool simple = c[0]->id == c[1]->id && c[0]->id == c[2]->id && c[0]->id == c[3]->id &&
                          !vertexPixel[static_cast<size_t>(y) * W + x];
            for (size_t k = 0; simple && k < occluders.size(); k++) {
                double dx = x - occluders[k].x, dy = y - occluders[k].y;
                double d = std::sqrt(dx * dx + dy * dy);
                // A circle can cut a pixel side without enclosing a corner. 0.75 is just above
                // half the pixel diagonal, 0.707, so any pixel its outline touches is refined.
                if (std::fabs(d - occluders[k].radius) < 0.75) simple = false;
            }
            double value = 0;
            int id = c[0]->id;
            if (simple) {
                if (id == -1) {
                    value = rd.backgroundAt(x, y);
                } else if (id < -1) {
                    value = c[0]->value;
                } else {
                    const PlaneInfo &p = rd.planes[id];
                    const SceneTexture *t = p.plane->texture;
                    if (!t) {
                        value = p.plane->value;
                    } else if (t->smooth) {
                        size_t g = static_cast<size_t>(y) * GW + x;
                        // Averaging the four corners gives the ideal position of the pixel centre
                        // without another lens solve.
                        double cx = (grid.ix[g] + grid.ix[g + 1] + grid.ix[g + GW] + grid.ix[g + GW + 1]) / 4;
                        double cy = (grid.iy[g] + grid.iy[g + 1] + grid.iy[g + GW] + grid.iy[g + GW + 1]) / 4;
                        Hit h = rd.sample(cx, cy, x, y, allCand);
                        // The centre counts twice as much as each corner, and the weights add up
                        // to 6.
                        value = (c[0]->value + c[1]->value + c[2]->value + c[3]->value + 2 * h.value) / 6;
                    } else {
                        // The corners' texel coordinates bound the area the pixel sees; if the
                        // pyramid finds it uniform, one corner value stands for the whole pixel.
                        double u0 = c[0]->u, u1 = u0, v0 = c[0]->v, v1 = v0;
                        for (int k = 1; k < 4; k++) {
                            u0 = std::min(u0, c[k]->u);
                            u1 = std::max(u1, c[k]->u);
                            v0 = std::min(v0, c[k]->v);
                            v1 = std::max(v1, c[k]->v);
                        }
                        auto cl = [](double a, int hi) { return std::clamp(static_cast<int>(std::floor(a)), 0, hi); };
                        if (p.pyramid->flat(cl(u0, t->width - 1), cl(u1, t->width - 1), cl(v0, t->height - 1),
                                            cl(v1, t->height - 1)))
                            value = c[0]->value;
                        else
                            simple = false;
                    }
                }
            }
            // Separate from the branch above rather than its else, because the texture test there
            // can still clear simple.
            if (!simple) {
                size_t g = static_cast<size_t>(y) * GW + x;
                const double ax[4] = {grid.ix[g], grid.ix[g + 1], grid.ix[g + GW], grid.ix[g + GW + 1]};
                const double ay[4] = {grid.iy[g], grid.iy[g + 1], grid.iy[g + GW], grid.iy[g + GW + 1]};
                double sum = 0;
                for (int k = 0; k < lattice.n; k++) {
                    double fx = (k + 0.5) / lattice.n;
                    // Multiplying by a modulo n scatters the rows. For n = 5 and a = 3, fy runs
                    // 0.1, 0.7, 0.3, 0.9, 0.5 while fx rises evenly.
                    double fy = ((k * lattice.a) % lattice.n + 0.5) / lattice.n;
                    // Ideal coordinates are interpolated between the pixel's corners, which
                    // replaces a lens solve per sample.
                    double ix = (ax[0] * (1 - fx) + ax[1] * fx) * (1 - fy) + (ax[2] * (1 - fx) + ax[3] * fx) * fy;
                    double iy = (ay[0] * (1 - fx) + ay[1] * fx) * (1 - fy) + (ay[2] * (1 - fx) + ay[3] * fx) * fy;
                    sum += rd.sample(ix, iy, x - 0.5 + fx, y - 0.5 + fy, allCand).value;
                }
                value = sum / lattice.n;
            }
            img[static_cast<size_t>(y) * W + x] = static_cast<float>(value);
        }
        // The lower corners become the upper ones of the next row; the old upper row is then
        // overwritten.
        std::swap(top, bottom);
    }

    // Lighting gradient.
    if (opt.gainFrom != 1.0 || opt.gainTo != 1.0) {
        double a = opt.gainAngleDeg * kPi / 180, dx = std::cos(a), dy = std::sin(a);
        double lo = 1e300, hi = -1e300;
        // The extremes of the projection onto the gradient direction lie at frame corners; bit 0
        // of k picks the right side, bit 1 the lower one.
        for (int k = 0; k < 4; k++) {
            double p = (k & 1 ? W - 1 : 0) * dx + (k & 2 ? H - 1 : 0) * dy;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        // A single-pixel frame has no extent, and dividing by 1 then leaves t at 0.
        double span = hi > lo ? hi - lo : 1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Runs from 0 to 1 across the frame: at angle 0 and width 640, column 0 gets
                // gainFrom and column 639 gets gainTo.
                double t = (x * dx + y * dy - lo) / span;
                img[static_cast<size_t>(y) * W + x] *= static_cast<float>(opt.gainFrom + (opt.gainTo - opt.gainFrom) * t);
            }
    }
    if (opt.blurSigma > 0) gaussianBlur(img, W, H, opt.blurSigma);
    // Added after the blur so that the noise stays independent from pixel to pixel. A seed repeats
    // the noise with the same standard library, but the algorithm behind normal_distribution is
    // not fixed by the standard.
    if (opt.noiseSigma > 0) {
        std::mt19937 gen(opt.seed);
        std::normal_distribution<float> noise(0.0f, static_cast<float>(opt.noiseSigma));
        for (float &v : img) v += noise(gen);
    }
    std::vector<unsigned char> out(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < img.size(); i++) {
        // Clamping has to come before the cast, or 260 would wrap to 4. The long literals match
        // the return type of lround, as clamp needs one common type.
        unsigned char v = static_cast<unsigned char>(std::clamp(std::lround(img[i]), 0L, 255L));
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = v;
    }
    return out;
}
