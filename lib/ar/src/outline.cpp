// Outlines and squares. In: a dark-pixel mask (the global threshold's, or
// a local one's with where it lies in the frame). Out: candidate squares,
// rough corners clockwise on screen from the outline's polygon, with
// alternative corners extrapolated from the inner edge of the border when
// the outline has a marker's hole; and the dark regions that gave no
// square, which are searched again with the local threshold.
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arlib {

namespace {

// Marks in the bordered mask: light, dark and not yet passed, passed by an
// outline, passed with its right-hand neighbour light (no hole starts
// there any more).
constexpr unsigned char kLight = 0, kDark = 1, kPassed = 2, kRightEdge = 0x80;

// The eight neighbour steps, anticlockwise on screen from "right".
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Follows one outline from its first pixel `start` (at x, y of the
// bordered mask), marking the pixels it passes, and appends its points
// where the direction changes (as CHAIN_APPROX_SIMPLE keeps them).
void followOutline(unsigned char *marks, int step, unsigned char *start, int x, int y, bool hole, int id,
                   cv::Point offset, Outlines &out)
{
    // Twice over, so that a search may run on past the eighth.
    const int delta[16] = {1, 1 - step, -step, -step - 1, -1, step - 1, step, step + 1,
                           1, 1 - step, -step, -step - 1, -1, step - 1, step, step + 1};
    int *owner = out.owner.data();
    // The first neighbour: searched clockwise, from above-left for an
    // outer outline (light to the left) and from below-right for a hole.
    int s = hole ? 0 : 4;
    const int first = s;
    unsigned char *next = nullptr;
    do {
        s = (s - 1) & 7;
        next = start + delta[s];
    } while (*next == kLight && s != first);
    if (s == first) { // a lone pixel
        *start = kRightEdge;
        owner[start - marks] = id;
        out.points.emplace_back(x + offset.x, y + offset.y);
        return;
    }
    // Then anticlockwise round each pixel from where the last step came.
    unsigned char *here = start, *ahead = nullptr;
    int came = s ^ 4;
    for (;;) {
        const int from = s;
        while (s < 15) {
            ahead = here + delta[++s];
            if (*ahead != kLight) break;
        }
        s &= 7;
        // The right-hand neighbour was looked at and is light.
        if (static_cast<unsigned>(s - 1) < static_cast<unsigned>(from)) {
            *here = kRightEdge;
        } else if (*here == kDark) {
            *here = kPassed;
        }
        owner[here - marks] = id;
        if (s != came) out.points.emplace_back(x + offset.x, y + offset.y);
        came = s;
        x += kStepX[s];
        y += kStepY[s];
        if (ahead == start && here == next) break;
        here = ahead;
        s = (s + 4) & 7;
    }
}

// For the 16 pixels of row `r` from x on, a bit each: `starts`, where an
// outline starts (a dark pixel not yet passed after a light one; a light
// pixel after a dark one that no outline has passed with light to its
// right); `runs`, where a dark run starts.
struct RowBits {
    int starts, runs;
};

RowBits rowBits(const unsigned char *r, int x)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x - 1));
    const __m128i curLight = _mm_cmpeq_epi8(cur, zero), prevLight = _mm_cmpeq_epi8(prev, zero);
    // Marks below kRightEdge are positive as signed bytes.
    const __m128i outer = _mm_and_si128(_mm_cmpeq_epi8(cur, _mm_set1_epi8(kDark)), prevLight);
    const __m128i hole = _mm_and_si128(curLight, _mm_cmpgt_epi8(prev, zero));
    return {_mm_movemask_epi8(_mm_or_si128(outer, hole)), _mm_movemask_epi8(_mm_andnot_si128(curLight, prevLight))};
#else
    RowBits b{0, 0};
    for (int i = 0; i < 16; i++) {
        const unsigned char cur = r[x + i], prev = r[x + i - 1];
        const bool outer = cur == kDark && prev == kLight, hole = cur == kLight && prev != kLight && prev < kRightEdge;
        b.starts |= (outer || hole) << i;
        b.runs |= (cur != kLight && prev == kLight) << i;
    }
    return b;
#endif
}

} // namespace

