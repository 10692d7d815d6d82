// Camera calibration from views of a chessboard: corner finding, fitting
// the camera parameters (intrinsics and the one-factor lens distortion of
// ARParam), and frame sources for the calibration tool.
#ifndef FENLOW_AR_ARCALIB_H
#define FENLOW_AR_ARCALIB_H

#include <ar/ar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Finds the inner corners of a chessboard with cols x rows inner corners
// (squares: (cols + 1) x (rows + 1)) in a BGR image, refined to sub-pixel.
// corners receives cols * rows (x, y) pairs, row by row, in observed pixel
// coordinates (pixel centres at integers). Returns 1 when found, 0 when
// not, -1 on bad arguments.
int arCalibFindCorners(const ARUint8 *bgr, int width, int height, int cols, int rows, double *corners);

// Result of a fit.
typedef struct {
    double rms;      // root mean square reprojection error, pixels
    double maxError; // largest reprojection error of any corner, pixels
    int iterations;  // refinement steps taken
} ARCalibResult;

// Fits camera parameters to `views` views of a board with cols x rows inner
// corners `squareSize` apart (any length unit; millimetres in our data).
// corners holds views * cols * rows (x, y) pairs as arCalibFindCorners
// gives them; the images are width x height. The fit minimises the
// reprojection error of the model: pinhole K without skew, then the
// distortion {x0, y0, f, sc} of ARParam (sc is kept at 1: with K free it
// only rescales K). Returns 0 and fills param (and result when not null),
// or -1 when there are fewer than 3 views or the fit fails.
int arCalibCamera(const double *corners, int views, int cols, int rows, double squareSize, int width, int height,
                  ARParam *param, ARCalibResult *result);

// Frames from a video file, through the codecs of this machine.
typedef struct ARCalibVideo ARCalibVideo;
// Opens a video file; null when it cannot be opened.
ARCalibVideo *arCalibVideoOpen(const char *path);
// The next frame as BGR (valid until the next call or close) with its size;
// null at the end.
const ARUint8 *arCalibVideoNext(ARCalibVideo *video, int *width, int *height);
void arCalibVideoClose(ARCalibVideo *video);

#ifdef __cplusplus
}
#endif

#endif
