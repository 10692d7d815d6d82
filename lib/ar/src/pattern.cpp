// Pattern table: loading pattern files and matching sampled interiors.
// Values outside 0-255 are refused like a token that is not a number: they
// would skew the templates' means and norms.
#include "tracker.h"

#include <opencv2/core.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int cells = AR_PATT_SIZE_X * AR_PATT_SIZE_Y; // 256

// One orientation, inverted and mean-removed, colour (B, G, R planes) and
// grey; a norm of 0 marks a template without variance.
struct Template {
    double color[3 * cells];
    double colorNorm;
    double grey[cells];
    double greyNorm;
    double greyRaw[cells]; // inverted grey before removing the mean
    double colorRaw[3 * cells]; // inverted colour before removing the mean
    // The raw planes again in single precision, for the dot products with
    // every sample (four at a time).
    alignas(16) float colorRawF[3 * cells];
    alignas(16) float greyRawF[cells];
    // Power at each frequency of the grey part that changes when the
    // pattern turns, summing to 1: row v, column u of the 16 x 16 DFT.
    double power[cells];
};

// Index of cell i of a 16 x 16 plane turned h quarter turns.
inline int turned(int i, int h)
{
    static const auto table = [] {
        std::array<std::array<unsigned char, cells>, 4> t;
        for (int j = 0; j < cells; j++) {
            int r = j / 16, c = j % 16;
            for (int k = 0; k < 4; k++) {
                t[k][j] = static_cast<unsigned char>(r * 16 + c);
                const int nr = c, nc = 15 - r;
                r = nr;
                c = nc;
            }
        }
        return t;
    }();
    return table[h][i];
}

// The part of a 16 x 16 plane that changes when it turns: the plane less
// the mean of its four orientations.
void turningPart(const double *v, double out[cells])
{
    for (int i = 0; i < cells; i++) {
        out[i] = v[i] - 0.25 * (v[i] + v[turned(i, 1)] + v[turned(i, 2)] + v[turned(i, 3)]);
    }
}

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

// Power at each frequency (16 x 16 DFT) of a plane, summing to 1; all
// zeros when it is flat.
void powerByFrequency(const double *part, double out[cells])
{
    cv::Mat spatial(16, 16, CV_64F, const_cast<double *>(part));
    double packed[cells];
    cv::Mat transformed(16, 16, CV_64F, packed);
    cv::dft(spatial, transformed); // real input: packed (CCS) complex output
    // Power of each frequency from the packed layout.
    auto re = [&packed](int r, int c) { return packed[r * 16 + c]; };
    // Columns 0 and 15 (u = 0 and u = 8): complex along v, packed as
    // (re, im) pairs in rows 1..14, rows 0 and 15 real.
    for (int col : {0, 15}) {
        const int u = col == 0 ? 0 : 8;
        out[0 * 16 + u] = re(0, col) * re(0, col);
        out[8 * 16 + u] = re(15, col) * re(15, col);
        for (int v = 1; v < 8; v++) {
            const double p = re(2 * v - 1, col) * re(2 * v - 1, col) + re(2 * v, col) * re(2 * v, col);
            out[v * 16 + u] = p;
            out[(16 - v) * 16 + u] = p;
        }
    }
    // The other columns: (re, im) pairs for u = 1..7, all rows.
    for (int v = 0; v < 16; v++) {
        for (int u = 1; u < 8; u++) {
            const double p = re(v, 2 * u - 1) * re(v, 2 * u - 1) + re(v, 2 * u) * re(v, 2 * u);
            out[v * 16 + u] = p;
            out[((16 - v) % 16) * 16 + (16 - u)] = p;
        }
    }
    double total = 0;
    for (int i = 0; i < cells; i++) total += out[i];
    for (int i = 0; i < cells; i++) out[i] = total > 0 ? out[i] / total : 0.0;
}

// Removes the mean and returns the norm of what is left.
double centre(double *v, int n)
{
    double mean = 0;
    for (int i = 0; i < n; i++) mean += v[i];
    mean /= n;
    double norm = 0;
    for (int i = 0; i < n; i++) {
        v[i] -= mean;
        norm += v[i] * v[i];
    }
    norm = std::sqrt(norm);
    // Flat within rounding: no variance.
    return norm < 1e-9 ? 0.0 : norm;
}

bool readValue(FILE *f, int *value)
{
    char token[64];
    if (std::fscanf(f, "%63s", token) != 1) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(token, &end, 10);
    if (end == token || *end != '\0' || errno != 0 || v < 0 || v > 255) return false;
    *value = static_cast<int>(v);
    return true;
}

// Correlation of a centred sample with a centred template.
double correlate(const double *a, double aNorm, const double *b, double bNorm, int n)
{
    if (aNorm == 0.0 || bNorm == 0.0) return 0.0;
    // Four running sums (n is a multiple of 4): lets the compiler use
    // vector registers, a third of the time of one sum.
    double dot[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; i += 4) {
        for (int k = 0; k < 4; k++) dot[k] += a[i + k] * b[i + k];
    }
    return ((dot[0] + dot[1]) + (dot[2] + dot[3])) / (aNorm * bNorm);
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

} // namespace

