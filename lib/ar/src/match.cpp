// Identification, matching: a sampled interior against every loaded
// pattern and orientation. In: the 16 x 16 sample (B, G, R), the blur the
// camera and the sampling put on it, the identification values. Out: the
// best pattern and orientation with its cf, and whether it is identified
// (seen, distinct, lead); the checks after matching are in identify.cpp.
#include "templates.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace arlib::templates;

// A 16 x 16 plane of inverted values (ink high) blurred by a Gaussian of
// blur[0] cells along the rows and blur[1] along the columns; the border
// around it has the value `border` (ink by default).
void blurCells(const double *v, const double blur[2], double out[cells], double border = 255.0)
{
    // Kernels reach 3 sigma (at most 6 cells), zero beyond.
    constexpr int reach = 6;
    double kernel[2][2 * reach + 1] = {};
    int span[2];
    for (int a = 0; a < 2; a++) {
        const double s = std::min(std::max(blur[a], 0.0), 2.0);
        span[a] = s < 0.05 ? 0 : std::min(reach, static_cast<int>(std::ceil(3.0 * s)));
        double sum = 0;
        for (int k = -span[a]; k <= span[a]; k++) {
            kernel[a][k + reach] = span[a] == 0 ? 1.0 : std::exp(-0.5 * k * k / (s * s));
            sum += kernel[a][k + reach];
        }
        for (double &w : kernel[a]) w /= sum;
    }
    // Each row and column copied between `reach` border values on either
    // side, so that the taps need no bounds checks.
    double padded[16 + 2 * reach];
    for (int k = 0; k < reach; k++) padded[k] = padded[16 + reach + k] = border;
    double rows[cells];
    for (int r = 0; r < 16; r++) {
        std::memcpy(padded + reach, v + r * 16, 16 * sizeof(double));
        for (int c = 0; c < 16; c++) {
            double acc = 0;
            for (int k = -span[0]; k <= span[0]; k++) acc += kernel[0][k + reach] * padded[reach + c + k];
            rows[r * 16 + c] = acc;
        }
    }
    for (int c = 0; c < 16; c++) {
        for (int r = 0; r < 16; r++) padded[reach + r] = rows[r * 16 + c];
        for (int r = 0; r < 16; r++) {
            double acc = 0;
            for (int k = -span[1]; k <= span[1]; k++) acc += kernel[1][k + reach] * padded[reach + r + k];
            out[r * 16 + c] = acc;
        }
    }
}

// Dot product in single precision, 16 values a step (n is a multiple of
// 16): every template against every sample is most of the matching.
double dotF(const float *a, const float *b, int n)
{
    typedef float Four __attribute__((vector_size(16)));
    Four acc[4] = {};
    for (int i = 0; i < n; i += 16) {
        for (int k = 0; k < 4; k++) {
            Four x, y;
            std::memcpy(&x, a + i + 4 * k, sizeof(x));
            std::memcpy(&y, b + i + 4 * k, sizeof(y));
            acc[k] += x * y;
        }
    }
    const Four sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    return static_cast<double>(sum[0]) + sum[1] + sum[2] + sum[3];
}

// Scales the tilted plane (a slope along the rows and one along the
// columns) of a centred 16 x 16 plane by `weight`; returns the norm of the
// result.
double weighTilt(double *v, double weight)
{
    double sx = 0, sy = 0, xx = 0;
    for (int i = 0; i < cells; i++) {
        const double x = i % 16 - 7.5, y = i / 16 - 7.5;
        sx += v[i] * x;
        sy += v[i] * y;
        xx += x * x;
    }
    double norm2 = 0;
    for (int i = 0; i < cells; i++) {
        v[i] -= (1.0 - weight) * (sx * (i % 16 - 7.5) + sy * (i / 16 - 7.5)) / xx;
        norm2 += v[i] * v[i];
    }
    return std::sqrt(norm2);
}

