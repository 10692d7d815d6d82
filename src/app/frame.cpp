// Frame cycle: idle processing (capture, detection, pose), reshape and
// display.
#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

#include <arvideo/arvideo.h>

#include <GL/glut.h>
#include <stdlib.h>

int lastIdleTime = 0;
ARUint8 *currentFrame = NULL;
int frameCount = 0;
int markersFound = 0;
int detectThreshold = 100;

static int readGlutElapsedTime(void)
{
    return glutGet(GLUT_ELAPSED_TIME);
}

int (*readElapsedTime)(void) = readGlutElapsedTime;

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

// Index of the detection of patternId with the highest confidence; the
// earliest one wins a tie. -1 when the pattern was not detected.
static int bestDetection(const ARMarkerInfo *markerInfo, int markerNum, int patternId)
{
    int best = -1;
    for (int j = 0; j < markerNum; j++) {
        if (markerInfo[j].id != patternId) {
            continue;
        }
        if (best == -1 || markerInfo[j].cf > markerInfo[best].cf) {
            best = j;
        }
    }
    return best;
}

void onIdle(void)
{
    ARMarkerInfo *markerInfo;
    int markerNum;

    int now = readElapsedTime();
    float elapsed = (float)((now - lastIdleTime) * 0.001);
    if (elapsed < 0.01f) {
        return;
    }
    lastIdleTime = now;

    ARUint8 *image = arVideoGetImage();
    if (image == NULL) {
        return;
    }
    currentFrame = image;
    markersFound = 0;
    frameCount++;

    if (arDetectMarker(currentFrame, detectThreshold, &markerInfo, &markerNum) < 0) {
        exit(-1);
    }

    for (int i = 0; i < markerObjectCount; i++) {
        MarkerObject *object = &markerObjects[i];
        int k = bestDetection(markerInfo, markerNum, object->patternId);
        if (k == -1) {
            object->visible = 0;
            continue;
        }
        if (object->visible == 0) {
            arGetTransMat(&markerInfo[k], object->center, object->width, object->transformation);
        } else {
            arGetTransMatCont(&markerInfo[k], object->transformation, object->center, object->width,
                              object->transformation);
            markersFound = 1;
        }
        object->visible = 1;
    }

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
    glViewport(x, y, w, h);
    glutPostRedisplay();
}

void onDisplay(void)
{
    double projection[16];
    double modelview[16];

    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    arglDispImage(currentFrame, &cameraParam, 1.0, arglContext);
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

    finishDisplay();
}
