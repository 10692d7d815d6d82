// Application state, start-up, frame cycle and keyboard commands.
#ifndef FENLOW_APP_H
#define FENLOW_APP_H

#include <ar/ar.h>
#include <argl/argl.h>
#include <stddef.h>
#include <stdio.h>

#include "markers/markers.h"

// Application state (start-up).
extern ARParam cameraParam;
extern ARGL_CONTEXT_SETTINGS_REF arglContext;
extern int mainWindow;
extern MarkerObject *markerObjects;
extern int markerObjectCount;

int setupCamera(const char *cparamName, const char *vconf, ARParam *cparam);

// What start-up is given. The defaults are the program's own settings;
// tests, benchmarks and tools change only what they need.
struct StartupOptions {
    const char *cameraParamFile = "Data/camera_para.dat";
    // Handed unchanged to arVideoOpen (ARVIDEO_CONFIG, when set, wins).
    const char *videoConfig = "Data\\WDM_camera_flipV.xml";
    const char *markerListFile = "Data/object_data2";
    int windowed = 1;           // 1: an ordinary window; 0: GLUT game mode
    int screenWidth = 640;      // window or game-mode size, in pixels
    int screenHeight = 480;
    int screenBitDepth = 32;    // game mode only
    int screenRefreshRate = 0;  // game mode only; 0 leaves it out of the mode string
    // 0: the window is created hidden, for drawing that nobody watches.
    // GLUT lays it out as usual but reports it not visible, so the idle
    // step never runs by itself: the caller drives onIdle and onDisplay.
    int showWindow = 1;
    // Clock of the idle throttle, in milliseconds; null keeps GLUT's.
    int (*elapsedTime)(void) = NULL;
    // 1: end in the GLUT main loop, which never returns; 0: return once
    // everything is registered, and the caller runs the events.
    int enterMainLoop = 1;
};

// How start-up ended. The failed step has written its own messages; main
// adds its line (for the marker list: markerListFailure()).
enum StartupResult {
    startupDone = 0,
    startupCameraFailed,      // setupCamera failed
    startupMarkerListFailed,  // loadMarkerList gave no records
    startupArglFailed,        // no argl context for the window
};

// Brings the program up in its fixed order: GLUT, camera, marker list (and
// a warning for each face picture that is missing or short), window (or
// game-mode screen), argl context, mode report, depth test,
// frame-rate timer, callbacks, control panel; then the main loop if asked.
// argc and argv go to glutInit, which takes GLUT's options out of them.
// Stops at the first failure. Call it once a process.
StartupResult startProgram(int *argc, char **argv, const StartupOptions *options);

// Frame state.
extern int lastIdleTime;
extern ARUint8 *currentFrame;
extern int frameCount;
extern int markersFound;
extern int detectThreshold;
// Clock of the idle throttle, in milliseconds: GLUT's elapsed time. Tests
// point it at a clock of their own to place idle calls exactly.
extern int (*readElapsedTime)(void);
// Ends every display: GLUT's buffer swap. A tool that keeps the frames
// points it at a function of its own, which finds the finished drawing in
// the back buffer.
extern void (*finishDisplay)(void);

void onVisibility(int state);
void onIdle(void);
void onReshape(int width, int height);
void onDisplay(void);

// The frame log (off unless FENLOW_FRAME_LOG names a file): a frame taken
// by the idle pass, then the display that drew it, one line per display.
void reportFrameTaken(const ARUint8 *frame);
void reportFrameShown(int mode, int expression);
unsigned long long frameFingerprint(const ARUint8 *image, size_t size);

// Face mode: masks on the faces in front of the camera (the f key). The
// face model is FENLOW_FACE_MODEL when that is set, else Debian's.
extern int faceModeOn;
// Masks the last display drew on faces.
extern int faceMasksDrawn;
// Switches the mode on or off, with a line on standard output; the first
// time on starts reading the face model on a thread of its own.
void toggleFaceMode(void);
// Whether the face model is there: 1 ready (said once on standard
// output), 0 still being read, -1 with the face mode off (a model that
// could not be read is said on standard error and switches the mode off).
int pollFaceModel(void);
// The idle step's face pass over the frame just taken, after the markers.
void trackFaces(const ARUint8 *frame);
// The display's face pass, after the markers' masks: the relief or the
// cartoon face on every face of the last frame, by the mask mode.
void drawFaceMasks(int mode);
// Frees the face tracker, waiting for a model load still running.
void stopFaceMode(void);

// The program as it was started (argv[0]; "" until main sets it).
extern const char *programPath;
// One of Fenlow's tools (tools/<folder>/<tool> in a build) as a command
// that works from the working folder, else its bare name.
const char *fenlowToolPath(const char *folder, const char *tool);
// Writes word to f as one shell word, quoted when it needs to be.
void printShellWord(FILE *f, const char *word);

// Keyboard commands and diagnostics.
void onKeyboard(unsigned char key, int x, int y);
void reportModes(void);
void quitProgram(void);

#endif
