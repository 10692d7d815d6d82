// Camera intrinsics, private to the OpenGL helper.
#ifndef FENLOW_ARGL_INTRINSICS_H
#define FENLOW_ARGL_INTRINSICS_H

// Intrinsics K (upper triangular, K[2][2] = 1, positive diagonal) of the
// left 3x3 part of a 3x4 projection, any rotation part split off (RQ).
void arglIntrinsics(const double mat[3][4], double k[3][3]);

#endif
