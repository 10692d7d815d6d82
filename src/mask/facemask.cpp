// Masks on a face: the relief face and the cartoon face placed and sized in
// a face's frame by its eyes.
#include <GL/gl.h>

#include "mask/mask.h"

// The cartoon's eye rings, with the head on: 2.5 to either side of the
// centre line, 7.5 up and 10 out of the head's centre, in the frame the
// cartoon is drawn in.
static const float cartoonEyeX = 2.5f;
static const float cartoonEyeHeight = 7.5f;
static const float cartoonEyeDepth = 10.0f;

static const FacePartFlags allFaceParts = {1, 1, 1, 1};

void drawReliefOnFace(const char *texturePath, double eyeDistance)
{
    const float scale = (float)(eyeDistance / (2.0 * reliefEyeX));
    glPushMatrix();
    glScalef(scale, scale, scale);
    // The eye sockets' midpoint, on the relief's surface, to the origin:
    // the back plane lies behind the eyes, as a face's outline does.
    glTranslatef(0.0f, reliefEyeDrop, -reliefEyeHeight());
    drawReliefFace(texturePath);
    glPopMatrix();
}

void drawCartoonOnFace(CartoonExpression shape, double eyeDistance)
{
    const float scale = (float)(eyeDistance / (2.0 * cartoonEyeX));
    glPushMatrix();
    glScalef(scale, scale, scale);
    glTranslatef(0.0f, -cartoonEyeHeight, -cartoonEyeDepth);
    drawCartoonFaceShaped(&allFaceParts, shape);
    glPopMatrix();
}
