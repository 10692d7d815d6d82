// Square marker detection: one global threshold, contours of the dark
// regions, quadrilaterals refined on the grey-level edges, interiors
// matched against the pattern table, and a short history against flicker.
#include "arinternal.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Image {
    const ARUint8 *data;
    int w, h;
};

// Sum of the three channels at a pixel, as float.
inline float pixelSum(const Image &im, int x, int y)
{
    const ARUint8 *p = im.data + (static_cast<size_t>(y) * im.w + x) * 3;
    return static_cast<float>(p[0] + p[1] + p[2]);
}

// Bilinear grey value (sum of channels / 3), clamped to the image.
float greyAt(const Image &im, double x, double y)
{
    x = std::min(std::max(x, 0.0), im.w - 1.001);
    y = std::min(std::max(y, 0.0), im.h - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float a = pixelSum(im, x0, y0), b = pixelSum(im, x0 + 1, y0);
    const float c = pixelSum(im, x0, y0 + 1), d = pixelSum(im, x0 + 1, y0 + 1);
    return ((a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy) * (1.0f / 3.0f);
}

// Bilinear value of each channel, clamped to the image.
void colourAt(const Image &im, double x, double y, float out[3])
{
    x = std::min(std::max(x, 0.0), im.w - 1.001);
    y = std::min(std::max(y, 0.0), im.h - 1.001);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const ARUint8 *p = im.data + (static_cast<size_t>(y0) * im.w + x0) * 3;
    const ARUint8 *q = p + static_cast<size_t>(im.w) * 3;
    for (int c = 0; c < 3; c++) {
        const float top = p[c] + (p[3 + c] - p[c]) * fx;
        const float bottom = q[c] + (q[3 + c] - q[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
}

struct Candidate {
    double corner[4][2]; // observed, clockwise on screen
    int area;
};

// Line a x + b y + c = 0 with a^2 + b^2 = 1 through points by total least
// squares; drops far points once. False when too few points remain.
bool fitLine(std::vector<cv::Point2d> &pts, double line[3])
{
    for (int pass = 0; pass < 2; pass++) {
        if (pts.size() < 3) return false;
        double mx = 0, my = 0;
        for (const auto &p : pts) {
            mx += p.x;
            my += p.y;
        }
        mx /= pts.size();
        my /= pts.size();
        double sxx = 0, syy = 0, sxy = 0;
        for (const auto &p : pts) {
            sxx += (p.x - mx) * (p.x - mx);
            syy += (p.y - my) * (p.y - my);
            sxy += (p.x - mx) * (p.y - my);
        }
        // Normal = eigenvector of the smaller eigenvalue.
        const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy); // direction of the line
        const double a = -std::sin(theta), b = std::cos(theta);
        line[0] = a;
        line[1] = b;
        line[2] = -(a * mx + b * my);
        if (pass == 1) break;
        double ss = 0;
        for (const auto &p : pts) {
            const double r = a * p.x + b * p.y + line[2];
            ss += r * r;
        }
        const double limit = std::max(0.3, 2.5 * std::sqrt(ss / pts.size()));
        std::vector<cv::Point2d> kept;
        kept.reserve(pts.size());
        for (const auto &p : pts) {
            if (std::fabs(a * p.x + b * p.y + line[2]) <= limit) kept.push_back(p);
        }
        if (kept.size() == pts.size()) break;
        pts.swap(kept);
    }
    return true;
}

bool intersect(const double l1[3], const double l2[3], double out[2])
{
    const double det = l1[0] * l2[1] - l1[1] * l2[0];
    if (std::fabs(det) < 1e-9) return false;
    out[0] = (l1[1] * l2[2] - l2[1] * l1[2]) / det;
    out[1] = (l2[0] * l1[2] - l1[0] * l2[2]) / det;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// Locates the dark-to-light edge along one profile (values from inside to
// outside, `step` apart, starting at -radius). NaN when there is none.
double edgeInProfile(const float *v, int n, double radius, double step)
{
    int k = -1;
    float rise = 0;
    for (int i = 0; i + 1 < n; i++) {
        const float d = v[i + 1] - v[i];
        if (d > rise) {
            rise = d;
            k = i;
        }
    }
    if (k < 0) return NAN;
    float lo = v[0], hi = v[n - 1];
    for (int i = 0; i <= k; i++) lo = std::min(lo, v[i]);
    for (int i = k + 1; i < n; i++) hi = std::max(hi, v[i]);
    if (hi - lo < 20.0f) return NAN;
    const float half = 0.5f * (lo + hi);
    // The crossing nearest the steepest rise.
    for (int d = 0; d < n; d++) {
        for (int j : {k - d, k + d}) {
            if (j < 0 || j + 1 >= n) continue;
            if (v[j] <= half && v[j + 1] > half) {
                return -radius + step * (j + (half - v[j]) / (v[j + 1] - v[j]));
            }
        }
    }
    return NAN;
}

// Fits the four sides of a quad on the grey-level edges near `corner`
// (observed). Writes ideal vertices and lines; false when a side fails.
bool refineQuad(const Image &im, const ARParam &cam, const double corner[4][2], double radiusScale,
                double maxRadius, double vertex[4][2], double line[4][3])
{
    const double cx = 0.25 * (corner[0][0] + corner[1][0] + corner[2][0] + corner[3][0]);
    const double cy = 0.25 * (corner[0][1] + corner[1][1] + corner[2][1] + corner[3][1]);
    std::vector<cv::Point2d> pts;
    float profile[64];
    for (int i = 0; i < 4; i++) {
        const double *a = corner[i], *b = corner[(i + 1) % 4];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 3.0) return false;
        const double tx = dx / len, ty = dy / len;
        double nx = ty, ny = -tx;
        if (nx * (0.5 * (a[0] + b[0]) - cx) + ny * (0.5 * (a[1] + b[1]) - cy) < 0) {
            nx = -nx;
            ny = -ny;
        }
        const double radius = std::min(maxRadius, std::max(1.5, radiusScale * len));
        const double pstep = 0.5;
        const int n = std::min(63, static_cast<int>(2 * radius / pstep) + 1);
        const double margin = std::max(2.0, 0.1 * len);
        const double usable = len - 2 * margin;
        if (usable <= 0) return false;
        const int count = std::max(3, std::min(48, static_cast<int>(usable)));
        const double along = usable / (count - 1);
        pts.clear();
        for (int s = 0; s < count; s++) {
            const double u = margin + s * along;
            const double px = a[0] + tx * u, py = a[1] + ty * u;
            for (int j = 0; j < n; j++) {
                const double o = -radius + j * pstep;
                profile[j] = greyAt(im, px + nx * o, py + ny * o);
            }
            const double e = edgeInProfile(profile, n, radius, pstep);
            if (std::isnan(e)) continue;
            double ix, iy;
            arParamObserv2Ideal(cam.dist_factor, px + nx * e, py + ny * e, &ix, &iy);
            pts.emplace_back(ix, iy);
        }
        if (static_cast<int>(pts.size()) < std::max(3, count / 3)) return false;
        if (!fitLine(pts, line[i])) return false;
    }
    for (int i = 0; i < 4; i++) {
        if (!intersect(line[(i + 3) % 4], line[i], vertex[i])) return false;
    }
    // The refined corners must stay near the rough ones.
    for (int i = 0; i < 4; i++) {
        double ox, oy;
        arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &ox, &oy);
        const double d = std::hypot(ox - corner[i][0], oy - corner[i][1]);
        if (d > maxRadius + 2.0) return false;
    }
    return true;
}

// Samples the pattern area (the central half) into 16 x 16 cells of B, G,
// R averages, row 0 along vertex[0] -> vertex[1].
void sampleInterior(const Image &im, const ARParam &cam, const double vertex[4][2], double out[3][16][16])
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    double side = 0;
    for (int i = 0; i < 4; i++) {
        dst[i] = cv::Point2f(static_cast<float>(vertex[i][0]), static_cast<float>(vertex[i][1]));
        side += std::hypot(vertex[(i + 1) % 4][0] - vertex[i][0], vertex[(i + 1) % 4][1] - vertex[i][1]);
    }
    side /= 4;
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    const int k = std::max(2, std::min(4, static_cast<int>(std::ceil(side / 32.0))));
    const int n = 16 * k;
    const double inv = 1.0 / (k * k);
    std::memset(out, 0, sizeof(double) * 3 * 16 * 16);
    for (int r = 0; r < n; r++) {
        const double v = 0.25 + 0.5 * (r + 0.5) / n;
        for (int c = 0; c < n; c++) {
            const double u = 0.25 + 0.5 * (c + 0.5) / n;
            const double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
            const double ix = (h(0, 0) * u + h(0, 1) * v + h(0, 2)) / w;
            const double iy = (h(1, 0) * u + h(1, 1) * v + h(1, 2)) / w;
            double ox, oy;
            arParamIdeal2Observ(cam.dist_factor, ix, iy, &ox, &oy);
            float bgr[3];
            colourAt(im, ox, oy, bgr);
            for (int ch = 0; ch < 3; ch++) out[ch][r / k][c / k] += bgr[ch] * inv;
        }
    }
}

// Candidate quads from the outer contours of the dark regions.
void findCandidates(const cv::Mat &mask, std::vector<Candidate> &out)
{
    static std::vector<std::vector<cv::Point>> contours;
    static std::vector<cv::Vec4i> hierarchy;
    contours.clear();
    hierarchy.clear();
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> approx;
    const int w = mask.cols, h = mask.rows;
    for (size_t i = 0; i < contours.size(); i++) {
        if (hierarchy[i][3] >= 0) continue; // a hole
        const std::vector<cv::Point> &c = contours[i];
        if (c.size() < 4) continue;
        const cv::Rect box = cv::boundingRect(c);
        if (box.width < 4 || box.height < 4 || box.area() < AR_AREA_MIN) continue;
        if (box.x <= 0 || box.y <= 0 || box.x + box.width >= w || box.y + box.height >= h) continue;
        // Dark pixels: the outline's pixels less those of its holes.
        const double perim = cv::arcLength(c, true);
        double area = std::fabs(cv::contourArea(c)) + perim / 2 + 1;
        for (int ch = hierarchy[i][2]; ch >= 0; ch = hierarchy[ch][0]) {
            const double holeArea = std::fabs(cv::contourArea(contours[ch])) - cv::arcLength(contours[ch], true) / 2 + 1;
            if (holeArea > 0) area -= holeArea;
        }
        if (area < AR_AREA_MIN || area > AR_AREA_MAX) continue;
        cv::approxPolyDP(c, approx, std::max(1.5, 0.03 * perim), true);
        if (approx.size() != 4 || !cv::isContourConvex(approx)) continue;
        Candidate cand;
        double shoelace = 0;
        for (int k = 0; k < 4; k++) {
            shoelace += approx[k].x * approx[(k + 1) % 4].y - approx[(k + 1) % 4].x * approx[k].y;
        }
        for (int k = 0; k < 4; k++) {
            // Clockwise on screen (y down) has a positive shoelace sum.
            const cv::Point &p = shoelace > 0 ? approx[k] : approx[(4 - k) % 4];
            cand.corner[k][0] = p.x;
            cand.corner[k][1] = p.y;
        }
        double minSide = 1e9;
        for (int k = 0; k < 4; k++) {
            minSide = std::min(minSide, std::hypot(cand.corner[(k + 1) % 4][0] - cand.corner[k][0],
                                                   cand.corner[(k + 1) % 4][1] - cand.corner[k][1]));
        }
        if (minSide < 4.0) continue;
        cand.area = static_cast<int>(area + 0.5);
        out.push_back(cand);
    }
}

// Whether a point lies inside a convex quad (clockwise on screen).
bool insideQuad(const double q[4][2], double x, double y)
{
    for (int i = 0; i < 4; i++) {
        const double *a = q[i], *b = q[(i + 1) % 4];
        if ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]) < 0) return false;
    }
    return true;
}

