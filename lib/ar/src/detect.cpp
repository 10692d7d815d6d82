// Square marker detection: one global threshold, contours of the dark
// regions, quadrilaterals refined on the grey-level edges, interiors
// matched against the pattern table, and a short history against flicker.
#include "params.h"
#include "tracker.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define AR_HAVE_X86 1
#endif

namespace {

// Tunables of identification (identify_params.h).
using arlib::identifyParams;

// Dark-pixel mask: 255 where B + G + R <= limit, else 0.
void thresholdScalar(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    for (size_t i = 0; i < n; i++, p += 3) m[i] = (p[0] + p[1] + p[2] <= limit) ? 255 : 0;
}

#ifdef AR_HAVE_X86
// The same, 16 pixels at a time: gathers each channel with byte shuffles,
// adds in 16 bits and compares.
struct ShuffleMasks {
    alignas(16) signed char m[3][3][16]; // [channel][source vector][byte]
};

const ShuffleMasks &shuffleMasks()
{
    static const ShuffleMasks masks = [] {
        ShuffleMasks s;
        for (int ch = 0; ch < 3; ch++) {
            for (int v = 0; v < 3; v++) {
                for (int k = 0; k < 16; k++) {
                    const int src = 3 * k + ch - 16 * v;
                    s.m[ch][v][k] = static_cast<signed char>((src >= 0 && src < 16) ? src : 0x80);
                }
            }
        }
        return s;
    }();
    return masks;
}

__attribute__((target("ssse3"))) void thresholdSsse3(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    const auto &masks = shuffleMasks().m;
    const __m128i lim = _mm_set1_epi16(static_cast<short>(limit));
    const __m128i zero = _mm_setzero_si128();
    __m128i shuffle[3][3]; // kept in registers: the output may alias the table
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < 3; v++) shuffle[ch][v] = _mm_load_si128(reinterpret_cast<const __m128i *>(masks[ch][v]));
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16, p += 48) {
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32))};
        __m128i lo = zero, hi = zero;
        for (int ch = 0; ch < 3; ch++) {
            __m128i x = zero;
            for (int v = 0; v < 3; v++) {
                x = _mm_or_si128(x, _mm_shuffle_epi8(in[v], shuffle[ch][v]));
            }
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(x, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(x, zero));
        }
        const __m128i light = _mm_packs_epi16(_mm_cmpgt_epi16(lo, lim), _mm_cmpgt_epi16(hi, lim));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(m + i), _mm_andnot_si128(light, _mm_set1_epi8(-1)));
    }
    thresholdScalar(p, m + i, n - i, limit);
}

// The same, 32 pixels at a time: each 128-bit half takes 16 pixels as
// above, and packing within halves keeps the pixels in order.
__attribute__((target("avx2"))) void thresholdAvx2(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    const auto &masks = shuffleMasks().m;
    const __m256i lim = _mm256_set1_epi16(static_cast<short>(limit));
    const __m256i zero = _mm256_setzero_si256();
    __m256i shuffle[3][3];
    for (int ch = 0; ch < 3; ch++) {
        for (int v = 0; v < 3; v++) {
            shuffle[ch][v] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(masks[ch][v])));
        }
    }
    size_t i = 0;
    for (; i + 32 <= n; i += 32, p += 96) {
        __m256i in[3];
        for (int v = 0; v < 3; v++) {
            in[v] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * v))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48 + 16 * v)), 1);
        }
        __m256i lo = zero, hi = zero;
        for (int ch = 0; ch < 3; ch++) {
            __m256i x = zero;
            for (int v = 0; v < 3; v++) x = _mm256_or_si256(x, _mm256_shuffle_epi8(in[v], shuffle[ch][v]));
            lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(x, zero));
            hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(x, zero));
        }
        const __m256i light = _mm256_packs_epi16(_mm256_cmpgt_epi16(lo, lim), _mm256_cmpgt_epi16(hi, lim));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(m + i), _mm256_andnot_si256(light, _mm256_set1_epi8(-1)));
    }
    thresholdSsse3(p, m + i, n - i, limit);
}
#endif

void threshold(const ARUint8 *p, unsigned char *m, size_t n, int limit)
{
    limit = std::min(std::max(limit, -1), 765);
#ifdef AR_HAVE_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2) {
        thresholdAvx2(p, m, n, limit);
        return;
    }
    if (ssse3) {
        thresholdSsse3(p, m, n, limit);
        return;
    }
#endif
    thresholdScalar(p, m, n, limit);
}

// A frame whose background lies at the threshold binarises into noise:
// tens of thousands of specks whose outlines would cost up to 100 ms to
// trace. Such a mask changes value between neighbours at more than one
// pixel in twelve (counted on every fourth row); a clean frame with a few
// markers at a few hundred.
bool speckled(const unsigned char *m, int w, int h)
{
    size_t changes = 0;
    for (int y = 0; y < h; y += 4) {
        const unsigned char *row = m + static_cast<size_t>(y) * w;
        unsigned count = 0;
        int x = 1;
#if defined(AR_HAVE_X86) && defined(__SSE2__)
        // 16 neighbour pairs at a time (SSE2 is part of x86-64).
        for (; x + 16 <= w; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
            count += 16 - static_cast<unsigned>(__builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
        }
#endif
        for (; x < w; x++) count += row[x] != row[x - 1];
        changes += count;
    }
    return changes * 4 * arlib::detectParams.outline.speckleShare > static_cast<size_t>(w) * h;
}

// Fills light specks and then removes dark ones (3 x 3 closing, then
// opening): the outlines of anything at least 3 pixels thick keep their
// place, the noise goes.
void despeckle(cv::Mat &mask)
{
    static const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, square);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, square);
}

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
    // Written so that NaN lands on 0 as well.
    x = x > 0.0 ? std::min(x, im.w - 1.001) : 0.0;
    y = y > 0.0 ? std::min(y, im.h - 1.001) : 0.0;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const float a = pixelSum(im, x0, y0), b = pixelSum(im, x0 + 1, y0);
    const float c = pixelSum(im, x0, y0 + 1), d = pixelSum(im, x0 + 1, y0 + 1);
    return ((a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy) * (1.0f / 3.0f);
}

// Bilinear value of each channel, clamped to the image.
void colourAt(const Image &im, double x, double y, float out[3])
{
    // Written so that NaN lands on 0 as well.
    x = x > 0.0 ? std::min(x, im.w - 1.001) : 0.0;
    y = y > 0.0 ? std::min(y, im.h - 1.001) : 0.0;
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
    // The same marker's corners extrapolated from the inner edge of its
    // border, tried when the outline fails (a covered corner, a border
    // touching something dark).
    bool hasAlt;
    double alt[4][2];
    bool hollow; // has a hole of a marker's interior size
    int view;    // mask it was found in: -1 the global one, else a local one
};

