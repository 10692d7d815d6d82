/*
 * Stands between the program and GLUT so that a test can drive the program's callbacks and see
 * their results. Wrapped GLUT calls record the idle and visibility callbacks and copy the main
 * window's pixels at each swap, then forward to GLUT. The stepping functions advance a test-owned
 * clock, pump events or call the callbacks directly, and poll against a real-time limit where they
 * must wait. startProgramInProcess has to run first, since the others use the main window it
 * creates.
 */
#include "fixture.h"

#include "app/app.h"
#include "panel/panel.h"

#include <glui/glui_test.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

int testClock = 0;
int lastVisibility = -1;
SwapCapture lastSwap;

static int readTestClock(void)
{
    return testClock;
}

// Link-time wrappers (-Wl,--wrap=...): they watch what the program hands
// to GLUT and pass everything on unchanged.
extern "C" {
void __real_glutSwapBuffers(void);
void __real_glutIdleFunc(void (*callback)(void));
void __real_glutVisibilityFunc(void (*callback)(int));

static void (*installedIdle)(void) = nullptr;
static void (*programVisibility)(int) = nullptr;

static void watchVisibility(int state)
{
    lastVisibility = state;
    if (programVisibility) programVisibility(state);
}

void __wrap_glutSwapBuffers(void)
{
    // The panel swaps its own buffers through this wrapper too; those swaps pass through
    // uncaptured and uncounted.
    if (glutGetWindow() == mainWindow) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        lastSwap.x = viewport[0];
        lastSwap.y = viewport[1];
        lastSwap.width = viewport[2];
        lastSwap.height = viewport[3];
        lastSwap.rgb.assign((size_t)viewport[2] * viewport[3] * 3, 0);
        lastSwap.depth.assign((size_t)viewport[2] * viewport[3], 0.0f);
        // Read before the real swap, because the back buffer's contents are undefined after it.
        glReadBuffer(GL_BACK);
        // The default alignment of 4 would pad rows and overrun the vectors: a 667 pixel RGB row
        // takes 2001 bytes but would be written as 2004.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGB, GL_UNSIGNED_BYTE,
                     lastSwap.rgb.data());
        glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_DEPTH_COMPONENT, GL_FLOAT,
                     lastSwap.depth.data());
        lastSwap.windowWidth = glutGet(GLUT_WINDOW_WIDTH);
        lastSwap.windowHeight = glutGet(GLUT_WINDOW_HEIGHT);
        lastSwap.windowRgb.assign((size_t)lastSwap.windowWidth * lastSwap.windowHeight * 3, 0);
        glReadPixels(0, 0, lastSwap.windowWidth, lastSwap.windowHeight, GL_RGB, GL_UNSIGNED_BYTE,
                     lastSwap.windowRgb.data());
        lastSwap.swaps++;
    }
    __real_glutSwapBuffers();
}

void __wrap_glutIdleFunc(void (*callback)(void))
{
    // Kept because pumpEvents calls it itself; a null here means the program has switched idle
    // processing off.
    installedIdle = callback;
    __real_glutIdleFunc(callback);
}

void __wrap_glutVisibilityFunc(void (*callback)(int))
{
    // Stored before registering, so watchVisibility already has its target when GLUT first calls
    // it. A null callback is registered as null, which leaves no watcher behind.
    programVisibility = callback;
    __real_glutVisibilityFunc(callback ? watchVisibility : nullptr);
}
}

bool SwapCapture::anyDepthWritten() const
{
    // Depth is cleared to 1.0 by default, so a smaller value means something was drawn there.
    // Before the first capture the vector is empty and the answer is false.
    for (float d : depth) {
        if (d < 1.0f) return true;
    }
    return false;
}

