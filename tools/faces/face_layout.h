// Where the relief puts a face picture, shared by the tools that make face
// pictures. A picture is 256 x 256 RGB texels. In relief units, X runs across
// the face (positive to the viewer's right) and V down from the face's top
// edge (0 to 72); the relief shows the texel at s = 0.575 - X / 63 and
// t = -V / 72 (with wrap), so a picture holds the face mirrored, its
// centre line at 57.5 % of its width, and (rows bottom first) upside down.
#ifndef FENLOW_TOOLS_FACE_LAYOUT_H
#define FENLOW_TOOLS_FACE_LAYOUT_H

static const int pictureSize = 256;
static const double pictureCentreS = 0.575; // the face's centre line, as a fraction of the width
static const double unitsAcross = 63.0;     // relief units per picture width
static const double unitsDown = 72.0;       // relief units per picture height
static const double reliefHalfWidth = 30.0; // the relief spans X -30 to 30

// The relief's features: eye sockets, nose tip (its highest point), mouth.
static const double eyeX = 12.0; // each eye, either side of the centre line
static const double eyeV = 24.0;
static const double noseV = 42.0;
static const double mouthV = 54.0;

#endif
