// Application state and camera set-up.
#include "app/app.h"

#include <arvideo/arvideo.h>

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
