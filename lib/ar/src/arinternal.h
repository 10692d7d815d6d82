// State shared by the marker library's own files.
#ifndef FENLOW_AR_INTERNAL_H
#define FENLOW_AR_INTERNAL_H

#include <ar/ar.h>

namespace arlib {

// Camera parameters given to arInitCparam; valid once `cameraSet`.
extern ARParam camera;
extern bool cameraSet;

// Best match of a sampled interior against the loaded patterns. `sample`
// holds 3 planes (B, G, R) of 16 x 16 raw grey values, row 0 at the side
// from vertex[0] to vertex[1]. Sets id (-1 when below the cut-off), dir, cf.
// `bestPattern` (may be null) receives the best pattern even below the
// cut-off, -1 when no pattern is loaded.
void matchPattern(const double sample[3][16][16], int *id, int *dir, double *cf, int *bestPattern);

// Inverted grey values (255 - v) of pattern `id` in orientation `dir`,
// 16 x 16, row-major; null for a free slot.
const double *patternGrey(int id, int dir);

} // namespace arlib

#endif
