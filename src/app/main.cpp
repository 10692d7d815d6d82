// Program entry: brings the system up in a fixed order and enters the
// GLUT event loop.
#include "app/app.h"
#include "panel/panel.h"

#include <GL/glut.h>
#include <stdio.h>
#include <stdlib.h>

// Start-up settings.
static const char *cameraParamFile = "Data/camera_para.dat";
static const char *videoConfig = "Data\\WDM_camera_flipV.xml";
static const char *markerListFile = "Data/object_data2";
static int windowed = 1;
static int screenWidth = 640;
static int screenHeight = 480;
static int screenBitDepth = 32;
static int screenRefreshRate = 0;

int main(int argc, char **argv)
{
    glutInit(&argc, argv);

    if (!setupCamera(cameraParamFile, videoConfig, &cameraParam)) {
        fprintf(stderr, "main(): Unable to set up AR camera.\n");
        exit(-1);
    }

    markerObjects = loadMarkerList(markerListFile, &markerObjectCount);
    if (markerObjects == NULL) {
        exit(0);
    }
    printf("Objectfile num = %d\n", markerObjectCount);

    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    if (windowed) {
        glutInitWindowSize(screenWidth, screenHeight);
        mainWindow = glutCreateWindow("Fenlow by Tarrin & Joral");
    } else {
        char modeString[32];
        if (screenRefreshRate) {
            snprintf(modeString, sizeof(modeString), "%ix%i:%i@%i", screenWidth, screenHeight,
                     screenBitDepth, screenRefreshRate);
        } else {
            snprintf(modeString, sizeof(modeString), "%ix%i:%i", screenWidth, screenHeight,
                     screenBitDepth);
        }
        glutGameModeString(modeString);
        mainWindow = glutEnterGameMode();
    }

    arglContext = arglSetupForCurrentContext();
    if (arglContext == NULL) {
        fprintf(stderr, "main(): arglSetupForCurrentContext() returned error.\n");
        exit(-1);
    }

    reportModes();
    glEnable(GL_DEPTH_TEST);
    arUtilTimerReset();

    glutDisplayFunc(onDisplay);
    glutVisibilityFunc(onVisibility);
    glutKeyboardFunc(onKeyboard);
    // Through the panel toolkit, so it can lay its sub-window out after us.
    GLUI_Master.set_glutReshapeFunc(onReshape);

    buildControlPanel(mainWindow);

    glutMainLoop();
    return 0;
}
