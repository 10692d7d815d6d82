// Application state, camera set-up and the start-up sequence.
#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

#include <arvideo/arvideo.h>

#include <GL/glut.h>
#include <stdio.h>

ARParam cameraParam;
ARGL_CONTEXT_SETTINGS_REF arglContext = NULL;
int mainWindow = 0;
MarkerObject *markerObjects = NULL;
int markerObjectCount = 0;

int setupCamera(const char *cparamName, const char *vconf, ARParam *cparam)
{
    ARParam loadedParam;
    int xsize, ysize;

    if (arVideoOpen(vconf) < 0) {
        fprintf(stderr, "setupCamera(): Unable to open connection to camera.\n");
        return 0;
    }
    if (arVideoInqSize(&xsize, &ysize) < 0) {
        return 0;
    }
    printf("Camera image size (x,y) = (%d,%d)\n", xsize, ysize);

    if (arParamLoad(cparamName, 1, &loadedParam) < 0) {
        fprintf(stderr, "setupCamera(): Error loading parameter file %s for camera.\n", cparamName);
        return 0;
    }
    // The calibration's image size may differ from what the camera delivers.
    arParamChangeSize(&loadedParam, xsize, ysize, cparam);
    printf("*** Camera Parameter ***\n");
    arParamDisp(cparam);
    arInitCparam(cparam);

    if (arVideoCapStart() != 0) {
        fprintf(stderr, "setupCamera(): Unable to begin camera data capture.\n");
        return 0;
    }
    return 1;
}

// The main window, or the game-mode screen; its id.
static int openDrawingSurface(const StartupOptions *options)
{
    if (options->windowed) {
        glutInitWindowSize(options->screenWidth, options->screenHeight);
        int window = glutCreateWindow("Fenlow by Tarrin & Joral");
        if (!options->showWindow) {
            glutHideWindow();
        }
        return window;
    }
    char modeString[32];
    if (options->screenRefreshRate) {
        snprintf(modeString, sizeof(modeString), "%ix%i:%i@%i", options->screenWidth, options->screenHeight,
                 options->screenBitDepth, options->screenRefreshRate);
    } else {
        snprintf(modeString, sizeof(modeString), "%ix%i:%i", options->screenWidth, options->screenHeight,
                 options->screenBitDepth);
    }
    glutGameModeString(modeString);
    return glutEnterGameMode();
}

StartupResult startProgram(int *argc, char **argv, const StartupOptions *options)
{
    glutInit(argc, argv);
    if (options->elapsedTime) {
        readElapsedTime = options->elapsedTime;
    }

    if (!setupCamera(options->cameraParamFile, options->videoConfig, &cameraParam)) {
        return startupCameraFailed;
    }

    markerObjects = loadMarkerList(options->markerListFile, &markerObjectCount);
    if (markerObjects == NULL) {
        return startupMarkerListFailed;
    }
    printf("Objectfile num = %d\n", markerObjectCount);
    // A face picture that is missing or short shows as a blank or partly
    // black relief face; say so once, not only frame by frame.
    warnAboutFacePictures();

    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    mainWindow = openDrawingSurface(options);

    arglContext = arglSetupForCurrentContext();
    if (arglContext == NULL) {
        return startupArglFailed;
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

    if (options->enterMainLoop) {
        glutMainLoop();
    }
    return startupDone;
}
