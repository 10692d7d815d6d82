// Where the masks must land: frames rendered through the shipped camera
// with known marker poses, the screen boxes that projecting the masks'
// geometry with those poses gives, and the boxes of mask-coloured pixels in
// a picture of the drawing area. Shared by the tests that judge the
// program's window and the frames fenlow-render writes.
#ifndef FENLOW_TESTS_E2E_REGISTRATION_H
#define FENLOW_TESTS_E2E_REGISTRATION_H

#include "support.h"

#include <ar/ar.h>

#include <functional>
#include <string>
#include <vector>

// A picture file read back (empty on failure).
Shot loadShot(const std::string &path);

// Bounding box of points (pixels or projected mask points).
struct Box {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    int count = 0;
    double sumY = 0;
    double meanY() const { return count ? sumY / count : 0; }
    void add(double x, double y);
};

// The mask is on the screen and its box within `tolerance` px of the expected one.
void expectBoxNear(const Box &seen, const Box &expected, double tolerance);

// The camera of the shipped camera file.
ARParam shippedCamera();

// A marker of design `role` at a pose (marker to camera).
struct Placed {
    int role;
    double pose[3][4];
};
// One camera frame (BGR, 640x480) showing the markers, rendered through `cam`.
std::vector<unsigned char> renderFrame(const ARParam &cam, const std::vector<Placed> &markers);

// Where image point (ix, iy) shows in a drawing area of areaWidth x
// areaHeight pixels: the picture fills the largest rectangle of the
// camera's shape in it, centred, and its first and last pixel columns and
// rows lie on that rectangle's edges.
void imageToWindow(const ARParam &cam, double ix, double iy, int areaWidth, int areaHeight, double *x, double *y);
// Where a point of a mask frame lands in that area: the mask frame is the
// marker's with its translation scaled, as the display loads it.
void windowPoint(const ARParam &cam, const double pose[3][4], const double p[3], int areaWidth, int areaHeight,
                 double *x, double *y);

// Screen box of the relief face (3-D or flat) and of the cartoon head on a
// marker at `pose`, in a drawing area of areaWidth x areaHeight pixels.
Box expectedRelief(const ARParam &cam, const double pose[3][4], int areaWidth, int areaHeight, bool flat = false);
Box expectedHead(const ARParam &cam, const double pose[3][4], int areaWidth, int areaHeight);

// Pixel tests: the relief face given a plain green picture, the cartoon
// head (skin or crown), the eye rings, the lips.
bool isGreen(const unsigned char *p);
bool isHead(const unsigned char *p);
bool isEyeRing(const unsigned char *p);
bool isLip(const unsigned char *p);

// Box of the pixels of the top `areaHeight` rows that pass `test`.
Box findPixels(const Shot &shot, int areaHeight, const std::function<bool(const unsigned char *)> &test);

// Raw 256x256 RGB texels of plain green: a face picture whose relief is
// easy to find.
std::string greenFacePicture();

#endif
