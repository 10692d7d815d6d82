#include "fixture.h"

#include "app/app.h"
#include "panel/panel.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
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
    if (glutGetWindow() == mainWindow) {
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        lastSwap.x = viewport[0];
        lastSwap.y = viewport[1];
        lastSwap.width = viewport[2];
        lastSwap.height = viewport[3];
        lastSwap.rgb.assign((size_t)viewport[2] * viewport[3] * 3, 0);
        lastSwap.depth.assign((size_t)viewport[2] * viewport[3], 0.0f);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_RGB, GL_UNSIGNED_BYTE,
                     lastSwap.rgb.data());
        glReadPixels(viewport[0], viewport[1], viewport[2], viewport[3], GL_DEPTH_COMPONENT, GL_FLOAT,
                     lastSwap.depth.data());
        lastSwap.swaps++;
    }
    __real_glutSwapBuffers();
}

void __wrap_glutIdleFunc(void (*callback)(void))
{
    installedIdle = callback;
    __real_glutIdleFunc(callback);
}

void __wrap_glutVisibilityFunc(void (*callback)(int))
{
    programVisibility = callback;
    __real_glutVisibilityFunc(callback ? watchVisibility : nullptr);
}
}

bool SwapCapture::anyDepthWritten() const
{
    for (float d : depth) {
        if (d < 1.0f) return true;
    }
    return false;
}

bool SwapCapture::black(int px, int py) const
{
    const unsigned char *p = &rgb[((size_t)py * width + px) * 3];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

void pumpEvents(void)
{
    glutMainLoopEvent();
    if (installedIdle) installedIdle();
}

void grabNextFrame(void)
{
    int before = frameCount;
    auto start = std::chrono::steady_clock::now();
    while (frameCount == before) {
        testClock += 10;
        onIdle();
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "no new frame";
        if (frameCount == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void grabAndDisplay(void)
{
    ASSERT_NO_FATAL_FAILURE(grabNextFrame());
    glutSetWindow(mainWindow);
    onDisplay();
}

void startProgramInProcess(const std::string &runDir)
{
    ASSERT_EQ(chdir(runDir.c_str()), 0);
    setenv("ARVIDEO_CONFIG", "Data/test.xml", 1);
    readElapsedTime = readTestClock;

    static char name[] = "program_test";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    ASSERT_EQ(setupCamera("Data/camera_para.dat", "Data\\WDM_camera_flipV.xml", &cameraParam), 1);
    markerObjects = loadMarkerList("Data/object_data2", &markerObjectCount);
    ASSERT_NE(markerObjects, nullptr);

    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 480);
    mainWindow = glutCreateWindow("Fenlow by Tarrin & Joral");
    arglContext = arglSetupForCurrentContext();
    ASSERT_NE(arglContext, nullptr);
    glEnable(GL_DEPTH_TEST);
    arUtilTimerReset();
    glutDisplayFunc(onDisplay);
    glutVisibilityFunc(onVisibility);
    glutKeyboardFunc(onKeyboard);
    GLUI_Master.set_glutReshapeFunc(onReshape);
    buildControlPanel(mainWindow);

    // Let the window appear; GLUT then reports it visible and reshaped.
    auto start = std::chrono::steady_clock::now();
    while (lastVisibility != GLUT_VISIBLE) {
        glutMainLoopEvent();
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 20; i++) {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    glutSetWindow(mainWindow);
}
