// Camera parameters shared by the OpenGL helper's tests.
#ifndef FENLOW_TESTS_ARGL_CAMERA_FIXTURE_H
#define FENLOW_TESTS_ARGL_CAMERA_FIXTURE_H

#include <ar/ar.h>

// The camera of the reference parameter file: 640 x 480 with distortion.
ARParam referenceCamera();

// Observed to ideal image point of the distortion model, solved by bisection
// (independent of the library's own solver).
void referenceObserv2Ideal(const double dist[4], double ox, double oy, double *ix, double *iy);

#endif