// Border following on the mask with a light border, row by row (Suzuki
// and Abe's method): a dark pixel not yet passed with light to its left
// starts an outer outline; a dark pixel with light to its right that no
// outline has passed on that side starts a hole, whose outer outline is
// that of the dark run it ends (the outline last passed at the run's
// first pixel, or that one's outer outline). In cv::findContours's order:
// the outer outlines from the last found, each followed by its holes from
// the last found.
void traceOutlines(const cv::Mat &mask, cv::Point offset, Outlines &out)
{
    const int w = mask.cols + 2, h = mask.rows + 2;
    const size_t size = static_cast<size_t>(w) * h;
    constexpr size_t pad = 16; // read by the last row's 16-byte steps
    if (out.marks.size() < size + pad) out.marks.assign(size + pad, kLight);
    if (out.owner.size() < size) out.owner.resize(size);
    unsigned char *marks = out.marks.data();
    std::memset(marks, kLight, static_cast<size_t>(w));
    std::memset(marks + static_cast<size_t>(h - 1) * w, kLight, static_cast<size_t>(w) + pad);
    for (int y = 0; y < mask.rows; y++) {
        unsigned char *row = marks + static_cast<size_t>(y + 1) * w;
        const unsigned char *src = mask.ptr<unsigned char>(y);
        row[0] = kLight;
        int x = 0;
#if defined(__SSE2__)
        const __m128i dark = _mm_set1_epi8(kDark);
        for (; x + 16 <= mask.cols; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 1 + x), _mm_min_epu8(v, dark));
        }
#endif
        for (; x < mask.cols; x++) row[1 + x] = src[x] != 0 ? kDark : kLight;
        row[w - 1] = kLight;
    }
    out.points.clear();
    out.traced.clear();
    out.outer.clear();
    const cv::Point shift(offset.x - 1, offset.y - 1);
    for (int y = 1; y < h - 1; y++) {
        unsigned char *row = marks + static_cast<size_t>(y) * w;
        int runStart = 0;
        // 16 pixels at a time; the last column is the border, where a run
        // ending is no hole. Tracing marks pixels further on in the row,
        // so after each outline the bits are taken again.
        for (int x = 1; x < w - 1; x += 16) {
            const int within = w - 1 - x < 16 ? (1 << (w - 1 - x)) - 1 : 0xFFFF;
            RowBits bits = rowBits(row, x);
            for (int done = 0; (bits.starts & within & ~done) != 0;) {
                const int i = __builtin_ctz(bits.starts & within & ~done);
                done = (2 << i) - 1;
                if (const int before = bits.runs & done) runStart = x + 31 - __builtin_clz(before);
                const int at = x + i;
                const bool hole = row[at] == kLight;
                const int id = static_cast<int>(out.traced.size());
                Outlines::Traced t{static_cast<int>(out.points.size()), 0, hole, -1, -1, -1};
                if (hole) {
                    const int lastId = out.owner[static_cast<size_t>(y) * w + runStart];
                    const Outlines::Traced &last = out.traced[static_cast<size_t>(lastId)];
                    t.parent = last.hole ? last.parent : lastId;
                }
                followOutline(marks, w, row + at - hole, at - hole, y, hole, id, shift, out);
                t.count = static_cast<int>(out.points.size()) - t.first;
                if (hole) {
                    Outlines::Traced &p = out.traced[static_cast<size_t>(t.parent)];
                    t.prevHole = p.lastHole;
                    p.lastHole = id;
                } else {
                    out.outer.push_back(id);
                }
                out.traced.push_back(t);
                bits = rowBits(row, x);
            }
            if (bits.runs & within) runStart = x + 31 - __builtin_clz(bits.runs & within);
        }
    }
    // Listed as cv::findContours lists them: the newest outer outline
    // first, each followed by its holes, newest first; linked next,
    // previous, first hole, outer outline.
    const size_t total = out.traced.size();
    out.contours.resize(total);
    out.hierarchy.resize(total);
    int k = 0, lastOuter = -1;
    auto copy = [&](const Outlines::Traced &t, int at) {
        const auto from = out.points.begin() + t.first;
        out.contours[static_cast<size_t>(at)].assign(from, from + t.count);
    };
    for (size_t i = out.outer.size(); i-- > 0;) {
        const Outlines::Traced &o = out.traced[static_cast<size_t>(out.outer[i])];
        const int me = k++;
        copy(o, me);
        out.hierarchy[static_cast<size_t>(me)] = cv::Vec4i(-1, lastOuter, o.lastHole >= 0 ? me + 1 : -1, -1);
        if (lastOuter >= 0) out.hierarchy[static_cast<size_t>(lastOuter)][0] = me;
        lastOuter = me;
        int lastHole = -1;
        for (int hole = o.lastHole; hole >= 0; hole = out.traced[static_cast<size_t>(hole)].prevHole) {
            const int at = k++;
            copy(out.traced[static_cast<size_t>(hole)], at);
            out.hierarchy[static_cast<size_t>(at)] = cv::Vec4i(-1, lastHole, -1, me);
            if (lastHole >= 0) out.hierarchy[static_cast<size_t>(lastHole)][0] = at;
            lastHole = at;
        }
    }
}