// Correlation of two turning parts; 0 when the sample's is nothing
// against its whole (norm `wholeNorm`) or the pattern's is nothing.
double turnCorrelation(const double *sTurn, const double *tTurn, double wholeNorm)
{
    double ss = 0, tt = 0, st = 0;
    for (int i = 0; i < cells; i++) {
        ss += sTurn[i] * sTurn[i];
        tt += tTurn[i] * tTurn[i];
        st += sTurn[i] * tTurn[i];
    }
    return ss > 1e-9 * wholeNorm * wholeNorm && tt > 1e-12 ? st / std::sqrt(ss * tt) : 0.0;
}

} // namespace

namespace arlib {

using namespace templates;

// Norms of every template blurred by `blur` (cells, rounded), centred:
// [slot * 4 + orientation], 0 for a free slot or a flat template. Kept
// per blur until a pattern is loaded or freed.
const double *PatternTable::seenNorms(bool grey, const double blur[2]) const
{
    const long key = (std::lround(blur[0] * 50.0) * 1000 + std::lround(blur[1] * 50.0)) * 2 + (grey ? 1 : 0);
    auto found = seenNorms_.find(key);
    if (found != seenNorms_.end()) return found->second.data();
    if (seenNorms_.size() > 4096) seenNorms_.clear();
    std::vector<double> &norms = seenNorms_[key];
    norms.assign(static_cast<size_t>(AR_PATT_NUM_MAX) * 4, 0.0);
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            const Template &t = slots_[p]->orient[h];
            double v[3 * cells];
            const int planes = grey ? 1 : 3;
            for (int c = 0; c < planes; c++) blurCells((grey ? t.greyRaw : t.colorRaw) + c * cells, blur, v + c * cells);
            norms[p * 4 + h] = centre(v, planes * cells);
        }
    }
    return norms.data();
}

