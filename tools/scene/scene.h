// Synthetic camera frames with exact ground truth: planar textured quads
// seen through an ARParam camera (with its lens distortion), rendered by
// inverse mapping with adaptive supersampling, then lit, blurred and
// given sensor noise.
//
// Conventions: observed pixel (x, y) has its centre at integer (x, y).
// Camera frame x right, y down, z forward. A plane's own frame has x right,
// y up and z out of its face; its pose maps it to the camera:
// P_camera = R * P_plane + t (R the first three columns of pose, t the
// fourth), as the marker library's pose does.
#ifndef FENLOW_TOOLS_SCENE_H
#define FENLOW_TOOLS_SCENE_H

#include <ar/ar.h>

#include <cstdint>
#include <vector>

// Grayscale picture, row 0 at the top (the plane's +y side).
struct SceneTexture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    // false: nearest texel, so edges between texels are exact lines (markers);
    // true: bilinear lookup (photos, clutter).
    bool smooth = false;
    // For marker textures: the marker's side over the texture's width (the
    // rest is paper around it); 1 for plain textures.
    double markerFraction = 1.0;
};

// A quad centred at its frame's origin, width along x and height along y.
struct ScenePlane {
    double pose[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    double width = 0;
    double height = 0;
    const SceneTexture *texture = nullptr; // null: flat `value`
    int value = 128;
};

// A disc in observed pixel coordinates, in front of everything (a finger).
struct SceneOccluder {
    double x = 0;
    double y = 0;
    double radius = 0;
    int value = 90;
};

struct SceneOptions {
    int background = 128;                          // flat grey behind the planes
    const SceneTexture *backgroundTexture = nullptr; // or a picture stretched over the frame
    double gainFrom = 1.0;                         // lighting gain at one side of the frame ...
    double gainTo = 1.0;                           // ... and at the other
    double gainAngleDeg = 0.0;                     // direction of the gradient (0: left to right)
    double blurSigma = 0.0;                        // Gaussian blur, pixels
    double noiseSigma = 0.0;                       // Gaussian sensor noise, grey levels
    uint32_t seed = 1;                             // for the noise
    int supersample = 8; // pixels that hold an edge take at least n x n samples
};

// The marker library's lens distortion model, ideal <-> observed pixel coordinates
// (own copy, so the renderer does not depend on the library under test).
void sceneIdeal2Observ(const double dist[4], double ix, double iy, double *ox, double *oy);
void sceneObserv2Ideal(const double dist[4], double ox, double oy, double *ix, double *iy);

// Projects a point of the camera frame; 0, or -1 when it is not in front.
int sceneProjectCamera(const ARParam &cam, const double p[3], double *ox, double *oy);
// Projects a point of a plane's frame through `pose`.
int sceneProject(const ARParam &cam, const double pose[3][4], double x, double y, double z, double *ox,
                 double *oy);
// Same without the distortion (ideal pixel coordinates).
int sceneProjectIdeal(const ARParam &cam, const double pose[3][4], double x, double y, double z, double *ix,
                      double *iy);

// Ground truth of a marker of side `width` centred at the plane origin: its
// corners in observed pixels, in the order pattern top-left, top-right,
// bottom-right, bottom-left (the plane's (-w/2, w/2), (w/2, w/2),
// (w/2, -w/2), (-w/2, -w/2)).
void sceneMarkerCorners(const ARParam &cam, const double pose[3][4], double width, double corners[4][2]);
void sceneMarkerCornersIdeal(const ARParam &cam, const double pose[3][4], double width, double corners[4][2]);

// Pose of a plane whose centre is at depth `distance` seen at observed pixel
// (u, v), tilted by `tiltDeg` about an in-plane axis at `axisDeg` from the
// plane's x axis, and turned by `rollDeg` about its normal (counter-clockwise
// on screen). With all angles 0 the plane faces the camera upright.
void scenePoseAt(const ARParam &cam, double u, double v, double distance, double tiltDeg, double axisDeg,
                 double rollDeg, double pose[3][4]);
// Same with the centre at camera coordinates (x, y, distance).
void scenePose(double x, double y, double distance, double tiltDeg, double axisDeg, double rollDeg,
               double pose[3][4]);

// A camera like a 640x480 webcam: focal length f, principal point at the
// image centre, distortion {x0, y0, distF, 1}. Other sizes scale it.
ARParam sceneCamera(int width, int height, double focal, double distF);

// Marker texture: black border (a quarter of the side on each side) round
// `interior` (size x size grey, 0 ink ... 255 paper, row 0 at the top),
// mapped to ink..paper, with a paper margin of `margin` times the marker
// side on every side. `core` texels span the marker itself (multiple of 4).
SceneTexture sceneMarkerTexture(const std::vector<unsigned char> &interior, int size, int ink = 30,
                                int paper = 215, double margin = 0.25, int core = 128);
// A plane for that texture with the marker `markerWidth` wide, at `pose`.
ScenePlane sceneMarkerPlane(const SceneTexture &texture, const double pose[3][4], double markerWidth);

// Random blocky interior: cells x cells blocks of ink or paper, size x size
// pixels, not rotation-symmetric. Deterministic for a seed.
std::vector<unsigned char> sceneRandomInterior(uint32_t seed, int cells, int size);

// Writes a pattern file (16 x 16 cells, 4 orientations) for an interior, as the
// marker would be printed with ink 0 and paper 255. 0, or -1.
int sceneWritePattern(const char *path, const std::vector<unsigned char> &interior, int size);

// Renders the frame: width x height BGR (B = G = R), cam.xsize x cam.ysize.
std::vector<unsigned char> sceneRender(const ARParam &cam, const std::vector<ScenePlane> &planes,
                                       const std::vector<SceneOccluder> &occluders, const SceneOptions &options);

#endif