namespace {

// A convex quad approximating a contour, clockwise on screen; false when
// the contour is not one.
bool quadOf(const std::vector<cv::Point> &c, double perim, std::vector<cv::Point> &approx, double q[4][2], int scale,
            const DetectParams::Outline &op)
{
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

// The candidate of one outer contour, if it is one.
void addCandidate(const std::vector<std::vector<cv::Point>> &contours, const std::vector<cv::Vec4i> &hierarchy,
                  size_t i, const cv::Rect &box, int w, int h, int scale, double areaMax, std::vector<cv::Point> &approx,
                  std::vector<Candidate> &out, const DetectParams::Outline &op)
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
    if (area < AR_AREA_MIN || area > areaMax) return;
    Candidate cand;
    cand.area = static_cast<int>(area + 0.5);
    const bool outerOk = quadOf(c, perim, approx, cand.corner, scale, op);
    cand.hasAlt = false;
    // A marker's inner square holds about a quarter of its outline.
    cand.hollow = biggestHole >= 0 && biggestHoleArea > op.hollowShare * outerArea && biggestHoleArea >= op.hollowMinArea;
    if (cand.hollow) {
        double inner[4][2];
        const auto &hc = contours[static_cast<size_t>(biggestHole)];
        if (quadOf(hc, cv::arcLength(hc, true), approx, inner, scale, op)) {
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


// The longest side of a quad, pixels.
double longerSide(const double q[4][2])
{
    double side = 0;
    for (int k = 0; k < 4; k++) side = std::max(side, std::hypot(q[(k + 1) % 4][0] - q[k][0], q[(k + 1) % 4][1] - q[k][1]));
    return side;
}

// Whether dark region `i` (an outer outline) may hide a marker the local
// threshold can find, and its dark pixels (mask pixels): not too small or
// thin to hold a border, not a textured surface (many sizeable holes).
bool mayHideMarker(const std::vector<std::vector<cv::Point>> &contours, const std::vector<cv::Vec4i> &hierarchy,
                   size_t i, int scale, const DetectParams::Local &lp, const LocalLimits &limits, double *dark)
{
    const double toImage = static_cast<double>(scale) * scale;
    double area = std::fabs(cv::contourArea(contours[i]));
    int sizeable = 0;
    for (int ch = hierarchy[i][2]; ch >= 0; ch = hierarchy[ch][0]) {
        const double a = std::fabs(cv::contourArea(contours[ch]));
        area -= a;
        if (a * toImage >= lp.holeMinArea && ++sizeable > lp.textureHoles) return false;
    }
    *dark = area;
    const double perimeter = cv::arcLength(contours[i], true);
    return area * toImage >= limits.darkArea && 2 * area * scale >= limits.meanWidth * perimeter;
}

// The first nonzero byte of r[from, to), or `to`; the last one, or from - 1.
int firstDark(const unsigned char *r, int from, int to)
{
    int x = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= to; x += 16) {
        const int light = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x)), zero));
        if (light != 0xFFFF) return x + __builtin_ctz(~light & 0xFFFF);
    }
