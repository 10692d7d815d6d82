// Brings the program up inside a test process the way main does (window,
// argl context, callbacks, panel), without entering the event loop, so a
// test can drive the callbacks itself.
#ifndef FENLOW_TESTS_PROGRAM_FIXTURE_H
#define FENLOW_TESTS_PROGRAM_FIXTURE_H

#include <string>
#include <vector>

// Start-up in runDir (made with writeRunFolder), playing Data/test.xml.
// Returns once the window is shown and laid out.
void startProgramInProcess(const std::string &runDir);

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
// RGB pixels (rows bottom first) and depth values.
struct SwapCapture {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::vector<float> depth;
    int swaps = 0;
    bool anyDepthWritten() const;
    bool black(int px, int py) const;  // pixel relative to the viewport
};
extern SwapCapture lastSwap;

#endif
