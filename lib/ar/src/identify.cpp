// Identification: the path of a square. In: one candidate square (rough
// corners, whether its outline has a marker's hole) and the frame. Out: a
// record with refined corners and side lines, centre, area and the id,
// orientation and cf of the pattern it shows, or id -1. The path itself is
// buildMarker at the end of this file; the matching against the pattern
// table is PatternTable::match (match.cpp).
#include "stages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace arlib {

namespace {

// A square's corners in observed (image) pixels.
void observedCorners(const ARParam &cam, const double vertex[4][2], cv::Point2f dst[4])
{
    for (int i = 0; i < 4; i++) {
        double ox, oy;
        arParamIdeal2Observ(cam.dist_factor, vertex[i][0], vertex[i][1], &ox, &oy);
        dst[i] = cv::Point2f(static_cast<float>(ox), static_cast<float>(oy));
    }
}

// Footprint of a pixel seen through a blur of `sigma` pixels (the camera's
// and the pixel box): 5 x 5 points footprintStep sigmas apart (at least
// footprintStepMin pixels), Gaussian weights.
struct Footprint {
    double offsets[5];
    std::array<double, 25> weights;
};

Footprint footprintFor(double sigma, const IdentifyParams &ip)
{
    Footprint f;
    const double step = std::max(ip.footprintStepMin, ip.footprintStep * sigma);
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
double confirmSmallMarker(const Image &im, const ARParam &cam, const PatternTable &patterns,
                          const double vertex[4][2], int bestId, int bestDir, double cameraBlur, Footprints &fp,
                          const IdentifyParams &identifyParams, double giveWay)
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
    if ((ix1 - ix0 + 1) * (iy1 - iy0 + 1) > identifyParams.confirmBoxMax) return -1;

    // The camera's blur and the pixel box (its sigma is 1 / sqrt(12)).
    const Footprint footprint = footprintFor(std::hypot(cameraBlur, identifyParams.pixelBox), identifyParams);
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
    if (!bestIsSampled || best < identifyParams.confirmScoreMin - giveWay ||
        best - second < identifyParams.confirmLeadMin) {
        return 0;
    }
    return best;
}

// Share of the border band that is dark in the mask: points across the
// band (a quarter of the side wide) all round the square. Glyphs and other
// squares with thin outlines fail; a covered corner costs only a little.
double borderDarkness(const ARParam &cam, const double vertex[4][2], const MaskView &m,
                      const DetectParams::Square &sq)
{
    cv::Point2f src[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    cv::Point2f dst[4];
    observedCorners(cam, vertex, dst);
    const cv::Matx33d h = cv::getPerspectiveTransform(src, dst);
    int dark = 0, total = 0;
    for (double depth : sq.bandDepth) {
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

// A square on its way: corners and side lines (ideal), the least share of
// a side seen, the mean length of each pair of opposite sides, its sample.
struct Square {
    double vertex[4][2];
    double line[4][3];
    double span = 0;
    double sides[2];
    double sample[3][16][16];
};

// What a look at the interior decided: the identified pattern (-1: none),
// its orientation and cf, and the best pattern even when not identified.
struct Look {
    int id, dir, best;
    double cf;
    PatternTable::Match match{};
    double blur = 0; // the larger of the sample's blurs, cells
};

// The mean length of each pair of opposite sides.
void measureSides(Square &sq)
{
    const double(&vertex)[4][2] = sq.vertex;
    for (int a = 0; a < 2; a++) {
        sq.sides[a] = 0.5 * (std::hypot(vertex[a + 1][0] - vertex[a][0], vertex[a + 1][1] - vertex[a][1]) +
                             std::hypot(vertex[(a + 3) % 4][0] - vertex[a + 2][0], vertex[(a + 3) % 4][1] - vertex[a + 2][1]));
    }
}

// One look: a sample compared with the patterns as a camera of this blur
// (sigma, pixels) shows them (PatternTable::match: cf at least cutOff, then
// seen, distinct and lead), and for a small marker its pixels compared
// with each pattern projected into the image, which can take the id back
// or give one. The blur of the sample in cells: the camera's and the
// pixels' blur over the cell size (a cell is a 32nd of the side), along
// each axis.
Look lookAt(const FrameContext &fc, const Square &sq, double cameraBlur, const double (*sample)[16][16])
{
    const IdentifyParams &ip = fc.params.identify;
    double cellBlur[2];
    const double pixelBlur = std::hypot(cameraBlur, ip.pixelBlur);
    for (int a = 0; a < 2; a++) cellBlur[a] = sq.sides[a] > 0 ? pixelBlur * 32.0 / sq.sides[a] : 0.0;
    const PatternTable::Match match = fc.patterns.match(sample, fc.grey, cellBlur, ip);
    Look r{match.id, match.dir, match.best, match.cf, match, std::max(cellBlur[0], cellBlur[1])};
    if (ip.fittedRule) return r;
    if (match.best >= 0 && r.cf >= ip.confirmTryCf) {
        const double confirmed = confirmSmallMarker(fc.im, fc.cam, fc.patterns, sq.vertex, match.best, r.dir,
                                                    cameraBlur, fc.footprints, ip,
                                                    match.id >= 0 ? match.giveWay : 0.0);
        if (confirmed == 0) {
            r.id = -1;
        } else if (confirmed > 0 && r.id < 0) {
            r.id = match.best;
            r.cf = confirmed;
        }
    }
    return r;
}

// A square this small shows its interior at under a pixel for two pattern
// cells: too little to tell a pattern from a look-alike, so it is not
// sampled or matched at all (text gives many).
bool tooSmall(const FrameContext &fc, const Square &sq)
{
    return std::max(sq.sides[0], sq.sides[1]) < fc.params.identify.minSide;
}

// The first look: the interior as sampled, at the camera's blur.
Look cameraLook(const FrameContext &fc, Square &sq)
{
    {
        Stopwatch sampling(stageSlot(fc.times, &ARStageTimes::sample));
        sampleInterior(fc.im, fc.cam, sq.vertex, fc.params.detect.sample, sq.sample);
    }
    return lookAt(fc, sq, fc.params.identify.cameraBlur, sq.sample);
}

// A pattern sits in a dark border ...
bool darkBorder(const FrameContext &fc, const MaskView &view, const Square &sq)
{
    return borderDarkness(fc.cam, sq.vertex, view, fc.params.detect.square) >= fc.params.identify.borderDarkMin;
}

// ... and its interior is more than sensor noise (not a solid dark block).
bool moreThanNoise(const FrameContext &fc, const Square &sq)
{
    return greySpread(sq.sample) >= fc.params.identify.greySpreadMin;
}

// Not identified as it is: perhaps a shadow edge crosses it. Only an
// interior of more than noise in a dark border (a shadow edge adds spread;
// an id would be taken back otherwise), which spares solid dark blobs and
// most squares of clutter the reading. The evened sample replaces the
// first one when it gives an id.
void shadowLook(const FrameContext &fc, const MaskView &view, Square &sq, Look &found)
{
    if (!moreThanNoise(fc, sq) || !darkBorder(fc, view, sq)) return;
    double even[3][16][16];
    std::memcpy(even, sq.sample, sizeof(even));
    {
        Stopwatch sampling(stageSlot(fc.times, &ARStageTimes::sample));
        if (!evenShadowEdge(fc.im, fc.cam, sq.vertex, fc.params.identify, even)) return;
    }
    const Look evened = lookAt(fc, sq, fc.params.identify.cameraBlur, even);
    if (evened.id < 0) return;
    found = evened;
    std::memcpy(sq.sample, even, sizeof(even));
}

// Still without an id but with a best match of cf at least cutOff: once
// more as a blurrier camera would show it (out of focus, a softer lens).
void softerLook(const FrameContext &fc, const Square &sq, Look &found)
{
    if (!(found.best >= 0 && found.cf >= fc.params.identify.cutOff)) return;
    const Look softer = lookAt(fc, sq, fc.params.identify.softCameraBlur, sq.sample);
    if (softer.id >= 0) found = softer;
}

// The documented rule alone (identify.classicRule): the best pattern and
// orientation at cf of cutOff or more, nothing else checked.
Look classicLook(const FrameContext &fc, Square &sq)
{
    const IdentifyParams &ip = fc.params.identify;
    {
        Stopwatch sampling(stageSlot(fc.times, &ARStageTimes::sample));
        sampleInterior(fc.im, fc.cam, sq.vertex, fc.params.detect.sample, sq.sample);
    }
    double cellBlur[2];
    const double pixelBlur = std::hypot(ip.cameraBlur, ip.pixelBlur);
    for (int a = 0; a < 2; a++) cellBlur[a] = sq.sides[a] > 0 ? pixelBlur * 32.0 / sq.sides[a] : 0.0;
    const PatternTable::Match match = fc.patterns.match(sq.sample, fc.grey, cellBlur, ip);
    return {match.best >= 0 && match.cf >= ip.cutOff ? match.best : -1, match.dir, match.best, match.cf, match,
            std::max(cellBlur[0], cellBlur[1])};
}

// A corner rebuilt from sides seen over too little of their length is not
// sure enough to draw on.
bool sidesSeenEnough(const FrameContext &fc, const Square &sq)
{
    return !(sq.span < fc.params.detect.refine.minSpan);
}

// The record: id, corners, lines, area, and the centre where the diagonals
// cross (observed coordinates).
void fillRecord(const FrameContext &fc, const Square &sq, const Look &found, int area, ARMarkerInfo *info)
{
    const double(&vertex)[4][2] = sq.vertex;
    info->id = found.id;
    info->dir = found.dir;
    info->cf = found.cf;
    info->area = area;
    std::memcpy(info->vertex, sq.vertex, sizeof(sq.vertex));
    std::memcpy(info->line, sq.line, sizeof(sq.line));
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
    arParamIdeal2Observ(fc.cam.dist_factor, centre[0], centre[1], &info->pos[0], &info->pos[1]);
}

// A verdict's values from a look.
void lookVerdict(const Look &l, int kind, ARSquareVerdict &v)
{
    v.best = l.best;
    v.dir = l.dir;
    v.look = kind;
    v.cf = l.cf;
    v.seen = l.match.seen;
    v.distinct = l.match.distinct;
    v.lead = l.match.lead;
    v.chance = l.match.chance;
    v.trials = l.match.trials;
    v.blur = l.blur;
}

// The fitted rule's path: every look decided by the rule alone
// (ruleMargin); a further look only while no id. The verdict keeps the
// look that came closest.
Look fittedLooks(const FrameContext &fc, const MaskView &view, Square &sq, ARSquareVerdict &v)
{
    const IdentifyParams &ip = fc.params.identify;
    Look found{-1, 0, -1, 0.0};
    if (!sidesSeenEnough(fc, sq)) {
        v.check = AR_VERDICT_SIDES_UNSEEN;
        return found;
    }
    if (tooSmall(fc, sq)) {
        v.check = AR_VERDICT_TOO_SMALL;
        return found;
    }
    double border = -1, spread = -1;
    double bestMargin = -1e9;
    // Decides one look; true when it gives the id.
    auto decide = [&](const Look &l, int kind) {
        if (!l.match.measured) {
            if (v.look < 0) lookVerdict(l, kind, v);
            return false;
        }
        if (border < 0) border = borderDarkness(fc.cam, sq.vertex, view, fc.params.detect.square);
        if (spread < 0) spread = greySpread(sq.sample);
        const RuleLook r{l.cf, l.match.seen, l.match.distinct, l.match.lead, l.match.chance, l.match.trials,
                         l.blur, border, spread};
        double inputs[AR_RULE_INPUTS];
        const double margin = ruleMargin(r, ip, inputs);
        v.looks |= 1 << kind;
        v.lookBest[kind] = l.best;
        v.lookDir[kind] = l.dir;
        std::memcpy(v.lookInputs[kind], inputs, sizeof inputs);
        if (margin > bestMargin || v.look < 0) {
            bestMargin = margin;
            lookVerdict(l, kind, v);
            std::memcpy(v.inputs, inputs, sizeof inputs);
            v.margin = margin;
            v.borderDark = border;
            v.greySpread = spread;
            v.check = margin >= 0 ? AR_VERDICT_RULE_ID : AR_VERDICT_RULE_NONE;
        }
        if (margin < 0) return false;
        found = l;
        found.id = l.best;
        return true;
    };
    const Look first = cameraLook(fc, sq);
    if (first.best < 0) {
        v.check = AR_VERDICT_NO_PATTERN;
        return found;
    }
    if (decide(first, 0)) return found;
    // A shadow edge divided out: only for an interior of more than noise
    // in a dark border (what the paper round it is read for).
    if (moreThanNoise(fc, sq) && darkBorder(fc, view, sq)) {
        double even[3][16][16];
        std::memcpy(even, sq.sample, sizeof(even));
        bool evened;
        {
            Stopwatch sampling(stageSlot(fc.times, &ARStageTimes::sample));
            evened = evenShadowEdge(fc.im, fc.cam, sq.vertex, ip, even);
        }
        if (evened && decide(lookAt(fc, sq, ip.cameraBlur, even), 1)) return found;
    }
    if (first.cf >= ip.cutOff && decide(lookAt(fc, sq, ip.softCameraBlur, sq.sample), 2)) return found;
    if (v.look >= 0 && v.check != AR_VERDICT_RULE_NONE && v.check != AR_VERDICT_RULE_ID) v.check = AR_VERDICT_CUT_OFF;
    return found;
}

} // namespace

// The path of a square, from its rough corners to a record: false when its
// corners are not found on the edges, else a record with an id or -1.
// Every look after the first is taken only while the square has no id;
// the checks after them can take an id back.
// Around it (detect.cpp): a square inside a marker already taken is
// skipped; one without an id is built again from its alternative corners
// (the border's inner edge); the local threshold's squares follow those of
// the global one; the history may then lend an id (history.cpp).
bool buildMarker(const FrameContext &fc, const MaskView &view, const double corner[4][2], int area, bool hollow,
                 ARMarkerInfo *info, ARSquareVerdict *verdict)
{
    ARSquareVerdict v{};
    v.check = AR_VERDICT_CUT_OFF;
    v.id = v.best = v.look = -1;
    const DetectParams::Refine &rp = fc.params.detect.refine;
    Square sq;
    // Corners: round the outline's; a square with a marker's hole further
    // out (a grazing view's outline may lie a few pixels off its sides);
    // then finer passes round the lines found.
    {
        Stopwatch refining(stageSlot(fc.times, &ARStageTimes::refine));
        if (!outlinePass(fc.im, fc.cam, corner, rp, sq.vertex, sq.line, &sq.span) &&
            !(hollow && widePass(fc.im, fc.cam, corner, rp, sq.vertex, sq.line, &sq.span))) {
            return false;
        }
        finePasses(fc.im, fc.cam, rp, sq.vertex, sq.line, &sq.span);
    }
    measureSides(sq);
    v.side = std::max(sq.sides[0], sq.sides[1]);
    auto done = [&](const Look &l) {
        fillRecord(fc, sq, l, area, info);
        if (verdict != nullptr) {
            v.id = info->id;
            v.listed = 1;
            std::memcpy(v.vertex, info->vertex, sizeof v.vertex);
            v.pos[0] = info->pos[0];
            v.pos[1] = info->pos[1];
            *verdict = v;
        }
        return true;
    };
    if (fc.params.identify.classicRule) {
        const Look l = classicLook(fc, sq);
        lookVerdict(l, 0, v);
        v.check = AR_VERDICT_CLASSIC;
        return done(l);
    }
    if (fc.params.identify.fittedRule) return done(fittedLooks(fc, view, sq, v));
    Look found{-1, 0, -1, 0.0};
    v.check = AR_VERDICT_HAND_SET;
    // Sides seen over too little of their length take any id back: such a
    // square (a dark blob, a torn outline) is not looked at.
    if (!sidesSeenEnough(fc, sq)) {
        v.check = AR_VERDICT_SIDES_UNSEEN;
        return done(found);
    }
    // Looks at the interior.
    if (!tooSmall(fc, sq)) found = cameraLook(fc, sq);
    if (!tooSmall(fc, sq) && found.id < 0) shadowLook(fc, view, sq, found);
    if (found.id < 0) softerLook(fc, sq, found);
    // Checks that can take the id back.
    if (found.id >= 0 && (!darkBorder(fc, view, sq) || !moreThanNoise(fc, sq))) found.id = -1;
    if (tooSmall(fc, sq)) v.check = AR_VERDICT_TOO_SMALL;
    lookVerdict(found, 0, v);
    return done(found);
}

} // namespace arlib