// Line a x + b y + c = 0 with a^2 + b^2 = 1 through points by total least
// squares, dropping points far from the line (median-based scale) and
// refitting. False when too few points remain.
bool fitLine(std::vector<cv::Point2d> &pts, double line[3])
{
    // Buffers kept from call to call (corner refinement runs these a few
    // thousand times a frame).
    thread_local std::vector<double> dev, sorted;
    thread_local std::vector<cv::Point2d> kept;
    const auto &rp = arlib::detectParams.refine;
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

// Fits one side of a square. Something over a corner (a finger, a card)
// bends the edge near that corner along its own outline, and a plain
// robust fit can follow it. So lines are also fitted to the first, middle
// and last stretch of the side; the one most points agree with (within
// half a pixel) wins, the whole side first among equals, and the final
// line is fitted to the points that agree with it.
bool fitSide(std::vector<cv::Point2d> &pts, const std::vector<double> &where, double line[3], double *span)
{
    // Too few points for stretches: all of them.
    *span = where.empty() ? 0
                          : *std::max_element(where.begin(), where.end()) - *std::min_element(where.begin(), where.end());
    const auto &rp = arlib::detectParams.refine;
    const double stretches[4][2] = {{0.0, 1.0}, {0.0, rp.stretchFirst}, {1 - rp.stretchFirst, 1.0}, {0.25, 0.75}};
    double best[3] = {0, 0, 0};
    size_t bestSupport = 0;
    thread_local std::vector<cv::Point2d> part;
    for (const auto &st : stretches) {
        part.clear();
        for (size_t k = 0; k < pts.size(); k++) {
            if (where[k] >= st[0] && where[k] <= st[1]) part.push_back(pts[k]);
        }
        double l[3];
        if (part.size() < 4 || !fitLine(part, l)) continue;
        size_t support = 0;
        for (const auto &p : pts) support += std::fabs(l[0] * p.x + l[1] * p.y + l[2]) <= rp.agree;
        if (support > bestSupport) {
            bestSupport = support;
            std::memcpy(best, l, sizeof(best));
        }
        // The whole side agrees but for a few stray points: no cover.
        if (10 * bestSupport >= 9 * pts.size()) break;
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
        for (int trim = 1; trim >= 0; trim--) {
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
    return fitLine(pts, line);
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
    if (hi - lo < arlib::detectParams.refine.edgeMinRise) return NAN;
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
                double line[4][3], double *minSpan)
{
    *minSpan = 1;
    const auto &rp = arlib::detectParams.refine;
    const double cx = 0.25 * (corner[0][0] + corner[1][0] + corner[2][0] + corner[3][0]);
    const double cy = 0.25 * (corner[0][1] + corner[1][1] + corner[2][1] + corner[3][1]);
    thread_local std::vector<cv::Point2d> pts;
    thread_local std::vector<double> where; // each point's place along its side, 0..1
    float profile[64];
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
        const int n = std::min(63, static_cast<int>(2 * radius / pstep) + 1);
        // Skip the blurred corners, but keep something of very short sides.
        const double margin =
            std::min(fine ? rp.fineMargin : std::max(rp.marginMin, rp.marginShare * len), rp.marginMaxShare * len);
        const double usable = len - 2 * margin;
        if (usable <= 0) return false;
        const int count = std::max(3, std::min(maxSamples, static_cast<int>(usable)));
        const double along = usable / (count - 1);
        pts.clear();
        where.clear();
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
            where.push_back(u / len);
        }
        if (static_cast<int>(pts.size()) < std::max(2, count / rp.minFoundDivisor)) return false;
        double span;
        if (!fitSide(pts, where, line[i], &span)) return false;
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

// Samples the pattern area (the central half) into 16 x 16 cells of B, G,
// R averages, row 0 along vertex[0] -> vertex[1]. The cell corners go
// through the homography and the lens distortion; points inside a cell are
// interpolated between its corners.
void sampleInterior(const Image &im, const ARParam &cam, const double vertex[4][2], double out[3][16][16])
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    double side = 0;
    for (int i = 0; i < 4; i++) {
        dst[i] = cv::Point2f(static_cast<float>(vertex[i][0]), static_cast<float>(vertex[i][1]));
        side += std::hypot(vertex[(i + 1) % 4][0] - vertex[i][0], vertex[(i + 1) % 4][1] - vertex[i][1]);
    }
    side = std::isfinite(side) ? side / 4 : 0.0;
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    double gx[17][17], gy[17][17];
    for (int r = 0; r <= 16; r++) {
        const double v = 0.25 + r / 32.0;
        for (int c = 0; c <= 16; c++) {
            const double u = 0.25 + c / 32.0;
            const double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
            arParamIdeal2Observ(cam.dist_factor, (h(0, 0) * u + h(0, 1) * v + h(0, 2)) / w,
                                (h(1, 0) * u + h(1, 1) * v + h(1, 2)) / w, &gx[r][c], &gy[r][c]);
        }
    }
    // Sub-samples per cell side: finer on bigger markers (a cell is side/32).
    const auto &sp = arlib::detectParams.sample;
    const int k = std::max(sp.minPoints, std::min(sp.maxPoints, static_cast<int>(std::ceil(side / sp.sidePerPoint))));
    const double inv = 1.0 / (k * k);
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            float sum[3] = {0, 0, 0};
            for (int i = 0; i < k; i++) {
                const double b = (i + 0.5) / k;
                for (int j = 0; j < k; j++) {
                    const double a = (j + 0.5) / k;
                    const double ox = (1 - b) * ((1 - a) * gx[r][c] + a * gx[r][c + 1]) +
                                      b * ((1 - a) * gx[r + 1][c] + a * gx[r + 1][c + 1]);
                    const double oy = (1 - b) * ((1 - a) * gy[r][c] + a * gy[r][c + 1]) +
                                      b * ((1 - a) * gy[r + 1][c] + a * gy[r + 1][c + 1]);
                    float bgr[3];
                    colourAt(im, ox, oy, bgr);
                    for (int ch = 0; ch < 3; ch++) sum[ch] += bgr[ch];
                }
            }
            for (int ch = 0; ch < 3; ch++) out[ch][r][c] = sum[ch] * inv;
        }
    }
}

// A shadow edge across the marker: the paper just outside the border,
// read all round, splits into one light and one dark stretch. Divides the
// sample by the light each cell gets (the level of the paper on its side
// of the line through the two ends of the dark stretch, in paper units);
// false when the paper shows no such edge or lies outside the image.
bool evenShadowEdge(const Image &im, const ARParam &cam, const double vertex[4][2], double sample[3][16][16])
{
    const auto &sp = identifyParams;
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    for (int i = 0; i < 4; i++) dst[i] = cv::Point2f(static_cast<float>(vertex[i][0]), static_cast<float>(vertex[i][1]));
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    constexpr int perSide = 16, n = 4 * perSide;
    double pu[n], pv[n], paper[n];
    for (int k = 0; k < n; k++) {
        const double t = (k % perSide + 0.5) / perSide;
        double sum = 0;
        for (int d = 0; d < 3; d++) {
            const double m = sp.paperDepth[d];
            // Clockwise round the square, one continuous loop.
            const double q[4][2] = {{t, -m}, {1 + m, t}, {1 - t, 1 + m}, {-m, 1 - t}};
            const double u = q[k / perSide][0], v = q[k / perSide][1];
            if (d == 1) {
                pu[k] = u;
                pv[k] = v;
            }
            const cv::Vec3d p = h * cv::Vec3d(u, v, 1);
            double ox, oy;
            arParamIdeal2Observ(cam.dist_factor, p[0] / p[2], p[1] / p[2], &ox, &oy);
            if (!(ox >= 1 && oy >= 1 && ox < im.w - 2 && oy < im.h - 2)) return false;
            float bgr[3];
            colourAt(im, ox, oy, bgr);
            sum += (bgr[0] + bgr[1] + bgr[2]) / 3.0;
        }
        paper[k] = sum / 3;
    }
    double sorted[n];
    std::copy(paper, paper + n, sorted);
    std::sort(sorted, sorted + n);
    const double dark = sorted[n / 10], light = sorted[n - 1 - n / 10];
    if (!(dark > 0 && light >= sp.shadowRatioMin * dark && light >= sp.shadowPaperMin)) return false;
    const double mid = 0.5 * (dark + light);
    // The ends of the dark stretch: exactly two changes round the loop.
    int ends[2], changes = 0;
    for (int k = 0; k < n; k++) {
        if ((paper[k] < mid) != (paper[(k + 1) % n] < mid)) {
            if (changes < 2) ends[changes] = k;
            changes++;
        }
    }
    if (changes != 2) return false;
    double litSum = 0, shadeSum = 0;
    int lit = 0, shade = 0, shadeAt = -1;
    for (int k = 0; k < n; k++) {
        if (paper[k] < mid) {
            shadeSum += paper[k];
            shade++;
            shadeAt = k;
        } else {
            litSum += paper[k];
            lit++;
        }
    }
    const double litLevel = litSum / lit, shadeLevel = shadeSum / shade;
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int e = 0; e < 2; e++) {
        // Where the paper crosses the middle level between the two readings.
        const int k = ends[e], k1 = (k + 1) % n;
        const double w = std::min(1.0, std::max(0.0, (mid - paper[k]) / (paper[k1] - paper[k])));
        (e == 0 ? ax : bx) = (1 - w) * pu[k] + w * pu[k1];
        (e == 0 ? ay : by) = (1 - w) * pv[k] + w * pv[k1];
    }
    const double len = std::hypot(bx - ax, by - ay);
    if (!(len > 0)) return false;
    // Signed distance from the edge line, positive on the shadowed side.
    double nx = -(by - ay) / len, ny = (bx - ax) / len;
    if (nx * (pu[shadeAt] - ax) + ny * (pv[shadeAt] - ay) < 0) {
        nx = -nx;
        ny = -ny;
    }
    const double cell = 1.0 / 32;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const double u = 0.25 + (c + 0.5) * cell, v = 0.25 + (r + 0.5) * cell;
            const double d = nx * (u - ax) + ny * (v - ay);
            // Share of the cell in shadow, straight across its width.
            const double f = std::min(1.0, std::max(0.0, 0.5 + d / cell));
            const double gain = (f * shadeLevel + (1 - f) * litLevel) / litLevel;
            for (int ch = 0; ch < 3; ch++) sample[ch][r][c] /= gain;
        }
    }
    return true;
}

