// Corner refinement. In: a square's rough corners (observed pixels) and
// the grey-level frame. Out: its corners and side lines in ideal
// coordinates, each side a robust line fitted to the dark-to-light edge
// crossed by profiles along it, and the least share of a side the edge was
// seen over (a covered corner leaves less).
#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AR_HAVE_X86 1
#endif

namespace arlib {

namespace {

// Grey values (greyAt) at n points from (x, y), (dx, dy) apart:
// v[j] = greyAt(x + dx * o, y + dy * o) with o = first + j * step.
void greyProfileScalar(const Image &im, double x, double y, double dx, double dy, double first, double step, int from,
                       int n, float *v)
{
    for (int j = from; j < n; j++) {
        const double o = first + j * step;
        v[j] = greyAt(im, x + dx * o, y + dy * o);
    }
}

#ifdef AR_HAVE_X86
// B + G + R of the bytes shift / 8 to shift / 8 + 2 of each lane.
__attribute__((target("avx2"), always_inline)) inline __m256 laneSum3(__m256i w, int shift)
{
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i s = _mm256_srli_epi32(w, shift);
    return _mm256_cvtepi32_ps(_mm256_add_epi32(
        _mm256_add_epi32(_mm256_and_si256(s, byte), _mm256_and_si256(_mm256_srli_epi32(s, 8), byte)),
        _mm256_and_si256(_mm256_srli_epi32(s, 16), byte)));
}

// The same, 8 points at a time, to the bit: the same double arithmetic
// for the places, the same float arithmetic for the blend (no fused
// multiply-add), the pixels gathered (gather8).
__attribute__((target("avx2"))) int greyProfileAvx2(const Image &im, double x, double y, double dx, double dy,
                                                    double first, double step, int n, float *v)
{
    const __m256d vx = _mm256_set1_pd(x), vy = _mm256_set1_pd(y), vdx = _mm256_set1_pd(dx), vdy = _mm256_set1_pd(dy);
    const __m256d vfirst = _mm256_set1_pd(first), vstep = _mm256_set1_pd(step);
    const __m256 one = _mm256_set1_ps(1.0f), third = _mm256_set1_ps(1.0f / 3.0f);
    for (int j = 0; j < n; j += 8) {
        __m256d px[2], py[2];
        for (int h = 0; h < 2; h++) {
            const __m256d jj = _mm256_setr_pd(j + 4 * h, j + 4 * h + 1, j + 4 * h + 2, j + 4 * h + 3);
            const __m256d o = _mm256_add_pd(vfirst, _mm256_mul_pd(jj, vstep));
            px[h] = _mm256_add_pd(vx, _mm256_mul_pd(vdx, o));
            py[h] = _mm256_add_pd(vy, _mm256_mul_pd(vdy, o));
        }
        const Gathered8 g = gather8(im, px, py);
        const __m256 a = laneSum3(g.topLeft, 0), b = laneSum3(g.topRight, 8);
        const __m256 c = laneSum3(g.bottomLeft, 0), d = laneSum3(g.bottomRight, 8);
        const __m256 top = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), g.fx));
        const __m256 bottom = _mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(d, c), g.fx));
        const __m256 blend = _mm256_add_ps(_mm256_mul_ps(top, _mm256_sub_ps(one, g.fy)), _mm256_mul_ps(bottom, g.fy));
        // The last few: the points past n are read (clamped to the image)
        // but not kept.
        if (j + 8 <= n) {
            _mm256_storeu_ps(v + j, _mm256_mul_ps(blend, third));
        } else {
            float rest[8];
            _mm256_storeu_ps(rest, _mm256_mul_ps(blend, third));
            std::memcpy(v + j, rest, sizeof(float) * static_cast<size_t>(n - j));
        }
    }
    return n;
}
#endif

// Grey values along a line: v[j] = greyAt(x + dx * o, y + dy * o), o =
// first + j * step, j < n.
void greyProfile(const Image &im, double x, double y, double dx, double dy, double first, double step, int n, float *v)
{
    int done = 0;
#ifdef AR_HAVE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = greyProfileAvx2(im, x, y, dx, dy, first, step, n, v);
#endif
    greyProfileScalar(im, x, y, dx, dy, first, step, done, n, v);
}

