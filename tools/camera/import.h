// Camera files from other calibrations: a pinhole camera with radial (and
// tangential) distortion as OpenCV and similar toolkits write it, fitted
// with the marker library's own distortion model.
#ifndef FENLOW_CAMERA_IMPORT_H
#define FENLOW_CAMERA_IMPORT_H

#include <ar/ar.h>

#include <string>

// Pinhole plus distortion: x_d = x (1 + k1 r^2 + k2 r^4 + k3 r^6) plus the
// tangential terms p1, p2, on normalised coordinates; pixel = K x_d.
struct PinholeCamera {
    int width = 0, height = 0; // 0 when the file does not say
    double fx = 0, fy = 0, cx = 0, cy = 0, skew = 0;
    double k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
    bool hasDistortion = false; // the file gave distortion terms
};

// Reads a calibration: the layout "pinhole: fx fy cx cy width height skew"
// with "radial_tangential: radial: [k1, k2] t1 t2", or OpenCV FileStorage
// camera_matrix and distortion_coefficients (with image_width and
// image_height when present), in YAML or XML. Empty string on success,
// else why not.
std::string readPinholeCamera(const char *path, PinholeCamera *camera);

// Where the calibration sees a ray of normalised coordinates (x, y).
void pinholeProject(const PinholeCamera &camera, double x, double y, double *u, double *v);

// The fit of the library's model to the calibration over the whole image
// (a grid of 41 x 31 points, edges and corners included).
struct CameraFit {
    ARParam param;
    double worstPx = 0; // largest distance between the two models' pixels
    double rmsPx = 0;
};

// Fits camera (its width and height set). Empty string on success.
std::string fitCameraParam(const PinholeCamera &camera, CameraFit *fit);

#endif