// Candidate quads from the outer contours of the dark regions.
// A convex quad approximating a contour, clockwise on screen; false when
// the contour is not one.
bool quadOf(const std::vector<cv::Point> &c, double perim, std::vector<cv::Point> &approx, double q[4][2], int scale)
{
    const auto &op = arlib::detectParams.outline;
    cv::approxPolyDP(c, approx, std::max(op.polyMin, op.polyShare * perim), true);
    if (approx.size() != 4 || !cv::isContourConvex(approx)) return false;
    double shoelace = 0;
    for (int k = 0; k < 4; k++) shoelace += approx[k].x * approx[(k + 1) % 4].y - approx[(k + 1) % 4].x * approx[k].y;
    for (int k = 0; k < 4; k++) {
        // Clockwise on screen (y down) has a positive shoelace sum.
        const cv::Point &p = shoelace > 0 ? approx[k] : approx[(4 - k) % 4];
        q[k][0] = p.x * scale;
        q[k][1] = p.y * scale;
    }
    for (int k = 0; k < 4; k++) {
        if (std::hypot(q[(k + 1) % 4][0] - q[k][0], q[(k + 1) % 4][1] - q[k][1]) < op.minSide) return false;
    }
    return true;
}

// Outer corners from the inner edge of the border: the inner square is the
// central half of the marker, so the outer one follows by the homography.
void outerFromInner(const double inner[4][2], double outer[4][2])
{
    const cv::Point2f src[4] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
    cv::Point2f dst[4];
    for (int k = 0; k < 4; k++) dst[k] = cv::Point2f(static_cast<float>(inner[k][0]), static_cast<float>(inner[k][1]));
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; k++) {
        const cv::Vec3d p = h * cv::Vec3d(unit[k][0], unit[k][1], 1);
        outer[k][0] = p[0] / p[2];
        outer[k][1] = p[1] / p[2];
    }
}

// Outlines of the mask's dark regions, kept from frame to frame.
struct Outlines {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
};

// The dark-pixel mask of the current frame and its pixel size in image
// pixels (2 in half mode).
struct MaskView {
    const unsigned char *data;
    int w, h, scale;
    int x0 = 0, y0 = 0; // where its first pixel lies in the image
};

// The local threshold's buffers, kept from frame to frame: the regions
// searched, their masks and levels, the squares found there.
struct LocalBuffers {
    std::vector<cv::Rect> searchBoxes;
    std::vector<std::vector<unsigned char>> masks;
    std::vector<MaskView> views;
    std::vector<Candidate> found;
    std::vector<unsigned short> sums, tmin, tmax, level, rowMin, rowMax;
};

// Centre of a quad: the mean of its corners.
void centreOf(const double q[4][2], double *x, double *y)
{
    *x = 0.25 * (q[0][0] + q[1][0] + q[2][0] + q[3][0]);
    *y = 0.25 * (q[0][1] + q[1][1] + q[2][1] + q[3][1]);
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

const auto &localParams = arlib::detectParams.local;
constexpr int localTile = arlib::detectParams.local.tile; // a constant: divisions by it are shifts

// B + G + R over the 2 x 2 blocks of `box` (block (i, j): pixels 2i, 2i + 1
// of rows 2j, 2j + 1), box.width / 2 by box.height / 2.
void blockSumsScalar(const Image &im, const cv::Rect &box, int from, int to, int j, unsigned short *out)
{
    const ARUint8 *r0 = im.data + (static_cast<size_t>(box.y + 2 * j) * im.w + box.x) * 3;
    const ARUint8 *r1 = r0 + static_cast<size_t>(im.w) * 3;
    for (int i = from; i < to; i++) {
        const int k = 6 * i;
        out[i] = static_cast<unsigned short>(r0[k] + r0[k + 1] + r0[k + 2] + r0[k + 3] + r0[k + 4] + r0[k + 5] + r1[k] +
                                             r1[k + 1] + r1[k + 2] + r1[k + 3] + r1[k + 4] + r1[k + 5]);
    }
}

#ifdef AR_HAVE_X86
// Two blocks a step: 12 bytes of each row, the second block's 6 moved to
// the upper half, summed by SAD against zero. Reads 16 bytes, so up to
// pixel 2i + 5, which must lie in the image.
__attribute__((target("ssse3"))) int blockSumsSsse3(const Image &im, const cv::Rect &box, int j, unsigned short *out)
{
    const ARUint8 *r0 = im.data + (static_cast<size_t>(box.y + 2 * j) * im.w + box.x) * 3;
    const ARUint8 *r1 = r0 + static_cast<size_t>(im.w) * 3;
    const __m128i spread = _mm_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    const int bw = box.width / 2;
    int i = 0;
    for (; i + 1 < bw && box.x + 2 * i + 6 <= im.w; i += 2) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 6 * i)), spread);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 6 * i)), spread);
        const __m128i sum = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
        out[i] = static_cast<unsigned short>(_mm_extract_epi16(sum, 0));
        out[i + 1] = static_cast<unsigned short>(_mm_extract_epi16(sum, 4));
    }
    return i;
}
#endif

void blockSums(const Image &im, const cv::Rect &box, std::vector<unsigned short> &out)
{
    const int bw = box.width / 2, bh = box.height / 2;
    out.resize(static_cast<size_t>(bw) * bh);
#ifdef AR_HAVE_X86
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
    for (int j = 0; j < bh; j++) {
        unsigned short *row = &out[static_cast<size_t>(j) * bw];
        int done = 0;
#ifdef AR_HAVE_X86
        if (ssse3) done = blockSumsSsse3(im, box, j, row);
#endif
        blockSumsScalar(im, box, done, bw, j, row);
    }
}