// Line a x + b y + c = 0 with a^2 + b^2 = 1 through points by total least
// squares, dropping points far from the line (median-based scale) and
// refitting. False when too few points remain.
bool fitLine(std::vector<cv::Point2d> &pts, double line[3], const DetectParams::Refine &rp)
{
    // Buffers kept from call to call (corner refinement runs these a few
    // thousand times a frame).
    thread_local std::vector<double> dev, sorted;
    thread_local std::vector<cv::Point2d> kept;
    for (int pass = 0; pass < rp.fitPasses; pass++) {
        if (pts.size() < 2) return false;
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
        const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy); // direction of the line
        const double a = -std::sin(theta), b = std::cos(theta);
        line[0] = a;
        line[1] = b;
        line[2] = -(a * mx + b * my);
        if (pass == rp.fitPasses - 1) break;
        dev.clear();
        for (const auto &p : pts) dev.push_back(std::fabs(a * p.x + b * p.y + line[2]));
        sorted = dev;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double limit = std::max(rp.fitOutlierMin, rp.fitOutlierScale * 1.4826 * sorted[sorted.size() / 2]);
        kept.clear();
        kept.reserve(pts.size());
        for (size_t i = 0; i < pts.size(); i++) {
            if (dev[i] <= limit) kept.push_back(pts[i]);
        }
        if (kept.size() == pts.size()) break;
        pts.swap(kept);
    }
    return true;
}

// Whether the edge keeps to `l` at both ends of the side: every point of
// each end share `coverEndShare` of the stretch seen (at least two each)
// lies on it. Points come in order along the side.
bool holdsAtBothEnds(const std::vector<cv::Point2d> &pts, const std::vector<double> &where, const double l[3],
                     const DetectParams::Refine &rp)
{
    const double lo = where.front(), hi = where.back(), reach = rp.coverEndShare * (hi - lo);
    int count[2] = {0, 0};
    for (size_t k = 0; k < pts.size(); k++) {
        const int end = where[k] <= lo + reach ? 0 : where[k] >= hi - reach ? 1 : -1;
        if (end < 0) continue;
        if (std::fabs(l[0] * pts[k].x + l[1] * pts[k].y + l[2]) > rp.agree) return false;
        count[end]++;
    }
    return count[0] >= 2 && count[1] >= 2;
}

// Fits one side of a square. Something over a corner (a finger, a card)
// bends the edge near that corner along its own outline, and a plain
// robust fit can follow it. So lines are also fitted to the first, middle
// and last stretch of the side; the one most points agree with (within
// `agree`) wins, the whole side first among equals, and the final line is
// fitted to the points that agree with it. But first: where the line of
// the whole side, or else one through its two ends (the middle left out),
// holds all along both ends and most points agree with it, the side is no
// cover and is fitted whole. A covered corner bends the edge up to the
// end; an edge that wanders in between and comes back to its line (beside
// a soft shadow edge) fitted as a cover sent a corner pixels off.
bool fitSide(std::vector<cv::Point2d> &pts, const std::vector<double> &where, double line[3], double *span,
             const DetectParams::Refine &rp)
{
    // Too few points for stretches: all of them.
    *span = where.empty() ? 0
                          : *std::max_element(where.begin(), where.end()) - *std::min_element(where.begin(), where.end());
    // From, to, and whether the points between are left out instead.
    struct Stretch {
        double from, to;
        bool ends;
    };
    const Stretch stretches[5] = {{0.0, 1.0, false},
                                  {0.25, 0.75, true},
                                  {0.0, rp.stretchFirst, false},
                                  {1 - rp.stretchFirst, 1.0, false},
                                  {0.25, 0.75, false}};
    double best[3] = {0, 0, 0};
    size_t bestSupport = 0;
    bool holds = false; // the line holds at both ends: no cover to trim away
    thread_local std::vector<cv::Point2d> part;
    for (int s = 0; s < 5; s++) {
        const Stretch &st = stretches[s];
        part.clear();
        for (size_t k = 0; k < pts.size(); k++) {
            if ((where[k] >= st.from && where[k] <= st.to) != st.ends) part.push_back(pts[k]);
        }
        double l[3];
        size_t support = 0;
        const bool fitted = part.size() >= 4 && fitLine(part, l, rp);
        if (fitted) {
            for (const auto &p : pts) support += std::fabs(l[0] * p.x + l[1] * p.y + l[2]) <= rp.agree;
        }
        if (s == 1) {
            // No cover where the line of the whole side, or else that of
            // its ends, holds all along both ends and most of the side's
            // points agree with it. The ends' line is no candidate
            // otherwise.
            if (2 * bestSupport > pts.size() && holdsAtBothEnds(pts, where, best, rp)) {
                holds = true;
            } else if (fitted && 2 * support > pts.size() && holdsAtBothEnds(pts, where, l, rp)) {
                holds = true;
                bestSupport = support;
                std::memcpy(best, l, sizeof(best));
            }
            if (holds) break;
            continue;
        }
        if (fitted && support > bestSupport) {
            bestSupport = support;
            std::memcpy(best, l, sizeof(best));
        }
        // The whole side agrees but for a few stray points: no cover.
        if (10 * bestSupport >= static_cast<size_t>(rp.coverFreeTenths) * pts.size()) break;
    }
    if (bestSupport >= 2) {
        // Where the edge leaves the line towards an end, the cover begins:
        // the points a little beyond that, towards the middle, lean already.
        double from = -1, to = 2;
        for (size_t k = 0; k < pts.size(); k++) {
            if (std::fabs(best[0] * pts[k].x + best[1] * pts[k].y + best[2]) <= rp.agree) continue;
            if (where[k] < 1 - rp.stretchFirst) from = std::max(from, where[k] + rp.trim);
            if (where[k] > rp.stretchFirst) to = std::min(to, where[k] - rp.trim);
        }
        double lo = 1, hi = 0;
        for (int trim = holds ? 0 : 1; trim >= 0; trim--) {
            part.clear();
            lo = 1;
            hi = 0;
            for (size_t k = 0; k < pts.size(); k++) {
                if (trim && (where[k] <= from || where[k] >= to)) continue;
                if (std::fabs(best[0] * pts[k].x + best[1] * pts[k].y + best[2]) > rp.keep) continue;
                part.push_back(pts[k]);
                lo = std::min(lo, where[k]);
                hi = std::max(hi, where[k]);
            }
            if (part.size() >= 4) break;
        }
        if (part.size() >= 2) {
            pts.swap(part);
            *span = hi - lo;
        }
    }
    return fitLine(pts, line, rp);
}

