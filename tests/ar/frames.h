// Rendered test frames with ground truth, shared by the detection and pose
// tests.
#ifndef FENLOW_TESTS_AR_FRAMES_H
#define FENLOW_TESTS_AR_FRAMES_H

#include <ar/ar.h>

#include <string>
#include <vector>

// The test camera: 640 x 480, f 700, mild distortion.
ARParam testCamera();

// The pattern file of a marker role, written under the scratch folder.
std::string rolePatternFile(int role);

// Loads the patterns of the given marker roles into the library's table,
// in order (ids 0, 1, ...); writes them under a temporary folder.
void loadRolePatterns(const std::vector<int> &roles);
void freeAllPatterns();

struct PlacedMarker {
    int role;          // design role
    double pose[3][4]; // marker frame -> camera
    double width;      // mm
};

// A disc in front of everything, in observed pixels.
struct Disc {
    double x, y, radius;
    int value;
};

struct FrameLook {
    int background = 140;
    double noise = 2.0;
    double blur = 0.6;
    double gainFrom = 1.0, gainTo = 1.0, gainAngleDeg = 0; // lighting across the frame
    unsigned seed = 1;
    std::vector<Disc> discs;
    // A flat board of this grey just behind each marker's sheet (a
    // clipboard), `boardWidth` mm square; none when negative.
    int board = -1;
    double boardWidth = 200;
    // A shadow: the light times `shadowGain` on the side of the line
    // through observed pixel (shadowX, shadowY) that its normal, at
    // `shadowAngleDeg` from the x axis, points to.
    double shadowGain = 1.0;
    double shadowX = 320, shadowY = 240, shadowAngleDeg = 0;
};

// Renders a square of a design's interior inside a thin black frame (a
// sixteenth of the side) instead of a marker's border, at `pose`.
std::vector<unsigned char> renderThinFramed(const ARParam &cam, int role, const double pose[3][4]);

// Ground-truth observed corners, in the same order.
void truthCorners(const ARParam &cam, const PlacedMarker &m, double corners[4][2]);

// Renders the markers (80 mm on white paper) over a grey background.
std::vector<unsigned char> renderFrame(const ARParam &cam, const std::vector<PlacedMarker> &markers,
                                       const FrameLook &look = FrameLook());

// A pose for a marker centred at observed pixel (u, v), `distance` mm away,
// tilted and turned (roll counter-clockwise on screen).
PlacedMarker placeMarker(const ARParam &cam, int role, double u, double v, double distance, double tiltDeg,
                         double axisDeg, double rollDeg, double width = 80.0);

// Ground-truth ideal corners: pattern top-left, top-right, bottom-right,
// bottom-left.
void truthCornersIdeal(const ARParam &cam, const PlacedMarker &m, double corners[4][2]);

// A dim photo: the markers on a sheet of paper that reads 107 grey in
// the middle and 90 at the frame's corners (round the threshold of 100).
std::vector<unsigned char> renderDimFrame(const ARParam &cam, const std::vector<PlacedMarker> &markers);

// Scratch folder for files the tests write.
std::string scratchDir();

#endif