// Dark-pixel mask by local contrast, for where the global level leaves a
// border joined to its surround (paper in shadow below it). Only the part
// of `box` where it differs from the global threshold's (and round it) is
// kept, at half resolution; returns that part in image pixels, empty when
// there is none.
cv::Rect localThreshold(const Image &im, const cv::Rect &box, int limit, const std::vector<Candidate> &markers,
                        LocalBuffers &buf, std::vector<unsigned char> &mask)
{
    const int tw = (box.width + localTile - 1) / localTile, th = (box.height + localTile - 1) / localTile;
    std::vector<unsigned short> &tmin = buf.tmin, &tmax = buf.tmax, &level = buf.level;
    std::vector<unsigned short> &rowMin = buf.rowMin, &rowMax = buf.rowMax;
    tmin.assign(static_cast<size_t>(tw) * th, 765);
    tmax.assign(static_cast<size_t>(tw) * th, 0);
    // B + G + R over 2 x 2 blocks, once: the extremes, the shadowed paper
    // and the mask below all read them.
    const int bw = box.width / 2, bh = box.height / 2;
    std::vector<unsigned short> &sums = buf.sums;
    blockSums(im, box, sums);
    // Extremes of 2 x 2 averages (sensor noise does not spread them much),
    // of every other such block in each direction.
    for (int j = 0; j < bh; j += 2) {
        const unsigned short *row = &sums[static_cast<size_t>(j) * bw];
        unsigned short *mn = &tmin[static_cast<size_t>(2 * j / localTile) * tw];
        unsigned short *mx = &tmax[static_cast<size_t>(2 * j / localTile) * tw];
        for (int i = 0; i < bw; i += 2) {
            const unsigned short v = static_cast<unsigned short>((row[i] + 2) / 4);
            const int t = 2 * i / localTile;
            mn[t] = std::min(mn[t], v);
            mx[t] = std::max(mx[t], v);
        }
    }
    // The markers already found (and a margin of paper round them) are no
    // paper in a shadow: their ink would otherwise set a level for the
    // dark surround beside them (a background near the threshold).
    for (const Candidate &c : markers) {
        double grown[4][2];
        double cx, cy;
        centreOf(c.corner, &cx, &cy);
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (int k = 0; k < 4; k++) {
            const double dx = c.corner[k][0] - cx, dy = c.corner[k][1] - cy;
            const double d = std::hypot(dx, dy);
            const double grow = d > 0 ? (d + localParams.squareMargin) / d : 1.0;
            grown[k][0] = cx + dx * grow;
            grown[k][1] = cy + dy * grow;
            x0 = std::min(x0, grown[k][0]);
            x1 = std::max(x1, grown[k][0]);
            y0 = std::min(y0, grown[k][1]);
            y1 = std::max(y1, grown[k][1]);
        }
        const int tx0 = std::max(0, static_cast<int>(std::floor((x0 - box.x) / localTile)));
        const int tx1 = std::min(tw - 1, static_cast<int>(std::floor((x1 - box.x) / localTile)));
        const int ty0 = std::max(0, static_cast<int>(std::floor((y0 - box.y) / localTile)));
        const int ty1 = std::min(th - 1, static_cast<int>(std::floor((y1 - box.y) / localTile)));
        for (int ty = ty0; ty <= ty1; ty++) {
            for (int tx = tx0; tx <= tx1; tx++) {
                if (!insideQuad(grown, box.x + (tx + 0.5) * localTile, box.y + (ty + 0.5) * localTile)) continue;
                const size_t t = static_cast<size_t>(ty) * tw + tx;
                tmin[t] = 765;
                tmax[t] = 0;
            }
        }
    }
    level.assign(tmin.size(), 0);
    // Extremes of the 3 x 3 tiles round each: along the rows, then the
    // columns.
    rowMin.resize(tmin.size());
    rowMax.resize(tmax.size());
    for (int ty = 0; ty < th; ty++) {
        const size_t r = static_cast<size_t>(ty) * tw;
        for (int tx = 0; tx < tw; tx++) {
            const int l = std::max(0, tx - 1), h = std::min(tw - 1, tx + 1);
            rowMin[r + tx] = std::min(std::min(tmin[r + l], tmin[r + tx]), tmin[r + h]);
            rowMax[r + tx] = std::max(std::max(tmax[r + l], tmax[r + tx]), tmax[r + h]);
        }
    }
    int fx0 = tw, fy0 = th, fx1 = -1, fy1 = -1; // tiles where the levels differ
    for (int ty = 0; ty < th; ty++) {
        const size_t up = static_cast<size_t>(std::max(0, ty - 1)) * tw;
        const size_t down = static_cast<size_t>(std::min(th - 1, ty + 1)) * tw;
        for (int tx = 0; tx < tw; tx++) {
            const size_t t = static_cast<size_t>(ty) * tw + tx;
            const int a = std::min(std::min(rowMin[up + tx], rowMin[t]), rowMin[down + tx]);
            const int b = std::max(std::max(rowMax[up + tx], rowMax[t]), rowMax[down + tx]);
            if (b - a < localParams.minContrast) {
                level[t] = static_cast<unsigned short>(limit + 1);
                continue;
            }
            // Shadows divide the light: the level lies midway in ratio
            // (ink against paper), which leaves paper in a shadow light.
            const int lv = static_cast<int>(std::sqrt(std::max(a, localParams.floor) * static_cast<double>(b)));
            level[t] = static_cast<unsigned short>(lv);
            // Searched where much of the tile is dark for the global level
            // and light for the local one (paper in a shadow), not only the
            // blur of an edge.
            const int bandLo = lv, bandHi = limit + 1;
            if (bandLo >= bandHi || tmax[t] < bandLo || tmin[t] >= bandHi) continue;
            int between = 0, blocks = 0;
            constexpr int perTile = localTile / 2; // blocks along a tile
            for (int j = ty * perTile; j < std::min(bh, (ty + 1) * perTile); j++) {
                const unsigned short *row = &sums[static_cast<size_t>(j) * bw];
                for (int i = tx * perTile; i < std::min(bw, (tx + 1) * perTile); i++) {
                    const int v = (row[i] + 2) / 4;
                    between += v >= bandLo && v < bandHi;
                    blocks++;
                }
            }
            if (2 * between < blocks || blocks == 0) continue;
            fx0 = std::min(fx0, tx);
            fx1 = std::max(fx1, tx);
            fy0 = std::min(fy0, ty);
            fy1 = std::max(fy1, ty);
        }
    }
    if (fx1 < 0) return cv::Rect();
    // A shadow may cover part of a marker only: its lit part lies beside.
    const int pad = std::max(localParams.reach, std::max(fx1 - fx0, fy1 - fy0) / 2 + 1);
    fx0 = std::max(0, fx0 - pad);
    fy0 = std::max(0, fy0 - pad);
    fx1 = std::min(tw - 1, fx1 + pad);
    fy1 = std::min(th - 1, fy1 + pad);
    const cv::Rect part = cv::Rect(box.x + fx0 * localTile, box.y + fy0 * localTile, (fx1 - fx0 + 1) * localTile,
                                   (fy1 - fy0 + 1) * localTile) &
                          box;
    // At half resolution (2 x 2 blocks, a quarter of the pixels to
    // threshold and trace): the squares it is for are found again on the
    // full image when their corners are refined.
    const int mw = part.width / 2, mh = part.height / 2;
    if (mw < 3 || mh < 3) return cv::Rect();
    mask.resize(static_cast<size_t>(mw) * mh);
    const int i0 = (part.x - box.x) / 2, j0 = (part.y - box.y) / 2;
    for (int y = 0; y < mh; y++) {
        const unsigned short *row = &sums[static_cast<size_t>(j0 + y) * bw + i0];
        unsigned char *m = &mask[static_cast<size_t>(y) * mw];
        const unsigned short *lv = &level[static_cast<size_t>((part.y - box.y + 2 * y) / localTile) * tw];
        // Tile by tile, each with its own level (part starts on a tile).
        for (int x0 = 0; x0 < mw; x0 += localTile / 2) {
            const int level4 = 4 * lv[(part.x - box.x + 2 * x0) / localTile];
            const int x1 = std::min(mw, x0 + localTile / 2);
            for (int x = x0; x < x1; x++) m[x] = row[x] < level4 ? 255 : 0;
        }
    }
    return cv::Rect(part.x, part.y, 2 * mw, 2 * mh);
}

