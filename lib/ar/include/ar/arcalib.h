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
// (squares: (cols + 1) x (rows + 1)) in a BGR image of width x height
// pixels, refined to sub-pixel. corners (the caller's, 2 * cols * rows
// doubles) receives cols * rows (x, y) pairs, row by row, in observed pixel
// coordinates (pixel centres at integers). Returns 1 when found, 0 when
// not, -1 on bad arguments. Nothing is kept after the call.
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
// gives them; the images are width x height pixels. The fit minimises the
// reprojection error of the model: pinhole K without skew, then the
// distortion {x0, y0, f, sc} of ARParam (sc is kept at 1: with K free it
// only rescales K). Returns 0 and fills param (size width x height) and
// result when not null, or -1 when there are fewer than 3 views or the fit
// fails (then neither is changed). Nothing is kept after the call.
int arCalibCamera(const double *corners, int views, int cols, int rows, double squareSize, int width, int height,
                  ARParam *param, ARCalibResult *result);

// Frames from a video file, through the codecs of this machine (FFmpeg).
typedef struct ARCalibVideo ARCalibVideo;
// Opens a video file; null when it cannot be opened. The caller closes it.
ARCalibVideo *arCalibVideoOpen(const char *path);
// The next frame as BGR with its size in pixels; the buffer belongs to the
// video and stays valid until the next call or close. Null at the end, on
// a frame it cannot read, or for a null argument.
const ARUint8 *arCalibVideoNext(ARCalibVideo *video, int *width, int *height);
// Closes the file and frees the video; null is ignored.
void arCalibVideoClose(ARCalibVideo *video);

#ifdef __cplusplus
}
#endif

#endif
