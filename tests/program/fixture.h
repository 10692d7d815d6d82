// Brings the program up inside a test process through its own start-up
// (window, argl context, callbacks, panel), without entering the event
// loop, so a test can drive the callbacks itself.
#ifndef FENLOW_TESTS_PROGRAM_FIXTURE_H
#define FENLOW_TESTS_PROGRAM_FIXTURE_H

#include <string>
#include <vector>

// Start-up in runDir (made with writeRunFolder), playing Data/test.xml.
// Returns once the window is shown and laid out: reported visible, the
// viewport beside the panel, the window and the panel drawn once. With
// showWindow false the window is created hidden; it returns once that is
// reported and the viewport laid out.
void startProgramInProcess(const std::string &runDir, bool showWindow = true);

// The test's clock, read by the idle throttle in place of GLUT's.
extern int testClock;

// One turn of the event loop: GLUT events, then the installed idle
// function (as GLUT's main loop would call it).
void pumpEvents(void);
// Last state the visibility callback was called with (-1: never).
extern int lastVisibility;

// Calls onIdle 10 ms apart on the test's clock until a new frame has been
// processed (fails after a minute).
void grabNextFrame(void);
// grabNextFrame, then one display of the main window.
void grabAndDisplay(void);

// What the main window showed at its last buffer swap: the viewport's
// RGB pixels (rows bottom first) and depth values, and the whole window's
// RGB pixels.
struct SwapCapture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<float> depth;
    int windowWidth = 0, windowHeight = 0;
    std::vector<unsigned char> windowRgb;
    int swaps = 0;
    bool anyDepthWritten() const;
    bool black(int px, int py) const;        // pixel relative to the viewport
    bool windowBlack(int px, int py) const;  // pixel of the window
};
extern SwapCapture lastSwap;

// A rectangle in GL window coordinates (origin at the bottom left).
struct GlRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The main window's area beside the panel (get_viewport_area), and its GL
// viewport.
GlRect drawingArea(void);
GlRect mainViewport(void);
// Whether `viewport` is the largest rectangle of the camera's width to
// height ratio (to the pixel) inside `area`, centred (to the pixel).
bool cameraShapedInside(const GlRect &viewport, const GlRect &area);
// Resizes the main window and lets GLUT lay it out: returns once the area
// beside the panel has the new width and the viewport fits it.
void resizeMainWindow(int width, int height);

#endif