// The candidate of one outer contour, if it is one.
void addCandidate(const std::vector<std::vector<cv::Point>> &contours, const std::vector<cv::Vec4i> &hierarchy,
                  size_t i, const cv::Rect &box, int w, int h, int scale, std::vector<cv::Point> &approx,
                  std::vector<Candidate> &out)
{
    const std::vector<cv::Point> &c = contours[i];
    if (box.x <= 0 || box.y <= 0 || box.x + box.width >= w || box.y + box.height >= h) return;
    // Dark pixels: the outline's pixels less those of its holes.
    const double perim = cv::arcLength(c, true);
    const double outerArea = std::fabs(cv::contourArea(c));
    double area = outerArea + perim / 2 + 1; // in mask pixels until scaled below
    int biggestHole = -1;
    double biggestHoleArea = 0;
    for (int ch = hierarchy[i][2]; ch >= 0; ch = hierarchy[ch][0]) {
        const double a = std::fabs(cv::contourArea(contours[ch]));
        const double holeArea = a - cv::arcLength(contours[ch], true) / 2 + 1;
        if (holeArea > 0) area -= holeArea;
        if (a > biggestHoleArea) {
            biggestHoleArea = a;
            biggestHole = ch;
        }
    }
    area *= scale * scale;
    if (area < AR_AREA_MIN || area > AR_AREA_MAX) return;
    Candidate cand;
    cand.area = static_cast<int>(area + 0.5);
    const bool outerOk = quadOf(c, perim, approx, cand.corner, scale);
    cand.hasAlt = false;
    // A marker's inner square holds about a quarter of its outline.
    const auto &op = arlib::detectParams.outline;
    cand.hollow = biggestHole >= 0 && biggestHoleArea > op.hollowShare * outerArea && biggestHoleArea >= op.hollowMinArea;
    if (cand.hollow) {
        double inner[4][2];
        const auto &hc = contours[static_cast<size_t>(biggestHole)];
        if (quadOf(hc, cv::arcLength(hc, true), approx, inner, scale)) {
            outerFromInner(inner, cand.alt);
            cand.hasAlt = true;
        }
    }
    if (!outerOk && !cand.hasAlt) return;
    if (!outerOk) {
        std::memcpy(cand.corner, cand.alt, sizeof(cand.alt));
        cand.hasAlt = false;
    }
    out.push_back(cand);
}

// Candidate quads from the outer contours of the dark regions.
// `scale` is the size of a mask pixel in image pixels (2 in half mode).
// `offset`: where the mask's first pixel lies in the image; `view`: the
// mask's number for the candidates. Dark regions of some size that give no
// candidate go to `searchBoxes` (image pixels) when it is not null.
void findCandidates(const cv::Mat &mask, int scale, cv::Point offset, int view, Outlines &outlines,
                    std::vector<Candidate> &out, std::vector<cv::Rect> *searchBoxes)
{
    std::vector<std::vector<cv::Point>> &contours = outlines.contours;
    std::vector<cv::Vec4i> &hierarchy = outlines.hierarchy;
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
        if (box.width * scale < 4 || box.height * scale < 4 || box.area() * scale * scale < AR_AREA_MIN) continue;
        const size_t before = out.size();
        addCandidate(contours, hierarchy, i, box, w, h, scale, approx, out);
        if (out.size() > before) {
            Candidate &cand = out.back();
            cand.view = view;
            for (int k = 0; k < 4; k++) {
                cand.corner[k][0] += offset.x;
                cand.corner[k][1] += offset.y;
                if (!cand.hasAlt) continue;
                cand.alt[k][0] += offset.x;
                cand.alt[k][1] += offset.y;
            }
        } else if (searchBoxes != nullptr && box.area() * scale * scale >= localParams.searchMinBox) {
            searchBoxes->push_back(cv::Rect(box.x * scale + offset.x, box.y * scale + offset.y, box.width * scale,
                                         box.height * scale));
        }
    }
}


// A square's corners in observed (image) pixels.
void observedCorners(const ARParam &cam, const double vertex[4][2], cv::Point2f dst[4])
{
    for (int i = 0; i < 4; i++) {
        double ox, oy;
        arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &ox, &oy);
        dst[i] = cv::Point2f(static_cast<float>(ox), static_cast<float>(oy));
    }
}

// Per pixel of a small marker's interior, what confirmSmallMarker compares:
// kept from call to call.
struct Footprints {
    std::vector<unsigned short> where;
    std::vector<double> seen;
    std::vector<double> predicted;
};

// Footprint of a pixel seen through a blur of `sigma` pixels (the camera's
// and the pixel box): 5 x 5 points 0.75 sigma apart (at least half a
// pixel), Gaussian weights.
struct Footprint {
    double offsets[5];
    std::array<double, 25> weights;
};

Footprint footprintFor(double sigma)
{
    Footprint f;
    const double step = std::max(0.5, 0.75 * sigma);
    for (int k = 0; k < 5; k++) f.offsets[k] = (k - 2) * step;
    double sum = 0;
    for (int k = 0; k < 25; k++) {
        const double dx = f.offsets[k % 5], dy = f.offsets[k / 5];
        f.weights[k] = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
        sum += f.weights[k];
    }
    for (double &v : f.weights) v /= sum;
    return f;
}

// Small markers: the sampled cells are blurred by the lens and the pixels,
// which makes their correlation with the sharp templates unreliable either
// way. This compares the interior's pixels with each template as the
// camera would show it (the template mapped into the image, averaged over
// a pixel-and-blur footprint). The sampled best match must also win here,
// clearly and with a high score. Returns -1 for a marker big enough not to
// need this, 0 when the match is not confirmed, else the score.
double confirmSmallMarker(const Image &im, const ARParam &cam, const arlib::PatternTable &patterns,
                          const double vertex[4][2], int bestId, int bestDir, double cameraBlur, Footprints &fp)
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    observedCorners(cam, vertex, dst);
    // The pattern area is about a quarter of the square's.
    double shoelace = 0;
    for (int i = 0; i < 4; i++) shoelace += dst[i].x * dst[(i + 1) % 4].y - dst[(i + 1) % 4].x * dst[i].y;
    // Big enough for the sampled cells (or broken): -1.
    if (!(std::fabs(shoelace) / 8 < identifyParams.confirmAreaMax)) return -1;
    const cv::Matx33d toMarker = cv::getPerspectiveTransform(dst, src);
    const cv::Matx33d toImage = cv::getPerspectiveTransform(src, dst);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (double u : {0.25, 0.75}) {
        for (double v : {0.25, 0.75}) {
            const cv::Vec3d p = toImage * cv::Vec3d(u, v, 1);
            x0 = std::min(x0, p[0] / p[2]);
            x1 = std::max(x1, p[0] / p[2]);
            y0 = std::min(y0, p[1] / p[2]);
            y1 = std::max(y1, p[1] / p[2]);
        }
    }
    if (!(x0 > 0 && y0 > 0 && x1 < im.w && y1 < im.h)) return 0; // also catches NaN
    const int ix0 = std::max(1, static_cast<int>(std::ceil(x0))), ix1 = std::min(im.w - 2, static_cast<int>(x1));
    const int iy0 = std::max(1, static_cast<int>(std::ceil(y0))), iy1 = std::min(im.h - 2, static_cast<int>(y1));
    if (ix1 < ix0 || iy1 < iy0) return 0;
    if ((ix1 - ix0 + 1) * (iy1 - iy0 + 1) > 4000) return -1;

    // The camera's blur and the pixel box (its sigma is 1 / sqrt(12)).
    const Footprint footprint = footprintFor(std::hypot(cameraBlur, identifyParams.pixelBox));
    const double *offsets = footprint.offsets;
    const std::array<double, 25> &weights = footprint.weights;
    // Per pixel, which cell (0..255), border (256) or paper (257) each
    // footprint point sees.
    std::vector<unsigned short> &where = fp.where;
    std::vector<double> &seen = fp.seen;
    where.clear();
    seen.clear();
    for (int y = iy0; y <= iy1; y++) {
        for (int x = ix0; x <= ix1; x++) {
            const cv::Vec3d c = toMarker * cv::Vec3d(x, y, 1);
            const double u = c[0] / c[2], v = c[1] / c[2];
            if (u < 0.25 || u > 0.75 || v < 0.25 || v > 0.75) continue;
            for (int k = 0; k < 25; k++) {
                const cv::Vec3d q = toMarker * cv::Vec3d(x + offsets[k % 5], y + offsets[k / 5], 1);
                const double qu = q[0] / q[2], qv = q[1] / q[2];
                unsigned short cell;
                if (qu < 0 || qu >= 1 || qv < 0 || qv >= 1) {
                    cell = 257;
                } else if (qu < 0.25 || qu >= 0.75 || qv < 0.25 || qv >= 0.75) {
                    cell = 256;
                } else {
                    cell = static_cast<unsigned short>(static_cast<int>((qv - 0.25) * 32) * 16 +
                                                       static_cast<int>((qu - 0.25) * 32));
                }
                where.push_back(cell);
            }
            seen.push_back(255.0 - pixelSum(im, x, y) / 3.0);
        }
    }
    const size_t n = seen.size();
    if (n >= static_cast<size_t>(identifyParams.confirmPixelsMax)) return -1; // big enough for the sampled cells
    if (n < static_cast<size_t>(identifyParams.confirmPixelsMin)) return 0;   // too few pixels to tell patterns apart
    double mean = 0;
    for (double v : seen) mean += v;
    mean /= n;
    double seenNorm = 0;
    for (double &v : seen) {
        v -= mean;
        seenNorm += v * v;
    }
    if (seenNorm <= 0) return 0;
    seenNorm = std::sqrt(seenNorm);

    double best = -1, second = -1;
    bool bestIsSampled = false;
    std::vector<double> &predicted = fp.predicted;
    predicted.resize(n);
    double values[258];
    values[256] = 255; // ink
    values[257] = 0;   // paper
    for (int id = 0; id < AR_PATT_NUM_MAX; id++) {
        for (int dir = 0; dir < 4; dir++) {
            const double *t = patterns.greyValues(id, dir);
            if (t == nullptr) break;
            std::memcpy(values, t, sizeof(double) * 256);
            double pm = 0;
            for (size_t i = 0; i < n; i++) {
                double p = 0;
                for (int k = 0; k < 25; k++) p += weights[k] * values[where[i * 25 + k]];
                predicted[i] = p;
                pm += p;
            }
            pm /= n;
            double dot = 0, pn = 0;
            for (size_t i = 0; i < n; i++) {
                const double p = predicted[i] - pm;
                dot += p * seen[i];
                pn += p * p;
            }
            const double score = pn > 0 ? dot / (std::sqrt(pn) * seenNorm) : 0;
            if (score > best) {
                second = best;
                best = score;
                bestIsSampled = id == bestId && dir == bestDir;
            } else if (score > second) {
                second = score;
            }
        }
    }
    if (!bestIsSampled || best < identifyParams.confirmScoreMin || best - second < identifyParams.confirmLeadMin) {
        return 0;
    }
    return best;
}