// Locates the dark-to-light edge along one profile (values from inside to
// outside, `step` apart, starting at -radius). NaN when there is none.
double edgeInProfile(const float *v, int n, double radius, double step, float minRise)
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
    if (hi - lo < minRise) return NAN;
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
// The search half-width is `radiusScale` of the side, capped at
// `maxRadius`. A `fine` pass starts from corners already refined: its
// half-width is a share of the quad's extent across the side (the shortest
// of the side and its two neighbours), and it samples the side up to a
// fixed distance from its corners.
bool refineQuad(const Image &im, const ARParam &cam, const double corner[4][2], double radiusScale,
                double maxRadius, bool fine, int maxSamples, double maxMove, double vertex[4][2],
                double line[4][3], double *minSpan, const DetectParams::Refine &rp)
{
    *minSpan = 1;
    const double cx = 0.25 * (corner[0][0] + corner[1][0] + corner[2][0] + corner[3][0]);
    const double cy = 0.25 * (corner[0][1] + corner[1][1] + corner[2][1] + corner[3][1]);
    thread_local std::vector<cv::Point2d> pts;
    thread_local std::vector<double> where; // each point's place along its side, 0..1
    thread_local std::vector<float> profile;
    for (int i = 0; i < 4; i++) {
        const double *a = corner[i], *b = corner[(i + 1) % 4];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (!(len >= rp.minSideLength)) return false; // also NaN
        const double tx = dx / len, ty = dy / len;
        double nx = ty, ny = -tx;
        if (nx * (0.5 * (a[0] + b[0]) - cx) + ny * (0.5 * (a[1] + b[1]) - cy) < 0) {
            nx = -nx;
            ny = -ny;
        }
        // A foreshortened square's border is narrow across its long sides:
        // the profile must not reach past it into the pattern.
        double extent = len;
        if (fine) {
            const double *before = corner[(i + 3) % 4], *after = corner[(i + 2) % 4];
            extent = std::min({len, std::hypot(a[0] - before[0], a[1] - before[1]),
                               std::hypot(b[0] - after[0], b[1] - after[1])});
        }
        const double radius = std::min(maxRadius, std::max(rp.radiusMin, radiusScale * extent));
        const double pstep = rp.profileStep;
        // The whole search width, however fine the step.
        const int n = static_cast<int>(2 * radius / pstep) + 1;
        if (profile.size() < static_cast<size_t>(n)) profile.resize(static_cast<size_t>(n));
        // Skip the blurred corners, but keep something of very short sides.
        const double margin =
            std::min(fine ? rp.fineMargin : std::max(rp.marginMin, rp.marginShare * len), rp.marginMaxShare * len);
        const double usable = len - 2 * margin;
        if (usable <= 0) return false;
        const int count = std::max(rp.minSamples, std::min(maxSamples, static_cast<int>(usable)));
        const double along = usable / (count - 1);
        pts.clear();
        where.clear();
        for (int s = 0; s < count; s++) {
            const double u = margin + s * along;
            const double px = a[0] + tx * u, py = a[1] + ty * u;
            greyProfile(im, px, py, nx, ny, -radius, pstep, n, profile.data());
            const double e = edgeInProfile(profile.data(), n, radius, pstep, rp.edgeMinRise);
            if (std::isnan(e)) continue;
            double ix, iy;
            arParamObserv2Ideal(cam.dist_factor, px + nx * e, py + ny * e, &ix, &iy);
            pts.emplace_back(ix, iy);
            where.push_back(u / len);
        }
        if (static_cast<int>(pts.size()) < std::max(2, count / rp.minFoundDivisor)) return false;
        double span;
        if (!fitSide(pts, where, line[i], &span, rp)) return false;
        // Of the stretch sampled (short sides keep away from their ends).
        *minSpan = std::min(*minSpan, span * len / std::max(usable, 1e-9));
    }
    for (int i = 0; i < 4; i++) {
        if (!intersect(line[(i + 3) % 4], line[i], vertex[i])) return false;
    }
    // The refined corners must stay near the rough ones; the outline cuts
    // the sharp corners of a grazing view short by a share of the long side.
    for (int i = 0; i < 4; i++) {
        double ox, oy;
        arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &ox, &oy);
        const double d = std::hypot(ox - corner[i][0], oy - corner[i][1]);
        const double *prev = corner[(i + 3) % 4], *next = corner[(i + 1) % 4];
        const double longSide = std::max(std::hypot(corner[i][0] - prev[0], corner[i][1] - prev[1]),
                                         std::hypot(corner[i][0] - next[0], corner[i][1] - next[1]));
        if (!(d <= std::max(maxMove, rp.moveShare * longSide))) return false;
    }
    return true;
}

} // namespace

