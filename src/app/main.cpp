// Program entry: brings the system up in a fixed order with the program's
// own settings and enters the GLUT event loop.
#include "app/app.h"

#include <arvideo/arvideo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// When the default camera could not be opened (no source is open, and no
// other was asked for with ARVIDEO_CONFIG): how to play the demo video
// instead, as a command that works from the working directory.
static void hintDemoVideo(const char *program)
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
    if (strspn(program, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-") == strlen(program)) {
        fprintf(stderr, "%s\n", program);
    } else {
        fputc('\'', stderr);
        for (const char *c = program; *c != '\0'; c++) {
            if (*c == '\'') {
                fputs("'\\''", stderr);
            } else {
                fputc(*c, stderr);
            }
        }
        fputs("'\n", stderr);
    }
}

int main(int argc, char **argv)
{
    // Each line as it is written, also into a file or a pipe: the start-up
    // lines show when they happen, not when the program ends.
    setvbuf(stdout, NULL, _IOLBF, 0);
    StartupOptions options;
    // With the main loop entered, start-up comes back only after a failure.
    switch (startProgram(&argc, argv, &options)) {
    case startupCameraFailed:
        fprintf(stderr, "main(): Unable to set up AR camera.\n");
        hintDemoVideo(argv[0]);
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