// Share of the border band that is dark in the mask: points across the
// band (a quarter of the side wide) all round the square. Glyphs and other
// squares with thin outlines fail; a covered corner costs only a little.
double borderDarkness(const ARParam &cam, const double vertex[4][2], const MaskView &m)
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    observedCorners(cam, vertex, dst);
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    int dark = 0, total = 0;
    for (double depth : arlib::detectParams.square.bandDepth) {
        for (int j = 0; j < 16; j++) {
            const double t = (j + 0.5) / 16;
            const double pts[4][2] = {{t, depth}, {1 - depth, t}, {t, 1 - depth}, {depth, t}};
            for (const auto &q : pts) {
                const cv::Vec3d p = h * cv::Vec3d(q[0], q[1], 1);
                // Pixel centres at integers: round to the nearest mask pixel.
                const double x = (p[0] / p[2] + 0.5 - m.x0) / m.scale, y = (p[1] / p[2] + 0.5 - m.y0) / m.scale;
                total++;
                if (!(x >= 0 && y >= 0 && x < m.w && y < m.h)) continue;
                dark += m.data[static_cast<size_t>(y) * m.w + static_cast<size_t>(x)] != 0;
            }
        }
    }
    return total > 0 ? static_cast<double>(dark) / total : 0.0;
}

// Standard deviation of the sampled cells' grey values.
double greySpread(const double sample[3][16][16])
{
    double sum = 0, sq = 0;
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const double g = (sample[0][r][c] + sample[1][r][c] + sample[2][r][c]) / 3.0;
            sum += g;
            sq += g * g;
        }
    }
    const double mean = sum / 256;
    return std::sqrt(std::max(0.0, sq / 256 - mean * mean));
}

// What every square of one frame is built against.
struct FrameContext {
    Image im;
    const ARParam &cam;
    const arlib::PatternTable &patterns;
    bool grey; // grey template matching
    Footprints &footprints;
    bool cfOnly; // the documented rule alone: an id at cf 0.5, no further check
};

// Turns one square's raw data into a record; false when it does not hold.
bool buildMarker(const FrameContext &fc, const MaskView &view, const double corner[4][2], int area, bool hollow,
                 ARMarkerInfo *info)
{
    const Image &im = fc.im;
    const ARParam &cam = fc.cam;
    double vertex[4][2], line[4][3];
    double span = 0;
    const auto &rp = arlib::detectParams.refine;
    if (!refineQuad(im, cam, corner, rp.firstRadiusShare, rp.firstRadiusMax, false, rp.firstSamples, rp.firstMaxMove,
                    vertex, line, &span) &&
        // A square with a marker's interior is searched again further out:
        // the outline of a grazing view may lie a few pixels off its sides.
        (!hollow || !refineQuad(im, cam, corner, rp.wideRadiusShare, rp.wideRadiusMax, false, rp.firstSamples,
                                rp.firstMaxMove, vertex, line, &span))) {
        return false;
    }
    // Finer passes near the lines found; a corner rebuilt from its sides
    // may still move, so repeat while one does.
    for (int pass = 0; pass < rp.passes; pass++) {
        double rough[4][2];
        for (int i = 0; i < 4; i++) arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &rough[i][0], &rough[i][1]);
        double vertex2[4][2], line2[4][3];
        double span2;
        if (!refineQuad(im, cam, rough, rp.fineRadiusShare, rp.fineRadiusMax, true, rp.fineSamples, rp.fineMaxMove,
                        vertex2, line2, &span2)) {
            break;
        }
        span = span2;
        double moved = 0;
        for (int i = 0; i < 4; i++) moved = std::max(moved, std::hypot(vertex2[i][0] - vertex[i][0], vertex2[i][1] - vertex[i][1]));
        std::memcpy(vertex, vertex2, sizeof(vertex));
        std::memcpy(line, line2, sizeof(line));
        if (!(moved > rp.settle)) break;
    }
    // Blur of the sample in cells: the camera's and the pixels' blur over
    // the cell size (a cell is a 32nd of the side), along each axis. A
    // square without an id is compared once more as a blurrier camera
    // would show it (out of focus, or a softer lens).
    double sides[2];
    for (int a = 0; a < 2; a++) {
        sides[a] = 0.5 * (std::hypot(vertex[a + 1][0] - vertex[a][0], vertex[a + 1][1] - vertex[a][1]) +
                          std::hypot(vertex[(a + 3) % 4][0] - vertex[a + 2][0], vertex[(a + 3) % 4][1] - vertex[a + 2][1]));
    }
    // Identification as a camera of this blur (sigma, pixels) shows the
    // patterns: the sampled cells, and for a small marker the pixels.
    struct Identified {
        int id, dir, best;
        double cf;
    };
    auto identifyAt = [&](double cameraBlur, const double (*look)[16][16]) {
        double cellBlur[2];
        const double pixelBlur = std::hypot(cameraBlur, identifyParams.pixelBlur);
        for (int a = 0; a < 2; a++) cellBlur[a] = sides[a] > 0 ? pixelBlur * 32.0 / sides[a] : 0.0;
        const arlib::PatternTable::Match match = fc.patterns.match(look, fc.grey, cellBlur, identifyParams);
        Identified r{match.id, match.dir, match.best, match.cf};
        if (match.best >= 0 && r.cf >= identifyParams.confirmTryCf) {
            const double confirmed =
                confirmSmallMarker(im, cam, fc.patterns, vertex, match.best, r.dir, cameraBlur, fc.footprints);
            if (confirmed == 0) {
                r.id = -1;
            } else if (confirmed > 0 && r.id < 0) {
                r.id = match.best;
                r.cf = confirmed;
            }
        }
        return r;
    };
    if (fc.cfOnly) {
        // The documented rule alone (for comparison): best pattern and
        // orientation at cf 0.5 or more, nothing else checked.
        double sample[3][16][16];
        sampleInterior(im, cam, vertex, sample);
        double cellBlur[2];
        const double pixelBlur = std::hypot(identifyParams.cameraBlur, identifyParams.pixelBlur);
        for (int a = 0; a < 2; a++) cellBlur[a] = sides[a] > 0 ? pixelBlur * 32.0 / sides[a] : 0.0;
        const arlib::PatternTable::Match match = fc.patterns.match(sample, fc.grey, cellBlur, identifyParams);
        info->id = match.best >= 0 && match.cf >= identifyParams.cutOff ? match.best : -1;
        info->dir = match.dir;
        info->cf = match.cf;
    } else {
        // A square this small shows its interior at under a pixel for two
        // pattern cells: too little to tell a pattern from a look-alike, so it
        // is not sampled or matched at all (text gives many).
        const bool tooSmall = std::max(sides[0], sides[1]) < identifyParams.minSide;
        double sample[3][16][16];
        if (!tooSmall) sampleInterior(im, cam, vertex, sample);
        Identified found = tooSmall ? Identified{-1, 0, -1, 0.0} : identifyAt(identifyParams.cameraBlur, sample);
        // Not identified as it is: perhaps a shadow edge crosses it. Only an
        // interior of more than noise in a dark border (a shadow edge adds
        // spread; an id would be taken back otherwise, below), which spares
        // solid dark blobs and most squares of clutter the reading.
        if (!tooSmall && found.id < 0 && greySpread(sample) >= identifyParams.greySpreadMin &&
            borderDarkness(cam, vertex, view) >= identifyParams.borderDarkMin) {
            double even[3][16][16];
            std::memcpy(even, sample, sizeof(even));
            if (evenShadowEdge(im, cam, vertex, even)) {
                const Identified evened = identifyAt(identifyParams.cameraBlur, even);
                if (evened.id >= 0) {
                    found = evened;
                    std::memcpy(sample, even, sizeof(even));
                }
            }
        }
        if (found.id < 0 && found.best >= 0 && found.cf >= identifyParams.cutOff) {
            const Identified softer = identifyAt(identifyParams.softCameraBlur, sample);
            if (softer.id >= 0) found = softer;
        }
        info->id = found.id;
        info->dir = found.dir;
        info->cf = found.cf;
        // A pattern inside something that is not a marker's border is no marker;
        // nor is an "interior" of nothing but sensor noise (a solid dark block).
        if (info->id >= 0 && (borderDarkness(cam, vertex, view) < identifyParams.borderDarkMin ||
                              greySpread(sample) < identifyParams.greySpreadMin)) {
            info->id = -1;
        }
        // A corner rebuilt from sides seen over too little of their length is
        // not sure enough to draw on.
        if (span < rp.minSpan) info->id = -1;
    }
    info->area = area;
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

