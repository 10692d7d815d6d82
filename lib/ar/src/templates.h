// Pattern templates shared by loading (pattern.cpp) and matching
// (match.cpp): one pattern's four orientations as the matching compares
// them, and the plane helpers both use.
#ifndef FENLOW_AR_TEMPLATES_H
#define FENLOW_AR_TEMPLATES_H

#include "tracker.h"

#include <array>
#include <cmath>

namespace arlib {
namespace templates {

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
inline void turningPart(const double *v, double out[cells])
{
    for (int i = 0; i < cells; i++) {
        out[i] = v[i] - 0.25 * (v[i] + v[turned(i, 1)] + v[turned(i, 2)] + v[turned(i, 3)]);
    }
}

// Power at each frequency (16 x 16 DFT) of a plane, summing to 1; all
// zeros when it is flat (pattern.cpp).
void powerByFrequency(const double *part, double out[cells]);

// Removes the mean and returns the norm of what is left.
inline double centre(double *v, int n)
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

// Correlation of a centred sample with a centred template.
inline double correlate(const double *a, double aNorm, const double *b, double bNorm, int n)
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

} // namespace templates

struct PatternTable::Pattern {
    templates::Template orient[4];
    // Correlation of orientation a of this pattern with orientation b of
    // pattern q: rho[grey][q][a][b], grey 1 for grey matching. Filled both
    // ways when either pattern is loaded.
    float rho[2][AR_PATT_NUM_MAX][4][4];
};

} // namespace arlib

#endif
