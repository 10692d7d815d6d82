// Pattern table: loading pattern files and matching sampled interiors.
// Values outside 0-255 are refused like a token that is not a number: they
// would skew the templates' means and norms.
#include "tracker.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
    // Power spectrum of the grey part that changes when the pattern turns
    // (the pattern less the mean of its four orientations), summing to 1.
    double spectrum[cells];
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

// Squared norm of the mean of the four orientations of `planes` 16 x 16
// planes: the part of an interior that looks the same whichever way it
// is turned.
double invariantNorm2(const double *v, int planes)
{
    double sum = 0;
    for (int p = 0; p < planes; p++) {
        const double *plane = v + p * cells;
        for (int i = 0; i < cells; i++) {
            const double m = 0.25 * (plane[i] + plane[turned(i, 1)] + plane[turned(i, 2)] + plane[turned(i, 3)]);
            sum += m * m;
        }
    }
    return sum;
}

// Normalised power spectrum (16 x 16 DFT) of the part of a grey plane that
// changes with rotation. All zeros when there is none.
void turningSpectrum(const double *grey, double out[cells])
{
    double part[cells];
    for (int i = 0; i < cells; i++) {
        part[i] = grey[i] - 0.25 * (grey[i] + grey[turned(i, 1)] + grey[turned(i, 2)] + grey[turned(i, 3)]);
    }
    // Separable DFT with a table of the 16th roots of unity.
    static const auto roots = [] {
        std::array<std::complex<double>, 16> w;
        for (int k = 0; k < 16; k++) w[k] = std::polar(1.0, -2.0 * M_PI * k / 16.0);
        return w;
    }();
    std::complex<double> rows[cells];
    for (int r = 0; r < 16; r++) {
        for (int u = 0; u < 16; u++) {
            std::complex<double> acc = 0;
            for (int c = 0; c < 16; c++) acc += part[r * 16 + c] * roots[(u * c) % 16];
            rows[r * 16 + u] = acc;
        }
    }
    double total = 0;
    for (int v = 0; v < 16; v++) {
        for (int u = 0; u < 16; u++) {
            std::complex<double> acc = 0;
            for (int r = 0; r < 16; r++) acc += rows[r * 16 + u] * roots[(v * r) % 16];
            out[v * 16 + u] = std::norm(acc);
            total += out[v * 16 + u];
        }
    }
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
    double dot = 0;
    for (int i = 0; i < n; i++) dot += a[i] * b[i];
    return dot / (aNorm * bNorm);
}

} // namespace

namespace arlib {

struct PatternTable::Pattern {
    Template orient[4];
    // Squared norms of the rotation-invariant part (the same in every
    // orientation), colour and grey.
    double colorInvariant2;
    double greyInvariant2;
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
        for (int i = 0; i < cells; i++) t.grey[i] = (t.color[i] + t.color[cells + i] + t.color[2 * cells + i]) / 3.0;
        std::memcpy(t.greyRaw, t.grey, sizeof(t.grey));
        t.colorNorm = centre(t.color, 3 * cells);
        t.greyNorm = centre(t.grey, cells);
        turningSpectrum(t.grey, t.spectrum);
    }
    loaded->colorInvariant2 = invariantNorm2(loaded->orient[0].color, 3);
    loaded->greyInvariant2 = invariantNorm2(loaded->orient[0].grey, 1);
    slots_[slot] = std::move(loaded);
    return slot;
}

int PatternTable::free(int patno)
{
    if (patno < 0 || patno >= AR_PATT_NUM_MAX) return -1;
    if (!slots_[patno]) return 0;
    slots_[patno].reset();
    return 1;
}

const double *PatternTable::greyValues(int id, int dir) const
{
    if (id < 0 || id >= AR_PATT_NUM_MAX || !slots_[id] || dir < 0 || dir > 3) return nullptr;
    return slots_[id]->orient[dir].greyRaw;
}

PatternTable::Match PatternTable::match(const double sample[3][16][16], bool grey, const IdentifyParams &params) const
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
    const double *s = grey ? mono : colour;
    const double sNorm = grey ? monoNorm : colourNorm;
    const int n = grey ? cells : 3 * cells;

    // Every pattern and orientation.
    double score[AR_PATT_NUM_MAX][4];
    int bestId = -1, bestDir = 0;
    double best = -1.0;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            const Template &t = slots_[p]->orient[h];
            score[p][h] = grey ? correlate(mono, monoNorm, t.grey, t.greyNorm, cells)
                               : correlate(colour, colourNorm, t.color, t.colorNorm, 3 * cells);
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
    const double *t = grey ? bt.grey : bt.color;
    const double tNorm = grey ? bt.greyNorm : bt.colorNorm;
    if (tNorm == 0.0) return m;

    // The parts that change when the interior turns: the correlation of
    // the interior with the pattern less the pattern's mean over its four
    // orientations. A foreign interior that only shares the common shape
    // of markers (a dark blob in the middle) scores high in cf but not here.
    const double meanTurned = 0.25 * (score[bestId][0] + score[bestId][1] + score[bestId][2] + score[bestId][3]);
    const double sTurning2 = sNorm * sNorm - invariantNorm2(s, grey ? 1 : 3);
    const double tTurning2 = tNorm * tNorm - (grey ? pat.greyInvariant2 : pat.colorInvariant2);
    if (sTurning2 > 1e-9 * sNorm * sNorm && tTurning2 > 1e-9 * tNorm * tNorm) {
        m.distinct = (best - meanTurned) * sNorm * tNorm / std::sqrt(sTurning2 * tTurning2);
    }

    // Chance: an unrelated interior with the sample's detail correlates
    // with the pattern with a spread of sqrt(sum Ps Pt) over the power
    // spectra; a blurred or coarse sample has its power in few
    // frequencies, so chance reaches further.
    double sSpectrum[cells];
    turningSpectrum(mono, sSpectrum);
    double overlap = 0;
    for (int i = 0; i < cells; i++) overlap += sSpectrum[i] * bt.spectrum[i];
    m.chance = std::sqrt(std::max(overlap, 1e-12));

    // Lead over every other pattern and orientation: the gap in
    // correlation over the distance between the two templates, in units
    // of chance. Near-copies of the best template (a pattern loaded twice,
    // a pattern that looks the same turned) predict the same interior and
    // are not rivals.
    double lead = 1e9;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            if (p == bestId && h == bestDir) continue;
            const double gap = best - score[p][h];
            if (gap / 2.0 >= lead * m.chance) continue; // cannot be the smallest
            const Template &o = slots_[p]->orient[h];
            const double rho = grey ? correlate(t, tNorm, o.grey, o.greyNorm, cells)
                                    : correlate(t, tNorm, o.color, o.colorNorm, n);
            if (rho >= params.duplicateLevel) continue;
            lead = std::min(lead, gap / std::sqrt(2.0 * (1.0 - rho)) / m.chance);
        }
    }
    m.lead = lead;

    // The best of 4 x patterns chances: the expected maximum of that many
    // unrelated correlations grows as sqrt(2 ln n).
    const double trials = std::sqrt(2.0 * std::log(4.0 * patterns));
    if (m.cf >= params.cutOff && m.distinct >= params.distinctFloor + params.distinctPerChance * trials * m.chance &&
        m.lead >= params.leadMin) {
        m.id = bestId;
    }
    return m;
}

} // namespace arlib