// A square listed in this frame; `marker`: it has an id.
struct Taken {
    size_t cand; // its place among the frame's candidates
    bool marker;
};

// Remembered markers of the last frames; `age` counts frames since seen.
struct Remembered {
    ARMarkerInfo info;
    int age;
};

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

// Lends remembered ids to this frame's squares, adds the remembered
// markers nothing matched and ages the history.
void applyHistory(std::vector<ARMarkerInfo> &results, std::vector<Remembered> &history)
{
    const auto &hp = arlib::detectParams.history;
    std::vector<bool> used(history.size(), false);
    for (ARMarkerInfo &m : results) {
        for (size_t j = 0; j < history.size(); j++) {
            const ARMarkerInfo &old = history[j].info;
            const double ratio = static_cast<double>(m.area) / std::max(1, old.area);
            if (ratio < hp.areaRatioMin || ratio > hp.areaRatioMax) continue;
            const double dx = m.pos[0] - old.pos[0], dy = m.pos[1] - old.pos[1];
            if (dx * dx + dy * dy >= old.area * hp.centreShare) continue;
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
        if (used[j] || history[j].age + 1 > hp.framesKept) continue;
        if (results.size() < AR_SQUARE_MAX) results.push_back(history[j].info);
        next.push_back({history[j].info, history[j].age + 1});
    }
    history.swap(next);
}

} // namespace

namespace arlib {

struct Detector::State {
    std::vector<unsigned char> mask;
    std::vector<ARUint8> debugImage;
    std::vector<ARMarkerInfo> results;
    std::vector<Remembered> history;
    std::vector<Candidate> candidates;
    std::vector<Taken> taken;
    std::vector<Candidate> markers; // the global threshold's squares with an id
    Outlines outlines;
    Footprints footprints;
    LocalBuffers local;
};

Detector::Detector() : state_(new State) {}
Detector::~Detector() = default;

void Detector::resetHistory()
{
    state_->history.clear();
}

void Detector::warm(const ARParam &cam, const PatternTable &patterns)
{
    const int w = cam.xsize, h = cam.ysize;
    if (w < 16 || h < 16 || static_cast<double>(w) * h > localParams.warmMaxPixels) return;
    // Light paper with a marker-like square: border, a light interior
    // holding one dark block.
    std::vector<ARUint8> image(static_cast<size_t>(w) * h * 3, 200);
    const int side = std::min(w, h) / 3, x0 = (w - side) / 2, y0 = (h - side) / 2;
    for (int y = y0; y < y0 + side; y++) {
        for (int x = x0; x < x0 + side; x++) {
            const int u = 4 * (x - x0) / side, v = 4 * (y - y0) / side; // quarters
            const bool border = u == 0 || u == 3 || v == 0 || v == 3;
            const bool block = 8 * (x - x0) / side == 2 && 8 * (y - y0) / side == 2;
            if (border || block) std::memset(&image[(static_cast<size_t>(y) * w + x) * 3], 20, 3);
        }
    }
    ARTrackerSettings settings = startSettings();
    ARMarkerInfo *info = nullptr;
    int num = 0;
    if (detect(image.data(), 100, &cam, patterns, settings, false, &info, &num) == 0 && num > 0) {
        const double centre[2] = {0, 0};
        double conv[3][4];
        poseFresh(&cam, true, info, centre, 80.0, conv);
        double again[3][4];
        poseContinued(&cam, true, info, conv, centre, 80.0, again);
    }
    state_->results.clear();
}

const ARUint8 *Detector::debugImage() const
{
    return state_->debugImage.empty() ? nullptr : state_->debugImage.data();
}

namespace {

// The longest side of a quad, pixels.
double longerSide(const double q[4][2])
{
    double side = 0;
    for (int k = 0; k < 4; k++) side = std::max(side, std::hypot(q[(k + 1) % 4][0] - q[k][0], q[(k + 1) % 4][1] - q[k][1]));
    return side;
}

// Searches the dark regions that gave no square again with the local
// threshold (padded, joined where they overlap) and adds the squares found
// there.
void localCandidates(LocalBuffers &st, Outlines &outlines, const Image &im, int limit,
                     std::vector<Candidate> &candidates, const std::vector<Candidate> &markers)
{
    std::vector<cv::Rect> &boxes = st.searchBoxes;
    st.views.clear();
    // Dark parts inside a square are a pattern's, or searched with it.
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const cv::Rect &b) {
                                   const double x = b.x + 0.5 * b.width, y = b.y + 0.5 * b.height;
                                   for (const Candidate &c : candidates) {
                                       if (insideQuad(c.corner, x, y)) return true;
                                   }
                                   return false;
                               }),
                boxes.end());
    if (boxes.empty()) return;
    const cv::Rect frame(0, 0, im.w, im.h);
    for (cv::Rect &b : boxes) b = cv::Rect(b.x - localParams.pad, b.y - localParams.pad, b.width + 2 * localParams.pad,
                                                      b.height + 2 * localParams.pad) & frame;
    if (boxes.size() > localParams.maxRegions) {
        // Many (a background at the threshold): one region round them all.
        for (size_t i = 1; i < boxes.size(); i++) boxes[0] |= boxes[i];
        boxes.resize(1);
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < boxes.size() && !joined; i++) {
            for (size_t j = i + 1; j < boxes.size() && !joined; j++) {
                if ((boxes[i] & boxes[j]).area() == 0) continue;
                boxes[i] |= boxes[j];
                boxes.erase(boxes.begin() + static_cast<long>(j));
                joined = true;
            }
        }
    }
    if (st.masks.size() < boxes.size()) st.masks.resize(boxes.size());
    for (size_t k = 0; k < boxes.size(); k++) {
        std::vector<unsigned char> &mask = st.masks[k];
        const cv::Rect box = localThreshold(im, boxes[k], limit, markers, st, mask);
        if (box.empty()) continue;
        MaskView v{mask.data(), box.width / 2, box.height / 2, 2};
        v.x0 = box.x;
        v.y0 = box.y;
        st.views.push_back(v);
        cv::Mat m(v.h, v.w, CV_8U, mask.data());
        if (speckled(mask.data(), v.w, v.h)) despeckle(m);
        st.found.clear();
        findCandidates(m, 2, box.tl(), static_cast<int>(st.views.size() - 1), outlines, st.found, nullptr);
        // Only squares with an id are listed from here: those too small to
        // be matched are not built at all (text in a shadow gives many).
        st.found.erase(std::remove_if(st.found.begin(), st.found.end(),
                                      [](const Candidate &c) { return longerSide(c.corner) < localParams.minSide; }),
                       st.found.end());
        // The same square from both thresholds: the one in a marker is
        // dropped when the squares are taken.
        candidates.insert(candidates.end(), st.found.begin(), st.found.end());
    }
}

