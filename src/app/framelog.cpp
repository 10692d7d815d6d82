// The frame log: off unless the environment variable FENLOW_FRAME_LOG names
// a file. Then every display of the main window appends one line saying
// what it showed, so that whoever drives the running program (its tests,
// the screenshot script) can wait for a frame that follows an event:
//   display 12 frame 11 image 9f2c04d1e6a8b735 tracked 1 mode 0 expression 0 relief 0 faces 0
// display: displays so far; frame: video frames taken so far; image: the
// fingerprint of the video frame this display drew, "-" when it drew none;
// tracked: markersFound; mode, expression, relief: the panel's values;
// faces: masks drawn on faces.
#include "app/app.h"
#include "panel/panel.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int frameLogFile = -2;  // -2: not looked up yet, -1: off
static int displaysShown = 0;
static int framesTaken = 0;
static int frameUnshown = 0;   // a frame was taken that no display has drawn yet
static unsigned long long unshownFingerprint = 0;

static int frameLogOn(void)
{
    if (frameLogFile == -2) {
        const char *path = getenv("FENLOW_FRAME_LOG");
        frameLogFile = -1;
        if (path != NULL && path[0] != '\0') {
            frameLogFile = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
            if (frameLogFile < 0) {
                fprintf(stderr, "frameLogOn(): Unable to write the frame log %s.\n", path);
            }
        }
    }
    return frameLogFile >= 0;
}

unsigned long long frameFingerprint(const ARUint8 *image, size_t size)
{
    // 64-bit FNV-1a.
    unsigned long long hash = 14695981039346656037ULL;
    for (size_t i = 0; i < size; i++) {
        hash ^= image[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

void reportFrameTaken(const ARUint8 *frame)
{
    if (!frameLogOn()) {
        return;
    }
    framesTaken++;
    unshownFingerprint =
        frameFingerprint(frame, (size_t)cameraParam.xsize * cameraParam.ysize * AR_PIX_SIZE_DEFAULT);
    frameUnshown = 1;
}

void reportFrameShown(int mode, int expression)
{
    if (!frameLogOn()) {
        return;
    }
    displaysShown++;
    char image[24] = "-";
    if (frameUnshown) {
        snprintf(image, sizeof(image), "%016llx", unshownFingerprint);
    }
    frameUnshown = 0;
    char line[160];
    int length = snprintf(line, sizeof(line), "display %d frame %d image %s tracked %d mode %d expression %d relief %d faces %d\n",
                          displaysShown, framesTaken, image, markersFound, mode, expression, reliefList->get_int_val(),
                          faceMasksDrawn);
    // One write per line, so a reader never sees half of one.
    if (write(frameLogFile, line, (size_t)length) != length) {
        close(frameLogFile);
        frameLogFile = -1;
    }
}