// Turns one square's raw data into a record; false when it does not hold.
bool buildMarker(const Image &im, const ARParam &cam, const Candidate &cand, ARMarkerInfo *info)
{
    double vertex[4][2], line[4][3];
    if (!refineQuad(im, cam, cand.corner, 0.15, 3.5, vertex, line)) return false;
    double rough[4][2];
    for (int i = 0; i < 4; i++) arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &rough[i][0], &rough[i][1]);
    double vertex2[4][2], line2[4][3];
    if (refineQuad(im, cam, rough, 0.1, 2.0, vertex2, line2)) {
        std::memcpy(vertex, vertex2, sizeof(vertex));
        std::memcpy(line, line2, sizeof(line));
    }
    double sample[3][16][16];
    sampleInterior(im, cam, vertex, sample);
    arlib::matchPattern(sample, &info->id, &info->dir, &info->cf);
    info->area = cand.area;
    std::memcpy(info->vertex, vertex, sizeof(vertex));
    std::memcpy(info->line, line, sizeof(line));
    // Centre: where the diagonals cross, in observed coordinates.
    double d1[3], d2[3], centre[2];
    d1[0] = vertex[2][1] - vertex[0][1];
    d1[1] = vertex[0][0] - vertex[2][0];
    d1[2] = -(d1[0] * vertex[0][0] + d1[1] * vertex[0][1]);
    d2[0] = vertex[3][1] - vertex[1][1];
    d2[1] = vertex[1][0] - vertex[3][0];
    d2[2] = -(d2[0] * vertex[1][0] + d2[1] * vertex[1][1]);
    if (!intersect(d1, d2, centre)) {
        centre[0] = 0.25 * (vertex[0][0] + vertex[1][0] + vertex[2][0] + vertex[3][0]);
        centre[1] = 0.25 * (vertex[0][1] + vertex[1][1] + vertex[2][1] + vertex[3][1]);
    }
    arParamIdeal2Observ(cam.dist_factor, centre[0], centre[1], &info->pos[0], &info->pos[1]);
    return true;
}

