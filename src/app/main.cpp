// Program entry: brings the system up in a fixed order with the program's
// own settings and enters the GLUT event loop.
#include "app/app.h"

#include <stdio.h>
#include <stdlib.h>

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
