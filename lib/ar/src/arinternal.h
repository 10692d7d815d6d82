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
void matchPattern(const double sample[3][16][16], int *id, int *dir, double *cf);

} // namespace arlib

#endif
