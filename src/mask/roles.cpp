// Marker roles: what each marker does in each mask mode, and the cartoon
// face's part flags that markers 3 to 7 write.
#include <GL/gl.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "app/app.h"
#include "mask/mask.h"
#include "panel/panel.h"

// These outlive a single drawMaskForMarker call: once a marker sets a flag it stays 1 until
// clearFacePartFlags runs, and drawCartoonFace reads whatever has built up by then.
FacePartFlags facePartFlags = {0, 0, 0, 0};

void clearFacePartFlags(void)
{
    facePartFlags.head = 0;
    facePartFlags.eyebrows = 0;
    facePartFlags.mouth = 0;
    facePartFlags.eyes = 0;
}

static const char *const faceTextureNames[3] = {"corvel.bmp", "miradon.bmp", "sollet.bmp"};

const char *facePictureName(int id)
{
    return id >= 0 && id < 3 ? faceTextureNames[id] : NULL;
}

// The relief's top edge lies half a marker-frame height above the marker
// centre, its base plane 20 units out of the marker plane.
static const float reliefFrameHeight = 82.0f;
static const float reliefFrameScale = 1.0f;
static const float reliefLift = 20.0f;

// Opens the same relative names that drawReliefFace is given, so the result holds for the working
// directory at the time of the call.
int warnAboutFacePictures(void)
{
    int warnings = 0;
    for (int id = 0; id < 3; id++) {
        const char *name = faceTextureNames[id];
        // Stays empty for a usable picture; each failing branch fills it, and that alone decides
        // whether a warning is printed.
        char problem[128] = "";
        struct stat status;
        FILE *file = fopen(name, "rb");
        if (file == NULL) {
            if (errno == ENOENT) {
                snprintf(problem, sizeof(problem), "is missing");
            } else {
                snprintf(problem, sizeof(problem), "cannot be opened (%s)", strerror(errno));
            }
        } else {
            // Opening a directory for reading can succeed, so the open stream's type is checked
            // before its size means anything.
            if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
                snprintf(problem, sizeof(problem), "is not a file");
            } else if (status.st_size < textureFileBytes) {
                // A whole picture is 256 * 256 * 3 = 196608 bytes: 196607 is reported, while a
                // longer file passes.
                snprintf(problem, sizeof(problem), "has %lld of the %ld bytes of a picture",
                         (long long)status.st_size, textureFileBytes);
            }
            fclose(file);
        }
        if (problem[0] != '\0') {
            // The tools by a path that works from here, as the start-up hints.
            fprintf(stderr, "Warning: face picture %s (marker %d) %s: make all three with ", name, id, problem);
            printShellWord(stderr, fenlowToolPath("faces", "fenlow-make-faces"));
            fprintf(stderr, " . or this one from a photo with ");
            printShellWord(stderr, fenlowToolPath("face", "fenlow-face"));
            fprintf(stderr, " PHOTO --marker %d\n", id);
            warnings++;
        }
    }
    return warnings;
}

// Only ever switches a part on; marker 7 and the picture markers fall through to default and
// change nothing.
static void setPartForMarker(int id)
{
    switch (id) {
    case 3: facePartFlags.head = 1; break;
    case 4: facePartFlags.eyes = 1; break;
    case 5: facePartFlags.mouth = 1; break;
    case 6: facePartFlags.eyebrows = 1; break;
    default: break;
    }
}

void drawMaskForMarker(int id)
{
    int mode = modeGroup->get_int_val();
    if (mode == realfaceMask) {
        // The id indexes the three-entry name table directly below, so others must leave first.
        if (id < 0 || id > 2) {
            return;
        }
        glPushMatrix();
        // Moves up 82 / 2 * 1 = 41 units and out 20, because the relief's origin is its top
        // centre.
        glTranslatef(0.0f, (float)(reliefFrameHeight / 2.0 * reliefFrameScale), reliefLift);
        drawReliefFace(faceTextureNames[id]);
        glPopMatrix();
    } else if (mode == animatedMask) {
        // Nothing is drawn here, and in this mode marker 7 clears nothing.
        setPartForMarker(id);
    } else if (mode == permanentMask) {
        setPartForMarker(id);
        // Parts set by markers handled before 7 go dark; those handled after it in the same pass
        // come on again.
        if (id == 7) {
            clearFacePartFlags();
        }
    }
}
