// Keyboard commands, the mode report and the orderly exit.
#include "app/app.h"

#include <arvideo/arvideo.h>

#include <stdio.h>
#include <stdlib.h>

// Steps the background drawing: draw pixels, texture mapping at full
// image, texture mapping at half image, and round again.
static void cycleDrawMode(void)
{
    // The texture image size matters only under texture mapping, so the draw mode is asked first.
    // Full image is set again on entry because the step back to draw pixels leaves half image in
    // place; without it the second round would go straight to half and skip full.
    if (arglDrawModeGet(arglContext) == AR_DRAW_BY_GL_DRAW_PIXELS) {
        arglDrawModeSet(arglContext, AR_DRAW_BY_TEXTURE_MAPPING);
        arglTexmapModeSet(arglContext, AR_DRAW_TEXTURE_FULL_IMAGE);
    } else if (arglTexmapModeGet(arglContext) == AR_DRAW_TEXTURE_FULL_IMAGE) {
        arglTexmapModeSet(arglContext, AR_DRAW_TEXTURE_HALF_IMAGE);
    } else {
        arglDrawModeSet(arglContext, AR_DRAW_BY_GL_DRAW_PIXELS);
    }
}

static void printHelp(void)
{
    printf("Keys:\n");
    printf(" q or [esc]    Quit demo.\n");
    printf(" c             Change arglDrawMode and arglTexmapMode.\n");
    printf(" d             Activate / deactivate debug mode.\n");
    printf(" ? or /        Show this help.\n");
    printf("\nAdditionally, the ARVideo library supplied the following help text:\n");
    arVideoDispOption();
}

void onKeyboard(unsigned char key, int x, int y)
{
    (void)x;
    (void)y;
    // GLUT passes the character with shift applied, so each letter command lists both cases. 0x1B
    // is the escape key.
    switch (key) {
    case 0x1B:
    case 'q':
    case 'Q':
        quitProgram();
        break;
    case 'c':
    case 'C':
        cycleDrawMode();
        // Average rate since the last reset: 150 frames in 5 seconds print 30.000000. Counter and
        // timer are reset together, or the next figure would divide frames of one interval by the
        // time of another.
        fprintf(stderr, "*** Camera - %f (frame/sec)\n", (double)frameCount / arUtilTimer());
        frameCount = 0;
        arUtilTimerReset();
        reportModes();
        break;
    case 'd':
    case 'D':
        arDebug = !arDebug;
        break;
    case '?':
    case '/':
        printHelp();
        break;
    case 'f':
    case 'F':
        toggleFaceMode();
        break;
    default:
        break;
    }
}

// Reads the libraries' current settings rather than copies, so a call right after cycleDrawMode
// shows the new mode. It needs arglContext set up, which is why startProgram calls it only after
// that has succeeded.
void reportModes(void)
{
    if (arFittingMode == AR_FITTING_TO_INPUT) {
        fprintf(stderr, "FittingMode (Z): INPUT IMAGE\n");
    } else {
        fprintf(stderr, "FittingMode (Z): COMPENSATED IMAGE\n");
    }
    if (arImageProcMode == AR_IMAGE_PROC_IN_FULL) {
        fprintf(stderr, "ProcMode (X)   : FULL IMAGE\n");
    } else {
        fprintf(stderr, "ProcMode (X)   : HALF IMAGE\n");
    }
    if (arglDrawModeGet(arglContext) == AR_DRAW_BY_GL_DRAW_PIXELS) {
        fprintf(stderr, "DrawMode (C)   : GL_DRAW_PIXELS\n");
    } else if (arglTexmapModeGet(arglContext) == AR_DRAW_TEXTURE_FULL_IMAGE) {
        fprintf(stderr, "DrawMode (C)   : TEXTURE MAPPING (FULL RESOLUTION)\n");
    } else {
        fprintf(stderr, "DrawMode (C)   : TEXTURE MAPPING (HALF RESOLUTION)\n");
    }
    if (arTemplateMatchingMode == AR_TEMPLATE_MATCHING_COLOR) {
        fprintf(stderr, "TemplateMatchingMode (M)   : Color Template\n");
    } else {
        fprintf(stderr, "TemplateMatchingMode (M)   : BW Template\n");
    }
    if (arMatchingPCAMode == AR_MATCHING_WITHOUT_PCA) {
        fprintf(stderr, "MatchingPCAMode (P)   : Without PCA\n");
    } else {
        fprintf(stderr, "MatchingPCAMode (P)   : With PCA\n");
    }
}

void quitProgram(void)
{
    // A face model still being read is waited for, not cut off by the exit.
    stopFaceMode();
    // The drawing context is released first, then capture stops before the video source closes.
    // exit does not return, so nothing after a call to quitProgram runs.
    arglCleanup(arglContext);
    arVideoCapStop();
    arVideoClose();
    exit(0);
}