namespace arlib {

struct PatternTable::Pattern {
    Template orient[4];
    // Correlation of orientation a of this pattern with orientation b of
    // pattern q: rho[grey][q][a][b], grey 1 for grey matching. Filled both
    // ways when either pattern is loaded.
    float rho[2][AR_PATT_NUM_MAX][4][4];
};

PatternTable::PatternTable() = default;
PatternTable::~PatternTable() = default;

int PatternTable::load(const char *filename)
{
    int slot = 0;
    while (slot < AR_PATT_NUM_MAX && slots_[slot]) slot++;
    if (slot == AR_PATT_NUM_MAX) return -1;
    std::unique_ptr<Pattern> loaded(new (std::nothrow) Pattern);
    if (filename == nullptr || loaded == nullptr) return -1;

    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("\"%s\" not found!!\n", filename);
        return -1;
    }
    bool ok = true;
    for (int h = 0; h < 4 && ok; h++) {
        for (int c = 0; c < 3 && ok; c++) {
            for (int i = 0; i < cells && ok; i++) {
                int v = 0;
                ok = readValue(f, &v);
                loaded->orient[h].color[c * cells + i] = 255 - v;
            }
        }
    }
    std::fclose(f);
    if (!ok) {
        std::printf("Pattern Data read error!!\n");
        return -1;
    }
    for (Template &t : loaded->orient) {
        std::memcpy(t.colorRaw, t.color, sizeof(t.color));
        for (int i = 0; i < cells; i++) t.grey[i] = (t.color[i] + t.color[cells + i] + t.color[2 * cells + i]) / 3.0;
        std::memcpy(t.greyRaw, t.grey, sizeof(t.grey));
        for (int i = 0; i < 3 * cells; i++) t.colorRawF[i] = static_cast<float>(t.colorRaw[i]);
        for (int i = 0; i < cells; i++) t.greyRawF[i] = static_cast<float>(t.greyRaw[i]);
        t.colorNorm = centre(t.color, 3 * cells);
        t.greyNorm = centre(t.grey, cells);
        double turning[cells];
        turningPart(t.grey, turning);
        powerByFrequency(turning, t.power);
    }
    slots_[slot] = std::move(loaded);
    seenNorms_.clear();
    Pattern &mine = *slots_[slot];
    for (int q = 0; q < AR_PATT_NUM_MAX; q++) {
        if (!slots_[q]) continue;
        Pattern &other = *slots_[q];
        for (int a = 0; a < 4; a++) {
            for (int b = 0; b < 4; b++) {
                const Template &x = mine.orient[a], &y = other.orient[b];
                const float g = static_cast<float>(correlate(x.grey, x.greyNorm, y.grey, y.greyNorm, cells));
                const float c = static_cast<float>(correlate(x.color, x.colorNorm, y.color, y.colorNorm, 3 * cells));
                mine.rho[1][q][a][b] = other.rho[1][slot][b][a] = g;
                mine.rho[0][q][a][b] = other.rho[0][slot][b][a] = c;
            }
        }
    }
    return slot;
}

int PatternTable::free(int patno)
{
    if (patno < 0 || patno >= AR_PATT_NUM_MAX) return -1;
    if (!slots_[patno]) return 0;
    slots_[patno].reset();
    seenNorms_.clear();
    return 1;
}

const double *PatternTable::greyValues(int id, int dir) const
{
    if (id < 0 || id >= AR_PATT_NUM_MAX || !slots_[id] || dir < 0 || dir > 3) return nullptr;
    return slots_[id]->orient[dir].greyRaw;
}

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
    turningPart(mono, sTurn);
    turningPart(seen, tTurn);
    const double seenNorm = centre(seen, cells);
    m.seen = correlate(mono, monoNorm, seen, seenNorm, cells);
    double ss = 0, tt = 0, st = 0;
    for (int i = 0; i < cells; i++) {
        ss += sTurn[i] * sTurn[i];
        tt += tTurn[i] * tTurn[i];
        st += sTurn[i] * tTurn[i];
    }
    if (ss > 1e-9 * monoNorm * monoNorm && tt > 1e-12) m.distinct = st / std::sqrt(ss * tt);
    if (m.seen < params.seenMin || m.distinct < params.distinctFloor) return m;

    // Lead over every other pattern and orientation: the gap in
    // correlation over the distance between the two templates.
    // Near-copies of the best template (a pattern loaded twice, a pattern
    // that looks the same turned) predict the same interior and are not
    // rivals. The distance is at most 2, so a rival more than twice the
    // least lead below the best cannot decide and is not measured (most
    // are, for a true marker): `lead` is exact below leadMin.
    double lead = 1e9;
    alignas(16) float bestTwice[3 * cells];
    double bestBorderDot = 0;
    bool twice = false;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            if (p == bestId && h == bestDir) continue;
            if (best - score[p][h] >= 2.0 * params.leadMin) continue;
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
            lead = std::min(lead, (best - score[p][h]) / std::sqrt(2.0 * (1.0 - rho)));
        }
    }
    m.lead = lead;

    // The best of 4 x patterns chances: the expected maximum of that many
    // unrelated correlations grows as sqrt(2 ln n).
    const double trials = std::sqrt(2.0 * std::log(4.0 * patterns));
    // Chance (at most 1) only matters below these; most markers clear them.
    if (m.distinct < params.distinctFloor + params.distinctPerChance * trials || lead < params.leadMin) {
        // Chance: an unrelated interior with the sample's detail
        // correlates with the pattern with a spread of sqrt(sum Ps Pt)
        // over their powers at each frequency; a blurred or coarse sample
        // has its power in few frequencies, so chance reaches further. The
        // pattern's power is taken through the blur's transfer function
        // (a Gaussian per axis).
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
        if (m.distinct < params.distinctFloor + params.distinctPerChance * trials * m.chance ||
            lead < params.leadMin * m.chance) {
            return m;
        }
    }
    m.id = bestId;
    return m;
}

} // namespace arlib
