// Pattern table: loading pattern files and matching sampled interiors.
#include "arinternal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct Slot {
    bool used = false;
    Template orient[4];
};

Slot table[AR_PATT_NUM_MAX];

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

extern "C" int arLoadPatt(const char *filename)
{
    int slot = 0;
    while (slot < AR_PATT_NUM_MAX && table[slot].used) slot++;
    if (slot == AR_PATT_NUM_MAX) return -1;
    if (filename == nullptr) return -1;

    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("\"%s\" not found!!\n", filename);
        return -1;
    }
    static Template loaded[4];
    bool ok = true;
    for (int h = 0; h < 4 && ok; h++) {
        for (int c = 0; c < 3 && ok; c++) {
            for (int i = 0; i < cells && ok; i++) {
                int v = 0;
                ok = readValue(f, &v);
                loaded[h].color[c * cells + i] = 255 - v;
            }
        }
    }
    std::fclose(f);
    if (!ok) {
        std::printf("Pattern Data read error!!\n");
        return -1;
    }
    for (Template &t : loaded) {
        for (int i = 0; i < cells; i++) t.grey[i] = (t.color[i] + t.color[cells + i] + t.color[2 * cells + i]) / 3.0;
        std::memcpy(t.greyRaw, t.grey, sizeof(t.grey));
        t.colorNorm = centre(t.color, 3 * cells);
        t.greyNorm = centre(t.grey, cells);
    }
    for (int h = 0; h < 4; h++) table[slot].orient[h] = loaded[h];
    table[slot].used = true;
    return slot;
}

extern "C" int arFreePatt(int patno)
{
    if (patno < 0 || patno >= AR_PATT_NUM_MAX) return -1;
    if (!table[patno].used) return 0;
    table[patno].used = false;
    return 1;
}

namespace arlib {

const double *patternGrey(int id, int dir)
{
    if (id < 0 || id >= AR_PATT_NUM_MAX || !table[id].used || dir < 0 || dir > 3) return nullptr;
    return table[id].orient[dir].greyRaw;
}

void matchPattern(const double sample[3][16][16], int *id, int *dir, double *cf, int *bestPattern)
{
    const bool grey = arTemplateMatchingMode == AR_TEMPLATE_MATCHING_BW;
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
        if (!table[p].used) continue;
        for (int h = 0; h < 4; h++) {
            const Template &t = table[p].orient[h];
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