// Builds the candidates from `first` on into records, skipping squares
// inside a marker already taken.
void takeSquares(const std::vector<Candidate> &candidates, const FrameContext &fc, const MaskView &maskView,
                 const std::vector<MaskView> &localViews, size_t first, std::vector<ARMarkerInfo> &results,
                 std::vector<Taken> &taken)
{
    for (size_t k = first; k < candidates.size(); k++) {
        const Candidate &cand = candidates[k];
        if (results.size() >= AR_SQUARE_MAX) break;
        // Squares inside a marker are its pattern's dark parts. Inside a
        // bigger square that is no marker (a dark frame, a black clipboard)
        // a square is listed when it is a marker itself. Only a square at
        // least as big is such a frame (the local threshold's squares come
        // after all of the global one's).
        double cx, cy;
        centreOf(cand.corner, &cx, &cy);
        bool inMarker = false, inSquare = false;
        for (const Taken &t : taken) {
            const Candidate &other = candidates[t.cand];
            if ((!t.marker && other.area < cand.area) || !insideQuad(other.corner, cx, cy)) continue;
            (t.marker ? inMarker : inSquare) = true;
        }
        if (inMarker || (inSquare && !cand.hollow)) continue;
        ARMarkerInfo info;
        const MaskView &view = cand.view < 0 ? maskView : localViews[static_cast<size_t>(cand.view)];
        bool built = buildMarker(fc, view, cand.corner, cand.area, cand.hollow, &info);
        if (cand.hasAlt && (!built || info.id < 0)) {
            ARMarkerInfo other;
            if (buildMarker(fc, view, cand.alt, cand.area, cand.hollow, &other) && (!built || other.id >= 0)) {
                info = other;
                built = true;
            }
        }
        // The local threshold is there to find markers: its squares
        // without an id are not listed.
        if (built && ((!inSquare && cand.view < 0) || info.id >= 0)) {
            // A marker of the local threshold: the squares without an id
            // that the global one found in it (parts of it) go.
            for (size_t i = 0; cand.view >= 0 && i < taken.size();) {
                double ox, oy;
                centreOf(candidates[taken[i].cand].corner, &ox, &oy);
                if (taken[i].marker || !insideQuad(cand.corner, ox, oy)) {
                    i++;
                    continue;
                }
                results.erase(results.begin() + static_cast<long>(i));
                taken.erase(taken.begin() + static_cast<long>(i));
            }
            results.push_back(info);
            taken.push_back({k, info.id >= 0});
        }
    }
}

} // namespace

int Detector::detect(const ARUint8 *dataPtr, int thresh, const ARParam *camera, const PatternTable &patterns,
                     const ARTrackerSettings &settings, bool withHistory, ARMarkerInfo **markerInfo, int *markerNum)
{
    State &st = *state_;
    std::vector<unsigned char> &mask = st.mask;
    std::vector<ARMarkerInfo> &results = st.results;
    results.reserve(AR_SQUARE_MAX);
    if (dataPtr == nullptr || camera == nullptr || markerInfo == nullptr || markerNum == nullptr) return -1;
    const ARParam &cam = *camera;
    const int w = cam.xsize, h = cam.ysize;
    if (w < 3 || h < 3) return -1;
    const size_t count = static_cast<size_t>(w) * h;
    const int limit = 3 * std::min(std::max(thresh, -1), 256);
    // Half mode: the threshold and the outlines on every other pixel of
    // every other row; corners are refined on the full image.
    const bool half = settings.imageProcMode == AR_IMAGE_PROC_IN_HALF && w >= 16 && h >= 16;
    const int scale = half ? 2 : 1;
    const int mw = w / scale, mh = h / scale;
    mask.resize(static_cast<size_t>(mw) * mh);
    const MaskView maskView = {mask.data(), mw, mh, scale};
    if (half) {
        for (int y = 0; y < mh; y++) {
            const ARUint8 *p = dataPtr + static_cast<size_t>(2 * y) * w * 3;
            unsigned char *m = &mask[static_cast<size_t>(y) * mw];
            for (int x = 0; x < mw; x++, p += 6) m[x] = (p[0] + p[1] + p[2] <= limit) ? 255 : 0;
        }
    } else {
        threshold(dataPtr, mask.data(), count, limit);
    }
    if (settings.debug == 1) {
        st.debugImage.resize(count * 3);
        for (int y = 0; y < h; y++) {
            const unsigned char *m = &mask[static_cast<size_t>(std::min(y / scale, mh - 1)) * mw];
            ARUint8 *d = &st.debugImage[static_cast<size_t>(y) * w * 3];
            for (int x = 0; x < w; x++) std::memset(d + 3 * x, m[std::min(x / scale, mw - 1)], 3);
        }
    }

    std::vector<Candidate> &candidates = st.candidates;
    candidates.clear();
    cv::Mat maskMat(mh, mw, CV_8U, mask.data());
    if (speckled(mask.data(), mw, mh)) despeckle(maskMat);
    st.local.searchBoxes.clear();
    findCandidates(maskMat, scale, cv::Point(0, 0), -1, st.outlines, candidates, &st.local.searchBoxes);
    auto byArea = [](const Candidate &a, const Candidate &b) { return a.area > b.area; };
    std::stable_sort(candidates.begin(), candidates.end(), byArea);

    const FrameContext fc{{dataPtr, w, h}, cam, patterns, settings.templateMatchingMode == AR_TEMPLATE_MATCHING_BW,
                          st.footprints, settings.cfOnlyIdentification == 1};
    results.clear();
    std::vector<Taken> &taken = st.taken;
    taken.clear();
    // The squares of the global threshold first, then those the local one
    // adds round the markers found (biggest first in each).
    const size_t global = candidates.size();
    takeSquares(candidates, fc, maskView, st.local.views, 0, results, taken);
    std::vector<Candidate> &markers = st.markers;
    markers.clear();
    for (const Taken &t : taken) {
        if (t.marker) markers.push_back(candidates[t.cand]);
    }
    localCandidates(st.local, st.outlines, {dataPtr, w, h}, limit, candidates, markers);
    std::stable_sort(candidates.begin() + static_cast<long>(global), candidates.end(), byArea);
    takeSquares(candidates, fc, maskView, st.local.views, global, results, taken);
    if (withHistory) applyHistory(results, st.history);
    *markerInfo = results.data();
    *markerNum = static_cast<int>(results.size());
    return 0;
}

} // namespace arlib
