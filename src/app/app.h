// Application state, start-up, frame cycle and keyboard commands.
#ifndef FENLOW_APP_H
#define FENLOW_APP_H

#include <ar/ar.h>
#include <argl/argl.h>
#include <stddef.h>

#include "markers/markers.h"

// Application state (start-up).
extern ARParam cameraParam;
extern ARGL_CONTEXT_SETTINGS_REF arglContext;
extern int mainWindow;
extern MarkerObject *markerObjects;
extern int markerObjectCount;

int setupCamera(const char *cparamName, const char *vconf, ARParam *cparam);

// Frame state.
extern int lastIdleTime;
extern ARUint8 *currentFrame;
extern int frameCount;
extern int markersFound;
extern int detectThreshold;
// Clock of the idle throttle, in milliseconds: GLUT's elapsed time. Tests
// point it at a clock of their own to place idle calls exactly.
extern int (*readElapsedTime)(void);

void onVisibility(int state);
void onIdle(void);
void onReshape(int width, int height);
void onDisplay(void);

// The frame log (off unless FENLOW_FRAME_LOG names a file): a frame taken
// by the idle pass, then the display that drew it, one line per display.
void reportFrameTaken(const ARUint8 *frame);
void reportFrameShown(int mode, int expression);
unsigned long long frameFingerprint(const ARUint8 *image, size_t size);

// Keyboard commands and diagnostics.
void onKeyboard(unsigned char key, int x, int y);
void reportModes(void);
void quitProgram(void);

#endif