std::vector<unsigned char> mask;
std::vector<ARUint8> debugImage;
std::vector<ARMarkerInfo> results;

// Remembered markers of the last frames; `age` counts frames since seen.
struct Remembered {
    ARMarkerInfo info;
    int age;
};
std::vector<Remembered> history;

// The rotation k that best maps the new vertex (i + k) % 4 onto old i.
int bestRotation(const ARMarkerInfo &now, const ARMarkerInfo &old)
{
    int best = 0;
    double bestD = 1e300;
    for (int k = 0; k < 4; k++) {
        double d = 0;
        for (int i = 0; i < 4; i++) {
            d += std::hypot(now.vertex[(i + k) % 4][0] - old.vertex[i][0], now.vertex[(i + k) % 4][1] - old.vertex[i][1]);
        }
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    return best;
}

void applyHistory()
{
    std::vector<bool> used(history.size(), false);
    for (ARMarkerInfo &m : results) {
        for (size_t j = 0; j < history.size(); j++) {
            const ARMarkerInfo &old = history[j].info;
            const double ratio = static_cast<double>(m.area) / std::max(1, old.area);
            if (ratio < 0.7 || ratio > 1.43) continue;
            const double dx = m.pos[0] - old.pos[0], dy = m.pos[1] - old.pos[1];
            if (dx * dx + dy * dy >= old.area / 2.0) continue;
            used[j] = true;
            if (m.id < 0 || m.cf < old.cf) {
                // Old top-left was vertex (4 - dir) % 4; its new index:
                const int k = bestRotation(m, old);
                const int newIndex = ((4 - old.dir) % 4 + k) % 4;
                m.id = old.id;
                m.cf = old.cf;
                m.dir = (4 - newIndex) % 4;
            }
            break;
        }
    }
    std::vector<Remembered> next;
    for (const ARMarkerInfo &m : results) {
        if (m.id >= 0) next.push_back({m, 0});
    }
    for (size_t j = 0; j < history.size(); j++) {
        if (used[j] || history[j].age + 1 > 2) continue;
        if (results.size() < AR_SQUARE_MAX) results.push_back(history[j].info);
        next.push_back({history[j].info, history[j].age + 1});
    }
    history.swap(next);
}

int detect(ARUint8 *dataPtr, int thresh, ARMarkerInfo **markerInfo, int *markerNum, bool withHistory)
{
    results.reserve(AR_SQUARE_MAX);
    if (dataPtr == nullptr || !arlib::cameraSet || markerInfo == nullptr || markerNum == nullptr) return -1;
    const ARParam &cam = arlib::camera;
    const int w = cam.xsize, h = cam.ysize;
    if (w < 3 || h < 3) return -1;
    const size_t count = static_cast<size_t>(w) * h;
    mask.resize(count);
    const int limit = 3 * thresh;
    const ARUint8 *p = dataPtr;
    for (size_t i = 0; i < count; i++, p += 3) {
        mask[i] = (p[0] + p[1] + p[2] <= limit) ? 255 : 0;
    }
    if (arDebug == 1) {
        debugImage.resize(count * 3);
        for (size_t i = 0; i < count; i++) std::memset(&debugImage[i * 3], mask[i], 3);
        arImage = debugImage.data();
    }

    static std::vector<Candidate> candidates;
    candidates.clear();
    findCandidates(cv::Mat(h, w, CV_8U, mask.data()), candidates);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.area > b.area; });

    const Image im{dataPtr, w, h};
    results.clear();
    static std::vector<const Candidate *> taken;
    taken.clear();
    for (const Candidate &cand : candidates) {
        if (results.size() >= AR_SQUARE_MAX) break;
        // Squares of a pattern inside a bigger square are not markers.
        const double cx = 0.25 * (cand.corner[0][0] + cand.corner[1][0] + cand.corner[2][0] + cand.corner[3][0]);
        const double cy = 0.25 * (cand.corner[0][1] + cand.corner[1][1] + cand.corner[2][1] + cand.corner[3][1]);
        bool nested = false;
        for (const Candidate *t : taken) nested = nested || insideQuad(t->corner, cx, cy);
        if (nested) continue;
        ARMarkerInfo info;
        if (buildMarker(im, cam, cand, &info)) {
            results.push_back(info);
            taken.push_back(&cand);
        }
    }
    if (withHistory) applyHistory();
    *markerInfo = results.data();
    *markerNum = static_cast<int>(results.size());
    return 0;
}

} // namespace

extern "C" int arDetectMarker(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return detect(dataPtr, thresh, marker_info, marker_num, true);
}

extern "C" int arDetectMarkerLite(ARUint8 *dataPtr, int thresh, ARMarkerInfo **marker_info, int *marker_num)
{
    return detect(dataPtr, thresh, marker_info, marker_num, false);
}

extern "C" void arDetectMarkerResetHistory(void)
{
    history.clear();
}