#endif
    for (; x < to; x++) {
        if (r[x] != 0) return x;
    }
    return to;
}

int lastDark(const unsigned char *r, int from, int to)
{
    int x = to;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x - 16 >= from; x -= 16) {
        const int light = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r + x - 16)), zero));
        if (light != 0xFFFF) return x - 16 + 31 - __builtin_clz(~light & 0xFFFF);
    }
#endif
    for (; x > from; x--) {
        if (r[x - 1] != 0) return x - 1;
    }
    return from - 1;
}

// The smallest box holding every dark pixel of `mask` (empty when there is
// none). Each row is read from its ends only up to the box found so far,
// so a mask dark all over costs little more than its first and last rows.
cv::Rect darkBounds(const cv::Mat &mask)
{
    const int w = mask.cols, h = mask.rows;
    int y0 = 0, y1 = h - 1;
    while (y0 < h && firstDark(mask.ptr<unsigned char>(y0), 0, w) == w) y0++;
    if (y0 == h) return cv::Rect();
    while (firstDark(mask.ptr<unsigned char>(y1), 0, w) == w) y1--;
    int x0 = w, x1 = -1;
    for (int y = y0; y <= y1; y++) {
        const unsigned char *r = mask.ptr<unsigned char>(y);
        x0 = firstDark(r, 0, x0);
        x1 = lastDark(r, x1 + 1, w);
    }
    return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

} // namespace

LocalLimits localLimits(double matchMinSide)
{
    LocalLimits l;
    // The outline on 2 x 2 blocks may lie up to 2 px inside each end of a
    // side, and more on a blurred one: three quarters of the side (15 px
    // for the 20 px of the smallest square matched).
    l.side = 0.75 * matchMinSide;
    // A region with fewer dark pixels cannot hold the border of such a
    // square (three quarters of its area: 169 pixels for 15 px).
    l.darkArea = 0.75 * l.side * l.side;
    // Nor can one thinner on average: 3 px against the 5 px border of a
    // 20 px marker, while lines (the edges of a plastic sleeve in the
    // indoor video, 1-2 px) are thinner.
    l.meanWidth = 0.15 * matchMinSide;
    return l;
}

double squareAreaMax(int w, int h)
{
    return AR_AREA_MAX * std::max(1.0, static_cast<double>(w) * h / (640.0 * 480.0));
}

// Candidate quads from the outer contours of the dark regions.
// `scale` is the size of a mask pixel in image pixels (2 in half mode).
// `offset`: where the mask's first pixel lies in the image; `view`: the
// mask's number for the candidates. Dark regions of some size that give no
// candidate and may hide a marker go to `regions` (image pixels) when it is
// not null.
void findCandidates(const cv::Mat &mask, int scale, cv::Point offset, int view, double areaMax, Outlines &outlines,
                    std::vector<Candidate> &out, std::vector<SearchRegion> *regions, const DetectParams &dp,
                    const LocalLimits &limits)
{
    std::vector<std::vector<cv::Point>> &contours = outlines.contours;
    std::vector<cv::Vec4i> &hierarchy = outlines.hierarchy;
    // Traced within the box of the dark pixels only (a light background
    // costs nothing): the same outlines, in the same order.
    const cv::Rect dark = darkBounds(mask);
    if (dark.empty()) {
        contours.clear();
        hierarchy.clear();
        return;
    }
    traceOutlines(mask(dark), dark.tl(), outlines);
    std::vector<cv::Point> approx;
    const int w = mask.cols, h = mask.rows;
    for (size_t i = 0; i < contours.size(); i++) {
        if (hierarchy[i][3] >= 0) continue; // a hole
        const std::vector<cv::Point> &c = contours[i];
        if (c.size() < 4) continue;
        const cv::Rect box = cv::boundingRect(c);
        if (box.width * scale < dp.outline.minBox || box.height * scale < dp.outline.minBox ||
            box.area() * scale * scale < AR_AREA_MIN) {
            continue;
        }
        const size_t before = out.size();
        addCandidate(contours, hierarchy, i, box, w, h, scale, areaMax, approx, out, dp.outline);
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
        } else if (regions != nullptr && box.area() * scale * scale >= dp.local.searchMinBox) {
            double dark = 0;
            if (!mayHideMarker(contours, hierarchy, i, scale, dp.local, limits, &dark)) continue;
            regions->push_back({cv::Rect(box.x * scale + offset.x, box.y * scale + offset.y, box.width * scale,
                                         box.height * scale),
                                dark * scale * scale});
        }
    }
}

