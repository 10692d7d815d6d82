// Program entry: brings the system up in a fixed order with the program's
// own settings and enters the GLUT event loop.
#include "app/app.h"

#include <arvideo/arvideo.h>

#include <GL/freeglut.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// When the default camera could not be opened (no source is open, and no
// other was asked for with ARVIDEO_CONFIG): how to play the demo video
// instead, as a command that works from the working directory.
static void hintDemoVideo(void)
{
    const char *config = getenv("ARVIDEO_CONFIG");
    if (arVideoInqLive() >= 0 || (config != NULL && config[0] != '\0')) {
        return;
    }
    if (access("Data/demo.xml", R_OK) != 0) {
        fprintf(stderr, "main(): No camera; \"make run\" in Fenlow's source folder plays the demo video instead.\n");
        return;
    }
    fprintf(stderr, "main(): No camera; to play the demo video instead: ARVIDEO_CONFIG=Data/demo.xml ");
    printShellWord(stderr, programPath);
    fputc('\n', stderr);
}

// One line after the camera set-up's failure lines, on the real fault:
// no Data/ folder here, a camera file that cannot be read, or no camera.
static void hintCameraFailure(const StartupOptions *options)
{
    struct stat status;
    if (stat("Data", &status) != 0 || !S_ISDIR(status.st_mode)) {
        fprintf(stderr, "main(): There is no Data/ folder here: run Fenlow in the folder that holds it (cd build/run "
                        "&& ../src/fenlow in a build), or \"make run\" in its source folder.\n");
        return;
    }
    // A source opened, so the parameter file was read next.
    ARParam param;
    if (arVideoInqLive() >= 0 && arParamLoad(options->cameraParamFile, 1, &param) < 0) {
        const char *file = options->cameraParamFile;
        const char *why = "not a camera parameter file";
        if (stat(file, &status) != 0) {
            why = strerror(errno);
        } else if (S_ISDIR(status.st_mode)) {
            why = "it is a folder";
        }
        fprintf(stderr, "main(): %s cannot be read (%s); ", file, why);
        printShellWord(stderr, fenlowToolPath("camera", "fenlow-camera"));
        fputc(' ', stderr);
        printShellWord(stderr, file);
        fprintf(stderr, " writes one for a typical webcam.\n");
        return;
    }
    hintDemoVideo();
}

// GLUT's errors, written as GLUT writes them and ending the process as it
// does; when it cannot open a display, one line more says what to do.
static void onGlutError(const char *format, va_list args)
{
    fprintf(stderr, "freeglut (%s): ", programPath);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    if (mainWindow == 0 && strstr(format, "display") != NULL) {
        const char *display = getenv("DISPLAY");
        if (display == NULL || display[0] == '\0') {
            fprintf(stderr, "main(): No display: DISPLAY is not set, and Fenlow draws in a window; \"make run\" in "
                            "its source folder runs it without a display, under Xvfb.\n");
        } else {
            fprintf(stderr, "main(): The display %s cannot be opened; \"make run\" in Fenlow's source folder runs it "
                            "without one, under Xvfb.\n",
                    display);
        }
    }
    exit(1);
}

int main(int argc, char **argv)
{
    // Each line as it is written, also into a file or a pipe: the start-up
    // lines show when they happen, not when the program ends.
    setvbuf(stdout, NULL, _IOLBF, 0);
    programPath = argv[0];
    glutInitErrorFunc(onGlutError);
    StartupOptions options;
    // With the main loop entered, start-up comes back only after a failure.
    switch (startProgram(&argc, argv, &options)) {
    case startupCameraFailed:
        fprintf(stderr, "main(): Unable to set up AR camera.\n");
        hintCameraFailure(&options);
        exit(-1);
    case startupMarkerListFailed:
        // A failure like the others: the loader's progress lines are out,
        // this says what was wrong and where.
        fprintf(stderr, "main(): Unable to load the marker list %s.\n", markerListFailure());
        exit(-1);
    case startupArglFailed:
        fprintf(stderr, "main(): arglSetupForCurrentContext() returned error.\n");
        exit(-1);
    case startupDone:
        break;
    }
    return 0;
}
