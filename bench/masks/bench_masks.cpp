// fenlow-bench-masks [--frames N]: time per frame of the masks as the
// display draws them, on the current OpenGL driver. Run under a display
// (xvfb-run on a headless machine); reads the face pictures from the run
// folder.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <GL/glut.h>

#include "mask/mask.h"
#include "panel/panel.h"

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void cameraLikeView(void)
{
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.046, 0.046, -0.034, 0.034, 0.1, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -120);
}

// Median, 90th percentile and worst of `frames` runs of `draw` after a
// clear, each finished by the driver; the clear is timed too.
static void timeFrames(const char *name, int frames, void (*draw)(void))
{
    std::vector<double> times;
    for (int k = 0; k < frames + 3; k++) {
        double start = nowMs();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        glFinish();
        double elapsed = nowMs() - start;
        glutSwapBuffers();
        if (k >= 3) { // the first frames warm up the driver
            times.push_back(elapsed);
        }
    }
    std::sort(times.begin(), times.end());
    printf("%-40s median %7.2f ms   90%% %7.2f ms   worst %7.2f ms\n", name, times[times.size() / 2],
           times[times.size() * 9 / 10], times.back());
    fflush(stdout);
}

static void nothing(void)
{
}

static void oneRelief(void)
{
    drawMaskForMarker(0);
}

static void threeReliefs(void)
{
    for (int id = 0; id < 3; id++) {
        drawMaskForMarker(id);
    }
}

static GLuint keptTexture = 0;

// The relief's 120 polygons (flat) with one texture loaded beforehand.
static void reliefCellsOnly(void)
{
    const float flat[4] = {0, 0, 0, 0};
    glPushMatrix();
    glTranslatef(0, 41, 20);
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 12; j++) {
            drawReliefQuad(reliefCellCorners(i, j, flat, 6, -6, 7), keptTexture);
            drawReliefQuad(reliefCellCorners(i, j, flat, -6, -6, 7), keptTexture);
        }
    }
    glPopMatrix();
}

static void textureOnly(void)
{
    deleteTexture(loadTexture("miradon.bmp", 1));
}

static void cartoonFace(void)
{
    facePartFlags.head = facePartFlags.eyes = facePartFlags.mouth = facePartFlags.eyebrows = 1;
    glPushMatrix();
    glScalef(1 / 0.188f, 1 / 0.188f, 1 / 0.188f);
    drawCartoonFace(expressionHappy);
    glPopMatrix();
}

int main(int argc, char **argv)
{
    int frames = 100;
    glutInit(&argc, argv);
    for (int k = 1; k < argc; k++) {
        if (strcmp(argv[k], "--frames") == 0 && k + 1 < argc) {
            frames = atoi(argv[++k]);
        }
    }
    if (frames < 1 || chdir(FENLOW_RUN_DIR) != 0) {
        fprintf(stderr, "usage: fenlow-bench-masks [--frames N] (needs the run folder %s)\n", FENLOW_RUN_DIR);
        return 2;
    }
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(640, 600);
    int window = glutCreateWindow("fenlow-bench-masks");
    buildControlPanel(window);
    glutSetWindow(window);
    glEnable(GL_DEPTH_TEST);
    cameraLikeView();

    printf("renderer: %s\n", (const char *)glGetString(GL_RENDERER));
    timeFrames("empty frame (clear only, the baseline)", frames, nothing);
    timeFrames("face texture load + delete", frames, textureOnly);
    keptTexture = loadTexture("corvel.bmp", 1);
    timeFrames("relief polygons only, texture kept", frames, reliefCellsOnly);
    deleteTexture(keptTexture);
    timeFrames("one relief face (marker 0)", frames, oneRelief);
    timeFrames("three relief faces (markers 0-2)", frames, threeReliefs);
    modeLive = animatedMask;
    GLUI_Master.sync_live_all();
    refreshExpressionList();
    glutSetWindow(window);
    timeFrames("cartoon face, all parts", frames, cartoonFace);
    glutDestroyWindow(window);
    return 0;
}