// Searches the dark regions that gave no square again with the local
// threshold (padded, joined where they overlap) and adds the squares found
// there.
void localCandidates(LocalBuffers &st, Outlines &outlines, const Image &im, int limit,
                     std::vector<Candidate> &candidates, const std::vector<Candidate> &markers, const DetectParams &dp,
                     const LocalLimits &limits)
{
    const DetectParams::Local &lp = dp.local;
    std::vector<SearchRegion> &regions = st.regions;
    st.views.clear();
    // Dark parts inside a square are a pattern's, or searched with it: a
    // region whose whole box lies inside one. Where its box's centre falls
    // says nothing: a dim frame's dark region round the edges has its
    // centre in the middle, often inside a marker found there.
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [&](const SearchRegion &r) {
                                     const double x0 = r.box.x, y0 = r.box.y;
                                     const double x1 = r.box.x + r.box.width - 1, y1 = r.box.y + r.box.height - 1;
                                     for (const Candidate &c : candidates) {
                                         if (insideQuad(c.corner, x0, y0) && insideQuad(c.corner, x1, y0) &&
                                             insideQuad(c.corner, x1, y1) && insideQuad(c.corner, x0, y1)) {
                                             return true;
                                         }
                                     }
                                     return false;
                                 }),
                  regions.end());
    if (regions.empty()) return;
    // Many (a background at the threshold, text): the biggest only.
    const bool many = regions.size() > lp.maxRegions;
    if (many) {
        std::partial_sort(regions.begin(), regions.begin() + static_cast<long>(lp.maxRegions), regions.end(),
                          [](const SearchRegion &a, const SearchRegion &b) { return a.dark > b.dark; });
        regions.resize(lp.maxRegions);
    }
    std::vector<cv::Rect> &boxes = st.searchBoxes;
    boxes.clear();
    // Padded; of many, on the image's grid of tiles, so that a pixel gets
    // the same local level whichever of the boxes it is searched in.
    const cv::Rect frame(0, 0, im.w, im.h);
    constexpr int tile = DetectParams::Local::tile;
    for (const SearchRegion &r : regions) {
        const cv::Rect padded = cv::Rect(r.box.x - lp.pad, r.box.y - lp.pad, r.box.width + 2 * lp.pad,
                                         r.box.height + 2 * lp.pad) &
                                frame;
        const int x0 = many ? padded.x - padded.x % tile : padded.x, y0 = many ? padded.y - padded.y % tile : padded.y;
        boxes.push_back(cv::Rect(x0, y0, padded.x + padded.width - x0, padded.y + padded.height - y0));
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
        const cv::Rect box = localThreshold(im, boxes[k], limit, markers, st, mask, lp);
        if (box.empty()) continue;
        MaskView v{mask.data(), box.width / 2, box.height / 2, 2};
        v.x0 = box.x;
        v.y0 = box.y;
        st.views.push_back(v);
        cv::Mat m(v.h, v.w, CV_8U, mask.data());
        if (speckled(mask.data(), v.w, v.h, dp.outline)) despeckle(m);
        st.found.clear();
        findCandidates(m, 2, box.tl(), static_cast<int>(st.views.size() - 1), squareAreaMax(im.w, im.h), outlines,
                       st.found, nullptr, dp, limits);
        // Only squares with an id are listed from here: those too small to
        // be matched are not built at all (text in a shadow gives many).
        st.found.erase(std::remove_if(st.found.begin(), st.found.end(),
                                      [&limits](const Candidate &c) { return longerSide(c.corner) < limits.side; }),
                       st.found.end());
        // The same square from both thresholds: the one in a marker is
        // dropped when the squares are taken.
        candidates.insert(candidates.end(), st.found.begin(), st.found.end());
    }
}

} // namespace arlib
