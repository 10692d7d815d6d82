// Frame cycle: idle processing (capture, detection, pose), reshape and
// display.
#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

#include <ar/artracker.h>
#include <arvideo/arvideo.h>

#include <GL/glut.h>
#include <stdlib.h>
#include <unistd.h>

int lastIdleTime = 0;
ARUint8 *currentFrame = NULL;
int frameCount = 0;
int markersFound = 0;
int detectThreshold = 100;
// Whether the detection of the frame held ran in debug mode, and so made
// the threshold picture of that frame.
static int frameDetectedInDebug = 0;

static int readGlutElapsedTime(void)
{
    return glutGet(GLUT_ELAPSED_TIME);
}

int (*readElapsedTime)(void) = readGlutElapsedTime;

// The idle throttle's tick. GLUT calls the idle function again as soon as
// it returns, so a call with nothing to do sleeps (at most one tick)
// rather than return at once: the program spends its time on frames, not
// on polling, and input waits at most one tick.
static const int idleTickMs = 10;

static void swapGlutBuffers(void)
{
    glutSwapBuffers();
}

void (*finishDisplay)(void) = swapGlutBuffers;

void onVisibility(int state)
{
    if (state == GLUT_VISIBLE) {
        GLUI_Master.set_glutIdleFunc(onIdle);
    } else {
        GLUI_Master.set_glutIdleFunc(NULL);
    }
}

void onIdle(void)
{
    ARMarkerInfo *markerInfo;
    int markerNum;

    int now = readElapsedTime();
    float elapsed = (float)((now - lastIdleTime) * 0.001);
    if (elapsed < 0.01f) {
        // Until the next tick; a clock that went back counts as a whole one.
        int untilTick = idleTickMs - (now - lastIdleTime);
        usleep((useconds_t)(untilTick > idleTickMs ? idleTickMs : untilTick) * 1000);
        return;
    }
    lastIdleTime = now;

    ARUint8 *image = arVideoGetImage();
    if (image == NULL && arVideoWaitImage(idleTickMs) == 1) {
        image = arVideoGetImage();
    }
    if (image == NULL) {
        return;
    }
    currentFrame = image;
    markersFound = 0;
    frameCount++;
    reportFrameTaken(image);

    if (arDetectMarker(currentFrame, detectThreshold, &markerInfo, &markerNum) < 0) {
        exit(-1);
    }
    frameDetectedInDebug = arDebug == 1;

    for (int i = 0; i < markerObjectCount; i++) {
        MarkerObject *object = &markerObjects[i];
        // The match with the highest confidence; the earliest wins a tie.
        int k = arBestDetection(markerInfo, markerNum, object->patternId);
        if (k == -1) {
            object->visible = 0;
            continue;
        }
        // A pose that could not be computed (a width of 0 or less, a width
        // or centre that is not a number) writes nothing: the marker counts
        // as not found, so no display draws it with an unwritten or stale
        // pose, and its next pose starts afresh.
        double error;
        if (object->visible == 0) {
            error = arGetTransMat(&markerInfo[k], object->center, object->width, object->transformation);
        } else {
            error = arGetTransMatCont(&markerInfo[k], object->transformation, object->center, object->width,
                                      object->transformation);
            if (error >= 0) markersFound = 1;
        }
        object->visible = error >= 0 ? 1 : 0;
    }
    trackFaces(currentFrame);

    // In an idle callback the current window is undefined; the panel may
    // have left its own current.
    glutSetWindow(mainWindow);
    glutPostRedisplay();
}

void onReshape(int width, int height)
{
    (void)width;
    (void)height;
    int x, y, w, h;
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    // The largest rectangle of the camera's shape in the area beside the
    // panel, centred, so the picture is not stretched and squares stay
    // square; the display's clear leaves the rest black. The background
    // and the projection both follow the viewport, so masks still land on
    // their markers.
    int viewWidth = w, viewHeight = h;
    if (cameraParam.xsize > 0 && cameraParam.ysize > 0) {
        long xsize = cameraParam.xsize, ysize = cameraParam.ysize;
        if ((long)w * ysize > (long)h * xsize) {
            viewWidth = (int)(((long)h * xsize + ysize / 2) / ysize);
        } else {
            viewHeight = (int)(((long)w * ysize + xsize / 2) / xsize);
        }
    }
    glViewport(x + (w - viewWidth) / 2, y + (h - viewHeight) / 2, viewWidth, viewHeight);
    glutPostRedisplay();
}

void onDisplay(void)
{
    double projection[16];
    double modelview[16];

    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // In debug mode argl draws the detection's threshold picture. Debug
    // mode switched on after this frame's detection has none of this frame
    // (none at all the first time): the camera frame until one has run.
    const int debug = arDebug;
    if (debug == 1 && !frameDetectedInDebug) arDebug = 0;
    arglDispImage(currentFrame, &cameraParam, 1.0, arglContext);
    arDebug = debug;
    arVideoCapNext();
    currentFrame = NULL;

    if (markersFound) {
        arglCameraFrustumRH(&cameraParam, 0.1, 1000, projection);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();

        for (int i = 0; i < markerObjectCount; i++) {
            MarkerObject *object = &markerObjects[i];
            if (object->visible != 1) {
                continue;
            }
            arglCameraViewRH(object->transformation, modelview, 0.188);
            glLoadMatrixd(modelview);
            drawMaskForMarker(object->patternId);
        }
    }

    int expression = expressionList->get_int_val();
    int mode = modeGroup->get_int_val();
    if (mode == animatedMask) {
        glPushMatrix();
        drawCartoonFace(expression);
        glPopMatrix();
        clearFacePartFlags();
    } else if (mode == permanentMask) {
        glPushMatrix();
        drawCartoonFace(expression);
        glPopMatrix();
    }
    drawFaceMasks(mode);

    finishDisplay();
    reportFrameShown(mode, expression);
}