bool intersect(const double l1[3], const double l2[3], double out[2])
{
    const double det = l1[0] * l2[1] - l1[1] * l2[0];
    if (std::fabs(det) < 1e-9) return false;
    out[0] = (l1[1] * l2[2] - l2[1] * l1[2]) / det;
    out[1] = (l2[0] * l1[2] - l1[0] * l2[2]) / det;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

bool outlinePass(const Image &im, const ARParam &cam, const double corner[4][2], const DetectParams::Refine &rp,
                 double vertex[4][2], double line[4][3], double *span)
{
    return refineQuad(im, cam, corner, rp.firstRadiusShare, rp.firstRadiusMax, false, rp.firstSamples, rp.firstMaxMove,
                      vertex, line, span, rp);
}

bool widePass(const Image &im, const ARParam &cam, const double corner[4][2], const DetectParams::Refine &rp,
              double vertex[4][2], double line[4][3], double *span)
{
    return refineQuad(im, cam, corner, rp.wideRadiusShare, rp.wideRadiusMax, false, rp.firstSamples, rp.firstMaxMove,
                      vertex, line, span, rp);
}

// Finer passes near the lines found; a corner rebuilt from its sides may
// still move, so repeat while one does. A pass that fails leaves the
// corners of the one before. A pass that sees a side over too little is
// not the last for that: the next, round better lines, may see it whole
// (real: a blurred side seen over 19 %, then 77 % and 89 %).
void finePasses(const Image &im, const ARParam &cam, const DetectParams::Refine &rp, double vertex[4][2],
                double line[4][3], double *span)
{
    for (int pass = 0; pass < rp.passes; pass++) {
        double rough[4][2];
        for (int i = 0; i < 4; i++) arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &rough[i][0], &rough[i][1]);
        double vertex2[4][2], line2[4][3];
        double span2;
        if (!refineQuad(im, cam, rough, rp.fineRadiusShare, rp.fineRadiusMax, true, rp.fineSamples, rp.fineMaxMove,
                        vertex2, line2, &span2, rp)) {
            break;
        }
        *span = span2;
        double moved = 0;
        for (int i = 0; i < 4; i++) moved = std::max(moved, std::hypot(vertex2[i][0] - vertex[i][0], vertex2[i][1] - vertex[i][1]));
        std::memcpy(vertex, vertex2, sizeof(vertex2));
        std::memcpy(line, line2, sizeof(line2));
        if (!(moved > rp.settle)) break;
    }
}

} // namespace arlib