bool SwapCapture::black(int px, int py) const
{
    // Rows lie bottom first without padding. The caller must keep px and py inside the captured
    // size, as nothing is checked here.
    const unsigned char *p = &rgb[((size_t)py * width + px) * 3];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

bool SwapCapture::windowBlack(int px, int py) const
{
    const unsigned char *p = &windowRgb[((size_t)py * windowWidth + px) * 3];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

GlRect drawingArea(void)
{
    glutSetWindow(mainWindow);
    GlRect area;
    GLUI_Master.get_viewport_area(&area.x, &area.y, &area.width, &area.height);
    return area;
}

GlRect mainViewport(void)
{
    glutSetWindow(mainWindow);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    return GlRect{viewport[0], viewport[1], viewport[2], viewport[3]};
}

// Works on the gaps between the viewport and each side of the area. For a 640x480 camera in an
// 800x500 area, a 667x500 viewport leaves 66 and 67 pixels left and right, which counts as
// centred, and 0 above and below, which counts as filling. Its shape error is |667*480 - 500*640|
// = 160, within the limit of 320.
bool cameraShapedInside(const GlRect &viewport, const GlRect &area)
{
    const long xsize = cameraParam.xsize, ysize = cameraParam.ysize;
    const int left = viewport.x - area.x, right = area.x + area.width - (viewport.x + viewport.width);
    const int bottom = viewport.y - area.y, top = area.y + area.height - (viewport.y + viewport.height);
    const bool inside = left >= 0 && right >= 0 && bottom >= 0 && top >= 0;
    const bool centred = std::abs(left - right) <= 1 && std::abs(bottom - top) <= 1;
    const bool fills = (left == 0 && right == 0) || (bottom == 0 && top == 0);
    // Rounded to whole pixels along the side that does not fill the area.
    const bool shaped = std::labs((long)viewport.width * ysize - (long)viewport.height * xsize) <=
                        std::max(xsize, ysize) / 2;
    return inside && centred && fills && shaped;
}

void resizeMainWindow(int width, int height)
{
    glutSetWindow(mainWindow);
    glutReshapeWindow(width, height);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        glutMainLoopEvent();
        GlRect area = drawingArea();
        // The panel's strip lies below the area, so area.y is the strip's height: with a strip of
        // 100, a 600 high window gives 100 + 500.
        if (area.width == width && area.y + area.height == height && cameraShapedInside(mainViewport(), area)) break;
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
            << "window not resized to " << width << "x" << height;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void pumpEvents(void)
{
    // freeglut's glutMainLoopEvent does not run the idle callback, hence the separate call.
    glutMainLoopEvent();
    if (installedIdle) installedIdle();
}

void grabNextFrame(void)
{
    int before = frameCount;
    auto start = std::chrono::steady_clock::now();
    while (frameCount == before) {
        // A step of 10 is just enough to pass the idle throttle on each call.
        testClock += 10;
        onIdle();
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "no new frame";
        // Video frames arrive in real time, whatever the test's clock says, so give the library
        // time to deliver.
        if (frameCount == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void grabAndDisplay(void)
{
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    glutSetWindow(mainWindow);
    onDisplay();
}

// Whether the main window's GL viewport is what onReshape sets: inside the
// window less the panel's strip. Before the first reshape it is the whole
// window.
static bool viewportLaidOut(void)
{
    GlRect area = drawingArea();
    return area.y > 0 && cameraShapedInside(mainViewport(), area);
}

void startProgramInProcess(const std::string &runDir, bool showWindow)
{
    // The relative path Data/test.xml below depends on this directory.
    ASSERT_EQ(chdir(runDir.c_str()), 0);
    // The run folder's own video, whatever the environment says.
    unsetenv("ARVIDEO_CONFIG");

    StartupOptions options;
    options.videoConfig = "Data/test.xml";
    options.elapsedTime = readTestClock;
    options.showWindow = showWindow;
    options.enterMainLoop = 0;
    // Static, so the argument strings outlive this call while the program keeps running.
    static char name[] = "program_test";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    ASSERT_EQ(startProgram(&argc, argv, &options), startupDone);

    // Let the window appear: GLUT reports it visible, reshapes it (the
    // panel takes its strip) and draws it and the panel once. A hidden
    // window is reported not visible and reshaped.
    auto ready = [&] {
        if (!showWindow) return lastVisibility == GLUT_NOT_VISIBLE && viewportLaidOut();
        return lastVisibility == GLUT_VISIBLE && viewportLaidOut() && lastSwap.swaps > 0 &&
               gluiTestFramesDrawn(controlPanel) > 0;
    };
    auto start = std::chrono::steady_clock::now();
    while (!ready()) {
        // Only events are handled here, not the idle callback, so no video frame is consumed
        // before the test asks for one.
        glutMainLoopEvent();
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
            << "window not shown and laid out: visibility " << lastVisibility << ", swaps " << lastSwap.swaps
            << ", panel frames " << gluiTestFramesDrawn(controlPanel);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Event handling may have left the panel's window current.
    glutSetWindow(mainWindow);
}
