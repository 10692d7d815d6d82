// Shared fixtures of the mask tests: one GLUT window with the real control
// panel, panel settings through the live variables, feedback capture in an
// orthographic frame that maps window coordinates straight back to model
// coordinates, and small file helpers.
#ifndef FENLOW_TESTS_MASK_SUPPORT_H
#define FENLOW_TESTS_MASK_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <GL/gl.h>

struct FeedbackVertex {
    float x, y, z;    // model coordinates (mapped back from the window)
    float r, g, b, a; // colour
    float s, t;       // texture coordinates
};

// One primitive token as Mesa reports it (polygons come back as triangles).
typedef std::vector<FeedbackVertex> FeedbackPolygon;

// Creates the window and the panel once; makes the main window current.
void ensureMaskWindow(void);

// Sets mode and relief switch through the controls' live variables; when
// `announce` is set, runs the panel's reaction to a mode change as well.
void setPanel(int mode, int relief, bool announce = true);

// Runs `draw` in feedback mode with an identity model-view matrix and an
// orthographic projection where model (x, y, z) lands at window
// (x + 100, y + 100, 0.5 - z / 200); returns the primitives.
std::vector<FeedbackPolygon> captureFeedback(const std::function<void()> &draw);
std::vector<FeedbackVertex> allVertices(const std::vector<FeedbackPolygon> &polygons);

// Vertices whose colour is (r, g, b) within 1e-3.
std::vector<FeedbackVertex> verticesOfColour(const std::vector<FeedbackVertex> &vertices, float r,
                                             float g, float b);

// True if some vertex lies within `tolerance` of (x, y, z).
bool hasVertexNear(const std::vector<FeedbackVertex> &vertices, float x, float y, float z,
                   float tolerance = 1e-3f);

// The current model-view matrix.
std::vector<float> modelViewMatrix(void);

// A fresh directory for the test's own files (under the build tree).
std::string scratchDirectory(const std::string &name);
void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> readBytes(const std::string &path);

// Lets the driver finish and release queued work (before heap readings).
void settleGl(void);

// Bytes in use on the heap (0 where the allocator does not say).
size_t heapInUse(void);

#endif
