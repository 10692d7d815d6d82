// Pattern table: loading pattern files and matching sampled interiors.
// Values outside 0-255 are refused like a token that is not a number: they
// would skew the templates' means and norms.
#include "tracker.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int cells = AR_PATT_SIZE_X * AR_PATT_SIZE_Y; // 256
constexpr double cutOff = 0.5;

// One orientation, inverted and mean-removed, colour (B, G, R planes) and
// grey; a norm of 0 marks a template without variance.
struct Template {
    double color[3 * cells];
    double colorNorm;
    double grey[cells];
    double greyNorm;
    double greyRaw[cells]; // inverted grey before removing the mean
};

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
    }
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

void PatternTable::match(const double sample[3][16][16], bool grey, int *id, int *dir, double *cf,
                         int *bestPattern) const
{
    double colour[3 * cells];
    double mono[cells];
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < cells; i++) colour[c * cells + i] = 255.0 - sample[c][i / 16][i % 16];
    }
    for (int i = 0; i < cells; i++) mono[i] = (colour[i] + colour[cells + i] + colour[2 * cells + i]) / 3.0;
    const double colourNorm = centre(colour, 3 * cells);
    const double monoNorm = centre(mono, cells);

    int bestId = -1, bestDir = 0;
    double best = -1.0;
    for (int p = 0; p < AR_PATT_NUM_MAX; p++) {
        if (!slots_[p]) continue;
        for (int h = 0; h < 4; h++) {
            const Template &t = slots_[p]->orient[h];
            const double s = grey ? correlate(mono, monoNorm, t.grey, t.greyNorm, cells)
                                  : correlate(colour, colourNorm, t.color, t.colorNorm, 3 * cells);
            if (s > best) {
                best = s;
                bestId = p;
                bestDir = h;
            }
        }
    }
    if (best < 0.0) best = 0.0;
    *cf = best;
    *dir = bestDir;
    *id = (bestId >= 0 && best >= cutOff) ? bestId : -1;
    if (bestPattern != nullptr) *bestPattern = bestId;
}

} // namespace arlib