PatternTable::Match PatternTable::match(const double sample[3][16][16], bool grey, const double cellBlur[2],
                                        const IdentifyParams &params) const
{
    Match m;
    double colour[3 * cells];
    double mono[cells];
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < cells; i++) colour[c * cells + i] = 255.0 - sample[c][i / 16][i % 16];
    }
    for (int i = 0; i < cells; i++) mono[i] = (colour[i] + colour[cells + i] + colour[2 * cells + i]) / 3.0;
    // Each colour plane on its own mean: a colour cast (light or a camera
    // tinting the paper) shifts the planes apart, which no pattern
    // predicts. Against templates with the same mean in each plane (every
    // pattern of a grey design) this leaves the dot product as it is and
    // only drops the cast from the sample's norm.
    double colourNorm2 = 0;
    for (int c = 0; c < 3; c++) {
        const double norm = centre(colour + c * cells, cells);
        colourNorm2 += norm * norm;
    }
    const double colourNorm = colourNorm2 < 1e-18 ? 0.0 : std::sqrt(colourNorm2);
    const double monoNorm = centre(mono, cells);
    int patterns = 0;
    for (const auto &slot : slots_) patterns += slot != nullptr;
    const double sNorm = grey ? monoNorm : colourNorm;

    // Every pattern and orientation, each blurred as the camera shows it
    // at this size (a matched filter): a far or out-of-focus marker is
    // compared with what it can look like, not with the sharp print. The
    // blur is symmetric, so the dot product with a blurred template is
    // that of the blurred sample (zero outside) with the sharp one, plus
    // the sample against the blurred ink border; only the blurred
    // templates' norms need each template, and those are kept per blur
    // (rounded to a 50th of a cell).
    double blur[2];
    for (int k = 0; k < 2; k++) blur[k] = std::round(std::min(std::max(cellBlur[k], 0.0), 2.0) * 50.0) / 50.0;
    const int n = grey ? cells : 3 * cells;
    const int planes = grey ? 1 : 3;
    const double *centred = grey ? mono : colour;
    double blurredSample[3 * cells], inkBorder[cells];
    alignas(16) float blurredF[3 * cells];
    const double zeros[cells] = {};
    blurCells(zeros, blur, inkBorder);
    double borderDot = 0;
    for (int c = 0; c < planes; c++) {
        blurCells(centred + c * cells, blur, blurredSample + c * cells, 0.0);
        for (int i = 0; i < cells; i++) borderDot += centred[c * cells + i] * inkBorder[i];
    }
    for (int i = 0; i < n; i++) blurredF[i] = static_cast<float>(blurredSample[i]);
    const double *norms = seenNorms(grey, blur);
    double score[AR_PATT_NUM_MAX][4];
    int bestId = -1, bestDir = 0;
    double best = -1.0;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            const Template &t = slots_[p]->orient[h];
            const double tn = norms[p * 4 + h];
            score[p][h] = tn == 0.0 || sNorm == 0.0
                              ? 0.0
                              : (dotF(blurredF, grey ? t.greyRawF : t.colorRawF, n) + borderDot) /
                                    (sNorm * tn);
            if (score[p][h] > best) {
                best = score[p][h];
                bestId = p;
                bestDir = h;
            }
        }
    }
    m.cf = best < 0.0 ? 0.0 : best;
    m.dir = bestDir;
    m.best = bestId;
    if (bestId < 0 || sNorm == 0.0 || m.cf < params.cutOff) return m;
    const Pattern &pat = *slots_[bestId];
    const Template &bt = pat.orient[bestDir];
    const double bestSeenNorm = norms[bestId * 4 + bestDir];
    if (bestSeenNorm == 0.0) return m;

    // The parts that change when the interior turns: the turning part of
    // the sample (less the mean of its four orientations) against that of
    // the pattern as the camera shows it (blurred as the sample is). A
    // foreign interior that only shares the common shape of markers (a dark
    // blob in the middle) scores high in cf but not here; a true marker
    // far away or out of focus keeps a high score. Both work on grey
    // values.
    double seen[cells], sTurn[cells], tTurn[cells];
    blurCells(bt.greyRaw, blur, seen);
    const double seenNorm = centre(seen, cells);
    // Light falling off across the interior (on the marker, or on the
    // view a pattern file was trained from) adds a tilted plane to either
    // side: that part of both counts only `tiltWeight` as much.
    double sFlat[cells], tFlat[cells];
    std::memcpy(sFlat, mono, sizeof sFlat);
    std::memcpy(tFlat, seen, sizeof tFlat);
    const double sNormFlat = weighTilt(sFlat, params.tiltWeight), tNormFlat = weighTilt(tFlat, params.tiltWeight);
    m.seen = seenNorm == 0.0 ? 0.0 : correlate(sFlat, sNormFlat, tFlat, tNormFlat, cells);
    turningPart(sFlat, sTurn);
    turningPart(tFlat, tTurn);
    m.distinct = turnCorrelation(sTurn, tTurn, monoNorm);
    // The hand-set checks need no more below these (their floor gives way
    // to cutOff at most).
    if (!params.fittedRule && (m.seen < std::min(params.seenMin, params.cutOff) || m.distinct < params.distinctFloor))
        return m;

    // Lead over every other pattern and orientation: the gap in
    // correlation over the distance between the two templates.
    // Near-copies of the best template (a pattern loaded twice, a pattern
    // that looks the same turned) predict the same interior and are not
    // rivals. Every rival is measured (the rule reads the lead itself).
    double lead = 1e9;
    // The lead over the rivals within twice the hand-set rule's least
    // leads (exact below them): what that rule reads.
    double leadNear = 1e9;
    alignas(16) float bestTwice[3 * cells];
    double bestBorderDot = 0;
    bool twice = false;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            if (p == bestId && h == bestDir) continue;
            // The hand-set checks read the lead only below their least
            // leads: a rival further behind is not measured for them.
            if (!params.fittedRule && best - score[p][h] >= 2.0 * std::max(params.leadMin, params.leadGiveWay))
                continue;
            // Near-copies judged on the print; the distance on the two
            // templates as seen (blur brings them closer).
            if (pat.rho[grey ? 1 : 0][p][bestDir][h] >= params.duplicateLevel) continue;
            if (!twice) {
                // The best template as seen, centred, and blurred once
                // more for the dot products with the others as seen.
                double bestSeen[3 * cells];
                for (int c = 0; c < planes; c++) {
                    blurCells((grey ? bt.greyRaw : bt.colorRaw) + c * cells, blur, bestSeen + c * cells);
                }
                centre(bestSeen, n);
                double twiceD[3 * cells];
                for (int c = 0; c < planes; c++) {
                    blurCells(bestSeen + c * cells, blur, twiceD + c * cells, 0.0);
                    for (int i = 0; i < cells; i++) bestBorderDot += bestSeen[c * cells + i] * inkBorder[i];
                }
                for (int i = 0; i < n; i++) bestTwice[i] = static_cast<float>(twiceD[i]);
                twice = true;
            }
            const Template &t = slots_[p]->orient[h];
            const double tn = norms[p * 4 + h];
            const double dot = dotF(bestTwice, grey ? t.greyRawF : t.colorRawF, n) + bestBorderDot;
            const double rho = tn == 0.0 ? 0.0 : std::min(dot / (bestSeenNorm * tn), params.duplicateLevel);
            const double gap = (best - score[p][h]) / std::sqrt(2.0 * (1.0 - rho));
            lead = std::min(lead, gap);
            if (best - score[p][h] < 2.0 * std::max(params.leadMin, params.leadGiveWay)) leadNear = std::min(leadNear, gap);
        }
    }
    m.lead = std::min(lead, 2.0);

    // The best of 4 x patterns chances: the expected maximum of that many
    // unrelated correlations grows as sqrt(2 ln n).
    const double trials = std::sqrt(2.0 * std::log(4.0 * patterns));
    // Chance: an unrelated interior with the sample's detail correlates
    // with the pattern with a spread of sqrt(sum Ps Pt) over their powers
    // at each frequency; a blurred or coarse sample has its power in few
    // frequencies, so chance reaches further. The pattern's power is taken
    // through the blur's transfer function (a Gaussian per axis). Worked
    // out for the fitted rule always, for the hand-set checks when they
    // need it.
    auto workChance = [&]() {
        if (m.chance > 0) return m.chance;
        double sPower[cells];
        powerByFrequency(sTurn, sPower);
        double gain[2][16];
        for (int a = 0; a < 2; a++) {
            for (int k = 0; k < 16; k++) {
                const double f = std::min(k, 16 - k) / 16.0; // cycles per cell
                gain[a][k] = std::exp(-4.0 * M_PI * M_PI * cellBlur[a] * cellBlur[a] * f * f); // squared
            }
        }
        double overlap = 0, total = 0;
        for (int v = 0; v < 16; v++) {
            for (int u = 0; u < 16; u++) {
                const double p = bt.power[v * 16 + u] * gain[0][u] * gain[1][v];
                overlap += sPower[v * 16 + u] * p;
                total += p;
            }
        }
        m.chance = total > 0 ? std::sqrt(std::max(overlap / total, 1e-12)) : 1.0;
        return m.chance;
    };
    m.trials = trials;
    if (params.fittedRule) {
        workChance();
        m.measured = true;
        return m; // the fitted rule decides (identify.cpp)
    }

    // The hand-set rule.
    lead = leadNear;
    double chanceOne = -1;
    // The seen floor gives way by seenPerDistinct for each unit by which
    // the turning part clears `level`, never below cutOff, and only while
    // the best leads every other pattern and orientation by leadGiveWay
    // times chance.
    auto giveWay = [&](double level) {
        const double room = std::max(0.0, params.seenMin - params.cutOff);
        if (chanceOne < 0) chanceOne = std::min(1.0, workChance());
        const double gate = params.leadGiveWay * chanceOne;
        const double clear = std::max(0.0, m.distinct - level);
        if (clear <= 0.0 || lead < gate) return 0.0;
        return std::min(room, params.seenPerDistinct * clear * (gate > 0.0 ? lead / gate : 1.0));
    };
    const double highest = params.distinctFloor + params.distinctPerChance * trials;
    if (m.seen >= params.seenMin && m.distinct >= highest && lead >= params.leadMin) {
        m.giveWay = giveWay(highest);
        m.id = bestId;
        return m;
    }
    const double level = params.distinctFloor + params.distinctPerChance * trials * workChance();
    if (m.distinct < level || lead < params.leadMin * m.chance) return m;
    m.giveWay = giveWay(level);
    if (m.seen < params.seenMin - m.giveWay) return m;
    m.id = bestId;
    return m;
}

} // namespace arlib
